/* The plug-in's source base: a task on the "src" pad pushing stream-start,
 * a segment and what the subclass's `create` makes, EOS after num-buffers or
 * at the end of the data, flushing and non-flushing seeks, pull mode through
 * the same `create` for sources that allow it, live sources that only
 * produce in PLAYING. */
#include "tvx-coreelements.hh"

namespace tvx::core {

namespace {

// Drives the streaming side of a source whose data comes from a subclass's `create`. Pad
// activation resets the stream state, calls the subclass's `start` and, in push mode, starts the
// task running `loop`, which emits the pending events and then one buffer per pass; in pull mode
// `get_range` calls `create` directly. A seek stops that task, rewrites the segment and marks it
// pending again, so the next pass announces it. The object lock guards the properties and the
// `playing` and `flushing` flags, with `live_cond` waiting on it, while the segment and offset
// belong to whoever holds the pad's stream lock.
enum { PROP_0, PROP_NUM_BUFFERS, PROP_IS_LIVE, PROP_FORMAT };

gpointer src_parent_class = nullptr;

SrcBaseClass *
klass_of (SrcBase *src) noexcept
{
  // Looks up the class of the actual instance, so the virtual functions reached through it are the
  // subclass's. `create` is called without a null check and must be set; the other hooks are
  // tested before use.
  return reinterpret_cast<SrcBaseClass *> (G_OBJECT_GET_CLASS (src));
}

void
post_flow_error (SrcBase *src, TvxFlowReturn ret) noexcept
{
  TVX_ELEMENT_ERROR (src, STREAM, FAILED, ("Internal data stream error."),
                     ("streaming stopped, reason %s (%d)", tvx_flow_get_name (ret), int (ret)));
}

void
push_eos (SrcBase *src) noexcept
{
  // The EOS carries the seqnum of the segment it ends, so a seek, its segment and the resulting
  // EOS can be matched by number. Zero means that no segment has been sent yet and the event keeps
  // its own number.
  TvxEvent *eos = tvx_event_new_eos ();
  if (src->segment_seqnum)
    tvx_event_set_seqnum (eos, src->segment_seqnum);
  tvx_pad_push_event (src->srcpad, eos);
}

// One pass of the streaming task: wait if live, send what is pending, check the two end
// conditions, then create and push one buffer. The task calls it again until a pass pauses it, so
// each exit that ends the stream has to pause the task or the pass would repeat.
void
loop (gpointer data) noexcept
{
  auto *src = static_cast<SrcBase *> (data);
  TvxPad *pad = src->srcpad;
  gboolean live, stop;
  gint num_buffers;
  {
    // The properties are copied under the lock and used from the locals, so a change made during
    // this pass takes effect in the next one.
    ObjectLock guard (TVX_OBJECT (src));
    live = src->is_live;
    num_buffers = src->num_buffers;
    // A live source sleeps here until PLAYING. g_cond_wait releases the object lock while
    // sleeping, which lets change_state and set_flushing take it, and the condition is tested
    // again after each wakeup because a wakeup alone proves nothing. The two flushing tests let a
    // shutdown or a flushing seek end the wait without PLAYING.
    while (live && !src->playing && !src->flushing && !TVX_PAD_IS_FLUSHING (pad))
      g_cond_wait (&src->live_cond, TVX_OBJECT_GET_LOCK (src));
    stop = src->flushing || (live && TVX_PAD_IS_FLUSHING (pad));
  }
  if (stop) {
    tvx_pad_pause_task (pad);
    return;
  }
  // Stream-start comes before the segment and is sent once per activation: a seek sets
  // `need_segment` again but leaves this flag alone.
  if (src->need_stream_start) {
    CharPtr id = take_str (tvx_pad_create_stream_id (pad, TVX_ELEMENT_CAST (src), nullptr));
    tvx_pad_push_event (pad, tvx_event_new_stream_start (id.get ()));
    src->need_stream_start = FALSE;
  }
  if (src->need_segment) {
    TvxEvent *seg = tvx_event_new_segment (&src->segment);
    // After a seek the segment takes the seek's seqnum. For the first segment the event's own
    // number is remembered instead, so push_eos can reuse it.
    if (src->segment_seqnum)
      tvx_event_set_seqnum (seg, src->segment_seqnum);
    else
      src->segment_seqnum = tvx_event_get_seqnum (seg);
    src->need_segment = FALSE;
    tvx_pad_push_event (pad, seg);
  }
  // Tested before `create`, so with num-buffers 3 the fourth pass sends EOS without producing
  // anything, and with 0 the first pass sends stream-start, segment and EOS only. The default of
  // -1 fails the first test and means no limit.
  if (num_buffers >= 0 && src->buffers_done >= num_buffers) {
    push_eos (src);
    tvx_pad_pause_task (pad);
    return;
  }
  // In BYTES format the segment stop is exclusive: with a stop of 1000, the pass that begins at
  // offset 1000 ends the stream without calling `create`. A stop of -1 means none is set.
  if (src->segment.format == TVX_FORMAT_BYTES && src->segment.stop != guint64 (-1) &&
      src->offset >= src->segment.stop) {
    push_eos (src);
    tvx_pad_pause_task (pad);
    return;
  }
  TvxBuffer *buffer = nullptr;
  // Push mode has no requested size, so the length is the largest guint rather than a real byte
  // count; `create` has to accept it and choose a size itself.
  TvxFlowReturn ret = klass_of (src)->create (src, src->offset, guint (-1), &buffer);
  if (ret == TVX_FLOW_OK) {
    src->buffers_done++;
    gsize size = tvx_buffer_get_size (buffer);
    // Offsets are running byte counts whatever the segment format. A 4096-byte buffer made at
    // offset 8192 gets offset 8192 and end 12288, and 12288 is what the next `create` is given.
    TVX_BUFFER_OFFSET (buffer) = src->offset;
    src->offset += size;
    TVX_BUFFER_OFFSET_END (buffer) = src->offset;
    // The first buffer after activation or a successful seek is marked as not following on from
    // earlier data, then the flag is dropped.
    if (src->discont) {
      TVX_BUFFER_FLAG_SET (buffer, TVX_BUFFER_FLAG_DISCONT);
      src->discont = FALSE;
    }
    // The position is moved to the end of this buffer. In TIME format a PTS of 2 s with a duration
    // of 40 ms gives 2.04 s, a missing duration counts as 0, and a missing PTS leaves the position
    // as it was.
    if (src->segment.format == TVX_FORMAT_BYTES)
      src->segment.position = src->offset;
    else if (src->segment.format == TVX_FORMAT_TIME && TVX_CLOCK_TIME_IS_VALID (TVX_BUFFER_PTS (buffer)))
      src->segment.position = TVX_BUFFER_PTS (buffer) +
                              (TVX_CLOCK_TIME_IS_VALID (TVX_BUFFER_DURATION (buffer)) ? TVX_BUFFER_DURATION (buffer) : 0);
    // The push hands the buffer over, so everything read from or written to it has to come before
    // this line. From here `ret` holds the downstream result, and the code below treats it just
    // like a failure of `create`.
    ret = tvx_pad_push (pad, buffer);
    if (ret == TVX_FLOW_OK)
      return;
  }
  /* the stream stops here: EOS goes downstream, errors are posted first */
  tvx_pad_pause_task (pad);
  // EOS from either `create` or downstream is a normal end and posts no error. A result matching
  // neither branch pauses the task without sending an event.
  if (ret == TVX_FLOW_EOS) {
    push_eos (src);
  } else if (ret == TVX_FLOW_NOT_LINKED || ret <= TVX_FLOW_NOT_NEGOTIATED) {
    post_flow_error (src, ret);
    push_eos (src);
  }
}

// Puts the stream back to its beginning for a new activation. It runs before the task is started,
// so the fields owned by the streaming thread can be written without the stream lock. `flushing`
// has to be cleared here, or `loop` would pause in its first pass.
void
reset_stream (SrcBase *src) noexcept
{
  TvxFormat format;
  {
    ObjectLock guard (TVX_OBJECT (src));
    format = src->format;
    src->flushing = FALSE;
  }
  // The format property is read only here, so setting it on an active source changes nothing until
  // the next activation.
  tvx_segment_init (&src->segment, format);
  src->need_stream_start = TRUE;
  src->need_segment = TRUE;
  src->discont = TRUE;
  src->segment_seqnum = 0;
  src->buffers_done = 0;
  src->offset = 0;
}

// Makes a waiting `loop` give up. The flag is changed under the same lock the waiter tests it
// with, so the wakeup cannot fall between its test and its sleep. The flag stays set until
// reset_stream.
void
set_flushing (SrcBase *src) noexcept
{
  ObjectLock guard (TVX_OBJECT (src));
  src->flushing = TRUE;
  g_cond_broadcast (&src->live_cond);
}

gboolean
activate_mode (TvxPad *pad, TvxObject *parent, TvxPadMode mode, gboolean active) noexcept
{
  auto *src = reinterpret_cast<SrcBase *> (parent);
  SrcBaseClass *klass = klass_of (src);
  // Refusing pull mode leaves push as the mode this source can be activated in; a subclass without
  // `can_pull` is push only.
  if (mode == TVX_PAD_MODE_PULL && (!klass->can_pull || !klass->can_pull (src)))
    return FALSE;
  if (active) {
    // Reset comes before `start`, so a subclass finds fresh stream state there and its changes are
    // not overwritten.
    reset_stream (src);
    if (klass->start && !klass->start (src))
      return FALSE;
    if (mode == TVX_PAD_MODE_PUSH)
      return tvx_pad_start_task (pad, loop, src, nullptr);
    return TRUE;
  }
  // The order matters: flushing first wakes a live wait, since stopping the task has to wait for
  // `loop` to return, and the subclass's `stop` runs last, when the task no longer calls `create`.
  set_flushing (src);
  gboolean res = mode == TVX_PAD_MODE_PUSH ? tvx_pad_stop_task (pad) : TRUE;
  if (klass->stop)
    klass->stop (src);
  return res;
}

// Pull-mode entry: the caller chooses offset and length and gets the buffer from the same
// `create`. The segment, the running offset and the buffer count are not touched, so num-buffers
// does not apply here. A shorter result is stamped with its real size: 100 bytes at offset 500 end
// at 600 even if 4096 were requested.
TvxFlowReturn
get_range (TvxPad *, TvxObject *parent, guint64 offset, guint length, TvxBuffer **buffer) noexcept
{
  auto *src = reinterpret_cast<SrcBase *> (parent);
  TvxFlowReturn ret = klass_of (src)->create (src, offset, length, buffer);
  if (ret == TVX_FLOW_OK) {
    TVX_BUFFER_OFFSET (*buffer) = offset;
    TVX_BUFFER_OFFSET_END (*buffer) = offset + tvx_buffer_get_size (*buffer);
  }
  return ret;
}

// Takes ownership of the event and performs the seek on the caller's thread: get the streaming
// thread out of `loop`, compute the new segment under the stream lock, then restart the task.
// FALSE means the seek was refused or the new segment could not be computed.
gboolean
do_seek (SrcBase *src, TvxEvent *event) noexcept
{
  SrcBaseClass *klass = klass_of (src);
  gdouble rate;
  TvxFormat format;
  TvxSeekFlags flags;
  TvxSeekType start_type, stop_type;
  gint64 start, stop;
  tvx_event_parse_seek (event, &rate, &format, &flags, &start_type, &start, &stop_type, &stop);
  // Everything needed from the event is read before it is released, so the early returns below
  // have nothing to free.
  guint32 seqnum = tvx_event_get_seqnum (event);
  tvx_event_unref (event);
  /* the same seek reaching us through several branches is done once */
  if (seqnum == guint32 (g_atomic_int_get (&src->last_seek_seqnum)))
    return TRUE;
  // Only seeks in the segment's own format are handled; nothing is converted, so a TIME seek on a
  // BYTES source is refused.
  if (!klass->is_seekable || !klass->is_seekable (src) || format != src->segment.format)
    return FALSE;
  if (tvx_pad_get_mode (src->srcpad) != TVX_PAD_MODE_PUSH)
    return FALSE;
  // A flushing seek interrupts: flush-start makes a blocked push downstream return, and the
  // broadcast wakes a live wait so it sees the flushing pad. A non-flushing seek only pauses the
  // task, so the buffer in progress is finished first and the stream lock below waits for it.
  gboolean flush = (flags & TVX_SEEK_FLAG_FLUSH) != 0;
  if (flush) {
    TvxEvent *fs = tvx_event_new_flush_start ();
    tvx_event_set_seqnum (fs, seqnum);
    tvx_pad_push_event (src->srcpad, fs);
    ObjectLock guard (TVX_OBJECT (src));
    g_cond_broadcast (&src->live_cond);
  } else {
    tvx_pad_pause_task (src->srcpad);
  }
  /* the streaming thread left the loop: the segment is ours */
  TVX_PAD_STREAM_LOCK (src->srcpad);
  // The seek is applied to a copy, so when it fails the current segment, offset and pending flags
  // stay as they were.
  TvxSegment seeked;
  tvx_segment_copy_into (&src->segment, &seeked);
  gboolean update;
  gboolean ok = tvx_segment_do_seek (&seeked, rate, format, flags, start_type, guint64 (start), stop_type,
                                     guint64 (stop), &update);
  // Flush-stop goes out whether or not the seek worked, because flush-start has already been sent
  // and downstream would otherwise keep refusing data. It carries the same seqnum to pair the two.
  if (flush) {
    TvxEvent *fstop = tvx_event_new_flush_stop (TRUE);
    tvx_event_set_seqnum (fstop, seqnum);
    tvx_pad_push_event (src->srcpad, fstop);
  }
  if (ok) {
    // Recorded only on success, so a failed seek sent again with the same number is tried again.
    // Access is atomic because the duplicate check above runs before the stream lock is taken.
    g_atomic_int_set (&src->last_seek_seqnum, gint (seqnum));
    tvx_segment_copy_into (&seeked, &src->segment);
    // The next pass of `loop` sends the new segment with this number, and a later EOS repeats it.
    src->segment_seqnum = seqnum;
    src->need_segment = TRUE;
    src->discont = TRUE;
    if (src->segment.format == TVX_FORMAT_BYTES)
      src->offset = src->segment.start;
    else
      src->offset = 0;
    if (src->segment.format == TVX_FORMAT_TIME || src->segment.format == TVX_FORMAT_BYTES)
      src->segment.position = src->segment.start;
  }
  // If set_flushing ran in the meantime the pad is being shut down, and restarting the task would
  // work against that. Otherwise the task restarts even after a failed seek, since it was stopped
  // above. Its first pass cannot begin until the stream lock is released.
  gboolean active;
  {
    ObjectLock guard (TVX_OBJECT (src));
    active = !src->flushing;
  }
  if (active)
    tvx_pad_start_task (src->srcpad, loop, src, nullptr);
  TVX_PAD_STREAM_UNLOCK (src->srcpad);
  return ok;
}

// Owns the event in each branch: do_seek releases a seek, the others are released here. The four
// accepted types need no action and answer TRUE, while other events are reported as unhandled.
gboolean
src_event (TvxPad *, TvxObject *parent, TvxEvent *event) noexcept
{
  auto *src = reinterpret_cast<SrcBase *> (parent);
  switch (TVX_EVENT_TYPE (event)) {
  case TVX_EVENT_SEEK:
    return do_seek (src, event);
  case TVX_EVENT_RECONFIGURE:
  case TVX_EVENT_LATENCY:
  case TVX_EVENT_QOS:
  case TVX_EVENT_NAVIGATION:
    tvx_event_unref (event);
    return TRUE;
  default:
    tvx_event_unref (event);
    return FALSE;
  }
}

gboolean
src_query (TvxPad *pad, TvxObject *parent, TvxQuery *query) noexcept
{
  auto *src = reinterpret_cast<SrcBase *> (parent);
  SrcBaseClass *klass = klass_of (src);
  switch (TVX_QUERY_TYPE (query)) {
  case TVX_QUERY_SCHEDULING: {
    gboolean seekable = klass->is_seekable && klass->is_seekable (src);
    // The three numbers are a minimum size of 1, no maximum and no alignment, so a pulling peer
    // may ask for ranges of its choice.
    tvx_query_set_scheduling (query, seekable ? TVX_SCHEDULING_FLAG_SEEKABLE : TvxSchedulingFlags (0), 1, -1, 0);
    tvx_query_add_scheduling_mode (query, TVX_PAD_MODE_PUSH);
    if (klass->can_pull && klass->can_pull (src))
      tvx_query_add_scheduling_mode (query, TVX_PAD_MODE_PULL);
    return TRUE;
  }
  case TVX_QUERY_POSITION: {
    TvxFormat format;
    tvx_query_parse_position (query, &format, nullptr);
    // The stream lock keeps `loop` and do_seek from changing the segment between the format test
    // and reading the position.
    TVX_PAD_STREAM_LOCK (pad);
    gboolean ok = format == src->segment.format;
    if (ok)
      tvx_query_set_position (query, format, gint64 (src->segment.position));
    TVX_PAD_STREAM_UNLOCK (pad);
    return ok;
  }
  case TVX_QUERY_DURATION: {
    TvxFormat format;
    tvx_query_parse_duration (query, &format, nullptr);
    if (format != src->segment.format || !klass->get_size)
      return FALSE;
    gint64 size = klass->get_size (src);
    // A negative size means the subclass does not know it, so the query fails rather than
    // reporting a false duration.
    if (size < 0)
      return FALSE;
    tvx_query_set_duration (query, format, size);
    return TRUE;
  }
  case TVX_QUERY_SEEKING: {
    TvxFormat format;
    tvx_query_parse_seeking (query, &format, nullptr, nullptr, nullptr);
    // The query itself succeeds even when seeking is impossible; the answer is in the flag. An end
    // of -1 stands for unknown.
    gboolean seekable = format == src->segment.format && klass->is_seekable && klass->is_seekable (src);
    tvx_query_set_seeking (query, format, seekable, 0, klass->get_size ? klass->get_size (src) : -1);
    return TRUE;
  }
  case TVX_QUERY_LATENCY: {
    gboolean live;
    {
      ObjectLock guard (TVX_OBJECT (src));
      live = src->is_live;
    }
    tvx_query_set_latency (query, live, 0, TVX_CLOCK_TIME_NONE);
    return TRUE;
  }
  default:
    return tvx_pad_query_default (pad, parent, query);
  }
}

// Sets the flags `loop` waits on before chaining up. Going to PLAYING wakes a live source; leaving
// it takes effect at the next pass, so a `create` already running is not interrupted.
TvxStateChangeReturn
change_state (TvxElement *element, TvxStateChange transition) noexcept
{
  auto *src = reinterpret_cast<SrcBase *> (element);
  gboolean live;
  {
    ObjectLock guard (TVX_OBJECT (src));
    live = src->is_live;
    if (transition == TVX_STATE_CHANGE_PAUSED_TO_PLAYING) {
      src->playing = TRUE;
      g_cond_broadcast (&src->live_cond);
    } else if (transition == TVX_STATE_CHANGE_PLAYING_TO_PAUSED) {
      src->playing = FALSE;
    }
  }
  // Done before the parent handles the transition, so a live wait has already been released when
  // the pads are shut down.
  if (transition == TVX_STATE_CHANGE_PAUSED_TO_READY)
    set_flushing (src);
  TvxStateChangeReturn ret = TVX_ELEMENT_CLASS (src_parent_class)->change_state (element, transition);
  if (ret == TVX_STATE_CHANGE_FAILURE)
    return ret;
  // A live source makes no data in PAUSED, so sinks must not wait for a first buffer; NO_PREROLL
  // says so. A failure of the parent has already been returned and is not hidden by this.
  if (live && (transition == TVX_STATE_CHANGE_READY_TO_PAUSED ||
               transition == TVX_STATE_CHANGE_PLAYING_TO_PAUSED))
    return TVX_STATE_CHANGE_NO_PREROLL;
  return ret;
}

void
set_property (GObject *object, guint id, const GValue *value, GParamSpec *pspec) noexcept
{
  auto *src = reinterpret_cast<SrcBase *> (object);
  ObjectLock guard (TVX_OBJECT (src));
  switch (id) {
  case PROP_NUM_BUFFERS:
    src->num_buffers = g_value_get_int (value);
    break;
  case PROP_IS_LIVE:
    src->is_live = g_value_get_boolean (value);
    break;
  case PROP_FORMAT:
    src->format = TvxFormat (g_value_get_enum (value));
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID (object, id, pspec);
  }
}

void
get_property (GObject *object, guint id, GValue *value, GParamSpec *pspec) noexcept
{
  auto *src = reinterpret_cast<SrcBase *> (object);
  ObjectLock guard (TVX_OBJECT (src));
  switch (id) {
  case PROP_NUM_BUFFERS:
    g_value_set_int (value, src->num_buffers);
    break;
  case PROP_IS_LIVE:
    g_value_set_boolean (value, src->is_live);
    break;
  case PROP_FORMAT:
    g_value_set_enum (value, src->format);
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID (object, id, pspec);
  }
}

void
finalize (GObject *object) noexcept
{
  auto *src = reinterpret_cast<SrcBase *> (object);
  g_cond_clear (&src->live_cond);
  G_OBJECT_CLASS (src_parent_class)->finalize (object);
}

// Runs once for the base class. Keeping the parent class here lets change_state and finalize chain
// up to the element class rather than to themselves when called on a subclass instance.
void
class_init (gpointer g_class, gpointer) noexcept
{
  src_parent_class = g_type_class_peek_parent (g_class);
  GObjectClass *gobject_class = G_OBJECT_CLASS (g_class);
  gobject_class->set_property = set_property;
  gobject_class->get_property = get_property;
  gobject_class->finalize = finalize;
  TVX_ELEMENT_CLASS (g_class)->change_state = change_state;
  auto flags = GParamFlags (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
  g_object_class_install_property (gobject_class, PROP_NUM_BUFFERS,
      g_param_spec_int ("num-buffers", "num-buffers", "Number of buffers to output before sending EOS (-1 = unlimited)",
                        -1, G_MAXINT, -1, flags));
  g_object_class_install_property (gobject_class, PROP_IS_LIVE,
      g_param_spec_boolean ("is-live", "Is live", "Whether to act as a live source", FALSE, flags));
  g_object_class_install_property (gobject_class, PROP_FORMAT,
      g_param_spec_enum ("format", "Format", "The format of the segment events and seeks", TVX_TYPE_FORMAT,
                         TVX_FORMAT_BYTES, flags));
}

void
instance_init (GTypeInstance *instance, gpointer g_class) noexcept
{
  auto *src = reinterpret_cast<SrcBase *> (instance);
  // The properties are not construct properties, so these values have to be set by hand and agree
  // with the defaults declared in class_init.
  src->num_buffers = -1;
  src->format = TVX_FORMAT_BYTES;
  g_cond_init (&src->live_cond);
  tvx_segment_init (&src->segment, TVX_FORMAT_BYTES);
  // `g_class` is the class of the type being created, so a "src" template added by the subclass is
  // found here; without one a plain source pad is made.
  TvxPadTemplate *templ = tvx_element_class_get_pad_template (TVX_ELEMENT_CLASS (g_class), "src");
  src->srcpad = templ ? tvx_pad_new_from_template (templ, "src") : tvx_pad_new ("src", TVX_PAD_SRC);
  tvx_pad_set_activatemode_function_full (src->srcpad, activate_mode, nullptr, nullptr);
  tvx_pad_set_event_function_full (src->srcpad, src_event, nullptr, nullptr);
  tvx_pad_set_query_function_full (src->srcpad, src_query, nullptr, nullptr);
  tvx_pad_set_getrange_function_full (src->srcpad, get_range, nullptr, nullptr);
  tvx_element_add_pad (TVX_ELEMENT_CAST (src), src->srcpad);
  TVX_OBJECT_FLAG_SET (src, TVX_ELEMENT_FLAG_SOURCE);
}

} // namespace

// Registers the type once even when several threads ask at the same time; later callers get the
// stored id. The type is abstract, so only subclasses can be instantiated.
GType
src_base_get_type () noexcept
{
  static gsize type = 0;
  if (g_once_init_enter (&type)) {
    GTypeInfo info{};
    info.class_size = sizeof (SrcBaseClass);
    info.class_init = class_init;
    info.instance_size = sizeof (SrcBase);
    info.instance_init = instance_init;
    GType t = g_type_register_static (TVX_TYPE_ELEMENT, "TvxCoreSrcBase", &info, G_TYPE_FLAG_ABSTRACT);
    g_once_init_leave (&type, t);
  }
  return type;
}

} // namespace tvx::core
