/* TvxPipeline: the top-level bin with the application's bus. It selects a
 * clock on PAUSED -> PLAYING (a fixed one, one its elements provide, else the
 * system clock), gives every element the base time (clock time at running
 * time 0), keeps the running time across pauses in its start time, and
 * answers the position, duration, segment and latency queries. */
#include "tvx-pipeline.h"
#include "tvx-system-clock.h"
#include "tvx-element-private.hh"


// Hooks clock, bus and latency handling into the state changes and messages of the parent bin
// class. Work for going up (bus, start time, clock, base time) runs before the parent's
// change_state, and work for going down runs after it. Clock changes are deferred: the setters and
// the clock-lost message only raise update_clock, which the next PAUSED to PLAYING reads. Start
// time and base time are computed from each other, start time on pausing and base time on
// resuming. Shared fields are touched under the object lock, which is released before references
// are dropped, notifications sent or the parent class called.
struct TvxPipelinePrivate {
  /* below: under the object lock */
  bool auto_flush_bus = true;
  // TVX_CLOCK_TIME_NONE means no override, so pipeline_do_latency leaves the work to the parent
  // class.
  TvxClockTime latency = TVX_CLOCK_TIME_NONE;
  bool update_clock = true; /* select a clock again at the next PLAYING */
  // Rate of the last seek event sent through the pipeline, 1.0 before the first one;
  // pipeline_query falls back on it.
  gdouble seek_rate = 1.0;
};

// GObject reserves property id 0, so PROP_0 only fills the slot and props[0] stays null.
enum { PROP_0, PROP_DELAY, PROP_AUTO_FLUSH_BUS, PROP_LATENCY, N_PROPS };
static GParamSpec *props[N_PROPS];

G_DEFINE_TYPE_WITH_PRIVATE (TvxPipeline, tvx_pipeline, TVX_TYPE_BIN)

namespace {

TvxPipelinePrivate *
priv_of (TvxPipeline *pipeline) noexcept
{
  return static_cast<TvxPipelinePrivate *> (tvx_pipeline_get_instance_private (pipeline));
}

// The first switch prepares what the elements need before the parent class moves them, and the
// second one cleans up after they have moved. The parent's result is returned unchanged.
TvxStateChangeReturn
pipeline_change_state (TvxElement *element, TvxStateChange transition) noexcept
{
  TvxPipeline *pipeline = TVX_PIPELINE (element);
  TvxPipelinePrivate *priv = priv_of (pipeline);

  switch (transition) {
  // Undoes the flushing state that READY to NULL may have left on the bus, before the parent class
  // starts the elements, so that messages they post on the way up are not discarded.
  case TVX_STATE_CHANGE_NULL_TO_READY: {
    tvx::RefPtr<TvxBus> bus = tvx::take_ref (tvx_element_get_bus (element));
    if (bus)
      tvx_bus_set_flushing (bus.get (), FALSE);
    break;
  }
  case TVX_STATE_CHANGE_READY_TO_PAUSED: {
    /* running time starts from 0 */
    tvx::ObjectLock guard (TVX_OBJECT (pipeline));
    element->start_time = 0;
    // Forces a fresh choice for each new run, since the elements that can provide a clock may have
    // changed since the last one.
    priv->update_clock = true;
    break;
  }
  case TVX_STATE_CHANGE_PAUSED_TO_PLAYING: {
    bool select;
    {
      // The guard has its own scope because tvx_pipeline_get_pipeline_clock below takes the same
      // object lock.
      tvx::ObjectLock guard (TVX_OBJECT (pipeline));
      select = priv->update_clock || element->clock == nullptr;
    }
    tvx::RefPtr<TvxClock> clock;
    bool new_clock = false;
    if (select) {
      clock = tvx::take_ref (tvx_pipeline_get_pipeline_clock (pipeline));
      tvx::RefPtr<TvxClock> old = tvx::take_ref (tvx_element_get_clock (element));
      // The old clock's reference is still held here, so its address can not have been reused by
      // another clock and comparing the pointers is enough.
      new_clock = clock.get () != old.get ();
      tvx_element_set_clock (element, clock.get ());
      tvx::ObjectLock guard (TVX_OBJECT (pipeline));
      priv->update_clock = false;
    } else {
      clock = tvx::take_ref (tvx_element_get_clock (element));
    }
    // The clock is null when tvx_pipeline_use_clock was given NULL. Then no message is posted, and
    // the base time below is left as it was.
    if (new_clock && clock)
      tvx_element_post_message (element, tvx_message_new_new_clock (TVX_OBJECT (pipeline), clock.get ()));
    if (clock) {
      /* running time goes on from where it was paused */
      TvxClockTime now = tvx_clock_get_time (clock.get ());
      tvx::ObjectLock guard (TVX_OBJECT (pipeline));
      TvxClockTime start = TVX_CLOCK_TIME_IS_VALID (element->start_time) ? element->start_time : 0;
      // Running time is clock time minus base time. With no delay, a first start at clock time 100
      // s has start 0 and gives base 100 s. If the pipeline was paused at running time 4 s and
      // resumes at clock time 150 s, base becomes 146 s, so running time continues at 4 s. This
      // must come before the parent's change_state, so that the elements enter PLAYING with the
      // new value.
      element->base_time = TvxClockTimeDiff (now - start + pipeline->delay);
    }
    break;
  }
  default:
    break;
  }

  TvxStateChangeReturn ret =
      TVX_ELEMENT_CLASS (tvx_pipeline_parent_class)->change_state (element, transition);

  switch (transition) {
  case TVX_STATE_CHANGE_PLAYING_TO_PAUSED: {
    tvx::RefPtr<TvxClock> clock = tvx::take_ref (tvx_element_get_clock (element));
    if (clock) {
      TvxClockTime now = tvx_clock_get_time (clock.get ());
      tvx::ObjectLock guard (TVX_OBJECT (pipeline));
      TvxClockTime base = TvxClockTime (element->base_time);
      // Saves the running time reached: base 100 s and a pause at 104 s store 4 s, which the next
      // PLAYING subtracts again. A delay can put the base ahead of the clock; with base 105 s and
      // a pause at 102 s the unsigned subtraction would wrap, so 0 is stored.
      element->start_time = now > base ? now - base : 0;
    }
    break;
  }
  // Runs after the parent class has taken the elements down, so that messages posted during the
  // shutdown are covered by the flush too. With auto_flush_bus off they stay readable by the
  // application.
  case TVX_STATE_CHANGE_READY_TO_NULL: {
    bool flush;
    {
      tvx::ObjectLock guard (TVX_OBJECT (pipeline));
      flush = priv->auto_flush_bus;
    }
    tvx::RefPtr<TvxBus> bus = tvx::take_ref (tvx_element_get_bus (element));
    if (flush && bus)
      tvx_bus_set_flushing (bus.get (), TRUE);
    break;
  }
  default:
    break;
  }
  return ret;
}

// Notes the rate of a seek for later segment queries, then lets the parent class deliver the
// event. The event is parsed first because it is given away in that call.
gboolean
pipeline_send_event (TvxElement *element, TvxEvent *event) noexcept
{
  if (TVX_EVENT_TYPE (event) == TVX_EVENT_SEEK) {
    gdouble rate;
    tvx_event_parse_seek (event, &rate, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    tvx::ObjectLock guard (TVX_OBJECT (element));
    priv_of (TVX_PIPELINE (element))->seek_rate = rate;
  }
  return TVX_ELEMENT_CLASS (tvx_pipeline_parent_class)->send_event (element, event);
}

gboolean
pipeline_query (TvxElement *element, TvxQuery *query) noexcept
{
  if (TVX_ELEMENT_CLASS (tvx_pipeline_parent_class)->query (element, query))
    return TRUE;
  if (TVX_QUERY_TYPE (query) == TVX_QUERY_SEGMENT) {
    /* no sink knows: the segment of the last seek, from the start */
    gdouble rate;
    {
      tvx::ObjectLock guard (TVX_OBJECT (element));
      rate = priv_of (TVX_PIPELINE (element))->seek_rate;
    }
    tvx_query_set_segment (query, rate, TVX_FORMAT_TIME, 0, -1);
    return TRUE;
  }
  return FALSE;
}

// Owns the message it is given: each path either unrefs it or passes it on to the parent class.
void
pipeline_handle_message (TvxBin *bin, TvxMessage *message) noexcept
{
  TvxPipeline *pipeline = TVX_PIPELINE (bin);
  switch (TVX_MESSAGE_TYPE (message)) {
  case TVX_MESSAGE_RESET_TIME: {
    /* a flush restarted the running time */
    TvxClockTime running_time = 0;
    tvx_message_parse_reset_time (message, &running_time);
    // Stored as the start time, so the next PAUSED to PLAYING computes a base time that makes
    // running time continue from this value. The message is consumed here and does not reach the
    // parent handler.
    tvx_element_set_start_time (TVX_ELEMENT_CAST (pipeline), running_time);
    tvx_message_unref (message);
    return;
  }
  case TVX_MESSAGE_CLOCK_LOST: {
    TvxClock *lost = nullptr;
    tvx_message_parse_clock_lost (message, &lost);
    tvx::ObjectLock guard (TVX_OBJECT (pipeline));
    // Losing a clock that is not in use needs no new choice. For the current one the flag only
    // takes effect at the next PAUSED to PLAYING; the message still goes to the parent class.
    if (lost && lost == TVX_ELEMENT_CAST (pipeline)->clock)
      priv_of (pipeline)->update_clock = true;
    break;
  }
  default:
    break;
  }
  TVX_BIN_CLASS (tvx_pipeline_parent_class)->handle_message (bin, message);
}

// The configured value is copied under the lock and used after it is released, because sending the
// event enters pipeline_send_event and the parent class.
gboolean
pipeline_do_latency (TvxBin *bin) noexcept
{
  TvxPipeline *pipeline = TVX_PIPELINE (bin);
  TvxClockTime configured;
  {
    tvx::ObjectLock guard (TVX_OBJECT (pipeline));
    configured = priv_of (pipeline)->latency;
  }
  if (!TVX_CLOCK_TIME_IS_VALID (configured))
    return TVX_BIN_CLASS (tvx_pipeline_parent_class)->do_latency (bin);
  /* a latency set on the pipeline replaces the queried minimum */
  return tvx_element_send_event (TVX_ELEMENT_CAST (bin), tvx_event_new_latency (configured));
}

// Goes through the public setters, which do the locking and emit the change notification
// themselves.
void
pipeline_set_property (GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec) noexcept
{
  TvxPipeline *pipeline = TVX_PIPELINE (object);
  switch (prop_id) {
  case PROP_DELAY:
    tvx_pipeline_set_delay (pipeline, g_value_get_uint64 (value));
    break;
  case PROP_AUTO_FLUSH_BUS:
    tvx_pipeline_set_auto_flush_bus (pipeline, g_value_get_boolean (value));
    break;
  case PROP_LATENCY:
    tvx_pipeline_set_latency (pipeline, g_value_get_uint64 (value));
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
    break;
  }
}

void
pipeline_get_property (GObject *object, guint prop_id, GValue *value, GParamSpec *pspec) noexcept
{
  TvxPipeline *pipeline = TVX_PIPELINE (object);
  switch (prop_id) {
  case PROP_DELAY:
    g_value_set_uint64 (value, tvx_pipeline_get_delay (pipeline));
    break;
  case PROP_AUTO_FLUSH_BUS:
    g_value_set_boolean (value, tvx_pipeline_get_auto_flush_bus (pipeline));
    break;
  case PROP_LATENCY:
    g_value_set_uint64 (value, tvx_pipeline_get_latency (pipeline));
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
    break;
  }
}

} // namespace

static void
tvx_pipeline_init (TvxPipeline *pipeline)
{
  // GObject hands out zero-filled memory, which would leave auto_flush_bus false and latency 0.
  // Constructing in place applies the member defaults; finalize runs the matching destructor.
  new (priv_of (pipeline)) TvxPipelinePrivate ();
  pipeline->delay = 0;
  pipeline->stream_time = 0;
  TvxBus *bus = tvx_bus_new ();
  tvx_element_set_bus (TVX_ELEMENT_CAST (pipeline), bus);
  g_object_unref (bus);
}

// GObject may run dispose more than once; the pointer is cleared under the lock, so a second run
// finds nothing to release.
static void
tvx_pipeline_dispose (GObject *object) noexcept
{
  TvxPipeline *pipeline = TVX_PIPELINE (object);
  TvxClock *fixed;
  {
    tvx::ObjectLock guard (TVX_OBJECT (pipeline));
    fixed = pipeline->fixed_clock;
    pipeline->fixed_clock = nullptr;
  }
  if (fixed)
    g_object_unref (fixed);
  G_OBJECT_CLASS (tvx_pipeline_parent_class)->dispose (object);
}

// The destructor has to run before chaining up, since the parent finalize ends with the instance
// memory, private data included, being freed.
static void
tvx_pipeline_finalize (GObject *object) noexcept
{
  priv_of (TVX_PIPELINE (object))->~TvxPipelinePrivate ();
  G_OBJECT_CLASS (tvx_pipeline_parent_class)->finalize (object);
}

static void
tvx_pipeline_class_init (TvxPipelineClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  TvxElementClass *element_class = TVX_ELEMENT_CLASS (klass);
  TvxBinClass *bin_class = TVX_BIN_CLASS (klass);
  gobject_class->dispose = tvx_pipeline_dispose;
  gobject_class->finalize = tvx_pipeline_finalize;
  gobject_class->set_property = pipeline_set_property;
  gobject_class->get_property = pipeline_get_property;
  element_class->change_state = pipeline_change_state;
  element_class->send_event = pipeline_send_event;
  element_class->query = pipeline_query;
  bin_class->handle_message = pipeline_handle_message;
  bin_class->do_latency = pipeline_do_latency;

  tvx_element_class_set_static_metadata (element_class, "Pipeline object", "Generic/Bin",
                                         "Complete pipeline object", "Tavrix developers");

  // With G_PARAM_EXPLICIT_NOTIFY, GObject does not emit notify on its own after a set, so each
  // setter compares old and new values and notifies only on a change. The defaults given below
  // repeat those set in tvx_pipeline_init and TvxPipelinePrivate and must be kept equal to them.
  auto flags = GParamFlags (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | G_PARAM_EXPLICIT_NOTIFY);
  props[PROP_DELAY] = g_param_spec_uint64 ("delay", "Delay",
                                           "Time added to the base time when going to PLAYING",
                                           0, G_MAXUINT64, 0, flags);
  props[PROP_AUTO_FLUSH_BUS] = g_param_spec_boolean (
      "auto-flush-bus", "Auto flush bus", "Flushes the bus when going to NULL", TRUE, flags);
  props[PROP_LATENCY] = g_param_spec_uint64 ("latency", "Latency",
                                             "Latency to configure instead of the queried one",
                                             0, G_MAXUINT64, TVX_CLOCK_TIME_NONE, flags);
  g_object_class_install_properties (gobject_class, N_PROPS, props);
}

extern "C" {

/**
 * tvx_pipeline_new:
 * Returns: (transfer floating): a new pipeline
 */
TvxElement *
tvx_pipeline_new (const gchar *name) noexcept
{
  return TVX_ELEMENT_CAST (g_object_new (TVX_TYPE_PIPELINE, "name", name, nullptr));
}

/**
 * tvx_pipeline_get_bus:
 * Returns: (transfer full)
 */
TvxBus *
tvx_pipeline_get_bus (TvxPipeline *pipeline) noexcept
{
  g_return_val_if_fail (TVX_IS_PIPELINE (pipeline), nullptr);
  return tvx_element_get_bus (TVX_ELEMENT_CAST (pipeline));
}

/**
 * tvx_pipeline_get_pipeline_clock:
 * Returns: (transfer full)
 */
TvxClock *
tvx_pipeline_get_pipeline_clock (TvxPipeline *pipeline) noexcept
{
  g_return_val_if_fail (TVX_IS_PIPELINE (pipeline), nullptr);
  {
    tvx::ObjectLock guard (TVX_OBJECT (pipeline));
    // The flag decides, not the pointer: a fixed clock of NULL is a valid choice meaning no clock,
    // and must not fall through to the selection below. The reference is taken under the lock so
    // that a concurrent tvx_pipeline_use_clock can not release the clock first.
    if (TVX_OBJECT_FLAG_IS_SET (pipeline, TVX_PIPELINE_FLAG_FIXED_CLOCK))
      return pipeline->fixed_clock ? TVX_CLOCK (g_object_ref (pipeline->fixed_clock)) : nullptr;
  }
  if (TvxClock *provided = TVX_ELEMENT_GET_CLASS (pipeline)->provide_clock
                               ? TVX_ELEMENT_GET_CLASS (pipeline)->provide_clock (TVX_ELEMENT_CAST (pipeline))
                               : nullptr)
    return provided;
  return tvx_system_clock_obtain ();
}

/**
 * tvx_pipeline_get_clock:
 * Returns: (transfer full) (nullable)
 */
TvxClock *
tvx_pipeline_get_clock (TvxPipeline *pipeline) noexcept
{
  g_return_val_if_fail (TVX_IS_PIPELINE (pipeline), nullptr);
  if (TvxClock *clock = tvx_element_get_clock (TVX_ELEMENT_CAST (pipeline)))
    return clock;
  return tvx_pipeline_get_pipeline_clock (pipeline);
}

/**
 * tvx_pipeline_use_clock:
 * @clock: (nullable)
 */
void
tvx_pipeline_use_clock (TvxPipeline *pipeline, TvxClock *clock) noexcept
{
  g_return_if_fail (TVX_IS_PIPELINE (pipeline));
  g_return_if_fail (clock == nullptr || TVX_IS_CLOCK (clock));
  TvxClock *old;
  {
    tvx::ObjectLock guard (TVX_OBJECT (pipeline));
    // Setting the flag even for NULL is what tells "use no clock" from "choose one". A pipeline
    // already in PLAYING keeps its current clock until it next goes from PAUSED to PLAYING.
    TVX_OBJECT_FLAG_SET (pipeline, TVX_PIPELINE_FLAG_FIXED_CLOCK);
    old = pipeline->fixed_clock;
    pipeline->fixed_clock = clock ? TVX_CLOCK (g_object_ref (clock)) : nullptr;
    priv_of (pipeline)->update_clock = true;
  }
  // Dropping the last reference can run the clock's finalizer, so it happens outside the lock.
  if (old)
    g_object_unref (old);
}

// Sets the element's clock directly, without touching the fixed clock or update_clock. The next
// selection may therefore replace it; tvx_pipeline_use_clock is the call whose choice survives.
gboolean
tvx_pipeline_set_clock (TvxPipeline *pipeline, TvxClock *clock) noexcept
{
  g_return_val_if_fail (TVX_IS_PIPELINE (pipeline), FALSE);
  return tvx_element_set_clock (TVX_ELEMENT_CAST (pipeline), clock);
}

// Reverts tvx_pipeline_use_clock: with the flag cleared, the next selection again asks the
// elements and then falls back on the system clock.
void
tvx_pipeline_auto_clock (TvxPipeline *pipeline) noexcept
{
  g_return_if_fail (TVX_IS_PIPELINE (pipeline));
  TvxClock *old;
  {
    tvx::ObjectLock guard (TVX_OBJECT (pipeline));
    TVX_OBJECT_FLAG_UNSET (pipeline, TVX_PIPELINE_FLAG_FIXED_CLOCK);
    old = pipeline->fixed_clock;
    pipeline->fixed_clock = nullptr;
    priv_of (pipeline)->update_clock = true;
  }
  if (old)
    g_object_unref (old);
}

void
tvx_pipeline_set_auto_flush_bus (TvxPipeline *pipeline, gboolean auto_flush) noexcept
{
  g_return_if_fail (TVX_IS_PIPELINE (pipeline));
  bool changed;
  {
    tvx::ObjectLock guard (TVX_OBJECT (pipeline));
    // Any nonzero gboolean counts as TRUE, so passing 2 while the setting is on is not a change.
    changed = priv_of (pipeline)->auto_flush_bus != (auto_flush != FALSE);
    priv_of (pipeline)->auto_flush_bus = auto_flush != FALSE;
  }
  // Notify handlers may call the getter, which takes the object lock, so this runs after the guard
  // is gone.
  if (changed)
    g_object_notify_by_pspec (G_OBJECT (pipeline), props[PROP_AUTO_FLUSH_BUS]);
}

gboolean
tvx_pipeline_get_auto_flush_bus (TvxPipeline *pipeline) noexcept
{
  g_return_val_if_fail (TVX_IS_PIPELINE (pipeline), FALSE);
  tvx::ObjectLock guard (TVX_OBJECT (pipeline));
  return priv_of (pipeline)->auto_flush_bus;
}

void
tvx_pipeline_set_latency (TvxPipeline *pipeline, TvxClockTime latency) noexcept
{
  g_return_if_fail (TVX_IS_PIPELINE (pipeline));
  bool changed;
  {
    tvx::ObjectLock guard (TVX_OBJECT (pipeline));
    changed = priv_of (pipeline)->latency != latency;
    priv_of (pipeline)->latency = latency;
  }
  if (changed) {
    g_object_notify_by_pspec (G_OBJECT (pipeline), props[PROP_LATENCY]);
    // Comes after the new value is stored, because pipeline_do_latency reads it to choose between
    // the override and the parent's calculation.
    tvx_bin_recalculate_latency (TVX_BIN (pipeline));
  }
}

TvxClockTime
tvx_pipeline_get_latency (TvxPipeline *pipeline) noexcept
{
  g_return_val_if_fail (TVX_IS_PIPELINE (pipeline), TVX_CLOCK_TIME_NONE);
  tvx::ObjectLock guard (TVX_OBJECT (pipeline));
  return priv_of (pipeline)->latency;
}

// Read only on PAUSED to PLAYING, so a change made while playing waits for the next resume.
// TVX_CLOCK_TIME_NONE is refused, as the value goes straight into the base time sum.
void
tvx_pipeline_set_delay (TvxPipeline *pipeline, TvxClockTime delay) noexcept
{
  g_return_if_fail (TVX_IS_PIPELINE (pipeline));
  g_return_if_fail (TVX_CLOCK_TIME_IS_VALID (delay));
  bool changed;
  {
    tvx::ObjectLock guard (TVX_OBJECT (pipeline));
    changed = pipeline->delay != delay;
    pipeline->delay = delay;
  }
  if (changed)
    g_object_notify_by_pspec (G_OBJECT (pipeline), props[PROP_DELAY]);
}

TvxClockTime
tvx_pipeline_get_delay (TvxPipeline *pipeline) noexcept
{
  g_return_val_if_fail (TVX_IS_PIPELINE (pipeline), 0);
  tvx::ObjectLock guard (TVX_OBJECT (pipeline));
  return pipeline->delay;
}

} // extern "C"
