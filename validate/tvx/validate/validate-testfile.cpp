/* Test files (".validatetest"): a "meta" structure naming the tool, the
 * configuration, the expected issues and the feature ranks, followed by the
 * scenario's actions. Read once per process, before the configuration is
 * gathered; the configuration, the runner and the pipeline monitor then take
 * their parts from here. */
#include "tvx-validate-scenario-private.hh"
#include "tvx-validate-utils-private.hh"
#include "tvx-validate-monitor-private.hh"
#include "validate-private.hh"

#include <tvx/tvx-registry.h>
#include <tvx/tvx-plugin-feature.h>
#include <tvx/tvx-value.h>
#include <tvx/validate/tvx-validate-report.h>
#include <tvx/validate/validate.h>

#include <cstring>
#include <mutex>

using namespace tvx::validate;

namespace {

/* Written by the setup (once, before any pipeline), read afterwards. */
std::mutex testfile_lock;
tvx::CharPtr global_testfile;
GList *testfile_structs = nullptr; /* owned */
// Set once the file's own structures have been handed out as a scenario; a scenario given by name
// leaves it false.
bool testfile_used = false;

const GList *
testfile_structures () noexcept
{
  std::scoped_lock guard (testfile_lock);
  return testfile_structs;
}

// Takes no lock itself: callers must already hold testfile_lock, which is not recursive. Returns a
// pointer into the stored list, or NULL when no file is loaded.
TvxStructure *
first_meta () noexcept
{
  for (GList *l = testfile_structs; l; l = l->next)
    if (tvx_structure_has_name (static_cast<TvxStructure *> (l->data), "meta"))
      return static_cast<TvxStructure *> (l->data);
  return nullptr;
}

/* The structures of a meta field, each carrying the meta's location. */
GList *
meta_structures (TvxStructure *meta, const char *field) noexcept
{
  GList *list = tvx_validate_utils_get_structures (meta, meta, field);
  for (GList *l = list; l; l = l->next) {
    auto *s = static_cast<TvxStructure *> (l->data);
    // Copying the location lets an error about a nested structure point at the test file. Fields
    // the meta does not have are skipped.
    for (const char *name : { "__filename__", "__lineno__", "__debug__" })
      if (const GValue *v = tvx_structure_get_value (meta, name))
        tvx_structure_set_value (s, name, v);
  }
  return list;
}

// Applies the ranks to the framework's default registry, not to the library's own plug-in
// registry. Each field name is a feature and its value the rank, so "mandatory, foo=300" gives the
// feature foo rank 300.
void
set_feature_ranks (TvxStructure *meta) noexcept
{
  GList *ranks = meta_structures (meta, "features-rank");
  for (GList *l = ranks; l; l = l->next) {
    auto *s = static_cast<TvxStructure *> (l->data);
    bool mandatory = tvx_structure_has_name (s, "mandatory");
    if (!mandatory && !tvx_structure_has_name (s, "optional")) {
      tvx::CharPtr text (tvx_structure_to_string (s));
      tvx_validate_error_structure (meta,
                                    "Feature rank structures should have either `mandatory` or `optional` as a "
                                    "name, got: %s",
                                    text.get ());
    }
    for (gint i = 0; i < tvx_structure_n_fields (s); i++) {
      const char *field = tvx_structure_nth_field_name (s, i);
      // Metadata fields, which describe where a structure came from, must not be looked up as
      // features.
      if (tvx_validate_structure_file_field_is_metadata (field))
        continue;
      const GValue *value = tvx_structure_get_value (s, field);
      // Wide enough to hold both a signed and an unsigned 32-bit value before the common code
      // below uses it.
      gint64 rank;
      if (G_VALUE_HOLDS_INT (value))
        rank = g_value_get_int (value);
      else if (G_VALUE_HOLDS_UINT (value))
        rank = g_value_get_uint (value);
      else {
        tvx::CharPtr serialized (tvx_value_serialize (value));
        tvx_validate_abort ("Invalid value %s for field '%s' (expecting int) in the 'features-rank' structure",
                            tvx::str_or_null (serialized.get ()), field);
      }
      TvxPluginFeature *feature = tvx_registry_lookup_feature (tvx_registry_get (), field);
      if (!feature) {
        // A missing feature ends the process under "mandatory"; under "optional" it is passed over
        // and the next field is tried.
        if (mandatory)
          tvx_validate_abort ("Feature `%s` not found while its ranks has been requested to be set to %d", field,
                              static_cast<int> (rank));
        continue;
      }
      tvx_plugin_feature_set_rank (feature, static_cast<guint> (rank));
      // The lookup returned a reference of our own, which is dropped once the rank is set.
      tvx_object_unref (feature);
    }
  }
  g_list_free_full (ranks, reinterpret_cast<GDestroyNotify> (tvx_structure_free));
}

// Looks up each structure's name as an action type, so the types must be registered before this is
// called. Names that are no action type, such as "meta", are passed over.
bool
needs_clock (GList *structures) noexcept
{
  for (GList *l = structures; l; l = l->next) {
    TvxValidateActionType *type = find_action_type (tvx_structure_get_name (static_cast<TvxStructure *> (l->data)));
    if (type && (type->flags & TVX_VALIDATE_ACTION_TYPE_NEEDS_CLOCK))
      return true;
  }
  return false;
}

/* ---- hooks for the monitors and the runner ---- */

gboolean
hook_test_file_scenario (GList **structs, const char **scenario_name, const char **test_file_name) noexcept
{
  // Starts as NULL because the getter writes it only when it hands out the file's own structures.
  // With a scenario given by name, or no scenario at all, the monitor therefore receives a NULL
  // file name.
  char *original = nullptr;
  gboolean res = tvx_validate_get_test_file_scenario (structs, scenario_name, &original);
  /* the name lives with the test file */
  *test_file_name = original;
  return res;
}

GList *
hook_expected_issues () noexcept
{
  return tvx_validate_get_test_file_expected_issues ();
}

TvxValidateScenario *
hook_factory_create (TvxValidateRunner *runner, TvxElement *pipeline, const char *name) noexcept
{
  return tvx_validate_scenario_factory_create (runner, pipeline, name);
}

TvxValidateScenario *
hook_from_structs (TvxValidateRunner *runner, TvxElement *pipeline, GList *structs, const char *origin) noexcept
{
  return tvx_validate_scenario_from_structs (runner, pipeline, structs, origin);
}

gboolean
hook_handles_states (TvxValidateScenario *scenario) noexcept
{
  gboolean handles = FALSE;
  g_object_get (scenario, "handles-states", &handles, nullptr);
  return handles;
}

const MonitorHooks scenario_monitor_hooks = {
  hook_test_file_scenario, hook_factory_create, hook_from_structs, hook_handles_states,
};

} // namespace

namespace tvx::validate {

// Builds the search list with the environment's directories first and the including file's
// directory last. With the variable set to "/a;;/b" and the includer "/t/x.validatetest", the
// result is "/a", "/b", "/t". Returns NULL when neither source gives a directory; otherwise the
// caller owns the array and its strings.
gchar **
validate_test_include_paths (const gchar *includer) noexcept
{
  GPtrArray *dirs = g_ptr_array_new ();
  if (const char *env = g_getenv ("TVX_VALIDATE_TEST_CONFIG_PATH")) {
    tvx::StrvPtr parts (g_strsplit (env, ";", -1));
    for (char **p = parts.get (); *p; p++)
      if (**p)
        g_ptr_array_add (dirs, g_strdup (*p));
  }
  if (includer)
    g_ptr_array_add (dirs, g_path_get_dirname (includer));
  if (dirs->len == 0) {
    g_ptr_array_free (dirs, TRUE);
    return nullptr;
  }
  // The terminating NULL makes the array a valid string vector; freeing only the GPtrArray wrapper
  // then hands the bare array to the caller.
  g_ptr_array_add (dirs, nullptr);
  return reinterpret_cast<gchar **> (g_ptr_array_free (dirs, FALSE));
}

void
testfile_install_hooks () noexcept
{
  set_test_file_structures_func (testfile_structures);
  library_runner_hooks.expected_issues = hook_expected_issues;
  /* a test may have put its own hooks in place: only ours are filled in */
  static MonitorHooks hooks;
  // The record is static because set_monitor_hooks is given its address. It is filled once per
  // process, so a later start-up installs the same record again and does not pick up hooks put in
  // place since the first call.
  static std::once_flag once;
  std::call_once (once, [] {
    if (const MonitorHooks *current = monitor_hooks ())
      hooks = *current;
    hooks.get_test_file_scenario = scenario_monitor_hooks.get_test_file_scenario;
    hooks.scenario_factory_create = scenario_monitor_hooks.scenario_factory_create;
    hooks.scenario_from_structs = scenario_monitor_hooks.scenario_from_structs;
    hooks.scenario_handles_states = scenario_monitor_hooks.scenario_handles_states;
  });
  set_monitor_hooks (&hooks);
}

// Frees the structures and the path, so the meta, scenario name and file name lent out earlier
// become invalid. Clearing the path also lets tvx_validate_setup_test_file accept a file again.
void
testfile_deinit () noexcept
{
  std::scoped_lock guard (testfile_lock);
  g_list_free_full (testfile_structs, reinterpret_cast<GDestroyNotify> (tvx_structure_free));
  testfile_structs = nullptr;
  global_testfile.reset ();
  testfile_used = false;
}

} // namespace tvx::validate

extern "C" {

/**
 * tvx_validate_setup_test_file:
 * @testfile: the ".validatetest" file
 * @use_fakesinks: the sink variables name fake sinks
 *
 * Reads the test file; every problem with it ends the process.
 * Returns: (transfer none): the file's "meta" structure
 */
TvxStructure *
tvx_validate_setup_test_file (const gchar *testfile, gboolean use_fakesinks) noexcept
{
  g_return_val_if_fail (testfile != nullptr, nullptr);
  g_assert (!config_gathered ());
  {
    // Held only around the shared pointers, not while parsing: testfile_structures takes the same
    // non-recursive lock, so a call reaching it from within this function would otherwise
    // deadlock.
    std::scoped_lock guard (testfile_lock);
    if (global_testfile)
      tvx_validate_abort ("A testfile was already loaded: %s", global_testfile.get ());
    global_testfile.reset (g_canonicalize_filename (testfile, nullptr));
  }
  global_vars ();
  tvx_validate_structure_set_variables_from_struct_file (nullptr, global_testfile.get ());
  GList *structures = tvx_validate_utils_structs_parse_from_filename (global_testfile.get (),
                                                                      validate_test_include_paths, nullptr);
  if (!structures)
    tvx_validate_abort ("Could not load test file: %s", global_testfile.get ());

  // The structure that has to be the "meta": the first one, or the second when the file opens with
  // "set-globals".
  GList *candidate = structures;
  auto *first = static_cast<TvxStructure *> (structures->data);
  if (tvx_structure_has_name (first, "set-globals")) {
    // Only the real fields are copied, so the metadata of the structure does not turn into global
    // variables. They are set before the meta is resolved below, so its values can refer to them.
    StructurePtr fields (tvx_structure_new_empty ("set-globals"));
    for (gint i = 0; i < tvx_structure_n_fields (first); i++) {
      const char *name = tvx_structure_nth_field_name (first, i);
      if (!tvx_validate_structure_file_field_is_metadata (name))
        tvx_structure_set_value (fields.get (), name, tvx_structure_get_value (first, name));
    }
    tvx_validate_set_globals (fields.get ());
    if (!structures->next)
      tvx_validate_abort ("Only one `set-globals` structure in %s, nothing to test here.", global_testfile.get ());
    candidate = structures->next;
  }
  auto *meta = static_cast<TvxStructure *> (candidate->data);
  if (!tvx_structure_has_name (meta, "meta")) {
    tvx::CharPtr text (tvx_structure_to_string (meta));
    tvx_validate_abort ("First structure of a .validatetest file should be a `meta` or `set-gobals` then `meta`, "
                        "got: %s",
                        text.get ());
  }
  {
    // From here the module owns the list, and testfile_deinit frees it. meta remains a borrowed
    // pointer into it.
    std::scoped_lock guard (testfile_lock);
    testfile_structs = structures;
  }

  // Must come before needs_clock, which finds the flags of an action through its registered type.
  register_action_types ();
  // Recorded on the meta itself, where tvx_validate_set_test_file_globals reads it to choose
  // between synchronised and free-running fake sinks.
  if (needs_clock (structures))
    tvx_structure_set (meta, "need-clock-sync", G_TYPE_BOOLEAN, TRUE, nullptr);
  set_feature_ranks (meta);
  // Comes before the variables are resolved, so that fields of the meta may use "videosink" and
  // "audiosink".
  tvx_validate_set_test_file_globals (meta, global_testfile.get (), use_fakesinks);
  tvx_validate_structure_resolve_variables (nullptr, meta, nullptr, TVX_VALIDATE_STRUCTURE_RESOLVE_VARIABLES_ALL);

  // Read after resolving, so the tool name may itself contain variables. Without the field the
  // program must be called "tvx-validate-1.0"; g_strcmp0 accepts an unset program name and treats
  // it as a mismatch.
  const char *tool = tvx_structure_get_string (meta, "tool");
  if (!tool)
    tool = "tvx-validate-1.0";
  if (g_strcmp0 (tool, g_get_prgname ()) != 0)
    tvx_validate_abort ("Validate test file: '%s' was made to be run with '%s' not '%s'", global_testfile.get (), tool,
                        tvx::str_or_null (g_get_prgname ()));
  return meta;
}

/**
 * tvx_validate_set_test_file_globals:
 * Sets the sink variables "videosink" and "audiosink".
 */
void
tvx_validate_set_test_file_globals (TvxStructure *meta, const gchar *, gboolean use_fakesinks) noexcept
{
  // Stays FALSE when meta is NULL or lacks the field, which selects the unsynchronised sinks if
  // fake ones are wanted.
  gboolean needs_sync = FALSE;
  if (meta)
    tvx_structure_get_boolean (meta, "need-clock-sync", &needs_sync);
  const char *video = "autovideosink", *audio = "autoaudiosink";
  // The clock requirement matters only for fake sinks. Without use_fakesinks the automatic sinks
  // are kept, whatever the meta says.
  if (use_fakesinks && needs_sync) {
    video = "fakevideosink qos=true max-lateness=20000000";
    audio = "fakesink sync=true";
  } else if (use_fakesinks) {
    video = "fakevideosink sync=false";
    audio = "fakesink";
  }
  StructurePtr sinks (tvx_structure_new ("vars", "videosink", G_TYPE_STRING, video, "audiosink", G_TYPE_STRING, audio,
                                         nullptr));
  tvx_validate_set_globals (sinks.get ());
}

/**
 * tvx_validate_get_test_file_scenario:
 * @structs: (out) (transfer full) (element-type TvxStructure) (nullable)
 * @scenario_name: (out) (transfer none) (nullable)
 * @original_name: (out) (transfer none) (nullable)
 *
 * Returns: whether the test file gives a scenario (a name every time, its
 * own structures once)
 */
gboolean
tvx_validate_get_test_file_scenario (GList **structs, const gchar **scenario_name, gchar **original_name) noexcept
{
  std::scoped_lock guard (testfile_lock);
  // Once the structures were handed out this returns FALSE, so a second pipeline does not run the
  // same actions again.
  if (!global_testfile || testfile_used)
    return FALSE;
  TvxStructure *meta = first_meta ();
  if (meta) {
    // A named scenario is lent from the meta and testfile_used is left alone, so each later call
    // gets the same answer. structs and original_name are not written on this path.
    if (const char *name = tvx_structure_get_string (meta, "scenario")) {
      if (scenario_name)
        *scenario_name = name;
      return TRUE;
    }
  }
  GList *copies = nullptr;
  for (GList *l = testfile_structs; l; l = l->next) {
    auto *s = static_cast<TvxStructure *> (l->data);
    // These globals were already applied during setup and are not actions of the scenario.
    if (tvx_structure_has_name (s, "set-globals"))
      continue;
    TvxStructure *copy = tvx_structure_copy (s);
    // The fields are removed from the copy only. The stored meta keeps its "configs", which the
    // configuration reads through testfile_structures.
    if (tvx_structure_has_name (copy, "meta"))
      tvx_structure_remove_fields (copy, "configs", "tvx-validate-args", nullptr);
    copies = g_list_prepend (copies, copy);
  }
  // Prepending and reversing once keeps the file order without walking the list for each addition.
  // A caller that passes no structs still uses up the scenario, and the copies are freed here.
  if (structs)
    *structs = g_list_reverse (copies);
  else
    g_list_free_full (copies, reinterpret_cast<GDestroyNotify> (tvx_structure_free));
  // Lent, not copied: the pointer is valid until testfile_deinit resets the path.
  if (original_name)
    *original_name = global_testfile.get ();
  testfile_used = true;
  return TRUE;
}

/**
 * tvx_validate_get_test_file_expected_issues:
 *
 * Returns: (transfer full) (element-type TvxStructure): the expected issues of the test file
 */
GList *
tvx_validate_get_test_file_expected_issues (void) noexcept
{
  // Covers first_meta and the reading of the meta, since both use the stored list. The returned
  // structures belong to the caller.
  std::scoped_lock guard (testfile_lock);
  TvxStructure *meta = first_meta ();
  if (!meta)
    return nullptr;
  GList *issues = meta_structures (meta, "expected-issues");
  for (GList *l = issues; l; l = l->next) {
    auto *issue = static_cast<TvxStructure *> (l->data);
    // Either field is enough to identify an issue; the error is raised only when both are missing
    // or are not strings.
    if (!tvx_structure_get_string (issue, "summary") && !tvx_structure_get_string (issue, "issue-id"))
      tvx_validate_error_structure (issue, "Missing 'summary' or 'issue-id' fields.");
  }
  return issues;
}

} // extern "C"
