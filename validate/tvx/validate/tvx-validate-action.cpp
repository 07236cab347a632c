/* Actions and action types: the registry of types (ranks, replacement,
 * listing), actions created from scenario structures, their preparation
 * (variables, repeats, clock-time fields, foreach), execution, copying,
 * serialisation, and the configuration actions run at start-up. The
 * registry is written during initialisation and on the main thread only. */
#include "tvx-validate-scenario-private.hh"
#include "tvx-validate-report-private.hh"
#include "tvx-validate-utils-private.hh"

#include <tvx/tvx-debug.h>
#include <tvx/tvx-pipeline.h>
#include <tvx/tvx-plugin.h>
#include <tvx/tvx-utils.h>
#include <tvx/tvx-value.h>
#include <tvx/validate/media-descriptor.h>
#include <tvx/validate/tvx-validate-monitor.h>
#include <tvx/validate/tvx-validate-reporter.h>
#include <tvx/validate/tvx-validate-enum-types.h>
#include <tvx/validate/validate.h>

#include <cmath>
#include <cstdarg>
#include <cstring>
#include <mutex>

using namespace tvx::validate;

// Turns structures from a scenario or the configuration into actions and carries them to their
// type's execute function. tvx_validate_action_new copies the structure and finds the type by
// name; a configuration action runs at once, while others can wait in the scenario's list until
// tvx_validate_execute_action prepares and executes them. Preparation may insert copies for a
// repeat, or put sub-actions in the place of a foreach. Actions reach their scenario through a
// counted handle with a weak reference and share its variable store, guarded by the scenario lock.
// init_scenarios must register the types before actions can be made.
#define TVX_CAT_DEFAULT (tvx::validate::scenario_category ())

namespace {

// The private part lives in the same allocation, and priv points at the object's own priv_storage.
// An action therefore has to come from action_alloc and must not be copied bytewise, because the
// copy's priv would point into the original.
struct ActionImpl : TvxValidateAction {
  TvxValidateActionPrivate priv_storage;
};

// Built like ActionImpl: priv points into the object itself, and action_type_free casts back to
// this type to delete it, so a type has to be created by
// tvx_validate_register_action_type_dynamic.
struct ActionTypeImpl : TvxValidateActionType {
  TvxValidateActionTypePrivate priv_storage;
};

/* One reference per type, in registration order (a replacement at the end). */
std::vector<TvxValidateActionType *> action_types;

// Key under which a plug-in object carries a list with one type reference per registration made
// for it. The list is released together with the object's data.
constexpr const char PLUGIN_TYPES_KEY[] = "TvxValidatePluginActionTypes";

// Runs when the last reference is dropped. The type and name strings are interned and must not be
// freed; the strings released here are duplicates the action owns. Deleting through ActionImpl
// also destroys the private part.
void
action_free (TvxMiniObject *obj) noexcept
{
  auto *impl = static_cast<ActionImpl *> (reinterpret_cast<TvxValidateAction *> (obj));
  TvxValidateActionPrivate *priv = impl->priv;
  if (impl->structure)
    tvx_structure_free (impl->structure);
  if (priv->main_structure)
    tvx_structure_free (priv->main_structure);
  g_free (impl->filename);
  g_free (impl->debug);
  g_free (impl->rangename);
  if (priv->scenario)
    scenario_handle_unref (priv->scenario);
  // Pairs with the g_weak_ref_init in action_alloc, which runs for actions without a scenario too,
  // so the clear needs no condition.
  g_weak_ref_clear (&priv->sub_pipeline);
  // An action without an iteration value still has the zeroed GValue it was allocated with, which
  // has no type and nothing to unset.
  if (G_IS_VALUE (&priv->it_value))
    g_value_unset (&priv->it_value);
  if (GMainContext *context = priv->context.exchange (nullptr))
    g_main_context_unref (context);
  delete impl;
}

TvxMiniObject *action_copy (const TvxMiniObject *obj) noexcept;

ActionImpl *
action_alloc (TvxValidateScenario *scenario, const char *type_name) noexcept
{
  // The empty parentheses value-initialise the object, so fields not set below start as zero or
  // null. action_free and G_IS_VALUE on it_value depend on that.
  auto *impl = new ActionImpl ();
  tvx_mini_object_init (TVX_MINI_OBJECT_CAST (impl), 0, TVX_TYPE_VALIDATE_ACTION, action_copy, nullptr, action_free);
  impl->priv = &impl->priv_storage;
  impl->playback_time = TVX_CLOCK_TIME_NONE;
  impl->repeat = -1;
  impl->type = g_intern_string (type_name);
  impl->name = "";
  // The action takes a reference on the handle, not on the scenario, so a waiting action does not
  // keep its scenario alive and the two form no reference cycle.
  if (scenario)
    impl->priv->scenario = scenario_handle_ref (scenario->priv->handle);
  g_weak_ref_init (&impl->priv->sub_pipeline, nullptr);
  // The name is copied now so that reports can still give it after the scenario has gone and the
  // weak reference yields nothing.
  if (scenario)
    impl->priv->scenario_name = tvx::to_string (tvx_validate_reporter_get_name (TVX_VALIDATE_REPORTER (scenario)));
  return impl;
}

// Makes an independent action for tvx_mini_object_copy, with its own structures and strings. The
// repeat index is not carried over: it stays at the -1 of action_alloc until the caller sets it,
// as setup_repeat does. If the scenario is already gone, the copy has neither a handle nor a
// scenario name.
TvxMiniObject *
action_copy (const TvxMiniObject *obj) noexcept
{
  auto *action = const_cast<TvxValidateAction *> (reinterpret_cast<const TvxValidateAction *> (obj));
  tvx::RefPtr<TvxValidateScenario> scenario = action_scenario (action);
  ActionImpl *copy = action_alloc (scenario.get (), action->type);
  if (action->structure) {
    copy->structure = tvx_structure_copy (action->structure);
    // Type and name are derived again from the copied structure, since the structure may have been
    // changed after the action was made. A missing name becomes the empty string, so name is not
    // null.
    copy->type = g_intern_string (tvx_structure_get_name (copy->structure));
    const char *name = tvx_structure_get_string (copy->structure, "name");
    copy->name = g_intern_string (name ? name : "");
  }
  if (action->priv->main_structure)
    copy->priv->main_structure = tvx_structure_copy (action->priv->main_structure);
  copy->action_number = action->action_number;
  copy->playback_time = action->playback_time;
  copy->priv->timeout = action->priv->timeout;
  copy->lineno = action->lineno;
  copy->filename = g_strdup (action->filename);
  copy->debug = g_strdup (action->debug);
  copy->n_repeats = action->n_repeats;
  copy->rangename = g_strdup (action->rangename);
  copy->priv->needs_playback_parsing = action->priv->needs_playback_parsing;
  // g_value_copy needs a destination already initialised with a compatible type, so the copy's
  // zeroed value takes the source's type first.
  if (G_IS_VALUE (&action->priv->it_value)) {
    g_value_init (&copy->priv->it_value, G_VALUE_TYPE (&action->priv->it_value));
    g_value_copy (&action->priv->it_value, &copy->priv->it_value);
  }
  return TVX_MINI_OBJECT_CAST (copy);
}

// Releases a type and, through overriden_type, the reference on the type it replaced, which may
// free a whole chain of earlier registrations.
void
action_type_free (TvxMiniObject *obj) noexcept
{
  auto *impl = static_cast<ActionTypeImpl *> (reinterpret_cast<TvxValidateActionType *> (obj));
  if (impl->parameters) {
    // The array ends at the first entry without a name. Its entries were copied bytewise at
    // registration, so their contents are released through the entry's own free function, where it
    // has one, before the array itself goes.
    for (TvxValidateActionParameter *p = impl->parameters; p->name; p++)
      if (p->free)
        p->free (p);
    g_free (impl->parameters);
  }
  g_free (impl->name);
  g_free (impl->implementer_namespace);
  g_free (impl->description);
  if (impl->overriden_type)
    tvx_validate_action_type_unref (impl->overriden_type);
  delete impl;
}

TvxMiniObject *
action_type_copy (const TvxMiniObject *obj) noexcept
{
  /* a type is shared, never duplicated */
  return tvx_mini_object_ref (const_cast<TvxMiniObject *> (obj));
}

/* ---- output hooks: how the report module sees actions ---- */

bool
hook_is_action (gpointer source) noexcept
{
  return TVX_IS_VALIDATE_ACTION (source);
}

bool
hook_is_action_type (gpointer source) noexcept
{
  return TVX_IS_VALIDATE_ACTION_TYPE (source);
}

// Tells whether the action was already printed and marks it as printed in one atomic step. When
// two threads print the same action, one of them gets false and sends it to the remote; the other
// gets true and sends nothing.
bool
hook_test_and_set_printed (gpointer source) noexcept
{
  auto *action = static_cast<TvxValidateAction *> (source);
  if (action->priv->printed.exchange (true))
    return true;
  /* the message is only made for a receiver that is there */
  if (remote_is_connected ())
    remote_send (tvx_validate_action_serialize (action));
  return false;
}

// Fills info with pointers borrowed from the action, without copying. They hold only as long as
// the action lives and its structures and strings are not replaced, so the receiver has to use
// them before that.
void
hook_describe_action (gpointer source, ActionInfo *info) noexcept
{
  auto *action = static_cast<TvxValidateAction *> (source);
  const TvxStructure *main = action->priv->main_structure;
  // The main structure is the copy taken before preparation. An action created without a structure
  // has none, and its type name is used instead.
  info->type_name = main ? tvx_structure_get_name (main) : action->type;
  info->filename = action->filename;
  info->lineno = action->lineno;
  info->scenario_name = action->priv->scenario_name.empty () ? nullptr : action->priv->scenario_name.c_str ();
  info->repeat = action->n_repeats;
  info->current_repeat = action->repeat;
  info->range_name = action->rangename;
  info->nesting_level = action->priv->subaction_level;
  info->structure = action->structure;
  info->debug = action->debug;
}

// Unlike hook_describe_action, this copies the texts into doc, which can therefore outlive the
// type. The parameter loop accepts a null array, which a configuration type registered without
// parameters has, and stops at the entry without a name.
void
hook_describe_action_type (gpointer source, ActionTypeDoc *doc) noexcept
{
  auto *type = static_cast<TvxValidateActionType *> (source);
  doc->name = tvx::to_string (type->name);
  doc->description = tvx::to_string (type->description);
  doc->implementer_namespace = tvx::to_string (type->implementer_namespace);
  doc->is_config = TVX_VALIDATE_ACTION_TYPE_IS_CONFIG (type);
  doc->can_be_optional = type->flags & TVX_VALIDATE_ACTION_TYPE_CAN_BE_OPTIONAL;
  for (TvxValidateActionParameter *p = type->parameters; p && p->name; p++) {
    ActionParameterDoc param;
    param.name = p->name;
    param.description = tvx::to_string (p->description);
    param.mandatory = p->mandatory;
    param.types = tvx::to_string (p->types);
    param.possible_variables = tvx::to_string (p->possible_variables);
    // A std::string must not be built from null, so def is set only when the parameter has a
    // default. An empty default is still passed on as one.
    if (p->def)
      param.def = std::string (p->def);
    doc->parameters.push_back (std::move (param));
  }
}

// The initialiser is positional and has to follow the member order of ActionHooks. The object is
// static because init_scenarios hands out its address.
const ActionHooks output_hooks = { hook_is_action, hook_test_and_set_printed, hook_describe_action,
                                   hook_is_action_type, hook_describe_action_type };

/* ---- creation ---- */

/* Reads "playback-time" (or "playback_time"): seconds as a number, or an
 * expression evaluated later. */
void
read_playback_time (TvxValidateScenario *scenario, TvxValidateAction *action, TvxStructure *structure,
                    bool add_to_lists, bool *needs_parsing) noexcept
{
  // The dashed spelling is looked up first and wins when both fields are usable. A value that is
  // neither one of the numeric types below nor, with a scenario, a string is passed over, and the
  // next spelling is tried.
  for (const char *field : { "playback-time", "playback_time" }) {
    const GValue *value = tvx_structure_get_value (structure, field);
    if (!value)
      continue;
    double seconds = 0;
    bool number = true;
    switch (G_VALUE_TYPE (value)) {
    case G_TYPE_DOUBLE:
      seconds = g_value_get_double (value);
      break;
    case G_TYPE_INT:
      seconds = g_value_get_int (value);
      break;
    case G_TYPE_UINT:
      seconds = g_value_get_uint (value);
      break;
    case G_TYPE_INT64:
      seconds = static_cast<double> (g_value_get_int64 (value));
      break;
    case G_TYPE_UINT64:
      seconds = static_cast<double> (g_value_get_uint64 (value));
      break;
    default:
      number = false;
      break;
    }
    // For example, an int 3 gives 3 * TVX_SECOND and a double 1.5 gives 1.5 * TVX_SECOND. A
    // negative, infinite or too large number is refused by seconds_to_clocktime and reported as an
    // error.
    if (number) {
      if (!seconds_to_clocktime (seconds, &action->playback_time))
        tvx_validate_error_structure (action, "Invalid value for '%s': %f (not a time)", field, seconds);
      return;
    }
    if (G_VALUE_HOLDS_STRING (value) && scenario) {
      /* evaluated when the action is at the head of the list, also for the
       * sub-actions of a foreach, which are made outside the lists */
      action->priv->needs_playback_parsing = true;
      *needs_parsing = add_to_lists;
      return;
    }
  }
  validate_log (LogLevel::Info, "No playback time for action %" TVX_PTR_FORMAT, structure);
}

/* Fills a new action from a copy of structure; the result is its state. */
int
fill_action (TvxValidateScenario *scenario, TvxValidateAction *action, TvxStructure *structure,
             bool add_to_lists) noexcept
{
  // The owned copy keeps the caller's structure unchanged and is freed on an early return. The
  // action's structure then stays null, which tvx_validate_create_subaction has to test for.
  StructurePtr copy (tvx_structure_copy (structure));
  action->type = g_intern_string (tvx_structure_get_name (copy.get ()));
  // The type is found by the structure's name, not taken from the caller's action_type, so the two
  // have to agree. init_scenarios renames its copy for this reason.
  TvxValidateActionType *type = find_action_type (action->type);
  if (!type) {
    scenario_log (LogLevel::Error, "Action type %s no found", action->type);
    return TVX_VALIDATE_EXECUTE_ACTION_ERROR;
  }

  bool needs_parsing = false;
  read_playback_time (scenario, action, copy.get (), add_to_lists, &needs_parsing);
  // Parsed into a local first, so that a missing or unreadable timeout leaves the private field at
  // its initial value.
  TvxClockTime timeout = TVX_CLOCK_TIME_NONE;
  if (tvx_validate_utils_get_clocktime (copy.get (), "timeout", &timeout))
    action->priv->timeout = timeout;
  else
    validate_log (LogLevel::Info, "No timeout time for action %" TVX_PTR_FORMAT, copy.get ());

  action->structure = copy.release ();
  const char *name = tvx_structure_get_string (action->structure, "name");
  action->name = g_intern_string (name ? name : "");
  // Preparation overwrites variables and clock times in structure, so this second copy keeps the
  // action as it was written. An action that already has one keeps it.
  if (!action->priv->main_structure)
    action->priv->main_structure = tvx_structure_copy (action->structure);

  gboolean optional = FALSE;
  // The presence of the field is what is tested: even optional=false is an error for a type
  // without the CAN_BE_OPTIONAL flag.
  if (tvx_structure_get_boolean (action->structure, "optional", &optional)) {
    if (!(type->flags & TVX_VALIDATE_ACTION_TYPE_CAN_BE_OPTIONAL)) {
      scenario_log (LogLevel::Error, "Action type %s can't be optional", type->name);
      return TVX_VALIDATE_EXECUTE_ACTION_ERROR;
    }
    action->priv->optional = optional;
  }

  gboolean as_config = FALSE;
  tvx_structure_get_boolean (action->structure, "as-config", &as_config);
  // Configuration actions run during creation, possibly with a null scenario, and the execute
  // result becomes the action's state. They are not put in the list. The call to type->execute
  // after the check relies on tvx_validate_error_structure not returning.
  if (TVX_VALIDATE_ACTION_TYPE_IS_CONFIG (type) || as_config) {
    /* a type without execute function (meta, foreach) has nothing to run */
    if (!type->execute)
      tvx_validate_error_structure (action, "Action type '%s' can not be executed as a configuration action",
                                    type->name);
    count_call (type);
    // The type's prepare function is not called on this path, so the execute function sees the
    // structure as written, with no variables resolved by this code.
    int res = type->execute (scenario, action);
    tvx_validate_print_action (action, nullptr);
    return res;
  }

  if (add_to_lists && scenario) {
    bool on_addition = false;
    // An action may run on addition only if its type allows it, it has no playback time, known or
    // still to be evaluated, it waits for no message, and the scenario has no timed action.
    // Otherwise running it at once would ignore the time, the message or the order.
    if ((type->flags & TVX_VALIDATE_ACTION_TYPE_CAN_EXECUTE_ON_ADDITION)
        && !TVX_CLOCK_TIME_IS_VALID (action->playback_time) && !needs_parsing
        && !tvx_structure_has_field (action->structure, "on-message"))
      on_addition = !scenario->priv->has_timed_action;
    scenario_append_action (scenario, action, on_addition);
  }
  // NONE means created but not run. tvx_validate_foreach_prepare uses it to tell the sub-actions
  // it must insert from configuration ones that have already run.
  return TVX_VALIDATE_EXECUTE_ACTION_NONE;
}

/* ---- repeat and foreach ---- */

void
error_unless_in_list (TvxValidateScenario *scenario, TvxValidateAction *action) noexcept
{
  // The copies of a repeated action are inserted after it, so it needs a position in the list. An
  // action made outside the list has none.
  if (!scenario_has_pending_action (scenario, action))
    tvx_validate_error_structure (action, "A repeated action must be in its scenario's list of actions");
}

// Expands a "repeat" field into separate actions, one per iteration. With repeat=3 the action
// itself becomes iteration 0 and copies 1 and 2 follow it, all with n_repeats 3. Without the field
// nothing changes, which is also the case when a copy is prepared later. False is returned for a
// value that is not an int, a double or a string.
bool
setup_repeat (TvxValidateScenario *scenario, TvxValidateAction *action) noexcept
{
  const GValue *value = tvx_structure_get_value (action->structure, "repeat");
  if (!value)
    return true;
  int count = 0;
  if (G_VALUE_HOLDS_INT (value)) {
    count = g_value_get_int (value);
  } else if (G_VALUE_HOLDS_DOUBLE (value)) {
    count = static_cast<int> (g_value_get_double (value));
  } else if (G_VALUE_HOLDS_STRING (value)) {
    tvx::CharPtr text;
    {
      // The lock covers the variable lookup only. The expression parser below calls
      // scenario_variable_cb, which takes the same lock, so the guard has to be gone by then.
      std::scoped_lock guard (scenario->priv->lock);
      text.reset (tvx_validate_replace_variables_in_string (action, scenario->priv->vars, g_value_get_string (value),
                                                            TVX_VALIDATE_STRUCTURE_RESOLVE_VARIABLES_ALL));
    }
    if (!text)
      tvx_validate_error_structure (action, "Invalid value for 'repeat'");
    char *error = nullptr;
    double d = tvx_validate_utils_parse_expression (text.get (), scenario_variable_cb, scenario, &error);
    if (error) {
      tvx::CharPtr owned (error);
      tvx_validate_error_structure (action, "Invalid value for 'repeat': %s", error);
    }
    // The cast drops the fraction, so an expression giving 2.9 means two iterations.
    count = static_cast<int> (d);
  } else {
    return false;
  }
  // Removed from both structures before copying. A copy that still had the field would be expanded
  // again when its own preparation runs.
  tvx_structure_remove_field (action->structure, "repeat");
  if (action->priv->main_structure)
    tvx_structure_remove_field (action->priv->main_structure, "repeat");
  action->repeat = 0;
  action->n_repeats = count;

  error_unless_in_list (scenario, action);
  TvxValidateAction *previous = action;
  // The copies are made before the action's variables are resolved, so each one resolves them with
  // its own index later. Inserting after the previous copy keeps the order 0, 1, 2; inserting
  // after the original each time would reverse the copies.
  for (int i = 1; i < count; i++) {
    auto *copy = reinterpret_cast<TvxValidateAction *> (tvx_mini_object_copy (TVX_MINI_OBJECT_CAST (action)));
    copy->repeat = i;
    scenario_insert_action_after (scenario, previous, copy);
    previous = copy;
    // Drops the creator's reference. The copy is used again as previous in the next round, so the
    // list must hold a reference of its own.
    tvx_validate_action_unref (copy);
  }
  return true;
}

/* The iterator field of a foreach: a range or an array. */
const char *
find_iterator (TvxValidateAction *action, const GValue **iterator) noexcept
{
  // Apart from "actions" and metadata, a field must be an iterator, and a second one is an error.
  // The caller runs setup_repeat first, so "repeat" is no longer there to be taken for one. The
  // returned name and value belong to the action's structure and become invalid when that field is
  // changed. Without an iterator the result is null and *iterator is left as it was.
  const char *found = nullptr;
  for (gint i = 0; i < tvx_structure_n_fields (action->structure); i++) {
    const char *field = tvx_structure_nth_field_name (action->structure, i);
    if (strcmp (field, "actions") == 0 || tvx_validate_structure_file_field_is_metadata (field))
      continue;
    const GValue *value = tvx_structure_get_value (action->structure, field);
    GType type = G_VALUE_TYPE (value);
    if (type != TVX_TYPE_INT_RANGE && type != TVX_TYPE_ARRAY)
      tvx_validate_error_structure (action,
                                    "Unsupported iterator type `%s` for %s. Only ranges (`[(int)start, (int)stop, "
                                    "[(int)step]]`) and arrays  (`<item1, item2>`) are supported",
                                    g_type_name (type), field);
    if (found)
      tvx_validate_error_structure (action, "Wrong iterator syntax,  only one iterator field is supported.");
    found = field;
    *iterator = value;
  }
  return found;
}

} // namespace

namespace tvx::validate {

// Created on first use, under call_once, so that logging works from whichever thread or
// initialisation step comes first.
TvxDebugCategory *
scenario_category () noexcept
{
  static TvxDebugCategory *category = nullptr;
  static std::once_flag once;
  std::call_once (once, [] { TVX_DEBUG_CATEGORY_INIT (category, "tvxvalidatescenario", 0, "Tvx validate scenarios"); });
  return category;
}

void
scenario_log (LogLevel level, const char *format, ...) noexcept
{
  va_list args;
  va_start (args, format);
  category_logv (scenario_category (), level, nullptr, format, args);
  va_end (args);
}

// Returns a borrowed pointer; tvx_validate_get_action_type adds the reference for outside callers.
// Registration removes an older namesake from the registry, so a name matches one entry at most,
// and a replaced type can be reached only through overriden_type.
TvxValidateActionType *
find_action_type (const char *type_name) noexcept
{
  if (!type_name)
    return nullptr;
  for (TvxValidateActionType *type : action_types)
    if (strcmp (type->name, type_name) == 0)
      return type;
  return nullptr;
}

// g_weak_ref_get returns a strong reference, which the RefPtr takes over, so the scenario stays
// alive as long as the caller keeps the result. It is empty when the action has no scenario or the
// scenario is gone, and callers have to check.
tvx::RefPtr<TvxValidateScenario>
action_scenario (TvxValidateAction *action) noexcept
{
  ScenarioHandle *handle = action->priv->scenario;
  if (!handle)
    return {};
  return tvx::RefPtr<TvxValidateScenario> (static_cast<TvxValidateScenario *> (g_weak_ref_get (&handle->scenario)));
}

ScenarioHandle *
scenario_handle_ref (ScenarioHandle *handle) noexcept
{
  handle->refcount.fetch_add (1);
  return handle;
}

// fetch_sub returns the count before the decrement, so 1 marks the last holder, which clears the
// weak reference and deletes the handle. The scenario itself is not touched.
void
scenario_handle_unref (ScenarioHandle *handle) noexcept
{
  if (handle->refcount.fetch_sub (1) != 1)
    return;
  g_weak_ref_clear (&handle->scenario);
  delete handle;
}

void
count_call (TvxValidateActionType *type) noexcept
{
  type->priv->n_calls.fetch_add (1);
}

// Publishes the current iteration in the scenario's variables before an action's own variables are
// resolved. A foreach over an array stores the element under the iterator's name; a range stores
// the index there, and a plain repeat stores it as "repeat". For a range field i over 0, 2, 4 the
// second sub-action sets i to the int 2. With n_repeats at 0 the store is left alone.
void
set_iteration_variable (TvxValidateScenario *scenario, TvxValidateAction *action) noexcept
{
  if (!action->n_repeats)
    return;
  std::scoped_lock guard (scenario->priv->lock);
  const char *field = action->rangename ? action->rangename : "repeat";
  if (G_IS_VALUE (&action->priv->it_value) && action->rangename)
    tvx_structure_set_value (scenario->priv->vars, field, &action->priv->it_value);
  else
    tvx_structure_set (scenario->priv->vars, field, G_TYPE_INT, action->repeat, nullptr);
}

bool
seconds_to_clocktime (double seconds, TvxClockTime *out) noexcept
{
  // As a double the limit below rounds to 2 to the power of 64, the first value an unsigned 64-bit
  // integer cannot hold, hence >= and not >. The check has to come before the cast, which is
  // undefined for values out of range.
  double ns = seconds * TVX_SECOND;
  /* out of the range of a time is no time, never a wrapped one */
  if (!std::isfinite (ns) || ns < 0 || ns >= 18446744073709551615.0)
    return false;
  *out = static_cast<TvxClockTime> (ns);
  return true;
}

// Variable lookup for the expression parser, with the scenario as data. It takes the scenario lock
// itself, so the parser has to be called without that lock held.
gboolean
scenario_variable_cb (const char *name, double *value, gpointer data) noexcept
{
  auto *scenario = static_cast<TvxValidateScenario *> (data);
  std::scoped_lock guard (scenario->priv->lock);
  return tvx_structure_get_double (scenario->priv->vars, name, value);
}

// Refreshes "position" and "duration", in seconds, before expressions are evaluated. Both are
// removed first, so that values from an earlier moment do not survive a missing pipeline or a
// failed position query.
void
update_well_known_vars (TvxValidateScenario *scenario) noexcept
{
  TvxValidateScenarioPrivate *priv = scenario->priv;
  {
    std::scoped_lock guard (priv->lock);
    tvx_structure_remove_fields (priv->vars, "position", "duration", nullptr);
  }
  tvx::RefPtr<TvxElement> pipeline = scenario_pipeline (scenario);
  if (!pipeline)
    return;
  // -1 stands for unknown in both values. A duration of TVX_CLOCK_TIME_NONE counts as unknown too,
  // and the media description is asked instead.
  gint64 duration = -1, position = -1;
  /* the queries go to the sinks: never under the scenario lock */
  if (!tvx_element_query_duration (pipeline.get (), TVX_FORMAT_TIME, &duration)
      || duration == static_cast<gint64> (TVX_CLOCK_TIME_NONE)) {
    validate_log (LogLevel::Info, "Could not query duration. Trying to get duration from media-info");
    duration = -1;
    TvxValidateMonitor *monitor = tvx_validate_get_monitor (G_OBJECT (pipeline.get ()));
    if (monitor && monitor->media_descriptor) {
      TvxClockTime described = tvx_validate_media_descriptor_get_duration (monitor->media_descriptor);
      if (described != TVX_CLOCK_TIME_NONE)
        duration = static_cast<gint64> (described);
    }
  }
  // An unknown duration is stored as G_MAXDOUBLE, so comparisons treat it as later than an
  // ordinary time. A known one becomes seconds: 90 * TVX_SECOND is stored as 90.0.
  double dduration = duration < 0 ? G_MAXDOUBLE : static_cast<double> (duration) / TVX_SECOND;
  bool have_position = tvx_element_query_position (pipeline.get (), TVX_FORMAT_TIME, &position);
  // The lock is taken again only after both queries have returned, to store the results.
  std::scoped_lock guard (priv->lock);
  tvx_structure_set (priv->vars, "duration", G_TYPE_DOUBLE, dduration, nullptr);
  if (have_position) {
    double dposition = position < 0 ? G_MAXDOUBLE : static_cast<double> (position) / TVX_SECOND;
    tvx_structure_set (priv->vars, "position", G_TYPE_DOUBLE, dposition, nullptr);
  } else {
    validate_log (LogLevel::Info, "Could not query position");
  }
}

// Turns an expression over the scenario's variables into a time: refresh the variables, replace
// them in the text, evaluate, then convert. Must be called without the scenario lock, which is
// taken here and in the parser's callback. On false nothing has been written to *out.
bool
evaluate_clocktime (TvxValidateScenario *scenario, TvxValidateAction *action, const char *text,
                    TvxClockTime *out) noexcept
{
  update_well_known_vars (scenario);
  tvx::CharPtr replaced;
  {
    std::scoped_lock guard (scenario->priv->lock);
    replaced.reset (tvx_validate_replace_variables_in_string (action, scenario->priv->vars, text,
                                                              TVX_VALIDATE_STRUCTURE_RESOLVE_VARIABLES_ALL));
  }
  if (!replaced)
    return false;
  char *error = nullptr;
  double seconds = tvx_validate_utils_parse_expression (replaced.get (), scenario_variable_cb, scenario, &error);
  if (error) {
    tvx::CharPtr owned (error);
    // The message prints the variable store itself, so the lock is held while it is formatted.
    std::scoped_lock guard (scenario->priv->lock);
    validate_log (LogLevel::Warning, "Error while parsing %s: %s (%" TVX_PTR_FORMAT ")", replaced.get (), error,
                  scenario->priv->vars);
    return false;
  }
  // An expression that gives exactly -1 means no time and succeeds with TVX_CLOCK_TIME_NONE. Other
  // negative results are refused below.
  if (seconds == -1.0) {
    *out = TVX_CLOCK_TIME_NONE;
    return true;
  }
  // This also catches an expression that yields the G_MAXDOUBLE of an unknown duration: multiplied
  // by TVX_SECOND it overflows to infinity, which is above the limit.
  if (!std::isfinite (seconds) || seconds < 0 || seconds * TVX_SECOND >= 18446744073709551615.0) {
    validate_log (LogLevel::Warning, "%s gives %f seconds, which is not a time", replaced.get (), seconds);
    return false;
  }
  // Going through a fraction avoids the rounding error of decimal seconds: 0.1 becomes 1/10 and
  // then exactly TVX_SECOND / 10. The numerator is an int, so a very large number of seconds does
  // not fit; the result is then more than a second off and the direct product is used.
  gint n = 0, d = 1;
  tvx_util_double_to_fraction (seconds, &n, &d);
  double exact = d != 0 ? std::round (static_cast<double> (n) * TVX_SECOND / d) : -1;
  /* a value the fraction cannot hold is taken as it is */
  if (d == 0 || exact < 0 || std::fabs (exact - seconds * TVX_SECOND) > TVX_SECOND)
    exact = std::round (seconds * TVX_SECOND);
  *out = static_cast<TvxClockTime> (exact);
  return true;
}

// Installs the output hooks, registers the types and runs the configured actions, in that order:
// the lookup below needs the registry, and printing an action needs the hooks. Configuration
// entries without an "action" field are skipped.
void
init_scenarios () noexcept
{
  set_action_hooks (&output_hooks);
  register_action_types ();
  for (GList *l = tvx_validate_plugin_get_config (nullptr); l; l = l->next) {
    auto *structure = static_cast<TvxStructure *> (l->data);
    const char *type_name = tvx_structure_get_string (structure, "action");
    if (!type_name)
      continue;
    TvxValidateActionType *type = find_action_type (type_name);
    // The type is dereferenced right after this check, so the code relies on
    // tvx_validate_error_structure not returning.
    if (!type)
      tvx_validate_error_structure (structure, "[CONFIG ERROR] Action type %s not found", type_name);
    if (type->flags & TVX_VALIDATE_ACTION_TYPE_HANDLED_IN_CONFIG) {
      validate_log (LogLevel::Info, "Action type %s from configuration files is handled.", type_name);
      continue;
    }
    if (!TVX_VALIDATE_ACTION_TYPE_IS_CONFIG (type)) {
      // A type that is not a configuration type is still accepted when it declares an "as-config"
      // parameter.
      bool has_as_config = false;
      for (TvxValidateActionParameter *p = type->parameters; p && p->name; p++)
        has_as_config = has_as_config || strcmp (p->name, "as-config") == 0;
      if (!has_as_config)
        tvx_validate_error_structure (structure, "[CONFIG ERROR] Action '%s' is not a config action", type_name);
    }
    /* the cached configuration is shared: the action works on its own copy */
    StructurePtr copy (tvx_structure_copy (structure));
    // With as-config set, fill_action runs the action during creation. The name has to be the
    // type's, because fill_action finds the type by it. The action has done its work when
    // tvx_validate_action_new returns, so its only reference here is dropped at once.
    tvx_structure_set (copy.get (), "as-config", G_TYPE_BOOLEAN, TRUE, nullptr);
    tvx_structure_set_name (copy.get (), type->name);
    tvx_validate_action_unref (tvx_validate_action_new (nullptr, type, copy.get (), FALSE));
  }
}

} // namespace tvx::validate

extern "C" {

// The boxed copy function only adds a reference, so a GValue that is copied shares the action and
// does not duplicate it. The serialiser lets JSON-GLib turn a boxed action into an object.
G_DEFINE_BOXED_TYPE_WITH_CODE (TvxValidateAction, tvx_validate_action, tvx_validate_action_ref,
                               tvx_validate_action_unref,
                               json_boxed_register_serialize_func (g_define_type_id, JSON_NODE_OBJECT,
                                                                   reinterpret_cast<JsonBoxedSerializeFunc> (
                                                                       tvx_validate_action_serialize)))
G_DEFINE_BOXED_TYPE (TvxValidateActionType, tvx_validate_action_type, tvx_validate_action_type_ref,
                     tvx_validate_action_type_unref)

/**
 * tvx_validate_action_ref:
 * Returns: (transfer full): the action
 */
TvxValidateAction *
tvx_validate_action_ref (TvxValidateAction *action) noexcept
{
  return reinterpret_cast<TvxValidateAction *> (tvx_mini_object_ref (TVX_MINI_OBJECT_CAST (action)));
}

void
tvx_validate_action_unref (TvxValidateAction *action) noexcept
{
  tvx_mini_object_unref (TVX_MINI_OBJECT_CAST (action));
}

/**
 * tvx_validate_action_type_ref:
 * Returns: (transfer full): the type
 */
TvxValidateActionType *
tvx_validate_action_type_ref (TvxValidateActionType *type) noexcept
{
  return reinterpret_cast<TvxValidateActionType *> (tvx_mini_object_ref (TVX_MINI_OBJECT_CAST (type)));
}

void
tvx_validate_action_type_unref (TvxValidateActionType *type) noexcept
{
  tvx_mini_object_unref (TVX_MINI_OBJECT_CAST (type));
}

/**
 * tvx_validate_register_action_type_dynamic: (skip)
 * @plugin: (nullable): the plug-in that provides the type
 * @parameters: (nullable) (array zero-terminated=1): copied
 *
 * Skipped by bindings: the execute function is a C callback without user data.
 *
 * Registers a type; a namesake of a higher rank stays, one of an equal or
 * lower rank is replaced (and kept as the new type's overriden_type).
 * Returns: (transfer none): the type registered under the name afterwards
 */
TvxValidateActionType *
tvx_validate_register_action_type_dynamic (TvxPlugin *plugin, const gchar *type_name, TvxRank rank,
                                           TvxValidateExecuteAction function, TvxValidateActionParameter *parameters,
                                           const gchar *description, TvxValidateActionTypeFlags flags) noexcept
{
  g_return_val_if_fail (type_name != nullptr, nullptr);
  tvx_validate_action_type_get_type ();
  tvx_validate_action_get_type ();

  auto *type = new ActionTypeImpl ();
  tvx_mini_object_init (TVX_MINI_OBJECT_CAST (type), 0, TVX_TYPE_VALIDATE_ACTION_TYPE, action_type_copy, nullptr,
                        action_type_free);
  type->priv = &type->priv_storage;
  type->flags = flags;
  bool is_config = TVX_VALIDATE_ACTION_TYPE_IS_CONFIG (type);
  if (parameters) {
    // The terminating entry is copied as well, because the loops over parameters stop at it.
    // Strings inside the entries are shared with the caller's array, not duplicated.
    size_t n = 0;
    while (parameters[n].name)
      n++;
    type->parameters = g_new0 (TvxValidateActionParameter, n + 1);
    memcpy (type->parameters, parameters, sizeof (TvxValidateActionParameter) * (n + 1));
  } else if (!is_config) {
    // Two zeroed entries form an empty list, since the first already has no name. A configuration
    // type without parameters keeps a null array instead, so loops have to test for both.
    type->parameters = g_new0 (TvxValidateActionParameter, 2);
  }
  type->prepare = tvx_validate_action_default_prepare_func;
  type->execute = function;
  type->name = g_strdup (type_name);
  type->description = g_strdup (description);
  type->rank = rank;
  type->implementer_namespace = g_strdup (plugin ? tvx_plugin_get_name (plugin) : "none");

  TvxValidateActionType *result = type;
  auto it = std::find_if (action_types.begin (), action_types.end (),
                          [&] (TvxValidateActionType *t) { return strcmp (t->name, type_name) == 0; });
  // With a registered rank of 10, a new type of rank 5 is dropped and the old one returned, while
  // one of rank 10 takes its place. Dropping the new type also calls the free functions of its
  // parameters.
  if (it != action_types.end () && (*it)->rank > rank) {
    tvx_validate_action_type_unref (type);
    result = *it;
  } else {
    if (it != action_types.end ()) {
      type->overriden_type = *it; /* the registry's reference moves over */
      action_types.erase (it);
    }
    action_types.push_back (type);
  }

  if (plugin) {
    // Stealing takes the list out without running its destroy function. Setting the same key while
    // the old list was still attached would free the nodes the new head links to. The reference is
    // on the type that ended up registered, which may be an earlier one.
    auto *list = static_cast<GList *> (g_object_steal_data (G_OBJECT (plugin), PLUGIN_TYPES_KEY));
    list = g_list_prepend (list, tvx_validate_action_type_ref (result));
    g_object_set_data_full (G_OBJECT (plugin), PLUGIN_TYPES_KEY, list, [] (gpointer data) {
      g_list_free_full (static_cast<GList *> (data), reinterpret_cast<GDestroyNotify> (tvx_validate_action_type_unref));
    });
  }
  return result;
}

/**
 * tvx_validate_register_action_type: (skip):
 *
 * Skipped by bindings: the execute function is a C callback without user data.
 *
 * Returns: (transfer none): the type registered under the name afterwards
 */
TvxValidateActionType *
tvx_validate_register_action_type (const gchar *type_name, const gchar *implementer_namespace,
                                   TvxValidateExecuteAction function, TvxValidateActionParameter *parameters,
                                   const gchar *description, TvxValidateActionTypeFlags flags) noexcept
{
  // Registered at TVX_RANK_NONE, so a namesake of a higher rank stays, and between two types of
  // this rank the later one wins.
  TvxValidateActionType *type = tvx_validate_register_action_type_dynamic (nullptr, type_name, TVX_RANK_NONE,
                                                                           function, parameters, description, flags);
  if (type && implementer_namespace) {
    g_free (type->implementer_namespace);
    type->implementer_namespace = g_strdup (implementer_namespace);
  }
  return type;
}

/**
 * tvx_validate_get_action_type:
 *
 * Returns: (transfer full) (nullable): the type of that name
 */
TvxValidateActionType *
tvx_validate_get_action_type (const gchar *type_name) noexcept
{
  TvxValidateActionType *type = find_action_type (type_name);
  return type ? tvx_validate_action_type_ref (type) : nullptr;
}

/**
 * tvx_validate_print_action_types:
 * @wanted_types: (array length=num_wanted_types) (nullable)
 *
 * "all": every type in full; names or namespaces: those in full (TRUE when
 * at least as many were printed as asked for); nothing: a short listing.
 */
gboolean
tvx_validate_print_action_types (const gchar **wanted_types, gint num_wanted_types) noexcept
{
  if (num_wanted_types == 1 && strcmp (wanted_types[0], "all") == 0) {
    tvx_validate_printf (nullptr, "# TvxValidate action types\n");
    // The type is passed as the source with an empty text; its documentation reaches the report
    // module through hook_describe_action_type.
    for (TvxValidateActionType *type : action_types)
      tvx_validate_printf (type, "%s", "");
    return TRUE;
  }
  if (num_wanted_types > 0) {
    gint printed = 0;
    for (TvxValidateActionType *type : action_types) {
      for (gint i = 0; i < num_wanted_types; i++) {
        if (g_strcmp0 (type->name, wanted_types[i]) == 0 || g_strcmp0 (type->implementer_namespace, wanted_types[i]) == 0) {
          tvx_validate_printf (type, "%s", "");
          printed++;
          // A type that matches several of the wanted names, or both by name and by namespace, is
          // printed and counted once.
          break;
        }
      }
    }
    return printed >= num_wanted_types;
  }
  for (TvxValidateActionType *type : action_types) {
    // The description is split and joined again so that its continuation lines get the same
    // indentation as the first.
    tvx::StrvPtr lines (g_strsplit (type->description ? type->description : "", "\n", -1));
    tvx::CharPtr desc (g_strjoinv ("\n      ", lines.get ()));
    tvx_validate_printf (nullptr, "\n%s: %s:\n      %s\n", type->implementer_namespace, type->name, desc.get ());
  }
  return TRUE;
}

// Drops the registry's references. The list is emptied first, so that code run while a type is
// freed finds no half-released registry. A type still referenced elsewhere, for example by a
// plug-in's list, lives on but can no longer be found by name.
void
tvx_validate_scenario_deinit (void) noexcept
{
  std::vector<TvxValidateActionType *> types;
  types.swap (action_types);
  for (TvxValidateActionType *type : types)
    tvx_validate_action_type_unref (type);
}

/**
 * tvx_validate_action_new:
 * @scenario: (nullable): the owning scenario; NULL for a configuration action
 * @structure: (nullable): its location fields are moved into the action
 *
 * Returns: (transfer full): the action; its state is ERROR when it could not be made
 */
TvxValidateAction *
tvx_validate_action_new (TvxValidateScenario *scenario, TvxValidateActionType *action_type, TvxStructure *structure,
                         gboolean add_to_lists) noexcept
{
  g_assert (action_type != nullptr);
  // Without a structure the action is returned bare: no type lookup is made, nothing runs, and its
  // state stays as allocated.
  ActionImpl *action = action_alloc (scenario, action_type->name);
  if (!structure)
    return action;

  tvx_structure_get_int (structure, "__lineno__", &action->lineno);
  action->debug = g_strdup (tvx_structure_get_string (structure, "__debug__"));
  if (const char *file = tvx_structure_get_string (structure, "__filename__"))
    action->filename = g_filename_display_basename (file);
  // The location now lives in the action's own fields. It is removed from the caller's structure
  // before fill_action copies it, so it does not show up in the action's arguments. A caller that
  // needs these fields again has to pass a copy.
  tvx_structure_remove_fields (structure, "__lineno__", "__filename__", "__debug__", nullptr);
  // A configuration action has already run when this returns, so the state can be its execute
  // result and not just NONE or ERROR.
  set_action_state (action, fill_action (scenario, action, structure, add_to_lists));
  return action;
}

/**
 * tvx_validate_action_get_scenario:
 *
 * Returns: (transfer full) (nullable): the action's scenario, NULL once it is gone
 */
TvxValidateScenario *
tvx_validate_action_get_scenario (TvxValidateAction *action) noexcept
{
  g_return_val_if_fail (TVX_IS_VALIDATE_ACTION (action), nullptr);
  // release hands the strong reference to the caller, who has to drop it.
  return action_scenario (action).release ();
}

gint
tvx_validate_action_get_level (TvxValidateAction *action) noexcept
{
  g_return_val_if_fail (TVX_IS_VALIDATE_ACTION (action), 0);
  return action->priv->subaction_level;
}

/**
 * tvx_validate_action_get_clocktime:
 * @retval: (out): the time
 *
 * A number, a clock-time text, or an expression over the scenario's
 * variables; an expression is evaluated once and its result written back.
 */
gboolean
tvx_validate_action_get_clocktime (TvxValidateScenario *scenario, TvxValidateAction *action, const gchar *name,
                                   TvxClockTime *retval) noexcept
{
  g_return_val_if_fail (TVX_IS_VALIDATE_ACTION (action) && name && retval, FALSE);
  const GValue *value = tvx_structure_get_value (action->structure, name);
  if (!value)
    return FALSE;
  // Numbers and clock-time texts are settled here. So is an expression on its second use, since
  // the first one replaced it with a number.
  if (tvx_validate_utils_get_clocktime (action->structure, name, retval))
    return TRUE;
  if (!G_VALUE_HOLDS_STRING (value) || !scenario) {
    validate_log (LogLevel::Info, "Could not find %s (%" TVX_PTR_FORMAT ")", name, action->structure);
    return FALSE;
  }
  // The text is duplicated because the value belongs to the field that is overwritten below.
  tvx::CharPtr text (g_value_dup_string (value));
  if (!text || !evaluate_clocktime (scenario, action, text.get (), retval))
    return FALSE;
  tvx_structure_set (action->structure, name, G_TYPE_UINT64, *retval, nullptr);
  return TRUE;
}

// Default preparation: variables, then repeats, then substitution, then clock times. It fails when
// the scenario is gone or "repeat" has an unsupported type.
gint
tvx_validate_action_default_prepare_func (TvxValidateAction *action) noexcept
{
  g_return_val_if_fail (TVX_IS_VALIDATE_ACTION (action), TVX_VALIDATE_EXECUTE_ACTION_ERROR);
  TvxValidateActionType *type = find_action_type (action->type);
  tvx::RefPtr<TvxValidateScenario> scenario = action_scenario (action);
  if (!scenario)
    return TVX_VALIDATE_EXECUTE_ACTION_ERROR;
  TvxValidateScenarioPrivate *priv = scenario->priv;

  // Comes before setup_repeat because the repeat count may itself be an expression over the
  // position or duration.
  update_well_known_vars (scenario.get ());
  if (!setup_repeat (scenario.get (), action))
    return TVX_VALIDATE_EXECUTE_ACTION_ERROR;
  // Has to precede the substitution below, so that a reference to the iteration variable gets this
  // iteration's value and not one left by another action.
  set_iteration_variable (scenario.get (), action);
  {
    std::scoped_lock guard (priv->lock);
    tvx_validate_structure_resolve_variables (action, action->structure, priv->vars,
                                              TVX_VALIDATE_STRUCTURE_RESOLVE_VARIABLES_ALL);
  }
  for (TvxValidateActionParameter *p = type ? type->parameters : nullptr; p && p->name; p++) {
    if (p->types && g_str_has_suffix (p->types, "(TvxClockTime)")) {
      TvxClockTime t;
      // Called for its side effect: an expression in a clock-time parameter is replaced by its
      // value in the structure. The result is ignored because such a parameter may be absent, and
      // t is not used.
      tvx_validate_action_get_clocktime (scenario.get (), action, p->name, &t);
    }
  }
  return TVX_VALIDATE_EXECUTE_ACTION_OK;
}

gint
tvx_validate_set_property_prepare_func (TvxValidateAction *action) noexcept
{
  g_return_val_if_fail (TVX_IS_VALIDATE_ACTION (action), TVX_VALIDATE_EXECUTE_ACTION_ERROR);
  action->priv->optional = tvx_structure_has_field_typed (action->structure, "on-all-instances", G_TYPE_BOOLEAN);
  return tvx_validate_action_default_prepare_func (action);
}

/**
 * tvx_validate_create_subaction:
 * @lvariables: (nullable): the iteration's local store
 * @nstruct: (transfer none): the sub-action's structure
 *
 * Returns: (transfer full)
 */
TvxValidateAction *
tvx_validate_create_subaction (TvxValidateScenario *scenario, TvxStructure *lvariables, TvxValidateAction *action,
                               TvxStructure *nstruct, gint it, gint max) noexcept
{
  // Makes one sub-action of a foreach iteration. It is created outside the list, then given the
  // parent's location and iterator name and its own iteration numbers. Only the variables in
  // lvariables are resolved now; the others stay in the structure until the sub-action is prepared
  // itself.
  TvxValidateActionType *type = find_action_type (tvx_structure_get_name (nstruct));
  if (!type)
    tvx_validate_error_structure (action, "Unknown action type: '%s'", tvx_structure_get_name (nstruct));
  TvxValidateAction *sub = tvx_validate_action_new (scenario, type, nstruct, FALSE);
  g_free (sub->rangename);
  sub->rangename = g_strdup (action->rangename);
  g_free (sub->filename);
  sub->filename = g_strdup (action->filename);
  g_free (sub->debug);
  sub->debug = g_strdup (action->debug);
  sub->lineno = action->lineno;
  sub->repeat = it;
  sub->n_repeats = max;
  // Sub-actions of a top-level foreach get level 1, those of a foreach nested in it level 2.
  sub->priv->subaction_level = action->priv->subaction_level + 1;
  // The structure is null when creation failed. The caller sees that from the action's state.
  if (sub->structure)
    tvx_validate_structure_resolve_variables (sub, sub->structure, lvariables,
                                              static_cast<TvxValidateStructureResolveVariablesFlags> (
                                                  TVX_VALIDATE_STRUCTURE_RESOLVE_VARIABLES_LOCAL_ONLY
                                                  | TVX_VALIDATE_STRUCTURE_RESOLVE_VARIABLES_NO_FAILURE));
  return sub;
}

// Unrolls a foreach into sub-actions that take its place in the scenario. A range field [0, 6, 2]
// with two entries in "actions" gives six sub-actions: both entries for 0, then for 2, then for 4.
// The end of the range is excluded. The scenario must still exist here, and errors in the syntax
// are fatal.
gint
tvx_validate_foreach_prepare (TvxValidateAction *action) noexcept
{
  g_return_val_if_fail (TVX_IS_VALIDATE_ACTION (action), TVX_VALIDATE_EXECUTE_ACTION_ERROR);
  tvx::RefPtr<TvxValidateScenario> scenario = action_scenario (action);
  g_assert (scenario);
  update_well_known_vars (scenario.get ());
  if (!setup_repeat (scenario.get (), action))
    return TVX_VALIDATE_EXECUTE_ACTION_ERROR;

  const GValue *iterator = nullptr;
  const char *field = find_iterator (action, &iterator);
  int min = 0, max = 0, step = 1;
  bool is_array = false;
  if (field) {
    g_free (action->rangename);
    action->rangename = g_strdup (field);
    if (G_VALUE_TYPE (iterator) == TVX_TYPE_INT_RANGE) {
      min = tvx_value_get_int_range_min (iterator);
      max = tvx_value_get_int_range_max (iterator);
      step = tvx_value_get_int_range_step (iterator);
      if (step <= 0)
        tvx_validate_error_structure (action, "Range step[%d] must be greater than 0.", step);
      // Start and end both have to be multiples of the step, so [1, 5, 2] is refused while [2, 6,
      // 2] gives 2 and 4.
      if (min % step != 0)
        tvx_validate_error_structure (action, "Range min[%d] must be a multiple of step[%d].", min, step);
      if (max % step != 0)
        tvx_validate_error_structure (action, "Range max[%d] must be a multiple of step[%d].", max, step);
    } else {
      // For an array the loop counts positions, so three items give 0, 1 and 2, and an empty array
      // gives no sub-actions.
      is_array = true;
      max = static_cast<int> (tvx_value_array_get_size (iterator));
    }
  } else {
    if (action->n_repeats == 0)
      tvx_validate_error_structure (action, "Missing range specifier field.");
    // Without an iterator the foreach stands for one iteration of its repeat. With repeat=3,
    // setup_repeat has split it into three actions, and the one with index 1 covers just i = 1.
    min = action->repeat;
    max = action->repeat + 1;
  }

  GList *structures = tvx_validate_utils_get_structures (action, action->structure, "actions");
  std::vector<ActionPtr> subactions;
  for (int i = min; i < max; i += step) {
    // Only an array puts its element in the local store. The index of a range is published later
    // by set_iteration_variable, when the sub-action is prepared.
    StructurePtr local (tvx_structure_new_empty ("vars"));
    if (is_array)
      tvx_structure_set_value (local.get (), action->rangename, tvx_value_array_get_value (iterator, i));
    for (GList *l = structures; l; l = l->next) {
      // Creating an action strips the location fields from the structure it is given, and the list
      // is used again in the next iteration, so each sub-action gets a fresh copy.
      StructurePtr copy (tvx_structure_copy (static_cast<TvxStructure *> (l->data)));
      ActionPtr sub (tvx_validate_create_subaction (scenario.get (), local.get (), action, copy.get (), i, max));
      TvxValidateActionReturn state = action_state (sub.get ());
      if (state == TVX_VALIDATE_EXECUTE_ACTION_ERROR)
        tvx_validate_error_structure (action, "Could not create the sub-action `%s`",
                                      tvx_structure_get_name (static_cast<TvxStructure *> (l->data)));
      /* a configuration sub-action ran when it was made: nothing left to insert */
      if (state != TVX_VALIDATE_EXECUTE_ACTION_NONE)
        continue;
      // The element is also kept in the sub-action, so that set_iteration_variable can publish it
      // when the sub-action runs. By then the foreach and its array may be gone.
      if (is_array) {
        const GValue *element = tvx_value_array_get_value (iterator, i);
        g_value_init (&sub->priv->it_value, G_VALUE_TYPE (element));
        g_value_copy (element, &sub->priv->it_value);
      }
      subactions.push_back (std::move (sub));
    }
  }
  g_list_free_full (structures, reinterpret_cast<GDestroyNotify> (tvx_structure_free));
  tvx_structure_remove_field (action->structure, "actions");
  // The sub-actions are handed over in execution order. DONE then tells
  // tvx_validate_execute_action that the work is finished and no execute function is to be called.
  scenario_replace_action (scenario.get (), action, std::move (subactions));
  return TVX_VALIDATE_EXECUTE_ACTION_DONE;
}

/**
 * tvx_validate_execute_action:
 *
 * Prepares and executes an action of the scenario; the result is the
 * preparation's failure or the execute function's result.
 */
TvxValidateActionReturn
tvx_validate_execute_action (TvxValidateActionType *action_type, TvxValidateAction *action) noexcept
{
  g_return_val_if_fail (TVX_IS_VALIDATE_ACTION (action), TVX_VALIDATE_EXECUTE_ACTION_ERROR);
  g_return_val_if_fail (TVX_IS_VALIDATE_ACTION_TYPE (action_type), TVX_VALIDATE_EXECUTE_ACTION_ERROR);
  g_return_val_if_fail (g_strcmp0 (action_type->name, action->type) == 0, TVX_VALIDATE_EXECUTE_ACTION_ERROR);
  tvx::RefPtr<TvxValidateScenario> scenario = action_scenario (action);
  g_assert (scenario);
  // The action holds its own reference on the scenario's context. A reference left from an earlier
  // execution is released by the exchange, so the action owns one at most.
  GMainContext *context = g_main_context_ref (scenario_context (scenario.get ()));
  if (GMainContext *old = action->priv->context.exchange (context))
    g_main_context_unref (old);

  if (action_type->prepare) {
    int res = action_type->prepare (action);
    // DONE comes from a preparation that did the whole job, such as a foreach. The action is
    // printed and reported as OK without counting a call.
    if (res == TVX_VALIDATE_EXECUTE_ACTION_DONE) {
      tvx_validate_print_action (action, nullptr);
      return TVX_VALIDATE_EXECUTE_ACTION_OK;
    }
    if (res != TVX_VALIDATE_EXECUTE_ACTION_OK) {
      scenario_log (LogLevel::Error, "Action %" TVX_PTR_FORMAT " could not be prepared", action->structure);
      return static_cast<TvxValidateActionReturn> (res);
    }
  }
  // Printed after preparation, so that the output shows the resolved values.
  tvx_validate_print_action (action, nullptr);
  action->priv->execution_time = tvx_util_get_timestamp ();
  // Set before the execute function is called, so a state set during that call is not overwritten.
  // The result is returned to the caller and not stored here.
  set_action_state (action, TVX_VALIDATE_EXECUTE_ACTION_IN_PROGRESS);
  count_call (action_type);
  if (!action_type->execute) {
    report_action (scenario.get (), action, "scenario::execution-error", "Action type %s has no execute function",
                   action_type->name);
    return TVX_VALIDATE_EXECUTE_ACTION_ERROR_REPORTED;
  }
  return static_cast<TvxValidateActionReturn> (action_type->execute (scenario.get (), action));
}

// The names are indexed by the enum value and have to follow its order. A negative value turns
// into a large unsigned one and fails the assertion.
const gchar *
tvx_validate_action_return_get_name (TvxValidateActionReturn r) noexcept
{
  static const char *const names[] = { "ERROR", "OK", "ASYNC", "NON-BLOCKING", "ERROR(reported)",
                                       "IN_PROGRESS", "NONE", "DONE" };
  g_assert (static_cast<guint> (r) < G_N_ELEMENTS (names));
  return names[r];
}

/**
 * tvx_validate_action_serialize: (skip):
 *
 * Skipped by bindings: the result is a JSON-GLib node.
 *
 * Returns: (transfer full): the JSON object {"type": "action", "action-type",
 * "playback-time", "args"}
 */
JsonNode *
tvx_validate_action_serialize (TvxValidateAction *action) noexcept
{
  g_return_val_if_fail (TVX_IS_VALIDATE_ACTION (action), nullptr);
  JsonBuilder *builder = json_builder_new ();
  json_builder_begin_object (builder);
  json_builder_set_member_name (builder, "type");
  json_builder_add_string_value (builder, "action");
  json_builder_set_member_name (builder, "action-type");
  json_builder_add_string_value (builder, action->type);
  json_builder_set_member_name (builder, "playback-time");
  // JSON integers are signed 64-bit, so an unset playback time is written as -1.
  json_builder_add_int_value (builder, TVX_CLOCK_TIME_IS_VALID (action->playback_time)
                                           ? static_cast<gint64> (action->playback_time)
                                           : -1);
  // The arguments are the structure's text form in its current state, with resolved values once
  // the action is prepared. An action without a structure gives an empty string.
  tvx::CharPtr args (action->structure ? tvx_structure_to_string (action->structure) : nullptr);
  json_builder_set_member_name (builder, "args");
  json_builder_add_string_value (builder, args ? args.get () : "");
  json_builder_end_object (builder);
  // json_builder_get_root returns a node the caller owns, so the builder can be released before
  // the node is handed out.
  JsonNode *node = json_builder_get_root (builder);
  g_object_unref (builder);
  return node;
}

} // extern "C"
