/* appsrc into appsink: pushes made before the pipeline runs, caps changes
 * carried by samples, the queue limits (blocking or enough-data), need-data,
 * seeking with seek-data, and pushes after the end of the stream. */
#include "tavrix/app/tvx-app-test-support.hh"

#include <atomic>
#include <future>
#include <vector>

namespace {

using apptest::buffer_at;
using apptest::Pipeline;

// Feeds appsrc from the application side and checks, mostly through an appsink behind it, what
// gets through and how the source reports its queue. Many tests push before starting the pipeline,
// because nothing drains the queue then and its levels can be checked exactly. The blocking tests
// push from a second thread, while the need-data and seek-data tests let the source call back into
// the test. Buffers are 4 bytes unless told otherwise, which is what the byte limits and levels
// are based on.
class AppSrc : public testing::Test {
protected:
  static void SetUpTestSuite () { apptest::init_framework (); }
};

TEST_F (AppSrc, PushesInNullAndReadyReachTheSinkInOrder)
{
  Pipeline p ("appsrc name=src format=time ! appsink name=sink sync=false");
  ASSERT_TRUE (p.src && p.sink);
  EXPECT_EQ (tvx_app_src_push_buffer (p.src.get (), buffer_at (0)), TVX_FLOW_OK);
  EXPECT_EQ (tvx_app_src_push_buffer (p.src.get (), buffer_at (TVX_SECOND)), TVX_FLOW_OK);
  ASSERT_EQ (p.set_state (TVX_STATE_READY), TVX_STATE_CHANGE_SUCCESS);
  EXPECT_EQ (tvx_app_src_push_buffer (p.src.get (), buffer_at (2 * TVX_SECOND)), TVX_FLOW_OK);
  // Starts as an error so that an emission that leaves the return value unset cannot pass for
  // success.
  TvxFlowReturn eos_ret = TVX_FLOW_ERROR;
  g_signal_emit_by_name (p.src.get (), "end-of-stream", &eos_ret);
  EXPECT_EQ (eos_ret, TVX_FLOW_OK);
  // Two pushes in NULL and one in READY are all still queued: 3 buffers of 4 bytes make 12. The
  // end-of-stream mark adds to neither level.
  EXPECT_EQ (tvx_app_src_get_current_level_buffers (p.src.get ()), 3u);
  EXPECT_EQ (tvx_app_src_get_current_level_bytes (p.src.get ()), 12u);
  /* nothing may be pushed after the end */
  EXPECT_EQ (tvx_app_src_push_buffer (p.src.get (), buffer_at (3 * TVX_SECOND)), TVX_FLOW_EOS);

  tvx_element_set_state (p.pipeline.get (), TVX_STATE_PLAYING);
  for (TvxClockTime expected : { TvxClockTime (0), TVX_SECOND, 2 * TVX_SECOND }) {
    tvx::RefPtr<TvxSample> sample (tvx_app_sink_try_pull_sample (p.sink.get (), 5 * TVX_SECOND));
    ASSERT_NE (sample, nullptr);
    EXPECT_EQ (TVX_BUFFER_PTS (tvx_sample_get_buffer (sample.get ())), expected);
  }
  EXPECT_EQ (p.wait_for (TvxMessageType (TVX_MESSAGE_EOS | TVX_MESSAGE_ERROR)), TVX_MESSAGE_EOS);
  // This pull has no timeout, so it must come after the EOS message has been seen. By then it
  // returns null at once instead of waiting for data.
  EXPECT_EQ (tvx_app_sink_pull_sample (p.sink.get ()), nullptr);
  EXPECT_TRUE (tvx_app_sink_is_eos (p.sink.get ()));
}

TEST_F (AppSrc, SamplesCarryTheirCapsInOrder)
{
  Pipeline p ("appsrc name=src format=time caps=test/a,v=1 ! appsink name=sink sync=false");
  ASSERT_TRUE (p.src && p.sink);
  tvx::RefPtr<TvxCaps> other (tvx_caps_from_string ("test/a, v=(int)2"));
  // This buffer has no caps of its own and travels with those of the caps property, v=1.
  EXPECT_EQ (tvx_app_src_push_buffer (p.src.get (), buffer_at (0)), TVX_FLOW_OK);
  tvx::RefPtr<TvxBuffer> buf (buffer_at (TVX_SECOND));
  tvx::RefPtr<TvxSample> in (tvx_sample_new (buf.get (), other.get (), nullptr, nullptr));
  TvxFlowReturn ret = TVX_FLOW_ERROR;
  // The sample stays owned by its RefPtr here: the signal takes no reference away from the caller,
  // unlike a buffer push, after which the tests never unref.
  g_signal_emit_by_name (p.src.get (), "push-sample", in.get (), &ret);
  EXPECT_EQ (ret, TVX_FLOW_OK);
  /* a sample holding a list: its buffers, with the sample's caps */
  tvx::RefPtr<TvxCaps> third (tvx_caps_from_string ("test/a, v=(int)3"));
  TvxBufferList *list = tvx_buffer_list_new ();
  // Index -1 appends, so the list keeps time order. The list takes over the new buffers.
  tvx_buffer_list_insert (list, -1, buffer_at (2 * TVX_SECOND));
  tvx_buffer_list_insert (list, -1, buffer_at (3 * TVX_SECOND));
  tvx::RefPtr<TvxSample> listed (tvx_sample_new (nullptr, third.get (), nullptr, nullptr));
  tvx_sample_set_buffer_list (listed.get (), list);
  // The sample holds its own reference to the list by now, so this gives up only the one from the
  // creation.
  tvx_buffer_list_unref (list);
  EXPECT_EQ (tvx_app_src_push_sample (p.src.get (), listed.get ()), TVX_FLOW_OK);
  tvx_app_src_end_of_stream (p.src.get ());
  tvx_element_set_state (p.pipeline.get (), TVX_STATE_PLAYING);
  // Four texts for three pushes: the list comes out as two separate samples, both with v=3.
  const char *expected[] = { "test/a, v=(int)1", "test/a, v=(int)2", "test/a, v=(int)3", "test/a, v=(int)3" };
  for (const char *caps_text : expected) {
    tvx::RefPtr<TvxSample> sample (tvx_app_sink_try_pull_sample (p.sink.get (), 5 * TVX_SECOND));
    ASSERT_NE (sample, nullptr);
    tvx::CharPtr text (tvx_caps_to_string (tvx_sample_get_caps (sample.get ())));
    EXPECT_STREQ (text.get (), caps_text);
  }
  // The source's caps follow the last pushed sample, so they no longer match the v=1 from the
  // description.
  tvx::RefPtr<TvxCaps> now (tvx_app_src_get_caps (p.src.get ()));
  EXPECT_TRUE (tvx_caps_is_equal (now.get (), third.get ()));
}

TEST_F (AppSrc, FullQueueWithoutBlockTellsEnoughData)
{
  // The pipeline is never started, so nothing leaves the queue and the number of signals is exact.
  // Blocking is not requested, so the pushes return even when the limit is passed.
  Pipeline p ("appsrc name=src max-bytes=8 ! appsink name=sink sync=false");
  ASSERT_TRUE (p.src);
  std::atomic<int> enough{ 0 };
  g_signal_connect (p.src.get (), "enough-data", G_CALLBACK (+[] (TvxAppSrc *, std::atomic<int> *n) { (*n)++; }),
                    &enough);
  for (int i = 0; i < 4; i++)
    EXPECT_EQ (tvx_app_src_push_buffer (p.src.get (), buffer_at (TVX_CLOCK_TIME_NONE)), TVX_FLOW_OK);
  /* 8 bytes fill it: the third and fourth pushes find it full, and are still queued */
  EXPECT_EQ (enough.load (), 2);
  EXPECT_EQ (tvx_app_src_get_current_level_buffers (p.src.get ()), 4u);
}

TEST_F (AppSrc, FullQueueWithBlockHoldsThePusherUntilTheStreamRuns)
{
  Pipeline p ("appsrc name=src max-bytes=4 block=true ! appsink name=sink sync=false");
  ASSERT_TRUE (p.src && p.sink);
  // One 4-byte buffer reaches max-bytes=4, so this push succeeds and the next one has to wait.
  ASSERT_EQ (tvx_app_src_push_buffer (p.src.get (), buffer_at (TVX_CLOCK_TIME_NONE)), TVX_FLOW_OK);
  // The blocking push needs its own thread, or the test could never start the pipeline that frees
  // it. The pipeline is declared before the future, whose destructor waits for the thread, so it
  // outlives the push.
  auto pusher = std::async (std::launch::async, [&p] {
    return tvx_app_src_push_buffer (p.src.get (), buffer_at (TVX_CLOCK_TIME_NONE, 4, 7));
  });
  // A timeout is the wanted result: the push is still held back, and the level below shows that
  // its buffer has not been queued.
  EXPECT_EQ (pusher.wait_for (std::chrono::milliseconds (100)), std::future_status::timeout);
  EXPECT_EQ (tvx_app_src_get_current_level_buffers (p.src.get ()), 1u);
  tvx_element_set_state (p.pipeline.get (), TVX_STATE_PLAYING);
  ASSERT_EQ (pusher.wait_for (std::chrono::seconds (5)), std::future_status::ready);
  EXPECT_EQ (pusher.get (), TVX_FLOW_OK);
  for (guint8 fill : { 0, 7 }) {
    tvx::RefPtr<TvxSample> sample (tvx_app_sink_try_pull_sample (p.sink.get (), 5 * TVX_SECOND));
    ASSERT_NE (sample, nullptr);
    // Preset to a value that neither buffer holds, so a failed extract cannot match. Fill 0 marks
    // the first push and 7 the blocked one, which shows their order.
    guint8 first = 0xff;
    tvx_buffer_extract (tvx_sample_get_buffer (sample.get ()), 0, &first, 1);
    EXPECT_EQ (first, fill);
  }
}

TEST_F (AppSrc, StoppingReleasesABlockedPusher)
{
  Pipeline p ("appsrc name=src max-buffers=1 block=true ! appsink name=sink sync=false max-buffers=1");
  ASSERT_TRUE (p.src);
  tvx_element_set_state (p.pipeline.get (), TVX_STATE_PLAYING);
  /* the sink holds one, the source one, the pusher waits for room */
  std::atomic<bool> stop{ false };
  // Pushes until the queues are full and one call blocks. It ends when a push is refused, or after
  // a successful push once stop is set.
  auto pusher = std::async (std::launch::async, [&] {
    TvxFlowReturn ret = TVX_FLOW_OK;
    while (ret == TVX_FLOW_OK && !stop)
      ret = tvx_app_src_push_buffer (p.src.get (), buffer_at (TVX_CLOCK_TIME_NONE));
    return ret;
  });
  EXPECT_EQ (pusher.wait_for (std::chrono::milliseconds (100)), std::future_status::timeout);
  // Must be set before the state change. A source in NULL accepts pushes, so a loop that did not
  // see the flag could go on and block again with nothing left to release it.
  stop = true;
  tvx_element_set_state (p.pipeline.get (), TVX_STATE_NULL);
  ASSERT_EQ (pusher.wait_for (std::chrono::seconds (5)), std::future_status::ready);
  /* the push in flight either got through before the stop or was refused by it */
  TvxFlowReturn ret = pusher.get ();
  EXPECT_TRUE (ret == TVX_FLOW_FLUSHING || ret == TVX_FLOW_OK) << tvx_flow_get_name (ret);
}

TEST_F (AppSrc, AsksForDataWhenEmpty)
{
  Pipeline p ("appsrc name=src format=time ! appsink name=sink sync=false");
  ASSERT_TRUE (p.src && p.sink);
  // State of the need-data handler, atomic because the streaming thread raises it and the test
  // thread reads it at the end.
  struct Feeder {
    std::atomic<int> asked{ 0 };
  } feeder;
  /* the application answers need-data by pushing, from the streaming thread */
  g_signal_connect (p.src.get (), "need-data", G_CALLBACK (+[] (TvxAppSrc *src, guint, Feeder *f) {
                      // Calls 0, 1 and 2 push buffers at 0, 1 and 2 s, and call 3 ends the stream.
                      // That gives three samples and asked == 4. A handler that neither pushed nor
                      // ended the stream would leave the pulls below waiting.
                      int n = f->asked++;
                      if (n < 3)
                        tvx_app_src_push_buffer (src, buffer_at (n * TVX_SECOND));
                      else
                        tvx_app_src_end_of_stream (src);
                    }),
                    &feeder);
  tvx_element_set_state (p.pipeline.get (), TVX_STATE_PLAYING);
  int pulled = 0;
  while (tvx::RefPtr<TvxSample> s{ tvx_app_sink_try_pull_sample (p.sink.get (), 5 * TVX_SECOND) })
    pulled++;
  EXPECT_EQ (pulled, 3);
  EXPECT_EQ (p.wait_for (TvxMessageType (TVX_MESSAGE_EOS | TVX_MESSAGE_ERROR)), TVX_MESSAGE_EOS);
  EXPECT_EQ (feeder.asked.load (), 4);
}

TEST_F (AppSrc, SeekableStreamEmitsSeekDataAndDropsTheQueue)
{
  Pipeline p ("appsrc name=src format=time stream-type=seekable ! appsink name=sink sync=false");
  ASSERT_TRUE (p.src && p.sink);
  std::vector<guint64> seeks;
  g_signal_connect (p.src.get (), "seek-data", G_CALLBACK (+[] (TvxAppSrc *, guint64 offset, std::vector<guint64> *v) {
                      v->push_back (offset);
                      // In C++ TRUE is a bool expression, so the cast makes the lambda return a
                      // gboolean, as the signal expects. TRUE accepts the seek.
                      return gboolean (TRUE);
                    }),
                    &seeks);
  for (int i = 0; i < 3; i++)
    tvx_app_src_push_buffer (p.src.get (), buffer_at (i * TVX_SECOND));
  ASSERT_EQ (p.set_state (TVX_STATE_PAUSED), TVX_STATE_CHANGE_SUCCESS);
  ASSERT_TRUE (tvx_element_seek_simple (p.pipeline.get (), TVX_FORMAT_TIME, TVX_SEEK_FLAG_FLUSH,
                                        gint64 (5 * TVX_SECOND)));
  // Read straight after the seek call, so the test relies on seek-data having been emitted by the
  // time that call returns.
  ASSERT_EQ (seeks.size (), 1u);
  EXPECT_EQ (seeks[0], 5 * TVX_SECOND);
  // What was still queued of the buffers at 0, 1 and 2 s is gone. New data must therefore be
  // pushed after the seek, never before it.
  EXPECT_EQ (tvx_app_src_get_current_level_buffers (p.src.get ()), 0u);
  tvx_app_src_push_buffer (p.src.get (), buffer_at (5 * TVX_SECOND, 4, 9));
  tvx_app_src_end_of_stream (p.src.get ());
  // The flush also discarded the old preroll, so this waits for the buffer pushed after the seek.
  // Its timestamp and the segment start both have to be 5 s.
  tvx::RefPtr<TvxSample> preroll (tvx_app_sink_try_pull_preroll (p.sink.get (), 5 * TVX_SECOND));
  ASSERT_NE (preroll, nullptr);
  EXPECT_EQ (TVX_BUFFER_PTS (tvx_sample_get_buffer (preroll.get ())), 5 * TVX_SECOND);
  EXPECT_EQ (tvx_sample_get_segment (preroll.get ())->start, 5 * TVX_SECOND);
}

TEST_F (AppSrc, PlainStreamRefusesSeeks)
{
  Pipeline p ("appsrc name=src format=time ! appsink name=sink sync=false");
  ASSERT_TRUE (p.src);
  // One buffer is needed for the sink to preroll. Without it PAUSED would not complete and the
  // test would fail before it reached the seek.
  tvx_app_src_push_buffer (p.src.get (), buffer_at (0));
  ASSERT_EQ (p.set_state (TVX_STATE_PAUSED), TVX_STATE_CHANGE_SUCCESS);
  EXPECT_FALSE (tvx_element_seek_simple (p.pipeline.get (), TVX_FORMAT_TIME, TVX_SEEK_FLAG_FLUSH, gint64 (TVX_SECOND)));
}

} // namespace

namespace {

// Unnamed namespaces in one source file are the same namespace, so this block still sees the
// AppSrc fixture and the using declarations above.
TEST_F (AppSrc, AnswersTheDurationAndNotifiesChangesOnce)
{
  /* the duration is given before the format becomes TIME */
  Pipeline p ("appsrc name=src duration=7000000000 format=time ! appsink name=sink sync=false");
  ASSERT_TRUE (p.src);
  std::atomic<int> notified{ 0 };
  g_signal_connect (p.src.get (), "notify::max-bytes",
                    G_CALLBACK (+[] (GObject *, GParamSpec *, std::atomic<int> *n) { (*n)++; }), &notified);
  g_object_set (p.src.get (), "max-bytes", guint64 (5), nullptr);
  // Setting the value it already has must not notify again, so two sets give a count of one.
  g_object_set (p.src.get (), "max-bytes", guint64 (5), nullptr);
  EXPECT_EQ (notified.load (), 1);
  tvx_app_src_push_buffer (p.src.get (), buffer_at (0));
  ASSERT_EQ (p.set_state (TVX_STATE_PAUSED), TVX_STATE_CHANGE_SUCCESS);
  gint64 duration = -1;
  EXPECT_TRUE (tvx_element_query_duration (p.pipeline.get (), TVX_FORMAT_TIME, &duration));
  // The property is in nanoseconds: 7000000000 is 7 s.
  EXPECT_EQ (duration, gint64 (7 * TVX_SECOND));
}

} // namespace
