/* Small elements for the element, bin and pipeline tests, and helpers to read
 * the messages a bus carries. TestSink: a sink that prerolls asynchronously
 * when told to ("async"), loses its preroll on a flushing seek, and completes
 * it or posts EOS on request. TestElement: an element that records the
 * transitions it ran and may fail one. TestSrc: pushes `num_buffers` buffers
 * and EOS from its streaming thread. CountSink: counts what arrives and posts
 * EOS when the EOS event does. */
#pragma once

#include <gtest/gtest.h>
#include <tvx/tvx-bin.h>
#include <tvx/tvx-bus.h>
#include <tvx/tvx-element.h>
#include <tvx/tvx-enum-types.h>
#include <tvx/tvx-glue.hh>
#include <tvx/tvx-init.h>
#include <tvx/tvx-pad.h>
#include <tvx/tvx-pipeline.h>
#include <tvx/tvx-record-private.hh> /* holders for messages and queries */
#include <tvx/tvx-segment.h>

#include <mutex>
#include <string>
#include <vector>

namespace testel {

/* ---- TestElement ---- */

struct TestElement {
  // First member, so that a TvxElement pointer can be cast to TestElement and back.
  TvxElement parent;
  // Held by pointer because GObject hands out zeroed memory without running C++ constructors;
  // test_element_init creates both objects and test_element_finalize deletes them.
  std::mutex *lock;
  std::vector<TvxStateChange> *transitions; /* under lock */
  TvxStateChange fail_on;                   /* 0: never */
};
struct TestElementClass {
  TvxElementClass parent_class;
};

G_DEFINE_TYPE (TestElement, test_element, TVX_TYPE_ELEMENT)

inline TvxStateChangeReturn
test_element_change_state (TvxElement *element, TvxStateChange transition) noexcept
{
  auto *self = reinterpret_cast<TestElement *> (element);
  {
    // The lock covers just the append. It is released before the parent's change_state runs, so
    // transitions_of can be called from another thread during a long transition.
    std::scoped_lock guard (*self->lock);
    // Recorded before the failure check, so a transition that is made to fail still shows in the
    // list.
    self->transitions->push_back (transition);
  }
  // Fails without chaining up, so the parent class does none of the work of this transition.
  if (transition == self->fail_on)
    return TVX_STATE_CHANGE_FAILURE;
  return TVX_ELEMENT_CLASS (test_element_parent_class)->change_state (element, transition);
}

inline void
test_element_init (TestElement *self)
{
  self->lock = new std::mutex ();
  self->transitions = new std::vector<TvxStateChange> ();
  self->fail_on = TvxStateChange (0);
}

inline void
test_element_finalize (GObject *object) noexcept
{
  auto *self = reinterpret_cast<TestElement *> (object);
  delete self->lock;
  delete self->transitions;
  // The parent's finalize comes after the deletes, since it goes on to release the instance that
  // holds these pointers.
  G_OBJECT_CLASS (test_element_parent_class)->finalize (object);
}

inline void
test_element_class_init (TestElementClass *klass)
{
  G_OBJECT_CLASS (klass)->finalize = test_element_finalize;
  TVX_ELEMENT_CLASS (klass)->change_state = test_element_change_state;
  tvx_element_class_set_static_metadata (TVX_ELEMENT_CLASS (klass), "Test element",
                                         "Testing/Element", "Records its state changes",
                                         "Tavrix developers");
}

// Returns a copy made under the lock, so the caller can compare it while the element goes on
// changing state.
inline std::vector<TvxStateChange>
transitions_of (TvxElement *element)
{
  auto *self = reinterpret_cast<TestElement *> (element);
  std::scoped_lock guard (*self->lock);
  return *self->transitions;
}

/* ---- TestSink ---- */

struct TestSink {
  TvxElement parent;
  gboolean async;    /* READY -> PAUSED prerolls asynchronously */
  // Raised atomically in test_sink_send_event; read it with g_atomic_int_get when another thread
  // may send the seek.
  gint seeks;        /* flushing seeks received */
  gint64 position;   /* answered in TIME when not -1 */
  gint64 duration;   /* likewise */
};
struct TestSinkClass {
  TvxElementClass parent_class;
};

G_DEFINE_TYPE (TestSink, test_sink, TVX_TYPE_ELEMENT)

inline TvxStateChangeReturn
test_sink_change_state (TvxElement *element, TvxStateChange transition) noexcept
{
  auto *self = reinterpret_cast<TestSink *> (element);
  // The parent runs first for every transition, and its failure is returned before any async-start
  // is posted.
  TvxStateChangeReturn ret =
      TVX_ELEMENT_CLASS (test_sink_parent_class)->change_state (element, transition);
  if (ret == TVX_STATE_CHANGE_FAILURE)
    return ret;
  if (transition == TVX_STATE_CHANGE_READY_TO_PAUSED && g_atomic_int_get (&self->async)) {
    // Announces the pending preroll before ASYNC is returned. The transition then stays open until
    // the test calls complete_preroll.
    tvx_element_post_message (element, tvx_message_new_async_start (TVX_OBJECT (element)));
    return TVX_STATE_CHANGE_ASYNC;
  }
  return ret;
}

inline gboolean
test_sink_send_event (TvxElement *element, TvxEvent *event) noexcept
{
  auto *self = reinterpret_cast<TestSink *> (element);
  bool lose = false;
  // Events other than seeks, and seeks without the flush flag, are dropped without effect but
  // still reported as handled.
  if (TVX_EVENT_TYPE (event) == TVX_EVENT_SEEK) {
    TvxSeekFlags flags;
    tvx_event_parse_seek (event, nullptr, nullptr, &flags, nullptr, nullptr, nullptr, nullptr);
    lose = (flags & TVX_SEEK_FLAG_FLUSH) != 0;
  }
  // The event belongs to this function. It is released once the flags are read, and the outcome is
  // carried on in `lose`.
  tvx_event_unref (event);
  if (lose) {
    /* as a flush would: the preroll is gone until the test completes it */
    g_atomic_int_inc (&self->seeks);
    // Comes after the count is raised, so that code reacting to the lost state already sees this
    // seek counted.
    tvx_element_lost_state (element);
  }
  return TRUE;
}

inline gboolean
test_sink_query (TvxElement *element, TvxQuery *query) noexcept
{
  auto *self = reinterpret_cast<TestSink *> (element);
  TvxFormat format = TVX_FORMAT_UNDEFINED;
  switch (TVX_QUERY_TYPE (query)) {
  case TVX_QUERY_POSITION:
    tvx_query_parse_position (query, &format, nullptr);
    // A negative position means there is no answer, while 0 is a valid one. Formats other than
    // TIME are refused as well.
    if (format != TVX_FORMAT_TIME || self->position < 0)
      return FALSE;
    tvx_query_set_position (query, format, self->position);
    return TRUE;
  case TVX_QUERY_DURATION:
    tvx_query_parse_duration (query, &format, nullptr);
    // Same rule as for the position, but each value is tested alone, so a sink can answer one
    // query and refuse the other.
    if (format != TVX_FORMAT_TIME || self->duration < 0)
      return FALSE;
    tvx_query_set_duration (query, format, self->duration);
    return TRUE;
  default:
    return FALSE;
  }
}

inline void
test_sink_init (TestSink *self)
{
  self->async = FALSE;
  // With both at -1 the queries fail until the test stores a value; a zeroed instance would answer
  // 0 instead.
  self->position = -1;
  self->duration = -1;
  TVX_OBJECT_FLAG_SET (self, TVX_ELEMENT_FLAG_SINK);
}

inline void
test_sink_class_init (TestSinkClass *klass)
{
  TVX_ELEMENT_CLASS (klass)->change_state = test_sink_change_state;
  TVX_ELEMENT_CLASS (klass)->send_event = test_sink_send_event;
  TVX_ELEMENT_CLASS (klass)->query = test_sink_query;
  tvx_element_class_set_static_metadata (TVX_ELEMENT_CLASS (klass), "Test sink", "Sink/Testing",
                                         "Prerolls when told", "Tavrix developers");
}

/* (transfer floating) */
inline TvxElement *
make_sink (const char *name, bool async)
{
  auto *sink = static_cast<TestSink *> (g_object_new (test_sink_get_type (), "name", name, nullptr));
  // A plain write is enough, as the new element is not yet shared with another thread.
  sink->async = async;
  return TVX_ELEMENT_CAST (sink);
}

/* The preroll arrived: commit the pending state, then tell the parent. */
inline void
complete_preroll (TvxElement *sink)
{
  // The state is committed first so that whoever receives async-done finds the sink already in its
  // new state.
  tvx_element_continue_state (sink, TVX_STATE_CHANGE_SUCCESS);
  tvx_element_post_message (sink, tvx_message_new_async_done (TVX_OBJECT (sink), TVX_CLOCK_TIME_NONE));
}

// Posts the message alone; no EOS event passes through a pad.
inline void
post_eos (TvxElement *sink)
{
  tvx_element_post_message (sink, tvx_message_new_eos (TVX_OBJECT (sink)));
}

/* ---- TestSrc ---- */

struct TestSrc {
  TvxElement parent;
  TvxPad *srcpad;
  // Counts buffers before EOS. With 0, the source sends stream-start, a segment and then EOS
  // straight away.
  gint num_buffers;
  gint pushed; /* streaming thread only */
};
struct TestSrcClass {
  TvxElementClass parent_class;
};

G_DEFINE_TYPE (TestSrc, test_src, TVX_TYPE_ELEMENT)

inline void
test_src_loop (gpointer data)
{
  // The task calls this function again and again, and each run pushes at most one buffer. With
  // num_buffers at 3, three runs push buffers at 0, 1 and 2 ms, and the fourth pushes EOS and
  // pauses.
  auto *self = static_cast<TestSrc *> (data);
  TvxPad *pad = self->srcpad;
  // True on the first run after activation, so that stream-start and the segment go out, in that
  // order, ahead of the first buffer.
  if (self->pushed == 0) {
    tvx_pad_push_event (pad, tvx_event_new_stream_start ("test-src"));
    TvxSegment segment;
    tvx_segment_init (&segment, TVX_FORMAT_TIME);
    tvx_pad_push_event (pad, tvx_event_new_segment (&segment));
  }
  if (self->pushed < self->num_buffers) {
    TvxBuffer *buffer = tvx_buffer_new ();
    // The count is cast first so that the product is computed as a clock time and not as a gint.
    TVX_BUFFER_PTS (buffer) = TvxClockTime (self->pushed) * TVX_MSECOND;
    // Raised before the push, so `pushed` also counts a buffer that downstream refuses.
    self->pushed++;
    // Any other flow result falls through to the pause below, and no EOS is sent.
    if (tvx_pad_push (pad, buffer) == TVX_FLOW_OK)
      return;
  } else {
    tvx_pad_push_event (pad, tvx_event_new_eos ());
  }
  // Reached after EOS or a failed push. Without it the task would run the function again and
  // repeat the EOS or the failing push.
  tvx_pad_pause_task (pad);
}

inline gboolean
test_src_activate_mode (TvxPad *pad, TvxObject *parent, TvxPadMode, gboolean active) noexcept
{
  if (active) {
    // Reset before the task starts, while no streaming thread uses the counter, so a source that
    // is activated again starts over from stream-start.
    reinterpret_cast<TestSrc *> (parent)->pushed = 0;
    return tvx_pad_start_task (pad, test_src_loop, parent, nullptr);
  }
  return tvx_pad_stop_task (pad);
}

inline void
test_src_init (TestSrc *self)
{
  self->num_buffers = 10;
  self->srcpad = tvx_pad_new ("src", TVX_PAD_SRC);
  // Set before the pad joins the element, so that the pad cannot be activated without its task
  // function.
  tvx_pad_set_activatemode_function_full (self->srcpad, test_src_activate_mode, nullptr, nullptr);
  tvx_element_add_pad (TVX_ELEMENT_CAST (self), self->srcpad);
  TVX_OBJECT_FLAG_SET (self, TVX_ELEMENT_FLAG_SOURCE);
}

inline void
test_src_class_init (TestSrcClass *klass)
{
  tvx_element_class_set_static_metadata (TVX_ELEMENT_CLASS (klass), "Test source", "Source/Testing",
                                         "Pushes a few buffers", "Tavrix developers");
}

inline TvxPad *
src_pad_of (TvxElement *src)
{
  // Returns the element's own pointer without taking a reference, so the caller must not unref it.
  return reinterpret_cast<TestSrc *> (src)->srcpad;
}

/* ---- CountSink ---- */

struct CountSink {
  TvxElement parent;
  TvxPad *sinkpad;
  gint buffers;      /* atomic */
  gboolean prerolls; /* READY -> PAUSED waits for the first buffer */
  // 0 while waiting for the first buffer, 1 once it has come; reset at each READY to PAUSED when
  // `prerolls` is set.
  gint prerolled;    /* atomic */
};
struct CountSinkClass {
  TvxElementClass parent_class;
};

G_DEFINE_TYPE (CountSink, count_sink, TVX_TYPE_ELEMENT)

inline TvxFlowReturn
count_sink_chain (TvxPad *, TvxObject *parent, TvxBuffer *buffer) noexcept
{
  auto *self = reinterpret_cast<CountSink *> (parent);
  // Counted before the preroll is completed, so a test woken by async-done reads at least 1.
  g_atomic_int_inc (&self->buffers);
  tvx_buffer_unref (buffer);
  /* the first buffer is the preroll, committed on the streaming thread */
  if (self->prerolls && g_atomic_int_compare_and_exchange (&self->prerolled, 0, 1)) {
    // The exchange from 0 to 1 succeeds once per preroll, so later buffers skip this block. The
    // state is committed before the message goes out, as in complete_preroll.
    tvx_element_continue_state (TVX_ELEMENT_CAST (self), TVX_STATE_CHANGE_SUCCESS);
    tvx_element_post_message (TVX_ELEMENT_CAST (self),
                              tvx_message_new_async_done (parent, TVX_CLOCK_TIME_NONE));
  }
  return TVX_FLOW_OK;
}

inline TvxStateChangeReturn
count_sink_change_state (TvxElement *element, TvxStateChange transition) noexcept
{
  auto *self = reinterpret_cast<CountSink *> (element);
  if (transition == TVX_STATE_CHANGE_READY_TO_PAUSED && self->prerolls) {
    // The reset and the async-start message both come before the parent's change_state. A buffer
    // arriving during that call then finds `prerolled` at 0, and its async-done follows the
    // async-start.
    g_atomic_int_set (&self->prerolled, 0);
    tvx_element_post_message (element, tvx_message_new_async_start (TVX_OBJECT (element)));
    if (TVX_ELEMENT_CLASS (count_sink_parent_class)->change_state (element, transition) ==
        TVX_STATE_CHANGE_FAILURE)
      return TVX_STATE_CHANGE_FAILURE;
    // Replaces the parent's result: even when the parent succeeds, the change is not complete
    // until count_sink_chain sees a buffer.
    return TVX_STATE_CHANGE_ASYNC;
  }
  return TVX_ELEMENT_CLASS (count_sink_parent_class)->change_state (element, transition);
}

inline gboolean
count_sink_event (TvxPad *, TvxObject *parent, TvxEvent *event) noexcept
{
  // EOS becomes a message on the bus. Other events, stream-start and segment included, are just
  // released and reported as handled.
  if (TVX_EVENT_TYPE (event) == TVX_EVENT_EOS)
    tvx_element_post_message (TVX_ELEMENT_CAST (parent), tvx_message_new_eos (parent));
  tvx_event_unref (event);
  return TRUE;
}

inline void
count_sink_init (CountSink *self)
{
  self->sinkpad = tvx_pad_new ("sink", TVX_PAD_SINK);
  // Both functions are in place before the pad is added, so no data can reach the pad without
  // them.
  tvx_pad_set_chain_function_full (self->sinkpad, count_sink_chain, nullptr, nullptr);
  tvx_pad_set_event_function_full (self->sinkpad, count_sink_event, nullptr, nullptr);
  tvx_element_add_pad (TVX_ELEMENT_CAST (self), self->sinkpad);
  TVX_OBJECT_FLAG_SET (self, TVX_ELEMENT_FLAG_SINK);
}

inline void
count_sink_class_init (CountSinkClass *klass)
{
  TVX_ELEMENT_CLASS (klass)->change_state = count_sink_change_state;
  tvx_element_class_set_static_metadata (TVX_ELEMENT_CLASS (klass), "Counting sink", "Sink/Testing",
                                         "Counts buffers", "Tavrix developers");
}

/* ---- messages ---- */

/* "state-changed NULL->READY (PLAYING)", "async-done", "eos", ... */
inline std::string
describe (TvxMessage *message)
{
  std::string s = tvx_message_type_get_name (TVX_MESSAGE_TYPE (message));
  if (TVX_MESSAGE_TYPE (message) == TVX_MESSAGE_STATE_CHANGED) {
    TvxState o, n, p;
    tvx_message_parse_state_changed (message, &o, &n, &p);
    // The bracketed state is the pending one, the target still ahead after this step.
    s += std::string (" ") + tvx_element_state_get_name (o) + "->" + tvx_element_state_get_name (n) +
         " (" + tvx_element_state_get_name (p) + ")";
  }
  return s;
}

/* Pops messages from `source` until one matches `last` (or 5 s pass without
 * one), describing each message of the types in `types`. */
inline std::vector<std::string>
collect_until (TvxBus *bus, TvxObject *source, TvxMessageType types, const std::string &last)
{
  std::vector<std::string> out;
  for (;;) {
    // The 5 s limit applies to each pop, so the whole call can take longer when messages keep
    // coming. `types` must include the type of `last`, or the loop ends by timeout.
    tvx::RefPtr<TvxMessage> m (tvx_bus_timed_pop_filtered (bus, 5 * TVX_SECOND, types));
    if (!m)
      break;
    // Messages from other objects are dropped here; they have left the bus, so a later call will
    // not find them.
    if (TVX_MESSAGE_SRC (m.get ()) != source)
      continue;
    // Added before the comparison, so a successful result ends with `last`. After a timeout the
    // list lacks it, which a test comparing the whole list will notice.
    out.push_back (describe (m.get ()));
    if (out.back () == last)
      break;
  }
  return out;
}

inline void
init_framework ()
{
  // The environment is changed before tvx_init so that start-up sees these values and not the
  // caller's; TRUE replaces a path that is already set. Call this before other threads start, as
  // changing the environment is not thread-safe.
  g_setenv ("TVX_PLUGIN_SYSTEM_PATH", "", TRUE);
  g_unsetenv ("TVX_PLUGIN_PATH");
  tvx_init (nullptr, nullptr);
}

} // namespace testel
