/* A playback checked frame by frame against a media descriptor: the video
 * decoder's input compared with the described frames stays silent on the
 * file described, also after flushing seeks, and reports the one frame
 * that differs in an otherwise equal file. */
#include <gtest/gtest.h>

#include "support/media-test-support.hh"

#include <tvx/tvx-element-factory.h>
#include <tvx/validate/media-descriptor-writer.h>
#include <tvx/validate/tvx-validate-monitor-factory.h>
#include <tvx/tvx-parse.h>
#include <tvx/validate/tvx-validate-runner.h>
#include <tvx/validate/tvx-validate-scenario.h>
#include <tvx/validate/validate.h>

namespace {

using mediatest::Filed;

// The runner and the two movies are shared by the suite, while the descriptor and the monitor are
// made anew for each test. Reports pile up in the shared runner, so a test looks just at those
// past skip_.
class FrameChecks : public testing::Test {
protected:
  static void SetUpTestSuite ()
  {
    g_setenv ("TVX_VALIDATE_FILE", "/dev/null", TRUE);
    // A setting left in the caller's environment could change what is reported, so it is removed
    // before the libraries start.
    g_unsetenv ("TVX_VALIDATE");
    /* every report kept on its own, warnings included */
    g_setenv ("TVX_VALIDATE_REPORTING_DETAILS", "all", TRUE);
    tvx_init (nullptr, nullptr);
    tvx_validate_init ();
    /* one runner for the program: none may be made after the first element */
    runner = tvx_validate_runner_new ();
    files = new mediatest::MediaFiles ();
    files->make_movie ("movie.tvxm");
    // A second movie meant to equal the first but for one frame. OneChangedFrameIsReported checks
    // that the bytes really differ before relying on it.
    files->make_movie ("changed.tvxm", "ball", 10, 9);
  }
  static void TearDownTestSuite ()
  {
    delete files;
    files = nullptr;
    // The tests gave back their own references in TearDown; this drops the one the suite has held
    // since SetUpTestSuite.
    g_clear_object (&runner);
  }

  void SetUp () override
  {
    // A further reference for this test. TearDown releases it again, and the shared runner lives
    // on for the next test.
    runner_ = tvx::make_ref (runner);
    /* the reports of earlier tests are not this one's */
    GList *earlier = tvx_validate_runner_get_reports (runner);
    // Counting works because new reports join the end of the runner's list: with three reports
    // from earlier tests, frame_reports starts at index 3.
    skip_ = g_list_length (earlier);
    g_list_free_full (earlier, reinterpret_cast<GDestroyNotify> (tvx_validate_report_unref));
    GError *error = nullptr;
    // The description is made from movie.tvxm in each test, also in the one that plays
    // changed.tvxm, so that the other file is measured against this one.
    tvx::RefPtr<TvxValidateMediaDescriptorWriter> writer (tvx_validate_media_descriptor_writer_new_discover (
        runner_.get (), files->uri ("movie.tvxm").c_str (), TVX_VALIDATE_MEDIA_DESCRIPTOR_WRITER_FLAGS_FULL, &error));
    ASSERT_NE (writer, nullptr) << (error ? error->message : "");
    /* what a tool does: the descriptor is read back from its file */
    std::string path = files->path ("movie.xml");
    ASSERT_TRUE (tvx_validate_media_descriptor_writer_write (writer.get (), path.c_str ()));
    descriptor_.reset (tvx_validate_media_descriptor_parser_new (runner_.get (), path.c_str (), &error));
    ASSERT_NE (descriptor_, nullptr) << (error ? error->message : "");
  }

  /* playbin on name, monitored and checked against the descriptor */
  tvx::RefPtr<TvxElement> monitored_playbin (const char *name)
  {
    tvx::RefPtr<TvxElement> playbin = tvx::sink_ref (tvx_element_factory_make ("playbin", nullptr));
    // The fake sinks let the playback run without a display or sound device. The temporary string
    // from files->uri lives until the call ends, so its c_str is valid throughout.
    g_object_set (playbin.get (), "uri", files->uri (name).c_str (), "video-sink",
                  tvx_element_factory_make ("fakesink", nullptr), "audio-sink",
                  tvx_element_factory_make ("fakesink", nullptr), nullptr);
    // Kept in the fixture because it must live as long as the playback. The caller gets just the
    // playbin.
    monitor_.reset (tvx_validate_monitor_factory_create (TVX_OBJECT (playbin.get ()), runner_.get (), nullptr));
    // This has to happen before the pipeline leaves its first state, or frames could pass before
    // there is anything to compare them with.
    tvx_validate_monitor_set_media_descriptor (monitor_.get (), TVX_VALIDATE_MEDIA_DESCRIPTOR (descriptor_.get ()));
    return playbin;
  }

  // Returns the messages of this test's frame mismatches, in the order filed. Reports of other
  // issues are passed over, so an empty result means no mismatching frame, not a run without
  // reports.
  std::vector<std::string> frame_reports ()
  {
    std::vector<std::string> out;
    GList *reports = tvx_validate_runner_get_reports (runner_.get ());
    // g_list_nth gives null when nothing was added since SetUp, and the loop then does not run.
    for (GList *l = g_list_nth (reports, skip_); l; l = l->next) {
      auto *r = static_cast<TvxValidateReport *> (l->data);
      if (tvx_validate_report_get_issue_id (r) == g_quark_from_string ("buffer::not-expected-one"))
        out.push_back (tvx::to_string (r->message));
    }
    g_list_free_full (reports, reinterpret_cast<GDestroyNotify> (tvx_validate_report_unref));
    return out;
  }

  void TearDown () override
  {
    // Released in the reverse order of creation: the monitor was given the descriptor and the
    // runner, and the descriptor was given the runner.
    monitor_.reset ();
    descriptor_.reset ();
    runner_.reset ();
  }

  // Plain pointers, so that both are released in TearDownTestSuite and not at some point during
  // program exit.
  static mediatest::MediaFiles *files;
  static TvxValidateRunner *runner;
  guint skip_ = 0;
  tvx::RefPtr<TvxValidateRunner> runner_;
  tvx::RefPtr<TvxValidateMediaDescriptorParser> descriptor_;
  tvx::RefPtr<TvxValidateMonitor> monitor_;
};

mediatest::MediaFiles *FrameChecks::files = nullptr;
TvxValidateRunner *FrameChecks::runner = nullptr;

TEST_F (FrameChecks, CleanPlaybackIsSilent)
{
  auto playbin = monitored_playbin ("movie.tvxm");
  ASSERT_TRUE (mediatest::run_pipeline (playbin.get ()));
  EXPECT_TRUE (frame_reports ().empty ()) << testing::PrintToString (frame_reports ());
}

TEST_F (FrameChecks, OneChangedFrameIsReported)
{
  // Guards the premise: with two equal files a missing report would say nothing about the check.
  ASSERT_NE (mediatest::read_file (files->path ("changed.tvxm")), mediatest::read_file (files->path ("movie.tvxm")));
  auto playbin = monitored_playbin ("changed.tvxm");
  ASSERT_TRUE (mediatest::run_pipeline (playbin.get ()));
  auto seen = frame_reports ();
  // Exactly one, so the frames that are equal in both movies must not be reported along with it.
  ASSERT_EQ (seen.size (), 1u) << testing::PrintToString (seen);
  EXPECT_NE (seen[0].find (" checksum "), std::string::npos) << seen[0];
  EXPECT_NE (seen[0].find (" different from expected: "), std::string::npos) << seen[0];
  // Frames are 40 ms apart, so the tenth starts at 9 * 40 = 360 ms.
  EXPECT_NE (seen[0].find ("pts 0:00:00.360000000"), std::string::npos) << "the tenth frame: " << seen[0];
}

TEST_F (FrameChecks, FlushingSeeksAreSilent)
{
  auto playbin = monitored_playbin ("movie.tvxm");
  ASSERT_NE (tvx_element_set_state (playbin.get (), TVX_STATE_PAUSED), TVX_STATE_CHANGE_FAILURE);
  // The change to PAUSED may finish later, so wait for it, at most ten seconds, before seeking.
  ASSERT_EQ (tvx_element_get_state (playbin.get (), nullptr, nullptr, 10 * TVX_SECOND), TVX_STATE_CHANGE_SUCCESS);
  // The targets go forward to 200 ms, back to 40 and 0, then ahead to 280, so the check has to
  // find its place again in both directions. Each is a multiple of the 40 ms frame distance.
  for (TvxClockTime at : { 200 * TVX_MSECOND, 40 * TVX_MSECOND, 0 * TVX_MSECOND, 280 * TVX_MSECOND }) {
    ASSERT_TRUE (tvx_element_seek_simple (playbin.get (), TVX_FORMAT_TIME, TVX_SEEK_FLAG_FLUSH, at)) << at;
    ASSERT_EQ (tvx_element_get_state (playbin.get (), nullptr, nullptr, 10 * TVX_SECOND), TVX_STATE_CHANGE_SUCCESS);
  }
  // Plays on from the last seek target, so the frames that follow a seek are checked up to the end
  // as well.
  ASSERT_TRUE (mediatest::run_pipeline (playbin.get ()));
  EXPECT_TRUE (frame_reports ().empty ()) << testing::PrintToString (frame_reports ());
}

/* A pipeline that knows no duration: a scenario's "duration" is the
 * descriptor's (0.4 s here). */
TEST_F (FrameChecks, ScenarioDurationComesFromTheDescriptor)
{
  GError *error = nullptr;
  tvx::RefPtr<TvxElement> pipeline = tvx::sink_ref (tvx_parse_launch ("fakesrc ! fakesink", &error));
  ASSERT_NE (pipeline, nullptr) << (error ? error->message : "");
  monitor_.reset (tvx_validate_monitor_factory_create (TVX_OBJECT (pipeline.get ()), runner_.get (), nullptr));
  tvx_validate_monitor_set_media_descriptor (monitor_.get (), TVX_VALIDATE_MEDIA_DESCRIPTOR (descriptor_.get ()));
  tvx::RefPtr<TvxValidateScenario> scenario (tvx_validate_scenario_from_structs (
      runner_.get (), pipeline.get (), g_list_append (nullptr, tvx_structure_new_from_string ("description, seek=true")),
      "duration.scenario"));
  ASSERT_NE (scenario, nullptr);
  // Half of the descriptor's 0.4 s is 0.2 s, the 200 ms expected below.
  TvxStructure *seek = tvx_structure_new_from_string ("seek, start=(string)\"duration/2\"");
  TvxValidateAction *action = tvx_validate_action_new (scenario.get (), tvx_validate_get_action_type ("seek"), seek, FALSE);
  // Freed before the action is used, so the action must not depend on this structure.
  tvx_structure_free (seek);
  // Starts at a value other than the expected one, so a call that left it untouched would be
  // caught.
  TvxClockTime start = 0;
  EXPECT_TRUE (tvx_validate_action_get_clocktime (scenario.get (), action, "start", &start));
  EXPECT_EQ (start, 200 * TVX_MSECOND);
  tvx_validate_action_unref (action);
  scenario.reset ();
  // Dropped here and not left to TearDown, because the pipeline is a local and would be gone by
  // then.
  monitor_.reset ();
}

} // namespace
