/* What the scenario modules share, private to the validation library: the
 * private parts of actions, action types and scenarios, and the engine's
 * services that execute functions use (the pipeline, the scenario lock,
 * completion, element lookup, positions, reports against an action).
 *
 * Lock order: the scenario lock is taken after no other library lock, and
 * is recursive (an action executed under it on element addition may
 * complete itself); no framework call that can block on a streaming thread
 * (state changes, seeks) is made under it. */
#pragma once

#include "tvx-validate-runner-private.hh"

#include <tvx/tvx-glue.hh>
#include <tvx/tvx-bus.h>
#include <tvx/tvx-element.h>
#include <tvx/tvx-segment.h>
#include <tvx/tvx-debug.h>
#include <tvx/tvx-info.h>
#include <tvx/tvx-iterator.h>
#include <tvx/validate/tvx-validate-scenario.h>

#include <algorithm>
#include <atomic>
#include <list>
#include <mutex>
#include <string>
#include <vector>

TVX_DEFINE_REF_OPS (TvxValidateAction, tvx_validate_action_ref, tvx_validate_action_unref);
TVX_DEFINE_REF_OPS (TvxValidateActionType, tvx_validate_action_type_ref, tvx_validate_action_type_unref);

namespace tvx::validate {
/* The weak link from actions to their scenario, one per scenario and shared
 * by its actions: thousands of weak references on one object would make
 * each release a walk through all of them. */
struct ScenarioHandle {
  std::atomic<int> refcount{ 1 };
  GWeakRef scenario;
};
ScenarioHandle *scenario_handle_ref (ScenarioHandle *handle) noexcept;
void scenario_handle_unref (ScenarioHandle *handle) noexcept;
} // namespace tvx::validate

struct _TvxValidateActionPrivate {
  TvxStructure *main_structure = nullptr; /* copy taken at creation, before preparation */
  /* a TvxValidateActionReturn; read by completions from any thread */
  std::atomic<int> state{ TVX_VALIDATE_EXECUTE_ACTION_NONE };
  std::atomic<bool> printed{ false };
  bool executing_last_subaction = false;
  int subaction_level = 0;
  bool optional = false;
  TvxClockTime execution_time = TVX_CLOCK_TIME_NONE;
  TvxClockTime execution_duration = TVX_CLOCK_TIME_NONE;
  TvxClockTime timeout = TVX_CLOCK_TIME_NONE;
  tvx::validate::ScenarioHandle *scenario = nullptr; /* null for configuration actions */
  std::string scenario_name;         /* the scenario's reporter name, for printing */
  bool needs_playback_parsing = false;
  std::atomic<bool> pending_set_done{ false };
  std::atomic<GMainContext *> context{ nullptr }; /* referenced while executing */
  GValue it_value = G_VALUE_INIT;    /* current element of a foreach array */
  GWeakRef sub_pipeline;
};

struct _TvxValidateActionTypePrivate {
  std::atomic<int> n_calls{ 0 };
};

namespace tvx::validate {

using ActionPtr = tvx::RefPtr<TvxValidateAction>;
using ActionList = std::list<ActionPtr>;

struct ScenarioStructureDeleter {
  void operator() (TvxStructure *s) const noexcept { tvx_structure_free (s); }
};
using StructurePtr = std::unique_ptr<TvxStructure, ScenarioStructureDeleter>;

/* One tracked sink and the last segment it reported. */
struct SinkInformation {
  tvx::RefPtr<TvxElement> sink;
  guint32 segment_seqnum = 0; /* 0: no segment yet */
  TvxSegment segment{};
};

/* One seek sent and not yet withdrawn. */
struct SeekInformation {
  guint32 seqnum = 0;
  gdouble rate = 1.0;
  TvxFormat format = TVX_FORMAT_TIME;
  TvxSeekFlags flags = TVX_SEEK_FLAG_NONE;
  TvxSeekType start_type = TVX_SEEK_TYPE_SET, stop_type = TVX_SEEK_TYPE_SET;
  gint64 start = 0, stop = -1;
  ActionPtr action;
};

} // namespace tvx::validate

struct _TvxValidateScenarioPrivate {
  tvx::validate::ScenarioHandle *handle = nullptr; /* what the actions hold */
  TvxBus *bus = nullptr; /* referenced; its signal watch is ours */
  gulong bus_handler_id = 0;
  bool execute_on_idle = false;

  /* guards the three lists, the sinks, the seeks, the execution source and
   * the variable store */
  std::recursive_mutex lock;
  tvx::validate::ActionList actions; /* pending, in order; changed on the scenario's context */
  tvx::validate::ActionList non_blocking_running_actions;
  tvx::validate::ActionList on_addition_actions;
  bool has_timed_action = false; /* an action with a playback time entered the pending list */
  bool needs_playback_parsing = true;

  std::vector<tvx::validate::SinkInformation> sinks;
  std::list<tvx::validate::SeekInformation> seeks;
  guint32 current_seek = 0; /* seqnum of the seek being verified; 0: none */
  bool current_seek_flushing = false;
  TvxValidateAction *current_seek_action = nullptr; /* not referenced: only compared */
  guint32 current_seqnum = 0;
  TvxSeekFlags seek_flags = TVX_SEEK_FLAG_NONE;
  TvxFormat seek_format = TVX_FORMAT_UNDEFINED;
  TvxClockTime segment_start = 0;
  TvxClockTime segment_stop = TVX_CLOCK_TIME_NONE;
  TvxClockTime seek_pos_tol = 1000000;
  bool seeked_in_pause = false;

  guint num_actions = 0;
  bool handles_state = false;
  GSource *execute_actions_source = nullptr; /* under lock */
  GSource *timeout_check_source = nullptr;   /* under lock: checks a pending ASYNC action's timeout */
  guint wait_id = 0;
  gulong signal_handler_id = 0;
  guint action_execution_interval = 10;
  TvxValidateAction *wait_message_action = nullptr; /* referenced */

  bool buffering = false;
  bool got_eos = false;
  bool changing_state = false;
  bool needs_async_done = false;
  bool ignore_eos = false;
  bool ignore_invalid_positions = false;
  bool allow_errors = false;
  /* PLAYING also for a scenario without meta, so that a live pipeline,
   * which posts no ASYNC_DONE, starts it */
  TvxState target_state = TVX_STATE_PLAYING;

  GList *overrides = nullptr; /* (element-type TvxValidateOverride) referenced */
  std::string pipeline_name;  /* empty: any */
  TvxClockTime max_latency = TVX_CLOCK_TIME_NONE;
  int dropped = 0;
  int max_dropped = -1;
  TvxValidateAction *pending_switch_track = nullptr; /* referenced */
  /* under lock, referenced: the message the action after the running head
   * waits for ("on-message"), seen while the head still ran */
  TvxMessage *early_message = nullptr;

  TvxStructure *vars = nullptr; /* "vars", under lock */
  GWeakRef ref_pipeline;
  TvxClock *clock = nullptr;    /* a test clock the scenario installs */
  GMainContext *context = nullptr;
  gulong runner_stopping_id = 0;
  TvxValidateRunner *runner_connected = nullptr; /* referenced while connected */

  /* the engine's own chain: completions inside it are queued, not recursed */
  int engine_depth = 0;
  bool chain_pending = false;
};

namespace tvx::validate {

/* ---- action types (tvx-validate-action.cpp) ---- */

/* (transfer none) (nullable) */
TvxValidateActionType *find_action_type (const char *type_name) noexcept;
/* Registers the built-in types once (tvx-validate-scenario-types.cpp). */
void register_action_types () noexcept;
/* Registration and the configuration actions of "core" (initialisation). */
void init_scenarios () noexcept;
/* The action's scenario as a strong reference. */
tvx::RefPtr<TvxValidateScenario> action_scenario (TvxValidateAction *action) noexcept;
/* The "tvxvalidatescenario" debug category. */
TvxDebugCategory *scenario_category () noexcept;
void scenario_log (LogLevel level, const char *format, ...) noexcept G_GNUC_PRINTF (2, 3);

/* An action's private state. */
inline TvxValidateActionReturn
action_state (TvxValidateAction *action) noexcept
{
  return static_cast<TvxValidateActionReturn> (action->priv->state.load ());
}
inline void
set_action_state (TvxValidateAction *action, int state) noexcept
{
  action->priv->state.store (state);
}
/* Increments a type's execute-call count. */
void count_call (TvxValidateActionType *type) noexcept;

/* The scenario variables callback of expressions: doubles of the store. */
gboolean scenario_variable_cb (const char *name, double *value, gpointer scenario) noexcept;
/* Sets the repeat or foreach variable of the action in the scenario's store. */
void set_iteration_variable (TvxValidateScenario *scenario, TvxValidateAction *action) noexcept;
/* Refreshes "position" and "duration" in the scenario's store. */
void update_well_known_vars (TvxValidateScenario *scenario) noexcept;
/* Evaluates text as a time over the scenario's variables (the expression
 * path of tvx_validate_action_get_clocktime); false on an error. */
bool evaluate_clocktime (TvxValidateScenario *scenario, TvxValidateAction *action, const char *text,
                         TvxClockTime *out) noexcept;
/* Seconds to a clock time: false for negative, non-finite or too large values. */
bool seconds_to_clocktime (double seconds, TvxClockTime *out) noexcept;

/* ---- the engine (tvx-validate-scenario.cpp) ---- */

/* (transfer full) (nullable) */
tvx::RefPtr<TvxElement> scenario_pipeline (TvxValidateScenario *scenario) noexcept;
/* The common start of execute functions: the pipeline, or the report
 * "Can't execute a '%s' action after the pipeline has been destroyed." and
 * a null result (the caller returns ERROR_REPORTED). */
tvx::RefPtr<TvxElement> scenario_pipeline_or_report (TvxValidateScenario *scenario,
                                                    TvxValidateAction *action) noexcept;
/* Files a report against an action; issue is an "area::name" text. */
void report_action (TvxValidateScenario *scenario, TvxValidateAction *action, const char *issue, const char *format,
                    ...) noexcept G_GNUC_PRINTF (4, 5);
void report_scenario (TvxValidateScenario *scenario, const char *issue, const char *format, ...) noexcept
    G_GNUC_PRINTF (3, 4);
/* The engine's position query; false when the action cannot be placed yet. */
bool scenario_get_position (TvxValidateScenario *scenario, TvxValidateAction *action,
                            TvxClockTime *position) noexcept;
/* Installs the execution source unless one is there or a wait is pending. */
void add_execute_actions_gsource (TvxValidateScenario *scenario) noexcept;
/* Removes the execution source (a stop, a pending ASYNC action). */
void remove_execute_actions_gsource (TvxValidateScenario *scenario) noexcept;
/* Goes on with the next action (chained or on idle). */
gboolean execute_next_or_restart_looping (TvxValidateScenario *scenario) noexcept;
/* The sink and latency checks of the bus half. */
void scenario_check_latency (TvxValidateScenario *scenario, TvxElement *pipeline) noexcept;
/* Appends to the pending list (loading). */
void scenario_append_action (TvxValidateScenario *scenario, TvxValidateAction *action, bool on_addition) noexcept;
/* Inserts into the pending list right after `after` (or at the front for
 * null), or at index position when after is the action itself removed. */
void scenario_insert_action_after (TvxValidateScenario *scenario, TvxValidateAction *after,
                                   TvxValidateAction *action) noexcept;
/* Replaces `action` in the pending list by `replacements`, in order. */
void scenario_replace_action (TvxValidateScenario *scenario, TvxValidateAction *action,
                              std::vector<ActionPtr> replacements) noexcept;
bool scenario_has_pending_action (TvxValidateScenario *scenario, TvxValidateAction *action) noexcept;
/* The scenario's main context (transfer none). */
GMainContext *scenario_context (TvxValidateScenario *scenario) noexcept;
/* Whether the action changes the pipeline's state (set-state, play, pause). */
bool action_sets_state (TvxValidateAction *action) noexcept;

/* ---- element lookup shared by execute functions ---- */

/* (transfer full) (nullable) the element named by "target-element-name" */
tvx::RefPtr<TvxElement> get_target_element (TvxValidateScenario *scenario, TvxValidateAction *action) noexcept;
/* Elements matching "target-element-klass" or "target-element-factory-name". */
std::vector<tvx::RefPtr<TvxElement>> get_target_elements_by_klass_or_factory_name (TvxValidateScenario *scenario,
                                                                                  TvxValidateAction *action) noexcept;
std::vector<tvx::RefPtr<TvxElement>> find_elements_defined_in_action (TvxValidateScenario *scenario,
                                                                     TvxValidateAction *action) noexcept;

/* ---- execute functions of the built-in types ---- */

gint execute_seek (TvxValidateScenario *scenario, TvxValidateAction *action) noexcept;
gint execute_pause (TvxValidateScenario *scenario, TvxValidateAction *action) noexcept;
gint execute_play (TvxValidateScenario *scenario, TvxValidateAction *action) noexcept;
gint execute_stop (TvxValidateScenario *scenario, TvxValidateAction *action) noexcept;
gint execute_eos (TvxValidateScenario *scenario, TvxValidateAction *action) noexcept;
gint execute_set_state (TvxValidateScenario *scenario, TvxValidateAction *action) noexcept;
gint execute_select_streams (TvxValidateScenario *scenario, TvxValidateAction *action) noexcept;
gint execute_switch_track (TvxValidateScenario *scenario, TvxValidateAction *action) noexcept;
/* The message-wait check of every bus message (tvx-validate-scenario-actions-wait.cpp). */
void check_waiting_for_message (TvxValidateScenario *scenario, TvxMessage *message) noexcept;
/* The STREAMS_SELECTED check of a pending collection switch. */
void check_streams_selected (TvxValidateScenario *scenario, TvxValidateAction *action, TvxMessage *message) noexcept;

/* Waits and checks (tvx-validate-scenario-actions-wait.cpp). */
gint execute_wait (TvxValidateScenario *scenario, TvxValidateAction *action) noexcept;
gint execute_check_position (TvxValidateScenario *scenario, TvxValidateAction *action) noexcept;
gint execute_check_pad_caps (TvxValidateScenario *scenario, TvxValidateAction *action) noexcept;
gint execute_check_last_sample (TvxValidateScenario *scenario, TvxValidateAction *action) noexcept;
gint execute_crank_clock (TvxValidateScenario *scenario, TvxValidateAction *action) noexcept;
gint execute_set_or_check_property (TvxValidateScenario *scenario, TvxValidateAction *action) noexcept;
gint execute_set_or_check_properties (TvxValidateScenario *scenario, TvxValidateAction *action) noexcept;
gint execute_check_action_type_calls (TvxValidateScenario *scenario, TvxValidateAction *action) noexcept;
gint execute_check_subaction_level (TvxValidateScenario *scenario, TvxValidateAction *action) noexcept;
/* Pipeline tools and sub-pipelines (tvx-validate-scenario-actions-tools.cpp). */
gint execute_dot_pipeline (TvxValidateScenario *scenario, TvxValidateAction *action) noexcept;
gint execute_set_debug_threshold (TvxValidateScenario *scenario, TvxValidateAction *action) noexcept;
gint execute_set_rank_or_disable_feature (TvxValidateScenario *scenario, TvxValidateAction *action) noexcept;
gint execute_disable_plugin (TvxValidateScenario *scenario, TvxValidateAction *action) noexcept;
gint execute_define_vars (TvxValidateScenario *scenario, TvxValidateAction *action) noexcept;
gint run_command (TvxValidateScenario *scenario, TvxValidateAction *action) noexcept;
gint create_sub_pipeline (TvxValidateScenario *scenario, TvxValidateAction *action) noexcept;
gint execute_on_sub_scenario (TvxValidateScenario *scenario, TvxValidateAction *action) noexcept;
/* Data injection and element events (tvx-validate-scenario-actions-data.cpp). */
gint execute_appsrc_push (TvxValidateScenario *scenario, TvxValidateAction *action) noexcept;
gint execute_appsrc_eos (TvxValidateScenario *scenario, TvxValidateAction *action) noexcept;
gint execute_forward_appsink_to_appsrc (TvxValidateScenario *scenario, TvxValidateAction *action) noexcept;
gint execute_flush (TvxValidateScenario *scenario, TvxValidateAction *action) noexcept;
gint execute_emit_signal (TvxValidateScenario *scenario, TvxValidateAction *action) noexcept;
gint execute_request_key_unit (TvxValidateScenario *scenario, TvxValidateAction *action) noexcept;
gint set_timed_value_property (TvxValidateScenario *scenario, TvxValidateAction *action) noexcept;

/* Reports "scenario::execution-error" against the action and gives
 * ERROR_REPORTED, the result of an execute function that reported. */
gint report_execution_error (TvxValidateScenario *scenario, TvxValidateAction *action, const char *format, ...) noexcept
    G_GNUC_PRINTF (3, 4);

/* Records that handlers, probes and execute functions share: an atomic
 * count from 1, the record deleted with the last reference. */
template <typename T>
T *
shared_record_ref (T *record) noexcept
{
  record->refcount.fetch_add (1);
  return record;
}
template <typename T>
void
shared_record_unref (gpointer record) noexcept
{
  auto *r = static_cast<T *> (record);
  if (r->refcount.fetch_sub (1) == 1)
    delete r;
}
/* The same as a signal handler's data release. */
template <typename T>
void
shared_record_unref_closure (gpointer record, GClosure *) noexcept
{
  shared_record_unref<T> (record);
}

/* Collects the items of an iterator, as references to T, starting again on a
 * resync (what was collected may be stale), and frees the iterator. */
template <typename T = GObject>
std::vector<tvx::RefPtr<T>>
collect_iterator (TvxIterator *it) noexcept
{
  std::vector<tvx::RefPtr<T>> items;
  for (bool done = false; !done;) {
    tvx::Value item;
    switch (tvx_iterator_next (it, &item)) {
    case TVX_ITERATOR_OK:
      items.push_back (tvx::make_ref (static_cast<T *> (g_value_get_object (item.get ()))));
      break;
    case TVX_ITERATOR_RESYNC:
      tvx_iterator_resync (it);
      items.clear ();
      break;
    default:
      done = true;
      break;
    }
  }
  tvx_iterator_free (it);
  return items;
}

/* ---- property paths, shared by the property and timed-value actions ---- */

/* The object and property that a path "element.pad::property" or
 * "element::property[::property...]" names; false when reported. */
bool get_target_object_property (TvxValidateScenario *scenario, TvxValidateAction *action, const char *path,
                                 tvx::RefPtr<GObject> *object, GParamSpec **pspec) noexcept;
/* Compares a property with an expected value (a text is read in the
 * property's type); OK, or ERROR (ERROR_REPORTED with report). */
gint check_property (TvxValidateScenario *scenario, TvxValidateAction *action, GObject *object, const char *property,
                     const GValue *expected, bool report) noexcept;
/* Whether a field of an action structure names a property path: not a
 * field the action model reads, a hidden or a metadata field, nor one of
 * own_fields (null-terminated, nullable). */
bool is_property_path_field (const char *name, const char *const *own_fields) noexcept;

/* ---- test files (validate-testfile.cpp) ---- */
void testfile_install_hooks () noexcept;
void testfile_deinit () noexcept;
/* The include directories of test files (TVX_VALIDATE_TEST_CONFIG_PATH, then the includer's). */
gchar **validate_test_include_paths (const gchar *includer) noexcept;

} // namespace tvx::validate
