/* The pads' data path: probes, sticky events, pushing and pulling buffers and
 * lists, pushing and sending events.
 *
 * A push runs on the caller's thread: the source pad's probes, then the peer's
 * stream lock, the peer's probes and its chain function. The object lock of
 * each pad is taken briefly to read its state, probes and function, and left
 * before anything is called. Nothing is allocated per buffer: probes are
 * copied (by reference) into a small array on the stack.
 *
 * Lock order: stream lock, then object lock. */
#include "tvx-pad.h"
#include "tvx-pad-private.hh"
#include "tvx-tracer-private.hh"
#include "tvx-debug.h"

#include <array>

TVX_DEBUG_CATEGORY_STATIC (flow_debug);
#define TVX_CAT_DEFAULT flow_debug

namespace {

constexpr guint DATA_BITS = TVX_PAD_PROBE_TYPE_ALL_BOTH | TVX_PAD_PROBE_TYPE_EVENT_FLUSH;

void
init_debug () noexcept
{
  static gsize done = 0;
  if (g_once_init_enter (&done)) {
    TVX_DEBUG_CATEGORY_INIT (flow_debug, "pad-flow", 0, "pads: buffers, events, probes");
    g_once_init_leave (&done, 1);
  }
}

void
unref_item (gpointer data) noexcept
{
  if (data)
    tvx_mini_object_unref (TVX_MINI_OBJECT_CAST (data));
}

/* Flush events reach only the probes that ask for EVENT_FLUSH; the
 * scheduling bits of a probe, when it has any, must match too. */
bool
probe_matches (guint mask, guint type) noexcept
{
  if (type & TVX_PAD_PROBE_TYPE_EVENT_FLUSH) {
    if (!(mask & TVX_PAD_PROBE_TYPE_EVENT_FLUSH))
      return false;
  } else if (!(mask & type & TVX_PAD_PROBE_TYPE_ALL_BOTH)) {
    return false;
  }
  guint sched = mask & TVX_PAD_PROBE_TYPE_SCHEDULING;
  return !sched || (sched & type);
}

/* Probes taken out from under the object lock. A caller counted as busy on
 * the pad reads them as they are (a probe removed meanwhile is retired until
 * the pad is idle); any other caller takes a reference on each. */
class ProbeSnapshot {
public:
  explicit ProbeSnapshot (bool referenced) noexcept : referenced_ (referenced) {}
  ProbeSnapshot (const ProbeSnapshot &) = delete;
  ProbeSnapshot &operator= (const ProbeSnapshot &) = delete;
  ~ProbeSnapshot () { release (); }

  void add (tvx::Probe *p) noexcept
  {
    if (referenced_)
      p->refcount.fetch_add (1, std::memory_order_relaxed);
    if (n_ < inline_.size ())
      inline_[n_] = p;
    else
      more_.push_back (p); /* only with many matching probes */
    n_++;
  }
  size_t size () const noexcept { return n_; }
  tvx::Probe *operator[] (size_t i) const noexcept { return i < inline_.size () ? inline_[i] : more_[i - inline_.size ()]; }
  /* Drops the references; call it without the object lock (a removed probe's
   * notify may run). */
  void release () noexcept
  {
    if (referenced_)
      for (size_t i = 0; i < n_; i++)
        tvx::probe_unref ((*this)[i]);
    n_ = 0;
    more_.clear ();
  }

private:
  bool referenced_;
  std::array<tvx::Probe *, 8> inline_{};
  std::vector<tvx::Probe *> more_;
  size_t n_ = 0;
};

enum class Outcome { PASS, DROPPED, HANDLED, FLUSHING };

void
set_blocked_locked (TvxPad *pad, bool entering) noexcept
{
  if (entering) {
    pad->num_blocked++;
    TVX_PAD_FLAG_SET (pad, TVX_PAD_FLAG_BLOCKED);
  } else if (--pad->num_blocked == 0) {
    TVX_PAD_FLAG_UNSET (pad, TVX_PAD_FLAG_BLOCKED);
  }
}

/* Runs the probes of `pad` matching `type`, with the object lock held on
 * entry and exit and left while callbacks run. `counted`: the caller counts
 * as busy on the pad; only such a caller may block, and it reads the probes
 * without references. A BLOCK probe answering OK holds the item until it is
 * removed or the pad flushes. */
Outcome
run_probes (TvxPad *pad, guint type, TvxPadProbeInfo &info, bool counted, bool relock) noexcept
{
  if (G_LIKELY (pad->num_probes == 0)) {
    if (!relock)
      TVX_OBJECT_UNLOCK (pad);
    return Outcome::PASS;
  }

  const bool may_block = counted;
  ProbeSnapshot snap (!counted);
  for (tvx::Probe *p : pad->priv->probes)
    if (!p->removed.load (std::memory_order_relaxed) && (p->mask & DATA_BITS) && probe_matches (p->mask, type))
      snap.add (p);
  if (snap.size () == 0) {
    if (!relock)
      TVX_OBJECT_UNLOCK (pad);
    return Outcome::PASS;
  }

  TVX_OBJECT_UNLOCK (pad);
  Outcome out = Outcome::PASS;
  tvx::Probe *blocker = nullptr;
  for (size_t i = 0; i < snap.size () && out == Outcome::PASS; i++) {
    tvx::Probe *p = snap[i];
    if (p->removed.load (std::memory_order_acquire))
      continue;
    info.type = (TvxPadProbeType) (type | (p->mask & TVX_PAD_PROBE_TYPE_BLOCK));
    info.id = p->id;
    switch (p->callback (pad, &info, p->data)) {
    case TVX_PAD_PROBE_REMOVE:
      tvx_pad_remove_probe (pad, p->id);
      break;
    case TVX_PAD_PROBE_DROP:
      out = Outcome::DROPPED;
      break;
    case TVX_PAD_PROBE_HANDLED:
      out = Outcome::HANDLED;
      break;
    case TVX_PAD_PROBE_OK:
      if (may_block && (p->mask & TVX_PAD_PROBE_TYPE_BLOCK) && !blocker) {
        blocker = p;
        blocker->refcount.fetch_add (1, std::memory_order_relaxed);
      }
      break;
    case TVX_PAD_PROBE_PASS:
    default:
      break;
    }
  }
  snap.release ();

  if (blocker) {
    TVX_OBJECT_LOCK (pad);
    if (out == Outcome::PASS) {
      while (!blocker->removed.load (std::memory_order_acquire) && !TVX_PAD_IS_FLUSHING (pad)) {
        set_blocked_locked (pad, true);
        g_cond_wait (&pad->block_cond, TVX_OBJECT_GET_LOCK (pad));
        set_blocked_locked (pad, false);
      }
      if (TVX_PAD_IS_FLUSHING (pad))
        out = Outcome::FLUSHING;
    }
    TVX_OBJECT_UNLOCK (pad);
    tvx::probe_unref (blocker);
  }
  if (relock)
    TVX_OBJECT_LOCK (pad);
  return out;
}

/* The same, object lock held on entry and exit. */
Outcome
run_probes_locked (TvxPad *pad, guint type, TvxPadProbeInfo &info, bool counted) noexcept
{
  return run_probes (pad, type, info, counted, true);
}

/* Installed IDLE probes hold new data back until they are removed. Object
 * lock held; FALSE when the pad started flushing meanwhile. */
bool
wait_idle_locked (TvxPad *pad) noexcept
{
  while (pad->priv->num_idle > 0 && !TVX_PAD_IS_FLUSHING (pad)) {
    set_blocked_locked (pad, true);
    g_cond_wait (&pad->block_cond, TVX_OBJECT_GET_LOCK (pad));
    set_blocked_locked (pad, false);
  }
  return !TVX_PAD_IS_FLUSHING (pad);
}

/* Calls the IDLE probes not called yet; object lock held on entry, left on exit. */
void
run_idle_probes_and_unlock (TvxPad *pad) noexcept
{
  ProbeSnapshot snap (true);
  for (tvx::Probe *p : pad->priv->probes)
    if ((p->mask & TVX_PAD_PROBE_TYPE_IDLE) && !p->idle_called && !p->removed.load (std::memory_order_relaxed)) {
      p->idle_called = true;
      snap.add (p);
    }
  TVX_OBJECT_UNLOCK (pad);
  for (size_t i = 0; i < snap.size (); i++) {
    tvx::Probe *p = snap[i];
    if (p->removed.load (std::memory_order_acquire))
      continue;
    TvxPadProbeInfo info{};
    info.type = TVX_PAD_PROBE_TYPE_IDLE;
    info.id = p->id;
    TvxPadProbeReturn r = p->callback (pad, &info, p->data);
    if (r != TVX_PAD_PROBE_OK && r != TVX_PAD_PROBE_PASS)
      tvx_pad_remove_probe (pad, p->id);
  }
}

bool
is_idle (TvxPadPrivate *priv) noexcept
{
  return (priv->busy.load () & tvx::busy_count_mask) == 0;
}

/* The end of a data-path call on the pad, without the object lock: the lock
 * is only taken when IDLE probes wait for the pad to go idle or removed
 * probes wait to be freed. */
void
leave_busy (TvxPad *pad) noexcept
{
  TvxPadPrivate *priv = pad->priv;
  int old = priv->busy.fetch_sub (1);
  if ((old & tvx::busy_count_mask) != 1)
    return;
  if (priv->num_idle.load () > 0 || priv->num_retired.load () > 0) {
    TVX_OBJECT_LOCK (pad);
    if (!is_idle (priv)) {
      TVX_OBJECT_UNLOCK (pad);
    } else {
      std::vector<tvx::Probe *> retired;
      retired.swap (priv->retired);
      priv->num_retired.store (0);
      if (priv->num_idle.load () > 0)
        run_idle_probes_and_unlock (pad);
      else
        TVX_OBJECT_UNLOCK (pad);
      for (tvx::Probe *p : retired)
        tvx::probe_unref (p);
    }
  }
  /* the last call out of a disposed pad drops the reference dispose kept */
  if (old == (tvx::busy_keep_alive | 1)) {
    int expected = tvx::busy_keep_alive;
    if (priv->busy.compare_exchange_strong (expected, 0))
      g_object_unref (pad);
  }
}

/* Pins `peer` for a push into it; the pushing pad's object lock is held and
 * the link stands, so the peer's dispose has not passed its unlink. */
void
pin_peer_locked (TvxPad *peer) noexcept
{
  peer->priv->busy.fetch_add (tvx::busy_pin_unit, std::memory_order_relaxed);
}

/* Drops the pin; a peer disposed meanwhile is freed with the last pin or call. */
void
unpin_peer (TvxPad *peer) noexcept
{
  std::atomic<int> &busy = peer->priv->busy;
  if (busy.fetch_sub (tvx::busy_pin_unit, std::memory_order_acq_rel) != (tvx::busy_keep_alive | tvx::busy_pin_unit))
    return;
  int expected = tvx::busy_keep_alive;
  if (busy.compare_exchange_strong (expected, 0))
    g_object_unref (peer);
}

/* The same, with the object lock held on entry (left on exit). */
void
leave_busy_and_unlock (TvxPad *pad) noexcept
{
  TVX_OBJECT_UNLOCK (pad);
  leave_busy (pad);
}

void
set_last_flow (TvxPad *pad, TvxFlowReturn ret) noexcept
{
  pad->priv->last_flowret.store (ret, std::memory_order_release);
}

/* ---- sticky events ---- */

bool
same_sticky_slot (TvxEvent *a, TvxEvent *b) noexcept
{
  if (TVX_EVENT_TYPE (a) != TVX_EVENT_TYPE (b))
    return false;
  if (!TVX_EVENT_IS_STICKY_MULTI (a))
    return true;
  /* several of a multi-sticky type live side by side, one per structure name */
  const TvxStructure *sa = tvx_event_get_structure (a);
  const TvxStructure *sb = tvx_event_get_structure (b);
  if (!sa || !sb)
    return sa == sb;
  return tvx_structure_get_name_id (sa) == tvx_structure_get_name_id (sb);
}

void
remove_types_locked (TvxPad *pad, std::vector<tvx::RefPtr<TvxEvent>> &removed,
                     std::initializer_list<TvxEventType> types) noexcept
{
  auto &events = pad->priv->events;
  for (auto it = events.begin (); it != events.end ();) {
    bool match = false;
    for (TvxEventType t : types)
      match = match || TVX_EVENT_TYPE (it->event.get ()) == t;
    if (match) {
      removed.push_back (std::move (it->event));
      it = events.erase (it);
    } else {
      ++it;
    }
  }
}

TvxCaps *
caps_of (TvxEvent *ev) noexcept
{
  TvxCaps *caps = nullptr;
  if (ev && TVX_EVENT_TYPE (ev) == TVX_EVENT_CAPS)
    tvx_event_parse_caps (ev, &caps);
  return caps;
}

/* Stores a reference to `event` in sticky order, replacing the one of its
 * slot. Object lock held. TRUE when the pad's caps changed. */
bool
store_sticky_locked (TvxPad *pad, TvxEvent *event, bool received,
                     std::vector<tvx::RefPtr<TvxEvent>> &removed) noexcept
{
  auto &events = pad->priv->events;
  TvxEventType type = TVX_EVENT_TYPE (event);
  guint order = tvx_event_type_to_sticky_ordering (type);

  if (type == TVX_EVENT_STREAM_START) {
    /* a new stream: the end of the previous one no longer holds */
    remove_types_locked (pad, removed, { TVX_EVENT_EOS, TVX_EVENT_STREAM_GROUP_DONE });
    TVX_PAD_FLAG_UNSET (pad, TVX_PAD_FLAG_EOS);
  } else if (type == TVX_EVENT_EOS) {
    TVX_PAD_FLAG_SET (pad, TVX_PAD_FLAG_EOS);
  }
  if (!received)
    TVX_PAD_FLAG_SET (pad, TVX_PAD_FLAG_PENDING_EVENTS);

  size_t i = 0;
  for (; i < events.size (); i++) {
    TvxEvent *cur = events[i].event.get ();
    if (same_sticky_slot (cur, event)) {
      if (cur == event) {
        /* the same event pushed again goes again: nothing is filtered */
        events[i].received = received;
        return false;
      }
      bool caps_changed = false;
      if (type == TVX_EVENT_CAPS)
        caps_changed = !tvx_caps_is_equal (caps_of (cur), caps_of (event));
      removed.push_back (std::move (events[i].event));
      events[i].event = tvx::make_ref (event);
      events[i].received = received;
      return caps_changed;
    }
    if (tvx_event_type_to_sticky_ordering (TVX_EVENT_TYPE (cur)) > order)
      break;
  }
  events.insert (events.begin () + (std::ptrdiff_t) i, tvx::StickyEvent{ tvx::make_ref (event), received });
  return type == TVX_EVENT_CAPS;
}

void
store_sticky (TvxPad *pad, TvxEvent *event, bool received) noexcept
{
  std::vector<tvx::RefPtr<TvxEvent>> removed;
  bool caps_changed;
  {
    tvx::ObjectLock guard (TVX_OBJECT_CAST (pad));
    caps_changed = store_sticky_locked (pad, event, received, removed);
  }
  removed.clear ();
  if (caps_changed)
    tvx::pad_notify_caps (pad);
}

TvxFlowReturn push_event_unchecked (TvxPad *pad, TvxEvent *event, guint type) noexcept;

/* Sends the stored events the peer does not have yet, in sticky order. With
 * a sticky `limit` ordered up to SEGMENT, only the events up to it go (a new
 * STREAM_START does not drag the previous stream's caps along). */
TvxFlowReturn
check_sticky (TvxPad *pad, TvxEvent *limit) noexcept
{
  guint limit_order = G_MAXUINT;
  if (limit && TVX_EVENT_IS_STICKY (limit) &&
      tvx_event_type_to_sticky_ordering (TVX_EVENT_TYPE (limit)) <=
          tvx_event_type_to_sticky_ordering (TVX_EVENT_SEGMENT))
    limit_order = tvx_event_type_to_sticky_ordering (TVX_EVENT_TYPE (limit));
  const guint segment_order = tvx_event_type_to_sticky_ordering (TVX_EVENT_SEGMENT);

  for (;;) {
    tvx::RefPtr<TvxEvent> ev;
    {
      tvx::ObjectLock guard (TVX_OBJECT_CAST (pad));
      bool more_pending = false;
      for (auto &e : pad->priv->events) {
        if (e.received)
          continue;
        if (tvx_event_type_to_sticky_ordering (TVX_EVENT_TYPE (e.event.get ())) > limit_order) {
          more_pending = true;
          break;
        }
        ev = tvx::make_ref (e.event.get ());
        break;
      }
      if (!ev) {
        if (!more_pending)
          TVX_PAD_FLAG_UNSET (pad, TVX_PAD_FLAG_PENDING_EVENTS);
        return TVX_FLOW_OK;
      }
    }
    TvxEvent *sent = ev.get ();
    TvxFlowReturn ret = push_event_unchecked (pad, tvx_event_ref (sent),
                                              TVX_PAD_PROBE_TYPE_EVENT_DOWNSTREAM | TVX_PAD_PROBE_TYPE_PUSH);
    guint order = tvx_event_type_to_sticky_ordering (TVX_EVENT_TYPE (sent));
    /* a refused tag or the like must not stop the stream; stream-start, caps,
     * segment and EOS must get through */
    bool ignorable = ret != TVX_FLOW_OK && ret != TVX_FLOW_FLUSHING && ret != TVX_FLOW_NOT_LINKED &&
                     order > segment_order && TVX_EVENT_TYPE (sent) != TVX_EVENT_EOS;
    {
      tvx::ObjectLock guard (TVX_OBJECT_CAST (pad));
      for (auto &e : pad->priv->events)
        if (e.event.get () == sent && (ret == TVX_FLOW_OK || ignorable))
          e.received = true;
    }
    if (ret != TVX_FLOW_OK && !ignorable)
      return ret;
  }
}

/* ---- events ---- */

TvxFlowReturn send_event_unchecked (TvxPad *pad, TvxEvent *event, guint type) noexcept;

/* The pushing pad's side of an event: the flushing check and probes, under
 * the object lock. Answers the peer to send *event to (a reference, *event
 * perhaps replaced by a probe), or null with *ret set and the event
 * consumed. Kept out of push_event_unchecked's frame, which stays on the
 * stack while the event goes on downstream. */
[[gnu::noinline]] TvxPad *
push_event_admit (TvxPad *pad, TvxEvent **event, guint type, bool flush, bool serialized, TvxFlowReturn *ret) noexcept
{
  TVX_OBJECT_LOCK (pad);
  if (!flush && TVX_PAD_IS_FLUSHING (pad)) {
    TVX_OBJECT_UNLOCK (pad);
    tvx_event_unref (*event);
    *ret = TVX_FLOW_FLUSHING;
    return nullptr;
  }
  if (serialized)
    pad->priv->busy++;
  TvxPadProbeInfo info{};
  info.data = *event;
  info.ABI.abi.flow_ret = TVX_FLOW_OK;
  Outcome out = run_probes_locked (pad, type, info, serialized);
  *event = static_cast<TvxEvent *> (info.data);
  if (out != Outcome::PASS) {
    if (out != Outcome::HANDLED)
      unref_item (*event);
    if (serialized)
      leave_busy_and_unlock (pad);
    else
      TVX_OBJECT_UNLOCK (pad);
    *ret = out == Outcome::FLUSHING ? TVX_FLOW_FLUSHING : TVX_FLOW_OK;
    return nullptr;
  }
  TvxPad *peer = pad->peer ? static_cast<TvxPad *> (tvx_object_ref (pad->peer)) : nullptr;
  TVX_OBJECT_UNLOCK (pad);
  if (!peer) {
    tvx_event_unref (*event);
    *ret = TVX_FLOW_NOT_LINKED;
    if (serialized)
      leave_busy (pad);
  }
  return peer;
}

/* Runs the pad's probes and hands the event to the peer. */
TvxFlowReturn
push_event_unchecked (TvxPad *pad, TvxEvent *event, guint type) noexcept
{
  const bool flush = type & TVX_PAD_PROBE_TYPE_EVENT_FLUSH;
  const bool serialized = TVX_EVENT_IS_SERIALIZED (event) && !flush;
  TvxFlowReturn ret;
  tvx::RefPtr<TvxPad> peer (push_event_admit (pad, &event, type, flush, serialized, &ret));
  if (!peer)
    return ret;
  ret = send_event_unchecked (peer.get (), event, type);
  if (serialized)
    leave_busy (pad);
  return ret;
}

/* Flush-start and flush-stop bookkeeping on a pad that a flush passes. Object
 * lock held. FALSE for a flush-stop on an inactive pad: clearing the flushing
 * flag would make it look ready for data. */
bool
handle_flush_locked (TvxPad *pad, TvxEvent *event, std::vector<tvx::RefPtr<TvxEvent>> &removed) noexcept
{
  if (TVX_EVENT_TYPE (event) == TVX_EVENT_FLUSH_START) {
    TVX_PAD_SET_FLUSHING (pad);
    pad->priv->last_flowret = TVX_FLOW_FLUSHING;
    TVX_PAD_BLOCK_BROADCAST (pad);
    return true;
  }
  if (pad->mode == TVX_PAD_MODE_NONE)
    return false;
  TVX_PAD_UNSET_FLUSHING (pad);
  pad->priv->last_flowret = TVX_FLOW_OK;
  remove_types_locked (pad, removed, { TVX_EVENT_SEGMENT, TVX_EVENT_EOS, TVX_EVENT_STREAM_GROUP_DONE });
  TVX_PAD_FLAG_UNSET (pad, TVX_PAD_FLAG_EOS);
  /* what remains (stream-start, caps, tags) goes again before the next segment */
  if (pad->direction == TVX_PAD_SRC)
    tvx::pad_mark_events_pending_locked (pad);
  return true;
}

bool
is_flush (TvxEvent *event) noexcept
{
  return TVX_EVENT_TYPE (event) == TVX_EVENT_FLUSH_START || TVX_EVENT_TYPE (event) == TVX_EVENT_FLUSH_STOP;
}

/* What send_event_unchecked hands the event to once the pad let it in. */
struct Delivery {
  TvxPadEventFullFunction full = nullptr;
  TvxPadEventFunction func = nullptr;
  TvxObject *parent = nullptr; /* a reference */
  bool busy = false;
};

/* The pad's side of delivering an event: flush handling and probes, under
 * the object lock. Answers true with d filled when the event goes on to the
 * event function (*event may have been replaced by a probe), else false
 * with *ret set (*event is then consumed). Kept out of the frame that calls
 * the event function: that frame stays on the stack while the event goes on
 * through every element downstream. */
[[gnu::noinline]] bool
admit_event (TvxPad *pad, TvxEvent **event, guint type, bool flush, bool serialized, Delivery &d,
             TvxFlowReturn *ret) noexcept
{
  std::vector<tvx::RefPtr<TvxEvent>> removed;
  bool deliver = false;
  *ret = TVX_FLOW_OK;
  TVX_OBJECT_LOCK (pad);
  if (flush) {
    if (!handle_flush_locked (pad, *event, removed))
      *ret = TVX_FLOW_FLUSHING;
  } else if (TVX_PAD_IS_FLUSHING (pad)) {
    *ret = TVX_FLOW_FLUSHING;
  } else if (TVX_EVENT_TYPE (*event) == TVX_EVENT_RECONFIGURE && pad->direction == TVX_PAD_SRC) {
    /* downstream asks to renegotiate: tvx_pad_check_reconfigure tells the element */
    TVX_PAD_FLAG_SET (pad, TVX_PAD_FLAG_NEED_RECONFIGURE);
  }
  if (*ret == TVX_FLOW_OK) {
    d.busy = serialized && !flush;
    if (d.busy)
      pad->priv->busy++;
    TvxPadProbeInfo info{};
    info.data = *event;
    info.ABI.abi.flow_ret = TVX_FLOW_OK;
    Outcome out = run_probes_locked (pad, type, info, d.busy);
    *event = static_cast<TvxEvent *> (info.data);
    if (out == Outcome::PASS) {
      deliver = true;
      d.full = pad->eventfullfunc;
      d.func = pad->eventfunc;
      d.parent = TVX_OBJECT_PARENT (pad);
      if (d.parent) {
        tvx_object_ref (d.parent);
      } else if (TVX_PAD_NEEDS_PARENT (pad)) {
        deliver = false;
        *ret = TVX_FLOW_FLUSHING;
      }
    } else {
      if (out == Outcome::HANDLED)
        *event = nullptr;
      *ret = out == Outcome::FLUSHING ? TVX_FLOW_FLUSHING : TVX_FLOW_OK;
    }
  }
  TVX_OBJECT_UNLOCK (pad);
  removed.clear ();
  if (!deliver && *event)
    tvx_event_unref (*event);
  return deliver;
}

/* Delivers an event to the pad: flush handling, probes, the event function
 * (under the stream lock for serialized events), and storage of sticky
 * events the function accepted. */
TvxFlowReturn
send_event_unchecked (TvxPad *pad, TvxEvent *event, guint type) noexcept
{
  const bool flush = is_flush (event);
  const bool serialized = TVX_EVENT_IS_SERIALIZED (event);
  if (flush)
    type |= TVX_PAD_PROBE_TYPE_EVENT_FLUSH;
  if (serialized)
    TVX_PAD_STREAM_LOCK (pad);

  TvxFlowReturn ret;
  Delivery d;
  if (admit_event (pad, &event, type, flush, serialized, d, &ret)) {
    tvx::RefPtr<TvxObject> parent (d.parent);
    const TvxEventType etype = TVX_EVENT_TYPE (event);
    /* a sink pad keeps what it accepted of the stream's sticky events */
    tvx::RefPtr<TvxEvent> keep;
    if (TVX_EVENT_IS_STICKY (event) && pad->direction == TVX_PAD_SINK)
      keep = tvx::make_ref (event);
    if (d.full) {
      ret = d.full (pad, parent.get (), event);
    } else if (d.func) {
      ret = d.func (pad, parent.get (), event) ? TVX_FLOW_OK
            : etype == TVX_EVENT_CAPS          ? TVX_FLOW_NOT_NEGOTIATED
                                               : TVX_FLOW_ERROR;
    } else {
      TVX_DEBUG_OBJECT (pad, "no event function: %s event not handled", tvx_event_type_get_name (etype));
      tvx_event_unref (event);
      ret = TVX_FLOW_NOT_SUPPORTED;
    }
    if (keep && ret == TVX_FLOW_OK)
      store_sticky (pad, keep.get (), true);
  }

  if (d.busy)
    leave_busy (pad);
  if (serialized)
    TVX_PAD_STREAM_UNLOCK (pad);
  return ret;
}

bool
direction_ok (TvxPad *pad, TvxEvent *event, bool outgoing) noexcept
{
  bool downstream_pad = (pad->direction == TVX_PAD_SRC) == outgoing;
  return downstream_pad ? TVX_EVENT_IS_DOWNSTREAM (event) : TVX_EVENT_IS_UPSTREAM (event);
}

/* The pushing pad's bookkeeping before an event leaves it: flush handling,
 * idle probes, the reconfigure mark. False when the event is refused (it is
 * then consumed). Kept out of push_event_impl's frame, which stays on the
 * stack while the event goes on downstream. */
[[gnu::noinline]] bool
push_event_enter (TvxPad *pad, TvxEvent *event, bool src, bool flush) noexcept
{
  std::vector<tvx::RefPtr<TvxEvent>> removed;
  tvx::ObjectLock guard (TVX_OBJECT_CAST (pad));
  if (flush) {
    if (!handle_flush_locked (pad, event, removed)) {
      tvx_event_unref (event);
      return false;
    }
  } else if (TVX_PAD_IS_FLUSHING (pad) || (TVX_EVENT_IS_SERIALIZED (event) && !wait_idle_locked (pad))) {
    tvx_event_unref (event);
    return false;
  } else if (TVX_EVENT_TYPE (event) == TVX_EVENT_RECONFIGURE && !src) {
    /* the sink pad asked: its own mark is answered */
    TVX_PAD_FLAG_UNSET (pad, TVX_PAD_FLAG_NEED_RECONFIGURE);
  }
  return true;
}

bool
push_event_impl (TvxPad *pad, TvxEvent *event) noexcept
{
  const bool src = pad->direction == TVX_PAD_SRC;
  const bool flush = is_flush (event);
  guint type = (src ? TVX_PAD_PROBE_TYPE_EVENT_DOWNSTREAM : TVX_PAD_PROBE_TYPE_EVENT_UPSTREAM) |
               TVX_PAD_PROBE_TYPE_PUSH;
  if (flush)
    type |= TVX_PAD_PROBE_TYPE_EVENT_FLUSH;
  if (!push_event_enter (pad, event, src, flush))
    return false;

  if (src && !flush && TVX_EVENT_IS_STICKY (event)) {
    store_sticky (pad, event, false);
    TvxFlowReturn ret = check_sticky (pad, event);
    bool eos = TVX_EVENT_TYPE (event) == TVX_EVENT_EOS;
    tvx_event_unref (event);
    /* Stored: an unlinked pad delivers it when linked, and a peer that is
     * flushing (shutting down, or in a flush) gets it again before the next
     * data, whose flow return then tells what happened. EOS, which no data
     * follows, must reach someone. */
    return ret == TVX_FLOW_OK || ((ret == TVX_FLOW_NOT_LINKED || ret == TVX_FLOW_FLUSHING) && !eos);
  }
  if (src && !flush && TVX_EVENT_IS_SERIALIZED (event)) {
    bool pending;
    {
      tvx::ObjectLock guard (TVX_OBJECT_CAST (pad));
      pending = TVX_PAD_HAS_PENDING_EVENTS (pad);
    }
    if (pending) {
      TvxFlowReturn ret = check_sticky (pad, event);
      if (ret != TVX_FLOW_OK && ret != TVX_FLOW_NOT_LINKED) {
        tvx_event_unref (event);
        return false;
      }
    }
  }
  return push_event_unchecked (pad, event, type) == TVX_FLOW_OK;
}

/* ---- buffers ---- */

TvxFlowReturn chain_data (TvxPad *pad, guint type, gpointer data) noexcept;

/* A list for a pad without a chain-list function goes buffer by buffer, each
 * seen by the buffer probes and the chain function. */
TvxFlowReturn
chain_list_split (TvxPad *pad, TvxBufferList *list) noexcept
{
  TvxFlowReturn ret = TVX_FLOW_OK;
  guint n = tvx_buffer_list_length (list);
  for (guint i = 0; i < n && ret == TVX_FLOW_OK; i++)
    ret = chain_data (pad, TVX_PAD_PROBE_TYPE_BUFFER | TVX_PAD_PROBE_TYPE_PUSH,
                      tvx_buffer_ref (tvx_buffer_list_get (list, i)));
  tvx_buffer_list_unref (list);
  return ret;
}

TvxFlowReturn
chain_data (TvxPad *pad, guint type, gpointer data) noexcept
{
  const bool is_list = type & TVX_PAD_PROBE_TYPE_BUFFER_LIST;
  if (is_list) {
    bool has_list_func;
    {
      tvx::ObjectLock guard (TVX_OBJECT_CAST (pad));
      has_list_func = pad->chainlistfunc != nullptr;
    }
    if (!has_list_func)
      return chain_list_split (pad, static_cast<TvxBufferList *> (data));
  }

  tvx::RecLock stream (TVX_PAD_GET_STREAM_LOCK (pad));
  TVX_OBJECT_LOCK (pad);
  TvxFlowReturn ret = TVX_FLOW_OK;
  if (TVX_PAD_IS_FLUSHING (pad))
    ret = TVX_FLOW_FLUSHING;
  else if (TVX_PAD_IS_EOS (pad))
    ret = TVX_FLOW_EOS; /* data after EOS: refused, but it went through the source's probes */
  else if (pad->mode == TVX_PAD_MODE_PULL)
    ret = TVX_FLOW_ERROR;
  else if (!wait_idle_locked (pad))
    ret = TVX_FLOW_FLUSHING;
  if (ret != TVX_FLOW_OK) {
    TVX_OBJECT_UNLOCK (pad);
    unref_item (data);
    set_last_flow (pad, ret);
    return ret;
  }

  pad->priv->busy++;
  TvxPadProbeInfo info{};
  info.data = data;
  info.ABI.abi.flow_ret = TVX_FLOW_OK;
  Outcome out = run_probes_locked (pad, type, info, true);
  data = info.data;
  TvxPadChainFunction chain = pad->chainfunc;
  TvxPadChainListFunction chainlist = pad->chainlistfunc;
  /* no reference: an element lets go of its pads only after deactivating
   * them, which waits for the streaming thread to leave the stream lock */
  TvxObject *parent = TVX_OBJECT_PARENT (pad);
  if (out == Outcome::PASS && !parent && TVX_PAD_NEEDS_PARENT (pad))
    out = Outcome::FLUSHING;
  TVX_OBJECT_UNLOCK (pad);

  switch (out) {
  case Outcome::PASS:
    if (is_list && chainlist) {
      ret = chainlist (pad, parent, static_cast<TvxBufferList *> (data));
    } else if (!is_list && chain) {
      ret = chain (pad, parent, static_cast<TvxBuffer *> (data));
    } else {
      TVX_WARNING_OBJECT (pad, "no chain function: data refused");
      unref_item (data);
      ret = TVX_FLOW_NOT_SUPPORTED;
    }
    break;
  case Outcome::DROPPED:
    unref_item (data);
    ret = TVX_FLOW_OK;
    break;
  case Outcome::HANDLED:
    ret = info.ABI.abi.flow_ret;
    break;
  case Outcome::FLUSHING:
    unref_item (data);
    ret = TVX_FLOW_FLUSHING;
    break;
  }
  set_last_flow (pad, ret);
  leave_busy (pad);
  return ret;
}

TvxFlowReturn
push_data (TvxPad *pad, guint type, gpointer data) noexcept
{
  TVX_OBJECT_LOCK (pad);
  TvxFlowReturn ret = TVX_FLOW_OK;
  if (TVX_PAD_IS_FLUSHING (pad))
    ret = TVX_FLOW_FLUSHING;
  else if (pad->mode == TVX_PAD_MODE_PULL)
    ret = TVX_FLOW_ERROR;
  else if (!wait_idle_locked (pad))
    ret = TVX_FLOW_FLUSHING;
  if (ret != TVX_FLOW_OK) {
    TVX_OBJECT_UNLOCK (pad);
    unref_item (data);
    set_last_flow (pad, ret);
    return ret;
  }
  pad->priv->busy++;

  if (G_UNLIKELY (TVX_PAD_HAS_PENDING_EVENTS (pad))) {
    TVX_OBJECT_UNLOCK (pad);
    ret = check_sticky (pad, nullptr);
    TVX_OBJECT_LOCK (pad);
    if (ret != TVX_FLOW_OK) {
      unref_item (data);
      set_last_flow (pad, ret);
      leave_busy_and_unlock (pad);
      return ret;
    }
  }

  /* The peer is pinned before the probes run, so the lock is not taken
   * again after them; a probe that relinked the pad (a blocking probe's
   * usual work) shows in the link cookie, and the peer is read again. */
  TvxPad *peer = pad->peer;
  if (peer)
    pin_peer_locked (peer);
  const guint cookie = pad->priv->link_cookie.load (std::memory_order_relaxed);
  TvxPadProbeInfo info{};
  info.data = data;
  info.ABI.abi.flow_ret = TVX_FLOW_OK;
  Outcome out = run_probes (pad, type, info, true, false);
  data = info.data;
  if (out == Outcome::PASS && pad->priv->link_cookie.load (std::memory_order_acquire) != cookie) {
    if (peer)
      unpin_peer (peer);
    TVX_OBJECT_LOCK (pad);
    peer = pad->peer;
    if (peer)
      pin_peer_locked (peer);
    TVX_OBJECT_UNLOCK (pad);
  }

  switch (out) {
  case Outcome::PASS:
    if (peer) {
      ret = chain_data (peer, type, data);
    } else {
      unref_item (data);
      ret = TVX_FLOW_NOT_LINKED;
    }
    break;
  case Outcome::DROPPED:
    unref_item (data);
    ret = TVX_FLOW_OK;
    break;
  case Outcome::HANDLED:
    ret = info.ABI.abi.flow_ret;
    break;
  case Outcome::FLUSHING:
    unref_item (data);
    ret = TVX_FLOW_FLUSHING;
    break;
  }
  if (peer)
    unpin_peer (peer);
  set_last_flow (pad, ret);
  leave_busy (pad);
  return ret;
}

/* Pulled buffers pass the pad's probes with the PULL bit; a probe may answer
 * HANDLED with a buffer of its own in info->data. DROP is not offered to a
 * puller, who needs data: the buffer passes. */
TvxFlowReturn
pull_probes (TvxPad *pad, guint64 offset, guint size, TvxBuffer **buffer, TvxFlowReturn ret) noexcept
{
  tvx::ObjectLock guard (TVX_OBJECT_CAST (pad));
  if (ret != TVX_FLOW_OK || pad->num_probes == 0)
    return ret;
  TvxPadProbeInfo info{};
  info.data = *buffer;
  info.offset = offset;
  info.size = size;
  info.ABI.abi.flow_ret = TVX_FLOW_OK;
  Outcome out = run_probes_locked (pad, TVX_PAD_PROBE_TYPE_BUFFER | TVX_PAD_PROBE_TYPE_PULL, info, true);
  *buffer = static_cast<TvxBuffer *> (info.data);
  if (out == Outcome::HANDLED)
    ret = info.ABI.abi.flow_ret;
  else if (out == Outcome::FLUSHING)
    ret = TVX_FLOW_FLUSHING;
  if (ret != TVX_FLOW_OK && *buffer) {
    tvx_buffer_unref (*buffer);
    *buffer = nullptr;
  }
  return ret;
}

TvxFlowReturn
get_range_unchecked (TvxPad *pad, guint64 offset, guint size, TvxBuffer **buffer) noexcept
{
  tvx::RecLock stream (TVX_PAD_GET_STREAM_LOCK (pad));
  TVX_OBJECT_LOCK (pad);
  TvxFlowReturn ret = TVX_FLOW_OK;
  if (TVX_PAD_IS_FLUSHING (pad))
    ret = TVX_FLOW_FLUSHING;
  else if (pad->mode != TVX_PAD_MODE_PULL)
    ret = TVX_FLOW_ERROR;
  else if (!wait_idle_locked (pad))
    ret = TVX_FLOW_FLUSHING;
  if (ret != TVX_FLOW_OK) {
    TVX_OBJECT_UNLOCK (pad);
    set_last_flow (pad, ret);
    return ret;
  }
  pad->priv->busy++;
  TvxPadGetRangeFunction func = pad->getrangefunc;
  tvx::RefPtr<TvxObject> parent = tvx::make_ref (TVX_OBJECT_PARENT (pad));
  TVX_OBJECT_UNLOCK (pad);

  TvxBuffer *given = *buffer;
  if (func) {
    ret = func (pad, parent.get (), offset, size, buffer);
  } else {
    TVX_DEBUG_OBJECT (pad, "no get-range function");
    ret = TVX_FLOW_NOT_SUPPORTED;
  }
  if (ret != TVX_FLOW_OK && *buffer != given)
    *buffer = given; /* on failure the caller's buffer is left as it was */
  if (ret == TVX_FLOW_OK && !*buffer)
    ret = TVX_FLOW_ERROR;
  ret = pull_probes (pad, offset, size, buffer, ret);
  set_last_flow (pad, ret);
  leave_busy (pad);
  return ret;
}

} // namespace

void
tvx::probe_unref (Probe *probe) noexcept
{
  if (probe->refcount.fetch_sub (1, std::memory_order_acq_rel) == 1) {
    if (probe->notify)
      probe->notify (probe->data);
    delete probe;
  }
}

void
tvx::pad_free_retired (TvxPad *pad) noexcept
{
  std::vector<tvx::Probe *> retired;
  {
    tvx::ObjectLock guard (TVX_OBJECT_CAST (pad));
    retired.swap (pad->priv->retired);
    pad->priv->num_retired.store (0);
  }
  for (tvx::Probe *p : retired)
    tvx::probe_unref (p);
}

void
tvx::pad_release_when_idle (TvxPad *pad) noexcept
{
  std::atomic<int> &busy = pad->priv->busy;
  /* resurrected for as long as calls or pins remain; the last one out
   * drops this reference (and dispose runs again, finding nothing to do) */
  g_object_ref (pad);
  int old = busy.fetch_or (tvx::busy_keep_alive);
  int expected = tvx::busy_keep_alive;
  if ((old & tvx::busy_keep_alive) || busy.compare_exchange_strong (expected, 0)) {
    pad_free_retired (pad);
    g_object_unref (pad);
  }
}

void
tvx::pad_mark_events_pending_locked (TvxPad *pad) noexcept
{
  for (auto &e : pad->priv->events)
    e.received = false;
  if (!pad->priv->events.empty ())
    TVX_PAD_FLAG_SET (pad, TVX_PAD_FLAG_PENDING_EVENTS);
}

TvxFlowReturn
tvx::pad_check_sticky (TvxPad *pad) noexcept
{
  {
    tvx::ObjectLock guard (TVX_OBJECT_CAST (pad));
    if (!TVX_PAD_HAS_PENDING_EVENTS (pad))
      return TVX_FLOW_OK;
  }
  return check_sticky (pad, nullptr);
}

void
tvx::pad_remove_stream_events (TvxPad *pad) noexcept
{
  std::vector<tvx::RefPtr<TvxEvent>> removed;
  tvx::ObjectLock guard (TVX_OBJECT_CAST (pad));
  remove_types_locked (pad, removed, { TVX_EVENT_SEGMENT, TVX_EVENT_EOS, TVX_EVENT_STREAM_GROUP_DONE });
  TVX_PAD_FLAG_UNSET (pad, TVX_PAD_FLAG_EOS);
}

/* ---- probes ---- */

gulong
tvx_pad_add_probe (TvxPad *pad, TvxPadProbeType mask, TvxPadProbeCallback callback, gpointer user_data,
                   GDestroyNotify destroy_data) noexcept
{
  g_return_val_if_fail (TVX_IS_PAD (pad), 0);
  g_return_val_if_fail (mask != 0, 0);
  g_return_val_if_fail (callback != nullptr, 0);
  init_debug ();

  static std::atomic<gulong> next_id{ 1 };
  auto *probe = new tvx::Probe ();
  probe->id = next_id.fetch_add (1, std::memory_order_relaxed);
  guint m = mask;
  /* a blocking probe that names no data blocks everything */
  if ((m & TVX_PAD_PROBE_TYPE_BLOCK) && !(m & DATA_BITS))
    m |= TVX_PAD_PROBE_TYPE_ALL_BOTH;
  probe->mask = m;
  probe->callback = callback;
  probe->data = user_data;
  probe->notify = destroy_data;

  bool call_now = false;
  {
    tvx::ObjectLock guard (TVX_OBJECT_CAST (pad));
    pad->priv->probes.push_back (probe);
    pad->num_probes++;
    if (m & TVX_PAD_PROBE_TYPE_BLOCK)
      TVX_PAD_FLAG_SET (pad, TVX_PAD_FLAG_BLOCKING);
    if (m & TVX_PAD_PROBE_TYPE_IDLE) {
      pad->priv->num_idle++;
      /* an idle pad runs it at once; a busy one when the current call ends */
      if (is_idle (pad->priv)) {
        call_now = true;
        probe->idle_called = true;
        probe->refcount.fetch_add (1, std::memory_order_relaxed);
      }
    }
  }
  gulong id = probe->id;
  if (call_now) {
    TvxPadProbeInfo info{};
    info.type = TVX_PAD_PROBE_TYPE_IDLE;
    info.id = id;
    TvxPadProbeReturn r = callback (pad, &info, user_data);
    bool removed = probe->removed.load (std::memory_order_acquire);
    tvx::probe_unref (probe);
    if (removed) {
      id = 0;
    } else if (r != TVX_PAD_PROBE_OK && r != TVX_PAD_PROBE_PASS) {
      tvx_pad_remove_probe (pad, id);
      id = 0;
    }
  }
  return id;
}

void
tvx_pad_remove_probe (TvxPad *pad, gulong id) noexcept
{
  g_return_if_fail (TVX_IS_PAD (pad));
  tvx::Probe *found = nullptr;
  {
    tvx::ObjectLock guard (TVX_OBJECT_CAST (pad));
    auto &probes = pad->priv->probes;
    bool blocking = false;
    for (auto it = probes.begin (); it != probes.end ();) {
      if ((*it)->id == id && !found) {
        found = *it;
        it = probes.erase (it);
      } else {
        blocking = blocking || ((*it)->mask & TVX_PAD_PROBE_TYPE_BLOCK);
        ++it;
      }
    }
    if (found) {
      found->removed.store (true, std::memory_order_release);
      pad->num_probes--;
      if (found->mask & TVX_PAD_PROBE_TYPE_IDLE)
        pad->priv->num_idle--;
      if (!blocking)
        TVX_PAD_FLAG_UNSET (pad, TVX_PAD_FLAG_BLOCKING);
      /* a thread blocked on it goes on */
      TVX_PAD_BLOCK_BROADCAST (pad);
      /* a call in progress may be reading it: freed once the pad is idle */
      if (!is_idle (pad->priv)) {
        pad->priv->retired.push_back (found);
        pad->priv->num_retired.store ((int) pad->priv->retired.size ());
        return;
      }
    }
  }
  if (found)
    tvx::probe_unref (found);
  else
    TVX_DEBUG_OBJECT (pad, "no probe with id %lu", id);
}

/**
 * tvx_pad_probe_info_get_event:
 * Returns: (transfer none) (nullable)
 */
/**
 * tvx_pad_set_watcher: (skip)
 * @watcher: (nullable): NULL clears it
 * @notify: (nullable): run on watcher once no data-path call can read it
 */
void
tvx_pad_set_watcher (TvxPad *pad, gpointer watcher, GDestroyNotify notify) noexcept
{
  g_return_if_fail (TVX_IS_PAD (pad));
  tvx::Probe *anchor = nullptr;
  if (watcher) {
    /* a record that is never called, only retired like a removed probe */
    anchor = new tvx::Probe ();
    anchor->removed = true;
    anchor->data = watcher;
    anchor->notify = notify;
  }
  tvx::Probe *old;
  {
    tvx::ObjectLock guard (TVX_OBJECT_CAST (pad));
    TvxPadPrivate *priv = pad->priv;
    old = priv->watcher_anchor;
    priv->watcher_anchor = anchor;
    priv->watcher.store (watcher, std::memory_order_release);
    /* a call in progress may have read the old one */
    if (old && !is_idle (priv)) {
      priv->retired.push_back (old);
      priv->num_retired.store ((int) priv->retired.size ());
      old = nullptr;
    }
  }
  if (old)
    tvx::probe_unref (old);
}

/**
 * tvx_pad_get_watcher: (skip)
 * Returns: (transfer none) (nullable): the watcher, valid while a data-path call on the pad runs
 */
gpointer
tvx_pad_get_watcher (TvxPad *pad) noexcept
{
  /* on the streaming path: no type check */
  g_return_val_if_fail (pad != nullptr, nullptr);
  return pad->priv->watcher.load (std::memory_order_acquire);
}

TvxEvent *
tvx_pad_probe_info_get_event (TvxPadProbeInfo *info) noexcept
{
  g_return_val_if_fail (info != nullptr, nullptr);
  return (info->type & (TVX_PAD_PROBE_TYPE_EVENT_BOTH | TVX_PAD_PROBE_TYPE_EVENT_FLUSH))
             ? TVX_PAD_PROBE_INFO_EVENT (info)
             : nullptr;
}

/**
 * tvx_pad_probe_info_get_query:
 * Returns: (transfer none) (nullable)
 */
TvxQuery *
tvx_pad_probe_info_get_query (TvxPadProbeInfo *info) noexcept
{
  g_return_val_if_fail (info != nullptr, nullptr);
  return (info->type & TVX_PAD_PROBE_TYPE_QUERY_BOTH) ? TVX_PAD_PROBE_INFO_QUERY (info) : nullptr;
}

/**
 * tvx_pad_probe_info_get_buffer:
 * Returns: (transfer none) (nullable)
 */
TvxBuffer *
tvx_pad_probe_info_get_buffer (TvxPadProbeInfo *info) noexcept
{
  g_return_val_if_fail (info != nullptr, nullptr);
  return (info->type & TVX_PAD_PROBE_TYPE_BUFFER) ? TVX_PAD_PROBE_INFO_BUFFER (info) : nullptr;
}

/**
 * tvx_pad_probe_info_get_buffer_list:
 * Returns: (transfer none) (nullable)
 */
TvxBufferList *
tvx_pad_probe_info_get_buffer_list (TvxPadProbeInfo *info) noexcept
{
  g_return_val_if_fail (info != nullptr, nullptr);
  return (info->type & TVX_PAD_PROBE_TYPE_BUFFER_LIST) ? TVX_PAD_PROBE_INFO_BUFFER_LIST (info) : nullptr;
}

/* Probes for queries, used by tvx-pad-query.cpp: FALSE when a probe dropped
 * the query, *handled when one answered it. */
bool
tvx::pad_query_probes (TvxPad *pad, TvxQuery *query, guint type, bool *handled) noexcept
{
  *handled = false;
  tvx::ObjectLock guard (TVX_OBJECT_CAST (pad));
  if (pad->num_probes == 0)
    return true;
  TvxPadProbeInfo info{};
  info.data = query;
  info.ABI.abi.flow_ret = TVX_FLOW_OK;
  Outcome out = run_probes_locked (pad, type, info, false);
  *handled = out == Outcome::HANDLED;
  return out == Outcome::PASS || out == Outcome::HANDLED;
}

/* ---- sticky events API ---- */

/**
 * tvx_pad_get_sticky_event:
 * Returns: (transfer full) (nullable)
 */
TvxEvent *
tvx_pad_get_sticky_event (TvxPad *pad, TvxEventType event_type, guint idx) noexcept
{
  g_return_val_if_fail (TVX_IS_PAD (pad), nullptr);
  tvx::ObjectLock guard (TVX_OBJECT_CAST (pad));
  for (auto &e : pad->priv->events)
    if (TVX_EVENT_TYPE (e.event.get ()) == event_type && idx-- == 0)
      return tvx_event_ref (e.event.get ());
  return nullptr;
}

TvxFlowReturn
tvx_pad_store_sticky_event (TvxPad *pad, TvxEvent *event) noexcept
{
  g_return_val_if_fail (TVX_IS_PAD (pad), TVX_FLOW_ERROR);
  g_return_val_if_fail (TVX_IS_EVENT (event), TVX_FLOW_ERROR);
  g_return_val_if_fail (TVX_EVENT_IS_STICKY (event), TVX_FLOW_ERROR);
  {
    tvx::ObjectLock guard (TVX_OBJECT_CAST (pad));
    if (TVX_PAD_IS_FLUSHING (pad))
      return TVX_FLOW_FLUSHING;
  }
  /* on a source pad it still has to reach the peer */
  store_sticky (pad, event, pad->direction == TVX_PAD_SINK);
  return TVX_FLOW_OK;
}

/**
 * tvx_pad_sticky_events_foreach:
 * @foreach_func: (scope call)
 */
void
tvx_pad_sticky_events_foreach (TvxPad *pad, TvxPadStickyEventsForeachFunction foreach_func,
                               gpointer user_data) noexcept
{
  g_return_if_fail (TVX_IS_PAD (pad));
  g_return_if_fail (foreach_func != nullptr);
  std::vector<tvx::RefPtr<TvxEvent>> events;
  {
    tvx::ObjectLock guard (TVX_OBJECT_CAST (pad));
    events.reserve (pad->priv->events.size ());
    for (auto &e : pad->priv->events)
      events.push_back (tvx::make_ref (e.event.get ()));
  }
  for (auto &ref : events) {
    TvxEvent *orig = ref.get ();
    TvxEvent *ev = orig;
    gboolean cont = foreach_func (pad, &ev, user_data);
    if (ev != orig) {
      /* the function consumed our reference and handed back another (or none) */
      (void) ref.release ();
      std::vector<tvx::RefPtr<TvxEvent>> dropped;
      {
        tvx::ObjectLock guard (TVX_OBJECT_CAST (pad));
        auto &stored = pad->priv->events;
        for (auto it = stored.begin (); it != stored.end (); ++it) {
          if (it->event.get () != orig)
            continue;
          dropped.push_back (std::move (it->event));
          if (ev)
            it->event = tvx::RefPtr<TvxEvent> (ev), ev = nullptr;
          else
            stored.erase (it);
          break;
        }
      }
      if (ev)
        tvx_event_unref (ev); /* the original was gone meanwhile */
    }
    if (!cont)
      break;
  }
}

/* ---- pushing, pulling, sending ---- */

/**
 * tvx_pad_push:
 * @buffer: (transfer full)
 */
TvxFlowReturn
tvx_pad_push (TvxPad *pad, TvxBuffer *buffer) noexcept
{
  g_return_val_if_fail (TVX_IS_PAD (pad), TVX_FLOW_ERROR);
  g_return_val_if_fail (TVX_PAD_IS_SRC (pad), TVX_FLOW_ERROR);
  g_return_val_if_fail (TVX_IS_BUFFER (buffer), TVX_FLOW_ERROR);

  tvx::tracing::pad_push_pre (pad, buffer);
  TvxFlowReturn ret = push_data (pad, TVX_PAD_PROBE_TYPE_BUFFER | TVX_PAD_PROBE_TYPE_PUSH, buffer);
  tvx::tracing::pad_push_post (pad, ret);
  return ret;
}

/**
 * tvx_pad_push_list:
 * @list: (transfer full)
 */
TvxFlowReturn
tvx_pad_push_list (TvxPad *pad, TvxBufferList *list) noexcept
{
  g_return_val_if_fail (TVX_IS_PAD (pad), TVX_FLOW_ERROR);
  g_return_val_if_fail (TVX_PAD_IS_SRC (pad), TVX_FLOW_ERROR);
  g_return_val_if_fail (TVX_IS_BUFFER_LIST (list), TVX_FLOW_ERROR);

  tvx::tracing::pad_push_list_pre (pad, list);
  /* a probe that watches buffers but not lists must still see every buffer */
  bool split = false;
  {
    tvx::ObjectLock guard (TVX_OBJECT_CAST (pad));
    for (tvx::Probe *p : pad->priv->probes)
      split = split || ((p->mask & TVX_PAD_PROBE_TYPE_BUFFER) && !(p->mask & TVX_PAD_PROBE_TYPE_BUFFER_LIST));
  }
  TvxFlowReturn ret = TVX_FLOW_OK;
  if (split) {
    guint n = tvx_buffer_list_length (list);
    for (guint i = 0; i < n && ret == TVX_FLOW_OK; i++)
      ret = push_data (pad, TVX_PAD_PROBE_TYPE_BUFFER | TVX_PAD_PROBE_TYPE_PUSH,
                       tvx_buffer_ref (tvx_buffer_list_get (list, i)));
    tvx_buffer_list_unref (list);
  } else {
    ret = push_data (pad, TVX_PAD_PROBE_TYPE_BUFFER_LIST | TVX_PAD_PROBE_TYPE_PUSH, list);
  }
  tvx::tracing::pad_push_list_post (pad, ret);
  return ret;
}

/**
 * tvx_pad_chain:
 * @buffer: (transfer full)
 */
TvxFlowReturn
tvx_pad_chain (TvxPad *pad, TvxBuffer *buffer) noexcept
{
  g_return_val_if_fail (TVX_IS_PAD (pad), TVX_FLOW_ERROR);
  g_return_val_if_fail (TVX_PAD_IS_SINK (pad), TVX_FLOW_ERROR);
  g_return_val_if_fail (TVX_IS_BUFFER (buffer), TVX_FLOW_ERROR);
  return chain_data (pad, TVX_PAD_PROBE_TYPE_BUFFER | TVX_PAD_PROBE_TYPE_PUSH, buffer);
}

/**
 * tvx_pad_chain_list:
 * @list: (transfer full)
 */
TvxFlowReturn
tvx_pad_chain_list (TvxPad *pad, TvxBufferList *list) noexcept
{
  g_return_val_if_fail (TVX_IS_PAD (pad), TVX_FLOW_ERROR);
  g_return_val_if_fail (TVX_PAD_IS_SINK (pad), TVX_FLOW_ERROR);
  g_return_val_if_fail (TVX_IS_BUFFER_LIST (list), TVX_FLOW_ERROR);
  return chain_data (pad, TVX_PAD_PROBE_TYPE_BUFFER_LIST | TVX_PAD_PROBE_TYPE_PUSH, list);
}

/**
 * tvx_pad_get_range:
 * @buffer: (out) (transfer full)
 */
TvxFlowReturn
tvx_pad_get_range (TvxPad *pad, guint64 offset, guint size, TvxBuffer **buffer) noexcept
{
  g_return_val_if_fail (TVX_IS_PAD (pad), TVX_FLOW_ERROR);
  g_return_val_if_fail (TVX_PAD_IS_SRC (pad), TVX_FLOW_ERROR);
  g_return_val_if_fail (buffer != nullptr, TVX_FLOW_ERROR);
  return get_range_unchecked (pad, offset, size, buffer);
}

/**
 * tvx_pad_pull_range:
 * @buffer: (out) (transfer full)
 */
TvxFlowReturn
tvx_pad_pull_range (TvxPad *pad, guint64 offset, guint size, TvxBuffer **buffer) noexcept
{
  g_return_val_if_fail (TVX_IS_PAD (pad), TVX_FLOW_ERROR);
  g_return_val_if_fail (TVX_PAD_IS_SINK (pad), TVX_FLOW_ERROR);
  g_return_val_if_fail (buffer != nullptr, TVX_FLOW_ERROR);

  tvx::tracing::pad_pull_range_pre (pad, offset, size);
  TvxFlowReturn ret = TVX_FLOW_OK;
  tvx::RefPtr<TvxPad> peer;
  {
    tvx::ObjectLock guard (TVX_OBJECT_CAST (pad));
    if (TVX_PAD_IS_FLUSHING (pad))
      ret = TVX_FLOW_FLUSHING;
    else if (pad->mode != TVX_PAD_MODE_PULL)
      ret = TVX_FLOW_ERROR;
    else if (!wait_idle_locked (pad))
      ret = TVX_FLOW_FLUSHING;
    else if (!pad->peer)
      ret = TVX_FLOW_NOT_LINKED;
    if (ret == TVX_FLOW_OK) {
      pad->priv->busy++;
      peer = tvx::make_ref (pad->peer);
    }
  }
  if (ret == TVX_FLOW_OK) {
    ret = get_range_unchecked (peer.get (), offset, size, buffer);
    ret = pull_probes (pad, offset, size, buffer, ret);
    leave_busy (pad);
  }
  set_last_flow (pad, ret);
  tvx::tracing::pad_pull_range_post (pad, ret == TVX_FLOW_OK ? *buffer : nullptr, ret);
  return ret;
}

/**
 * tvx_pad_push_event:
 * @event: (transfer full)
 */
gboolean
tvx_pad_push_event (TvxPad *pad, TvxEvent *event) noexcept
{
  g_return_val_if_fail (TVX_IS_PAD (pad), FALSE);
  g_return_val_if_fail (TVX_IS_EVENT (event), FALSE);
  init_debug ();

  if (!direction_ok (pad, event, true)) {
    TVX_WARNING_OBJECT (pad, "cannot push a %s event out of a %s pad", tvx_event_type_get_name (TVX_EVENT_TYPE (event)),
                        pad->direction == TVX_PAD_SRC ? "source" : "sink");
    tvx_event_unref (event);
    return FALSE;
  }
  tvx::tracing::pad_push_event_pre (pad, event);
  gboolean res = push_event_impl (pad, event);
  tvx::tracing::pad_push_event_post (pad, res);
  return res;
}

/**
 * tvx_pad_send_event:
 * @event: (transfer full)
 */
gboolean
tvx_pad_send_event (TvxPad *pad, TvxEvent *event) noexcept
{
  g_return_val_if_fail (TVX_IS_PAD (pad), FALSE);
  g_return_val_if_fail (TVX_IS_EVENT (event), FALSE);
  init_debug ();

  if (!direction_ok (pad, event, false)) {
    TVX_WARNING_OBJECT (pad, "cannot send a %s event into a %s pad", tvx_event_type_get_name (TVX_EVENT_TYPE (event)),
                        pad->direction == TVX_PAD_SRC ? "source" : "sink");
    tvx_event_unref (event);
    return FALSE;
  }
  guint type = (pad->direction == TVX_PAD_SINK ? TVX_PAD_PROBE_TYPE_EVENT_DOWNSTREAM
                                               : TVX_PAD_PROBE_TYPE_EVENT_UPSTREAM) |
               TVX_PAD_PROBE_TYPE_PUSH;
  return send_event_unchecked (pad, event, type) == TVX_FLOW_OK;
}
