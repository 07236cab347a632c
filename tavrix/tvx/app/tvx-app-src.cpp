/* TvxAppSrc: a queue between the application and the streaming thread.
 * Pushes (from any thread, in any state) append items, buffers, caps
 * changes, segments, the end of the stream, in order; create takes them one
 * by one, applying caps and segments as they come, and asks for data with
 * "need-data" when the queue is empty. One mutex guards the queue; it is never
 * held while a signal or callback runs or the base class is called. A flush
 * (a flushing seek) or PAUSED -> READY drops what is queued. */
#include "tvx-app-src.h"
#include "tvx-app-private.hh"

#include <tvx/tvx-enum-types.h>

#include <condition_variable>
#include <deque>
#include <mutex>

namespace {

// kind says which member counts: buffer, caps or segment, and none of them for END. The push
// functions fill it by position, so the order of the members matters.
struct Item {
  enum Kind { BUFFER, CAPS, SEGMENT, END } kind;
  tvx::RefPtr<TvxBuffer> buffer;
  tvx::RefPtr<TvxCaps> caps;
  TvxSegment segment{};
};

using Callbacks = tvx::app::CallbacksPtr<TvxAppSrcCallbacks>;

} // namespace

// Built by placement new in tvx_app_src_init and destroyed by hand in app_src_finalize, since
// GObject runs neither a constructor nor a destructor on private data.
struct TvxAppSrcPrivate {
  std::mutex lock;
  // Kept apart from space_cond so that a push wakes the streaming thread in create and not the
  // pushers blocked on a full queue, and the other way round when a buffer is taken.
  std::condition_variable data_cond;  /* the queue got an item, or a flush */
  std::condition_variable space_cond; /* the queue shrank, or a flush */
  /* everything below under lock */
  std::deque<Item> queue;
  // Both counters cover BUFFER items only. Caps, segments and the end take no room, so they can be
  // queued when the limits are reached.
  guint64 queued_bytes = 0;
  guint64 queued_buffers = 0;
  bool end_queued = false; /* pushes after the end answer EOS */
  bool flushing = false;   /* between unlock and unlock_stop: create and blocked pushers return */
  bool started = false;
  tvx::RefPtr<TvxCaps> caps; /* of the last push */
  // The segment push_sample queued last, compared with that of the next sample. app_src_start
  // resets it to an undefined format, so the first TIME segment pushed while running counts as a
  // change.
  TvxSegment last_segment{};
  /* properties */
  gint64 size = -1;
  TvxClockTime duration = TVX_CLOCK_TIME_NONE;
  TvxAppStreamType stream_type = TVX_APP_STREAM_TYPE_STREAM;
  // The same default stands in the property spec in tvx_app_src_class_init; keep the two equal.
  guint64 max_bytes = 200000;
  guint64 max_buffers = 0;
  gboolean block = FALSE;
  gboolean emit_signals = TRUE;
  gboolean handle_segment_change = FALSE;
  Callbacks callbacks;
};

// parent comes first so that a TvxBaseSrc pointer and the TvxAppSrc pointer are the same address,
// which the casts in the base class methods rely on.
struct _TvxAppSrc {
  TvxBaseSrc parent;
};

G_DEFINE_TYPE_WITH_PRIVATE (TvxAppSrc, tvx_app_src, TVX_TYPE_BASE_SRC)

namespace {

enum {
  PROP_0,
  PROP_CAPS,
  PROP_SIZE,
  PROP_STREAM_TYPE,
  PROP_MAX_BYTES,
  PROP_MAX_BUFFERS,
  PROP_BLOCK,
  PROP_EMIT_SIGNALS,
  PROP_CURRENT_LEVEL_BYTES,
  PROP_CURRENT_LEVEL_BUFFERS,
  PROP_DURATION,
  PROP_HANDLE_SEGMENT_CHANGE,
  N_PROPS
};
GParamSpec *props[N_PROPS];

enum {
  SIGNAL_NEED_DATA,
  SIGNAL_ENOUGH_DATA,
  SIGNAL_SEEK_DATA,
  SIGNAL_PUSH_BUFFER,
  SIGNAL_PUSH_SAMPLE,
  SIGNAL_PUSH_BUFFER_LIST,
  SIGNAL_END_OF_STREAM,
  N_SIGNALS
};
guint signals[N_SIGNALS];

TvxStaticPadTemplate src_template =
    TVX_STATIC_PAD_TEMPLATE ("src", TVX_PAD_SRC, TVX_PAD_ALWAYS, TVX_STATIC_CAPS_ANY);

TvxAppSrcPrivate *
priv_of (TvxAppSrc *src) noexcept
{
  return static_cast<TvxAppSrcPrivate *> (tvx_app_src_get_instance_private (src));
}

TvxAppSrcPrivate *
priv_of (TvxBaseSrc *src) noexcept
{
  return priv_of (reinterpret_cast<TvxAppSrc *> (src));
}

// A limit of 0 is switched off, and either limit alone is enough to be full. The level is tested
// before a buffer is added, so it can go past the limit by one buffer: with max_bytes 200000 and
// 199999 queued, a push of 50000 goes in and makes 249999, and the next push finds the queue full.
// A single buffer larger than the limit still fits into an empty queue.
bool
over_limit_locked (TvxAppSrcPrivate *priv) noexcept
{
  return (priv->max_bytes && priv->queued_bytes >= priv->max_bytes) ||
         (priv->max_buffers && priv->queued_buffers >= priv->max_buffers);
}

// The caller holds the lock. The counters must go to zero along with the items, or pushers would
// wait for room that is already there. Clearing end_queued lets the application push again after a
// flush that followed the end of the stream.
void
clear_queue_locked (TvxAppSrcPrivate *priv) noexcept
{
  priv->queue.clear ();
  priv->queued_bytes = 0;
  priv->queued_buffers = 0;
  priv->end_queued = false;
  priv->space_cond.notify_all ();
}

// Runs on the streaming thread from create, without the lock, so the application may push from
// inside the call. The callback comes first and the signal follows if enabled; one does not
// replace the other.
void
emit_need_data (TvxAppSrc *src, guint length) noexcept
{
  TvxAppSrcPrivate *priv = priv_of (src);
  Callbacks cb;
  gboolean emit;
  {
    std::scoped_lock guard (priv->lock);
    cb = priv->callbacks;
    emit = priv->emit_signals;
  }
  if (cb && cb->callbacks.need_data)
    cb->callbacks.need_data (src, length, cb->user_data);
  if (emit)
    g_signal_emit (src, signals[SIGNAL_NEED_DATA], 0, length);
}

// Runs on the thread that pushed, after its buffer was queued, so a slow handler holds up that
// pusher and not the stream.
void
emit_enough_data (TvxAppSrc *src) noexcept
{
  TvxAppSrcPrivate *priv = priv_of (src);
  Callbacks cb;
  gboolean emit;
  {
    std::scoped_lock guard (priv->lock);
    cb = priv->callbacks;
    emit = priv->emit_signals;
  }
  if (cb && cb->callbacks.enough_data)
    cb->callbacks.enough_data (src, cb->user_data);
  if (emit)
    g_signal_emit (src, signals[SIGNAL_ENOUGH_DATA], 0);
}

/* TRUE when nobody objects: a seek nobody handles moves nothing the source holds. */
gboolean
emit_seek_data (TvxAppSrc *src, guint64 offset) noexcept
{
  TvxAppSrcPrivate *priv = priv_of (src);
  Callbacks cb;
  gboolean emit;
  {
    std::scoped_lock guard (priv->lock);
    cb = priv->callbacks;
    emit = priv->emit_signals;
  }
  gboolean ok = TRUE;
  if (cb && cb->callbacks.seek_data)
    ok = cb->callbacks.seek_data (src, offset, cb->user_data);
  // The signal is asked only if the callback agreed. It is skipped when no handler is connected,
  // because an emission without handlers leaves res FALSE and would refuse a seek nobody objected
  // to. With several handlers, the last one run decides.
  if (ok && emit && g_signal_has_handler_pending (src, signals[SIGNAL_SEEK_DATA], 0, FALSE)) {
    gboolean res = FALSE;
    g_signal_emit (src, signals[SIGNAL_SEEK_DATA], 0, offset, &res);
    ok = res;
  }
  return ok;
}

/* Appends an item; data items respect the limits (blocking or telling the application). */
TvxFlowReturn
push_item (TvxAppSrc *src, Item item) noexcept
{
  TvxAppSrcPrivate *priv = priv_of (src);
  bool enough = false;
  {
    // item was taken by value, so on every early return below its destructor drops the reference:
    // a refused push has still used up the caller's buffer. FLUSHING is tested before the end, so
    // during a flush a pusher hears FLUSHING even if the end is queued.
    std::unique_lock guard (priv->lock);
    if (priv->flushing)
      return TVX_FLOW_FLUSHING;
    if (priv->end_queued)
      return TVX_FLOW_EOS;
    if (item.kind == Item::BUFFER) {
      // Without block the limit is only a hint: the loop is left at once, the buffer is queued
      // anyway and enough-data is sent. With block the pusher sleeps, and after each wake-up it
      // checks for a flush and for the end before it measures the queue again, since both may have
      // changed while it slept.
      while (over_limit_locked (priv)) {
        if (!priv->block) {
          enough = true;
          break;
        }
        priv->space_cond.wait (guard);
        if (priv->flushing)
          return TVX_FLOW_FLUSHING;
        if (priv->end_queued)
          return TVX_FLOW_EOS;
      }
      priv->queued_bytes += tvx_buffer_get_size (item.buffer.get ());
      priv->queued_buffers++;
    } else if (item.kind == Item::END) {
      // Set in the same locked section that queues the item, so no push can slip in behind the
      // end.
      priv->end_queued = true;
    }
    priv->queue.push_back (std::move (item));
    priv->data_cond.notify_all ();
  }
  // Reported after the lock is released, because the handler may call back into the source.
  if (enough)
    emit_enough_data (src);
  return TVX_FLOW_OK;
}

/* ---- base class ---- */

TvxCaps *
app_src_get_caps (TvxBaseSrc *bsrc, TvxCaps *filter) noexcept
{
  return tvx::app::caps_query_answer (priv_of (bsrc), filter);
}

gboolean
app_src_start (TvxBaseSrc *bsrc) noexcept
{
  TvxAppSrcPrivate *priv = priv_of (bsrc);
  TvxClockTime duration;
  {
    std::scoped_lock guard (priv->lock);
    priv->started = true;
    priv->flushing = false;
    // Forgets the segment of the previous run; otherwise an equal segment in the new run would
    // look unchanged and would not be queued.
    tvx_segment_init (&priv->last_segment, TVX_FORMAT_UNDEFINED);
    duration = priv->duration;
  }
  /* the format may have changed to TIME since the duration was set */
  TvxSegment segment;
  // Asked for outside the lock, as it goes into the base class. The duration was copied above so
  // that the private data is not read here without the lock.
  tvx_base_src_get_segment (bsrc, &segment);
  if (segment.format == TVX_FORMAT_TIME && TVX_CLOCK_TIME_IS_VALID (duration))
    tvx_base_src_set_duration (bsrc, gint64 (duration));
  return TRUE;
}

// Drops what is queued, wakes blocked pushers and takes back the flushing flag that unlock may
// have left set; pushes would otherwise keep answering FLUSHING.
gboolean
app_src_stop (TvxBaseSrc *bsrc) noexcept
{
  TvxAppSrcPrivate *priv = priv_of (bsrc);
  std::scoped_lock guard (priv->lock);
  priv->started = false;
  clear_queue_locked (priv);
  /* pushes in READY queue again for the next start */
  priv->flushing = false;
  return TRUE;
}

// Both conditions are notified, since the streaming thread may sleep in create and any number of
// application threads in push_item. The flag stays up until unlock_stop or stop, so calls that
// come in between return at once.
gboolean
app_src_unlock (TvxBaseSrc *bsrc) noexcept
{
  TvxAppSrcPrivate *priv = priv_of (bsrc);
  std::scoped_lock guard (priv->lock);
  priv->flushing = true;
  priv->data_cond.notify_all ();
  priv->space_cond.notify_all ();
  return TRUE;
}

gboolean
app_src_unlock_stop (TvxBaseSrc *bsrc) noexcept
{
  TvxAppSrcPrivate *priv = priv_of (bsrc);
  std::scoped_lock guard (priv->lock);
  priv->flushing = false;
  return TRUE;
}

// Only STREAM refuses seeks; SEEKABLE and RANDOM_ACCESS are treated alike here.
gboolean
app_src_is_seekable (TvxBaseSrc *bsrc) noexcept
{
  TvxAppSrcPrivate *priv = priv_of (bsrc);
  std::scoped_lock guard (priv->lock);
  return priv->stream_type != TVX_APP_STREAM_TYPE_STREAM;
}

gboolean
app_src_do_seek (TvxBaseSrc *bsrc, TvxSegment *segment) noexcept
{
  TvxAppSrcPrivate *priv = priv_of (bsrc);
  {
    std::scoped_lock guard (priv->lock);
    /* what was queued belongs to the old position; pushes made before the
     * source runs are kept for the start it will make */
    if (priv->started)
      clear_queue_locked (priv);
  }
  // For bytes, stream time is the offset itself: a seek to 4096 sets time to 4096 and passes 4096
  // to seek-data. In other formats time is left alone and the application gets start in the unit
  // of that format.
  if (segment->format == TVX_FORMAT_BYTES)
    segment->time = segment->start;
  return emit_seek_data (reinterpret_cast<TvxAppSrc *> (bsrc), segment->start);
}

gboolean
app_src_get_size (TvxBaseSrc *bsrc, guint64 *size) noexcept
{
  TvxAppSrcPrivate *priv = priv_of (bsrc);
  std::scoped_lock guard (priv->lock);
  if (priv->size < 0)
    return FALSE;
  *size = guint64 (priv->size);
  return TRUE;
}

// Returns one buffer per call. Caps and segments met on the way are applied and the loop goes on,
// so they take effect right before the first buffer pushed after them. The offset is ignored: what
// comes next is decided by the order of the pushes.
TvxFlowReturn
app_src_create (TvxBaseSrc *bsrc, guint64, guint length, TvxBuffer **out) noexcept
{
  auto *src = reinterpret_cast<TvxAppSrc *> (bsrc);
  TvxAppSrcPrivate *priv = priv_of (src);
  std::unique_lock guard (priv->lock);
  bool asked = false;
  for (;;) {
    if (priv->flushing)
      return TVX_FLOW_FLUSHING;
    if (priv->queue.empty ()) {
      // Asks once per dry spell. The handler often pushes from inside the call, which needs the
      // lock free, so the loop starts over to look at the flush flag and the queue before it
      // sleeps. If the queue is still empty it waits, and a wake-up that brought no item clears
      // asked, so the application is asked again.
      if (!asked) {
        guard.unlock ();
        emit_need_data (src, length);
        guard.lock ();
        asked = true;
        continue;
      }
      priv->data_cond.wait (guard);
      asked = false;
      continue;
    }
    // Taken out of the queue before the lock is released in the cases below, so a flush that
    // clears the queue meanwhile cannot pull the item away.
    Item item = std::move (priv->queue.front ());
    priv->queue.pop_front ();
    switch (item.kind) {
    case Item::BUFFER:
      // MIN keeps the unsigned counter from wrapping if the buffer reports another size than when
      // it was pushed: with 1000 counted and 1200 reported, 1000 is subtracted and 0 is left.
      priv->queued_bytes -= MIN (priv->queued_bytes, tvx_buffer_get_size (item.buffer.get ()));
      priv->queued_buffers--;
      // Blocked pushers check the limits themselves, so waking all of them lets in just those that
      // now find room.
      priv->space_cond.notify_all ();
      *out = item.buffer.release ();
      return TVX_FLOW_OK;
    case Item::CAPS: {
      guard.unlock ();
      tvx::RefPtr<TvxCaps> current (tvx_pad_get_current_caps (tvx_base_src_get_pad (bsrc)));
      // Caps the pad already has are not set again, which saves a needless negotiation. Caps that
      // cannot be set end the call with NOT_NEGOTIATED.
      bool ok = !item.caps || (current && tvx_caps_is_equal (current.get (), item.caps.get ())) ||
                tvx_base_src_set_caps (bsrc, item.caps.get ());
      if (!ok)
        return TVX_FLOW_NOT_NEGOTIATED;
      // The lock is needed again for the next turn, which first checks whether a flush came in
      // while it was free.
      guard.lock ();
      break;
    }
    case Item::SEGMENT:
      guard.unlock ();
      tvx_base_src_new_segment (bsrc, &item.segment);
      guard.lock ();
      break;
    case Item::END:
      /* stays "queued": later pushes answer EOS until a flush */
      return TVX_FLOW_EOS;
    }
  }
}

/* ---- action signals ---- */

TvxFlowReturn
push_buffer_action (TvxAppSrc *src, TvxBuffer *buffer) noexcept
{
  // push_buffer uses up a reference, while the emission only lends its argument, so one is added.
  // The buffer list below is handled the same way; push_sample leaves its sample to the caller and
  // needs none.
  return tvx_app_src_push_buffer (src, tvx_buffer_ref (buffer));
}

TvxFlowReturn
push_sample_action (TvxAppSrc *src, TvxSample *sample) noexcept
{
  return tvx_app_src_push_sample (src, sample);
}

TvxFlowReturn
push_buffer_list_action (TvxAppSrc *src, TvxBufferList *list) noexcept
{
  return tvx_app_src_push_buffer_list (src, tvx_buffer_list_ref (list));
}

TvxFlowReturn
end_of_stream_action (TvxAppSrc *src) noexcept
{
  return tvx_app_src_end_of_stream (src);
}

/* ---- GObject ---- */

void
app_src_set_property (GObject *object, guint id, const GValue *value, GParamSpec *pspec) noexcept
{
  auto *src = TVX_APP_SRC (object);
  switch (id) {
  case PROP_CAPS: tvx_app_src_set_caps (src, static_cast<const TvxCaps *> (g_value_get_boxed (value))); break;
  case PROP_SIZE: tvx_app_src_set_size (src, g_value_get_int64 (value)); break;
  case PROP_STREAM_TYPE: tvx_app_src_set_stream_type (src, TvxAppStreamType (g_value_get_enum (value))); break;
  case PROP_MAX_BYTES: tvx_app_src_set_max_bytes (src, g_value_get_uint64 (value)); break;
  case PROP_MAX_BUFFERS: tvx_app_src_set_max_buffers (src, g_value_get_uint64 (value)); break;
  // Written out by hand, unlike the settings with a setter. The notify is sent after the locked
  // block because its handlers may read properties, and app_src_get_property takes the same lock.
  case PROP_BLOCK: {
    TvxAppSrcPrivate *priv = priv_of (src);
    bool changed;
    {
      std::scoped_lock guard (priv->lock);
      changed = priv->block != g_value_get_boolean (value);
      priv->block = g_value_get_boolean (value);
      /* a pusher waiting may go on now */
      priv->space_cond.notify_all ();
    }
    if (changed)
      g_object_notify_by_pspec (object, pspec);
    break;
  }
  case PROP_EMIT_SIGNALS: tvx_app_src_set_emit_signals (src, g_value_get_boolean (value)); break;
  case PROP_DURATION: tvx_app_src_set_duration (src, g_value_get_uint64 (value)); break;
  case PROP_HANDLE_SEGMENT_CHANGE: {
    TvxAppSrcPrivate *priv = priv_of (src);
    bool changed;
    {
      std::scoped_lock guard (priv->lock);
      changed = priv->handle_segment_change != g_value_get_boolean (value);
      priv->handle_segment_change = g_value_get_boolean (value);
    }
    if (changed)
      g_object_notify_by_pspec (object, pspec);
    break;
  }
  default: G_OBJECT_WARN_INVALID_PROPERTY_ID (object, id, pspec);
  }
}

void
app_src_get_property (GObject *object, guint id, GValue *value, GParamSpec *pspec) noexcept
{
  auto *src = TVX_APP_SRC (object);
  TvxAppSrcPrivate *priv = priv_of (src);
  // One lock around the whole switch gives a consistent value for fields that pushers and the
  // streaming thread change, such as the two queue levels.
  std::scoped_lock guard (priv->lock);
  switch (id) {
  case PROP_CAPS: g_value_set_boxed (value, priv->caps.get ()); break;
  case PROP_SIZE: g_value_set_int64 (value, priv->size); break;
  case PROP_STREAM_TYPE: g_value_set_enum (value, priv->stream_type); break;
  case PROP_MAX_BYTES: g_value_set_uint64 (value, priv->max_bytes); break;
  case PROP_MAX_BUFFERS: g_value_set_uint64 (value, priv->max_buffers); break;
  case PROP_BLOCK: g_value_set_boolean (value, priv->block); break;
  case PROP_EMIT_SIGNALS: g_value_set_boolean (value, priv->emit_signals); break;
  case PROP_CURRENT_LEVEL_BYTES: g_value_set_uint64 (value, priv->queued_bytes); break;
  case PROP_CURRENT_LEVEL_BUFFERS: g_value_set_uint64 (value, priv->queued_buffers); break;
  case PROP_DURATION: g_value_set_uint64 (value, priv->duration); break;
  case PROP_HANDLE_SEGMENT_CHANGE: g_value_set_boolean (value, priv->handle_segment_change); break;
  default: G_OBJECT_WARN_INVALID_PROPERTY_ID (object, id, pspec);
  }
}

void
app_src_finalize (GObject *object) noexcept
{
  // The destructor must run before the parent's finalize, after which the instance memory is given
  // back. It lets go of the queued items and the callbacks.
  priv_of (TVX_APP_SRC (object))->~TvxAppSrcPrivate ();
  G_OBJECT_CLASS (tvx_app_src_parent_class)->finalize (object);
}

} // namespace

static void
tvx_app_src_class_init (TvxAppSrcClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  TvxElementClass *element_class = TVX_ELEMENT_CLASS (klass);
  TvxBaseSrcClass *base_class = TVX_BASE_SRC_CLASS (klass);
  gobject_class->set_property = app_src_set_property;
  gobject_class->get_property = app_src_get_property;
  gobject_class->finalize = app_src_finalize;
  base_class->get_caps = app_src_get_caps;
  base_class->start = app_src_start;
  base_class->stop = app_src_stop;
  base_class->unlock = app_src_unlock;
  base_class->unlock_stop = app_src_unlock_stop;
  base_class->is_seekable = app_src_is_seekable;
  base_class->do_seek = app_src_do_seek;
  base_class->get_size = app_src_get_size;
  base_class->create = app_src_create;
  tvx_element_class_add_static_pad_template (element_class, &src_template);
  tvx_element_class_set_static_metadata (element_class, "AppSrc", "Generic/Source",
                                         "Lets the application feed buffers into a pipeline", "Tavrix developers");

  // EXPLICIT_NOTIFY leaves the notify to the setters and to the two cases in app_src_set_property
  // that do without one.
  auto flags = GParamFlags (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | G_PARAM_EXPLICIT_NOTIFY);
  props[PROP_CAPS] = g_param_spec_boxed ("caps", "Caps", "The caps of the pushed buffers", TVX_TYPE_CAPS, flags);
  props[PROP_SIZE] = g_param_spec_int64 ("size", "Size", "The size of the stream in bytes (-1: unknown)", -1,
                                         G_MAXINT64, -1, flags);
  props[PROP_STREAM_TYPE] = g_param_spec_enum ("stream-type", "Stream type", "How the stream can be moved in",
                                               TVX_TYPE_APP_STREAM_TYPE, TVX_APP_STREAM_TYPE_STREAM, flags);
  props[PROP_MAX_BYTES] = g_param_spec_uint64 ("max-bytes", "Max bytes", "Bytes queued at most (0: no limit)", 0,
                                               G_MAXUINT64, 200000, flags);
  props[PROP_MAX_BUFFERS] = g_param_spec_uint64 ("max-buffers", "Max buffers",
                                                 "Buffers queued at most (0: no limit)", 0, G_MAXUINT64, 0, flags);
  props[PROP_BLOCK] = g_param_spec_boolean ("block", "Block", "Block pushes while the queue is full", FALSE, flags);
  props[PROP_EMIT_SIGNALS] = g_param_spec_boolean ("emit-signals", "Emit signals",
                                                   "Emit need-data, enough-data and seek-data", TRUE, flags);
  // Read-only, and no notify is sent when the levels move, so an application has to read them when
  // it wants to know.
  auto ro = GParamFlags (G_PARAM_READABLE | G_PARAM_STATIC_STRINGS);
  props[PROP_CURRENT_LEVEL_BYTES] = g_param_spec_uint64 ("current-level-bytes", "Current level bytes",
                                                         "Bytes queued now", 0, G_MAXUINT64, 0, ro);
  props[PROP_CURRENT_LEVEL_BUFFERS] = g_param_spec_uint64 ("current-level-buffers", "Current level buffers",
                                                           "Buffers queued now", 0, G_MAXUINT64, 0, ro);
  props[PROP_DURATION] = g_param_spec_uint64 ("duration", "Duration", "The duration of the stream in TIME", 0,
                                              G_MAXUINT64, TVX_CLOCK_TIME_NONE, flags);
  props[PROP_HANDLE_SEGMENT_CHANGE] = g_param_spec_boolean (
      "handle-segment-change", "Handle segment change",
      "Push the segment of a pushed sample when it changes (TIME format only)", FALSE, flags);
  g_object_class_install_properties (gobject_class, N_PROPS, props);

  GType type = G_TYPE_FROM_CLASS (klass);
  signals[SIGNAL_NEED_DATA] = g_signal_new ("need-data", type, G_SIGNAL_RUN_LAST, 0, nullptr, nullptr, nullptr,
                                            G_TYPE_NONE, 1, G_TYPE_UINT);
  signals[SIGNAL_ENOUGH_DATA] = g_signal_new ("enough-data", type, G_SIGNAL_RUN_LAST, 0, nullptr, nullptr, nullptr,
                                              G_TYPE_NONE, 0);
  signals[SIGNAL_SEEK_DATA] = g_signal_new ("seek-data", type, G_SIGNAL_RUN_LAST, 0, nullptr, nullptr, nullptr,
                                            G_TYPE_BOOLEAN, 1, G_TYPE_UINT64);
  // These signals are meant to be emitted by the application; the class handler does the push and
  // the flow result comes back as the return value of the emission.
  auto action = GSignalFlags (G_SIGNAL_RUN_LAST | G_SIGNAL_ACTION);
  signals[SIGNAL_PUSH_BUFFER] = g_signal_new_class_handler ("push-buffer", type, action, G_CALLBACK (push_buffer_action),
                                                            nullptr, nullptr, nullptr, TVX_TYPE_FLOW_RETURN, 1,
                                                            TVX_TYPE_BUFFER);
  signals[SIGNAL_PUSH_SAMPLE] = g_signal_new_class_handler ("push-sample", type, action, G_CALLBACK (push_sample_action),
                                                            nullptr, nullptr, nullptr, TVX_TYPE_FLOW_RETURN, 1,
                                                            TVX_TYPE_SAMPLE);
  signals[SIGNAL_PUSH_BUFFER_LIST] = g_signal_new_class_handler ("push-buffer-list", type, action,
                                                                 G_CALLBACK (push_buffer_list_action), nullptr,
                                                                 nullptr, nullptr, TVX_TYPE_FLOW_RETURN, 1,
                                                                 TVX_TYPE_BUFFER_LIST);
  signals[SIGNAL_END_OF_STREAM] = g_signal_new_class_handler ("end-of-stream", type, action,
                                                              G_CALLBACK (end_of_stream_action), nullptr, nullptr,
                                                              nullptr, TVX_TYPE_FLOW_RETURN, 0);
}

static void
tvx_app_src_init (TvxAppSrc *self)
{
  TvxAppSrcPrivate *priv = new (priv_of (self)) TvxAppSrcPrivate ();
  tvx_segment_init (&priv->last_segment, TVX_FORMAT_UNDEFINED);
  // The source starts out in BYTES. A duration set in that state is only stored; it reaches the
  // base class once the format is TIME, either in app_src_start or at a later change of the
  // duration.
  tvx_base_src_set_format (TVX_BASE_SRC (self), TVX_FORMAT_BYTES);
}

GType
tvx_app_stream_type_get_type (void)
{
  static gsize type = 0;
  // Static because g_enum_register_static keeps the pointer instead of copying the table; the row
  // of zeros ends it.
  static const GEnumValue values[] = {
    { TVX_APP_STREAM_TYPE_STREAM, "TVX_APP_STREAM_TYPE_STREAM", "stream" },
    { TVX_APP_STREAM_TYPE_SEEKABLE, "TVX_APP_STREAM_TYPE_SEEKABLE", "seekable" },
    { TVX_APP_STREAM_TYPE_RANDOM_ACCESS, "TVX_APP_STREAM_TYPE_RANDOM_ACCESS", "random-access" },
    { 0, nullptr, nullptr },
  };
  // Lets exactly one thread register the type when several ask for it first at the same time; the
  // others wait for the result.
  if (g_once_init_enter (&type))
    g_once_init_leave (&type, g_enum_register_static ("TvxAppStreamType", values));
  return type;
}

/* ---- public API ---- */

void
tvx_app_src_set_callbacks (TvxAppSrc *appsrc, const TvxAppSrcCallbacks *callbacks, gpointer user_data,
                           GDestroyNotify notify) noexcept
{
  g_return_if_fail (TVX_IS_APP_SRC (appsrc));
  g_return_if_fail (callbacks != nullptr);
  // Filled before the lock is taken, so the swap below is short and a thread that copies the
  // pointer sees either the old set or the new one, complete.
  auto holder = std::make_shared<tvx::app::CallbacksHolder<TvxAppSrcCallbacks>> ();
  holder->callbacks = *callbacks;
  holder->user_data = user_data;
  holder->notify = notify;
  Callbacks old;
  TvxAppSrcPrivate *priv = priv_of (appsrc);
  {
    std::scoped_lock guard (priv->lock);
    old = std::move (priv->callbacks);
    priv->callbacks = std::move (holder);
  }
  /* old (and its notify) goes here, outside the lock, or after a running callback */
}

/**
 * tvx_app_src_push_buffer:
 * @buffer: (transfer full)
 */
TvxFlowReturn
tvx_app_src_push_buffer (TvxAppSrc *appsrc, TvxBuffer *buffer) noexcept
{
  g_return_val_if_fail (TVX_IS_APP_SRC (appsrc), TVX_FLOW_ERROR);
  g_return_val_if_fail (TVX_IS_BUFFER (buffer), TVX_FLOW_ERROR);
  // take_ref adopts the caller's reference without adding one, which is what makes the buffer
  // transfer full.
  Item item{ Item::BUFFER, tvx::take_ref (buffer), nullptr, {} };
  return push_item (appsrc, std::move (item));
}

// Splits a sample into up to three steps in a fixed order: caps, segment, data. Since create
// handles items in the order of the queue, the buffer meets the caps and segment it came with. The
// sample stays with the caller.
TvxFlowReturn
tvx_app_src_push_sample (TvxAppSrc *appsrc, TvxSample *sample) noexcept
{
  g_return_val_if_fail (TVX_IS_APP_SRC (appsrc), TVX_FLOW_ERROR);
  g_return_val_if_fail (TVX_IS_SAMPLE (sample), TVX_FLOW_ERROR);
  TvxAppSrcPrivate *priv = priv_of (appsrc);
  TvxBuffer *buffer = tvx_sample_get_buffer (sample);
  TvxBufferList *list = tvx_sample_get_buffer_list (sample);
  // Refused before anything is queued, so a sample without data leaves no caps or segment behind.
  if (!buffer && !list)
    return TVX_FLOW_ERROR;
  TvxCaps *caps = tvx_sample_get_caps (sample);
  if (caps) {
    bool changed;
    {
      std::scoped_lock guard (priv->lock);
      // Samples usually repeat the same caps; comparing first means only a real change goes
      // through set_caps and its notify.
      changed = !priv->caps || !tvx_caps_is_equal (priv->caps.get (), caps);
    }
    if (changed)
      tvx_app_src_set_caps (appsrc, caps);
  }
  const TvxSegment *segment = tvx_sample_get_segment (sample);
  bool new_segment;
  {
    std::scoped_lock guard (priv->lock);
    // With handle-segment-change on, a first sample with a TIME segment starting at 0 differs from
    // the undefined last_segment and is queued; a second with the same segment is not; a third
    // starting at 5 s is queued again, ahead of its buffer.
    new_segment = priv->handle_segment_change && segment && segment->format == TVX_FORMAT_TIME &&
                  !tvx_segment_is_equal (&priv->last_segment, segment);
    if (new_segment)
      tvx_segment_copy_into (segment, &priv->last_segment);
  }
  if (new_segment) {
    // The segment is copied into the item, because the sample that lends it may be gone by the
    // time create reads it.
    Item item{ Item::SEGMENT, nullptr, nullptr, *segment };
    TvxFlowReturn ret = push_item (appsrc, std::move (item));
    if (ret != TVX_FLOW_OK)
      return ret;
  }
  // A sample with both a buffer and a list gives only the buffer. Both are borrowed from the
  // sample, so a reference is added for the push to use up.
  if (!buffer)
    return tvx_app_src_push_buffer_list (appsrc, tvx_buffer_list_ref (list));
  return tvx_app_src_push_buffer (appsrc, tvx_buffer_ref (buffer));
}

/**
 * tvx_app_src_push_buffer_list:
 * @list: (transfer full)
 */
TvxFlowReturn
tvx_app_src_push_buffer_list (TvxAppSrc *appsrc, TvxBufferList *list) noexcept
{
  g_return_val_if_fail (TVX_IS_APP_SRC (appsrc), TVX_FLOW_ERROR);
  g_return_val_if_fail (list != nullptr, TVX_FLOW_ERROR);
  TvxFlowReturn ret = TVX_FLOW_OK;
  guint n = tvx_buffer_list_length (list);
  // Stops at the first refusal and returns its reason. Of five buffers with the third refused, the
  // first two stay queued and the last two are not tried. With block set, each buffer may wait for
  // room on its own. An empty list answers OK.
  for (guint i = 0; i < n && ret == TVX_FLOW_OK; i++)
    ret = tvx_app_src_push_buffer (appsrc, tvx_buffer_ref (tvx_buffer_list_get (list, i)));
  // Dropped only after the loop, since the list owns the buffers that tvx_buffer_list_get lends.
  tvx_buffer_list_unref (list);
  return ret;
}

TvxFlowReturn
tvx_app_src_end_of_stream (TvxAppSrc *appsrc) noexcept
{
  g_return_val_if_fail (TVX_IS_APP_SRC (appsrc), TVX_FLOW_ERROR);
  TvxAppSrcPrivate *priv = priv_of (appsrc);
  {
    /* a second end of the stream changes nothing */
    std::scoped_lock guard (priv->lock);
    // Without this test push_item would answer EOS to the second call. During a flush it falls
    // through, so the caller hears FLUSHING instead of an OK for an end that is about to be
    // dropped.
    if (priv->end_queued && !priv->flushing)
      return TVX_FLOW_OK;
  }
  Item item{ Item::END, nullptr, nullptr, {} };
  return push_item (appsrc, std::move (item));
}

/**
 * tvx_app_src_set_caps:
 * @caps: (nullable)
 */
void
tvx_app_src_set_caps (TvxAppSrc *appsrc, const TvxCaps *caps) noexcept
{
  g_return_if_fail (TVX_IS_APP_SRC (appsrc));
  TvxAppSrcPrivate *priv = priv_of (appsrc);
  // The hook touches the queue without locking, so it relies on running with priv->lock held. The
  // item gets its own reference to the caps, so later changes of the property do not alter what is
  // queued. Null caps queue nothing, and the stream goes on with those it has.
  tvx::app::set_caps_setting (G_OBJECT (appsrc), priv, caps, props[PROP_CAPS], [priv] {
    /* in order with the buffers: the new caps apply to those pushed after */
    if (priv->caps)
      priv->queue.push_back (Item{ Item::CAPS, nullptr, tvx::make_ref (priv->caps.get ()), {} });
    priv->data_cond.notify_all ();
  });
}

/**
 * tvx_app_src_get_caps:
 * Returns: (transfer full) (nullable)
 */
TvxCaps *
tvx_app_src_get_caps (TvxAppSrc *appsrc) noexcept
{
  g_return_val_if_fail (TVX_IS_APP_SRC (appsrc), nullptr);
  return tvx::app::get_caps (priv_of (appsrc));
}

/* a changed limit lets blocked pushers look again */
#define TVX_APP_SRC_ACCESSORS(name, Type, field, prop)                                                         \
  TVX_DEFINE_SETTING_ACCESSORS (tvx_app_src_set_##name, tvx_app_src_get_##name, TvxAppSrc, TVX_IS_APP_SRC,      \
                                TvxAppSrcPrivate, Type, field, props[prop], Type (),                             \
                                [] (TvxAppSrcPrivate *priv) { priv->space_cond.notify_all (); })

// The wake-up matters for max_bytes and max_buffers: a pusher blocked at 200000 queued bytes goes
// on when the limit is raised to 400000 or set to 0. For the other settings the woken pushers find
// the queue still full and wait again.
TVX_APP_SRC_ACCESSORS (size, gint64, size, PROP_SIZE)
TVX_APP_SRC_ACCESSORS (stream_type, TvxAppStreamType, stream_type, PROP_STREAM_TYPE)
TVX_APP_SRC_ACCESSORS (max_bytes, guint64, max_bytes, PROP_MAX_BYTES)
TVX_APP_SRC_ACCESSORS (max_buffers, guint64, max_buffers, PROP_MAX_BUFFERS)
TVX_APP_SRC_ACCESSORS (emit_signals, gboolean, emit_signals, PROP_EMIT_SIGNALS)

void
tvx_app_src_set_duration (TvxAppSrc *appsrc, TvxClockTime duration) noexcept
{
  g_return_if_fail (TVX_IS_APP_SRC (appsrc));
  TvxAppSrcPrivate *priv = priv_of (appsrc);
  bool changed;
  {
    std::scoped_lock guard (priv->lock);
    changed = priv->duration != duration;
    priv->duration = duration;
  }
  // Setting the same value again neither touches the base class nor sends a notify.
  if (!changed)
    return;
  TvxSegment segment;
  // Done outside the lock because it calls into the base class. An unset duration is passed on as
  // -1; in a format other than TIME the value stays stored until app_src_start looks at it.
  tvx_base_src_get_segment (TVX_BASE_SRC (appsrc), &segment);
  /* duration queries in TIME answer it */
  if (segment.format == TVX_FORMAT_TIME)
    tvx_base_src_set_duration (TVX_BASE_SRC (appsrc), TVX_CLOCK_TIME_IS_VALID (duration) ? gint64 (duration) : -1);
  g_object_notify_by_pspec (G_OBJECT (appsrc), props[PROP_DURATION]);
}

TvxClockTime
tvx_app_src_get_duration (TvxAppSrc *appsrc) noexcept
{
  g_return_val_if_fail (TVX_IS_APP_SRC (appsrc), TVX_CLOCK_TIME_NONE);
  return tvx::get_setting (priv_of (appsrc), &TvxAppSrcPrivate::duration);
}

guint64
tvx_app_src_get_current_level_bytes (TvxAppSrc *appsrc) noexcept
{
  g_return_val_if_fail (TVX_IS_APP_SRC (appsrc), 0);
  return tvx::get_setting (priv_of (appsrc), &TvxAppSrcPrivate::queued_bytes);
}

guint64
tvx_app_src_get_current_level_buffers (TvxAppSrc *appsrc) noexcept
{
  g_return_val_if_fail (TVX_IS_APP_SRC (appsrc), 0);
  return tvx::get_setting (priv_of (appsrc), &TvxAppSrcPrivate::queued_buffers);
}
