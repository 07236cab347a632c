/* The data and element-event actions: pushes into an application source
 * (every fill mode, files, caps, segments, samples pulled from an
 * application sink) checked by the SHA-1 of what reaches the sink, end of
 * stream, forwarding between application elements, flushes, signals
 * emitted with their parameters and result, key-unit requests on the toy
 * encoder, run through tvx-validate-1.0; and timed property values read
 * back from a running element buffer by buffer, in process. */
#include "validate/validate-scenario-run.hh"
#include "validate/validate-test-fixture.hh"

#include <tvx/tvx-bus.h>
#include <tvx/tvx-pad.h>
#include <tvx/tvx-parse.h>
#include <tvx/tvx-pipeline.h>
#include <tvx/validate/tvx-validate-pipeline-monitor.h>
#include <tvx/validate/tvx-validate-scenario.h>

#include <algorithm>
#include <mutex>

namespace {

// Runs one scenario case per test: a pipeline, the text of a scenario, the exit status wanted and
// the texts looked for in the run. The four instantiations below share this fixture, so a case in
// any of them can name data.bin, which is written anew before each test.
class DataActions : public ScenarioTool, public testing::WithParamInterface<ScenarioCase> {
protected:
  void SetUp () override
  {
    // The base fixture goes first, because path () below is its method and gives the place the
    // file is written to.
    ScenarioTool::SetUp ();
    /* the bytes 0 to 63, for the file pushes */
    std::string bytes;
    // Byte n has the value n, so a checksum tells which part of the file was pushed, and the
    // offset errors can be worked out by hand: 64 bytes less an offset of 8 leaves 56. The values
    // stay below 128 and fit a char whether or not it is signed.
    for (int i = 0; i < 64; i++)
      bytes.push_back (static_cast<char> (i));
    // The length is passed explicitly because the first byte is 0: with -1 the data would be read
    // as a C string and the file would come out empty. A failed write is fatal here, so the test
    // body is not run without its input.
    ASSERT_TRUE (g_file_set_contents (path ("data.bin").c_str (), bytes.data (), static_cast<gssize> (bytes.size ()),
                                      nullptr));
  }
};

// One body serves all the instantiations. The case names become part of the test names, so within
// one instantiation they have to differ and keep to letters, digits and underscores.
TEST_P (DataActions, RunThroughTheTool)
{
  check (GetParam ());
}

// The source works in time format because the actions give pts, duration and segment as times.
// With async=false the sink changes state without waiting for a first buffer, which here comes
// only once the scenario has pushed one. The names src and sink are what the scenario lines refer
// to.
#define APP_PIPELINE "appsrc name=src format=time ! appsink name=sink async=false"
/* the SHA-1 of 16 zero bytes, of the counter values 0 and 1 with 4 zero
 * bytes, of the bytes 2 to 5 and of the bytes 0 to 63 */
#define ZEROS_16 "e129f27c5103bc5cc44bcdf0a15e160d445066ff"
// A counter value takes 8 bytes, so a push of 20 holds 20 / 8 = 2 values in 16 bytes and leaves 4
// over. The size is no multiple of 8 on purpose: the sum also covers what is put in the tail.
#define COUNTER_20 "45f6840a3a0037105527a85d0834466ad93b141c"
// As each byte equals its own offset, offset=2 with size=4 picks 2, 3, 4 and 5. A skip that is off
// by one gives another sum.
#define BYTES_2_TO_5 "5f2b589e420b9356aeba6ef391cd3a745e7d78e4"
// Reached by a push that gives no fill-mode, offset or size: the mode is then file, and the size
// is that of the whole file, 64 bytes.
#define BYTES_ALL "c6138d514ffa2135bfce0ed0b8fac65669917ec7"

INSTANTIATE_TEST_SUITE_P (
    Pushes, DataActions,
    testing::Values (
        ScenarioCase{ "fill_modes_checked_at_the_sink", APP_PIPELINE,
                      "appsrc-push, target-element-name=src, fill-mode=zero, size=16, caps=\"application/x-test\", "
                      "pts=0.0, duration=0.1\n"
                      "check-last-sample, sink-name=sink, checksum=" ZEROS_16 "\n"
                      /* two counter values, and a tail of zeros */
                      "appsrc-push, target-element-name=src, fill-mode=counter, size=20, pts=0.1\n"
                      "check-last-sample, sink-name=sink, checksum=" COUNTER_20 "\n"
                      "appsrc-push, target-element-name=src, fill-mode=file, file-name=data.bin, offset=2, size=4\n"
                      "check-last-sample, sink-name=sink, checksum=" BYTES_2_TO_5 "\n"
                      "appsrc-push, target-element-name=src, file-name=data.bin\n"
                      "check-last-sample, sink-name=sink, checksum=" BYTES_ALL "\n"
                      "appsrc-push, target-element-name=src, fill-mode=nothing, segment=[segment, start=1.0, rate=2.0]\n"
                      "stop\n",
                      0, { "Action `check-last-sample` at test.scenario:8 done 'OK'", "Issues found: 0" } },
        ScenarioCase{ "counter_too_small", APP_PIPELINE,
                      "appsrc-push, target-element-name=src, fill-mode=counter, size=4\nstop\n", 238,
                      { "Can't fill with counter size > 8 required" } },
        ScenarioCase{ "bad_fill_mode", APP_PIPELINE, "appsrc-push, target-element-name=src, fill-mode=bogus\nstop\n",
                      238, { "Invalid value for 'fill-mode': 'bogus'" } },
        ScenarioCase{ "file_missing_name", APP_PIPELINE, "appsrc-push, target-element-name=src\nstop\n", 18,
                      { "Missing file-name property." } },
        ScenarioCase{ "file_missing", APP_PIPELINE, "appsrc-push, target-element-name=src, file-name=nosuch.bin\nstop\n",
                      18, { "Could not open file for action. Error: " } },
        /* without a size the whole file is asked for, past the offset: short by it */
        ScenarioCase{ "file_offset_without_size", APP_PIPELINE,
                      "appsrc-push, target-element-name=src, file-name=data.bin, offset=8\nstop\n", 18,
                      { "Could read enough data, only read: 56" } },
        ScenarioCase{ "file_offset_past_end", APP_PIPELINE,
                      "appsrc-push, target-element-name=src, file-name=data.bin, offset=100, size=1\nstop\n", 18,
                      { "Could not skip to offset, only skipped: 64" } },
        ScenarioCase{ "bad_caps", APP_PIPELINE,
                      "appsrc-push, target-element-name=src, fill-mode=zero, caps=\"(((\"\nstop\n", 18,
                      { "Invalid caps string: (((" } },
        ScenarioCase{ "caps_not_caps", APP_PIPELINE, "appsrc-push, target-element-name=src, fill-mode=zero, caps=5\nstop\n",
                      18, { "Could not get caps value" } },
        ScenarioCase{ "segment_not_structure", APP_PIPELINE,
                      "appsrc-push, target-element-name=src, fill-mode=zero, segment=5\nstop\n", 18,
                      { "Segment field not in right format (expected TvxStructure)." } },
        ScenarioCase{ "no_target", APP_PIPELINE, "appsrc-push, target-element-name=nosuch, fill-mode=zero\nstop\n", 18,
                      { "No element found." } },
        ScenarioCase{ "target_not_appsrc", APP_PIPELINE, "appsrc-push, target-element-name=sink, fill-mode=zero\nstop\n",
                      18, { "<sink> is not an appsrc" } },
        ScenarioCase{ "not_linked", "appsrc name=src format=time  fakesrc ! fakesink",
                      "appsrc-push, target-element-name=src, fill-mode=zero\nstop\n", 18,
                      { "Action failed, pad not linked" } },
        /* a pipeline that is not yet to play: the push waits for the flow, the scenario goes on */
        ScenarioCase{ "interlaced", APP_PIPELINE,
                      "meta, handles-states=true, target-state=null\n"
                      "appsrc-push, target-element-name=src, fill-mode=zero, size=16\nplay\nwait, duration=0.1\nstop\n",
                      0, { "interlacing appsrc-push action...", "Action `appsrc-push` at test.scenario:2 done 'NON-BLOCKING'" } },
        /* samples pulled from an appsink of the same pipeline, until its end */
        ScenarioCase{ "from_appsink", "videotestsrc num-buffers=1 ! appsink name=feeder async=false  " APP_PIPELINE,
                      "appsrc-push, target-element-name=src, from-appsink=feeder\n"
                      "appsrc-push, target-element-name=src, from-appsink=feeder\nstop\n",
                      18, { "Action `appsrc-push` at test.scenario:1 done 'ASYNC'",
                            "Could not pull a sample from appsink feeder: it is at the end of the stream or stopped" } },
        ScenarioCase{ "from_not_appsink", APP_PIPELINE, "appsrc-push, target-element-name=src, from-appsink=src\nstop\n",
                      18, { "Couldn't find appsink src in <pipeline" } },
        ScenarioCase{ "from_unknown_subpipeline", APP_PIPELINE,
                      "appsrc-push, target-element-name=src, from-appsink=nosub/sink\nstop\n", 18,
                      { "Could not find subpipeline `nosub`" } }),
    scenario_case_name);

// The cases eos, forward and signal_with_result have no stop: the end of stream has to reach the
// sink and end the run by itself. The forwarding is set up before play, so that it is in place
// when the first of the three buffers arrives. The signal case pushes a buffer before it pulls,
// because a timeout of 0 does not wait for one, and writes the parameter with its type, as the
// signal takes a guint64. In signal_errors six emissions fail in one run, each with its own
// message, which also shows that a failed one does not stop the later ones.
INSTANTIATE_TEST_SUITE_P (
    Elements, DataActions,
    testing::Values (
        /* the source's end of stream ends the scenario */
        ScenarioCase{ "eos", "appsrc name=src format=time ! fakesink async=false",
                      "appsrc-push, target-element-name=src, fill-mode=zero, size=8\nappsrc-eos, target-element-name=src\n", 0,
                      { "Action `appsrc-eos` at test.scenario:2 done 'OK'", "generated-after-eos=true", "Issues found: 0" } },
        ScenarioCase{ "eos_no_target", "appsrc name=src ! fakesink name=sink async=false",
                      "appsrc-eos, target-element-name=sink\nstop\n", 18,
                      { "No element found for action: appsrc-eos" } },
        ScenarioCase{ "forward", "videotestsrc num-buffers=3 ! appsink name=a async=false  appsrc name=b format=time ! "
                                 "fakesink name=out async=false",
                      "meta, handles-states=true\nappsink-forward-to-appsrc, sink=a, src=b\nplay\n", 0,
                      { "Action `appsink-forward-to-appsrc` at test.scenario:2 done 'OK'", "generated-after-eos=true",
                        "Issues found: 0" } },
        ScenarioCase{ "forward_not_appsink", APP_PIPELINE, "appsink-forward-to-appsrc, sink=src, src=src\nstop\n", 18,
                      { "Could not find appsink 'src' (<src>) in <pipeline" } },
        ScenarioCase{ "forward_not_appsrc", APP_PIPELINE, "appsink-forward-to-appsrc, sink=sink, src=nosuch\nstop\n", 18,
                      { "Could not find appsrc 'nosuch' ((NULL)) in <pipeline" } },
        ScenarioCase{ "forward_unknown_subpipeline", APP_PIPELINE,
                      "appsink-forward-to-appsrc, sink=nosub/sink, src=src\nstop\n", 18,
                      { "Could not find subpipeline `nosub`" } },
        ScenarioCase{ "flush", APP_PIPELINE, "flush, target-element-name=src\nflush, target-element-name=nosuch\nstop\n", 18,
                      { "Action `flush` at test.scenario:1 done 'OK'", "No element found for action: flush" } },
        /* a signal's result (a sample here) is taken and released */
        ScenarioCase{ "signal_with_result", APP_PIPELINE,
                      "appsrc-push, target-element-name=src, fill-mode=zero, size=8\n"
                      "emit-signal, target-element-name=sink, signal-name=try-pull-sample, params=\"<(guint64)0>\"\n"
                      "emit-signal, target-element-name=src, signal-name=end-of-stream\n",
                      0, { "Action `emit-signal` at test.scenario:3 done 'OK'", "Issues found: 0" } },
        ScenarioCase{ "signal_errors", APP_PIPELINE,
                      "emit-signal, target-element-name=sink, signal-name=nosuch\n"
                      "emit-signal, target-element-name=sink, signal-name=try-pull-sample\n"
                      "emit-signal, target-element-name=sink, signal-name=try-pull-sample, params=\"((\"\n"
                      "emit-signal, target-element-name=sink, signal-name=try-pull-sample, params=5\n"
                      "emit-signal, target-element-name=sink, signal-name=try-pull-sample, params=\"<(string)abc>\"\n"
                      "emit-signal, target-element-name=nosuch, signal-name=x\nstop\n",
                      18,
                      { "Invalid signal `TvxAppSink::nosuch`", "Expected 1 `params` got 0",
                        "\"params\" argument should be a value array or a string deserializable as value array, got "
                        "string ((",
                        "\"params\" argument should be a value array, got gint",
                        "Could not transform param 0 from gchararray to guint64", "No element found" } }),
    scenario_case_name);

// At 100 frames per second a frame lasts 10 ms, so the few frames a request has to wait for pass
// quickly. The case no_key_frame relies on this encoder setting to go on with delta frames when no
// request reaches it. The text ends with a link, so a case must append at least a sink.
#define ENCODED "videotestsrc ! video/x-raw,framerate=100/1 ! tvxtoyvideoenc name=enc key-int-max=0 ! "

// What matters is where the event starts and which way it travels. Sent to the encoder itself, it
// arrives in both directions. Sent from the identity behind the encoder, it gets there only when
// it goes upstream; downstream it moves on to the sink, which is how no_key_frame makes its
// request miss. The time of nines in that message is how an unset time is printed, as the action
// names no running time. In the passing case each request is met in turn, the third ending
// asynchronously when its key frame comes.
INSTANTIATE_TEST_SUITE_P (
    KeyUnits, DataActions,
    testing::Values (
        /* the encoder is found by its class and makes the key frame asked for */
        ScenarioCase{ "requested", ENCODED "identity name=id ! fakesink sync=true",
                      "video-request-key-unit, direction=upstream\nvideo-request-key-unit, direction=downstream\n"
                      "video-request-key-unit, direction=upstream, target-element-name=id\nstop\n",
                      0, { "Action `video-request-key-unit` at test.scenario:3 done 'ASYNC'", "Issues found: 0" } },
        /* a request the encoder never sees: two delta frames, and the report */
        ScenarioCase{ "no_key_frame", ENCODED "identity name=id ! fakesink sync=true",
                      "video-request-key-unit, direction=downstream, target-element-name=id\nstop\n", 18,
                      { "Did not receive a key frame after requested one, at running_time 99:99:99.999999999 (with a 1 "
                        "frame tolerance)" } },
        ScenarioCase{ "bad_direction", ENCODED "fakesink", "video-request-key-unit, direction=sideways\nstop\n", 18,
                      { "request keyunit direction sideways invalid (should be in [downstrean, upstream]" } },
        ScenarioCase{ "no_pad", ENCODED "fakesink", "video-request-key-unit, direction=upstream, srcpad=nopad\nstop\n", 18,
                      { "Could not find pad nopad" } },
        ScenarioCase{ "no_encoder", "videotestsrc ! fakesink", "video-request-key-unit, direction=upstream\nstop\n", 18,
                      { "Could not find any element from action: video-request-key-unit" } },
        ScenarioCase{ "named_target_missing", ENCODED "fakesink",
                      "video-request-key-unit, direction=upstream, target-element-name=nosuch\nstop\n", 18,
                      { "Action video-request-key-unit failed" } }),
    scenario_case_name);

// One fault per case, each stopping the action from setting its value. An unquoted word such as
// loud is read as a string, hence the gchararray in the message. A timestamp may be text, but it
// has to give a time. A source type must be a kind of control source, so an element type is
// refused although the type exists. In no_property the three fields left are common to all
// actions, so there is nothing to control and the action fails instead of passing without effect.
INSTANTIATE_TEST_SUITE_P (
    TimedValueErrors, DataActions,
    testing::Values (
        ScenarioCase{ "value_not_a_number", "audiotestsrc name=src ! fakesink",
                      "set-timed-value-properties, src::volume=loud, timestamp=0.0\nstop\n", 18,
                      { "Invalid value type for property 'src::volume': gchararray" } },
        ScenarioCase{ "bad_timestamp", "audiotestsrc name=src ! fakesink",
                      "set-timed-value-properties, src::volume=0.5, timestamp=\"nonsense\"\nstop\n", 18,
                      { "Could get timestamp on set-timed-value-properties" } },
        ScenarioCase{ "bad_source_type", "audiotestsrc name=src ! fakesink",
                      "set-timed-value-properties, src::volume=0.5, timestamp=0.0, source-type=TvxElement\nstop\n", 18,
                      { "Source type 'TvxElement' is not supported" } },
        /* the fields every action has are no property paths: none is left here */
        ScenarioCase{ "no_property", "audiotestsrc name=src ! fakesink",
                      "set-timed-value-properties, timestamp=0.0, name=nothing, timeout=1.0\nstop\n", 18,
                      { "Action set-timed-value-properties failed" } },
        ScenarioCase{ "unknown_element", "audiotestsrc name=src ! fakesink",
                      "set-timed-value-properties, nosuch::volume=0.5, timestamp=0.0\nstop\n", 18,
                      { "Target element with given name (nosuch) not found" } }),
    scenario_case_name);

/* The shipped test files that feed an application source and ask the toy
 * encoder for key units pass clean. */
class ShippedDataTests : public ScenarioTool, public testing::WithParamInterface<const char *> {};

TEST_P (ShippedDataTests, PassClean)
{
  std::string file = scenario_test_source_file ((std::string ("validate/data/tests/") + GetParam ()).c_str ());
  // The test file is the only argument: it brings its own pipeline and scenario, unlike the cases
  // above, which pass both from here.
  ToolRun r = run_args ({ file });
  // Both outputs are shown on a failure, since an error met before the scenario starts may be on
  // either of them.
  EXPECT_EQ (r.status, 0) << r.out << r.err;
  // Asked for besides the status, so that a run which ends early with status 0 and never reaches
  // its summary fails too.
  EXPECT_NE (r.out.find ("Issues found: 0\n"), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P (Files, ShippedDataTests,
                          testing::Values ("appsrc-feed.validatetest", "toy-encoder-key-units.validatetest"),
                          [] (const testing::TestParamInfo<const char *> &info) {
                            // Test names may hold only letters, digits and underscores, so
                            // toy-encoder-key-units.validatetest becomes toy_encoder_key_units.
                            std::string name = info.param;
                            // Cuts at the first dot. A file listed above must have one: without it
                            // find () gives npos and resize () throws.
                            name.resize (name.find ('.'));
                            std::replace (name.begin (), name.end (), '-', '_');
                            return name;
                          });

/* ---- timed values on a running element, in process ---- */

class TimedValues : public testing::Test {
protected:
  // The library is started once for the suite, and release () hands the runner over to a plain
  // static pointer that stays valid for all its tests.
  static void SetUpTestSuite () { runner_ = vtest::start_library ().release (); }

  // Filled by the pad probe on the streaming thread and read by the test on its own thread, hence
  // the lock.
  struct Seen {
    std::mutex lock;
    // The timestamp is kept with the volume so that the expected value can be computed from the
    // buffer itself instead of from its place in the list.
    std::vector<std::pair<TvxClockTime, double>> volumes; /* (pts, volume) per buffer */
  };

  // Called on the streaming thread for each buffer that leaves the source, so the property is read
  // between the making of this buffer and the next. It is noexcept because its caller is C code,
  // through which no exception may pass.
  static TvxPadProbeReturn record_cb (TvxPad *pad, TvxPadProbeInfo *info, gpointer data) noexcept
  {
    auto *seen = static_cast<Seen *> (data);
    // The call returns a new reference, which the smart pointer gives back at the end of the
    // callback. Without that, each buffer would leave one more reference on the source.
    tvx::RefPtr<TvxElement> src (tvx_pad_get_parent_element (pad));
    // A volume is not negative, so if the read below fails, -1 stays and the comparison in the
    // test shows it.
    double volume = -1;
    g_object_get (src.get (), "volume", &volume, nullptr);
    // Taken only after the property has been read, so the lock is not held during a call into the
    // element.
    std::scoped_lock guard (seen->lock);
    seen->volumes.emplace_back (TVX_BUFFER_PTS (TVX_PAD_PROBE_INFO_BUFFER (info)), volume);
    // Lets the buffer go on and keeps the probe in place for the next one.
    return TVX_PAD_PROBE_OK;
  }

  static TvxValidateRunner *runner_;
};

// Null until the suite is set up, so it may be used in test bodies but not in static initialisers.
TvxValidateRunner *TimedValues::runner_ = nullptr;

TEST_F (TimedValues, ChangeARunningPropertyBufferByBuffer)
{
  // With 441 samples at 44100 per second a buffer lasts 10 ms, so the timestamps run from 0 to 90
  // ms. The caps fix the rate: another one would change the length of the buffers and with it the
  // timestamps.
  GError *error = nullptr;
  /* 10 buffers of 10 ms */
  tvx::RefPtr<TvxElement> pipeline = tvx::sink_ref (
      tvx_parse_launch ("audiotestsrc name=src samplesperbuffer=441 num-buffers=10 ! "
                        "audio/x-raw,rate=44100 ! fakesink",
                        &error));
  // Fatal, because the lines below use the pipeline without checking it. The error may be unset
  // even on failure, so it is tested before its message is read.
  ASSERT_TRUE (pipeline) << (error ? error->message : "");
  tvx::RefPtr<TvxElement> src (tvx_bin_get_by_name (TVX_BIN (pipeline.get ()), "src"));
  tvx::RefPtr<TvxPad> pad (tvx_element_get_static_pad (src.get (), "src"));
  // The probe gets the plain address of this local, so buffers may flow only while the test body
  // runs.
  Seen seen;
  tvx_pad_add_probe (pad.get (), TVX_PAD_PROBE_TYPE_BUFFER, record_cb, &seen, nullptr);
  // The scenario handles the states itself so that both control points are set before play;
  // otherwise the first buffers could leave with the default volume. There is no stop: the source
  // ends after its tenth buffer and that ends the run. The field name=ramp must be taken as the
  // action's name, not as a property to control.
  run_scenario_in_process (runner_, pipeline.get (),
                           { "meta, handles-states=true",
                             /* from 0 at the start to 1 at 0.1 s, linearly */
                             "set-timed-value-properties, src::volume=0.0, timestamp=0.0",
                             "set-timed-value-properties, src::volume=1.0, timestamp=0.1, name=ramp", "play" });
  std::scoped_lock guard (seen.lock);
  // Fatal, since back () below needs a list that is not empty, and a missing buffer would leave
  // part of the ramp unchecked.
  ASSERT_EQ (seen.volumes.size (), 10u);
  // The ramp reaches 1 at 100 ms, so the volume is the timestamp divided by that: at 30 ms it is
  // 0.3. The timestamp is made a double first, as an integer division would give 0 for all ten
  // buffers.
  for (auto &[pts, volume] : seen.volumes)
    EXPECT_NEAR (volume, static_cast<double> (pts) / (100 * TVX_MSECOND), 1e-6) << "at " << pts;
  // The loop alone would also pass if all timestamps and volumes were 0. This shows that the ramp
  // has moved: the last buffer starts at 90 ms, one step before the second control point.
  EXPECT_NEAR (seen.volumes.back ().second, 0.9, 1e-6);
}

} // namespace
