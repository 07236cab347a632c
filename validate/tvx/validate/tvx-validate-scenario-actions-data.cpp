/* The execute functions of the actions that feed data into a pipeline or
 * act on one element: appsrc-push, appsrc-eos, appsink-forward-to-appsrc,
 * flush, emit-signal, video-request-key-unit and
 * set-timed-value-properties.
 *
 * Threads: execute functions run on the scenario's context. A push
 * completes on the application source's streaming thread, in the chain
 * function put in front of the pad downstream of it; the key-unit probes
 * run on the probed pads' streaming threads; forwarding runs on the
 * application sink's streaming thread. Lock order: a push record's lock is
 * taken alone; the scenario's eos_handling_lock only around a completion. */
#include "tvx-validate-scenario-private.hh"
#include "tvx-validate-report-private.hh"

#include <tvx/tvx-bin.h>
#include <tvx/tvx-buffer-private.hh>
#include <tvx/tvx-caps-private.hh>
#include <tvx/tvx-caps.h>
#include <tvx/tvx-enum-types.h>
#include <tvx/tvx-event.h>
#include <tvx/tvx-pad.h>
#include <tvx/tvx-query.h>
#include <tvx/tvx-record-private.hh>
#include <tvx/tvx-sample.h>
#include <tvx/tvx-value.h>
#include <tvx/app/tvx-app-private.hh>
#include <tvx/app/tvx-app-sink.h>
#include <tvx/app/tvx-app-src.h>
#include <tvx/controller/tvx-control-binding.h>
#include <tvx/controller/tvx-direct-control-binding.h>
#include <tvx/controller/tvx-interpolation-control-source.h>
#include <tvx/controller/tvx-timed-value-control-source.h>
#include <tvx/video/tvx-video-event.h>
#include <tvx/validate/tvx-validate-utils.h>

#include <gio/gio.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

using namespace tvx::validate;

namespace {

// The id handed to report_action and report_scenario for the failures raised directly in these
// functions. Helpers that report and then return false or null rely on their caller answering with
// TVX_VALIDATE_EXECUTE_ACTION_ERROR_REPORTED.
constexpr const char EXECUTION_ERROR[] = "scenario::execution-error";
// The presence of data under this key also marks a pad as already wrapped: queue_push looks here
// before it touches the pad's chain function.
constexpr const char CHAIN_DATA_KEY[] = "__validate_scenario_chain_data";

/* The counter of the counter fill mode: process-wide, never reset. */
std::atomic<guint64> fill_counter{ 0 };

/* A field read as an unsigned 64-bit number when it converts to one. */
void
structure_get_uint64_permissive (const TvxStructure *structure, const char *field, guint64 *out) noexcept
{
  // When the field is absent or of a type GLib cannot transform, out is left untouched, so the
  // caller must preset its default. execute_appsrc_push starts offset and size at 0 for this
  // reason. A field stored as a signed int 5 arrives as the unsigned 5.
  const GValue *value = tvx_structure_get_value (structure, field);
  if (!value || !g_value_type_transformable (G_VALUE_TYPE (value), G_TYPE_UINT64))
    return;
  tvx::Value converted (G_TYPE_UINT64);
  if (g_value_transform (value, converted.get ()))
    *out = g_value_get_uint64 (converted.get ());
}

/* A pipeline-qualified element name: "sub-pipeline/element" names an
 * element of a running sub-pipeline, a plain name one of the scenario's
 * own pipeline. Fills pipeline (the one searched) and element (or none);
 * false when the sub-pipeline is unknown, which is reported. */
bool
find_qualified_element (TvxValidateScenario *scenario, TvxValidateAction *action, const char *text,
                        tvx::RefPtr<TvxElement> *pipeline, tvx::RefPtr<TvxElement> *element) noexcept
{
  // The split is at the first slash: "sub/a/b" searches the sub-pipeline "sub" for an element
  // named "a/b". Without a slash the whole text is the element name.
  const char *slash = strchr (text, '/');
  std::string name = text;
  if (slash) {
    std::string sub (text, slash - text);
    pipeline->reset (tvx_validate_scenario_get_sub_pipeline (scenario, sub.c_str ()));
    if (!*pipeline) {
      report_action (scenario, action, EXECUTION_ERROR, "Could not find subpipeline `%s`", sub.c_str ());
      return false;
    }
    name = slash + 1;
  } else {
    *pipeline = scenario_pipeline (scenario);
  }
  // A null pipeline, or one that is not a bin, leaves element unset while the function still
  // returns true. Callers therefore have to test the element themselves, which they do together
  // with their check of its type.
  if (*pipeline && TVX_IS_BIN (pipeline->get ()))
    element->reset (tvx_bin_get_by_name (TVX_BIN (pipeline->get ()), name.c_str ()));
  return true;
}

/* ---- appsrc-push: completion when the peer has the buffer ---- */

using ChainWrapperFunction = TvxFlowReturn (*) (TvxPad *pad, TvxObject *parent, TvxBuffer *buffer,
                                                struct ChainWrapperFunctionData *data);

// Per-pad record that ties pushes to their completion. queue_push creates it and attaches it to
// the pad, which owns it and deletes it with its other object data. The streaming thread takes
// actions from the front while the scenario's context appends at the back, hence the lock around
// the list.
struct ChainWrapperFunctionData {
  // The chain function the pad had before it was wrapped. It is set before the wrapper is
  // installed and stays the same afterwards, so the streaming thread reads it without the lock.
  TvxPadChainFunction wrapped_chain_func = nullptr;
  // What pad_chain_wrapper forwards to, so that the function installed on the pad need not know
  // which feature wrapped it.
  ChainWrapperFunction wrapper_function = nullptr;
  std::mutex actions_lock;
  std::list<ActionPtr> actions; /* pending pushes, oldest first; under actions_lock */
};

// Matches buffers to actions by order, not by identity: each buffer that arrives takes the oldest
// pending action. With pushes A and B queued, the first buffer completes A and the second B; a
// third finds the list empty and simply passes through.
TvxFlowReturn
appsrc_push_chain_wrapper (TvxPad *pad, TvxObject *parent, TvxBuffer *buffer, ChainWrapperFunctionData *data) noexcept
{
  ActionPtr action;
  {
    // The lock covers just the removal from the list. Holding it across the chain call would make
    // queue_push, on the scenario's context, wait for as long as the downstream elements process
    // the buffer.
    std::scoped_lock guard (data->actions_lock);
    if (!data->actions.empty ()) {
      action = std::move (data->actions.front ());
      data->actions.pop_front ();
    }
  }
  // The action is completed after this returns, so by then the peer has dealt with the buffer. The
  // flow result does not influence the completion: an error is passed back to the source, and the
  // action is done all the same.
  TvxFlowReturn ret = data->wrapped_chain_func (pad, parent, buffer);
  if (!action)
    return ret;
  /* the completion and the engine's end-of-stream handling do not
   * interleave; the lock is not held while the data flows downstream */
  tvx::RefPtr<TvxValidateScenario> scenario = action_scenario (action.get ());
  if (scenario)
    g_mutex_lock (&scenario->eos_handling_lock);
  tvx_validate_action_set_done (action.get ());
  if (scenario)
    g_mutex_unlock (&scenario->eos_handling_lock);
  return ret;
}

TvxFlowReturn
pad_chain_wrapper (TvxPad *pad, TvxObject *parent, TvxBuffer *buffer) noexcept
{
  // The lookup cannot come back empty here, since queue_push attaches the record before it swaps
  // the chain function.
  auto *data = static_cast<ChainWrapperFunctionData *> (g_object_get_data (G_OBJECT (pad), CHAIN_DATA_KEY));
  return data->wrapper_function (pad, parent, buffer, data);
}

/* Queues action on the pad downstream of the source, wrapping its chain
 * function the first time. */
ChainWrapperFunctionData *
queue_push (TvxPad *peer, TvxValidateAction *action) noexcept
{
  // Wrapping must happen once per pad. A second round would save pad_chain_wrapper itself as the
  // wrapped function, and the next buffer would recurse without end.
  auto *data = static_cast<ChainWrapperFunctionData *> (g_object_get_data (G_OBJECT (peer), CHAIN_DATA_KEY));
  if (!data) {
    data = new ChainWrapperFunctionData ();
    data->wrapper_function = appsrc_push_chain_wrapper;
    g_object_set_data_full (G_OBJECT (peer), CHAIN_DATA_KEY, data,
                            [] (gpointer p) { delete static_cast<ChainWrapperFunctionData *> (p); });
    /* the previous function keeps its data on the pad */
    tvx::ObjectLock guard (TVX_OBJECT (peer));
    // Saving the old function and installing the new one happen under the pad's object lock, in
    // this order, so that the wrapper cannot run with a null wrapped_chain_func.
    data->wrapped_chain_func = peer->chainfunc;
    peer->chainfunc = pad_chain_wrapper;
  }
  std::scoped_lock guard (data->actions_lock);
  // The list holds its own reference, which keeps the action alive until the buffer arrives,
  // however long that takes. It moves out with the action in appsrc_push_chain_wrapper or is
  // dropped by unqueue_push.
  data->actions.push_back (tvx::make_ref (action));
  // The record still belongs to the pad. The returned pointer is valid as long as the caller keeps
  // its reference on the peer, as execute_appsrc_push does until it returns.
  return data;
}

/* A refused push will not reach the peer: it leaves the queue. */
void
unqueue_push (ChainWrapperFunctionData *data, TvxValidateAction *action) noexcept
{
  std::scoped_lock guard (data->actions_lock);
  // The search is by pointer and stops at the first match, since a later push may already stand
  // behind this one. If the streaming thread has taken the action in the meantime, nothing is
  // found and nothing is changed.
  for (auto it = data->actions.begin (); it != data->actions.end (); ++it) {
    if (it->get () == action) {
      data->actions.erase (it);
      return;
    }
  }
}

/* The data block of a push by its fill mode; false when reported. */
bool
fill_block (TvxValidateScenario *scenario, TvxValidateAction *action, guint64 offset, guint64 size,
            tvx::GPtr<guint8> *block, guint64 *block_size) noexcept
{
  // Four modes are told apart: "nothing", "zero" and "counter" generate the block in memory, and
  // "file", the default, reads it from file-name. On success the block is owned by the caller's
  // pointer, and block_size holds its length.
  const char *mode = tvx_structure_get_string (action->structure, "fill-mode");
  if (!mode)
    mode = "file";
  bool generated = strcmp (mode, "nothing") == 0 || strcmp (mode, "zero") == 0 || strcmp (mode, "counter") == 0;
  if (generated) {
    // Generated data has no natural length, so a size that is missing or 0 becomes 1000 bytes. In
    // counter mode that makes 125 values of 8 bytes each.
    if (size == 0)
      size = 1000;
    if (strcmp (mode, "counter") == 0 && size < sizeof (guint64))
      tvx_validate_error_structure (action, "Can't fill with counter size > %u required",
                                    static_cast<guint> (sizeof (guint64)));
    // The try variant returns null when memory runs out, where g_malloc would abort the process.
    // The size comes from the scenario, so an absurd value ends as a reported action error.
    block->reset (static_cast<guint8 *> (g_try_malloc (size)));
    if (!*block) {
      report_action (scenario, action, EXECUTION_ERROR, "Could not allocate %" G_GUINT64_FORMAT " bytes", size);
      return false;
    }
    // "nothing" matches neither branch, so its block keeps whatever bytes the allocator returned.
    if (strcmp (mode, "zero") == 0) {
      memset (block->get (), 0, size);
    } else if (strcmp (mode, "counter") == 0) {
      guint64 n = size / sizeof (guint64);
      // One atomic step reserves n consecutive values, so pushes cannot share a value. With the
      // counter at 0 and a size of 20, n is 2: the block holds 0 and 1 in bytes 0 to 15, bytes 16
      // to 19 are zeroed, and the next block starts at 2.
      guint64 first = fill_counter.fetch_add (n);
      for (guint64 i = 0; i < n; i++) {
        guint64 v = first + i;
        // Copied bytewise in the machine's own byte order, which avoids writing through a cast
        // pointer into a byte array.
        memcpy (block->get () + i * sizeof (guint64), &v, sizeof v);
      }
      /* the tail that holds no whole counter value is zero, not garbage */
      memset (block->get () + n * sizeof (guint64), 0, size - n * sizeof (guint64));
    }
    *block_size = size;
    return true;
  }
  if (strcmp (mode, "file") != 0)
    tvx_validate_error_structure (action, "Invalid value for 'fill-mode': '%s'", mode);

  const char *file_name = tvx_structure_get_string (action->structure, "file-name");
  if (!file_name) {
    report_action (scenario, action, EXECUTION_ERROR, "Missing file-name property.");
    return false;
  }
  GError *error = nullptr;
  tvx::RefPtr<GFile> file (g_file_new_for_path (file_name));
  tvx::RefPtr<GFileInputStream> stream (g_file_read (file.get (), nullptr, &error));
  // Shared exit for the GIO failures: it reports with the error's message, frees the error and
  // yields false, so that a call can be returned directly. The format must contain exactly one %s.
  auto fail = [&] (const char *format) {
    report_action (scenario, action, EXECUTION_ERROR, format, error ? error->message : "");
    g_clear_error (&error);
    return false;
  };
  if (!stream)
    return fail ("Could not open file for action. Error: %s");
  if (offset) {
    gssize skipped = g_input_stream_skip (G_INPUT_STREAM (stream.get ()), offset, nullptr, &error);
    if (skipped < 0)
      return fail ("Could not skip to offset. Error: %s");
    // A skip that meets the end of the file early is not an error to GIO, just a smaller count. An
    // offset of 500 in a file of 300 bytes is caught here, by the comparison and not by the error
    // pointer.
    if (static_cast<guint64> (skipped) != offset) {
      report_action (scenario, action, EXECUTION_ERROR, "Could not skip to offset, only skipped: %llu",
                     static_cast<unsigned long long> (skipped));
      return false;
    }
  }
  if (size == 0) {
    tvx::RefPtr<GFileInfo> info (
        g_file_input_stream_query_info (stream.get (), G_FILE_ATTRIBUTE_STANDARD_SIZE, nullptr, &error));
    if (!info)
      return fail ("Could not query file size. Error: %s");
    size = static_cast<guint64> (g_file_info_get_size (info.get ()));
  }
  // For an empty file size is 0, and g_try_malloc (0) returns null, which the next check would
  // take for a lack of memory. Asking for one byte keeps the two cases apart; the reported block
  // size is still 0.
  block->reset (static_cast<guint8 *> (g_try_malloc (size ? size : 1)));
  if (!*block) {
    report_action (scenario, action, EXECUTION_ERROR, "Could not allocate %" G_GUINT64_FORMAT " bytes", size);
    return false;
  }
  gssize read = g_input_stream_read (G_INPUT_STREAM (stream.get ()), block->get (), size, nullptr, &error);
  if (read < 0)
    return fail ("Could not read input file. Error: %s");
  // A short read fails the action instead of shrinking the buffer, so a push that succeeds carries
  // exactly the requested number of bytes.
  if (static_cast<guint64> (read) != size) {
    report_action (scenario, action, EXECUTION_ERROR, "Could read enough data, only read: %llu",
                   static_cast<unsigned long long> (read));
    return false;
  }
  *block_size = size;
  return true;
}

/* The segment of a push from its `segment` structure. */
void
read_push_segment (const TvxStructure *s, TvxElement *appsrc, TvxSegment *segment) noexcept
{
  gint format = TVX_FORMAT_TIME;
  // The format has to be settled first, because tvx_segment_init resets the segment for it.
  // Without a format field the segment follows the application source's own format property.
  if (!tvx_structure_get_enum (s, "format", TVX_TYPE_FORMAT, &format)) {
    TvxFormat src_format = TVX_FORMAT_TIME;
    g_object_get (appsrc, "format", &src_format, nullptr);
    format = src_format;
  }
  tvx_segment_init (segment, static_cast<TvxFormat> (format));
  // The clock time helper takes a non-const structure, while this function is given a const one.
  TvxStructure *fields = const_cast<TvxStructure *> (s);
  struct {
    const char *name;
    guint64 *field;
  } const times[] = { { "base", &segment->base },         { "offset", &segment->offset },
                      { "time", &segment->time },         { "position", &segment->position },
                      { "duration", &segment->duration }, { "start", &segment->start },
                      { "stop", &segment->stop } };
  // Fields that are missing or unreadable keep the value tvx_segment_init gave them, so a scenario
  // names just what differs from a fresh segment.
  for (const auto &t : times) {
    TvxClockTime value;
    if (tvx_validate_utils_get_clocktime (fields, t.name, &value))
      *t.field = value;
  }
  gdouble rate;
  // Only a field stored as a double is taken; otherwise the rate from the initialisation stays.
  if (tvx_structure_get_double (s, "rate", &rate))
    segment->rate = rate;
}

/* ---- appsink-forward-to-appsrc ---- */

TvxFlowReturn
forward_appsink_to_appsrc_new_sample (TvxAppSink *appsink, gpointer appsrc) noexcept
{
  // The pulled reference is held by this local and dropped on return. Without a sample there is
  // nothing to forward, and the error flow tells the sink's streaming thread to stop.
  tvx::RefPtr<TvxSample> sample (tvx_app_sink_pull_sample (appsink));
  if (!sample)
    return TVX_FLOW_ERROR;
  return tvx_app_src_push_sample (TVX_APP_SRC (appsrc), sample.get ());
}

// Installed only if forward-eos is on. It ends the stream of the source just as the sink's own
// stream ends, on the same thread that forwarded the samples.
void
forward_appsink_to_appsrc_eos (TvxAppSink *, gpointer appsrc) noexcept
{
  tvx_app_src_end_of_stream (TVX_APP_SRC (appsrc));
}

/* ---- video-request-key-unit ---- */

/* What the probes of one request share: every probe it added, and the
 * state they move forward. */
struct KeyUnitRequest {
  std::mutex lock;
  // Held for the life of the record, so a probe can still complete the action after
  // execute_request_key_unit has returned.
  ActionPtr action;
  // When this is not a valid time, the first buffer after the event counts; otherwise buffers with
  // an earlier running time are passed over.
  TvxClockTime running_time = TVX_CLOCK_TIME_NONE;
  std::vector<std::pair<tvx::RefPtr<TvxPad>, gulong>> probes; /* under lock */
  // Buffers are ignored until a probe has seen the force-key-unit event go by, so frames from
  // before the request have no say in the result.
  bool seen_event = false;
  // Converts buffer timestamps to running time. It is first filled from a segment query and then
  // kept current by the segment events on the source pads.
  TvxSegment segment{};
  // Delta frames let through so far. It never exceeds 1, as a second delta frame ends the request.
  int count_bufs = 0;
  // Set once, when the outcome is known or the setup has failed. From then on a probe that still
  // fires leaves without touching the action, which keeps it from being completed twice.
  bool done = false;
  // Starts at 1 for the creating function. Each probe adds one reference, and so does the pending
  // idle source, each given back through its destroy notification. The record holds the pads and
  // the pads' probes hold the record, a cycle that is broken by removing the probes.
  std::atomic<int> refcount{ 1 };
};

/* Removes every probe of the request. Called on the scenario's context,
 * never from inside a probe, where the pad is busy with it. */
gboolean
key_unit_remove_probes_cb (gpointer p) noexcept
{
  auto *r = static_cast<KeyUnitRequest *> (p);
  std::vector<std::pair<tvx::RefPtr<TvxPad>, gulong>> probes;
  {
    std::scoped_lock guard (r->lock);
    // Swapping the list out lets the lock go before the pads are called, so probes on the
    // streaming threads are not held up by the removal. A second run finds an empty list and does
    // nothing.
    probes.swap (r->probes);
  }
  for (auto &[pad, id] : probes)
    tvx_pad_remove_probe (pad.get (), id);
  return G_SOURCE_REMOVE;
}

/* Marks the request done and has its probes removed on the scenario's
 * context (never from inside a probe, where the pad is busy with it); the
 * caller completes the action once it has let go of the request's lock. */
void
key_unit_finish_locked (KeyUnitRequest *r) noexcept
{
  // The caller must hold the request's lock, which makes the test of done and this change one step
  // for all probes of the request.
  r->done = true;
  tvx::RefPtr<TvxValidateScenario> scenario = action_scenario (r->action.get ());
  GSource *source = g_idle_source_new ();
  // The source owns a reference, so the record outlives the removal of its probes, including the
  // references they give back meanwhile.
  g_source_set_callback (source, key_unit_remove_probes_cb, shared_record_ref (r), shared_record_unref<KeyUnitRequest>);
  // With the scenario gone the context is null, which GLib takes as the default main context; the
  // removal is then done there.
  g_source_attach (source, scenario ? scenario_context (scenario.get ()) : nullptr);
  g_source_unref (source);
}

// Runs for the events and buffers of all probes of a request. An event only updates the state and
// passes on; a buffer that follows the force-key-unit event, and is late enough, decides the
// outcome. The state is shared, so the first probe to reach a verdict settles the request for all
// of its targets.
TvxPadProbeReturn
check_is_key_unit_cb (TvxPad *pad, TvxPadProbeInfo *info, gpointer p) noexcept
{
  auto *r = static_cast<KeyUnitRequest *> (p);
  std::unique_lock guard (r->lock);
  if (r->done)
    return TVX_PAD_PROBE_REMOVE;
  if (info->type & (TVX_PAD_PROBE_TYPE_EVENT_DOWNSTREAM | TVX_PAD_PROBE_TYPE_EVENT_UPSTREAM)) {
    TvxEvent *event = TVX_PAD_PROBE_INFO_EVENT (info);
    // Both directions are accepted: an upstream request is seen on the source pad it is sent to, a
    // downstream one on the pad it enters by.
    if (tvx_video_event_is_force_key_unit (event))
      r->seen_event = true;
    else if (TVX_EVENT_TYPE (event) == TVX_EVENT_SEGMENT && TVX_PAD_IS_SRC (pad))
      tvx_event_copy_segment (event, &r->segment);
    return TVX_PAD_PROBE_OK;
  }
  if (!(info->type & TVX_PAD_PROBE_TYPE_BUFFER) || !r->seen_event)
    return TVX_PAD_PROBE_OK;
  TvxBuffer *buffer = TVX_PAD_PROBE_INFO_BUFFER (info);
  // For a segment starting at 0 with rate 1 and a requested running time of 2 s, a buffer at 1.5 s
  // passes unjudged and one at 2 s is examined. A buffer whose time has no valid running time is
  // passed over as well.
  if (TVX_CLOCK_TIME_IS_VALID (r->running_time)) {
    guint64 running = tvx_segment_to_running_time (&r->segment, TVX_FORMAT_TIME, TVX_BUFFER_PTS (buffer));
    if (!TVX_CLOCK_TIME_IS_VALID (running) || running < r->running_time)
      return TVX_PAD_PROBE_OK;
  }
  bool key = !TVX_BUFFER_FLAG_IS_SET (buffer, TVX_BUFFER_FLAG_DELTA_UNIT);
  // Delta then key: the first buffer raises the count to 1 and passes, the second succeeds with a
  // latency of 1. Delta then delta: the second finds the count at 1, falls through and is reported
  // as a missing key frame.
  if (!key && r->count_bufs == 0) {
    /* one delta frame after the request is tolerated */
    r->count_bufs++;
    return TVX_PAD_PROBE_OK;
  }
  // What the report needs is copied, and the action referenced, while the lock is held; nothing
  // after the unlock reads the record, which other threads may by then be working on.
  int count = r->count_bufs;
  TvxClockTime running_time = r->running_time;
  ActionPtr action = tvx::make_ref (r->action.get ());
  key_unit_finish_locked (r);
  // Reporting and completing call into the scenario, so they run without the lock. The done flag,
  // already set, keeps the other probes out.
  guard.unlock ();
  if (key) {
    scenario_log (LogLevel::Info,
                  "Properly got keyframe after \"force-keyframe\" event with running_time %" TVX_TIME_FORMAT
                  " (latency %d frame(s))",
                  TVX_TIME_ARGS (running_time), count);
  } else if (tvx::RefPtr<TvxValidateScenario> scenario = action_scenario (action.get ())) {
    report_action (scenario.get (), action.get (), EXECUTION_ERROR,
                   "Did not receive a key frame after requested one, at running_time %" TVX_TIME_FORMAT
                   " (with a %i frame tolerance)",
                   TVX_TIME_ARGS (running_time), 1);
  }
  // A missing key frame completes the action too. The failure travels in the report, and the
  // scenario would otherwise wait forever for an asynchronous action.
  tvx_validate_action_set_done (action.get ());
  return TVX_PAD_PROBE_REMOVE;
}

// The caller must not hold the request's lock, which is taken here to record the probe. The id is
// kept with a reference on the pad, so that the probe can be removed later even if the pipeline
// has let go of the pad.
void
key_unit_add_probe (KeyUnitRequest *r, TvxPad *pad, TvxPadProbeType mask) noexcept
{
  gulong id = tvx_pad_add_probe (pad, mask, check_is_key_unit_cb, shared_record_ref (r), shared_record_unref<KeyUnitRequest>);
  std::scoped_lock guard (r->lock);
  r->probes.emplace_back (tvx::make_ref (pad), id);
}

/* ---- set-timed-value-properties ---- */

/* The control source a property's values are set on: the one already bound
 * to it, or a new one of the action's type, bound to it. Null when
 * reported. */
tvx::RefPtr<TvxControlSource>
control_source_for (TvxValidateScenario *scenario, TvxValidateAction *action, GObject *object, GParamSpec *pspec) noexcept
{
  if (TVX_IS_OBJECT (object)) {
    // An existing binding wins, so several actions with different timestamps add their values to
    // one source. The source-type, interpolation-mode and binding-type fields have no effect in
    // that case.
    if (tvx::RefPtr<TvxControlBinding> binding{ tvx_object_get_control_binding (TVX_OBJECT (object), pspec->name) }) {
      TvxControlSource *source = nullptr;
      // Reading an object property returns a new reference, which the returned pointer takes over.
      g_object_get (binding.get (), "control-source", &source, nullptr);
      return tvx::RefPtr<TvxControlSource> (source);
    }
  }
  if (!TVX_IS_OBJECT (object)) {
    report_action (scenario, action, EXECUTION_ERROR, "%" TVX_PTR_FORMAT " can not have control bindings", object);
    return {};
  }
  GType type = TVX_TYPE_INTERPOLATION_CONTROL_SOURCE;
  if (const char *type_name = tvx_structure_get_string (action->structure, "source-type")) {
    // The lookup by name knows only types already registered in the process. Abstract types are
    // refused because g_object_new cannot create an instance of them.
    type = g_type_from_name (type_name);
    if (!type || !g_type_is_a (type, TVX_TYPE_TIMED_VALUE_CONTROL_SOURCE) || G_TYPE_IS_ABSTRACT (type)) {
      report_action (scenario, action, EXECUTION_ERROR, "Source type '%s' is not supported", type_name);
      return {};
    }
  }
  tvx::RefPtr<TvxControlSource> source = tvx::sink_ref (static_cast<TvxControlSource *> (g_object_new (type, nullptr)));
  // The mode applies to interpolation sources and their subtypes; for another source type the
  // interpolation-mode field is not even read.
  if (TVX_IS_INTERPOLATION_CONTROL_SOURCE (source.get ())) {
    guint mode = 1; /* linear */
    if (const char *text = tvx_structure_get_string (action->structure, "interpolation-mode"))
      if (!tvx_validate_utils_enum_from_str (TVX_TYPE_INTERPOLATION_MODE, text, &mode))
        tvx_validate_error_structure (action, "Invalid value for interpolation-mode: '%s'", text);
    g_object_set (source.get (), "mode", mode, nullptr);
  }
  const char *binding_type = tvx_structure_get_string (action->structure, "binding-type");
  // The comparison copes with a missing field: only the exact text "direct-absolute" selects the
  // absolute binding, while no text or a different one gives the plain direct binding.
  TvxControlBinding *binding = g_strcmp0 (binding_type, "direct-absolute") == 0
                                   ? tvx_direct_control_binding_new_absolute (TVX_OBJECT (object), pspec->name,
                                                                              source.get ())
                                   : tvx_direct_control_binding_new (TVX_OBJECT (object), pspec->name, source.get ());
  tvx_object_add_control_binding (TVX_OBJECT (object), binding);
  return source;
}

} // namespace

namespace tvx::validate {

// Takes a ready sample from an application sink or builds one from the action's fields, then
// queues the action on the downstream pad and pushes. The action is completed later, from the
// chain wrapper, not by this function's return.
gint
execute_appsrc_push (TvxValidateScenario *scenario, TvxValidateAction *action) noexcept
{
  tvx::RefPtr<TvxElement> target = get_target_element (scenario, action);
  if (!target)
    return report_execution_error (scenario, action, "No element found.");
  if (!TVX_IS_APP_SRC (target.get ()))
    return report_execution_error (scenario, action, "%" TVX_PTR_FORMAT " is not an appsrc", target.get ());

  tvx::RefPtr<TvxSample> sample;
  // A pulled sample is pushed as it is: with from-appsink the fields for data, timestamps, caps
  // and segment are not read.
  if (const char *from = tvx_structure_get_string (action->structure, "from-appsink")) {
    tvx::RefPtr<TvxElement> pipeline, appsink;
    if (!find_qualified_element (scenario, action, from, &pipeline, &appsink))
      return TVX_VALIDATE_EXECUTE_ACTION_ERROR_REPORTED;
    const char *slash = strchr (from, '/');
    const char *element_name = slash ? slash + 1 : from;
    if (!appsink || !TVX_IS_APP_SINK (appsink.get ()))
      return report_execution_error (scenario, action, "Couldn't find appsink %s in %" TVX_PTR_FORMAT, element_name,
                                     pipeline.get ());
    TvxSample *pulled = nullptr;
    g_signal_emit_by_name (appsink.get (), "pull-sample", &pulled);
    sample.reset (pulled);
    if (!sample)
      return report_execution_error (
          scenario, action, "Could not pull a sample from appsink %s: it is at the end of the stream or stopped", element_name);
  } else {
    guint64 offset = 0, size = 0;
    structure_get_uint64_permissive (action->structure, "offset", &offset);
    structure_get_uint64_permissive (action->structure, "size", &size);
    tvx::GPtr<guint8> block;
    guint64 block_size = 0;
    if (!fill_block (scenario, action, offset, size, &block, &block_size))
      return TVX_VALIDATE_EXECUTE_ACTION_ERROR_REPORTED;
    // The buffer takes over the block, so ownership leaves the local pointer by release () and the
    // memory is not freed twice.
    tvx::RefPtr<TvxBuffer> buffer (tvx_buffer_new_wrapped (block.release (), block_size));
    struct {
      const char *name;
      TvxClockTime *field;
    } const times[] = { { "pts", &TVX_BUFFER_PTS (buffer.get ()) },
                        { "dts", &TVX_BUFFER_DTS (buffer.get ()) },
                        { "duration", &TVX_BUFFER_DURATION (buffer.get ()) } };
    // Only the times present in the action are set; the others keep the value a new buffer starts
    // with.
    for (const auto &t : times) {
      TvxClockTime value;
      if (tvx_validate_action_get_clocktime (scenario, action, t.name, &value))
        *t.field = value;
    }
    tvx::RefPtr<TvxCaps> caps;
    // Caps may come as text, which is parsed and can be invalid, or as a caps value, which is
    // copied so that the action's structure keeps its own.
    if (const GValue *value = tvx_structure_get_value (action->structure, "caps")) {
      if (G_VALUE_HOLDS_STRING (value)) {
        caps.reset (tvx_caps_from_string (g_value_get_string (value)));
        if (!caps)
          return report_execution_error (scenario, action, "Invalid caps string: %s",
                                         tvx::str_or_null (g_value_get_string (value)));
      } else if (TVX_VALUE_HOLDS_CAPS (value) && g_value_get_boxed (value)) {
        caps.reset (tvx_caps_copy (static_cast<const TvxCaps *> (g_value_get_boxed (value))));
      } else
        return report_execution_error (scenario, action, "Could not get caps value");
    }
    sample.reset (tvx_sample_new (buffer.get (), caps.get (), nullptr, nullptr));
    if (const GValue *value = tvx_structure_get_value (action->structure, "segment")) {
      if (!TVX_VALUE_HOLDS_STRUCTURE (value) || !g_value_get_boxed (value))
        return report_execution_error (scenario, action, "Segment field not in right format (expected TvxStructure).");
      TvxSegment segment;
      read_push_segment (static_cast<const TvxStructure *> (g_value_get_boxed (value)), target.get (), &segment);
      tvx_sample_set_segment (sample.get (), &segment);
    }
  }

  tvx::RefPtr<TvxPad> srcpad (tvx_element_get_static_pad (target.get (), "src"));
  tvx::RefPtr<TvxPad> peer (srcpad ? tvx_pad_get_peer (srcpad.get ()) : nullptr);
  // The check comes before the push because the completion hangs on the peer's chain function.
  // With no peer there is nowhere to queue the action.
  if (!peer)
    return report_execution_error (scenario, action, "Action failed, pad not linked");
  // Queueing has to precede the push. The streaming thread may deliver the buffer before the
  // signal emission returns; it would then find an empty list, and the action would never be
  // completed.
  ChainWrapperFunctionData *queue = queue_push (peer.get (), action);
  // Starting from an error means that an emission which leaves the result unset counts as refused.
  TvxFlowReturn ret = TVX_FLOW_ERROR;
  g_signal_emit_by_name (target.get (), "push-sample", sample.get (), &ret);
  sample.reset ();
  if (ret != TVX_FLOW_OK) {
    // Left in the list, the action would be matched with the buffer of the next push, and each
    // later completion would be one step off.
    unqueue_push (queue, action);
    return report_execution_error (scenario, action, "push-buffer signal failed in action.");
  }
  // Below PAUSED no data flows yet, so waiting for the buffer would hold back the very actions
  // that may start the pipeline. The scenario goes on, while the queued action is still completed
  // when its buffer gets through.
  if (scenario->priv->target_state < TVX_STATE_PAUSED) {
    tvx_validate_printf (nullptr, "Pipeline is not ready to push buffers, interlacing appsrc-push action...\n");
    return TVX_VALIDATE_EXECUTE_ACTION_NON_BLOCKING;
  }
  return TVX_VALIDATE_EXECUTE_ACTION_ASYNC;
}

gint
execute_appsrc_eos (TvxValidateScenario *scenario, TvxValidateAction *action) noexcept
{
  tvx::RefPtr<TvxElement> target = get_target_element (scenario, action);
  // A missing target and one of the wrong type end in the same report, which prints the whole
  // action.
  if (!target || !TVX_IS_APP_SRC (target.get ())) {
    tvx::CharPtr text (tvx_structure_to_string (action->structure));
    return report_execution_error (scenario, action, "No element found for action: %s", text.get ());
  }
  // Preset to an error so that the action succeeds only when the source has really answered OK.
  // Unlike a push, the action does not wait for the end of stream to travel downstream.
  TvxFlowReturn ret = TVX_FLOW_ERROR;
  g_signal_emit_by_name (target.get (), "end-of-stream", &ret);
  if (ret != TVX_FLOW_OK) {
    tvx::CharPtr text (tvx_structure_to_string (action->structure));
    return report_execution_error (scenario, action, "Failed to emit end-of-stream signal for action: %s", text.get ());
  }
  return TVX_VALIDATE_EXECUTE_ACTION_OK;
}

gint
execute_forward_appsink_to_appsrc (TvxValidateScenario *scenario, TvxValidateAction *action) noexcept
{
  const char *sink_text = tvx_structure_get_string (action->structure, "sink");
  const char *src_text = tvx_structure_get_string (action->structure, "src");
  tvx::RefPtr<TvxElement> sink_pipeline, sink, src_pipeline, src;
  if (!sink_text || !src_text)
    return report_execution_error (scenario, action, "`sink` and `src` must be element names");
  // The sink is looked up first, and an unknown sub-pipeline there stops the search for the
  // source. Elements that are not found come through as null and are reported below, each under
  // its own text.
  if (!find_qualified_element (scenario, action, sink_text, &sink_pipeline, &sink)
      || !find_qualified_element (scenario, action, src_text, &src_pipeline, &src))
    return TVX_VALIDATE_EXECUTE_ACTION_ERROR_REPORTED;
  if (!sink || !TVX_IS_APP_SINK (sink.get ()))
    return report_execution_error (scenario, action, "Could not find appsink '%s' (%" TVX_PTR_FORMAT ") in %" TVX_PTR_FORMAT,
                                   sink_text, sink.get (), sink_pipeline.get ());
  if (!src || !TVX_IS_APP_SRC (src.get ()))
    return report_execution_error (scenario, action, "Could not find appsrc '%s' (%" TVX_PTR_FORMAT ") in %" TVX_PTR_FORMAT,
                                   src_text, src.get (), src_pipeline.get ());
  gboolean forward_eos = TRUE;
  tvx_structure_get_boolean (action->structure, "forward-eos", &forward_eos);
  TvxAppSinkCallbacks callbacks{};
  callbacks.new_sample = forward_appsink_to_appsrc_new_sample;
  // A null callback leaves the source open when the sink's stream ends, so a scenario can feed it
  // further or end it with its own action.
  callbacks.eos = forward_eos ? forward_appsink_to_appsrc_eos : nullptr;
  // The callbacks get their own reference on the source, because the local one ends with this
  // function while samples may arrive long after. The destroy function gives it back when the
  // callbacks are dropped.
  tvx_app_sink_set_callbacks (TVX_APP_SINK (sink.get ()), &callbacks, tvx_object_ref (TVX_OBJECT (src.get ())),
                              reinterpret_cast<GDestroyNotify> (tvx_object_unref));
  return TVX_VALIDATE_EXECUTE_ACTION_OK;
}

gint
execute_flush (TvxValidateScenario *scenario, TvxValidateAction *action) noexcept
{
  tvx::RefPtr<TvxElement> target = get_target_element (scenario, action);
  if (!target) {
    tvx::CharPtr text (tvx_structure_to_string (action->structure));
    return report_execution_error (scenario, action, "No element found for action: %s", text.get ());
  }
  gboolean reset_time = TRUE;
  tvx_structure_get_boolean (action->structure, "reset-time", &reset_time);
  // The start has to come before the stop: the first makes the elements drop data and refuse more,
  // the second lets them accept it again.
  gboolean started = tvx_element_send_event (target.get (), tvx_event_new_flush_start ());
  scenario_log (LogLevel::Debug, "Sending FLUSH_START event returned %s.", started ? "TRUE" : "FALSE");
  // Sent even if the start was refused. Both results are only logged, so the action succeeds
  // whether or not the element handled the events.
  gboolean stopped = tvx_element_send_event (target.get (), tvx_event_new_flush_stop (reset_time));
  scenario_log (LogLevel::Debug, "Sending FLUSH_STOP event returned %s.", stopped ? "TRUE" : "FALSE");
  return TVX_VALIDATE_EXECUTE_ACTION_OK;
}

gint
execute_emit_signal (TvxValidateScenario *scenario, TvxValidateAction *action) noexcept
{
  tvx::RefPtr<TvxElement> target = get_target_element (scenario, action);
  if (!target)
    return report_execution_error (scenario, action, "No element found");
  const char *signal_name = tvx_structure_get_string (action->structure, "signal-name");
  // The lookup also finds signals inherited from parent types. It takes the bare name, without a
  // "::detail" part, and a missing name gives 0 and so the same report as an unknown one.
  guint signal_id = signal_name ? g_signal_lookup (signal_name, G_OBJECT_TYPE (target.get ())) : 0;
  if (!signal_id)
    return report_execution_error (scenario, action, "Invalid signal `%s::%s`", G_OBJECT_TYPE_NAME (target.get ()),
                                   tvx::str_or_null (signal_name));
  GSignalQuery query;
  g_signal_query (signal_id, &query);

  // Declared at function level because params may point into it: the array parsed from a string
  // has to live until its last item has been converted.
  tvx::Value parsed;
  const GValue *params = tvx_structure_get_value (action->structure, "params");
  if (params && G_VALUE_HOLDS_STRING (params)) {
    g_value_init (parsed.get (), TVX_TYPE_ARRAY);
    const char *text = g_value_get_string (params);
    if (!text || !tvx_value_deserialize (parsed.get (), text))
      return report_execution_error (
          scenario, action, "\"params\" argument should be a value array or a string deserializable as value array, got "
          "string %s",
          tvx::str_or_null (text));
    params = parsed.get ();
  } else if (params && G_VALUE_TYPE (params) != TVX_TYPE_ARRAY)
    return report_execution_error (scenario, action, "\"params\" argument should be a value array, got %s",
                                   G_VALUE_TYPE_NAME (params));
  // A missing params field counts as zero arguments, which suits a signal without parameters. The
  // test after it also ensures that the loop below never reads from a null array.
  guint given = params ? tvx_value_array_get_size (params) : 0;
  if (given != query.n_params)
    return report_execution_error (scenario, action, "Expected %d `params` got %d", static_cast<int> (query.n_params),
                                   static_cast<int> (given));

  // One slot more than the signal has parameters: g_signal_emitv expects the instance at index 0,
  // so parameter i sits at i + 1. A signal with two parameters needs three values.
  std::vector<GValue> args (query.n_params + 1, GValue G_VALUE_INIT);
  // The vector frees its storage but knows nothing of the contents of a GValue, so strings and
  // references must be released by hand. After a failure midway the later slots are not
  // initialised yet, and the check skips them.
  auto unset_all = [&] {
    for (GValue &v : args)
      if (G_IS_VALUE (&v))
        g_value_unset (&v);
  };
  g_value_init (&args[0], G_OBJECT_TYPE (target.get ()));
  g_value_set_object (&args[0], target.get ());
  for (guint i = 0; i < query.n_params; i++) {
    // The static-scope bit is a flag mixed into the type number. It has to be masked off, or the
    // result would not be a type that g_value_init accepts. The return type below gets the same
    // treatment.
    GType type = query.param_types[i] & ~G_SIGNAL_TYPE_STATIC_SCOPE;
    const GValue *item = tvx_value_array_get_value (params, i);
    g_value_init (&args[i + 1], type);
    if (type == G_TYPE_BYTES && G_VALUE_HOLDS_STRING (item)) {
      const char *text = g_value_get_string (item);
      // Strings are turned into bytes by hand, without the terminating zero: "abc" becomes 3
      // bytes, and a null string becomes empty bytes.
      g_value_take_boxed (&args[i + 1], g_bytes_new (text, text ? strlen (text) : 0));
    } else if (!g_value_type_transformable (G_VALUE_TYPE (item), type) || !g_value_transform (item, &args[i + 1])) {
      report_action (scenario, action, EXECUTION_ERROR, "Could not transform param %d from %s to %s", static_cast<int> (i),
                     G_VALUE_TYPE_NAME (item), g_type_name (type));
      unset_all ();
      return TVX_VALIDATE_EXECUTE_ACTION_ERROR_REPORTED;
    }
  }
  /* a signal with a result gets a slot of its type, released after */
  tvx::Value result;
  GType return_type = query.return_type & ~G_SIGNAL_TYPE_STATIC_SCOPE;
  // A value cannot be initialised to G_TYPE_NONE, so for a signal without a result the slot stays
  // empty and null is passed instead.
  if (return_type != G_TYPE_NONE)
    g_value_init (result.get (), return_type);
  g_signal_emitv (args.data (), signal_id, 0, return_type != G_TYPE_NONE ? result.get () : nullptr);
  unset_all ();
  return TVX_VALIDATE_EXECUTE_ACTION_OK;
}

// Picks the target elements, puts probes on their pads and sends each a force-key-unit event. The
// sending is all that happens here: check_is_key_unit_cb, on the streaming threads, judges the
// frames and completes the action.
gint
execute_request_key_unit (TvxValidateScenario *scenario, TvxValidateAction *action) noexcept
{
  if (!scenario_pipeline_or_report (scenario, action))
    return TVX_VALIDATE_EXECUTE_ACTION_ERROR_REPORTED;
  std::vector<tvx::RefPtr<TvxElement>> targets;
  if (tvx_structure_has_field (action->structure, "target-element-name")) {
    tvx::RefPtr<TvxElement> target = get_target_element (scenario, action);
    if (!target)
      return TVX_VALIDATE_EXECUTE_ACTION_ERROR;
    targets.push_back (std::move (target));
  } else {
    // The default is written into the action's own structure, since the lookup that follows is
    // given nothing but the action. It stays there afterwards and shows up in the report for an
    // empty result.
    if (!tvx_structure_has_field (action->structure, "target-element-klass")
        && !tvx_structure_has_field (action->structure, "target-element-factory-name"))
      tvx_structure_set (action->structure, "target-element-klass", G_TYPE_STRING, "Video/Encoder", nullptr);
    targets = get_target_elements_by_klass_or_factory_name (scenario, action);
  }
  if (targets.empty ())
    return report_execution_error (scenario, action, "Could not find any element from action: %" TVX_PTR_FORMAT,
                                   action->structure);
  TvxClockTime running_time = TVX_CLOCK_TIME_NONE;
  if (!tvx_validate_action_get_clocktime (scenario, action, "running-time", &running_time))
    running_time = TVX_CLOCK_TIME_NONE;
  gboolean all_headers = FALSE;
  tvx_structure_get_boolean (action->structure, "all-headers", &all_headers);
  guint count = 0;
  gint signed_count = 0;
  // The field may be stored as an unsigned or a signed integer, and each getter accepts just its
  // own type, so the signed one is tried second. With neither, count stays 0.
  if (!tvx_structure_get_uint (action->structure, "count", &count)
      && tvx_structure_get_int (action->structure, "count", &signed_count))
    count = static_cast<guint> (signed_count);
  const char *pad_name = tvx_structure_get_string (action->structure, "pad");
  const char *srcpad_name = tvx_structure_get_string (action->structure, "srcpad");
  const char *direction = tvx_structure_get_string (action->structure, "direction");
  pad_name = pad_name ? pad_name : "sink";
  srcpad_name = srcpad_name ? srcpad_name : "src";

  auto *request = new KeyUnitRequest ();
  request->action = tvx::make_ref (action);
  request->running_time = running_time;
  // Stands in until a segment query succeeds or a segment event passes, so that the probes always
  // have an initialised time segment to convert with.
  tvx_segment_init (&request->segment, TVX_FORMAT_TIME);
  /* any failure leaves no probe behind */
  auto fail = [&] () {
    {
      std::scoped_lock guard (request->lock);
      // Probes of earlier targets may be running already. Setting this first makes them leave at
      // once, so an action that is about to be reported as failed is not completed by them as
      // well.
      request->done = true;
    }
    key_unit_remove_probes_cb (request);
    shared_record_unref<KeyUnitRequest> (request);
    return TVX_VALIDATE_EXECUTE_ACTION_ERROR_REPORTED;
  };
  for (auto &target : targets) {
    tvx::RefPtr<TvxPad> srcpad (tvx_element_get_static_pad (target.get (), srcpad_name));
    if (!srcpad) {
      report_action (scenario, action, EXECUTION_ERROR, "Could not find pad %s", srcpad_name);
      return fail ();
    }
    tvx::RefPtr<TvxEvent> event;
    tvx::RefPtr<TvxPad> send_pad;
    // An upstream request goes into the source pad and is watched there. A downstream one enters
    // through the pad named by the pad field, "sink" by default, and is watched on that pad.
    if (g_strcmp0 (direction, "upstream") == 0) {
      event.reset (tvx_video_event_new_upstream_force_key_unit (running_time, all_headers, count));
      send_pad = tvx::make_ref (srcpad.get ());
      scenario_log (LogLevel::Error, "Sending RequestKeyUnit event");
      // The probe must be in place before the event is sent, as it is what sets seen_event. If it
      // came later, the frames would be ignored and the action would stay pending.
      key_unit_add_probe (request, srcpad.get (), TVX_PAD_PROBE_TYPE_EVENT_UPSTREAM);
    } else if (g_strcmp0 (direction, "downstream") == 0) {
      send_pad.reset (tvx_element_get_static_pad (target.get (), pad_name));
      if (!send_pad) {
        report_action (scenario, action, EXECUTION_ERROR, "Could not find pad %s", pad_name);
        return fail ();
      }
      TvxClockTime timestamp = TVX_CLOCK_TIME_NONE, stream_time = TVX_CLOCK_TIME_NONE;
      if (!tvx_validate_action_get_clocktime (scenario, action, "timestamp", &timestamp))
        timestamp = TVX_CLOCK_TIME_NONE;
      if (!tvx_validate_action_get_clocktime (scenario, action, "stream-time", &stream_time))
        stream_time = TVX_CLOCK_TIME_NONE;
      event.reset (tvx_video_event_new_downstream_force_key_unit (timestamp, stream_time, running_time, all_headers,
                                                                  count));
      key_unit_add_probe (request, send_pad.get (), TVX_PAD_PROBE_TYPE_EVENT_DOWNSTREAM);
    } else {
      report_action (scenario, action, EXECUTION_ERROR,
                     "request keyunit direction %s invalid (should be in [downstrean, upstream]",
                     tvx::str_or_null (direction));
      return fail ();
    }
    tvx_validate_printf (action, "Sending a \"force key unit\" event %s\n", direction);

    // The segment event of a running stream went by before the probes existed, so the current
    // segment is asked for. If the pad cannot answer, the segment already in the record stays in
    // use.
    tvx::RefPtr<TvxQuery> query (tvx_query_new_segment (TVX_FORMAT_TIME));
    if (tvx_pad_query (srcpad.get (), query.get ())) {
      TvxSegment segment;
      memset (&segment, 0, sizeof segment);
      // The query speaks in signed numbers, and a stop of -1 turns into the largest unsigned value
      // in the cast, which is how a segment marks an open end.
      gint64 start = 0, stop = -1;
      tvx_query_parse_segment (query.get (), &segment.rate, &segment.format, &start, &stop);
      segment.start = static_cast<guint64> (start);
      segment.stop = static_cast<guint64> (stop);
      // Needed although the setup is still under way: the probe added just above, and those of
      // earlier targets, may be reading the segment on a streaming thread.
      std::scoped_lock guard (request->lock);
      request->segment = segment;
    }
    // Added after the query, so that a newer segment event replaces the queried segment and not
    // the other way round. This probe also delivers the buffers on which the request is decided.
    key_unit_add_probe (request, srcpad.get (),
                        static_cast<TvxPadProbeType> (TVX_PAD_PROBE_TYPE_EVENT_DOWNSTREAM | TVX_PAD_PROBE_TYPE_BUFFER));
    // The event is given away by the call, whatever the result, so the failure path has nothing to
    // release except the probes and the record.
    if (!tvx_pad_send_event (send_pad.get (), event.release ())) {
      report_action (scenario, action, EXECUTION_ERROR, "Could not send \"force key unit\" event %s", direction);
      return fail ();
    }
  }
  // Gives back the creator's reference. From here on the record lives through its probes and, once
  // it is finished, the idle source that removes them.
  shared_record_unref<KeyUnitRequest> (request);
  return TVX_VALIDATE_EXECUTE_ACTION_ASYNC;
}

// Treats each field that names a property as one control point, all at the action's single
// timestamp. Values set before a failing field stay in their control sources, as nothing is rolled
// back.
gint
set_timed_value_property (TvxValidateScenario *scenario, TvxValidateAction *action) noexcept
{
  // These belong to the action itself, and is_property_path_field is given them so that they are
  // not taken for property paths.
  static const char *const own_fields[] = { "binding-type", "source-type", "interpolation-mode", "timestamp", nullptr };
  /* the fields are walked on a copy: the action's structure stays as it is */
  StructurePtr fields (tvx_structure_copy (action->structure));
  // Stays an error until one property has been set, so an action that names no property at all
  // does not pass as successful.
  gint res = TVX_VALIDATE_EXECUTE_ACTION_ERROR;
  for (gint i = 0; i < tvx_structure_n_fields (fields.get ()); i++) {
    const char *path = tvx_structure_nth_field_name (fields.get (), i);
    if (!is_property_path_field (path, own_fields))
      continue;
    const GValue *value = tvx_structure_get_value (fields.get (), path);
    double number;
    // Control values are doubles. An integer is widened, so 5 becomes 5.0, and other types are
    // refused, strings that look like numbers included.
    if (G_VALUE_HOLDS_DOUBLE (value))
      number = g_value_get_double (value);
    else if (G_VALUE_HOLDS_INT (value))
      number = g_value_get_int (value);
    else {
      report_scenario (scenario, EXECUTION_ERROR, "Invalid value type for property '%s': %s", path,
                       G_VALUE_TYPE_NAME (value));
      return TVX_VALIDATE_EXECUTE_ACTION_ERROR_REPORTED;
    }
    tvx::RefPtr<GObject> object;
    GParamSpec *pspec = nullptr;
    if (!get_target_object_property (scenario, action, path, &object, &pspec))
      return TVX_VALIDATE_EXECUTE_ACTION_ERROR_REPORTED;
    TvxClockTime timestamp = TVX_CLOCK_TIME_NONE;
    // Read inside the loop, after the property has been resolved, so an unknown property is
    // reported ahead of a missing timestamp.
    if (!tvx_validate_action_get_clocktime (scenario, action, "timestamp", &timestamp)
        || !TVX_CLOCK_TIME_IS_VALID (timestamp))
      return report_execution_error (scenario, action, "Could get timestamp on %" TVX_PTR_FORMAT, action->structure);
    tvx::RefPtr<TvxControlSource> source = control_source_for (scenario, action, object.get (), pspec);
    if (!source)
      return TVX_VALIDATE_EXECUTE_ACTION_ERROR_REPORTED;
    // A new source has been checked for this type already, but one that was bound to the property
    // earlier can be of any kind.
    if (!TVX_IS_TIMED_VALUE_CONTROL_SOURCE (source.get ()))
      return report_execution_error (scenario, action, "Could not find timed value control source on %s", path);
    if (!tvx_timed_value_control_source_set (TVX_TIMED_VALUE_CONTROL_SOURCE (source.get ()), timestamp, number))
      return report_execution_error (scenario, action, "Could not set %s=%f at %" TVX_TIME_FORMAT, path, number,
                                     TVX_TIME_ARGS (timestamp));
    res = TVX_VALIDATE_EXECUTE_ACTION_OK;
  }
  return res;
}

} // namespace tvx::validate
