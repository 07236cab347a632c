/* Configuration of the validation library: the structures gathered once per
 * process from the test file and TVX_VALIDATE_CONFIG, looked up by name with
 * usage counting, and the lists cached for plug-ins and for "core". */
#include "validate-private.hh"
#include "tvx-validate-runner-private.hh"
#include "tvx-validate-utils-private.hh"
#include "tvx-validate-monitor-private.hh"

#include <tvx/validate/validate.h>
#include <tvx/validate/tvx-validate-report.h>
#include <tvx/validate/tvx-validate-utils.h>
#include <tvx/validate/tvx-validate-monitor-factory.h>

#include <tvx/tvx-caps.h>
#include <tvx/tvx-debug-utils.h>
#include <tvx/tvx-pipeline.h>
#include <tvx/tvx-value.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>

using namespace tvx::validate;

namespace {

constexpr const char PLUGIN_CONFIG_KEY[] = "tvx-validate-plugin-config";

std::mutex configs_lock;
GList *all_configs = nullptr; /* owned structures, in load order */
bool got_configs = false;
bool loaded_globals = false;
/* How often each structure was asked for by name. Kept beside the structures,
 * not in them: callers read the structures they were given without any lock,
 * so a structure is never written once it is in all_configs. Under
 * configs_lock, like all_configs. */
std::unordered_map<const TvxStructure *, int> usages;

/* The lists handed out by tvx_validate_plugin_get_config point into
 * all_configs, so they are tracked and forgotten before it is released. */
GList *core_config = nullptr;
std::mutex caches_lock;
std::set<GObject *> cached_plugins;

std::atomic<TestFileStructuresFunc> test_file_func{ nullptr };

bool
is_name_start (char c) noexcept
{
  return g_ascii_isalpha (c);
}

bool
is_name_char (char c) noexcept
{
  return g_ascii_isalnum (c) || strchr ("/-_.:+", c) != nullptr;
}

/* The structure name of an inline text runs to the first "," or the end. */
bool
inline_name_is_valid (const char *text) noexcept
{
  const char *end = strchr (text, ',');
  size_t len = end ? size_t (end - text) : strlen (text);
  for (size_t i = 0; i < len; i++) {
    bool ok = i == 0 ? is_name_start (text[i]) : is_name_char (text[i]);
    if (ok)
      continue;
    if (i == 0)
      validate_log (LogLevel::Info, "Invalid character '%c' at offset 0 in structure name: %s", text[i], text);
    else
      validate_log (LogLevel::Info, "Invalid character '%c' at offset %u in structure name: %s", text[i],
                    guint (i), text);
    return false;
  }
  /* an empty name is no name either */
  return len > 0;
}

void
copy_location (TvxStructure *to, const TvxStructure *from) noexcept
{
  for (const char *field : { "__filename__", "__lineno__", "__debug__" }) {
    const GValue *v = tvx_structure_get_value (from, field);
    if (v)
      tvx_structure_set_value (to, field, v);
  }
}

/* One element of the test file's "configs": a structure, or a text parsed
 * as one. FALSE when it is neither (the list stops there). */
bool
add_test_config (const TvxStructure *meta, const GValue *value, GList **out) noexcept
{
  TvxStructure *s = nullptr;
  if (G_VALUE_HOLDS (value, TVX_TYPE_STRUCTURE)) {
    s = tvx_structure_copy (static_cast<const TvxStructure *> (g_value_get_boxed (value)));
  } else if (G_VALUE_HOLDS_STRING (value)) {
    const char *text = g_value_get_string (value);
    s = text ? tvx_structure_new_from_string (text) : nullptr;
    if (!s) {
      const char *file = tvx_structure_get_string (meta, "__filename__");
      int line = 0;
      tvx_structure_get_int (meta, "__lineno__", &line);
      const char *debug = tvx_structure_get_string (meta, "__debug__");
      tvx_validate_abort ("%s:%d: Invalid structure\n  %4d | %s\n%s", tvx::str_or_null (file), line, line,
                          tvx::str_or_null (text), debug ? debug : "");
    }
  } else {
    return false;
  }
  copy_location (s, meta);
  *out = g_list_append (*out, s);
  return true;
}

GList *
test_file_configs () noexcept
{
  TestFileStructuresFunc func = test_file_func.load ();
  const GList *structures = func ? func () : nullptr;
  for (const GList *l = structures; l; l = l->next) {
    auto *meta = static_cast<const TvxStructure *> (l->data);
    if (!tvx_structure_has_name (meta, "meta"))
      continue;
    GList *out = nullptr;
    const GValue *configs = tvx_structure_get_value (meta, "configs");
    if (!configs)
      return nullptr;
    if (G_VALUE_HOLDS (configs, TVX_TYPE_LIST)) {
      for (guint i = 0; i < tvx_value_list_get_size (configs); i++)
        if (!add_test_config (meta, tvx_value_list_get_value (configs, i), &out))
          break;
    } else if (G_VALUE_HOLDS (configs, TVX_TYPE_ARRAY)) {
      for (guint i = 0; i < tvx_value_array_get_size (configs); i++)
        if (!add_test_config (meta, tvx_value_array_get_value (configs, i), &out))
          break;
    } else {
      add_test_config (meta, configs, &out);
    }
    return out;
  }
  return nullptr;
}

/* (transfer full) the structures of one piece of TVX_VALIDATE_CONFIG */
GList *
read_piece (const char *piece, tvx::CharPtr &path) noexcept
{
  if (g_file_test (piece, G_FILE_TEST_IS_REGULAR)) {
    char *full = nullptr;
    GList *list = tvx_validate_utils_structs_parse_from_filename (piece, nullptr, &full);
    path.reset (full);
    return list;
  }
  if (!inline_name_is_valid (piece))
    return nullptr;
  TvxCaps *caps = tvx_caps_from_string (piece);
  if (!caps)
    return nullptr;
  GList *list = nullptr;
  for (guint i = 0; i < tvx_caps_get_size (caps); i++)
    list = g_list_append (list, tvx_structure_copy (tvx_caps_get_structure (caps, i)));
  tvx_caps_unref (caps);
  return list;
}

void
copy_fields (TvxStructure *to, const TvxStructure *from) noexcept
{
  for (gint i = 0; i < tvx_structure_n_fields (from); i++) {
    const char *name = tvx_structure_nth_field_name (from, i);
    /* where the structure came from is not a variable */
    if (tvx_validate_structure_file_field_is_metadata (name))
      continue;
    tvx_structure_set_value (to, name, tvx_structure_get_value (from, name));
  }
}

void
gather_env_configs () noexcept
{
  const char *env = g_getenv ("TVX_VALIDATE_CONFIG");
  if (!env)
    return;
  tvx::StrvPtr pieces (g_strsplit (env, ";", -1));
  for (char **p = pieces.get (); *p; p++) {
    if (!**p)
      continue;
    TvxStructure *local = tvx_structure_new_empty ("vars");
    tvx::CharPtr path;
    GList *structures = read_piece (*p, path);
    tvx_validate_structure_set_variables_from_struct_file (local, path.get ());
    for (GList *l = structures; l; l = l->next) {
      auto *s = static_cast<TvxStructure *> (l->data);
      if (tvx_structure_has_field (s, "set-vars")) {
        tvx_structure_remove_field (s, "set-vars");
        copy_fields (local, s);
        tvx_structure_free (s);
      } else if (!loaded_globals && tvx_structure_has_name (s, "set-globals")) {
        tvx_validate_structure_resolve_variables (nullptr, s, local, TVX_VALIDATE_STRUCTURE_RESOLVE_VARIABLES_ALL);
        TvxStructure *fields = tvx_structure_new_empty ("set-globals");
        copy_fields (fields, s);
        tvx_validate_set_globals (fields);
        tvx_structure_free (fields);
        tvx_structure_free (s);
      } else {
        tvx_validate_structure_resolve_variables (nullptr, s, local, TVX_VALIDATE_STRUCTURE_RESOLVE_VARIABLES_ALL);
        all_configs = g_list_append (all_configs, s);
      }
    }
    g_list_free (structures);
    loaded_globals = true;
    tvx_structure_free (local);
  }
}

void
plugin_gone (gpointer, GObject *plugin) noexcept
{
  std::lock_guard guard (caches_lock);
  cached_plugins.erase (plugin);
}

/* The configuration, gathered on the first call; the structures named
 * structname are counted. Called with configs_lock held. */
GList *
lookup_locked (const char *structname) noexcept
{
  if (!got_configs) {
    got_configs = true;
    all_configs = test_file_configs ();
    gather_env_configs ();
  }
  GList *out = nullptr;
  for (GList *l = all_configs; l; l = l->next) {
    auto *s = static_cast<TvxStructure *> (l->data);
    if (structname) {
      if (!tvx_structure_has_name (s, structname))
        continue;
      usages[s]++;
    }
    out = g_list_prepend (out, s);
  }
  return g_list_reverse (out);
}

/* The runner's view: copies, which it releases, each carrying its count as
 * "__n_usages__" once it was asked for by name (the end of a run reports the
 * structures without one). Copied under the lock, so the count and the
 * structures are read in one piece while other threads look up. */
GList *
runner_get_config (const char *name) noexcept
{
  std::lock_guard guard (configs_lock);
  GList *list = lookup_locked (name);
  GList *copies = nullptr;
  for (GList *l = list; l; l = l->next) {
    auto *s = static_cast<TvxStructure *> (l->data);
    TvxStructure *copy = tvx_structure_copy (s);
    auto it = usages.find (s);
    if (it != usages.end ())
      tvx_structure_set (copy, "__n_usages__", G_TYPE_INT, it->second, nullptr);
    copies = g_list_prepend (copies, copy);
  }
  g_list_free (list);
  return g_list_reverse (copies);
}

GList *
core_config_for_utils () noexcept
{
  return tvx_validate_plugin_get_config (nullptr);
}

/* Report dumps go where the framework writes every graph (TVX_DEBUG_DUMP_DOT_DIR). */
void
dump_pipeline_graph (TvxPipeline *pipeline, int details, const char *name) noexcept
{
  tvx_debug_bin_to_dot_file (TVX_BIN (pipeline), static_cast<TvxDebugGraphDetails> (details), name);
}

/* A pipeline the runner's "element-new" hook chose gets a monitor, which
 * the pipeline keeps: it lives exactly as long as what it watches. */
void
monitor_pipeline (GObject *pipeline, TvxValidateRunner *runner) noexcept
{
  TvxValidateMonitor *monitor = tvx_validate_monitor_factory_create (TVX_OBJECT (pipeline), runner, nullptr);
  if (monitor)
    g_object_set_data_full (pipeline, "validate-monitor-owned", monitor, g_object_unref);
}

void
attach_overrides (TvxValidateRunner *runner) noexcept
{
  tvx::validate::override_registry_give_runner (runner);
}

void
adopt_overrides (TvxValidateRunner *runner) noexcept
{
  tvx::validate::override_registry_adopt (runner);
}

} // namespace

namespace tvx::validate {

/* What the runner asks of the configuration, the monitors and the
 * overrides. Later modules fill the other members of this one record. */
RunnerHooks library_runner_hooks = { nullptr,           runner_get_config,   monitor_pipeline, attach_overrides,
                                     dump_pipeline_graph, adopt_overrides };

void
set_test_file_structures_func (TestFileStructuresFunc func) noexcept
{
  test_file_func.store (func);
}

void
install_config_hooks () noexcept
{
  set_core_config_func (core_config_for_utils);
  if (!runner_hooks ())
    set_runner_hooks (&library_runner_hooks);
}

void
config_deinit () noexcept
{
  {
    std::lock_guard guard (caches_lock);
    g_list_free (core_config);
    core_config = nullptr;
    for (GObject *plugin : cached_plugins) {
      g_object_weak_unref (plugin, reinterpret_cast<GWeakNotify> (plugin_gone), nullptr);
      g_object_set_data (plugin, PLUGIN_CONFIG_KEY, nullptr);
    }
    cached_plugins.clear ();
  }
  std::lock_guard guard (configs_lock);
  usages.clear ();
  g_list_free_full (all_configs, reinterpret_cast<GDestroyNotify> (tvx_structure_free));
  all_configs = nullptr;
}

bool
config_gathered () noexcept
{
  std::lock_guard guard (configs_lock);
  return got_configs;
}

int
config_usages (const TvxStructure *structure) noexcept
{
  std::lock_guard guard (configs_lock);
  auto it = usages.find (structure);
  return it == usages.end () ? 0 : it->second;
}

} // namespace tvx::validate

extern "C" {

/**
 * tvx_validate_get_config:
 * @structname: (nullable): the name of the structures wanted; NULL: all, uncounted
 *
 * Gathers the configuration on the first call of the process. Each lookup by
 * name counts the structures it returns; the count is kept by the library
 * (the structures themselves stay unchanged, so they may be read from any
 * thread) and an uncounted structure is reported at the end of the run.
 * Returns: (transfer container) (element-type TvxStructure): release the list, not the structures
 */
GList *
tvx_validate_get_config (const gchar *structname) noexcept
{
  std::lock_guard guard (configs_lock);
  return lookup_locked (structname);
}

/**
 * tvx_validate_plugin_get_config:
 * @plugin: (nullable): the plug-in; NULL: the library itself ("core")
 *
 * Returns: (transfer none) (element-type TvxStructure): owned by the library,
 *   valid until de-initialisation
 */
GList *
tvx_validate_plugin_get_config (TvxPlugin *plugin) noexcept
{
  g_return_val_if_fail (plugin == NULL || TVX_IS_PLUGIN (plugin), nullptr);
  if (!plugin) {
    {
      std::lock_guard guard (caches_lock);
      if (core_config)
        return core_config;
    }
    GList *list = tvx_validate_get_config ("core");
    std::lock_guard guard (caches_lock);
    if (core_config)
      g_list_free (list);
    else
      core_config = list;
    return core_config;
  }
  auto *object = G_OBJECT (plugin);
  auto *cached = static_cast<GList *> (g_object_get_data (object, PLUGIN_CONFIG_KEY));
  if (cached)
    return cached;
  GList *list = tvx_validate_get_config (tvx_plugin_get_name (plugin));
  if (!list)
    return nullptr;
  std::lock_guard guard (caches_lock);
  g_object_set_data_full (object, PLUGIN_CONFIG_KEY, list, reinterpret_cast<GDestroyNotify> (g_list_free));
  if (cached_plugins.insert (object).second)
    g_object_weak_ref (object, reinterpret_cast<GWeakNotify> (plugin_gone), nullptr);
  return list;
}

} // extern "C"
