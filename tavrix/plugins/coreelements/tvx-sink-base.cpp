/* The plug-in's sink base: prerolls asynchronously on the first buffer or EOS
 * (ASYNC_START at READY -> PAUSED, ASYNC_DONE from the streaming thread),
 * blocks in PAUSED after the preroll, syncs buffers on the clock by running
 * time when "sync" is set, loses the preroll on a flush, posts EOS in PLAYING
 * and answers position queries from what it rendered. */
#include "tvx-coreelements.hh"

namespace tvx::core {

namespace {

enum { PROP_0, PROP_SYNC, PROP_ENABLE_LAST_SAMPLE, PROP_LAST_SAMPLE, PROP_QOS, PROP_MAX_LATENESS };

// Filled in by class_init; change_state and finalize use it to chain up to the parent class.
gpointer sink_parent_class = nullptr;
// Kept so that a change of the last sample can be notified directly, without looking the property
// up by name for each buffer.
GParamSpec *last_sample_pspec = nullptr;

SinkBaseClass *
klass_of (SinkBase *sink) noexcept
{
  return reinterpret_cast<SinkBaseClass *> (G_OBJECT_GET_CLASS (sink));
}

/* The state change waiting for the preroll completes. */
void
commit_preroll (SinkBase *sink) noexcept
{
  // Called with the object lock released: maybe_preroll lets go of it first and takes it again
  // afterwards.
  tvx_element_continue_state (TVX_ELEMENT_CAST (sink), TVX_STATE_CHANGE_SUCCESS);
  tvx_element_post_message (TVX_ELEMENT_CAST (sink),
                            tvx_message_new_async_done (TVX_OBJECT (sink), TVX_CLOCK_TIME_NONE));
}

/* Called with the object lock; takes the preroll if one is due. Returns with
 * the lock held. */
void
maybe_preroll (SinkBase *sink, TvxBuffer *buffer) noexcept
{
  if (!sink->need_preroll)
    return;
  // Both flags are cleared before the lock is released, so the preroll is taken once. The copy in
  // async remembers whether a state change is waiting for it.
  sink->need_preroll = FALSE;
  gboolean async = sink->async_pending;
  sink->async_pending = FALSE;
  TVX_OBJECT_UNLOCK (sink);
  // An EOS comes with no buffer: the preroll method is skipped, yet the state change still
  // completes, so an empty stream does not leave the element stuck on its way to PAUSED.
  if (buffer && klass_of (sink)->preroll)
    klass_of (sink)->preroll (sink, buffer);
  if (async)
    commit_preroll (sink);
  // The lock was open in between, so a flush or a state change may have come in. Callers must look
  // at the flags again, which both do by calling wait_playing next.
  TVX_OBJECT_LOCK (sink);
}

/* Called with the object lock: waits while PAUSED. FALSE when flushing. */
gboolean
wait_playing (SinkBase *sink) noexcept
{
  // A loop, since a broadcast can also mean something else and condition waits may wake without
  // cause. Flushing ends the wait even in PAUSED, so a shutdown is not held up by a blocked
  // streaming thread.
  while (!sink->playing && !sink->flushing)
    g_cond_wait (&sink->cond, TVX_OBJECT_GET_LOCK (sink));
  return !sink->flushing;
}

// Carries a buffer through preroll, the wait for PLAYING, the wait on the clock and the render
// method, in that order. It owns the buffer and unrefs it on each way out; render merely borrows
// it.
TvxFlowReturn
chain (TvxPad *, TvxObject *parent, TvxBuffer *buffer) noexcept
{
  auto *sink = reinterpret_cast<SinkBase *> (parent);
  TVX_OBJECT_LOCK (sink);
  // After an EOS buffers are refused until a flush stop or a new start from READY clears the flag.
  if (sink->flushing || sink->eos) {
    TvxFlowReturn ret = sink->flushing ? TVX_FLOW_FLUSHING : TVX_FLOW_EOS;
    TVX_OBJECT_UNLOCK (sink);
    tvx_buffer_unref (buffer);
    return ret;
  }
  maybe_preroll (sink, buffer);
  for (;;) {
    if (!wait_playing (sink)) {
      TVX_OBJECT_UNLOCK (sink);
      tvx_buffer_unref (buffer);
      return TVX_FLOW_FLUSHING;
    }
    TvxClock *clock = TVX_ELEMENT_CAST (sink)->clock;
    TvxClockTime pts = TVX_BUFFER_PTS (buffer);
    // Without sync, a clock, a timestamp or a time segment there is no moment to wait for, and the
    // buffer is rendered at once. The test is repeated on each pass, as the clock and "sync" may
    // change while paused.
    if (!sink->sync || !clock || !TVX_CLOCK_TIME_IS_VALID (pts) || sink->segment.format != TVX_FORMAT_TIME)
      break;
    TvxClockTime rt = tvx_segment_to_running_time (&sink->segment, TVX_FORMAT_TIME, pts);
    if (!TVX_CLOCK_TIME_IS_VALID (rt))
      break;
    // The clock time due is running time plus base time: a running time of 2 s with a base time of
    // 10 s waits until the clock reads 12 s. It is worked out again after a pause, because the
    // base time may have moved by then.
    TvxClockID id = tvx_clock_new_single_shot_id (clock, rt + TVX_ELEMENT_CAST (sink)->base_time);
    // Published under the lock before the wait begins, so that a pause or flush from another
    // thread finds the id and can unschedule it. It is taken back under the lock before the unref,
    // so nobody unschedules a released id.
    sink->clock_id = id;
    TVX_OBJECT_UNLOCK (sink);
    TvxClockReturn cret = tvx_clock_id_wait (id, nullptr);
    TVX_OBJECT_LOCK (sink);
    sink->clock_id = nullptr;
    tvx_clock_id_unref (id);
    /* unscheduled by a pause: wait for PLAYING again, then for the time */
    if (cret != TVX_CLOCK_UNSCHEDULED || sink->flushing)
      break;
  }
  // Tested again because the lock was open during the clock wait; a buffer overtaken by a flush
  // must not be rendered or become the last sample.
  if (sink->flushing) {
    TVX_OBJECT_UNLOCK (sink);
    tvx_buffer_unref (buffer);
    return TVX_FLOW_FLUSHING;
  }
  TvxClockTime pts = TVX_BUFFER_PTS (buffer);
  if (TVX_CLOCK_TIME_IS_VALID (pts) && sink->segment.format == TVX_FORMAT_TIME)
    sink->last_position = tvx_segment_to_stream_time (&sink->segment, TVX_FORMAT_TIME, pts);
  TvxSample *old_sample = nullptr;
  bool notify = false;
  if (sink->enable_last_sample) {
    // The samples are swapped under the lock, but the old one is released and the change notified
    // after the unlock: a notify handler may read "last-sample", and get_property takes the same
    // lock.
    old_sample = sink->last_sample;
    sink->last_sample = tvx_sample_new (buffer, sink->caps, &sink->segment, nullptr);
    notify = true;
  }
  TVX_OBJECT_UNLOCK (sink);
  if (old_sample)
    tvx_sample_unref (old_sample);
  if (notify)
    g_object_notify_by_pspec (G_OBJECT (sink), last_sample_pspec);
  TvxFlowReturn ret = klass_of (sink)->render ? klass_of (sink)->render (sink, buffer) : TVX_FLOW_OK;
  tvx_buffer_unref (buffer);
  return ret;
}

// Owns the event and unrefs it at the end. The class's own event method sees it first, without the
// lock, and its answer is returned, but the handling below happens whatever it answers.
gboolean
sink_event (TvxPad *, TvxObject *parent, TvxEvent *event) noexcept
{
  auto *sink = reinterpret_cast<SinkBase *> (parent);
  TvxElement *element = TVX_ELEMENT_CAST (sink);
  gboolean res = TRUE;
  if (klass_of (sink)->event)
    res = klass_of (sink)->event (sink, event);
  switch (TVX_EVENT_TYPE (event)) {
  case TVX_EVENT_FLUSH_START: {
    bool lose;
    {
      ObjectLock guard (TVX_OBJECT (sink));
      sink->flushing = TRUE;
      if (sink->clock_id)
        tvx_clock_id_unschedule (sink->clock_id);
      g_cond_broadcast (&sink->cond);
      // The state is lost when the sink is in PAUSED or above, and also when an earlier preroll is
      // still outstanding. A flush in READY changes no state.
      lose = element->current_state >= TVX_STATE_PAUSED || sink->async_pending;
      if (lose) {
        // With playing off, the data after the flush waits again until a PAUSED to PLAYING change
        // sets it.
        sink->playing = FALSE;
        sink->async_pending = TRUE;
      }
    }
    // Called outside the guard's scope, so the object lock is free by then.
    if (lose)
      tvx_element_lost_state (element);
    break;
  }
  case TVX_EVENT_FLUSH_STOP: {
    gboolean reset = TRUE;
    tvx_event_parse_flush_stop (event, &reset);
    ObjectLock guard (TVX_OBJECT (sink));
    sink->flushing = FALSE;
    sink->eos = FALSE;
    sink->eos_posted = FALSE;
    sink->last_position = TVX_CLOCK_TIME_NONE;
    // The new preroll is armed here rather than at the flush start, so a buffer from before the
    // flush cannot take it. It is due only if a state change is waiting for it.
    if (sink->async_pending)
      sink->need_preroll = TRUE;
    if (reset)
      tvx_segment_init (&sink->segment, TVX_FORMAT_UNDEFINED);
    break;
  }
  case TVX_EVENT_SEGMENT: {
    const TvxSegment *segment;
    tvx_event_parse_segment (event, &segment);
    ObjectLock guard (TVX_OBJECT (sink));
    tvx_segment_copy_into (segment, &sink->segment);
    // A position from the old segment no longer applies; until a buffer gets through, query
    // answers from the new segment instead.
    sink->last_position = TVX_CLOCK_TIME_NONE;
    break;
  }
  case TVX_EVENT_CAPS: {
    TvxCaps *caps;
    tvx_event_parse_caps (event, &caps);
    ObjectLock guard (TVX_OBJECT (sink));
    // Kept for the samples that chain builds from each buffer.
    tvx_caps_replace (&sink->caps, caps);
    break;
  }
  case TVX_EVENT_EOS: {
    TVX_OBJECT_LOCK (sink);
    if (sink->flushing) {
      TVX_OBJECT_UNLOCK (sink);
      res = FALSE;
      break;
    }
    // Set before the lock can be released in maybe_preroll, so the sink already counts as finished
    // while it prerolls.
    sink->eos = TRUE;
    sink->eos_seqnum = tvx_event_get_seqnum (event);
    maybe_preroll (sink, nullptr);
    // Holds the streaming thread in PAUSED, so the EOS message goes out in PLAYING. A flush ends
    // the wait with FALSE and nothing is posted; eos_posted stops a second message until it is
    // reset.
    gboolean post = wait_playing (sink) && !sink->eos_posted;
    if (post)
      sink->eos_posted = TRUE;
    guint32 seqnum = sink->eos_seqnum;
    TVX_OBJECT_UNLOCK (sink);
    if (post) {
      TvxMessage *m = tvx_message_new_eos (TVX_OBJECT (sink));
      // The message carries the sequence number of the event, so the application can tell which
      // EOS it belongs to.
      tvx_message_set_seqnum (m, seqnum);
      tvx_element_post_message (element, m);
    }
    break;
  }
  default:
    break;
  }
  tvx_event_unref (event);
  return res;
}

// Flags are changed and waiters woken before the parent class makes its change; the cleanup for
// READY comes after it. The guards end with their case, so the lock is not held while chaining up.
TvxStateChangeReturn
change_state (TvxElement *element, TvxStateChange transition) noexcept
{
  auto *sink = reinterpret_cast<SinkBase *> (element);
  SinkBaseClass *klass = klass_of (sink);
  bool async = false;
  switch (transition) {
  case TVX_STATE_CHANGE_READY_TO_PAUSED: {
    // Runs before any flag is touched, so a failed start leaves the sink as it was.
    if (klass->start && !klass->start (sink))
      return TVX_STATE_CHANGE_FAILURE;
    ObjectLock guard (TVX_OBJECT (sink));
    sink->flushing = FALSE;
    sink->playing = FALSE;
    sink->eos = FALSE;
    sink->eos_posted = FALSE;
    sink->need_preroll = TRUE;
    sink->async_pending = TRUE;
    sink->last_position = TVX_CLOCK_TIME_NONE;
    tvx_segment_init (&sink->segment, TVX_FORMAT_UNDEFINED);
    async = true;
    break;
  }
  case TVX_STATE_CHANGE_PAUSED_TO_PLAYING: {
    ObjectLock guard (TVX_OBJECT (sink));
    sink->playing = TRUE;
    g_cond_broadcast (&sink->cond);
    break;
  }
  case TVX_STATE_CHANGE_PLAYING_TO_PAUSED: {
    ObjectLock guard (TVX_OBJECT (sink));
    sink->playing = FALSE;
    // Breaks off a running clock wait; chain sees the unscheduled result and goes back to
    // wait_playing with the same buffer. No new preroll is asked for, so this change does not
    // become asynchronous.
    if (sink->clock_id)
      tvx_clock_id_unschedule (sink->clock_id);
    break;
  }
  case TVX_STATE_CHANGE_PAUSED_TO_READY: {
    ObjectLock guard (TVX_OBJECT (sink));
    // Wakes a streaming thread blocked in either wait before the parent class takes the element
    // down, so that it can leave chain or sink_event.
    sink->flushing = TRUE;
    sink->need_preroll = FALSE;
    sink->async_pending = FALSE;
    if (sink->clock_id)
      tvx_clock_id_unschedule (sink->clock_id);
    g_cond_broadcast (&sink->cond);
    break;
  }
  default:
    break;
  }
  // Posted before chaining up, so that it comes ahead of the ASYNC_DONE which the streaming thread
  // may post as soon as data flows.
  if (async)
    tvx_element_post_message (element, tvx_message_new_async_start (TVX_OBJECT (element)));
  TvxStateChangeReturn ret = TVX_ELEMENT_CLASS (sink_parent_class)->change_state (element, transition);
  if (ret == TVX_STATE_CHANGE_FAILURE)
    return ret;
  if (transition == TVX_STATE_CHANGE_PAUSED_TO_READY) {
    // Called after the parent's change, whereas start was called before it, so the two enclose the
    // time in which data is handled.
    if (klass->stop)
      klass->stop (sink);
    TvxSample *old;
    {
      ObjectLock guard (TVX_OBJECT (sink));
      // Taken out under the lock and released outside it, for the same reason as in chain.
      old = sink->last_sample;
      sink->last_sample = nullptr;
    }
    if (old) {
      tvx_sample_unref (old);
      g_object_notify_by_pspec (G_OBJECT (sink), last_sample_pspec);
    }
  }
  if (async) {
    /* the preroll completes the change from the streaming thread */
    return TVX_STATE_CHANGE_ASYNC;
  }
  return ret;
}

gboolean
send_event (TvxElement *element, TvxEvent *event) noexcept
{
  auto *sink = reinterpret_cast<SinkBase *> (element);
  // Upstream events leave through the sink pad towards its peer; the others are fed into the pad
  // as if they came from upstream, and so reach sink_event.
  if (TVX_EVENT_IS_UPSTREAM (event))
    return tvx_pad_push_event (sink->sinkpad, event);
  return tvx_pad_send_event (sink->sinkpad, event);
}

gboolean
query (TvxElement *element, TvxQuery *query) noexcept
{
  auto *sink = reinterpret_cast<SinkBase *> (element);
  if (TVX_QUERY_TYPE (query) == TVX_QUERY_POSITION) {
    TvxFormat format;
    tvx_query_parse_position (query, &format, nullptr);
    TvxClockTime pos = TVX_CLOCK_TIME_NONE;
    {
      ObjectLock guard (TVX_OBJECT (sink));
      if (format == TVX_FORMAT_TIME && sink->segment.format == TVX_FORMAT_TIME) {
        pos = sink->last_position;
        // Before the first buffer is rendered, the position recorded in the segment serves, or
        // else its start, converted to stream time in the same way as a buffer's timestamp.
        if (!TVX_CLOCK_TIME_IS_VALID (pos))
          pos = tvx_segment_to_stream_time (&sink->segment, TVX_FORMAT_TIME,
                                            TVX_CLOCK_TIME_IS_VALID (sink->segment.position)
                                                ? sink->segment.position
                                                : sink->segment.start);
      }
    }
    if (TVX_CLOCK_TIME_IS_VALID (pos)) {
      gint64 dur = -1;
      // Keeps the position within the stream: 10.02 s in a stream of 10 s is reported as 10 s. The
      // peer is asked with the lock released, and a failed or negative answer leaves the position
      // as it is.
      if (tvx_pad_peer_query_duration (sink->sinkpad, TVX_FORMAT_TIME, &dur) && dur >= 0 &&
          pos > guint64 (dur))
        pos = guint64 (dur);
      tvx_query_set_position (query, TVX_FORMAT_TIME, gint64 (pos));
      return TRUE;
    }
  }
  // Other queries, and a position not known here, are passed to the upstream peer.
  return tvx_pad_peer_query (sink->sinkpad, query);
}

void
set_property (GObject *object, guint id, const GValue *value, GParamSpec *pspec) noexcept
{
  auto *sink = reinterpret_cast<SinkBase *> (object);
  ObjectLock guard (TVX_OBJECT (sink));
  switch (id) {
  case PROP_SYNC:
    // Nothing is woken: a buffer already waiting on the clock finishes its wait, and the new value
    // counts from the next look at it in chain.
    sink->sync = g_value_get_boolean (value);
    break;
  case PROP_ENABLE_LAST_SAMPLE:
    sink->enable_last_sample = g_value_get_boolean (value);
    break;
  case PROP_QOS:
    sink->qos = g_value_get_boolean (value);
    break;
  case PROP_MAX_LATENESS:
    sink->max_lateness = g_value_get_int64 (value);
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID (object, id, pspec);
  }
}

void
get_property (GObject *object, guint id, GValue *value, GParamSpec *pspec) noexcept
{
  auto *sink = reinterpret_cast<SinkBase *> (object);
  ObjectLock guard (TVX_OBJECT (sink));
  switch (id) {
  case PROP_SYNC:
    g_value_set_boolean (value, sink->sync);
    break;
  case PROP_ENABLE_LAST_SAMPLE:
    g_value_set_boolean (value, sink->enable_last_sample);
    break;
  case PROP_LAST_SAMPLE:
    // g_value_set_boxed makes the value hold its own copy, taken under the lock, so the caller's
    // sample outlives a replacement by the streaming thread.
    g_value_set_boxed (value, sink->last_sample);
    break;
  case PROP_QOS:
    g_value_set_boolean (value, sink->qos);
    break;
  case PROP_MAX_LATENESS:
    g_value_set_int64 (value, sink->max_lateness);
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID (object, id, pspec);
  }
}

void
finalize (GObject *object) noexcept
{
  auto *sink = reinterpret_cast<SinkBase *> (object);
  if (sink->last_sample)
    tvx_sample_unref (sink->last_sample);
  if (sink->caps)
    tvx_caps_unref (sink->caps);
  g_cond_clear (&sink->cond);
  G_OBJECT_CLASS (sink_parent_class)->finalize (object);
}

void
class_init (gpointer g_class, gpointer) noexcept
{
  sink_parent_class = g_type_class_peek_parent (g_class);
  GObjectClass *gobject_class = G_OBJECT_CLASS (g_class);
  gobject_class->set_property = set_property;
  gobject_class->get_property = get_property;
  gobject_class->finalize = finalize;
  TvxElementClass *element_class = TVX_ELEMENT_CLASS (g_class);
  element_class->change_state = change_state;
  element_class->send_event = send_event;
  element_class->query = query;
  auto flags = GParamFlags (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
  g_object_class_install_property (gobject_class, PROP_SYNC,
      g_param_spec_boolean ("sync", "Sync", "Sync on the clock", TRUE, flags));
  g_object_class_install_property (gobject_class, PROP_ENABLE_LAST_SAMPLE,
      g_param_spec_boolean ("enable-last-sample", "Enable Last Buffer",
                            "Keep a reference to the last buffer in \"last-sample\"", TRUE, flags));
  last_sample_pspec = g_param_spec_boxed ("last-sample", "Last Sample", "The last sample received in the sink",
                                          TVX_TYPE_SAMPLE, GParamFlags (G_PARAM_READABLE | G_PARAM_STATIC_STRINGS));
  g_object_class_install_property (gobject_class, PROP_LAST_SAMPLE, last_sample_pspec);
  g_object_class_install_property (gobject_class, PROP_QOS,
      g_param_spec_boolean ("qos", "Qos", "Generate Quality-of-Service events upstream", FALSE, flags));
  g_object_class_install_property (gobject_class, PROP_MAX_LATENESS,
      g_param_spec_int64 ("max-lateness", "Max Lateness",
                          "Maximum number of nanoseconds that a buffer can be late before it is dropped (-1 unlimited)",
                          -1, G_MAXINT64, -1, flags));
}

void
instance_init (GTypeInstance *instance, gpointer g_class) noexcept
{
  auto *sink = reinterpret_cast<SinkBase *> (instance);
  g_cond_init (&sink->cond);
  // The instance starts zeroed and these are not construct properties, so the defaults other than
  // zero are set by hand and must agree with the specs in class_init.
  sink->sync = TRUE;
  sink->enable_last_sample = TRUE;
  sink->max_lateness = -1;
  sink->last_position = TVX_CLOCK_TIME_NONE;
  tvx_segment_init (&sink->segment, TVX_FORMAT_UNDEFINED);
  // GObject passes the class of the type being created, so a subclass's own "sink" template is
  // found here. A subclass without one gets a plain sink pad.
  TvxPadTemplate *templ = tvx_element_class_get_pad_template (TVX_ELEMENT_CLASS (g_class), "sink");
  sink->sinkpad = templ ? tvx_pad_new_from_template (templ, "sink") : tvx_pad_new ("sink", TVX_PAD_SINK);
  tvx_pad_set_chain_function_full (sink->sinkpad, chain, nullptr, nullptr);
  tvx_pad_set_event_function_full (sink->sinkpad, sink_event, nullptr, nullptr);
  tvx_element_add_pad (TVX_ELEMENT_CAST (sink), sink->sinkpad);
  TVX_OBJECT_FLAG_SET (sink, TVX_ELEMENT_FLAG_SINK);
}

} // namespace

GType
sink_base_get_type () noexcept
{
  static gsize type = 0;
  if (g_once_init_enter (&type)) {
    GTypeInfo info{};
    info.class_size = sizeof (SinkBaseClass);
    info.class_init = class_init;
    info.instance_size = sizeof (SinkBase);
    info.instance_init = instance_init;
    // Abstract: it cannot be instantiated itself, just derived from. Subclasses fill in the start,
    // stop, preroll, render and event methods they need, each of which may be left null.
    GType t = g_type_register_static (TVX_TYPE_ELEMENT, "TvxCoreSinkBase", &info, G_TYPE_FLAG_ABSTRACT);
    g_once_init_leave (&type, t);
  }
  return type;
}

} // namespace tvx::core
