/* The validation tools as a user runs them: tvx-validate-1.0 validates a
 * pipeline description and exits 0 without criticals and 18 with one,
 * refuses a bad description in one line, turns an interrupt into EOS and
 * lists the issue types; TVX_TRACERS="validate" makes tvx-launch-1.0, and a
 * program that never de-initialises, print the summary at the end. */
#include <gtest/gtest.h>
#include <tvx/tvx-glue.hh>

#include "support/tvx-tool-run.hh"
#include "validate/validate-test-child.hh"

#include <tvx/tvx-bus.h>
#include <tvx/tvx-init.h>
#include <tvx/tvx-parse.h>
#include <tvx/tvx-pipeline.h>

#include <glib/gstdio.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

/* The plug-ins a run sees: the launch test elements and the library's
 * tracer, nothing installed. */
std::string
plugin_path ()
{
  const std::string build = tool_build_dir ();
  return build + "/tests/plugins-launch:" + build + "/tests/plugins-faulty:" + build + "/validate/plugins";
}

class Tools : public testing::Test {
protected:
  void SetUp () override
  {
    validate_ = tool_build_dir () + "/validate/tools/tvx-validate-1.0";
    launch_ = tool_build_dir () + "/tavrix/tools/tvx-launch-1.0";
    for (const std::string &tool : { validate_, launch_ })
      if (!g_file_test (tool.c_str (), G_FILE_TEST_IS_EXECUTABLE))
        GTEST_SKIP () << tool << " is not built";
  }

  static gchar **environment (const std::vector<std::pair<const char *, const char *>> &extra)
  {
    gchar **envp = tool_environ ();
    envp = g_environ_setenv (envp, "TVX_PLUGIN_PATH", plugin_path ().c_str (), TRUE);
    for (const auto &[key, value] : extra)
      envp = g_environ_setenv (envp, key, value, TRUE);
    return envp;
  }

  static ToolRun run (const std::string &tool, const std::vector<std::string> &args,
                      const std::vector<std::pair<const char *, const char *>> &env = {},
                      const std::function<void (GPid, const std::string &)> &on_output = {})
  {
    std::vector<std::string> argv{ tool };
    argv.insert (argv.end (), args.begin (), args.end ());
    tvx::StrvPtr envp (environment (env));
    return run_tool (argv, envp.get (), nullptr, on_output, 60);
  }

  std::string validate_, launch_;
};

// A plain substring search, so the asterisks and backquotes in the expected texts have no special
// meaning.
bool
contains (const std::string &text, const std::string &part)
{
  return text.find (part) != std::string::npos;
}

// The name becomes part of the test's name, where GoogleTest allows just letters, digits and
// underscores. That is why the cases are spelled like faulty_element.
struct ValidateCase {
  const char *name;
  std::vector<std::string> args;
  int status;
  const char *out; /* a text stdout holds */
  const char *err; /* a text stderr holds, or nullptr */
};

// Tools already derives from testing::Test, so the parameter comes in through WithParamInterface.
// TestWithParam would bring in a second Test base.
class ValidateRuns : public Tools, public testing::WithParamInterface<ValidateCase> {};

TEST_P (ValidateRuns, ExitWithTheVerdict)
{
  const ValidateCase &c = GetParam ();
  ToolRun r = run (validate_, c.args);
  EXPECT_EQ (r.status, c.status) << r.out << r.err;
  EXPECT_TRUE (contains (r.out, c.out)) << r.out;
  if (c.err) {
    EXPECT_TRUE (contains (r.err, c.err)) << r.err;
  }
}

INSTANTIATE_TEST_SUITE_P (
    Table, ValidateRuns,
    testing::Values (
        ValidateCase{ "clean", { "fakesrc num-buffers=10 ! fakesink" }, 0, "Issues found: 0\n", nullptr },
        ValidateCase{ "words", { "fakesrc", "num-buffers=10", "!", "fakesink" }, 0, "Issues found: 0\n", nullptr },
        /* an element that fails: its ERROR message is a critical report */
        ValidateCase{ "faulty_element", { "ltsrc fail=true ! ltsink" }, 18,
                      "We got an ERROR message on the bus", "**Got criticals. Return value set to 18**" },
        /* an element that breaks a rule without a word: the checks on its pads find it */
        ValidateCase{ "silent_faulty_element", { "fakesrc num-buffers=3 ! seqzero ! fakesink" }, 18,
                      "Event has an invalid seqnum", "**Got criticals. Return value set to 18**" },
        /* a lone pipeline is the pipeline: one error, one report */
        ValidateCase{ "lone_playbin", { "playbin uri=file:///nonexistent/missing.tvxm" }, 18, "Issues found: 1\n",
                      nullptr },
        ValidateCase{ "unknown_reference", { "foo.src" }, 1, "",
                      "ERROR: the pipeline could not be built: no element named \"foo\"\n" },
        ValidateCase{ "issue_types", { "--print-issue-types" }, 0, "`runtime::not-negotiated`", nullptr },
        ValidateCase{ "help", { "--help" }, 0, "tvx-validate-1.0 [OPTION", nullptr }),
    [] (const testing::TestParamInfo<ValidateCase> &info) { return std::string (info.param.name); });

// Standard error is compared as a whole, so the message must be that one line and nothing more. No
// summary may follow, since nothing ran. Calling the tool without arguments also gives 1, but with
// the usage text.
TEST_F (Tools, ValidateRefusesBadDescriptionsInOneLine)
{
  ToolRun r = run (validate_, { "fakesrc ! nosuchelement" });
  EXPECT_EQ (r.status, 1);
  EXPECT_EQ (r.err, "ERROR: the pipeline could not be built: no element \"nosuchelement\"\n");
  EXPECT_FALSE (contains (r.out, "Issues found")) << r.out;

  ToolRun usage = run (validate_, {});
  EXPECT_EQ (usage.status, 1);
  EXPECT_TRUE (contains (usage.err, "Usage:")) << usage.err;
}

/* An interrupt ends the stream of a clean pipeline, live or not, without a
 * report: the EOS the sources push carries their segment's seqnum. */
class ValidateInterrupt : public Tools, public testing::WithParamInterface<const char *> {};

TEST_P (ValidateInterrupt, EndsTheStreamCleanly)
{
  /* interrupt once the pipeline plays, then read the rest */
  bool sent = false;
  ToolRun r = run (validate_, { GetParam () }, {}, [&sent] (GPid pid, const std::string &out) {
    if (!sent && contains (out, "Pipeline is PLAYING ...\n")) {
      kill (pid, SIGINT);
      sent = true;
    }
  });
  EXPECT_EQ (r.status, 0) << r.out;
  EXPECT_TRUE (contains (r.out, "Interrupt: sending EOS to the pipeline ...\n")) << r.out;
  EXPECT_FALSE (contains (r.out, "stopping the pipeline")) << r.out;
  /* no report: the run ended as at EOS */
  EXPECT_TRUE (contains (r.out, "Issues found: 0\n")) << r.out;
}

INSTANTIATE_TEST_SUITE_P (Table, ValidateInterrupt,
                          testing::Values ("fakesrc ! fakesink", "videotestsrc is-live=true ! fakesink"));

TEST_F (Tools, ValidateFailsOnAnEmptyFile)
{
  char *path = nullptr;
  int fd = g_file_open_tmp ("empty-XXXXXX.tvxm", &path, nullptr);
  ASSERT_GE (fd, 0);
  close (fd);
  tvx::CharPtr owned (path);
  tvx::CharPtr uri (g_filename_to_uri (path, nullptr, nullptr));
  ToolRun r = run (validate_, { std::string ("playbin uri=") + uri.get () });
  g_remove (path);
  EXPECT_NE (r.status, 0) << r.out << r.err;
  EXPECT_TRUE (contains (r.out + r.err, "Stream contains no data.")) << r.out << r.err;
}

/* A long chain under the monitors runs as far as the same chain runs
 * without them: the end of stream, at the bottom of a stack that went
 * through every element, does not ask for the position through every element
 * again on that stack, and the frames an event leaves on the stack in each
 * element (the pads' delivery and the sink pads' event checks) stay small
 * while the event goes on downstream. */
TEST_F (Tools, ValidateRunsTheLongChainsLaunchRuns)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  /* the sanitizers' frames are larger and their runs slower: the plain build compares */
  GTEST_SKIP () << "a sanitizer build";
#endif
  std::string chain = "fakesrc num-buffers=3";
  for (int i = 0; i < 10000; i++)
    chain += " ! identity";
  chain += " ! fakesink";
  ToolRun plain = run (launch_, { chain });
  if (plain.status != 0)
    GTEST_SKIP () << "this build's framework does not take the chain by itself";
  ToolRun r = run (validate_, { chain });
  EXPECT_EQ (r.status, 0) << r.err;
  EXPECT_TRUE (contains (r.out, "Issues found: 0\n")) << r.err;
}

/* Arguments as the platform gives them: a file name in UTF-8 is taken in
 * any locale; an argument that is not text at all is refused, by number. */
struct ArgumentCase {
  const char *name;
  const char *locale;
  bool valid_name; /* the file is named in UTF-8, else the argument holds a stray byte */
};

class ValidateArguments : public Tools, public testing::WithParamInterface<ArgumentCase> {};

TEST_P (ValidateArguments, TakeUtf8AndNameTheBadOne)
{
  tvx::CharPtr dir (g_dir_make_tmp ("args-XXXXXX", nullptr));
  std::string file = std::string (dir.get ()) + "/vid\xc3\xa9o.tvxm";
  ASSERT_TRUE (g_file_set_contents (file.c_str (), "some bytes", -1, nullptr));
  std::string location = GetParam ().valid_name ? file : std::string (dir.get ()) + "/vid\xe9o.tvxm";
  for (const std::string &tool : { validate_, launch_ }) {
    ToolRun r = run (tool, { "filesrc location=\"" + location + "\" ! fakesink" }, { { "LC_ALL", GetParam ().locale } });
    if (GetParam ().valid_name) {
      EXPECT_EQ (r.status, 0) << tool << r.out << r.err;
    } else {
      EXPECT_EQ (r.status, 1) << tool << r.out << r.err;
      EXPECT_TRUE (contains (r.err, "argument 1 ")) << r.err;
    }
    EXPECT_FALSE (contains (r.err, "Invalid byte sequence")) << r.err;
  }
  g_remove (file.c_str ());
  g_rmdir (dir.get ());
}

INSTANTIATE_TEST_SUITE_P (Table, ValidateArguments,
                          testing::Values (ArgumentCase{ "utf8_in_c_locale", "C", true },
                                           ArgumentCase{ "utf8_in_utf8_locale", "C.UTF-8", true },
                                           ArgumentCase{ "stray_byte_in_c_locale", "C", false }),
                          [] (const testing::TestParamInfo<ArgumentCase> &info) { return std::string (info.param.name); });

/* SIGTERM, as CI systems end jobs, ends the run as an interrupt does: the
 * report file gets the summary, under tvx-validate-1.0 and under the tracer. */
class Terminate : public Tools, public testing::WithParamInterface<bool> {};

TEST_P (Terminate, WritesTheSummaryToTheReportFile)
{
  const bool tracer = GetParam ();
  tvx::CharPtr dir (g_dir_make_tmp ("sigterm-XXXXXX", nullptr));
  std::string log = std::string (dir.get ()) + "/r.log";
  std::vector<std::pair<const char *, const char *>> env{ { "TVX_VALIDATE_FILE", log.c_str () } };
  if (tracer)
    env.emplace_back ("TVX_TRACERS", "validate");
  bool sent = false;
  /* launch with -e: the signal ends the stream, as tvx-validate-1.0 does it */
  std::vector<std::string> args{ "videotestsrc is-live=true ! fakesink" };
  if (tracer)
    args.insert (args.begin (), "-e");
  ToolRun r = run (tracer ? launch_ : validate_, args, env,
                   [&sent] (GPid pid, const std::string &out) {
                     if (!sent && out.find ("PLAYING") != std::string::npos) {
                       kill (pid, SIGTERM);
                       sent = true;
                     }
                   });
  ASSERT_TRUE (sent) << r.out << r.err;
  if (!tracer) {
    EXPECT_EQ (r.status, 0) << r.out << r.err;
  }
  gchar *text = nullptr;
  ASSERT_TRUE (g_file_get_contents (log.c_str (), &text, nullptr, nullptr));
  tvx::CharPtr owned (text);
  EXPECT_TRUE (contains (text, "Issues found: 0\n")) << text;
  g_remove (log.c_str ());
  g_rmdir (dir.get ());
}

INSTANTIATE_TEST_SUITE_P (Tools, Terminate, testing::Bool (),
                          [] (const testing::TestParamInfo<bool> &info) {
                            return std::string (info.param ? "tracer_in_launch" : "validate");
                          });

/* ---- the tracer ---- */

TEST_F (Tools, TracerMonitorsLaunchAndPrintsTheSummary)
{
  // Both lines are matched as one text, so the summary must come directly after the pipeline is
  // freed.
  ToolRun clean = run (launch_, { "fakesrc num-buffers=10 ! fakesink" }, { { "TVX_TRACERS", "validate" } });
  EXPECT_EQ (clean.status, 0) << clean.out << clean.err;
  EXPECT_TRUE (contains (clean.out, "Freeing pipeline ...\nIssues found: 0\n")) << clean.out;

  // The same failing pipeline as in the table above, now under the launch tool. Its texts are
  // compared here, its exit status is not.
  ToolRun faulty = run (launch_, { "ltsrc fail=true ! ltsink" }, { { "TVX_TRACERS", "validate" } });
  EXPECT_TRUE (contains (faulty.out, "We got an ERROR message on the bus")) << faulty.out;
  EXPECT_TRUE (contains (faulty.out, "Issues found: 1\n")) << faulty.out;
  EXPECT_TRUE (contains (faulty.err, "**Got criticals. Return value set to 18**")) << faulty.err;
}

/* A "Bail out!" ends the process with status -18 at once, whatever holds
 * which lock: a configuration error met while the tracer brings the library
 * up, or a fatal report. Nothing is printed after it (no summary from the
 * tracer's exit handler; a fatal report's own summary comes before it). */
struct BailOutCase {
  const char *name;
  bool tracer;        /* tvx-launch-1.0 under the tracer, else tvx-validate-1.0 */
  const char *config; /* the configuration file's text, or nullptr */
  const char *debug;  /* TVX_VALIDATE, or nullptr */
  const char *description;
};

class BailOut : public Tools, public testing::WithParamInterface<BailOutCase> {};

TEST_P (BailOut, EndsAtOnceWithNothingAfter)
{
  const BailOutCase &c = GetParam ();
  tvx::CharPtr dir (g_dir_make_tmp ("bail-out-XXXXXX", nullptr));
  std::string conf = std::string (dir.get ()) + "/self.conf";
  std::vector<std::pair<const char *, const char *>> env;
  if (c.config) {
    ASSERT_TRUE (g_file_set_contents (conf.c_str (), c.config, -1, nullptr));
    env.emplace_back ("TVX_VALIDATE_CONFIG", conf.c_str ());
  }
  if (c.debug)
    env.emplace_back ("TVX_VALIDATE", c.debug);
  if (c.tracer)
    env.emplace_back ("TVX_TRACERS", "validate");
  ToolRun r = run (c.tracer ? launch_ : validate_, { c.description }, env);
  g_remove (conf.c_str ());
  g_rmdir (dir.get ());
  EXPECT_EQ (r.status, 256 - 18) << r.out << r.err;
  size_t bail = r.out.rfind ("Bail out! ");
  ASSERT_NE (bail, std::string::npos) << r.out;
  EXPECT_FALSE (contains (r.out.substr (bail), "Issues found")) << r.out;
  /* at most one summary */
  for (const std::string *text : { &r.out, &r.err }) {
    for (const char *mark : { "Issues found", "Got criticals" }) {
      size_t first = text->find (mark);
      EXPECT_TRUE (first == std::string::npos || text->find (mark, first + 1) == std::string::npos) << *text;
    }
  }
}

INSTANTIATE_TEST_SUITE_P (
    Table, BailOut,
    testing::Values (
        BailOutCase{ "self_include_in_tracer", true, "include, location=self.conf\n", nullptr,
                     "fakesrc num-buffers=3 ! fakesink" },
        BailOutCase{ "syntax_error_in_tracer", true, "core, verbosity=(((\n", nullptr,
                     "fakesrc num-buffers=3 ! fakesink" },
        BailOutCase{ "syntax_error", false, "core, verbosity=(((\n", nullptr, "fakesrc num-buffers=3 ! fakesink" },
        BailOutCase{ "fatal_report", false, nullptr, "fatal-criticals", "ltsrc fail=true ! ltsink" },
        BailOutCase{ "fatal_report_in_tracer", true, nullptr, "fatal-criticals", "ltsrc fail=true ! ltsink" }),
    [] (const testing::TestParamInfo<BailOutCase> &info) { return std::string (info.param.name); });

/* In the child: an application that runs a failing pipeline under the
 * tracer and exits without de-initialising the framework. */
TEST (TracerAtExit, PrintsTheSummaryWhenTheProcessEnds)
{
  // The test plays two parts. The parent passes this test's own name to run_child_test, and the
  // child takes this branch and leaves through an exit call, so it does not reach the parent's
  // checks.
  if (in_child_process ()) {
    tvx_init (nullptr, nullptr);
    TvxElement *pipeline = tvx_parse_launch ("ltsrc fail=true ! ltsink", nullptr);
    // Status 3 stands for a pipeline that was not built and 4 for an error message that did not
    // come, so the parent's failure output tells the two apart. _exit skips the exit handlers.
    if (!pipeline)
      _exit (3);
    // A new element carries a floating reference, and sinking it makes this code the owner.
    g_object_ref_sink (pipeline);
    tvx_element_set_state (pipeline, TVX_STATE_PLAYING);
    TvxBus *bus = tvx_pipeline_get_bus (TVX_PIPELINE (pipeline));
    // The wait is limited to five seconds, so a pipeline that posts no error cannot hang the
    // child.
    TvxMessage *m = tvx_bus_timed_pop_filtered (bus, 5 * TVX_SECOND, TVX_MESSAGE_ERROR);
    if (!m)
      _exit (4);
    tvx_message_unref (m);
    tvx_element_set_state (pipeline, TVX_STATE_NULL);
    // Unlike _exit, this runs the exit handlers, which is the way out that the summary has to
    // survive.
    std::exit (0);
  }
  // The text must match the suite and test name above; renaming the test means changing it here
  // too.
  ChildResult r = run_child_test ("TracerAtExit.PrintsTheSummaryWhenTheProcessEnds",
                                  { { "TVX_TRACERS", "validate" },
                                    { "TVX_PLUGIN_SYSTEM_PATH", "" },
                                    { "TVX_PLUGIN_PATH", plugin_path () } });
  // The status stays 0 although a critical issue is reported: under the tracer the application's
  // own exit code stands.
  EXPECT_EQ (r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE (contains (r.out, "We got an ERROR message on the bus")) << r.out;
  EXPECT_TRUE (contains (r.out, "Issues found: 1\n")) << r.out;
}

} // namespace
