/* The built-in action types: their registration, in the fixed order of the
 * listing, with their parameters and documentation. */
#include "tvx-validate-scenario-private.hh"

#include <gio/gio.h>

#include <mutex>

using namespace tvx::validate;

namespace {

using Param = TvxValidateActionParameter;

constexpr Param
param (const char *name, const char *description, bool mandatory, const char *types,
       const char *def = nullptr, const char *possible_variables = nullptr) noexcept
{
  return Param{ name, description, mandatory, types, possible_variables, def, nullptr, {} };
}

constexpr Param END{};

constexpr const char POSITION_DURATION_VARS[] = "`position`: The current position in the stream\n"
                                                "`duration`: The duration of the stream";

/* The texts of the meta fields that only test files use, from the library's resources. */
const char *
resource_text (const char *path) noexcept
{
  GBytes *bytes = g_resources_lookup_data (path, G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  /* the bundle is compiled into the library: a missing text is a broken build */
  g_assert (bytes != nullptr);
  /* the data of a compiled-in resource lives as long as the library */
  const char *text = static_cast<const char *> (g_bytes_get_data (bytes, nullptr));
  g_bytes_unref (bytes);
  return text;
}

Param seek_params[] = {
  param ("start", "The starting value of the seek", true, "double or string (TvxClockTime)", nullptr,
         POSITION_DURATION_VARS),
  param ("flags", "The TvxSeekFlags to use", true, "string describing the TvxSeekFlags to set"),
  param ("rate", "The rate value of the seek", false, "double", "1.0"),
  param ("start_type", "The TvxSeekType to use for the start of the seek, in:\n  [none, set, end]", false, "string",
         "set"),
  param ("stop_type", "The TvxSeekType to use for the stop of the seek, in:\n  [none, set, end]", false, "string",
         "set"),
  param ("stop", "The stop value of the seek", false, "double or string (TvxClockTime)", "TVX_CLOCK_TIME_NONE",
         POSITION_DURATION_VARS),
  END,
};

Param pause_params[] = {
  param ("duration", "The duration during which the stream will be paused", false, "double or string (TvxClockTime)",
         "0.0"),
  END,
};

Param select_streams_params[] = {
  param ("indexes", "Indexes of the streams in the StreamCollection to select", true, "[int]"),
  param ("n-calls", "Number of times the `select-stream` event should be sent to the pipeline", false, "int", "1"),
  END,
};

Param switch_track_params[] = {
  param ("type", "Selects which track type to change (can be 'audio', 'video', or 'text').", false, "string",
         "audio"),
  param ("index",
         "Selects which track of this type to use: it can be either a number,\n"
         "which will be the Nth track of the given type, or a number with a '+' or\n"
         "'-' prefix, which means a relative change (eg, '+1' means 'next track',\n"
         "'-1' means 'previous track')",
         false, "string: to switch track relatively\nint: To use the actual index to use", "+1"),
  END,
};

Param set_state_params[] = {
  param ("state", "A TvxState as a string, should be in: \n    * ['null', 'ready', 'paused', 'playing']", true,
         "string"),
  END,
};

Param wait_params[] = {
  param ("duration", "the duration while no other action will be executed", false, "double or string (TvxClockTime)"),
  param ("target-element-name", "The name of the TvxElement to wait @signal-name on.", false, "string"),
  param ("target-element-factory-name", "The name factory for which to wait @signal-name on", false, "string"),
  param ("signal-name",
         "The name of the signal to wait for on @target-element-name. To ensure that the signal is executed without "
         "blocking while waiting for it you can set the field 'non-blocking=true'.",
         false, "string"),
  param ("property-name",
         "The name of the property to wait for value to be set to what is specified by @property-value.", false,
         "string"),
  param ("property-value",
         "The value of the property to be waiting.\n"
         "Example:\n"
         "`wait, property-name=current-uri, property-value=file:///some/value.mp4, target-element-name=uridecodebin`",
         false, "string"),
  param ("non-blocking",
         "**Only for signals**.Make the action non blocking meaning that next actions will be\n"
         "executed without waiting for the signal to be emitted.",
         false, "string"),
  param ("message-type", "The name of the message type to wait for (on @target-element-name if specified)", false,
         "string"),
  param ("expected-values",
         "Expected values in the message structure (valid only when `message-type`). Example: wait, on-client=true, "
         "message-type=buffering, expected-values=[values, buffer-percent=100]",
         false, "structure"),
  param ("on-clock", "Wait until the test clock gets a new pending entry.\nSee #tvx_test_clock_wait_for_next_pending_id.",
         false, "boolean"),
  param ("subpipeline-done", "Waits that the subpipeline with that name is done", false, "string"),
  param ("check", "The check action to execute when non blocking signal is received", false, "structure"),
  param ("deep-property-path",
         "The property to wait to be set on the object inside the pipeline that matches the path defined as:\n\n"
         "```\nelement-name.padname::property-name=new-value\n```\n\n"
         "> NOTE: `.padname` is not needed if setting a property on an element",
         false, "string"),
  END,
};

Param set_rank_params[] = {
  param ("name", "The name of a TvxFeature or TvxPlugin", true, "string"),
  param ("rank", "The TvxRank to set on @name", true, "string, int"),
  END,
};

Param remove_feature_params[] = {
  param ("name", "The name of a TvxFeature or TvxPlugin to remove", true, "string"),
  END,
};

Param set_feature_rank_params[] = {
  param ("feature-name", "The name of a TvxFeature", true, "string"),
  param ("rank", "The TvxRank to set on @feature-name", true, "string, int"),
  END,
};

Param set_timed_value_params[] = {
  param ("binding-type", "The name of the type of binding to use", false, "string", "direct"),
  param ("source-type", "The name of the type of ControlSource to use", false, "string",
         "TvxInterpolationControlSource"),
  param ("interpolation-mode", "The name of the TvxInterpolationMode to set on the source", false, "string", "linear"),
  param ("timestamp", "The timestamp of the keyframe", true, "string or float (TvxClockTime)"),
  END,
};

Param set_property_params[] = {
  param ("target-element-name", "The name of the TvxElement to set a property on", false, "string"),
  param ("target-element-factory-name", "The name factory for which to set a property on built elements", false,
         "string"),
  param ("target-element-klass", "The klass of the TvxElements to set a property on", false, "string"),
  param ("property-name", "The name of the property to set on @target-element-name", true, "string"),
  param ("property-value", "The value of @property-name to be set on the element", true,
         "The same type of @property-name"),
  param ("on-all-instances", "Whether to set property on all instances matching the requirements", false, "boolean"),
  END,
};

Param check_property_params[] = {
  param ("target-element-name", "The name of the TvxElement to check a property value", false, "string"),
  param ("target-element-factory-name", "The name factory for which to check a property value on built elements",
         false, "string"),
  param ("target-element-klass", "The klass of the TvxElements to check a property on", false, "string"),
  param ("property-name", "The name of the property to set on @target-element-name", true, "string"),
  param ("property-value", "The expected value of @property-name", true, "The same type of @property-name"),
  END,
};

Param set_debug_threshold_params[] = {
  param ("debug-threshold", "String defining debug threshold\nSee tvx_debug_set_threshold_from_string", true, "string"),
  END,
};

Param emit_signal_params[] = {
  param ("target-element-name", "The name of the TvxElement to emit a signal on", true, "string"),
  param ("signal-name", "The name of the signal to emit on @target-element-name", true, "string"),
  param ("params", "The signal parameters", false, "ValueArray"),
  END,
};

Param appsrc_push_params[] = {
  param ("target-element-name", "The name of the appsrc to push data on", true, "string"),
  param ("fill-mode",
         "How to fill the buffer, possible values:\n"
         "   - `nothing`: Leave data as malloc)\n"
         "   - `zero`: Fill buffers with zeros\n"
         "   - `counter`: Buffers are filled with an ever increasing counter\n"
         "   - `file`: Read data from file",
         false, "string", "file"),
  param ("file-name", "Relative path to a file whose contents will be pushed as a buffer", false, "string"),
  param ("offset", "Offset within the file where the buffer will start", false, "uint64"),
  param ("size", "Number of bytes from the file that will be pushed as a buffer", false, "uint64"),
  param ("caps", "Caps for the buffer to be pushed", false, "caps"),
  param ("pts", "Buffer PTS", false, "TvxClockTime"),
  param ("dts", "Buffer DTS", false, "TvxClockTime"),
  param ("duration", "Buffer duration", false, "TvxClockTime"),
  param ("segment", "The TvxSegment to configure as part of the sample", false,
         "(TvxStructure)segment,[start=(TvxClockTime)][stop=(TvxClockTime)][base=(TvxClockTime)][offset=(TvxClockTime)]"
         "[time=(TvxClockTime)][postion=(TvxClockTime)][duration=(TvxClockTime)]"),
  param ("from-appsink",
         "Pull sample from another appsink, if appsink is in another pipeline, use the "
         "`other-pipeline-name/target-element-name` synthax",
         false, "string"),
  END,
};

Param appsrc_eos_params[] = {
  param ("target-element-name", "the name of the appsrc to emit eos on", true, "string"),
  END,
};

Param forward_params[] = {
  param ("sink", "the name of the appsink to forward samples/events from", true, "string"),
  param ("src", "the name of the appsrc to forward samples/events to", true, "string"),
  param ("forward-eos", "Wether to forward EOS or not", false, "bool", "true"),
  END,
};

Param flush_params[] = {
  param ("target-element-name", "The name of the appsrc to flush on", true, "string"),
  param ("reset-time", "Whether the flush should reset running time", false, "boolean", "TRUE"),
  END,
};

Param disable_plugin_params[] = {
  param ("plugin-name", "The name of the TvxPlugin to disable", true, "string"),
  param ("as-config", "Execute action as a config action (meaning when loading the scenario)", false, "boolean",
         "false"),
  END,
};

Param check_last_sample_params[] = {
  param ("sink-name", "The name of the sink element to check sample on.", false, "string"),
  param ("sink-factory-name", "The name of the factory of the sink element to check sample on.", false, "string"),
  param ("sinkpad-caps", "The caps (as string) of the sink to check.", false, "string"),
  param ("checksum", "The reference checksum of the buffer.", false, "string"),
  param ("timecode-frame-number", "The frame number of the buffer as specified on its TvxVideoTimeCodeMeta", false,
         "string"),
  END,
};

Param crank_clock_params[] = {
  param ("expected-time", "Expected clock time after cranking", false, "TvxClockTime"),
  param ("expected-elapsed-time", "Check time elapsed during the clock cranking", false, "TvxClockTime"),
  END,
};

Param key_unit_params[] = {
  param ("direction", "The direction for the event to travel, should be in\n  * [upstream, downstream]", true, "string"),
  param ("running-time",
         "The running_time can be set to request a new key unit at a specific running_time.\n"
         "If not set, TVX_CLOCK_TIME_NONE will be used so upstream elements will produce a new key unit as soon as "
         "possible.",
         false, "double or string", nullptr,
         "position: The current position in the stream\nduration: The duration of the stream"),
  param ("all-headers", "TRUE to produce headers when starting a new key unit", false, "boolean", "FALSE"),
  param ("count", "integer that can be used to number key units", false, "int", "0"),
  param ("target-element-name", "The name of the TvxElement to send a send force-key-unit to", false, "string"),
  param ("target-element-factory-name", "The factory name of the TvxElements to send a send force-key-unit to", false,
         "string"),
  param ("target-element-klass", "The klass of the TvxElements to send a send force-key-unit to", false, "string",
         "Video/Encoder"),
  param ("pad", "The name of the TvxPad to send a send force-key-unit to", false, "string", "sink"),
  param ("srcpad", "The name of the TvxPad to send a send force-key-unit to", false, "string", "src"),
  END,
};

Param check_position_params[] = {
  param ("expected-position", "The expected pipeline position", true, "TvxClockTime"),
  END,
};

Param check_pad_caps_params[] = {
  param ("expected-caps", "The expected caps. If not present, expected no caps to be set", false, "caps,structure"),
  param ("target-element-name", "The name of the TvxElement to send a send force-key-unit to", false, "string"),
  param ("target-element-factory-name", "The factory name of the TvxElements to get pad from", false, "string"),
  param ("target-element-klass", "The klass of the TvxElements to get pad from", false, "string"),
  param ("pad", "The name of the TvxPad to get pad from", false, "string"),
  param ("comparison-type", "", false, "string in [intersect, equal]"),
  END,
};

Param run_command_params[] = {
  param ("argv", "The subprocess arguments, include the program name itself", true, "(string){array,}"),
  param ("env", "Extra environment variables to set", false, "structure"),
  END,
};

Param foreach_params[] = {
  param ("actions", "The array of actions to repeat", true, "{array of [structures]}"),
  END,
};

Param run_on_sub_pipeline_params[] = {
  param ("pipeline-name", "The name of the sub scenario pipeline", true, "(string)"),
  param ("action", "The action to execute on @pipeline-name", false, "[structures]"),
  END,
};

Param create_sub_pipeline_params[] = {
  param ("name", "The name of the new pipeline", false, "(string)"),
  param ("desc", "Pipeline description as passed to tvx_parse_launch()", true, "string"),
  param ("scenario", "Array of action and metadatas to run on the new pipeline", false, "{array of [structures]}"),
  END,
};

Param meta_params[] = {
  param ("summary", "A human readable summary of what the test/scenario does", false, "string", "'Nothing'"),
  param ("is-config",
         "Whether the scenario is a config only scenario (ie. explain what it does)", false, "boolean", "false"),
  param ("handles-states",
         "Whether the scenario handles pipeline state changes from the beginning\n"
         "in that case the application should not set the state of the pipeline to anything\n"
         "and the scenario action will be responsible for that",
         false, "boolean", "false"),
  param ("target-state",
         "The state in which the pipeline should end up before the scenario starts executing its actions. Only "
         "relevant when handles-states is false.",
         false, "TvxState", "playing"),
  param ("seek", "Whether the scenario executes seek actions or not", false, "boolean", "false"),
  param ("reverse-playback", "Whether the scenario plays the stream backward", false, "boolean", "false"),
  param ("need-clock-sync",
         "Whether the scenario needs the execution to be synchronized with the pipeline's\n"
         "clock. Letting the user know if it can be used with a 'fakesink sync=false' sink",
         false, "boolean", "true if some action requires a playback-time false otherwise"),
  param ("min-media-duration", "Lets the user know the minimum duration of the stream for the scenario\nto be usable",
         false, "double", "0.0"),
  param ("min-audio-track", "Lets the user know the minimum number of audio tracks the stream needs to contain\nfor "
                            "the scenario to be usable",
         false, "int", "0"),
  param ("min-video-track", "Lets the user know the minimum number of video tracks the stream needs to contain\nfor "
                            "the scenario to be usable",
         false, "int", "0"),
  param ("duration", "Lets the user know the time the scenario needs to be fully executed", false, "double, int",
         "infinite (TVX_CLOCK_TIME_NONE)"),
  param ("pipeline-name", "The name of the TvxPipeline on which the scenario should be executed.\nIt has the same "
                          "effect as setting the pipeline using pipeline_name->scenario_name.",
         false, "string", "NULL"),
  param ("max-latency", "The maximum latency in nanoseconds allowed for this pipeline.\nIt can be overridden using "
                        "core configuration, like for example by defining the env variable "
                        "TVX_VALIDATE_CONFIG=core,max-latency=33000000",
         false, "double, int", "infinite (TVX_CLOCK_TIME_NONE)"),
  param ("max-dropped", "The maximum number of buffers which can be dropped by the QoS system allowed for this "
                        "pipeline.\nIt can be overridden using core configuration, like for example by defining the "
                        "env variable TVX_VALIDATE_CONFIG=core,max-dropped=100",
         false, "int", "infinite (-1)"),
  param ("ignore-eos", "Ignore EOS and keep executing the scenario when it happens.\n By default a 'stop' action is "
                       "generated one EOS",
         false, "boolean", "false"),
  param ("ignore-invalid-positions", "Do not report the positions that are not in the expected segment", false,
         "boolean", "false"),
  param ("allow-errors", "Ignore error messages and keep executing the\nscenario when it happens. By default a 'stop' "
                         "action is generated on ERROR messages",
         false, "boolean", "false"),
  param ("actions-on-idle", "Execute every action from an idle callback instead of chaining them", false, "boolean",
         "false"),
  param ("base-time", "The pipeline's base time", false, "TvxClockTime", nullptr),
  param ("start-time", "The pipeline's start time", false, "TvxClockTime", nullptr),
  param ("use-system-clock", "Use the system clock for the pipeline", false, "boolean", "false"),
  param ("monitor-all-pipelines", "Monitor every pipeline the process creates, not only this one", false, "boolean",
         "false"),
  param ("configs", nullptr, false, "{string, }", "{}"),
  param ("expected-issues", nullptr, false, "{string, }", "{}"),
  param ("features-rank", nullptr, false, "{string, }", "{}"),
  END,
};

struct TypeEntry {
  const char *name;
  TvxValidateExecuteAction execute;
  Param *parameters;
  const char *description;
  int flags;
};

constexpr int CONFIG = TVX_VALIDATE_ACTION_TYPE_CONFIG;
constexpr int ASYNC = TVX_VALIDATE_ACTION_TYPE_ASYNC;
constexpr int NON_BLOCKING = TVX_VALIDATE_ACTION_TYPE_NON_BLOCKING;
constexpr int ON_ADDITION = TVX_VALIDATE_ACTION_TYPE_CAN_EXECUTE_ON_ADDITION;
constexpr int NEEDS_CLOCK = TVX_VALIDATE_ACTION_TYPE_NEEDS_CLOCK;
constexpr int NOT_FATAL = TVX_VALIDATE_ACTION_TYPE_NO_EXECUTION_NOT_FATAL;
constexpr int OPTIONAL = TVX_VALIDATE_ACTION_TYPE_CAN_BE_OPTIONAL;
constexpr int NO_PIPELINE = TVX_VALIDATE_ACTION_TYPE_DOESNT_NEED_PIPELINE;
constexpr int IN_CONFIG = TVX_VALIDATE_ACTION_TYPE_HANDLED_IN_CONFIG;
constexpr int CHECK = TVX_VALIDATE_ACTION_TYPE_CHECK;

const TypeEntry builtin_types[] = {
  { "meta", nullptr, meta_params,
    "Scenario metadata.\nNOTE: it used to be called \"description\"", CONFIG },
  { "seek", execute_seek, seek_params,
    "Seeks into the stream. This is an example of a seek happening when the stream reaches 5 seconds\n"
    "or 1 eighth of its duration and seeks to 10s or 2 eighths of its duration:\n"
    "```\n  seek, playback-time=\"min(5.0, (duration/8))\", start=\"min(10, 2*(duration/8))\", flags=accurate+flush\n```",
    NEEDS_CLOCK },
  { "pause", execute_pause, pause_params,
    "Sets pipeline to PAUSED. You can add a 'duration'\nparameter so the pipeline goes back to playing after that "
    "duration\n(in second)",
    ASYNC | NEEDS_CLOCK },
  { "play", execute_play, nullptr, "Sets the pipeline state to PLAYING", 0 },
  { "stop", execute_stop, nullptr,
    "Stops the execution of the scenario. It will post a 'request-state' message on the bus with NULL as a requested "
    "state and the application is responsible for stopping itself. If you override that action type, make sure to "
    "link up.",
    NOT_FATAL },
  { "eos", execute_eos, nullptr, "Sends an EOS event to the pipeline", NOT_FATAL },
  { "select-streams", execute_select_streams, select_streams_params,
    "Select the stream on next `TVX_STREAM_COLLECTION` message on the bus.", NON_BLOCKING },
  { "switch-track", execute_switch_track, switch_track_params,
    "The 'switch-track' command can be used to switch tracks.", 0 },
  { "wait", execute_wait, wait_params,
    "Waits for signal 'signal-name', message 'message-type', or during 'duration' seconds", NO_PIPELINE },
  { "dot-pipeline", execute_dot_pipeline, nullptr,
    "Dots the pipeline (the 'name' property will be used in the dot filename).\n"
    "For more information have a look at the TVX_DEBUG_BIN_TO_DOT_FILE documentation.\n"
    "Note that the TVX_DEBUG_DUMP_DOT_DIR env variable needs to be set",
    0 },
  { "set-rank", execute_set_rank_or_disable_feature, set_rank_params, "Changes the ranking of a particular plugin feature(s)", CONFIG },
  { "remove-feature", execute_set_rank_or_disable_feature, remove_feature_params,
    "Remove a plugin feature(s) or a plugin from the registry", CONFIG },
  { "set-feature-rank", execute_set_rank_or_disable_feature, set_feature_rank_params,
    "Changes the ranking of a particular plugin feature", CONFIG },
  { "set-state", execute_set_state, set_state_params, "Changes the state of the pipeline to any TvxState", 0 },
  { "set-vars", execute_define_vars, nullptr,
    "Define vars to be used in other actions.\n"
    "For example you can define vars for buffer checksum to be used in the \"check-last-sample\" action type as "
    "follow:\n\n```\n set-vars, frame1=SomeRandomHash1,frame2=Anotherhash...\n check-last-sample, checksum=frame1\n```\n",
    0 },
  { "set-timed-value-properties", set_timed_value_property, set_timed_value_params,
    "Sets TvxTimedValue on pads on elements properties using TvxControlBindings\n"
    "and TvxControlSource as defined in the parameters.\n"
    "The properties values to set will be defined as:\n\n"
    "```\nelement-name.padname::property-name=new-value\n```\n\n"
    "> NOTE: `.padname` is not needed if setting a property on an element\n\n"
    "This action also adds necessary control source/control bindings.\n",
    0 },
  { "check-properties", execute_set_or_check_properties, nullptr,
    "Check elements and pads properties values.\n"
    "The properties values to check will be defined as:\n\n"
    "```\nelement-name.padname::property-name\n```\n\n"
    "> NOTE: `.padname` is not needed if checking an element property\n",
    CHECK },
  { "set-properties", execute_set_or_check_properties, nullptr,
    "Set elements and pads properties values.\n"
    "The properties values to set will be defined as:\n\n"
    "```\nelement-name.padname::property-name\n```\n\n"
    "> NOTE: `.padname` is not needed if set an element property\n",
    0 },
  { "set-property", execute_set_or_check_property, set_property_params,
    "Sets a property of an element or klass of elements in the pipeline.\n"
    "Besides property-name and value, either 'target-element-name' or\n"
    "'target-element-klass' needs to be defined",
    ON_ADDITION | OPTIONAL | IN_CONFIG },
  { "check-property", execute_set_or_check_property, check_property_params,
    "Check the value of property of an element or klass of elements in the pipeline.\n"
    "Besides property-name and value, either 'target-element-name' or\n"
    "'target-element-klass' needs to be defined",
    CHECK },
  { "set-debug-threshold", execute_set_debug_threshold, set_debug_threshold_params,
    "Sets the debug level to be used, same format as\nsetting the TVX_DEBUG env variable", 0 },
  { "emit-signal", execute_emit_signal, emit_signal_params, "Emits a signal to an element in the pipeline", 0 },
  { "appsrc-push", execute_appsrc_push, appsrc_push_params,
    "Queues a sample in an appsrc. If the pipeline state allows flow of buffers,  the next action is not run until "
    "the buffer has been pushed.",
    0 },
  { "appsrc-eos", execute_appsrc_eos, appsrc_eos_params, "queues a eos event in an appsrc.", 0 },
  { "appsink-forward-to-appsrc", execute_forward_appsink_to_appsrc, forward_params,
    "Forward the samples an appsink receives, and unless disabled its end of stream, into an appsrc.", 0 },
  { "flush", execute_flush, flush_params, "Sends FLUSH_START and FLUSH_STOP events.", 0 },
  { "disable-plugin", execute_disable_plugin, disable_plugin_params, "Disables a TvxPlugin", 0 },
  { "check-last-sample", execute_check_last_sample, check_last_sample_params,
    "Checks the last-sample checksum or frame number (set on its  TvxVideoTimeCodeMeta) on declared Sink element. "
    "This allows checking the checksum of a buffer after a 'seek' or after a TvxVideoTimeCodeMeta was set.",
    NON_BLOCKING | CHECK },
  { "crank-clock", execute_crank_clock, crank_clock_params,
    "Crank the clock, possibly checking how much time was supposed to be waited on the clock and/or the clock "
    "running time after the crank. Using one `crank-clock` action in a scenario implies that the scenario is driving "
    "the  clock and a #TvxTestClock will be used. The user will need to crank it the number of times required (using "
    "the `repeat` parameter comes handy here).",
    NEEDS_CLOCK },
  { "video-request-key-unit", execute_request_key_unit, key_unit_params, "Request a video key unit", 0 },
  { "check-position", execute_check_position, check_position_params, "Check current pipeline position.", 0 },
  { "check-current-pad-caps", execute_check_pad_caps, check_pad_caps_params,
    "Check currently set caps on a particular pad.", CHECK },
  { "run-command", run_command, run_command_params, "Run an external command.\n", OPTIONAL },
  { "foreach", nullptr, foreach_params,
    "Run actions defined in the `actions` array the number of times specified\n"
    "with an iterator parameter passed in. The iterator can be\n"
    "a range like: `i=[start, end, step]` or array of values\n"
    "such as: `values=<value1, value2>`.\n"
    "One and only one iterator field is supported as parameter.",
    0 },
  { "run-on-sub-pipeline", execute_on_sub_scenario, run_on_sub_pipeline_params,
    "Execute @action on a sub scenario/pipeline.\n", 0 },
  { "create-sub-pipeline", create_sub_pipeline, create_sub_pipeline_params,
    "Start another pipeline potentially running a scenario on it. \n"
    "When a scenario is specified, and while the sub pipeline is running\n"
    " it will be possible to execute actions from the main scenario on that pipeline\n"
    " using the `run-on-sub-pipeline` action type.",
    0 },
  { "priv_check-action-type-calls", execute_check_action_type_calls, nullptr, nullptr, 0 },
  { "priv_check-subaction-level", execute_check_subaction_level, nullptr, nullptr, 0 },
};

} // namespace

namespace tvx::validate {

void
register_action_types () noexcept
{
  static std::once_flag texts_once;
  std::call_once (texts_once, [] {
    for (Param *p = meta_params; p->name; p++) {
      if (strcmp (p->name, "configs") == 0)
        p->description = resource_text ("/validate/doc/meta-configs.md");
      else if (strcmp (p->name, "expected-issues") == 0)
        p->description = resource_text ("/validate/doc/meta-expected-issues.md");
      else if (strcmp (p->name, "features-rank") == 0)
        p->description = resource_text ("/validate/doc/meta-features-rank.md");
    }
  });
  /* the test file's set-up registers them before start-up does */
  if (TvxValidateActionType *last = find_action_type ("priv_check-subaction-level"))
    if (g_strcmp0 (last->implementer_namespace, "core") == 0)
      return;
  scenario_category ();
  tvx_validate_action_get_type ();
  tvx_validate_action_type_get_type ();
  for (const TypeEntry &entry : builtin_types) {
    TvxValidateActionType *type = tvx_validate_register_action_type (
        entry.name, "core", entry.execute, entry.parameters, entry.description,
        static_cast<TvxValidateActionTypeFlags> (entry.flags));
    if (strcmp (entry.name, "set-property") == 0)
      type->prepare = tvx_validate_set_property_prepare_func;
    else if (strcmp (entry.name, "foreach") == 0)
      type->prepare = tvx_validate_foreach_prepare;
  }
}

} // namespace tvx::validate
