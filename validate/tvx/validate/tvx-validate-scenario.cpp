/* TvxValidateScenario: the scenario object, the loading of scenario files,
 * the listing of scenarios, and the engine that runs the actions on the
 * scenario's main context: the execution source, chaining, completion from
 * any thread, position checks, the bus messages and the tracked sinks.
 *
 * Threads: the engine runs on the scenario's context; bus messages arrive
 * through the bus signal watch on that context; element signals and
 * completions arrive on any thread and only take the scenario lock or hand
 * over to the context. Sources and signal handlers hold weak references, so
 * the scenario's life ends with its last owner's reference. */
#include "tvx-validate-scenario-private.hh"
#include "tvx-validate-report-private.hh"
#include "tvx-validate-runner-private.hh"
#include "tvx-validate-utils-private.hh"
#include "validate-private.hh"

#include <tvx/tvx-bin.h>
#include <tvx/tvx-debug.h>
#include <tvx/tvx-iterator.h>
#include <tvx/tvx-enum-types.h>
#include <tvx/tvx-message.h>
#include <tvx/tvx-element-factory.h>
#include <tvx/tvx-info.h>
#include <tvx/tvx-pipeline.h>
#include <tvx/tvx-query.h>
#include <tvx/tvx-record-private.hh>
#include <tvx/tvx-system-clock.h>
#include <tvx/tvx-utils.h>
#include <tvx/tvx-value.h>
#include <tvx/base/tvx-base-sink.h>
#include <tvx/check/tvx-test-clock.h>
#include <tvx/validate/tvx-validate-override-registry.h>
#include <tvx/validate/tvx-validate-override.h>
#include <tvx/validate/tvx-validate-reporter.h>
#include <tvx/validate/tvx-validate-runner.h>
#include <tvx/validate/validate.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <utility>

using namespace tvx::validate;

// Turns scenario text into a queue of actions and runs it against a live pipeline. Loading fills
// the action lists; the engine then examines the head of the queue from a main-loop source, after
// a bus message or after a completion, and runs it once its position or message condition holds. A
// blocking action stays at the head until it completes, while a non-blocking one moves to a list
// of running actions. Completion hops to the scenario's context, takes the action off its list and
// lets the engine go on. Lists, seeks, tracked sinks and source pointers are shared under the
// private lock.
#define TVX_CAT_DEFAULT (tvx::validate::scenario_category ())

// PROP_0 takes the place of id 0, which GObject reserves, so real properties start at 1 and the
// ids can index props directly.
enum { PROP_0, PROP_RUNNER, PROP_HANDLES_STATE, PROP_EXECUTE_ON_IDLE, N_PROPS };
enum { SIGNAL_DONE, SIGNAL_ACTION_DONE, SIGNAL_STOPPING, N_SIGNALS };

static GParamSpec *props[N_PROPS];
static guint signals[N_SIGNALS];

static void tvx_validate_scenario_reporter_init (TvxValidateReporterInterface *iface);

G_DEFINE_TYPE_WITH_CODE (TvxValidateScenario, tvx_validate_scenario, TVX_TYPE_OBJECT,
                         G_ADD_PRIVATE (TvxValidateScenario)
                             G_IMPLEMENT_INTERFACE (TVX_TYPE_VALIDATE_REPORTER, tvx_validate_scenario_reporter_init))

namespace {

using ScenarioPtr = tvx::RefPtr<TvxValidateScenario>;

// Used while the instance is being set up, before self->priv is filled in; the rest of the code
// goes through self->priv.
TvxValidateScenarioPrivate *
priv_of (TvxValidateScenario *self) noexcept
{
  return static_cast<TvxValidateScenarioPrivate *> (tvx_validate_scenario_get_instance_private (self));
}

/* ---- weak references handed to sources and signal handlers ---- */

gpointer
weak_box_new (TvxValidateScenario *scenario) noexcept
{
  // A GWeakRef is registered by its address and must not move, hence the heap allocation. Each
  // source and each signal handler gets a box of its own, because each destroy notifier frees the
  // box it was given.
  auto *ref = g_new0 (GWeakRef, 1);
  g_weak_ref_init (ref, scenario);
  return ref;
}

// Has the shape of a GClosureNotify, for g_signal_connect_data. GLib calls it when the handler is
// disconnected or when the emitting object goes away, so no other code has to free the box.
void
weak_box_free (gpointer data, GClosure * = nullptr) noexcept
{
  auto *ref = static_cast<GWeakRef *> (data);
  g_weak_ref_clear (ref);
  g_free (ref);
}

// The same release in the one-argument form that g_source_set_callback expects of a
// GDestroyNotify.
void
weak_box_destroy (gpointer data) noexcept
{
  weak_box_free (data);
}

// Returns a strong reference, or an empty pointer once the scenario is gone. The callback that
// holds it keeps the scenario alive until it returns, so the last reference may well be dropped at
// the end of that callback and disposal then runs there.
ScenarioPtr
weak_box_get (gpointer data) noexcept
{
  return ScenarioPtr (static_cast<TvxValidateScenario *> (g_weak_ref_get (static_cast<GWeakRef *> (data))));
}

/* ---- engine ---- */

gboolean execute_next_action_full (TvxValidateScenario *scenario, TvxMessage *message) noexcept;
void check_scenario_is_done (TvxValidateScenario *scenario) noexcept;
void action_set_done_now (TvxValidateAction *action) noexcept;

// Dispatch of the engine's source: one run of the engine without a message. TRUE from the engine
// keeps the source polling, for example while the position has not reached the playback time;
// FALSE ends it, as when an ASYNC action has started and its completion will wake the engine.
gboolean
execute_next_action_cb (gpointer data) noexcept
{
  ScenarioPtr scenario = weak_box_get (data);
  if (!scenario)
    return G_SOURCE_REMOVE;
  gboolean keep = execute_next_action_full (scenario.get (), nullptr);
  if (!keep) {
    TvxValidateScenarioPrivate *priv = scenario->priv;
    std::scoped_lock guard (priv->lock);
    // The field is cleared here just when it still names the source being dispatched. The engine
    // may already have removed this source, and a completion may have installed a new one since;
    // dropping that one would lose its reference and stop the polling.
    if (priv->execute_actions_source == g_main_current_source ()) {
      g_source_unref (priv->execute_actions_source);
      priv->execute_actions_source = nullptr;
    }
  }
  return keep;
}

// Gives 0 for an invalid start and for a clock reading not later than the start. The times are
// unsigned, so a start of 100 with a reading of 90 would otherwise wrap to a huge duration and
// look like a timeout.
TvxClockTime
elapsed_since (TvxClockTime start) noexcept
{
  TvxClockTime now = tvx_util_get_timestamp ();
  return TVX_CLOCK_TIME_IS_VALID (start) && now > start ? now - start : 0;
}

/* Reports the head action when it is ASYNC and past its timeout. */
void
check_async_timeout (TvxValidateScenario *scenario, TvxValidateAction *action) noexcept
{
  TvxValidateActionPrivate *apriv = action->priv;
  if (!TVX_CLOCK_TIME_IS_VALID (apriv->timeout) || action_state (action) != TVX_VALIDATE_EXECUTE_ACTION_ASYNC)
    return;
  // The comparison is strict: an action with a 2 s timeout is still in time at exactly 2 s. The
  // action is reported here but not ended, so it stays at the head and is reported again at later
  // checks until something completes it.
  TvxClockTime elapsed = elapsed_since (apriv->execution_time);
  if (elapsed <= apriv->timeout)
    return;
  tvx::CharPtr text (tvx_structure_to_string (action->structure));
  report_action (scenario, action, "scenario::execution-error", "Action %s timed out after: %" TVX_TIME_FORMAT,
                 text.get (), TVX_TIME_ARGS (elapsed));
}

// Returns its own reference to the first action, or an empty pointer for an empty queue. The lock
// is released on return, so without that reference a completion could free the action while the
// caller still looks at it.
ActionPtr
head_action (TvxValidateScenarioPrivate *priv) noexcept
{
  std::scoped_lock guard (priv->lock);
  return priv->actions.empty () ? ActionPtr () : tvx::make_ref (priv->actions.front ().get ());
}

/* A pending ASYNC action is checked against its timeout even when no bus
 * message comes, once per timeout period. */
gboolean
timeout_check_cb (gpointer data) noexcept
{
  ScenarioPtr scenario = weak_box_get (data);
  if (!scenario)
    return G_SOURCE_REMOVE;
  ActionPtr head = head_action (scenario->priv);
  // The timer ends itself once the head is no longer a waiting ASYNC action. As in the engine's
  // source, the field is cleared only if it still names this source, since a later action may have
  // started a timer of its own.
  if (!head || action_state (head.get ()) != TVX_VALIDATE_EXECUTE_ACTION_ASYNC) {
    std::scoped_lock guard (scenario->priv->lock);
    if (scenario->priv->timeout_check_source == g_main_current_source ()) {
      g_source_unref (scenario->priv->timeout_check_source);
      scenario->priv->timeout_check_source = nullptr;
    }
    return G_SOURCE_REMOVE;
  }
  check_async_timeout (scenario.get (), head.get ());
  return G_SOURCE_CONTINUE;
}

/* Takes the source a field of priv holds, under the lock, and destroys it
 * once the lock is released. */
void
destroy_source (TvxValidateScenarioPrivate *priv, GSource *TvxValidateScenarioPrivate::*field) noexcept
{
  GSource *source;
  {
    // Taking the pointer out under the lock makes this caller the one owner of that reference, so
    // two threads that stop the same source cannot both release it. Destroying it outside the lock
    // matters because the destroy notifier runs arbitrary release code.
    std::scoped_lock guard (priv->lock);
    source = std::exchange (priv->*field, nullptr);
  }
  if (source) {
    g_source_destroy (source);
    g_source_unref (source);
  }
}

void
stop_timeout_check (TvxValidateScenarioPrivate *priv) noexcept
{
  destroy_source (priv, &TvxValidateScenarioPrivate::timeout_check_source);
}

void
start_timeout_check (TvxValidateScenario *scenario, TvxValidateAction *action) noexcept
{
  TvxClockTime timeout = action->priv->timeout;
  if (!TVX_CLOCK_TIME_IS_VALID (timeout))
    return;
  // One timer serves the whole scenario, so the one of a former action is ended before a new one
  // is made.
  stop_timeout_check (scenario->priv);
  // The division rounds down and the timeout test is strict, so one millisecond is added: a 2 ms
  // timeout gives a 3 ms timer, whose first tick can already find the limit passed. The minimum
  // keeps a very long timeout from wrapping in the guint that GLib takes.
  guint ms = static_cast<guint> (std::min<TvxClockTime> (timeout / TVX_MSECOND + 1, G_MAXUINT));
  GSource *source = g_timeout_source_new (ms);
  g_source_set_callback (source, timeout_check_cb, weak_box_new (scenario), weak_box_destroy);
  g_source_attach (source, scenario->priv->context);
  std::scoped_lock guard (scenario->priv->lock);
  scenario->priv->timeout_check_source = source;
}

// Reads the state with a zero timeout, so it does not wait for a state change under way. The test
// relies on the state values growing from the lowest state to the highest.
bool
pipeline_state_at_least (TvxElement *pipeline, TvxState state) noexcept
{
  TvxState current = TVX_STATE_VOID_PENDING;
  tvx_element_get_state (pipeline, &current, nullptr, 0);
  return current >= state;
}

/* Evaluates the head action's playback-time expression. */
bool
parse_next_action_playback_time (TvxValidateScenario *scenario) noexcept
{
  // Does nothing when the queue is empty or the head's time is already known, so callers may call
  // it freely whenever a new action may have come to the head.
  ActionPtr action = head_action (scenario->priv);
  if (!action || !action->priv->needs_playback_parsing)
    return true;
  TvxClockTime time = TVX_CLOCK_TIME_NONE;
  // A plain time is read directly; a string is tried as an expression only when that fails,
  // because evaluation needs the scenario's variables and possibly the pipeline.
  if (!tvx_validate_utils_get_clocktime (action->structure, "playback-time", &time)) {
    /* the expression may name the action's repeat or foreach variable */
    set_iteration_variable (scenario, action.get ());
    const GValue *value = tvx_structure_get_value (action->structure, "playback-time");
    if (!value || !G_VALUE_HOLDS_STRING (value)
        || !evaluate_clocktime (scenario, action.get (), g_value_get_string (value), &time))
      tvx_validate_error_structure (action.get (), "Could not parse playback-time in %" TVX_PTR_FORMAT,
                                    action->structure);
  }
  action->playback_time = time;
  // The result is written back as a number and the flag cleared, so the expression is evaluated
  // once. Later examinations compare against the same time even if the variables it named have
  // changed since.
  tvx_structure_set (action->structure, "playback-time", G_TYPE_UINT64, time, nullptr);
  action->priv->needs_playback_parsing = false;
  return true;
}

// Decides whether the head is due, testing in order: no pipeline, just after EOS, pipeline below
// PAUSED, no playback time, and last the position against the playback time in the direction of
// playback. The order matters, since each early answer covers a case in which the position says
// nothing useful.
bool
should_execute_action (TvxValidateScenario *scenario, TvxValidateAction *action, TvxClockTime position,
                       double rate) noexcept
{
  TvxValidateScenarioPrivate *priv = scenario->priv;
  tvx::RefPtr<TvxElement> pipeline = scenario_pipeline (scenario);
  if (!pipeline) {
    TvxValidateActionType *type = find_action_type (action->type);
    // With the pipeline gone, an action is still due if its type declares that it needs none and
    // it has no playback time. The others are reported and refused, since no position will come
    // again for them.
    if (type && !(type->flags & TVX_VALIDATE_ACTION_TYPE_DOESNT_NEED_PIPELINE)) {
      report_action (scenario, action, "scenario::execution-error",
                     "Trying to execute an %s action after the pipeline has been destroyed but the type has not been "
                     "marked as TVX_VALIDATE_ACTION_TYPE_DOESNT_NEED_PIPELINE",
                     action->type);
      return false;
    }
    if (TVX_CLOCK_TIME_IS_VALID (action->playback_time)) {
      tvx::CharPtr text (tvx_structure_to_string (action->structure));
      report_action (scenario, action, "scenario::execution-error",
                     "Trying to execute action %s with playback time %" TVX_TIME_FORMAT
                     " after the pipeline has been destroyed. It is impossible to execute an action with a playback "
                     "time specified after the pipeline has been destroyed",
                     text.get (), TVX_TIME_ARGS (action->playback_time));
      return false;
    }
    scenario_log (LogLevel::Debug, "No pipeline, go and execute action!");
    return true;
  }
  // EOS releases one action whatever its playback time, as playback will not move on to reach it.
  // The flag is cleared at once, so the action after that one is judged by the usual rules again.
  if (priv->got_eos) {
    priv->got_eos = false;
    scenario_log (LogLevel::Debug, "Just got EOS go and execute next action!");
    return true;
  }
  if (!pipeline_state_at_least (pipeline.get (), TVX_STATE_PAUSED)) {
    scenario_log (LogLevel::Debug, "Pipeline not even in paused, just executing actions");
    return true;
  }
  if (!TVX_CLOCK_TIME_IS_VALID (action->playback_time)) {
    scenario_log (LogLevel::Debug, "No timing info, executing action");
    return true;
  }
  /* an unknown position cannot have reached a time */
  if (!TVX_CLOCK_TIME_IS_VALID (position))
    return false;
  // Playback forwards waits while the position is before the time, playback backwards while it is
  // after it. With a playback time of 5 s, a position of 4.9 s waits at rate 1 and is due at rate
  // -1. A rate of 0 passes both tests, so the action is due.
  if (rate > 0 && position < action->playback_time) {
    scenario_log (LogLevel::Log, "positive rate and position %" TVX_TIME_FORMAT " < playback_time %" TVX_TIME_FORMAT,
                  TVX_TIME_ARGS (position), TVX_TIME_ARGS (action->playback_time));
    return false;
  }
  if (rate < 0 && position > action->playback_time) {
    scenario_log (LogLevel::Log, "negative rate and position %" TVX_TIME_FORMAT " < playback_time %" TVX_TIME_FORMAT,
                  TVX_TIME_ARGS (position), TVX_TIME_ARGS (action->playback_time));
    return false;
  }
  return true;
}

/* The position checks of an examination without message. */
void
check_position (TvxValidateScenario *scenario, TvxValidateAction *action, TvxClockTime position,
                double *rate) noexcept
{
  TvxValidateScenarioPrivate *priv = scenario->priv;
  /* an unknown position is in no segment and at no seek position */
  bool known = TVX_CLOCK_TIME_IS_VALID (position);
  if (priv->ignore_invalid_positions) {
    scenario_log (LogLevel::Debug, "Ignoring invalid position");
  } else if (known) {
    // The tolerance is taken off without going below zero, because the times are unsigned. A start
    // of 2 s and a tolerance of 0.1 s give 1.9 s; a start of 0.05 s gives 0 instead of wrapping.
    TvxClockTime start_tol = priv->segment_start > priv->seek_pos_tol ? priv->segment_start - priv->seek_pos_tol : 0;
    TvxClockTime stop_tol = TVX_CLOCK_TIME_IS_VALID (priv->segment_stop) ? priv->segment_stop + priv->seek_pos_tol
                                                                         : TVX_CLOCK_TIME_NONE;
    // The upper bound applies to every known position when the segment has a stop. The lower bound
    // applies only after an accurate seek in time format, since other seeks may land before the
    // requested start. A segment from 2 s to 5 s with 0.1 s tolerance has 5.2 s reported, and 1.8
    // s only after an accurate seek.
    if ((TVX_CLOCK_TIME_IS_VALID (stop_tol) && position > stop_tol)
        || ((priv->seek_flags & TVX_SEEK_FLAG_ACCURATE) && priv->seek_format == TVX_FORMAT_TIME
            && position < start_tol))
      report_action (scenario, action, "query::position-out-of-segment",
                     "Current position %" TVX_TIME_FORMAT " not in the expected range [%" TVX_TIME_FORMAT
                     " -- %" TVX_TIME_FORMAT,
                     TVX_TIME_ARGS (position), TVX_TIME_ARGS (start_tol), TVX_TIME_ARGS (stop_tol));
  }
  tvx::RefPtr<TvxElement> pipeline = scenario_pipeline (scenario);
  if (!pipeline) {
    scenario_log (LogLevel::Info, "No pipeline set anymore");
    return;
  }
  // The caller's rate is replaced only when the pipeline answers the segment query. Otherwise the
  // value it came in with, 1.0 from the engine, stays and playback counts as forward.
  TvxQuery *query = tvx_query_new_segment (TVX_FORMAT_DEFAULT);
  if (tvx_element_query (pipeline.get (), query))
    tvx_query_parse_segment (query, rate, nullptr, nullptr, nullptr);
  tvx_query_unref (query);

  if (known && priv->seeked_in_pause && (priv->seek_flags & TVX_SEEK_FLAG_ACCURATE)
      && priv->seek_format == TVX_FORMAT_TIME && *rate > 0) {
    // The distance is taken in whichever order is positive, again because the times are unsigned.
    // It is measured from the segment start, which the segment handling set to the start the seek
    // asked for.
    TvxClockTime diff = position > priv->segment_start ? position - priv->segment_start : priv->segment_start - position;
    if (diff > priv->seek_pos_tol) {
      // Clearing the flag before the report makes a wrong position after a paused seek show up
      // once, not at each poll of the engine while the pipeline stays paused.
      priv->seeked_in_pause = false;
      report_action (scenario, action, "event::seek-result-position-wrong",
                     "Reported position after accurate seek in PAUSED state should be exactly what the user asked "
                     "for. Position %" TVX_TIME_FORMAT " is not not the expected one:  %" TVX_TIME_FORMAT,
                     TVX_TIME_ARGS (position), TVX_TIME_ARGS (priv->segment_start));
    }
  }
}

/* Whether `a` waits for a message of the type of `message`, at no playback time. */
bool
waits_for_message (TvxValidateAction *a, TvxMessage *message) noexcept
{
  // An action with a playback time, or with a time expression not evaluated yet, is left out: its
  // time decides when it is due. The message type is compared by its name, which is what the
  // scenario text holds.
  const char *on_message = tvx_structure_get_string (a->structure, "on-message");
  return on_message && !TVX_CLOCK_TIME_IS_VALID (a->playback_time) && !a->priv->needs_playback_parsing
         && strcmp (on_message, tvx_message_type_get_name (TVX_MESSAGE_TYPE (message))) == 0;
}

/* An action that runs on a message is usually after one that causes it (a
 * segment seek, then a seek on its SEGMENT_DONE). The message may come while
 * that action still runs (a demuxer ends a segment into its queues long
 * before the flushing seek's preroll is announced): it is kept for the
 * action behind, which takes it when it comes to the head. */
void
keep_early_message (TvxValidateScenarioPrivate *priv, TvxMessage *message) noexcept
{
  std::scoped_lock guard (priv->lock);
  // Two actions are the least that make sense here: one that still runs at the head and the one
  // behind it that waits for the message. If the head has not started or has finished, the engine
  // itself deals with the message.
  if (priv->actions.size () < 2)
    return;
  TvxValidateAction *head = priv->actions.front ().get ();
  TvxValidateActionReturn state = action_state (head);
  if (state != TVX_VALIDATE_EXECUTE_ACTION_ASYNC && state != TVX_VALIDATE_EXECUTE_ACTION_IN_PROGRESS)
    return;
  if (!waits_for_message (std::next (priv->actions.begin ())->get (), message))
    return;
  // One message is kept at a time; a newer one of the awaited type replaces it and the older
  // reference is released.
  if (priv->early_message)
    tvx_message_unref (priv->early_message);
  priv->early_message = tvx_message_ref (message);
}

/* (transfer full) (nullable) the kept message, if `a` waits for it */
tvx::RefPtr<TvxMessage>
take_early_message (TvxValidateScenarioPrivate *priv, TvxValidateAction *a) noexcept
{
  // Gives the kept message away just when this action waits for its type, and leaves it in place
  // otherwise. The reference moves to the caller and the field is emptied, so the same message
  // cannot start two actions.
  std::scoped_lock guard (priv->lock);
  if (!priv->early_message || !waits_for_message (a, priv->early_message))
    return {};
  tvx::RefPtr<TvxMessage> message = tvx::take_ref (priv->early_message);
  priv->early_message = nullptr;
  return message;
}

/* Examines the head action once: executes it when it is due, or waits; chains of
 * completions are looped by the caller. */
gboolean
examine_next_action (TvxValidateScenario *scenario, TvxMessage *message) noexcept
{
  TvxValidateScenarioPrivate *priv = scenario->priv;
  // Both guards come before the queue is looked at. Running an action during buffering or in the
  // middle of a state change would act on a pipeline that has not settled; the bus handler clears
  // these flags and runs the engine again right after. TRUE keeps an existing source polling
  // meanwhile.
  if (priv->buffering) {
    scenario_log (LogLevel::Debug, "Buffering not executing any action");
    return TRUE;
  }
  if (priv->changing_state || priv->needs_async_done) {
    scenario_log (LogLevel::Debug, "Changing state, not executing any action");
    return TRUE;
  }
  ActionPtr action = head_action (priv);
  if (!action) {
    // An empty queue may still have non-blocking or on-addition actions outstanding, so whether
    // the scenario is over is decided over all the lists and not here.
    check_scenario_is_done (scenario);
    return TRUE;
  }
  TvxValidateAction *a = action.get ();
  bool run_now = false;
  /* only an action not started yet runs early: one that runs or ran is left alone */
  if (message && TVX_MESSAGE_TYPE (message) == TVX_MESSAGE_EOS && TVX_CLOCK_TIME_IS_VALID (a->playback_time)
      && action_state (a) == TVX_VALIDATE_EXECUTE_ACTION_NONE) {
    report_action (scenario, a, "scenario::action-ended-early",
                   "Got EOS before action playback time %" TVX_TIME_FORMAT, TVX_TIME_ARGS (a->playback_time));
    // Skips the checks of state, message and position below: after EOS the position would never
    // get to this playback time, so waiting for it would hang the scenario.
    run_now = true;
  }

  TvxClockTime position = TVX_CLOCK_TIME_NONE;
  double rate = 1.0;
  if (!run_now) {
    // Sorts the head by its state. One that succeeded or runs is left to its completion, and an
    // ASYNC one is only checked against its timeout. One that has not started goes on to the tests
    // below, and the failed states end up in the default branch.
    switch (action_state (a)) {
    case TVX_VALIDATE_EXECUTE_ACTION_OK:
    case TVX_VALIDATE_EXECUTE_ACTION_IN_PROGRESS:
      return TRUE;
    case TVX_VALIDATE_EXECUTE_ACTION_ASYNC:
      check_async_timeout (scenario, a);
      return TRUE;
    case TVX_VALIDATE_EXECUTE_ACTION_NONE:
    case TVX_VALIDATE_EXECUTE_ACTION_NON_BLOCKING:
      break;
    default:
      /* a failed action whose completion is not under way is finished here */
      if (!a->priv->pending_set_done.load ())
        tvx_validate_action_set_done (a);
      return TRUE;
    }

    tvx::RefPtr<TvxMessage> early;
    // A message that came while the former action was still running is used as if it arrived now.
    // It is looked for only when this examination brought none of its own.
    if (!message && (early = take_early_message (priv, a)))
      message = early.get ();
    if (message) {
      // In an examination with a message, the head runs only if it asked for exactly that message
      // type. A timed action without on-message is therefore left for the polling source, which
      // compares positions.
      const char *on_message = tvx_structure_get_string (a->structure, "on-message");
      if (!on_message || strcmp (on_message, tvx_message_type_get_name (TVX_MESSAGE_TYPE (message))) != 0)
        return TRUE;
    } else {
      // The reverse case: an untimed action that waits for a message must not be started by a
      // poll.
      if (tvx_structure_has_field (a->structure, "on-message") && !TVX_CLOCK_TIME_IS_VALID (a->playback_time)
          && !a->priv->needs_playback_parsing)
        return TRUE;
      if (a->priv->needs_playback_parsing) {
        tvx::RefPtr<TvxElement> pipeline = scenario_pipeline (scenario);
        // A time expression may depend on values known only once the pipeline has prerolled, so it
        // is evaluated when the scenario's own parsing flag has been cleared, which ASYNC_DONE
        // does, or when the pipeline is at least PAUSED.
        if (!priv->needs_playback_parsing || (pipeline && pipeline_state_at_least (pipeline.get (), TVX_STATE_PAUSED)))
          parse_next_action_playback_time (scenario);
      }
      // False here means that the position is needed and not known yet, or that the pipeline is
      // gone; the head stays where it is and the next poll asks again.
      if (!scenario_get_position (scenario, a, &position))
        return TRUE;
      scenario_log (LogLevel::Log, "Current position: %" TVX_TIME_FORMAT, TVX_TIME_ARGS (position));
      check_position (scenario, a, position, &rate);
    }
    if (!should_execute_action (scenario, a, position, rate)) {
      // The examination may have been started by a message or a completion with no source running.
      // Without a source nothing would look at the position again, and a timed action would never
      // become due.
      add_execute_actions_gsource (scenario);
      return TRUE;
    }
  }

  scenario_log (LogLevel::Debug, "Executing %" TVX_PTR_FORMAT " at %" TVX_TIME_FORMAT, a->structure,
                TVX_TIME_ARGS (position));
  priv->seeked_in_pause = false;
  {
    /* what the head's run brought about is over once the next one runs */
    std::scoped_lock guard (priv->lock);
    if (priv->early_message) {
      tvx_message_unref (priv->early_message);
      priv->early_message = nullptr;
    }
  }
  // Leaves in the structure the condition that started the run: a run on a message drops the
  // playback time, any other run drops on-message.
  tvx_structure_remove_field (a->structure, message ? "playback-time" : "on-message");
  TvxValidateActionType *type = find_action_type (a->type);
  if (!type) {
    // The error state has to be set before the completion, which reads the state to choose between
    // reporting a failure and going on quietly.
    set_action_state (a, TVX_VALIDATE_EXECUTE_ACTION_ERROR);
    tvx_validate_action_set_done (a);
    return TRUE;
  }
  int res = tvx_validate_execute_action (type, a);
  int expected = TVX_VALIDATE_EXECUTE_ACTION_IN_PROGRESS;
  // The execute function may complete its action itself, directly or from another thread, so the
  // state is read again before the result is stored. DONE must stay as it is: overwriting it would
  // turn a finished action back into a pending one.
  TvxValidateActionReturn before = action_state (a);
  if (before == TVX_VALIDATE_EXECUTE_ACTION_DONE)
    return TRUE; /* it completed while it executed */
  if (before == TVX_VALIDATE_EXECUTE_ACTION_IN_PROGRESS)
    a->priv->state.compare_exchange_strong (expected, res);
  else
    set_action_state (a, res);

  switch (res) {
  case TVX_VALIDATE_EXECUTE_ACTION_NON_BLOCKING: {
    {
      std::scoped_lock guard (priv->lock);
      // The action is looked up again, not taken from the front, because its execute function may
      // have inserted, replaced or completed actions. If it is no longer in the queue it is not
      // added to the running list either.
      auto it = std::find_if (priv->actions.begin (), priv->actions.end (),
                              [a] (const ActionPtr &p) { return p.get () == a; });
      if (it != priv->actions.end ()) {
        priv->non_blocking_running_actions.push_back (std::move (*it));
        priv->actions.erase (it);
      }
    }
    // A non-blocking action does not hold up the queue: the next one is due for examination at
    // once, or at the next dispatch when the scenario runs on idle.
    return execute_next_or_restart_looping (scenario);
  }
  case TVX_VALIDATE_EXECUTE_ACTION_IN_PROGRESS:
    return TRUE;
  case TVX_VALIDATE_EXECUTE_ACTION_ASYNC:
    scenario_log (LogLevel::Debug, "Remove source, waiting for action to be done.");
    remove_execute_actions_gsource (scenario);
    // The action may have completed on another thread since it returned ASYNC; a timer is started
    // only while it really waits. FALSE then ends the polling, and the completion starts the
    // engine again.
    if (action_state (a) == TVX_VALIDATE_EXECUTE_ACTION_ASYNC)
      start_timeout_check (scenario, a);
    return FALSE;
  default:
    // Covers synchronous results, good and bad alike. On the scenario's own thread the completion
    // usually runs inside this call; it takes the action off the queue and sets chain_pending, so
    // the caller's loop examines the next one.
    tvx_validate_action_set_done (a);
    return TRUE;
  }
}

/* Completions during the examination are queued (chain_pending) and the
 * next action examined in this loop: a long run of synchronous actions
 * never grows the stack. */
gboolean
execute_next_action_full (TvxValidateScenario *scenario, TvxMessage *message) noexcept
{
  TvxValidateScenarioPrivate *priv = scenario->priv;
  // Counts nested entries. An action's execute function can get back into the engine through a
  // completion; only the outermost run, at depth 1, loops. Ten synchronous actions in a row thus
  // make ten turns of this loop at the same stack depth.
  priv->engine_depth++;
  gboolean keep;
  do {
    priv->chain_pending = false;
    keep = examine_next_action (scenario, message);
    // A message serves the first examination only. The action that comes to the head after it must
    // wait for a message of its own, or find one that was kept early.
    message = nullptr;
  } while (priv->chain_pending && priv->engine_depth == 1);
  priv->engine_depth--;
  return keep;
}

void
check_scenario_is_done (TvxValidateScenario *scenario) noexcept
{
  TvxValidateScenarioPrivate *priv = scenario->priv;
  bool done = true;
  {
    std::scoped_lock guard (priv->lock);
    // The scenario is over when the three lists hold nothing but optional actions. An on-addition
    // action whose element never appeared therefore keeps it open unless it is marked optional.
    for (const ActionList *list : { &priv->actions, &priv->non_blocking_running_actions, &priv->on_addition_actions })
      for (const ActionPtr &a : *list)
        if (!a->priv->optional) {
          done = false;
          break;
        }
  }
  // Emitted after the lock is released, so a handler may call functions that take it. The signal
  // comes again at each later call while nothing mandatory is left, for instance when a poll finds
  // the queue empty.
  if (done)
    g_signal_emit (scenario, signals[SIGNAL_DONE], 0);
}

// Removes the first entry that is this very action, compared by address, and tells whether there
// was one. The list's reference goes with it, so the caller needs one of its own if it goes on
// using the action. The caller holds the lock.
bool
remove_from (ActionList &list, TvxValidateAction *action) noexcept
{
  auto it = std::find_if (list.begin (), list.end (), [action] (const ActionPtr &p) { return p.get () == action; });
  if (it == list.end ())
    return false;
  list.erase (it);
  return true;
}

gboolean
action_set_done_cb (gpointer data) noexcept
{
  action_set_done_now (static_cast<TvxValidateAction *> (data));
  return G_SOURCE_REMOVE;
}

/* The completion on the scenario's context. */
void
action_set_done_now (TvxValidateAction *action) noexcept
{
  ScenarioPtr scenario = action_scenario (action);
  // The pending flag makes the completion run once. When the end-of-stream handling has completed
  // an action ahead of its queued callback, that callback finds the flag cleared and returns here.
  if (!scenario || !action->priv->pending_set_done.load ())
    return;
  TvxValidateScenarioPrivate *priv = scenario->priv;
  TvxValidateActionPrivate *apriv = action->priv;
  apriv->execution_duration = elapsed_since (apriv->execution_time);

  if (remote_is_connected ()) {
    JsonBuilder *builder = json_builder_new ();
    json_builder_begin_object (builder);
    json_builder_set_member_name (builder, "type");
    json_builder_add_string_value (builder, "action-done");
    json_builder_set_member_name (builder, "action-type");
    json_builder_add_string_value (builder, action->type);
    json_builder_set_member_name (builder, "execution-duration");
    json_builder_add_double_value (builder, static_cast<double> (apriv->execution_duration) / TVX_SECOND);
    json_builder_end_object (builder);
    remote_send (json_builder_get_root (builder));
    g_object_unref (builder);
  }
  // Cleared before the lists and the signal are handled, so that a new completion of the same
  // action started from there does not trip the assertion in tvx_validate_action_set_done.
  apriv->pending_set_done.store (false);

  /* keep the action alive while the lists let it go */
  ActionPtr hold = tvx::make_ref (action);
  TvxValidateActionReturn state = action_state (action);
  switch (state) {
  case TVX_VALIDATE_EXECUTE_ACTION_ERROR:
    report_action (scenario.get (), action, "scenario::execution-error", "Action %s failed", action->type);
    [[fallthrough]];
  case TVX_VALIDATE_EXECUTE_ACTION_OK:
  case TVX_VALIDATE_EXECUTE_ACTION_ASYNC:
  case TVX_VALIDATE_EXECUTE_ACTION_ERROR_REPORTED:
  case TVX_VALIDATE_EXECUTE_ACTION_IN_PROGRESS:
  case TVX_VALIDATE_EXECUTE_ACTION_NONE: {
    {
      std::scoped_lock guard (priv->lock);
      // Removal comes before the done check, since this action would otherwise count as
      // outstanding, and before the playback time is parsed, since that looks at the new head.
      remove_from (priv->actions, action);
    }
    stop_timeout_check (priv);
    check_scenario_is_done (scenario.get ());
    parse_next_action_playback_time (scenario.get ());
    scenario_log (LogLevel::Debug, "Action %" TVX_PTR_FORMAT " is DONE now executing next", action->structure);
    break;
  }
  default: {
    /* a completion that raced the move into the running list */
    std::scoped_lock guard (priv->lock);
    remove_from (priv->non_blocking_running_actions, action);
    break;
  }
  }

  std::string repeats;
  if (action->n_repeats)
    repeats = "[" + std::to_string (action->repeat) + "/" + std::to_string (action->n_repeats) + "]";
  // An action that came from another structure is named after that main structure, so the line
  // shows the name the scenario's author wrote.
  const char *name = apriv->main_structure ? tvx_structure_get_name (apriv->main_structure) : action->type;
  // The indentation follows the nesting level: level 1 gives a width of 1, level 2 a width of 3.
  // At level 0 the width is -1, which printf takes as left-aligned in 1 column, so one space is
  // printed there too.
  tvx_validate_printf (nullptr, "%*c\u21e8 Action `%s` at %s:%d done '%s' %s (duration: %" TVX_TIME_FORMAT ")\n\n",
                       2 * apriv->subaction_level - 1, ' ', name, tvx::str_or_null (action->filename), action->lineno,
                       tvx_validate_action_return_get_name (state), repeats.c_str (),
                       TVX_TIME_ARGS (apriv->execution_duration));
  // The signal goes out before the state becomes DONE, so a handler can still read how the action
  // ended. The engine goes on last, after the handlers have seen this action and its final state
  // is stored.
  g_signal_emit (scenario.get (), signals[SIGNAL_ACTION_DONE], 0, action);
  set_action_state (action, TVX_VALIDATE_EXECUTE_ACTION_DONE);
  execute_next_or_restart_looping (scenario.get ());
}

/* ---- the bus ---- */

SinkInformation *
find_sink (TvxValidateScenarioPrivate *priv, TvxObject *element) noexcept
{
  for (auto &info : priv->sinks)
    if (TVX_OBJECT (info.sink.get ()) == element)
      return &info;
  return nullptr;
}

// Forgets what was learnt from segments and seeks when the pipeline goes down to READY. A sequence
// number of 0 means that a sink has announced no segment yet, so the seek matching starts over
// when all sinks have sent new ones. The list of seeks itself is kept.
void
scenario_reset (TvxValidateScenarioPrivate *priv) noexcept
{
  std::scoped_lock guard (priv->lock);
  for (auto &info : priv->sinks) {
    info.segment_seqnum = 0;
    tvx_segment_init (&info.segment, TVX_FORMAT_UNDEFINED);
  }
  priv->current_seek = 0;
  priv->current_seek_action = nullptr;
  priv->current_seek_flushing = false;
  priv->current_seqnum = 0;
}

/* The current seek is a flushing one whose action still waits. */
bool
flushing_seek_pending (TvxValidateScenarioPrivate *priv, ActionPtr *action) noexcept
{
  std::scoped_lock guard (priv->lock);
  if (!priv->current_seek || !priv->current_seek_flushing || !priv->current_seek_action)
    return false;
  // The current action is held as a bare pointer and may be stale, so it is compared but not used.
  // The owning reference comes from the seek record that has both the same sequence number and the
  // same action.
  for (auto &seek : priv->seeks) {
    if (seek.seqnum != priv->current_seek || seek.action.get () != priv->current_seek_action)
      continue;
    // A flushing seek that was already completed, or whose execute function has not returned ASYNC
    // yet, is not pending. Callers rely on this to avoid completing it a second time.
    if (action_state (seek.action.get ()) != TVX_VALIDATE_EXECUTE_ACTION_ASYNC)
      return false;
    if (action)
      *action = tvx::make_ref (seek.action.get ());
    return true;
  }
  return false;
}

void
complete_state_action_if_head (TvxValidateScenario *scenario) noexcept
{
  ActionPtr head = head_action (scenario->priv);
  /* only the action that waits for the state change completes with it */
  if (head && action_sets_state (head.get ()) && action_state (head.get ()) == TVX_VALIDATE_EXECUTE_ACTION_ASYNC
      && !head->priv->pending_set_done.load ())
    tvx_validate_action_set_done (head.get ());
}

void
handle_segment_message (TvxValidateScenario *scenario, TvxMessage *message) noexcept
{
  TvxValidateScenarioPrivate *priv = scenario->priv;
  ActionPtr to_complete;
  {
    std::scoped_lock guard (priv->lock);
    SinkInformation *info = find_sink (priv, TVX_MESSAGE_SRC (message));
    // Messages from elements that are not tracked sinks are ignored, as their segments say nothing
    // about what is shown.
    if (!info)
      return;
    tvx::CharPtr name (tvx_object_get_name (TVX_OBJECT (info->sink.get ())));
    scenario_log (LogLevel::Debug, "Got segment update for %s", name.get ());
    info->segment_seqnum = TVX_MESSAGE_SEQNUM (message);
    const GValue *value = tvx_structure_get_value (tvx_message_get_structure (message), "segment");
    g_assert (value != nullptr);
    tvx_segment_copy_into (static_cast<const TvxSegment *> (g_value_get_boxed (value)), &info->segment);

    guint32 next_seqnum = priv->seeks.empty () ? 0 : priv->seeks.front ().seqnum;
    scenario_log (LogLevel::Debug, "next_seqnum %u", next_seqnum);
    bool identical = true, transitioning = false;
    guint32 seqnum = 0;
    for (auto &sink : priv->sinks) {
      scenario_log (LogLevel::Log, "seqnum:%u segment:%" TVX_SEGMENT_FORMAT, sink.segment_seqnum, &sink.segment);
      // One sink without a segment ends the evaluation: sequence numbers can be compared only when
      // every tracked sink has announced one. Sinks whose segment is not in time format are
      // skipped below and take no part in the comparison.
      if (sink.segment_seqnum == 0)
        return;
      if (sink.segment.format != TVX_FORMAT_TIME)
        continue;
      // Sinks do not switch at the same moment. With current number 40 and a seek numbered 42,
      // sinks at 42 and 40 differ, but both numbers are expected, so this counts as a transition
      // and not as an error.
      if (sink.segment_seqnum == priv->current_seqnum || sink.segment_seqnum == next_seqnum)
        transitioning = true;
      if (!seqnum)
        seqnum = sink.segment_seqnum;
      else if (sink.segment_seqnum != seqnum)
        identical = false;
    }
    scenario_log (LogLevel::Fixme, "All sinks have valid segment. identical_seqnum:%d transitioning:%d seqnum:%u (current:%u) seeks:%p",
                  identical, transitioning, seqnum, priv->current_seqnum, static_cast<void *> (&priv->seeks));
    if (identical && seqnum) {
      SeekInformation *found = nullptr;
      for (auto &seek : priv->seeks)
        if (seek.seqnum == seqnum)
          found = &seek;
      // The parameters are taken over once per seek, on the first agreement of the sinks on its
      // number. Repeated segments with the same number leave them alone. A start or stop that the
      // seek did not set keeps its former value.
      if (found && found->seqnum != priv->current_seek) {
        scenario_log (LogLevel::Debug, "Found a corresponding seek !");
        if (found->start_type == TVX_SEEK_TYPE_SET)
          priv->segment_start = static_cast<TvxClockTime> (found->start);
        if (found->stop_type == TVX_SEEK_TYPE_SET)
          priv->segment_stop = static_cast<TvxClockTime> (found->stop);
        if (priv->target_state == TVX_STATE_PAUSED)
          priv->seeked_in_pause = true;
        // A seek without flush is complete once its segment has reached all the sinks. A flushing
        // one also prerolls again, so its action waits for the state change or ASYNC_DONE instead.
        if (!(found->flags & TVX_SEEK_FLAG_FLUSH))
          to_complete = tvx::make_ref (found->action.get ());
      }
      priv->current_seek = found ? found->seqnum : 0;
      priv->current_seek_action = found ? found->action.get () : nullptr;
      priv->current_seek_flushing = found && (found->flags & TVX_SEEK_FLAG_FLUSH);
      priv->current_seqnum = seqnum;
    } else if (!identical && !transitioning && !priv->current_seek && !priv->seeks.empty ()) {
      report_scenario (scenario, "event::seek-invalid_seqnum", "Not all segments from a given seek have the same seqnum");
    }
  }
  // Done after the lock is released because tvx_validate_action_set_done takes that lock itself.
  // The flag is tested first since completing an action twice is an assertion failure there.
  if (to_complete && action_state (to_complete.get ()) == TVX_VALIDATE_EXECUTE_ACTION_ASYNC
      && !to_complete->priv->pending_set_done.load ())
    tvx_validate_action_set_done (to_complete.get ());
}

// Ends the scenario after EOS or after an error that is not allowed. Completions already on their
// way are finished first, then a generated stop action runs, unless an action that waits for a
// message has successors which still deserve their turn.
void
end_of_scenario (TvxValidateScenario *scenario, TvxMessage *message, bool after_eos) noexcept
{
  TvxValidateScenarioPrivate *priv = scenario->priv;
  g_mutex_lock (&scenario->eos_handling_lock);
  /* the completions below must not run the next actions from inside this
   * handling: the generated stop decides what becomes of them */
  priv->engine_depth++;
  // Works on references copied out of the queue, because each completion erases its action from
  // the queue and takes the lock again.
  std::vector<ActionPtr> pending;
  {
    std::scoped_lock guard (priv->lock);
    for (auto &a : priv->actions)
      pending.push_back (tvx::make_ref (a.get ()));
  }
  for (auto &a : pending)
    if (a->priv->pending_set_done.load ())
      action_set_done_now (a.get ());

  if (after_eos) {
    // Lets the next examined action run whatever its playback time; should_execute_action clears
    // the flag when it uses it.
    priv->got_eos = true;
    bool waiting;
    size_t n;
    {
      std::scoped_lock guard (priv->lock);
      waiting = priv->wait_message_action != nullptr;
      n = priv->actions.size ();
    }
    if (waiting && n > 1) {
      scenario_log (LogLevel::Debug, "Waiting for a message and got a next action to execute, letting it a chance!");
      // Each way out undoes the depth and drops a chain request made by the completions above. No
      // engine loop was running here to serve that request; the bus handler runs the engine itself
      // after this returns.
      priv->engine_depth--;
      priv->chain_pending = false;
      g_mutex_unlock (&scenario->eos_handling_lock);
      return;
    }
    check_waiting_for_message (scenario, message);
  }
  {
    std::scoped_lock guard (priv->lock);
    // No seek can be answered by a segment any more. The records own references to their actions,
    // and clearing them lets those actions go.
    priv->seeks.clear ();
    priv->current_seek = 0;
    priv->current_seek_action = nullptr;
  }
  scenario_log (LogLevel::Debug, "Got EOS; generate 'stop' action");
  if (TvxValidateActionType *stop_type = find_action_type ("stop")) {
    // The two flags are opposites and tell the stop action why it was generated: after EOS the
    // first is true, after an error the second.
    StructurePtr structure (tvx_structure_new ("stop", "generated-after-eos", G_TYPE_BOOLEAN, after_eos,
                                               "generated-after-error", G_TYPE_BOOLEAN, !after_eos, nullptr));
    ActionPtr stop (tvx_validate_action_new (scenario, stop_type, structure.get (), FALSE));
    // Executed directly without going through the queue, so it runs even though other actions are
    // still waiting there.
    tvx_validate_execute_action (stop_type, stop.get ());
  }
  priv->engine_depth--;
  priv->chain_pending = false;
  g_mutex_unlock (&scenario->eos_handling_lock);
}

void
handle_state_changed (TvxValidateScenario *scenario, TvxElement *pipeline, TvxMessage *message) noexcept
{
  TvxValidateScenarioPrivate *priv = scenario->priv;
  // Every element in the pipeline posts state changes; only the pipeline's own tell that the whole
  // of it has changed.
  if (TVX_MESSAGE_SRC (message) != TVX_OBJECT (pipeline))
    return;
  TvxState old_state, new_state, pending;
  tvx_message_parse_state_changed (message, &old_state, &new_state, &pending);
  if (old_state == TVX_STATE_PAUSED && new_state == TVX_STATE_READY)
    scenario_reset (priv);
  ActionPtr seek_action;
  // No pending state means the pipeline has settled. After a flushing seek this is the end of the
  // new preroll, which is what the seek action waits for.
  if (pending == TVX_STATE_VOID_PENDING && flushing_seek_pending (priv, &seek_action)
      && !seek_action->priv->pending_set_done.load ())
    tvx_validate_action_set_done (seek_action.get ());
  if (priv->changing_state && new_state == priv->target_state) {
    // The flag blocks the engine, so it is cleared as soon as the target is reached. The action
    // that asked for the state completes here only if nothing else is pending; otherwise
    // ASYNC_DONE completes it.
    priv->changing_state = false;
    if (pending == TVX_STATE_VOID_PENDING)
      complete_state_action_if_head (scenario);
  }
  // Starts the engine on the last upward step into the target state, the one from the state value
  // just below it. For ordinary scenarios this is where execution begins, as scenario_new starts a
  // source only for those that handle states or have NULL as target.
  if (old_state == priv->target_state - 1 && new_state == priv->target_state)
    add_execute_actions_gsource (scenario);
  // The latency is checked on each arrival in PLAYING, in addition to the check on LATENCY
  // messages.
  if (new_state == TVX_STATE_PLAYING)
    scenario_check_latency (scenario, pipeline);
}

// Runs on the scenario's context for each bus message. The message first updates the engine's
// flags and completes the actions it answers; then it is offered to a waiting action, kept if it
// came early, and given to the engine as a possible start condition.
void
handle_bus_message (TvxValidateScenario *scenario, TvxMessage *message) noexcept
{
  TvxValidateScenarioPrivate *priv = scenario->priv;
  tvx::RefPtr<TvxElement> pipeline = scenario_pipeline (scenario);
  if (!pipeline) {
    scenario_log (LogLevel::Error, "No pipeline set anymore!");
    return;
  }
  scenario_log (LogLevel::Log, "message %" TVX_PTR_FORMAT, message);
  switch (TVX_MESSAGE_TYPE (message)) {
  case TVX_MESSAGE_STATE_CHANGED:
    handle_state_changed (scenario, pipeline.get (), message);
    break;
  case TVX_MESSAGE_EOS:
    if (priv->ignore_eos) {
      scenario_log (LogLevel::Info, "Got EOS but ignoring it!");
      break;
    }
    end_of_scenario (scenario, message, true);
    break;
  case TVX_MESSAGE_ERROR:
    if (!priv->allow_errors) {
      end_of_scenario (scenario, message, false);
      break;
    }
    scenario_log (LogLevel::Info, "Got error but ignoring it!");
    if (priv->needs_async_done || priv->changing_state) {
      // An allowed error can leave a state change that will never finish. The head is reported and
      // completed and both flags are cleared, as the engine would otherwise refuse every further
      // action.
      if (ActionPtr head = head_action (priv)) {
        report_action (scenario, head.get (), "scenario::execution-error",
                       "Error message happened while executing action");
        if (!head->priv->pending_set_done.load ())
          tvx_validate_action_set_done (head.get ());
      }
      priv->needs_async_done = false;
      priv->changing_state = false;
    }
    break;
  case TVX_MESSAGE_BUFFERING: {
    // The starting value of 100 means no buffering. A report of 99 stops the engine, and the next
    // 100 lets it go on.
    gint percent = 100;
    tvx_message_parse_buffering (message, &percent);
    priv->buffering = percent != 100;
    break;
  }
  case TVX_MESSAGE_ASYNC_DONE: {
    ActionPtr seek_action;
    if (flushing_seek_pending (priv, &seek_action)) {
      /* the state change that follows may already be over, and then no
       * message tells of it */
      TvxState state = TVX_STATE_VOID_PENDING, pending = TVX_STATE_VOID_PENDING;
      // The zero timeout only asks for the present state. If a change is still under way the seek
      // is left pending, and the pipeline's state-changed message completes it.
      if (tvx_element_get_state (pipeline.get (), &state, &pending, 0) == TVX_STATE_CHANGE_SUCCESS
          && pending == TVX_STATE_VOID_PENDING && !seek_action->priv->pending_set_done.load ())
        tvx_validate_action_set_done (seek_action.get ());
    } else {
      if (priv->needs_async_done) {
        priv->needs_async_done = false;
        // When a state change is still awaited, the state-changed handling completes the action;
        // doing it here too would let the next action run before the target state is reached.
        if (!priv->changing_state)
          complete_state_action_if_head (scenario);
      }
    }
    if (priv->needs_playback_parsing) {
      // After preroll, values such as the duration can be asked for, so a head with a time
      // expression is evaluated now. The flag is cleared first and stays off: later actions are
      // parsed as they come to the head.
      priv->needs_playback_parsing = false;
      parse_next_action_playback_time (scenario);
    }
    add_execute_actions_gsource (scenario);
    break;
  }
  case TVX_MESSAGE_LATENCY:
    scenario_check_latency (scenario, pipeline.get ());
    break;
  case TVX_MESSAGE_QOS: {
    // The largest unsigned value stands for no answer, so the last known count is kept when the
    // message carries none.
    guint64 dropped = static_cast<guint64> (-1);
    tvx_message_parse_qos_stats (message, nullptr, nullptr, &dropped);
    if (dropped != static_cast<guint64> (-1))
      priv->dropped = static_cast<int> (dropped);
    break;
  }
  case TVX_MESSAGE_APPLICATION: {
    const TvxStructure *s = tvx_message_get_structure (message);
    if (s && tvx_structure_has_name (s, "validate-segment"))
      handle_segment_message (scenario, message);
    break;
  }
  case TVX_MESSAGE_STREAMS_SELECTED: {
    TvxValidateAction *pending;
    {
      std::scoped_lock guard (priv->lock);
      // The pointer and its reference are taken out under the lock, so a second STREAMS_SELECTED
      // finds nothing and the switch is checked and completed once.
      pending = priv->pending_switch_track;
      priv->pending_switch_track = nullptr;
    }
    if (pending) {
      ActionPtr action (pending);
      check_streams_selected (scenario, action.get (), message);
      if (!action->priv->pending_set_done.load ())
        tvx_validate_action_set_done (action.get ());
    }
    break;
  }
  default:
    break;
  }
  // This handler's own reference is dropped before any action runs, so it does not keep the
  // pipeline alive while an action lets go of it.
  pipeline.reset ();
  check_waiting_for_message (scenario, message);
  // Must come before the engine runs: it recognises an early message by the head still being busy,
  // and the engine may change the head.
  keep_early_message (priv, message);
  execute_next_action_full (scenario, message);
}

// Carries one bus message to the scenario's context. It owns a reference to both the scenario and
// the message, so neither can vanish while the call waits in the main loop.
struct BusMessageCall {
  ScenarioPtr scenario;
  TvxMessage *message;
};

gboolean
handle_bus_message_cb (gpointer data) noexcept
{
  auto *call = static_cast<BusMessageCall *> (data);
  handle_bus_message (call->scenario.get (), call->message);
  return G_SOURCE_REMOVE;
}

// Called by GLib after the handler has run, whether that was at once or from a source. The
// scenario's reference goes with the deleted object and may be the last one.
void
bus_message_call_free (gpointer data) noexcept
{
  auto *call = static_cast<BusMessageCall *> (data);
  tvx_message_unref (call->message);
  delete call;
}

void
message_cb (TvxBus *, TvxMessage *message, gpointer data) noexcept
{
  ScenarioPtr scenario = weak_box_get (data);
  if (!scenario)
    return;
  // Read before the next statement moves the scenario pointer into the call, after which it is
  // empty here.
  GMainContext *context = scenario->priv->context;
  auto *call = new BusMessageCall{ std::move (scenario), tvx_message_ref (message) };
  // Runs the handler at once when this thread owns the context, and from an idle source otherwise.
  // The order of messages is kept because they share one priority.
  g_main_context_invoke_full (context, G_PRIORITY_DEFAULT_IDLE, handle_bus_message_cb, call, bus_message_call_free);
}

/* ---- elements ---- */

struct BinWatch {
  GWeakRef bin;
  gulong added = 0, removed = 0;
};

void element_added_cb (TvxBin *bin, TvxElement *element, gpointer data) noexcept;
void element_removed_cb (TvxBin *bin, TvxElement *element, gpointer data) noexcept;

// The bins being watched, attached to the scenario as object data. It has a lock of its own
// because bins are added from streaming threads through the element-added signal.
struct ScenarioWatches {
  std::mutex lock;
  std::vector<BinWatch *> bins;
};

ScenarioWatches *
watches_of (TvxValidateScenario *scenario) noexcept
{
  return static_cast<ScenarioWatches *> (g_object_get_data (G_OBJECT (scenario), "tvx-validate-scenario-watches"));
}

void
watch_bin (TvxValidateScenario *scenario, TvxBin *bin) noexcept
{
  ScenarioWatches *watches = watches_of (scenario);
  if (!watches)
    return;
  // Allocated by itself and stored by pointer, since the GWeakRef inside must keep its address
  // when the vector grows.
  auto *watch = new BinWatch ();
  g_weak_ref_init (&watch->bin, bin);
  watch->added = g_signal_connect_data (bin, "element-added", G_CALLBACK (element_added_cb), weak_box_new (scenario),
                                        weak_box_free, GConnectFlags (0));
  watch->removed = g_signal_connect_data (bin, "element-removed", G_CALLBACK (element_removed_cb),
                                          weak_box_new (scenario), weak_box_free, GConnectFlags (0));
  std::scoped_lock guard (watches->lock);
  watches->bins.push_back (watch);
}

void
unwatch_bins (TvxValidateScenario *scenario) noexcept
{
  ScenarioWatches *watches = watches_of (scenario);
  if (!watches)
    return;
  std::vector<BinWatch *> bins;
  {
    std::scoped_lock guard (watches->lock);
    // The list is swapped out and the signals are disconnected without the lock, as disconnecting
    // runs the notifiers that free the weak boxes.
    bins.swap (watches->bins);
  }
  for (BinWatch *watch : bins) {
    // A null here means the bin is already gone, and its handlers went with it.
    if (GObject *bin = static_cast<GObject *> (g_weak_ref_get (&watch->bin))) {
      g_signal_handler_disconnect (bin, watch->added);
      g_signal_handler_disconnect (bin, watch->removed);
      g_object_unref (bin);
    }
    g_weak_ref_clear (&watch->bin);
    delete watch;
  }
}

void iterate_children (TvxValidateScenario *scenario, TvxBin *bin) noexcept;

/* A sink whose ancestors all carry the sink flag up to the top. */
bool
is_tracked_sink (TvxElement *element) noexcept
{
  // An element outside the base sink class is refused first. The walk then follows the parents: a
  // base sink inside a bin without the sink flag is not tracked, because that bin is not an end of
  // the pipeline.
  if (!TVX_IS_BASE_SINK (element))
    return false;
  tvx::RefPtr<TvxObject> current = tvx::make_ref (TVX_OBJECT (element));
  while (TVX_OBJECT_FLAG_IS_SET (current.get (), TVX_ELEMENT_FLAG_SINK)) {
    tvx::RefPtr<TvxObject> parent (tvx_object_get_parent (current.get ()));
    if (!parent)
      return true;
    current = std::move (parent);
  }
  return false;
}

// Handles an element new to the scenario, whether announced by a signal or found by
// iterate_children. It tracks sinks, runs the set-property actions that were waiting for such an
// element, and goes down into bins. It may run on a streaming thread.
void
element_added (TvxValidateScenario *scenario, TvxElement *element) noexcept
{
  TvxValidateScenarioPrivate *priv = scenario->priv;
  /* the actions are collected under the lock and executed after it: an
   * element is often added on a streaming thread, and a property set
   * there may call out anywhere */
  std::vector<ActionPtr> matching;
  {
    std::scoped_lock guard (priv->lock);
    for (const ActionPtr &a : priv->on_addition_actions) {
      TvxValidateAction *action = a.get ();
      if (TVX_CLOCK_TIME_IS_VALID (action->playback_time) || strcmp (action->type, "set-property") != 0)
        break;
      scenario_log (LogLevel::Debug, "Checking action #%d %p (%s)", action->action_number,
                    static_cast<void *> (action), action->type);
      if (tvx_validate_element_matches_target (element, action->structure))
        matching.push_back (tvx::make_ref (action));
    }
    // The lookup prevents a second entry for a sink that is seen both by the signal and by the
    // walk over the children.
    if (is_tracked_sink (element) && !find_sink (priv, TVX_OBJECT (element))) {
      tvx::CharPtr name (tvx_object_get_name (TVX_OBJECT (element)));
      scenario_log (LogLevel::Debug, "Adding %s to list of tracked sinks", name.get ());
      SinkInformation info;
      info.sink = tvx::make_ref (element);
      tvx_segment_init (&info.segment, TVX_FORMAT_UNDEFINED);
      priv->sinks.push_back (std::move (info));
    }
  }
  for (ActionPtr &action : matching) {
    scenario_log (LogLevel::Debug, "Executing set-property action");
    TvxValidateActionType *type = find_action_type (action->type);
    TvxValidateActionReturn res = type ? tvx_validate_execute_action (type, action.get ())
                                       : TVX_VALIDATE_EXECUTE_ACTION_ERROR;
    // A successful action is used up and leaves the list. One that failed, or that has a boolean
    // on-all-instances field, stays and is tried on later elements as well.
    if (res == TVX_VALIDATE_EXECUTE_ACTION_ERROR
        || tvx_structure_has_field_typed (action->structure, "on-all-instances", G_TYPE_BOOLEAN))
      continue;
    std::scoped_lock guard (priv->lock);
    remove_from (priv->on_addition_actions, action.get ());
  }
  if (TVX_IS_BIN (element)) {
    // The bin is watched before its present children are walked: an element added between the two
    // steps is then announced by the signal. In the other order it could be missed by both.
    watch_bin (scenario, TVX_BIN (element));
    iterate_children (scenario, TVX_BIN (element));
  }
}

void
element_added_cb (TvxBin *, TvxElement *element, gpointer data) noexcept
{
  if (ScenarioPtr scenario = weak_box_get (data))
    element_added (scenario.get (), element);
}

void
element_removed_cb (TvxBin *, TvxElement *element, gpointer data) noexcept
{
  ScenarioPtr scenario = weak_box_get (data);
  if (!scenario || !TVX_IS_BASE_SINK (element))
    return;
  TvxValidateScenarioPrivate *priv = scenario->priv;
  std::scoped_lock guard (priv->lock);
  // The entry has to go with the element. A removed sink would send no more segments, and its old
  // sequence number would keep the remaining ones from ever agreeing.
  auto it = std::find_if (priv->sinks.begin (), priv->sinks.end (),
                          [element] (const SinkInformation &i) { return i.sink.get () == element; });
  if (it != priv->sinks.end ()) {
    tvx::CharPtr name (tvx_object_get_name (TVX_OBJECT (element)));
    scenario_log (LogLevel::Debug, "Removing sink information for %s", name.get ());
    priv->sinks.erase (it);
  }
}

void
iterate_children (TvxValidateScenario *scenario, TvxBin *bin) noexcept
{
  /* the iterator holds the bin's lock: elements are handled once it is gone */
  std::vector<tvx::RefPtr<TvxElement>> children = collect_iterator<TvxElement> (tvx_bin_iterate_elements (bin));
  for (auto &child : children)
    element_added (scenario, child.get ());
}

// Brings the pipeline down when the runner stops. It does nothing if the scenario or the pipeline
// is already gone.
void
runner_stopping_cb (TvxValidateRunner *, gpointer data) noexcept
{
  ScenarioPtr scenario = weak_box_get (data);
  if (!scenario)
    return;
  if (tvx::RefPtr<TvxElement> pipeline = scenario_pipeline (scenario.get ()))
    tvx_element_set_state (pipeline.get (), TVX_STATE_NULL);
}

/* ---- loading ---- */

bool
load_structures (TvxValidateScenario *scenario, GList *structures, bool *is_config) noexcept
{
  TvxValidateScenarioPrivate *priv = scenario->priv;
  *is_config = false;
  if (!structures) {
    scenario_log (LogLevel::Info, "No structures provided");
    return false;
  }
  bool ok = true;
  for (GList *l = structures; l && ok; l = l->next) {
    auto *structure = static_cast<TvxStructure *> (l->data);
    if (tvx_structure_has_name (structure, "description") || tvx_structure_has_name (structure, "meta")) {
      gboolean b = FALSE;
      // The getter's result tells whether the field exists and b holds its value, so an absent
      // field leaves the option as it was.
      if (tvx_structure_get_boolean (structure, "is-config", &b))
        *is_config = b;
      // Has to be read before the target state, whose default depends on it: without a
      // target-state field the target is PLAYING, or VOID_PENDING if the scenario handles the
      // states.
      if (tvx_structure_get_boolean (structure, "handles-states", &b))
        priv->handles_state = b;
      gint state = 0;
      if (tvx_structure_get_enum (structure, "target-state", TVX_TYPE_STATE, &state))
        priv->target_state = static_cast<TvxState> (state);
      else if (const char *text = tvx_structure_get_string (structure, "target-state")) {
        guint value = 0;
        if (tvx_validate_utils_enum_from_str (TVX_TYPE_STATE, text, &value))
          priv->target_state = static_cast<TvxState> (value);
        else
          tvx_validate_error_structure (structure, "Invalid target-state: %s", text);
      } else {
        /* a scenario that sets the states itself has no target of its own */
        priv->target_state = priv->handles_state ? TVX_STATE_VOID_PENDING : TVX_STATE_PLAYING;
      }
      if (tvx_structure_get_boolean (structure, "ignore-eos", &b))
        priv->ignore_eos = b;
      if (tvx_structure_get_boolean (structure, "ignore-invalid-positions", &b))
        priv->ignore_invalid_positions = b;
      if (tvx_structure_get_boolean (structure, "allow-errors", &b))
        priv->allow_errors = b;
      if (tvx_structure_get_boolean (structure, "actions-on-idle", &b))
        priv->execute_on_idle = b;
      if (const char *pattern = tvx_structure_get_string (structure, "pipeline-name"))
        priv->pipeline_name = pattern;
      TvxClockTime latency;
      if (tvx_validate_utils_get_clocktime (structure, "max-latency", &latency))
        priv->max_latency = latency;
      tvx_structure_get_int (structure, "max-dropped", &priv->max_dropped);
      if (tvx_structure_get_boolean (structure, "monitor-all-pipelines", &b) && b) {
        tvx::RefPtr<TvxValidateRunner> runner (tvx_validate_reporter_get_runner (TVX_VALIDATE_REPORTER (scenario)));
        g_assert (runner);
        tvx_validate_runner_set_monitor_all_pipelines (runner.get (), TRUE);
      }
      if (scenario->description)
        tvx_structure_free (scenario->description);
      // A later description replaces an earlier one, so with several config files the last one
      // read is the one kept.
      scenario->description = tvx_structure_copy (structure);
      continue;
    }
    const char *type_name = tvx_structure_get_name (structure);
    TvxValidateActionType *type = find_action_type (type_name);
    if (!type) {
      if (tvx_structure_has_field (structure, "optional-action-type")) {
        scenario_log (LogLevel::Info, "Action type not found %s but marked as not mandatory", type_name);
        continue;
      }
      tvx_validate_error_structure (structure, "Unknown action type: '%s'", type_name);
    }
    gboolean on_clock = FALSE;
    tvx_structure_get_boolean (structure, "on-clock", &on_clock);
    // The test clock must exist before the action is created, since creation may execute it. One
    // clock is shared by all actions that need it.
    if ((strcmp (type->name, "crank-clock") == 0 || on_clock) && !priv->clock)
      priv->clock = tvx_test_clock_new ();
    for (TvxValidateActionParameter *p = type->parameters; p && p->name; p++)
      if (p->mandatory && !tvx_structure_has_field (structure, p->name))
        tvx_validate_error_structure (structure, "Mandatory field '%s' not present in structure: %" TVX_PTR_FORMAT,
                                      p->name, structure);
    // Creation enters the action in the scenario's lists as needed. The reference held here ends
    // with each turn of the loop, so an action already executed while parsing is freed at that
    // point.
    ActionPtr action (tvx_validate_action_new (scenario, type, structure, TRUE));
    if (action_state (action.get ()) == TVX_VALIDATE_EXECUTE_ACTION_ERROR) {
      scenario_log (LogLevel::Error, "Newly created action: %" TVX_PTR_FORMAT " was in error state",
                    action->structure);
      ok = false;
      break;
    }
    action->action_number = priv->num_actions++;
    if (action_state (action.get ()) == TVX_VALIDATE_EXECUTE_ACTION_OK)
      scenario_log (LogLevel::Debug, "Unrefing action that has already been executed");
  }
  if (ok) {
    // Read after the scenario's own structures, so the limits from the plugin configuration win
    // over those in the file. An invalid latency there does not remove the file's limit.
    for (GList *l = tvx_validate_plugin_get_config (nullptr); l; l = l->next) {
      auto *s = static_cast<TvxStructure *> (l->data);
      TvxClockTime latency;
      if (tvx_validate_utils_get_clocktime (s, "max-latency", &latency) && TVX_CLOCK_TIME_IS_VALID (latency))
        priv->max_latency = latency;
      tvx_structure_get_int (s, "max-dropped", &priv->max_dropped);
    }
  }
  g_list_free_full (structures, reinterpret_cast<GDestroyNotify> (tvx_structure_free));
  return ok;
}

// Counts the files with real actions across one load_named call, so that the limit of one holds
// for the whole list of names.
struct LoadState {
  int action_scenarios = 0;
};

/* Loads one file into the scenario; false when it cannot be read or loaded. */
bool
load_file (TvxValidateScenario *scenario, const char *path, LoadState &state, const char *all_names) noexcept
{
  if (!g_file_test (path, G_FILE_TEST_IS_REGULAR))
    return false;
  char *full = nullptr;
  GList *structures = tvx_validate_utils_structs_parse_from_filename (path, tvx_validate_scenario_get_include_paths,
                                                                      &full);
  // The parser may give back the full path of the file it read; otherwise the path passed in is
  // used. The variables below are derived from it.
  tvx::CharPtr file (full ? full : g_strdup (path));
  bool is_config = false;
  if (!load_structures (scenario, structures, &is_config))
    return false;
  // Config files are not counted and do not set the variables, so these describe the one action
  // scenario even if config files are loaded after it.
  if (!is_config) {
    if (++state.action_scenarios > 1) {
      scenario_log (LogLevel::Error,
                    "You can set at most only one action scenario. You can have several config scenarios though (a "
                    "config scenario's file must have is-config=true, and all its actions must be executable at "
                    "parsing time).");
      tvx_validate_abort ("Could not set scenario %s => EXIT\n", all_names);
    }
    tvx::CharPtr dir (g_path_get_dirname (file.get ()));
    tvx::CharPtr base (g_path_get_basename (file.get ()));
    std::string name (base.get ());
    // Cuts the name at the extension: for /data/seek.scenario the directory is /data and the name
    // is seek. A file with another extension keeps its whole name.
    size_t end = name.find (".scenario");
    if (end != std::string::npos)
      name.resize (end);
    std::scoped_lock guard (scenario->priv->lock);
    structure_set_string_literal (scenario->priv->vars, "SCENARIO_DIR", dir.get ());
    structure_set_string_literal (scenario->priv->vars, "SCENARIO_NAME", name.c_str ());
    structure_set_string_literal (scenario->priv->vars, "SCENARIO_PATH", file.get ());
  }
  return true;
}

// Loads every name in a colon-separated list, so config:seek loads two files in that order. A name
// that is itself a regular file is taken as it stands; others are searched in the include
// directories, and the first match is used. Any name that cannot be loaded aborts.
void
load_named (TvxValidateScenario *scenario, const char *scenario_name) noexcept
{
  if (!scenario_name) {
    scenario_log (LogLevel::Error, "Invalid name for scenario '%s'", "(NULL)");
    tvx_validate_abort ("Could not set scenario %s => EXIT\n", "(NULL)");
  }
  tvx::StrvPtr names (g_strsplit (scenario_name, ":", -1));
  if (!names.get ()[0])
    tvx_validate_abort ("Could not set scenario %s => EXIT\n", scenario_name);
  tvx::StrvPtr dirs (tvx_validate_scenario_get_include_paths (nullptr));
  LoadState state;
  for (char **name = names.get (); *name; name++) {
    if (g_file_test (*name, G_FILE_TEST_IS_REGULAR)) {
      if (load_file (scenario, *name, state, scenario_name))
        continue;
      tvx_validate_abort ("Could not set scenario %s => EXIT\n", scenario_name);
    }
    std::string file = *name;
    // The extension may be left out: both seek and seek.scenario are searched as seek.scenario.
    if (!g_str_has_suffix (*name, ".scenario"))
      file += ".scenario";
    bool loaded = false;
    for (char **dir = dirs.get (); *dir && !loaded; dir++) {
      tvx::CharPtr path (g_build_filename (*dir, file.c_str (), nullptr));
      if (!g_file_test (path.get (), G_FILE_TEST_IS_REGULAR))
        continue;
      /* a file that was found and failed to load is not looked for elsewhere:
       * half of it is in the scenario already */
      if (!load_file (scenario, path.get (), state, scenario_name))
        break;
      loaded = true;
    }
    if (!loaded)
      tvx_validate_abort ("Could not set scenario %s => EXIT\n", scenario_name);
  }
}

// Applies the timing options of the description and picks the clock. It runs after loading,
// because only then is it known whether an action needed the test clock. Asking for the test clock
// and the system clock together aborts.
void
install_clock (TvxValidateScenario *scenario, TvxElement *pipeline) noexcept
{
  TvxValidateScenarioPrivate *priv = scenario->priv;
  TvxStructure *desc = scenario->description;
  gboolean use_system = FALSE;
  if (desc) {
    TvxClockTime t;
    if (tvx_validate_utils_get_clocktime (desc, "base-time", &t)) {
      tvx_element_set_base_time (pipeline, t);
      tvx_validate_printf (nullptr, "**-> Setting %" TVX_PTR_FORMAT " base time to %" TVX_TIME_PTR_FORMAT "**\n",
                           pipeline, &t);
    }
    if (tvx_validate_utils_get_clocktime (desc, "start-time", &t)) {
      tvx_element_set_start_time (pipeline, t);
      tvx_validate_printf (nullptr, "**-> Setting %" TVX_PTR_FORMAT " start time to %" TVX_TIME_PTR_FORMAT "**\n",
                           pipeline, &t);
    }
    tvx_structure_get_boolean (desc, "use-system-clock", &use_system);
  }
  if (priv->clock) {
    if (use_system)
      tvx_validate_abort ("Requested to use system clock and test clock at the same time");
    // Set on the element for any kind of pipeline. A real pipeline also has to be told to use it,
    // or it would choose a clock by itself when it starts.
    tvx_element_set_clock (pipeline, priv->clock);
    if (TVX_IS_PIPELINE (pipeline))
      tvx_pipeline_use_clock (TVX_PIPELINE (pipeline), priv->clock);
  } else if (use_system && TVX_IS_PIPELINE (pipeline)) {
    TvxClock *clock = tvx_system_clock_obtain ();
    tvx_pipeline_use_clock (TVX_PIPELINE (pipeline), clock);
    tvx_validate_printf (nullptr, "**-> Using clock %" TVX_PTR_FORMAT " on %" TVX_PTR_FORMAT "**\n", clock, pipeline);
    tvx_object_unref (clock);
  }
}

// Takes the interval from the first configuration structure that gives a usable one. The number
// may be stored as unsigned or as signed, and both are tried. A signed value of 0 or less is
// logged and the search goes on.
void
read_execution_interval (TvxValidateScenarioPrivate *priv) noexcept
{
  for (GList *l = tvx_validate_plugin_get_config (nullptr); l; l = l->next) {
    auto *s = static_cast<TvxStructure *> (l->data);
    guint uinterval = 0;
    gint interval = 0;
    if (tvx_structure_get_uint (s, "scenario-action-execution-interval", &uinterval)) {
      priv->action_execution_interval = uinterval;
      // An interval works only together with idle execution: otherwise a completion would chain
      // straight to the next action and the timer would not be waited for.
      if (uinterval)
        priv->execute_on_idle = true;
      return;
    }
    if (tvx_structure_get_int (s, "scenario-action-execution-interval", &interval)) {
      if (interval > 0) {
        priv->action_execution_interval = static_cast<guint> (interval);
        priv->execute_on_idle = true;
        return;
      }
      validate_log (LogLevel::Warning, "Interval is negative: %d", interval);
    }
  }
}

// Builds a scenario in an order that later steps depend on: name, pipeline reference, loading,
// clock, watches, bus, and then possibly the first engine source. Returns null when the scenario
// is meant for pipelines of another name. The caller owns the result.
TvxValidateScenario *
scenario_new (TvxValidateRunner *runner, TvxElement *pipeline, const char *scenario_name, GList *structures) noexcept
{
  tvx::CharPtr pipeline_name (tvx_object_get_name (TVX_OBJECT (pipeline)));
  tvx::CharPtr object_name (g_strdup_printf ("%s-scenario", tvx::str_or_null (pipeline_name.get ())));
  // The new object starts with a floating reference, which is taken here, so every early return
  // releases the scenario.
  ScenarioPtr scenario = tvx::sink_ref (static_cast<TvxValidateScenario *> (
      g_object_new (TVX_TYPE_VALIDATE_SCENARIO, "validate-runner", runner, "name", object_name.get (), nullptr)));
  TvxValidateScenarioPrivate *priv = scenario->priv;
  /* the reporter name first: the actions made while loading carry it */
  tvx::CharPtr reporter_name (scenario_name ? g_filename_display_basename (scenario_name) : nullptr);
  tvx_validate_reporter_set_name (TVX_VALIDATE_REPORTER (scenario.get ()), g_strdup (reporter_name.get ()));
  /* the test clock, the variables and the pipeline are known while the actions are made */
  g_weak_ref_set (&priv->ref_pipeline, pipeline);

  if (structures) {
    bool is_config = false;
    if (!load_structures (scenario.get (), structures, &is_config))
      tvx_validate_abort ("Could not set scenario %s => EXIT\n", tvx::str_or_null (scenario_name));
  } else {
    load_named (scenario.get (), scenario_name);
  }

  // The pattern comes from the description, so it can be tested only after loading. The pipeline
  // has not been touched at this point: no clock, signal or bus watch has to be undone.
  if (!priv->pipeline_name.empty ()
      && !g_pattern_match_simple (priv->pipeline_name.c_str (), tvx::str_or_null (pipeline_name.get ()))) {
    validate_log (LogLevel::Info, "Scenario %s only applies on pipeline %s not %s", tvx::str_or_null (scenario_name),
                  priv->pipeline_name.c_str (), tvx::str_or_null (pipeline_name.get ()));
    return nullptr;
  }
  tvx_validate_printf (nullptr, "**-> Running scenario %s on pipeline %s**\n", tvx::str_or_null (scenario_name),
                       tvx::str_or_null (pipeline_name.get ()));
  install_clock (scenario.get (), pipeline);

  // Must be in place before the first watch_bin call, which does nothing without it. GObject frees
  // it with the scenario.
  g_object_set_data_full (G_OBJECT (scenario.get ()), "tvx-validate-scenario-watches", new ScenarioWatches (),
                          [] (gpointer p) { delete static_cast<ScenarioWatches *> (p); });
  if (TVX_IS_BIN (pipeline)) {
    watch_bin (scenario.get (), TVX_BIN (pipeline));
    iterate_children (scenario.get (), TVX_BIN (pipeline));
  }
  if (TVX_IS_PIPELINE (pipeline)) {
    priv->bus = tvx_pipeline_get_bus (TVX_PIPELINE (pipeline));
    // The watch turns bus messages into signal emissions; it is counted by the bus, and the
    // disposal removes it once to match.
    tvx_bus_add_signal_watch (priv->bus);
    priv->bus_handler_id = g_signal_connect_data (priv->bus, "message", G_CALLBACK (message_cb),
                                                  weak_box_new (scenario.get ()), weak_box_free, GConnectFlags (0));
  }

  // Read before a source may be added below, because the interval decides between a timer and an
  // idle source.
  read_execution_interval (priv);
  if (priv->handles_state) {
    scenario_log (LogLevel::Info, "Scenario handles state. Starting the get position source");
    // Such a scenario sets the states itself, so no state change would come to start it; its first
    // action has to run without one.
    add_execute_actions_gsource (scenario.get ());
  } else if (priv->target_state == TVX_STATE_NULL) {
    scenario_log (LogLevel::Info, "Target state is NULL, starting action execution");
    add_execute_actions_gsource (scenario.get ());
  }
  if (TvxValidateOverrideRegistry *registry = tvx_validate_override_registry_get ())
    priv->overrides = tvx_validate_override_registry_get_override_for_names (registry, "scenarios", nullptr);
  return scenario.release ();
}

/* ---- listing ---- */

bool
add_scenario_to_listing (GFile *file, GKeyFile *kf) noexcept
{
  tvx::CharPtr path (g_file_get_path (file));
  if (!path || (!g_str_has_suffix (path.get (), ".scenario") && !g_str_has_suffix (path.get (), ".validatetest")))
    return false;
  GList *structures = tvx_validate_structs_parse_from_gfile (file, tvx_validate_scenario_get_include_paths);
  TvxStructure *meta = nullptr;
  bool needs_clock = false;
  for (GList *l = structures; l; l = l->next) {
    auto *s = static_cast<TvxStructure *> (l->data);
    if (tvx_structure_has_name (s, "meta") || tvx_structure_has_name (s, "description")) {
      // The first description is the one listed. It is copied, as the parsed list is freed before
      // the copy is used.
      if (!meta)
        meta = tvx_structure_copy (s);
      continue;
    }
    TvxValidateActionType *type = find_action_type (tvx_structure_get_name (s));
    // Whether clock synchronisation is needed is worked out from the action types, so the listing
    // tells it even if the file's author did not. A file without description gets one made for
    // this purpose.
    if (type && (type->flags & TVX_VALIDATE_ACTION_TYPE_NEEDS_CLOCK))
      needs_clock = true;
  }
  g_list_free_full (structures, reinterpret_cast<GDestroyNotify> (tvx_structure_free));
  if (needs_clock) {
    if (!meta)
      meta = tvx_structure_new_from_string ("description, need-clock-sync=true;");
    else
      tvx_structure_set (meta, "need-clock-sync", G_TYPE_BOOLEAN, TRUE, nullptr);
  }
  if (!meta) {
    // A key file shows a group only if it has a key, so a scenario without description gets a
    // filler key and still appears.
    g_key_file_set_string (kf, path.get (), "noinfo", "nothing");
    return true;
  }
  for (gint i = 0; i < tvx_structure_n_fields (meta); i++) {
    const char *field = tvx_structure_nth_field_name (meta, i);
    if (tvx_validate_structure_file_field_is_metadata (field))
      continue;
    tvx::CharPtr serialized (tvx_value_serialize (tvx_structure_get_value (meta, field)));
    // Serialising escapes special characters; this undoes it, and the key file then applies its
    // own escaping.
    tvx::CharPtr plain (g_strcompress (tvx::str_or_null (serialized.get ())));
    g_key_file_set_string (kf, path.get (), field, plain.get ());
  }
  tvx_structure_free (meta);
  return true;
}

// Lists the scenarios directly inside a directory, without going into subdirectories. A directory
// that does not exist or cannot be read adds nothing and is not an error.
void
list_directory (GFile *dir, GKeyFile *kf) noexcept
{
  GFileEnumerator *children = g_file_enumerate_children (dir, "standard::name", G_FILE_QUERY_INFO_NONE, nullptr,
                                                         nullptr);
  if (!children)
    return;
  std::vector<std::string> names;
  while (GFileInfo *info = g_file_enumerator_next_file (children, nullptr, nullptr)) {
    names.push_back (g_file_info_get_name (info));
    g_object_unref (info);
  }
  g_object_unref (children);
  /* a stable listing, whatever order the directory gives */
  std::sort (names.begin (), names.end ());
  for (const auto &name : names) {
    tvx::RefPtr<GFile> child (g_file_get_child (dir, name.c_str ()));
    add_scenario_to_listing (child.get (), kf);
  }
}

} // namespace

/* ---- services for execute functions ---- */

namespace tvx::validate {

// The scenario does not keep its pipeline alive. Each caller gets a strong reference for the time
// it needs it, and an empty pointer once the pipeline has been destroyed, which it has to test
// for.
tvx::RefPtr<TvxElement>
scenario_pipeline (TvxValidateScenario *scenario) noexcept
{
  return tvx::RefPtr<TvxElement> (static_cast<TvxElement *> (g_weak_ref_get (&scenario->priv->ref_pipeline)));
}

// For actions that cannot work without a pipeline: the failure is already reported when this
// returns empty, so the caller need not report it again.
tvx::RefPtr<TvxElement>
scenario_pipeline_or_report (TvxValidateScenario *scenario, TvxValidateAction *action) noexcept
{
  tvx::RefPtr<TvxElement> pipeline = scenario_pipeline (scenario);
  if (!pipeline)
    report_action (scenario, action, "scenario::execution-error",
                   "Can't execute a '%s' action after the pipeline has been destroyed.", action->type);
  return pipeline;
}

// The text is formatted first and passed on as an argument of "%s", so a percent sign that came in
// through a name or a structure is not read as a format a second time.
void
report_action (TvxValidateScenario *scenario, TvxValidateAction *action, const char *issue, const char *format,
               ...) noexcept
{
  va_list args;
  va_start (args, format);
  tvx::CharPtr message (info_vprintf (format, args));
  va_end (args);
  tvx_validate_report_action (TVX_VALIDATE_REPORTER (scenario), action, g_quark_from_string (issue), "%s",
                              message.get ());
}

void
report_scenario (TvxValidateScenario *scenario, const char *issue, const char *format, ...) noexcept
{
  va_list args;
  va_start (args, format);
  tvx::CharPtr message (info_vprintf (format, args));
  va_end (args);
  tvx_validate_report (TVX_VALIDATE_REPORTER (scenario), g_quark_from_string (issue), "%s", message.get ());
}

// True means the engine may go on, even with an unknown position, which is returned as NONE. False
// means it has to wait: the pipeline is gone, or the action has a playback time, the pipeline is
// at least PAUSED and the position cannot be told yet.
bool
scenario_get_position (TvxValidateScenario *scenario, TvxValidateAction *action, TvxClockTime *position) noexcept
{
  tvx::RefPtr<TvxElement> pipeline = scenario_pipeline (scenario);
  if (!pipeline) {
    scenario_log (LogLevel::Error, "No pipeline set anymore!");
    return false;
  }
  gint64 pos = -1;
  // A negative answer counts as unknown. It has to be caught before the cast to the unsigned time
  // type, where -1 would become the largest value.
  if (!tvx_element_query_position (pipeline.get (), TVX_FORMAT_TIME, &pos) || pos < 0) {
    *position = TVX_CLOCK_TIME_NONE;
    if (action && TVX_CLOCK_TIME_IS_VALID (action->playback_time)
        && pipeline_state_at_least (pipeline.get (), TVX_STATE_PAUSED)) {
      scenario_log (LogLevel::Info, "Unknown position: %" TVX_TIME_FORMAT, TVX_TIME_ARGS (*position));
      return false;
    }
    return true;
  }
  *position = static_cast<TvxClockTime> (pos);
  gint64 duration = -1;
  // A position of 10.2 s in a stream of 10 s is reported. After EOS it is not, and a stream with
  // unknown duration has no such limit. The position is still returned as valid.
  if (tvx_element_query_duration (pipeline.get (), TVX_FORMAT_TIME, &duration) && duration >= 0
      && !scenario->priv->got_eos && *position > static_cast<TvxClockTime> (duration)) {
    add_execute_actions_gsource (scenario);
    report_scenario (scenario, "query::position-superior-duration",
                     "Reported position %" TVX_TIME_FORMAT " > reported duration %" TVX_TIME_FORMAT,
                     TVX_TIME_ARGS (*position), TVX_TIME_ARGS (static_cast<TvxClockTime> (duration)));
  }
  return true;
}

// Starts polling unless it is already running or something else will wake the engine: a wait, a
// signal handler or an action that waits for a message. Callers can therefore call it whenever
// polling might be needed, and there is at most one such source.
void
add_execute_actions_gsource (TvxValidateScenario *scenario) noexcept
{
  TvxValidateScenarioPrivate *priv = scenario->priv;
  std::scoped_lock guard (priv->lock);
  if (priv->execute_actions_source || priv->wait_id || priv->signal_handler_id || priv->wait_message_action) {
    scenario_log (LogLevel::Log, "No need to start a new gsource");
    return;
  }
  GSource *source;
  if (priv->action_execution_interval > 0) {
    // With an interval the source fires at that pace; otherwise it fires whenever the loop has
    // nothing more urgent to do.
    source = g_timeout_source_new (priv->action_execution_interval);
  } else {
    source = g_idle_source_new ();
    g_source_set_priority (source, G_PRIORITY_DEFAULT_IDLE);
  }
  g_source_set_callback (source, execute_next_action_cb, weak_box_new (scenario), weak_box_destroy);
  // Attached with the lock held, so a dispatch on another thread that wants to clear the field
  // waits until the field has been set.
  g_source_attach (source, priv->context);
  priv->execute_actions_source = source;
}

// Ends the polling; does nothing if no source is installed. It may be called from within the
// source's own dispatch, where the callback then finds the field empty and releases nothing twice.
void
remove_execute_actions_gsource (TvxValidateScenario *scenario) noexcept
{
  destroy_source (scenario->priv, &TvxValidateScenarioPrivate::execute_actions_source);
}

// Moves on after a completion in one of three ways: a source when running on idle, a request to
// the engine's loop when called from inside it, and a direct run of the engine otherwise.
// Completions from another thread usually reach the last case, as they arrive by their own
// callback.
gboolean
execute_next_or_restart_looping (TvxValidateScenario *scenario) noexcept
{
  TvxValidateScenarioPrivate *priv = scenario->priv;
  if (priv->execute_on_idle) {
    scenario_log (LogLevel::Debug, "Executing only on idle, waiting for next dispatch");
    add_execute_actions_gsource (scenario);
    return TRUE;
  }
  if (priv->engine_depth > 0) {
    /* inside the engine's loop: it goes on when this completion returns */
    priv->chain_pending = true;
    return TRUE;
  }
  scenario_log (LogLevel::Debug, "linking next action execution");
  return execute_next_action_full (scenario, nullptr);
}

// Compares the pipeline's minimum latency with the allowed maximum and reports an excess; equal is
// still accepted. An invalid maximum means no limit. A failed query is reported as an execution
// error.
void
scenario_check_latency (TvxValidateScenario *scenario, TvxElement *pipeline) noexcept
{
  TvxQuery *query = tvx_query_new_latency ();
  if (!tvx_element_query (pipeline, query)) {
    report_scenario (scenario, "scenario::execution-error", "Failed to perform LATENCY query");
    tvx_query_unref (query);
    return;
  }
  TvxClockTime min_latency = 0;
  tvx_query_parse_latency (query, nullptr, &min_latency, nullptr);
  tvx_query_unref (query);
  TvxClockTime max = scenario->priv->max_latency;
  scenario_log (LogLevel::Debug, "Pipeline latency: %" TVX_TIME_FORMAT " max allowed: %" TVX_TIME_FORMAT,
                TVX_TIME_ARGS (min_latency), TVX_TIME_ARGS (max));
  if (TVX_CLOCK_TIME_IS_VALID (max) && min_latency > max)
    report_scenario (scenario, "config::latency-too-high",
                     "Pipeline latency is too high: %" TVX_TIME_FORMAT " (max allowed %" TVX_TIME_FORMAT ")",
                     TVX_TIME_ARGS (min_latency), TVX_TIME_ARGS (max));
}

// Adds an action to the end of one of two lists, each holding its own reference. On-addition
// actions wait for an element to appear and are not seen by the engine's queue handling.
void
scenario_append_action (TvxValidateScenario *scenario, TvxValidateAction *action, bool on_addition) noexcept
{
  TvxValidateScenarioPrivate *priv = scenario->priv;
  std::scoped_lock guard (priv->lock);
  if (on_addition) {
    priv->on_addition_actions.push_back (tvx::make_ref (action));
    return;
  }
  if (TVX_CLOCK_TIME_IS_VALID (action->playback_time))
    priv->has_timed_action = true;
  priv->actions.push_back (tvx::make_ref (action));
}

void
scenario_insert_action_after (TvxValidateScenario *scenario, TvxValidateAction *after, TvxValidateAction *action) noexcept
{
  TvxValidateScenarioPrivate *priv = scenario->priv;
  std::scoped_lock guard (priv->lock);
  auto it = std::find_if (priv->actions.begin (), priv->actions.end (),
                          [after] (const ActionPtr &p) { return p.get () == after; });
  // Insertion goes before an iterator, so it is moved one past the found action: inserting X after
  // A in A, B gives A, X, B. If the action is no longer queued, the new one goes to the end.
  if (it != priv->actions.end ())
    ++it;
  priv->actions.insert (it, tvx::make_ref (action));
}

void
scenario_replace_action (TvxValidateScenario *scenario, TvxValidateAction *action,
                         std::vector<ActionPtr> replacements) noexcept
{
  TvxValidateScenarioPrivate *priv = scenario->priv;
  std::scoped_lock guard (priv->lock);
  auto it = std::find_if (priv->actions.begin (), priv->actions.end (),
                          [action] (const ActionPtr &p) { return p.get () == action; });
  // Inserting each one before the same place keeps their order: replacing A in A, B by X and Y
  // gives X, Y, A, B before A is erased. This relies on the iterator staying valid over
  // insertions. If the action is absent, the replacements go to the end.
  for (auto &r : replacements)
    priv->actions.insert (it, std::move (r));
  if (it != priv->actions.end ())
    priv->actions.erase (it);
}

bool
scenario_has_pending_action (TvxValidateScenario *scenario, TvxValidateAction *action) noexcept
{
  TvxValidateScenarioPrivate *priv = scenario->priv;
  std::scoped_lock guard (priv->lock);
  return std::any_of (priv->actions.begin (), priv->actions.end (),
                      [action] (const ActionPtr &p) { return p.get () == action; });
}

GMainContext *
scenario_context (TvxValidateScenario *scenario) noexcept
{
  return scenario->priv->context;
}

// Tells by the type name whether an action asks for a state, so that a finished state change does
// not complete some other ASYNC action that happens to be at the head. A null action gives false.
bool
action_sets_state (TvxValidateAction *action) noexcept
{
  if (!action)
    return false;
  return strcmp (action->type, "set-state") == 0 || strcmp (action->type, "play") == 0
         || strcmp (action->type, "pause") == 0;
}

// Looks up one element by the name in the action. The pipeline's own name is compared first,
// because the search below covers only what is inside the bin. A name that is not found is logged,
// and the result is empty.
tvx::RefPtr<TvxElement>
get_target_element (TvxValidateScenario *scenario, TvxValidateAction *action) noexcept
{
  const char *name = tvx_structure_get_string (action->structure, "target-element-name");
  if (!name)
    return {};
  tvx::RefPtr<TvxElement> pipeline = scenario_pipeline (scenario);
  if (!pipeline)
    return {};
  tvx::CharPtr pipeline_name (tvx_object_get_name (TVX_OBJECT (pipeline.get ())));
  if (g_strcmp0 (pipeline_name.get (), name) == 0)
    return pipeline;
  tvx::RefPtr<TvxElement> found;
  if (TVX_IS_BIN (pipeline.get ()))
    found.reset (tvx_bin_get_by_name (TVX_BIN (pipeline.get ()), name));
  if (!found)
    scenario_log (LogLevel::Error, "Target element with given name (%s) not found", name);
  return found;
}

// Collects every element that matches the class or the factory name; one match is enough when both
// are given. The result is empty if the action names neither or the pipeline is gone.
std::vector<tvx::RefPtr<TvxElement>>
get_target_elements_by_klass_or_factory_name (TvxValidateScenario *scenario, TvxValidateAction *action) noexcept
{
  std::vector<tvx::RefPtr<TvxElement>> result;
  const char *klass = tvx_structure_get_string (action->structure, "target-element-klass");
  const char *factory = tvx_structure_get_string (action->structure, "target-element-factory-name");
  tvx::RefPtr<TvxElement> pipeline = scenario_pipeline (scenario);
  if ((!klass && !factory) || !pipeline)
    return result;
  auto factory_matches = [factory] (TvxElement *e) {
    TvxElementFactory *f = tvx_element_get_factory (e);
    if (!factory || !f)
      return false;
    tvx::CharPtr name (tvx_object_get_name (TVX_OBJECT (f)));
    return g_strcmp0 (name.get (), factory) == 0;
  };
  if (klass && tvx_validate_element_has_klass (pipeline.get (), klass))
    result.push_back (tvx::make_ref (pipeline.get ()));
  if (factory_matches (pipeline.get ()))
    result.push_back (tvx::make_ref (pipeline.get ()));
  if (!TVX_IS_BIN (pipeline.get ()))
    return result;
  std::vector<tvx::RefPtr<TvxElement>> walked =
      collect_iterator<TvxElement> (tvx_bin_iterate_recurse (TVX_BIN (pipeline.get ())));
  for (auto &e : walked) {
    // Elements already collected are skipped, so an action is not applied twice to the same one.
    bool present = std::any_of (result.begin (), result.end (), [&] (const auto &r) { return r.get () == e.get (); });
    if (present)
      continue;
    // Each match goes to the front, so elements come in the reverse order of the walk and the
    // pipeline comes last: walking a then b gives b, a, pipeline.
    if ((klass && tvx_validate_element_has_klass (e.get (), klass)) || factory_matches (e.get ()))
      result.insert (result.begin (), tvx::make_ref (e.get ()));
  }
  return result;
}

// A target name takes precedence: when it is present, class and factory name are ignored, even if
// no element of that name exists.
std::vector<tvx::RefPtr<TvxElement>>
find_elements_defined_in_action (TvxValidateScenario *scenario, TvxValidateAction *action) noexcept
{
  if (tvx_structure_has_field (action->structure, "target-element-name")) {
    std::vector<tvx::RefPtr<TvxElement>> result;
    if (tvx::RefPtr<TvxElement> e = get_target_element (scenario, action))
      result.push_back (std::move (e));
    return result;
  }
  return get_target_elements_by_klass_or_factory_name (scenario, action);
}

} // namespace tvx::validate

/* ---- the class ---- */

static TvxValidateInterceptionReturn
scenario_intercept_report (TvxValidateReporter *reporter, TvxValidateReport *report)
{
  auto *scenario = TVX_VALIDATE_SCENARIO (reporter);
  for (GList *l = scenario->priv->overrides; l; l = l->next)
    report->level = tvx_validate_override_get_severity (static_cast<TvxValidateOverride *> (l->data),
                                                        tvx_validate_report_get_issue_id (report), report->level);
  return TVX_VALIDATE_REPORTER_REPORT;
}

// Gives the reporter a reference it owns. For an element that is not a real pipeline the result is
// null, and the reference obtained here is dropped.
static TvxPipeline *
scenario_get_pipeline (TvxValidateReporter *reporter)
{
  tvx::RefPtr<TvxElement> pipeline = scenario_pipeline (TVX_VALIDATE_SCENARIO (reporter));
  if (pipeline && !TVX_IS_PIPELINE (pipeline.get ()))
    return nullptr;
  return reinterpret_cast<TvxPipeline *> (pipeline.release ());
}

static void
tvx_validate_scenario_reporter_init (TvxValidateReporterInterface *iface)
{
  iface->intercept_report = scenario_intercept_report;
  iface->get_pipeline = scenario_get_pipeline;
}

// Moves the stopping handler from the old runner to the new one; null just disconnects, which
// disposal uses. The reference held on the runner makes sure that it still exists when the handler
// is disconnected.
static void
connect_runner (TvxValidateScenario *self, TvxValidateRunner *runner) noexcept
{
  TvxValidateScenarioPrivate *priv = self->priv;
  if (priv->runner_connected) {
    g_signal_handler_disconnect (priv->runner_connected, priv->runner_stopping_id);
    g_object_unref (priv->runner_connected);
    priv->runner_connected = nullptr;
    priv->runner_stopping_id = 0;
  }
  if (!runner)
    return;
  priv->runner_connected = static_cast<TvxValidateRunner *> (g_object_ref (runner));
  priv->runner_stopping_id = g_signal_connect_data (runner, "stopping", G_CALLBACK (runner_stopping_cb),
                                                    weak_box_new (self), weak_box_free, GConnectFlags (0));
}

static void
tvx_validate_scenario_set_property (GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec)
{
  auto *self = TVX_VALIDATE_SCENARIO (object);
  switch (prop_id) {
  case PROP_RUNNER: {
    auto *runner = static_cast<TvxValidateRunner *> (g_value_get_object (value));
    tvx_validate_reporter_set_runner (TVX_VALIDATE_REPORTER (self), runner);
    connect_runner (self, runner);
    break;
  }
  case PROP_HANDLES_STATE:
    // The property is installed as readable only, so GObject refuses a write before it gets here.
    g_assert_not_reached ();
    break;
  case PROP_EXECUTE_ON_IDLE: {
    bool on_idle = g_value_get_boolean (value);
    if (self->priv->execute_on_idle != on_idle) {
      self->priv->execute_on_idle = on_idle;
      // The property is declared with explicit notification, so GObject does not notify by itself;
      // listeners hear of it only when the value really changes.
      g_object_notify_by_pspec (object, pspec);
    }
    break;
  }
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
    break;
  }
}

static void
tvx_validate_scenario_get_property (GObject *object, guint prop_id, GValue *value, GParamSpec *pspec)
{
  auto *self = TVX_VALIDATE_SCENARIO (object);
  switch (prop_id) {
  case PROP_RUNNER:
    g_value_take_object (value, tvx_validate_reporter_get_runner (TVX_VALIDATE_REPORTER (self)));
    break;
  case PROP_HANDLES_STATE:
    g_value_set_boolean (value, self->priv->handles_state);
    break;
  case PROP_EXECUTE_ON_IDLE:
    g_value_set_boolean (value, self->priv->execute_on_idle);
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
    break;
  }
}

static gboolean
unref_on_context_cb (gpointer data)
{
  g_object_unref (data);
  return G_SOURCE_REMOVE;
}

// Takes the scenario off everything that can still call it: runner, sources, bins and bus. Fields
// are emptied as they are released, because GObject may run dispose more than once, and the
// hand-over to another thread relies on that.
static void
tvx_validate_scenario_dispose (GObject *object)
{
  auto *self = TVX_VALIDATE_SCENARIO (object);
  TvxValidateScenarioPrivate *priv = self->priv;
  /* the last reference went on a thread that cannot own the scenario's
   * context (a streaming thread while the main loop runs): the scenario
   * ends on its own context instead */
  if (priv->context && !g_main_context_acquire (priv->context)) {
    // The extra reference revives the object and belongs to the queued call, which releases it on
    // the context's thread, and disposal then starts again there.
    g_object_ref (object);
    g_main_context_invoke_full (priv->context, G_PRIORITY_DEFAULT_IDLE, unref_on_context_cb, object, nullptr);
    return;
  }
  if (priv->context)
    g_main_context_release (priv->context);

  connect_runner (self, nullptr);
  remove_execute_actions_gsource (self);
  stop_timeout_check (priv);
  unwatch_bins (self);
  g_weak_ref_set (&priv->ref_pipeline, nullptr);
  if (priv->bus) {
    // The handler id is valid only for this bus, so the handler goes before the watch and the
    // reference to the bus.
    g_signal_handler_disconnect (priv->bus, priv->bus_handler_id);
    tvx_bus_remove_signal_watch (priv->bus);
    tvx_object_unref (priv->bus);
    priv->bus = nullptr;
  }
  if (priv->clock) {
    tvx_object_unref (priv->clock);
    priv->clock = nullptr;
  }
  G_OBJECT_CLASS (tvx_validate_scenario_parent_class)->dispose (object);
}

// Releases what remains after disposal, when no callback can get a reference to the scenario any
// more. The plain pointers are released by hand; the C++ members go with the explicit destructor
// call.
static void
tvx_validate_scenario_finalize (GObject *object)
{
  auto *self = TVX_VALIDATE_SCENARIO (object);
  TvxValidateScenarioPrivate *priv = self->priv;
  if (priv->wait_message_action)
    tvx_validate_action_unref (priv->wait_message_action);
  if (priv->pending_switch_track)
    tvx_validate_action_unref (priv->pending_switch_track);
  if (priv->early_message)
    tvx_message_unref (priv->early_message);
  g_list_free_full (priv->overrides, g_object_unref);
  if (priv->vars)
    tvx_structure_free (priv->vars);
  if (self->description)
    tvx_structure_free (self->description);
  g_weak_ref_clear (&priv->ref_pipeline);
  // The handle is counted and may outlive the scenario in other hands. Emptying it first makes
  // those holders find nothing.
  g_weak_ref_set (&priv->handle->scenario, nullptr);
  scenario_handle_unref (priv->handle);
  // Saved because the destructor ends the private data that holds it; the context's reference is
  // released after that.
  GMainContext *context = priv->context;
  priv->~TvxValidateScenarioPrivate ();
  if (context)
    g_main_context_unref (context);
  g_mutex_clear (&self->eos_handling_lock);
  G_OBJECT_CLASS (tvx_validate_scenario_parent_class)->finalize (object);
}

// Registers properties and signals. The action-done signal carries the finished action; done
// carries nothing, so a handler asks the scenario for details.
static void
tvx_validate_scenario_class_init (TvxValidateScenarioClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  gobject_class->set_property = tvx_validate_scenario_set_property;
  gobject_class->get_property = tvx_validate_scenario_get_property;
  gobject_class->dispose = tvx_validate_scenario_dispose;
  gobject_class->finalize = tvx_validate_scenario_finalize;

  props[PROP_RUNNER] = reporter_runner_param_spec ();
  props[PROP_HANDLES_STATE] = g_param_spec_boolean (
      "handles-states", "Handles state",
      "True if the application should not handle the first state change. False if it is application responsibility",
      FALSE, GParamFlags (G_PARAM_READABLE | G_PARAM_STATIC_STRINGS));
  props[PROP_EXECUTE_ON_IDLE] = g_param_spec_boolean (
      "execute-on-idle", "Force waiting between actions",
      "Always execute actions on idle and do not chain them to execute as fast as possible. Setting this property is "
      "useful if action execution can lead to the addition of new sources on the same main loop as it provides these "
      "new GSource a chance to be dispatched between actions",
      FALSE, GParamFlags (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | G_PARAM_EXPLICIT_NOTIFY));
  g_object_class_install_property (gobject_class, PROP_RUNNER, props[PROP_RUNNER]);
  g_object_class_install_property (gobject_class, PROP_HANDLES_STATE, props[PROP_HANDLES_STATE]);
  g_object_class_install_property (gobject_class, PROP_EXECUTE_ON_IDLE, props[PROP_EXECUTE_ON_IDLE]);

  signals[SIGNAL_DONE] = g_signal_new ("done", G_TYPE_FROM_CLASS (klass), G_SIGNAL_RUN_LAST, 0, nullptr, nullptr,
                                       nullptr, G_TYPE_NONE, 0);
  signals[SIGNAL_ACTION_DONE] = g_signal_new ("action-done", G_TYPE_FROM_CLASS (klass), G_SIGNAL_RUN_LAST, 0, nullptr,
                                              nullptr, nullptr, G_TYPE_NONE, 1, TVX_TYPE_VALIDATE_ACTION);
  signals[SIGNAL_STOPPING] = g_signal_new ("stopping", G_TYPE_FROM_CLASS (klass), G_SIGNAL_RUN_LAST, 0, nullptr,
                                           nullptr, nullptr, G_TYPE_NONE, 0);
}

static void
tvx_validate_scenario_init (TvxValidateScenario *self)
{
  // GObject hands out zeroed memory and runs no C++ constructor, so the private data is
  // constructed in place. Finalize has the matching destructor call; without either, the lists and
  // the lock would be used unconstructed or leak.
  auto *priv = new (priv_of (self)) TvxValidateScenarioPrivate ();
  self->priv = priv;
  g_mutex_init (&self->eos_handling_lock);
  priv->vars = tvx_structure_new_empty ("vars");
  priv->handle = new ScenarioHandle ();
  g_weak_ref_init (&priv->handle->scenario, self);
  g_weak_ref_init (&priv->ref_pipeline, nullptr);
  // The context is fixed at creation: the creating thread's default, or the global one. The
  // engine, its sources and the completions use it from then on, so that context's loop has to run
  // for the scenario to progress.
  GMainContext *context = g_main_context_get_thread_default ();
  priv->context = g_main_context_ref (context ? context : g_main_context_default ());
  tvx_validate_reporter_init (TVX_VALIDATE_REPORTER (self), nullptr);
}

extern "C" {

/**
 * tvx_validate_action_set_done:
 *
 * Completes an ASYNC or NON_BLOCKING action; callable from any thread. The
 * completion runs on the scenario's context.
 */
void
tvx_validate_action_set_done (TvxValidateAction *action) noexcept
{
  g_return_if_fail (TVX_IS_VALIDATE_ACTION (action));
  // The exchange hands the action's context reference to one caller; it is released at the end. An
  // action without one falls back to the scenario's context.
  GMainContext *context = action->priv->context.exchange (nullptr);
  ScenarioPtr scenario = action_scenario (action);
  /* whatever its state: an action completed on another thread while its
   * execute function still ran may have been moved there meanwhile */
  if (scenario) {
    std::scoped_lock guard (scenario->priv->lock);
    remove_from (scenario->priv->non_blocking_running_actions, action);
  }
  // An action can be completed once until the completion has run. Callers that may race with
  // another completion test this flag first.
  g_assert (!action->priv->pending_set_done.load ());
  action->priv->pending_set_done.store (true);
  if (scenario) {
    TvxValidateAction *waiting = nullptr;
    {
      std::scoped_lock guard (scenario->priv->lock);
      // If this very action was the one waiting for a message, the wait is over. The field also
      // blocks the polling source, so it must be empty before the engine goes on. Its reference is
      // released outside the lock.
      if (scenario->priv->wait_message_action == action) {
        waiting = scenario->priv->wait_message_action;
        scenario->priv->wait_message_action = nullptr;
      }
    }
    if (waiting)
      tvx_validate_action_unref (waiting);
  }
  if (!context && scenario)
    context = g_main_context_ref (scenario->priv->context);
  if (!context) {
    // With neither context nor scenario there is nowhere to run the completion, so the flag is put
    // back and nothing is left half done.
    action->priv->pending_set_done.store (false);
    return;
  }
  // Released before the hand-over: the waiting call holds the action only, and the completion
  // looks the scenario up again and gives up if it has gone.
  scenario.reset ();
  // The callback runs at once if this thread owns the context, so when this returns the action may
  // already be done and off the queue.
  g_main_context_invoke_full (context, G_PRIORITY_DEFAULT_IDLE, action_set_done_cb, tvx_validate_action_ref (action),
                              reinterpret_cast<GDestroyNotify> (tvx_validate_action_unref));
  g_main_context_unref (context);
}

/**
 * tvx_validate_scenario_factory_create:
 * @runner: (nullable): the runner the scenario reports to
 *
 * Returns: (transfer full) (nullable): the scenario, NULL when it could not be loaded
 */
TvxValidateScenario *
tvx_validate_scenario_factory_create (TvxValidateRunner *runner, TvxElement *pipeline,
                                      const gchar *scenario_name) noexcept
{
  g_return_val_if_fail (TVX_IS_ELEMENT (pipeline), nullptr);
  return scenario_new (runner, pipeline, scenario_name, nullptr);
}

/**
 * tvx_validate_scenario_from_structs:
 * @structures: (transfer full) (element-type TvxStructure)
 * @origin_file: (nullable): the file the structures come from
 *
 * Returns: (transfer full) (nullable)
 */
TvxValidateScenario *
tvx_validate_scenario_from_structs (TvxValidateRunner *runner, TvxElement *pipeline, GList *structures,
                                    const gchar *origin_file) noexcept
{
  g_return_val_if_fail (structures != nullptr, nullptr);
  g_return_val_if_fail (TVX_IS_ELEMENT (pipeline), nullptr);
  return scenario_new (runner, pipeline, origin_file, structures);
}

/**
 * tvx_validate_scenario_get_pipeline:
 *
 * Returns: (transfer full) (nullable): the scenario's pipeline, NULL once it is gone
 */
TvxElement *
tvx_validate_scenario_get_pipeline (TvxValidateScenario *scenario) noexcept
{
  g_return_val_if_fail (TVX_IS_VALIDATE_SCENARIO (scenario), nullptr);
  return scenario_pipeline (scenario).release ();
}

/**
 * tvx_validate_scenario_get_actions:
 *
 * Returns: (transfer full) (element-type TvxValidateAction): the actions still to run
 */
GList *
tvx_validate_scenario_get_actions (TvxValidateScenario *scenario) noexcept
{
  g_return_val_if_fail (TVX_IS_VALIDATE_SCENARIO (scenario), nullptr);
  // The queue may be read only from the context's thread, or while no thread runs it. If another
  // thread owns the context, the acquisition fails and the result is null with a critical warning.
  gboolean main_context_acquired = g_main_context_acquire (scenario->priv->context);
  g_return_val_if_fail (main_context_acquired, nullptr);
  GList *list = nullptr;
  {
    std::scoped_lock guard (scenario->priv->lock);
    // Prepending and reversing at the end keeps the building linear, where appending would walk
    // the list each time. Each entry carries its own reference for the caller.
    for (auto &a : scenario->priv->actions)
      list = g_list_prepend (list, tvx_validate_action_ref (a.get ()));
  }
  g_main_context_release (scenario->priv->context);
  return g_list_reverse (list);
}

TvxState
tvx_validate_scenario_get_target_state (TvxValidateScenario *scenario) noexcept
{
  g_return_val_if_fail (TVX_IS_VALIDATE_SCENARIO (scenario), TVX_STATE_VOID_PENDING);
  return scenario->priv->target_state;
}

/**
 * tvx_validate_scenario_get_sub_pipeline:
 *
 * Returns: (transfer full) (nullable): the sub-pipeline of that name
 */
TvxElement *
tvx_validate_scenario_get_sub_pipeline (TvxValidateScenario *scenario, const gchar *name) noexcept
{
  g_return_val_if_fail (TVX_IS_VALIDATE_SCENARIO (scenario), nullptr);
  std::scoped_lock guard (scenario->priv->lock);
  // Only actions still running in the background are searched, as a sub-pipeline belongs to one of
  // them. The weak reference gives a strong one: a match passes it to the caller, any other is
  // released.
  for (auto &a : scenario->priv->non_blocking_running_actions) {
    auto *pipeline = static_cast<TvxElement *> (g_weak_ref_get (&a->priv->sub_pipeline));
    if (!pipeline)
      continue;
    tvx::CharPtr pipeline_name (tvx_object_get_name (TVX_OBJECT (pipeline)));
    if (g_strcmp0 (pipeline_name.get (), name) == 0)
      return pipeline;
    tvx_object_unref (pipeline);
  }
  return nullptr;
}

/**
 * tvx_validate_list_scenarios:
 * @scenarios: (array length=num_scenarios) (nullable): files to list; none: every known one
 * @output_file: (nullable): where the listing is also written
 *
 * Returns: 1 when a named file is no scenario, else 0
 */
gint
tvx_validate_list_scenarios (gchar **scenarios, gint num_scenarios, gchar *output_file) noexcept
{
  // A named file that is no scenario sets the result to 1, yet the rest is still listed. Failing
  // to build or write the listing only logs a warning.
  int result = 0;
  GKeyFile *kf = g_key_file_new ();
  if (num_scenarios > 0) {
    for (gint i = 0; i < num_scenarios; i++) {
      tvx::RefPtr<GFile> file (g_file_new_for_path (scenarios[i]));
      if (!add_scenario_to_listing (file.get (), kf)) {
        scenario_log (LogLevel::Error, "Could not parse scenario: %s", scenarios[i]);
        result = 1;
      }
    }
  } else {
    std::vector<std::string> dirs;
    /* the include directories are those of the variable, then the user's
     * and the installation's: the latter come first here */
    tvx::StrvPtr includes (tvx_validate_scenario_get_include_paths (nullptr));
    guint skip = 0;
    if (const char *env = g_getenv ("TVX_VALIDATE_SCENARIOS_PATH")) {
      tvx::StrvPtr parts (g_strsplit (env, ";", -1));
      // Counts the variable's directories as separated by semicolons, so that many leading entries
      // of the include list are passed over. For a:b;c this is 2, and the second pass below adds
      // a, b and c after the others.
      skip = g_strv_length (parts.get ());
    }
    for (guint i = 0; includes.get ()[i]; i++)
      if (i >= skip)
        dirs.push_back (includes.get ()[i]);
    /* the variable's directories, separated by ":" and also by ";" as the
     * search of scenarios by name separates them */
    if (const char *env = g_getenv ("TVX_VALIDATE_SCENARIOS_PATH")) {
      tvx::StrvPtr parts (g_strsplit_set (env, ":;", -1));
      for (char **p = parts.get (); *p; p++)
        if (**p)
          dirs.push_back (*p);
    }
    dirs.push_back ("data/scenarios");
    for (const auto &d : dirs) {
      tvx::RefPtr<GFile> dir (g_file_new_for_path (d.c_str ()));
      list_directory (dir.get (), kf);
    }
  }
  // The listing is printed in any case and written to the file only when one is named.
  GError *error = nullptr;
  tvx::CharPtr text (g_key_file_to_data (kf, nullptr, &error));
  if (!text) {
    validate_log (LogLevel::Warning, "Got error '%s' listing scenarios", error ? error->message : "");
    g_clear_error (&error);
    g_key_file_free (kf);
    return 0;
  }
  tvx_validate_printf (nullptr, "All scenarios available:\n%s", text.get ());
  if (output_file && !g_file_set_contents (output_file, text.get (), -1, &error)) {
    validate_log (LogLevel::Warning, "Error writing to file '%s'", output_file);
    g_clear_error (&error);
  }
  g_key_file_free (kf);
  return result;
}

} // extern "C"
