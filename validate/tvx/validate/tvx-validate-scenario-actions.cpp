/* The execute functions of the playback actions: seek, pause, play, stop,
 * eos, set-state, select-streams and switch-track (playbin properties,
 * stream collections, input selectors). They run on the scenario's
 * context; the pad probes and bus sync handlers they install run on other
 * threads and only complete their action. */
#include "tvx-validate-scenario-private.hh"
#include "tvx-validate-report-private.hh"

#include <tvx/tvx-bin.h>
#include <tvx/tvx-caps.h>
#include <tvx/tvx-enum-types.h>
#include <tvx/tvx-iterator.h>
#include <tvx/tvx-message.h>
#include <tvx/tvx-pad.h>
#include <tvx/tvx-stream-collection.h>
#include <tvx/tvx-stream.h>
#include <tvx/tvx-value.h>
#include <tvx/pbutils/tvx-play-flags.h>
#include <tvx/validate/tvx-validate-pipeline-monitor.h>
#include <tvx/validate/tvx-validate-reporter.h>

#include <cstring>

using namespace tvx::validate;

namespace {

// Key under which switch-track hangs the stream ids it asked for on its action:
// switch_track_collection writes them and check_streams_selected reads them back.
constexpr const char EXPECTED_STREAMS_KEY[] = "ACTION_EXPECTED_STREAM_QUARK";

// GLib keeps the pointer to a static string instead of copying it, so the key must live as long as
// the process; the namespace-scope array does.
GQuark
expected_streams_quark () noexcept
{
  return g_quark_from_static_string (EXPECTED_STREAMS_KEY);
}

// Destroy notify for the expected-streams qdata. It frees the nodes and the ids, so the list
// attached to an action must hold its own copies.
void
free_string_list (gpointer data) noexcept
{
  g_list_free_full (static_cast<GList *> (data), g_free);
}

/* ---- pause ---- */

struct RestoreData {
  // Weak, so that a pending pause timer does not keep the scenario alive; the pause can outlast
  // it.
  GWeakRef scenario;
};

// One-shot timer callback set up by execute_pause. Each path returns G_SOURCE_REMOVE, which makes
// GLib destroy the source and free the data through restore_data_free.
gboolean
pause_action_restore_playing (gpointer data) noexcept
{
  auto *restore = static_cast<RestoreData *> (data);
  // g_weak_ref_get gives a strong reference or null, so the scenario stays valid until this
  // callback returns.
  tvx::RefPtr<TvxValidateScenario> scenario (
      static_cast<TvxValidateScenario *> (g_weak_ref_get (&restore->scenario)));
  if (!scenario)
    return G_SOURCE_REMOVE;
  tvx::RefPtr<TvxElement> pipeline = scenario_pipeline (scenario.get ());
  if (!pipeline) {
    scenario_log (LogLevel::Error, "No pipeline set anymore!");
    return G_SOURCE_REMOVE;
  }
  tvx_validate_printf (nullptr, "Back to playing\n");
  /* the scenario drives the pipeline to PLAYING again, whatever the
   * outcome; a seek made while paused no longer pins the position */
  scenario->priv->target_state = TVX_STATE_PLAYING;
  scenario->priv->seeked_in_pause = false;
  // There is no action at hand when the timer fires, so a failure is reported against the scenario
  // itself.
  if (tvx_element_set_state (pipeline.get (), TVX_STATE_PLAYING) == TVX_STATE_CHANGE_FAILURE)
    report_scenario (scenario.get (), "state::change-failure", "Failed to set state to playing");
  return G_SOURCE_REMOVE;
}

// Runs when the source is destroyed, whether or not it fired. GObject keeps track of the address
// of a GWeakRef, so it has to be cleared before the memory goes.
void
restore_data_free (gpointer data) noexcept
{
  auto *restore = static_cast<RestoreData *> (data);
  g_weak_ref_clear (&restore->scenario);
  delete restore;
}

/* ---- select-streams ---- */

struct SelectStreamData {
  // The first reference belongs to execute_select_streams; the two signal connections take one
  // each. Whoever drops the last one deletes the data.
  std::atomic<int> refcount{ 1 };
  ActionPtr action;
  // Recursive because stream_selection_cb sends an event while holding it, and a message posted
  // synchronously from that call would enter the handler again on the same thread.
  GRecMutex m;
  TvxBus *bus = nullptr;
  // Zero means not connected, for this id and for stopping_sid. stream_selection_cb also reads a
  // zero here as "already completed".
  gulong message_sid = 0;
  gulong stopping_sid = 0;
  // Owned copies of the ids from the latest collection that was answered; replaced as a whole each
  // time.
  GList *wanted_streams = nullptr;
  // A positive value is the exact number of collections to answer, 0 asks for at least one by the
  // time the scenario stops, and -1 accepts any number, none included.
  gint wanted_n_calls = 1;
  gint n_calls = 0;

  SelectStreamData () { g_rec_mutex_init (&m); }
  ~SelectStreamData ()
  {
    g_list_free_full (wanted_streams, g_free);
    if (bus)
      tvx_object_unref (bus);
    g_rec_mutex_clear (&m);
  }
};

// Hands its argument back so that a reference can be taken in place, as the user data of a signal
// connection.
SelectStreamData *
select_data_ref (SelectStreamData *d) noexcept
{
  d->refcount.fetch_add (1);
  return d;
}

// The unused second parameter gives the signature of a GClosureNotify, and its default allows
// direct calls. fetch_sub returns the value before the subtraction, so 1 means this was the last
// reference.
void
select_data_unref (gpointer data, GClosure * = nullptr) noexcept
{
  auto *d = static_cast<SelectStreamData *> (data);
  if (d->refcount.fetch_sub (1) == 1)
    delete d;
}

/* Disconnects the bus handler (and its synchronous emission); m held. */
void
select_disconnect_bus (SelectStreamData *d) noexcept
{
  // A second call does nothing, which keeps the calls that enable and disable synchronous emission
  // in balance.
  if (!d->message_sid)
    return;
  gulong sid = d->message_sid;
  // The id is cleared before the disconnection, so anything that enters again through the
  // recursive lock finds the work already done.
  d->message_sid = 0;
  tvx_bus_disable_sync_message_emission (d->bus);
  g_signal_handler_disconnect (d->bus, sid);
}

// Counterpart of select_disconnect_bus for the "stopping" handler; called with m held.
void
select_disconnect_stopping (SelectStreamData *d) noexcept
{
  if (!d->stopping_sid)
    return;
  gulong sid = d->stopping_sid;
  d->stopping_sid = 0;
  // If the scenario is gone, its signal connections went with it and clearing the id is enough.
  if (tvx::RefPtr<TvxValidateScenario> scenario = action_scenario (d->action.get ()))
    g_signal_handler_disconnect (scenario.get (), sid);
}

// Runs on the thread that posts the message. A stream collection is answered with a select-streams
// event built from `indexes`; a later streams-selected message completes the action once the
// wanted number of collections has been answered.
void
stream_selection_cb (TvxBus *, TvxMessage *message, gpointer data) noexcept
{
  auto *d = static_cast<SelectStreamData *> (data);
  // Sees every message on the bus, so unrelated types are turned away before the lock is taken.
  TvxMessageType type = TVX_MESSAGE_TYPE (message);
  if (type != TVX_MESSAGE_STREAM_COLLECTION && type != TVX_MESSAGE_STREAMS_SELECTED)
    return;
  tvx::RecLock guard (&d->m);
  /* the handler holds one reference; a disconnection inside may drop it */
  select_data_ref (d);
  TvxValidateAction *action = d->action.get ();
  tvx::RefPtr<TvxValidateScenario> scenario = action_scenario (action);
  if (!scenario) {
    select_data_unref (d);
    return;
  }
  if (type == TVX_MESSAGE_STREAM_COLLECTION) {
    TvxStreamCollection *collection = nullptr;
    tvx_message_parse_stream_collection (message, &collection);
    std::vector<int> indexes;
    // `indexes` is either a single integer or an array. Positions refer to the whole collection: 0
    // and 2 in a collection of a, b, c select a and c.
    const GValue *value = tvx_structure_get_value (action->structure, "indexes");
    if (value && G_VALUE_HOLDS_INT (value)) {
      indexes.push_back (g_value_get_int (value));
    } else if (value && G_VALUE_TYPE (value) == TVX_TYPE_ARRAY) {
      for (guint i = 0; i < tvx_value_array_get_size (value); i++) {
        const GValue *item = tvx_value_array_get_value (value, i);
        if (!G_VALUE_HOLDS_INT (item))
          tvx_validate_error_structure (action, "Could not parse `indexes` in %" TVX_PTR_FORMAT, action->structure);
        indexes.push_back (g_value_get_int (item));
      }
    } else {
      tvx_validate_error_structure (action, "Could not parse `indexes` in %" TVX_PTR_FORMAT, action->structure);
    }
    GList *ids = nullptr;
    bool missing = false;
    for (int index : indexes) {
      // A missing collection, a negative index and an index past the end all become null here, so
      // the collection is only read within its range.
      TvxStream *stream = collection && index >= 0 && static_cast<guint> (index) < tvx_stream_collection_get_size (collection)
                              ? tvx_stream_collection_get_stream (collection, static_cast<guint> (index))
                              : nullptr;
      if (!stream) {
        report_action (scenario.get (), action, "scenario::execution-error",
                       "Could not find stream with index %d in %" TVX_PTR_FORMAT, index, collection);
        // One bad index drops the whole selection: no event is sent and n_calls is not raised,
        // rather than selecting part of what was asked for.
        missing = true;
        break;
      }
      ids = g_list_append (ids, g_strdup (tvx_stream_get_stream_id (stream)));
    }
    if (collection)
      tvx_object_unref (collection);
    if (missing) {
      g_list_free_full (ids, g_free);
    } else {
      tvx::RefPtr<TvxElement> pipeline = scenario_pipeline_or_report (scenario.get (), action);
      if (pipeline) {
        // The event goes to the element that posted the collection, not to the pipeline, which is
        // only looked up to make sure it still exists.
        auto *src = TVX_ELEMENT (TVX_MESSAGE_SRC (message));
        if (!tvx_element_send_event (src, tvx_event_new_select_streams (ids)))
          report_action (scenario.get (), action, "scenario::execution-error", "Could not send `SELECT_STREAM` event!");
      }
      // Ownership of ids moves to the data here; the ids of the previous collection are released
      // first.
      g_list_free_full (d->wanted_streams, g_free);
      d->wanted_streams = ids;
      d->n_calls++;
    }
  } else if (d->message_sid && d->wanted_n_calls > 0 && d->n_calls == d->wanted_n_calls) {
    // With n-calls set to 2, the streams-selected message after the first collection is ignored (1
    // against 2) and the one after the second lands here. With 0 or -1 this branch is not taken,
    // and the action is left to the stopping handler.
    tvx_validate_action_set_done (action);
    select_disconnect_bus (d);
    // Left connected, the stopping handler would report a wrong number of calls for an action that
    // has completed.
    select_disconnect_stopping (d);
  }
  select_data_unref (d);
}

// Called from inside the "stopping" emission in execute_stop. It settles the select-streams
// actions that the bus messages did not complete: checks the count, completes the action and
// removes both handlers.
void
stream_selection_scenario_stopping_cb (TvxValidateScenario *scenario, gpointer data) noexcept
{
  auto *d = static_cast<SelectStreamData *> (data);
  tvx::RecLock guard (&d->m);
  select_data_ref (d);
  TvxValidateAction *action = d->action.get ();
  // -1 accepts anything and 0 accepts one call or more. A positive count is reported whenever this
  // handler still runs, because reaching the count disconnects it beforehand.
  if (d->wanted_n_calls != -1 && (d->wanted_n_calls != 0 || d->n_calls <= 0))
    report_action (scenario, action, "scenario::execution-error", "Wrong number of calls: wanted %d got: %d",
                   d->wanted_n_calls, d->n_calls);
  // Avoids completing an action a second time when it is done or its completion is already on its
  // way.
  if (!action->priv->pending_set_done.load () && action_state (action) != TVX_VALIDATE_EXECUTE_ACTION_DONE)
    tvx_validate_action_set_done (action);
  select_disconnect_bus (d);
  // The scenario is the emitter here, so it is used directly instead of being looked up through
  // the action.
  if (d->stopping_sid) {
    gulong sid = d->stopping_sid;
    d->stopping_sid = 0;
    g_signal_handler_disconnect (scenario, sid);
  }
  select_data_unref (d);
}

/* ---- switch-track ---- */

struct TrackIndex {
  // The defaults mean "next track" and stand when the action gives no index or one of an unhandled
  // type.
  int value = 1;
  bool relative = true;
};

// Turns the `index` field into a number and a mode. The strings "+1" and "-1" are relative to the
// current track, the string "1" is absolute, and integers are absolute.
TrackIndex
read_index (TvxValidateAction *action) noexcept
{
  TrackIndex index;
  const GValue *value = tvx_structure_get_value (action->structure, "index");
  if (!value) {
    scenario_log (LogLevel::Warning, "No index given, defaulting to +1");
    return index;
  }
  if (G_VALUE_HOLDS_STRING (value)) {
    const char *text = g_value_get_string (value);
    // Only a leading sign in a string makes the index relative: the string "-1" is the previous
    // track, while the integer -1 is taken as an absolute position.
    index.relative = text && (text[0] == '+' || text[0] == '-');
    // Text without a leading number parses as 0.
    index.value = text ? static_cast<int> (g_ascii_strtoll (text, nullptr, 10)) : 0;
  } else if (G_VALUE_HOLDS_INT (value)) {
    index.relative = false;
    index.value = g_value_get_int (value);
  } else if (G_VALUE_HOLDS_UINT (value)) {
    index.relative = false;
    index.value = static_cast<int> (g_value_get_uint (value));
  }
  return index;
}

/* A true modulo: -1 + 0 over two tracks is track 1, not -1. */
int
wrap_index (long long index, long long count) noexcept
{
  // The C++ remainder keeps the sign of the dividend: -1 % 2 is -1, and adding 2 gives 1. Going
  // past the end wraps too, 3 over three tracks being 0. The count must not be zero, which the
  // callers rule out first.
  long long r = index % count;
  return static_cast<int> (r < 0 ? r + count : r);
}

// Builds "parent:pad" for log lines, for instance "combiner:src" for pad src of an element called
// combiner. A null pad, or one without a parent, gets empty quotes in place of the missing part.
std::string
pad_display_name (TvxPad *pad) noexcept
{
  if (!pad)
    return "'':''";
  tvx::RefPtr<TvxObject> parent (tvx_object_get_parent (TVX_OBJECT (pad)));
  tvx::CharPtr parent_name (parent ? tvx_object_get_name (parent.get ()) : nullptr);
  tvx::CharPtr name (tvx_object_get_name (TVX_OBJECT (pad)));
  return std::string (parent ? tvx::str_or_null (parent_name.get ()) : "''") + ":"
         + (name ? name.get () : "(NULL)");
}

// Polls the state with a zero timeout, so it does not wait for a change in progress. The switch
// functions install a probe only when this holds; otherwise the data the probe waits for might not
// be flowing, and the action would hang.
bool
pipeline_is_playing_stable (TvxElement *pipeline) noexcept
{
  TvxState state = TVX_STATE_VOID_PENDING, pending = TVX_STATE_VOID_PENDING;
  return tvx_element_get_state (pipeline, &state, &pending, 0) != TVX_STATE_CHANGE_FAILURE
         && state == TVX_STATE_PLAYING && pending == TVX_STATE_VOID_PENDING;
}

// Event probe used for playbin. A stream-start event on the watched pad shows that the new track
// has come through, which completes the action. It runs on a streaming thread, and removing the
// probe releases its reference on the action.
TvxPadProbeReturn
check_pad_event_selection_done (TvxPad *, TvxPadProbeInfo *info, gpointer data) noexcept
{
  TvxEvent *event = TVX_PAD_PROBE_INFO_EVENT (info);
  if (event && TVX_EVENT_TYPE (event) == TVX_EVENT_STREAM_START) {
    tvx_validate_action_set_done (static_cast<TvxValidateAction *> (data));
    return TVX_PAD_PROBE_REMOVE;
  }
  return TVX_PAD_PROBE_OK;
}

// Data probe used for input selectors. The first buffer flagged DISCONT is taken as the start of
// the new track; earlier buffers are let through without completing anything.
TvxPadProbeReturn
check_select_pad_done (TvxPad *, TvxPadProbeInfo *info, gpointer data) noexcept
{
  TvxMiniObject *item = static_cast<TvxMiniObject *> (info->data);
  bool discont = false;
  // For a list only the first buffer counts, as that is where a break in the stream would show. An
  // empty list is skipped, since it has no first buffer to read.
  if (TVX_IS_BUFFER (item))
    discont = TVX_BUFFER_FLAG_IS_SET (TVX_BUFFER_CAST (item), TVX_BUFFER_FLAG_DISCONT);
  else if (TVX_IS_BUFFER_LIST (item) && tvx_buffer_list_length (TVX_BUFFER_LIST_CAST (item)) > 0)
    discont = TVX_BUFFER_FLAG_IS_SET (tvx_buffer_list_get (TVX_BUFFER_LIST_CAST (item), 0), TVX_BUFFER_FLAG_DISCONT);
  if (!discont)
    return TVX_PAD_PROBE_OK;
  tvx_validate_action_set_done (static_cast<TvxValidateAction *> (data));
  return TVX_PAD_PROBE_REMOVE;
}

// Gives back the reference taken when a probe was added, so the action lives at least as long as
// the probe pointing to it.
void
action_unref_notify (gpointer data) noexcept
{
  tvx_validate_action_unref (static_cast<TvxValidateAction *> (data));
}

// Switches through playbin's own properties and signals. When the pipeline is steadily playing, a
// probe is placed first and the action ends asynchronously; in other states the properties are set
// and the action is finished at once.
gint
switch_track_playbin (TvxValidateScenario *scenario, TvxValidateAction *action, TvxElement *pipeline) noexcept
{
  const char *type = tvx_structure_get_string (action->structure, "type");
  // The type text names the play flag, the properties and the signal alike: "text" leads to
  // n-text, current-text and get-text-pad.
  if (!type)
    type = "audio";
  guint flag = tvx_validate_utils_flags_from_str (TVX_TYPE_PLAY_FLAGS, type);
  guint flags = 0;
  gint n = 0, current = 0;
  tvx::CharPtr n_prop (g_strdup_printf ("n-%s", type));
  tvx::CharPtr current_prop (g_strdup_printf ("current-%s", type));
  g_object_get (pipeline, "flags", &flags, n_prop.get (), &n, current_prop.get (), &current, nullptr);
  // With no current track, relative indexes count from track 0, so "+1" over three tracks gives
  // track 1.
  if (current == -1)
    current = 0;

  gint result = TVX_VALIDATE_EXECUTE_ACTION_OK;
  int index;
  if (tvx_structure_has_field (action->structure, "disable")) {
    // Disabling clears the play flag of this type and sets the current track to -1. There is no
    // new stream to wait for, so no probe is installed and the result stays OK.
    flags &= ~flag;
    index = -1;
    tvx_validate_printf (action, "Disabling track type %s", type);
  } else {
    TrackIndex wanted = read_index (action);
    index = wanted.value;
    if (wanted.relative) {
      // wrap_index divides by the number of tracks, so a relative switch has to end here when
      // there are none.
      if (n == 0) {
        report_action (scenario, action, "scenario::execution-error",
                       "Trying to execute a relative %s for %s track when there is no track of this type available "
                       "on current stream.",
                       action->type, type);
        return TVX_VALIDATE_EXECUTE_ACTION_ERROR_REPORTED;
      }
      // With three tracks and track 2 current, "+1" gives 3 and wraps to 0; from track 0, "-1"
      // wraps to 2. Absolute indexes are passed on as given.
      index = wrap_index (static_cast<long long> (index) + current, n);
    }
    tvx::CharPtr old_signal (g_strdup_printf ("get-%s-pad", type));
    // The signal hands out referenced pads, or null, which are released once the probe is placed.
    TvxPad *old_pad = nullptr, *new_pad = nullptr;
    g_signal_emit_by_name (pipeline, old_signal.get (), current, &old_pad);
    g_signal_emit_by_name (pipeline, old_signal.get (), index, &new_pad);
    tvx_validate_printf (action, "Switching to track number: %i, (from %s to %s)\n", index,
                         pad_display_name (old_pad).c_str (), pad_display_name (new_pad).c_str ());
    // Turns the type on again in case an earlier action disabled it.
    flags |= flag;
    if (pipeline_is_playing_stable (pipeline)) {
      tvx::RefPtr<TvxPad> watched;
      if (new_pad && old_pad == new_pad) {
        // When both indexes give the same pad, the pad linked to it is watched. Otherwise the
        // probe goes on the src pad of the element that owns the new pad, where the output of the
        // switch appears.
        watched.reset (tvx_pad_get_peer (new_pad));
      } else if (new_pad) {
        tvx::RefPtr<TvxObject> combiner (tvx_object_get_parent (TVX_OBJECT (new_pad)));
        if (combiner && TVX_IS_ELEMENT (combiner.get ()))
          watched.reset (tvx_element_get_static_pad (TVX_ELEMENT (combiner.get ()), "src"));
      }
      if (watched) {
        // Must come before the properties are set below: the new track's stream-start could
        // otherwise pass before anyone watches for it, and the action would never complete.
        tvx_pad_add_probe (watched.get (), TVX_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, check_pad_event_selection_done,
                           tvx_validate_action_ref (action), action_unref_notify);
        result = TVX_VALIDATE_EXECUTE_ACTION_ASYNC;
      } else {
        result = TVX_VALIDATE_EXECUTE_ACTION_ERROR;
      }
    }
    if (old_pad)
      tvx_object_unref (old_pad);
    if (new_pad)
      tvx_object_unref (new_pad);
  }
  // Flags and track are set only now that the probe is in place. The disable path arrives here
  // too, with index -1.
  g_object_set (pipeline, "flags", flags, current_prop.get (), index, nullptr);
  return result;
}

// Anything other than "video" or "text", null included, counts as audio, which matches the default
// of the other switch functions.
TvxStreamType
stream_type_of (const char *type) noexcept
{
  if (g_strcmp0 (type, "video") == 0)
    return TVX_STREAM_TYPE_VIDEO;
  if (g_strcmp0 (type, "text") == 0)
    return TVX_STREAM_TYPE_TEXT;
  return TVX_STREAM_TYPE_AUDIO;
}

/* The new selection: the selected streams of other types and the chosen one. */
GList *
switch_stream (TvxValidatePipelineMonitor *monitor, TvxValidateAction *action, TvxStreamType type, int index,
               bool relative) noexcept
{
  GList *result = nullptr;
  const char *current_id = nullptr;
  // The monitor's lists can change on other threads, and the streams read here are borrowed from
  // them, so the ids are copied before the lock is released.
  TVX_VALIDATE_MONITOR_LOCK (monitor);
  for (GList *l = monitor->streams_selected; l; l = l->next) {
    auto *stream = static_cast<TvxStream *> (l->data);
    // Stream types are bit flags, hence the mask. The first selected stream of the type is the
    // reference for relative indexes; further ones of that type drop out of the new selection.
    if (tvx_stream_get_stream_type (stream) & type) {
      if (!current_id)
        current_id = tvx_stream_get_stream_id (stream);
    } else {
      result = g_list_append (result, g_strdup (tvx_stream_get_stream_id (stream)));
    }
  }
  // Holds only the streams of the wanted type, in collection order, so an index counts within the
  // type and not within the whole collection. The position stays 0 when no stream of the type is
  // selected.
  std::vector<TvxStream *> table;
  guint current = 0;
  TvxStreamCollection *collection = monitor->stream_collection;
  for (guint i = 0; collection && i < tvx_stream_collection_get_size (collection) && table.size () < 256; i++) {
    TvxStream *stream = tvx_stream_collection_get_stream (collection, i);
    if (!(tvx_stream_get_stream_type (stream) & type))
      continue;
    if (current_id && g_strcmp0 (tvx_stream_get_stream_id (stream), current_id) == 0)
      current = static_cast<guint> (table.size ());
    table.push_back (stream);
  }
  // Checked before wrap_index, which cannot take a count of zero. The returned list still carries
  // the selected streams of the other types.
  if (table.empty ()) {
    TVX_VALIDATE_MONITOR_UNLOCK (monitor);
    scenario_log (LogLevel::Error, "No streams available of the required type");
    return result;
  }
  long long count = static_cast<long long> (table.size ());
  // For a collection v0, a0, a1, a2 with a2 selected, the audio table is a0 to a2 and the current
  // position 2; "+1" gives 3, which wraps to a0. Absolute indexes wrap as well, so 4 over three
  // streams picks position 1.
  int chosen = relative ? wrap_index (static_cast<long long> (index) + current, count) : wrap_index (index, count);
  // Copied while the lock is held, because current_id points into a stream that belongs to the
  // monitor.
  std::string current_text = current_id ? current_id : "";
  std::string chosen_id = tvx::to_string (tvx_stream_get_stream_id (table[static_cast<size_t> (chosen)]));
  TVX_VALIDATE_MONITOR_UNLOCK (monitor);
  tvx_validate_printf (action, "Switching from stream %s to %s", current_text.c_str (), chosen_id.c_str ());
  return g_list_append (result, g_strdup (chosen_id.c_str ()));
}

// Switches with a select-streams event. It needs both a collection and a selection to have been
// seen by the monitor, since the new selection is worked out from the two. The ids sent are kept
// on the action, to be compared with the streams-selected answer.
gint
switch_track_collection (TvxValidateScenario *scenario, TvxValidateAction *action, TvxElement *pipeline,
                         TvxValidatePipelineMonitor *monitor) noexcept
{
  TVX_VALIDATE_MONITOR_LOCK (monitor);
  bool has_collection = monitor->stream_collection != nullptr;
  bool has_selected = monitor->streams_selected != nullptr;
  TVX_VALIDATE_MONITOR_UNLOCK (monitor);
  if (!has_collection) {
    report_action (scenario, action, "scenario::execution-error",
                   "No stream collection message received on the bus, can not switch track.");
    return TVX_VALIDATE_EXECUTE_ACTION_ERROR_REPORTED;
  }
  if (!has_selected) {
    report_action (scenario, action, "scenario::execution-error", "No streams selected message received on the bus");
    return TVX_VALIDATE_EXECUTE_ACTION_ERROR_REPORTED;
  }
  const char *type_text = tvx_structure_get_string (action->structure, "type");
  TvxStreamType type = stream_type_of (type_text);
  GList *selection = nullptr;
  if (tvx_structure_has_field (action->structure, "disable")) {
    tvx_validate_printf (action, "Disabling track type %s", type_text ? type_text : "audio");
    // Disabling a type means selecting again all that is selected now except the streams of that
    // type.
    TVX_VALIDATE_MONITOR_LOCK (monitor);
    for (GList *l = monitor->streams_selected; l; l = l->next) {
      auto *stream = static_cast<TvxStream *> (l->data);
      if (!(tvx_stream_get_stream_type (stream) & type))
        selection = g_list_append (selection, g_strdup (tvx_stream_get_stream_id (stream)));
    }
    TVX_VALIDATE_MONITOR_UNLOCK (monitor);
  } else {
    TrackIndex index = read_index (action);
    selection = switch_stream (monitor, action, type, index.value, index.relative);
  }
  // A second copy is needed because the selection is freed once the event is sent, while the
  // expected ids have to last until the answer is checked.
  GList *expected = nullptr;
  for (GList *l = selection; l; l = l->next)
    expected = g_list_append (expected, g_strdup (static_cast<const char *> (l->data)));
  // Attached before sending, so the list is in place when the answer comes. The action owns it
  // from here; setting it again on a repeated action releases the former list through
  // free_string_list.
  tvx_mini_object_set_qdata (TVX_MINI_OBJECT_CAST (action), expected_streams_quark (), expected, free_string_list);
  bool sent = tvx_element_send_event (pipeline, tvx_event_new_select_streams (selection));
  g_list_free_full (selection, g_free);
  if (!sent) {
    report_action (scenario, action, "scenario::execution-error", "select-streams event not handled");
    return TVX_VALIDATE_EXECUTE_ACTION_ERROR_REPORTED;
  }
  TvxValidateScenarioPrivate *priv = scenario->priv;
  {
    // There is a single slot for a waiting switch: a newer one takes its place and the reference
    // on the older action is dropped.
    std::scoped_lock guard (priv->lock);
    if (priv->pending_switch_track)
      tvx_validate_action_unref (priv->pending_switch_track);
    priv->pending_switch_track = tvx_validate_action_ref (action);
  }
  // While heading for PLAYING the scenario can wait for the answer. In other states the action
  // must not block, so that a later action can still start playback.
  return priv->target_state == TVX_STATE_PLAYING ? TVX_VALIDATE_EXECUTE_ACTION_ASYNC
                                                 : TVX_VALIDATE_EXECUTE_ACTION_NON_BLOCKING;
}

// Judges by the media type of the first structure only; null or empty caps fit nothing. The type
// must not be null, as strcmp reads it directly.
bool
caps_fit_type (TvxCaps *caps, const char *type) noexcept
{
  if (!caps || tvx_caps_get_size (caps) == 0)
    return false;
  const char *name = tvx_structure_get_name (tvx_caps_get_structure (caps, 0));
  if (strcmp (type, "audio") == 0)
    return g_str_has_prefix (name, "audio/");
  // DVD subpictures carry a "video/" name but are shown as subtitles, so they are refused here and
  // accepted as text below.
  if (strcmp (type, "video") == 0)
    return g_str_has_prefix (name, "video/") && !g_str_has_prefix (name, "video/x-dvd-subpicture");
  if (strcmp (type, "text") == 0)
    return g_str_has_prefix (name, "text/") || g_str_has_prefix (name, "subtitle/")
           || g_str_has_prefix (name, "video/x-dvd-subpicture");
  return false;
}

// Matches the exact type name, so a subclass of the selector is not picked up, and then looks at
// what its src pad can carry.
bool
find_input_selector (TvxElement *element, const char *type) noexcept
{
  if (g_strcmp0 (G_OBJECT_TYPE_NAME (element), "TvxInputSelector") != 0)
    return false;
  tvx::RefPtr<TvxPad> src (tvx_element_get_static_pad (element, "src"));
  if (!src)
    return false;
  // A caps query also gives an answer before the pad has negotiated, when there are no current
  // caps to read.
  TvxCaps *caps = tvx_pad_query_caps (src.get (), nullptr);
  bool fits = caps_fit_type (caps, type);
  if (caps)
    tvx_caps_unref (caps);
  return fits;
}

/* The sink pads of a selector, in iteration order (restarted on resync). */
std::vector<tvx::RefPtr<TvxPad>>
selector_sink_pads (TvxElement *selector) noexcept
{
  return collect_iterator<TvxPad> (tvx_element_iterate_sink_pads (selector));
}

// Switches by setting the active pad of an input selector; used when the pipeline is not known to
// be a playbin of either kind. The first selector whose caps fit the type is taken.
gint
switch_track_selector (TvxValidateScenario *scenario, TvxValidateAction *action, TvxElement *pipeline) noexcept
{
  const char *type = tvx_structure_get_string (action->structure, "type");
  if (!type)
    type = "audio";
  tvx::RefPtr<TvxElement> selector;
  // The pipeline may itself be the selector; otherwise its bins are searched at all depths.
  if (find_input_selector (pipeline, type)) {
    selector = tvx::make_ref (pipeline);
  } else if (TVX_IS_BIN (pipeline)) {
    for (auto &element : collect_iterator<TvxElement> (tvx_bin_iterate_recurse (TVX_BIN (pipeline))))
      if (find_input_selector (element.get (), type)) {
        selector = std::move (element);
        break;
      }
  }
  if (!selector) {
    report_action (scenario, action, "scenario::execution-error", "Could not find input selector for type %s", type);
    return TVX_VALIDATE_EXECUTE_ACTION_ERROR_REPORTED;
  }
  std::vector<tvx::RefPtr<TvxPad>> pads = selector_sink_pads (selector.get ());
  TrackIndex wanted = read_index (action);
  long long index = wanted.value;
  TvxPad *active = nullptr;
  g_object_get (selector.get (), "active-pad", &active, nullptr);
  // g_object_get hands over a reference to the active pad, which is kept here until the function
  // returns.
  tvx::RefPtr<TvxPad> active_pad (active);
  // A relative index needs a starting point. Without an active pad the number is used as a plain
  // position, so "+1" means the second pad.
  if (wanted.relative && active_pad) {
    guint n_pads = 0;
    g_object_get (selector.get (), "n-pads", &n_pads, nullptr);
    // With pads 0 to 2 and pad 2 active, "+1" becomes 3 and wraps to 0 below.
    for (size_t i = 0; i < pads.size (); i++)
      if (pads[i].get () == active_pad.get ())
        index += static_cast<long long> (i);
    if (n_pads > 0)
      index = wrap_index (index, n_pads);
  }
  // An absolute index is not wrapped, and one outside the list gives null, which is then the value
  // handed to the active-pad property.
  TvxPad *new_pad = index >= 0 && static_cast<size_t> (index) < pads.size () ? pads[static_cast<size_t> (index)].get ()
                                                                              : nullptr;
  gint result = TVX_VALIDATE_EXECUTE_ACTION_OK;
  if (pipeline_is_playing_stable (pipeline)) {
    tvx::RefPtr<TvxPad> src (tvx_element_get_static_pad (selector.get (), "src"));
    // Placed before the active pad changes, so the first buffer of the new track cannot slip by.
    // Both buffers and lists are watched because upstream may push either.
    tvx_pad_add_probe (src.get (),
                       static_cast<TvxPadProbeType> (TVX_PAD_PROBE_TYPE_BUFFER | TVX_PAD_PROBE_TYPE_BUFFER_LIST),
                       check_select_pad_done, tvx_validate_action_ref (action), action_unref_notify);
    result = TVX_VALIDATE_EXECUTE_ACTION_ASYNC;
  }
  g_object_set (selector.get (), "active-pad", new_pad, nullptr);
  return result;
}

} // namespace

namespace tvx::validate {

// Collects the seek parameters from the action and passes them on. Left alone, they describe a
// normal-speed seek in time format, with no flags and no stop position.
gint
execute_seek (TvxValidateScenario *scenario, TvxValidateAction *action) noexcept
{
  double rate = 1.0;
  guint format = TVX_FORMAT_TIME, start_type = TVX_SEEK_TYPE_SET, stop_type = TVX_SEEK_TYPE_SET;
  TvxClockTime start = 0, stop = TVX_CLOCK_TIME_NONE;
  // The start position is the one required field; without it nothing is sent.
  if (!tvx_validate_action_get_clocktime (scenario, action, "start", &start))
    return TVX_VALIDATE_EXECUTE_ACTION_ERROR;
  tvx_structure_get_double (action->structure, "rate", &rate);
  if (const char *text = tvx_structure_get_string (action->structure, "format"))
    tvx_validate_utils_enum_from_str (TVX_TYPE_FORMAT, text, &format);
  if (const char *text = tvx_structure_get_string (action->structure, "start_type"))
    tvx_validate_utils_enum_from_str (TVX_TYPE_SEEK_TYPE, text, &start_type);
  if (const char *text = tvx_structure_get_string (action->structure, "stop_type"))
    tvx_validate_utils_enum_from_str (TVX_TYPE_SEEK_TYPE, text, &stop_type);
  guint flags = 0;
  if (const char *text = tvx_structure_get_string (action->structure, "flags"))
    flags = tvx_validate_utils_flags_from_str (TVX_TYPE_SEEK_FLAGS, text);
  // The stop position is optional, so the result of reading it is not checked.
  tvx_validate_action_get_clocktime (scenario, action, "stop", &stop);
  return tvx_validate_scenario_execute_seek (scenario, action, rate, static_cast<TvxFormat> (format),
                                             static_cast<TvxSeekFlags> (flags), static_cast<TvxSeekType> (start_type),
                                             start, static_cast<TvxSeekType> (stop_type), stop);
}

// Also carries out play and pause, which write the `state` field before calling it.
gint
execute_set_state (TvxValidateScenario *scenario, TvxValidateAction *action) noexcept
{
  tvx::RefPtr<TvxElement> pipeline = scenario_pipeline_or_report (scenario, action);
  if (!pipeline)
    return TVX_VALIDATE_EXECUTE_ACTION_ERROR_REPORTED;
  const char *text = tvx_structure_get_string (action->structure, "state");
  guint state = 0;
  gboolean valid_state = text && tvx_validate_utils_enum_from_str (TVX_TYPE_STATE, text, &state);
  // A missing or unknown state name ends the action before any field of the scenario is touched.
  g_return_val_if_fail (valid_state, TVX_VALIDATE_EXECUTE_ACTION_ERROR);
  TvxValidateScenarioPrivate *priv = scenario->priv;
  // Recorded before the change is asked for, since messages about it can arrive while the call is
  // still running. switch_track_collection relies on this target to decide whether it may wait.
  priv->target_state = static_cast<TvxState> (state);
  priv->changing_state = true;
  priv->seeked_in_pause = false;
  switch (tvx_element_set_state (pipeline.get (), static_cast<TvxState> (state))) {
  case TVX_STATE_CHANGE_FAILURE:
    priv->changing_state = false;
    report_action (scenario, action, "state::change-failure", "Failed to set state to %s", text);
    return TVX_VALIDATE_EXECUTE_ACTION_ERROR;
  case TVX_STATE_CHANGE_ASYNC:
    // The change goes on in the background: changing_state stays true and the action stays open
    // until the change is seen to finish.
    priv->needs_async_done = true;
    return TVX_VALIDATE_EXECUTE_ACTION_ASYNC;
  default:
    // The other results mean the change was over when the call returned, so there is nothing left
    // to wait for.
    priv->changing_state = false;
    return TVX_VALIDATE_EXECUTE_ACTION_OK;
  }
}

gint
execute_play (TvxValidateScenario *scenario, TvxValidateAction *action) noexcept
{
  // Written into the action's own structure, replacing any `state` already there.
  tvx_structure_set (action->structure, "state", G_TYPE_STRING, "playing", nullptr);
  return execute_set_state (scenario, action);
}

// Pauses, and with a `duration` also schedules the return to PLAYING. An absent, unreadable or
// invalid duration counts as 0, which leaves the pipeline paused.
gint
execute_pause (TvxValidateScenario *scenario, TvxValidateAction *action) noexcept
{
  TvxClockTime duration = 0;
  if (!tvx_validate_action_get_clocktime (scenario, action, "duration", &duration) || !TVX_CLOCK_TIME_IS_VALID (duration))
    duration = 0;
  tvx_structure_set (action->structure, "state", G_TYPE_STRING, "paused", nullptr);
  scenario_log (LogLevel::Info, "Pausing for %" TVX_TIME_FORMAT, TVX_TIME_ARGS (duration));
  gint result = execute_set_state (scenario, action);
  if (result != TVX_VALIDATE_EXECUTE_ACTION_ERROR && duration != 0) {
    // Clock times are in nanoseconds and the timer takes milliseconds, so 1500000000 becomes 1500.
    // The value is capped to what a guint holds. The delay runs from this point, not from the
    // moment PAUSED is reached.
    GSource *source = g_timeout_source_new (static_cast<guint> (std::min<TvxClockTime> (duration / TVX_MSECOND, G_MAXUINT)));
    auto *restore = new RestoreData ();
    g_weak_ref_init (&restore->scenario, scenario);
    // The source owns the data from here and frees it when it is destroyed.
    g_source_set_callback (source, pause_action_restore_playing, restore, restore_data_free);
    // Attached to the scenario's context, so the return to PLAYING runs where the actions run; the
    // context keeps its own reference on the source.
    g_source_attach (source, scenario_context (scenario));
    g_source_unref (source);
  }
  return result;
}

gint
execute_eos (TvxValidateScenario *scenario, TvxValidateAction *action) noexcept
{
  tvx::RefPtr<TvxElement> pipeline = scenario_pipeline_or_report (scenario, action);
  if (!pipeline)
    return TVX_VALIDATE_EXECUTE_ACTION_ERROR_REPORTED;
  scenario_log (LogLevel::Debug, "Sending EOS to pipeline at %" TVX_TIME_FORMAT, TVX_TIME_ARGS (action->playback_time));
  // Success means only that the event was accepted; the action does not wait for the end of stream
  // to reach the sinks.
  return tvx_element_send_event (pipeline.get (), tvx_event_new_eos ()) ? TVX_VALIDATE_EXECUTE_ACTION_OK
                                                                        : TVX_VALIDATE_EXECUTE_ACTION_ERROR;
}

// Ends the scenario: lets the "stopping" handlers settle, empties the action lists, reports what
// was not executed and any excess of dropped buffers, then asks for the pipeline to be shut down.
gint
execute_stop (TvxValidateScenario *scenario, TvxValidateAction *action) noexcept
{
  tvx::RefPtr<TvxElement> pipeline = scenario_pipeline_or_report (scenario, action);
  if (!pipeline)
    return TVX_VALIDATE_EXECUTE_ACTION_ERROR_REPORTED;
  // Taken before "stopping" is emitted, so the reference is held whatever the handlers do.
  tvx::RefPtr<TvxBus> bus (tvx_element_get_bus (pipeline.get ()));
  // Handlers run inside this call, so waiting select-streams actions are settled before the
  // remaining actions are counted.
  g_signal_emit_by_name (scenario, "stopping");

  TvxValidateScenarioPrivate *priv = scenario->priv;
  remove_execute_actions_gsource (scenario);
  // Splicing moves the entries without copying, which keeps the locked section short and lets the
  // reports below be made without the lock.
  ActionList lists;
  {
    std::scoped_lock guard (priv->lock);
    lists.splice (lists.end (), priv->actions);
    lists.splice (lists.end (), priv->non_blocking_running_actions);
    lists.splice (lists.end (), priv->on_addition_actions);
  }
  int count = 0;
  std::string text;
  for (auto &a : lists) {
    // The stop action may still be in one of the lists and must not count as unexecuted.
    if (a.get () == action)
      continue;
    TvxValidateActionType *type = find_action_type (a->type);
    // Not counted: types whose missing execution is tolerated, actions that already ended with OK,
    // and optional ones.
    if ((type && (type->flags & TVX_VALIDATE_ACTION_TYPE_NO_EXECUTION_NOT_FATAL))
        || action_state (a.get ()) == TVX_VALIDATE_EXECUTE_ACTION_OK || a->priv->optional)
      continue;
    count++;
    // The width of 20 with an empty string indents each entry by twenty spaces under the report's
    // first line.
    tvx::CharPtr line (g_strdup_printf ("\n%*s- `%s` at %s:%d", 20, "", a->type, tvx::str_or_null (a->filename),
                                        a->lineno));
    text += line.get ();
  }
  // Drops the references with the scenario lock released, so destroying an action does not happen
  // under it.
  lists.clear ();
  if (count) {
    /* the position query is made with the scenario lock released: the
     * execution source and the streaming threads may need it */
    TvxClockTime position = TVX_CLOCK_TIME_NONE;
    scenario_get_position (scenario, nullptr, &position);
    report_scenario (scenario, "scenario::not-ended",
                   "%i actions were not executed: %s (position: %" TVX_TIME_FORMAT ")", count, text.c_str (),
                   TVX_TIME_ARGS (position));
  }
  // A value of -1 in either field switches the check off. Reaching the limit is accepted: 5
  // dropped with a maximum of 5 gives no report.
  if (priv->max_dropped != -1 && priv->dropped != -1) {
    scenario_log (LogLevel::Debug, "Number of dropped buffers: %d (max allowed: %d)", priv->dropped, priv->max_dropped);
    if (priv->dropped > priv->max_dropped)
      report_scenario (scenario, "config::too-many-buffers-dropped",
                     "Too many buffers have been dropped: %d (max allowed: %d)", priv->dropped, priv->max_dropped);
  }
  // The pipeline is not brought down here; the request to go to NULL is left to whoever handles
  // the bus messages.
  if (bus)
    tvx_bus_post (bus.get (), tvx_message_new_request_state (TVX_OBJECT (scenario), TVX_STATE_NULL));
  return TVX_VALIDATE_EXECUTE_ACTION_OK;
}

// Installs the handlers that answer stream collections, and returns without blocking, since the
// collections may only come once later actions have run.
gint
execute_select_streams (TvxValidateScenario *scenario, TvxValidateAction *action) noexcept
{
  tvx::RefPtr<TvxElement> pipeline = scenario_pipeline_or_report (scenario, action);
  if (!pipeline)
    return TVX_VALIDATE_EXECUTE_ACTION_ERROR_REPORTED;
  gint n_calls = 1;
  if (tvx_structure_get_int (action->structure, "n-calls", &n_calls) && n_calls < -1)
    tvx_validate_error_structure (action, "`n-calls` in %" TVX_PTR_FORMAT " can not be < -1, got %d",
                                  action->structure, n_calls);
  auto *d = new SelectStreamData ();
  d->action = tvx::make_ref (action);
  d->wanted_n_calls = n_calls;
  d->bus = tvx_element_get_bus (pipeline.get ());
  // Without a bus no collection can be seen. The only reference is dropped, and the destructor
  // copes with the null bus.
  if (!d->bus) {
    select_data_unref (d);
    return TVX_VALIDATE_EXECUTE_ACTION_ERROR;
  }
  // The bus emits "sync-message" only while this is enabled; select_disconnect_bus undoes it.
  tvx_bus_enable_sync_message_emission (d->bus);
  {
    // Held until both ids are stored. A message posted meanwhile on another thread waits in the
    // handler, instead of finding a zero message_sid and failing to complete the action.
    tvx::RecLock guard (&d->m);
    // Each connection owns a reference, given back through select_data_unref when the handler is
    // disconnected or its object goes away.
    d->message_sid = g_signal_connect_data (d->bus, "sync-message", G_CALLBACK (stream_selection_cb),
                                            select_data_ref (d), select_data_unref, GConnectFlags (0));
    d->stopping_sid = g_signal_connect_data (scenario, "stopping", G_CALLBACK (stream_selection_scenario_stopping_cb),
                                             select_data_ref (d), select_data_unref, GConnectFlags (0));
  }
  // Drops the creation reference; from here the two connections keep the data alive.
  select_data_unref (d);
  return TVX_VALIDATE_EXECUTE_ACTION_NON_BLOCKING;
}

// Picks the way to switch from what the pipeline's monitor knows about it. Without a pipeline
// monitor, or when it flags neither kind of playbin, an input selector is searched for.
gint
execute_switch_track (TvxValidateScenario *scenario, TvxValidateAction *action) noexcept
{
  tvx::RefPtr<TvxElement> pipeline = scenario_pipeline_or_report (scenario, action);
  if (!pipeline)
    return TVX_VALIDATE_EXECUTE_ACTION_ERROR_REPORTED;
  auto *monitor = static_cast<TvxValidateMonitor *> (g_object_get_data (G_OBJECT (pipeline.get ()), "validate-monitor"));
  if (monitor && TVX_IS_VALIDATE_PIPELINE_MONITOR (monitor)) {
    auto *pmonitor = TVX_VALIDATE_PIPELINE_MONITOR (monitor);
    if (pmonitor->is_playbin)
      return switch_track_playbin (scenario, action, pipeline.get ());
    if (pmonitor->is_playbin3)
      return switch_track_collection (scenario, action, pipeline.get (), pmonitor);
  }
  return switch_track_selector (scenario, action, pipeline.get ());
}

// Compares a streams-selected message with the ids switch_track_collection stored on the action.
// The order is free: a, b matches b, a. The first difference is reported and ends the check.
void
check_streams_selected (TvxValidateScenario *scenario, TvxValidateAction *action, TvxMessage *message) noexcept
{
  auto *expected = static_cast<GList *> (tvx_mini_object_get_qdata (TVX_MINI_OBJECT_CAST (action),
                                                                     expected_streams_quark ()));
  guint n_expected = g_list_length (expected);
  guint n_selected = tvx_message_streams_selected_get_size (message);
  // Comparing the counts first lets the loop below look in one direction only: with equal counts
  // and distinct ids, finding each expected id means the selections are the same.
  if (n_expected != n_selected) {
    report_action (scenario, action, "scenario::execution-error", "Was expecting %d selected streams but got %d",
                   n_expected, n_selected);
    return;
  }
  for (GList *l = expected; l; l = l->next) {
    bool found = false;
    for (guint i = 0; i < n_selected && !found; i++) {
      tvx::RefPtr<TvxStream> stream (tvx_message_streams_selected_get_stream (message, i));
      found = stream && g_strcmp0 (tvx_stream_get_stream_id (stream.get ()), static_cast<const char *> (l->data)) == 0;
    }
    if (!found) {
      report_action (scenario, action, "scenario::execution-error", "Stream %s has not be activated",
                     static_cast<const char *> (l->data));
      return;
    }
  }
}

} // namespace tvx::validate

extern "C" {

/**
 * tvx_validate_scenario_execute_seek:
 *
 * Sends a seek to the scenario's pipeline and records it, so that the
 * segments the sinks report are matched against it.
 * Returns: ASYNC when the pipeline took the seek, else ERROR_REPORTED
 */
TvxValidateActionReturn
tvx_validate_scenario_execute_seek (TvxValidateScenario *scenario, TvxValidateAction *action, gdouble rate,
                                    TvxFormat format, TvxSeekFlags flags, TvxSeekType start_type, TvxClockTime start,
                                    TvxSeekType stop_type, TvxClockTime stop) noexcept
{
  g_return_val_if_fail (TVX_IS_VALIDATE_SCENARIO (scenario), TVX_VALIDATE_EXECUTE_ACTION_ERROR);
  g_return_val_if_fail (TVX_IS_VALIDATE_ACTION (action), TVX_VALIDATE_EXECUTE_ACTION_ERROR);
  tvx::RefPtr<TvxElement> pipeline = scenario_pipeline_or_report (scenario, action);
  if (!pipeline)
    return TVX_VALIDATE_EXECUTE_ACTION_ERROR_REPORTED;
  TvxEvent *seek = tvx_event_new_seek (rate, format, flags, start_type, static_cast<gint64> (start), stop_type,
                                       static_cast<gint64> (stop));
  if (format != TVX_FORMAT_TIME && format != TVX_FORMAT_DEFAULT)
    report_action (scenario, action, "scenario::execution-error", "Trying to seek in format %d, but not support yet!",
                   format);
  TvxValidateScenarioPrivate *priv = scenario->priv;
  // The sequence number identifies this seek in the list, both for matching later and for removal
  // if it is refused.
  guint32 seqnum = tvx_event_get_seqnum (seek);
  {
    SeekInformation info;
    info.seqnum = seqnum;
    info.rate = rate;
    info.format = format;
    info.flags = flags;
    info.start_type = start_type;
    info.stop_type = stop_type;
    info.start = static_cast<gint64> (start);
    info.stop = static_cast<gint64> (stop);
    info.action = tvx::make_ref (action);
    // Recorded before the event is sent, because streaming threads can deliver the resulting
    // segment before the send call returns.
    std::scoped_lock guard (priv->lock);
    priv->seeks.push_back (std::move (info));
  }
  // Sending uses up one reference; this extra one keeps the event valid until the unref that
  // follows.
  tvx_event_ref (seek);
  gboolean accepted = tvx_element_send_event (pipeline.get (), seek);
  tvx_event_unref (seek);
  if (accepted) {
    // Stored only for an accepted seek, so a refused one leaves the values of the previous seek in
    // place.
    priv->seek_flags = flags;
    priv->seek_format = format;
    return TVX_VALIDATE_EXECUTE_ACTION_ASYNC;
  }
  // With 5 repeats and a zero-based repeat of 1, three runs are still missing. An action without
  // repeats gives 0.
  int missing_repeats = action->n_repeats ? action->n_repeats - action->repeat - 1 : 0;
  if (format == TVX_FORMAT_TIME) {
    report_action (scenario, action, "event::seek-not-handled",
                   "Could not execute seek: '(position %" TVX_TIME_FORMAT "), %s (num %u, missing repeat: %i), "
                   "seeking to: %" TVX_TIME_FORMAT " stop: %" TVX_TIME_FORMAT " Rate %lf' on %p",
                   TVX_TIME_ARGS (action->playback_time), action->name, action->action_number, missing_repeats,
                   TVX_TIME_ARGS (start), TVX_TIME_ARGS (stop), rate, static_cast<void *> (pipeline.get ()));
  } else {
    // Outside time format the positions are not clock times, so they are printed as plain integers
    // together with the format's name.
    GEnumValue *value = g_enum_get_value (static_cast<GEnumClass *> (g_type_class_ref (TVX_TYPE_FORMAT)), format);
    report_action (scenario, action, "event::seek-not-handled",
                   "Could not execute seek in format %s '(position %" TVX_TIME_FORMAT "), %s (num %u, missing repeat: "
                   "%i), seeking to: %" G_GINT64_FORMAT " stop: %" G_GINT64_FORMAT " Rate %lf'",
                   value ? value->value_name : "unknown", TVX_TIME_ARGS (action->playback_time), action->name,
                   action->action_number, missing_repeats, static_cast<gint64> (start), static_cast<gint64> (stop),
                   rate);
  }
  // The refused seek is taken out again, since no segment will come for it; this also drops the
  // entry's reference on the action. The lock is taken after reporting, so the report is made
  // without it.
  std::scoped_lock guard (priv->lock);
  priv->seeks.remove_if ([seqnum] (const SeekInformation &s) { return s.seqnum == seqnum; });
  return TVX_VALIDATE_EXECUTE_ACTION_ERROR_REPORTED;
}

} // extern "C"
