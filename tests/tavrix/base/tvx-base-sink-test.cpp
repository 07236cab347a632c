/* TvxBaseSink through a test sink fed from a bare source pad: asynchronous
 * preroll, clock sync on a test clock, flushing (unblocking and losing the
 * preroll), last-sample, EOS messages and data after EOS, position queries. */
#include "tavrix/base/tvx-base-test-support.hh"

#include <tvx/base/tvx-base-sink.h>
#include <tvx/check/tvx-test-clock.h>
#include <tvx/tvx-bin.h>
#include <tvx/tvx-parse.h>
#include <tvx/tvx-pipeline.h>
#include <tvx/tvx-sample.h>

#include <atomic>
#include <thread>

namespace {

// The counters are held through pointers because GObject hands out zeroed instance memory and runs
// no C++ constructors: test_sink_init makes them and test_sink_finalize deletes them. They are
// atomic because preroll and render run on whichever thread brings the data, while the test thread
// reads the counts.
struct TestSink {
  TvxBaseSink parent;
  std::atomic<int> *prerolls;
  std::atomic<int> *renders;
};
struct TestSinkClass {
  TvxBaseSinkClass parent_class;
};

G_DEFINE_TYPE (TestSink, test_sink, TVX_TYPE_BASE_SINK)

TvxFlowReturn
test_sink_preroll (TvxBaseSink *sink, TvxBuffer *) noexcept
{
  reinterpret_cast<TestSink *> (sink)->prerolls->fetch_add (1);
  return TVX_FLOW_OK;
}

// Counts the buffers that reach rendering. A buffer the base class drops, as too late or outside
// the segment, does not get here, which is how the tests tell a drop from a render when both
// answer TVX_FLOW_OK.
TvxFlowReturn
test_sink_render (TvxBaseSink *sink, TvxBuffer *) noexcept
{
  reinterpret_cast<TestSink *> (sink)->renders->fetch_add (1);
  return TVX_FLOW_OK;
}

// Runs inside g_object_new, before the caller has the instance, so the counters exist before a
// state change or a buffer can reach the two hooks above.
void
test_sink_init (TestSink *self)
{
  self->prerolls = new std::atomic<int> (0);
  self->renders = new std::atomic<int> (0);
}

void
test_sink_finalize (GObject *object) noexcept
{
  auto *self = reinterpret_cast<TestSink *> (object);
  delete self->prerolls;
  delete self->renders;
  // Chaining up comes last, after this class has released what it added to the instance.
  G_OBJECT_CLASS (test_sink_parent_class)->finalize (object);
}

// ANY caps leave the stream's type open, so the one test that sends a CAPS event can make up a
// media type.
TvxStaticPadTemplate sink_template = TVX_STATIC_PAD_TEMPLATE ("sink", TVX_PAD_SINK, TVX_PAD_ALWAYS,
                                                              TVX_STATIC_CAPS_ANY);

void
test_sink_class_init (TestSinkClass *klass)
{
  G_OBJECT_CLASS (klass)->finalize = test_sink_finalize;
  tvx_element_class_add_static_pad_template (TVX_ELEMENT_CLASS (klass), &sink_template);
  tvx_element_class_set_static_metadata (TVX_ELEMENT_CLASS (klass), "Test sink", "Sink/Testing",
                                         "Counts prerolls and renders", "Tavrix developers");
  TVX_BASE_SINK_CLASS (klass)->preroll = test_sink_preroll;
  TVX_BASE_SINK_CLASS (klass)->render = test_sink_render;
}

// Drives one sink with no pipeline around it: the test plays the upstream element through srcpad
// and the application through the bus. The sink is still in NULL after SetUp, so that each test
// can set properties before it picks a state. Pushes that may block go through push_async, the
// others through push.
class BaseSink : public testing::Test {
protected:
  static void SetUpTestSuite () { basetest::init_framework (); }

  void
  SetUp () override
  {
    sink = tvx::sink_ref (TVX_ELEMENT (g_object_new (test_sink_get_type (), nullptr)));
    self = reinterpret_cast<TestSink *> (sink.get ());
    bus = tvx::take_ref (tvx_bus_new ());
    // With no parent bin to supply a bus, the sink gets one by hand; the ASYNC_START, ASYNC_DONE,
    // EOS and QOS messages of the tests are read from it.
    tvx_element_set_bus (sink.get (), bus.get ());
    srcpad = tvx::sink_ref (tvx_pad_new ("src", TVX_PAD_SRC));
    ASSERT_EQ (tvx_pad_link (srcpad.get (), tvx_base_sink_get_pad (TVX_BASE_SINK (sink.get ()))),
               TVX_PAD_LINK_OK);
    // This pad belongs to no element whose state change would activate it, so the fixture does it
    // here and undoes it in TearDown.
    tvx_pad_set_active (srcpad.get (), TRUE);
  }

  void
  TearDown () override
  {
    // The state change must come before join: a test may end with the pusher still blocked in the
    // sink, waiting for PLAYING, and going to NULL is what releases it. Joining first would hang.
    EXPECT_EQ (tvx_element_set_state (sink.get (), TVX_STATE_NULL), TVX_STATE_CHANGE_SUCCESS);
    join ();
    tvx_pad_set_active (srcpad.get (), FALSE);
    tvx_pad_unlink (srcpad.get (), tvx_base_sink_get_pad (TVX_BASE_SINK (sink.get ())));
    tvx_element_set_bus (sink.get (), nullptr);
    // Messages still queued name the sink as their source, so they are dropped before the leak
    // check below.
    tvx_bus_set_flushing (bus.get (), TRUE);
    // Leak check: once the fixture gives up its reference, the weak reference must read null. If
    // the sink is still alive, g_weak_ref_get has returned a new strong reference, which has to be
    // given back.
    GWeakRef weak;
    g_weak_ref_init (&weak, sink.get ());
    sink.reset ();
    GObject *alive = static_cast<GObject *> (g_weak_ref_get (&weak));
    EXPECT_EQ (alive, nullptr);
    if (alive)
      g_object_unref (alive);
    g_weak_ref_clear (&weak);
  }

  // Sends the events that must come before data, in their order. Setting time equal to start makes
  // stream time equal the timestamp, while running time counts from the segment start: with a
  // start of 1 s, a buffer at 1 s has stream time 1 s and running time 0.
  void
  start_stream (TvxClockTime segment_start = 0)
  {
    tvx_pad_push_event (srcpad.get (), tvx_event_new_stream_start ("sink-test"));
    TvxSegment seg;
    tvx_segment_init (&seg, TVX_FORMAT_TIME);
    seg.start = segment_start;
    seg.time = segment_start;
    tvx_pad_push_event (srcpad.get (), tvx_event_new_segment (&seg));
  }

  /* Pushes a buffer at `pts` from a streaming thread of its own. */
  void
  push_async (TvxClockTime pts)
  {
    // The previous pusher has to be finished first, since assigning to a std::thread that is still
    // joinable terminates the program.
    join ();
    pusher = std::thread ([this, pts] {
      TvxBuffer *b = tvx_buffer_new ();
      TVX_BUFFER_PTS (b) = pts;
      TVX_BUFFER_DURATION (b) = basetest::kFrame;
      // The result is stored for the test to read after join; before that the push may still be
      // blocked inside the sink.
      flow = tvx_pad_push (srcpad.get (), b);
    });
  }

  // Does nothing when no thread was started or it was joined already, so TearDown can call it
  // after every test. It has no time limit: the caller must first have done whatever lets the
  // blocked push return.
  void
  join ()
  {
    if (pusher.joinable ())
      pusher.join ();
  }

  // Pushes on the test thread itself, so it suits a sink that will not hold the buffer: one
  // heading for PLAYING, with sync off or with the buffer's time already reached. In PAUSED it
  // would block the very thread that has to set PLAYING.
  TvxFlowReturn
  push (TvxClockTime pts)
  {
    TvxBuffer *b = tvx_buffer_new ();
    TVX_BUFFER_PTS (b) = pts;
    TVX_BUFFER_DURATION (b) = basetest::kFrame;
    return tvx_pad_push (srcpad.get (), b);
  }

  tvx::RefPtr<TvxElement> sink;
  TestSink *self = nullptr;
  tvx::RefPtr<TvxBus> bus;
  tvx::RefPtr<TvxPad> srcpad;
  std::thread pusher;
  // Starts as a value that no test expects, so a push that has not stored its result cannot be
  // taken for OK or FLUSHING.
  std::atomic<TvxFlowReturn> flow{ TVX_FLOW_CUSTOM_SUCCESS };
};

TEST_F (BaseSink, PrerollsAsynchronouslyAndRendersInPlaying)
{
  // ASYNC because no buffer has arrived yet; the change stays pending until one prerolls.
  ASSERT_EQ (tvx_element_set_state (sink.get (), TVX_STATE_PAUSED), TVX_STATE_CHANGE_ASYNC);
  TvxState state, pending;
  // A timeout of 0 makes this a poll: it reports the pending change instead of waiting for it.
  EXPECT_EQ (tvx_element_get_state (sink.get (), &state, &pending, 0), TVX_STATE_CHANGE_ASYNC);
  EXPECT_EQ (pending, TVX_STATE_PAUSED);
  g_autoptr (TvxMessage) start = tvx_bus_pop_filtered (bus.get (), TVX_MESSAGE_ASYNC_START);
  EXPECT_NE (start, nullptr);

  start_stream ();
  // This push does not return until PLAYING is set below, so it needs its own thread.
  push_async (0);
  EXPECT_EQ (tvx_element_get_state (sink.get (), &state, &pending, 5 * TVX_SECOND), TVX_STATE_CHANGE_SUCCESS);
  EXPECT_EQ (state, TVX_STATE_PAUSED);
  g_autoptr (TvxMessage) done = tvx_bus_timed_pop_filtered (bus.get (), 5 * TVX_SECOND, TVX_MESSAGE_ASYNC_DONE);
  EXPECT_NE (done, nullptr);
  EXPECT_EQ (self->prerolls->load (), 1);
  /* the preroll buffer waits for PLAYING before it is rendered */
  EXPECT_EQ (self->renders->load (), 0);
  // The buffer is already prerolled, so PLAYING completes at once. This fixture sets no clock, and
  // the state change alone lets the buffer through to render.
  EXPECT_EQ (tvx_element_set_state (sink.get (), TVX_STATE_PLAYING), TVX_STATE_CHANGE_SUCCESS);
  join ();
  EXPECT_EQ (flow.load (), TVX_FLOW_OK);
  EXPECT_EQ (self->renders->load (), 1);
}

/* Data without a SEGMENT breaks the rules, and passes: the sink renders it
 * without asserting on the segment it does not have. */
TEST_F (BaseSink, RendersABufferThatCameBeforeAnySegment)
{
  // With async off the sink reaches PLAYING without a preroll, and with sync off it does not wait
  // for a time, so the push below can run on the test thread.
  g_object_set (sink.get (), "async", FALSE, "sync", FALSE, nullptr);
  ASSERT_EQ (tvx_element_set_state (sink.get (), TVX_STATE_PLAYING), TVX_STATE_CHANGE_SUCCESS);
  tvx_pad_push_event (srcpad.get (), tvx_event_new_stream_start ("sink-test"));
  EXPECT_EQ (push (basetest::kFrame), TVX_FLOW_OK);
  EXPECT_EQ (self->renders->load (), 1);
  gint64 position = -1;
  // Neither the return value nor the position is checked; the query is there to run the position
  // code while the sink has no segment.
  tvx_element_query_position (sink.get (), TVX_FORMAT_TIME, &position);
}

// No data is pushed at all: SUCCESS here, against the ASYNC that the default setting gives, shows
// that the sink does not wait for a buffer.
TEST_F (BaseSink, NotAsyncGoesToPausedAtOnce)
{
  g_object_set (sink.get (), "async", FALSE, nullptr);
  EXPECT_EQ (tvx_element_set_state (sink.get (), TVX_STATE_PAUSED), TVX_STATE_CHANGE_SUCCESS);
}

// Adds a clock that moves when the test moves it. With base time 0 and a segment from 0, a
// buffer's timestamp is also the clock time at which it is due. SetUp leaves the change to PLAYING
// pending, and the first buffer of each test completes it.
class BaseSinkClock : public BaseSink {
protected:
  void
  SetUp () override
  {
    BaseSink::SetUp ();
    clock = tvx::take_ref (tvx_test_clock_new ()); /* returned sunk */
    tvx_element_set_clock (sink.get (), clock.get ());
    tvx_element_set_base_time (sink.get (), 0);
    ASSERT_EQ (tvx_element_set_state (sink.get (), TVX_STATE_PLAYING), TVX_STATE_CHANGE_ASYNC);
    start_stream ();
  }
  TvxTestClock *test_clock () { return TVX_TEST_CLOCK (clock.get ()); }
  tvx::RefPtr<TvxClock> clock;
};

TEST_F (BaseSinkClock, RenderWaitsForTheClock)
{
  push_async (TVX_SECOND);
  TvxClockID id = nullptr;
  // Blocks until the pushed buffer has prerolled and is waiting on the clock, so the checks that
  // follow need no sleep. The returned id is a reference the test must release.
  tvx_test_clock_wait_for_next_pending_id (test_clock (), &id);
  EXPECT_EQ (tvx_clock_id_get_time (id), TVX_SECOND);
  tvx_clock_id_unref (id);
  EXPECT_EQ (self->renders->load (), 0);
  // Moves the clock to the pending id's time, 1 s, which ends the wait and lets the buffer be
  // rendered.
  EXPECT_TRUE (tvx_test_clock_crank (test_clock ()));
  join ();
  EXPECT_EQ (flow.load (), TVX_FLOW_OK);
  EXPECT_EQ (self->renders->load (), 1);
  TvxState state;
  EXPECT_EQ (tvx_element_get_state (sink.get (), &state, nullptr, 0), TVX_STATE_CHANGE_SUCCESS);
  EXPECT_EQ (state, TVX_STATE_PLAYING);
}

TEST_F (BaseSinkClock, TsOffsetMovesTheWait)
{
  g_object_set (sink.get (), "ts-offset", gint64 (TVX_SECOND), nullptr);
  push_async (TVX_SECOND);
  TvxClockID id = nullptr;
  tvx_test_clock_wait_for_next_pending_id (test_clock (), &id);
  // The offset is added to the time the buffer is due: 1 s of running time plus 1 s of ts-offset
  // gives 2 s.
  EXPECT_EQ (tvx_clock_id_get_time (id), 2 * TVX_SECOND);
  tvx_clock_id_unref (id);
  tvx_test_clock_crank (test_clock ());
  join ();
}

/* PLAYING -> PAUSED while a buffer waits for its time: the wait ends, the
 * buffer waits for PLAYING (prerolling again if it sees PAUSED), then for the
 * clock again; it is rendered once, on time. */
TEST_F (BaseSinkClock, PausingRequeuesTheWaitingBuffer)
{
  push_async (TVX_SECOND);
  TvxClockID id = nullptr;
  tvx_test_clock_wait_for_next_pending_id (test_clock (), &id);
  tvx_clock_id_unref (id);
  ASSERT_EQ (self->prerolls->load (), 1);
  // SUCCESS and not ASYNC: the sink already holds a buffer, so it has no need to wait for another
  // to be prerolled in PAUSED.
  EXPECT_EQ (tvx_element_set_state (sink.get (), TVX_STATE_PAUSED), TVX_STATE_CHANGE_SUCCESS);
  EXPECT_EQ (self->renders->load (), 0);
  EXPECT_EQ (tvx_element_set_state (sink.get (), TVX_STATE_PLAYING), TVX_STATE_CHANGE_SUCCESS);
  // A new wait must appear after PLAYING. Neither the base time nor the timestamp has changed, so
  // it is again for 1 s.
  tvx_test_clock_wait_for_next_pending_id (test_clock (), &id);
  EXPECT_EQ (tvx_clock_id_get_time (id), TVX_SECOND);
  tvx_clock_id_unref (id);
  tvx_test_clock_crank (test_clock ());
  join ();
  EXPECT_EQ (flow.load (), TVX_FLOW_OK);
  EXPECT_EQ (self->renders->load (), 1);
}

// Stands in for an upstream element. The counter arrives through pad->eventdata, set together with
// this function; events of other types are accepted without being counted. The function owns the
// event it is given and so releases it.
gboolean
record_upstream_event (TvxPad *pad, TvxObject *, TvxEvent *event) noexcept
{
  if (TVX_EVENT_TYPE (event) == TVX_EVENT_QOS)
    static_cast<std::atomic<int> *> (pad->eventdata)->fetch_add (1);
  tvx_event_unref (event);
  return TRUE;
}

/* A buffer already late by more than max-lateness is dropped: a QOS event
 * goes upstream and a QOS message to the bus; one within it is rendered. */
TEST_F (BaseSinkClock, LateBuffersSendQosAndAreDroppedPastMaxLateness)
{
  std::atomic<int> qos_events{ 0 };
  tvx_pad_set_event_function_full (srcpad.get (), record_upstream_event, &qos_events, nullptr);
  g_object_set (sink.get (), "qos", TRUE, "max-lateness", gint64 (20 * TVX_MSECOND), nullptr);
  /* the first buffer prerolls, and its time (0) has come */
  EXPECT_EQ (push (0), TVX_FLOW_OK);
  ASSERT_EQ (self->renders->load (), 1);

  // With the clock at 1 s, a buffer for 500 ms is 500 ms late, far over the 20 ms limit. The push
  // still answers OK, because a dropped buffer is no error for upstream.
  tvx_test_clock_set_time (test_clock (), TVX_SECOND);
  EXPECT_EQ (push (TVX_SECOND / 2), TVX_FLOW_OK); /* 500 ms late */
  EXPECT_EQ (self->renders->load (), 1);
  // At least one, not exactly one: the counter covers the whole test, including the first buffer,
  // which was rendered.
  EXPECT_GE (qos_events.load (), 1);
  // No timeout is needed: the push ran on this thread, so the message was posted before it
  // returned.
  g_autoptr (TvxMessage) msg = tvx_bus_pop_filtered (bus.get (), TVX_MESSAGE_QOS);
  ASSERT_NE (msg, nullptr);
  guint64 processed = 0, dropped = 0;
  tvx_message_parse_qos_stats (msg, nullptr, &processed, &dropped);
  EXPECT_EQ (dropped, 1u);

  // The clock still stands at 1 s, so the timestamp of 995 ms is within the 20 ms limit. The
  // render count goes from 1 to 2 and the dropped count stays at 1.
  EXPECT_EQ (push (TVX_SECOND - 5 * TVX_MSECOND), TVX_FLOW_OK); /* 5 ms late: shown */
  EXPECT_EQ (self->renders->load (), 2);
  g_autoptr (TvxStructure) stats = tvx_base_sink_get_stats (TVX_BASE_SINK (sink.get ()));
  guint64 n = 0;
  EXPECT_TRUE (tvx_structure_get_uint64 (stats, "dropped", &n));
  EXPECT_EQ (n, 1u);
}

/* FLUSH_START wakes a buffer waiting on the clock, which returns FLUSHING
 * without rendering; the sink loses its state until it prerolls again. */
TEST_F (BaseSinkClock, FlushUnblocksTheWaitAndLosesThePreroll)
{
  push_async (TVX_SECOND);
  TvxClockID id = nullptr;
  tvx_test_clock_wait_for_next_pending_id (test_clock (), &id);
  tvx_clock_id_unref (id);
  // The sink is fully in PLAYING here, because a buffer gets to its clock wait after it has
  // prerolled. That makes the state lost below the effect of the flush.
  EXPECT_EQ (tvx_element_get_state (sink.get (), nullptr, nullptr, 0), TVX_STATE_CHANGE_SUCCESS);
  // Empties the bus of the messages from SetUp, so the ASYNC_START looked for below can come from
  // the flush alone.
  while (g_autoptr (TvxMessage) m = tvx_bus_pop (bus.get ()))
    ;
  tvx_pad_push_event (srcpad.get (), tvx_event_new_flush_start ());
  // The clock is not moved in this test, so this join returns only if the flush ended the wait.
  join ();
  EXPECT_EQ (flow.load (), TVX_FLOW_FLUSHING);
  EXPECT_EQ (self->renders->load (), 0);

  TvxState state, pending;
  EXPECT_EQ (tvx_element_get_state (sink.get (), &state, &pending, 0), TVX_STATE_CHANGE_ASYNC);
  EXPECT_EQ (state, TVX_STATE_PAUSED);
  g_autoptr (TvxMessage) lost = tvx_bus_pop_filtered (bus.get (), TVX_MESSAGE_ASYNC_START);
  EXPECT_NE (lost, nullptr);

  /* after the flush the stream starts over and prerolls again */
  tvx_pad_push_event (srcpad.get (), tvx_event_new_flush_stop (TRUE));
  // The flush discarded the old segment, so the stream must send its events again before data.
  start_stream ();
  // With sync off, the second part depends on the preroll alone and not on the clock.
  g_object_set (sink.get (), "sync", FALSE, nullptr);
  push_async (0);
  EXPECT_EQ (tvx_element_get_state (sink.get (), &state, &pending, 5 * TVX_SECOND), TVX_STATE_CHANGE_SUCCESS);
  // The state settles in PAUSED, since there is no parent here to set PLAYING again. The pusher
  // therefore stays blocked with its buffer until TearDown takes the sink to NULL.
  EXPECT_EQ (state, TVX_STATE_PAUSED);
  g_autoptr (TvxMessage) done = tvx_bus_timed_pop_filtered (bus.get (), 5 * TVX_SECOND, TVX_MESSAGE_ASYNC_DONE);
  EXPECT_NE (done, nullptr);
}

// Here the buffer is held waiting for PLAYING and not for a clock time, so this covers the other
// place where a flush has to wake the streaming thread.
TEST_F (BaseSink, FlushReleasesAPrerolledBuffer)
{
  ASSERT_EQ (tvx_element_set_state (sink.get (), TVX_STATE_PAUSED), TVX_STATE_CHANGE_ASYNC);
  start_stream ();
  push_async (0);
  // Waiting for the state change makes sure the buffer is already held in preroll when the flush
  // arrives.
  ASSERT_EQ (tvx_element_get_state (sink.get (), nullptr, nullptr, 5 * TVX_SECOND), TVX_STATE_CHANGE_SUCCESS);
  tvx_pad_push_event (srcpad.get (), tvx_event_new_flush_start ());
  join ();
  EXPECT_EQ (flow.load (), TVX_FLOW_FLUSHING);
  EXPECT_EQ (self->renders->load (), 0);
}

// With sync off and PLAYING as the target, a push on the test thread returns without waiting. The
// state change is still pending after SetUp; the first buffer, or an EOS, completes it.
class BaseSinkPlaying : public BaseSink {
protected:
  void
  SetUp () override
  {
    BaseSink::SetUp ();
    g_object_set (sink.get (), "sync", FALSE, nullptr);
    ASSERT_EQ (tvx_element_set_state (sink.get (), TVX_STATE_PLAYING), TVX_STATE_CHANGE_ASYNC);
    start_stream ();
  }
};

// The user data is the caller's atomic counter, as the signal is raised on the thread that pushes.
void
count_notify_cb (GObject *, GParamSpec *, gpointer data) noexcept
{
  static_cast<std::atomic<int> *> (data)->fetch_add (1);
}

TEST_F (BaseSinkPlaying, LastSampleNotifiesWhenItAppearsAndCarriesCapsAndSegment)
{
  std::atomic<int> notified{ 0 };
  g_signal_connect (sink.get (), "notify::last-sample", G_CALLBACK (count_notify_cb), &notified);
  g_autoptr (TvxCaps) caps = tvx_caps_from_string ("test/x-data, n=(int)1");
  tvx_pad_push_event (srcpad.get (), tvx_event_new_caps (caps));
  EXPECT_EQ (push (3 * basetest::kFrame), TVX_FLOW_OK);
  EXPECT_EQ (push (4 * basetest::kFrame), TVX_FLOW_OK);
  // Two buffers give one notification: the property is notified when a sample first appears, not
  // when a later one replaces it. The sample itself does follow the latest buffer, here the one at
  // 4 frames.
  EXPECT_EQ (notified.load (), 1);
  g_autoptr (TvxSample) sample = nullptr;
  g_object_get (sink.get (), "last-sample", &sample, nullptr);
  ASSERT_NE (sample, nullptr);
  EXPECT_EQ (TVX_BUFFER_PTS (tvx_sample_get_buffer (sample)), 4 * basetest::kFrame);
  EXPECT_TRUE (tvx_caps_is_equal (tvx_sample_get_caps (sample), caps));
  EXPECT_EQ (tvx_sample_get_segment (sample)->format, TVX_FORMAT_TIME);

  g_object_set (sink.get (), "enable-last-sample", FALSE, nullptr);
  EXPECT_EQ (push (5 * basetest::kFrame), TVX_FLOW_OK);
  // The count is still 1 after the push with the property switched off.
  EXPECT_EQ (notified.load (), 1);
}

TEST_F (BaseSinkPlaying, EosPostsAMessageWithTheEventSeqnumAndRefusesData)
{
  EXPECT_EQ (push (0), TVX_FLOW_OK);
  TvxEvent *eos = tvx_event_new_eos ();
  // A number set by hand, so that finding it in the message shows it was carried over from the
  // event.
  tvx_event_set_seqnum (eos, 4242);
  EXPECT_TRUE (tvx_pad_push_event (srcpad.get (), eos));
  g_autoptr (TvxMessage) msg = tvx_bus_timed_pop_filtered (bus.get (), 5 * TVX_SECOND, TVX_MESSAGE_EOS);
  ASSERT_NE (msg, nullptr);
  EXPECT_EQ (tvx_message_get_seqnum (msg), 4242u);
  EXPECT_EQ (TVX_MESSAGE_SRC (msg), TVX_OBJECT (sink.get ()));
  // After EOS the sink refuses the buffer with TVX_FLOW_EOS before it reaches render, so the count
  // stays at 1.
  EXPECT_EQ (push (basetest::kFrame), TVX_FLOW_EOS);
  EXPECT_EQ (self->renders->load (), 1);

  /* a flush ends EOS */
  tvx_pad_push_event (srcpad.get (), tvx_event_new_flush_start ());
  tvx_pad_push_event (srcpad.get (), tvx_event_new_flush_stop (TRUE));
  start_stream ();
  // The flush cost the sink its preroll. With async off, setting PLAYING again completes without a
  // buffer, so the push below cannot block this thread waiting for a state that nobody else would
  // set.
  g_object_set (sink.get (), "async", FALSE, nullptr);
  tvx_element_set_state (sink.get (), TVX_STATE_PLAYING);
  EXPECT_EQ (push (0), TVX_FLOW_OK);
}

TEST_F (BaseSinkPlaying, EosPrerollsAWaitingState)
{
  /* no buffer at all: EOS completes the preroll */
  TvxEvent *eos = tvx_event_new_eos ();
  EXPECT_TRUE (tvx_pad_push_event (srcpad.get (), eos));
  TvxState state;
  // The change to PLAYING was pending since SetUp; without the preroll by EOS this would run into
  // its 5 s timeout.
  EXPECT_EQ (tvx_element_get_state (sink.get (), &state, nullptr, 5 * TVX_SECOND), TVX_STATE_CHANGE_SUCCESS);
  EXPECT_EQ (state, TVX_STATE_PLAYING);
}

/* The position is the last buffer's stream time, clamped to the segment. */
struct PositionCase {
  // start_stream sets the segment's time to its start, so the expected position equals pts unless
  // it is clamped. In the last row the buffer begins half a frame before 1 s and lasts one frame,
  // so it overlaps the segment and is kept, and the position is raised to 1 s.
  TvxClockTime segment_start, pts, expected;
};
class BaseSinkPosition : public BaseSink, public testing::WithParamInterface<PositionCase> {};

TEST_P (BaseSinkPosition, InPausedFromThePrerollBuffer)
{
  ASSERT_EQ (tvx_element_set_state (sink.get (), TVX_STATE_PAUSED), TVX_STATE_CHANGE_ASYNC);
  start_stream (GetParam ().segment_start);
  gint64 pos = -1;
  push_async (GetParam ().pts);
  ASSERT_EQ (tvx_element_get_state (sink.get (), nullptr, nullptr, 5 * TVX_SECOND), TVX_STATE_CHANGE_SUCCESS);
  EXPECT_TRUE (tvx_element_query_position (sink.get (), TVX_FORMAT_TIME, &pos));
  EXPECT_EQ (pos, gint64 (GetParam ().expected));
  // Leaving PAUSED releases the pusher, which is still held in preroll with its buffer.
  tvx_element_set_state (sink.get (), TVX_STATE_READY);
}

INSTANTIATE_TEST_SUITE_P (Table, BaseSinkPosition, testing::Values (
    PositionCase{ 0, 2 * TVX_SECOND, 2 * TVX_SECOND },
    PositionCase{ TVX_SECOND, TVX_SECOND, TVX_SECOND },
    /* a buffer that starts before the segment and ends inside it */
    PositionCase{ TVX_SECOND, TVX_SECOND - basetest::kFrame / 2, TVX_SECOND }));

TEST_F (BaseSinkPlaying, DropsBuffersOutsideTheSegmentAndCountsStats)
{
  TvxSegment seg;
  tvx_segment_init (&seg, TVX_FORMAT_TIME);
  seg.start = TVX_SECOND;
  seg.time = TVX_SECOND;
  // Replaces the segment from 0 that SetUp sent. The buffer at 0 now ends before the segment
  // begins, while the one at 1 s starts exactly on its first position and is kept.
  tvx_pad_push_event (srcpad.get (), tvx_event_new_segment (&seg));
  EXPECT_EQ (push (0), TVX_FLOW_OK); /* outside: dropped quietly */
  EXPECT_EQ (push (TVX_SECOND), TVX_FLOW_OK);
  EXPECT_EQ (self->renders->load (), 1);
  g_autoptr (TvxStructure) stats = nullptr;
  g_object_get (sink.get (), "stats", &stats, nullptr);
  ASSERT_NE (stats, nullptr);
  guint64 rendered = 0;
  EXPECT_TRUE (tvx_structure_get_uint64 (stats, "rendered", &rendered));
  EXPECT_EQ (rendered, 1u);
}

/* ---- pull mode: a byte source pulled by the sink ---- */

constexpr guint64 kByteSrcSize = 10000;

// A source that can be read at any offset, as pull mode requires: it reports a fixed size, says it
// is seekable and answers each request from the offset alone, so it keeps no state of its own.
struct ByteSrc {
  TvxBaseSrc parent;
};
struct ByteSrcClass {
  TvxBaseSrcClass parent_class;
};
G_DEFINE_TYPE (ByteSrc, byte_src, TVX_TYPE_BASE_SRC)

TvxFlowReturn
byte_src_create (TvxBaseSrc *, guint64 offset, guint size, TvxBuffer **buf) noexcept
{
  // The test for the end comes first because the subtraction below is unsigned and would wrap for
  // an offset past the size.
  if (offset >= kByteSrcSize)
    return TVX_FLOW_EOS;
  // Shortens the last block: a request for 4096 bytes at offset 8192 gets min (4096, 10000 - 8192)
  // = 1808. The comparison is made in 64 bits, and the result is no larger than size, so it fits a
  // guint.
  guint n = guint (MIN (guint64 (size), kByteSrcSize - offset));
  *buf = tvx_buffer_new_allocate (nullptr, n, nullptr);
  // The content is left as allocated, since the test sink counts buffers and does not look at
  // their bytes.
  TVX_BUFFER_OFFSET (*buf) = offset;
  return TVX_FLOW_OK;
}

gboolean
byte_src_get_size (TvxBaseSrc *, guint64 *size) noexcept
{
  *size = kByteSrcSize;
  return TRUE;
}

// In pull mode the sink chooses the offsets, so the source has to declare that it can serve them.
gboolean
byte_src_is_seekable (TvxBaseSrc *) noexcept
{
  return TRUE;
}

// There is nothing to set up, but G_DEFINE_TYPE needs the function to exist.
void
byte_src_init (ByteSrc *)
{
}

TvxStaticPadTemplate byte_src_template = TVX_STATIC_PAD_TEMPLATE ("src", TVX_PAD_SRC, TVX_PAD_ALWAYS,
                                                                  TVX_STATIC_CAPS_ANY);

void
byte_src_class_init (ByteSrcClass *klass)
{
  tvx_element_class_add_static_pad_template (TVX_ELEMENT_CLASS (klass), &byte_src_template);
  tvx_element_class_set_static_metadata (TVX_ELEMENT_CLASS (klass), "Byte source", "Source/Testing",
                                         "Bytes at offsets", "Tavrix developers");
  TVX_BASE_SRC_CLASS (klass)->create = byte_src_create;
  TVX_BASE_SRC_CLASS (klass)->get_size = byte_src_get_size;
  TVX_BASE_SRC_CLASS (klass)->is_seekable = byte_src_is_seekable;
}

TEST (BaseSinkPull, PullsFromUpstreamToTheEnd)
{
  basetest::init_framework ();
  tvx::RefPtr<TvxElement> pipeline = tvx::sink_ref (tvx_pipeline_new (nullptr));
  TvxElement *src = TVX_ELEMENT (g_object_new (byte_src_get_type (), nullptr));
  TvxElement *sink = TVX_ELEMENT (g_object_new (test_sink_get_type (), "sync", FALSE, nullptr));
  // Pull mode has to be allowed before the state change below, which is when the pads are
  // activated and their mode is chosen.
  tvx_base_sink_set_can_activate_pull (TVX_BASE_SINK (sink), TRUE);
  tvx_bin_add (TVX_BIN (pipeline.get ()), src);
  tvx_bin_add (TVX_BIN (pipeline.get ()), sink);
  ASSERT_EQ (tvx_pad_link (tvx_base_src_get_pad (TVX_BASE_SRC (src)), tvx_base_sink_get_pad (TVX_BASE_SINK (sink))),
             TVX_PAD_LINK_OK);
  g_autoptr (TvxBus) bus = tvx_element_get_bus (pipeline.get ());
  /* the pulling task may preroll before the state change returns: then it is done at once */
  TvxStateChangeReturn ret = tvx_element_set_state (pipeline.get (), TVX_STATE_PLAYING);
  EXPECT_TRUE (ret == TVX_STATE_CHANGE_ASYNC || ret == TVX_STATE_CHANGE_SUCCESS) << ret;
  // Waiting for ERROR as well lets a failing pipeline end the test at once with the wrong message
  // type, instead of using up the timeout.
  g_autoptr (TvxMessage) msg = tvx_bus_timed_pop_filtered (bus, 10 * TVX_SECOND,
                                                           TvxMessageType (TVX_MESSAGE_EOS | TVX_MESSAGE_ERROR));
  ASSERT_NE (msg, nullptr);
  EXPECT_EQ (TVX_MESSAGE_TYPE (msg), TVX_MESSAGE_EOS);
  // Checking the mode shows that the buffers counted below were pulled. The blocks start at 0,
  // 4096 and 8192 and hold 4096, 4096 and 1808 bytes, 10000 in all; the next request, at 10000,
  // gets EOS.
  EXPECT_EQ (tvx_pad_get_mode (tvx_base_sink_get_pad (TVX_BASE_SINK (sink))), TVX_PAD_MODE_PULL);
  /* 10000 bytes in blocks of 4096 */
  EXPECT_EQ (reinterpret_cast<TestSink *> (sink)->renders->load (), 3);
  EXPECT_EQ (tvx_element_set_state (pipeline.get (), TVX_STATE_NULL), TVX_STATE_CHANGE_SUCCESS);
}

/* A live source makes the pipeline's PAUSED a NO_PREROLL state; in PLAYING
 * the sink prerolls and the stream runs. */
TEST (BaseSinkLive, LivePipelineGivesNoPreroll)
{
  basetest::init_framework ();
  tvx::RefPtr<TvxElement> pipeline = tvx::sink_ref (tvx_pipeline_new (nullptr));
  TvxElement *src = TVX_ELEMENT (g_object_new (basetest::test_push_src_get_type (), "num-buffers", 3,
                                               "is-live", TRUE, nullptr));
  TvxElement *sink = TVX_ELEMENT (g_object_new (test_sink_get_type (), "sync", FALSE, nullptr));
  tvx_bin_add (TVX_BIN (pipeline.get ()), src);
  tvx_bin_add (TVX_BIN (pipeline.get ()), sink);
  ASSERT_EQ (tvx_pad_link (tvx_base_src_get_pad (TVX_BASE_SRC (src)), tvx_base_sink_get_pad (TVX_BASE_SINK (sink))),
             TVX_PAD_LINK_OK);
  g_autoptr (TvxBus) bus = tvx_element_get_bus (pipeline.get ());
  EXPECT_EQ (tvx_element_set_state (pipeline.get (), TVX_STATE_PAUSED), TVX_STATE_CHANGE_NO_PREROLL);
  // The live source gives no data in PAUSED, so the sink has had nothing to preroll with.
  EXPECT_EQ (reinterpret_cast<TestSink *> (sink)->prerolls->load (), 0);
  tvx_element_set_state (pipeline.get (), TVX_STATE_PLAYING);
  g_autoptr (TvxMessage) msg = tvx_bus_timed_pop_filtered (bus, 10 * TVX_SECOND,
                                                           TvxMessageType (TVX_MESSAGE_EOS | TVX_MESSAGE_ERROR));
  ASSERT_NE (msg, nullptr);
  EXPECT_EQ (TVX_MESSAGE_TYPE (msg), TVX_MESSAGE_EOS);
  // All three buffers are rendered, including the one that served as the preroll.
  EXPECT_EQ (reinterpret_cast<TestSink *> (sink)->renders->load (), 3);
  EXPECT_EQ (tvx_element_set_state (pipeline.get (), TVX_STATE_NULL), TVX_STATE_CHANGE_SUCCESS);
}

/* The position a pipeline answers, on a test clock, through PAUSED and
 * PLAYING: exactly an accurate seek's target in PAUSED (whatever frame the
 * source prerolls on), where the clock stopped after PLAYING -> PAUSED (not
 * the next buffer's start), going on from there in PLAYING, and from a
 * flushing seek's target again after it (the flush restarts the running
 * time, so the time played before does not count). The duration is there
 * throughout. */
struct ClockPositionCase {
  // Becomes the suffix of the test's name through the lambda at the end of the table, so it must
  // be unique and made of letters, digits or underscores.
  const char *name;
  const char *description;
};
class BaseSinkClockPosition : public testing::TestWithParam<ClockPositionCase> {
protected:
  static void SetUpTestSuite () { basetest::init_framework (); }
};

TEST_P (BaseSinkClockPosition, FollowsSeeksPausesAndTheClock)
{
  GError *error = nullptr;
  auto pipeline = tvx::sink_ref (tvx_parse_launch (GetParam ().description, &error));
  ASSERT_EQ (error, nullptr);
  auto clock = tvx::take_ref (tvx_test_clock_new ());
  // Fixes the pipeline's clock, so that time passes only when the test moves it and exact
  // positions can be expected.
  tvx_pipeline_use_clock (TVX_PIPELINE (pipeline.get ()), clock.get ());
  TvxElement *p = pipeline.get ();
  // The result of set_state is left aside because it may be ASYNC; get_state waits up to 10 s for
  // the change to finish and gives the final answer.
  auto change = [p] (TvxState state) {
    tvx_element_set_state (p, state);
    return tvx_element_get_state (p, nullptr, nullptr, 10 * TVX_SECOND);
  };
  // Checks the duration on each call too, so that it is covered in every state the test goes
  // through.
  auto position = [p] {
    gint64 pos = -1, dur = -1;
    EXPECT_TRUE (tvx_element_query_duration (p, TVX_FORMAT_TIME, &dur));
    EXPECT_GT (dur, 0);
    EXPECT_TRUE (tvx_element_query_position (p, TVX_FORMAT_TIME, &pos));
    return TvxClockTime (pos);
  };
  // A flushing seek makes the sink lose its preroll, so the wait ends once a buffer from the new
  // place has arrived.
  auto seek = [p] (TvxClockTime target) {
    EXPECT_TRUE (tvx_element_seek_simple (p, TVX_FORMAT_TIME,
                                          TvxSeekFlags (TVX_SEEK_FLAG_FLUSH | TVX_SEEK_FLAG_ACCURATE),
                                          gint64 (target)));
    return tvx_element_get_state (p, nullptr, nullptr, 10 * TVX_SECOND);
  };
  ASSERT_EQ (change (TVX_STATE_PAUSED), TVX_STATE_CHANGE_SUCCESS);
  /* between two buffers' starts (100 ms each) */
  const TvxClockTime target = 1234 * TVX_MSECOND;
  // 1234 ms lies inside the buffer that covers 1200 to 1300 ms, so a sink that answered with a
  // buffer's start would be caught by the exact comparison.
  ASSERT_EQ (seek (target), TVX_STATE_CHANGE_SUCCESS);
  EXPECT_EQ (position (), target) << "accurate seek in PAUSED";
  ASSERT_EQ (change (TVX_STATE_PLAYING), TVX_STATE_CHANGE_SUCCESS);
  EXPECT_EQ (position (), target) << "PLAYING, the clock not moved";
  /* play the buffers due before 150 ms, until the sink waits for a later one */
  auto *test_clock = TVX_TEST_CLOCK (clock.get ());
  // Read after PLAYING is reached, because the pipeline sets the base time on the way there. The
  // clock times below are counted from it, and the seek target has running time 0.
  const TvxClockTime base = tvx_element_get_base_time (p);
  for (;;) {
    TvxClockID id = nullptr;
    tvx_test_clock_wait_for_next_pending_id (test_clock, &id);
    TvxClockTime due = tvx_clock_id_get_time (id);
    tvx_clock_id_unref (id);
    // Leaves before cranking, as a crank would carry the clock past the 150 ms mark set after the
    // loop. With frames on a 100 ms grid, the one at 1300 ms is due 66 ms after base and is
    // played, and the one at 1400 ms is due at 166 ms and ends the loop.
    if (due > base + 150 * TVX_MSECOND)
      break;
    tvx_test_clock_crank (test_clock);
  }
  tvx_test_clock_set_time (test_clock, base + 150 * TVX_MSECOND);
  // 1234 + 150 = 1384 ms: the position follows the clock between buffers and does not jump to the
  // start of the one that is waiting.
  EXPECT_EQ (position (), target + 150 * TVX_MSECOND) << "PLAYING";
  ASSERT_EQ (change (TVX_STATE_PAUSED), TVX_STATE_CHANGE_SUCCESS);
  EXPECT_EQ (position (), target + 150 * TVX_MSECOND) << "paused from PLAYING";
  ASSERT_EQ (change (TVX_STATE_PLAYING), TVX_STATE_CHANGE_SUCCESS);
  // The clock has not moved since the pause, so resuming must neither skip ahead nor start again
  // from the seek target.
  EXPECT_EQ (position (), target + 150 * TVX_MSECOND) << "PLAYING again";
  ASSERT_EQ (change (TVX_STATE_PAUSED), TVX_STATE_CHANGE_SUCCESS);
  ASSERT_EQ (seek (500 * TVX_MSECOND), TVX_STATE_CHANGE_SUCCESS);
  // If the 150 ms played before the flush still counted, this would give 650 ms.
  EXPECT_EQ (position (), 500 * TVX_MSECOND) << "seek after playing";
  ASSERT_EQ (change (TVX_STATE_PLAYING), TVX_STATE_CHANGE_SUCCESS);
  EXPECT_EQ (position (), 500 * TVX_MSECOND) << "PLAYING after the seek";
  EXPECT_EQ (change (TVX_STATE_NULL), TVX_STATE_CHANGE_SUCCESS);
}

// Both sources make 30 buffers of 100 ms, one frame at 10 per second or 800 samples at 8000 per
// second. The resulting 3 s leave enough stream after the target of 1234 ms for the part that is
// played.
INSTANTIATE_TEST_SUITE_P (
    Sources, BaseSinkClockPosition,
    testing::Values (ClockPositionCase{ "video", "videotestsrc num-buffers=30 ! "
                                                 "video/x-raw,framerate=10/1,width=8,height=8 ! fakesink sync=true" },
                     ClockPositionCase{ "audio", "audiotestsrc num-buffers=30 samplesperbuffer=800 ! "
                                                 "audio/x-raw,rate=8000 ! fakesink sync=true" }),
    [] (const testing::TestParamInfo<ClockPositionCase> &info) { return info.param.name; });

/* A flushing seek in PLAYING on a sink that does not preroll
 * asynchronously: it keeps its state, so it must not wait for a PLAYING that
 * nobody sets again; the stream plays on to its end. */
TEST (BaseSinkNotAsync, FlushInPlayingPlaysOn)
{
  basetest::init_framework ();
  GError *error = nullptr;
  auto pipeline = tvx::sink_ref (tvx_parse_launch ("videotestsrc num-buffers=20 ! fakesink async=false", &error));
  ASSERT_EQ (error, nullptr);
  ASSERT_NE (tvx_element_set_state (pipeline.get (), TVX_STATE_PLAYING), TVX_STATE_CHANGE_FAILURE);
  // Makes sure PLAYING is reached before the seek, since the case tested is a flush in that state.
  ASSERT_EQ (tvx_element_get_state (pipeline.get (), nullptr, nullptr, 5 * TVX_SECOND), TVX_STATE_CHANGE_SUCCESS);
  EXPECT_TRUE (tvx_element_seek_simple (pipeline.get (), TVX_FORMAT_TIME, TVX_SEEK_FLAG_FLUSH, 0));
  g_autoptr (TvxBus) bus = tvx_element_get_bus (pipeline.get ());
  g_autoptr (TvxMessage) msg = tvx_bus_timed_pop_filtered (bus, 10 * TVX_SECOND,
                                                           TvxMessageType (TVX_MESSAGE_EOS | TVX_MESSAGE_ERROR));
  // A sink stuck after the flush would post neither EOS nor ERROR, and the pop would time out with
  // null.
  ASSERT_NE (msg, nullptr) << "the sink waits for PLAYING in PLAYING";
  // An ERROR also ends the wait above, so it is turned into a failure here, with its text.
  if (TVX_MESSAGE_TYPE (msg) == TVX_MESSAGE_ERROR) {
    g_autoptr (GError) err = nullptr;
    g_autofree gchar *debug = nullptr;
    tvx_message_parse_error (msg, &err, &debug);
    ADD_FAILURE () << err->message << " " << (debug ? debug : "");
  }
  EXPECT_EQ (tvx_element_set_state (pipeline.get (), TVX_STATE_NULL), TVX_STATE_CHANGE_SUCCESS);
}

} // namespace
