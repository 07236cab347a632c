/* appsink: callbacks and their user data, signals and action signals, pulls
 * with and without timeouts, preroll, max-buffers with and without drop, and
 * a sink synchronised on a test clock the test cranks. */
#include "tavrix/app/tvx-app-test-support.hh"

#include <tvx/check/tvx-test-clock.h>

#include <atomic>
#include <future>
#include <vector>

namespace {

using apptest::buffer_at;
using apptest::Pipeline;

// Runs small pipelines ending in an appsink and checks what the application gets out of them
// through callbacks, signals and direct pulls. A test builds its Pipeline, attaches what it wants
// to observe, queues input where there is an appsrc, and only then starts the pipeline, so no
// early sample is missed. Buffers are recognised by timestamp or offset. Pulls and bus waits
// mostly carry a 5 s limit, so that a stalled stream fails instead of hanging. The limit tests run
// from a table of cases, and the last test replaces real time with a clock that it moves itself.
class AppSink : public testing::Test {
protected:
  static void SetUpTestSuite () { apptest::init_framework (); }
};

// Passed as user data to the callbacks, which may run on another thread than the test reading the
// totals, hence the atomics. The freed field counts runs of the destroy notify, not memory
// released: the object lives on the test's stack.
struct Counter {
  std::atomic<int> samples{ 0 }, prerolls{ 0 }, eos{ 0 }, freed{ 0 };
};

TEST_F (AppSink, CallbacksSeeEverySampleAndTheEnd)
{
  Pipeline p ("videotestsrc num-buffers=5 ! video/x-raw,width=8,height=8 ! appsink name=sink sync=false");
  ASSERT_TRUE (p.sink);
  Counter counter;
  TvxAppSinkCallbacks cb{};
  // Pulling inside the callback empties the queue as it fills. Without the pull the samples would
  // stay queued and the EOS message awaited below would not come. The RefPtr drops the pulled
  // sample on return.
  cb.new_sample = [] (TvxAppSink *sink, gpointer data) {
    tvx::RefPtr<TvxSample> s (tvx_app_sink_pull_sample (sink));
    if (s)
      static_cast<Counter *> (data)->samples++;
    return s ? TVX_FLOW_OK : TVX_FLOW_ERROR;
  };
  cb.new_preroll = [] (TvxAppSink *, gpointer data) {
    static_cast<Counter *> (data)->prerolls++;
    return TVX_FLOW_OK;
  };
  cb.eos = [] (TvxAppSink *, gpointer data) { static_cast<Counter *> (data)->eos++; };
  tvx_app_sink_set_callbacks (p.sink.get (), &cb, &counter,
                              [] (gpointer data) { static_cast<Counter *> (data)->freed++; });
  tvx_element_set_state (p.pipeline.get (), TVX_STATE_PLAYING);
  // Asking for errors as well as EOS lets a broken pipeline fail the comparison at once, instead
  // of using up the whole timeout.
  EXPECT_EQ (p.wait_for (TvxMessageType (TVX_MESSAGE_EOS | TVX_MESSAGE_ERROR)), TVX_MESSAGE_EOS);
  EXPECT_EQ (counter.samples.load (), 5);
  // The first buffer is announced twice, once as the preroll and once as a sample, so five buffers
  // give one preroll and still five samples.
  EXPECT_EQ (counter.prerolls.load (), 1);
  EXPECT_EQ (counter.eos.load (), 1);
  EXPECT_TRUE (tvx_app_sink_is_eos (p.sink.get ()));
  /* replacing the callbacks releases the user data of the old ones */
  EXPECT_EQ (counter.freed.load (), 0);
  TvxAppSinkCallbacks none{};
  tvx_app_sink_set_callbacks (p.sink.get (), &none, nullptr, nullptr);
  EXPECT_EQ (counter.freed.load (), 1);
}

TEST_F (AppSink, SignalsAndActionSignals)
{
  Pipeline p ("appsrc name=src format=time ! appsink name=sink sync=false emit-signals=true");
  ASSERT_TRUE (p.src && p.sink);
  std::atomic<int> announced{ 0 };
  // The unary plus turns the lambda into a plain function pointer, which G_CALLBACK can cast. The
  // handler only counts and leaves the samples queued for the action signals below.
  g_signal_connect (p.sink.get (), "new-sample", G_CALLBACK (+[] (TvxAppSink *, std::atomic<int> *n) {
                      (*n)++;
                      return TVX_FLOW_OK;
                    }),
                    &announced);
  for (int i = 0; i < 2; i++)
    tvx_app_src_push_buffer (p.src.get (), buffer_at (i * TVX_SECOND));
  tvx_app_src_end_of_stream (p.src.get ());
  tvx_element_set_state (p.pipeline.get (), TVX_STATE_PLAYING);
  TvxSample *first = nullptr;
  // The arguments are variadic, so the cast has to give the timeout its exact 64-bit width. The
  // result comes back through the last pointer and belongs to the caller, hence the unref.
  g_signal_emit_by_name (p.sink.get (), "try-pull-sample", guint64 (5 * TVX_SECOND), &first);
  ASSERT_NE (first, nullptr);
  EXPECT_EQ (TVX_BUFFER_PTS (tvx_sample_get_buffer (first)), 0u);
  tvx_sample_unref (first);
  TvxSample *second = nullptr;
  g_signal_emit_by_name (p.sink.get (), "pull-sample", &second);
  ASSERT_NE (second, nullptr);
  EXPECT_EQ (TVX_BUFFER_PTS (tvx_sample_get_buffer (second)), TVX_SECOND);
  tvx_sample_unref (second);
  EXPECT_EQ (p.wait_for (TvxMessageType (TVX_MESSAGE_EOS | TVX_MESSAGE_ERROR)), TVX_MESSAGE_EOS);
  EXPECT_EQ (announced.load (), 2);
}

TEST_F (AppSink, TryPullTimesOutThenGetsTheSample)
{
  Pipeline p ("appsrc name=src format=time is-live=true ! appsink name=sink sync=false");
  ASSERT_TRUE (p.src && p.sink);
  /* not running: nothing to wait for */
  EXPECT_EQ (tvx_app_sink_try_pull_sample (p.sink.get (), 5 * TVX_SECOND), nullptr);
  // A sink that has not been started also reports the end of the stream, so a true result alone
  // does not prove that an EOS arrived.
  EXPECT_TRUE (tvx_app_sink_is_eos (p.sink.get ()));
  ASSERT_EQ (p.set_state (TVX_STATE_PLAYING), TVX_STATE_CHANGE_SUCCESS);
  EXPECT_FALSE (tvx_app_sink_is_eos (p.sink.get ()));
  gint64 t0 = g_get_monotonic_time ();
  EXPECT_EQ (tvx_app_sink_try_pull_sample (p.sink.get (), 50 * TVX_MSECOND), nullptr);
  // The timeout is in nanoseconds and the monotonic clock in microseconds: 50 ms is 50 * 1000
  // here. Only the lower bound is checked, since a busy machine may wake the caller late.
  EXPECT_GE (g_get_monotonic_time () - t0, 50 * 1000);
  EXPECT_EQ (tvx_app_sink_try_pull_sample (p.sink.get (), 0), nullptr);
  tvx_app_src_push_buffer (p.src.get (), buffer_at (0));
  tvx::RefPtr<TvxSample> s (tvx_app_sink_try_pull_sample (p.sink.get (), 5 * TVX_SECOND));
  EXPECT_NE (s, nullptr);
}

TEST_F (AppSink, PullsArePrerollAndThenSamples)
{
  Pipeline p ("appsrc name=src format=time caps=test/x ! appsink name=sink sync=false");
  ASSERT_TRUE (p.src && p.sink);
  tvx_app_src_push_buffer (p.src.get (), buffer_at (0));
  tvx_app_src_push_buffer (p.src.get (), buffer_at (TVX_SECOND));
  // Reaching PAUSED means that the sink holds its first buffer, so the pull without a timeout that
  // follows has something to return.
  ASSERT_EQ (p.set_state (TVX_STATE_PAUSED), TVX_STATE_CHANGE_SUCCESS);
  tvx::RefPtr<TvxSample> preroll (tvx_app_sink_pull_preroll (p.sink.get ()));
  ASSERT_NE (preroll, nullptr);
  EXPECT_EQ (TVX_BUFFER_PTS (tvx_sample_get_buffer (preroll.get ())), 0u);
  tvx::CharPtr caps (tvx_caps_to_string (tvx_sample_get_caps (preroll.get ())));
  EXPECT_STREQ (caps.get (), "test/x");
  /* the preroll is taken once; nothing is rendered in PAUSED */
  EXPECT_EQ (tvx_app_sink_try_pull_preroll (p.sink.get (), 0), nullptr);
  EXPECT_EQ (tvx_app_sink_try_pull_sample (p.sink.get (), 0), nullptr);
  tvx_element_set_state (p.pipeline.get (), TVX_STATE_PLAYING);
  // Taking the preroll does not consume the buffer: timestamp 0 comes out again as the first
  // sample, followed by the one at one second.
  for (TvxClockTime pts : { TvxClockTime (0), TVX_SECOND }) {
    tvx::RefPtr<TvxSample> s (tvx_app_sink_try_pull_sample (p.sink.get (), 5 * TVX_SECOND));
    ASSERT_NE (s, nullptr);
    EXPECT_EQ (TVX_BUFFER_PTS (tvx_sample_get_buffer (s.get ())), pts);
  }
}

struct LimitCase {
  gboolean drop;
  std::vector<guint64> pulled; /* offsets of what the application gets */
};

class AppSinkLimit : public testing::TestWithParam<LimitCase> {
protected:
  static void SetUpTestSuite () { apptest::init_framework (); }
};

TEST_P (AppSinkLimit, MaxBuffersBlocksOrDropsTheOldest)
{
  const LimitCase &c = GetParam ();
  Pipeline p (c.drop ? "videotestsrc num-buffers=5 ! video/x-raw,width=4,height=4 ! "
                       "appsink name=sink sync=false max-buffers=2 drop=true"
                     : "videotestsrc num-buffers=5 ! video/x-raw,width=4,height=4 ! "
                       "appsink name=sink sync=false max-buffers=2");
  ASSERT_TRUE (p.sink);
  // Carries the arrival of EOS from the callback to the test thread. A promise can be set only
  // once, so this relies on a single eos callback per run.
  std::promise<void> eos;
  std::future<void> eos_seen = eos.get_future ();
  TvxAppSinkCallbacks cb{};
  cb.eos = [] (TvxAppSink *, gpointer data) { static_cast<std::promise<void> *> (data)->set_value (); };
  tvx_app_sink_set_callbacks (p.sink.get (), &cb, &eos, nullptr);
  tvx_element_set_state (p.pipeline.get (), TVX_STATE_PLAYING);
  // Only the dropping case may wait here. Without drop the stream stops at two queued buffers
  // until something is pulled, so waiting for EOS before the first pull would time out.
  if (c.drop) {
    /* the EOS event reaches the sink once every buffer was rendered (and the
     * old ones dropped); the EOS message then waits for the pulls */
    ASSERT_EQ (eos_seen.wait_for (std::chrono::seconds (5)), std::future_status::ready);
  }
  std::vector<guint64> pulled;
  // A null sample ends the loop, either at the end of the stream or after 5 s without data.
  while (tvx::RefPtr<TvxSample> s{ tvx_app_sink_try_pull_sample (p.sink.get (), 5 * TVX_SECOND) })
    pulled.push_back (TVX_BUFFER_OFFSET (tvx_sample_get_buffer (s.get ())));
  EXPECT_EQ (pulled, c.pulled);
  EXPECT_EQ (p.wait_for (TvxMessageType (TVX_MESSAGE_EOS | TVX_MESSAGE_ERROR)), TVX_MESSAGE_EOS);
}

// With five buffers and room for two, blocking loses nothing and gives 0 to 4. Dropping discards
// 0, 1 and 2 as newer ones arrive and leaves 3 and 4.
INSTANTIATE_TEST_SUITE_P (Table, AppSinkLimit,
                          testing::Values (LimitCase{ FALSE, { 0, 1, 2, 3, 4 } }, LimitCase{ TRUE, { 3, 4 } }));

TEST_F (AppSink, SyncedSinkWaitsForTheTestClock)
{
  Pipeline p ("appsrc name=src format=time ! appsink name=sink sync=true");
  ASSERT_TRUE (p.src && p.sink);
  tvx::RefPtr<TvxClock> clock (tvx_test_clock_new ());
  auto *test_clock = TVX_TEST_CLOCK (clock.get ());
  tvx_pipeline_use_clock (TVX_PIPELINE (p.pipeline.get ()), clock.get ());
  tvx_app_src_push_buffer (p.src.get (), buffer_at (0));
  tvx_app_src_push_buffer (p.src.get (), buffer_at (TVX_SECOND));
  tvx_element_set_state (p.pipeline.get (), TVX_STATE_PLAYING);
  /* the first buffer is due at once, the second waits for its second */
  tvx::RefPtr<TvxSample> first (tvx_app_sink_try_pull_sample (p.sink.get (), 5 * TVX_SECOND));
  ASSERT_NE (first, nullptr);
  TvxClockID id = nullptr;
  // Blocks until the sink has registered its wait for the second buffer. Checking or cranking
  // earlier would race with the streaming thread.
  tvx_test_clock_wait_for_next_pending_id (test_clock, &id);
  ASSERT_NE (id, nullptr);
  EXPECT_EQ (tvx_clock_id_get_time (id), tvx_element_get_base_time (p.pipeline.get ()) + TVX_SECOND);
  tvx_clock_id_unref (id);
  EXPECT_EQ (tvx_app_sink_try_pull_sample (p.sink.get (), 0), nullptr);
  // Moves the clock to the pending wait's time, base time plus one second, and so releases the
  // second buffer. The empty pull just before shows that it was still held back.
  ASSERT_TRUE (tvx_test_clock_crank (test_clock));
  tvx::RefPtr<TvxSample> second (tvx_app_sink_try_pull_sample (p.sink.get (), 5 * TVX_SECOND));
  ASSERT_NE (second, nullptr);
  EXPECT_EQ (TVX_BUFFER_PTS (tvx_sample_get_buffer (second.get ())), TVX_SECOND);
}

} // namespace
