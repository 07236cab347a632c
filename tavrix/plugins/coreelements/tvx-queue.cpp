/* queue: decouples upstream and downstream with a thread of its own (a task
 * on the source pad). Buffers and serialized events are queued in order;
 * flushes bypass and clear the queue and restart the task; limits in
 * buffers, bytes and time block the upstream thread or drop data ("leaky"). */
#include "tvx-coreelements.hh"
#include "../../tvx/tvx-flow-error-private.hh"

#include <deque>

namespace {

// LEAKY_NO is 0, so a new instance, which GObject fills with zeros, starts out non-leaky without
// queue_init setting it. The values here also go into the table in leaky_get_type and must stay in
// step with it.
enum { LEAKY_NO, LEAKY_UPSTREAM, LEAKY_DOWNSTREAM };

// One entry of the deque, holding the reference that was handed to the queue. The size is recorded
// on entry so that the same number is subtracted on exit, which keeps cur_bytes exact; events
// carry 0 and count towards no limit.
struct Item {
  TvxMiniObject *object;
  bool is_buffer;
  guint64 size;
};

// Two threads meet here: the upstream one adds items through queue_chain and queue_sink_event, the
// task on srcpad takes them out in loop. They share the fields after the pads, and let go of the
// lock before pushing downstream or emitting a signal.
struct TvxQueue {
  TvxElement parent;
  TvxPad *sinkpad, *srcpad;
  /* everything below under `lock` */
  GMutex lock;
  // loop waits on item_add for data, queue_chain waits on item_del for room. Whoever changes
  // srcresult to stop the queue must wake both, or a waiter would sleep through the stop.
  GCond item_add, item_del;
  // A pointer, because GObject allocates the instance as raw memory and runs no C++ constructors;
  // queue_init creates the deque and queue_finalize deletes it.
  std::deque<Item> *items;
  // TVX_FLOW_OK while the task may run. Any other value stops loop and is what queue_chain and
  // queue_sink_event answer to upstream, apart from the EOS case in queue_chain.
  TvxFlowReturn srcresult;
  gboolean eos;          /* EOS went into the queue */
  gboolean underrun;     /* the last wait found it empty */
  guint cur_buffers;
  guint64 cur_bytes;
  // End time of the newest buffer put in and of the newest taken out; their difference is the time
  // level. Either may be TVX_CLOCK_TIME_NONE, after a segment event or a clear, and the level then
  // reads 0.
  TvxClockTime sink_time, src_time; /* running times at the two ends */
  TvxSegment sink_segment, src_segment;
  guint max_buffers, min_buffers;
  guint max_bytes, min_bytes;
  guint64 max_time, min_time;
  gint leaky;
  gboolean silent, flush_on_eos;
};
struct TvxQueueClass {
  TvxElementClass parent_class;
};

enum {
  PROP_0, PROP_CUR_BUFFERS, PROP_CUR_BYTES, PROP_CUR_TIME, PROP_MAX_BUFFERS, PROP_MAX_BYTES, PROP_MAX_TIME,
  PROP_MIN_BUFFERS, PROP_MIN_BYTES, PROP_MIN_TIME, PROP_LEAKY, PROP_SILENT, PROP_FLUSH_ON_EOS
};
enum { SIGNAL_UNDERRUN, SIGNAL_RUNNING, SIGNAL_OVERRUN, SIGNAL_PUSHING, N_SIGNALS };
guint signals[N_SIGNALS];

TvxStaticPadTemplate sink_template =
    TVX_STATIC_PAD_TEMPLATE ("sink", TVX_PAD_SINK, TVX_PAD_ALWAYS, TVX_STATIC_CAPS_ANY);
TvxStaticPadTemplate src_template =
    TVX_STATIC_PAD_TEMPLATE ("src", TVX_PAD_SRC, TVX_PAD_ALWAYS, TVX_STATIC_CAPS_ANY);

// Generates queue_get_type and queue_parent_class, and expects queue_init and queue_class_init,
// which are defined further down, under exactly these names.
G_DEFINE_TYPE (TvxQueue, queue, TVX_TYPE_ELEMENT)

GType
leaky_get_type ()
{
  static gsize type = 0;
  static const GEnumValue values[] = {
    { LEAKY_NO, "Never drops", "no" },
    { LEAKY_UPSTREAM, "Drops new buffers when full", "upstream" },
    { LEAKY_DOWNSTREAM, "Drops the oldest buffers when full", "downstream" },
    { 0, nullptr, nullptr },
  };
  // The once guard lets a single thread register the enum while others wait for the result. The
  // table is static because GObject goes on using it after the registration.
  if (g_once_init_enter (&type))
    g_once_init_leave (&type, g_enum_register_static ("TvxQueueLeaky", values));
  return type;
}

/* with the lock */
guint64
cur_time (TvxQueue *q) noexcept
{
  // Both ends must be known and in order before subtracting: the values are unsigned, so a source
  // time ahead of the sink time would wrap to a huge level and block upstream.
  if (TVX_CLOCK_TIME_IS_VALID (q->sink_time) && TVX_CLOCK_TIME_IS_VALID (q->src_time) && q->sink_time > q->src_time)
    return q->sink_time - q->src_time;
  return 0;
}

bool
is_full (TvxQueue *q) noexcept
{
  // A limit of 0 is switched off, and reaching any one of the others is enough. The test runs
  // before a buffer is added, so the byte level can overshoot by one buffer: at 10485759 of
  // 10485760 bytes a buffer of 1000 still goes in, giving 10486759.
  return (q->max_buffers && q->cur_buffers >= q->max_buffers) || (q->max_bytes && q->cur_bytes >= q->max_bytes) ||
         (q->max_time && cur_time (q) >= q->max_time);
}

bool
below_threshold (TvxQueue *q) noexcept
{
  // One unmet threshold is enough to hold output back, the mirror image of is_full; a threshold of
  // 0 is never unmet.
  return (q->min_buffers && q->cur_buffers < q->min_buffers) || (q->min_bytes && q->cur_bytes < q->min_bytes) ||
         (q->min_time && cur_time (q) < q->min_time);
}

TvxClockTime
running_time_of (TvxSegment *segment, TvxBuffer *buffer) noexcept
{
  TvxClockTime ts = TVX_BUFFER_DTS_OR_PTS (buffer);
  if (segment->format != TVX_FORMAT_TIME || !TVX_CLOCK_TIME_IS_VALID (ts))
    return TVX_CLOCK_TIME_NONE;
  // The end of the buffer is what counts, so that its own duration is part of the level. With a
  // plain segment from 0, a buffer at 0 lasting 40 ms gives 40 ms; without a duration the
  // timestamp itself is used.
  if (TVX_CLOCK_TIME_IS_VALID (TVX_BUFFER_DURATION (buffer)))
    ts += TVX_BUFFER_DURATION (buffer);
  return tvx_segment_to_running_time (segment, TVX_FORMAT_TIME, ts);
}

/* with the lock */
void
track_event (TvxSegment *segment, TvxClockTime *time, TvxEvent *event) noexcept
{
  if (TVX_EVENT_TYPE (event) == TVX_EVENT_SEGMENT) {
    // The two ends call this at different moments, each with its own segment and time, since
    // buffers of the old segment can still be queued when the sink side has moved on to the new
    // one. The time is dropped because it was measured against the former segment.
    const TvxSegment *s;
    tvx_event_parse_segment (event, &s);
    tvx_segment_copy_into (s, segment);
    *time = TVX_CLOCK_TIME_NONE;
  }
}

/* with the lock */
void
clear_items (TvxQueue *q) noexcept
{
  // Releases the queued events along with the buffers, then puts levels, times and segments back
  // to their starting values. It also clears eos, so a caller that wants the mark must set it
  // afterwards.
  for (Item &item : *q->items)
    tvx_mini_object_unref (item.object);
  q->items->clear ();
  q->cur_buffers = 0;
  q->cur_bytes = 0;
  q->sink_time = q->src_time = TVX_CLOCK_TIME_NONE;
  q->eos = FALSE;
  tvx_segment_init (&q->sink_segment, TVX_FORMAT_TIME);
  tvx_segment_init (&q->src_segment, TVX_FORMAT_TIME);
  // A producer blocked in queue_chain may now have room; it tests the levels and srcresult again
  // when it wakes.
  g_cond_signal (&q->item_del);
}

/* with the lock: the oldest buffer goes (events stay) */
void
drop_oldest_buffer (TvxQueue *q) noexcept
{
  // Skips over events because downstream still needs them in order. src_time moves on to the end
  // of the dropped buffer, as if loop had taken it, so the time level falls too. With no buffer
  // queued nothing happens, which the caller has to allow for.
  for (auto it = q->items->begin (); it != q->items->end (); ++it) {
    if (!it->is_buffer)
      continue;
    TvxBuffer *buffer = TVX_BUFFER_CAST (it->object);
    q->cur_buffers--;
    q->cur_bytes -= it->size;
    TvxClockTime t = running_time_of (&q->src_segment, buffer);
    if (TVX_CLOCK_TIME_IS_VALID (t))
      q->src_time = t;
    tvx_buffer_unref (buffer);
    q->items->erase (it);
    return;
  }
}

// Handles one item per call; the pad task calls it again until it pauses the task. The wait and
// the bookkeeping happen under the lock, the push without it, so upstream can keep queueing while
// downstream is busy.
void
loop (gpointer data) noexcept
{
  auto *q = static_cast<TvxQueue *> (data);
  g_mutex_lock (&q->lock);
  bool waited = false;
  // The thresholds are checked for each item, not just at the start: with min_buffers at 3 and 3
  // queued, one goes out and the next waits until there are 3 again. Once EOS is queued nothing
  // more will come, so they are ignored and the rest drains.
  while (q->srcresult == TVX_FLOW_OK && (q->items->empty () || (!q->eos && below_threshold (q)))) {
    if (q->items->empty () && !q->underrun) {
      q->underrun = TRUE;
      // The handler runs without the lock because it may read or set properties, which take the
      // same non-recursive mutex. Items can arrive meanwhile, hence the continue to test again
      // before sleeping. The underrun flag, set beforehand, keeps this to one signal per empty
      // spell.
      g_mutex_unlock (&q->lock);
      g_signal_emit (q, signals[SIGNAL_UNDERRUN], 0);
      g_mutex_lock (&q->lock);
      continue;
    }
    waited = true;
    g_cond_wait (&q->item_add, &q->lock);
  }
  if (q->srcresult != TVX_FLOW_OK) {
    // The items stay queued here; clearing them is left to a flush stop or to the deactivation of
    // the sink pad.
    g_mutex_unlock (&q->lock);
    tvx_pad_pause_task (q->srcpad);
    return;
  }
  Item item = q->items->front ();
  q->items->pop_front ();
  if (item.is_buffer) {
    q->cur_buffers--;
    q->cur_bytes -= item.size;
    TvxClockTime t = running_time_of (&q->src_segment, TVX_BUFFER_CAST (item.object));
    if (TVX_CLOCK_TIME_IS_VALID (t))
      q->src_time = t;
  } else {
    track_event (&q->src_segment, &q->src_time, TVX_EVENT_CAST (item.object));
  }
  // Must be read before the flag is reset. If data arrived while the underrun handler ran, there
  // was no wait and no "pushing" signal follows.
  bool resumed = q->underrun && waited;
  q->underrun = FALSE;
  // Sent for events as well; the producer checks is_full again, so a wake-up that freed no room
  // does no harm.
  g_cond_signal (&q->item_del);
  g_mutex_unlock (&q->lock);
  if (resumed)
    g_signal_emit (q, signals[SIGNAL_PUSHING], 0);

  TvxFlowReturn ret = TVX_FLOW_OK;
  bool is_eos = false;
  if (item.is_buffer) {
    ret = tvx_pad_push (q->srcpad, TVX_BUFFER_CAST (item.object));
  } else {
    TvxEvent *event = TVX_EVENT_CAST (item.object);
    // Read before the push, which takes over the event; afterwards the pointer may no longer be
    // used.
    is_eos = TVX_EVENT_TYPE (event) == TVX_EVENT_EOS;
    tvx_pad_push_event (q->srcpad, event);
    // Turning a delivered EOS into TVX_FLOW_EOS sends it through the stop path below, so the task
    // pauses instead of waiting on an empty queue.
    if (is_eos)
      ret = TVX_FLOW_EOS;
  }
  if (ret == TVX_FLOW_OK)
    return;
  g_mutex_lock (&q->lock);
  /* a flush may have reset the result meanwhile: it then owns the task */
  bool stop = q->srcresult == TVX_FLOW_OK;
  if (stop)
    q->srcresult = ret;
  // Copied under the lock, because upstream or a flush may change it as soon as the lock is
  // released.
  bool had_eos = q->eos;
  g_mutex_unlock (&q->lock);
  if (!stop)
    return;
  /* upstream hears the result at its next buffer */
  tvx_pad_pause_task (q->srcpad);
  if (!is_eos && had_eos && (ret == TVX_FLOW_NOT_LINKED || ret <= TVX_FLOW_NOT_NEGOTIATED)) {
    /* upstream already finished and cannot report it: the queue does */
    TVX_FLOW_ERROR_POST (q, ret);
    tvx_pad_push_event (q->srcpad, tvx_event_new_eos ());
  }
}

// Takes ownership of the buffer on each path: it is either queued or unreffed. A result from
// downstream arrives here late, since the push that caused it was of an item queued earlier.
TvxFlowReturn
queue_chain (TvxPad *, TvxObject *parent, TvxBuffer *buffer) noexcept
{
  auto *q = reinterpret_cast<TvxQueue *> (parent);
  g_mutex_lock (&q->lock);
  if (q->srcresult != TVX_FLOW_OK || q->eos) {
    // EOS wins over srcresult, so buffers after an EOS are answered with EOS even when the task
    // has stopped for another reason.
    TvxFlowReturn ret = q->eos ? TVX_FLOW_EOS : q->srcresult;
    g_mutex_unlock (&q->lock);
    tvx_buffer_unref (buffer);
    return ret;
  }
  while (is_full (q)) {
    if (q->leaky == LEAKY_UPSTREAM) {
      g_mutex_unlock (&q->lock);
      tvx_buffer_unref (buffer);
      // The new buffer is dropped but OK is answered, so upstream carries on as if it had been
      // queued.
      return TVX_FLOW_OK;
    }
    if (q->leaky == LEAKY_DOWNSTREAM) {
      drop_oldest_buffer (q);
      // With no buffers left there is nothing more to drop. The new buffer is then accepted even
      // if the time level still counts as full, otherwise this would spin forever under the lock.
      if (q->cur_buffers == 0)
        break;
      continue;
    }
    // The lock is released for the handler, which may raise the limits or read the levels. The
    // fullness is tested again before the wait, so room made in between is not missed.
    g_mutex_unlock (&q->lock);
    g_signal_emit (q, signals[SIGNAL_OVERRUN], 0);
    g_mutex_lock (&q->lock);
    while (q->srcresult == TVX_FLOW_OK && is_full (q))
      g_cond_wait (&q->item_del, &q->lock);
    if (q->srcresult != TVX_FLOW_OK) {
      TvxFlowReturn ret = q->srcresult;
      g_mutex_unlock (&q->lock);
      tvx_buffer_unref (buffer);
      return ret;
    }
  }
  // Has to be read before the push_back. A queued event counts as content too, so a buffer that
  // follows a waiting event raises no "running" signal.
  bool was_empty = q->items->empty ();
  guint64 size = tvx_buffer_get_size (buffer);
  TvxClockTime t = running_time_of (&q->sink_segment, buffer);
  if (TVX_CLOCK_TIME_IS_VALID (t)) {
    q->sink_time = t;
    // The first buffer sets the source end to its start, not its end. For one at 0 lasting 40 ms,
    // sink_time is 40 ms and src_time 0, a level of 40 ms; when loop takes it, src_time becomes 40
    // ms and the level 0.
    if (!TVX_CLOCK_TIME_IS_VALID (q->src_time))
      q->src_time = tvx_segment_to_running_time (&q->sink_segment, TVX_FORMAT_TIME,
                                                 TVX_BUFFER_DTS_OR_PTS (buffer));
  }
  // From here the deque owns the buffer. Once the lock is released loop may push it away at any
  // moment, so the buffer must not be touched below.
  q->items->push_back (Item{ TVX_MINI_OBJECT_CAST (buffer), true, size });
  q->cur_buffers++;
  q->cur_bytes += size;
  g_cond_signal (&q->item_add);
  g_mutex_unlock (&q->lock);
  // Emitted after the unlock, and skipped when no unblocked handler is connected.
  if (was_empty && g_signal_has_handler_pending (q, signals[SIGNAL_RUNNING], 0, FALSE))
    g_signal_emit (q, signals[SIGNAL_RUNNING], 0);
  return TVX_FLOW_OK;
}

/* A serialized event refused because the queue stopped answers the queue's
 * result (FLUSHING while it flushes or shuts down, or what downstream
 * answered), as a buffer would, so that upstream stops the same way. */
TvxFlowReturn
queue_sink_event (TvxPad *, TvxObject *parent, TvxEvent *event) noexcept
{
  auto *q = reinterpret_cast<TvxQueue *> (parent);
  switch (TVX_EVENT_TYPE (event)) {
  case TVX_EVENT_FLUSH_START: {
    // Goes downstream before the queue stops itself and without the lock, so that a push of loop
    // blocked there can return. Only then are the two waits woken and the task paused.
    TvxFlowReturn res = tvx_pad_push_event (q->srcpad, event) ? TVX_FLOW_OK : TVX_FLOW_ERROR;
    g_mutex_lock (&q->lock);
    q->srcresult = TVX_FLOW_FLUSHING;
    g_cond_broadcast (&q->item_add);
    g_cond_broadcast (&q->item_del);
    g_mutex_unlock (&q->lock);
    tvx_pad_pause_task (q->srcpad);
    return res;
  }
  case TVX_EVENT_FLUSH_STOP: {
    // Downstream leaves its flushing state first, as the restarted task may push at once. Likewise
    // srcresult must be OK before the task starts, or loop would pause it again straight away.
    TvxFlowReturn res = tvx_pad_push_event (q->srcpad, event) ? TVX_FLOW_OK : TVX_FLOW_ERROR;
    g_mutex_lock (&q->lock);
    clear_items (q);
    q->srcresult = TVX_FLOW_OK;
    q->underrun = FALSE;
    g_mutex_unlock (&q->lock);
    // A source pad that is not active in push mode gets no task here; its activation will start
    // one.
    if (TVX_PAD_MODE (q->srcpad) == TVX_PAD_MODE_PUSH)
      tvx_pad_start_task (q->srcpad, loop, q, nullptr);
    return res;
  }
  default:
    break;
  }
  // Events that are not serialized overtake what is queued and run in the caller's thread.
  if (!TVX_EVENT_IS_SERIALIZED (event))
    return tvx_pad_push_event (q->srcpad, event) ? TVX_FLOW_OK : TVX_FLOW_ERROR;
  g_mutex_lock (&q->lock);
  if (q->srcresult != TVX_FLOW_OK) {
    TvxFlowReturn ret = q->srcresult;
    g_mutex_unlock (&q->lock);
    tvx_event_unref (event);
    return ret;
  }
  if (TVX_EVENT_TYPE (event) == TVX_EVENT_EOS) {
    // The order matters: clear_items resets eos, so the mark is set after it. The EOS event itself
    // is queued below and still reaches downstream.
    if (q->flush_on_eos)
      clear_items (q);
    q->eos = TRUE;
  }
  track_event (&q->sink_segment, &q->sink_time, event);
  // Events never wait for room, even in a full queue; the limits hold back buffers alone.
  q->items->push_back (Item{ TVX_MINI_OBJECT_CAST (event), false, 0 });
  g_cond_signal (&q->item_add);
  g_mutex_unlock (&q->lock);
  return TVX_FLOW_OK;
}

gboolean
queue_src_activate_mode (TvxPad *pad, TvxObject *parent, TvxPadMode mode, gboolean active) noexcept
{
  auto *q = reinterpret_cast<TvxQueue *> (parent);
  if (mode != TVX_PAD_MODE_PUSH)
    return FALSE;
  if (active) {
    g_mutex_lock (&q->lock);
    q->srcresult = TVX_FLOW_OK;
    q->eos = FALSE;
    q->underrun = FALSE;
    g_mutex_unlock (&q->lock);
    return tvx_pad_start_task (pad, loop, q, nullptr);
  }
  // The result is set and the waits are woken before the task is stopped, because loop could
  // otherwise still be asleep. The lock is released first, as loop needs it to leave.
  g_mutex_lock (&q->lock);
  q->srcresult = TVX_FLOW_FLUSHING;
  g_cond_broadcast (&q->item_add);
  g_cond_broadcast (&q->item_del);
  g_mutex_unlock (&q->lock);
  return tvx_pad_stop_task (pad);
}

gboolean
queue_sink_activate_mode (TvxPad *, TvxObject *parent, TvxPadMode mode, gboolean active) noexcept
{
  auto *q = reinterpret_cast<TvxQueue *> (parent);
  if (mode != TVX_PAD_MODE_PUSH)
    return FALSE;
  g_mutex_lock (&q->lock);
  if (active) {
    q->eos = FALSE;
  } else {
    q->srcresult = TVX_FLOW_FLUSHING;
    g_cond_broadcast (&q->item_add);
    g_cond_broadcast (&q->item_del);
    // Items are dropped here, when the sink pad goes down, and not when the source pad does.
    clear_items (q);
  }
  g_mutex_unlock (&q->lock);
  return TRUE;
}

void
queue_set_property (GObject *object, guint id, const GValue *value, GParamSpec *pspec) noexcept
{
  auto *q = reinterpret_cast<TvxQueue *> (object);
  g_mutex_lock (&q->lock);
  switch (id) {
  case PROP_MAX_BUFFERS: q->max_buffers = g_value_get_uint (value); break;
  case PROP_MAX_BYTES: q->max_bytes = g_value_get_uint (value); break;
  case PROP_MAX_TIME: q->max_time = g_value_get_uint64 (value); break;
  case PROP_MIN_BUFFERS: q->min_buffers = g_value_get_uint (value); break;
  case PROP_MIN_BYTES: q->min_bytes = g_value_get_uint (value); break;
  case PROP_MIN_TIME: q->min_time = g_value_get_uint64 (value); break;
  case PROP_LEAKY: q->leaky = g_value_get_enum (value); break;
  case PROP_SILENT: q->silent = g_value_get_boolean (value); break;
  case PROP_FLUSH_ON_EOS: q->flush_on_eos = g_value_get_boolean (value); break;
  default: G_OBJECT_WARN_INVALID_PROPERTY_ID (object, id, pspec);
  }
  /* new limits may unblock either side */
  g_cond_broadcast (&q->item_add);
  // Both sides are woken whatever was set: a higher maximum can free the producer, a lower
  // threshold can free loop. Each tests its condition again, so a needless wake-up is harmless.
  g_cond_broadcast (&q->item_del);
  g_mutex_unlock (&q->lock);
}

void
queue_get_property (GObject *object, guint id, GValue *value, GParamSpec *pspec) noexcept
{
  auto *q = reinterpret_cast<TvxQueue *> (object);
  g_mutex_lock (&q->lock);
  switch (id) {
  case PROP_CUR_BUFFERS: g_value_set_uint (value, q->cur_buffers); break;
  case PROP_CUR_BYTES: g_value_set_uint (value, guint (q->cur_bytes)); break;
  case PROP_CUR_TIME: g_value_set_uint64 (value, cur_time (q)); break;
  case PROP_MAX_BUFFERS: g_value_set_uint (value, q->max_buffers); break;
  case PROP_MAX_BYTES: g_value_set_uint (value, q->max_bytes); break;
  case PROP_MAX_TIME: g_value_set_uint64 (value, q->max_time); break;
  case PROP_MIN_BUFFERS: g_value_set_uint (value, q->min_buffers); break;
  case PROP_MIN_BYTES: g_value_set_uint (value, q->min_bytes); break;
  case PROP_MIN_TIME: g_value_set_uint64 (value, q->min_time); break;
  case PROP_LEAKY: g_value_set_enum (value, q->leaky); break;
  case PROP_SILENT: g_value_set_boolean (value, q->silent); break;
  case PROP_FLUSH_ON_EOS: g_value_set_boolean (value, q->flush_on_eos); break;
  default: G_OBJECT_WARN_INVALID_PROPERTY_ID (object, id, pspec);
  }
  g_mutex_unlock (&q->lock);
}

void
queue_finalize (GObject *object) noexcept
{
  auto *q = reinterpret_cast<TvxQueue *> (object);
  // Runs first because it walks the deque and signals item_del, so both must still exist. The lock
  // is not needed, as nobody else holds the object by now.
  clear_items (q);
  delete q->items;
  g_mutex_clear (&q->lock);
  g_cond_clear (&q->item_add);
  g_cond_clear (&q->item_del);
  G_OBJECT_CLASS (queue_parent_class)->finalize (object);
}

void
queue_class_init (TvxQueueClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  TvxElementClass *element_class = TVX_ELEMENT_CLASS (klass);
  gobject_class->set_property = queue_set_property;
  gobject_class->get_property = queue_get_property;
  gobject_class->finalize = queue_finalize;
  tvx_element_class_add_static_pad_template (element_class, &sink_template);
  tvx_element_class_add_static_pad_template (element_class, &src_template);
  tvx_element_class_set_static_metadata (element_class, "Queue", "Generic", "Buffers data and pushes it from a thread of its own",
                                         "Tavrix developers");
  auto ro = GParamFlags (G_PARAM_READABLE | G_PARAM_STATIC_STRINGS);
  auto rw = GParamFlags (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
  g_object_class_install_property (gobject_class, PROP_CUR_BUFFERS,
      g_param_spec_uint ("current-level-buffers", "Buffers queued", "Buffers in the queue now",
                         0, G_MAXUINT, 0, ro));
  g_object_class_install_property (gobject_class, PROP_CUR_BYTES,
      g_param_spec_uint ("current-level-bytes", "Bytes queued", "Bytes in the queue now",
                         0, G_MAXUINT, 0, ro));
  g_object_class_install_property (gobject_class, PROP_CUR_TIME,
      g_param_spec_uint64 ("current-level-time", "Time queued", "Nanoseconds of data in the queue now",
                           0, G_MAXUINT64, 0, ro));
  g_object_class_install_property (gobject_class, PROP_MAX_BUFFERS,
      g_param_spec_uint ("max-size-buffers", "Buffer limit", "Most buffers queued (0: no limit)",
                         0, G_MAXUINT, 200, rw));
  g_object_class_install_property (gobject_class, PROP_MAX_BYTES,
      g_param_spec_uint ("max-size-bytes", "Byte limit", "Most bytes queued (0: no limit)",
                         0, G_MAXUINT, 10485760, rw));
  g_object_class_install_property (gobject_class, PROP_MAX_TIME,
      g_param_spec_uint64 ("max-size-time", "Time limit", "Most nanoseconds queued (0: no limit)",
                           0, G_MAXUINT64, TVX_SECOND, rw));
  g_object_class_install_property (gobject_class, PROP_MIN_BUFFERS,
      g_param_spec_uint ("min-threshold-buffers", "Buffer threshold",
                         "Buffers needed before output starts (0: none)", 0, G_MAXUINT, 0, rw));
  g_object_class_install_property (gobject_class, PROP_MIN_BYTES,
      g_param_spec_uint ("min-threshold-bytes", "Byte threshold",
                         "Bytes needed before output starts (0: none)", 0, G_MAXUINT, 0, rw));
  g_object_class_install_property (gobject_class, PROP_MIN_TIME,
      g_param_spec_uint64 ("min-threshold-time", "Time threshold",
                           "Nanoseconds needed before output starts (0: none)", 0, G_MAXUINT64, 0,
                           rw));
  g_object_class_install_property (gobject_class, PROP_LEAKY,
      g_param_spec_enum ("leaky", "Leaky", "What a full queue drops, if anything", leaky_get_type (), LEAKY_NO, rw));
  g_object_class_install_property (gobject_class, PROP_SILENT,
      g_param_spec_boolean ("silent", "Silent", "Emit no level signals", FALSE, rw));
  g_object_class_install_property (gobject_class, PROP_FLUSH_ON_EOS,
      g_param_spec_boolean ("flush-on-eos", "Flush on EOS", "Drop what is queued when EOS arrives",
                            FALSE, rw));
  // The names are matched to the SIGNAL_ enum by position, so the two lists must be reordered
  // together.
  const char *names[N_SIGNALS] = { "underrun", "running", "overrun", "pushing" };
  for (int i = 0; i < N_SIGNALS; i++)
    signals[i] = g_signal_new (names[i], G_TYPE_FROM_CLASS (klass), G_SIGNAL_RUN_FIRST, 0, nullptr, nullptr,
                               nullptr, G_TYPE_NONE, 0);
}

void
queue_init (TvxQueue *q)
{
  g_mutex_init (&q->lock);
  g_cond_init (&q->item_add);
  g_cond_init (&q->item_del);
  q->items = new std::deque<Item> ();
  // Until the source pad is activated there is no task to drain the queue, so buffers are refused
  // rather than piled up.
  q->srcresult = TVX_FLOW_FLUSHING;
  // The properties are not construct properties, so GObject does not apply the defaults of their
  // specs. These three must be kept equal to the ones in queue_class_init; the other defaults are
  // zero and come with the zeroed instance.
  q->max_buffers = 200;
  q->max_bytes = 10485760;
  q->max_time = TVX_SECOND;
  q->sink_time = q->src_time = TVX_CLOCK_TIME_NONE;
  tvx_segment_init (&q->sink_segment, TVX_FORMAT_TIME);
  tvx_segment_init (&q->src_segment, TVX_FORMAT_TIME);
  q->sinkpad = tvx_pad_new_from_static_template (&sink_template, "sink");
  tvx_pad_set_chain_function_full (q->sinkpad, queue_chain, nullptr, nullptr);
  // The variant whose handler answers a flow result rather than a boolean, which lets
  // queue_sink_event tell upstream why an event was refused.
  tvx_pad_set_event_full_function_full (q->sinkpad, queue_sink_event, nullptr, nullptr);
  tvx_pad_set_activatemode_function_full (q->sinkpad, queue_sink_activate_mode, nullptr, nullptr);
  TVX_PAD_SET_PROXY_CAPS (q->sinkpad);
  tvx_element_add_pad (TVX_ELEMENT_CAST (q), q->sinkpad);
  q->srcpad = tvx_pad_new_from_static_template (&src_template, "src");
  tvx_pad_set_activatemode_function_full (q->srcpad, queue_src_activate_mode, nullptr, nullptr);
  TVX_PAD_SET_PROXY_CAPS (q->srcpad);
  tvx_element_add_pad (TVX_ELEMENT_CAST (q), q->srcpad);
}

} // namespace

GType
tvx_queue_get_type (void)
{
  // The generated queue_get_type lies in the unnamed namespace and cannot be linked from
  // elsewhere; this wrapper makes the type reachable.
  return queue_get_type ();
}
