/* The runner: the reporting-details setting, the summary layouts, exit
 * codes, expected issues, reports from many threads, the first-runner
 * hand-off and the tracer made from TVX_TRACERS. */
#include <gtest/gtest.h>
#include <tvx/validate/tvx-validate-reporter.h>
#include <tvx/validate/tvx-validate-runner.h>
#include <tvx/validate/tvx-validate-runner-private.hh>
#include <tvx/validate/validate.h>

#include "validate/validate-test-fixture.hh"
#include "validate/validate-test-child.hh"
#include "validate/validate-test-reporter.hh"

#include <tvx/tvx-bin.h>
#include <tvx/tvx-init.h>
#include <tvx/tvx-pipeline.h>
#include <tvx/tvx-structure.h>

#include <glib/gstdio.h>

#include <atomic>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using vtest::id_of;
using vtest::read_file;

/* What g_printerr wrote while the runner tests ran. */
std::string printerr_text;
// Guards printerr_text. The print handler, SetUp and printed_to_stderr all take it, because a
// runner may print from whichever thread is calling it.
std::mutex printerr_lock;

// GLib hands over text that is already formatted, and one message may arrive in several calls, so
// the pieces are appended rather than stored one by one.
void
printerr_cb (const char *text)
{
  std::scoped_lock guard (printerr_lock);
  printerr_text += text;
}

/* The library is up, its output goes to a file of the test's own, and the
 * first runner is taken so that every runner below reads the environment
 * when it is made. */
class Runner : public testing::Test {
protected:
  // Googletest runs this once for each suite whose fixture derives from Runner, so within one
  // process the library is brought up and shut down again several times. The variables are cleared
  // before tvx_validate_init so that settings from the caller's shell cannot change the expected
  // texts.
  static void SetUpTestSuite ()
  {
    out_.open ("tvx-validate-runner");
    vtest::unset_env ({ "TVX_VALIDATE", "TVX_VALIDATE_SERVER", "TVX_VALIDATE_REPORTING_DETAILS",
                        "TVX_DEBUG_DUMP_DOT_DIR" });
    tvx_validate_init ();
    g_object_unref (tvx_validate_runner_new ());
    g_set_printerr_handler (printerr_cb);
  }

  // Passing nullptr gives g_printerr back its default handler. That happens before the library
  // shuts down, so text printed during shutdown goes to the real stderr and not into
  // printerr_text.
  static void TearDownTestSuite ()
  {
    g_set_printerr_handler (nullptr);
    tvx_validate_deinit ();
    out_.close ();
  }

  // Both captures outlive a single test, so each test starts by setting them back and then sees
  // just its own text. Derived fixtures call this first and install their hooks afterwards.
  void SetUp () override
  {
    out_.mark ();
    std::scoped_lock guard (printerr_lock);
    printerr_text.clear ();
  }

  // The environment belongs to the whole process, so a setting left behind by make_runner would
  // leak into later tests.
  void TearDown () override { g_unsetenv ("TVX_VALIDATE_REPORTING_DETAILS"); }

  std::string output () { return out_.fresh (); }

  // Returns a copy that is made while the lock is still held. Reading does not empty the buffer;
  // SetUp does that.
  static std::string printed_to_stderr ()
  {
    std::scoped_lock guard (printerr_lock);
    return printerr_text;
  }

  /* A user-made runner reading details (nullptr: unset). */
  static tvx::RefPtr<TvxValidateRunner> make_runner (const char *details = nullptr)
  {
    // The variable is set or removed on every call, before the runner is made, because the runner
    // reads it while it is being made. Without the removal, a second call in the same test would
    // still see the setting of the first.
    if (details)
      g_setenv ("TVX_VALIDATE_REPORTING_DETAILS", details, TRUE);
    else
      g_unsetenv ("TVX_VALIDATE_REPORTING_DETAILS");
    return tvx::take_ref (tvx_validate_runner_new ());
  }

  // Makes a reporter with the given name and ties it to the runner. A level other than
  // TVX_VALIDATE_SHOW_UNKNOWN applies to this reporter whatever the runner's default is; with
  // TVX_VALIDATE_SHOW_UNKNOWN the runner's own setting decides, as the tests with "none" and with
  // the default smart rely on.
  static tvx::RefPtr<TvxValidateReporter> reporter_on (TvxValidateRunner *runner, const char *name,
                                                       TvxValidateReportingDetails level)
  {
    auto reporter = make_test_reporter (name, level);
    tvx_validate_reporter_set_runner (reporter.get (), runner);
    return reporter;
  }

  // One object shared by Runner and the suites derived from it. Being inline it needs no
  // definition outside the class.
  static inline vtest::OutputFile out_;
};

/* ---- the reporting-details setting ---- */

struct DetailsCase {
  // Value of TVX_VALIDATE_REPORTING_DETAILS: entries parted by commas, each either a bare level
  // for the default or a pattern, a colon and a level.
  const char *setting;
  TvxValidateReportingDetails default_level;
  // Names to look up, each with the level expected for it. TVX_VALIDATE_SHOW_UNKNOWN stands for a
  // name that no pattern covers, and an empty list checks the default alone.
  std::vector<std::pair<const char *, TvxValidateReportingDetails>> names;
};

class ReportingDetails : public Runner, public testing::WithParamInterface<DetailsCase> {};

// In "smart,buffer::after-eos:all,videodec*:none" the bare "smart" becomes the default, the double
// colon stays part of the issue id and "all" is its level, and videodec0 falls under the wildcard.
// The lookup by name does not fall back to the default: audiodec0 gives unknown, not smart.
TEST_P (ReportingDetails, SetsDefaultAndPatterns)
{
  const DetailsCase &c = GetParam ();
  auto runner = make_runner (c.setting);
  EXPECT_EQ (tvx_validate_runner_get_default_reporting_level (runner.get ()), c.default_level) << c.setting;
  for (const auto &[name, level] : c.names)
    EXPECT_EQ (tvx_validate_runner_get_reporting_level_for_name (runner.get (), name), level)
        << c.setting << " / " << name;
}

// Of two bare levels the later one wins, so "synthetic,monitor" gives monitor. In the sink case,
// sink0 fits both "sink*" with 2 and "sink0" with 5; the first pattern wins, and 2 is the
// synthetic level. There ":all" lacks a name and "src:" lacks a level, so neither has an effect:
// the default stays smart and src stays unknown.
INSTANTIATE_TEST_SUITE_P (
    Table, ReportingDetails,
    testing::Values (
        DetailsCase{ "smart,buffer::after-eos:all,videodec*:none",
                     TVX_VALIDATE_SHOW_SMART,
                     { { "buffer::after-eos", TVX_VALIDATE_SHOW_ALL },
                       { "videodec0", TVX_VALIDATE_SHOW_NONE },
                       { "buffer::before-segment", TVX_VALIDATE_SHOW_UNKNOWN },
                       { "audiodec0", TVX_VALIDATE_SHOW_UNKNOWN } } },
        /* an unknown level name and a number with trailing text are ignored */
        DetailsCase{ "foo:bar,42x", TVX_VALIDATE_SHOW_SMART, { { "foo", TVX_VALIDATE_SHOW_UNKNOWN } } },
        DetailsCase{ "3", TVX_VALIDATE_SHOW_SUBCHAIN, {} },
        DetailsCase{ "  ALL  ", TVX_VALIDATE_SHOW_ALL, {} },
        DetailsCase{ "None", TVX_VALIDATE_SHOW_NONE, {} },
        /* "unknown", "count" and numbers past the last level are not levels */
        DetailsCase{ "unknown", TVX_VALIDATE_SHOW_SMART, {} },
        DetailsCase{ "count,7", TVX_VALIDATE_SHOW_SMART, {} },
        DetailsCase{ "synthetic,monitor", TVX_VALIDATE_SHOW_MONITOR, {} },
        /* issue-id patterns given later are searched first */
        DetailsCase{ "event::*:monitor,event::caps-duplicate:none",
                     TVX_VALIDATE_SHOW_SMART,
                     { { "event::caps-duplicate", TVX_VALIDATE_SHOW_NONE },
                       { "event::caps-unexpected", TVX_VALIDATE_SHOW_MONITOR } } },
        /* object-name patterns keep their order, numbers and blanks allowed */
        DetailsCase{ "sink*:2, sink0 : 5 ,:all,src:",
                     TVX_VALIDATE_SHOW_SMART,
                     { { "sink0", TVX_VALIDATE_SHOW_SYNTHETIC }, { "src", TVX_VALIDATE_SHOW_UNKNOWN } } },
        DetailsCase{ " buffer::after-eos : ALL ", TVX_VALIDATE_SHOW_SMART,
                     { { "buffer::after-eos", TVX_VALIDATE_SHOW_ALL } } }));

/* ---- summary layouts ---- */

const char before_segment_description[] =
    "             Description : in push mode, a segment event must be received before a buffer\n";

// With the default smart setting, reports of one issue from several reporters are merged into one
// block that lists where they were detected. Three reports therefore count as 1, and their own
// messages "on pad0" to "on pad2" do not appear. A warning leaves the return value at 0 and puts
// nothing on stderr.
TEST_F (Runner, ThreeReportersOfOneIssuePrintOneSynthesisedBlock)
{
  auto runner = make_runner ();
  std::vector<tvx::RefPtr<TvxValidateReporter>> pads;
  for (const char *name : { "pad0", "pad1", "pad2" }) {
    pads.push_back (reporter_on (runner.get (), name, TVX_VALIDATE_SHOW_UNKNOWN));
    tvx_validate_report (pads.back ().get (), id_of ("buffer::before-segment"), "on %s", name);
  }
  EXPECT_EQ (tvx_validate_runner_get_reports_count (runner.get ()), 1u);
  EXPECT_EQ (tvx_validate_runner_printf (runner.get ()), 0);
  EXPECT_EQ (output (), std::string ("   warning : buffer was received before a segment\n"
                                     "             Detected on <pad0>\n"
                                     "             Detected on <pad1>\n"
                                     "             Detected on <pad2>\n")
                            + before_segment_description + "\nIssues found: 1\n");
  EXPECT_EQ (printed_to_stderr (), "");
}

// The message spans three lines and holds a percent sign. In the summary the second and third
// lines are indented under the first; on stderr they are printed as they are. "100% of pads" has
// to come out unchanged in both, so a finished message must never be used as a format string
// again.
TEST_F (Runner, CriticalPrintsInFullWithEveryLineOfItsMessage)
{
  auto runner = make_runner ();
  auto pad = reporter_on (runner.get (), "sink", TVX_VALIDATE_SHOW_MONITOR);
  tvx_validate_report (pad.get (), id_of ("buffer::wrong-flow-return"), "got %s\nwanted %s\nfrom %s", "eos", "ok",
                       "100% of pads");
  // The return value is the exit code that the runner proposes: 18 once it holds a critical
  // report, 0 in the tests that file nothing worse than a warning.
  EXPECT_EQ (tvx_validate_runner_printf (runner.get ()), 18);
  EXPECT_EQ (output (), "  critical : flow return from pad push doesn't match expected value\n"
                        "             Detected on <sink>\n"
                        "             Details : got eos\n"
                        "                     wanted ok\n"
                        "                     from 100% of pads\n"
                        "             Description : flow return from a 1:1 sink/src pad element is as simple as "
                        "returning what downstream returned. For elements that have multiple src pads, flow "
                        "returns should be properly combined\n"
                        "\n"
                        "Issues found: 1\n");
  EXPECT_EQ (printed_to_stderr (), "\n\n**Got criticals. Return value set to 18**:\n"
                                   "  * critical error got eos\nwanted ok\nfrom 100% of pads\n\n");
}

// A reporter keeps one report per issue, so the second filing becomes a repeat of the first. That
// is why the reporter counts 1 while the runner counts 2, and why both messages appear as Details
// lines within a single block.
TEST_F (Runner, RepeatsAtDetailsAllPrintAsFurtherDetails)
{
  auto runner = make_runner ();
  auto pad = reporter_on (runner.get (), "pad", TVX_VALIDATE_SHOW_ALL);
  tvx_validate_report (pad.get (), id_of ("buffer::before-segment"), "first");
  tvx_validate_report (pad.get (), id_of ("buffer::before-segment"), "second");
  EXPECT_EQ (tvx_validate_reporter_get_reports_count (pad.get ()), 1);
  EXPECT_EQ (tvx_validate_runner_get_reports_count (runner.get ()), 2u);
  EXPECT_EQ (tvx_validate_runner_printf (runner.get ()), 0);
  EXPECT_EQ (output (), std::string ("   warning : buffer was received before a segment\n"
                                     "             Detected on <pad>\n"
                                     "             Details : first\n"
                                     "             Details : second\n")
                            + before_segment_description + "\nIssues found: 2\n");
}

TEST_F (Runner, DetailsNoneKeepsNothingButSignalsNothingEither)
{
  auto runner = make_runner ("none");
  std::atomic<int> added{ 0 };
  // The swapped connection passes the counter as the first argument, so the callback can leave out
  // the runner and the report that follow. The plus sign turns the lambda into a plain function
  // pointer, which G_CALLBACK needs for its cast.
  g_signal_connect_swapped (runner.get (), "report-added", G_CALLBACK (+[] (std::atomic<int> *n) { (*n)++; }),
                            &added);
  auto pad = reporter_on (runner.get (), "pad", TVX_VALIDATE_SHOW_UNKNOWN);
  tvx_validate_report (pad.get (), id_of ("buffer::before-segment"), "x");
  // This issue is critical, yet under "none" it is dropped like the warning before it, so the
  // return value stays 0 instead of becoming 18.
  tvx_validate_report (pad.get (), id_of ("runtime::error-on-bus"), "y");
  EXPECT_EQ (tvx_validate_runner_printf (runner.get ()), 0);
  EXPECT_EQ (output (), "Issues found: 0\n");
  EXPECT_EQ (added.load (), 0);
  /* the reporter still keeps what it filed */
  EXPECT_EQ (tvx_validate_reporter_get_reports_count (pad.get ()), 2);
}

// Shows two ways in which a report stops before the runner: the reporter answers
// TVX_VALIDATE_REPORTER_KEEP, which stores the report with the reporter alone, or the issue itself
// has the ignore level.
TEST_F (Runner, IgnoredAndKeptReportsNeverReachTheRunner)
{
  auto runner = make_runner ();
  auto pad = reporter_on (runner.get (), "pad", TVX_VALIDATE_SHOW_MONITOR);
  reinterpret_cast<TestReporter *> (pad.get ())->fate = TVX_VALIDATE_REPORTER_KEEP;
  tvx_validate_report (pad.get (), id_of ("buffer::before-segment"), "kept");
  EXPECT_EQ (tvx_validate_reporter_get_reports_count (pad.get ()), 1);
  EXPECT_EQ (tvx_validate_runner_get_reports_count (runner.get ()), 0u);

  reinterpret_cast<TestReporter *> (pad.get ())->fate = TVX_VALIDATE_REPORTER_REPORT;
  TvxValidateIssue *issue = tvx_validate_issue_from_id (id_of ("buffer::after-eos"));
  // The level belongs to the issue, which is shared by every runner and reporter in the process.
  // It has to be put back to TVX_VALIDATE_REPORT_LEVEL_ISSUE right after the report, or later
  // tests that file buffer::after-eos would see it ignored.
  tvx_validate_issue_set_default_level (issue, TVX_VALIDATE_REPORT_LEVEL_IGNORE);
  tvx_validate_report (pad.get (), id_of ("buffer::after-eos"), "ignored");
  tvx_validate_issue_set_default_level (issue, TVX_VALIDATE_REPORT_LEVEL_ISSUE);
  EXPECT_EQ (tvx_validate_runner_get_reports_count (runner.get ()), 0u);
  EXPECT_EQ (tvx_validate_runner_printf (runner.get ()), 0);
  EXPECT_EQ (output (), "Issues found: 0\n");
}

/* ---- exit codes ---- */

struct ExitCase {
  const char *details; /* nullptr: default smart */
  const char *issue;
  int code;
};

class ExitCode : public Runner, public testing::WithParamInterface<ExitCase> {};

// Each pass makes its own runner and reporter, so the report of the first pass cannot influence
// the code of the second.
TEST_P (ExitCode, SameWithAndWithoutPrinting)
{
  const ExitCase &c = GetParam ();
  // The casts give both list elements the same type. In C++ FALSE is an int while TRUE, being a
  // negation, is a bool, and a braced list of mixed types could not be deduced.
  for (gboolean print : { gboolean (FALSE), gboolean (TRUE) }) {
    auto runner = make_runner (c.details);
    auto pad = reporter_on (runner.get (), "pad", TVX_VALIDATE_SHOW_UNKNOWN);
    tvx_validate_report (pad.get (), id_of (c.issue), "failed");
    EXPECT_EQ (tvx_validate_runner_exit (runner.get (), print), c.code) << c.issue << " print " << print;
  }
}

// The code depends on the reports that the runner kept, not on what was filed: the same
// buffer::wrong-flow-return gives 18 under the default setting and 0 under "none".
INSTANTIATE_TEST_SUITE_P (
    Table, ExitCode,
    testing::Values (ExitCase{ nullptr, "buffer::before-segment", 0 },
                     ExitCase{ nullptr, "buffer::wrong-flow-return", 18 },
                     /* a critical without trace is synthesised at "synthetic" and still counts */
                     ExitCase{ "synthetic", "scenario::execution-error", 18 },
                     ExitCase{ "none", "buffer::wrong-flow-return", 0 }));

// The signal is emitted exactly once, even when no report was filed and nothing is to be printed.
TEST_F (Runner, ExitEmitsStoppingFirst)
{
  auto runner = make_runner ();
  std::atomic<int> stopped{ 0 };
  g_signal_connect_swapped (runner.get (), "stopping", G_CALLBACK (+[] (std::atomic<int> *n) { (*n)++; }),
                            &stopped);
  EXPECT_EQ (tvx_validate_runner_exit (runner.get (), FALSE), 0);
  EXPECT_EQ (stopped.load (), 1);
}

/* ---- expected issues ---- */

std::vector<std::string> expected_texts;

// Hook that supplies the expected issues. Each call parses expected_texts anew into a fresh list
// and frees nothing, so the list and its structures pass to the caller. expected_texts must be
// filled before make_runner, since the entries are already checked while the runner is made.
GList *
expected_issues_cb () noexcept
{
  GList *list = nullptr;
  for (const std::string &text : expected_texts)
    list = g_list_append (list, tvx_structure_new_from_string (text.c_str ()));
  return list;
}

// Fills the slot for expected issues; the slots left at nullptr are hooks that these tests do not
// provide.
const tvx::validate::RunnerHooks expected_hooks = { expected_issues_cb, nullptr, nullptr, nullptr, nullptr, nullptr };

class ExpectedIssues : public Runner {
protected:
  // The hooks have to be in place before a test makes its runner, so they are installed here and
  // not in the test bodies.
  void SetUp () override
  {
    Runner::SetUp ();
    tvx::validate::set_runner_hooks (&expected_hooks);
  }
  // Undoes SetUp in reverse order: the hook is removed before the texts it reads are cleared. Both
  // are global, and a hook left in place would feed expected issues to the suites that run later.
  void TearDown () override
  {
    tvx::validate::set_runner_hooks (nullptr);
    expected_texts.clear ();
    Runner::TearDown ();
  }
};

// One expected-issue entry set against one filed report.
struct MatchCase {
  const char *expected;
  const char *issue;
  const char *message; /* nullptr: a report without message */
  bool matches;
};

class ExpectedMatch : public ExpectedIssues, public testing::WithParamInterface<MatchCase> {};

// A match shows in the stored report, whose level is changed to
// TVX_VALIDATE_REPORT_LEVEL_EXPECTED; otherwise the level of the issue remains. For example,
// buffer::after-eos on pad0 has the level issue, so "detected-on=pad0, level=issue" matches while
// "level=critical" does not.
TEST_P (ExpectedMatch, MarksTheReportExpected)
{
  const MatchCase &c = GetParam ();
  expected_texts = { c.expected };
  auto runner = make_runner ();
  auto pad = reporter_on (runner.get (), "pad0", TVX_VALIDATE_SHOW_MONITOR);
  // The simple form takes the message as it is, without a format, which lets the table pass
  // nullptr for a report that has no message.
  tvx_validate_reporter_report_simple (pad.get (), id_of (c.issue), c.message);
  TvxValidateReport *report = tvx_validate_reporter_get_report (pad.get (), id_of (c.issue));
  ASSERT_NE (report, nullptr);
  EXPECT_EQ (report->level == TVX_VALIDATE_REPORT_LEVEL_EXPECTED, c.matches) << c.expected;
}

INSTANTIATE_TEST_SUITE_P (
    Table, ExpectedMatch,
    testing::Values (
        MatchCase{ "expected-issue, issue-id=buffer::before-segment", "buffer::before-segment", "m", true },
        MatchCase{ "expected-issue, issue-id=buffer::after-eos", "buffer::before-segment", "m", false },
        MatchCase{ "expected-issue, details=\"^got [0-9]+ buffers$\"", "buffer::after-eos", "got 12 buffers", true },
        MatchCase{ "expected-issue, details=\"^got [0-9]+ buffers$\"", "buffer::after-eos", "got many buffers",
                   false },
        /* no message matches no expression, and does not crash */
        MatchCase{ "expected-issue, details=\".*\"", "buffer::after-eos", nullptr, false },
        MatchCase{ "expected-issue, summary=\"buffer was received after EOS\"", "buffer::after-eos", "m", true },
        MatchCase{ "expected-issue, detected-on=pad0, level=issue", "buffer::after-eos", "m", true },
        MatchCase{ "expected-issue, detected-on=pad1", "buffer::after-eos", "m", false },
        MatchCase{ "expected-issue, level=critical", "buffer::after-eos", "m", false }));

// The entry for buffer::after-eos is used up by pad0, so the same issue on pad1 keeps its normal
// level. The entry with sometimes=true stays available and matches on both pads.
TEST_F (ExpectedIssues, MatchedOnceUnlessSometimes)
{
  expected_texts = { "expected-issue, issue-id=buffer::after-eos",
                     "expected-issue, issue-id=buffer::before-segment, sometimes=true" };
  auto runner = make_runner ();
  std::vector<tvx::RefPtr<TvxValidateReporter>> pads;
  for (const char *name : { "pad0", "pad1" }) {
    pads.push_back (reporter_on (runner.get (), name, TVX_VALIDATE_SHOW_MONITOR));
    tvx_validate_report (pads.back ().get (), id_of ("buffer::after-eos"), "eos");
    tvx_validate_report (pads.back ().get (), id_of ("buffer::before-segment"), "segment");
  }
  // Follows the returned pointer without a check. That holds because the loop above filed both
  // issues on both pads, so each combination asked for below has a stored report.
  auto level = [&] (int pad, const char *issue) {
    return tvx_validate_reporter_get_report (pads[pad].get (), id_of (issue))->level;
  };
  EXPECT_EQ (level (0, "buffer::after-eos"), TVX_VALIDATE_REPORT_LEVEL_EXPECTED);
  EXPECT_EQ (level (1, "buffer::after-eos"), TVX_VALIDATE_REPORT_LEVEL_ISSUE);
  EXPECT_EQ (level (0, "buffer::before-segment"), TVX_VALIDATE_REPORT_LEVEL_EXPECTED);
  EXPECT_EQ (level (1, "buffer::before-segment"), TVX_VALIDATE_REPORT_LEVEL_EXPECTED);
  /* every expected issue happened: the run ends normally */
  EXPECT_EQ (tvx_validate_runner_exit (runner.get (), FALSE), 0);
}

// Normally a second report of an issue is added to the first as a repeat. Here the first one used
// up the expected entry and was marked expected, so the unexpected second one takes its place: the
// reporter stores "second" at the level issue, and the runner counts both.
TEST_F (ExpectedIssues, AnExpectedReportIsReplacedByTheNextOne)
{
  expected_texts = { "expected-issue, issue-id=buffer::after-eos" };
  auto runner = make_runner ();
  auto pad = reporter_on (runner.get (), "pad0", TVX_VALIDATE_SHOW_MONITOR);
  tvx_validate_report (pad.get (), id_of ("buffer::after-eos"), "first");
  tvx_validate_report (pad.get (), id_of ("buffer::after-eos"), "second");
  TvxValidateReport *stored = tvx_validate_reporter_get_report (pad.get (), id_of ("buffer::after-eos"));
  EXPECT_STREQ (stored->message, "second");
  EXPECT_EQ (stored->level, TVX_VALIDATE_REPORT_LEVEL_ISSUE);
  EXPECT_EQ (tvx_validate_runner_get_reports_count (runner.get ()), 2u);
}

// The run is meant to end the whole process, so it happens in a child. The parent starts this same
// test again by its full name, which must therefore be kept in step with the TEST_F line, and the
// child takes the first branch.
TEST_F (ExpectedIssues, MissingOneEndsTheRun)
{
  if (in_child_process ()) {
    g_set_print_handler ([] (const char *text) { fputs (text, stdout); });
    // The file name and line number are moved to the front of the error text as
    // "a.validatetest:12:" and are left out of the quoted structure. The percent sign in "50%"
    // checks that the structure's text is not read as a format.
    expected_texts = { "expected-issue, issue-id=buffer::after-eos, details=\"50%\", __filename__=a.validatetest, "
                       "__lineno__=12",
                       "expected-issue, issue-id=buffer::before-segment, sometimes=true" };
    auto runner = make_runner ();
    tvx_validate_runner_exit (runner.get (), FALSE);
    // Reached only if the runner failed to end the process; the parent checks that this marker is
    // missing from the output.
    puts ("not ended");
    return;
  }
  ChildResult r = run_child_test ("ExpectedIssues.MissingOneEndsTheRun", {});
  EXPECT_EQ (r.exit_code, 238);
  EXPECT_NE (r.out.find ("Bail out! ERROR: a.validatetest:12: Expected issue didn't happen: 'expected-issue, "
                         "issue-id=(string)buffer::after-eos, details=(string)\"50%\";'\n"),
             std::string::npos)
      << r.out;
  EXPECT_EQ (r.out.find ("not ended"), std::string::npos);
}

// The expression has an unclosed parenthesis. The error has to come from make_runner itself,
// before any report could be compared, so nothing is filed here and the marker follows directly.
TEST_F (ExpectedIssues, InvalidDetailsExpressionIsATestFileError)
{
  if (in_child_process ()) {
    g_set_print_handler ([] (const char *text) { fputs (text, stdout); });
    expected_texts = { "expected-issue, details=\"(unclosed\", __filename__=b.validatetest, __lineno__=3" };
    auto runner = make_runner ();
    puts ("not ended");
    return;
  }
  ChildResult r = run_child_test ("ExpectedIssues.InvalidDetailsExpressionIsATestFileError", {});
  EXPECT_EQ (r.exit_code, 238);
  // The text looked for stops at the colon, which leaves the regular expression library's own
  // wording of the error open.
  EXPECT_NE (r.out.find ("Bail out! ERROR: b.validatetest:3: Invalid regular expression in expected issue "
                         "details '(unclosed':"),
             std::string::npos)
      << r.out;
  EXPECT_EQ (r.out.find ("not ended"), std::string::npos);
}

/* ---- graph dumps ---- */

struct Dump {
  std::string name;
  int details;
};
// Filled by dump_pipeline_cb and read by the test without a lock, so a test that uses it must file
// its reports from one thread.
std::vector<Dump> dumps;
// Structures handed out as the "core" configuration. A test may change them while its runner
// lives: the last part of the Dumps test counts on the next report seeing the new entries.
std::vector<std::string> core_configs;

// Records the request instead of writing a graph. The name is copied, because the pointer need not
// outlive the call.
void
dump_pipeline_cb (TvxPipeline *, int details, const char *name) noexcept
{
  dumps.push_back (Dump{ name, details });
}

// Answers for "core" alone; other names get nullptr, which to GLib is an empty list. As with the
// expected issues, the list is built anew on each call and passes to the caller.
GList *
get_config_cb (const char *name) noexcept
{
  GList *list = nullptr;
  if (g_strcmp0 (name, "core") == 0)
    for (const std::string &text : core_configs)
      list = g_list_append (list, tvx_structure_new_from_string (text.c_str ()));
  return list;
}

const tvx::validate::RunnerHooks dump_hooks = { nullptr, get_config_cb, nullptr, nullptr, dump_pipeline_cb, nullptr };

class Dumps : public Runner {
protected:
  void SetUp () override
  {
    Runner::SetUp ();
    tvx::validate::set_runner_hooks (&dump_hooks);
  }
  void TearDown () override
  {
    tvx::validate::set_runner_hooks (nullptr);
    dumps.clear ();
    core_configs.clear ();
    Runner::TearDown ();
  }
};

// A critical is dumped with details 15, whatever the two entries say. The first entry reaches down
// to the level issue, so the warning and the issue are dumped with its details 3. The second names
// no level and concerns criticals only, so its 7 appears in none of the three dumps.
TEST_F (Dumps, CriticalsAndConfiguredLevelsDumpTheReportersPipeline)
{
  core_configs = { "core, action=dot-pipeline, report-level=issue, details=3",
                   "core, action=dot-pipeline, details=7" };
  auto runner = make_runner ();
  auto pad = reporter_on (runner.get (), "bin/pad0", TVX_VALIDATE_SHOW_MONITOR);
  tvx_validate_report (pad.get (), id_of ("buffer::wrong-flow-return"), "no pipeline, no dump");
  EXPECT_TRUE (dumps.empty ());

  // A plain GObject is enough as the pipeline, because dump_pipeline_cb never looks at it. The
  // next report uses another critical issue, since buffer::wrong-flow-return is already stored on
  // this pad and would count as a repeat.
  reinterpret_cast<TestReporter *> (pad.get ())->pipeline = G_OBJECT (g_object_new (G_TYPE_OBJECT, nullptr));
  tvx_validate_report (pad.get (), id_of ("runtime::error-on-bus"), "critical");
  tvx_validate_report (pad.get (), id_of ("buffer::before-segment"), "warning");
  TvxValidateIssue *eos = tvx_validate_issue_from_id (id_of ("buffer::after-eos"));
  tvx_validate_report (pad.get (), id_of ("buffer::after-eos"), "issue");
  ASSERT_EQ (dumps.size (), 3u);
  // The name starts with a time as hours, minutes, seconds and nine decimals, then gives the
  // level, the reporter and the issue id. The reporter is called "bin/pad0" but appears as "pad0":
  // only the part after the last slash goes into the name.
  std::regex name (R"(\d+:\d\d:\d\d\.\d{9}-validate-report-(\w+)-on-pad0-(.*))");
  const struct {
    const char *level, *issue;
    int details;
  } wanted[] = { { "critical", "runtime::error-on-bus", 15 },
                 { "warning", "buffer::before-segment", 3 },
                 { "issue", "buffer::after-eos", 3 } };
  for (size_t i = 0; i < dumps.size (); i++) {
    std::smatch m;
    ASSERT_TRUE (std::regex_match (dumps[i].name, m, name)) << dumps[i].name;
    EXPECT_EQ (m[1], wanted[i].level);
    EXPECT_EQ (m[2], wanted[i].issue);
    EXPECT_EQ (dumps[i].details, wanted[i].details);
    TvxValidateReport *stored = tvx_validate_reporter_get_report (pad.get (), id_of (wanted[i].issue));
    // The stored report remembers the name of its dump, so the graph can be found from the report.
    EXPECT_STREQ (stored->dotfile_name, dumps[i].name.c_str ());
  }

  /* a configuration for criticals only leaves warnings undumped */
  core_configs = { "core, action=dot-pipeline" };
  dumps.clear ();
  // Raises the shared issue to a warning for a single report and restores it before the check
  // below. A second reporter is needed because pad0 already holds a report of buffer::after-eos.
  tvx_validate_issue_set_default_level (eos, TVX_VALIDATE_REPORT_LEVEL_WARNING);
  auto other = reporter_on (runner.get (), "pad1", TVX_VALIDATE_SHOW_MONITOR);
  reinterpret_cast<TestReporter *> (other.get ())->pipeline = G_OBJECT (g_object_new (G_TYPE_OBJECT, nullptr));
  tvx_validate_report (other.get (), id_of ("buffer::after-eos"), "warning");
  tvx_validate_issue_set_default_level (eos, TVX_VALIDATE_REPORT_LEVEL_ISSUE);
  EXPECT_TRUE (dumps.empty ());
}

/* ---- many threads ---- */

const char *const thread_issues[] = { "buffer::before-segment", "buffer::timestamp-out-of-received-range",
                                      "buffer::not-expected-one", "buffer::missing-discont" };

/* Every thread files every issue on every shared reporter: each reporter
 * keeps one report per issue, the runner gets exactly those, and at details
 * "all" every other occurrence is a repeat. */
TEST_F (Runner, ReportsFromManyThreadsAreNeitherLostNorDoubled)
{
  // This gives 8 * 25 * 4 * 4 = 3200 filings, but just 4 * 4 = 16 different pairs of reporter and
  // issue. The checks below rest on these two figures.
  constexpr int n_threads = 8, n_reporters = 4, n_rounds = 25;
  constexpr int n_issues = G_N_ELEMENTS (thread_issues);
  // TVX_VALIDATE_SHOW_ALL is the reporters' own level and passes each report on singly, while
  // TVX_VALIDATE_SHOW_UNKNOWN leaves them to the runner's smart default, which groups them.
  for (TvxValidateReportingDetails level : { TVX_VALIDATE_SHOW_ALL, TVX_VALIDATE_SHOW_UNKNOWN }) {
    auto runner = make_runner ();
    std::atomic<int> added{ 0 };
    g_signal_connect_swapped (runner.get (), "report-added", G_CALLBACK (+[] (std::atomic<int> *n) { (*n)++; }),
                              &added);
    std::vector<tvx::RefPtr<TvxValidateReporter>> reporters;
    for (int i = 0; i < n_reporters; i++) {
      std::string name = "pad" + std::to_string (i);
      reporters.push_back (reporter_on (runner.get (), name.c_str (), level));
    }
    std::vector<std::thread> threads;
    std::atomic<int> count_reads{ 0 };
    for (int t = 0; t < n_threads; t++)
      threads.emplace_back ([&, t] {
        for (int round = 0; round < n_rounds; round++)
          for (auto &reporter : reporters)
            for (const char *issue : thread_issues) {
              tvx_validate_report (reporter.get (), id_of (issue), "thread %d round %d", t, round);
              /* readers run alongside the writers */
              if (t == 0)
                count_reads += int (tvx_validate_runner_get_reports_count (runner.get ())) >= 0;
            }
      });
    // The threads use the local variables by reference, and the counts are final only when the
    // last thread has ended, so the joins must come before the checks.
    for (auto &t : threads)
      t.join ();

    for (auto &reporter : reporters)
      EXPECT_EQ (tvx_validate_reporter_get_reports_count (reporter.get ()), n_issues);
    // The first filing of a pair becomes a report that is kept and signalled, which makes 16 of
    // each. The others are repeats that raise the count without a signal, so the count comes to
    // 3200.
    if (level == TVX_VALIDATE_SHOW_ALL) {
      GList *kept = tvx_validate_runner_get_reports (runner.get ());
      EXPECT_EQ (g_list_length (kept), guint (n_reporters * n_issues));
      // The returned list carries a reference to each report, so the reports are released together
      // with the list.
      g_list_free_full (kept, reinterpret_cast<GDestroyNotify> (tvx_validate_report_unref));
      EXPECT_EQ (added.load (), n_reporters * n_issues);
      EXPECT_EQ (tvx_validate_runner_get_reports_count (runner.get ()),
                 guint (n_threads * n_rounds * n_reporters * n_issues));
    } else {
      /* smart: the warnings are grouped, one per issue */
      EXPECT_EQ (added.load (), 0);
      EXPECT_EQ (tvx_validate_runner_get_reports_count (runner.get ()), guint (n_issues));
    }
    EXPECT_EQ (tvx_validate_runner_exit (runner.get (), FALSE), 0);
  }
}

/* Threads filing at once each find their reports in the runner in the
 * order they filed them. */
TEST_F (Runner, ReportsOfEachThreadKeepTheirFilingOrder)
{
  constexpr int n_threads = 4;
  constexpr int n_issues = G_N_ELEMENTS (thread_issues);
  auto runner = make_runner ();
  std::vector<tvx::RefPtr<TvxValidateReporter>> reporters;
  for (int i = 0; i < n_threads; i++) {
    std::string name = "pad" + std::to_string (i);
    reporters.push_back (reporter_on (runner.get (), name.c_str (), TVX_VALIDATE_SHOW_ALL));
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < n_threads; t++)
    threads.emplace_back ([&, t] {
      /* each thread its own order of the issues */
      for (int i = 0; i < n_issues; i++)
        tvx_validate_report (reporters[t].get (), id_of (thread_issues[(i + t) % n_issues]), "thread %d", t);
    });
  for (auto &t : threads)
    t.join ();

  // The runner's list mixes the threads in whatever order they ran, so it is first split by
  // thread. Only the order within one thread is fixed.
  std::vector<std::vector<std::string>> seen (n_threads);
  GList *kept = tvx_validate_runner_get_reports (runner.get ());
  for (GList *l = kept; l; l = l->next) {
    auto *r = static_cast<TvxValidateReport *> (l->data);
    // The reporters are named "pad0" to "pad3", so the fourth character is the number of the
    // thread. This works for up to ten threads; the check after it keeps the number within the
    // bounds of seen.
    int t = r->reporter_name[3] - '0';
    ASSERT_TRUE (t >= 0 && t < n_threads) << r->reporter_name;
    seen[t].push_back (g_quark_to_string (r->issue->issue_id));
  }
  g_list_free_full (kept, reinterpret_cast<GDestroyNotify> (tvx_validate_report_unref));
  for (int t = 0; t < n_threads; t++) {
    // Rebuilds the order in which thread t filed: the issues rotated by t. Thread 1, for example,
    // files entries 1, 2, 3 and 0 of thread_issues.
    std::vector<std::string> filed;
    for (int i = 0; i < n_issues; i++)
      filed.push_back (thread_issues[(i + t) % n_issues]);
    EXPECT_EQ (seen[t], filed) << "thread " << t;
  }
  EXPECT_EQ (tvx_validate_runner_exit (runner.get (), FALSE), 0);
}

/* ---- the first runner, element creation and the tracer ---- */

TEST (RunnerHandOff, FirstRunnerIsTakenOnce)
{
  // The first call hands out the runner that initialisation made, and the second has to make
  // another. Both references are given up before the library shuts down. A failed expectation in
  // here reaches the parent as an exit code other than 0.
  if (in_child_process ()) {
    tvx_validate_init ();
    TvxValidateRunner *first = tvx_validate_runner_new ();
    TvxValidateRunner *second = tvx_validate_runner_new ();
    EXPECT_NE (first, second);
    g_object_unref (first);
    g_object_unref (second);
    tvx_validate_deinit ();
    EXPECT_FALSE (tvx_validate_is_initialized ());
    return;
  }
  ChildResult r = run_child_test ("RunnerHandOff.FirstRunnerIsTakenOnce", {});
  EXPECT_EQ (r.exit_code, 0) << r.out << r.err;
}

TEST (RunnerHandOff, LateRunnerAfterAnElementEndsTheProcess)
{
  if (in_child_process ()) {
    g_set_print_handler ([] (const char *text) { fputs (text, stdout); });
    tvx_init (nullptr, nullptr);
    tvx_validate_init ();
    // Takes the runner that initialisation made. Without this, the later call would be handed that
    // one instead of making a late runner, and the process would not end.
    auto first = tvx::take_ref (tvx_validate_runner_new ());
    // Creating the element is what counts, not keeping it. A new element has a floating reference,
    // so it is sunk first and then released, which destroys it at once.
    g_object_unref (g_object_ref_sink (tvx_bin_new ("e0")));
    tvx_validate_runner_new ();
    puts ("not ended");
    return;
  }
  ChildResult r = run_child_test ("RunnerHandOff.LateRunnerAfterAnElementEndsTheProcess", {});
  EXPECT_EQ (r.exit_code, 238) << r.out << r.err;
  EXPECT_NE (r.out.find ("Bail out! Should never create a TvxValidateRunner after a TvxElement has been created in "
                         "the same process.\n"),
             std::string::npos)
      << r.out;
}

// Finds the plugins relative to the running test binary through the Linux /proc link, so the
// result does not depend on the working directory. A binary at /b/tests/t gives
// /b/tests/../validate/plugins.
std::string
plugin_dir ()
{
  tvx::CharPtr exe (g_file_read_link ("/proc/self/exe", nullptr));
  tvx::CharPtr dir (g_path_get_dirname (exe.get ()));
  return std::string (dir.get ()) + "/../validate/plugins";
}

// TVX_TRACERS makes tvx_init load the tracer, which brings the library up without a call to
// tvx_validate_init and acts as the runner itself. In turn tvx_deinit prints the summary and shuts
// the library down.
TEST (TracerRunner, InitialisesPrintsAndDeinitialisesWithTheFramework)
{
  if (in_child_process ()) {
    EXPECT_FALSE (tvx_validate_is_initialized ());
    tvx_init (nullptr, nullptr);
    EXPECT_TRUE (tvx_validate_is_initialized ());
    GList *tracers = tvx_tracing_get_active_tracers ();
    ASSERT_EQ (g_list_length (tracers), 1u);
    auto *runner = TVX_VALIDATE_RUNNER (tracers->data);
    ASSERT_TRUE (TVX_IS_VALIDATE_RUNNER (runner));
    auto pad = make_test_reporter ("sink", TVX_VALIDATE_SHOW_MONITOR);
    tvx_validate_reporter_set_runner (pad.get (), runner);
    // Frees the list with the references it carries. The tracer stays active in the framework, so
    // the report on the next line still reaches it.
    g_list_free_full (tracers, g_object_unref);
    tvx_validate_report (pad.get (), id_of ("runtime::error-on-bus"), "stream stopped");
    fputs ("-- deinit --\n", stdout);
    // The parent compares positions in the output, so the marker must leave the buffer before the
    // library writes its summary to the same stdout.
    fflush (stdout);
    tvx_deinit ();
    EXPECT_FALSE (tvx_validate_is_initialized ());
    fputs ("-- done --\n", stdout);
    return;
  }
  ChildResult r = run_child_test ("TracerRunner.InitialisesPrintsAndDeinitialisesWithTheFramework",
                                  { { "TVX_TRACERS", "validate" },
                                    { "TVX_PLUGIN_PATH", plugin_dir () },
                                    { "TVX_PLUGIN_SYSTEM_PATH", "" },
                                    { "TVX_VALIDATE_FILE", "stdout" } });
  // The child ends with 0 although a critical was reported: on this path the 18 is only announced
  // on stderr and does not become the exit code of the process.
  EXPECT_EQ (r.exit_code, 0) << r.out << r.err;
  std::string summary = "  critical : We got an ERROR message on the bus\n"
                        "             Detected on <sink>\n"
                        "             Details : stream stopped\n"
                        "\n"
                        "Issues found: 1\n";
  // A text that is not found gives npos, the largest size_t, so the summary is checked to be
  // present before its position is compared.
  size_t deinit = r.out.find ("-- deinit --\n"), printed = r.out.find (summary), done = r.out.find ("-- done --\n");
  EXPECT_NE (printed, std::string::npos) << r.out;
  EXPECT_LT (deinit, printed) << r.out;
  EXPECT_LT (printed, done) << r.out;
  EXPECT_NE (r.err.find ("**Got criticals. Return value set to 18**:\n  * critical error stream stopped\n"),
             std::string::npos)
      << r.err;
}

/* Pipelines the runners asked to monitor, as "runner-kind:pipeline". */
std::mutex monitored_lock;
std::vector<std::string> monitored;
// Used only to tell the two runners apart by address. It is null until the test has made its own
// runner, so calls before that are recorded as "tracer:".
TvxValidateRunner *user_runner;

// Records who asked for which pipeline, for example "tracer:player". No monitor is made. The name
// is a copy that CharPtr frees, and it is fetched before the lock is taken to keep the locked part
// short.
void
monitor_pipeline_cb (GObject *pipeline, TvxValidateRunner *runner) noexcept
{
  tvx::CharPtr name (tvx_object_get_name (TVX_OBJECT (pipeline)));
  std::scoped_lock guard (monitored_lock);
  monitored.push_back (std::string (runner == user_runner ? "user:" : "tracer:") + name.get ());
}

const tvx::validate::RunnerHooks monitor_hooks = { nullptr, nullptr, monitor_pipeline_cb, nullptr, nullptr, nullptr };

// The patterns "play*" and "live?" cover player and live1 but not recorder. The bin playbin0 would
// fit "play*" by name, yet it is no pipeline and must not show up.
TEST (TracerRunner, MonitorsThePipelinesItsPatternsName)
{
  if (in_child_process ()) {
    // Has to come before tvx_init, since the tracer is already made and active once that returns.
    tvx::validate::set_runner_hooks (&monitor_hooks);
    tvx_init (nullptr, nullptr);
    // Made before the first pipeline, because making a runner after an element exists ends the
    // process.
    auto user = tvx::take_ref (tvx_validate_runner_new ());
    user_runner = user.get ();
    for (const char *name : { "player", "recorder", "live1" })
      g_object_unref (g_object_ref_sink (tvx_pipeline_new (name)));
    /* only pipelines are looked at */
    g_object_unref (g_object_ref_sink (tvx_bin_new ("playbin0")));
    /* a user-made runner monitors only when asked to watch every pipeline */
    tvx_validate_runner_set_monitor_all_pipelines (user.get (), TRUE);
    // The name fits neither pattern, so the tracer leaves it alone and the only entry for it comes
    // from the user's runner.
    g_object_unref (g_object_ref_sink (tvx_pipeline_new ("other")));
    {
      // The inner block ends the lock before the runner is released and the framework shut down.
      std::scoped_lock guard (monitored_lock);
      // The order counts as well. The first three pipelines have no "user:" entry, because the
      // user's runner was not yet watching when they were made.
      EXPECT_EQ (monitored, (std::vector<std::string>{ "tracer:player", "tracer:live1", "user:other" }));
    }
    user.reset ();
    tvx_deinit ();
    return;
  }
  ChildResult r = run_child_test ("TracerRunner.MonitorsThePipelinesItsPatternsName",
                                  { { "TVX_TRACERS", "validate(play*,live?)" },
                                    { "TVX_PLUGIN_PATH", plugin_dir () },
                                    { "TVX_PLUGIN_SYSTEM_PATH", "" },
                                    { "TVX_VALIDATE_FILE", "stdout" } });
  EXPECT_EQ (r.exit_code, 0) << r.out << r.err;
  // Shows that the tracer printed its own summary during tvx_deinit, with no reports in it.
  EXPECT_NE (r.out.find ("Issues found: 0\n"), std::string::npos) << r.out;
}

} // namespace
