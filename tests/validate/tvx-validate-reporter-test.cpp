/* The reporter interface: filing with interception and repeats, texts with
 * "%" in them, action reports, fatal reports, and GLib log capture. */
#include <gtest/gtest.h>
#include <tvx/validate/tvx-validate-report-private.hh>
#include <tvx/validate/tvx-validate-reporter.h>
#include <tvx/validate/tvx-validate-runner.h>
#include <tvx/validate/validate.h>

#include "validate/validate-test-child.hh"
#include "validate/validate-test-fixture.hh"
#include "validate/validate-test-reporter.hh"

#include <tvx/tvx-debug.h>
#include <tvx/tvx-structure.h>

#include <glib/gstdio.h>

#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using vtest::id_of;
using vtest::read_file;

/* The library is up with its output in a file of the test's own. */
class Reporter : public testing::Test {
protected:
  // Runs once for the whole suite. The variables are cleared before tvx_validate_init(), so
  // settings from the caller's environment are not there when the library starts.
  static void SetUpTestSuite ()
  {
    out_.open ("tvx-validate-reporter");
    vtest::unset_env ({ "TVX_VALIDATE", "TVX_VALIDATE_SERVER", "TVX_VALIDATE_REPORTING_DETAILS" });
    tvx_validate_init ();
  }

  // The library goes down first, while its output file is still open.
  static void TearDownTestSuite ()
  {
    tvx_validate_deinit ();
    out_.close ();
  }

  // The file is shared by the tests of the suite, so each one marks its start there before its
  // body runs.
  void SetUp () override { out_.mark (); }

  std::string output () { return out_.fresh (); }

  static inline vtest::OutputFile out_;
};

// Four reports are filed but only two distinct issue ids, so both the reporter and its runner end
// up with two. The first message of an id is the one that stays: "one", not "three".
TEST_F (Reporter, RepeatsAreStoredOnceAndGivenToTheRunnerOnce)
{
  auto runner = tvx::take_ref (tvx_validate_runner_new ());
  auto pad = make_test_reporter ("pad", TVX_VALIDATE_SHOW_MONITOR);
  tvx_validate_reporter_set_runner (pad.get (), runner.get ());
  for (const char *m : { "one", "two", "three" })
    tvx_validate_report (pad.get (), id_of ("buffer::after-eos"), "%s", m);
  tvx_validate_report (pad.get (), id_of ("buffer::before-segment"), "other");

  EXPECT_EQ (tvx_validate_reporter_get_reports_count (pad.get ()), 2);
  TvxValidateReport *stored = tvx_validate_reporter_get_report (pad.get (), id_of ("buffer::after-eos"));
  ASSERT_NE (stored, nullptr);
  EXPECT_STREQ (stored->message, "one");
  /* at details "monitor" repeats are not kept */
  EXPECT_EQ (stored->repeated_reports, nullptr);
  // The caller owns the list and a reference on each report in it, so both are released together.
  GList *kept = tvx_validate_runner_get_reports (runner.get ());
  EXPECT_EQ (g_list_length (kept), 2u);
  g_list_free_full (kept, reinterpret_cast<GDestroyNotify> (tvx_validate_report_unref));

  // Purging empties the reporter itself: the count drops to 0 and a lookup by id finds nothing.
  tvx_validate_reporter_purge_reports (pad.get ());
  EXPECT_EQ (tvx_validate_reporter_get_reports_count (pad.get ()), 0);
  EXPECT_EQ (tvx_validate_reporter_get_report (pad.get (), id_of ("buffer::after-eos")), nullptr);
}

// The reporter has the same "monitor" details as in the test before, yet the repeat is kept, so
// here the issue decides. "a" is the stored report, and "b" hangs in its list, which therefore has
// length 1.
TEST_F (Reporter, FullDetailsIssuesKeepEveryRepeat)
{
  auto pad = make_test_reporter ("pad", TVX_VALIDATE_SHOW_MONITOR);
  tvx_validate_reporter_report_simple (pad.get (), id_of ("scenario::execution-error"), "a");
  tvx_validate_reporter_report_simple (pad.get (), id_of ("scenario::execution-error"), "b");
  TvxValidateReport *stored = tvx_validate_reporter_get_report (pad.get (), id_of ("scenario::execution-error"));
  ASSERT_NE (stored, nullptr);
  ASSERT_EQ (g_list_length (stored->repeated_reports), 1u);
  EXPECT_STREQ (static_cast<TvxValidateReport *> (stored->repeated_reports->data)->message, "b");
}

TEST_F (Reporter, DroppedReportsAreNotStored)
{
  auto pad = make_test_reporter ("pad");
  // The cast works on the same instance, seen as the test's own type instead of the interface. The
  // fate has to be set before the report is filed.
  reinterpret_cast<TestReporter *> (pad.get ())->fate = TVX_VALIDATE_REPORTER_DROP;
  tvx_validate_report (pad.get (), id_of ("buffer::after-eos"), "gone");
  EXPECT_EQ (tvx_validate_reporter_get_reports_count (pad.get ()), 0);
}

TEST_F (Reporter, RunnerLinkIsWeakAndNotified)
{
  auto pad = make_test_reporter ("pad");
  int notified = 0;
  // Connected swapped, so the handler gets the counter as its first argument. The unary plus turns
  // the lambda into a plain function pointer, which G_CALLBACK can cast.
  g_signal_connect_swapped (pad.get (), "notify::validate-runner", G_CALLBACK (+[] (int *n) { (*n)++; }),
                            &notified);
  {
    auto runner = tvx::take_ref (tvx_validate_runner_new ());
    tvx_validate_reporter_set_runner (pad.get (), runner.get ());
    // The getter hands out a reference of its own. It must be dropped inside the block, or the
    // runner would outlive it and the null check further down would fail.
    auto back = tvx::take_ref (tvx_validate_reporter_get_runner (pad.get ()));
    EXPECT_EQ (back.get (), runner.get ());
    /* set at construction through the interface's property */
    auto made = tvx::take_ref (TVX_VALIDATE_REPORTER (
        g_object_new (test_reporter_get_type (), "validate-runner", runner.get (), nullptr)));
    TvxValidateRunner *read = nullptr;
    g_object_get (made.get (), "validate-runner", &read, nullptr);
    EXPECT_EQ (read, runner.get ());
    // g_object_get() also gave a reference, and it too would keep the runner alive past the block.
    g_clear_object (&read);
  }
  // Just one notification: from setting the runner on this pad. Constructing the other reporter
  // does not count here, and neither does the runner going away.
  EXPECT_EQ (notified, 1);
  /* the runner is gone: reports are still stored */
  EXPECT_EQ (tvx_validate_reporter_get_runner (pad.get ()), nullptr);
  tvx_validate_report (pad.get (), id_of ("buffer::after-eos"), "x");
  EXPECT_EQ (tvx_validate_reporter_get_reports_count (pad.get ()), 1);
}

/* ---- texts with "%" are never read as formats ---- */

std::mutex log_lock;
// Guarded by log_lock, because a log function can be called from whichever thread logs.
std::vector<std::string> validate_lines;

// Keeps the text of messages in the "validate" category and passes over those of other categories,
// so the test can look for whole lines.
void
capture_log_cb (TvxDebugCategory *category, TvxDebugLevel, const gchar *, const gchar *, gint, GObject *,
                TvxDebugMessage *message, gpointer) noexcept
{
  if (g_strcmp0 (tvx_debug_category_get_name (category), "validate") != 0)
    return;
  std::scoped_lock guard (log_lock);
  validate_lines.push_back (tvx::to_string (tvx_debug_message_get (message)));
}

TEST_F (Reporter, NamesAndMessagesWithPercentSignsAreLoggedAsTheyAre)
{
  // The default log function is out while the test captures, and is added back below, so that
  // later tests log as before.
  tvx_debug_remove_log_function (nullptr);
  tvx_debug_add_log_function (capture_log_cb, nullptr, nullptr);
  tvx_debug_set_threshold_for_name ("validate", TVX_LEVEL_LOG);
  tvx_debug_set_active (TRUE);

  // Read as a format, "%s" would take an argument that is not there and "%n" would write through
  // one. Name and message both carry them, so either being used as a format would show.
  auto pad = make_test_reporter ("pad%s%n%s");
  tvx_validate_reporter_report_simple (pad.get (), id_of ("buffer::after-eos"), "100%s%n");
  tvx_validate_reporter_report_simple (pad.get (), id_of ("buffer::before-segment"), nullptr);

  tvx_debug_unset_threshold_for_name ("validate");
  tvx_debug_remove_log_function (capture_log_cb);
  tvx_debug_add_log_function (tvx_debug_log_default, nullptr, nullptr);

  std::string eos = "<pad%s%n%s> " + std::to_string (id_of ("buffer::after-eos"))
                    + " (issue) : buffer: buffer was received after EOS : 100%s%n";
  std::string segment = "<pad%s%n%s> " + std::to_string (id_of ("buffer::before-segment"))
                        + " (warning) : buffer: buffer was received before a segment : (null)";
  // The capture function is already removed at this point. Were it still in place, a "validate"
  // line logged by the lookup below would lock this mutex a second time on the same thread.
  std::scoped_lock guard (log_lock);
  EXPECT_NE (std::find (validate_lines.begin (), validate_lines.end (), eos), validate_lines.end ());
  EXPECT_NE (std::find (validate_lines.begin (), validate_lines.end (), segment), validate_lines.end ());
  TvxValidateReport *stored = tvx_validate_reporter_get_report (pad.get (), id_of ("buffer::before-segment"));
  ASSERT_NE (stored, nullptr);
  // A null message is stored as null; the "(null)" exists only in the logged line.
  EXPECT_EQ (stored->message, nullptr);
}

/* An action for the action report: what the scenario module would say of it. */
struct FakeAction {
  int mark;
};
// Recognized by its address alone, which is why the test can pass it off as a TvxValidateAction.
FakeAction fake_action;
// Owned by the test, which creates it before the hooks are set and frees it after they are
// removed; the description only lends it out.
TvxStructure *fake_structure;

bool
is_fake_action (gpointer source) noexcept
{
  return source == &fake_action;
}

// Fills in what the report prints about the action: file and line become "seek%s%n.scenario:12",
// current_repeat 2 of repeat 3 becomes "(repeat: 2/3)", and the debug text is the second line as
// it stands.
void
describe_fake_action (gpointer, tvx::validate::ActionInfo *info) noexcept
{
  info->type_name = "seek";
  info->filename = "seek%s%n.scenario";
  info->lineno = 12;
  info->repeat = 3;
  info->current_repeat = 2;
  info->nesting_level = 1;
  info->structure = fake_structure;
  info->debug = "  12| seek, start=50%";
}

// The slots are filled by position: the first tells whether a pointer is an action, the third
// describes it. The rest stay null.
const tvx::validate::ActionHooks fake_action_hooks = { is_fake_action, nullptr, describe_fake_action, nullptr,
                                                       nullptr };

TEST_F (Reporter, ActionReportsCarryTheActionsPlaceAndPrintAnErrorBlock)
{
  fake_structure = tvx_structure_new_from_string ("seek, start=(double)1.5");
  tvx::validate::set_action_hooks (&fake_action_hooks);
  auto scenario = make_test_reporter ("scenario");
  // The format is expanded once, to "failed: got 10%d"; the "%d" that came in with the argument
  // must survive the later steps unread.
  tvx_validate_report_action (scenario.get (), reinterpret_cast<TvxValidateAction *> (&fake_action),
                              id_of ("scenario::execution-error"), "failed: %s", "got 10%d");
  tvx::validate::set_action_hooks (nullptr);
  tvx_structure_free (fake_structure);

  const char *details = "\n> seek%s%n.scenario:12 (repeat: 2/3)\n"
                        "  12| seek, start=50%\n"
                        "       |-> seek, start=(double)1.5;\n"
                        "       >\n"
                        "       > failed: got 10%d";
  TvxValidateReport *stored = tvx_validate_reporter_get_report (scenario.get (), id_of ("scenario::execution-error"));
  ASSERT_NE (stored, nullptr);
  EXPECT_STREQ (stored->message, details);

  std::string mark, end;
  // Colours depend on what stderr supports, so the expected text is built from the same question.
  // Without colour both strings stay empty and the prefix is just "  > ".
  if (g_log_writer_supports_color (fileno (stderr))) {
    tvx::CharPtr red (tvx_debug_construct_term_color (TVX_DEBUG_FG_RED));
    mark = red.get ();
    end = "\033[0m";
  }
  std::string block = "  " + mark + "> Error" + end + ":\n";
  // The lines of the stored message, each behind the block's own prefix, so the first reads "  > >
  // seek%s%n.scenario:12 (repeat: 2/3)" when there is no colour.
  for (const char *line : { "> seek%s%n.scenario:12 (repeat: 2/3)", "  12| seek, start=50%",
                            "       |-> seek, start=(double)1.5;", "       >", "       > failed: got 10%d" })
    block += "  " + mark + ">" + end + " " + line + "\n";
  EXPECT_EQ (output (), block);
}

/* ---- fatal reports ---- */

TEST (ReporterFatal, PrintsTheSummaryThenBailsOut)
{
  // A fatal report ends the process, so the test runs itself again in a child, which takes this
  // branch, while the parent looks at its exit code and output.
  if (in_child_process ()) {
    g_set_print_handler ([] (const char *text) { fputs (text, stdout); });
    tvx_validate_init ();
    auto runner = tvx::take_ref (tvx_validate_runner_new ());
    auto pad = make_test_reporter ("src%s%n", TVX_VALIDATE_SHOW_MONITOR);
    tvx_validate_reporter_set_runner (pad.get (), runner.get ());
    // With "fatal_warnings" an issue is still below the limit, so the child goes on; the warning
    // after it is what ends the process.
    tvx_validate_report (pad.get (), id_of ("buffer::after-eos"), "an issue is not fatal");
    tvx_validate_report (pad.get (), id_of ("buffer::before-segment"), "at %s", "50%d");
    puts ("not ended");
    return;
  }
  // The name must stay equal to that of this test, or the child would not run the branch above.
  ChildResult r = run_child_test ("ReporterFatal.PrintsTheSummaryThenBailsOut",
                                  { { "TVX_VALIDATE", "fatal_warnings" }, { "TVX_VALIDATE_FILE", "stdout" } });
  EXPECT_EQ (r.exit_code, 238);
  std::string summary = "   warning : buffer was received before a segment\n"
                        "             Detected on <src%s%n>\n"
                        "             Details : at 50%d\n"
                        "             Description : in push mode, a segment event must be received before a "
                        "buffer\n\n";
  // Two issues are counted: the harmless one and the fatal one.
  size_t printed = r.out.find (summary), count = r.out.find ("Issues found: 2\n");
  std::smatch m;
  // Time and issue id change from run to run, so they are matched as digits; the rest is literal,
  // with the name's and message's percent signs intact.
  std::regex bail (R"(Bail out! Fatal report received: \d+:\d\d:\d\d\.\d{9} <src%s%n>: \d+ \(warning\) : buffer: )"
                   R"(buffer was received before a segment: at 50%d\n)");
  ASSERT_TRUE (std::regex_search (r.out, m, bail)) << r.out;
  EXPECT_NE (printed, std::string::npos) << r.out;
  EXPECT_LT (printed, count);
  // This also catches a missing count line: find() then gives npos, the largest size_t, which
  // cannot be below the match position.
  EXPECT_LT (count, size_t (m.position (0)));
  EXPECT_EQ (r.out.find ("not ended"), std::string::npos);
}

/* ---- GLib log capture ---- */

TEST_F (Reporter, GLibWarningsAndCriticalsBecomeReportsWhileTheReporterLives)
{
  /* criticals are fatal in the tests; here they are what is looked at */
  GLogLevelFlags fatal = g_log_set_always_fatal (GLogLevelFlags (G_LOG_FATAL_MASK));
  {
    auto logs = make_test_reporter ("logs");
    tvx_validate_reporter_set_handle_g_logs (logs.get ());
    g_log ("GLib", G_LOG_LEVEL_WARNING, "a %s warning", "GLib");
    g_log ("Tavrix", G_LOG_LEVEL_CRITICAL, "a framework critical");
    g_log ("GLib-GObject", G_LOG_LEVEL_INFO, "an info message");
    g_log ("GLib-GObject", G_LOG_LEVEL_MESSAGE, "a message");

    // Four messages were logged, but only the warning and the critical are filed; info and message
    // levels are not.
    EXPECT_EQ (tvx_validate_reporter_get_reports_count (logs.get ()), 2);
    TvxValidateReport *warning = tvx_validate_reporter_get_report (logs.get (), id_of ("g-log::warning"));
    TvxValidateReport *critical = tvx_validate_reporter_get_report (logs.get (), id_of ("g-log::critical"));
    ASSERT_NE (warning, nullptr);
    ASSERT_NE (critical, nullptr);
    EXPECT_STREQ (warning->message, "a GLib warning");
    EXPECT_STREQ (critical->message, "a framework critical");
    /* the default handler is ours, for logs of any other domain */
    g_log ("Elsewhere", G_LOG_LEVEL_WARNING, "with %d%%", 100);
    // The issue depends on the level, not the domain, so this warning is a repeat of the first one
    // and lands in its list.
    ASSERT_EQ (g_list_length (warning->repeated_reports), 1u);
    EXPECT_STREQ (static_cast<TvxValidateReport *> (warning->repeated_reports->data)->message, "with 100%");
  }
  /* the reporter is gone: GLib's default handler is back and nothing is filed */
  GLogFunc previous = g_log_set_default_handler (g_log_default_handler, nullptr);
  // Setting a default handler returns the one before it, which is how the test reads it; putting
  // in GLib's own changes nothing if it was already back.
  EXPECT_EQ (previous, g_log_default_handler);
  auto other = make_test_reporter ("other");
  g_log ("GLib", G_LOG_LEVEL_MESSAGE, "after the reporter");
  EXPECT_EQ (tvx_validate_reporter_get_reports_count (other.get ()), 0);
  // Puts back the fatal mask saved at the start, so criticals are fatal again for the tests that
  // follow.
  g_log_set_always_fatal (fatal);
}

} // namespace
