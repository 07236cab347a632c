/* Issues and their registry, levels, the TVX_VALIDATE decisions, reports with
 * shadows and repeats, their printed layouts, and the fatal exits. */
#include <gtest/gtest.h>
#include <tvx/validate/tvx-validate-report.h>
#include <tvx/validate/tvx-validate-report-private.hh>

#include "validate/validate-test-fixture.hh"
#include "validate/validate-test-reporter.hh"

#include <tvx/tvx-debug.h>
#include <tvx/tvx-structure.h>

#include <glib/gstdio.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

namespace {

using vtest::id_of;
using vtest::read_file;

/* Every line printed goes to a file of the test's own; output () gives what
 * was printed since the last call. */
class ReportOutput : public testing::Test {
protected:
  // gtest runs this once for each suite built on the fixture, the derived ones included, so within
  // one process the module is initialised again for every such suite. The file has to be open
  // before that call.
  static void SetUpTestSuite ()
  {
    out_.open ("tvx-validate-report");
    vtest::unset_env ({ "TVX_VALIDATE", "TVX_VALIDATE_SERVER", "TVX_DEBUG_DUMP_DOT_DIR",
                        "TVX_VALIDATE_DEBUG_DUMP_DOT_URL" });
    // Comes last because it acts on the environment as it stands. TVX_VALIDATE in particular is
    // read by the first initialisation in a process and then kept, so a value inherited from the
    // caller's shell would otherwise decide what these tests print.
    tvx_validate_report_init ();
  }

  // Order matters: with TVX_VALIDATE_FILE unset, the second initialisation picks its outputs
  // afresh and no longer writes to the test's file, which can then be closed.
  static void TearDownTestSuite ()
  {
    /* the outputs let go of the file before it goes */
    g_unsetenv ("TVX_VALIDATE_FILE");
    tvx_validate_report_init ();
    out_.close ();
  }

  // Moves the reading position to the end of what earlier tests of the suite printed, so that the
  // first output () of a test holds only its own text.
  void SetUp () override { out_.mark (); }

  // Each call consumes what it returns. A test that prints twice compares the two texts
  // separately, and an empty result means that nothing was printed in between.
  std::string output () { return out_.fresh (); }

  /* A report whose layout is exact: no stack trace. */
  static tvx::RefPtr<TvxValidateReport> make_report (TvxValidateReporter *reporter, const char *issue,
                                                     const char *message)
  {
    // The issue is looked up in the registry, so its id must already be registered: an unknown one
    // gives nullptr. take_ref adopts the reference that the constructor returns, so the report
    // goes with its last RefPtr.
    auto report = tvx::take_ref (tvx_validate_report_new (tvx_validate_issue_from_id (id_of (issue)), reporter, message));
    // Critical issues and those that force a backtrace may get a trace at creation, and its text
    // differs from build to build. Freed and set to null, it leaves no backtrace block in the
    // printed layout.
    g_clear_pointer (&report->trace, g_free);
    return report;
  }

  // Static because the suite-level functions use it, and inline so that it can be defined inside
  // the class. The derived fixtures share this one object.
  static inline vtest::OutputFile out_;
};

// Indent of the lines under the heading. The level name is right-aligned in 10 columns and
// followed by " : ", so the summary starts at column 13, as do the labels, which print as 12
// spaces, one more space and then the text.
const std::string W12 (12, ' ');
// Indent of the second and later lines of a message. The first line starts at column 23, after 12
// spaces and the 11 characters of " Details : ", so the later ones begin two columns to its left.
const std::string W21 (21, ' ');

/* ---- the registry ---- */

struct BuiltinCase {
  const char *id;
  TvxValidateReportLevel level;
  // Compared as a plain number. The 5 of the g-log rows is 1 + 4, where 4 is the force-backtrace
  // flag.
  guint flags;
  const char *summary;
  // Only the presence of a description is tabled; its wording is checked by the catalogue and
  // layout tests.
  bool has_description;
};

// Inherits the output fixture mainly for its suite set-up, which initialises the module and so
// registers the issues looked up here.
class BuiltinIssues : public ReportOutput, public testing::WithParamInterface<BuiltinCase> {};

TEST_P (BuiltinIssues, AreRegisteredAsTabled)
{
  const auto &c = GetParam ();
  TvxValidateIssue *issue = tvx_validate_issue_from_id (id_of (c.id));
  // An ASSERT rather than an EXPECT: the checks below dereference the issue, so a missing one has
  // to end the test here.
  ASSERT_NE (issue, nullptr) << c.id;
  EXPECT_EQ (issue->default_level, c.level);
  EXPECT_EQ (static_cast<guint> (issue->flags), c.flags);
  EXPECT_STREQ (issue->summary, c.summary);
  EXPECT_EQ (issue->description != nullptr, c.has_description);
  std::string id (c.id);
  // Area and name must join up to the id again: "buffer" and "after-eos" give "buffer::after-eos".
  // The std::string in the middle is what makes + concatenate, as two char pointers can't be
  // added.
  EXPECT_EQ (issue->area + std::string ("::") + issue->name, id);
}

// A sample of the registry, with rows for critical, warning and issue, for flags 0, 3 and 5, and
// with and without a description. The size of the whole registry is checked by the catalogue test.
INSTANTIATE_TEST_SUITE_P (
    Table, BuiltinIssues,
    testing::Values (
        BuiltinCase{ "buffer::before-segment", TVX_VALIDATE_REPORT_LEVEL_WARNING, 0,
                     "buffer was received before a segment", true },
        BuiltinCase{ "buffer::wrong-flow-return", TVX_VALIDATE_REPORT_LEVEL_CRITICAL, 0,
                     "flow return from pad push doesn't match expected value", true },
        BuiltinCase{ "buffer::after-eos", TVX_VALIDATE_REPORT_LEVEL_ISSUE, 0, "buffer was received after EOS", true },
        BuiltinCase{ "caps::is-missing-field", TVX_VALIDATE_REPORT_LEVEL_ISSUE, 0,
                     "caps is missing a required field for its type", true },
        BuiltinCase{ "event::seek-invalid_seqnum", TVX_VALIDATE_REPORT_LEVEL_CRITICAL, 0,
                     "segments after a seek don't have the same seqnum", false },
        BuiltinCase{ "event::caps-duplicate", TVX_VALIDATE_REPORT_LEVEL_WARNING, 0, "received the same caps twice", false },
        BuiltinCase{ "file-checking::tag-detection-incorrect", TVX_VALIDATE_REPORT_LEVEL_ISSUE, 0,
                     "detected tags are different than expected ones", false },
        BuiltinCase{ "runtime::not-negotiated", TVX_VALIDATE_REPORT_LEVEL_CRITICAL, 0,
                     "a NOT NEGOTIATED message has been posted on the bus.", false },
        BuiltinCase{ "scenario::execution-error", TVX_VALIDATE_REPORT_LEVEL_CRITICAL, 3,
                     "The execution of an action did not properly happen", false },
        BuiltinCase{ "scenario::check-error", TVX_VALIDATE_REPORT_LEVEL_CRITICAL, 3, "A check action failed", false },
        BuiltinCase{ "scenario::execution-issue", TVX_VALIDATE_REPORT_LEVEL_ISSUE, 0,
                     "An issue happened during the execution of a scenario", false },
        BuiltinCase{ "g-log::warning", TVX_VALIDATE_REPORT_LEVEL_WARNING, 5, "We got a g_log warning", false },
        BuiltinCase{ "g-log::critical", TVX_VALIDATE_REPORT_LEVEL_CRITICAL, 5, "We got a g_log critical issue", false },
        BuiltinCase{ "g-log::issue", TVX_VALIDATE_REPORT_LEVEL_ISSUE, 5, "We got a g_log issue", false },
        BuiltinCase{ "threading::pull-range-from-wrong-thread", TVX_VALIDATE_REPORT_LEVEL_CRITICAL, 0,
                     "tvx_pad_pull_range called from wrong thread", true }));

// The total holds only while nothing but the built-in issues is registered. The registry lasts as
// long as the process, so this test has to run before the ones below that register "test::" issues
// of their own.
TEST_F (ReportOutput, CatalogueListsEveryBuiltinIssueOnce)
{
  tvx_validate_print_issues ();
  std::string text = output ();
  size_t count = 0;
  // Each entry heading is a newline, "# " and a backquote. Searching on from at + 1 steps past the
  // match just counted, without which the loop would find the same heading for ever.
  for (size_t at = text.find ("\n# `"); at != std::string::npos; at = text.find ("\n# `", at + 1))
    count++;
  EXPECT_EQ (count, 61u);

  // The heading shows the numeric id, which is only known at run time, so the expected text takes
  // it from the issue itself.
  TvxValidateIssue *eos = tvx_validate_issue_from_id (id_of ("buffer::after-eos"));
  // The catalogue starts the summary and the description with a capital, where a printed report
  // shows the same texts in lower case.
  std::string entry = "\n# `buffer::after-eos` (" + std::to_string (eos->issue_id) + ")\n\n"
                      "Buffer was received after EOS\n\n"
                      "A pad shouldn't receive any more buffers after it gets EOS\n\n"
                      "Area: buffer\nName: after-eos\nDefault severity: issue\n\n";
  EXPECT_NE (text.find (entry), std::string::npos);
  // Without a description its whole paragraph is left out, and the area follows the summary after
  // a single blank line.
  std::string no_description = "Received the same caps twice\n\nArea: event\nName: caps-duplicate\n";
  EXPECT_NE (text.find (no_description), std::string::npos);

  /* A second initialisation registers nothing again. */
  tvx_validate_report_init ();
  // The earlier text has already been consumed, so this output holds the second catalogue alone.
  // Any issue registered twice would make it longer than the first.
  tvx_validate_print_issues ();
  EXPECT_EQ (output ().size (), text.size ());
}

struct IdCase {
  const char *id;
  const char *area; /* nullptr: rejected */
  const char *name;
};

// Runs on the constructor alone. Nothing made here is registered, so the built-in registry stays
// as it was for later tests.
class IssueIds : public ReportOutput, public testing::WithParamInterface<IdCase> {};

TEST_P (IssueIds, SplitAtTheFirstSeparator)
{
  const auto &c = GetParam ();
  if (!c.area) {
    // The expectation has to be in place before the call that logs. The asterisk stands for the
    // rejected id and also matches the empty one.
    g_test_expect_message ("TvxValidate", G_LOG_LEVEL_CRITICAL, "Wrong issue ID: * (should be in the form: area::name)");
  }
  // Never handed to the registry, so the autoptr releases it when the test returns, and does
  // nothing for a rejected id, where the result is null.
  g_autoptr (TvxValidateIssue) issue =
      tvx_validate_issue_new (id_of (c.id), "summary", nullptr, TVX_VALIDATE_REPORT_LEVEL_WARNING);
  // Fails if the announced critical did not come. For an accepted id nothing was announced and the
  // check passes at once.
  g_test_assert_expected_messages ();
  if (!c.area) {
    EXPECT_EQ (issue, nullptr);
    return;
  }
  ASSERT_NE (issue, nullptr);
  EXPECT_STREQ (issue->area, c.area);
  EXPECT_STREQ (issue->name, c.name);
  EXPECT_EQ (issue->flags, TVX_VALIDATE_ISSUE_FLAGS_NONE);
  EXPECT_EQ (issue->description, nullptr);
}

// Only the first "::" counts: "a::b::c" gives area "a" and name "b::c". An empty area is accepted,
// as "::x" shows, while an id with no separator at all is rejected.
INSTANTIATE_TEST_SUITE_P (Table, IssueIds,
                          testing::Values (IdCase{ "a::b::c", "a", "b::c" }, IdCase{ "::x", "", "x" },
                                           IdCase{ "abc", nullptr, nullptr }, IdCase{ "", nullptr, nullptr }));

TEST_F (ReportOutput, RegistrationKeepsTheFirstIssue)
{
  TvxValidateIssue *first = tvx_validate_issue_new (id_of ("test::registered-once"), "first", nullptr,
                                                    TVX_VALIDATE_REPORT_LEVEL_ISSUE);
  // From here on the registry holds the issue, which is why the test does not release it.
  tvx_validate_issue_register (first);
  TvxValidateIssue *second = tvx_validate_issue_new (id_of ("test::registered-once"), "second", nullptr,
                                                     TVX_VALIDATE_REPORT_LEVEL_ISSUE);
  // A duplicate id is a programming error, reported as a failed precondition in the log and not
  // through a return value. The pattern avoids the exact wording of the condition.
  g_test_expect_message ("TvxValidate", G_LOG_LEVEL_CRITICAL, "*assertion*failed*");
  tvx_validate_issue_register (second);
  g_test_assert_expected_messages ();
  // A refused issue stays with the caller, who must release it.
  tvx_validate_issue_unref (second);
  // Compares addresses, not contents: the entry must be the very object registered first, with its
  // summary "first".
  EXPECT_EQ (tvx_validate_issue_from_id (id_of ("test::registered-once")), first);
  EXPECT_EQ (tvx_validate_issue_from_id (id_of ("test::never-registered")), nullptr);
}

TEST_F (ReportOutput, DefaultLevelChangeAffectsLaterReportsOnly)
{
  auto reporter = make_test_reporter ("pad0");
  // An issue of the test's own, since the new default level stays in the registry for the rest of
  // the process and would upset tests that rely on a built-in level.
  TvxValidateIssue *issue = tvx_validate_issue_new (id_of ("test::level-change"), "s", nullptr,
                                                    TVX_VALIDATE_REPORT_LEVEL_WARNING);
  tvx_validate_issue_register (issue);
  auto before = make_report (reporter.get (), "test::level-change", nullptr);
  tvx_validate_issue_set_default_level (issue, TVX_VALIDATE_REPORT_LEVEL_CRITICAL);
  auto after = make_report (reporter.get (), "test::level-change", nullptr);
  // The level is copied into a report when it is created. The one made earlier stays a warning,
  // though its issue now says critical.
  EXPECT_EQ (tvx_validate_report_get_level (before.get ()), TVX_VALIDATE_REPORT_LEVEL_WARNING);
  EXPECT_EQ (tvx_validate_report_get_level (after.get ()), TVX_VALIDATE_REPORT_LEVEL_CRITICAL);
}

/* ---- levels ---- */

TEST (ReportLevel, NamesAndParsing)
{
  // Plain integers, because some of the values are no usable level: 6 is the enum's closing count
  // entry and 42 lies far outside. Both are named "unknown", like the real unknown level 4.
  const struct {
    int value;
    const char *name;
  } names[] = { { 0, "critical" }, { 1, "warning" }, { 2, "issue" }, { 3, "ignore" }, { 4, "unknown" },
                { 5, "expected" }, { 6, "unknown" }, { 42, "unknown" } };
  for (const auto &n : names)
    EXPECT_STREQ (tvx_validate_report_level_get_name (static_cast<TvxValidateReportLevel> (n.value)), n.name);

  // Parsing is narrower than naming: "expected" is a name that level 5 gives out, yet it reads
  // back as unknown. Matching is case-sensitive, and empty or null text is accepted and gives
  // unknown too.
  const struct {
    const char *name;
    TvxValidateReportLevel level;
  } parsed[] = { { "critical", TVX_VALIDATE_REPORT_LEVEL_CRITICAL }, { "warning", TVX_VALIDATE_REPORT_LEVEL_WARNING },
                 { "issue", TVX_VALIDATE_REPORT_LEVEL_ISSUE },       { "ignore", TVX_VALIDATE_REPORT_LEVEL_IGNORE },
                 { "expected", TVX_VALIDATE_REPORT_LEVEL_UNKNOWN },  { "Critical", TVX_VALIDATE_REPORT_LEVEL_UNKNOWN },
                 { "", TVX_VALIDATE_REPORT_LEVEL_UNKNOWN },          { nullptr, TVX_VALIDATE_REPORT_LEVEL_UNKNOWN } };
  // Writing a null char pointer to a stream is undefined behaviour, so the last row needs
  // str_or_null for its failure message.
  for (const auto &p : parsed)
    EXPECT_EQ (tvx_validate_report_level_from_name (p.name), p.level) << tvx::str_or_null (p.name);
}

TEST (ReportLevel, RegisteredTypesCarryTheNicks)
{
  // The class reference keeps the value table alive while its strings are compared, and is given
  // back only after the last look at them.
  GEnumClass *levels = static_cast<GEnumClass *> (g_type_class_ref (TVX_TYPE_VALIDATE_REPORT_LEVEL));
  EXPECT_STREQ (g_type_name (TVX_TYPE_VALIDATE_REPORT_LEVEL), "TvxValidateReportLevel");
  EXPECT_STREQ (g_enum_get_value (levels, 6)->value_nick, "num-entries");
  EXPECT_STREQ (g_enum_get_value (levels, 0)->value_name, "TVX_VALIDATE_REPORT_LEVEL_CRITICAL");
  g_type_class_unref (levels);
  GFlagsClass *debug = static_cast<GFlagsClass *> (g_type_class_ref (TVX_TYPE_VALIDATE_DEBUG_FLAGS));
  // With a single bit such as 32, the entry found can only be the one with exactly that value. For
  // 0, GLib returns the entry whose own value is 0.
  EXPECT_STREQ (g_flags_get_first_value (debug, 32)->value_nick, "print-criticals");
  EXPECT_STREQ (g_flags_get_first_value (debug, 0)->value_nick, "fatal-default");
  g_type_class_unref (debug);
  GFlagsClass *issue = static_cast<GFlagsClass *> (g_type_class_ref (TVX_TYPE_VALIDATE_ISSUE_FLAGS));
  EXPECT_STREQ (g_flags_get_first_value (issue, 4)->value_nick, "force-backtrace");
  g_type_class_unref (issue);
  EXPECT_STREQ (g_type_name (TVX_TYPE_VALIDATE_REPORTING_DETAILS), "TvxValidateReportingDetails");
  EXPECT_STREQ (g_type_name (TVX_TYPE_VALIDATE_ISSUE), "TvxValidateIssue");
  EXPECT_STREQ (g_type_name (TVX_TYPE_VALIDATE_REPORT), "TvxValidateReport");
}

/* ---- TVX_VALIDATE: decided once per process, so each case runs in a child ---- */

struct FlagsCase {
  // The text given to TVX_VALIDATE in the child process. Unset and empty are separate rows and
  // must lead to the same decisions.
  const char *env;    /* nullptr: unset */
  // One letter for each level value from 0 to 5, 'y' where a report of that level is printed.
  // "yynnnn" thus means criticals and warnings only.
  const char *print;  /* per level critical, warning, issue, ignore, unknown, expected */
  // Same letters and order as print, but 'y' where a report of that level is to end the process.
  const char *fatal;
};

class DebugFlags : public testing::TestWithParam<FlagsCase> {};

// Body of a death test, to be run only in a child process: it changes the environment, initialises
// the module and exits. With changed_env it initialises a second time under another value, to show
// which of the two readings counts.
[[noreturn]] void
print_decisions (const char *env, const char *changed_env)
{
  if (env)
    g_setenv ("TVX_VALIDATE", env, TRUE);
  else
    g_unsetenv ("TVX_VALIDATE");
  g_setenv ("TVX_VALIDATE_FILE", "stderr", TRUE);
  tvx_validate_report_init ();
  if (changed_env) {
    g_setenv ("TVX_VALIDATE", changed_env, TRUE);
    tvx_validate_report_init ();
  }
  auto reporter = make_test_reporter ("pad0");
  // One report serves for all levels. Its own level is overwritten in the loop, so the answers
  // depend on that field and not on the default level of its issue.
  auto report = tvx::take_ref (
      tvx_validate_report_new (tvx_validate_issue_from_id (id_of ("buffer::after-eos")), reporter.get (), "m"));
  std::string print, fatal;
  for (int level = 0; level <= 5; level++) {
    report->level = static_cast<TvxValidateReportLevel> (level);
    print += tvx_validate_report_should_print (report.get ()) ? 'y' : 'n';
    // The check only answers and does not end the process itself, so the loop reaches level 5 even
    // when level 0 is already fatal.
    fatal += tvx_validate_report_check_abort (report.get ()) ? 'y' : 'n';
  }
  // gtest matches a death test against the child's standard error, so the result must go there and
  // not to standard output.
  fprintf (stderr, "print=%s fatal=%s\n", print.c_str (), fatal.c_str ());
  exit (0);
}

TEST_P (DebugFlags, DecidePrintingAndFatality)
{
  // In this style gtest starts the test program anew for the child. A plain fork would inherit a
  // module that earlier tests have already initialised, and with it a decision on TVX_VALIDATE
  // that can no longer change.
  GTEST_FLAG_SET (death_test_style, "threadsafe");
  const auto &c = GetParam ();
  // The match may lie anywhere in the child's standard error, so other lines printed there do no
  // harm.
  std::string expected = std::string ("print=") + c.print + " fatal=" + c.fatal;
  EXPECT_EXIT (print_decisions (c.env, nullptr), testing::ExitedWithCode (0), expected);
}

// A name takes in the more severe levels too: print_warnings gives "yynnnn". Without a print_ name
// or "all" everything is printed, and without a fatal_ name or "all" nothing is fatal. Comma,
// colon, semicolon and space separate names, and an unknown one changes nothing.
INSTANTIATE_TEST_SUITE_P (
    Table, DebugFlags,
    testing::Values (FlagsCase{ nullptr, "yyyyyy", "nnnnnn" }, FlagsCase{ "", "yyyyyy", "nnnnnn" },
                     FlagsCase{ "print_criticals", "ynnnnn", "nnnnnn" },
                     FlagsCase{ "print_warnings", "yynnnn", "nnnnnn" }, FlagsCase{ "print_issues", "yyynnn", "nnnnnn" },
                     FlagsCase{ "fatal_criticals", "yyyyyy", "ynnnnn" },
                     FlagsCase{ "fatal_warnings", "yyyyyy", "yynnnn" }, FlagsCase{ "fatal_issues", "yyyyyy", "yyynnn" },
                     FlagsCase{ "all", "yyynnn", "yyynnn" },
                     FlagsCase{ "fatal_criticals,print_issues", "yyynnn", "ynnnnn" },
                     FlagsCase{ "print_criticals:fatal_warnings", "ynnnnn", "yynnnn" },
                     FlagsCase{ "fatal_issues; print_warnings", "yynnnn", "yyynnn" },
                     FlagsCase{ "bogus", "yyyyyy", "nnnnnn" }));

TEST (DebugFlagsOnce, LaterInitialisationKeepsTheFirstReading)
{
  GTEST_FLAG_SET (death_test_style, "threadsafe");
  // The two values differ in both answers. Had the second initialisation read the variable again,
  // the line would be "print=ynnnnn fatal=yyynnn".
  EXPECT_EXIT (print_decisions ("fatal_criticals", "fatal_issues,print_criticals"), testing::ExitedWithCode (0),
               "print=yyyyyy fatal=ynnnnn");
}

/* The reporting category exists once the module is up, before anything was
 * logged on it (a fresh process: nothing else ran). */
[[noreturn]] void
print_report_category ()
{
  g_setenv ("TVX_VALIDATE_FILE", "stderr", TRUE);
  tvx_validate_report_init ();
  // Only the list itself is freed afterwards, with g_slist_free; the categories in it belong to
  // the debug system. If the category is absent, no line is printed, and it is the missing text
  // that fails the test, as the exit code is 0 either way.
  GSList *all = tvx_debug_get_all_categories ();
  for (GSList *l = all; l; l = l->next) {
    auto *cat = static_cast<TvxDebugCategory *> (l->data);
    if (g_strcmp0 (tvx_debug_category_get_name (cat), "tvxvalidatereport") == 0)
      fprintf (stderr, "found: %s, colour %u\n", tvx_debug_category_get_description (cat),
               tvx_debug_category_get_color (cat));
  }
  g_slist_free (all);
  exit (0);
}

TEST (ReportCategory, ExistsOnceTheModuleIsUp)
{
  GTEST_FLAG_SET (death_test_style, "threadsafe");
  // The colour is taken from the constant, so that the test does not depend on its numeric value.
  std::string expected = "found: Tvx validate reporting, colour " + std::to_string (TVX_DEBUG_FG_YELLOW);
  EXPECT_EXIT (print_report_category (), testing::ExitedWithCode (0), expected);
}

/* ---- reports ---- */

TEST_F (ReportOutput, ReportCopiesWhatItNeeds)
{
  auto reporter = make_test_reporter ("pad0");
  auto report = make_report (reporter.get (), "buffer::after-eos", "details");
  // Renaming after the report exists shows that the report stored the name at creation: it still
  // says "pad0" below.
  tvx_validate_reporter_set_name (reporter.get (), g_strdup ("renamed"));
  // This getter and the next one return copies which the caller has to free.
  g_autofree char *name = tvx_validate_report_get_reporter_name (report.get ());
  g_autofree char *message = tvx_validate_report_get_message (report.get ());
  EXPECT_STREQ (name, "pad0");
  EXPECT_STREQ (message, "details");
  EXPECT_EQ (tvx_validate_report_get_issue_id (report.get ()), id_of ("buffer::after-eos"));
  // The level a report has until someone sets it, whatever its reporter's details say.
  EXPECT_EQ (tvx_validate_report_get_reporting_level (report.get ()), TVX_VALIDATE_SHOW_UNKNOWN);
  EXPECT_TRUE (TVX_MINI_OBJECT_FLAG_IS_SET (report.get (), TVX_MINI_OBJECT_FLAG_MAY_BE_LEAKED));
  EXPECT_NE (tvx_validate_report_get_timestamp (report.get ()), TVX_CLOCK_TIME_NONE);
  // The getter returns a new reference to the reporter, which the autoptr drops at the end of the
  // test.
  g_autoptr (GObject) back = G_OBJECT (tvx_validate_report_get_reporter (report.get ()));
  EXPECT_EQ (back, G_OBJECT (reporter.get ()));
}

TEST_F (ReportOutput, StackTracesFollowFlagsAndReporterDetails)
{
  auto unknown = make_test_reporter ("any", TVX_VALIDATE_SHOW_UNKNOWN);
  auto all = make_test_reporter ("all", TVX_VALIDATE_SHOW_ALL);
  auto monitor = make_test_reporter ("monitor", TVX_VALIDATE_SHOW_MONITOR);
  // Some builds and platforms can't produce a stack trace at all. The probe finds out, and the
  // rows that expect a trace then expect none.
  g_autofree char *probe = tvx_debug_get_stack_trace (TVX_STACK_TRACE_SHOW_FULL);
  bool traces = probe != nullptr;
  // The reporter's details come first: with SHOW_MONITOR neither a critical level nor a forced
  // backtrace yields a trace. Otherwise a critical gets one unless its issue forbids it, and a
  // lesser level gets one when its issue forces it.
  const struct {
    TvxValidateReporter *reporter;
    const char *issue;
    bool traced;
  } cases[] = {
    { unknown.get (), "buffer::wrong-flow-return", traces },  /* critical */
    { unknown.get (), "buffer::after-eos", false },           /* issue, not fatal */
    { unknown.get (), "scenario::execution-error", false },   /* no-backtrace */
    { all.get (), "g-log::warning", traces },                 /* force-backtrace */
    { monitor.get (), "g-log::warning", false },              /* the reporter's details forbid it */
    { monitor.get (), "buffer::wrong-flow-return", false },
  };
  for (const auto &c : cases) {
    // Built directly and not with make_report, which would remove the very trace this test looks
    // at.
    auto report = tvx::take_ref (
        tvx_validate_report_new (tvx_validate_issue_from_id (id_of (c.issue)), c.reporter, nullptr));
    EXPECT_EQ (report->trace != nullptr, c.traced) << c.issue << " on " << tvx_validate_reporter_get_name (c.reporter);
  }
}

TEST_F (ReportOutput, ShadowsAreKeptOncePerReporter)
{
  auto up = make_test_reporter ("up");
  auto down = make_test_reporter ("down");
  auto master = make_report (up.get (), "buffer::after-eos", nullptr);
  auto shadow = make_report (down.get (), "buffer::after-eos", nullptr);
  auto again = make_report (down.get (), "buffer::after-eos", nullptr);
  EXPECT_TRUE (tvx_validate_report_set_master_report (shadow.get (), master.get ()));
  // Both calls succeed, but the second shadow comes from a reporter that is already listed and is
  // not added again. The return value therefore tells that the master accepts shadows, not that
  // its list grew.
  EXPECT_TRUE (tvx_validate_report_set_master_report (again.get (), master.get ()));
  EXPECT_EQ (g_list_length (master->shadow_reports), 1u);
  EXPECT_EQ (shadow->master_report, master.get ());

  auto shown = make_report (up.get (), "buffer::after-eos", nullptr);
  // A report that is to be shown in full takes no shadows. The refused one is left without a
  // master, and the list of the other stays empty.
  tvx_validate_report_set_reporting_level (shown.get (), TVX_VALIDATE_SHOW_ALL);
  auto refused = make_report (down.get (), "buffer::after-eos", nullptr);
  EXPECT_FALSE (tvx_validate_report_set_master_report (refused.get (), shown.get ()));
  EXPECT_EQ (refused->master_report, nullptr);
  EXPECT_EQ (shown->shadow_reports, nullptr);
}

// Shadows don't print reports of their own here. Their reporters join the master's in the
// "Detected on" list, the master's first.
TEST_F (ReportOutput, LayoutWithShadowsAndAMultiLineMessage)
{
  auto up = make_test_reporter ("videodec:src");
  auto down = make_test_reporter ("queue:sink");
  auto master = make_report (up.get (), "buffer::after-eos", "first\nsecond\nthird");
  auto shadow = make_report (down.get (), "buffer::after-eos", nullptr);
  tvx_validate_report_set_master_report (shadow.get (), master.get ());
  tvx_validate_report_printf (master.get ());
  // Fixed order: heading, reporters, details, description, then one blank line that ends the
  // report.
  EXPECT_EQ (output (), "     issue : buffer was received after EOS\n" + W12 + " Detected on <videodec:src, queue:sink>\n"
                            + W12 + " Details : first\n" + W21 + "second\n" + W21 + "third\n" + W12
                            + " Description : a pad shouldn't receive any more buffers after it gets EOS\n\n");
}

TEST_F (ReportOutput, LayoutWithoutMessageOrDescription)
{
  auto reporter = make_test_reporter ("pipeline0");
  // This issue is critical, so it might carry a trace; make_report has removed it. With neither
  // message nor description, both of those lines are left out entirely.
  auto report = make_report (reporter.get (), "runtime::error-on-bus", nullptr);
  tvx_validate_report_printf (report.get ());
  EXPECT_EQ (output (), "  critical : We got an ERROR message on the bus\n" + W12 + " Detected on <pipeline0>\n\n");
}

TEST_F (ReportOutput, LayoutOfRepeatsTraceAndAnUnknownLevel)
{
  auto reporter = make_test_reporter ("sink");
  auto report = make_report (reporter.get (), "event::caps-duplicate", "once");
  auto repeat = make_report (reporter.get (), "event::caps-duplicate", "twice\nindeed");
  auto silent = make_report (reporter.get (), "event::caps-duplicate", nullptr);
  // Each repeat adds a "Details" line of its own under the first one. The silent repeat has no
  // message and adds nothing to the output.
  tvx_validate_report_add_repeated_report (report.get (), repeat.get ());
  tvx_validate_report_add_repeated_report (report.get (), silent.get ());
  // Allocated with g_strdup because the report owns its trace and releases it with g_free. Each
  // line of it is printed with an indent of 15 spaces.
  report->trace = g_strdup ("#0 main\n#1 start");
  // No enumerator has the value 9, so it is copied in as bytes and not assigned through a cast.
  // This needs the enum to be as wide as a gint. The printed level falls back to "unknown".
  const gint nine = 9; /* as a C caller may store it */
  memcpy (&report->level, &nine, sizeof nine);
  tvx_validate_report_printf (report.get ());
  EXPECT_EQ (output (), "   unknown : received the same caps twice\n" + W12 + " Detected on <sink>\n" + W12
                            + " Details : once\n" + W12 + " Details : twice\n" + W21 + "indeed\n" + W12
                            + " backtrace :\n" + std::string (15, ' ') + "#0 main\n" + std::string (15, ' ')
                            + "#1 start\n\n");
}

TEST_F (ReportOutput, DotfileLineFollowsTheDumpVariables)
{
  auto reporter = make_test_reporter ("pipeline0");
  auto report = make_report (reporter.get (), "runtime::error-on-bus", nullptr);
  // Set by hand in place of a real dump. The report only stores the bare name; directory or URL
  // and the ".dot" ending are added when it is printed.
  report->dotfile_name = g_strdup ("0.00.01-validate-report");
  // The URL wins when both variables are set, and with neither the line says why there is no file.
  // The same report is printed for every row, so the variables must be read at each print.
  const struct {
    const char *url, *dir, *line;
  } cases[] = {
    { nullptr, nullptr, " dotfile : no dotfile produced as TVX_DEBUG_DUMP_DOT_DIR is not set.\n" },
    { nullptr, "/tmp/dots", " dotfile : /tmp/dots/0.00.01-validate-report.dot\n" },
    { "http://ci/dots", "/tmp/dots", " dotfile : http://ci/dots/0.00.01-validate-report.dot\n" },
  };
  for (const auto &c : cases) {
    if (c.url)
      g_setenv ("TVX_VALIDATE_DEBUG_DUMP_DOT_URL", c.url, TRUE);
    if (c.dir)
      g_setenv ("TVX_DEBUG_DUMP_DOT_DIR", c.dir, TRUE);
    tvx_validate_report_printf (report.get ());
    // Both variables are cleared after every row, so that a row sees only what it sets itself and
    // later tests see neither.
    g_unsetenv ("TVX_VALIDATE_DEBUG_DUMP_DOT_URL");
    g_unsetenv ("TVX_DEBUG_DUMP_DOT_DIR");
    EXPECT_EQ (output (), "  critical : We got an ERROR message on the bus\n" + W12 + " Detected on <pipeline0>\n"
                              + W12 + c.line + "\n");
  }
}

TEST_F (ReportOutput, PiecesPrintOnTheirOwn)
{
  auto reporter = make_test_reporter ("src");
  auto report = make_report (reporter.get (), "buffer::before-segment", "pts 0");
  // The pieces don't depend on each other or on an order; here the description comes before the
  // details, unlike in a full report. None of them adds the closing blank line.
  tvx_validate_report_print_level (report.get ());
  tvx_validate_report_print_description (report.get ());
  tvx_validate_report_print_details (report.get ());
  tvx_validate_report_print_detected_on (report.get ());
  EXPECT_EQ (output (), "   warning : buffer was received before a segment\n" + W12
                            + " Description : in push mode, a segment event must be received before a buffer\n"
                            + W12 + " Details : pts 0\n" + W12 + " Detected on <src>\n");
}

TEST_F (ReportOutput, NullTextsPrintAsNull)
{
  auto reporter = make_test_reporter (nullptr);
  auto report = make_report (reporter.get (), "runtime::error-on-bus", nullptr);
  tvx_validate_report_print_detected_on (report.get ());
  // The cast makes the variadic argument a real char pointer, as "%s" requires. A null one is
  // printed as "(null)", just like the missing reporter name above.
  tvx_validate_printf (nullptr, "<%s>\n", static_cast<const char *> (nullptr));
  EXPECT_EQ (output (), W12 + " Detected on <(null)>\n<(null)>\n");
}

// The texts are compared whole, so the order of the keys and the compact form without spaces are
// part of what is checked.
TEST_F (ReportOutput, SerialisedReport)
{
  auto reporter = make_test_reporter ("pad0");
  auto quiet = make_report (reporter.get (), "buffer::after-eos", nullptr);
  auto loud = make_report (reporter.get (), "buffer::after-eos", "a \"b\"");
  // "expected" can't be parsed back from its name, but it must still be written by name.
  loud->level = TVX_VALIDATE_REPORT_LEVEL_EXPECTED;
  JsonNode *node = tvx::validate::report_to_json (quiet.get ());
  g_autofree char *quiet_text = json_to_string (node, FALSE);
  json_node_unref (node);
  node = tvx::validate::report_to_json (loud.get ());
  g_autofree char *loud_text = json_to_string (node, FALSE);
  json_node_unref (node);
  // The generic route through the boxed type has to give the same object as the direct call, so
  // code that knows only the type can serialise a report.
  g_autoptr (JsonNode) boxed = json_boxed_serialize (TVX_TYPE_VALIDATE_REPORT, quiet.get ());
  g_autofree char *boxed_text = json_to_string (boxed, FALSE);
  EXPECT_STREQ (boxed_text, quiet_text);
  // A missing message becomes a JSON null and not an empty string, so a reader can tell the two
  // apart.
  EXPECT_STREQ (quiet_text, "{\"type\":\"report\",\"issue-id\":\"buffer::after-eos\",\"summary\":\"buffer was received "
                            "after EOS\",\"level\":\"issue\",\"detected-on\":\"pad0\",\"details\":null}");
  EXPECT_STREQ (loud_text, "{\"type\":\"report\",\"issue-id\":\"buffer::after-eos\",\"summary\":\"buffer was received "
                           "after EOS\",\"level\":\"expected\",\"detected-on\":\"pad0\",\"details\":\"a \\\"b\\\"\"}");
}

/* ---- fatal exits ---- */

void
print_to_stderr (const char *text)
{
  fputs (text, stderr);
}

// An exit status keeps only the low 8 bits, so -18 arrives as 256 - 18 = 238.
TEST (FatalExit, AbortPrintsBailOutAndExitsWithMinus18)
{
  GTEST_FLAG_SET (death_test_style, "threadsafe");
  EXPECT_EXIT (
      {
        g_set_print_handler (print_to_stderr);
        tvx_validate_abort ("Unused config: %s (%d)", "core, verbosity=(int)2;", 7);
      },
      testing::ExitedWithCode (238), "^Bail out! Unused config: core, verbosity=\\(int\\)2; \\(7\\)\n$");
}

/* ---- action layouts ---- */

TEST (ActionLayout, ExecutionPrefixGrowsWithNesting)
{
  // The outermost level has no arrow. Below it, the arrow follows 1, 2 and 4 spaces for levels 1,
  // 2 and 3, so the first step widens the indent by one and the next by two.
  EXPECT_EQ (tvx::validate::action_prefix (0), "Executing ");
  EXPECT_EQ (tvx::validate::action_prefix (1), " \u21b3 Executing ");
  EXPECT_EQ (tvx::validate::action_prefix (2), "  \u21b3 Executing ");
  EXPECT_EQ (tvx::validate::action_prefix (3), "    \u21b3 Executing ");
}

TEST (ActionLayout, TypeDocumentation)
{
  tvx::validate::ActionTypeDoc doc;
  doc.name = "seek";
  doc.description = "Seeks into the stream.";
  doc.implementer_namespace = "core";
  // Given in the order rate, start, flags, so that sorting has something to do. Between them they
  // cover a default value, a list of variables and an empty description.
  doc.parameters = {
    { "rate", "The rate value of the seek", false, "double", "", "1.0" },
    { "start", "The starting value of the seek", true, "double,string",
      "`position`: The current position in the stream\n`duration`: The duration of the stream", std::nullopt },
    { "flags", "", true, "string", "", std::nullopt },
  };
  // The empty description of flags is replaced by a placeholder, and the variables of start become
  // one bullet for each line of their text. A "Default" line appears only for rate, which has one.
  const std::string params_block =
      "\n\n#### `flags` (_mandatory_)\n\n__No description__\n\n**Possible types**: `string`\n\n---"
      "\n\n#### `start` (_mandatory_)\n\nThe starting value of the seek\n\n**Possible variables**:\n\n"
      "  * `position`: The current position in the stream\n\n  * `duration`: The duration of the stream"
      "\n\n**Possible types**: `double,string`\n\n---"
      "\n\n#### `rate` (_optional_)\n\nThe rate value of the seek\n\n**Possible types**: `double`"
      "\n\n**Default**: 1.0\n\n---";
  // These two are added after the type's own parameters, although the doc never lists them. Only
  // playback-time shows up in the usage snippet as well.
  const std::string implicit_blocks =
      "\n\n#### `playback-time` (_optional_)\n\nThe playback time at which the action will be executed"
      "\n\n**Possible variables**:\n\n  * `position`: The current position in the stream\n\n"
      "  * `duration`: The duration of the stream\n\n**Possible types**: `double,string`\n\n**Default**: 0.0\n\n---"
      "\n\n#### `on-message` (_optional_)\n\nSpecify on what message type the action will be executed.\n"
      " If both 'playback-time' and 'on-message' is specified, the action will be executed\n on whatever happens first."
      "\n\n**Possible types**: `string`\n\n---";
  // In the snippet mandatory parameters stand bare and optional ones in square brackets, and the
  // last one closes with a semicolon.
  EXPECT_EQ (tvx::validate::format_action_type_doc (doc),
             "\n## seek\n\n\n``` validate-scenario\nseek,\n    flags=(string),\n    start=(double,string),"
             "\n    [rate=(double)],\n    [playback-time=(double,string)];\n```\n\nSeeks into the stream."
             "\n\n**Implementer namespace**: core\n\n### Parameters"
                 + params_block + implicit_blocks);
  /* Sorted in place: mandatory first, then by name. */
  EXPECT_EQ (doc.parameters[0].name, "flags");
  // The formatter sorts the caller's own vector, so code that goes on using the doc must not rely
  // on the order in which it filled the parameters.
  EXPECT_EQ (doc.parameters[2].name, "rate");
}

TEST (ActionLayout, ConfigTypesAndHiddenTypes)
{
  // Being optional is described in a column layout with 32 spaces of indent, unlike the headed
  // blocks of other parameters. It also takes the place of the "No Parameters" line.
  const std::string optional_block =
      "\n     optional                   : Don't raise an error if this action hasn't been executed or failed\n"
      + std::string (32, ' ') + "  ### Possible types:\n" + std::string (32, ' ') + "    boolean\n"
      + std::string (32, ' ') + "  Default: false";
  // A config type gets no implicit parameters, neither playback-time nor on-message, so its
  // snippet has nothing between the comma and the semicolon.
  const std::string head = "\n## set-debug\n\n\n``` validate-scenario\nset-debug,;\n```\n\nChanges thresholds."
                           "\n\n**Implementer namespace**: core"
                           "\n * Is config action (meaning it will be executing right at the beginning of the "
                           "execution of the pipeline)";
  tvx::validate::ActionTypeDoc config;
  config.name = "set-debug";
  config.description = "Changes thresholds.";
  config.implementer_namespace = "core";
  config.is_config = true;
  EXPECT_EQ (tvx::validate::format_action_type_doc (config), head + "\n\n  ### No Parameters");
  config.can_be_optional = true;
  EXPECT_EQ (tvx::validate::format_action_type_doc (config), head + optional_block);

  tvx::validate::ActionTypeDoc plain;
  plain.name = "stop";
  plain.description = "Stops.";
  plain.implementer_namespace = "core";
  // An ordinary type without parameters still lists the implicit ones, and "No Parameters" follows
  // them because it speaks of the type's own. Checking both ends is enough, as the test above
  // covers the middle.
  std::string text = tvx::validate::format_action_type_doc (plain);
  EXPECT_TRUE (g_str_has_prefix (text.c_str (), "\n## stop\n\n\n``` validate-scenario\nstop,\n    [playback-time=(double,string)];\n```"));
  EXPECT_TRUE (g_str_has_suffix (text.c_str (), "whatever happens first.\n\n**Possible types**: `string`\n\n---\n\n  ### No Parameters")) << text;

  tvx::validate::ActionTypeDoc hidden;
  // A name that starts with "priv_" yields an empty text instead of documentation.
  hidden.name = "priv_check-action-type-calls";
  EXPECT_EQ (tvx::validate::format_action_type_doc (hidden), "");
}

TEST (ActionLayout, ExecutionLineListsVisibleFields)
{
  // The repeat count and the field with double underscores must not show up in the line. The start
  // value, a uint64 of 1000000000 nanoseconds, is printed as the time 0:00:01.000000000.
  g_autoptr (TvxStructure) s = tvx_structure_new_from_string (
      "seek, start=(uint64)1000000000, flags=accurate+flush, rate=(double)0.5, repeat=2, __lineno__=3;");
  ASSERT_NE (s, nullptr);
  tvx::validate::ActionInfo info;
  info.type_name = "seek";
  info.filename = "a.scenario";
  info.lineno = 3;
  info.structure = s;
  EXPECT_EQ (tvx::validate::format_action_line (info), "`seek` at a.scenario:3(no scenario) ( \n    - start=0:00:01.000000000"
                                                       "\n    - flags=accurate+flush\n    - rate=0.5\n )\n");
  info.scenario_name = "main";
  // Nesting moves the fields and the closing bracket to the right by the same amount: at level 2
  // they go from 4 to 7 spaces and from 1 to 4.
  info.nesting_level = 2;
  info.repeat = 3;
  info.current_repeat = 1;
  // Name, current and total count combine to "[i=1/3]".
  info.range_name = "i";
  EXPECT_EQ (tvx::validate::format_action_line (info), "`seek` at a.scenario:3(main) [i=1/3] ( \n       - start=0:00:01.000000000"
                                                       "\n       - flags=accurate+flush\n       - rate=0.5\n    )\n");
  g_autoptr (TvxStructure) empty = tvx_structure_new_from_string ("stop, __filename__=s.scenario;");
  tvx::validate::ActionInfo bare;
  bare.type_name = "stop";
  bare.filename = "s.scenario";
  bare.lineno = 9;
  // Without a repeat count the range name is ignored. The only field of the structure is hidden,
  // so the brackets close on the same line.
  bare.range_name = "unused";
  bare.structure = empty;
  EXPECT_EQ (tvx::validate::format_action_line (bare), "`stop` at s.scenario:9(no scenario) ( )\n");
}

// The location comes from the structure's own __filename__ and __lineno__ fields, and the
// __debug__ text follows the message. The process ends inside the call, so the structure is never
// released.
TEST (FatalExit, ErrorStructureNamesFileAndLine)
{
  GTEST_FLAG_SET (death_test_style, "threadsafe");
  EXPECT_EXIT (
      {
        g_set_print_handler (print_to_stderr);
        TvxStructure *s = tvx_structure_new_from_string ("seek, start=x, __filename__=/tmp/a.scenario, __lineno__=7;");
        tvx_structure_set (s, "__debug__", G_TYPE_STRING, "> 7| seek, start=x\n", nullptr);
        tvx_validate_error_structure (s, "Could not get %s from '%s'", "start", "100% x");
      },
      testing::ExitedWithCode (238),
      "^Bail out! ERROR: /tmp/a.scenario:7: Could not get start from '100% x'\n> 7\\| seek, start=x\n\n\n$");
  // Without a source the location falls back to "Unknown" and -1. No debug text is printed, and a
  // null argument still shows as "(null)".
  EXPECT_EXIT (
      {
        g_set_print_handler (print_to_stderr);
        tvx_validate_error_structure (nullptr, "no file %s", static_cast<const char *> (nullptr));
      },
      testing::ExitedWithCode (238), "^Bail out! ERROR: Unknown:-1: no file \\(null\\)\n\n\n$");
}

/* Stand-ins for actions and action types, recognised by address. */
struct FakeAction {
  int nesting_level;
  // Remembers that the action was announced, and is set by the hook below.
  bool printed;
};
// The two nesting levels give the two kinds of prefix, without and with the arrow.
FakeAction fake_actions[2] = { { 0, false }, { 1, false } };
struct FakeType {
  const char *name;
};
// One ordinary name and one with the "priv_" prefix, whose documentation stays empty.
FakeType fake_types[2] = { { "wait" }, { "priv_hidden" } };

bool
fake_is_action (gpointer source) noexcept
{
  // Only the address is compared and nothing is read through it, so a pointer to any other kind of
  // object can be asked about.
  return source == &fake_actions[0] || source == &fake_actions[1];
}

bool
fake_test_and_set_printed (gpointer action) noexcept
{
  // Returns the old value while setting the flag: false on the first call, which lets the action
  // print, and true on every later one.
  return std::exchange (static_cast<FakeAction *> (action)->printed, true);
}

void
fake_describe_action (gpointer action, tvx::validate::ActionInfo *info) noexcept
{
  // The structure is left unset, which is why these actions print with empty brackets.
  info->type_name = "wait";
  info->filename = "w.scenario";
  info->lineno = 4;
  info->debug = "> 4| wait\n";
  info->nesting_level = static_cast<FakeAction *> (action)->nesting_level;
}

bool
fake_is_action_type (gpointer source) noexcept
{
  return source == &fake_types[0] || source == &fake_types[1];
}

void
fake_describe_action_type (gpointer type, tvx::validate::ActionTypeDoc *doc) noexcept
{
  // No parameters are filled in, so the documentation ends with the "No Parameters" line.
  doc->name = static_cast<FakeType *> (type)->name;
  doc->description = "Waits.";
  doc->implementer_namespace = "core";
}

// The functions are matched to the hooks by position, so their order must follow the members of
// ActionHooks. At namespace scope, the table outlives every test that installs it.
const tvx::validate::ActionHooks fake_hooks = { fake_is_action, fake_test_and_set_printed, fake_describe_action,
                                                fake_is_action_type, fake_describe_action_type };

class ActionSources : public ReportOutput {
protected:
  void SetUp () override
  {
    // The base version has to be called by hand, or the output of an earlier test would be read as
    // this one's.
    ReportOutput::SetUp ();
    tvx::validate::set_action_hooks (&fake_hooks);
    // The fake actions are shared by the whole program, and one that was printed in an earlier
    // test would stay silent here.
    for (auto &a : fake_actions)
      a.printed = false;
  }
  // Takes the hooks away again, so that later suites run without the fake actions and types.
  void TearDown () override { tvx::validate::set_action_hooks (nullptr); }
};

// Both entry points use the same flag, so the second call on each action prints nothing. A null
// message makes print_action write the described action line itself, after the prefix for nesting
// level 1.
TEST_F (ActionSources, ActionsPrintOnceWithTheirPrefix)
{
  tvx_validate_printf (&fake_actions[0], "%s\n", "first");
  tvx_validate_printf (&fake_actions[0], "%s\n", "again");
  tvx_validate_print_action (reinterpret_cast<TvxValidateAction *> (&fake_actions[1]), nullptr);
  tvx_validate_print_action (reinterpret_cast<TvxValidateAction *> (&fake_actions[1]), nullptr);
  EXPECT_EQ (output (), "Executing first\n \u21b3 Executing `wait` at w.scenario:4(no scenario) ( )\n");
}

TEST_F (ActionSources, ActionTypesPrintTheirDocumentation)
{
  // For a private type the whole call is silent: not even the formatted text is printed.
  tvx_validate_printf (&fake_types[1], "%s", "after");
  EXPECT_EQ (output (), "");
  // For an ordinary type the text comes after the documentation, and this newline is the last
  // character of the output.
  tvx_validate_printf (&fake_types[0], "%s", "\n");
  std::string text = output ();
  EXPECT_TRUE (g_str_has_prefix (text.c_str (), "\n## wait\n\n\n``` validate-scenario\nwait,")) << text;
  EXPECT_TRUE (g_str_has_suffix (text.c_str (), "\n\n  ### No Parameters\n")) << text;
}

// The child runs the fixture's set-up too, so the hooks are installed there. They let the call
// recognise the action and take the file, line and debug text from its description instead of from
// structure fields.
TEST_F (ActionSources, ErrorOnAnActionNamesItsLocation)
{
  GTEST_FLAG_SET (death_test_style, "threadsafe");
  EXPECT_EXIT (
      {
        g_set_print_handler (print_to_stderr);
        tvx_validate_error_structure (&fake_actions[0], "bad %s", "wait");
      },
      testing::ExitedWithCode (238), "^Bail out! ERROR: w.scenario:4: bad wait\n> 4\\| wait\n\n\n$");
}

} // namespace
