/* Scenarios as a user runs them: tvx-validate-1.0 with a scenario file on
 * real pipelines (test sources, the TVXM demuxer chain, playbin), seen from
 * outside: the "Executing" and done lines, the reports, the exit status; the
 * "Bail out!" of a bad scenario; the listing of scenarios and action types;
 * test files with their expected issues, feature ranks, tool and configs;
 * every shipped scenario passing clean where it applies. */
#include <gtest/gtest.h>
#include <tvx/tvx-glue.hh>

#include "support/tvx-tool-run.hh"

#include <glib/gstdio.h>

#include <string>
#include <vector>

namespace {

// The programs under test and the plug-ins of the tests are found below this directory, so the
// variable has to be set by whoever starts the test.
std::string
build_dir ()
{
  return tvx::to_string (g_getenv ("TVX_TEST_BUILDDIR"));
}

// Root for the shipped scenarios and docs/actions.md, again taken from the environment.
std::string
source_dir ()
{
  return tvx::to_string (g_getenv ("TVX_TEST_SRCDIR"));
}

bool
contains (const std::string &text, const std::string &part)
{
  return text.find (part) != std::string::npos;
}

/* Each part found after the previous one. */
testing::AssertionResult
contains_in_order (const std::string &text, const std::vector<std::string> &parts)
{
  // Start of the text not yet used up. It moves behind each match, so a part listed twice must
  // occur twice: with "ab", "ab" in "abab" the matches are at 0 and 2, while "ab" alone would fail
  // on the second.
  size_t at = 0;
  for (const auto &p : parts) {
    size_t found = text.find (p, at);
    if (found == std::string::npos)
      return testing::AssertionFailure () << "missing (in order) \"" << p << "\" in:\n" << text;
    at = found + p.size ();
  }
  // An empty list of parts succeeds.
  return testing::AssertionSuccess ();
}

// The assertion leaves only this helper. The caller goes on after a failed write, but the test is
// marked as failed.
void
write_file (const std::string &path, const std::string &text)
{
  ASSERT_TRUE (g_file_set_contents (path.c_str (), text.c_str (), -1, nullptr)) << path;
}

/* Media and scenario files live in one directory per test program. */
class ScenarioTool : public testing::Test {
protected:
  // googletest calls this once for each suite derived from the class. The statics belong to this
  // base class, so every suite overwrites them with a new directory and a new media file, and its
  // own tear-down removes them before the next suite starts.
  static void SetUpTestSuite ()
  {
    tvx::CharPtr dir (g_dir_make_tmp ("tvx-scenario-XXXXXX", nullptr));
    dir_ = dir.get ();
    /* one video and two audio tracks, the second audio one silent */
    std::string mux = "videotestsrc num-buffers=30 ! video/x-raw,format=I420,width=64,height=48,framerate=30/1 ! "
                      "tvxtoyvideoenc ! m.video_0 "
                      "audiotestsrc num-buffers=30 samplesperbuffer=267 ! audio/x-raw,rate=8000,channels=1 ! tvxtoyaudioenc ! m.audio_0 "
                      "audiotestsrc num-buffers=30 samplesperbuffer=267 wave=silence ! audio/x-raw,rate=8000,channels=1 ! tvxtoyaudioenc ! "
                      "m.audio_1 tvxmmux name=m ! filesink location="
                      + dir_ + "/av.tvxm";
    // Read by the include case of the table, whose own scenario file is written to the same
    // directory.
    write_file (dir_ + "/included.scenario", "seek, playback-time=0.1, start=0.5, flags=flush\n");
    tvx::StrvPtr envp (environment ({}));
    // The whole description is one argument; there is no shell in between that would need quoting
    // for the parentheses or exclamation marks.
    ToolRun r = run_tool ({ build_dir () + "/tavrix/tools/tvx-launch-1.0", "-q", mux }, envp.get ());
    // Only noted here and asserted in SetUp, after the check that may skip the test.
    media_ok_ = r.status == 0;
  }

  // Removes whatever the tests left, without a list of names. It does not go into subdirectories:
  // a test that makes one has to empty and remove it itself, or g_rmdir fails here.
  static void TearDownTestSuite ()
  {
    if (GDir *d = g_dir_open (dir_.c_str (), 0, nullptr)) {
      while (const char *n = g_dir_read_name (d))
        g_remove ((dir_ + "/" + n).c_str ());
      g_dir_close (d);
    }
    g_rmdir (dir_.c_str ());
  }

  void SetUp () override
  {
    // This check comes before the one on the media file, so that a build without the tool gives
    // skipped tests and not failed ones.
    validate_ = build_dir () + "/validate/tools/tvx-validate-1.0";
    if (!g_file_test (validate_.c_str (), G_FILE_TEST_IS_EXECUTABLE))
      GTEST_SKIP () << validate_ << " is not built";
    ASSERT_TRUE (media_ok_) << "the TVXM file could not be made";
  }

  // Builds the environment for one tool run. The array is newly allocated and belongs to the
  // caller, who puts it into a StrvPtr.
  static gchar **environment (const std::vector<std::pair<std::string, std::string>> &extra)
  {
    gchar **envp = tool_environ ({ "TVX_VALIDATE_TEST_CONFIG_PATH" });
    std::string plugins = build_dir () + "/tests/plugins-launch:" + build_dir () + "/tests/plugins-faulty";
    // g_environ_setenv takes over the array and may return another one, so the result has to be
    // stored each time.
    envp = g_environ_setenv (envp, "TVX_PLUGIN_PATH", plugins.c_str (), TRUE);
    std::string scenarios = source_dir () + "/validate/data/scenarios";
    envp = g_environ_setenv (envp, "TVX_VALIDATE_SCENARIOS_PATH", scenarios.c_str (), TRUE);
    /* no plug-in of the machine adds action types */
    envp = g_environ_setenv (envp, "TVX_VALIDATE_PLUGIN_PATH", "/nonexistent", TRUE);
    // Applied last, so a test can replace a default. The listing tests, for example, point
    // TVX_VALIDATE_SCENARIOS_PATH to their own directory this way.
    for (const auto &[key, value] : extra)
      envp = g_environ_setenv (envp, key.c_str (), value.c_str (), TRUE);
    return envp;
  }

  /* Replaces @DIR@ by the test directory. */
  static std::string expand (std::string text)
  {
    // Searches from the start again after each replacement until no marker is left, so dir_ itself
    // must not contain the marker. The 5 is the length of @DIR@.
    for (size_t at = text.find ("@DIR@"); at != std::string::npos; at = text.find ("@DIR@"))
      text.replace (at, 5, dir_);
    return text;
  }

  // Runs the tool once and waits for its result. The arguments are expanded, the values in env are
  // not; tests that need the directory there add dir_ themselves.
  ToolRun run (const std::vector<std::string> &args, const std::vector<std::pair<std::string, std::string>> &env = {})
  {
    std::vector<std::string> argv{ validate_ };
    // Expanding text without a marker changes nothing, so callers may also pass paths that are
    // already complete.
    for (const auto &a : args)
      argv.push_back (expand (a));
    // Owns the array until the tool has ended.
    tvx::StrvPtr envp (environment (env));
    return run_tool (argv, envp.get (), dir_.c_str ());
  }

  // The name becomes the file name, and with it the location the tool prints: accurate_seek gives
  // "accurate_seek.scenario:1". Expected texts rely on that, so renaming a case means changing
  // them too. A second use of a name in one suite overwrites the first file.
  ToolRun run_scenario (const std::string &name, const std::string &text, const std::string &description,
                        const std::vector<std::pair<std::string, std::string>> &env = {})
  {
    std::string path = dir_ + "/" + name + ".scenario";
    write_file (path, expand (text));
    return run ({ "--set-scenario", path, description }, env);
  }

  static std::string dir_;
  // False until the suite's set-up has made the file, so a set-up that breaks off early also fails
  // the tests.
  static bool media_ok_;
  std::string validate_;
};

std::string ScenarioTool::dir_;
bool ScenarioTool::media_ok_ = false;

// 30 frames at 30/1 last one second, and sync=true makes the sink take them at that pace. Playback
// times such as 0.2 are therefore reached during the run, while 50.0 lies beyond the end and is
// never reached.
#define VIDEO_30 "videotestsrc num-buffers=30 ! video/x-raw,width=64,height=48,framerate=30/1 ! fakesink sync=true"
// The file has a second audio track which is not linked here, so this pipeline is of no use for
// switching tracks.
#define DEMUX                                                                                                        \
  "filesrc location=@DIR@/av.tvxm ! tvxmdemux name=d d.video_0 ! queue ! tvxtoyvideodec ! fakesink sync=true "     \
  "d.audio_0 ! queue ! tvxtoyaudiodec ! fakesink sync=true"
#define PLAYBIN "playbin uri=file://@DIR@/av.tvxm"
#define SEGMENT_SEEKS                                                                                                \
  "seek, playback-time=0.2, start=0.0, stop=0.5, flags=flush+segment\n"                                              \
  "seek, on-message=segment-done, start=0.0, stop=0.3, flags=segment\n"                                              \
  "stop, on-message=segment-done\n"

// One run of the tool: a scenario, a pipeline and what must be seen from outside.
struct RunCase {
  const char *name;
  const char *scenario;
  const char *description;
  // 0 or 18 in this table. Critical reports give 18; a warning alone leaves 0, as the ignore_eos
  // case shows with its one issue.
  int status;
  // Other output may stand between the parts. @DIR@ is replaced before the comparison.
  std::vector<std::string> expected; /* in this order on standard output */
  // Must not occur anywhere in the output, before or after the expected parts. These texts are
  // compared as they stand, without replacing @DIR@.
  std::vector<std::string> absent;
};

// Inherits the files and the runner methods from ScenarioTool and adds the table row as parameter.
class ScenarioRuns : public ScenarioTool, public testing::WithParamInterface<RunCase> {};

// The checks do not stop at the first failure, so one run shows a wrong status together with the
// missing or unwanted text.
TEST_P (ScenarioRuns, PrintTheirStepsAndExitWithTheVerdict)
{
  const RunCase &c = GetParam ();
  ToolRun r = run_scenario (c.name, c.scenario, c.description);
  EXPECT_EQ (r.status, c.status) << r.out << r.err;
  std::vector<std::string> expected;
  // Done here and not in the table, because the table is built before the suite's set-up has
  // chosen the directory.
  for (const auto &e : c.expected)
    expected.push_back (expand (e));
  EXPECT_TRUE (contains_in_order (r.out, expected));
  for (const auto &a : c.absent)
    EXPECT_FALSE (contains (r.out, a)) << a << " in:\n" << r.out;
  // A GLib critical goes to standard error and need not change the exit status, so it is looked
  // for separately.
  EXPECT_EQ (r.err.find ("CRITICAL"), std::string::npos) << r.err;
}

// The numbers follow from the one-second stream. In expressions, min(0.2, duration/4) is min(0.2,
// 0.25) = 0.2 s, and duration/2 is 0.5 s. In foreach the range [0, 3] leaves out its end: i is 0,
// 1 and 2, which gives starts of 0, 0.1 and 0.2 s. A repeat of 3 is likewise printed as [0/3] to
// [2/3]. Case names become test names, so they must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P (
    Table, ScenarioRuns,
    testing::Values (
        RunCase{ "accurate_seek",
                 "seek, playback-time=0.2, start=0.6, flags=accurate+flush\n",
                 VIDEO_30,
                 0,
                 { "**-> Running scenario @DIR@/accurate_seek.scenario on pipeline pipeline0**\n",
                   "Executing `seek` at accurate_seek.scenario:1(accurate_seek.scenario) ( \n"
                   "    - playback-time=0.2\n    - start=0.6\n    - flags=accurate+flush\n )\n",
                   " \u21e8 Action `seek` at accurate_seek.scenario:1 done 'ASYNC'  (duration: ",
                   "Executing `stop`", "    - generated-after-eos=true\n", "Issues found: 0\n" },
                 {} },
        RunCase{ "seek_with_rate_and_key_unit",
                 "seek, playback-time=0.1, start=0.2, rate=2.0, flags=key-unit+flush\n", DEMUX, 0,
                 { "Executing `seek`", "    - rate=2\n", "done 'ASYNC'", "Issues found: 0\n" }, {} },
        /* with ignore-eos the end of stream is a message like any other */
        RunCase{ "on_message_eos", "meta, ignore-eos=true\nstop, on-message=eos\n", DEMUX, 0,
                 { "Executing `stop` at on_message_eos.scenario:2(on_message_eos.scenario) ( \n    - on-message=eos\n )\n", "Issues found: 0\n" },
                 { "generated-after-eos" } },
        RunCase{ "pause_with_duration", "pause, playback-time=0.2, duration=0.3\n", VIDEO_30, 0,
                 { "Executing `pause`", "done 'OK'", "Back to playing\n", "Issues found: 0\n" }, {} },
        /* seeks made while paused: the position is exact until playing goes on */
        RunCase{ "flushing_seek_while_paused",
                 "pause, playback-time=0.1, duration=0.3\nseek, start=0.5, flags=accurate+flush\n", VIDEO_30, 0,
                 { "Executing `pause`", "Executing `seek`", "Back to playing\n", "Issues found: 0\n" }, {} },
        RunCase{ "non_flushing_seek_while_paused",
                 "pause, playback-time=0.1, duration=0.3\nseek, start=0.5, flags=accurate\n", VIDEO_30, 0,
                 /* the new segment comes when data flows again */
                 { "Executing `pause`", "Executing `seek`", "Back to playing\n", "done 'ASYNC'", "Issues found: 0\n" },
                 {} },
        RunCase{ "handles_states",
                 "meta, handles-states=true\nplay\nset-state, playback-time=0.2, state=paused\nplay\n",
                 VIDEO_30, 0,
                 { "Executing `play` at handles_states.scenario:2", "done 'ASYNC'",
                   "Executing `set-state` at handles_states.scenario:3", "    - state=paused\n",
                   "Executing `play` at handles_states.scenario:4", "Issues found: 0\n" },
                 {} },
        RunCase{ "eos_action", "eos, playback-time=0.2\n",
                 "videotestsrc num-buffers=3000 ! video/x-raw,framerate=30/1 ! fakesink sync=true", 0,
                 { "Executing `eos`", "done 'OK'", "Executing `stop`", "Issues found: 0\n" }, {} },
        /* a stop with work left reports what never ran */
        RunCase{ "stop_with_actions_left",
                 "stop, playback-time=0.2\nseek, playback-time=50.0, start=0.0, flags=flush\n", VIDEO_30, 18,
                 { "Executing `stop` at stop_with_actions_left.scenario:1",
                   "1 actions were not executed: ", "- `seek` at stop_with_actions_left.scenario:2" },
                 {} },
        RunCase{ "not_ended", "seek, playback-time=50.0, start=0.0, flags=flush\n", VIDEO_30, 18,
                 { "Executing `stop`", "critical : The program stopped before some actions were executed\n",
                   "- `seek` at not_ended.scenario:1" },
                 {} },
        RunCase{ "repeat", "seek, playback-time=0.2, start=0.2, flags=flush, repeat=3\n", VIDEO_30, 0,
                 { "done 'ASYNC' [0/3]", "done 'ASYNC' [1/3]", "done 'ASYNC' [2/3]", "Issues found: 0\n" }, {} },
        RunCase{ "foreach",
                 "foreach, i=[0, 3], actions={[seek, start=\"0.1*$(i)\", flags=flush]}\n", VIDEO_30, 0,
                 { "Executing `foreach`", " \u21b3 Executing `seek` at foreach.scenario:1(foreach.scenario) [i=0/3] ( \n"
                                          "     - start=0:00:00.000000000\n",
                   "[i=1/3]", "     - start=0:00:00.100000000\n", "[i=2/3]", "     - start=0:00:00.200000000\n",
                   "Issues found: 0\n" },
                 {} },
        /* the playback times of sub-actions are evaluated when each comes up */
        RunCase{ "foreach_playback_times",
                 "foreach, i=[1, 3], actions={[seek, playback-time=\"0.1*$(i)\", start=0.0, flags=flush]}\n", VIDEO_30,
                 0,
                 { "[i=1/3]", "     - playback-time=0:00:00.100000000\n", "[i=2/3]",
                   "     - playback-time=0:00:00.200000000\n", "Issues found: 0\n" },
                 {} },
        /* expressions in playback times and seek positions use the duration */
        RunCase{ "expressions",
                 "seek, playback-time=\"min(0.2, duration/4)\", start=\"duration/2\", flags=accurate+flush\n",
                 VIDEO_30, 0,
                 { "Executing `seek`", "    - playback-time=0:00:00.200000000\n",
                   "    - start=0:00:00.500000000\n", "Issues found: 0\n" },
                 {} },
        RunCase{ "pipeline_name_matches", "meta, pipeline-name=\"pipeline?\"\nseek, playback-time=0.1, start=0.5, flags=flush\n",
                 VIDEO_30, 0, { "**-> Running scenario", "Executing `seek`", "Issues found: 0\n" }, {} },
        RunCase{ "pipeline_name_differs", "meta, pipeline-name=\"other*\"\nseek, playback-time=0.1, start=0.5, flags=flush\n",
                 VIDEO_30, 0, { "Issues found: 0\n" }, { "Running scenario", "Executing" } },
        RunCase{ "system_clock", "meta, use-system-clock=true\nseek, playback-time=0.2, start=0.5, flags=flush\n",
                 VIDEO_30, 0, { "**-> Using clock <TvxSystemClock> on <pipeline0>**\n", "Executing `seek`", "Issues found: 0\n" },
                 {} },
        RunCase{ "include", "include, location=included.scenario\n", VIDEO_30, 0,
                 { "Executing `seek` at included.scenario:1", "Issues found: 0\n" }, {} },
        /* with ignore-eos no stop is generated: a timed action left runs, early */
        RunCase{ "ignore_eos", "meta, ignore-eos=true\nstop, playback-time=50.0\n", VIDEO_30, 0,
                 { "Got EOS before action playback time 0:00:50.000000000", "Executing `stop` at ignore_eos.scenario:2",
                   "warning : Got EOS before an action playback time\n", "Issues found: 1\n" },
                 { "generated-after-eos" } },
        /* an error during a state change is reported on that action */
        /* the error does not end the scenario: its next action waits for it */
        RunCase{ "allow_errors", "meta, allow-errors=true, handles-states=true\nplay\nstop, on-message=error\n",
                 "ltsrc fail=true ! ltsink", 18,
                 { "Executing `play`", "Executing `stop` at allow_errors.scenario:3" },
                 { "generated-after-error" } },
        RunCase{ "error_ends_the_scenario", "seek, playback-time=50.0, start=0.0, flags=flush\n",
                 "ltsrc fail=true ! ltsink", 18,
                 { "Executing `stop`", "    - generated-after-error=true\n" }, {} },
        RunCase{ "seek_refused", "seek, playback-time=0.1, start=0.5, flags=flush\n",
                 "videotestsrc num-buffers=30 ! video/x-raw,framerate=30/1 ! noseek ! fakesink sync=true", 18,
                 { "Executing `seek`", "critical : seek event wasn't handled\n",
                   "Could not execute seek: '(position 0:00:00.100000000), " },
                 {} },
        /* stream selection: an index the collection lacks, no collection, any number of calls */
        RunCase{ "select_streams_missing_index", "meta, handles-states=true\nselect-streams, indexes=<0, 5>\nplay\n",
                 "playbin3 uri=file://@DIR@/av.tvxm", 18,
                 { "Executing `select-streams`", "Could not find stream with index 5 in <streamcollection" }, {} },
        RunCase{ "select_streams_on_playbin3", "meta, handles-states=true\nselect-streams, indexes=<0, 2>\nplay\n",
                 "playbin3 uri=file://@DIR@/av.tvxm", 0,
                 { "Executing `select-streams`", "done 'NON-BLOCKING'", "Issues found: 0\n" },
                 { "Could not send", "Wrong number of calls" } },
        RunCase{ "select_streams_without_collection", "select-streams, indexes=0, n-calls=0\n", VIDEO_30, 18,
                 { "Executing `select-streams`", "Wrong number of calls: wanted 0 got: 0" }, {} },
        RunCase{ "select_streams_any_number_of_calls", "select-streams, indexes=0, n-calls=-1\n", VIDEO_30, 0,
                 { "Executing `select-streams`", "done 'NON-BLOCKING'", "Issues found: 0\n" }, {} },
        /* a segment seek, then seeks on its end: with a demuxer the end comes
         * while the flushing seek is still under way */
        RunCase{ "segment_seek", SEGMENT_SEEKS, VIDEO_30, 0,
                 { "Executing `seek` at segment_seek.scenario:2", "Executing `stop` at segment_seek.scenario:3",
                   "Issues found: 0\n" },
                 { "generated-after-eos" } },
        RunCase{ "segment_seek_demuxer", SEGMENT_SEEKS, DEMUX, 0,
                 { "Executing `seek` at segment_seek_demuxer.scenario:2",
                   "Executing `stop` at segment_seek_demuxer.scenario:3", "Issues found: 0\n" },
                 { "generated-after-eos" } },
        /* backwards through a segment of the test sources, then to the end */
        RunCase{ "reverse_playback",
                 "seek, playback-time=0.2, rate=-1.0, start=0.1, stop=0.6, flags=flush+accurate\n",
                 "videotestsrc num-buffers=30 ! video/x-raw,width=64,height=48,framerate=30/1 ! fakesink sync=true "
                 "audiotestsrc num-buffers=30 samplesperbuffer=267 ! audio/x-raw,rate=8000 ! fakesink sync=true",
                 0, { "Executing `seek`", "    - rate=-1\n", "done 'ASYNC'", "Issues found: 0\n" }, {} },
        RunCase{ "tool_type", "dot-pipeline, playback-time=0.1\n", VIDEO_30, 0,
                 { "Executing `dot-pipeline`", "Action `dot-pipeline` at tool_type.scenario:1 done 'OK'" }, {} }),
    [] (const testing::TestParamInfo<RunCase> &info) { return std::string (info.param.name); });

/* A bad scenario is one "Bail out!" line with its file and line, status -18. */
struct BailCase {
  // Also the name of the scenario file, which the messages quote.
  const char *name;
  const char *scenario;
  // Part of the message, searched for anywhere in the output. @DIR@ may be used in it.
  const char *message;
};

// Uses VIDEO_30 for each row; that pipeline is valid, so a failure comes from the scenario.
class ScenarioBailOut : public ScenarioTool, public testing::WithParamInterface<BailCase> {};

TEST_P (ScenarioBailOut, NamesTheFileAndLine)
{
  const BailCase &c = GetParam ();
  ToolRun r = run_scenario (c.name, c.scenario, VIDEO_30);
  // An exit status has eight bits, so -18 arrives as 256 - 18 = 238. This differs from the 18 of a
  // run that was carried out and had critical reports.
  EXPECT_EQ (r.status, 256 - 18) << r.out << r.err;
  EXPECT_TRUE (contains (r.out, "Bail out! ")) << r.out;
  EXPECT_TRUE (contains (r.out, expand (c.message))) << r.out;
  // The summary line would mean that the run went on to its end in spite of the bad scenario.
  EXPECT_FALSE (contains (r.out, "Issues found")) << r.out;
}

INSTANTIATE_TEST_SUITE_P (
    Table, ScenarioBailOut,
    testing::Values (BailCase{ "unknown_type", "seek, playback-time=0.1, start=0.5, flags=flush\nfly, to=moon\n",
                               "ERROR: @DIR@/unknown_type.scenario:2: Unknown action type: 'fly'" },
                     BailCase{ "missing_mandatory", "\nseek, playback-time=0.1, flags=flush\n",
                               "@DIR@/missing_mandatory.scenario:2: Mandatory field 'start' not present in structure: " },
                     BailCase{ "bad_playback_time", "seek, playback-time=\"2 *\", start=0.5, flags=flush\n",
                               "bad_playback_time.scenario:1: Could not parse playback-time in " },
                     BailCase{ "negative_playback_time", "seek, playback-time=-2.0, start=0.5, flags=flush\n",
                               "negative_playback_time.scenario:1: Invalid value for 'playback-time'" },
                     BailCase{ "two_iterators",
                               "foreach, i=<1, 2>, j=[0, 4], actions={[seek, start=0.0, flags=flush]}\n",
                               "two_iterators.scenario:1: Wrong iterator syntax" },
                     BailCase{ "foreach_sub_action_in_error",
                               "foreach, i=[0, 2], actions={[seek, optional=true, start=0.0, flags=flush]}\n",
                               "foreach_sub_action_in_error.scenario:1: Could not create the sub-action `seek`" },
                     BailCase{ "select_streams_bad_calls", "select-streams, indexes=0, n-calls=-2\n",
                               "select_streams_bad_calls.scenario:1: `n-calls` in select-streams, indexes=(int)0, "
                               "n-calls=(int)-2; can not be < -1, got -2" },
                     BailCase{ "meta_as_config", "meta, summary=x\nforeach, as-config=true, i=[0, 2], actions={}\n",
                               "meta_as_config.scenario:2: Action type 'foreach' can not be executed as a "
                               "configuration action" }),
    [] (const testing::TestParamInfo<BailCase> &info) { return std::string (info.param.name); });

TEST_F (ScenarioTool, UnknownScenarioNameBailsOut)
{
  // A bare name, which is looked for in the scenario directories, unlike the full paths that
  // run_scenario passes.
  ToolRun r = run ({ "--set-scenario", "no_such_scenario", VIDEO_30 });
  EXPECT_EQ (r.status, 256 - 18);
  // Compares the whole output, so nothing else may be printed before or after this line.
  EXPECT_EQ (r.out, "Bail out! Could not set scenario no_such_scenario => EXIT\n\n");
}

/* The core configuration sets the execution interval (then every action
 * waits for the next period); the configuration counts as used. */
TEST_F (ScenarioTool, ExecutionIntervalComesFromTheConfiguration)
{
  ToolRun r = run_scenario ("interval", "seek, playback-time=0.2, start=0.5, flags=flush, repeat=3\n", VIDEO_30,
                            { { "TVX_VALIDATE_CONFIG", "core, scenario-action-execution-interval=50" } });
  EXPECT_EQ (r.status, 0) << r.out;
  // The three repeats must all be seen and stay in order when they are spread over several
  // periods.
  EXPECT_TRUE (contains_in_order (r.out, { "done 'ASYNC' [0/3]", "done 'ASYNC' [1/3]", "done 'ASYNC' [2/3]" })) << r.out;
  EXPECT_FALSE (contains (r.out, "Unused config")) << r.out;
}

/* Test files include from TVX_VALIDATE_TEST_CONFIG_PATH, then their own directory. */
TEST_F (ScenarioTool, TestFilesIncludeFromTheirConfigPath)
{
  // common.scenario exists only in this subdirectory. Next to the test file it would be found
  // without the variable, and the test would show nothing.
  std::string shared = dir_ + "/shared";
  g_mkdir (shared.c_str (), 0700);
  write_file (shared + "/common.scenario", "seek, playback-time=0.2, start=0.5, flags=flush\n");
  write_file (dir_ + "/uses_shared.validatetest",
              "meta, tvx-validate-args={\"" VIDEO_30 "\"}\ninclude, location=common.scenario\n");
  ToolRun r = run ({ dir_ + "/uses_shared.validatetest" }, { { "TVX_VALIDATE_TEST_CONFIG_PATH", shared } });
  // Removed by hand, as the tear-down of the suite does not empty subdirectories. The output is
  // already in r, so the checks can follow.
  g_remove ((shared + "/common.scenario").c_str ());
  g_rmdir (shared.c_str ());
  EXPECT_EQ (r.status, 0) << r.out;
  EXPECT_TRUE (contains (r.out, "Executing `seek` at common.scenario:1")) << r.out;
}

/* Configuration actions are checked at start-up. */
TEST_F (ScenarioTool, ConfigurationActionsMustExistAndBeConfigActions)
{
  // A type that does not exist. The next run uses one that exists but is no configuration action,
  // which must give a different message. The pipeline itself is fine in all three runs.
  ToolRun r = run ({ VIDEO_30 }, { { "TVX_VALIDATE_CONFIG", "core, action=fly" } });
  EXPECT_EQ (r.status, 256 - 18);
  EXPECT_TRUE (contains (r.out, "[CONFIG ERROR] Action type fly not found")) << r.out;
  r = run ({ VIDEO_30 }, { { "TVX_VALIDATE_CONFIG", "core, action=seek, start=0.0, flags=flush" } });
  // The same status as for a bad scenario; only the text tells the two configuration errors apart.
  EXPECT_EQ (r.status, 256 - 18);
  EXPECT_TRUE (contains (r.out, "[CONFIG ERROR] Action 'seek' is not a config action")) << r.out;
  /* set-property is handled by the configuration itself */
  r = run ({ VIDEO_30 }, { { "TVX_VALIDATE_CONFIG", "core, action=set-property, property-name=x, property-value=1" } });
  // No complaint that the type is no configuration action, and no failure of the run.
  EXPECT_EQ (r.status, 0) << r.out;
}

TEST_F (ScenarioTool, ScenarioNamedByTheEnvironmentRunsOnMatchingPipelines)
{
  // What follows the arrow is a pattern for the pipeline's name. pipeline* matches pipeline0, the
  // name the tool's pipeline has in the expected line.
  ToolRun r = run ({ VIDEO_30 }, { { "TVX_VALIDATE_SCENARIO", "seek_forward_backward->pipeline*" } });
  EXPECT_EQ (r.status, 0) << r.out;
  EXPECT_TRUE (contains (r.out, "**-> Running scenario seek_forward_backward on pipeline pipeline0**")) << r.out;
  // Here the pattern does not match. The scenario is left out without an error, so the status
  // stays 0 and only the missing line shows it.
  r = run ({ VIDEO_30 }, { { "TVX_VALIDATE_SCENARIO", "seek_forward_backward->other" } });
  EXPECT_EQ (r.status, 0) << r.out;
  EXPECT_FALSE (contains (r.out, "Running scenario")) << r.out;
}

/* Two action scenarios cannot be combined; a configuration one can. */
TEST_F (ScenarioTool, ScenarioListCombinesConfigurationScenarios)
{
  write_file (dir_ + "/config_only.scenario", "meta, is-config=true\n");
  write_file (dir_ + "/one_seek.scenario", "seek, playback-time=0.1, start=0.5, flags=flush\n");
  // A list is separated by colons. The names are bare, so the scenario path has to point to the
  // test directory; this entry replaces the default set in environment.
  ToolRun r = run ({ VIDEO_30 }, { { "TVX_VALIDATE_SCENARIO", "config_only:one_seek" },
                                   { "TVX_VALIDATE_SCENARIOS_PATH", dir_ } });
  EXPECT_EQ (r.status, 0) << r.out;
  // The location is the file the action comes from, while the brackets hold the whole list as it
  // was given.
  EXPECT_TRUE (contains (r.out, "Executing `seek` at one_seek.scenario:1(config_only:one_seek)")) << r.out;
  // Naming the same scenario twice counts as two action scenarios.
  r = run ({ VIDEO_30 }, { { "TVX_VALIDATE_SCENARIO", "one_seek:one_seek" }, { "TVX_VALIDATE_SCENARIOS_PATH", dir_ } });
  EXPECT_EQ (r.status, 256 - 18);
  EXPECT_EQ (r.out, "Bail out! Could not set scenario one_seek:one_seek => EXIT\n\n");
}

/* A file found in the first directory that fails half-way is not looked
 * for in the next one: its first half is loaded already. */
TEST_F (ScenarioTool, HalfLoadedScenarioIsNotReloadedFromAnotherDirectory)
{
  // The order matters: first comes before second in the search path given below.
  std::string first = dir_ + "/first", second = dir_ + "/second";
  g_mkdir (first.c_str (), 0700);
  g_mkdir (second.c_str (), 0700);
  write_file (first + "/half.scenario", "seek, playback-time=0.1, start=0.5, flags=flush\n"
                                        "play, optional=true\n");
  // A complete and valid file of the same name. If the search went on to it, the run would
  // succeed, so the bail-out below shows that it stopped at the first one.
  write_file (second + "/half.scenario", "seek, playback-time=0.1, start=0.5, flags=flush\n");
  ToolRun r = run ({ VIDEO_30 }, { { "TVX_VALIDATE_SCENARIO", "half" },
                                   { "TVX_VALIDATE_SCENARIOS_PATH", first + ";" + second } });
  // Files before directories, and all of it before the suite's tear-down, which would not get into
  // these two.
  g_remove ((first + "/half.scenario").c_str ());
  g_remove ((second + "/half.scenario").c_str ());
  g_rmdir (first.c_str ());
  g_rmdir (second.c_str ());
  EXPECT_EQ (r.status, 256 - 18) << r.out;
  // The exact text also shows that the seek already loaded was not executed.
  EXPECT_EQ (r.out, "Bail out! Could not set scenario half => EXIT\n\n");
}

TEST_F (ScenarioTool, ListsScenariosWithTheirMeta)
{
  // Sets only summary and seek. The need-clock-sync line expected below is not in the file; the
  // listing adds it.
  write_file (dir_ + "/listed.scenario", "meta, summary=\"A listed one\", seek=true\nseek, start=0.0, flags=flush\n");
  // A scenario without a meta line, listed with the placeholder noinfo=nothing.
  write_file (dir_ + "/bare.scenario", "play\n");
  ToolRun r = run ({ "--list-scenarios" }, { { "TVX_VALIDATE_SCENARIOS_PATH", dir_ } });
  EXPECT_EQ (r.status, 0) << r.err;
  // Only the heading and one entry are compared in order. The other entry is looked for on its
  // own, as the order in which a directory is read is not fixed.
  EXPECT_TRUE (contains_in_order (r.out, { "All scenarios available:\n", "[" + dir_ + "/bare.scenario]\nnoinfo=nothing\n" }));
  EXPECT_TRUE (contains (r.out, "[" + dir_ + "/listed.scenario]\nsummary=\"A listed one\"\nseek=true\nneed-clock-sync=true\n"))
      << r.out;
  // The first file is a good scenario, the second a media file. One file that cannot be read as a
  // scenario is enough for status 1.
  r = run ({ "--list-scenarios", dir_ + "/listed.scenario", dir_ + "/av.tvxm" });
  EXPECT_EQ (r.status, 1);
}

TEST_F (ScenarioTool, InspectsActionTypes)
{
  // Without a name the tool prints the list of types; with names it prints the full description of
  // those types.
  ToolRun r = run ({ "--inspect-action-type" });
  EXPECT_EQ (r.status, 0);
  // Three entries in the order of the listing. Types between them do not matter, so new ones can
  // be added without a change here.
  EXPECT_TRUE (contains_in_order (r.out, { "\ncore: meta:\n", "\ncore: seek:\n      Seeks into the stream.",
                                           "\ncore: priv_check-subaction-level:\n" }));
  r = run ({ "--inspect-action-type", "seek" });
  EXPECT_EQ (r.status, 0);
  // The fields are checked with their type texts and in this order, flags before start.
  EXPECT_TRUE (contains_in_order (r.out, { "\n## seek\n", "seek,\n    flags=(string describing the TvxSeekFlags to set),\n"
                                                       "    start=(double or string (TvxClockTime)),",
                                           "**Implementer namespace**: core" }))
      << r.out;
  // Shows that the name really selects: a tool that printed every type would pass the check above.
  EXPECT_FALSE (contains (r.out, "## pause")) << r.out;
  r = run ({ "--inspect-action-type", "no-such-type" });
  // An unknown type is a plain failure with status 1, not a bail-out.
  EXPECT_EQ (r.status, 1);
}

/* docs/actions.md is what the registered action types document. */
TEST_F (ScenarioTool, ActionReferenceIsUpToDate)
{
  ToolRun r = run ({ "--inspect-action-type", "all" });
  // Fatal, so that the output of a failed run is not compared and reported as an outdated
  // document.
  ASSERT_EQ (r.status, 0) << r.err;
  gchar *text = nullptr;
  std::string path = source_dir () + "/docs/actions.md";
  ASSERT_TRUE (g_file_get_contents (path.c_str (), &text, nullptr, nullptr)) << path;
  // Copied so that the GLib buffer can be freed at once, whatever the comparison gives.
  std::string checked_in (text);
  g_free (text);
  // Compares with == inside EXPECT_TRUE on purpose: EXPECT_EQ would print both long texts on a
  // mismatch, and the command to run would be lost among them. The comparison is exact, down to
  // spaces and the last line end.
  EXPECT_TRUE (checked_in == r.out) << "docs/actions.md is out of date; regenerate it with\n"
                                       "  build/validate/tools/tvx-validate-1.0 --inspect-action-type all > docs/actions.md";
}

/* ---- test files ---- */

struct TestFileCase {
  // Also the name of the test file, and so part of the locations and messages expected in out.
  const char *name;
  // The complete file. The pipeline comes from tvx-validate-args in its meta line, so the test
  // itself passes no description.
  const char *text;
  std::vector<std::string> args; /* before the file */
  // 0 for a run as the meta line says, 256 - 18 where the tool bails out or ends with an unmet
  // demand.
  int status;
  const char *out;
};

class TestFiles : public ScenarioTool, public testing::WithParamInterface<TestFileCase> {};

// Writes the row as a .validatetest file and gives the tool nothing but that file and the row's
// options.
TEST_P (TestFiles, RunAsTheirMetaSays)
{
  const TestFileCase &c = GetParam ();
  std::string path = dir_ + "/" + c.name + ".validatetest";
  // @DIR@ is replaced in the text before it is written, and in the expected output further down.
  write_file (path, expand (c.text));
  std::vector<std::string> args = c.args;
  // The file goes last, after options such as --use-fakesinks.
  args.push_back (path);
  ToolRun r = run (args);
  EXPECT_EQ (r.status, c.status) << r.out << r.err;
  EXPECT_TRUE (contains (r.out, expand (c.out))) << r.out;
}

// Several rows form pairs that differ in one point. The same expected issue is met with seqzero in
// the pipeline (status 0), unmet without it (238), and allowed to be absent with sometimes=true
// (0). The missing feature nosuchfeature is accepted under optional and refused under mandatory.
// In set_globals_and_fakesinks the first line defines frames=30, so the pipeline gets
// num-buffers=30; $(videosink) is not defined in the file and is left for the tool to fill in.
INSTANTIATE_TEST_SUITE_P (
    Table, TestFiles,
    testing::Values (
        TestFileCase{ "own_actions",
                      "meta, tvx-validate-args={\"" VIDEO_30 "\"}\n"
                      "seek, playback-time=0.2, start=0.5, flags=accurate+flush\n",
                      {}, 0, "Executing `seek` at own_actions.validatetest:2(own_actions.validatetest)" },
        TestFileCase{ "named_scenario",
                      "meta, scenario=seek_forward_backward, tvx-validate-args={\"" VIDEO_30 "\"}\n",
                      {}, 0, "**-> Running scenario seek_forward_backward on pipeline pipeline0**" },
        TestFileCase{ "expected_issue_met",
                      "meta, tvx-validate-args={\"fakesrc num-buffers=3 ! seqzero ! fakesink\"},\n"
                      "    expected-issues={\"expected-issue, issue-id=event::invalid-seqnum\"}\n",
                      {}, 0, "warning : EOS received without segment event before" },
        TestFileCase{ "expected_issue_unmet",
                      "meta, tvx-validate-args={\"" VIDEO_30 "\"},\n"
                      "    expected-issues={\"expected-issue, issue-id=event::invalid-seqnum\"}\n",
                      {}, 256 - 18, "Expected issue didn't happen: 'expected-issue, issue-id=(string)event::invalid-seqnum;'" },
        TestFileCase{ "expected_issue_sometimes",
                      "meta, tvx-validate-args={\"" VIDEO_30 "\"},\n"
                      "    expected-issues={\"expected-issue, issue-id=event::invalid-seqnum, sometimes=true\"}\n",
                      {}, 0, "Issues found: 0\n" },
        TestFileCase{ "optional_feature_rank",
                      "meta, tvx-validate-args={\"" VIDEO_30 "\"},\n"
                      "    features-rank={\"optional, nosuchfeature=0, fakesink=128\"}\n",
                      {}, 0, "Issues found: 0\n" },
        TestFileCase{ "mandatory_feature_rank",
                      "meta, tvx-validate-args={\"" VIDEO_30 "\"},\n"
                      "    features-rank={\"mandatory, nosuchfeature=0\"}\n",
                      {}, 256 - 18, "Bail out! Feature `nosuchfeature` not found while its ranks has been requested to be set to 0" },
        TestFileCase{ "rank_not_an_int",
                      "meta, tvx-validate-args={\"" VIDEO_30 "\"},\n"
                      "    features-rank={\"optional, fakesink=high\"}\n",
                      {}, 256 - 18, "Bail out! Invalid value high for field 'fakesink' (expecting int) in the 'features-rank' structure" },
        TestFileCase{ "wrong_tool", "meta, tool=tvx-launch-1.0, tvx-validate-args={\"" VIDEO_30 "\"}\n", {}, 256 - 18,
                      "Bail out! Validate test file: '@DIR@/wrong_tool.validatetest' was made to be run with "
                      "'tvx-launch-1.0' not 'tvx-validate-1.0'" },
        TestFileCase{ "not_meta_first", "seek, start=0.0, flags=flush\n", {}, 256 - 18,
                      "Bail out! First structure of a .validatetest file should be a `meta` or `set-gobals` then `meta`, got: " },
        TestFileCase{ "set_globals_and_fakesinks",
                      "set-globals, frames=30\n"
                      "meta, tvx-validate-args={\"videotestsrc num-buffers=$(frames) ! $(videosink)\"}\n"
                      "seek, playback-time=0.2, start=0.5, flags=flush\n",
                      { "--use-fakesinks" }, 0, "Issues found: 0\n" },
        /* a configuration nobody asks for ends the run */
        TestFileCase{ "unused_config",
                      "meta, tvx-validate-args={\"" VIDEO_30 "\"}, configs={\"nobody, asks=true\"}\n",
                      {}, 256 - 18, "Unused config" }),
    [] (const testing::TestParamInfo<TestFileCase> &info) { return std::string (info.param.name); });

/* ---- the shipped scenarios ---- */

struct ShippedCase {
  // A bare name, searched for in validate/data/scenarios of the source tree, which environment
  // sets as the path. It is also part of the test name.
  const char *scenario;
  // May contain @DIR@; run replaces it in every argument.
  const char *pipeline;
};

class ShippedScenarios : public ScenarioTool, public testing::WithParamInterface<ShippedCase> {};

// Status, summary and standard error must all be free of problems, so a scenario that gives a mere
// warning does not pass either.
TEST_P (ShippedScenarios, PassClean)
{
  const ShippedCase &c = GetParam ();
  ToolRun r = run ({ "--set-scenario", c.scenario, c.pipeline });
  EXPECT_EQ (r.status, 0) << r.out << r.err;
  EXPECT_TRUE (contains (r.out, "Issues found: 0\n")) << r.out;
  // A run in which the scenario was never attached would also end with no issues, so the start
  // line is needed as proof that it took part.
  EXPECT_TRUE (contains (r.out, std::string ("**-> Running scenario ") + c.scenario)) << r.out;
  EXPECT_EQ (r.err.find ("CRITICAL"), std::string::npos) << r.err;
}

// Two separate branches in one pipeline, without a demuxer. They end almost together: the video
// after 1 s, the audio after 30 * 267 / 8000 = 1.001 s.
#define TEST_SOURCES                                                                                                 \
  "videotestsrc num-buffers=30 ! video/x-raw,width=64,height=48,framerate=30/1 ! queue ! fakesink sync=true "      \
  "audiotestsrc num-buffers=30 samplesperbuffer=267 ! audio/x-raw,rate=8000,channels=1 ! queue ! fakesink sync=true"

// Makes the table by combining scenarios and pipelines: six scenarios on three pipelines give 18
// cases, and the three added by hand make 21.
std::vector<ShippedCase>
shipped_cases ()
{
  std::vector<ShippedCase> cases;
  // These are expected to pass on all three pipelines. A new shipped scenario has to be added here
  // or below, as nothing reads the directory.
  const char *everywhere[] = { "play_to_end", "seek_forward_backward", "seek_storm", "pause_resume", "fast_forward",
                               "change_state_while_playing" };
  for (const char *s : everywhere)
    for (const char *p : { TEST_SOURCES, DEMUX, PLAYBIN })
      cases.push_back ({ s, p });
  /* backwards playback needs a demuxer; track switching needs several tracks */
  cases.push_back ({ "reverse_playback", DEMUX });
  cases.push_back ({ "reverse_playback", PLAYBIN });
  // Only playbin is given here, as DEMUX links just one of the two audio tracks.
  cases.push_back ({ "switch_audio_track", PLAYBIN });
  return cases;
}

// The names are made from the scenario and a short word for the pipeline, because a pipeline text
// has characters a test name may not contain. Each pair must occur once, since googletest refuses
// duplicate names.
INSTANTIATE_TEST_SUITE_P (Table, ShippedScenarios, testing::ValuesIn (shipped_cases ()),
                          [] (const testing::TestParamInfo<ShippedCase> &info) {
                            std::string p = info.param.pipeline;
                            // rfind with position 0 can match only at the start, so this asks
                            // whether the text begins with playbin. What is neither playbin nor
                            // has the demuxer counts as test sources; a fourth kind of pipeline
                            // needs its own word here, or its names would collide.
                            const char *kind = p.rfind ("playbin", 0) == 0       ? "playbin"
                                               : p.find ("tvxmdemux") != p.npos ? "demuxer"
                                                                                : "test_sources";
                            // For example reverse_playback_demuxer and reverse_playback_playbin.
                            return std::string (info.param.scenario) + "_" + kind;
                          });

} // namespace
