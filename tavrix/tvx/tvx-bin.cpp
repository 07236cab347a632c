/* TvxBin: children (added, removed, found, iterated), their state changes run
 * sinks first, and their messages: every child posts on the bin's child bus,
 * whose sync handler aggregates (EOS, ASYNC_START/ASYNC_DONE) and forwards
 * the rest to the bin's own bus.
 *
 * Asynchronous changes: a child that starts prerolling posts ASYNC_START, and
 * ASYNC_DONE when done. The bin counts such children; while any is pending the
 * bin's own change stays ASYNC (a sub-bin tells its parent with its own
 * ASYNC_START and ASYNC_DONE). When the last one is done the bin commits the
 * step in progress; a top-level bin then goes on towards its target on a
 * helper thread, as the thread that posted ASYNC_DONE may be a streaming thread
 * holding locks the next step needs.
 *
 * Lock order: state lock, bin object lock, child object lock. No lock is held
 * while a child changes state, a signal is emitted or a message is posted. */
#include "tvx-bin.h"
#include "tvx-element-private.hh"
#include "tvx-tracer-private.hh"
#include "tvx-debug.h"
#include "tvx-enum-types.h"
#include "tvx-info.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <vector>

struct TvxBinPrivate {
  /* below: under the object lock */
  std::vector<TvxElement *> async_children; /* children whose preroll is pending (not owned) */
  bool polling = false;         /* the bin's change_state is setting its children */
  bool async_forwarded = false; /* ASYNC_START went to the parent */
  std::vector<TvxElement *> eos_children; /* children that posted EOS (not owned) */
  /* children playing a segment seek's segment: SEGMENT_START posted, no
   * SEGMENT_DONE yet (not owned) */
  std::vector<TvxElement *> segment_children;
  guint32 eos_seqnum = 0;
  /* the bin's STATE_CHANGED to PLAYING is on the bus: its EOS may follow */
  bool playing_posted = false;
  bool async_handling = false;
  bool message_forward = false;
};

enum {
  SIGNAL_ELEMENT_ADDED,
  SIGNAL_ELEMENT_REMOVED,
  SIGNAL_DEEP_ELEMENT_ADDED,
  SIGNAL_DEEP_ELEMENT_REMOVED,
  SIGNAL_DO_LATENCY,
  N_SIGNALS
};
static guint signals[N_SIGNALS];

enum { PROP_0, PROP_ASYNC_HANDLING, PROP_MESSAGE_FORWARD, N_PROPS };
static GParamSpec *props[N_PROPS];

TVX_DEBUG_CATEGORY_STATIC (bin_category);

G_DEFINE_TYPE_WITH_PRIVATE (TvxBin, tvx_bin, TVX_TYPE_ELEMENT)

namespace {

TvxBinPrivate *
priv_of (TvxBin *bin) noexcept
{
  return static_cast<TvxBinPrivate *> (tvx_bin_get_instance_private (bin));
}

using ElementRef = tvx::RefPtr<TvxElement>;

std::vector<ElementRef>
children_snapshot (TvxBin *bin) noexcept
{
  std::vector<ElementRef> out;
  tvx::ObjectLock guard (TVX_OBJECT (bin));
  for (GList *l = bin->children; l; l = l->next)
    out.push_back (tvx::make_ref (TVX_ELEMENT_CAST (l->data)));
  return out;
}

bool
erase_from (std::vector<TvxElement *> &v, TvxElement *e) noexcept
{
  auto it = std::find (v.begin (), v.end (), e);
  if (it == v.end ())
    return false;
  v.erase (it);
  return true;
}

bool
contains (const std::vector<TvxElement *> &v, TvxElement *e) noexcept
{
  return std::find (v.begin (), v.end (), e) != v.end ();
}

/* Called with the bin's lock. */
bool
is_toplevel_locked (TvxBin *bin) noexcept
{
  return TVX_OBJECT_PARENT (bin) == nullptr || priv_of (bin)->async_handling;
}

bool
element_flag (TvxElement *element, guint32 flag) noexcept
{
  tvx::ObjectLock guard (TVX_OBJECT (element));
  return TVX_OBJECT_FLAG_IS_SET (element, flag);
}

/* ---- a snapshot iterator: a fixed list of references ---- */

struct SnapshotIterator {
  TvxIterator base;
  GList *items; /* (owned) */
  GList *cur;
};

TvxIteratorResult
snapshot_next (TvxIterator *it, GValue *elem) noexcept
{
  auto *s = reinterpret_cast<SnapshotIterator *> (it);
  if (!s->cur)
    return TVX_ITERATOR_DONE;
  g_value_init (elem, it->type);
  g_value_set_object (elem, s->cur->data);
  s->cur = s->cur->next;
  return TVX_ITERATOR_OK;
}

void
snapshot_resync (TvxIterator *it) noexcept
{
  auto *s = reinterpret_cast<SnapshotIterator *> (it);
  s->cur = s->items;
}

void
snapshot_free (TvxIterator *it) noexcept
{
  auto *s = reinterpret_cast<SnapshotIterator *> (it);
  g_list_free_full (s->items, g_object_unref);
}

gpointer
ref_object (gconstpointer obj, gpointer) noexcept
{
  return g_object_ref (G_OBJECT (const_cast<gpointer> (obj)));
}

void
snapshot_copy (const TvxIterator *it, TvxIterator *copy) noexcept
{
  auto *s = reinterpret_cast<const SnapshotIterator *> (it);
  auto *c = reinterpret_cast<SnapshotIterator *> (copy);
  c->items = g_list_copy_deep (s->items, ref_object, nullptr);
  c->cur = g_list_nth (c->items, guint (g_list_position (s->items, s->cur)));
  if (!s->cur)
    c->cur = nullptr;
}

TvxIterator *
snapshot_iterator (std::vector<ElementRef> elements) noexcept
{
  auto *it = reinterpret_cast<SnapshotIterator *> (
      tvx_iterator_new (sizeof (SnapshotIterator), TVX_TYPE_ELEMENT, nullptr, nullptr, snapshot_copy,
                        snapshot_next, nullptr, snapshot_resync, snapshot_free));
  GList *items = nullptr;
  for (auto it2 = elements.rbegin (); it2 != elements.rend (); ++it2)
    items = g_list_prepend (items, it2->release ());
  it->items = items;
  it->cur = items;
  return &it->base;
}

void
collect_recurse (TvxBin *bin, std::vector<ElementRef> &out) noexcept
{
  for (auto &child : children_snapshot (bin)) {
    TvxElement *c = child.get ();
    out.push_back (std::move (child));
    if (TVX_IS_BIN (c))
      collect_recurse (TVX_BIN (c), out);
  }
}

/* Children sinks first, then each element once everything it feeds is out. */
std::vector<ElementRef>
sorted_children (TvxBin *bin) noexcept
{
  std::vector<ElementRef> children = children_snapshot (bin);
  size_t n = children.size ();
  auto index_of = [&] (TvxObject *obj) -> long {
    for (size_t i = 0; i < n; i++)
      if (TVX_OBJECT (children[i].get ()) == obj)
        return long (i);
    return -1;
  };
  /* the element a peer pad belongs to, when it is one of the children */
  auto peer_owner = [&] (TvxPad *pad) -> long {
    TvxPad *peer = tvx::padops::get_peer (pad);
    if (!peer)
      return -1;
    TvxObject *parent = tvx_object_get_parent (TVX_OBJECT (peer));
    long idx = parent ? index_of (parent) : -1;
    if (parent)
      g_object_unref (parent);
    g_object_unref (peer);
    return idx;
  };
  auto pads_of = [] (TvxElement *e, bool src) {
    std::vector<tvx::RefPtr<GObject>> pads;
    tvx::ObjectLock guard (TVX_OBJECT (e));
    for (GList *l = src ? e->srcpads : e->sinkpads; l; l = l->next)
      pads.push_back (tvx::make_ref (G_OBJECT (l->data)));
    return pads;
  };

  std::vector<int> degree (n, 0);
  std::vector<bool> is_sink (n, false);
  for (size_t i = 0; i < n; i++) {
    is_sink[i] = element_flag (children[i].get (), TVX_ELEMENT_FLAG_SINK);
    for (auto &pad : pads_of (children[i].get (), true))
      if (peer_owner (reinterpret_cast<TvxPad *> (pad.get ())) >= 0)
        degree[i]++;
  }
  std::vector<bool> done (n, false);
  std::vector<ElementRef> out;
  for (size_t k = 0; k < n; k++) {
    /* the lowest degree; sinks win ties, then the order of the children */
    long best = -1;
    for (size_t i = 0; i < n; i++) {
      if (done[i])
        continue;
      if (best < 0 || degree[i] < degree[best] ||
          (degree[i] == degree[best] && is_sink[i] && !is_sink[best]))
        best = long (i);
    }
    done[best] = true;
    for (auto &pad : pads_of (children[best].get (), false)) {
      long up = peer_owner (reinterpret_cast<TvxPad *> (pad.get ()));
      if (up >= 0 && !done[up])
        degree[up]--;
    }
    out.push_back (tvx::make_ref (children[best].get ()));
  }
  return out;
}

TvxIteratorItem
sink_item (TvxIterator *, const GValue *item) noexcept
{
  auto *e = TVX_ELEMENT_CAST (g_value_get_object (item));
  /* called under the bin's lock; the child's flags take its own lock */
  return element_flag (e, TVX_ELEMENT_FLAG_SINK) ? TVX_ITERATOR_ITEM_PASS : TVX_ITERATOR_ITEM_SKIP;
}

TvxIteratorItem
source_item (TvxIterator *, const GValue *item) noexcept
{
  auto *e = TVX_ELEMENT_CAST (g_value_get_object (item));
  return element_flag (e, TVX_ELEMENT_FLAG_SOURCE) ? TVX_ITERATOR_ITEM_PASS : TVX_ITERATOR_ITEM_SKIP;
}

/* Sets the SINK and SOURCE flags from the children. Called with the lock. */
void
update_flags_locked (TvxBin *bin) noexcept
{
  bool sink = false, source = false;
  for (GList *l = bin->children; l; l = l->next) {
    TvxObject *child = TVX_OBJECT (l->data);
    tvx::ObjectLock guard (child);
    sink = sink || TVX_OBJECT_FLAG_IS_SET (child, TVX_ELEMENT_FLAG_SINK);
    source = source || TVX_OBJECT_FLAG_IS_SET (child, TVX_ELEMENT_FLAG_SOURCE);
  }
  if (sink)
    TVX_OBJECT_FLAG_SET (bin, TVX_ELEMENT_FLAG_SINK);
  else
    TVX_OBJECT_FLAG_UNSET (bin, TVX_ELEMENT_FLAG_SINK);
  if (source)
    TVX_OBJECT_FLAG_SET (bin, TVX_ELEMENT_FLAG_SOURCE);
  else
    TVX_OBJECT_FLAG_UNSET (bin, TVX_ELEMENT_FLAG_SOURCE);
}

void
emit_deep (TvxBin *bin, guint signal, TvxElement *element) noexcept
{
  /* on the bin itself and every bin above it */
  tvx::RefPtr<TvxObject> cur = tvx::make_ref (TVX_OBJECT (bin));
  while (cur) {
    if (TVX_IS_BIN (cur.get ()))
      g_signal_emit (cur.get (), signals[signal], 0, bin, element);
    cur = tvx::take_ref (tvx_object_get_parent (cur.get ()));
  }
}

/* ---- EOS ---- */

/* Posts the bin's EOS once every sink child posted one, in PLAYING. A
 * change from PLAYING to PLAYING (set_state (PLAYING) again) leaves the bin
 * where it is and announces nothing afterwards, so an EOS arriving during it
 * is posted at once rather than held for an announcement that never comes. */
void
check_eos (TvxBin *bin) noexcept
{
  guint32 seqnum = 0;
  {
    tvx::ObjectLock guard (TVX_OBJECT (bin));
    TvxBinPrivate *priv = priv_of (bin);
    TvxElement *self = TVX_ELEMENT_CAST (bin);
    if (!priv->playing_posted || self->current_state != TVX_STATE_PLAYING ||
        (self->pending_state != TVX_STATE_VOID_PENDING && self->pending_state != TVX_STATE_PLAYING))
      return;
    if (priv->eos_children.empty ())
      return;
    for (GList *l = bin->children; l; l = l->next) {
      auto *child = TVX_ELEMENT_CAST (l->data);
      bool sink;
      {
        tvx::ObjectLock child_guard (TVX_OBJECT (child));
        sink = TVX_OBJECT_FLAG_IS_SET (child, TVX_ELEMENT_FLAG_SINK);
      }
      if (sink && !contains (priv->eos_children, child))
        return;
    }
    seqnum = priv->eos_seqnum;
    /* posted once; a new stream or flush brings the sinks back */
    priv->eos_children.clear ();
  }
  TvxMessage *eos = tvx_message_new_eos (TVX_OBJECT (bin));
  if (seqnum)
    tvx_message_set_seqnum (eos, seqnum);
  tvx_element_post_message (TVX_ELEMENT_CAST (bin), eos);
}

/* ---- asynchronous state changes ---- */

struct Continuation {
  TvxBin *bin; /* (owned) */
  guint32 cookie;
  TvxState next;
};

gpointer
continue_func (gpointer data) noexcept
{
  auto *cont = static_cast<Continuation *> (data);
  TvxElement *element = TVX_ELEMENT_CAST (cont->bin);
  {
    tvx::RecLock state_guard (&element->state_lock);
    TvxStateChange transition = TVX_STATE_CHANGE_NULL_TO_NULL;
    bool go;
    {
      tvx::ObjectLock guard (TVX_OBJECT (element));
      /* a set_state since then decides by itself */
      go = element->state_cookie == cont->cookie && element->next_state == cont->next &&
           element->last_return == TVX_STATE_CHANGE_ASYNC;
      if (go)
        transition = TVX_STATE_TRANSITION (element->current_state, element->next_state);
    }
    if (go)
      tvx_element_change_state (element, transition);
  }
  g_object_unref (cont->bin);
  delete cont;
  return nullptr;
}

/* The last pending child is done: commit the bin's step in progress. */
void
handle_async_done (TvxBin *bin, TvxClockTime running_time, bool forwarded) noexcept
{
  TvxElement *element = TVX_ELEMENT_CAST (bin);
  TvxState old_state = TVX_STATE_VOID_PENDING, old_next = TVX_STATE_VOID_PENDING;
  TvxState pending = TVX_STATE_VOID_PENDING;
  TvxStateChangeReturn old_ret = TVX_STATE_CHANGE_SUCCESS;
  bool toplevel, commit = false;
  Continuation *cont = nullptr;
  {
    tvx::ObjectLock guard (TVX_OBJECT (bin));
    toplevel = is_toplevel_locked (bin);
    if (element->last_return != TVX_STATE_CHANGE_FAILURE &&
        element->pending_state != TVX_STATE_VOID_PENDING &&
        element->next_state != TVX_STATE_VOID_PENDING) {
      commit = true;
      old_ret = element->last_return;
      element->last_return = TVX_STATE_CHANGE_SUCCESS;
      old_state = element->current_state;
      old_next = element->next_state;
      TvxState current = element->current_state = old_next;
      /* A sub-bin stops here, and its parent takes it further; unless the
       * parent asked for more while the preroll ran (a flush made the
       * sub-bin lose its state just as its parent set it to PLAYING): that
       * set_state answered ASYNC and left the rest to this change. */
      TvxState asked = element->pending_state;
      pending = toplevel ? element->target_state
                         : (asked != TVX_STATE_VOID_PENDING && asked > current ? asked : current);
      if (pending == current) {
        element->pending_state = TVX_STATE_VOID_PENDING;
        element->next_state = TVX_STATE_VOID_PENDING;
        pending = TVX_STATE_VOID_PENDING;
      } else {
        element->pending_state = pending;
        element->next_state = TVX_STATE_GET_NEXT (current, pending);
        element->last_return = TVX_STATE_CHANGE_ASYNC;
        cont = new Continuation { TVX_BIN (g_object_ref (bin)), element->state_cookie,
                                  element->next_state };
      }
    }
  }
  TVX_CAT_DEBUG_OBJECT (bin_category, bin, "children prerolled: %s%s",
                        commit ? "committing " : "nothing to commit",
                        commit ? tvx_element_state_get_name (old_next) : "");
  if (commit && old_state != old_next)
    tvx::element_post_state_changed (element, old_state, old_next, pending);
  if (commit || (forwarded && !toplevel))
    tvx_element_post_message (element, tvx_message_new_async_done (TVX_OBJECT (bin), running_time));
  if (!commit)
    return;
  if (cont) {
    GThread *thread = g_thread_new ("tvx-bin-continue", continue_func, cont);
    g_thread_unref (thread);
    return;
  }
  /* the change ended where it stood (a preroll lost and regained) */
  if (old_state == old_next && old_ret == TVX_STATE_CHANGE_ASYNC)
    tvx::element_post_state_changed (element, old_state, old_next, TVX_STATE_VOID_PENDING);
  {
    tvx::ObjectLock guard (TVX_OBJECT (bin));
    g_cond_broadcast (&element->state_cond);
  }
  check_eos (bin);
}

/* A child lost its preroll (or started prerolling). */
void
handle_async_start (TvxBin *bin, TvxElement *child) noexcept
{
  TvxElement *element = TVX_ELEMENT_CAST (bin);
  TvxBinPrivate *priv = priv_of (bin);
  bool forward = false, lost = false;
  TvxState old_state = TVX_STATE_VOID_PENDING, new_state = TVX_STATE_VOID_PENDING;
  TvxState pending = TVX_STATE_VOID_PENDING;
  {
    tvx::ObjectLock guard (TVX_OBJECT (bin));
    if (!contains (priv->async_children, child))
      priv->async_children.push_back (child);
    /* only this child prerolls again: the ends other sinks reached stand (a
     * flush brings back each sink it reaches by that sink's own message) */
    erase_from (priv->eos_children, child);
    bool toplevel = is_toplevel_locked (bin);
    if (!toplevel && !priv->async_forwarded) {
      priv->async_forwarded = true;
      forward = true;
    }
    /* outside a change of its own the bin loses its state with the child */
    if (!priv->polling && element->pending_state == TVX_STATE_VOID_PENDING &&
        element->last_return != TVX_STATE_CHANGE_FAILURE &&
        element->last_return != TVX_STATE_CHANGE_NO_PREROLL &&
        element->current_state >= TVX_STATE_PAUSED) {
      lost = true;
      old_state = element->current_state;
      new_state = old_state > TVX_STATE_PAUSED ? TVX_STATE_PAUSED : old_state;
      pending = toplevel ? element->target_state : new_state;
      element->current_state = new_state;
      element->next_state = new_state;
      element->pending_state = pending;
      element->last_return = TVX_STATE_CHANGE_ASYNC;
    }
  }
  TVX_CAT_DEBUG_OBJECT (bin_category, bin, "%" TVX_PTR_FORMAT " started prerolling%s", child,
                        lost ? ": the bin lost its state" : "");
  if (lost)
    tvx::element_post_state_changed (element, old_state, new_state, pending);
  if (forward)
    tvx_element_post_message (element, tvx_message_new_async_start (TVX_OBJECT (bin)));
}

/* Where a child of `bin` belongs now: PLAYING when the bin is there or its
 * change in progress is taking it there (its step to PLAYING may have set
 * that child already), else VOID_PENDING (the bin's own change decides). */
TvxState
playing_for_children (TvxBin *bin) noexcept
{
  TvxElement *element = TVX_ELEMENT_CAST (bin);
  tvx::ObjectLock guard (TVX_OBJECT (bin));
  if (element->last_return == TVX_STATE_CHANGE_FAILURE)
    return TVX_STATE_VOID_PENDING;
  TvxState at = element->pending_state == TVX_STATE_VOID_PENDING ? element->current_state : element->next_state;
  return at == TVX_STATE_PLAYING ? at : TVX_STATE_VOID_PENDING;
}

/* A child at rest below that state: prerolled and left there. */
bool
lags_behind (TvxElement *child, TvxState state) noexcept
{
  if (state == TVX_STATE_VOID_PENDING || tvx_element_is_locked_state (child))
    return false;
  tvx::ObjectLock guard (TVX_OBJECT (child));
  return child->current_state < state && child->pending_state == TVX_STATE_VOID_PENDING &&
         child->last_return != TVX_STATE_CHANGE_FAILURE;
}

void
catch_up_func (TvxElement *child, gpointer) noexcept
{
  tvx::RefPtr<TvxObject> parent (tvx_object_get_parent (TVX_OBJECT (child)));
  if (!parent || !TVX_IS_BIN (parent.get ()))
    return;
  TvxState state = playing_for_children (TVX_BIN (parent.get ()));
  if (lags_behind (child, state))
    tvx_element_set_state (child, state);
}

/* A flush can make a child lose its preroll while the bin's change sets
 * the children, after it set that child: the bin's change goes on without
 * it, and the child, prerolled, stays in PAUSED with nobody to take it
 * further. When its preroll is done, the child joins the bin in PLAYING
 * (from another thread: this one may be a streaming thread). */
void
catch_up_child (TvxBin *bin, TvxElement *child) noexcept
{
  if (lags_behind (child, playing_for_children (bin)))
    tvx_element_call_async (child, catch_up_func, nullptr, nullptr);
}

void
handle_child_async_done (TvxBin *bin, TvxElement *child, TvxClockTime running_time) noexcept
{
  TvxBinPrivate *priv = priv_of (bin);
  bool polling, forwarded;
  catch_up_child (bin, child);
  {
    tvx::ObjectLock guard (TVX_OBJECT (bin));
    if (!erase_from (priv->async_children, child) || !priv->async_children.empty ())
      return;
    polling = priv->polling;
    forwarded = priv->async_forwarded;
    priv->async_forwarded = false;
  }
  if (!polling) {
    handle_async_done (bin, running_time, forwarded);
  } else if (forwarded) {
    /* the bin's own change_state sees the children done when it ends */
    tvx_element_post_message (TVX_ELEMENT_CAST (bin),
                              tvx_message_new_async_done (TVX_OBJECT (bin), running_time));
  }
}

/* ---- messages from the children ---- */

TvxBusSyncReply
child_bus_handler (TvxBus *, TvxMessage *message, gpointer user_data) noexcept
{
  TvxBin *bin = TVX_BIN (user_data);
  TvxBinClass *klass = TVX_BIN_GET_CLASS (bin);
  /* handle_message takes a reference; the bus releases its own */
  if (klass->handle_message)
    klass->handle_message (bin, tvx_message_ref (message));
  return TVX_BUS_DROP;
}

/* The child of the bin the message came from (the source itself, or the child
 * bin holding it). (transfer none) */
TvxElement *
source_child (TvxBin *bin, TvxMessage *message) noexcept
{
  TvxObject *src = TVX_MESSAGE_SRC (message);
  if (!src || !TVX_IS_ELEMENT (src))
    return nullptr;
  tvx::ObjectLock guard (TVX_OBJECT (bin));
  for (GList *l = bin->children; l; l = l->next)
    if (TVX_OBJECT (l->data) == src)
      return TVX_ELEMENT_CAST (src);
  return nullptr;
}

void
forward_message (TvxBin *bin, TvxMessage *message) noexcept
{
  tvx_element_post_message (TVX_ELEMENT_CAST (bin), message);
}

/* With "message-forward", every child message, handled here or not, also goes
 * up wrapped in an element message. */
void
forward_wrapped (TvxBin *bin, TvxMessage *message) noexcept
{
  {
    tvx::ObjectLock guard (TVX_OBJECT (bin));
    if (!priv_of (bin)->message_forward)
      return;
  }
  TvxStructure *s = tvx_structure_new ("TvxBinForwarded", "message", TVX_TYPE_MESSAGE, message, nullptr);
  tvx_element_post_message (TVX_ELEMENT_CAST (bin), tvx_message_new_element (TVX_OBJECT (bin), s));
}

/* Segment seeks: each child that starts playing a segment posts
 * SEGMENT_START, and SEGMENT_DONE at its end. The bin posts its own
 * SEGMENT_START when the first child starts, and its own SEGMENT_DONE (with
 * the format, position and seqnum of the last child's) once no child plays
 * a segment any more: the application hears once that the whole segment
 * has been played. A SEGMENT_DONE from a child that announced no start
 * counts as that child's end. */
void
handle_segment_message (TvxBin *bin, TvxMessage *message) noexcept
{
  TvxBinPrivate *priv = priv_of (bin);
  TvxElement *child = source_child (bin, message);
  bool start = TVX_MESSAGE_TYPE (message) == TVX_MESSAGE_SEGMENT_START;
  bool post;
  {
    tvx::ObjectLock guard (TVX_OBJECT (bin));
    if (start) {
      post = priv->segment_children.empty ();
      if (child && !contains (priv->segment_children, child))
        priv->segment_children.push_back (child);
    } else {
      if (child)
        erase_from (priv->segment_children, child);
      post = priv->segment_children.empty ();
    }
  }
  if (!post)
    return;
  TvxFormat format = TVX_FORMAT_UNDEFINED;
  gint64 position = -1;
  TvxMessage *own;
  if (start) {
    tvx_message_parse_segment_start (message, &format, &position);
    own = tvx_message_new_segment_start (TVX_OBJECT (bin), format, position);
  } else {
    tvx_message_parse_segment_done (message, &format, &position);
    own = tvx_message_new_segment_done (TVX_OBJECT (bin), format, position);
  }
  tvx_message_set_seqnum (own, TVX_MESSAGE_SEQNUM (message));
  forward_message (bin, own);
}

void
default_handle_message (TvxBin *bin, TvxMessage *message) noexcept
{
  tvx::RefPtr<TvxMessage> msg (message);
  TvxBinPrivate *priv = priv_of (bin);
  forward_wrapped (bin, message);
  switch (TVX_MESSAGE_TYPE (message)) {
  case TVX_MESSAGE_EOS: {
    TvxElement *child = source_child (bin, message);
    if (child) {
      tvx::ObjectLock guard (TVX_OBJECT (bin));
      if (!contains (priv->eos_children, child))
        priv->eos_children.push_back (child);
      priv->eos_seqnum = TVX_MESSAGE_SEQNUM (message);
    }
    check_eos (bin);
    return;
  }
  case TVX_MESSAGE_STREAM_START: {
    TvxElement *child = source_child (bin, message);
    if (child) {
      tvx::ObjectLock guard (TVX_OBJECT (bin));
      erase_from (priv->eos_children, child);
    }
    forward_message (bin, msg.release ());
    return;
  }
  case TVX_MESSAGE_SEGMENT_START:
  case TVX_MESSAGE_SEGMENT_DONE:
    handle_segment_message (bin, message);
    return;
  case TVX_MESSAGE_ASYNC_START: {
    if (TvxElement *child = source_child (bin, message))
      handle_async_start (bin, child);
    return;
  }
  case TVX_MESSAGE_ASYNC_DONE: {
    TvxClockTime running_time = TVX_CLOCK_TIME_NONE;
    tvx_message_parse_async_done (message, &running_time);
    if (TvxElement *child = source_child (bin, message))
      handle_child_async_done (bin, child, running_time);
    return;
  }
  case TVX_MESSAGE_STATE_DIRTY:
    return;
  case TVX_MESSAGE_LATENCY: {
    bool toplevel;
    {
      tvx::ObjectLock guard (TVX_OBJECT (bin));
      toplevel = is_toplevel_locked (bin);
    }
    if (toplevel)
      tvx_bin_recalculate_latency (bin);
    forward_message (bin, msg.release ());
    return;
  }
  default:
    forward_message (bin, msg.release ());
    return;
  }
}

/* ---- element vfuncs ---- */

TvxStateChangeReturn
bin_change_state (TvxElement *element, TvxStateChange transition) noexcept
{
  TvxBin *bin = TVX_BIN (element);
  TvxBinPrivate *priv = priv_of (bin);
  TvxState current = TVX_STATE_TRANSITION_CURRENT (transition);
  TvxState next = TVX_STATE_TRANSITION_NEXT (transition);
  TvxClockTime base_time;
  TvxClockTime start_time;
  {
    tvx::ObjectLock guard (TVX_OBJECT (bin));
    /* A sink that reached EOS stays there through PAUSED and back to
     * PLAYING and posts no second EOS; only a flush (a lost preroll) or
     * going down to READY starts its stream again. */
    if (next <= TVX_STATE_READY && current != next) {
      priv->eos_children.clear ();
      priv->segment_children.clear ();
    }
    /* children going down finish whatever preroll they had */
    if (next < current && next <= TVX_STATE_READY) {
      priv->async_children.clear ();
      priv->async_forwarded = false;
    }
    priv->polling = true;
    base_time = TvxClockTime (element->base_time);
    start_time = element->start_time;
  }

  if (transition == TVX_STATE_CHANGE_PAUSED_TO_PLAYING) {
    bool toplevel;
    {
      tvx::ObjectLock guard (TVX_OBJECT (bin));
      toplevel = is_toplevel_locked (bin);
    }
    /* live elements learn the pipeline's latency before they run */
    if (toplevel)
      tvx_bin_recalculate_latency (bin);
  }

  /* the bin's own (ghost) pads are ready before a child starts streaming
   * through them: a source inside may push as soon as it is active */
  if (transition == TVX_STATE_CHANGE_READY_TO_PAUSED && !tvx_element_pads_activate (element, TRUE))
    return TVX_STATE_CHANGE_FAILURE;

  bool have_async = false, have_no_preroll = false, failed = false;
  for (auto &child_ref : sorted_children (bin)) {
    TvxElement *child = child_ref.get ();
    if (tvx_element_is_locked_state (child))
      continue;
    tvx_element_set_base_time (child, base_time);
    tvx_element_set_start_time (child, start_time);
    TvxStateChangeReturn ret = tvx_element_set_state (child, next);
    switch (ret) {
    case TVX_STATE_CHANGE_SUCCESS:
      break;
    case TVX_STATE_CHANGE_ASYNC:
      have_async = true;
      break;
    case TVX_STATE_CHANGE_NO_PREROLL:
      have_no_preroll = true;
      break;
    case TVX_STATE_CHANGE_FAILURE: {
      /* a child removed meanwhile does not count */
      bool still_child;
      {
        tvx::ObjectLock guard (TVX_OBJECT (child));
        still_child = TVX_OBJECT_PARENT (child) == TVX_OBJECT (bin);
      }
      failed = still_child;
      break;
    }
    }
    if (failed)
      break;
  }

  TvxStateChangeReturn ret = TVX_STATE_CHANGE_SUCCESS;
  if (failed)
    ret = TVX_STATE_CHANGE_FAILURE;
  else if (have_no_preroll)
    ret = TVX_STATE_CHANGE_NO_PREROLL;
  else if (have_async)
    ret = TVX_STATE_CHANGE_ASYNC;

  if (ret != TVX_STATE_CHANGE_FAILURE &&
      TVX_ELEMENT_CLASS (tvx_bin_parent_class)->change_state (element, transition) ==
          TVX_STATE_CHANGE_FAILURE)
    ret = TVX_STATE_CHANGE_FAILURE;

  bool commit_now = false;
  {
    tvx::ObjectLock guard (TVX_OBJECT (bin));
    priv->polling = false;
    if (ret == TVX_STATE_CHANGE_ASYNC && element->target_state <= TVX_STATE_READY) {
      /* going down, nobody waits for a preroll */
      priv->async_children.clear ();
      priv->async_forwarded = false;
      ret = TVX_STATE_CHANGE_SUCCESS;
    } else if (ret == TVX_STATE_CHANGE_ASYNC && priv->async_children.empty ()) {
      if (next == TVX_STATE_PAUSED) {
        /* every child prerolled while the others were being set: the change
         * still reads ASYNC, but commits now, with the same messages as later */
        commit_now = true;
      } else {
        /* a child that handles its asynchronous change itself (async-handling)
         * left nothing to wait for here */
        ret = TVX_STATE_CHANGE_SUCCESS;
      }
    }
    if (ret == TVX_STATE_CHANGE_NO_PREROLL) {
      priv->async_children.clear ();
      priv->async_forwarded = false;
    }
  }
  if (commit_now)
    handle_async_done (bin, TVX_CLOCK_TIME_NONE, false);
  return ret;
}

/* Called after the bin's STATE_CHANGED message is posted. A sink may reach EOS
 * on its streaming thread while the bin is still announcing PLAYING: EOS waits
 * for the announcement, so it never comes first on the bus.
 *
 * A preroll committed on a streaming thread announces its state once it has
 * left the lock. The application may see the committed state first, move the
 * bin on to PLAYING and have that announced before it. The late announcement
 * names a state the bin has already left and changes nothing here: taken as
 * it stands, it would mark PLAYING as not announced and hold the EOS for
 * good. */
void
bin_state_changed (TvxElement *element, TvxState, TvxState newstate, TvxState pending) noexcept
{
  bool playing = newstate == TVX_STATE_PLAYING && pending == TVX_STATE_VOID_PENDING;
  {
    tvx::ObjectLock guard (TVX_OBJECT (element));
    if (newstate != element->current_state)
      return;
    priv_of (TVX_BIN (element))->playing_posted = playing;
  }
  if (playing)
    check_eos (TVX_BIN (element));
}

gboolean
bin_set_clock (TvxElement *element, TvxClock *clock) noexcept
{
  gboolean res = TRUE;
  for (auto &child : children_snapshot (TVX_BIN (element)))
    res &= tvx_element_set_clock (child.get (), clock);
  return TVX_ELEMENT_CLASS (tvx_bin_parent_class)->set_clock (element, clock) && res;
}

TvxClock *
bin_provide_clock (TvxElement *element) noexcept
{
  /* the first provider in state-change order: a sink's clock is preferred */
  for (auto &child : sorted_children (TVX_BIN (element))) {
    if (!element_flag (child.get (), TVX_ELEMENT_FLAG_PROVIDE_CLOCK))
      continue;
    if (TvxClock *clock = tvx_element_provide_clock (child.get ()))
      return clock;
  }
  return nullptr;
}

gboolean
bin_send_event (TvxElement *element, TvxEvent *event) noexcept
{
  TvxBin *bin = TVX_BIN (element);
  /* upstream events enter at the sinks, downstream ones at the sources */
  bool upstream = TVX_EVENT_IS_UPSTREAM (event);
  std::vector<ElementRef> targets;
  for (auto &child : children_snapshot (bin))
    if (element_flag (child.get (), upstream ? TVX_ELEMENT_FLAG_SINK : TVX_ELEMENT_FLAG_SOURCE))
      targets.push_back (std::move (child));
  gboolean res = FALSE;
  for (auto &child : targets)
    res |= tvx_element_send_event (child.get (), tvx_event_ref (event));
  tvx_event_unref (event);
  return res;
}

gboolean
bin_query (TvxElement *element, TvxQuery *query) noexcept
{
  TvxBin *bin = TVX_BIN (element);
  std::vector<ElementRef> sinks;
  for (auto &child : children_snapshot (bin))
    if (element_flag (child.get (), TVX_ELEMENT_FLAG_SINK))
      sinks.push_back (std::move (child));

  switch (TVX_QUERY_TYPE (query)) {
  case TVX_QUERY_POSITION:
  case TVX_QUERY_DURATION: {
    /* the furthest a sink got, the longest a sink knows */
    bool position = TVX_QUERY_TYPE (query) == TVX_QUERY_POSITION;
    TvxFormat format;
    if (position)
      tvx_query_parse_position (query, &format, nullptr);
    else
      tvx_query_parse_duration (query, &format, nullptr);
    gint64 best = -1;
    bool any = false;
    for (auto &sink : sinks) {
      gint64 v = -1;
      bool ok = position ? tvx_element_query_position (sink.get (), format, &v)
                         : tvx_element_query_duration (sink.get (), format, &v);
      if (ok) {
        any = true;
        best = std::max (best, v);
      }
    }
    if (!any)
      return FALSE;
    if (position)
      tvx_query_set_position (query, format, best);
    else
      tvx_query_set_duration (query, format, best);
    return TRUE;
  }
  case TVX_QUERY_LATENCY: {
    /* live when any sink is; the largest minimum, the smallest maximum */
    gboolean live = FALSE;
    TvxClockTime min = 0, max = TVX_CLOCK_TIME_NONE;
    for (auto &sink : sinks) {
      tvx::RefPtr<TvxQuery> q (tvx_query_new_latency ());
      if (!tvx_element_query (sink.get (), q.get ()))
        continue;
      gboolean l;
      TvxClockTime mn, mx;
      tvx_query_parse_latency (q.get (), &l, &mn, &mx);
      if (!l)
        continue;
      live = TRUE;
      min = std::max (min, mn);
      if (TVX_CLOCK_TIME_IS_VALID (mx))
        max = TVX_CLOCK_TIME_IS_VALID (max) ? std::min (max, mx) : mx;
    }
    tvx_query_set_latency (query, live, min, max);
    return TRUE;
  }
  case TVX_QUERY_SEEKING: {
    /* seekable when any sink's stream is: the first such answer is taken,
     * else the first answer at all */
    TvxFormat format;
    tvx_query_parse_seeking (query, &format, nullptr, nullptr, nullptr);
    tvx::RefPtr<TvxQuery> unseekable;
    for (auto &sink : sinks) {
      tvx::RefPtr<TvxQuery> q (tvx_query_new_seeking (format));
      if (!tvx_element_query (sink.get (), q.get ()))
        continue;
      gboolean seekable = FALSE;
      gint64 start = -1, stop = -1;
      tvx_query_parse_seeking (q.get (), nullptr, &seekable, &start, &stop);
      if (seekable) {
        tvx_query_set_seeking (query, format, TRUE, start, stop);
        return TRUE;
      }
      if (!unseekable)
        unseekable = std::move (q);
    }
    if (!unseekable)
      return FALSE;
    gint64 start = -1, stop = -1;
    tvx_query_parse_seeking (unseekable.get (), nullptr, nullptr, &start, &stop);
    tvx_query_set_seeking (query, format, FALSE, start, stop);
    return TRUE;
  }
  default:
    for (auto &sink : sinks)
      if (tvx_element_query (sink.get (), query))
        return TRUE;
    return FALSE;
  }
}

/* ---- bin vfuncs ---- */

gboolean
default_add_element (TvxBin *bin, TvxElement *element) noexcept
{
  tvx::tracing::bin_add_pre (bin, element);
  if (!tvx_object_set_parent (TVX_OBJECT (element), TVX_OBJECT (bin))) {
    /* it belongs elsewhere; a floating reference handed over is released */
    if (g_object_is_floating (element))
      g_object_unref (g_object_ref_sink (element));
    tvx::tracing::bin_add_post (bin, element, FALSE);
    return FALSE;
  }
  bool clash = false;
  TvxClock *clock = nullptr;
  TvxClockTime base_time, start_time;
  {
    tvx::ObjectLock guard (TVX_OBJECT (bin));
    tvx::CharPtr name = tvx::take_str (tvx_object_get_name (TVX_OBJECT (element)));
    for (GList *l = bin->children; l && !clash; l = l->next) {
      tvx::CharPtr other = tvx::take_str (tvx_object_get_name (TVX_OBJECT (l->data)));
      clash = g_strcmp0 (other.get (), name.get ()) == 0;
    }
    if (!clash) {
      bin->children = g_list_prepend (bin->children, element);
      bin->numchildren++;
      bin->children_cookie++;
      update_flags_locked (bin);
      TvxElement *self = TVX_ELEMENT_CAST (bin);
      clock = self->clock ? TVX_CLOCK (g_object_ref (self->clock)) : nullptr;
      base_time = TvxClockTime (self->base_time);
      start_time = self->start_time;
    }
  }
  if (clash) {
    tvx_object_unparent (TVX_OBJECT (element));
    tvx::tracing::bin_add_post (bin, element, FALSE);
    return FALSE;
  }
  tvx_element_set_bus (element, bin->child_bus);
  tvx_element_set_base_time (element, base_time);
  tvx_element_set_start_time (element, start_time);
  if (clock) {
    tvx_element_set_clock (element, clock);
    g_object_unref (clock);
  }
  /* a child already prerolling counts as pending */
  bool prerolling;
  {
    tvx::ObjectLock guard (TVX_OBJECT (element));
    prerolling = element->last_return == TVX_STATE_CHANGE_ASYNC &&
                 element->pending_state != TVX_STATE_VOID_PENDING;
  }
  if (prerolling)
    handle_async_start (bin, element);
  g_signal_emit (bin, signals[SIGNAL_ELEMENT_ADDED], 0, element);
  emit_deep (bin, SIGNAL_DEEP_ELEMENT_ADDED, element);
  tvx::tracing::bin_add_post (bin, element, TRUE);
  return TRUE;
}

gboolean
default_remove_element (TvxBin *bin, TvxElement *element) noexcept
{
  TvxBinPrivate *priv = priv_of (bin);
  tvx::tracing::bin_remove_pre (bin, element);
  auto keep = tvx::make_ref (element);
  bool async_done = false, forwarded = false;
  {
    tvx::ObjectLock guard (TVX_OBJECT (bin));
    GList *l = g_list_find (bin->children, element);
    if (!l) {
      tvx::tracing::bin_remove_post (bin, FALSE);
      return FALSE;
    }
    bin->children = g_list_delete_link (bin->children, l);
    bin->numchildren--;
    bin->children_cookie++;
    update_flags_locked (bin);
    erase_from (priv->eos_children, element);
    erase_from (priv->segment_children, element);
    if (erase_from (priv->async_children, element) && priv->async_children.empty () &&
        !priv->polling) {
      async_done = true;
      forwarded = priv->async_forwarded;
      priv->async_forwarded = false;
    }
  }
  tvx_element_set_bus (element, nullptr);
  g_signal_emit (bin, signals[SIGNAL_ELEMENT_REMOVED], 0, element);
  emit_deep (bin, SIGNAL_DEEP_ELEMENT_REMOVED, element);
  tvx_object_unparent (TVX_OBJECT (element));
  tvx::tracing::bin_remove_post (bin, TRUE);
  /* the last pending child went away: nothing is left to wait for */
  if (async_done)
    handle_async_done (bin, TVX_CLOCK_TIME_NONE, forwarded);
  else
    check_eos (bin);
  return TRUE;
}

gboolean
default_do_latency (TvxBin *bin) noexcept
{
  TvxElement *element = TVX_ELEMENT_CAST (bin);
  tvx::RefPtr<TvxQuery> query (tvx_query_new_latency ());
  if (!tvx_element_query (element, query.get ()))
    return FALSE;
  gboolean live;
  TvxClockTime min, max;
  tvx_query_parse_latency (query.get (), &live, &min, &max);
  if (!live)
    return TRUE;
  TvxClockTime latency = min;
  if (TVX_CLOCK_TIME_IS_VALID (max) && max < min)
    return FALSE; /* no latency fits every live element */
  return tvx_element_send_event (element, tvx_event_new_latency (latency));
}

void
tvx_bin_set_property (GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec) noexcept
{
  TvxBin *bin = TVX_BIN (object);
  TvxBinPrivate *priv = priv_of (bin);
  bool changed = false;
  switch (prop_id) {
  case PROP_ASYNC_HANDLING: {
    tvx::ObjectLock guard (TVX_OBJECT (bin));
    bool v = g_value_get_boolean (value);
    changed = priv->async_handling != v;
    priv->async_handling = v;
    break;
  }
  case PROP_MESSAGE_FORWARD: {
    tvx::ObjectLock guard (TVX_OBJECT (bin));
    bool v = g_value_get_boolean (value);
    changed = priv->message_forward != v;
    priv->message_forward = v;
    break;
  }
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
    return;
  }
  if (changed)
    g_object_notify_by_pspec (object, pspec);
}

void
tvx_bin_get_property (GObject *object, guint prop_id, GValue *value, GParamSpec *pspec) noexcept
{
  TvxBin *bin = TVX_BIN (object);
  TvxBinPrivate *priv = priv_of (bin);
  tvx::ObjectLock guard (TVX_OBJECT (bin));
  switch (prop_id) {
  case PROP_ASYNC_HANDLING:
    g_value_set_boolean (value, priv->async_handling);
    break;
  case PROP_MESSAGE_FORWARD:
    g_value_set_boolean (value, priv->message_forward);
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
    break;
  }
}

} // namespace

static void
tvx_bin_init (TvxBin *bin)
{
  new (priv_of (bin)) TvxBinPrivate ();
  bin->child_bus = tvx_bus_new ();
  /* the bus lives no longer than the bin: no reference for the handler */
  tvx_bus_set_sync_handler (bin->child_bus, child_bus_handler, bin, nullptr);
}

static void
tvx_bin_dispose (GObject *object) noexcept
{
  TvxBin *bin = TVX_BIN (object);
  for (;;) {
    TvxElement *child = nullptr;
    {
      tvx::ObjectLock guard (TVX_OBJECT (bin));
      if (bin->children)
        child = TVX_ELEMENT_CAST (g_object_ref (bin->children->data));
    }
    if (!child)
      break;
    tvx_bin_remove (bin, child);
    g_object_unref (child);
  }
  if (bin->child_bus) {
    tvx_bus_set_sync_handler (bin->child_bus, nullptr, nullptr, nullptr);
    tvx_bus_set_flushing (bin->child_bus, TRUE);
    g_object_unref (bin->child_bus);
    bin->child_bus = nullptr;
  }
  G_OBJECT_CLASS (tvx_bin_parent_class)->dispose (object);
}

static void
tvx_bin_finalize (GObject *object) noexcept
{
  priv_of (TVX_BIN (object))->~TvxBinPrivate ();
  G_OBJECT_CLASS (tvx_bin_parent_class)->finalize (object);
}

static void
tvx_bin_class_init (TvxBinClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  TvxElementClass *element_class = TVX_ELEMENT_CLASS (klass);
  TVX_DEBUG_CATEGORY_INIT (bin_category, "tvxbin", 0, "bins: children, messages, prerolls");
  gobject_class->dispose = tvx_bin_dispose;
  gobject_class->finalize = tvx_bin_finalize;
  gobject_class->set_property = tvx_bin_set_property;
  gobject_class->get_property = tvx_bin_get_property;

  element_class->change_state = bin_change_state;
  element_class->state_changed = bin_state_changed;
  element_class->set_clock = bin_set_clock;
  element_class->provide_clock = bin_provide_clock;
  element_class->send_event = bin_send_event;
  element_class->query = bin_query;

  klass->add_element = default_add_element;
  klass->remove_element = default_remove_element;
  klass->handle_message = default_handle_message;
  klass->do_latency = default_do_latency;

  tvx_element_class_set_static_metadata (element_class, "Generic bin", "Generic/Bin",
                                         "Simple container object", "Tavrix developers");

  props[PROP_ASYNC_HANDLING] = g_param_spec_boolean (
      "async-handling", "Async handling", "The bin handles asynchronous state changes itself",
      FALSE, GParamFlags (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | G_PARAM_EXPLICIT_NOTIFY));
  props[PROP_MESSAGE_FORWARD] = g_param_spec_boolean (
      "message-forward", "Message forward", "Forwards every child message wrapped in an element message",
      FALSE, GParamFlags (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | G_PARAM_EXPLICIT_NOTIFY));
  g_object_class_install_properties (gobject_class, N_PROPS, props);

  GType type = G_TYPE_FROM_CLASS (klass);
  signals[SIGNAL_ELEMENT_ADDED] = g_signal_new (
      "element-added", type, G_SIGNAL_RUN_FIRST, G_STRUCT_OFFSET (TvxBinClass, element_added),
      nullptr, nullptr, nullptr, G_TYPE_NONE, 1, TVX_TYPE_ELEMENT);
  signals[SIGNAL_ELEMENT_REMOVED] = g_signal_new (
      "element-removed", type, G_SIGNAL_RUN_FIRST, G_STRUCT_OFFSET (TvxBinClass, element_removed),
      nullptr, nullptr, nullptr, G_TYPE_NONE, 1, TVX_TYPE_ELEMENT);
  signals[SIGNAL_DEEP_ELEMENT_ADDED] = g_signal_new (
      "deep-element-added", type, G_SIGNAL_RUN_FIRST,
      G_STRUCT_OFFSET (TvxBinClass, deep_element_added), nullptr, nullptr, nullptr, G_TYPE_NONE, 2,
      TVX_TYPE_BIN, TVX_TYPE_ELEMENT);
  signals[SIGNAL_DEEP_ELEMENT_REMOVED] = g_signal_new (
      "deep-element-removed", type, G_SIGNAL_RUN_FIRST,
      G_STRUCT_OFFSET (TvxBinClass, deep_element_removed), nullptr, nullptr, nullptr, G_TYPE_NONE,
      2, TVX_TYPE_BIN, TVX_TYPE_ELEMENT);
  signals[SIGNAL_DO_LATENCY] = g_signal_new (
      "do-latency", type, G_SIGNAL_RUN_LAST, G_STRUCT_OFFSET (TvxBinClass, do_latency),
      g_signal_accumulator_true_handled, nullptr, nullptr, G_TYPE_BOOLEAN, 0);
}

extern "C" {

/**
 * tvx_bin_new:
 * Returns: (transfer floating): a new bin
 */
TvxElement *
tvx_bin_new (const gchar *name) noexcept
{
  return TVX_ELEMENT_CAST (g_object_new (TVX_TYPE_BIN, "name", name, nullptr));
}

gboolean
tvx_bin_add (TvxBin *bin, TvxElement *element) noexcept
{
  g_return_val_if_fail (TVX_IS_BIN (bin), FALSE);
  g_return_val_if_fail (TVX_IS_ELEMENT (element), FALSE);
  g_return_val_if_fail (TVX_ELEMENT_CAST (bin) != element, FALSE);
  TvxBinClass *klass = TVX_BIN_GET_CLASS (bin);
  if (!klass->add_element)
    return FALSE;
  return klass->add_element (bin, element);
}

void
tvx_bin_add_many (TvxBin *bin, TvxElement *element_1, ...) noexcept
{
  g_return_if_fail (TVX_IS_BIN (bin));
  va_list args;
  va_start (args, element_1);
  for (TvxElement *e = element_1; e; e = va_arg (args, TvxElement *))
    tvx_bin_add (bin, e);
  va_end (args);
}

gboolean
tvx_bin_remove (TvxBin *bin, TvxElement *element) noexcept
{
  g_return_val_if_fail (TVX_IS_BIN (bin), FALSE);
  g_return_val_if_fail (TVX_IS_ELEMENT (element), FALSE);
  TvxBinClass *klass = TVX_BIN_GET_CLASS (bin);
  if (!klass->remove_element)
    return FALSE;
  return klass->remove_element (bin, element);
}

void
tvx_bin_remove_many (TvxBin *bin, TvxElement *element_1, ...) noexcept
{
  g_return_if_fail (TVX_IS_BIN (bin));
  va_list args;
  va_start (args, element_1);
  for (TvxElement *e = element_1; e; e = va_arg (args, TvxElement *))
    tvx_bin_remove (bin, e);
  va_end (args);
}

/**
 * tvx_bin_get_by_name:
 * Returns: (transfer full) (nullable): the first element called `name`, depth first
 */
TvxElement *
tvx_bin_get_by_name (TvxBin *bin, const gchar *name) noexcept
{
  g_return_val_if_fail (TVX_IS_BIN (bin), nullptr);
  g_return_val_if_fail (name != nullptr, nullptr);
  for (auto &child : children_snapshot (bin)) {
    tvx::CharPtr cname = tvx::take_str (tvx_object_get_name (TVX_OBJECT (child.get ())));
    if (g_strcmp0 (cname.get (), name) == 0)
      return child.release ();
    if (TVX_IS_BIN (child.get ()))
      if (TvxElement *found = tvx_bin_get_by_name (TVX_BIN (child.get ()), name))
        return found;
  }
  return nullptr;
}

/**
 * tvx_bin_get_by_name_recurse_up:
 * Returns: (transfer full) (nullable)
 */
TvxElement *
tvx_bin_get_by_name_recurse_up (TvxBin *bin, const gchar *name) noexcept
{
  g_return_val_if_fail (TVX_IS_BIN (bin), nullptr);
  g_return_val_if_fail (name != nullptr, nullptr);
  if (TvxElement *found = tvx_bin_get_by_name (bin, name))
    return found;
  tvx::RefPtr<TvxObject> parent = tvx::take_ref (tvx_object_get_parent (TVX_OBJECT (bin)));
  if (parent && TVX_IS_BIN (parent.get ()))
    return tvx_bin_get_by_name_recurse_up (TVX_BIN (parent.get ()), name);
  return nullptr;
}

/**
 * tvx_bin_get_by_interface:
 * Returns: (transfer full) (nullable)
 */
TvxElement *
tvx_bin_get_by_interface (TvxBin *bin, GType iface) noexcept
{
  g_return_val_if_fail (TVX_IS_BIN (bin), nullptr);
  g_return_val_if_fail (G_TYPE_IS_INTERFACE (iface), nullptr);
  std::vector<ElementRef> all;
  collect_recurse (bin, all);
  for (auto &e : all)
    if (G_TYPE_CHECK_INSTANCE_TYPE (e.get (), iface))
      return e.release ();
  return nullptr;
}

/**
 * tvx_bin_iterate_elements:
 * Returns: (transfer full) (nullable)
 */
TvxIterator *
tvx_bin_iterate_elements (TvxBin *bin) noexcept
{
  g_return_val_if_fail (TVX_IS_BIN (bin), nullptr);
  return tvx_iterator_new_list (TVX_TYPE_ELEMENT, TVX_OBJECT_GET_LOCK (bin), &bin->children_cookie,
                                &bin->children, G_OBJECT (bin), nullptr);
}

/**
 * tvx_bin_iterate_recurse:
 * Returns: (transfer full) (nullable)
 */
TvxIterator *
tvx_bin_iterate_recurse (TvxBin *bin) noexcept
{
  g_return_val_if_fail (TVX_IS_BIN (bin), nullptr);
  std::vector<ElementRef> all;
  collect_recurse (bin, all);
  return snapshot_iterator (std::move (all));
}

/**
 * tvx_bin_iterate_sinks:
 * Returns: (transfer full) (nullable)
 */
TvxIterator *
tvx_bin_iterate_sinks (TvxBin *bin) noexcept
{
  g_return_val_if_fail (TVX_IS_BIN (bin), nullptr);
  return tvx_iterator_new_list (TVX_TYPE_ELEMENT, TVX_OBJECT_GET_LOCK (bin), &bin->children_cookie,
                                &bin->children, G_OBJECT (bin), sink_item);
}

/**
 * tvx_bin_iterate_sources:
 * Returns: (transfer full) (nullable)
 */
TvxIterator *
tvx_bin_iterate_sources (TvxBin *bin) noexcept
{
  g_return_val_if_fail (TVX_IS_BIN (bin), nullptr);
  return tvx_iterator_new_list (TVX_TYPE_ELEMENT, TVX_OBJECT_GET_LOCK (bin), &bin->children_cookie,
                                &bin->children, G_OBJECT (bin), source_item);
}

/**
 * tvx_bin_iterate_sorted:
 * Returns: (transfer full) (nullable)
 */
TvxIterator *
tvx_bin_iterate_sorted (TvxBin *bin) noexcept
{
  g_return_val_if_fail (TVX_IS_BIN (bin), nullptr);
  return snapshot_iterator (sorted_children (bin));
}

/**
 * tvx_bin_iterate_all_by_interface:
 * Returns: (transfer full) (nullable)
 */
TvxIterator *
tvx_bin_iterate_all_by_interface (TvxBin *bin, GType iface) noexcept
{
  g_return_val_if_fail (TVX_IS_BIN (bin), nullptr);
  g_return_val_if_fail (G_TYPE_IS_INTERFACE (iface), nullptr);
  std::vector<ElementRef> all, matching;
  collect_recurse (bin, all);
  for (auto &e : all)
    if (G_TYPE_CHECK_INSTANCE_TYPE (e.get (), iface))
      matching.push_back (std::move (e));
  return snapshot_iterator (std::move (matching));
}

/**
 * tvx_bin_iterate_all_by_element_factory_name:
 * Returns: (transfer full) (nullable)
 */
TvxIterator *
tvx_bin_iterate_all_by_element_factory_name (TvxBin *bin, const gchar *factory_name) noexcept
{
  g_return_val_if_fail (TVX_IS_BIN (bin), nullptr);
  g_return_val_if_fail (factory_name != nullptr, nullptr);
  std::vector<ElementRef> all, matching;
  collect_recurse (bin, all);
  for (auto &e : all) {
    TvxElementFactory *factory = tvx_element_get_factory (e.get ());
    if (factory && g_strcmp0 (TVX_OBJECT_NAME (factory), factory_name) == 0)
      matching.push_back (std::move (e));
  }
  return snapshot_iterator (std::move (matching));
}

/**
 * tvx_bin_find_unlinked_pad:
 * Returns: (transfer full) (nullable)
 */
TvxPad *
tvx_bin_find_unlinked_pad (TvxBin *bin, TvxPadDirection direction) noexcept
{
  g_return_val_if_fail (TVX_IS_BIN (bin), nullptr);
  g_return_val_if_fail (direction != TVX_PAD_UNKNOWN, nullptr);
  std::vector<ElementRef> all;
  collect_recurse (bin, all);
  for (auto &e : all) {
    std::vector<tvx::RefPtr<GObject>> pads;
    {
      tvx::ObjectLock guard (TVX_OBJECT (e.get ()));
      for (GList *l = direction == TVX_PAD_SRC ? e->srcpads : e->sinkpads; l; l = l->next)
        pads.push_back (tvx::make_ref (G_OBJECT (l->data)));
    }
    for (auto &pad : pads) {
      TvxPad *peer = tvx::padops::get_peer (reinterpret_cast<TvxPad *> (pad.get ()));
      if (!peer)
        return reinterpret_cast<TvxPad *> (pad.release ());
      g_object_unref (peer);
    }
  }
  return nullptr;
}

gboolean
tvx_bin_recalculate_latency (TvxBin *bin) noexcept
{
  g_return_val_if_fail (TVX_IS_BIN (bin), FALSE);
  gboolean res = FALSE;
  g_signal_emit (bin, signals[SIGNAL_DO_LATENCY], 0, &res);
  return res;
}

gboolean
tvx_bin_sync_children_states (TvxBin *bin) noexcept
{
  g_return_val_if_fail (TVX_IS_BIN (bin), FALSE);
  gboolean res = TRUE;
  for (auto &child : sorted_children (bin))
    if (!tvx_element_is_locked_state (child.get ()))
      res &= tvx_element_sync_state_with_parent (child.get ());
  return res;
}

} // extern "C"
