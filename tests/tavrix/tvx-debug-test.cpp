/* Debug log: threshold strings (globs, names, numbers, order), log functions
 * seeing dialect-formatted messages, disabled levels costing no formatting,
 * the default line layout, colours, stack traces, GLib forwarding, threads. */
#include <gtest/gtest.h>
#include <tvx/tvx.h>
#include <tvx/tvx-debug.h>
#include <tvx/tvx-info.h>
#include <tvx/tvx-glue.hh>

#include <glib/gstdio.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Adds nothing to TvxObject. It gives the tests objects whose name can appear in log lines.
struct DbgObj {
  TvxObject parent;
};
struct DbgObjClass {
  TvxObjectClass parent_class;
};
G_DEFINE_TYPE (DbgObj, dbg_obj, TVX_TYPE_OBJECT)
void dbg_obj_class_init (DbgObjClass *) {}
void dbg_obj_init (DbgObj *) {}

struct Seen {
  std::string category;
  TvxDebugLevel level;
  std::string text;
  // Borrowed without a reference, so it may only be compared while the test still holds the
  // object.
  GObject *object;
  std::string function;
};

struct Collector {
  std::mutex lock;
  std::vector<Seen> seen;
};

void
collect_cb (TvxDebugCategory *category, TvxDebugLevel level, const gchar *, const gchar *function, gint,
            GObject *object, TvxDebugMessage *message, gpointer user_data)
{
  auto *c = static_cast<Collector *> (user_data);
  std::scoped_lock guard (c->lock);
  // The message text and the names are copied into strings, so the tests can look at them after
  // the log call has returned. The lock is needed because several threads can log at once.
  c->seen.push_back ({ category->name, level, tvx_debug_message_get (message), object, function });
}

/* Takes the default log function out while a test runs so its output stays quiet. */
class DebugLog : public testing::Test {
protected:
  Collector collector;
  void SetUp () override
  {
    tvx_debug_remove_log_function (nullptr);
    tvx_debug_add_log_function (collect_cb, &collector, nullptr);
  }
  void TearDown () override
  {
    // The collector is a member of the fixture, so it has to be unregistered before the fixture is
    // destroyed. Putting the default function back and resetting the thresholds keeps one test's
    // settings from reaching the next.
    tvx_debug_remove_log_function (collect_cb);
    tvx_debug_add_log_function (tvx_debug_log_default, nullptr, nullptr);
    tvx_debug_set_threshold_from_string ("", TRUE);
  }
};

TvxDebugCategory *
category (const char *name)
{
  TvxDebugCategory *cat = nullptr;
  // Initialising a name that already exists gives the existing category, so this helper serves
  // both to create a category and to look one up.
  TVX_DEBUG_CATEGORY_INIT (cat, name, TVX_DEBUG_FG_GREEN, "a test category");
  return cat;
}

struct ThresholdCase {
  const char *first;  // applied with reset
  const char *then;   // applied without reset (nullable)
  // Expected levels as numbers, from 0 for none to 7 for trace, one for each of the four
  // categories that the test asks about.
  int validate, validate_monitor, pad, other;
};

class Thresholds : public testing::TestWithParam<ThresholdCase> {
protected:
  // Thresholds are global to the process, so the patterns of one case have to be cleared before
  // the next one runs.
  void TearDown () override { tvx_debug_set_threshold_from_string ("", TRUE); }
};

} // namespace

TEST_P (Thresholds, PatternsApplyInOrder)
{
  const auto &c = GetParam ();
  TvxDebugCategory *before = category ("tstvalidate");
  // The TRUE drops earlier patterns, while the second string is applied with FALSE and adds to the
  // first. That is how "tstpad:5" followed by "tstvalidate:4" leaves both in force, and how an
  // empty second string changes nothing.
  tvx_debug_set_threshold_from_string (c.first, TRUE);
  if (c.then)
    tvx_debug_set_threshold_from_string (c.then, FALSE);
  /* categories made after the string get the same levels */
  EXPECT_EQ (tvx_debug_category_get_threshold (before), c.validate);
  EXPECT_EQ (tvx_debug_category_get_threshold (category ("tstvalidate-monitor")), c.validate_monitor);
  EXPECT_EQ (tvx_debug_category_get_threshold (category ("tstpad")), c.pad);
  EXPECT_EQ (tvx_debug_category_get_threshold (category ("tstother")), c.other);
}

// The last matching pattern wins: in "*:warning,tstpad:log,*:2" the closing *:2 takes tstpad from
// log back to 2. Numbers above the range are capped, so 9 gives 7. Entries with an unknown level,
// no name or no level are skipped, and spaces around the parts are ignored. A ? stands for exactly
// one character, which is why *other?:1 leaves tstother at 0.
INSTANTIATE_TEST_SUITE_P (
    Table, Thresholds,
    testing::Values (ThresholdCase{ "*:3,tstvalidate*:5", nullptr, 5, 5, 3, 3 },
                     ThresholdCase{ "tstpad:DEBUG", nullptr, 0, 0, 5, 0 },
                     ThresholdCase{ "*:warning,tstpad:log,*:2", nullptr, 2, 2, 2, 2 },
                     ThresholdCase{ "4", nullptr, 4, 4, 4, 4 },
                     ThresholdCase{ "tst?ad:trace,tstvalidate:Warn", nullptr, 2, 0, 7, 0 },
                     ThresholdCase{ "tstpad:bogus,tstvalidate:9,:4,tstother:", nullptr, 7, 0, 0, 0 },
                     ThresholdCase{ " tstpad : 6 , ,tstvalidate-*:fixme ", nullptr, 0, 3, 6, 0 },
                     ThresholdCase{ "tstpad:5", "tstvalidate:4", 4, 0, 5, 0 },
                     ThresholdCase{ "tstpad:5,*:1", "tstpad:none", 1, 1, 0, 1 },
                     ThresholdCase{ "*:6", "", 6, 6, 6, 6 },
                     /* text that is not UTF-8 is matched byte-wise, not rejected */
                     ThresholdCase{ "\xff\xfe*:3,tst*-mon*r:6,*other?:1", nullptr, 0, 6, 0, 0 }));

TEST (DebugThreshold, NamesAndDirectSetters)
{
  struct {
    TvxDebugLevel level;
    const char *name;
  } names[] = { { TVX_LEVEL_NONE, "NONE" },   { TVX_LEVEL_ERROR, "ERROR" }, { TVX_LEVEL_WARNING, "WARN" },
                { TVX_LEVEL_FIXME, "FIXME" }, { TVX_LEVEL_INFO, "INFO" },   { TVX_LEVEL_DEBUG, "DEBUG" },
                { TVX_LEVEL_LOG, "LOG" },     { TVX_LEVEL_TRACE, "TRACE" }, { (TvxDebugLevel) 9, "UNKNOWN" } };
  for (auto &n : names)
    EXPECT_STREQ (tvx_debug_level_get_name (n.level), n.name);

  TvxDebugCategory *cat = category ("tstdirect");
  // The default applies to categories that no pattern matches, and changing it reaches categories
  // that already exist.
  tvx_debug_set_default_threshold (TVX_LEVEL_INFO);
  EXPECT_EQ (tvx_debug_get_default_threshold (), TVX_LEVEL_INFO);
  EXPECT_EQ (tvx_debug_category_get_threshold (cat), TVX_LEVEL_INFO);
  tvx_debug_set_threshold_for_name ("tstdir*", TVX_LEVEL_LOG);
  EXPECT_EQ (tvx_debug_category_get_threshold (cat), TVX_LEVEL_LOG);
  // Sets this one category directly, over the pattern that matches it. The reset that follows
  // works the level out again from the patterns, so it goes back to LOG and not to the default
  // INFO.
  tvx_debug_category_set_threshold (cat, TVX_LEVEL_ERROR);
  EXPECT_EQ (tvx_debug_category_get_threshold (cat), TVX_LEVEL_ERROR);
  tvx_debug_category_reset_threshold (cat);
  EXPECT_EQ (tvx_debug_category_get_threshold (cat), TVX_LEVEL_LOG);
  // With its pattern gone the category falls back to the default threshold, which is still INFO.
  tvx_debug_unset_threshold_for_name ("tstdir*");
  EXPECT_EQ (tvx_debug_category_get_threshold (cat), TVX_LEVEL_INFO);
  // Resetting with an empty string clears the default threshold too, which is why the level drops
  // from INFO to NONE.
  tvx_debug_set_threshold_from_string ("", TRUE);
  EXPECT_EQ (tvx_debug_category_get_threshold (cat), TVX_LEVEL_NONE);

  TvxDebugCategory *again = nullptr;
  TVX_DEBUG_CATEGORY_GET (again, "tstdirect");
  EXPECT_EQ (again, cat);
  EXPECT_EQ (category ("tstdirect"), cat) << "a second init gives the same category";
  EXPECT_STREQ (tvx_debug_category_get_description (cat), "a test category");
  GSList *all = tvx_debug_get_all_categories ();
  EXPECT_NE (g_slist_find (all, cat), nullptr);
  EXPECT_NE (g_slist_find (all, TVX_CAT_DEFAULT), nullptr);
  // The strict comparison checks two things at once: the list is sorted by name, and no name
  // occurs twice.
  for (GSList *l = all; l && l->next; l = l->next)
    EXPECT_LT (strcmp (static_cast<TvxDebugCategory *> (l->data)->name,
                       static_cast<TvxDebugCategory *> (l->next->data)->name), 0);
  // Frees the list cells only. The categories stay registered and are used again by later tests.
  g_slist_free (all);
}

TEST_F (DebugLog, LogFunctionSeesDialectText)
{
  TvxDebugCategory *cat = category ("tstformat");
  tvx_debug_set_threshold_for_name ("tstformat", TVX_LEVEL_DEBUG);
  auto obj = tvx::sink_ref (TVX_OBJECT (g_object_new (dbg_obj_get_type (), "name", "elem7", nullptr)));
  // The time is passed to the format by address, so it needs a variable. One second and 5 ns
  // prints as 0:00:01.000000005.
  TvxClockTime t = TVX_SECOND + 5;
  TVX_CAT_INFO_OBJECT (cat, obj.get (), "obj %" TVX_PTR_FORMAT " at %" TVX_TIME_PTR_FORMAT " n=%d %s", obj.get (),
                       &t, 5, "end");
  // 2.25 is exact in binary, so one decimal is a tie that rounds to the even digit, 2.2. The width
  // of 5 with zero padding then gives 002.2, and %% adds the percent sign.
  TVX_CAT_DEBUG (cat, "%05.1f%%", 2.25);
  TVX_CAT_LOG (cat, "above the threshold");
  // Two and not three, because LOG lies above the DEBUG threshold. As an ASSERT it also protects
  // the indexing below.
  ASSERT_EQ (collector.seen.size (), 2u);
  EXPECT_EQ (collector.seen[0].text, "obj <elem7> at 0:00:01.000000005 n=5 end");
  EXPECT_EQ (collector.seen[0].level, TVX_LEVEL_INFO);
  EXPECT_EQ (collector.seen[0].category, "tstformat");
  EXPECT_EQ (collector.seen[0].object, G_OBJECT (obj.get ()));
  EXPECT_EQ (collector.seen[0].function, "TestBody") << "the bare name, not the C++ signature";
  EXPECT_EQ (collector.seen[1].text, "002.2%");
}

/* A category made on first use inside the log statement itself, as modules do
 * for categories they create lazily: a pattern set before it exists enables it. */
TEST_F (DebugLog, LazilyCreatedCategoryFollowsEarlierPattern)
{
  tvx_debug_set_threshold_for_name ("tstlazy", TVX_LEVEL_INFO);
  static TvxDebugCategory *lazy = nullptr;
  // Runs inside the log macro's category argument, so the category does not exist until the
  // statement itself is reached. Repeated calls do no harm, since initialising again gives the
  // same category.
  auto get = [] () {
    TVX_DEBUG_CATEGORY_INIT (lazy, "tstlazy", 0, "made on first use");
    return lazy;
  };
  TVX_CAT_INFO (get (), "first message");
  ASSERT_EQ (collector.seen.size (), 1u);
  EXPECT_EQ (collector.seen[0].text, "first message");
  EXPECT_EQ (collector.seen[0].category, "tstlazy");
}

namespace {

#undef TVX_CAT_DEFAULT
// From here on the macros that take no category log to file_category. The redefinition has to stay
// below the threshold test, which looks up the library's own TVX_CAT_DEFAULT in the category list.
#define TVX_CAT_DEFAULT file_category
TVX_DEBUG_CATEGORY_STATIC (file_category);

int format_calls = 0;

const char *
counted (const char *s)
{
  // Counts evaluations of a log argument, which shows whether a macro touched its arguments at
  // all.
  format_calls++;
  return s;
}

} // namespace

TEST_F (DebugLog, DisabledLevelFormatsNothing)
{
  // The plain macros below use this category, so it has to be set up before the first of them
  // runs.
  TVX_DEBUG_CATEGORY_INIT (file_category, "tstdisabled", 0, "plain macros");
  tvx_debug_set_threshold_for_name ("tstdisabled", TVX_LEVEL_WARNING);
  format_calls = 0;
  TVX_INFO ("%s", counted ("info"));
  TVX_TRACE_OBJECT (nullptr, "%s", counted ("trace"));
  EXPECT_EQ (format_calls, 0) << "arguments of a disabled level are not evaluated";
  EXPECT_TRUE (collector.seen.empty ());
  TVX_WARNING ("%s", counted ("warn"));
  TVX_ERROR_OBJECT (nullptr, "%s", counted ("error"));
  // Only the warning and the error pass the WARNING threshold. INFO and TRACE are rejected before
  // their arguments are evaluated.
  EXPECT_EQ (format_calls, 2);
  ASSERT_EQ (collector.seen.size (), 2u);
  EXPECT_EQ (collector.seen[1].text, "error");

  /* switched off as a whole, even enabled categories keep quiet */
  tvx_debug_set_active (FALSE);
  TVX_ERROR ("%s", counted ("off"));
  // The switch is global, so it is turned on again before the checks. Left off, it would silence
  // the later tests as well.
  tvx_debug_set_active (TRUE);
  EXPECT_EQ (format_calls, 2);
  EXPECT_TRUE (TVX_DEBUG_CATEGORY_LEVEL_ENABLED (file_category, TVX_LEVEL_WARNING));
  EXPECT_FALSE (TVX_DEBUG_CATEGORY_LEVEL_ENABLED (file_category, TVX_LEVEL_FIXME));
}

TEST_F (DebugLog, DefaultLineLayout)
{
  TvxDebugCategory *cat = category ("tstline");
  tvx_debug_set_threshold_for_name ("tstline", TVX_LEVEL_LOG);
  FILE *f = tmpfile ();
  ASSERT_NE (f, nullptr);
  // The user data tells the default function which stream to write to, so the line lands in the
  // temporary file.
  tvx_debug_add_log_function (tvx_debug_log_default, f, nullptr);
  auto obj = tvx::sink_ref (TVX_OBJECT (g_object_new (dbg_obj_get_type (), "name", "src3", nullptr)));
  // Calling the function directly instead of a macro fixes the file, function and line number, so
  // the layout can be matched exactly. The directory part of the path is expected to be dropped.
  tvx_debug_log (cat, TVX_LEVEL_WARNING, "/some/dir/file.cpp", "my_function", 42, G_OBJECT (obj.get ()),
                 "hello %d", 1);
  // Removes by user data, so only the registration that writes to f goes. It has to happen before
  // fclose, or a later message would be written to a closed stream.
  tvx_debug_remove_log_function_by_data (f);
  rewind (f);
  char line[512] = "";
  ASSERT_NE (fgets (line, sizeof line, f), nullptr);
  fclose (f);
  /* time, pid, thread, level, category, file:line:function:object, message */
  std::regex layout (R"(^\d+:\d\d:\d\d\.\d{9} +\d+ +0x[0-9a-f]+ WARN  +tstline file\.cpp:42:my_function:<src3> hello 1\n$)");
  EXPECT_TRUE (std::regex_match (line, layout)) << line;
}

TEST (DebugColor, TermColorCodes)
{
  struct {
    guint info;
    const char *code;
  } rows[] = {
    { 0, "\033[00m" },
    { TVX_DEBUG_FG_RED, "\033[00;31m" },
    { TVX_DEBUG_BOLD, "\033[00;01m" },
    { TVX_DEBUG_FG_GREEN | TVX_DEBUG_BG_BLUE | TVX_DEBUG_BOLD | TVX_DEBUG_UNDERLINE, "\033[00;01;04;32;44m" },
    { TVX_DEBUG_BG_WHITE, "\033[00;47m" },
  };
  for (auto &r : rows) {
    tvx::CharPtr code = tvx::take_str (tvx_debug_construct_term_color (r.info));
    EXPECT_STREQ (code.get (), r.code);
  }
}

TEST (DebugStackTrace, GivesFrames)
{
  // Even the brief form has to contain a line break. Only the full form is checked for numbered
  // frames and addresses.
  tvx::CharPtr brief = tvx::take_str (tvx_debug_get_stack_trace (TVX_STACK_TRACE_SHOW_NONE));
  tvx::CharPtr full = tvx::take_str (tvx_debug_get_stack_trace (TVX_STACK_TRACE_SHOW_FULL));
  ASSERT_NE (brief, nullptr);
  ASSERT_NE (full, nullptr);
  EXPECT_NE (strchr (brief.get (), '\n'), nullptr);
  EXPECT_TRUE (g_str_has_prefix (full.get (), "#0 ")) << full.get ();
  EXPECT_NE (strstr (full.get (), "[0x"), nullptr);
}

namespace {

struct GlibSeen {
  // Holds just the latest message, so each log call has to be checked before the next one is made.
  GLogLevelFlags level = GLogLevelFlags (0);
  std::string message;
};

void
glib_handler (const gchar *, GLogLevelFlags level, const gchar *message, gpointer user_data)
{
  auto *seen = static_cast<GlibSeen *> (user_data);
  // The mask removes GLib's fatal and recursion flags, which can be set next to the level and
  // would break the equality checks.
  seen->level = GLogLevelFlags (level & G_LOG_LEVEL_MASK);
  seen->message = message;
}

} // namespace

TEST_F (DebugLog, ForwardsToGlibDomain)
{
  TvxDebugCategory *cat = category ("tstglib");
  // The threshold has to let DEBUG through, because filtering comes before the forwarding and the
  // test sends messages at three levels.
  tvx_debug_set_threshold_for_name ("tstglib", TVX_LEVEL_DEBUG);
  GlibSeen seen;
  guint id = g_log_set_handler ("Tavrix", GLogLevelFlags (G_LOG_LEVEL_MASK), glib_handler, &seen);
  tvx_debug_add_log_function (tvx_debug_log_to_glib, nullptr, nullptr);
  TVX_CAT_WARNING (cat, "careful %d", 3);
  EXPECT_EQ (seen.level, G_LOG_LEVEL_WARNING);
  EXPECT_NE (seen.message.find ("tstglib"), std::string::npos) << seen.message;
  EXPECT_TRUE (g_str_has_suffix (seen.message.c_str (), " careful 3")) << seen.message;
  TVX_CAT_INFO (cat, "fyi");
  EXPECT_EQ (seen.level, G_LOG_LEVEL_INFO);
  TVX_CAT_DEBUG (cat, "detail");
  EXPECT_EQ (seen.level, G_LOG_LEVEL_DEBUG);
  // Forwarding ends before the handler is removed. The handler has to go too, because it points at
  // seen, a local of this test.
  tvx_debug_remove_log_function (tvx_debug_log_to_glib);
  g_log_remove_handler ("Tavrix", id);
}

namespace {

struct Notified {
  std::atomic<int> count{ 0 };
};

void
notify_cb (gpointer data)
{
  static_cast<Notified *> (data)->count++;
}

void
noop_cb (TvxDebugCategory *, TvxDebugLevel, const gchar *, const gchar *, gint, GObject *, TvxDebugMessage *,
         gpointer)
{
}

} // namespace

TEST_F (DebugLog, RemovingRunsNotifyOnce)
{
  Notified n;
  // Uses a callback of its own, so removing it by function matches this registration alone and
  // leaves the fixture's collector in place.
  tvx_debug_add_log_function (noop_cb, &n, notify_cb);
  EXPECT_EQ (tvx_debug_remove_log_function (noop_cb), 1u);
  EXPECT_EQ (n.count.load (), 1);
  // A second removal finds nothing and returns 0, and the notify does not run again, so the user
  // data is released only once.
  EXPECT_EQ (tvx_debug_remove_log_function (noop_cb), 0u);
  EXPECT_EQ (n.count.load (), 1);
}

TEST_F (DebugLog, ThreadsCreateAndLog)
{
  // Level 4 is INFO: the two INFO lines in each round are kept and the DEBUG line is dropped. The
  // pattern is set before any of the threads creates its categories.
  tvx_debug_set_threshold_from_string ("tstthread*:4", TRUE);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; t++)
    threads.emplace_back ([t] () {
      /* each thread races to create the shared category and its own */
      TvxDebugCategory *shared = category ("tstthread-shared");
      std::string own_name = "tstthread-" + std::to_string (t);
      TvxDebugCategory *own = category (own_name.c_str ());
      for (int i = 0; i < 100; i++) {
        TVX_CAT_INFO (shared, "%d/%d", t, i);
        TVX_CAT_INFO (own, "%d", i);
        TVX_CAT_DEBUG (own, "not logged");
      }
    });
  for (auto &th : threads)
    th.join ();
  // Eight threads times 100 rounds times two lines is 1600. The vector is read without its lock
  // here because the threads have been joined.
  EXPECT_EQ (collector.seen.size (), 8u * 200u);
  GSList *all = tvx_debug_get_all_categories ();
  int shared = 0;
  for (GSList *l = all; l; l = l->next)
    shared += strcmp (static_cast<TvxDebugCategory *> (l->data)->name, "tstthread-shared") == 0;
  g_slist_free (all);
  // Eight threads asked for the same name at about the same time, and just one category may come
  // out of it.
  EXPECT_EQ (shared, 1);
}

TEST (DebugEnvironment, InitReadsThresholdsAndFile)
{
  tvx::CharPtr dir = tvx::take_str (g_dir_make_tmp ("tvx-debug-XXXXXX", nullptr));
  ASSERT_NE (dir, nullptr);
  tvx::CharPtr path = tvx::take_str (g_build_filename (dir.get (), "log.txt", nullptr));
  // In this list the later, narrower entry overrides the wildcard, so tstenv-quiet ends up at
  // ERROR while the other names get INFO.
  g_setenv ("TVX_DEBUG", "tstenv*:INFO,tstenv-quiet:1", TRUE);
  g_setenv ("TVX_DEBUG_FILE", path.get (), TRUE);
  g_setenv ("TVX_DEBUG_NO_COLOR", "1", TRUE);
  // The environment is read during initialisation, so the library is shut down and started again
  // after the variables are set. Setting them on a running library would not be enough for this
  // test.
  tvx_deinit ();
  tvx_init (nullptr, nullptr);
  TvxDebugCategory *loud = category ("tstenv-loud");
  TvxDebugCategory *quiet = category ("tstenv-quiet");
  EXPECT_EQ (tvx_debug_category_get_threshold (loud), TVX_LEVEL_INFO);
  EXPECT_EQ (tvx_debug_category_get_threshold (quiet), TVX_LEVEL_ERROR);
  EXPECT_FALSE (tvx_debug_is_colored ());
  TVX_CAT_INFO (loud, "to the file %d", 1);
  TVX_CAT_INFO (quiet, "not logged");
  // The library is shut down before the file is read, so the log output is complete by then.
  tvx_deinit ();
  g_unsetenv ("TVX_DEBUG");
  g_unsetenv ("TVX_DEBUG_FILE");
  tvx_debug_set_threshold_from_string ("", TRUE);

  gchar *contents = nullptr;
  ASSERT_TRUE (g_file_get_contents (path.get (), &contents, nullptr, nullptr));
  tvx::CharPtr text = tvx::take_str (contents);
  EXPECT_NE (strstr (text.get (), "tstenv-loud"), nullptr) << text.get ();
  EXPECT_NE (strstr (text.get (), "to the file 1\n"), nullptr) << text.get ();
  EXPECT_EQ (strstr (text.get (), "not logged"), nullptr);
  EXPECT_EQ (strchr (text.get (), '\033'), nullptr) << "no colour codes in the file";
  // The file has to be removed first, since g_rmdir works only on an empty directory.
  g_remove (path.get ());
  g_rmdir (dir.get ());
}

namespace {
void
named_function_cb (void)
{
}
} // namespace

TEST (DebugNames, FuncptrAndPadName)
{
  // Besides giving the pointer back, the macro records the function's name. The lookup below needs
  // that record, because a function in an unnamed namespace is not an exported symbol.
  void (*fp) (void) = TVX_DEBUG_FUNCPTR (named_function_cb);
  EXPECT_EQ (fp, &named_function_cb) << "the macro gives the pointer back";
  EXPECT_STREQ (TVX_DEBUG_FUNCPTR_NAME (named_function_cb), "named_function_cb");
  /* an exported symbol the registry never saw is named by the dynamic linker */
  EXPECT_STREQ (TVX_DEBUG_FUNCPTR_NAME (tvx_debug_print_stack_trace), "tvx_debug_print_stack_trace");
  EXPECT_STREQ (TVX_DEBUG_FUNCPTR_NAME (nullptr), "(NULL)");

  auto parent = tvx::sink_ref (TVX_OBJECT (g_object_new (dbg_obj_get_type (), "name", "bin", nullptr)));
  TvxObject *child = TVX_OBJECT (g_object_new (dbg_obj_get_type (), "name", "sink", nullptr));
  // TVX_DEBUG_PAD_NAME expands to two arguments, the parent's name and the object's own, so the
  // format needs two %s. Without a parent the first one is printed as ''.
  tvx::CharPtr alone = tvx::take_str (g_strdup_printf ("%s:%s", TVX_DEBUG_PAD_NAME (child)));
  EXPECT_STREQ (alone.get (), "'':sink");
  ASSERT_TRUE (tvx_object_set_parent (child, parent.get ()));
  tvx::CharPtr parented = tvx::take_str (g_strdup_printf ("%s:%s", TVX_DEBUG_PAD_NAME (child)));
  EXPECT_STREQ (parented.get (), "bin:sink");
  // Detaches the child while the parent still exists, since the parent is released at the end of
  // the test.
  tvx_object_unparent (child);
}
