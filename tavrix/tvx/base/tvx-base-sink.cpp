/* TvxBaseSink: preroll, clock sync, EOS, flushing, QoS, queries, pull mode.
 *
 * Threads: data and serialized events arrive on the streaming thread with
 * the sink pad's stream lock held; FLUSH_START and state changes come from
 * other threads and wake the streaming thread, which may be waiting for
 * PLAYING (the preroll wait) or on the clock.
 *
 * Lock order: stream lock, then the element's object lock, then priv->lock.
 * priv->lock guards the fields below it; it is never held while calling the
 * subclass, posting messages, changing the element's state, taking the
 * element's lock or waiting on the clock (the preroll wait waits on
 * priv->cond, which releases it). */
#include "tvx-base-sink.h"

#include <tvx/tvx-enum-types.h>
#include <tvx/tvx-glue.hh>
#include <tvx/tvx-pad-template.h>
#include <tvx/tvx-structure.h>
#include "../tvx-buffer-private.hh"
#include "../tvx-caps-private.hh"
#include "../tvx-flow-error-private.hh"
#include "../tvx-record-private.hh"
#include "../tvx-pad-private.hh"

#include <condition_variable>
#include <mutex>

// Drives a sink element: takes buffers and events from its pad, or pulls data itself, and hands
// each item to the subclass when it is due. Data goes through render_object, which clips it to the
// segment, records the position and calls do_sync to preroll, wait for PLAYING and wait on the
// clock before rendering. EOS and GAP wait in do_sync as well. Flushes and state changes steer the
// waiting thread through flags, a condition variable and the pending clock id; a wait broken by a
// pause starts over with the preroll.
TVX_DEFINE_REF_OPS (TvxSample, tvx_sample_ref, tvx_sample_unref);

struct TvxBaseSinkPrivate {
  TvxPad *sinkpad = nullptr; /* owned by the element */

  std::mutex lock;
  std::condition_variable cond; /* preroll wait: playing, flushing, state changes */
  /* properties */
  gboolean sync = TRUE;
  gint64 max_lateness = -1;
  gboolean qos = FALSE;
  gboolean async = TRUE;
  TvxClockTimeDiff ts_offset = 0;
  gboolean enable_last_sample = TRUE;
  guint blocksize = 4096;
  TvxClockTime render_delay = 0;
  guint64 throttle_time = 0;
  TvxClockTime processing_deadline = 20 * TVX_MSECOND;
  gboolean can_activate_pull = FALSE;
  /* streaming state */
  TvxSegment segment{};
  bool have_segment = false;
  bool flushing = true;
  bool eos = false;
  bool playing = false;
  bool need_preroll = false;
  bool have_preroll = false;
  bool async_pending = false; /* a state change waits for the preroll */
  bool preroll_lost = false;  /* a flush took the preroll: the next one is owed, in PLAYING too */
  gpointer clock_id = nullptr;
  /* The last rendered buffer with the caps and segment it came with. The
   * sample is made only when someone asks for it (kept until the next
   * buffer), so rendering allocates nothing for it. */
  tvx::RefPtr<TvxBuffer> last_buffer;
  tvx::RefPtr<TvxCaps> last_caps;
  TvxSegment last_segment{};
  tvx::RefPtr<TvxSample> last_sample;
  tvx::RefPtr<TvxCaps> caps;
  TvxClockTime last_start = TVX_CLOCK_TIME_NONE; /* stream position of the last buffer */
  TvxClockTime last_end = TVX_CLOCK_TIME_NONE;
  /* Position bookkeeping of the current segment: where a PLAYING -> PAUSED
   * left a syncing sink (NONE: not paused from PLAYING), and the last
   * position answered, which later answers never go back behind (ahead of,
   * in reverse). */
  TvxClockTime paused_position = TVX_CLOCK_TIME_NONE;
  TvxClockTime answered_position = TVX_CLOCK_TIME_NONE;
  guint64 rendered = 0, dropped = 0;
  gdouble avg_rate = -1.0;
  // Byte offset of the next pull, moved on by the bytes that actually arrived.
  guint64 pull_offset = 0;
};

// GObject property ids start at 1, so slot 0 of props stays empty.
enum {
  PROP_0,
  PROP_SYNC,
  PROP_MAX_LATENESS,
  PROP_QOS,
  PROP_ASYNC,
  PROP_TS_OFFSET,
  PROP_ENABLE_LAST_SAMPLE,
  PROP_LAST_SAMPLE,
  PROP_BLOCKSIZE,
  PROP_RENDER_DELAY,
  PROP_THROTTLE_TIME,
  PROP_PROCESSING_DEADLINE,
  PROP_STATS,
  N_PROPS
};
// Filled in class init and kept for notifications, which use the spec itself or its name.
static GParamSpec *props[N_PROPS];

G_DEFINE_TYPE_WITH_PRIVATE (TvxBaseSink, tvx_base_sink, TVX_TYPE_ELEMENT)

namespace {

TvxBaseSinkPrivate *
priv_of (TvxBaseSink *self) noexcept
{
  return static_cast<TvxBaseSinkPrivate *> (tvx_base_sink_get_instance_private (self));
}

/* Unchecked: used per buffer on the sink itself. */
TvxBaseSinkClass *
klass_of (TvxBaseSink *self) noexcept
{
  return reinterpret_cast<TvxBaseSinkClass *> (reinterpret_cast<GTypeInstance *> (self)->g_class);
}

/* ---- default vfuncs ---- */

TvxCaps *
default_get_caps (TvxBaseSink *sink, TvxCaps *filter) noexcept
{
  TvxCaps *caps = tvx_pad_get_pad_template_caps (priv_of (sink)->sinkpad);
  if (!caps)
    caps = tvx_caps_new_any ();
  if (filter) {
    TvxCaps *res = tvx_caps_intersect_full (filter, caps, TVX_CAPS_INTERSECT_FIRST);
    tvx_caps_unref (caps);
    caps = res;
  }
  return caps;
}

TvxCaps *
default_fixate (TvxBaseSink *, TvxCaps *caps) noexcept
{
  return tvx_caps_fixate (caps);
}

void
default_get_times (TvxBaseSink *, TvxBuffer *buffer, TvxClockTime *start, TvxClockTime *end) noexcept
{
  // The PTS wins where there is one and the DTS is the fallback.
  TvxClockTime ts = TVX_BUFFER_DTS_OR_PTS (buffer);
  if (TVX_BUFFER_PTS_IS_VALID (buffer))
    ts = TVX_BUFFER_PTS (buffer);
  *start = ts;
  // end is written only when both the start and the duration are known, so a caller has to preset
  // it, as render_object does with NONE.
  if (TVX_CLOCK_TIME_IS_VALID (ts) && TVX_BUFFER_DURATION_IS_VALID (buffer))
    *end = ts + TVX_BUFFER_DURATION (buffer);
}

// Renders the buffers one by one and stops at the first result other than OK, leaving the rest of
// the list unrendered. If the class has no render, each buffer counts as accepted.
TvxFlowReturn
default_render_list (TvxBaseSink *sink, TvxBufferList *list) noexcept
{
  TvxBaseSinkClass *klass = klass_of (sink);
  guint n = tvx_buffer_list_length (list);
  for (guint i = 0; i < n; i++) {
    TvxFlowReturn ret = klass->render ? klass->render (sink, tvx_buffer_list_get (list, i)) : TVX_FLOW_OK;
    if (ret != TVX_FLOW_OK)
      return ret;
  }
  return TVX_FLOW_OK;
}

/* ---- preroll and clock ---- */

/* A new segment (or none) starts the position over. */
void
reset_position_locked (TvxBaseSinkPrivate *priv) noexcept
{
  priv->paused_position = TVX_CLOCK_TIME_NONE;
  priv->answered_position = TVX_CLOCK_TIME_NONE;
}

void
unschedule_locked (TvxBaseSinkPrivate *priv, gpointer *id) noexcept
{
  *id = priv->clock_id ? tvx_clock_id_ref (priv->clock_id) : nullptr;
}

// Second half of a pair: unschedule_locked takes a reference under the lock, and this runs once
// the lock is released. The reference keeps the id valid even if wait_clock finishes and drops its
// own in between.
void
unschedule (gpointer id) noexcept
{
  if (id) {
    tvx_clock_id_unschedule (id);
    tvx_clock_id_unref (id);
  }
}

/* The preroll arrived: a state change waiting for it completes. */
void
commit_preroll (TvxBaseSink *sink) noexcept
{
  TvxBaseSinkPrivate *priv = priv_of (sink);
  bool post;
  {
    std::scoped_lock guard (priv->lock);
    priv->need_preroll = false;
    priv->have_preroll = true;
    priv->preroll_lost = false;
    post = priv->async_pending;
    priv->async_pending = false;
  }
  if (post) {
    tvx_element_continue_state (TVX_ELEMENT (sink), TVX_STATE_CHANGE_SUCCESS);
    tvx_element_post_message (TVX_ELEMENT (sink),
                              tvx_message_new_async_done (TVX_OBJECT (sink), TVX_CLOCK_TIME_NONE));
  }
}

/* Waits in PAUSED until PLAYING; FLUSHING on a flush or when stopping. */
TvxFlowReturn
wait_playing (TvxBaseSinkPrivate *priv) noexcept
{
  std::unique_lock guard (priv->lock);
  // The predicate covers spurious wakeups and a change made before the wait began. flushing is
  // looked at first afterwards, so a flush wins when both flags are set.
  priv->cond.wait (guard, [priv] { return priv->flushing || priv->playing; });
  return priv->flushing ? TVX_FLOW_FLUSHING : TVX_FLOW_OK;
}

/* Prerolls on `buffer` (nullable: EOS or GAP) when needed, then waits for
 * PLAYING when not in it. */
TvxFlowReturn
do_preroll (TvxBaseSink *sink, TvxBuffer *buffer) noexcept
{
  TvxBaseSinkPrivate *priv = priv_of (sink);
  TvxBaseSinkClass *klass = klass_of (sink);
  bool need, playing;
  {
    std::scoped_lock guard (priv->lock);
    if (priv->flushing)
      return TVX_FLOW_FLUSHING;
    playing = priv->playing;
    /* in PLAYING only a preroll a flush took is owed */
    need = priv->need_preroll && !priv->have_preroll && (!playing || priv->preroll_lost);
  }
  if (need) {
    if (buffer && klass->preroll) {
      TvxFlowReturn ret = klass->preroll (sink, buffer);
      if (ret != TVX_FLOW_OK)
        return ret;
    }
    commit_preroll (sink);
  }
  return playing ? TVX_FLOW_OK : wait_playing (priv);
}

// Waits until base time + running time + ts_offset + render_delay. With base 100 s, running time 2
// s, offset -3 s and no delay, the sum of -1 s is raised to 0 and the target is 100 s. Without a
// clock or a valid running time it returns OK at once, with a jitter of 0.
TvxClockReturn
wait_clock (TvxBaseSink *sink, TvxClockTime running_time, TvxClockTimeDiff *jitter) noexcept
{
  TvxBaseSinkPrivate *priv = priv_of (sink);
  if (jitter)
    *jitter = 0;
  tvx::RefPtr<TvxClock> clock (tvx_element_get_clock (TVX_ELEMENT (sink)));
  if (!clock || !TVX_CLOCK_TIME_IS_VALID (running_time))
    return TVX_CLOCK_OK;
  TvxClockTime base = tvx_element_get_base_time (TVX_ELEMENT (sink));
  TvxClockTimeDiff offset;
  TvxClockTime delay;
  {
    std::scoped_lock guard (priv->lock);
    offset = priv->ts_offset;
    delay = priv->render_delay;
  }
  TvxClockTimeDiff t = TvxClockTimeDiff (running_time) + offset;
  if (t < 0)
    t = 0;
  gpointer id = tvx_clock_new_single_shot_id (clock.get (), base + TvxClockTime (t) + delay);
  {
    // Testing the flags and storing the id is one locked step. A pause or flush therefore either
    // set its flag earlier and is seen here, or comes later and finds the id to unschedule.
    std::scoped_lock guard (priv->lock);
    if (priv->flushing || !priv->playing) {
      tvx_clock_id_unref (id);
      return TVX_CLOCK_UNSCHEDULED;
    }
    priv->clock_id = id;
  }
  TvxClockReturn ret = tvx_clock_id_wait (id, jitter);
  {
    // Cleared before the reference is dropped, so another thread cannot pick up an id that is
    // already freed.
    std::scoped_lock guard (priv->lock);
    priv->clock_id = nullptr;
  }
  tvx_clock_id_unref (id);
  return ret;
}

/* Prerolls and syncs an item with running-time interval [start, end];
 * *late tells whether it should be dropped. */
TvxFlowReturn
do_sync (TvxBaseSink *sink, TvxBuffer *buffer, TvxClockTime start, TvxClockTime end, bool *late,
         TvxClockTimeDiff *jitter_out) noexcept
{
  TvxBaseSinkPrivate *priv = priv_of (sink);
  *late = false;
  if (jitter_out)
    *jitter_out = 0;
  // A round begins with the preroll, so an item interrupted by a pause is prerolled anew, then
  // waits for PLAYING and for its time again. The loop ends on a flush, on an error, or when the
  // clock wait is over or not needed.
  for (;;) {
    TvxFlowReturn ret = do_preroll (sink, buffer);
    if (ret != TVX_FLOW_OK)
      return ret;
    bool sync;
    gint64 max_lateness;
    {
      std::scoped_lock guard (priv->lock);
      // Copied in each round, so a value changed while the item was held in PAUSED is used when
      // playback goes on.
      sync = priv->sync;
      max_lateness = priv->max_lateness;
    }
    // Items without a running time still went through the preroll above; once PLAYING is reached
    // they are rendered as they come.
    if (!sync || !TVX_CLOCK_TIME_IS_VALID (start))
      return TVX_FLOW_OK;
    TvxClockTimeDiff jitter = 0;
    TvxClockReturn cret = wait_clock (sink, start, &jitter);
    if (cret == TVX_CLOCK_UNSCHEDULED) {
      std::scoped_lock guard (priv->lock);
      // The clock wait can be broken by a flush or by a pause, and only this flag tells them
      // apart.
      if (priv->flushing)
        return TVX_FLOW_FLUSHING;
      /* back to PAUSED: preroll again on the same item */
      continue;
    }
    if (jitter_out)
      *jitter_out = jitter;
    if (max_lateness >= 0 && jitter > 0) {
      TvxClockTime limit = TvxClockTime (max_lateness);
      // Without an end the item counts as having no length. With a max-lateness of 20 ms and a
      // buffer of 40 ms the limit is 60 ms: a jitter of 60 ms is still rendered, 61 ms is late.
      TvxClockTime stop = TVX_CLOCK_TIME_IS_VALID (end) ? end : start;
      /* late beyond its own end plus max-lateness: not worth showing */
      if (TvxClockTime (jitter) > limit + (stop - start))
        *late = true;
    }
    return TVX_FLOW_OK;
  }
}

// Sends a late item's jitter upstream when qos is on, and posts a message on top only for a
// dropped one. The counters are copied under the lock and used after it, because pushing the event
// runs code of other elements.
void
send_qos (TvxBaseSink *sink, TvxClockTime running_time, TvxClockTime stream_time, TvxClockTimeDiff jitter,
          TvxClockTime timestamp, bool dropped) noexcept
{
  TvxBaseSinkPrivate *priv = priv_of (sink);
  guint64 rendered, ndropped;
  gdouble proportion;
  {
    std::scoped_lock guard (priv->lock);
    if (!priv->qos)
      return;
    rendered = priv->rendered;
    ndropped = priv->dropped;
    proportion = priv->avg_rate < 0 ? 1.0 : priv->avg_rate;
  }
  tvx_pad_push_event (priv->sinkpad,
                      tvx_event_new_qos (TVX_QOS_TYPE_UNDERFLOW, proportion, jitter, timestamp));
  if (dropped) {
    TvxMessage *msg = tvx_message_new_qos (TVX_OBJECT (sink), FALSE, running_time, stream_time, timestamp,
                                           TVX_CLOCK_TIME_NONE);
    tvx_message_set_qos_values (msg, jitter, proportion, 1000000);
    tvx_message_set_qos_stats (msg, TVX_FORMAT_BUFFERS, rendered, ndropped);
    tvx_element_post_message (TVX_ELEMENT (sink), msg);
  }
}

void
update_last_sample (TvxBaseSink *sink, TvxBuffer *buffer) noexcept
{
  TvxBaseSinkPrivate *priv = priv_of (sink);
  bool appeared;
  {
    std::scoped_lock guard (priv->lock);
    if (!priv->enable_last_sample)
      return;
    appeared = !priv->last_buffer;
    priv->last_buffer = tvx::make_ref (buffer);
    if (priv->last_caps.get () != priv->caps.get ())
      priv->last_caps = tvx::make_ref (priv->caps.get ());
    priv->last_segment = priv->segment;
    priv->last_sample.reset ();
  }
  /* The property is read when wanted; it notifies when a sample appears,
   * not per buffer (a notify per buffer is a deep-notify on every ancestor). */
  if (appeared)
    g_object_notify_by_pspec (G_OBJECT (sink), props[PROP_LAST_SAMPLE]);
}

/* One buffer (or list) through clipping, preroll, sync and render. */
TvxFlowReturn
render_object (TvxBaseSink *sink, TvxBuffer *buffer, TvxBufferList *list) noexcept
{
  TvxBaseSinkPrivate *priv = priv_of (sink);
  TvxBaseSinkClass *klass = klass_of (sink);
  TvxBuffer *first = buffer ? buffer : (tvx_buffer_list_length (list) ? tvx_buffer_list_get (list, 0) : nullptr);
  TvxSegment segment;
  {
    std::scoped_lock guard (priv->lock);
    if (priv->flushing)
      return TVX_FLOW_FLUSHING;
    if (priv->eos)
      return TVX_FLOW_EOS;
    segment = priv->segment;
  }
  if (!first)
    return TVX_FLOW_OK;

  TvxClockTime start = TVX_CLOCK_TIME_NONE, end = TVX_CLOCK_TIME_NONE;
  if (klass->get_times)
    klass->get_times (sink, first, &start, &end);
  TvxClockTime rstart = TVX_CLOCK_TIME_NONE, rend = TVX_CLOCK_TIME_NONE;
  TvxClockTime sstart = start;
  if (segment.format == TVX_FORMAT_TIME && TVX_CLOCK_TIME_IS_VALID (start)) {
    TvxClockTime cstart, cend;
    /* outside the segment: dropped, not an error */
    if (!tvx_segment_clip (&segment, TVX_FORMAT_TIME, start, end, &cstart, &cend))
      return TVX_FLOW_OK;
    rstart = tvx_segment_to_running_time (&segment, TVX_FORMAT_TIME, cstart);
    rend = TVX_CLOCK_TIME_IS_VALID (cend) ? tvx_segment_to_running_time (&segment, TVX_FORMAT_TIME, cend)
                                           : TVX_CLOCK_TIME_NONE;
    sstart = cstart;
  }

  TvxFlowReturn ret = TVX_FLOW_OK;
  if (buffer && klass->prepare)
    ret = klass->prepare (sink, buffer);
  else if (list && klass->prepare_list)
    ret = klass->prepare_list (sink, list);
  if (ret != TVX_FLOW_OK)
    return ret;

  /* the position is this buffer's from the moment it is accepted (a
   * preroll buffer in PAUSED shows where playback stands); a buffer with
   * no TIME segment before it (a faulty upstream) has no stream time */
  TvxClockTime stream_time = segment.format == TVX_FORMAT_TIME && TVX_CLOCK_TIME_IS_VALID (sstart)
                                 ? tvx_segment_to_stream_time (&segment, TVX_FORMAT_TIME, sstart)
                                 : TVX_CLOCK_TIME_NONE;
  if (TVX_CLOCK_TIME_IS_VALID (stream_time)) {
    std::scoped_lock guard (priv->lock);
    priv->last_start = stream_time;
    priv->last_end = stream_time;
    if (TVX_CLOCK_TIME_IS_VALID (end)) {
      TvxClockTime e = segment.stop != guint64 (-1) ? MIN (end, segment.stop) : end;
      TvxClockTime se = tvx_segment_to_stream_time (&segment, TVX_FORMAT_TIME, e);
      if (TVX_CLOCK_TIME_IS_VALID (se))
        priv->last_end = se;
    }
  }

  bool late;
  TvxClockTimeDiff jitter;
  ret = do_sync (sink, first, rstart, rend, &late, &jitter);
  if (ret != TVX_FLOW_OK)
    return ret;
  if (late) {
    {
      std::scoped_lock guard (priv->lock);
      priv->dropped++;
    }
    send_qos (sink, rstart, stream_time, jitter, start, true);
    return TVX_FLOW_OK;
  }
  if (jitter > 0)
    send_qos (sink, rstart, stream_time, jitter, start, false);

  if (buffer)
    ret = klass->render ? klass->render (sink, buffer) : TVX_FLOW_OK;
  else
    ret = klass->render_list ? klass->render_list (sink, list) : TVX_FLOW_OK;
  {
    std::scoped_lock guard (priv->lock);
    priv->rendered++;
  }
  update_last_sample (sink, first);
  return ret;
}

// Entry point of push mode. The RefPtr adopts the reference that came with the call and releases
// it on return, so render_object merely borrows the buffer and last_buffer takes a reference of
// its own.
TvxFlowReturn
sink_chain (TvxPad *, TvxObject *parent, TvxBuffer *buffer) noexcept
{
  /* the sink pad's parent is the sink that installed this function */
  auto owned = tvx::take_ref (buffer);
  return render_object (TVX_BASE_SINK_CAST (parent), buffer, nullptr);
}

// Counterpart of sink_chain for lists; the null buffer selects the list path in render_object.
TvxFlowReturn
sink_chain_list (TvxPad *, TvxObject *parent, TvxBufferList *list) noexcept
{
  auto owned = tvx::take_ref (list);
  return render_object (TVX_BASE_SINK_CAST (parent), nullptr, list);
}

/* ---- events ---- */

void
start_flushing (TvxBaseSink *sink) noexcept
{
  TvxBaseSinkPrivate *priv = priv_of (sink);
  TvxBaseSinkClass *klass = klass_of (sink);
  gpointer id;
  {
    std::scoped_lock guard (priv->lock);
    // Raising the flag, picking up the clock id and notifying form one locked step. A thread in
    // the preroll wait wakes up, and one just about to wait on the clock sees the flag in
    // wait_clock.
    priv->flushing = true;
    unschedule_locked (priv, &id);
    priv->cond.notify_all ();
  }
  unschedule (id);
  // A thread blocked inside the subclass watches neither the condition variable nor this clock id,
  // so the subclass has to break its own wait.
  if (klass->unlock)
    klass->unlock (sink);
}

/* A flush throws the preroll away: the element's state is lost until the
 * next preroll, so that the pipeline prerolls again. */
void
lose_preroll (TvxBaseSink *sink) noexcept
{
  TvxBaseSinkPrivate *priv = priv_of (sink);
  TvxState current, pending, target;
  {
    tvx::ObjectLock guard (TVX_OBJECT_CAST (sink));
    current = TVX_STATE (sink);
    pending = TVX_STATE_PENDING (sink);
    target = TVX_STATE_TARGET (sink);
  }
  bool lose = false;
  {
    std::scoped_lock guard (priv->lock);
    if (current < TVX_STATE_PAUSED || target < TVX_STATE_PAUSED ||
        (pending != TVX_STATE_VOID_PENDING && pending < TVX_STATE_PAUSED))
      return;
    priv->need_preroll = true;
    priv->have_preroll = false;
    priv->playing = false;
    if (priv->async && !priv->async_pending) {
      priv->async_pending = true;
      priv->preroll_lost = true;
      lose = true;
    }
  }
  if (lose)
    tvx_element_lost_state (TVX_ELEMENT (sink));
  /* Where the element stands now decides whether the streaming thread waits
   * for PLAYING (it is flushing meanwhile). A change to PLAYING under way
   * goes on, as losing the state in the middle of a change does not undo it
   * (its PAUSED -> PLAYING may have run already); a sink that did not lose
   * its state (not async) stays in PLAYING. Either way nothing would set
   * PLAYING again. The element's lock keeps the state still meanwhile. */
  tvx::ObjectLock guard (TVX_OBJECT_CAST (sink));
  TvxState now = TVX_STATE (sink), now_pending = TVX_STATE_PENDING (sink);
  if (now_pending == TVX_STATE_PLAYING || (now == TVX_STATE_PLAYING && now_pending == TVX_STATE_VOID_PENDING)) {
    std::scoped_lock priv_guard (priv->lock);
    priv->playing = true;
  }
}

// Works out the running time at which an EOS or GAP is due and waits for it in do_sync without a
// buffer. The event is borrowed; sink_event keeps the ownership.
TvxFlowReturn
default_wait_event (TvxBaseSink *sink, TvxEvent *event) noexcept
{
  TvxBaseSinkPrivate *priv = priv_of (sink);
  TvxClockTime start = TVX_CLOCK_TIME_NONE, end = TVX_CLOCK_TIME_NONE;
  TvxSegment segment;
  {
    std::scoped_lock guard (priv->lock);
    segment = priv->segment;
  }
  if (TVX_EVENT_TYPE (event) == TVX_EVENT_GAP) {
    TvxClockTime ts, dur;
    tvx_event_parse_gap (event, &ts, &dur);
    if (segment.format == TVX_FORMAT_TIME && TVX_CLOCK_TIME_IS_VALID (ts)) {
      // The wait is for the start of the gap, not for its end.
      start = tvx_segment_to_running_time (&segment, TVX_FORMAT_TIME, ts);
      if (TVX_CLOCK_TIME_IS_VALID (dur))
        end = tvx_segment_to_running_time (&segment, TVX_FORMAT_TIME, ts + dur);
    }
  } else {
    /* EOS is played out at the end of the last buffer */
    std::scoped_lock guard (priv->lock);
    // last_end is stream time, so it is turned back into a segment position and then into a
    // running time. If no buffer was accepted since the last reset, start stays NONE and the EOS
    // waits for PLAYING alone.
    if (segment.format == TVX_FORMAT_TIME && TVX_CLOCK_TIME_IS_VALID (priv->last_end)) {
      TvxClockTime pos = tvx_segment_position_from_stream_time (&segment, TVX_FORMAT_TIME, priv->last_end);
      if (TVX_CLOCK_TIME_IS_VALID (pos))
        start = tvx_segment_to_running_time (&segment, TVX_FORMAT_TIME, pos);
    }
  }
  // do_sync needs a place for the flag, but an event is not dropped for being late, so it goes
  // unread.
  bool late;
  return do_sync (sink, nullptr, start, end, &late, nullptr);
}

gboolean
default_event (TvxBaseSink *sink, TvxEvent *event) noexcept
{
  TvxBaseSinkPrivate *priv = priv_of (sink);
  TvxBaseSinkClass *klass = klass_of (sink);
  auto owned = tvx::take_ref (event);
  switch (TVX_EVENT_TYPE (event)) {
  case TVX_EVENT_FLUSH_START:
    start_flushing (sink);
    lose_preroll (sink);
    return TRUE;
  case TVX_EVENT_FLUSH_STOP: {
    {
      std::scoped_lock guard (priv->lock);
      priv->flushing = false;
      priv->eos = false;
      priv->have_segment = false;
      tvx_segment_init (&priv->segment, TVX_FORMAT_UNDEFINED);
      priv->last_start = priv->last_end = TVX_CLOCK_TIME_NONE;
      reset_position_locked (priv);
      priv->avg_rate = -1.0;
    }
    if (klass->unlock_stop)
      klass->unlock_stop (sink);
    /* The flushed stream's running time starts again from 0 (its new
     * segment has base 0): the pipeline's clock must start there too when
     * it plays again, or the sink would find every buffer late. */
    gboolean reset_time = FALSE;
    tvx_event_parse_flush_stop (event, &reset_time);
    if (reset_time)
      tvx_element_post_message (TVX_ELEMENT (sink), tvx_message_new_reset_time (TVX_OBJECT (sink), 0));
    return TRUE;
  }
  case TVX_EVENT_CAPS: {
    TvxCaps *caps;
    tvx_event_parse_caps (event, &caps);
    if (klass->set_caps && !klass->set_caps (sink, caps))
      return FALSE;
    std::scoped_lock guard (priv->lock);
    priv->caps = tvx::make_ref (caps);
    return TRUE;
  }
  case TVX_EVENT_SEGMENT: {
    std::scoped_lock guard (priv->lock);
    TvxSegment old = priv->segment;
    tvx_event_copy_segment (event, &priv->segment);
    if (!priv->have_segment || !tvx_segment_is_equal (&old, &priv->segment))
      reset_position_locked (priv);
    priv->have_segment = true;
    return TRUE;
  }
  case TVX_EVENT_EOS: {
    {
      std::scoped_lock guard (priv->lock);
      priv->eos = true;
    }
    TvxMessage *msg = tvx_message_new_eos (TVX_OBJECT (sink));
    tvx_message_set_seqnum (msg, tvx_event_get_seqnum (event));
    tvx_element_post_message (TVX_ELEMENT (sink), msg);
    return TRUE;
  }
  default:
    return TRUE;
  }
}

// Event entry point of the pad. EOS and GAP go through wait_event before the class handler sees
// them, so by default the EOS message is posted only when the wait is over. The event is owned
// here until klass->event takes it, which is why the early exits release it.
gboolean
sink_event (TvxPad *, TvxObject *parent, TvxEvent *event) noexcept
{
  auto *sink = TVX_BASE_SINK (parent);
  TvxBaseSinkPrivate *priv = priv_of (sink);
  TvxBaseSinkClass *klass = klass_of (sink);
  TvxEventType type = TVX_EVENT_TYPE (event);
  if (type == TVX_EVENT_EOS || type == TVX_EVENT_GAP) {
    {
      std::scoped_lock guard (priv->lock);
      if (priv->eos && type == TVX_EVENT_GAP) {
        tvx_event_unref (event);
        return FALSE;
      }
    }
    TvxFlowReturn ret = klass->wait_event ? klass->wait_event (sink, event) : TVX_FLOW_OK;
    // A flush during the wait ends here, and the class handler never sees the event.
    if (ret != TVX_FLOW_OK) {
      tvx_event_unref (event);
      return FALSE;
    }
  }
  // The comma expression releases the event and reports success when the class has no handler.
  return klass->event ? klass->event (sink, event) : (tvx_event_unref (event), TRUE);
}

/* ---- queries ---- */

/* Where the clock says playback stands in `segment`, at most the end of the
 * last buffer (stream time; NONE when the clock cannot tell). */
TvxClockTime
clock_position (TvxBaseSink *sink, const TvxSegment *segment, TvxClockTime last_end) noexcept
{
  TvxClockTime now = tvx_element_get_current_running_time (TVX_ELEMENT (sink));
  if (!TVX_CLOCK_TIME_IS_VALID (now))
    return TVX_CLOCK_TIME_NONE;
  TvxClockTime p = tvx_segment_position_from_running_time (segment, TVX_FORMAT_TIME, now);
  if (!TVX_CLOCK_TIME_IS_VALID (p))
    return TVX_CLOCK_TIME_NONE;
  TvxClockTime st = tvx_segment_to_stream_time (segment, TVX_FORMAT_TIME, p);
  if (TVX_CLOCK_TIME_IS_VALID (st) && TVX_CLOCK_TIME_IS_VALID (last_end))
    st = MIN (st, last_end);
  return st;
}

/* The position in TIME. PLAYING with sync: the clock's, between buffers too.
 * PAUSED: where PLAYING left it, else the start of the last buffer taken (a
 * preroll buffer shows where playback stands). At EOS: the end of the last
 * buffer. Always within the segment, and within a segment the answers never
 * go back. */
gboolean
position_query (TvxBaseSink *sink, TvxQuery *query) noexcept
{
  TvxBaseSinkPrivate *priv = priv_of (sink);
  TvxFormat format;
  tvx_query_parse_position (query, &format, nullptr);
  if (format != TVX_FORMAT_TIME)
    return tvx_pad_peer_query (priv->sinkpad, query);
  TvxSegment segment;
  TvxClockTime last_start, last_end, paused_position;
  bool playing, sync, have_segment, eos;
  {
    std::scoped_lock guard (priv->lock);
    segment = priv->segment;
    last_start = priv->last_start;
    last_end = priv->last_end;
    paused_position = priv->paused_position;
    eos = priv->eos;
    playing = priv->playing && !eos;
    sync = priv->sync;
    have_segment = priv->have_segment;
  }
  if (!have_segment || segment.format != TVX_FORMAT_TIME)
    return tvx_pad_peer_query (priv->sinkpad, query);
  bool forward = segment.rate > 0;
  TvxClockTime pos = last_start;
  if (eos && TVX_CLOCK_TIME_IS_VALID (last_end)) {
    pos = last_end;
  } else if (playing && sync && TVX_CLOCK_TIME_IS_VALID (last_start)) {
    TvxClockTime st = clock_position (sink, &segment, last_end);
    if (TVX_CLOCK_TIME_IS_VALID (st))
      pos = st;
  } else if (!playing && TVX_CLOCK_TIME_IS_VALID (paused_position)) {
    pos = paused_position;
  }
  if (!TVX_CLOCK_TIME_IS_VALID (pos))
    pos = segment.time;
  /* never outside the segment */
  TvxClockTime seg_start = tvx_segment_to_stream_time (&segment, TVX_FORMAT_TIME, segment.start);
  if (TVX_CLOCK_TIME_IS_VALID (seg_start) && pos < seg_start)
    pos = seg_start;
  if (segment.stop != guint64 (-1)) {
    TvxClockTime seg_stop = tvx_segment_to_stream_time (&segment, TVX_FORMAT_TIME, segment.stop);
    if (TVX_CLOCK_TIME_IS_VALID (seg_stop) && pos > seg_stop)
      pos = seg_stop;
  }
  {
    std::scoped_lock guard (priv->lock);
    /* the segment may have changed meanwhile: then this answer starts the new one's record */
    if (tvx_segment_is_equal (&segment, &priv->segment)) {
      TvxClockTime last = priv->answered_position;
      if (TVX_CLOCK_TIME_IS_VALID (last) && (forward ? pos < last : pos > last))
        pos = last;
      priv->answered_position = pos;
    }
  }
  tvx_query_set_position (query, TVX_FORMAT_TIME, gint64 (pos));
  return TRUE;
}

gboolean
default_query (TvxBaseSink *sink, TvxQuery *query) noexcept
{
  TvxBaseSinkPrivate *priv = priv_of (sink);
  TvxBaseSinkClass *klass = klass_of (sink);
  switch (TVX_QUERY_TYPE (query)) {
  case TVX_QUERY_POSITION:
    return position_query (sink, query);
  case TVX_QUERY_DURATION:
    return tvx_pad_peer_query (priv->sinkpad, query);
  case TVX_QUERY_LATENCY: {
    // Used when the peer does not answer: not live, no minimum and no upper bound.
    gboolean live = FALSE, ok;
    TvxClockTime min = 0, max = TVX_CLOCK_TIME_NONE;
    ok = tvx_pad_peer_query (priv->sinkpad, query);
    if (ok)
      tvx_query_parse_latency (query, &live, &min, &max);
    TvxClockTime delay;
    {
      std::scoped_lock guard (priv->lock);
      delay = priv->render_delay;
    }
    // An invalid max means no upper bound and has to stay as it is, since adding to the marker
    // would make it an ordinary number. With a delay of 5 ms, 10 to 30 ms becomes 15 to 35 ms.
    tvx_query_set_latency (query, live, min + delay,
                           TVX_CLOCK_TIME_IS_VALID (max) ? max + delay : max);
    return TRUE;
  }
  case TVX_QUERY_SEGMENT: {
    // seg refers to the shared field directly, so the lock is kept to the end of the case.
    std::scoped_lock guard (priv->lock);
    const TvxSegment &seg = priv->segment;
    if (seg.format == TVX_FORMAT_UNDEFINED)
      return FALSE;
    gint64 start = gint64 (tvx_segment_to_stream_time (&seg, seg.format, seg.start));
    // A segment without a stop reports its duration instead.
    gint64 stop = seg.stop == guint64 (-1) ? gint64 (seg.duration)
                                           : gint64 (tvx_segment_to_stream_time (&seg, seg.format, seg.stop));
    tvx_query_set_segment (query, seg.rate, seg.format, start, stop);
    return TRUE;
  }
  case TVX_QUERY_CAPS: {
    TvxCaps *filter;
    tvx_query_parse_caps (query, &filter);
    // The RefPtr adopts what get_caps returns and releases it after the result is set.
    tvx::RefPtr<TvxCaps> caps (klass->get_caps ? klass->get_caps (sink, filter) : nullptr);
    if (!caps)
      return FALSE;
    tvx_query_set_caps_result (query, caps.get ());
    return TRUE;
  }
  case TVX_QUERY_ALLOCATION:
    // There is no default for this one; without a handler in the subclass the query fails.
    return klass->propose_allocation ? klass->propose_allocation (sink, query) : FALSE;
  default:
    return tvx_pad_query_default (priv->sinkpad, TVX_OBJECT (sink), query);
  }
}

gboolean
sink_query (TvxPad *, TvxObject *parent, TvxQuery *query) noexcept
{
  auto *sink = TVX_BASE_SINK (parent);
  TvxBaseSinkClass *klass = klass_of (sink);
  return klass->query ? klass->query (sink, query) : FALSE;
}

/* Upstream events (seeks, ...) go up through the sink pad; downstream ones
 * are taken as if they arrived on it. */
gboolean
send_event (TvxElement *element, TvxEvent *event) noexcept
{
  TvxBaseSinkPrivate *priv = priv_of (TVX_BASE_SINK (element));
  if (TVX_EVENT_IS_UPSTREAM (event))
    return tvx_pad_push_event (priv->sinkpad, event);
  return tvx_pad_send_event (priv->sinkpad, event);
}

/* A query asked of the sink itself (by the application or its bin): what the
 * class cannot answer and may travel upstream (SEEKING, CONVERT, URI, ...)
 * goes on to the element that feeds the sink. */
gboolean
element_query (TvxElement *element, TvxQuery *query) noexcept
{
  auto *sink = TVX_BASE_SINK (element);
  TvxBaseSinkClass *klass = klass_of (sink);
  if (klass->query && klass->query (sink, query))
    return TRUE;
  switch (TVX_QUERY_TYPE (query)) {
  case TVX_QUERY_POSITION:
  case TVX_QUERY_DURATION:
    return FALSE; /* the default already asked upstream */
  default:
    // The direction is tested first, so a query that cannot travel upstream is never put to the
    // peer.
    return TVX_QUERY_IS_UPSTREAM (query) && tvx_pad_peer_query (priv_of (sink)->sinkpad, query);
  }
}

/* ---- pull mode ---- */

void
pull_loop (gpointer data) noexcept
{
  // One round of the pad's task: pull a block, render it and return, to be called again until the
  // task is paused.
  auto *sink = static_cast<TvxBaseSink *> (data);
  TvxBaseSinkPrivate *priv = priv_of (sink);
  guint64 offset;
  guint blocksize;
  {
    // Read in each round, so a changed blocksize applies from the next pull on.
    std::scoped_lock guard (priv->lock);
    offset = priv->pull_offset;
    blocksize = priv->blocksize;
  }
  TvxBuffer *buf = nullptr;
  TvxFlowReturn ret = tvx_pad_pull_range (priv->sinkpad, offset, blocksize, &buf);
  if (ret == TVX_FLOW_OK) {
    {
      std::scoped_lock guard (priv->lock);
      // A short block moves the offset by its own size: 1000 bytes received for a request of 4096
      // make the next pull start 1000 bytes further on.
      priv->pull_offset += tvx_buffer_get_size (buf);
    }
    ret = render_object (sink, buf, nullptr);
    // render_object only borrowed the buffer, so the reference from the pull is released here.
    tvx_buffer_unref (buf);
    if (ret == TVX_FLOW_OK)
      return;
  }
  // Paused before the result is dealt with, so no further pull follows.
  tvx_pad_pause_task (priv->sinkpad);
  if (ret == TVX_FLOW_EOS) {
    /* no EOS event in pull mode: the end of the data is the EOS */
    TvxEvent *eos = tvx_event_new_eos ();
    sink_event (priv->sinkpad, TVX_OBJECT (sink), eos);
  } else if (ret == TVX_FLOW_NOT_LINKED || ret < TVX_FLOW_EOS) {
    // The error goes out first, and the EOS then ends the sink's stream as well. A result that
    // meets neither condition only leaves the task paused.
    TVX_FLOW_ERROR_POST (sink, ret);
    TvxEvent *eos = tvx_event_new_eos ();
    sink_event (priv->sinkpad, TVX_OBJECT (sink), eos);
  }
}

gboolean
default_activate_pull (TvxBaseSink *sink, gboolean active) noexcept
{
  TvxBaseSinkPrivate *priv = priv_of (sink);
  if (active) {
    {
      // Set before the task starts, since the loop may run at once on its own thread. With a BYTES
      // segment a pulled buffer gets no running time and is rendered without waiting on the clock.
      std::scoped_lock guard (priv->lock);
      tvx_segment_init (&priv->segment, TVX_FORMAT_BYTES);
      priv->have_segment = true;
      priv->pull_offset = 0;
    }
    return tvx_pad_start_task (priv->sinkpad, pull_loop, sink, nullptr);
  }
  // sink_activate_mode raised flushing before this call, so a loop that is blocked in a wait can
  // return and let the task stop.
  return tvx_pad_stop_task (priv->sinkpad);
}

// Chooses the mode. Pull needs the subclass's consent, a peer that offers it and an activation
// that succeeds; if one of these is missing, the pad falls back to push.
gboolean
sink_activate (TvxPad *pad, TvxObject *parent) noexcept
{
  auto *sink = TVX_BASE_SINK (parent);
  TvxBaseSinkPrivate *priv = priv_of (sink);
  gboolean pull;
  {
    std::scoped_lock guard (priv->lock);
    pull = priv->can_activate_pull;
  }
  if (pull) {
    g_autoptr (TvxQuery) query = tvx_query_new_scheduling ();
    if (tvx_pad_peer_query (pad, query) && tvx_query_has_scheduling_mode (query, TVX_PAD_MODE_PULL) &&
        tvx_pad_activate_mode (pad, TVX_PAD_MODE_PULL, TRUE))
      return TRUE;
  }
  return tvx_pad_activate_mode (pad, TVX_PAD_MODE_PUSH, TRUE);
}

gboolean
sink_activate_mode (TvxPad *, TvxObject *parent, TvxPadMode mode, gboolean active) noexcept
{
  auto *sink = TVX_BASE_SINK (parent);
  TvxBaseSinkPrivate *priv = priv_of (sink);
  TvxBaseSinkClass *klass = klass_of (sink);
  // The flag changes before activate_pull runs, in both directions. The task would otherwise start
  // while data is still refused, or be stopped while its loop sits in a wait.
  if (!active) {
    start_flushing (sink);
  } else {
    std::scoped_lock guard (priv->lock);
    priv->flushing = false;
  }
  /* the pad activates upstream in pull mode around this call */
  if (mode == TVX_PAD_MODE_PULL)
    return klass->activate_pull ? klass->activate_pull (sink, active) : FALSE;
  return TRUE;
}

/* ---- element ---- */

TvxStateChangeReturn
change_state (TvxElement *element, TvxStateChange transition) noexcept
{
  auto *sink = TVX_BASE_SINK (element);
  TvxBaseSinkPrivate *priv = priv_of (sink);
  TvxBaseSinkClass *klass = klass_of (sink);
  TvxStateChangeReturn ret = TVX_STATE_CHANGE_SUCCESS;
  switch (transition) {
  case TVX_STATE_CHANGE_NULL_TO_READY:
    if (klass->start && !klass->start (sink))
      return TVX_STATE_CHANGE_FAILURE;
    break;
  case TVX_STATE_CHANGE_READY_TO_PAUSED: {
    bool async;
    {
      std::scoped_lock guard (priv->lock);
      tvx_segment_init (&priv->segment, TVX_FORMAT_UNDEFINED);
      priv->have_segment = false;
      priv->eos = false;
      priv->playing = false;
      priv->need_preroll = true;
      priv->have_preroll = false;
      priv->last_start = priv->last_end = TVX_CLOCK_TIME_NONE;
      reset_position_locked (priv);
      priv->rendered = priv->dropped = 0;
      priv->avg_rate = -1.0;
      async = priv->async;
      priv->async_pending = async;
      priv->preroll_lost = false;
    }
    /* announced before the pads run, so the preroll cannot overtake it */
    if (async) {
      tvx_element_post_message (element, tvx_message_new_async_start (TVX_OBJECT (element)));
      ret = TVX_STATE_CHANGE_ASYNC;
    }
    break;
  }
  case TVX_STATE_CHANGE_PAUSED_TO_PLAYING: {
    std::scoped_lock guard (priv->lock);
    priv->playing = true;
    /* a preroll lost just before (a flush while this change was on its
     * way) is still owed: its ASYNC_DONE ends the parents' wait */
    if (!priv->preroll_lost)
      priv->need_preroll = false;
    priv->paused_position = TVX_CLOCK_TIME_NONE;
    priv->cond.notify_all ();
    break;
  }
  case TVX_STATE_CHANGE_PAUSED_TO_READY:
    start_flushing (sink);
    break;
  default:
    break;
  }

  TvxStateChangeReturn bret = TVX_ELEMENT_CLASS (tvx_base_sink_parent_class)->change_state (element, transition);
  if (bret == TVX_STATE_CHANGE_FAILURE) {
    std::scoped_lock guard (priv->lock);
    priv->async_pending = false;
    return bret;
  }

  switch (transition) {
  case TVX_STATE_CHANGE_READY_TO_PAUSED: {
    /* the preroll may already have arrived */
    std::scoped_lock guard (priv->lock);
    if (ret == TVX_STATE_CHANGE_ASYNC && !priv->async_pending)
      ret = TVX_STATE_CHANGE_SUCCESS;
    break;
  }
  case TVX_STATE_CHANGE_PLAYING_TO_PAUSED: {
    /* PAUSED shows where the clock stopped, not the next buffer's start */
    TvxSegment segment;
    TvxClockTime last_end;
    bool from_clock;
    {
      std::scoped_lock guard (priv->lock);
      segment = priv->segment;
      last_end = priv->last_end;
      from_clock = priv->sync && !priv->eos && priv->have_segment && segment.format == TVX_FORMAT_TIME &&
                   TVX_CLOCK_TIME_IS_VALID (priv->last_start);
    }
    TvxClockTime paused = from_clock ? clock_position (sink, &segment, last_end) : TVX_CLOCK_TIME_NONE;
    gpointer id;
    {
      std::scoped_lock guard (priv->lock);
      if (tvx_segment_is_equal (&segment, &priv->segment))
        priv->paused_position = paused;
      priv->playing = false;
      /* a buffer waiting for its time prerolls again and waits for PLAYING */
      if (!priv->eos) {
        priv->need_preroll = true;
        priv->have_preroll = false;
      }
      unschedule_locked (priv, &id);
    }
    unschedule (id);
    break;
  }
  case TVX_STATE_CHANGE_PAUSED_TO_READY: {
    if (klass->unlock_stop)
      klass->unlock_stop (sink);
    {
      std::scoped_lock guard (priv->lock);
      priv->async_pending = false;
      priv->preroll_lost = false;
      priv->need_preroll = false;
      priv->have_preroll = false;
      priv->last_sample.reset ();
      priv->last_buffer.reset ();
      priv->last_caps.reset ();
      priv->caps.reset ();
    }
    break;
  }
  case TVX_STATE_CHANGE_READY_TO_NULL:
    if (klass->stop && !klass->stop (sink))
      return TVX_STATE_CHANGE_FAILURE;
    break;
  default:
    break;
  }
  return ret;
}

} // namespace

// Goes through the public setters, so a property set by name gets the same locking and change test
// as a direct call.
static void
tvx_base_sink_set_property (GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec) noexcept
{
  auto *sink = TVX_BASE_SINK (object);
  switch (prop_id) {
  case PROP_SYNC:
    tvx_base_sink_set_sync (sink, g_value_get_boolean (value));
    break;
  case PROP_MAX_LATENESS:
    tvx_base_sink_set_max_lateness (sink, g_value_get_int64 (value));
    break;
  case PROP_QOS:
    tvx_base_sink_set_qos_enabled (sink, g_value_get_boolean (value));
    break;
  case PROP_ASYNC:
    tvx_base_sink_set_async_enabled (sink, g_value_get_boolean (value));
    break;
  case PROP_TS_OFFSET:
    tvx_base_sink_set_ts_offset (sink, g_value_get_int64 (value));
    break;
  case PROP_ENABLE_LAST_SAMPLE:
    tvx_base_sink_set_last_sample_enabled (sink, g_value_get_boolean (value));
    break;
  case PROP_BLOCKSIZE:
    tvx_base_sink_set_blocksize (sink, g_value_get_uint (value));
    break;
  case PROP_RENDER_DELAY:
    tvx_base_sink_set_render_delay (sink, g_value_get_uint64 (value));
    break;
  case PROP_THROTTLE_TIME:
    tvx_base_sink_set_throttle_time (sink, g_value_get_uint64 (value));
    break;
  case PROP_PROCESSING_DEADLINE:
    tvx_base_sink_set_processing_deadline (sink, g_value_get_uint64 (value));
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
    break;
  }
}

static void
tvx_base_sink_get_property (GObject *object, guint prop_id, GValue *value, GParamSpec *pspec) noexcept
{
  auto *sink = TVX_BASE_SINK (object);
  TvxBaseSinkPrivate *priv = priv_of (sink);
  // These two getters take the lock themselves, so they have to run before the guard below; behind
  // it they would deadlock. The value takes over the reference they return.
  switch (prop_id) {
  case PROP_LAST_SAMPLE:
    g_value_take_boxed (value, tvx_base_sink_get_last_sample (sink));
    return;
  case PROP_STATS:
    g_value_take_boxed (value, tvx_base_sink_get_stats (sink));
    return;
  default:
    break;
  }
  std::scoped_lock guard (priv->lock);
  switch (prop_id) {
  case PROP_SYNC:
    g_value_set_boolean (value, priv->sync);
    break;
  case PROP_MAX_LATENESS:
    g_value_set_int64 (value, priv->max_lateness);
    break;
  case PROP_QOS:
    g_value_set_boolean (value, priv->qos);
    break;
  case PROP_ASYNC:
    g_value_set_boolean (value, priv->async);
    break;
  case PROP_TS_OFFSET:
    g_value_set_int64 (value, priv->ts_offset);
    break;
  case PROP_ENABLE_LAST_SAMPLE:
    g_value_set_boolean (value, priv->enable_last_sample);
    break;
  case PROP_BLOCKSIZE:
    g_value_set_uint (value, priv->blocksize);
    break;
  case PROP_RENDER_DELAY:
    g_value_set_uint64 (value, priv->render_delay);
    break;
  case PROP_THROTTLE_TIME:
    g_value_set_uint64 (value, priv->throttle_time);
    break;
  case PROP_PROCESSING_DEADLINE:
    g_value_set_uint64 (value, priv->processing_deadline);
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
    break;
  }
}

static void
tvx_base_sink_finalize (GObject *object) noexcept
{
  // Runs before the parent's finalize, while the instance memory is still there. GObject would not
  // call the C++ destructor itself.
  priv_of (TVX_BASE_SINK (object))->~TvxBaseSinkPrivate ();
  G_OBJECT_CLASS (tvx_base_sink_parent_class)->finalize (object);
}

static void
tvx_base_sink_init (TvxBaseSink *sink)
{
  // The instance memory is raw, so the mutex, the RefPtrs and the defaults come into being only
  // here.
  TvxBaseSinkPrivate *priv = new (priv_of (sink)) TvxBaseSinkPrivate ();
  tvx_segment_init (&priv->segment, TVX_FORMAT_UNDEFINED);
  TVX_OBJECT_FLAG_SET (sink, TVX_ELEMENT_FLAG_SINK);
}

/* The pad comes from the subclass's template, so it is made once the
 * instance has its final class. */
static void
tvx_base_sink_constructed (GObject *object) noexcept
{
  G_OBJECT_CLASS (tvx_base_sink_parent_class)->constructed (object);
  auto *sink = TVX_BASE_SINK (object);
  TvxBaseSinkPrivate *priv = priv_of (sink);
  TvxPadTemplate *templ = tvx_element_class_get_pad_template (TVX_ELEMENT_GET_CLASS (sink), "sink");
  // A subclass has to register a template named sink in its class; without it the element gets no
  // pad and can take no data.
  if (!templ) {
    g_warning ("%s: the subclass has no \"sink\" pad template", G_OBJECT_TYPE_NAME (sink));
    return;
  }
  TvxPad *pad = tvx_pad_new_from_template (templ, "sink");
  // The callbacks are installed before the pad joins the element, so others never see it half set
  // up.
  tvx_pad_set_activate_function_full (pad, sink_activate, nullptr, nullptr);
  tvx_pad_set_activatemode_function_full (pad, sink_activate_mode, nullptr, nullptr);
  tvx_pad_set_chain_function_full (pad, sink_chain, nullptr, nullptr);
  tvx_pad_set_chain_list_function_full (pad, sink_chain_list, nullptr, nullptr);
  tvx_pad_set_event_function_full (pad, sink_event, nullptr, nullptr);
  tvx_pad_set_query_function_full (pad, sink_query, nullptr, nullptr);
  priv->sinkpad = pad;
  tvx_element_add_pad (TVX_ELEMENT (sink), pad);
}

static void
tvx_base_sink_class_init (TvxBaseSinkClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  gobject_class->set_property = tvx_base_sink_set_property;
  gobject_class->get_property = tvx_base_sink_get_property;
  gobject_class->finalize = tvx_base_sink_finalize;
  gobject_class->constructed = tvx_base_sink_constructed;

  // With EXPLICIT_NOTIFY, GObject sends no notification by itself; set_field sends one when a
  // value really changes.
  auto rw = GParamFlags (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | G_PARAM_EXPLICIT_NOTIFY);
  auto ro = GParamFlags (G_PARAM_READABLE | G_PARAM_STATIC_STRINGS | G_PARAM_EXPLICIT_NOTIFY);
  props[PROP_SYNC] = g_param_spec_boolean ("sync", "Sync", "Sync on the clock", TRUE, rw);
  props[PROP_MAX_LATENESS] = g_param_spec_int64 ("max-lateness", "Max lateness",
                                                 "Lateness (ns) beyond which buffers are dropped (-1: never)",
                                                 -1, G_MAXINT64, -1, rw);
  props[PROP_QOS] = g_param_spec_boolean ("qos", "QoS", "Send quality-of-service events upstream", FALSE, rw);
  props[PROP_ASYNC] = g_param_spec_boolean ("async", "Async", "Go to PAUSED asynchronously", TRUE, rw);
  props[PROP_TS_OFFSET] = g_param_spec_int64 ("ts-offset", "TS offset", "Offset (ns) added to sync times",
                                              G_MININT64, G_MAXINT64, 0, rw);
  props[PROP_ENABLE_LAST_SAMPLE] = g_param_spec_boolean ("enable-last-sample", "Enable last sample",
                                                         "Keep the last buffer as last-sample", TRUE, rw);
  props[PROP_LAST_SAMPLE] = g_param_spec_boxed ("last-sample", "Last sample",
                                                "The last buffer with its caps and segment",
                                                TVX_TYPE_SAMPLE, ro);
  props[PROP_BLOCKSIZE] = g_param_spec_uint ("blocksize", "Block size", "Bytes to pull per buffer", 1,
                                             G_MAXUINT, 4096, rw);
  props[PROP_RENDER_DELAY] = g_param_spec_uint64 ("render-delay", "Render delay",
                                                  "Extra latency (ns) of rendering", 0, G_MAXUINT64, 0, rw);
  props[PROP_THROTTLE_TIME] = g_param_spec_uint64 ("throttle-time", "Throttle time",
                                                   "Minimum time (ns) between renders (0: none)", 0,
                                                   G_MAXUINT64, 0, rw);
  props[PROP_PROCESSING_DEADLINE] = g_param_spec_uint64 ("processing-deadline", "Processing deadline",
                                                         "Time (ns) upstream may take to process",
                                                         0, G_MAXUINT64, 20 * TVX_MSECOND, rw);
  props[PROP_STATS] = g_param_spec_boxed ("stats", "Statistics", "Rendered and dropped buffers",
                                          TVX_TYPE_STRUCTURE, ro);
  g_object_class_install_properties (gobject_class, N_PROPS, props);

  TvxElementClass *element_class = TVX_ELEMENT_CLASS (klass);
  element_class->change_state = change_state;
  element_class->query = element_query;
  element_class->send_event = send_event;

  // GObject copies this class struct into a subclass before the subclass's own class init, so an
  // override there replaces a single slot. Slots not filled here, such as render, preroll and
  // set_caps, are tested for null where they are called.
  klass->get_caps = default_get_caps;
  klass->fixate = default_fixate;
  klass->get_times = default_get_times;
  klass->activate_pull = default_activate_pull;
  klass->query = default_query;
  klass->event = default_event;
  klass->wait_event = default_wait_event;
  klass->render_list = default_render_list;
}

/**
 * tvx_base_sink_get_pad:
 * Returns: (transfer none)
 */
TvxPad *
tvx_base_sink_get_pad (TvxBaseSink *sink) noexcept
{
  g_return_val_if_fail (TVX_IS_BASE_SINK (sink), nullptr);
  return priv_of (sink)->sinkpad;
}

#define TVX_SINK_ACCESSORS(setter, getter, Type, field, prop, neutral)                    \
  TVX_DEFINE_SETTING_ACCESSORS (setter, getter, TvxBaseSink, TVX_IS_BASE_SINK, TvxBaseSinkPrivate, Type, \
                                field, props[prop], neutral)

// A new value works from its next read on: sync and max-lateness in the next round of do_sync,
// ts-offset and render-delay in the next wait_clock. A clock wait that is already running keeps
// its target.
TVX_SINK_ACCESSORS (tvx_base_sink_set_sync, tvx_base_sink_get_sync, gboolean, sync, PROP_SYNC, FALSE)
TVX_SINK_ACCESSORS (tvx_base_sink_set_max_lateness, tvx_base_sink_get_max_lateness, gint64, max_lateness,
                    PROP_MAX_LATENESS, -1)
TVX_SINK_ACCESSORS (tvx_base_sink_set_qos_enabled, tvx_base_sink_is_qos_enabled, gboolean, qos, PROP_QOS, FALSE)
TVX_SINK_ACCESSORS (tvx_base_sink_set_async_enabled, tvx_base_sink_is_async_enabled, gboolean, async,
                    PROP_ASYNC, FALSE)
TVX_SINK_ACCESSORS (tvx_base_sink_set_ts_offset, tvx_base_sink_get_ts_offset, TvxClockTimeDiff, ts_offset,
                    PROP_TS_OFFSET, 0)
TVX_SINK_ACCESSORS (tvx_base_sink_set_last_sample_enabled, tvx_base_sink_is_last_sample_enabled, gboolean,
                    enable_last_sample, PROP_ENABLE_LAST_SAMPLE, FALSE)
TVX_SINK_ACCESSORS (tvx_base_sink_set_render_delay, tvx_base_sink_get_render_delay, TvxClockTime,
                    render_delay, PROP_RENDER_DELAY, 0)
TVX_SINK_ACCESSORS (tvx_base_sink_set_blocksize, tvx_base_sink_get_blocksize, guint, blocksize,
                    PROP_BLOCKSIZE, 0)
TVX_SINK_ACCESSORS (tvx_base_sink_set_throttle_time, tvx_base_sink_get_throttle_time, guint64,
                    throttle_time, PROP_THROTTLE_TIME, 0)
TVX_SINK_ACCESSORS (tvx_base_sink_set_processing_deadline, tvx_base_sink_get_processing_deadline,
                    TvxClockTime, processing_deadline, PROP_PROCESSING_DEADLINE, 0)

void
tvx_base_sink_set_can_activate_pull (TvxBaseSink *sink, gboolean pull) noexcept
{
  g_return_if_fail (TVX_IS_BASE_SINK (sink));
  TvxBaseSinkPrivate *priv = priv_of (sink);
  std::scoped_lock guard (priv->lock);
  // Read in sink_activate, so a change takes effect when the pad is next activated. It is not a
  // property and sends no notification.
  priv->can_activate_pull = pull;
}

/**
 * tvx_base_sink_get_last_sample:
 * Returns: (transfer full) (nullable)
 */
TvxSample *
tvx_base_sink_get_last_sample (TvxBaseSink *sink) noexcept
{
  g_return_val_if_fail (TVX_IS_BASE_SINK (sink), nullptr);
  TvxBaseSinkPrivate *priv = priv_of (sink);
  std::scoped_lock guard (priv->lock);
  if (!priv->last_sample && priv->last_buffer)
    priv->last_sample.reset (
        tvx_sample_new (priv->last_buffer.get (), priv->last_caps.get (), &priv->last_segment, nullptr));
  return priv->last_sample ? tvx_sample_ref (priv->last_sample.get ()) : nullptr;
}

/**
 * tvx_base_sink_get_stats:
 * Returns: (transfer full)
 */
TvxStructure *
tvx_base_sink_get_stats (TvxBaseSink *sink) noexcept
{
  g_return_val_if_fail (TVX_IS_BASE_SINK (sink), nullptr);
  TvxBaseSinkPrivate *priv = priv_of (sink);
  std::scoped_lock guard (priv->lock);
  return tvx_structure_new ("stats", "average-rate", G_TYPE_DOUBLE, priv->avg_rate < 0 ? 0.0 : priv->avg_rate,
                            "dropped", G_TYPE_UINT64, priv->dropped, "rendered", G_TYPE_UINT64,
                            priv->rendered, nullptr);
}

// For a subclass whose own wait inside render was broken by unlock. It commits a preroll that is
// due without calling the preroll handler, since there is no buffer to pass, and returns OK in
// PLAYING or FLUSHING on a flush.
TvxFlowReturn
tvx_base_sink_wait_preroll (TvxBaseSink *sink) noexcept
{
  g_return_val_if_fail (TVX_IS_BASE_SINK (sink), TVX_FLOW_ERROR);
  return do_preroll (sink, nullptr);
}

/**
 * tvx_base_sink_wait_clock:
 * @jitter: (out) (optional)
 */
TvxClockReturn
tvx_base_sink_wait_clock (TvxBaseSink *sink, TvxClockTime time, TvxClockTimeDiff *jitter) noexcept
{
  g_return_val_if_fail (TVX_IS_BASE_SINK (sink), TVX_CLOCK_BADTIME);
  return wait_clock (sink, time, jitter);
}

// Copies under the lock, so the caller gets a whole segment even while an event is replacing it.
void
tvx_base_sink_get_segment (TvxBaseSink *sink, TvxSegment *segment) noexcept
{
  g_return_if_fail (TVX_IS_BASE_SINK (sink));
  g_return_if_fail (segment != nullptr);
  TvxBaseSinkPrivate *priv = priv_of (sink);
  std::scoped_lock guard (priv->lock);
  *segment = priv->segment;
}
