/* The waiting and checking actions run from scenario files through
 * tvx-validate-1.0 on real pipelines: each wait form completes (and only
 * when it should), each check passes on a right value and reports its
 * message on a wrong one, and the faults mended here stay mended (the
 * common action fields are no property paths, a disabled last sample is
 * checked at once, a clock action without test clock is reported, a wait
 * duration that cannot be timed is an error). */
#include "validate/validate-scenario-run.hh"
#include "validate/validate-test-fixture.hh"

#include <tvx/tvx-parse.h>
#include <tvx/validate/tvx-validate-scenario.h>

#include <thread>

namespace {

// Adds nothing to the tool fixture but the case parameter: these scenarios need no input files.
// The three instantiations below share the one test body.
class WaitActions : public ScenarioTool, public testing::WithParamInterface<ScenarioCase> {};

TEST_P (WaitActions, RunThroughTheTool)
{
  // The parameter is the whole case, so a new case needs only an entry in one of the lists below.
  check (GetParam ());
}

/* 100 frames per second, so that a timed pipeline moves quickly */
#define FAST_VIDEO "videotestsrc ! video/x-raw,framerate=100/1 ! "

INSTANTIATE_TEST_SUITE_P (
    Waits, WaitActions,
    testing::Values (
        ScenarioCase{ "timed", "fakesrc ! fakesink", "wait, duration=0.05\nstop\n", 0,
                      { "Action `wait` at test.scenario:1 done 'ASYNC'", "Issues found: 0" } },
        /* a multiplier of 0 does not wait at all: a long wait ends at once */
        ScenarioCase{ "multiplier_zero", "fakesrc ! fakesink", "wait, duration=1000.0\nstop\n", 0,
                      { "Action `wait` at test.scenario:1 done 'OK'" }, {},
                      { { "TVX_VALIDATE_SCENARIO_WAIT_MULTIPLIER", "0" } } },
        ScenarioCase{ "multiplier_negative", "fakesrc ! fakesink", "wait, duration=1.0\nstop\n", 18,
                      { "TVX_VALIDATE_SCENARIO_WAIT_MULTIPLIER must be a finite number of at least 0, got '-2'" }, {},
                      { { "TVX_VALIDATE_SCENARIO_WAIT_MULTIPLIER", "-2" } } },
        ScenarioCase{ "duration_none", "fakesrc ! fakesink", "wait, duration=-1.0\nstop\n", 18,
                      { "Action wait failed" } },
        ScenarioCase{ "duration_missing", "fakesrc ! fakesink", "wait\nstop\n", 18, { "Action wait failed" } },
        /* the handler answers the signal's neutral value: the flow goes on */
        ScenarioCase{ "signal_with_result", FAST_VIDEO "appsink name=sink emit-signals=true sync=true",
                      "wait, signal-name=new-sample, target-element-name=sink\nwait, duration=0.05\nstop\n", 0,
                      { "Action `wait` at test.scenario:1 done 'ASYNC'", "Issues found: 0" } },
        ScenarioCase{ "property_already_set", "fakesrc ! fakesink name=sink sync=true",
                      "wait, property-name=sync, property-value=true, target-element-name=sink\nstop\n", 0,
                      { "Action `wait` at test.scenario:1 done 'OK'" } },
        /* a change to another value keeps it waiting; the wanted value ends it */
        ScenarioCase{ "property_changes", "fakesrc ! fakesink name=sink",
                      "wait, property-name=qos, property-value=true, target-element-name=sink, non-blocking=true\n"
                      "set-properties, sink::ts-offset=5\n"
                      "check-properties, sink::qos=false\n"
                      "set-properties, sink::qos=true\n"
                      "stop\n",
                      0, { "Action `wait` at test.scenario:1 done 'NON-BLOCKING'", "Issues found: 0" } },
        ScenarioCase{ "property_without_value", "fakesrc ! fakesink name=sink",
                      "wait, property-name=sync, target-element-name=sink\nstop\n", 18,
                      { "`property-name` specified without a `property-value`" } },
        ScenarioCase{ "no_signal", "fakesrc ! fakesink name=sink", "wait, target-element-name=sink, property-value=1\nstop\n",
                      18, { "Action wait failed" } },
        ScenarioCase{ "no_target", "fakesrc ! fakesink name=sink", "wait, signal-name=handoff, target-element-name=nope\nstop\n",
                      18, { "Could not find target element." } },
        /* the caps of one named element's pad; the identity's pad of the
         * same name notifies its caps too, and is not taken for it */
        ScenarioCase{ "deep_property", "videotestsrc ! identity name=id ! fakesink name=sink",
                      "meta, handles-states=true\n"
                      "wait, deep-property-path=\"sink.sink::caps\", non-blocking=true\n"
                      "wait, deep-property-path=\"nosuch.sink::caps\", non-blocking=true\n"
                      "play\nwait, duration=0.2\nstop\n",
                      18, { "Action `wait` at test.scenario:2 done 'NON-BLOCKING'", "1 actions were not executed",
                            "- `wait` at test.scenario:3" } },
        ScenarioCase{ "deep_property_malformed", "fakesrc ! fakesink", "wait, deep-property-path=\"sink\"\nstop\n", 18,
                      { "Property specification sink is missing a `::propename` part" } },
        ScenarioCase{ "message", "videotestsrc num-buffers=20 ! video/x-raw,framerate=100/1 ! fakesink sync=true",
                      "meta, ignore-eos=true\nwait, message-type=eos\nstop\n", 0,
                      { "Action `wait` at test.scenario:2 done 'ASYNC'", "Issues found: 0" } },
        /* a check of a kind that is no check ends the process */
        ScenarioCase{ "check_not_a_check", "fakesrc ! fakesink name=sink signal-handoffs=true",
                      "wait, signal-name=handoff, target-element-name=sink, check=[set-vars, a=1]\nstop\n", 238,
                      { "`check` action set-vars is not marked as 'check'" } },
        ScenarioCase{ "check_runs", "fakesrc ! fakesink name=sink signal-handoffs=true",
                      "wait, signal-name=handoff, target-element-name=sink, check=[check-property, "
                      "target-element-name=sink, property-name=sync, property-value=true]\nstop\n",
                      18, { "expected value: '(gboolean)true' different than observed: '(gboolean)false'" } },
        /* nested in a foreach, no test clock is installed: said, not crashed */
        ScenarioCase{ "clock_wait_nested", "fakesrc ! fakesink",
                      "foreach, i=[0, 1], actions={\"wait, on-clock=true\"}\nstop\n", 18,
                      { "Action wait needs the scenario's test clock, but the scenario has none" } }),
    scenario_case_name);

// Positions are checked in pause, so that the position stays where the seek put it. The caps and
// sample cases wait 0.05 s first, to have data at the sink when they look. At 10 frames per second
// each crank moves the test clock by 0.1 s: the second elapses 0.1, and the third brings the clock
// to 0.3 in total, so expected-elapsed-time is a difference and expected-time an absolute time.
// Without a comparision-mode caps need only intersect, so plain video/x-raw matches the full caps
// of the source; in equal mode, having none on both sides counts as a match.
INSTANTIATE_TEST_SUITE_P (
    Checks, WaitActions,
    testing::Values (
        ScenarioCase{ "position_after_accurate_seek", "videotestsrc ! fakesink name=sink sync=true",
                      "pause\nseek, start=1.0, flags=accurate+flush\ncheck-position, expected-position=1.0\nstop\n", 0,
                      { "Action `check-position` at test.scenario:3 done 'OK'" } },
        ScenarioCase{ "position_wrong", "videotestsrc ! fakesink name=sink sync=true",
                      "pause\nseek, start=1.0, flags=accurate+flush\ncheck-position, expected-position=2.0\nstop\n", 18,
                      { "Pipeline position doesn't match expectations got 0:00:01.000000000 instead of "
                        "0:00:02.000000000" } },
        ScenarioCase{ "pad_caps", "videotestsrc ! fakesink name=sink",
                      "wait, duration=0.05\n"
                      "check-current-pad-caps, target-element-name=sink, pad=sink, expected-caps=\"video/x-raw\"\n"
                      "stop\n",
                      0, { "Action `check-current-pad-caps` at test.scenario:2 done 'OK'" } },
        ScenarioCase{ "pad_caps_differ", "videotestsrc ! fakesink name=sink",
                      "wait, duration=0.05\n"
                      "check-current-pad-caps, target-element-name=sink, pad=sink, expected-caps=\"audio/x-raw\"\n"
                      "stop\n",
                      18, { "Caps can't intesect. Expected: " } },
        /* no caps and none expected: equal, but nothing to intersect with */
        ScenarioCase{ "pad_caps_none", "fakesrc ! fakesink name=sink",
                      "check-current-pad-caps, target-element-name=sink, pad=sink, comparision-mode=equal\n"
                      "check-current-pad-caps, target-element-name=sink, pad=sink\nstop\n",
                      18, { "Action `check-current-pad-caps` at test.scenario:1 done 'OK'",
                            "Can't intersect with NULL expected caps" } },
        ScenarioCase{ "pad_caps_bad_mode", "fakesrc ! fakesink name=sink",
                      "check-current-pad-caps, target-element-name=sink, pad=sink, comparision-mode=bigger\nstop\n", 18,
                      { "Invalid caps `comparision-type`: 'bigger'" } },
        ScenarioCase{ "pad_caps_no_pad", "fakesrc ! fakesink name=sink",
                      "check-current-pad-caps, target-element-name=sink, pad=nopad\nstop\n", 18,
                      { "Could not find pad nopad in" } },
        ScenarioCase{ "last_sample_checksum", "videotestsrc ! fakesink name=sink",
                      "wait, duration=0.05\ncheck-last-sample, sink-name=sink, checksum=abc\nstop\n", 18,
                      { "Last buffer checksum '", "is different than the expected one: 'abc'" } },
        /* with last samples off the check fails at once instead of waiting for ever */
        ScenarioCase{ "last_sample_disabled", "videotestsrc ! fakesink name=sink enable-last-sample=false",
                      "check-last-sample, sink-name=sink, checksum=abc\nstop\n", 18,
                      { "'last-sample' property is NULL. MAKE SURE THE 'enable-last-sample' PROPERTY IS SET TO 'TRUE'!" } },
        ScenarioCase{ "last_sample_no_sink", "fakesrc ! fakesink name=sink",
                      "check-last-sample, sink-name=other, checksum=abc\nstop\n", 18,
                      { "Could not \"check-last-sample\" as no sink was found from description" } },
        ScenarioCase{ "last_sample_no_criteria", "videotestsrc ! fakesink name=sink",
                      "wait, duration=0.05\ncheck-last-sample, sink-name=sink\nstop\n", 18,
                      { "The 'checksum' or 'time-code-frame-number' parameters" } },
        ScenarioCase{ "crank", "videotestsrc ! video/x-raw,framerate=10/1 ! fakesink sync=true",
                      "crank-clock\ncrank-clock, expected-elapsed-time=0.1\ncrank-clock, expected-time=0.3\nstop\n", 0,
                      { "Action `crank-clock` at test.scenario:3 done 'OK'", "Issues found: 0" } },
        ScenarioCase{ "crank_wrong_time", "videotestsrc ! video/x-raw,framerate=10/1 ! fakesink sync=true",
                      "crank-clock\ncrank-clock, expected-elapsed-time=0.5\nstop\n", 18,
                      { "Elapsed time during test clock cranking different than expected, waited for 0:00:00.100000000 "
                        "instead of the expected 0:00:00.500000000" } },
        ScenarioCase{ "crank_nested", "fakesrc ! fakesink",
                      "foreach, i=[0, 1], actions={\"crank-clock\"}\nstop\n", 18,
                      { "Action crank-clock needs the scenario's test clock, but the scenario has none" } }),
    scenario_case_name);

// A path is element::property or element.pad::property, and a further ::part is followed only
// through an object: sync is a boolean, so sink::sync::other fails. Several cases rely on the
// defaults of fakesink, where sync and qos are false. In type_calls two waits have run, so n=2
// passes and n=5 is reported. In subaction_level the check inside the foreach runs at level 1, and
// after the loop the level is back at 0, so only the last check fails. The all_instances case
// selects by class and then reads the value back through the generated name fakesink0.
INSTANTIATE_TEST_SUITE_P (
    Properties, WaitActions,
    testing::Values (
        /* name, timeout and the other fields of every action are no property paths */
        ScenarioCase{ "common_fields", "videotestsrc ! fakesink name=sink",
                      "set-properties, sink::sync=true, name=setting, timeout=5.0\n"
                      "check-properties, sink::sync=true, name=checking, timeout=5.0, playback-time=0.0\nstop\n",
                      0, { "Action `check-properties` at test.scenario:2 done 'OK'", "Issues found: 0" } },
        ScenarioCase{ "pad_property", "fakesrc ! fakesink name=sink",
                      "check-properties, sink.sink::direction=sink\nstop\n", 0, { "Issues found: 0" } },
        ScenarioCase{ "check_differs", "fakesrc ! fakesink name=sink",
                      "check-properties, sink::sync=true\nstop\n", 18,
                      { "expected value: '(gboolean)true' different than observed: '(gboolean)false'" } },
        ScenarioCase{ "no_paths", "fakesrc ! fakesink name=sink", "check-properties, name=empty\nstop\n", 18,
                      { "Action check-properties failed" } },
        ScenarioCase{ "path_without_property", "fakesrc ! fakesink name=sink", "set-properties, sink=1\nstop\n", 18,
                      { "Property specification sink is missing a `::propename` part" } },
        ScenarioCase{ "path_unknown_element", "fakesrc ! fakesink name=sink", "set-properties, nope::sync=true\nstop\n",
                      18, { "Target element with given name (nope) not found" } },
        ScenarioCase{ "path_unknown_pad", "fakesrc ! fakesink name=sink", "set-properties, sink.nopad::caps=1\nstop\n",
                      18, { "Could not find pad: sink::nopad" } },
        ScenarioCase{ "path_unknown_property", "fakesrc ! fakesink name=sink", "set-properties, sink::nope=1\nstop\n",
                      18, { "doesn't have a property call 'nope'" } },
        ScenarioCase{ "path_not_an_object", "fakesrc ! fakesink name=sink",
                      "set-properties, sink::sync::other=1\nstop\n", 18, { "::sync not a GObject, can't use it." } },
        ScenarioCase{ "set_and_check_property", "fakesrc ! fakesink name=sink",
                      "set-property, target-element-name=sink, property-name=sync, property-value=true\n"
                      "check-property, target-element-name=sink, property-name=sync, property-value=true\n"
                      "check-property, target-element-name=sink, property-name=qos, property-value=true\nstop\n",
                      18, { "::qos expected value: '(gboolean)true' different than observed: '(gboolean)false'" } },
        ScenarioCase{ "check_property_no_element", "fakesrc ! fakesink name=sink",
                      "check-property, target-element-name=nope, property-name=sync, property-value=true\nstop\n", 18,
                      { "No element found for action: check-property" } },
        /* on every instance: elements without the property are left alone */
        ScenarioCase{ "all_instances", "fakesrc ! identity ! fakesink",
                      "set-property, target-element-klass=Sink, property-name=sync, property-value=true, "
                      "on-all-instances=true\n"
                      "check-properties, fakesink0::sync=true\nstop\n",
                      0, { "Issues found: 0" } },
        ScenarioCase{ "type_calls", "fakesrc ! fakesink",
                      "wait, duration=0.01\nwait, duration=0.01\npriv_check-action-type-calls, type=wait, n=2\n"
                      "priv_check-action-type-calls, type=wait, n=5\nstop\n",
                      18, { "wait called 2 times instead of expected 5" } },
        ScenarioCase{ "subaction_level", "fakesrc ! fakesink",
                      "priv_check-subaction-level, level=0\n"
                      "foreach, i=[0, 1], actions={\"priv_check-subaction-level, level=1\"}\n"
                      "priv_check-subaction-level, level=3\nstop\n",
                      18, { "Expected subaction level 3, got 0" }, { "Expected subaction level 1" } }),
    scenario_case_name);

/* The shipped scenario that checks the position after an accurate seek in
 * PAUSED passes on raw test sources and on an encoded and decoded stream. */
class ShippedChecks : public ScenarioTool, public testing::WithParamInterface<const char *> {};

// Runs the same scenario file on each pipeline, so the position after the seek must come out right
// both straight from a source and behind a decoder.
TEST_P (ShippedChecks, SeekAndCheckPositionPassesClean)
{
  std::string scenario = scenario_test_source_file ("validate/data/scenarios/seek_and_check_position.scenario");
  // The pipeline is passed as a single argument, spaces and all; no shell splits it.
  ToolRun r = run_args ({ "--set-scenario", scenario, GetParam () });
  EXPECT_EQ (r.status, 0) << r.out << r.err;
  // The 11 is the place of the check in the shipped scenario: a line added above it there has to
  // be followed here. Looking for this text also makes sure the check was reached, which the
  // status alone does not tell.
  EXPECT_NE (r.out.find ("Action `check-position` at seek_and_check_position.scenario:11 done 'OK'"), std::string::npos)
      << r.out;
  // The line break at the end ties the match to the whole summary line.
  EXPECT_NE (r.out.find ("Issues found: 0\n"), std::string::npos) << r.out;
}

// There are two values here, each put together from adjacent literals; the comma after the third
// literal divides them. In the first, both streams last about as long: 45 frames at 30 per second
// are 1.5 s, and 45 buffers of 267 samples at 8000 per second are 1.502 s. With no name function
// given, the tests are numbered 0 and 1.
INSTANTIATE_TEST_SUITE_P (
    Pipelines, ShippedChecks,
    testing::Values ("videotestsrc num-buffers=45 ! video/x-raw,width=64,height=48,framerate=30/1 ! queue ! fakesink "
                     "sync=true audiotestsrc num-buffers=45 samplesperbuffer=267 ! audio/x-raw,rate=8000,channels=1 ! "
                     "queue ! fakesink sync=true",
                     "videotestsrc num-buffers=45 ! video/x-raw,width=64,height=48,framerate=30/1 ! tvxtoyvideoenc ! "
                     "tvxtoyvideodec ! fakesink sync=true"));

/* ---- completions, in process, with action types of the test's own ---- */

class Completions : public testing::Test {
protected:
  // Done once for the suite: the action types are known to the whole process, so both tests find
  // them by name in their scenarios.
  static void SetUpTestSuite ()
  {
    // The library has to be started before action types are registered. The runner is released
    // into a plain pointer and shared by the tests, so its reports add up from one test to the
    // next.
    runner_ = vtest::start_library ().release ();
    // The check flag is needed for the type to be accepted in the check field of a wait; without
    // it the run would end as in the case check_not_a_check above. The type declares no
    // parameters.
    tvx_validate_register_action_type ("test-plain-failing-check", "test", plain_failure, nullptr,
                                       "A check that fails without a report", TVX_VALIDATE_ACTION_TYPE_CHECK);
    // The flag matches what the function returns: the scenario may go on without waiting for this
    // action.
    tvx_validate_register_action_type ("test-completed-elsewhere", "test", completed_elsewhere, nullptr,
                                       "Completed by another thread before its execution returns",
                                       TVX_VALIDATE_ACTION_TYPE_NON_BLOCKING);
  }

  // Called from the library through a C function pointer, hence noexcept.
  static gint plain_failure (TvxValidateScenario *, TvxValidateAction *) noexcept
  {
    // Returns an error and reports nothing itself, so a message about it can come only from the
    // code that ran the check.
    return TVX_VALIDATE_EXECUTE_ACTION_ERROR;
  }

  // Forces the order that a fast worker thread could produce by chance: the action is completed
  // first, and only then does its execution say that it goes on in the background.
  static gint completed_elsewhere (TvxValidateScenario *, TvxValidateAction *action) noexcept
  {
    // The action is captured as a plain pointer, with no reference of its own. That holds because
    // the thread is joined before this function, and with it the caller's use of the action, comes
    // to an end.
    std::thread other ([action] { tvx_validate_action_set_done (action); });
    // Makes the order certain. Without the join the completion could come before or after the
    // return, and the test would cover its case only now and then. The join is also required by
    // std::thread, whose destructor ends the process if the thread is still joinable.
    other.join ();
    // At this point the action is already done, so the scenario must notice that instead of
    // listing it as running; nothing will complete it a second time.
    return TVX_VALIDATE_EXECUTE_ACTION_NON_BLOCKING;
  }

  // Builds a pipeline for the in-process tests and returns the owning reference. On a bad
  // description the result is null, with the failure already recorded under the parser's message.
  static tvx::RefPtr<TvxElement> pipeline (const char *description)
  {
    GError *error = nullptr;
    // A newly parsed pipeline has a floating reference; sink_ref turns it into one that this
    // pointer owns and gives back.
    tvx::RefPtr<TvxElement> p = tvx::sink_ref (tvx_parse_launch (description, &error));
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and so can not be
    // used in a function that returns one.
    EXPECT_TRUE (p) << (error ? error->message : "");
    // The parser can set an error even when it returns a pipeline, so this is done in both cases;
    // it does nothing when there is no error.
    g_clear_error (&error);
    return p;
  }

  static TvxValidateRunner *runner_;
};

// Null until the suite is set up; the tests below get it only after that.
TvxValidateRunner *Completions::runner_ = nullptr;

/* A check that fails with a plain error is reported, not ignored. */
TEST_F (Completions, CheckSubActionFailureIsReported)
{
  // With signal-handoffs=true the sink emits handoff for its buffers; it is off by default, and
  // the wait below would then never end.
  tvx::RefPtr<TvxElement> p = pipeline ("fakesrc ! fakesink name=sink signal-handoffs=true");
  // The first handoff both ends the wait and runs its check. The stop that follows ends the
  // scenario, so the check must have failed and been reported by then.
  run_scenario_in_process (runner_, p.get (),
                           { "wait, signal-name=handoff, target-element-name=sink, check=[test-plain-failing-check]",
                             "stop" });
  std::string reports = runner_report_messages (runner_);
  // The message must name the inner action, not the wait that carried it. Since the function adds
  // no report of its own, finding this text shows that the returned error was not dropped.
  EXPECT_NE (reports.find ("Action test-plain-failing-check failed"), std::string::npos) << reports;
}

/* Completed while its execution ran, the action leaves the running list:
 * the stop finds nothing left. */
TEST_F (Completions, NonBlockingCompletedElsewhereIsNotLeftRunning)
{
  tvx::RefPtr<TvxElement> p = pipeline ("fakesrc ! fakesink");
  // The runner is shared with the other test of this suite, which leaves a report on purpose.
  // Counting from here keeps this test independent of the order in which they run.
  guint before = tvx_validate_runner_get_reports_count (runner_);
  // The short wait lets the scenario run past the completed action before the stop, which is where
  // actions that are still listed as running are reported.
  run_scenario_in_process (runner_, p.get (), { "test-completed-elsewhere", "wait, duration=0.02", "stop" });
  std::string reports = runner_report_messages (runner_);
  // No new report of any kind may have been added. The messages are printed on a failure, as the
  // count alone does not tell what went wrong.
  EXPECT_EQ (tvx_validate_runner_get_reports_count (runner_), before) << reports;
  // Names the one fault this test is about: an action wrongly left in the running list would show
  // up under this text. The search covers the reports of earlier tests too, so those must not
  // leave actions unexecuted either.
  EXPECT_EQ (reports.find ("actions were not executed"), std::string::npos) << reports;
}

} // namespace
