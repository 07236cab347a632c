/* Start-up and shutdown of the validation library, configuration from
 * TVX_VALIDATE_CONFIG and its usage counts, the library's plug-in
 * directories and their plug-ins' cached configuration, the registered enum
 * and flags types, and the documentation resources. Configuration is
 * gathered once per process, so those cases run in a child process each. */
#include <gtest/gtest.h>
#include <tvx/validate/tvx-validate-enum-types.h>
#include <tvx/validate/tvx-validate-runner-private.hh>
#include <tvx/validate/tvx-validate-runner.h>
#include <tvx/validate/tvx-validate-utils.h>
#include <tvx/validate/validate-private.hh>
#include <tvx/validate/validate.h>

#include "validate/validate-test-child.hh"

#include <tvx/tvx-debug.h>
#include <tvx/tvx-structure.h>

#include <glib/gstdio.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// TVX_TEST_BUILDDIR has to be set, because a std::string cannot be built from a null pointer.
std::string
plugin_dir ()
{
  return std::string (g_getenv ("TVX_TEST_BUILDDIR")) + "/tests/plugins-validate";
}

/* A directory removed with its files at the end of the test. */
class TempDir {
public:
  // g_dir_make_tmp hands over an allocated string; the temporary CharPtr frees it once path_ has
  // its copy.
  TempDir () : path_ (tvx::CharPtr (g_dir_make_tmp ("tvx-validate-init-XXXXXX", nullptr)).get ()) {}
  ~TempDir ()
  {
    // Removal runs backwards through the order of creation, since a directory can only be removed
    // when it is empty: a link inside "data/tavrix-1.0/plugins" goes first, then "plugins", then
    // "tavrix-1.0", then "data". For a symbolic link only the link itself goes, not its target.
    for (auto it = files_.rbegin (); it != files_.rend (); ++it)
      g_remove (it->c_str ());
    g_rmdir (path_.c_str ());
  }
  std::string write (const std::string &name, const std::string &text)
  {
    std::string p = path_ + "/" + name;
    // The stream is a temporary, closed at the end of this statement, so the text is in the file
    // before the path is returned.
    std::ofstream (p) << text;
    files_.push_back (p);
    return p;
  }
  // Missing parents would be created too, but only the path named here is recorded for removal. A
  // nested directory therefore needs one call per level, outermost first.
  std::string mkdir (const std::string &name)
  {
    std::string p = path_ + "/" + name;
    g_mkdir_with_parents (p.c_str (), 0700);
    files_.push_back (p);
    return p;
  }
  std::string link (const std::string &name, const std::string &target)
  {
    std::string p = path_ + "/" + name;
    EXPECT_EQ (symlink (target.c_str (), p.c_str ()), 0);
    files_.push_back (p);
    return p;
  }
  const std::string &path () const { return path_; }

private:
  std::string path_;
  // Full paths in order of creation, directories included; the destructor relies on that order.
  std::vector<std::string> files_;
};

// The names keep the order of the list, and a null list gives an empty vector. The list stays with
// the caller.
std::vector<std::string>
names_of (GList *list)
{
  std::vector<std::string> names;
  for (GList *l = list; l; l = l->next)
    names.push_back (tvx_structure_get_name (static_cast<TvxStructure *> (l->data)));
  return names;
}

// Reads the live count of a shared structure, where runner_usages() reads the counts written into
// copies. A structure nobody asked for gives 0 here and -1 there.
int
usages_of (const TvxStructure *s)
{
  return tvx::validate::config_usages (s);
}

/* The counts the runner sees at the end of a run, in configuration order
 * (-1: no "__n_usages__", the structure was never asked for). */
std::vector<int>
runner_usages ()
{
  const tvx::validate::RunnerHooks &hooks = tvx::validate::library_runner_hooks;
  std::vector<int> counts;
  GList *copies = hooks.get_config (nullptr);
  for (GList *l = copies; l; l = l->next) {
    int n = -1;
    tvx_structure_get_int (static_cast<TvxStructure *> (l->data), "__n_usages__", &n);
    counts.push_back (n);
  }
  // The hook returns a list of copies, so both the cells and the structures are released here. The
  // lists from tvx_validate_get_config are different: their structures are shared and only the
  // cells may be freed.
  g_list_free_full (copies, reinterpret_cast<GDestroyNotify> (tvx_structure_free));
  return counts;
}

/* The child's environment: no output file, no plug-ins but those named. */
std::vector<std::pair<std::string, std::string>>
child_env (std::vector<std::pair<std::string, std::string>> extra)
{
  // Reports go to standard output, so they arrive in the out text of the ChildResult that the
  // tests search.
  extra.emplace_back ("TVX_VALIDATE_FILE", "stdout");
  return extra;
}

// Gives null when the library is not initialised, as there is no registry then, and also when the
// plug-in was not found. Callers own the returned reference and wrap it with take_ref.
TvxPlugin *
find_test_plugin ()
{
  TvxRegistry *registry = tvx::validate::plugin_registry ();
  return registry ? tvx_registry_find_plugin (registry, "validatetest") : nullptr;
}

} // namespace

/* ---- start-up and shutdown ---- */

TEST (Init, RunsOnceAndAgainAfterDeinit)
{
  // The parent runs this test again in a child and only judges its exit code; everything after
  // this block is executed by the child. A failed expectation there makes the child exit with a
  // non-zero code, and its output is then shown with the parent's failure.
  if (!in_child_process ()) {
    ChildResult r = run_child_test ("Init.RunsOnceAndAgainAfterDeinit", child_env ({}));
    EXPECT_EQ (r.exit_code, 0) << r.out << r.err;
    return;
  }
  // This has to happen before the library starts, because the variable is consulted when the
  // plug-in directories are scanned.
  g_unsetenv ("TVX_VALIDATE_PLUGIN_PATH");
  EXPECT_FALSE (tvx_validate_is_initialized ());
  tvx_validate_init ();
  ASSERT_TRUE (tvx_validate_is_initialized ());
  // g_quark_try_string does not create a quark, it returns 0 for an unknown string; a non-zero
  // result means that the name has been registered.
  EXPECT_NE (g_quark_try_string ("validate-monitor"), 0u);
  EXPECT_EQ (tvx::validate::validate_monitor_key (), g_quark_try_string ("validate-monitor"));
  // Kept for comparison after the second call: an initialisation that ran again would take a new
  // start time.
  TvxClockTime started = tvx::validate::validate_start_time ();
  EXPECT_NE (started, 0u);
  EXPECT_NE (tvx::validate::plugin_registry (), nullptr);

  /* a second call while up changes nothing */
  tvx_validate_init ();
  EXPECT_EQ (tvx::validate::validate_start_time (), started);

  // One shutdown is enough after two start-ups, so the calls are not counted in pairs.
  tvx_validate_deinit ();
  EXPECT_FALSE (tvx_validate_is_initialized ());
  EXPECT_EQ (tvx::validate::plugin_registry (), nullptr);

  // After a shutdown the library can be started again in the same process, and it gets a registry
  // again.
  tvx_validate_init ();
  EXPECT_TRUE (tvx_validate_is_initialized ());
  EXPECT_NE (tvx::validate::plugin_registry (), nullptr);
  tvx_validate_deinit ();
}

/* The test plug-in starts the library again from its load, which happens
 * inside tvx_validate_init: the recursive lock lets it through, and the
 * library already counts as initialised there. */
TEST (Init, PluginLoadedDuringInitSeesItInitialisedAndReentersHarmlessly)
{
  // The piece "validatetest, answer=42" is addressed to the test plug-in by its name, and the
  // plug-in directory is passed so that the library loads it during start-up.
  if (!in_child_process ()) {
    ChildResult r = run_child_test ("Init.PluginLoadedDuringInitSeesItInitialisedAndReentersHarmlessly",
                                    child_env ({ { "TVX_VALIDATE_PLUGIN_PATH", plugin_dir () },
                                                 { "TVX_VALIDATE_CONFIG", "validatetest, answer=42" } }));
    EXPECT_EQ (r.exit_code, 0) << r.out << r.err;
    return;
  }
  tvx_validate_init ();
  tvx::RefPtr<TvxPlugin> plugin = tvx::take_ref (find_test_plugin ());
  ASSERT_TRUE (plugin);
  // While it loads, the plug-in leaves its findings as data on its own object: whether the library
  // counted as initialised, and how many configurations it was given.
  EXPECT_EQ (GPOINTER_TO_INT (g_object_get_data (G_OBJECT (plugin.get ()), "test-initialized-at-init")), TRUE);
  EXPECT_EQ (GPOINTER_TO_UINT (g_object_get_data (G_OBJECT (plugin.get ()), "test-configs-at-init")), 1u);

  /* asked once at load; the cached list is handed out again, uncounted */
  GList *config = tvx_validate_plugin_get_config (plugin.get ());
  // This has to be an assertion, because the first element is dereferenced next.
  ASSERT_EQ (g_list_length (config), 1u);
  auto *s = static_cast<TvxStructure *> (config->data);
  int answer = 0;
  EXPECT_TRUE (tvx_structure_get_int (s, "answer", &answer));
  EXPECT_EQ (answer, 42);
  // The single count comes from the lookup made while the plug-in was loading; the lookup just
  // above did not add to it.
  EXPECT_EQ (usages_of (s), 1);
  // Getting the same pointer shows that the list belongs to the cache, so callers must not free
  // it.
  EXPECT_EQ (tvx_validate_plugin_get_config (plugin.get ()), config);
  EXPECT_EQ (usages_of (s), 1);
  tvx_validate_deinit ();
}

/* The cached lists pointed into the configuration that deinit releases:
 * they are forgotten with it (ASan sees any read of a freed structure). */
TEST (Init, DeinitClearsEveryConfigCache)
{
  // One piece is for the plug-in and one, "core", for the library itself, so that there are two
  // separate caches to clear.
  if (!in_child_process ()) {
    ChildResult r = run_child_test ("Init.DeinitClearsEveryConfigCache",
                                    child_env ({ { "TVX_VALIDATE_PLUGIN_PATH", plugin_dir () },
                                                 { "TVX_VALIDATE_CONFIG", "validatetest, a=1;core, b=2" } }));
    EXPECT_EQ (r.exit_code, 0) << r.out << r.err;
    return;
  }
  tvx_validate_init ();
  // The reference is held past the shutdown, so that the data attached to the plug-in can still be
  // inspected afterwards.
  tvx::RefPtr<TvxPlugin> plugin = tvx::take_ref (find_test_plugin ());
  ASSERT_TRUE (plugin);
  // These two lookups make sure that both caches are filled before the shutdown; without them the
  // checks for null further down would prove nothing.
  ASSERT_EQ (g_list_length (tvx_validate_plugin_get_config (plugin.get ())), 1u);
  ASSERT_EQ (g_list_length (tvx_validate_plugin_get_config (nullptr)), 1u);
  EXPECT_FALSE (tvx_validate_fail_on_missing_plugin ());

  tvx_validate_deinit ();
  // Under this key the plug-in object carries its cached list. It has to be gone, since its
  // elements would point at released structures.
  EXPECT_EQ (g_object_get_data (G_OBJECT (plugin.get ()), "tvx-validate-plugin-config"), nullptr);
  /* the configuration is not gathered again in this process */
  EXPECT_EQ (tvx_validate_plugin_get_config (plugin.get ()), nullptr);
  // A null plug-in stands for the library itself, whose cache is kept apart from the one on the
  // plug-in object.
  EXPECT_EQ (tvx_validate_plugin_get_config (nullptr), nullptr);
  EXPECT_EQ (tvx_validate_get_config (nullptr), nullptr);
  EXPECT_FALSE (tvx_validate_fail_on_missing_plugin ());

  // Even a new start-up leaves the configuration empty, although TVX_VALIDATE_CONFIG is still set.
  tvx_validate_init ();
  EXPECT_EQ (tvx_validate_get_config (nullptr), nullptr);
  tvx_validate_deinit ();
}

/* ---- TVX_VALIDATE_CONFIG ---- */

TEST (Config, FileThenInlinePieceWithVariablesAndUsageCounts)
{
  // The directory is local to this block and is removed when the block ends, so the child has to
  // finish within it.
  if (!in_child_process ()) {
    TempDir dir;
    std::string file = dir.write ("my.config", "# settings of the run\n"
                                               "vars, set-vars=true, who=file\n"
                                               "core, verbosity=position, from=\"$(who)\", name=\"$(CONFIG_NAME)\"\n"
                                               "validateflow, pad=sink\n");
    // Split at the semicolons this gives an empty piece, the file, another empty piece and the
    // inline text. The empty ones must be passed over.
    ChildResult r = run_child_test ("Config.FileThenInlinePieceWithVariablesAndUsageCounts",
                                    child_env ({ { "TVX_VALIDATE_CONFIG", ";" + file + ";;core, label=inline" } }));
    EXPECT_EQ (r.exit_code, 0) << r.out << r.err;
    return;
  }
  // No start-up call is made first: the first lookup gathers the configuration by itself. The null
  // name selects all structures and is not counted as a use.
  GList *all = tvx_validate_get_config (nullptr);
  // Two structures come from the file and one from the inline piece. "vars" is missing because it
  // was consumed while the file was read: it only supplies $(who) to the lines after it.
  EXPECT_EQ (names_of (all), (std::vector<std::string>{ "core", "validateflow", "core" }));
  auto *from_file = static_cast<TvxStructure *> (all->data);
  EXPECT_STREQ (tvx_structure_get_string (from_file, "from"), "file");
  // CONFIG_NAME is the file's name without directory and extension, so "my.config" gives "my".
  EXPECT_STREQ (tvx_structure_get_string (from_file, "name"), "my");
  EXPECT_STREQ (tvx_structure_get_string (from_file, "verbosity"), "position");
  int line = 0;
  EXPECT_TRUE (tvx_structure_get_int (from_file, "__lineno__", &line));
  EXPECT_EQ (line, 3);
  EXPECT_NE (tvx_structure_get_string (from_file, "__filename__"), nullptr);
  auto *inline_core = static_cast<TvxStructure *> (g_list_last (all)->data);
  EXPECT_STREQ (tvx_structure_get_string (inline_core, "label"), "inline");
  // An inline piece has no file to name, so the field is left out rather than set to something
  // empty.
  EXPECT_FALSE (tvx_structure_has_field (inline_core, "__filename__"));
  /* the uncounted lookup counted nothing */
  EXPECT_EQ (usages_of (from_file), 0);
  // All three copies lack the usage field, which shows that neither the lookup with a null name
  // nor this view counts as a use.
  EXPECT_EQ (runner_usages (), (std::vector<int>{ -1, -1, -1 }));

  /* "core" for the library itself: cached, so counted once however often asked */
  GList *core = tvx_validate_plugin_get_config (nullptr);
  EXPECT_EQ (names_of (core), (std::vector<std::string>{ "core", "core" }));
  EXPECT_EQ (tvx_validate_plugin_get_config (nullptr), core);
  // Both "core" structures are counted by the one lookup, whichever piece they came from.
  EXPECT_EQ (usages_of (from_file), 1);
  EXPECT_EQ (usages_of (inline_core), 1);
  /* a lookup by name counts each time */
  for (int i = 0; i < 2; i++)
    g_list_free (tvx_validate_get_config ("core"));
  // One use from the cached lookup and two from the loop make 3.
  EXPECT_EQ (usages_of (from_file), 3);
  GList *flow = tvx_validate_get_config ("validateflow");
  EXPECT_EQ (g_list_length (flow), 1u);
  g_list_free (flow);
  EXPECT_EQ (g_list_length (tvx_validate_get_config ("nobody")), 0u);
  /* the runner's copies carry the counts; the shared structures stay as read */
  EXPECT_EQ (runner_usages (), (std::vector<int>{ 3, 1, 3 }));
  EXPECT_FALSE (tvx_structure_has_field (from_file, "__n_usages__"));
  // Only the cells are freed; the structures belong to the configuration, which the shutdown below
  // releases.
  g_list_free (all);
  tvx_validate_deinit ();
}

/* Components look their configuration up from their own threads while others
 * read the structures they were given: every lookup is counted, and the
 * readers never meet a structure being changed (TSan and ASan watch). */
TEST (Config, UsageCountsFromManyThreads)
{
  if (!in_child_process ()) {
    ChildResult r = run_child_test ("Config.UsageCountsFromManyThreads",
                                    child_env ({ { "TVX_VALIDATE_CONFIG", "core, a=1;extrachecks, b=2;core, c=3" } }));
    EXPECT_EQ (r.exit_code, 0) << r.out << r.err;
    return;
  }
  // Lookups per counting thread; the totals expected at the end are derived from it.
  constexpr int kLookups = 200;
  /* the readers hold the list a component keeps for the whole run */
  GList *core = tvx_validate_get_config ("core");
  // The lookup above gathers the configuration before any thread exists, and it is also the first
  // counted use of both "core" structures.
  ASSERT_EQ (g_list_length (core), 2u);
  std::atomic<bool> stop{ false };
  std::vector<std::thread> readers, counters;
  // Turning a structure into text reads all of its fields, so a count written into the shared
  // structure by another thread would collide with these readers.
  for (int i = 0; i < 2; i++)
    readers.emplace_back ([core, &stop] {
      while (!stop.load ()) {
        for (GList *l = core; l; l = l->next) {
          tvx::CharPtr text (tvx_structure_to_string (static_cast<TvxStructure *> (l->data)));
          EXPECT_TRUE (g_str_has_prefix (text.get (), "core, ")) << text.get ();
        }
      }
    });
  // Three threads ask for "core" and one for "extrachecks". Asking for the same name from several
  // threads at once is what would show a lost increment.
  for (const char *name : { "core", "core", "extrachecks", "core" })
    counters.emplace_back ([name] {
      for (int n = 0; n < kLookups; n++) {
        g_list_free (tvx_validate_get_config (name));
        /* the end-of-run view, taken meanwhile */
        g_list_free_full (tvx::validate::library_runner_hooks.get_config (nullptr),
                          reinterpret_cast<GDestroyNotify> (tvx_structure_free));
      }
    });
  // The counting threads are joined first and the flag is set only afterwards, so the readers are
  // kept running until the last lookup is done.
  for (auto &t : counters)
    t.join ();
  stop.store (true);
  for (auto &t : readers)
    t.join ();
  // The lookup before the threads gives 1 and three threads give 200 each, 601 together.
  // "extrachecks" has a single thread and ends at 200.
  const int core_count = 1 + 3 * kLookups;
  EXPECT_EQ (runner_usages (), (std::vector<int>{ core_count, kLookups, core_count }));
  g_list_free (core);
  tvx_validate_deinit ();
}

/* The test file's "meta" structure comes first, its "configs" texts parsed
 * one by one and given the meta structure's location. */
const char *test_file_meta = nullptr;
// Built by the callback on its first use and owned by the tests, since the callback returns it as
// const.
GList *test_file_structures = nullptr;

// Returns the same list on later calls, and null as long as no meta text is set. "meta" stands
// behind "other" in the list, so the library has to look for it by name instead of taking the
// head.
const GList *
test_file_cb () noexcept
{
  if (!test_file_structures && test_file_meta)
    test_file_structures = g_list_append (g_list_append (nullptr, tvx_structure_new_from_string ("other, x=1")),
                                          tvx_structure_new_from_string (test_file_meta));
  return test_file_structures;
}

TEST (Config, TestFileConfigsComeFirst)
{
  if (!in_child_process ()) {
    ChildResult r = run_child_test ("Config.TestFileConfigsComeFirst",
                                    child_env ({ { "TVX_VALIDATE_CONFIG", "core, from=env" } }));
    EXPECT_EQ (r.exit_code, 0) << r.out << r.err;
    return;
  }
  // The text has to be set, and the callback installed, before the first lookup, because the
  // configuration is gathered only then and not again.
  test_file_meta = "meta, configs={ \"core, from=test\", \"extrachecks, b=2\" }, __filename__=t.validatetest, "
                   "__lineno__=4, __debug__=\"x\"";
  tvx::validate::set_test_file_structures_func (test_file_cb);
  GList *all = tvx_validate_get_config (nullptr);
  // The two texts from "configs" precede the piece from the environment. Neither "meta" nor
  // "other" becomes a configuration itself.
  EXPECT_EQ (names_of (all), (std::vector<std::string>{ "core", "extrachecks", "core" }));
  auto *first = static_cast<TvxStructure *> (all->data);
  EXPECT_STREQ (tvx_structure_get_string (first, "from"), "test");
  // The location is taken over from the meta structure, as the text "core, from=test" has none of
  // its own.
  EXPECT_STREQ (tvx_structure_get_string (first, "__filename__"), "t.validatetest");
  int line = 0;
  EXPECT_TRUE (tvx_structure_get_int (first, "__lineno__", &line));
  EXPECT_EQ (line, 4);
  g_list_free (all);
  // The callback is withdrawn before the list it returned is freed, so that the library cannot
  // fetch the list again afterwards.
  tvx::validate::set_test_file_structures_func (nullptr);
  g_list_free_full (test_file_structures, reinterpret_cast<GDestroyNotify> (tvx_structure_free));
}

TEST (Config, InvalidTestFileConfigEndsTheRun)
{
  if (!in_child_process ()) {
    ChildResult r = run_child_test ("Config.InvalidTestFileConfigEndsTheRun", child_env ({}));
    EXPECT_EQ (r.exit_code, 238) << r.out << r.err;
    // The expected text is put together from the meta structure: file and line in front, then the
    // rejected text behind its line number, then the content of "__debug__".
    EXPECT_NE (r.out.find ("Bail out! t.validatetest:7: Invalid structure\n     7 | core, =1\nthe excerpt"),
               std::string::npos)
        << r.out;
    return;
  }
  // Text from g_print goes unchanged to standard output, where the parent searches for the
  // message.
  g_set_print_handler ([] (const char *text) { fputs (text, stdout); });
  // "core, =1" has a value without a field name, which makes it no valid structure.
  test_file_meta = "meta, configs={ \"core, =1\" }, __filename__=t.validatetest, __lineno__=7, "
                   "__debug__=\"the excerpt\"";
  tvx::validate::set_test_file_structures_func (test_file_cb);
  // This lookup is expected to end the process; the failure below is recorded only if it returns.
  g_list_free (tvx_validate_get_config (nullptr));
  ADD_FAILURE () << "not ended";
}

// A piece of TVX_VALIDATE_CONFIG together with the rejection it must produce.
struct InlineNameCase {
  const char *piece;
  const char *message; /* nullptr: accepted */
};

// Offsets count from 0: in "co re" the blank is at 2, in "core!" the mark is at 4. A digit is
// refused as the first character but accepted later, as in "g9", and a leading blank is not
// trimmed away but reported at offset 0.
const InlineNameCase inline_name_cases[] = {
  { "core, verbosity=position", nullptr },
  { "a/b-c_d.e:f+g9", nullptr },
  { "1core, a=1", "Invalid character '1' at offset 0 in structure name: 1core, a=1" },
  { "co re, a=1", "Invalid character ' ' at offset 2 in structure name: co re, a=1" },
  { "core!, a=1", "Invalid character '!' at offset 4 in structure name: core!, a=1" },
  { " core, a=1", "Invalid character ' ' at offset 0 in structure name:  core, a=1" },
};

TEST (Config, InvalidInlineNamesAreRejectedWithTheInfoMessage)
{
  if (!in_child_process ()) {
    // All pieces go into one variable, so a single child covers the table; the rejected ones must
    // not make the run fail.
    std::string config;
    for (const InlineNameCase &c : inline_name_cases)
      config += std::string (c.piece) + ";";
    // The rejections are only logged at info level, which is level 4, so the category has to be
    // raised for them to show on standard error.
    ChildResult r = run_child_test ("Config.InvalidInlineNamesAreRejectedWithTheInfoMessage",
                                    child_env ({ { "TVX_VALIDATE_CONFIG", config }, { "TVX_DEBUG", "validate:4" } }));
    EXPECT_EQ (r.exit_code, 0) << r.out << r.err;
    for (const InlineNameCase &c : inline_name_cases) {
      // For an accepted piece the check is that no rejection message quotes it.
      if (c.message)
        EXPECT_NE (r.err.find (c.message), std::string::npos) << c.piece << "\n" << r.err;
      else
        EXPECT_EQ (r.err.find (std::string ("structure name: ") + c.piece), std::string::npos) << c.piece;
    }
    return;
  }
  // The threshold is raised before the lookup, because the messages are written while the
  // configuration is gathered.
  tvx_debug_set_threshold_for_name ("validate", TVX_LEVEL_INFO);
  tvx_validate_init_debug ();
  GList *all = tvx_validate_get_config (nullptr);
  // Rejected pieces are dropped, and the accepted ones stay in their order.
  EXPECT_EQ (names_of (all), (std::vector<std::string>{ "core", "a/b-c_d.e:f+g9" }));
  g_list_free (all);
}

/* "set-globals" of the first piece sets global variables, also for the
 * pieces after it; a later one is an ordinary configuration. */
TEST (Config, SetGlobalsOnlyInTheFirstPiece)
{
  if (!in_child_process ()) {
    TempDir dir;
    // The file comes first in the variable, so its "set-globals" is the one that takes effect.
    // CONFIG_NAME gives "globals" here.
    std::string file = dir.write ("globals.config", "set-globals, who=first, where=\"$(CONFIG_NAME)\"\n");
    ChildResult r = run_child_test ("Config.SetGlobalsOnlyInTheFirstPiece",
                                    child_env ({ { "TVX_VALIDATE_CONFIG",
                                                   file + ";set-globals, who=second;core, by=\"$(who)\"" } }));
    EXPECT_EQ (r.exit_code, 0) << r.out << r.err;
    return;
  }
  GList *all = tvx_validate_get_config (nullptr);
  // The first "set-globals" was consumed and is not listed; the second is kept like any other
  // structure.
  EXPECT_EQ (names_of (all), (std::vector<std::string>{ "set-globals", "core" }));
  EXPECT_STREQ (tvx_structure_get_string (static_cast<TvxStructure *> (all->data), "who"), "second");
  // The piece after the second "set-globals" still sees "first", so the later one changed no
  // variable.
  EXPECT_STREQ (tvx_structure_get_string (static_cast<TvxStructure *> (all->next->data), "by"), "first");
  g_list_free (all);
  // Null is passed for the first two arguments, so both names have to be resolved from the global
  // variables.
  tvx::CharPtr who (tvx_validate_replace_variables_in_string (nullptr, nullptr, "$(who) $(where)",
                                                              TVX_VALIDATE_STRUCTURE_RESOLVE_VARIABLES_ALL));
  EXPECT_STREQ (who.get (), "first globals");
}

/* At the end of a run every configuration must have been asked for. */
struct UnusedCase {
  // Also the last part of the gtest name, by which the child is started, so it must be unique in
  // the table and consist of characters gtest accepts.
  const char *name;
  const char *config;
  const char *ask; /* asked for by name before the end; nullptr: nothing */
  int exit_code;
  // Null means that no unused configuration may be reported at all.
  const char *message;
};

// "core" needs no entry in the ask column, because the child asks for it in each case. In
// "LaterSetGlobals" the first piece is consumed and the second is left over. The expected texts
// show the structure written out again, so b=2 appears with its type as b=(int)2.
const UnusedCase unused_cases[] = {
  { "AllUsed", "core, a=1;extrachecks, b=2", "extrachecks", 0, nullptr },
  { "LaterSetGlobals", "set-globals, a=1;set-globals, b=2", nullptr, 238, "Unused config: 'set-globals, b=(int)2;'" },
  { "NeverAsked", "core, a=1;nobodys, b=2", nullptr, 238, "Unused config: 'nobodys, b=(int)2;'" },
};

class Unused : public testing::TestWithParam<UnusedCase> {};

TEST_P (Unused, EndOfRun)
{
  const UnusedCase &c = GetParam ();
  std::string test = std::string ("Config/Unused.EndOfRun/") + c.name;
  if (!in_child_process ()) {
    ChildResult r = run_child_test (test, child_env ({ { "TVX_VALIDATE_CONFIG", c.config } }));
    // The code 238 has to come from the library: a failed expectation in the child would make
    // gtest end with 1 instead.
    EXPECT_EQ (r.exit_code, c.exit_code) << r.out << r.err;
    if (c.message)
      EXPECT_NE (r.out.find (c.message), std::string::npos) << r.out;
    else
      EXPECT_EQ (r.out.find ("Unused config"), std::string::npos) << r.out;
    return;
  }
  g_set_print_handler ([] (const char *text) { fputs (text, stdout); });
  g_unsetenv ("TVX_VALIDATE_PLUGIN_PATH");
  tvx_validate_init ();
  // This is the lookup that marks "core" as used; without it "AllUsed" would report that structure
  // as well.
  tvx_validate_plugin_get_config (nullptr);
  if (c.ask)
    g_list_free (tvx_validate_get_config (c.ask));
  auto runner = tvx::take_ref (tvx_validate_runner_new ());
  // Zero is the verdict when nothing is left unused. In the other cases the child has to end with
  // 238 rather than carry on to a normal test result.
  EXPECT_EQ (tvx_validate_runner_exit (runner.get (), FALSE), 0);
  // The runner is let go before the library it belongs to is shut down.
  runner.reset ();
  tvx_validate_deinit ();
}

INSTANTIATE_TEST_SUITE_P (Config, Unused, testing::ValuesIn (unused_cases),
                          [] (const testing::TestParamInfo<UnusedCase> &info) { return info.param.name; });

/* ---- plug-in directories ---- */

struct PluginDirCase {
  // Used twice: as the suffix of the gtest name and, through it, to start the child for exactly
  // this case.
  const char *name;
  bool set_path;      /* TVX_VALIDATE_PLUGIN_PATH: an empty directory, then the plug-ins (listed) */
  bool path_has_it;   /* the plug-ins' directory is in TVX_VALIDATE_PLUGIN_PATH */
  bool home_has_it;   /* the user's data directory holds tavrix-1.0/plugins with the plug-in */
  // Whether the registry is expected to hold the test plug-in after start-up.
  bool found;
};

// In "PathSetDefaultsNotScanned" the plug-in does lie in the user's directory, yet it must not be
// found: setting the variable replaces the default directories instead of adding to them.
// "PathListed" puts the plug-ins second, so the scan has to go on past an empty directory.
const PluginDirCase plugin_dir_cases[] = {
  { "PathListed", true, true, false, true },
  { "PathSetDefaultsNotScanned", true, false, true, false },
  { "PathUnsetHomeScanned", false, false, true, true },
  { "PathUnsetNothingThere", false, false, false, false },
};

class PluginDirs : public testing::TestWithParam<PluginDirCase> {};

TEST_P (PluginDirs, Scan)
{
  const PluginDirCase &c = GetParam ();
  std::string test = std::string ("Init/PluginDirs.Scan/") + c.name;
  if (!in_child_process ()) {
    TempDir dir;
    std::string empty = dir.mkdir ("empty");
    std::string data = dir.mkdir ("data");
    // This level gets its own call so that it is recorded and removed again; creating "plugins"
    // alone would leave it behind.
    dir.mkdir ("data/tavrix-1.0");
    std::string home = dir.mkdir ("data/tavrix-1.0/plugins");
    // A link is enough to make the plug-in appear in the user's directory, and the built file
    // stays where it is.
    if (c.home_has_it)
      dir.link ("data/tavrix-1.0/plugins/libtvxvalidatetestplugin.so", plugin_dir () + "/libtvxvalidatetestplugin.so");
    // GLib takes the user's data directory from XDG_DATA_HOME, which points the default scan at
    // the temporary tree instead of the real home.
    std::vector<std::pair<std::string, std::string>> env = { { "XDG_DATA_HOME", data },
                                                             { "TVX_VALIDATE_CONFIG", "validatetest, a=1" } };
    // When the case leaves the variable out, the child also removes any value it may have
    // inherited, as unset and empty are different things here.
    if (c.set_path)
      env.emplace_back ("TVX_VALIDATE_PLUGIN_PATH", c.path_has_it ? empty + ";" + plugin_dir () : empty);
    env.emplace_back ("TVX_TEST_EXPECT_PLUGIN", c.found ? "1" : "0");
    ChildResult r = run_child_test (test, child_env (env));
    EXPECT_EQ (r.exit_code, 0) << r.out << r.err;
    return;
  }
  if (!c.set_path)
    g_unsetenv ("TVX_VALIDATE_PLUGIN_PATH");
  tvx_validate_init ();
  tvx::RefPtr<TvxPlugin> plugin = tvx::take_ref (find_test_plugin ());
  EXPECT_EQ (bool (plugin), c.found);
  // A plug-in that was found must also have been given its one configuration while it was loading.
  if (plugin) {
    EXPECT_EQ (GPOINTER_TO_UINT (g_object_get_data (G_OBJECT (plugin.get ()), "test-configs-at-init")), 1u);
  }
  // The reference is dropped before the shutdown, unlike in the cache test, as nothing is
  // inspected afterwards.
  plugin.reset ();
  tvx_validate_deinit ();
}

INSTANTIATE_TEST_SUITE_P (Init, PluginDirs, testing::ValuesIn (plugin_dir_cases),
                          [] (const testing::TestParamInfo<PluginDirCase> &info) { return info.param.name; });

// A library path and the installation prefix it must lead to.
struct PrefixCase {
  const char *library;
  const char *prefix;
};

TEST (Init, PrefixFromTheLibraryPath)
{
  // The file name goes first. Below "lib", "lib64" or "bin" the prefix is the parent of that
  // directory, also with an architecture directory in between: "/usr/lib/x86_64-linux-gnu" gives
  // "/usr". Any other directory loses one level, so "/work/build/validate" gives "/work/build". A
  // library directly in the root keeps "/".
  const PrefixCase cases[] = {
    { "/usr/lib/libtavrix-validate-1.0.so.0", "/usr" },
    { "/usr/lib/x86_64-linux-gnu/libtavrix-validate-1.0.so.0", "/usr" },
    { "/opt/tvx/lib64/libtavrix-validate-1.0.so", "/opt/tvx" },
    { "/opt/tvx/bin/tavrix-validate-1.0.dll", "/opt/tvx" },
    { "/work/build/validate/libtavrix-validate-1.0.so", "/work/build" },
    { "/libtavrix-validate-1.0.so", "/" },
  };
  for (const PrefixCase &c : cases) {
    tvx::CharPtr prefix (tvx::validate::prefix_from_library_path (c.library));
    EXPECT_STREQ (prefix.get (), c.prefix) << c.library;
  }
  /* the loaded library's own: its build directory here */
  ASSERT_NE (tvx::validate::library_prefix (), nullptr);
  // The exact path depends on where the tests were built, so only its existence as a directory is
  // checked.
  EXPECT_TRUE (g_file_test (tvx::validate::library_prefix (), G_FILE_TEST_IS_DIR));
}

/* ---- enum and flags types ---- */

struct EnumCase {
  // A pointer to the function that registers the type on demand, so one loop can handle enum and
  // flags types alike.
  GType (*get_type) ();
  const char *type_name;
  // Unsigned, as flags values are; the signed values of enum types are converted for the
  // comparison.
  guint value;
  const char *value_name;
  const char *nick;
};

// Some values occur under two nicks, such as 3 for "non-blocking" and "interlaced", so the cases
// are told apart by nick. The "all" of the verbosity flags is the sum of the single ones: 2 + 4 +
// 8 + 16 = 30.
const EnumCase enum_cases[] = {
  { tvx_validate_reporting_details_get_type, "TvxValidateReportingDetails", 0, "TVX_VALIDATE_SHOW_UNKNOWN", "unknown" },
  { tvx_validate_reporting_details_get_type, "TvxValidateReportingDetails", 6, "TVX_VALIDATE_SHOW_SMART", "smart" },
  { tvx_validate_reporting_details_get_type, "TvxValidateReportingDetails", 7, "TVX_VALIDATE_SHOW_COUNT", "count" },
  { tvx_validate_verbosity_flags_get_type, "TvxValidateVerbosityFlags", 0, "TVX_VALIDATE_VERBOSITY_NONE", "none" },
  { tvx_validate_verbosity_flags_get_type, "TvxValidateVerbosityFlags", 2, "TVX_VALIDATE_VERBOSITY_POSITION", "position" },
  { tvx_validate_verbosity_flags_get_type, "TvxValidateVerbosityFlags", 4, "TVX_VALIDATE_VERBOSITY_MESSAGES", "messages" },
  { tvx_validate_verbosity_flags_get_type, "TvxValidateVerbosityFlags", 8, "TVX_VALIDATE_VERBOSITY_PROPS_CHANGES",
    "props-changes" },
  { tvx_validate_verbosity_flags_get_type, "TvxValidateVerbosityFlags", 16, "TVX_VALIDATE_VERBOSITY_NEW_ELEMENTS",
    "new-elements" },
  { tvx_validate_verbosity_flags_get_type, "TvxValidateVerbosityFlags", 30, "TVX_VALIDATE_VERBOSITY_ALL", "all" },
  { tvx_validate_structure_resolve_variables_flags_get_type, "TvxValidateStructureResolveVariablesFlags", 0,
    "TVX_VALIDATE_STRUCTURE_RESOLVE_VARIABLES_ALL", "all" },
  { tvx_validate_structure_resolve_variables_flags_get_type, "TvxValidateStructureResolveVariablesFlags", 1,
    "TVX_VALIDATE_STRUCTURE_RESOLVE_VARIABLES_LOCAL_ONLY", "local-only" },
  { tvx_validate_structure_resolve_variables_flags_get_type, "TvxValidateStructureResolveVariablesFlags", 2,
    "TVX_VALIDATE_STRUCTURE_RESOLVE_VARIABLES_NO_FAILURE", "no-failure" },
  { tvx_validate_structure_resolve_variables_flags_get_type, "TvxValidateStructureResolveVariablesFlags", 2,
    "TVX_VALIDATE_STRUCTURE_RESOLVE_VARIABLES_NO_EXPRESSION", "no-expression" },
  { tvx_validate_object_set_property_flags_get_type, "TvxValidateObjectSetPropertyFlags", 1,
    "TVX_VALIDATE_OBJECT_SET_PROPERTY_FLAGS_OPTIONAL", "optional" },
  { tvx_validate_object_set_property_flags_get_type, "TvxValidateObjectSetPropertyFlags", 2,
    "TVX_VALIDATE_OBJECT_SET_PROPERTY_FLAGS_NO_VALUE_CHECK", "no-value-check" },
  { tvx_validate_debug_flags_get_type, "TvxValidateDebugFlags", 0, "TVX_VALIDATE_FATAL_DEFAULT", "fatal-default" },
  { tvx_validate_debug_flags_get_type, "TvxValidateDebugFlags", 1, "TVX_VALIDATE_FATAL_ISSUES", "fatal-issues" },
  { tvx_validate_debug_flags_get_type, "TvxValidateDebugFlags", 4, "TVX_VALIDATE_FATAL_CRITICALS", "fatal-criticals" },
  { tvx_validate_debug_flags_get_type, "TvxValidateDebugFlags", 32, "TVX_VALIDATE_PRINT_CRITICALS", "print-criticals" },
  { tvx_validate_report_level_get_type, "TvxValidateReportLevel", 0, "TVX_VALIDATE_REPORT_LEVEL_CRITICAL", "critical" },
  { tvx_validate_report_level_get_type, "TvxValidateReportLevel", 5, "TVX_VALIDATE_REPORT_LEVEL_EXPECTED", "expected" },
  { tvx_validate_report_level_get_type, "TvxValidateReportLevel", 6, "TVX_VALIDATE_REPORT_LEVEL_NUM_ENTRIES",
    "num-entries" },
  { tvx_validate_issue_flags_get_type, "TvxValidateIssueFlags", 0, "TVX_VALIDATE_ISSUE_FLAGS_NONE", "none" },
  { tvx_validate_issue_flags_get_type, "TvxValidateIssueFlags", 4, "TVX_VALIDATE_ISSUE_FLAGS_FORCE_BACKTRACE",
    "force-backtrace" },
  { tvx_validate_interception_return_get_type, "TvxValidateInterceptionReturn", 0, "TVX_VALIDATE_REPORTER_DROP", "drop" },
  { tvx_validate_interception_return_get_type, "TvxValidateInterceptionReturn", 2, "TVX_VALIDATE_REPORTER_REPORT",
    "report" },
  { tvx_validate_action_return_get_type, "TvxValidateActionReturn", 0, "TVX_VALIDATE_EXECUTE_ACTION_ERROR", "error" },
  { tvx_validate_action_return_get_type, "TvxValidateActionReturn", 3, "TVX_VALIDATE_EXECUTE_ACTION_NON_BLOCKING",
    "non-blocking" },
  { tvx_validate_action_return_get_type, "TvxValidateActionReturn", 3, "TVX_VALIDATE_EXECUTE_ACTION_INTERLACED",
    "interlaced" },
  { tvx_validate_action_return_get_type, "TvxValidateActionReturn", 4, "TVX_VALIDATE_EXECUTE_ACTION_ERROR_REPORTED",
    "error-reported" },
  { tvx_validate_action_return_get_type, "TvxValidateActionReturn", 7, "TVX_VALIDATE_EXECUTE_ACTION_DONE", "done" },
  { tvx_validate_action_type_flags_get_type, "TvxValidateActionTypeFlags", 0, "TVX_VALIDATE_ACTION_TYPE_NONE", "none" },
  { tvx_validate_action_type_flags_get_type, "TvxValidateActionTypeFlags", 2, "TVX_VALIDATE_ACTION_TYPE_CONFIG",
    "config" },
  { tvx_validate_action_type_flags_get_type, "TvxValidateActionTypeFlags", 8, "TVX_VALIDATE_ACTION_TYPE_NON_BLOCKING",
    "non-blocking" },
  { tvx_validate_action_type_flags_get_type, "TvxValidateActionTypeFlags", 8, "TVX_VALIDATE_ACTION_TYPE_INTERLACED",
    "interlaced" },
  { tvx_validate_action_type_flags_get_type, "TvxValidateActionTypeFlags", 64,
    "TVX_VALIDATE_ACTION_TYPE_NO_EXECUTION_NOT_FATAL", "no-execution-not-fatal" },
  { tvx_validate_action_type_flags_get_type, "TvxValidateActionTypeFlags", 256,
    "TVX_VALIDATE_ACTION_TYPE_DOESNT_NEED_PIPELINE", "doesnt-need-pipeline" },
  { tvx_validate_action_type_flags_get_type, "TvxValidateActionTypeFlags", 512,
    "TVX_VALIDATE_ACTION_TYPE_HANDLED_IN_CONFIG", "handled-in-config" },
  { tvx_validate_action_type_flags_get_type, "TvxValidateActionTypeFlags", 1024, "TVX_VALIDATE_ACTION_TYPE_CHECK",
    "check" },
  { tvx_validate_media_descriptor_writer_flags_get_type, "TvxValidateMediaDescriptorWriterFlags", 1,
    "TVX_VALIDATE_MEDIA_DESCRIPTOR_WRITER_FLAGS_NONE", "none" },
  { tvx_validate_media_descriptor_writer_flags_get_type, "TvxValidateMediaDescriptorWriterFlags", 2,
    "TVX_VALIDATE_MEDIA_DESCRIPTOR_WRITER_FLAGS_NO_PARSER", "no-parser" },
  { tvx_validate_media_descriptor_writer_flags_get_type, "TvxValidateMediaDescriptorWriterFlags", 8,
    "TVX_VALIDATE_MEDIA_DESCRIPTOR_WRITER_FLAGS_HANDLE_GLOGS", "handle-glogs" },
};

TEST (EnumTypes, NicksNamesAndValues)
{
  for (const EnumCase &c : enum_cases) {
    SCOPED_TRACE (c.value_name);
    GType type = c.get_type ();
    // A second call must give the type registered by the first one, not register it again.
    EXPECT_EQ (type, c.get_type ());
    EXPECT_STREQ (g_type_name (type), c.type_name);
    if (G_TYPE_IS_ENUM (type)) {
      // Referencing the class makes its table of values available. The entry found points into
      // that table, so the class is released only after the last comparison.
      auto *klass = static_cast<GEnumClass *> (g_type_class_ref (type));
      // The search goes by nick because a search by value returns the first match only and would
      // miss the second name of a shared value.
      GEnumValue *by_nick = g_enum_get_value_by_nick (klass, c.nick);
      ASSERT_NE (by_nick, nullptr);
      EXPECT_EQ (guint (by_nick->value), c.value);
      EXPECT_STREQ (by_nick->value_name, c.value_name);
      g_type_class_unref (klass);
    } else {
      // A type that is no enum has to be a flags type; this is asserted before the class is cast.
      ASSERT_TRUE (G_TYPE_IS_FLAGS (type));
      auto *klass = static_cast<GFlagsClass *> (g_type_class_ref (type));
      GFlagsValue *by_nick = g_flags_get_value_by_nick (klass, c.nick);
      ASSERT_NE (by_nick, nullptr);
      EXPECT_EQ (by_nick->value, c.value);
      EXPECT_STREQ (by_nick->value_name, c.value_name);
      g_type_class_unref (klass);
    }
  }
}

TEST (EnumTypes, ConfigurationTextsNameFlagsByNick)
{
  // "position" is 2 and "new-elements" is 16, and the plus sign combines them to 18.
  EXPECT_EQ (tvx_validate_utils_flags_from_str (TVX_TYPE_VALIDATE_VERBOSITY_FLAGS, "position+new-elements"), 18u);
  guint value = 0;
  // "interlaced" shares its value with "non-blocking", so the second name of a value has to be
  // understood in texts too.
  EXPECT_TRUE (tvx_validate_utils_enum_from_str (TVX_TYPE_VALIDATE_ACTION_RETURN, "interlaced", &value));
  EXPECT_EQ (value, 3u);
}

/* ---- documentation resources ---- */

struct ResourceCase {
  // The path inside the resources compiled into the library, not one in the file system.
  const char *path;
  // Words the document has to contain, in any order; the wording around them is free to change.
  std::vector<const char *> words;
};

TEST (Resources, TheThreeDocumentsArePresent)
{
  const ResourceCase cases[] = {
    { "/validate/doc/meta-configs.md", { "configs", "TVX_VALIDATE_CONFIG", "test files", "not in scenarios" } },
    { "/validate/doc/meta-expected-issues.md",
      { "expected-issue", "issue-id", "summary", "details", "detected-on", "level", "sometimes", "issue-url" } },
    { "/validate/doc/meta-features-rank.md", { "features-rank", "mandatory", "optional", "rank" } },
  };
  for (const ResourceCase &c : cases) {
    SCOPED_TRACE (c.path);
    GError *error = nullptr;
    // The lookup covers the resources registered in this process, so it succeeds only if the
    // library has registered its own.
    GBytes *bytes = g_resources_lookup_data (c.path, G_RESOURCE_LOOKUP_FLAGS_NONE, &error);
    // Takes ownership of the error, if there is one, while the plain pointer stays usable for the
    // message below.
    tvx::ErrorPtr owned (error);
    ASSERT_NE (bytes, nullptr) << (error ? error->message : "");
    gsize size = 0;
    // The string is built up to the first zero byte. GLib places one behind resource data without
    // including it in the size.
    std::string text (static_cast<const char *> (g_bytes_get_data (bytes, &size)));
    // The text is a copy by now, so the data can be released before the words are searched.
    g_bytes_unref (bytes);
    for (const char *word : c.words)
      EXPECT_NE (text.find (word), std::string::npos) << word;
  }
}
