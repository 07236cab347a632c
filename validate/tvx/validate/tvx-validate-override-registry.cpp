/* The override registry: one per process, holding overrides by element name
 * pattern, element type and element classification, attaching the matching
 * ones to every new monitor, and loading severity changes from the
 * configuration, from override files and from override modules. */
#include "tvx-validate-monitor-private.hh"

#include <tvx/tvx-debug.h>
#include <tvx/tvx-element-factory.h>
#include <tvx/tvx-info.h>
#include <tvx/tvx-structure.h>
#include <tvx/validate/tvx-validate-override-registry.h>
#include <tvx/validate/tvx-validate-utils.h>
#include <tvx/validate/validate.h>

#include <glib/gstdio.h>
#include <gmodule.h>

#include <unistd.h>

#include <mutex>
#include <vector>

namespace {

// Stays null until ensure_debug () has run. The logging macros in this file reach it through
// TVX_CAT_DEFAULT, so a public entry point that logs, directly or through a helper, has to call
// ensure_debug () first.
TvxDebugCategory *registry_debug = nullptr;
#define TVX_CAT_DEFAULT registry_debug

// Sets the category up once however many threads arrive together: one enters the block while the
// others wait in g_once_init_enter (). The flag is published after the category is ready, so a
// thread that skips the block finds registry_debug usable.
void
ensure_debug () noexcept
{
  static gsize once = 0;
  if (g_once_init_enter (&once)) {
    TVX_DEBUG_CATEGORY_INIT (registry_debug, "tvxvalidateoverrideregistry", 0, "Tvx validate override registry");
    g_once_init_leave (&once, 1);
  }
}

/* The process-wide slot, taken alone. */
std::mutex slot_lock;
// Created by the first tvx_validate_override_registry_get () and null again after
// override_registry_deinit (). slot_lock covers this pointer only; the queues behind it have the
// registry's own mutex.
TvxValidateOverrideRegistry *the_registry = nullptr;

// Frees an entry of name_overrides or klass_overrides, which share one entry type. It drops the
// reference taken by push_name_entry (), so the override lives on if something else still holds
// it.
void
name_entry_free (gpointer data) noexcept
{
  auto *entry = static_cast<TvxValidateOverrideRegistryNameEntry *> (data);
  g_free (entry->name);
  g_object_unref (entry->override);
  g_free (entry);
}

void
gtype_entry_free (gpointer data) noexcept
{
  auto *entry = static_cast<TvxValidateOverrideRegistryGTypeEntry *> (data);
  g_object_unref (entry->override);
  g_free (entry);
}

// Copies the name and takes a reference, so the caller keeps its own string and its own reference.
// The caller must hold the registry's mutex, as the queue is changed here without locking.
void
push_name_entry (GQueue *queue, const gchar *name, TvxValidateOverride *override) noexcept
{
  auto *entry = g_new0 (TvxValidateOverrideRegistryNameEntry, 1);
  entry->name = g_strdup (name);
  entry->override = TVX_VALIDATE_OVERRIDE (g_object_ref (override));
  g_queue_push_tail (queue, entry);
}

using OverrideList = std::vector<tvx::RefPtr<TvxValidateOverride>>;

/* The overrides that match monitor, in attachment order: name matches, then
 * type matches, then classification matches, each in registration order. */
OverrideList
matching_overrides (TvxValidateOverrideRegistry *registry, TvxValidateMonitor *monitor) noexcept
{
  // The list holds references of its own, which keep the overrides alive once the mutex is
  // released. An override registered in several ways that match is found several times: one
  // registered by name and by type appears twice for a monitor that fits both.
  OverrideList found;
  // The name and the element are fetched before the mutex is taken, so no monitor or reporter code
  // runs while the registry is locked. Either may be null, which skips the lookups that depend on
  // it.
  const char *name = tvx_validate_reporter_get_name (TVX_VALIDATE_REPORTER (monitor));
  tvx::RefPtr<TvxElement> element (tvx_validate_monitor_get_element (monitor));
  g_mutex_lock (&registry->mutex);
  if (name)
    for (GList *l = registry->name_overrides.head; l; l = l->next) {
      auto *entry = static_cast<TvxValidateOverrideRegistryNameEntry *> (l->data);
      // The registered name is a regular expression and is not anchored: "sink" matches an element
      // called "fakesink0", while "^sink$" matches "sink" alone.
      // tvx_validate_override_registry_get_override_for_names () compares the same field literally
      // instead.
      if (g_regex_match_simple (entry->name, name, GRegexCompileFlags (0), GRegexMatchFlags (0)))
        found.emplace_back (tvx::make_ref (entry->override));
    }
  if (element) {
    for (GList *l = registry->gtype_overrides.head; l; l = l->next) {
      auto *entry = static_cast<TvxValidateOverrideRegistryGTypeEntry *> (l->data);
      // This is an is-a test, so an override registered for a base class or an interface also
      // matches elements of derived or implementing types.
      if (G_TYPE_CHECK_INSTANCE_TYPE (element.get (), entry->gtype))
        found.emplace_back (tvx::make_ref (entry->override));
    }
    for (GList *l = registry->klass_overrides.head; l; l = l->next) {
      auto *entry = static_cast<TvxValidateOverrideRegistryNameEntry *> (l->data);
      if (tvx_validate_element_has_klass (element.get (), entry->name))
        found.emplace_back (tvx::make_ref (entry->override));
    }
  }
  g_mutex_unlock (&registry->mutex);
  return found;
}

/* Adds the severity change a "change-severity" or "change-issue-severity"
 * structure describes. Malformed structures end the process. */
gboolean
add_severity_change (TvxStructure *structure) noexcept
{
  // tvx_validate_abort () exits the process, so the code after each of these checks can rely on
  // the value it tested.
  if (!tvx_structure_has_name (structure, "change-severity")
      && !tvx_structure_has_name (structure, "change-issue-severity"))
    tvx_validate_abort ("Currently only 'change-severity' overrides are supported");

  const char *id_text = tvx_structure_get_string (structure, "issue-id");
  if (!id_text)
    tvx_validate_abort ("No issue id provided in override: %" TVX_PTR_FORMAT, structure);
  TvxValidateIssueId issue_id = g_quark_from_string (id_text);
  // The issue must already be registered when the change is read. A configuration that names an
  // issue registered later ends the process here.
  if (!tvx_validate_issue_from_id (issue_id))
    tvx_validate_abort ("No TvxValidateIssue registered for %s", id_text);

  const char *level_name = tvx_structure_get_string (structure, "new-severity");
  if (!level_name)
    tvx_validate_abort ("No 'new-severity' field found in %" TVX_PTR_FORMAT, structure);
  TvxValidateReportLevel level = tvx_validate_report_level_from_name (level_name);
  if (level == TVX_VALIDATE_REPORT_LEVEL_UNKNOWN)
    tvx_validate_abort ("Unknown level name %s", level_name);

  // With a null source the line carries no prefix. It is printed before the change is applied, so
  // it also appears when the factory below turns out to be unavailable and FALSE is returned.
  tvx_validate_printf (nullptr, "**-> Changing issue '%s' severity to: '%s'\n", id_text, level_name);

  // One override object serves the factory, name and classification registrations below; each
  // registration takes its own reference and this one is dropped on return.
  tvx::RefPtr<TvxValidateOverride> override (tvx_validate_override_new ());
  tvx_validate_override_change_severity (override.get (), issue_id, level);

  const char *element_name = tvx_structure_get_string (structure, "element-name");
  const char *klass = tvx_structure_get_string (structure, "element-classification");
  const char *factory_name = tvx_structure_get_string (structure, "element-factory-name");

  if (factory_name) {
    // A factory name is turned into a type by making a throwaway element and reading its GType.
    // The new element's floating reference is sunk into owned, which releases it at the end of the
    // block; the registry keeps only the type.
    if (TvxElement *element = tvx_element_factory_make (factory_name, nullptr)) {
      tvx::RefPtr<TvxElement> owned (tvx::sink_ref (element));
      tvx_validate_override_register_by_type (G_OBJECT_TYPE (element), override.get ());
    } else if (!element_name && !klass) {
      // The factory was the only selector and could not be made, so nothing is registered.
      // Returning here also keeps a change meant for one element from being applied to the issue
      // as a whole. If a name or classification is given too, those registrations still go ahead.
      return FALSE;
    }
  }
  if (element_name)
    tvx_validate_override_register_by_name (element_name, override.get ());
  if (klass)
    tvx_validate_override_register_by_klass (klass, override.get ());
  // The selectors are alternatives, not conditions that must hold together: with both a name and a
  // classification, an element matching either one gets the override.
  if (factory_name || element_name || klass)
    return TRUE;

  /* no element named: the issue's own level changes everywhere */
  TvxValidateIssue *issue = tvx_validate_issue_from_id (issue_id);
  if (!issue)
    return FALSE;
  tvx_validate_issue_set_default_level (issue, level);
  return TRUE;
}

/* Loads the overrides of one path: a module with an entry point, else an
 * override file. Answers the number of overrides the module registered. */
int
load_path (const char *path) noexcept
{
  TVX_INFO ("Loading overrides from %s", path);
  // The path is tried as a module first, and only a failed open leads to reading it as an override
  // file. A module without the entry point is therefore closed and counted as 0, never parsed as
  // text.
  if (GModule *module = g_module_open (path, G_MODULE_BIND_LAZY)) {
    int loaded = 0;
    gpointer symbol = nullptr;
    if (!g_module_symbol (module, "tvx_validate_create_overrides", &symbol) || !symbol) {
      TVX_WARNING ("tvx_validate_create_overrides not found in %s", path);
    } else {
      /* The overrides it registered may run its code (hooks, classes) for
       * as long as the registry keeps them: the module stays loaded. */
      g_module_make_resident (module);
      int n = reinterpret_cast<TvxValidateCreateOverrides> (symbol) ();
      if (n > 0) {
        // Only a positive answer counts. A negative one signals failure and leaves loaded at 0, so
        // it cannot lower the total summed by the preload.
        loaded = n;
        TVX_INFO ("Loaded %d overrides from %s", n, path);
      } else if (n < 0) {
        TVX_WARNING ("Error loading overrides from %s", path);
      } else {
        TVX_INFO ("Loaded no overrides from %s", path);
      }
    }
    // For a module made resident above, this close does not unload the code; one that lacks the
    // entry point can really be unloaded.
    g_module_close (module);
    return loaded;
  }
  // The text belongs to GModule and a later module call may replace it, so it is copied now for
  // the warning below. It tells why the path did not open as a module, even when the path was
  // meant as an override file.
  tvx::CharPtr module_error (g_strdup (g_module_error ()));

  /* The structure-file reader ends the process on a file it cannot open:
   * a path that is no readable file is skipped like any other bad path. */
  GList *structs = nullptr;
  if (g_file_test (path, G_FILE_TEST_IS_REGULAR) && g_access (path, R_OK) == 0)
    structs = tvx_validate_utils_structs_parse_from_filename (path, nullptr, nullptr);
  if (!structs) {
    TVX_WARNING ("Failed to load %s %s", path, module_error ? module_error.get () : "no idea why");
    return 0;
  }
  for (GList *l = structs; l; l = l->next) {
    auto *s = static_cast<TvxStructure *> (l->data);
    // A change that answers FALSE is logged and the loop goes on to the next structure; a
    // malformed one does not come back from the call.
    if (!add_severity_change (s))
      TVX_ERROR ("Wrong overrides %" TVX_PTR_FORMAT, s);
  }
  g_list_free_full (structs, reinterpret_cast<GDestroyNotify> (tvx_structure_free));
  // Changes read from a file are not counted, even when they registered overrides.
  return 0;
}

} // namespace

namespace tvx::validate {

// Empties the slot under slot_lock, then frees the registry outside it. A later
// tvx_validate_override_registry_get () builds a new, empty registry. No thread may still be using
// the old pointer, because its mutex is cleared and its memory freed here.
void
override_registry_deinit () noexcept
{
  TvxValidateOverrideRegistry *registry;
  {
    std::scoped_lock guard (slot_lock);
    registry = the_registry;
    the_registry = nullptr;
  }
  if (!registry)
    return;
  g_queue_clear_full (&registry->name_overrides, name_entry_free);
  g_queue_clear_full (&registry->gtype_overrides, gtype_entry_free);
  g_queue_clear_full (&registry->klass_overrides, name_entry_free);
  g_mutex_clear (&registry->mutex);
  g_free (registry);
}

// Works on a snapshot of the list, so the registry's mutex is not held while the reporters take
// the runner. Overrides registered after this call do not get the runner from it.
void
override_registry_give_runner (TvxValidateRunner *runner) noexcept
{
  GList *overrides = tvx_validate_override_registry_get_override_list (tvx_validate_override_registry_get ());
  for (GList *l = overrides; l; l = l->next)
    tvx_validate_reporter_set_runner (TVX_VALIDATE_REPORTER (l->data), runner);
  g_list_free (overrides);
}

void
override_registry_adopt (TvxValidateRunner *runner) noexcept
{
  GList *overrides = tvx_validate_override_registry_get_override_list (tvx_validate_override_registry_get ());
  for (GList *l = overrides; l; l = l->next) {
    auto *reporter = TVX_VALIDATE_REPORTER (l->data);
    auto current = tvx::take_ref (tvx_validate_reporter_get_runner (reporter));
    if (!current)
      tvx_validate_reporter_set_runner (reporter, runner);
  }
  g_list_free (overrides);
}

} // namespace tvx::validate

/**
 * tvx_validate_override_registry_get:
 * Returns: (transfer none)
 */
TvxValidateOverrideRegistry *
tvx_validate_override_registry_get (void) noexcept
{
  ensure_debug ();
  std::scoped_lock guard (slot_lock);
  if (!the_registry) {
    the_registry = g_new0 (TvxValidateOverrideRegistry, 1);
    g_mutex_init (&the_registry->mutex);
    g_queue_init (&the_registry->name_overrides);
    g_queue_init (&the_registry->gtype_overrides);
    g_queue_init (&the_registry->klass_overrides);
  }
  return the_registry;
}

void
tvx_validate_override_register_by_name (const gchar *name, TvxValidateOverride *override) noexcept
{
  g_return_if_fail (name != NULL);
  g_return_if_fail (TVX_IS_VALIDATE_OVERRIDE (override));
  TvxValidateOverrideRegistry *registry = tvx_validate_override_registry_get ();
  g_mutex_lock (&registry->mutex);
  push_name_entry (&registry->name_overrides, name, override);
  g_mutex_unlock (&registry->mutex);
}

void
tvx_validate_override_register_by_type (GType gtype, TvxValidateOverride *override) noexcept
{
  g_return_if_fail (TVX_IS_VALIDATE_OVERRIDE (override));
  TvxValidateOverrideRegistry *registry = tvx_validate_override_registry_get ();
  // The entry is filled in before locking, since no other thread can see it until it is pushed.
  auto *entry = g_new0 (TvxValidateOverrideRegistryGTypeEntry, 1);
  entry->gtype = gtype;
  entry->override = TVX_VALIDATE_OVERRIDE (g_object_ref (override));
  g_mutex_lock (&registry->mutex);
  g_queue_push_tail (&registry->gtype_overrides, entry);
  g_mutex_unlock (&registry->mutex);
}

void
tvx_validate_override_register_by_klass (const gchar *klass, TvxValidateOverride *override) noexcept
{
  g_return_if_fail (klass != NULL);
  g_return_if_fail (TVX_IS_VALIDATE_OVERRIDE (override));
  TvxValidateOverrideRegistry *registry = tvx_validate_override_registry_get ();
  g_mutex_lock (&registry->mutex);
  push_name_entry (&registry->klass_overrides, klass, override);
  g_mutex_unlock (&registry->mutex);
}

/* The matches are gathered under the registry's mutex and attached after it
 * is released, so that an override's can_attach or attached may register
 * overrides of its own. */
void
tvx_validate_override_registry_attach_overrides (TvxValidateMonitor *monitor) noexcept
{
  g_return_if_fail (TVX_IS_VALIDATE_MONITOR (monitor));
  for (auto &override : matching_overrides (tvx_validate_override_registry_get (), monitor))
    tvx_validate_monitor_attach_override (monitor, override.get ());
}

/**
 * tvx_validate_override_registry_get_override_for_names:
 * Returns: (transfer container) (element-type TvxValidateOverride)
 */
GList *
tvx_validate_override_registry_get_override_for_names (TvxValidateOverrideRegistry *registry, const gchar *name,
                                                       ...) noexcept
{
  g_return_val_if_fail (registry != NULL, nullptr);
  GList *found = nullptr;
  va_list args;
  va_start (args, name);
  g_mutex_lock (&registry->mutex);
  for (const char *n = name; n; n = va_arg (args, const char *))
    for (GList *l = registry->name_overrides.head; l; l = l->next) {
      auto *entry = static_cast<TvxValidateOverrideRegistryNameEntry *> (l->data);
      if (g_strcmp0 (entry->name, n) == 0)
        found = g_list_prepend (found, entry->override);
    }
  g_mutex_unlock (&registry->mutex);
  va_end (args);
  return found;
}

/**
 * tvx_validate_override_registry_get_override_list:
 * Returns: (transfer container) (element-type TvxValidateOverride): every
 * registered override once, kept alive by the registry: those registered by
 * name, then by classification, then by type
 */
GList *
tvx_validate_override_registry_get_override_list (TvxValidateOverrideRegistry *registry) noexcept
{
  g_return_val_if_fail (registry != NULL, nullptr);
  GList *all = nullptr;
  auto add = [&all] (TvxValidateOverride *override) {
    // Compares pointers, so one object registered in several ways is kept at its first place. With
    // A by name, B by classification and A again by type, the list grows to B, A and the final
    // reversal gives A, B.
    if (!g_list_find (all, override))
      all = g_list_prepend (all, override);
  };
  g_mutex_lock (&registry->mutex);
  for (GList *l = registry->name_overrides.head; l; l = l->next)
    add (static_cast<TvxValidateOverrideRegistryNameEntry *> (l->data)->override);
  for (GList *l = registry->klass_overrides.head; l; l = l->next)
    add (static_cast<TvxValidateOverrideRegistryNameEntry *> (l->data)->override);
  for (GList *l = registry->gtype_overrides.head; l; l = l->next)
    add (static_cast<TvxValidateOverrideRegistryGTypeEntry *> (l->data)->override);
  g_mutex_unlock (&registry->mutex);
  return g_list_reverse (all);
}

// Applies the configuration's changes first, then the paths of TVX_VALIDATE_OVERRIDE from left to
// right. The answer counts only what modules report: a module reporting 3 and a file with two
// changes give 3.
int
tvx_validate_override_registry_preload (void) noexcept
{
  ensure_debug ();
  GList *changes = tvx_validate_get_config ("change-issue-severity");
  for (GList *l = changes; l; l = l->next)
    add_severity_change (static_cast<TvxStructure *> (l->data));
  // Frees the list cells only; the structures are left alone.
  g_list_free (changes);

  const char *paths = g_getenv ("TVX_VALIDATE_OVERRIDE");
  if (!paths) {
    TVX_DEBUG ("No TVX_VALIDATE_OVERRIDE found, no overrides to load");
    return 0;
  }
  int total = 0;
  tvx::StrvPtr parts (g_strsplit (paths, ";", -1));
  // Empty pieces are skipped, so "a;;b" or a trailing separator loads no empty path.
  for (char **p = parts.get (); *p; p++)
    if (**p)
      total += load_path (*p);
  TVX_INFO ("%d overrides loaded", total);
  return total;
}
