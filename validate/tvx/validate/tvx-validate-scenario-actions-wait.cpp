/* The execute functions of the waiting and checking actions: wait (timed,
 * on a signal, a property, a deep property, a bus message, the test clock
 * or a sub-pipeline's end), check-position, check-current-pad-caps,
 * check-last-sample, crank-clock, the property setters and checkers, the
 * self-test types, and the property-path lookup they share with the data
 * actions.
 *
 * Threads: execute functions run on the scenario's context; signal and
 * property-notification handlers run on whatever thread emits (streaming
 * threads for deep-notify and the last sample) and only check, disconnect
 * themselves and complete their action. Lock order: a wait's own lock, then
 * the scenario lock. */
#include "tvx-validate-scenario-private.hh"
#include "tvx-validate-report-private.hh"
#include "tvx-validate-utils-private.hh"

#include <tvx/tvx-bin.h>
#include <tvx/tvx-caps-private.hh>
#include <tvx/tvx-buffer-private.hh>
#include <tvx/tvx-caps.h>
#include <tvx/tvx-iterator.h>
#include <tvx/tvx-message.h>
#include <tvx/tvx-pad.h>
#include <tvx/tvx-sample.h>
#include <tvx/tvx-value.h>
#include <tvx/app/tvx-app-private.hh>
#include <tvx/check/tvx-test-clock.h>
#include <tvx/video/tvx-video-meta.h>
#include <tvx/validate/tvx-validate-reporter.h>
#include <tvx/validate/tvx-validate-utils.h>

#include <cerrno>
#include <cstdarg>
#include <cmath>
#include <cstring>
#include <memory>

using namespace tvx::validate;

namespace {

// Issue id for the failures below. As report_execution_error uses it, it also covers the tool
// actions that report through that function.
constexpr const char EXECUTION_ERROR[] = "scenario::execution-error";

using ScenarioPtr = tvx::RefPtr<TvxValidateScenario>;

/* An element of the scenario's pipeline by name: the pipeline itself, or
 * one found recursively in it. */
tvx::RefPtr<TvxElement>
element_by_name (TvxValidateScenario *scenario, const char *name) noexcept
{
  // The pipeline is held during the lookup. A scenario that has lost its pipeline gives an empty
  // result, which callers handle like an unknown name.
  tvx::RefPtr<TvxElement> pipeline = scenario_pipeline (scenario);
  if (!pipeline || !name)
    return {};
  tvx::CharPtr pipeline_name (tvx_object_get_name (TVX_OBJECT (pipeline.get ())));
  // The pipeline's own name is tested first because a search inside a bin does not return the bin
  // itself. A pipeline that is not a bin can be found by this test alone.
  if (g_strcmp0 (pipeline_name.get (), name) == 0)
    return pipeline;
  if (!TVX_IS_BIN (pipeline.get ()))
    return {};
  return tvx::RefPtr<TvxElement> (tvx_bin_get_by_name (TVX_BIN (pipeline.get ()), name));
}

/* The parts of a property path "element.pad::property[::property...]". */
struct PropertyPath {
  // In "mix.sink_0::alpha" this is "mix", has_pad is true and the pieces are "sink_0" and "alpha".
  // In "sink::sync" it stays empty and the pieces are "sink" and "sync", so piece 0 names the pad
  // in one form and the element in the other.
  std::string element; /* the part before ".", empty without one */
  bool has_pad = false;
  std::vector<std::string> pieces; /* the "::" pieces of the rest */
};

bool
split_property_path (const char *path, PropertyPath *out) noexcept
{
  // The first dot decides, wherever it stands; without one the whole path is split at "::".
  const char *dot = strchr (path, '.');
  const char *object_part = path;
  if (dot) {
    out->element.assign (path, dot - path);
    out->has_pad = true;
    object_part = dot + 1;
  }
  tvx::StrvPtr pieces (g_strsplit (object_part, "::", -1));
  for (char **p = pieces.get (); *p; p++)
    out->pieces.emplace_back (*p);
  // Two pieces are the minimum, an object and a property. "sink" alone gives one piece and false,
  // while "out" has been filled all the same.
  return out->pieces.size () >= 2;
}

/* The value of prop on object as a value of the property's own type. */
void
read_property (GObject *object, GParamSpec *pspec, tvx::Value &out) noexcept
{
  // The value passed in must still be uninitialised, since g_value_init rejects one that already
  // has a type. Use a fresh value for each read.
  g_value_init (out.get (), pspec->value_type);
  g_object_get_property (object, pspec->name, out.get ());
}

/* expected turned into the property's type: a text is read in that type's
 * syntax, another value transformed; false when neither works. */
bool
expected_as_property_type (const GValue *expected, GParamSpec *pspec, tvx::Value &out) noexcept
{
  g_value_init (out.get (), pspec->value_type);
  // Equal types are copied before texts are considered. For a string property the expected text is
  // thus taken literally and does not go through the deserialiser.
  if (G_VALUE_TYPE (expected) == pspec->value_type) {
    g_value_copy (expected, out.get ());
    return true;
  }
  // A null text counts as not convertible. Otherwise the text "true" can match a boolean property
  // and "10" an integer one.
  if (G_VALUE_HOLDS_STRING (expected))
    return g_value_get_string (expected) && tvx_value_deserialize (out.get (), g_value_get_string (expected));
  return g_value_type_transformable (G_VALUE_TYPE (expected), pspec->value_type)
         && g_value_transform (expected, out.get ());
}

bool
property_equals (GObject *object, GParamSpec *pspec, const GValue *expected, tvx::Value &observed) noexcept
{
  // The value is read before the conversion is tried, so observed is filled in even when the
  // result is false; check_property prints it in its report.
  read_property (object, pspec, observed);
  tvx::Value wanted;
  // An expected value that cannot be converted counts as unequal and is not reported here. A check
  // then fails, whereas a wait goes on waiting.
  if (!expected_as_property_type (expected, pspec, wanted))
    return false;
  return tvx_value_compare (wanted.get (), observed.get ()) == TVX_VALUE_EQUAL;
}

/* Fields of an action structure that are the action's own, not parameters
 * naming a property path: those the action model reads, the hidden ones
 * and the reader's metadata. */
bool
is_common_field (const char *name) noexcept
{
  // A field missing here is taken for a property path by the set-properties and check-properties
  // actions, which then fail on it. A new field that the action model reads for all actions
  // therefore has to be added.
  static const char *const fields[] = { "playback-time", "playback_time", "timeout",  "name",       "optional",
                                        "as-config",     "on-message",    "repeat",   "on-all-instances" };
  for (const char *f : fields)
    if (strcmp (name, f) == 0)
      return true;
  return g_str_has_prefix (name, "__") || tvx_validate_structure_file_field_is_metadata (name);
}

/* ---- signal and property waits ---- */

struct WaitingSignalData {
  // The record belongs to the signal closure and is deleted with it, so its lifetime follows the
  // connection. The lock also covers check_done and sigid.
  std::mutex lock;                 /* serialises the handler with the initial check */
  tvx::RefPtr<GObject> target;
  ActionPtr action;
  // Non-blocking waits can overlap, so each keeps its own id. A blocking wait uses the scenario's
  // signal_handler_id, of which there is one.
  gulong sigid = 0;                /* non-blocking waits: the handler's own id */
  bool non_blocking = false;
  // Set once the wait is satisfied. An emission that was already waiting for the lock sees it and
  // leaves without completing the action again.
  bool check_done = false;
  bool check_property = false;
  std::string parent_name, object_name, property_name; /* deep waits */
  bool deep = false;
};

/* Disconnects the wait's handler: its own id, or the scenario's. The data
 * may go with the handler: callers hold their own reference to the target. */
void
disconnect_wait (WaitingSignalData *data, TvxValidateScenario *scenario) noexcept
{
  // The id is zeroed as it is taken, so a second call does nothing. The scenario lock is released
  // before the disconnection because that can free the closure, and with it the record and its
  // references. For a non-blocking wait the caller's hold on the record's lock protects sigid.
  gulong id = 0;
  if (data->non_blocking) {
    id = data->sigid;
    data->sigid = 0;
  } else if (scenario) {
    std::scoped_lock guard (scenario->priv->lock);
    id = scenario->priv->signal_handler_id;
    scenario->priv->signal_handler_id = 0;
  }
  if (id)
    g_signal_handler_disconnect (data->target.get (), id);
}

/* Runs the `check` sub-action of a wait, if it has one. */
void
run_check_subaction (TvxValidateScenario *scenario, TvxValidateAction *action) noexcept
{
  const GValue *value = tvx_structure_get_value (action->structure, "check");
  // The sub-action is optional; a "check" of another type is passed over like a missing one.
  if (!value || !TVX_VALUE_HOLDS_STRUCTURE (value))
    return;
  auto *structure = static_cast<const TvxStructure *> (g_value_get_boxed (value));
  StructurePtr copy (tvx_structure_copy (structure));
  ActionPtr sub (tvx_validate_create_subaction (scenario, nullptr, action, copy.get (), 0, 0));
  TvxValidateActionType *type = find_action_type (sub->type);
  // Sub-actions that are not checks are refused before they run: this code runs on the emitting
  // thread, where an action that changes the pipeline would be out of place. The refusal goes
  // through the structure error, not through a report.
  if (!type || !(type->flags & TVX_VALIDATE_ACTION_TYPE_CHECK))
    tvx_validate_error_structure (action, "`check` action %s is not marked as 'check'", sub->type);
  TvxValidateActionReturn res = tvx_validate_execute_action (type, sub.get ());
  /* the check's own reports stand; a bare failure would otherwise be lost */
  if (res == TVX_VALIDATE_EXECUTE_ACTION_ERROR)
    report_action (scenario, sub.get (), EXECUTION_ERROR, "Action %s failed", sub->type);
}

/* The handler of every signal and property wait, whatever the signal's
 * signature: it returns the neutral value of the signal's return type. */
void
wait_signal_marshal (GClosure *closure, GValue *, guint n_values, const GValue *values, gpointer,
                     gpointer) noexcept
{
  // The closure's data is the record. The emission keeps the closure alive until this function
  // returns, so the lock taken below stays valid even after the handler has been disconnected.
  auto *data = static_cast<WaitingSignalData *> (closure->data);
  TvxValidateAction *action = data->action.get ();
  ScenarioPtr scenario = action_scenario (action);
  /* the handler may be disconnected below: hold what it needs */
  ActionPtr hold = tvx::make_ref (action);
  tvx::RefPtr<GObject> target = tvx::make_ref (data->target.get ());
  {
    // Held while the notification is judged and the handler is disconnected, and released before
    // the check sub-action runs and the action completes. This makes an emission wait until
    // execute_wait_for_signal has finished its initial check.
    std::scoped_lock guard (data->lock);
    if (data->check_done) {
      scenario_log (LogLevel::Debug, "Check already done, ignoring signal");
      return;
    }
    // Without an expected value no comparison is made, and the first emission that passes the name
    // tests ends the wait.
    const GValue *expected = tvx_structure_get_value (action->structure, "property-value");
    GObject *checked = nullptr;
    GParamSpec *pspec = nullptr;
    // A deep notification carries the bin, the object whose property changed and the property's
    // description, in that order. It is emitted for objects all over the pipeline, so those that
    // don't carry the wanted names are dropped here and the wait continues.
    if (data->deep) {
      if (n_values < 3)
        return;
      auto *object = static_cast<TvxObject *> (g_value_get_object (&values[1]));
      pspec = static_cast<GParamSpec *> (g_value_get_param (&values[2]));
      if (!object || !pspec || data->property_name != pspec->name)
        return;
      tvx::CharPtr name (tvx_object_get_name (object));
      if (data->object_name != tvx::to_string (name.get ()))
        return;
      if (!data->parent_name.empty ()) {
        if (tvx::RefPtr<TvxObject> parent{ tvx_object_get_parent (object) }) {
          tvx::CharPtr parent_name (tvx_object_get_name (parent.get ()));
          if (data->parent_name != tvx::to_string (parent_name.get ()))
            return;
        }
      }
      if (expected)
        checked = G_OBJECT (object);
    } else if (data->check_property) {
      checked = target.get ();
      pspec = g_object_class_find_property (G_OBJECT_GET_CLASS (checked),
                                            tvx_structure_get_string (action->structure, "property-name"));
    }
    if (checked && pspec && expected) {
      tvx::Value observed;
      if (!property_equals (checked, pspec, expected, observed)) {
        scenario_log (LogLevel::Debug, "Property check failed, keep waiting");
        return;
      }
    }
    // From here on the wait is satisfied. The flag is set before the lock is released, so parallel
    // emissions cannot get this far as well.
    data->check_done = true;
    disconnect_wait (data, scenario.get ());
  }
  // The check runs before the action is marked done, so its reports are made while the action is
  // still the current one. If the scenario is gone the check is skipped, but the action is
  // completed all the same.
  if (scenario)
    run_check_subaction (scenario.get (), action);
  tvx_validate_action_set_done (action);
  // Restarts the source that runs the scenario's actions, which execute_wait_for_signal had
  // removed. Without it a blocking wait would end with nothing left to start the next action.
  if (scenario)
    add_execute_actions_gsource (scenario.get ());
}

void
wait_data_finalize (gpointer data, GClosure *) noexcept
{
  delete static_cast<WaitingSignalData *> (data);
}

// Works in three steps: fill in a record describing what to wait for, connect wait_signal_marshal
// with it, then compare a property's present value. The wait ends either here, if the value
// already matches, or in the marshaller.
gint
execute_wait_for_signal (TvxValidateScenario *scenario, TvxValidateAction *action) noexcept
{
  const char *signal_name = tvx_structure_get_string (action->structure, "signal-name");
  const char *property_name = tvx_structure_get_string (action->structure, "property-name");
  const char *deep_path = tvx_structure_get_string (action->structure, "deep-property-path");
  tvx::RefPtr<TvxElement> pipeline = scenario_pipeline_or_report (scenario, action);
  if (!pipeline)
    return TVX_VALIDATE_EXECUTE_ACTION_ERROR_REPORTED;

  // The record is held by a unique pointer until the closure takes it over, so the error returns
  // in between free it together with its action reference.
  auto data = std::make_unique<WaitingSignalData> ();
  data->action = tvx::make_ref (action);
  std::string detailed;
  // A deep path takes precedence over signal-name and property-name.
  if (deep_path && *deep_path) {
    PropertyPath path;
    if (!split_property_path (deep_path, &path))
      return report_execution_error (scenario, action, "Property specification %s is missing a `::propename` part",
                                     deep_path);
    data->deep = true;
    // For "sink.sinkpad::caps" the parent is "sink", the object "sinkpad" and the property "caps".
    // For "sink::sync" the parent is empty and the marshaller does not look at it.
    data->parent_name = path.element;
    data->object_name = path.pieces[0];
    data->property_name = path.pieces[1];
    data->target.reset (G_OBJECT (tvx_object_ref (TVX_OBJECT (pipeline.get ()))));
    // Connected without a detail, on the pipeline as a whole; the marshaller compares the property
    // name itself.
    detailed = "deep-notify";
    tvx_validate_printf (action, "Waiting for 'deep-notify::%s'\n", data->property_name.c_str ());
  } else {
    if (!signal_name && !property_name)
      return report_execution_error (scenario, action, "No signal-name or property-name given for wait action");
    if (property_name && !tvx_structure_has_field (action->structure, "property-value"))
      return report_execution_error (scenario, action, "`property-name` specified without a `property-value`");
    std::vector<tvx::RefPtr<TvxElement>> targets = find_elements_defined_in_action (scenario, action);
    // Exactly one target is needed, because the record and the scenario have room for one handler
    // id. No match and several matches both end here.
    if (targets.size () != 1)
      return report_execution_error (scenario, action, "Could not find target element.");
    data->target.reset (G_OBJECT (targets[0].release ()));
    tvx_validate_printf (action, "Waiting for '%s'\n", signal_name ? signal_name : property_name);
    if (signal_name) {
      detailed = signal_name;
    } else {
      // Checked up front because connecting to "notify::x" succeeds for an unknown x too, and such
      // a wait would never be woken.
      if (!g_object_class_find_property (G_OBJECT_GET_CLASS (data->target.get ()), property_name))
        return report_execution_error (scenario, action, "Object %" TVX_PTR_FORMAT " doesn't have a property call '%s'",
                                       data->target.get (), property_name);
      detailed = std::string ("notify::") + property_name;
      data->check_property = true;
    }
  }
  guint signal_id = 0;
  GQuark detail = 0;
  // The text may carry a detail of its own, such as "notify::caps". The last argument lets an
  // unseen detail be registered as a quark instead of being refused.
  if (!g_signal_parse_name (detailed.c_str (), G_OBJECT_TYPE (data->target.get ()), &signal_id, &detail, TRUE))
    return report_execution_error (scenario, action, "Invalid signal `%s::%s`",
                                   G_OBJECT_TYPE_NAME (data->target.get ()), detailed.c_str ());
  gboolean non_blocking = FALSE;
  tvx_structure_get_boolean (action->structure, "non-blocking", &non_blocking);
  data->non_blocking = non_blocking;

  // From here the closure owns the record and deletes it through its finalize notifier. The target
  // gets a reference of its own, as it is still needed after the record may be gone.
  WaitingSignalData *record = data.release ();
  tvx::RefPtr<GObject> target = tvx::make_ref (record->target.get ());
  GClosure *closure = g_closure_new_simple (sizeof (GClosure), record);
  g_closure_set_marshal (closure, wait_signal_marshal);
  g_closure_add_finalize_notifier (closure, record, wait_data_finalize);
  /* the record goes with the handler's disconnection, which may come before
   * this function is done with it: it holds the closure until then */
  std::unique_ptr<GClosure, void (*) (GClosure *)> hold (g_closure_ref (closure), g_closure_unref);
  /* a property wait checks the current value before any notification counts */
  std::unique_lock initial (record->lock);
  // The source must be off before the handler can complete the wait. The marshaller adds it back,
  // and a removal coming later would undo that and leave the scenario standing still.
  remove_execute_actions_gsource (scenario);
  {
    // Connecting and storing the id form one step under the lock. A blocking wait's handler on
    // another thread that calls disconnect_wait then finds the id, not 0.
    std::scoped_lock guard (scenario->priv->lock);
    gulong id = g_signal_connect_closure_by_id (target.get (), signal_id, detail, closure, FALSE);
    if (non_blocking)
      record->sigid = id;
    else
      scenario->priv->signal_handler_id = id;
  }
  // The value is read after connecting, not before. A change that falls between the two steps is
  // either seen by this read or brings a notification, which waits for the record's lock and is
  // judged next; in the opposite order it could be missed.
  if (record->check_property) {
    GParamSpec *pspec = g_object_class_find_property (G_OBJECT_GET_CLASS (target.get ()), property_name);
    tvx::Value observed;
    if (property_equals (target.get (), pspec, tvx_structure_get_value (action->structure, "property-value"),
                         observed)) {
      // Marks the wait as satisfied for an emission already blocked on the lock, which will still
      // run although its handler is disconnected on the next line.
      record->check_done = true;
      disconnect_wait (record, scenario);
      initial.unlock ();
      scenario_log (LogLevel::Debug, "Property check done, returning OK");
      return TVX_VALIDATE_EXECUTE_ACTION_OK;
    }
  }
  // Lets waiting emissions go on. The marshaller may complete the action from here on, even before
  // this function has returned.
  initial.unlock ();
  return non_blocking ? TVX_VALIDATE_EXECUTE_ACTION_NON_BLOCKING : TVX_VALIDATE_EXECUTE_ACTION_ASYNC;
}

/* ---- message, clock, sub-pipeline and timed waits ---- */

gint
execute_wait_for_message (TvxValidateScenario *scenario, TvxValidateAction *action) noexcept
{
  // The message arrives through check_waiting_for_message; all this function does is leave the
  // action where that one looks for it.
  if (!scenario_pipeline_or_report (scenario, action))
    return TVX_VALIDATE_EXECUTE_ACTION_ERROR_REPORTED;
  tvx_validate_printf (action, "Waiting for '%s' message\n",
                       tvx::str_or_null (tvx_structure_get_string (action->structure, "message-type")));
  remove_execute_actions_gsource (scenario);
  TvxValidateAction *previous;
  {
    std::scoped_lock guard (scenario->priv->lock);
    previous = scenario->priv->wait_message_action;
    // The scenario owns this reference. The old one is taken out under the lock but released after
    // it, so that freeing an action does not happen while the scenario is locked.
    scenario->priv->wait_message_action = tvx_validate_action_ref (action);
  }
  /* one message wait at a time: a newer one replaces the older */
  if (previous) {
    scenario_log (LogLevel::Warning, "A message wait replaces the pending one");
    tvx_validate_action_unref (previous);
  }
  return TVX_VALIDATE_EXECUTE_ACTION_ASYNC;
}

/* The scenario's test clock, or a report naming the action that needs it
 * (an action nested in a foreach, a check or a sub-pipeline does not make
 * the scenario install one). */
TvxTestClock *
test_clock_or_report (TvxValidateScenario *scenario, TvxValidateAction *action) noexcept
{
  // The result is borrowed from the scenario. A clock of another type is treated like a missing
  // one, since it can be neither cranked nor asked for pending waits.
  TvxClock *clock = scenario->priv->clock;
  if (clock && TVX_IS_TEST_CLOCK (clock))
    return TVX_TEST_CLOCK (clock);
  report_action (scenario, action, EXECUTION_ERROR,
                 "Action %s needs the scenario's test clock, but the scenario has none (only actions at the top of a "
                 "scenario file make the scenario use one)",
                 action->type);
  return nullptr;
}

// Owned by the bus handler's closure: sub_pipeline_wait_free deletes it when the handler goes,
// whether by completion or together with the bus.
struct SubPipelineWait {
  ActionPtr action;
  tvx::RefPtr<TvxBus> bus;
  gulong id = 0;
  std::atomic<bool> done{ false };
};

void
sub_pipeline_wait_free (gpointer data, GClosure *) noexcept
{
  delete static_cast<SubPipelineWait *> (data);
}

void
sub_pipeline_done_cb (TvxBus *bus, TvxMessage *message, gpointer user_data) noexcept
{
  // The message test is the same as for the action that started the sub-pipeline: a scenario on
  // this bus has asked for the NULL state.
  auto *wait = static_cast<SubPipelineWait *> (user_data);
  TvxState state = TVX_STATE_VOID_PENDING;
  tvx_message_parse_request_state (message, &state);
  if (state != TVX_STATE_NULL || !TVX_IS_VALIDATE_SCENARIO (TVX_MESSAGE_SRC (message)))
    return;
  if (wait->done.exchange (true))
    return;
  // The disconnection below deletes wait, so the action is held separately and the record is not
  // touched after it.
  ActionPtr action = tvx::make_ref (wait->action.get ());
  // Matches the enable call made when the wait began. The action that started the sub-pipeline has
  // its own pair on the same bus.
  tvx_bus_disable_sync_message_emission (bus);
  g_signal_handler_disconnect (bus, wait->id);
  tvx_validate_action_set_done (action.get ());
}

gint
execute_wait_for_sub_pipeline (TvxValidateScenario *scenario, TvxValidateAction *action, const char *name) noexcept
{
  tvx::RefPtr<TvxElement> sub (tvx_validate_scenario_get_sub_pipeline (scenario, name));
  // A sub-pipeline that has ended and been released can no longer be found, so a missing one means
  // there is nothing left to wait for. A name that was never used gives the same result, with just
  // the log line to show it.
  if (!sub) {
    scenario_log (LogLevel::Info, "Could not find %s - considering done", name);
    return TVX_VALIDATE_EXECUTE_ACTION_OK;
  }
  auto *wait = new SubPipelineWait ();
  wait->action = tvx::make_ref (action);
  wait->bus.reset (tvx_element_get_bus (sub.get ()));
  // Without a bus no end could be announced, so the wait finishes at once instead of hanging. No
  // closure exists yet, hence the direct delete.
  if (!wait->bus) {
    delete wait;
    return TVX_VALIDATE_EXECUTE_ACTION_OK;
  }
  tvx_bus_enable_sync_message_emission (wait->bus.get ());
  // Connected to run after the ordinary handlers. The one from create_sub_pipeline is ordinary, so
  // it first stops the sub-pipeline and completes its own action, and the wait ends after that.
  wait->id = g_signal_connect_data (wait->bus.get (), "sync-message::request-state", G_CALLBACK (sub_pipeline_done_cb),
                                    wait, sub_pipeline_wait_free, G_CONNECT_AFTER);
  return TVX_VALIDATE_EXECUTE_ACTION_ASYNC;
}

// Belongs to the timeout source and is deleted by its destroy function, whether the timer has
// fired or the source was removed early.
struct TimedWait {
  ActionPtr action;
};

gboolean
stop_waiting (gpointer data) noexcept
{
  // Runs once on the scenario's context: returning G_SOURCE_REMOVE destroys the source and, with
  // it, this record.
  auto *wait = static_cast<TimedWait *> (data);
  ScenarioPtr scenario = action_scenario (wait->action.get ());
  if (scenario) {
    std::scoped_lock guard (scenario->priv->lock);
    // Cleared before the action completes, so that nothing later tries to remove a source id that
    // is no longer in use.
    scenario->priv->wait_id = 0;
  }
  tvx_validate_action_set_done (wait->action.get ());
  // execute_timed_wait had removed the source that runs the actions; it has to be back for the
  // scenario to continue.
  if (scenario)
    add_execute_actions_gsource (scenario.get ());
  return G_SOURCE_REMOVE;
}

// The wait is a timer on the scenario's context, so the context keeps running meanwhile;
// stop_waiting completes the action.
gint
execute_timed_wait (TvxValidateScenario *scenario, TvxValidateAction *action) noexcept
{
  double multiplier = 1.0;
  if (const char *text = g_getenv ("TVX_VALIDATE_SCENARIO_WAIT_MULTIPLIER")) {
    char *end = nullptr;
    errno = 0;
    // The parser does not depend on the locale, so "0.5" is read the same way everywhere. The test
    // below wants the whole text used up: "2x" is logged and the multiplier stays 1.
    double value = g_ascii_strtod (text, &end);
    if (end == text || *end || errno) {
      // Unusable text is logged and ignored, while a number that makes no sense as a factor, such
      // as -1 or "inf", fails the action.
      scenario_log (LogLevel::Error, "Could not use the WAIT MULTIPLIER");
    } else if (value < 0 || !std::isfinite (value)) {
      return report_execution_error (
          scenario, action, "TVX_VALIDATE_SCENARIO_WAIT_MULTIPLIER must be a finite number of at least 0, got '%s'", text);
    } else {
      multiplier = value;
    }
    // Zero ends the action before its duration is even read, so a missing or malformed duration
    // goes unnoticed in this mode.
    if (multiplier == 0) {
      scenario_log (LogLevel::Info, "I have been told not to wait...");
      return TVX_VALIDATE_EXECUTE_ACTION_OK;
    }
  }
  TvxClockTime duration = TVX_CLOCK_TIME_NONE;
  if (!tvx_validate_action_get_clocktime (scenario, action, "duration", &duration)
      || !TVX_CLOCK_TIME_IS_VALID (duration)) {
    scenario_log (LogLevel::Error, "Duration could not be parsed");
    return TVX_VALIDATE_EXECUTE_ACTION_ERROR;
  }
  // Computed as a floating-point number, so that a large product shows up in the range test
  // instead of wrapping. A 2 s duration with multiplier 0.25 gives 500 ms; fractions of a
  // millisecond are cut off, so 0.9 ms becomes 0 and fires at the next turn of the context.
  double ms = std::floor (static_cast<double> (duration) * multiplier / TVX_MSECOND);
  /* the timer counts milliseconds in 32 bits */
  if (ms > G_MAXUINT)
    return report_execution_error (scenario, action, "Wait duration %" TVX_TIME_FORMAT " x %f is too long",
                                   TVX_TIME_ARGS (duration), multiplier);
  // Done after the last error return, so a wait that fails leaves the scenario's source in place.
  remove_execute_actions_gsource (scenario);
  GSource *source = g_timeout_source_new (static_cast<guint> (ms));
  g_source_set_callback (source, stop_waiting, new TimedWait{ tvx::make_ref (action) },
                         [] (gpointer p) { delete static_cast<TimedWait *> (p); });
  // Held while the source is attached. If the timer fires at once on another thread, stop_waiting
  // blocks until the id has been stored, and its 0 is not overwritten by a stale id.
  std::scoped_lock guard (scenario->priv->lock);
  scenario->priv->wait_id = g_source_attach (source, scenario_context (scenario));
  // The context holds its own reference to the attached source.
  g_source_unref (source);
  return TVX_VALIDATE_EXECUTE_ACTION_ASYNC;
}

/* ---- last samples ---- */

struct LastSampleCheck {
  // Shared by the notification handler's closure and execute_check_last_sample, either of which
  // may finish first; the record goes with the last holder.
  ActionPtr action;
  tvx::RefPtr<TvxElement> sink;
  std::atomic<bool> claimed{ false }; /* the check ran: once per action */
};
using LastSampleCheckPtr = std::shared_ptr<LastSampleCheck>;

// Compares the sink's present last sample with the action's checksum or, if none is given, with
// its time code frame number. Its results are OK or an error that has already been reported, so a
// caller may ignore the value without losing a failure.
gint
check_last_sample_internal (TvxValidateScenario *scenario, TvxValidateAction *action, TvxElement *sink) noexcept
{
  TvxSample *raw = nullptr;
  g_object_get (sink, "last-sample", &raw, nullptr);
  // Takes over the reference from g_object_get. The buffer below is borrowed from the sample and
  // lives as long as it does, even if the sink moves on to a new one.
  tvx::RefPtr<TvxSample> sample (raw);
  if (!sample)
    return report_execution_error (
        scenario, action, "Could not \"check-last-sample\" as %" TVX_PTR_FORMAT
        " 'last-sample' property is NULL. MAKE SURE THE 'enable-last-sample' PROPERTY IS SET TO 'TRUE'!",
        sink);
  TvxBuffer *buffer = tvx_sample_get_buffer (sample.get ());
  if (const char *checksum = tvx_structure_get_string (action->structure, "checksum")) {
    TvxMapInfo map;
    if (!buffer || !tvx_buffer_map (buffer, &map, TVX_MAP_READ))
      return report_execution_error (scenario, action, "Last sample buffer could not be mapped, action can't run.");
    // The checksum covers the mapped bytes of the whole buffer. GLib writes it in lower-case
    // hexadecimal and the comparison is exact, so an expected value in capitals does not match.
    tvx::CharPtr sum (g_compute_checksum_for_data (G_CHECKSUM_SHA1, map.data, map.size));
    // Unmapped before the comparison, so that both outcomes leave the buffer unmapped.
    tvx_buffer_unmap (buffer, &map);
    if (g_strcmp0 (sum.get (), checksum) != 0)
      return report_execution_error (scenario, action, "Last buffer checksum '%s' is different than the expected one: '%s'",
                                     sum.get (), checksum);
    return TVX_VALIDATE_EXECUTE_ACTION_OK;
  }
  guint64 frame_number = 0;
  gint frame_int = 0;
  // The number may be stored as an unsigned 64-bit or as a plain integer; as the getters don't
  // convert, both are tried.
  if (!tvx_structure_get_uint64 (action->structure, "timecode-frame-number", &frame_number)) {
    if (!tvx_structure_get_int (action->structure, "timecode-frame-number", &frame_int))
      return report_execution_error (
          scenario, action, "The 'checksum' or 'time-code-frame-number' parameters of the `check-last-sample` action type "
          "needs to be specified, none found");
    frame_number = static_cast<guint64> (frame_int);
  }
  // A missing buffer and a buffer without a time code are handled alike by the test below.
  TvxVideoTimeCodeMeta *meta = buffer ? tvx_buffer_get_video_time_code_meta (buffer) : nullptr;
  if (!meta) {
    report_scenario (scenario, EXECUTION_ERROR,
                     "Could not \"check-last-sample\" as the buffer doesn't contain a TimeCode meta");
    return TVX_VALIDATE_EXECUTE_ACTION_ERROR_REPORTED;
  }
  guint64 got = tvx_video_time_code_frames_since_daily_jam (&meta->tc);
  if (got != frame_number) {
    report_scenario (scenario, EXECUTION_ERROR, "Last buffer frame number '%lli' is different than the expected one: '%lli'",
                     static_cast<long long> (got), static_cast<long long> (frame_number));
    return TVX_VALIDATE_EXECUTE_ACTION_ERROR_REPORTED;
  }
  return TVX_VALIDATE_EXECUTE_ACTION_OK;
}

void
last_sample_check_free (gpointer data, GClosure *) noexcept
{
  delete static_cast<LastSampleCheckPtr *> (data);
}

void
sink_last_sample_notify_cb (GObject *sink, GParamSpec *, gpointer data) noexcept
{
  // Copies the shared pointer, not the record: the closure's copy is deleted by the disconnection
  // further down.
  LastSampleCheckPtr check = *static_cast<LastSampleCheckPtr *> (data);
  // A sink may notify again from its streaming thread before the handler is gone, and the starting
  // function may have claimed the check itself. Whoever comes second leaves.
  if (check->claimed.exchange (true))
    return;
  TvxValidateAction *action = check->action.get ();
  // Without a scenario there is nobody to report to; the action is completed below in this case
  // too, so that nothing waits for it.
  if (ScenarioPtr scenario = action_scenario (action))
    check_last_sample_internal (scenario.get (), action, check->sink.get ());
  else
    scenario_log (LogLevel::Error, "No pipeline anymore, can't check last sample");
  /* disconnecting releases data: the check stays held here */
  g_signal_handlers_disconnect_by_func (sink, reinterpret_cast<gpointer> (sink_last_sample_notify_cb), data);
  // Comes last, after the check has reported and the handler is gone. The action is still alive
  // because the local pointer holds its record.
  tvx_validate_action_set_done (action);
}

/* Whether element matches the description of the sink to check. */
bool
last_sample_sink_matches (TvxElement *element, const char *name, const char *factory, TvxCaps *caps) noexcept
{
  // The type is compared as well as the name, since the check reads the property as a sample.
  // Elements that fail here are not candidates, whatever the description says.
  GParamSpec *pspec = g_object_class_find_property (G_OBJECT_GET_CLASS (element), "last-sample");
  if (!pspec || pspec->value_type != TVX_TYPE_SAMPLE)
    return false;
  if (!name && !factory && !caps)
    return true;
  tvx::CharPtr element_name (tvx_object_get_name (TVX_OBJECT (element)));
  // The criteria are alternatives, not a conjunction: with a name and a factory given, an element
  // that matches either is accepted.
  if (name && g_strcmp0 (element_name.get (), name) == 0)
    return true;
  if (factory) {
    TvxElementFactory *f = tvx_element_get_factory (element);
    tvx::CharPtr factory_name (f ? tvx_object_get_name (TVX_OBJECT (f)) : nullptr);
    if (g_strcmp0 (factory_name.get (), factory) == 0)
      return true;
  }
  // Caps are the last resort after name and factory. They are compared with the present caps of
  // the static "sink" pad, so an element that has no such pad, or has not negotiated yet, does not
  // match.
  if (caps) {
    tvx::RefPtr<TvxPad> pad (tvx_element_get_static_pad (element, "sink"));
    tvx::RefPtr<TvxCaps> current (pad ? tvx_pad_get_current_caps (pad.get ()) : nullptr);
    if (!current) {
      scenario_log (LogLevel::Debug, "No caps set yet, can't check it.");
      return false;
    }
    return tvx_caps_can_intersect (current.get (), caps);
  }
  return false;
}

/* ---- set and check of one property ---- */

} // namespace

namespace tvx::validate {

// Combines the report with the result that says so, letting callers write `return
// report_execution_error (...)`. It formats first and passes the text on as an argument, so
// percent signs in it are left alone.
gint
report_execution_error (TvxValidateScenario *scenario, TvxValidateAction *action, const char *format, ...) noexcept
{
  va_list args;
  va_start (args, format);
  tvx::CharPtr message (info_vprintf (format, args));
  va_end (args);
  report_action (scenario, action, EXECUTION_ERROR, "%s", message.get ());
  return TVX_VALIDATE_EXECUTE_ACTION_ERROR_REPORTED;
}

// Walks a path from an element, or one of its pads, through object-valued properties to the last
// property. On success the caller gets a reference to the object owning that property, and a
// description that belongs to the object's class. On failure both outputs are left as they were
// and a report has been made.
bool
get_target_object_property (TvxValidateScenario *scenario, TvxValidateAction *action, const char *path,
                            tvx::RefPtr<GObject> *object, GParamSpec **pspec_out) noexcept
{
  PropertyPath parts;
  if (!split_property_path (path, &parts)) {
    report_action (scenario, action, EXECUTION_ERROR, "Property specification %s is missing a `::propename` part",
                   path);
    return false;
  }
  // Piece 0 is the element in "sink::sync" but the pad in "mix.sink_0::alpha", where the element
  // stands before the dot.
  std::string element_name = parts.has_pad ? parts.element : parts.pieces[0];
  tvx::RefPtr<TvxElement> element = element_by_name (scenario, element_name.c_str ());
  if (!element) {
    report_action (scenario, action, EXECUTION_ERROR, "Target element with given name (%s) not found",
                   element_name.c_str ());
    return false;
  }
  tvx::RefPtr<GObject> current (G_OBJECT (element.release ()));
  // Piece 0 has been used up as the name of the element or pad, so the properties start at piece 1
  // in both forms.
  size_t first = 1;
  if (parts.has_pad) {
    tvx::RefPtr<TvxPad> pad;
    // The existing pads are walked and compared by name, so pads that were added or requested at
    // run time are found as well as static ones.
    for (auto &item : collect_iterator (tvx_element_iterate_pads (TVX_ELEMENT (current.get ())))) {
      tvx::CharPtr pad_name (tvx_object_get_name (TVX_OBJECT (item.get ())));
      if (parts.pieces[0] == tvx::to_string (pad_name.get ())) {
        pad.reset (TVX_PAD (item.release ()));
        break;
      }
    }
    if (!pad) {
      report_action (scenario, action, EXECUTION_ERROR, "Could not find pad: %s::%s", element_name.c_str (),
                     parts.pieces[0].c_str ());
      return false;
    }
    current.reset (G_OBJECT (pad.release ()));
  } else {
    first = 1;
  }
  for (size_t i = first; i < parts.pieces.size (); i++) {
    const char *name = parts.pieces[i].c_str ();
    // Looked up in the class of the object actually reached, so properties that a subclass adds
    // can be used in the path.
    GParamSpec *pspec = g_object_class_find_property (G_OBJECT_GET_CLASS (current.get ()), name);
    if (!pspec) {
      report_action (scenario, action, EXECUTION_ERROR, "Object %" TVX_PTR_FORMAT " doesn't have a property call '%s'",
                     current.get (), name);
      return false;
    }
    // For "bin::video-sink::sync" round 1 steps into the object held by "video-sink" and round 2
    // ends here with "sync".
    if (i + 1 == parts.pieces.size ()) {
      *object = std::move (current);
      *pspec_out = pspec;
      return true;
    }
    // Tested before the value is read, because the read below stores into an object pointer, which
    // would be wrong for a property of another type.
    if (!g_type_is_a (pspec->value_type, G_TYPE_OBJECT)) {
      report_action (scenario, action, EXECUTION_ERROR, "Property: %" TVX_PTR_FORMAT "::%s not a GObject, can't use it.",
                     current.get (), name);
      return false;
    }
    GObject *next = nullptr;
    g_object_get (current.get (), name, &next, nullptr);
    if (!next) {
      report_action (scenario, action, EXECUTION_ERROR, "Property: %" TVX_PTR_FORMAT "::%s is NULL can't get %s.",
                     current.get (), name, parts.pieces[i + 1].c_str ());
      return false;
    }
    // The new reference replaces the old one: the parent is released and the object below it stays
    // held for the next round.
    current.reset (next);
  }
  return false;
}

// With report false a mismatch or an unknown property gives the bare error and no report, leaving
// it to the caller to judge; with true the report is made here and the result says so.
gint
check_property (TvxValidateScenario *scenario, TvxValidateAction *action, GObject *object, const char *property,
                const GValue *expected, bool report) noexcept
{
  GParamSpec *pspec = g_object_class_find_property (G_OBJECT_GET_CLASS (object), property);
  if (!pspec) {
    if (report)
      report_action (scenario, action, EXECUTION_ERROR, "Object %" TVX_PTR_FORMAT " doesn't have a property call '%s'",
                     object, property);
    return report ? TVX_VALIDATE_EXECUTE_ACTION_ERROR_REPORTED : TVX_VALIDATE_EXECUTE_ACTION_ERROR;
  }
  tvx::Value observed;
  if (property_equals (object, pspec, expected, observed))
    return TVX_VALIDATE_EXECUTE_ACTION_OK;
  if (!report)
    return TVX_VALIDATE_EXECUTE_ACTION_ERROR;
  // The report names the types along with the values, since an expected text that cannot be read
  // as the property's type may look the same as the observed value.
  tvx::CharPtr expected_text (tvx_value_serialize (expected));
  tvx::CharPtr observed_text (tvx_value_serialize (observed.get ()));
  return report_execution_error (
      scenario, action, "%" TVX_PTR_FORMAT "::%s expected value: '(%s)%s' different than observed: '(%s)%s'", object,
      property, G_VALUE_TYPE_NAME (expected), tvx::str_or_null (expected_text.get ()),
      G_VALUE_TYPE_NAME (observed.get ()), tvx::str_or_null (observed_text.get ()));
}

// own_fields lists further names that belong to the calling action. It ends with a null pointer
// and may itself be null, in which case just the common fields are excluded.
bool
is_property_path_field (const char *name, const char *const *own_fields) noexcept
{
  if (is_common_field (name))
    return false;
  for (const char *const *f = own_fields; f && *f; f++)
    if (strcmp (name, *f) == 0)
      return false;
  return true;
}

void
check_waiting_for_message (TvxValidateScenario *scenario, TvxMessage *message) noexcept
{
  ActionPtr action;
  {
    // The lock is held just long enough to take a reference. The comparison and the completion run
    // without it, and a newer wait replacing this one meanwhile cannot free the action.
    std::scoped_lock guard (scenario->priv->lock);
    if (!scenario->priv->wait_message_action)
      return;
    action = tvx::make_ref (scenario->priv->wait_message_action);
  }
  const char *wanted = tvx_structure_get_string (action->structure, "message-type");
  if (!message || g_strcmp0 (wanted, tvx_message_type_get_name (TVX_MESSAGE_TYPE (message))) != 0)
    return;
  const GValue *expected = tvx_structure_get_value (action->structure, "expected-values");
  // Without expected values the message type alone is enough.
  if (expected && TVX_VALUE_HOLDS_STRUCTURE (expected)) {
    const TvxStructure *structure = tvx_message_get_structure (message);
    if (!structure) {
      scenario_log (LogLevel::Debug, "Waiting for %" TVX_PTR_FORMAT " but message has no structure.", action->structure);
      return;
    }
    StructurePtr copy (tvx_structure_copy (structure));
    auto *values = static_cast<const TvxStructure *> (g_value_get_boxed (expected));
    for (gint i = 0; i < tvx_structure_n_fields (values); i++) {
      const char *field = tvx_structure_nth_field_name (values, i);
      const GValue *got = tvx_structure_get_value (copy.get (), field);
      // The listed fields must all be present and equal; further fields in the message don't
      // matter. Unlike in property waits nothing is converted here, so the expected value has to
      // be written with the type that the message uses.
      if (!got || tvx_value_compare (got, tvx_structure_get_value (values, field)) != TVX_VALUE_EQUAL)
        return;
    }
  }
  // The action is not taken out of the scenario here, so another matching message can find it
  // again. This test keeps that one from completing an action that is done or about to be.
  if (action_state (action.get ()) == TVX_VALIDATE_EXECUTE_ACTION_DONE || action->priv->pending_set_done.load ())
    return;
  // Completes the action first and then restarts the source that execute_wait_for_message had
  // removed.
  tvx_validate_action_set_done (action.get ());
  add_execute_actions_gsource (scenario);
}

// Picks the kind of wait from the fields present; the first match in this order wins. An action
// with both a message-type and a duration waits for the message, and the duration is not read.
gint
execute_wait (TvxValidateScenario *scenario, TvxValidateAction *action) noexcept
{
  TvxStructure *s = action->structure;
  gboolean on_clock = FALSE;
  tvx_structure_get_boolean (s, "on-clock", &on_clock);
  if (tvx_structure_has_field (s, "signal-name") || tvx_structure_has_field (s, "deep-property-path")
      || tvx_structure_has_field (s, "property-name"))
    return execute_wait_for_signal (scenario, action);
  if (tvx_structure_has_field (s, "message-type"))
    return execute_wait_for_message (scenario, action);
  if (on_clock) {
    TvxTestClock *clock = test_clock_or_report (scenario, action);
    if (!clock)
      return TVX_VALIDATE_EXECUTE_ACTION_ERROR_REPORTED;
    // Blocks the calling thread until something waits on the test clock, without advancing it; the
    // crank-clock action does that. The action is therefore finished when the call returns.
    tvx_test_clock_wait_for_next_pending_id (clock, nullptr);
    return TVX_VALIDATE_EXECUTE_ACTION_OK;
  }
  if (const char *name = tvx_structure_get_string (s, "subpipeline-done"))
    return execute_wait_for_sub_pipeline (scenario, action, name);
  return execute_timed_wait (scenario, action);
}

gint
execute_check_position (TvxValidateScenario *scenario, TvxValidateAction *action) noexcept
{
  TvxClockTime expected = TVX_CLOCK_TIME_NONE;
  if (!tvx_validate_action_get_clocktime (scenario, action, "expected-position", &expected))
    return report_execution_error (scenario, action, "Could not retrieve expected position in: %" TVX_PTR_FORMAT,
                                   action->structure);
  TvxClockTime position = TVX_CLOCK_TIME_NONE;
  if (!scenario_get_position (scenario, nullptr, &position))
    return report_execution_error (scenario, action, "Could not get pipeline position");
  // The comparison is exact, with no tolerance. It suits a pipeline whose position stands still,
  // not one that is playing.
  if (position != expected)
    return report_execution_error (
        scenario, action, "Pipeline position doesn't match expectations got %" TVX_TIME_FORMAT " instead of %" TVX_TIME_FORMAT,
        TVX_TIME_ARGS (position), TVX_TIME_ARGS (expected));
  return TVX_VALIDATE_EXECUTE_ACTION_OK;
}

// Needs exactly one element and one of its existing pads. The expected caps may be given in three
// forms, and the mode decides how they are compared with the pad's present caps.
gint
execute_check_pad_caps (TvxValidateScenario *scenario, TvxValidateAction *action) noexcept
{
  if (!scenario_pipeline_or_report (scenario, action))
    return TVX_VALIDATE_EXECUTE_ACTION_ERROR_REPORTED;
  std::vector<tvx::RefPtr<TvxElement>> elements = find_elements_defined_in_action (scenario, action);
  if (elements.empty ())
    return report_execution_error (scenario, action, "Could not find any element from %" TVX_PTR_FORMAT,
                                   action->structure);
  if (elements.size () > 1)
    return report_execution_error (scenario, action, "More than one element found from %" TVX_PTR_FORMAT,
                                   action->structure);
  const char *pad_name = tvx_structure_get_string (action->structure, "pad");
  tvx::RefPtr<TvxPad> pad (pad_name ? tvx_element_get_static_pad (elements[0].get (), pad_name) : nullptr);
  if (!pad)
    return report_execution_error (scenario, action, "Could not find pad %s in %" TVX_PTR_FORMAT,
                                   tvx::str_or_null (pad_name), elements[0].get ());
  // Null as long as the pad has not negotiated. The intersect mode treats that as a failure, the
  // equal mode as a value that can be matched.
  tvx::RefPtr<TvxCaps> current (tvx_pad_get_current_caps (pad.get ()));
  tvx::RefPtr<TvxCaps> expected;
  const GValue *value = tvx_structure_get_value (action->structure, "expected-caps");
  // A structure is wrapped into caps of its own; the caps take over the copy, so the action keeps
  // its field.
  if (value && TVX_VALUE_HOLDS_STRUCTURE (value)) {
    expected.reset (tvx_caps_new_empty ());
    tvx_caps_append_structure (expected.get (),
                               tvx_structure_copy (static_cast<const TvxStructure *> (g_value_get_boxed (value))));
  } else if (value && TVX_VALUE_HOLDS_CAPS (value)) {
    if (auto *caps = static_cast<TvxCaps *> (g_value_get_boxed (value)))
      expected.reset (tvx_caps_ref (caps));
  } else if (value && G_VALUE_HOLDS_STRING (value) && g_value_get_string (value)) {
    // A text that is not valid caps leaves expected null, the same as a missing field.
    expected.reset (tvx_caps_from_string (g_value_get_string (value)));
  }
  const char *mode = tvx_structure_get_string (action->structure, "comparision-mode");
  // Intersecting is the default: expected caps that name just a width accept a pad with that
  // width, whatever its other fields are.
  if (!mode || strcmp (mode, "intersect") == 0) {
    if (!expected)
      return report_execution_error (scenario, action, "Can't intersect with NULL expected caps");
    if (!current || !tvx_caps_can_intersect (expected.get (), current.get ()))
      return report_execution_error (
          scenario, action, "Caps can't intesect. Expected: \n - %" TVX_PTR_FORMAT "\nGot:\n - %" TVX_PTR_FORMAT,
          expected.get (), current.get ());
    return TVX_VALIDATE_EXECUTE_ACTION_OK;
  }
  if (strcmp (mode, "equal") == 0) {
    // No expected caps and no current caps count as equal, so this mode can assert that a pad has
    // not negotiated. One null side alone is a mismatch.
    if (!expected && !current)
      return TVX_VALIDATE_EXECUTE_ACTION_OK;
    if (expected && current && tvx_caps_is_equal (expected.get (), current.get ()))
      return TVX_VALIDATE_EXECUTE_ACTION_OK;
    return report_execution_error (scenario, action, "Caps do not match. Expected: %" TVX_PTR_FORMAT " got %" TVX_PTR_FORMAT,
                                   expected.get (), current.get ());
  }
  return report_execution_error (scenario, action, "Invalid caps `comparision-type`: '%s'", mode);
}

// Finds the sink, then checks its last sample now if there is one, or leaves the check to
// sink_last_sample_notify_cb for the first sample to come.
gint
execute_check_last_sample (TvxValidateScenario *scenario, TvxValidateAction *action) noexcept
{
  tvx::RefPtr<TvxElement> pipeline = scenario_pipeline_or_report (scenario, action);
  if (!pipeline)
    return TVX_VALIDATE_EXECUTE_ACTION_ERROR_REPORTED;
  const char *name = tvx_structure_get_string (action->structure, "sink-name");
  const char *factory = tvx_structure_get_string (action->structure, "sink-factory-name");
  tvx::RefPtr<TvxCaps> caps;
  if (const char *text = tvx_structure_get_string (action->structure, "sinkpad-caps")) {
    caps.reset (tvx_caps_from_string (text));
    if (!caps)
      return report_execution_error (scenario, action, "Invalid caps string: %s", text);
  }

  tvx::RefPtr<TvxElement> sink;
  if (TVX_IS_BIN (pipeline.get ())) {
    for (auto &item : collect_iterator (tvx_bin_iterate_recurse (TVX_BIN (pipeline.get ())))) {
      auto *element = TVX_ELEMENT (item.get ());
      if (!last_sample_sink_matches (element, name, factory, caps.get ()))
        continue;
      // A match that lies inside the previous match is not an ambiguity: a wrapper bin and the
      // real sink in it may both have a last sample. The inner one then replaces the outer one.
      if (sink && !tvx_object_has_as_ancestor (TVX_OBJECT (element), TVX_OBJECT (sink.get ()))) {
        tvx::CharPtr text (tvx_structure_to_string (action->structure));
        tvx::CharPtr previous (tvx_object_get_name (TVX_OBJECT (sink.get ())));
        tvx::CharPtr current (tvx_object_get_name (TVX_OBJECT (element)));
        report_action (scenario, action, EXECUTION_ERROR,
                       "Could not \"check-last-sample\" as several elements were found from describing string: "
                       "'%s' (%s and %s match)",
                       text.get (), previous.get (), current.get ());
      }
      sink = tvx::make_ref (element);
    }
  }
  if (!sink)
    return report_execution_error (
        scenario, action, "Could not \"check-last-sample\" as no sink was found from description: '%" TVX_PTR_FORMAT "'",
        action->structure);
  /* without last samples none will come: the check fails at once */
  gboolean enabled = TRUE;
  if (g_object_class_find_property (G_OBJECT_GET_CLASS (sink.get ()), "enable-last-sample"))
    g_object_get (sink.get (), "enable-last-sample", &enabled, nullptr);
  if (!enabled)
    return check_last_sample_internal (scenario, action, sink.get ());

  auto check = std::make_shared<LastSampleCheck> ();
  check->action = tvx::make_ref (action);
  check->sink = tvx::make_ref (sink.get ());
  // Connected before the present sample is read. In the opposite order a first sample arriving in
  // between would bring no notification, and the action could wait for good.
  gulong id = g_signal_connect_data (sink.get (), "notify::last-sample", G_CALLBACK (sink_last_sample_notify_cb),
                                     new LastSampleCheckPtr (check), last_sample_check_free, GConnectFlags (0));
  TvxSample *raw = nullptr;
  g_object_get (sink.get (), "last-sample", &raw, nullptr);
  tvx::RefPtr<TvxSample> sample (raw);
  if (!sample)
    return TVX_VALIDATE_EXECUTE_ACTION_ASYNC;
  /* a sample is there: the notification handler and this check race for it */
  if (check->claimed.exchange (true))
    return TVX_VALIDATE_EXECUTE_ACTION_ASYNC;
  // Deletes the closure's copy of the shared pointer; the local one keeps the record until the
  // function returns.
  g_signal_handler_disconnect (sink.get (), id);
  return check_last_sample_internal (scenario, action, sink.get ());
}

gint
execute_crank_clock (TvxValidateScenario *scenario, TvxValidateAction *action) noexcept
{
  TvxTestClock *clock = test_clock_or_report (scenario, action);
  if (!clock)
    return TVX_VALIDATE_EXECUTE_ACTION_ERROR_REPORTED;
  // Read before cranking, because the elapsed time is the difference of the two readings.
  TvxClockTime before = tvx_clock_get_time (TVX_CLOCK (clock));
  if (!tvx_test_clock_crank (clock))
    return report_execution_error (scenario, action, "Cranking clock failed");
  TvxClockTime after = tvx_clock_get_time (TVX_CLOCK (clock));
  TvxClockTime expected = TVX_CLOCK_TIME_NONE;
  // An elapsed time takes precedence over an absolute one. If cranking moves the clock from 2 s to
  // 2.5 s, expected-elapsed-time=0.5 passes, as does expected-time=2.5 when given alone. With
  // neither, a successful crank is enough.
  if (tvx_validate_action_get_clocktime (scenario, action, "expected-elapsed-time", &expected)) {
    TvxClockTime elapsed = after - before;
    if (elapsed != expected)
      return report_execution_error (
          scenario, action, "Elapsed time during test clock cranking different than expected, waited for %" TVX_TIME_FORMAT
          " instead of the expected %" TVX_TIME_FORMAT,
          TVX_TIME_ARGS (elapsed), TVX_TIME_ARGS (expected));
  } else if (tvx_validate_action_get_clocktime (scenario, action, "expected-time", &expected) && after != expected)
    return report_execution_error (
        scenario, action, "Clock time after cranking different than expected, got %" TVX_TIME_FORMAT
        " instead of the expected %" TVX_TIME_FORMAT,
        TVX_TIME_ARGS (after), TVX_TIME_ARGS (expected));
  return TVX_VALIDATE_EXECUTE_ACTION_OK;
}

// One function for setting and checking, told apart by the structure's name. The description may
// match several elements, and the property is handled on each of them in turn.
gint
execute_set_or_check_property (TvxValidateScenario *scenario, TvxValidateAction *action) noexcept
{
  bool check = tvx_structure_has_name (action->structure, "check-property");
  std::vector<tvx::RefPtr<TvxElement>> targets = find_elements_defined_in_action (scenario, action);
  if (targets.empty ())
    return report_execution_error (scenario, action, "No element found for action: %" TVX_PTR_FORMAT,
                                   action->structure);
  const char *property = tvx_structure_get_string (action->structure, "property-name");
  const GValue *value = tvx_structure_get_value (action->structure, "property-value");
  if (!property || !value)
    return report_execution_error (scenario, action, "No `property-name` or `property-value` in %" TVX_PTR_FORMAT,
                                   action->structure);
  gint res = TVX_VALIDATE_EXECUTE_ACTION_OK;
  for (auto &target : targets) {
    if (check) {
      res = check_property (scenario, action, G_OBJECT (target.get ()), property, value, true);
      continue;
    }
    TvxValidateActionReturn r = tvx_validate_object_set_property (TVX_VALIDATE_REPORTER (scenario),
                                                                  G_OBJECT (target.get ()), property, value,
                                                                  action->priv->optional);
    if (r == TVX_VALIDATE_EXECUTE_ACTION_ERROR)
      res = TVX_VALIDATE_EXECUTE_ACTION_ERROR;
  }
  return res;
}

// Treats the fields that are not the action's own as property paths. A field such as "sink::sync"
// is resolved to an object and a property, which is then checked or set; "playback-time" or
// "no-value-check" is passed over.
gint
execute_set_or_check_properties (TvxValidateScenario *scenario, TvxValidateAction *action) noexcept
{
  bool check = tvx_structure_has_name (action->structure, "check-properties");
  static const char *const own_fields[] = { "no-value-check", nullptr };
  gboolean no_value_check = FALSE;
  tvx_structure_get_boolean (action->structure, "no-value-check", &no_value_check);
  int flags = (action->priv->optional ? TVX_VALIDATE_OBJECT_SET_PROPERTY_FLAGS_OPTIONAL : 0)
              | (no_value_check ? TVX_VALIDATE_OBJECT_SET_PROPERTY_FLAGS_NO_VALUE_CHECK : 0);
  /* the fields are walked on a copy: setting a property may run other actions */
  StructurePtr fields (tvx_structure_copy (action->structure));
  // Starts as an error so that an action without a single property path fails; the first path
  // found turns it into OK.
  gint res = TVX_VALIDATE_EXECUTE_ACTION_ERROR;
  bool any = false;
  for (gint i = 0; i < tvx_structure_n_fields (fields.get ()); i++) {
    const char *path = tvx_structure_nth_field_name (fields.get (), i);
    if (!is_property_path_field (path, own_fields))
      continue;
    if (!any)
      res = TVX_VALIDATE_EXECUTE_ACTION_OK;
    any = true;
    const GValue *value = tvx_structure_get_value (fields.get (), path);
    tvx::RefPtr<GObject> object;
    GParamSpec *pspec = nullptr;
    gint r;
    if (!get_target_object_property (scenario, action, path, &object, &pspec))
      r = TVX_VALIDATE_EXECUTE_ACTION_ERROR_REPORTED;
    else if (check)
      r = check_property (scenario, action, object.get (), pspec->name, value, true);
    else
      r = tvx_validate_object_set_property_full (TVX_VALIDATE_REPORTER (scenario), object.get (), pspec->name, value,
                                                 static_cast<TvxValidateObjectSetPropertyFlags> (flags));
    // A failure does not stop the loop, so one run shows the problems of all paths. Later
    // successes don't overwrite the failure, and of several failures the last one is returned.
    if (r != TVX_VALIDATE_EXECUTE_ACTION_OK)
      res = r;
  }
  return res;
}

gint
execute_check_action_type_calls (TvxValidateScenario *scenario, TvxValidateAction *action) noexcept
{
  gint n = 0;
  if (!tvx_structure_get_int (action->structure, "n", &n))
    return report_execution_error (scenario, action, "No `n`!");
  const char *type_name = tvx_structure_get_string (action->structure, "type");
  if (!type_name)
    return report_execution_error (scenario, action, "No `type`!");
  TvxValidateActionType *type = find_action_type (type_name);
  if (!type)
    return report_execution_error (scenario, action, "Can't find `%s`!", type_name);
  // The counter belongs to the type, not to the scenario, so executions of that type from
  // elsewhere in the process count too. It is read once, so the value compared is also the one
  // reported.
  int calls = type->priv->n_calls.load ();
  if (calls != n)
    return report_execution_error (scenario, action, "%s called %d times instead of expected %d", type_name, calls, n);
  return TVX_VALIDATE_EXECUTE_ACTION_OK;
}

gint
execute_check_subaction_level (TvxValidateScenario *scenario, TvxValidateAction *action) noexcept
{
  gint level = 0;
  if (!tvx_structure_get_int (action->structure, "level", &level))
    return report_execution_error (scenario, action, "No `n`!");
  // The level must match exactly. It is how a scenario asserts how deeply the action that runs
  // this check is nested.
  if (action->priv->subaction_level != level)
    return report_execution_error (scenario, action, "Expected subaction level %d, got %d", level,
                                   action->priv->subaction_level);
  return TVX_VALIDATE_EXECUTE_ACTION_OK;
}

} // namespace tvx::validate
