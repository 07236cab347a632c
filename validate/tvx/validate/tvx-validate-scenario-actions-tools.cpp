/* The execute functions of the actions that work on the pipeline's
 * surroundings: graph dumps, the debug threshold, registry ranks and
 * removals, scenario variables, outside commands, and the sub-pipelines a
 * scenario starts and drives.
 *
 * Threads: execute functions run on the scenario's context; a
 * sub-pipeline's end arrives as a bus sync message on the thread that posts
 * it (the sub-scenario's) and only completes the starting action. */
#include "tvx-validate-scenario-private.hh"
#include "tvx-validate-report-private.hh"

#include <tvx/tvx-bin.h>
#include <tvx/tvx-debug-utils.h>
#include <tvx/tvx-message.h>
#include <tvx/tvx-parse.h>
#include <tvx/tvx-pipeline.h>
#include <tvx/tvx-plugin-feature.h>
#include <tvx/tvx-plugin.h>
#include <tvx/tvx-registry.h>
#include <tvx/tvx-value.h>
#include <tvx/validate/tvx-validate-bin-monitor.h>
#include <tvx/validate/tvx-validate-monitor.h>
#include <tvx/validate/tvx-validate-pipeline-monitor.h>
#include <tvx/validate/tvx-validate-reporter.h>
#include <tvx/validate/tvx-validate-utils.h>

#include <glib.h>

#include <atomic>
#include <cstring>
#include <string>

#include <signal.h>
#include <sys/wait.h>

using namespace tvx::validate;

namespace {

// Identifies the issue that the direct report_action calls below file their failures under.
// report_execution_error, defined with the waiting actions, uses a constant of its own with the
// same text; changing one alone would split the same kind of failure over two issue ids.
constexpr const char EXECUTION_ERROR[] = "scenario::execution-error";

/* A failure of a tool action. Run while its file is loaded (a configuration
 * action), it stops the process naming the file and line; run by the
 * engine, it is a report. */
gint
tool_failure (TvxValidateScenario *scenario, TvxValidateAction *action, const char *format, ...) noexcept
    G_GNUC_PRINTF (3, 4);

// The message is formatted once and then handed on as the argument of a plain "%s". It may quote
// names or error texts that contain percent signs, which a second pass as a format would try to
// interpret.
gint
tool_failure (TvxValidateScenario *scenario, TvxValidateAction *action, const char *format, ...) noexcept
{
  va_list args;
  va_start (args, format);
  tvx::CharPtr message (info_vprintf (format, args));
  va_end (args);
  // The action's state is what tells the two situations apart. The engine must therefore have
  // marked the action as in progress before it enters an execute function that can end here, or a
  // failure meant as a report stops the process.
  if (!scenario || action_state (action) != TVX_VALIDATE_EXECUTE_ACTION_IN_PROGRESS)
    tvx_validate_error_structure (action, "%s", message.get ());
  return report_execution_error (scenario, action, "%s", message.get ());
}

/* ---- run-command ---- */

std::string
signal_name (int sig) noexcept
{
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 32))
  // Signal 9 gives "SIG" + "KILL" = "SIGKILL". A number without an abbreviation yields a null
  // pointer and falls through to the numeric text, "signal 9" in the same example on a C library
  // that lacks the function.
  if (const char *abbrev = sigabbrev_np (sig))
    return std::string ("SIG") + abbrev;
#endif
  return "signal " + std::to_string (sig);
}

/* The child's environment: ours without what would make it run our
 * scenario, read our configuration or truncate our log file, then the
 * fields of env (texts as they are, other values in their serialised form). */
tvx::StrvPtr
child_environment (const TvxStructure *env) noexcept
{
  // This is a copy of the environment, so the edits below don't touch the running process. Each
  // g_environ call consumes the array and returns the one to use next, hence the reassignments.
  gchar **envp = g_get_environ ();
  for (const char *name : { "TVX_VALIDATE_SCENARIO", "TVX_VALIDATE_CONFIG", "TVX_VALIDATE_FILE" })
    envp = g_environ_unsetenv (envp, name);
  // A null env skips the loop and leaves the filtered environment. The fields are applied after
  // the removals and overwrite existing entries, so an action can hand one of the removed
  // variables to its command by naming it in env.
  for (gint i = 0; env && i < tvx_structure_n_fields (env); i++) {
    const char *name = tvx_structure_nth_field_name (env, i);
    const GValue *value = tvx_structure_get_value (env, name);
    tvx::CharPtr text (G_VALUE_HOLDS_STRING (value) ? g_strdup (tvx::to_string (g_value_get_string (value)).c_str ())
                                                    : tvx_value_serialize (value));
    // A value that has no serialised form is set as an empty text; the variable still exists in
    // the child.
    envp = g_environ_setenv (envp, name, text ? text.get () : "", TRUE);
  }
  return tvx::StrvPtr (envp);
}

/* ---- sub-pipelines ---- */

struct SubPipelineData {
  // The initial count belongs to the bus handler and a second reference to the runner's "stopping"
  // handler. The last release frees the record and, with it, the references to the sub-pipeline,
  // its monitor and the starting action.
  std::atomic<int> refcount{ 1 };
  // Claimed by whichever comes first, the sub-scenario's state request or the end of the run. The
  // two can arrive on different threads.
  std::atomic<bool> finished{ false };
  tvx::RefPtr<TvxElement> pipeline;
  tvx::RefPtr<TvxValidateMonitor> monitor; /* holds the sub-pipeline's scenario */
  ActionPtr action;
  tvx::RefPtr<TvxBus> bus;
  gulong bus_id = 0;
  tvx::RefPtr<TvxValidateRunner> runner;
  gulong runner_id = 0;
};

/* Stops the sub-pipeline once and lets go of it: its scenario asked for
 * the NULL state (complete: the action is done) or the run is ending. */
void
sub_pipeline_finish (SubPipelineData *data, bool complete) noexcept
{
  // The exchange returns the old value, so a second caller leaves before it touches the state, the
  // action or the handler ids.
  if (data->finished.exchange (true))
    return;
  // Both disconnections below release a reference to data. With the two handlers connected the
  // count goes 2, 3 here, then 1 after them, and the final unref frees the record; without this
  // reference, data would be gone while its fields are still being read.
  shared_record_ref (data);
  // The pipeline is stopped before the action is marked done, so that whatever reacts to the
  // completion finds the sub-pipeline already at rest.
  tvx_element_set_state (data->pipeline.get (), TVX_STATE_NULL);
  if (complete)
    tvx_validate_action_set_done (data->action.get ());
  // Pairs with the enable call in create_sub_pipeline. The finished flag keeps the pair balanced
  // by letting it run once.
  tvx_bus_disable_sync_message_emission (data->bus.get ());
  g_signal_handler_disconnect (data->bus.get (), data->bus_id);
  if (data->runner_id)
    g_signal_handler_disconnect (data->runner.get (), data->runner_id);
  shared_record_unref<SubPipelineData> (data);
}

void
subscenario_done_cb (TvxBus *, TvxMessage *message, gpointer user_data) noexcept
{
  // The state is preset to a value that is not NULL, so a message from which nothing could be read
  // is ignored by the test below.
  TvxState state = TVX_STATE_VOID_PENDING;
  tvx_message_parse_request_state (message, &state);
  // Other objects may request a state on the same bus, and a scenario may request states other
  // than NULL. The two conditions together pick out the sub-scenario's request to shut down.
  if (state != TVX_STATE_NULL || !TVX_IS_VALIDATE_SCENARIO (TVX_MESSAGE_SRC (message)))
    return;
  sub_pipeline_finish (static_cast<SubPipelineData *> (user_data), true);
}

/* The run ends while the sub-pipeline still plays: stop it, so that the
 * pipeline and its monitor are released with the run. */
void
sub_pipeline_runner_stopping_cb (TvxValidateRunner *, gpointer user_data) noexcept
{
  // With false the starting action is not marked done: its sub-scenario has not reached its end,
  // the run is merely closing down.
  sub_pipeline_finish (static_cast<SubPipelineData *> (user_data), false);
}

/* ---- run-on-sub-pipeline ---- */

struct ForeignSubactionData {
  std::atomic<int> refcount{ 1 };
  std::mutex sigid_lock;
  // Zero means not connected or already disconnected. The id is written by the thread that
  // connects and taken by the thread that completes, which is why it has a lock of its own.
  gulong subaction_done_sigid = 0; /* under sigid_lock */
  tvx::RefPtr<TvxValidateScenario> execution_scenario;
  ActionPtr action;
  // Holds no reference, so it must not be dereferenced: the sub-action may have been released by
  // the time a later "action-done" arrives.
  TvxValidateAction *subaction = nullptr; /* only compared */
  // Decides who ends the action: foreign_subaction_done_cb for a sub-action that runs on, or
  // execute_on_sub_scenario itself when the sub-action finished within the call.
  std::atomic<bool> completed{ false };
};

void
foreign_disconnect (ForeignSubactionData *data) noexcept
{
  // The id is taken and zeroed under the lock, so of two callers just one disconnects. The
  // disconnection itself happens outside the lock because it releases the handler's reference to
  // data, which contains that very mutex. Callers hold a reference of their own meanwhile.
  gulong id;
  {
    std::scoped_lock guard (data->sigid_lock);
    id = data->subaction_done_sigid;
    data->subaction_done_sigid = 0;
  }
  if (id)
    g_signal_handler_disconnect (data->execution_scenario.get (), id);
}

void
foreign_subaction_done_cb (TvxValidateScenario *, TvxValidateAction *done, gpointer user_data) noexcept
{
  auto *data = static_cast<ForeignSubactionData *> (user_data);
  /* only the sub-action's own completion ends the action */
  if (done != data->subaction || data->completed.exchange (true))
    return;
  // Keeps data alive across foreign_disconnect, which gives up the reference held by the running
  // handler.
  shared_record_ref (data);
  tvx_validate_action_set_done (data->action.get ());
  foreign_disconnect (data);
  shared_record_unref<ForeignSubactionData> (data);
}

} // namespace

namespace tvx::validate {

// The dump is a debugging aid: a pipeline that is not a bin has no graph to write and the action
// still succeeds.
gint
execute_dot_pipeline (TvxValidateScenario *scenario, TvxValidateAction *action) noexcept
{
  tvx::RefPtr<TvxElement> pipeline = scenario_pipeline_or_report (scenario, action);
  if (!pipeline)
    return TVX_VALIDATE_EXECUTE_ACTION_ERROR_REPORTED;
  // Shows everything unless the action carries an integer "details", whose value is used directly
  // as the graph flags.
  gint details = TVX_DEBUG_GRAPH_SHOW_ALL;
  tvx_structure_get_int (action->structure, "details", &details);
  const char *name = tvx_structure_get_string (action->structure, "name");
  // An action named "before/seek" gives "validate.action.before_seek"; one without a name gives
  // "validate.action.unnamed". The replacement below runs over the whole text, prefix included.
  std::string dump = std::string ("validate.action.") + (name ? name : "unnamed");
  /* the name makes a file name in the dump directory, never a path */
  for (char &c : dump)
    if (c == '/' || c == '\\')
      c = '_';
  if (TVX_IS_BIN (pipeline.get ()))
    tvx_debug_bin_to_dot_file_with_ts (TVX_BIN (pipeline.get ()), static_cast<TvxDebugGraphDetails> (details),
                                       dump.c_str ());
  return TVX_VALIDATE_EXECUTE_ACTION_OK;
}

// Accepts the threshold as a text or as a plain integer, so 5 and "5" have the same effect. With
// neither, the bare error is returned without a report from here.
gint
execute_set_debug_threshold (TvxValidateScenario *, TvxValidateAction *action) noexcept
{
  std::string threshold;
  gint level = 0;
  if (const char *text = tvx_structure_get_string (action->structure, "debug-threshold"))
    threshold = text;
  else if (tvx_structure_get_int (action->structure, "debug-threshold", &level))
    threshold = std::to_string (level);
  else
    return TVX_VALIDATE_EXECUTE_ACTION_ERROR;
  // By default the new threshold replaces the earlier settings; reset=false asks for it to be
  // added to them.
  gboolean reset = TRUE;
  tvx_structure_get_boolean (action->structure, "reset", &reset);
  tvx_debug_set_threshold_from_string (threshold.c_str (), reset);
  return TVX_VALIDATE_EXECUTE_ACTION_OK;
}

// Serves two kinds of action, told apart by the structure's name: "remove-feature" takes the named
// feature or plugin out of the registry, any other name sets a rank.
gint
execute_set_rank_or_disable_feature (TvxValidateScenario *scenario, TvxValidateAction *action) noexcept
{
  TvxRegistry *registry = tvx_registry_get ();
  const char *name = tvx_structure_get_string (action->structure, "feature-name");
  if (!name)
    name = tvx_structure_get_string (action->structure, "name");
  if (!name)
    return tool_failure (scenario, action, "Could not find the name of the plugin/feature(s) to tweak");

  // A feature takes precedence over a plugin of the same name; the plugin is looked up just when
  // no feature was found. Below, at most one of the two pointers is set, and both being null means
  // the name is unknown.
  tvx::RefPtr<TvxPluginFeature> feature (tvx_registry_lookup_feature (registry, name));
  tvx::RefPtr<TvxPlugin> plugin (feature ? nullptr : tvx_registry_find_plugin (registry, name));
  if (tvx_structure_has_name (action->structure, "remove-feature")) {
    if (feature)
      tvx_registry_remove_feature (registry, feature.get ());
    else if (plugin)
      tvx_registry_remove_plugin (registry, plugin.get ());
    else
      return tool_failure (scenario, action, "Could not find %s", name);
    return TVX_VALIDATE_EXECUTE_ACTION_OK;
  }

  guint rank = 0;
  gint signed_rank = 0;
  // The rank may be stored as an unsigned or as a signed integer. The typed getters don't convert,
  // so both are tried: a signed 256 becomes the unsigned 256.
  if (!tvx_structure_get_uint (action->structure, "rank", &rank)) {
    if (!tvx_structure_get_int (action->structure, "rank", &signed_rank))
      return tool_failure (scenario, action, "Could not get rank to set on %s", name);
    rank = static_cast<guint> (signed_rank);
  }
  if (feature) {
    tvx_plugin_feature_set_rank (feature.get (), rank);
    return TVX_VALIDATE_EXECUTE_ACTION_OK;
  }
  if (!plugin)
    return tool_failure (scenario, action, "Could not find %s", name);
  // Naming a plugin applies the rank to its whole feature list. The list holds references to its
  // features and is released as a whole after the loop.
  GList *features = tvx_registry_get_feature_list_by_plugin (registry, tvx_plugin_get_name (plugin.get ()));
  for (GList *l = features; l; l = l->next)
    tvx_plugin_feature_set_rank (static_cast<TvxPluginFeature *> (l->data), rank);
  tvx_plugin_feature_list_free (features);
  return TVX_VALIDATE_EXECUTE_ACTION_OK;
}

gint
execute_disable_plugin (TvxValidateScenario *scenario, TvxValidateAction *action) noexcept
{
  const char *name = tvx_structure_get_string (action->structure, "plugin-name");
  TvxRegistry *registry = tvx_registry_get ();
  tvx::RefPtr<TvxPlugin> plugin (name ? tvx_registry_find_plugin (registry, name) : nullptr);
  // A null name takes this path too, as the lookup is skipped for it. Past this point name is
  // known to be set, which the print below relies on.
  if (!plugin)
    return tool_failure (scenario, action, "Could not find plugin to disable: %s", tvx::str_or_null (name));
  tvx_validate_printf (action, "Disabling plugin \"%s\"\n", name);
  tvx_registry_remove_plugin (registry, plugin.get ());
  return TVX_VALIDATE_EXECUTE_ACTION_OK;
}

gint
execute_define_vars (TvxValidateScenario *scenario, TvxValidateAction *action) noexcept
{
  // The variables are shared scenario state, so the lock covers the loop as a whole and a reader
  // that takes it sees either none or all of the new definitions. A name defined earlier gets the
  // new value.
  std::scoped_lock guard (scenario->priv->lock);
  for (gint i = 0; i < tvx_structure_n_fields (action->structure); i++) {
    const char *field = tvx_structure_nth_field_name (action->structure, i);
    tvx_structure_set_value (scenario->priv->vars, field, tvx_structure_get_value (action->structure, field));
  }
  return TVX_VALIDATE_EXECUTE_ACTION_OK;
}

// Checks the parameters, runs the command to its end and judges it by its wait status. All
// failures go through the lambda below, so the optional flag covers bad parameters and a failed
// start as well as a failing command.
gint
run_command (TvxValidateScenario *scenario, TvxValidateAction *action) noexcept
{
  /* an optional command may fail: that is told, never reported */
  auto failure = [&] (const std::string &message) -> gint {
    if (action->priv->optional) {
      tvx_validate_printf (nullptr, "Optional command failed (not an error): %s\n", message.c_str ());
      return TVX_VALIDATE_EXECUTE_ACTION_OK;
    }
    return report_execution_error (scenario, action, "%s", message.c_str ());
  };
  tvx::StrvPtr argv (tvx_validate_utils_get_strv (action->structure, "argv"));
  if (!argv || !argv.get ()[0]) {
    tvx::CharPtr text (info_printf ("Couldn't find `argv` as array of strings in %" TVX_PTR_FORMAT, action->structure));
    return failure (text.get ());
  }
  // A missing env is fine and adds nothing to the child's environment; one of another type is a
  // failure, so that a mistyped field does not silently run the command without its variables.
  const GValue *env = tvx_structure_get_value (action->structure, "env");
  if (env && !TVX_VALUE_HOLDS_STRUCTURE (env)) {
    tvx::CharPtr text (info_printf ("The `env` parameter should be a TvxStructure, got %s", G_VALUE_TYPE_NAME (env)));
    return failure (text.get ());
  }

  /* the program is run directly, without a shell: the words are its
   * arguments, nothing in them is interpreted; it is waited for on this
   * thread, so that nothing of the run is left to a worker thread */
  tvx::StrvPtr envp (child_environment (env ? static_cast<const TvxStructure *> (g_value_get_boxed (env)) : nullptr));
  gchar *err_out = nullptr;
  gint wait_status = 0;
  GError *error = nullptr;
  // The program is searched in our own PATH, so a PATH given in env does not change which program
  // starts. Standard output is not captured and goes where ours goes; standard error is collected
  // for the failure message.
  if (!g_spawn_sync (nullptr, argv.get (), envp.get (), G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, &err_out,
                     &wait_status, &error)) {
    std::string message = std::string ("Couldn't start subprocess: ") + (error ? error->message : "");
    g_clear_error (&error);
    return failure (message);
  }
  /* the child's error output may be in any encoding: shown as valid text */
  tvx::CharPtr err_text (g_utf8_make_valid (err_out ? err_out : "", -1));
  g_free (err_out);
  // The status is a wait status, not an exit code, and has to be taken apart with the macros. A
  // killed child has no exit code, so that case comes first; after it, a command ending with exit
  // code 3 fails and one ending with 0 succeeds.
  if (WIFSIGNALED (wait_status))
    return failure ("Sub command killed by signal " + signal_name (WTERMSIG (wait_status)) + ". Stderr: " + err_text.get ());
  if (!WIFEXITED (wait_status) || WEXITSTATUS (wait_status) != 0)
    return failure (std::string ("Sub command failed. Stderr: ") + err_text.get ());
  return TVX_VALIDATE_EXECUTE_ACTION_OK;
}

// Builds the sub-pipeline, gives it a monitor with its own scenario, starts it and returns while
// it plays. From then on a SubPipelineData record owns everything, and sub_pipeline_finish ends
// it, on the sub-scenario's request or with the run.
gint
create_sub_pipeline (TvxValidateScenario *scenario, TvxValidateAction *action) noexcept
{
  const char *desc = tvx_structure_get_string (action->structure, "desc");
  if (!desc)
    return report_execution_error (scenario, action, "Couldn't find `pipeline` as string in %" TVX_PTR_FORMAT,
                                   action->structure);
  // The parser can return a pipeline and still set an error, so the error is cleared on the
  // success path too.
  GError *error = nullptr;
  tvx::RefPtr<TvxElement> pipeline = tvx::sink_ref (tvx_parse_launch (desc, &error));
  if (!pipeline) {
    report_action (scenario, action, EXECUTION_ERROR, "Couldn't create pipeline: %s", error ? error->message : "");
    g_clear_error (&error);
    return TVX_VALIDATE_EXECUTE_ACTION_ERROR_REPORTED;
  }
  g_clear_error (&error);
  /* the monitor watches a pipeline's bus: a lone element cannot be driven */
  if (!TVX_IS_PIPELINE (pipeline.get ()))
    return report_execution_error (scenario, action, "Couldn't create pipeline: '%s' gives a lone %s, not a pipeline",
                                   desc, G_OBJECT_TYPE_NAME (pipeline.get ()));
  // A later action finds the sub-pipeline by this name through its "pipeline-name", so it is set
  // before the monitor and the scenario are created.
  const char *name = tvx_structure_get_string (action->structure, "name");
  if (name)
    tvx_object_set_name (TVX_OBJECT (pipeline.get ()), name);
  const char *scenario_name = name ? name : "unnamed-subscenario";
  GList *structures = tvx_validate_utils_get_structures (action, action->structure, "scenario");

  tvx::RefPtr<TvxValidateRunner> runner (tvx_validate_reporter_get_runner (TVX_VALIDATE_REPORTER (scenario)));
  if (!runner) {
    g_list_free_full (structures, reinterpret_cast<GDestroyNotify> (tvx_structure_free));
    return report_execution_error (scenario, action, "Couldn't create pipeline: the scenario has no runner");
  }
  /* the monitor's scenario takes the structures over */
  tvx::RefPtr<TvxValidateMonitor> monitor (TVX_VALIDATE_MONITOR (tvx_validate_pipeline_monitor_new_full (
      TVX_PIPELINE (pipeline.get ()), runner.get (), nullptr, scenario_name, structures, TRUE)));

  auto *data = new SubPipelineData ();
  data->pipeline = tvx::make_ref (pipeline.get ());
  data->monitor = std::move (monitor);
  data->action = tvx::make_ref (action);
  // If the monitor's scenario handles state changes itself, it starts the pipeline, and setting
  // PLAYING here would interfere with it.
  gboolean handles_states = FALSE;
  g_object_get (data->monitor.get (), "handles-states", &handles_states, nullptr);
  if (!handles_states && tvx_element_set_state (pipeline.get (), TVX_STATE_PLAYING) == TVX_STATE_CHANGE_FAILURE) {
    tvx_element_set_state (pipeline.get (), TVX_STATE_NULL);
    // No handler is connected yet, so the initial reference is the last one: this frees the
    // record, the monitor and the pipeline reference.
    shared_record_unref<SubPipelineData> (data);
    return report_execution_error (scenario, action, "Could not set pipeline to PLAYING");
  }
  data->bus.reset (tvx_element_get_bus (pipeline.get ()));
  tvx_bus_enable_sync_message_emission (data->bus.get ());
  // The connection takes over the initial reference to data; no new one is added. The closure's
  // destroy function gives it back when the handler is disconnected.
  data->bus_id = g_signal_connect_data (data->bus.get (), "sync-message::request-state",
                                        G_CALLBACK (subscenario_done_cb), data, shared_record_unref_closure<SubPipelineData>,
                                        GConnectFlags (0));
  data->runner = std::move (runner);
  data->runner_id = g_signal_connect_data (data->runner.get (), "stopping", G_CALLBACK (sub_pipeline_runner_stopping_cb),
                                           shared_record_ref (data), shared_record_unref_closure<SubPipelineData>, GConnectFlags (0));
  // The link is weak, so the action does not keep the sub-pipeline alive once the record has let
  // go of it.
  g_weak_ref_set (&action->priv->sub_pipeline, pipeline.get ());
  // The scenario goes on with its next actions while the sub-pipeline plays; subscenario_done_cb
  // completes this one.
  return TVX_VALIDATE_EXECUTE_ACTION_NON_BLOCKING;
}

// Runs the nested "action" structure as a sub-action of the sub-pipeline's scenario, on the
// calling thread, and returns the sub-action's own result. If that result means it is still
// running, foreign_subaction_done_cb completes the outer action later.
gint
execute_on_sub_scenario (TvxValidateScenario *scenario, TvxValidateAction *action) noexcept
{
  tvx::RefPtr<TvxValidateScenario> execution (tvx_validate_action_get_execution_scenario (action));
  if (!execution) {
    scenario_log (LogLevel::Error, "Action %" TVX_PTR_FORMAT " could not get execution scenario", action->structure);
    return TVX_VALIDATE_EXECUTE_ACTION_ERROR_REPORTED;
  }
  const GValue *value = tvx_structure_get_value (action->structure, "action");
  if (!value || !TVX_VALUE_HOLDS_STRUCTURE (value) || !g_value_get_boxed (value))
    return report_execution_error (scenario, action, "Could not get `action` structure");
  // A copy is used so that creating the sub-action works on a structure of its own, leaving the
  // action's nested value as it was written.
  StructurePtr structure (tvx_structure_copy (static_cast<const TvxStructure *> (g_value_get_boxed (value))));
  TvxValidateActionType *type = find_action_type (tvx_structure_get_name (structure.get ()));
  if (!type)
    return report_execution_error (scenario, action, "Action type %s no found",
                                   tvx_structure_get_name (structure.get ()));
  ActionPtr sub (tvx_validate_create_subaction (execution.get (), nullptr, action, structure.get (), 0, 0));
  TvxValidateScenarioPrivate *epriv = execution->priv;
  {
    // The sub-action goes to the head of the sub-scenario's list before it is executed, so that
    // the sub-scenario regards it as its current action. The blocks after the execution move or
    // remove it again, depending on the result.
    std::scoped_lock guard (epriv->lock);
    epriv->actions.push_front (tvx::make_ref (sub.get ()));
  }
  auto *data = new ForeignSubactionData ();
  data->execution_scenario = tvx::make_ref (execution.get ());
  data->action = tvx::make_ref (action);
  data->subaction = sub.get ();
  {
    // The handler is connected under the lock, before the sub-action is executed. A completion on
    // another thread that arrives at once then waits in foreign_disconnect until the id is stored,
    // instead of finding 0 and leaving the handler connected.
    std::scoped_lock guard (data->sigid_lock);
    data->subaction_done_sigid = g_signal_connect_data (execution.get (), "action-done",
                                                        G_CALLBACK (foreign_subaction_done_cb), shared_record_ref (data),
                                                        shared_record_unref_closure<ForeignSubactionData>, GConnectFlags (0));
  }
  tvx_validate_print_action (action, nullptr);
  TvxValidateActionReturn res = tvx_validate_execute_action (type, sub.get ());
  set_action_state (sub.get (), res);
  if (res == TVX_VALIDATE_EXECUTE_ACTION_NON_BLOCKING) {
    /* it runs on in the sub-scenario, which completes it */
    std::scoped_lock guard (epriv->lock);
    // The entry is searched by pointer and may be missing: the lock was free during the execution,
    // so the sub-scenario may have changed its list.
    auto it = std::find_if (epriv->actions.begin (), epriv->actions.end (),
                            [&] (const ActionPtr &p) { return p.get () == sub.get (); });
    if (it != epriv->actions.end ()) {
      epriv->non_blocking_running_actions.push_back (std::move (*it));
      epriv->actions.erase (it);
    }
  } else if (res != TVX_VALIDATE_EXECUTE_ACTION_ASYNC) {
    /* finished now: it must not stay at the head of the sub-scenario */
    {
      std::scoped_lock guard (epriv->lock);
      auto it = std::find_if (epriv->actions.begin (), epriv->actions.end (),
                              [&] (const ActionPtr &p) { return p.get () == sub.get (); });
      if (it != epriv->actions.end ())
        epriv->actions.erase (it);
    }
    set_action_state (sub.get (), TVX_VALIDATE_EXECUTE_ACTION_DONE);
    // Set before disconnecting, so that an "action-done" still on its way finds the action claimed
    // and does not complete it a second time.
    data->completed.store (true);
    foreign_disconnect (data);
  }
  // Gives up the function's own reference. For a sub-action that runs on, the handler's reference
  // keeps the record until completion.
  shared_record_unref<ForeignSubactionData> (data);
  return res;
}

} // namespace tvx::validate

extern "C" {

/**
 * tvx_validate_action_get_execution_scenario:
 * @action: a `run-on-sub-pipeline` action
 *
 * Finds the scenario that executes the action's sub-action: the scenario
 * of the sub-pipeline named by the action's "pipeline-name", started by a
 * `create-sub-pipeline` action of the action's own scenario. Failures are
 * reported against the action.
 *
 * Returns: (transfer full) (nullable): the sub-pipeline's scenario, NULL
 * when there is none
 */
TvxValidateScenario *
tvx_validate_action_get_execution_scenario (TvxValidateAction *action) noexcept
{
  g_return_val_if_fail (TVX_IS_VALIDATE_ACTION (action), nullptr);
  // The action's scenario is the one that started the sub-pipeline; it is where the name is
  // searched and where failures are reported, not the scenario being looked for.
  tvx::RefPtr<TvxValidateScenario> scenario = action_scenario (action);
  g_return_val_if_fail (scenario != nullptr, nullptr);
  const char *name = tvx_structure_get_string (action->structure, "pipeline-name");
  g_return_val_if_fail (name != nullptr, nullptr);
  tvx::RefPtr<TvxElement> sub (tvx_validate_scenario_get_sub_pipeline (scenario.get (), name));
  if (!sub) {
    report_action (scenario.get (), action, EXECUTION_ERROR, "Could not find sub-pipeline %s", name);
    return nullptr;
  }
  // The scenario is reached through the monitor attached to the pipeline object. A missing monitor
  // and one that is not a bin monitor are treated like a monitor without a scenario.
  TvxValidateMonitor *monitor = tvx_validate_get_monitor (G_OBJECT (sub.get ()));
  TvxValidateScenario *execution = monitor && TVX_IS_VALIDATE_BIN_MONITOR (monitor)
                                       ? tvx_validate_bin_monitor_get_scenario (TVX_VALIDATE_BIN_MONITOR (monitor))
                                       : nullptr;
  if (!execution) {
    report_action (scenario.get (), action, EXECUTION_ERROR, "Sub pipeline doesn't have a scenario");
    return nullptr;
  }
  scenario_log (LogLevel::Debug, "Action %s running on scenario %" TVX_PTR_FORMAT, action->type, execution);
  return execution;
}

} // extern "C"
