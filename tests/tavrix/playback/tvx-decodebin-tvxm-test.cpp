/* Pipelines described in text around a TVXM file with one video stream, made
 * in the test with tvxmmux: decodebin in a description links to what follows
 * once its pad appears and plays to EOS; a pipeline of a demuxer and decoders
 * answers DURATION, POSITION, SEEKING and SEGMENT queries through its sink. */
#include "support/tvx-test-elements.hh"

#include <tvx/tvx-element-factory.h>
#include <tvx/tvx-element-link.h>
#include <tvx/tvx-event.h>
#include <tvx/tvx-message.h>
#include <tvx/tvx-parse.h>
#include <tvx/tvx-query.h>

#include <glib/gstdio.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>

namespace {

/* 1 s: 30 frames at 30/s */
constexpr int video_frames = 30;

std::string tvxm_file; /* one video stream */
std::string av_file;   /* one video and two audio streams */

/* EOS or ERROR from `bus` (0 on timeout); an error fails the test. */
TvxMessageType
wait_end (TvxBus *bus)
{
  for (;;) {
    tvx::RefPtr<TvxMessage> m (
        tvx_bus_timed_pop_filtered (bus, 20 * TVX_SECOND, TvxMessageType (TVX_MESSAGE_EOS | TVX_MESSAGE_ERROR)));
    if (!m)
      return TvxMessageType (0);
    TvxMessageType type = TVX_MESSAGE_TYPE (m.get ());
    if (type == TVX_MESSAGE_ERROR) {
      GError *error = nullptr;
      char *debug = nullptr;
      tvx_message_parse_error (m.get (), &error, &debug);
      ADD_FAILURE () << error->message << "\n" << tvx::str_or_null (debug);
      g_error_free (error);
      g_free (debug);
    }
    if (type == TVX_MESSAGE_EOS || type == TVX_MESSAGE_ERROR)
      return type;
  }
}

tvx::RefPtr<TvxElement>
launch (const std::string &description)
{
  GError *error = nullptr;
  tvx::RefPtr<TvxElement> pipeline = tvx::sink_ref (tvx_parse_launch (description.c_str (), &error));
  EXPECT_TRUE (pipeline) << description << ": " << (error ? error->message : "");
  if (error)
    g_error_free (error);
  return pipeline;
}

TvxPadProbeReturn
count_cb (TvxPad *, TvxPadProbeInfo *, gpointer data) noexcept
{
  static_cast<std::atomic<int> *> (data)->fetch_add (1);
  return TVX_PAD_PROBE_OK;
}

class TvxmDescriptions : public ::testing::Test {
protected:
  static void SetUpTestSuite ()
  {
    testel::init_framework ();
    char *dir = g_dir_make_tmp ("decodebin-tvxm-XXXXXX", nullptr);
    tvxm_file = std::string (dir) + "/v.tvxm";
    g_free (dir);
    tvx::RefPtr<TvxElement> pipeline =
        launch ("videotestsrc num-buffers=" + std::to_string (video_frames) +
                " ! video/x-raw,width=64,height=48 ! tvxtoyvideoenc ! tvxmmux ! filesink location=" + tvxm_file);
    ASSERT_TRUE (pipeline);
    tvx_element_set_state (pipeline.get (), TVX_STATE_PLAYING);
    tvx::RefPtr<TvxBus> bus (tvx_element_get_bus (pipeline.get ()));
    ASSERT_EQ (wait_end (bus.get ()), TVX_MESSAGE_EOS);
    tvx_element_set_state (pipeline.get (), TVX_STATE_NULL);

    av_file = std::string (dir_of_files ()) + "/av.tvxm";
    pipeline = launch ("videotestsrc num-buffers=30 ! video/x-raw,width=64,height=48 ! tvxtoyvideoenc ! "
                       "tvxmmux name=m ! filesink location=" +
                       av_file +
                       " audiotestsrc num-buffers=43 ! tvxtoyaudioenc ! m.audio_%u"
                       " audiotestsrc num-buffers=43 wave=silence ! tvxtoyaudioenc ! m.audio_%u");
    ASSERT_TRUE (pipeline);
    tvx_element_set_state (pipeline.get (), TVX_STATE_PLAYING);
    bus = tvx::take_ref (tvx_element_get_bus (pipeline.get ()));
    ASSERT_EQ (wait_end (bus.get ()), TVX_MESSAGE_EOS);
    tvx_element_set_state (pipeline.get (), TVX_STATE_NULL);
  }

  static std::string dir_of_files ()
  {
    char *dir = g_path_get_dirname (tvxm_file.c_str ());
    std::string text = dir;
    g_free (dir);
    return text;
  }

  static void TearDownTestSuite ()
  {
    g_unlink (av_file.c_str ());
    g_unlink (tvxm_file.c_str ());
    char *dir = g_path_get_dirname (tvxm_file.c_str ());
    g_rmdir (dir);
    g_free (dir);
  }

  void TearDown () override
  {
    if (pipeline_)
      tvx_element_set_state (pipeline_.get (), TVX_STATE_NULL);
    pipeline_.reset ();
  }

  /* Builds "filesrc location=<file> ! <rest>" with a counting probe on the
   * sink called "out". */
  void make (const char *rest)
  {
    pipeline_ = launch ("filesrc location=" + tvxm_file + " ! " + rest);
    ASSERT_TRUE (pipeline_);
    tvx::RefPtr<TvxElement> out (tvx_bin_get_by_name (TVX_BIN (pipeline_.get ()), "out"));
    ASSERT_TRUE (out);
    tvx::RefPtr<TvxPad> pad (tvx_element_get_static_pad (out.get (), "sink"));
    tvx_pad_add_probe (pad.get (), TVX_PAD_PROBE_TYPE_BUFFER, count_cb, &buffers_, nullptr);
    bus_ = tvx::take_ref (tvx_element_get_bus (pipeline_.get ()));
  }

  tvx::RefPtr<TvxElement> pipeline_;
  tvx::RefPtr<TvxBus> bus_;
  std::atomic<int> buffers_{ 0 };
};

class DecodeBinInDescription : public TvxmDescriptions, public ::testing::WithParamInterface<const char *> {};

/* decodebin has no source pad until it has plugged the demuxer and decoder:
 * the link to what follows waits for that pad */
TEST_P (DecodeBinInDescription, LinksItsPadWhenItAppearsAndPlaysToEos)
{
  make (GetParam ());
  tvx::RefPtr<TvxElement> dbin (tvx_bin_get_by_name (TVX_BIN (pipeline_.get ()), "d"));
  ASSERT_TRUE (dbin);
  EXPECT_EQ (TVX_ELEMENT (dbin.get ())->numsrcpads, 0u) << "decodebin was given a pad from inside it";
  ASSERT_NE (tvx_element_set_state (pipeline_.get (), TVX_STATE_PLAYING), TVX_STATE_CHANGE_FAILURE);
  ASSERT_EQ (wait_end (bus_.get ()), TVX_MESSAGE_EOS);
  EXPECT_EQ (buffers_.load (), video_frames);
}

INSTANTIATE_TEST_SUITE_P (Table, DecodeBinInDescription,
                          ::testing::Values ("decodebin name=d ! fakesink name=out sync=false",
                                             "decodebin name=d ! queue ! fakesink name=out sync=false",
                                             "decodebin name=d d. ! identity ! fakesink name=out sync=false"));

/* The demuxer knows the file's duration and that it can seek; the sink
 * passes what it cannot answer itself upstream, and the pipeline asks its
 * sinks. Asked of the pipeline and of the sink, before and after playing. */
TEST_F (TvxmDescriptions, QueriesOfThePipelineReachTheDemuxerThroughTheSink)
{
  make ("tvxmdemux ! tvxtoyvideoparse ! tvxtoyvideodec ! fakesink name=out sync=false");
  ASSERT_NE (tvx_element_set_state (pipeline_.get (), TVX_STATE_PAUSED), TVX_STATE_CHANGE_FAILURE);
  ASSERT_EQ (tvx_element_get_state (pipeline_.get (), nullptr, nullptr, 20 * TVX_SECOND), TVX_STATE_CHANGE_SUCCESS);
  tvx::RefPtr<TvxElement> out (tvx_bin_get_by_name (TVX_BIN (pipeline_.get ()), "out"));
  const TvxClockTime duration = TvxClockTime (video_frames) * TVX_SECOND / 30;

  for (TvxElement *target : { pipeline_.get (), out.get () }) {
    SCOPED_TRACE (TVX_OBJECT_NAME (target));
    gint64 value = -1;
    ASSERT_TRUE (tvx_element_query_duration (target, TVX_FORMAT_TIME, &value));
    EXPECT_EQ (value, gint64 (duration));
    value = -1;
    ASSERT_TRUE (tvx_element_query_position (target, TVX_FORMAT_TIME, &value));
    EXPECT_EQ (value, 0);

    tvx::RefPtr<TvxQuery> seeking (tvx_query_new_seeking (TVX_FORMAT_TIME));
    ASSERT_TRUE (tvx_element_query (target, seeking.get ()));
    TvxFormat format = TVX_FORMAT_UNDEFINED;
    gboolean seekable = FALSE;
    gint64 start = -2, stop = -2;
    tvx_query_parse_seeking (seeking.get (), &format, &seekable, &start, &stop);
    EXPECT_EQ (format, TVX_FORMAT_TIME);
    EXPECT_TRUE (seekable);
    EXPECT_EQ (start, 0);

    tvx::RefPtr<TvxQuery> segment (tvx_query_new_segment (TVX_FORMAT_TIME));
    ASSERT_TRUE (tvx_element_query (target, segment.get ()));
    gdouble rate = 0;
    tvx_query_parse_segment (segment.get (), &rate, &format, &start, &stop);
    EXPECT_EQ (rate, 1.0);
    EXPECT_EQ (format, TVX_FORMAT_TIME);
    EXPECT_EQ (start, 0);
  }

  ASSERT_NE (tvx_element_set_state (pipeline_.get (), TVX_STATE_PLAYING), TVX_STATE_CHANGE_FAILURE);
  ASSERT_EQ (wait_end (bus_.get ()), TVX_MESSAGE_EOS);
  gint64 position = -1;
  ASSERT_TRUE (tvx_element_query_position (pipeline_.get (), TVX_FORMAT_TIME, &position));
  EXPECT_EQ (position, gint64 (duration));
  tvx::RefPtr<TvxQuery> seeking (tvx_query_new_seeking (TVX_FORMAT_TIME));
  EXPECT_TRUE (tvx_element_query (pipeline_.get (), seeking.get ()));
}

class SeekingWithTwoSinks : public TvxmDescriptions, public ::testing::WithParamInterface<const char *> {};

/* One branch reads the file, the other a source that cannot seek: the
 * pipeline is seekable whichever sink it asks first. */
TEST_P (SeekingWithTwoSinks, PipelineIsSeekableWhenAnySinkIs)
{
  std::string file_branch = "filesrc location=" + tvxm_file + " ! tvxmdemux ! fakesink sync=false";
  std::string other = "fakesrc is-live=false ! fakesink sync=false";
  std::string description = std::string (GetParam ()) == "file-first" ? file_branch + " " + other
                                                                      : other + " " + file_branch;
  pipeline_ = launch (description);
  ASSERT_TRUE (pipeline_);
  ASSERT_NE (tvx_element_set_state (pipeline_.get (), TVX_STATE_PAUSED), TVX_STATE_CHANGE_FAILURE);
  ASSERT_EQ (tvx_element_get_state (pipeline_.get (), nullptr, nullptr, 20 * TVX_SECOND), TVX_STATE_CHANGE_SUCCESS);
  tvx::RefPtr<TvxQuery> seeking (tvx_query_new_seeking (TVX_FORMAT_TIME));
  ASSERT_TRUE (tvx_element_query (pipeline_.get (), seeking.get ()));
  gboolean seekable = FALSE;
  tvx_query_parse_seeking (seeking.get (), nullptr, &seekable, nullptr, nullptr);
  EXPECT_TRUE (seekable);
}

INSTANTIATE_TEST_SUITE_P (Table, SeekingWithTwoSinks, ::testing::Values ("file-first", "file-last"));

/* Sinks made and started from "pad-added" (of decodebin, and of the demuxer
 * on its streaming thread) while the application seeks the pipeline again
 * and again: a seek holds no sink's state lock while it makes the streaming
 * threads flush, so neither side waits on the other (under the thread
 * sanitizer, no lock-order inversion either). */
struct SeekCase {
  const char *element;
  /* one streaming thread feeds all of a demuxer's pads: the first sink to
   * preroll holds it, so each branch needs its own queue to preroll */
  bool queues;
};
class SeeksWhileSinksAreAdded : public TvxmDescriptions, public ::testing::WithParamInterface<SeekCase> {};

TEST_P (SeeksWhileSinksAreAdded, NeitherSideWaitsOnTheOther)
{
  for (int round = 0; round < 5; round++) {
    SCOPED_TRACE (round);
    pipeline_ = launch ("filesrc location=" + av_file + " ! " + GetParam ().element + " name=d");
    ASSERT_TRUE (pipeline_);
    struct Added {
      TvxElement *pipeline;
      bool queues;
      std::atomic<int> sinks{ 0 };
    } added{ pipeline_.get (), GetParam ().queues };
    tvx::RefPtr<TvxElement> dbin (tvx_bin_get_by_name (TVX_BIN (pipeline_.get ()), "d"));
    g_signal_connect (dbin.get (), "pad-added", G_CALLBACK (+[] (TvxElement *, TvxPad *pad, gpointer data) {
                        auto *a = static_cast<Added *> (data);
                        TvxElement *sink = tvx_element_factory_make ("fakesink", nullptr);
                        g_object_set (sink, "sync", FALSE, nullptr);
                        tvx_bin_add (TVX_BIN (a->pipeline), sink);
                        TvxElement *first = sink;
                        if (a->queues) {
                          first = tvx_element_factory_make ("queue", nullptr);
                          tvx_bin_add (TVX_BIN (a->pipeline), first);
                          tvx_element_link (first, sink);
                        }
                        tvx::RefPtr<TvxPad> sinkpad (tvx_element_get_static_pad (first, "sink"));
                        tvx_pad_link (pad, sinkpad.get ());
                        tvx_element_sync_state_with_parent (sink);
                        if (first != sink)
                          tvx_element_sync_state_with_parent (first);
                        a->sinks++;
                      }),
                      &added);
    bus_ = tvx::take_ref (tvx_element_get_bus (pipeline_.get ()));
    std::future<void> seeks = std::async (std::launch::async, [&] {
      ASSERT_NE (tvx_element_set_state (pipeline_.get (), TVX_STATE_PAUSED), TVX_STATE_CHANGE_FAILURE);
      /* seeks before, while and after the sinks come */
      for (int i = 0; i < 200 && added.sinks < 3; i++) {
        tvx_element_seek_simple (pipeline_.get (), TVX_FORMAT_TIME, TVX_SEEK_FLAG_FLUSH, 0);
        g_usleep (100);
      }
      for (int i = 0; i < 10; i++)
        tvx_element_seek_simple (pipeline_.get (), TVX_FORMAT_TIME, TVX_SEEK_FLAG_FLUSH, 0);
      EXPECT_EQ (tvx_element_get_state (pipeline_.get (), nullptr, nullptr, 10 * TVX_SECOND),
                 TVX_STATE_CHANGE_SUCCESS);
    });
    ASSERT_EQ (seeks.wait_for (std::chrono::seconds (20)), std::future_status::ready) << "seeking deadlocked";
    seeks.get ();
    EXPECT_EQ (added.sinks.load (), 3);
    ASSERT_NE (tvx_element_set_state (pipeline_.get (), TVX_STATE_PLAYING), TVX_STATE_CHANGE_FAILURE);
    EXPECT_EQ (wait_end (bus_.get ()), TVX_MESSAGE_EOS);
    tvx_element_set_state (pipeline_.get (), TVX_STATE_NULL);
    g_signal_handlers_disconnect_matched (dbin.get (), G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, &added);
    pipeline_.reset ();
  }
}

INSTANTIATE_TEST_SUITE_P (Table, SeeksWhileSinksAreAdded, ::testing::Values (SeekCase{ "decodebin", false }, SeekCase{ "tvxmdemux", true }),
                          [] (const ::testing::TestParamInfo<SeekCase> &info) { return info.param.element; });

/* decodebin ! fakesink links one of the file's three streams: that one
 * plays to its end while the others are not linked, in every run; with no
 * stream linked at all the stream fails, not-linked. */
TEST_F (TvxmDescriptions, DecodeBinPlaysTheLinkedStreamOfThree)
{
  for (int round = 0; round < 10; round++) {
    SCOPED_TRACE (round);
    tvx::RefPtr<TvxElement> pipeline = launch ("filesrc location=" + av_file + " ! decodebin ! fakesink");
    ASSERT_TRUE (pipeline);
    ASSERT_NE (tvx_element_set_state (pipeline.get (), TVX_STATE_PLAYING), TVX_STATE_CHANGE_FAILURE);
    tvx::RefPtr<TvxBus> bus (tvx_element_get_bus (pipeline.get ()));
    EXPECT_EQ (wait_end (bus.get ()), TVX_MESSAGE_EOS);
    tvx_element_set_state (pipeline.get (), TVX_STATE_NULL);
  }
  tvx::RefPtr<TvxElement> pipeline = launch ("filesrc location=" + av_file + " ! decodebin");
  ASSERT_TRUE (pipeline);
  tvx_element_set_state (pipeline.get (), TVX_STATE_PLAYING);
  tvx::RefPtr<TvxBus> bus (tvx_element_get_bus (pipeline.get ()));
  tvx::RefPtr<TvxMessage> m (tvx_bus_timed_pop_filtered (bus.get (), 20 * TVX_SECOND, TVX_MESSAGE_ERROR));
  ASSERT_TRUE (m);
  GError *error = nullptr;
  char *debug = nullptr;
  tvx_message_parse_error (m.get (), &error, &debug);
  EXPECT_NE (std::string (tvx::str_or_null (debug)).find ("not-linked"), std::string::npos) << tvx::str_or_null (debug);
  g_error_free (error);
  g_free (debug);
  tvx_element_set_state (pipeline.get (), TVX_STATE_NULL);
}

} // namespace
