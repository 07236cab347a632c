/* identity: passes buffers and events through unchanged, in place; can drop
 * buffers at random, sleep per buffer, sync on the clock, fail after N
 * buffers, merge segments into one, and signal each buffer ("handoff"). */
#include "tvx-coreelements.hh"

#include <tvx/base/tvx-base-transform.h>

namespace {

// The instance mixes three kinds of state: settings written by set_property, cached answers read
// without the lock, and run state reset by identity_change_state on the way from READY to PAUSED.
struct TvxIdentity {
  // Must stay the first member: the code casts freely between the base type and TvxIdentity with
  // reinterpret_cast.
  TvxBaseTransform parent;
  /* under the object lock */
  gfloat drop_probability;
  guint sleep_time;
  // signal_handoffs is written atomically as well as under the lock, since the plain path in
  // identity_transform_ip reads it without locking.
  gboolean single_segment, signal_handoffs, silent, sync, check_imperfect_timestamp;
  gint error_after;
  gint datarate;
  /* also written atomically, read per buffer without the lock: TRUE while
   * no property but signal-handoffs acts on buffers */
  gint plain;
  /* whether "handoff" has a handler: -1 not known yet, 0 no, 1 yes;
   * atomic, reset when streaming starts and when signal-handoffs is set */
  gint handoff_known;
  /* streaming thread */
  guint handoff_polls;
  // Counts only buffers that arrive while error_after is 0 or more; those taking the plain path
  // are not counted.
  gint error_after_counter;
  // Set once the open segment has gone downstream in single-segment mode; later TIME segments then
  // only update `segment`.
  gboolean segment_sent;
  TvxSegment segment; /* the real one, in single-segment mode */
  TvxClockTime prev_end;
  GCond cond;
  // Shared between threads, so read and written under the object lock; TRUE makes a sync wait end
  // and its buffer return FLUSHING.
  gboolean flushing;
  // Non-null only while identity_transform_ip waits on the clock. Guarded by the object lock, so
  // that a flush or a state change can unschedule the wait from another thread.
  TvxClockID clock_id;
};
struct TvxIdentityClass {
  TvxBaseTransformClass parent_class;
};

// Property ids start after PROP_0 because GObject reserves id 0.
enum {
  PROP_0, PROP_DROP_PROBABILITY, PROP_SLEEP_TIME, PROP_SINGLE_SEGMENT, PROP_SIGNAL_HANDOFFS, PROP_SILENT,
  PROP_SYNC, PROP_CHECK_IMPERFECT_TIMESTAMP, PROP_ERROR_AFTER, PROP_DATARATE
};
// Filled in once by identity_class_init and shared by all instances.
guint handoff_signal = 0;

TvxStaticPadTemplate sink_template =
    TVX_STATIC_PAD_TEMPLATE ("sink", TVX_PAD_SINK, TVX_PAD_ALWAYS, TVX_STATIC_CAPS_ANY);
TvxStaticPadTemplate src_template =
    TVX_STATIC_PAD_TEMPLATE ("src", TVX_PAD_SRC, TVX_PAD_ALWAYS, TVX_STATIC_CAPS_ANY);

// Also defines identity_parent_class, through which the overrides below chain up, and expects
// identity_init and identity_class_init under exactly these names.
G_DEFINE_TYPE (TvxIdentity, identity, TVX_TYPE_BASE_TRANSFORM)

/* Whether "handoff" has a handler to call. GLib answers only under its one
 * global signal lock, which costs what an emission without handler costs,
 * so the answer is kept: asked again when streaming starts, when
 * signal-handoffs is set, every 16th buffer while none was connected and
 * every 256th while one was. A handler connected while buffers flow is
 * called from the 16th buffer on at the latest. Streaming thread. */
bool
handoff_wanted (TvxIdentity *self) noexcept
{
  // Never reset, so the first poll after a handler connects comes 1 to 16 buffers later. Unsigned
  // wrap-around is harmless: 2^32 is a multiple of both 16 and 256.
  guint n = ++self->handoff_polls;
  gint known = g_atomic_int_get (&self->handoff_known);
  // With no handler known, n = 17 to 31 reuse the cached 0 and n = 32 asks GLib again. A stale 1
  // costs little: the emissions until the next poll reach nobody.
  if (known < 0 || (known == 0 && (n & 15) == 0) || (known == 1 && (n & 255) == 0)) {
    // The final FALSE leaves blocked handlers out, so a handler that is merely blocked counts as
    // none.
    known = g_signal_has_handler_pending (self, handoff_signal, 0, FALSE) ? 1 : 0;
    g_atomic_int_set (&self->handoff_known, known);
  }
  return known == 1;
}

// Order matters here: the failure count comes first, then the random drop, the timestamp rewrite,
// the clock wait, the sleep and last the signal. A dropped buffer therefore still counts towards
// error-after, but is neither delayed nor signalled.
TvxFlowReturn
identity_transform_ip (TvxBaseTransform *trans, TvxBuffer *buffer) noexcept
{
  auto *self = reinterpret_cast<TvxIdentity *> (trans);
  /* the common case takes no lock per buffer */
  if (g_atomic_int_get (&self->plain)) {
    if (g_atomic_int_get (&self->signal_handoffs) && handoff_wanted (self))
      g_signal_emit (self, handoff_signal, 0, buffer);
    return TVX_FLOW_OK;
  }
  gfloat drop;
  guint sleep_time;
  gboolean handoffs, single_segment, sync;
  gint error_after;
  {
    // One snapshot under the lock gives the whole buffer a consistent set of properties. The lock
    // must be gone before the waits and the emission below: a "handoff" handler that sets a
    // property on this element would otherwise deadlock in identity_set_property.
    tvx::ObjectLock guard (TVX_OBJECT_CAST (self));
    drop = self->drop_probability;
    sleep_time = self->sleep_time;
    handoffs = self->signal_handoffs;
    single_segment = self->single_segment;
    sync = self->sync;
    error_after = self->error_after;
  }
  // With error_after = 3 the counter reaches 1, 2, 3 and those buffers pass; the fourth makes it 4
  // > 3 and fails. With 0 the very first buffer fails. A negative value short-circuits, leaving
  // the counter alone.
  if (error_after >= 0 && ++self->error_after_counter > error_after) {
    TVX_ELEMENT_ERROR (self, CORE, FAILED, ("Failed after iterations as requested."), (NULL));
    return TVX_FLOW_ERROR;
  }
  // g_random_double lies in [0, 1), so 1.0 drops every buffer and 0.25 about one in four; at 0 no
  // random number is drawn.
  if (drop > 0.0f && g_random_double () < double (drop))
    return TVX_BASE_TRANSFORM_FLOW_DROPPED;
  // In single-segment mode the segment comes from our own copy, because identity_sink_event keeps
  // TIME segments from the base class. When no segment is needed only the format is set; UNDEFINED
  // keeps both blocks below from reading the other fields.
  TvxSegment segment;
  bool need_segment = single_segment || sync;
  if (single_segment)
    tvx_segment_copy_into (&self->segment, &segment);
  else if (need_segment)
    tvx_base_transform_get_segment (trans, &segment);
  else
    segment.format = TVX_FORMAT_UNDEFINED;
  if (single_segment && segment.format == TVX_FORMAT_TIME) {
    /* one segment downstream: timestamps become running times (the base
     * class made the buffer writable for us) */
    if (TVX_CLOCK_TIME_IS_VALID (TVX_BUFFER_PTS (buffer)))
      TVX_BUFFER_PTS (buffer) = tvx_segment_to_running_time (&segment, TVX_FORMAT_TIME, TVX_BUFFER_PTS (buffer));
    // PTS and DTS are converted independently, so a buffer carrying only one of them is still
    // handled, and an unset one stays unset.
    if (TVX_CLOCK_TIME_IS_VALID (TVX_BUFFER_DTS (buffer)))
      TVX_BUFFER_DTS (buffer) = tvx_segment_to_running_time (&segment, TVX_FORMAT_TIME, TVX_BUFFER_DTS (buffer));
  }
  // PTS is checked again because the conversion above may have replaced it with an invalid time;
  // such a buffer goes on without waiting.
  if (sync && segment.format == TVX_FORMAT_TIME && TVX_CLOCK_TIME_IS_VALID (TVX_BUFFER_PTS (buffer))) {
    TVX_OBJECT_LOCK (self);
    TvxClock *clock = TVX_ELEMENT_CAST (self)->clock;
    // In single-segment mode PTS already is a running time, and converting it twice would shift it
    // twice. Otherwise, at rate 1 with a segment starting at 10 s and base 0, a PTS of 12 s gives
    // 2 s; with a base_time of 100 s the wait ends at clock time 102 s.
    TvxClockTime rt = single_segment ? TVX_BUFFER_PTS (buffer)
                                     : tvx_segment_to_running_time (&segment, TVX_FORMAT_TIME,
                                                                    TVX_BUFFER_PTS (buffer));
    // The flushing test and the storing of clock_id share one locked section. A flush from another
    // thread thus either is seen here, before any wait starts, or finds clock_id set and
    // unschedules it.
    if (clock && !self->flushing && TVX_CLOCK_TIME_IS_VALID (rt)) {
      TvxClockID id = tvx_clock_new_single_shot_id (clock, rt + TVX_ELEMENT_CAST (self)->base_time);
      self->clock_id = id;
      // The wait runs unlocked, or the flush that should end it could not take the lock.
      TVX_OBJECT_UNLOCK (self);
      tvx_clock_id_wait (id, nullptr);
      TVX_OBJECT_LOCK (self);
      // Cleared under the lock before the unref, so that no other thread unschedules an id already
      // released.
      self->clock_id = nullptr;
      tvx_clock_id_unref (id);
    }
    // The wait's result is ignored; this flag tells a wait cut short by a flush from one that ran
    // its course. It is read even when no wait took place.
    gboolean flushing = self->flushing;
    TVX_OBJECT_UNLOCK (self);
    if (flushing)
      return TVX_FLOW_FLUSHING;
  }
  // Microseconds, added on top of any clock wait.
  if (sleep_time)
    g_usleep (sleep_time);
  // Last, so that handlers see the buffer with its final timestamps and after its delays.
  if (handoffs && handoff_wanted (self))
    g_signal_emit (self, handoff_signal, 0, buffer);
  return TVX_FLOW_OK;
}

// Consumes the event itself only for TIME segments in single-segment mode; everything else is
// handed on to the base class.
gboolean
identity_sink_event (TvxBaseTransform *trans, TvxEvent *event) noexcept
{
  auto *self = reinterpret_cast<TvxIdentity *> (trans);
  auto *parent_class = TVX_BASE_TRANSFORM_CLASS (identity_parent_class);
  switch (TVX_EVENT_TYPE (event)) {
  case TVX_EVENT_SEGMENT: {
    const TvxSegment *segment;
    tvx_event_parse_segment (event, &segment);
    gboolean single;
    {
      tvx::ObjectLock guard (TVX_OBJECT_CAST (self));
      single = self->single_segment;
    }
    if (single && segment->format == TVX_FORMAT_TIME) {
      /* the first becomes an open TIME segment from 0; the rest are dropped */
      /* the real segment stays here for the running times */
      tvx_segment_copy_into (segment, &self->segment);
      // The copy above has to come before this test: dropped segments must still update the
      // mapping, or later buffers would get running times computed from the first segment.
      if (self->segment_sent) {
        tvx_event_unref (event);
        return TRUE;
      }
      self->segment_sent = TRUE;
      TvxSegment open;
      tvx_segment_init (&open, TVX_FORMAT_TIME);
      TvxEvent *ev = tvx_event_new_segment (&open);
      // The replacement keeps the original's sequence number, so it can still be matched to the
      // event it stands in for.
      tvx_event_set_seqnum (ev, tvx_event_get_seqnum (event));
      tvx_event_unref (event);
      return tvx_pad_push_event (tvx_base_transform_get_src_pad (trans), ev);
    }
    break;
  }
  // The flag is set before the unschedule, both under the lock, so the woken streaming thread
  // finds it TRUE. The guard ends with this block, so the base class is called without the lock.
  case TVX_EVENT_FLUSH_START: {
    tvx::ObjectLock guard (TVX_OBJECT_CAST (self));
    self->flushing = TRUE;
    if (self->clock_id)
      tvx_clock_id_unschedule (self->clock_id);
    break;
  }
  case TVX_EVENT_FLUSH_STOP: {
    tvx::ObjectLock guard (TVX_OBJECT_CAST (self));
    self->flushing = FALSE;
    break;
  }
  default:
    break;
  }
  return parent_class->sink_event (trans, event);
}

// Both branches do their work before chaining up: going up, the state is fresh before the base
// class proceeds; going down, a clock wait is released first, since the base class may have to
// wait for the streaming thread.
TvxStateChangeReturn
identity_change_state (TvxElement *element, TvxStateChange transition) noexcept
{
  auto *self = reinterpret_cast<TvxIdentity *> (element);
  if (transition == TVX_STATE_CHANGE_READY_TO_PAUSED) {
    tvx::ObjectLock guard (TVX_OBJECT_CAST (self));
    g_atomic_int_set (&self->handoff_known, -1);
    self->error_after_counter = 0;
    self->segment_sent = FALSE;
    tvx_segment_init (&self->segment, TVX_FORMAT_UNDEFINED);
    // Undoes the TRUE left by the previous PAUSED to READY; without it every synced buffer of the
    // new run would return FLUSHING.
    self->flushing = FALSE;
  } else if (transition == TVX_STATE_CHANGE_PAUSED_TO_READY) {
    tvx::ObjectLock guard (TVX_OBJECT_CAST (self));
    self->flushing = TRUE;
    if (self->clock_id)
      tvx_clock_id_unschedule (self->clock_id);
  }
  return TVX_ELEMENT_CLASS (identity_parent_class)->change_state (element, transition);
}

/* Object lock held. */
void
update_plain (TvxIdentity *self) noexcept
{
  // signal_handoffs is left out on purpose, as the plain path handles it itself. A property that
  // makes identity_transform_ip act on buffers has to be added to this condition, or the plain
  // path would skip it.
  g_atomic_int_set (&self->plain, self->drop_probability <= 0.0f && self->sleep_time == 0 && !self->single_segment
                                      && !self->sync && self->error_after < 0);
}

void
identity_set_property (GObject *object, guint id, const GValue *value, GParamSpec *pspec) noexcept
{
  auto *self = reinterpret_cast<TvxIdentity *> (object);
  // Held for the whole switch and update_plain, so `plain` always matches the values stored with
  // it.
  tvx::ObjectLock guard (TVX_OBJECT_CAST (self));
  switch (id) {
  case PROP_DROP_PROBABILITY: self->drop_probability = g_value_get_float (value); break;
  case PROP_SLEEP_TIME: self->sleep_time = g_value_get_uint (value); break;
  case PROP_SINGLE_SEGMENT: self->single_segment = g_value_get_boolean (value); break;
  case PROP_SIGNAL_HANDOFFS:
    g_atomic_int_set (&self->signal_handoffs, g_value_get_boolean (value));
    // Forces handoff_wanted to ask GLib at the next buffer instead of up to 256 buffers later.
    g_atomic_int_set (&self->handoff_known, -1);
    break;
  case PROP_SILENT: self->silent = g_value_get_boolean (value); break;
  case PROP_SYNC: self->sync = g_value_get_boolean (value); break;
  case PROP_CHECK_IMPERFECT_TIMESTAMP: self->check_imperfect_timestamp = g_value_get_boolean (value); break;
  case PROP_ERROR_AFTER: self->error_after = g_value_get_int (value); break;
  case PROP_DATARATE: self->datarate = g_value_get_int (value); break;
  default: G_OBJECT_WARN_INVALID_PROPERTY_ID (object, id, pspec);
  }
  update_plain (self);
}

void
identity_get_property (GObject *object, guint id, GValue *value, GParamSpec *pspec) noexcept
{
  auto *self = reinterpret_cast<TvxIdentity *> (object);
  tvx::ObjectLock guard (TVX_OBJECT_CAST (self));
  switch (id) {
  case PROP_DROP_PROBABILITY: g_value_set_float (value, self->drop_probability); break;
  case PROP_SLEEP_TIME: g_value_set_uint (value, self->sleep_time); break;
  case PROP_SINGLE_SEGMENT: g_value_set_boolean (value, self->single_segment); break;
  case PROP_SIGNAL_HANDOFFS: g_value_set_boolean (value, self->signal_handoffs); break;
  case PROP_SILENT: g_value_set_boolean (value, self->silent); break;
  case PROP_SYNC: g_value_set_boolean (value, self->sync); break;
  case PROP_CHECK_IMPERFECT_TIMESTAMP: g_value_set_boolean (value, self->check_imperfect_timestamp); break;
  case PROP_ERROR_AFTER: g_value_set_int (value, self->error_after); break;
  case PROP_DATARATE: g_value_set_int (value, self->datarate); break;
  default: G_OBJECT_WARN_INVALID_PROPERTY_ID (object, id, pspec);
  }
}

void
identity_finalize (GObject *object) noexcept
{
  g_cond_clear (&reinterpret_cast<TvxIdentity *> (object)->cond);
  G_OBJECT_CLASS (identity_parent_class)->finalize (object);
}

void
identity_class_init (TvxIdentityClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  TvxElementClass *element_class = TVX_ELEMENT_CLASS (klass);
  gobject_class->set_property = identity_set_property;
  gobject_class->get_property = identity_get_property;
  gobject_class->finalize = identity_finalize;
  element_class->change_state = identity_change_state;
  klass->parent_class.transform_ip = identity_transform_ip;
  klass->parent_class.sink_event = identity_sink_event;
  // identity_init turns passthrough on, yet all per-buffer work sits in transform_ip, so it has to
  // be called in that mode too.
  klass->parent_class.transform_ip_on_passthrough = TRUE;
  klass->parent_class.passthrough_on_same_caps = TRUE;
  tvx_element_class_add_static_pad_template (element_class, &sink_template);
  tvx_element_class_add_static_pad_template (element_class, &src_template);
  tvx_element_class_set_static_metadata (element_class, "Identity", "Generic",
                                         "Passes buffers and events through unchanged", "Tavrix developers");
  auto flags = GParamFlags (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
  g_object_class_install_property (gobject_class, PROP_DROP_PROBABILITY,
      g_param_spec_float ("drop-probability", "Drop Probability", "Probability that a buffer is dropped",
                          0.0f, 1.0f, 0.0f, flags));
  g_object_class_install_property (gobject_class, PROP_SLEEP_TIME,
      g_param_spec_uint ("sleep-time", "Sleep time", "Microseconds to wait per buffer", 0, G_MAXUINT,
                         0, flags));
  g_object_class_install_property (gobject_class, PROP_SINGLE_SEGMENT,
      g_param_spec_boolean ("single-segment", "Single Segment",
                            "Turn timestamps into running times and send a single segment", FALSE, flags));
  g_object_class_install_property (gobject_class, PROP_SIGNAL_HANDOFFS,
      g_param_spec_boolean ("signal-handoffs", "Signal handoffs", "Emit \"handoff\" for every buffer",
                            TRUE, flags));
  g_object_class_install_property (gobject_class, PROP_SILENT,
      g_param_spec_boolean ("silent", "silent", "silent", TRUE, flags));
  g_object_class_install_property (gobject_class, PROP_SYNC,
      g_param_spec_boolean ("sync", "Synchronize", "Wait for each buffer's time on the clock", FALSE, flags));
  g_object_class_install_property (gobject_class, PROP_CHECK_IMPERFECT_TIMESTAMP,
      g_param_spec_boolean ("check-imperfect-timestamp", "Check for discontiguous timestamps",
                            "Check that timestamps and durations follow on", FALSE, flags));
  g_object_class_install_property (gobject_class, PROP_ERROR_AFTER,
      g_param_spec_int ("error-after", "Error After", "Fail after this many buffers (-1: never)", -1, G_MAXINT, -1, flags));
  g_object_class_install_property (gobject_class, PROP_DATARATE,
      g_param_spec_int ("datarate", "Datarate", "Bytes per second to pace buffers at (0: off)",
                        0, G_MAXINT, 0, flags));
  // Class offset 0 means there is no default handler, so skipping the emission when nobody is
  // connected loses nothing. STATIC_SCOPE passes the buffer without a copy or extra reference; a
  // handler that keeps it must take its own.
  handoff_signal = g_signal_new ("handoff", G_TYPE_FROM_CLASS (klass), G_SIGNAL_RUN_LAST, 0, nullptr, nullptr,
                                 nullptr, G_TYPE_NONE, 1, TVX_TYPE_BUFFER | G_SIGNAL_TYPE_STATIC_SCOPE);
}

void
identity_init (TvxIdentity *self)
{
  // GObject zeroes the instance and does not apply these param spec defaults itself, so each
  // non-zero one is repeated here and must match identity_class_init. A left-out error_after would
  // be 0 and fail the first buffer.
  self->signal_handoffs = TRUE;
  self->handoff_known = -1;
  self->silent = TRUE;
  self->error_after = -1;
  // Set by hand because update_plain runs only from identity_set_property; it must agree with the
  // defaults above.
  self->plain = TRUE;
  self->prev_end = TVX_CLOCK_TIME_NONE;
  g_cond_init (&self->cond);
  tvx_segment_init (&self->segment, TVX_FORMAT_UNDEFINED);
  tvx_base_transform_set_passthrough (TVX_BASE_TRANSFORM (self), TRUE);
  tvx_base_transform_set_gap_aware (TVX_BASE_TRANSFORM (self), TRUE);
}

} // namespace

// The type function made by G_DEFINE_TYPE sits in the anonymous namespace; this wrapper makes it
// reachable from other source files.
GType
tvx_identity_get_type (void)
{
  return identity_get_type ();
}
