/* Storms a user's application makes: hundreds of flushing seeks in a row
 * while PLAYING, or state changes back and forth without waiting, on
 * monitored pipelines of bins nested two deep, playbin, the TVXM demuxer and
 * a tee. Each round must then play to its end (a freeze fails at the
 * deadline), and no report may come of it. */
#include "support/tvx-deadline.hh"
#include "validate/validate-test-fixture.hh"

#include <gtest/gtest.h>
#include <tvx/validate/tvx-validate-monitor-factory.h>
#include <tvx/validate/tvx-validate-monitor.h>
#include <tvx/validate/tvx-validate-report.h>
#include <tvx/validate/tvx-validate-runner.h>
#include <tvx/validate/validate.h>

#include <tvx/tvx-bus.h>
#include <tvx/tvx-init.h>
#include <tvx/tvx-message.h>
#include <tvx/tvx-parse.h>
#include <tvx/tvx-record-private.hh>

#include <glib/gstdio.h>

#include <string>
#include <tuple>

namespace {

using tvx::RefPtr;

// At 30 frames a second the 30 buffers kWriteFile asks for last 1 s; its audio matches, as 8
// buffers of 1000 samples at 8000 Hz are 1 s too.
#define SMALL_VIDEO "video/x-raw, format=(string)I420, width=(int)32, height=(int)24, framerate=(fraction)30/1"
#define SMALL_AUDIO "audio/x-raw, rate=(int)8000, channels=(int)1"
// With sync=true the sink holds each buffer until its time on the clock, so the streams play at
// real speed instead of racing to the end.
#define SINK "fakesink sync=true"

/* 1 s of toy video and two toy audio streams */
const char *const kWriteFile =
    "videotestsrc num-buffers=30 ! " SMALL_VIDEO " ! tvxtoyvideoenc ! m.video_0 "
    "audiotestsrc num-buffers=8 samplesperbuffer=1000 ! " SMALL_AUDIO " ! tvxtoyaudioenc ! m.audio_0 "
    "audiotestsrc num-buffers=8 samplesperbuffer=1000 wave=sine ! " SMALL_AUDIO " ! tvxtoyaudioenc ! m.audio_1 "
    "tvxmmux name=m ! filesink location=@TMP@/av.tvxm";

// The name becomes part of the gtest parameter name, so it must be unique and hold only letters,
// digits and underscores.
struct StormCase {
  const char *name;
  const char *description; /* @TMP@: a directory holding av.tvxm */
};

enum class Storm { Seeks, StateChanges };

constexpr int kRounds = 5;
constexpr int kSeeks = 1000;
constexpr int kStateChanges = 200;

class Storms : public testing::TestWithParam<std::tuple<StormCase, Storm>> {
protected:
  static void SetUpTestSuite ()
  {
    // The environment is settled before start_library, so that the library and its runner come up
    // with it and not with what the user's shell had set.
    g_setenv ("TVX_VALIDATE_REPORTING_DETAILS", "all", TRUE);
    vtest::unset_env ({ "TVX_VALIDATE", "TVX_VALIDATE_SCENARIO", "TVX_VALIDATE_CONFIG" });
    runner_ = vtest::start_library ();
  }

  static void TearDownTestSuite ()
  {
    // Drop the last suite-held reference to the runner while the library is still up.
    runner_.reset ();
    tvx_validate_deinit ();
    g_unsetenv ("TVX_VALIDATE_REPORTING_DETAILS");
  }

  void SetUp () override
  {
    tmp_ = tvx::CharPtr (g_dir_make_tmp ("tvx-storm-XXXXXX", nullptr)).get ();
    RefPtr<TvxElement> writer (parse (kWriteFile));
    // A fatal failure in SetUp makes gtest skip the test body, so no storm runs without its file.
    ASSERT_NE (writer, nullptr);
    ASSERT_NE (tvx_element_set_state (writer.get (), TVX_STATE_PLAYING), TVX_STATE_CHANGE_FAILURE);
    // The file is complete only once EOS has come through the muxer to the filesink; going to NULL
    // earlier would cut it short.
    ASSERT_EQ (wait_end (writer.get ()), TVX_MESSAGE_EOS);
    tvx_element_set_state (writer.get (), TVX_STATE_NULL);
  }

  void TearDown () override
  {
    // The file goes first, since g_rmdir removes only an empty directory.
    g_unlink ((tmp_ + "/av.tvxm").c_str ());
    g_rmdir (tmp_.c_str ());
  }

  RefPtr<TvxElement> parse (std::string description)
  {
    // Taken by value, the description can be edited in place. Each pass replaces one 5-character
    // marker, so "@TMP@/av.tvxm" becomes tmp_ followed by "/av.tvxm"; a description without the
    // marker passes unchanged.
    for (size_t at; (at = description.find ("@TMP@")) != std::string::npos;)
      description.replace (at, 5, tmp_);
    GError *error = nullptr;
    RefPtr<TvxElement> pipeline (tvx::sink_ref (tvx_parse_launch (description.c_str (), &error)));
    EXPECT_EQ (error, nullptr) << description << ": " << (error ? error->message : "");
    return pipeline;
  }

  /* EOS, ERROR (its text added as a failure) or, after 20 s, 0: a freeze */
  static TvxMessageType wait_end (TvxElement *pipeline)
  {
    RefPtr<TvxBus> bus (tvx_element_get_bus (pipeline));
    RefPtr<TvxMessage> m (tvx_bus_timed_pop_filtered (bus.get (), 20 * TVX_SECOND,
                                                      TvxMessageType (TVX_MESSAGE_EOS | TVX_MESSAGE_ERROR)));
    if (!m)
      return TvxMessageType (0);
    if (TVX_MESSAGE_TYPE (m.get ()) == TVX_MESSAGE_ERROR) {
      GError *err = nullptr;
      tvx_message_parse_error (m.get (), &err, nullptr);
      // This failure does not stop the test; the caller still gets ERROR back, and its comparison
      // with EOS then ends the test.
      ADD_FAILURE () << "error: " << err->message;
      g_error_free (err);
    }
    return TVX_MESSAGE_TYPE (m.get ());
  }

  static std::string describe_reports (guint skip)
  {
    std::string text;
    GList *reports = tvx_validate_runner_get_reports (runner_.get ());
    // g_list_nth gives null when there are no more than `skip` reports, so the loop does not run
    // and the text stays empty.
    for (GList *l = g_list_nth (reports, skip); l; l = l->next) {
      auto *r = static_cast<TvxValidateReport *> (l->data);
      text += std::string ("\n  ") + g_quark_to_string (r->issue->issue_id) + " on " +
              tvx::str_or_null (r->reporter_name) + ": " + tvx::str_or_null (r->message);
    }
    // Free from the head, not from the skipped-to node, so that the skipped reports are released
    // too.
    g_list_free_full (reports, reinterpret_cast<GDestroyNotify> (tvx_validate_report_unref));
    return text;
  }

  /* The reports after the first `skip` ones. */
  static guint count_reports (guint skip)
  {
    GList *reports = tvx_validate_runner_get_reports (runner_.get ());
    guint n = g_list_length (g_list_nth (reports, skip));
    g_list_free_full (reports, reinterpret_cast<GDestroyNotify> (tvx_validate_report_unref));
    return n;
  }

  // One runner serves the whole suite and its reports pile up across rounds and tests, which is
  // why each round counts from its own baseline.
  static inline RefPtr<TvxValidateRunner> runner_;
  std::string tmp_;
};

TEST_P (Storms, EndAtTheirEndWithNoReport)
{
  const auto &[c, storm] = GetParam ();
  for (int round = 0; round < kRounds; round++) {
    SCOPED_TRACE (round);
    RefPtr<TvxElement> pipeline (parse (c.description));
    ASSERT_NE (pipeline, nullptr);
    TvxElement *p = pipeline.get ();
    // Attached before the first state change, so that the monitor is in place for start-up as well
    // as the storm. Declared after the pipeline, it is released before it.
    RefPtr<TvxValidateMonitor> monitor (
        tvx_validate_monitor_factory_create (TVX_OBJECT (p), runner_.get (), nullptr));
    guint reports_before = count_reports (0);
    ASSERT_NE (tvx_element_set_state (p, TVX_STATE_PLAYING), TVX_STATE_CHANGE_FAILURE);
    // Wait for PLAYING to be reached, so that the storm hits a running pipeline and not one still
    // starting.
    ASSERT_EQ (tvx_element_get_state (p, nullptr, nullptr, 10 * TVX_SECOND), TVX_STATE_CHANGE_SUCCESS);
    tvxtest::within ("the storm", [&] {
      // Seek targets jump about: 0, 37, 74 and so on to 777 ms, then 814 % 800 = 14 ms. They stay
      // below 800 ms, inside the 1 s file.
      if (storm == Storm::Seeks) {
        /* one after the other, as fast as the application can */
        for (int i = 0; i < kSeeks; i++)
          tvx_element_seek_simple (p, TVX_FORMAT_TIME, TVX_SEEK_FLAG_FLUSH,
                                   gint64 ((i * 37) % 800) * TVX_MSECOND);
      } else {
        // Even steps pause and odd ones play, so the last, 199, asks for PLAYING.
        for (int i = 0; i < kStateChanges; i++)
          tvx_element_set_state (p, i % 2 ? TVX_STATE_PLAYING : TVX_STATE_PAUSED);
      }
    }, 60);
    /* then the last 200 ms play to the end */
    ASSERT_NE (tvx_element_set_state (p, TVX_STATE_PLAYING), TVX_STATE_CHANGE_FAILURE);
    // The stop position matters: the live test sources in nested_bins and tee have no num-buffers
    // and would otherwise not reach EOS.
    ASSERT_TRUE (tvx_element_seek (p, 1.0, TVX_FORMAT_TIME, TVX_SEEK_FLAG_FLUSH, TVX_SEEK_TYPE_SET,
                                   gint64 (700 * TVX_MSECOND), TVX_SEEK_TYPE_SET, gint64 (900 * TVX_MSECOND)));
    ASSERT_EQ (wait_end (p), TVX_MESSAGE_EOS) << "frozen after the storm";
    // Shut down before counting, so that reports raised on the way to NULL count as well.
    ASSERT_EQ (tvx_element_set_state (p, TVX_STATE_NULL), TVX_STATE_CHANGE_SUCCESS);
    EXPECT_EQ (count_reports (reports_before), 0u) << describe_reports (reports_before);
  }
}

// Four pipelines times two storms give eight tests, named like "nested_bins_seeks". The queues
// give each demuxer or tee branch its own thread, so that one sink waiting does not hold up the
// others.
INSTANTIATE_TEST_SUITE_P (
    Pipelines, Storms,
    testing::Combine (
        testing::Values (
            StormCase{ "nested_bins", "( ( videotestsrc ! " SMALL_VIDEO " ! " SINK " ) "
                                      "( audiotestsrc ! " SMALL_AUDIO " ! " SINK " ) )" },
            StormCase{ "playbin", "playbin uri=file://@TMP@/av.tvxm" },
            StormCase{ "tvxm_demuxer",
                       "filesrc location=@TMP@/av.tvxm ! tvxmdemux name=d d.video_0 ! queue ! tvxtoyvideodec ! " SINK
                       " d.audio_0 ! queue ! tvxtoyaudiodec ! " SINK " d.audio_1 ! queue ! " SINK },
            StormCase{ "tee", "videotestsrc ! " SMALL_VIDEO " ! tee name=t t. ! queue ! " SINK " t. ! queue ! " SINK }),
        testing::Values (Storm::Seeks, Storm::StateChanges)),
    [] (const auto &info) {
      return std::string (std::get<0> (info.param).name) +
             (std::get<1> (info.param) == Storm::Seeks ? "_seeks" : "_state_changes");
    });

} // namespace
