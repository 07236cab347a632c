/* Actions, action types and the engine in-process: registration by rank,
 * actions made from structures, their preparation (repeats, foreach,
 * clock-time expressions), serialisation, and the engine's handling of
 * failed, asynchronous, long synchronous and misplaced actions, of unknown
 * positions, and of a scenario released on another thread. */
#include <gtest/gtest.h>
#include <tvx/tvx-glue.hh>

#include <tvx/tvx.h>
#include <tvx/tvx-bin.h>
#include <tvx/tvx-bus.h>
#include <tvx/tvx-parse.h>
#include <tvx/tvx-pipeline.h>
#include <tvx/validate/tvx-validate-reporter.h>
#include <tvx/validate/tvx-validate-runner.h>
#include <tvx/validate/tvx-validate-scenario.h>
#include <tvx/validate/tvx-validate-scenario-private.hh>
#include <tvx/validate/validate.h>

#include <glib/gstdio.h>
#include <json-glib/json-glib.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using tvx::validate::action_state;

// Drives validation actions inside the test process, using action types whose execute functions
// return a fixed result, so that each outcome the engine has to handle can be produced at will.
// Scenario text becomes a file, then structures, then a scenario over a small pipeline. Some tests
// call the preparation functions directly on the actions they list; others spin the default main
// context and let the engine do the work. config_calls lasts across tests, so a test compares it
// with an earlier reading instead of expecting a fixed value.
std::atomic<int> config_calls{ 0 };

gint
execute_ok (TvxValidateScenario *, TvxValidateAction *) noexcept
{
  return TVX_VALIDATE_EXECUTE_ACTION_OK;
}

// Promises a later completion and leaves nothing behind that would bring it, which is what the
// timeout test relies on.
gint
execute_async (TvxValidateScenario *, TvxValidateAction *) noexcept
{
  return TVX_VALIDATE_EXECUTE_ACTION_ASYNC;
}

// Returns the plain error and files no report itself; a failure that has already been reported has
// its own value, TVX_VALIDATE_EXECUTE_ACTION_ERROR_REPORTED.
gint
execute_error (TvxValidateScenario *, TvxValidateAction *) noexcept
{
  return TVX_VALIDATE_EXECUTE_ACTION_ERROR;
}

// Leaves a trace of each run in config_calls, because a configuration action runs when it is made
// and a foreach does not insert it afterwards, so the action list cannot show that it ran.
gint
execute_config (TvxValidateScenario *, TvxValidateAction *) noexcept
{
  config_calls++;
  return TVX_VALIDATE_EXECUTE_ACTION_OK;
}

// Registers the test types once for the suite and gives each test its own runner and directory. A
// test has one pipeline and one scenario at a time: a second load replaces both.
class Actions : public testing::Test {
protected:
  static void SetUpTestSuite ()
  {
    tvx_init (nullptr, nullptr);
    tvx_validate_init ();
    // The types must be known before a test loads a scenario, since the scenario text refers to
    // them by name.
    tvx_validate_register_action_type ("tst-sync", "tests", execute_ok, nullptr, "Completes at once", TVX_VALIDATE_ACTION_TYPE_NONE);
    tvx_validate_register_action_type ("tst-async", "tests", execute_async, nullptr, "Never completes",
                                       TVX_VALIDATE_ACTION_TYPE_ASYNC);
    tvx_validate_register_action_type ("tst-fail", "tests", execute_error, nullptr, "Fails", TVX_VALIDATE_ACTION_TYPE_NONE);
    // The flag is what makes the type run at creation: tst-sync returns the same result from its
    // execute function, yet is still in state NONE once made.
    tvx_validate_register_action_type ("tst-config", "tests", execute_config, nullptr, "Runs when made",
                                       TVX_VALIDATE_ACTION_TYPE_CONFIG);
  }

  void SetUp () override
  {
    runner_.reset (tvx_validate_runner_new ());
    // GLib replaces the six X with a unique suffix. dir_ takes a copy, as the allocated string is
    // freed at the end of this function.
    tvx::CharPtr dir (g_dir_make_tmp ("tvx-action-XXXXXX", nullptr));
    dir_ = dir.get ();
  }

  // Releases in the reverse order of building: the scenario was made over both the pipeline and
  // the runner, so both outlive it here.
  void TearDown () override
  {
    scenario_.reset ();
    if (pipeline_) {
      // A test may leave the pipeline in PAUSED or PLAYING, so it is stopped before its reference
      // is dropped.
      tvx_element_set_state (pipeline_.get (), TVX_STATE_NULL);
      pipeline_.reset ();
    }
    // The directory can be removed only once it is empty. A name written twice is listed twice;
    // the second g_remove then fails, which does no harm.
    for (const auto &f : files_)
      g_remove (f.c_str ());
    g_rmdir (dir_.c_str ());
    runner_.reset ();
  }

  /* The structures of a scenario text, read as from a file named name. */
  GList *structures (const std::string &text, const char *name = "test.scenario")
  {
    std::string path = dir_ + "/" + name;
    // The length -1 makes GLib measure the text up to its terminating zero. A second call with the
    // same name overwrites the file, as happens when a test calls load and then structures.
    g_file_set_contents (path.c_str (), text.c_str (), -1, nullptr);
    files_.push_back (path);
    // The list goes to the caller: load hands it on to the scenario, while ReadsTheCommonFields
    // frees it together with its structures.
    return tvx_validate_utils_structs_parse_from_filename (path.c_str (), nullptr, nullptr);
  }

  // Returns a borrowed pointer; scenario_ keeps the reference. The engine works from the main
  // context, so a test can still change actions or private fields between this call and its first
  // iteration of that context.
  TvxValidateScenario *load (const std::string &text, const char *description = "fakesrc ! fakesink")
  {
    pipeline_ = tvx::sink_ref (tvx_parse_launch (description, nullptr));
    scenario_.reset (tvx_validate_scenario_from_structs (runner_.get (), pipeline_.get (), structures (text),
                                                         "test.scenario"));
    return scenario_.get ();
  }

  // Takes a snapshot of the scenario's list. Each ActionPtr takes over the reference that came
  // with its node, so only the nodes are freed. Later insertions do not show in an earlier
  // snapshot, and an action that has left the scenario stays valid while the snapshot holds it.
  std::vector<tvx::validate::ActionPtr> actions ()
  {
    std::vector<tvx::validate::ActionPtr> result;
    GList *list = tvx_validate_scenario_get_actions (scenario_.get ());
    for (GList *l = list; l; l = l->next)
      result.emplace_back (static_cast<TvxValidateAction *> (l->data));
    g_list_free (list);
    return result;
  }

  /* Runs the default main context until done () or the deadline. */
  template <typename Done> bool run_until (Done done, int ms = 5000)
  {
    // The monotonic clock counts microseconds, so the default of 5000 ms becomes 5000000.
    gint64 end = g_get_monotonic_time () + ms * 1000;
    // The iteration does not block, so the deadline is looked at even when no source is ready; the
    // 1 ms sleep keeps the idle loop from using a whole processor.
    while (!done () && g_get_monotonic_time () < end)
      if (!g_main_context_iteration (nullptr, FALSE))
        g_usleep (1000);
    // Asks once more, so that a condition met by the last iteration counts even if the deadline
    // has passed meanwhile.
    return done ();
  }

  // Counts a report together with its repeats, which hang on the first one: a report with two
  // repeats gives 3, and an issue never reported gives 0. It needs a loaded scenario.
  int reports_of (const char *issue)
  {
    TvxValidateReport *report = tvx_validate_reporter_get_report (TVX_VALIDATE_REPORTER (scenario_.get ()),
                                                                  g_quark_from_string (issue));
    return report ? 1 + static_cast<int> (g_list_length (report->repeated_reports)) : 0;
  }

  tvx::RefPtr<TvxValidateRunner> runner_;
  tvx::RefPtr<TvxElement> pipeline_;
  tvx::RefPtr<TvxValidateScenario> scenario_;
  std::string dir_;
  std::vector<std::string> files_;
};

/* ---- registration ---- */

TEST_F (Actions, RegistrationReplacesByRank)
{
  // With no plug-in given, the type's namespace becomes "none".
  TvxValidateActionType *first = tvx_validate_register_action_type_dynamic (nullptr, "tst-ranked", TVX_RANK_PRIMARY,
                                                                            execute_ok, nullptr, "first", TVX_VALIDATE_ACTION_TYPE_NONE);
  EXPECT_STREQ (first->implementer_namespace, "none");
  // An equal rank is enough to replace a type. The new one becomes current and keeps the old one
  // in overriden_type.
  TvxValidateActionType *same = tvx_validate_register_action_type_dynamic (nullptr, "tst-ranked", TVX_RANK_PRIMARY,
                                                                           execute_async, nullptr, "second", TVX_VALIDATE_ACTION_TYPE_NONE);
  EXPECT_NE (same, first);
  EXPECT_EQ (same->overriden_type, first);
  // A lower rank changes nothing: the call returns the type already in place, and the function and
  // description passed here are not taken up.
  TvxValidateActionType *lower = tvx_validate_register_action_type_dynamic (nullptr, "tst-ranked", TVX_RANK_MARGINAL,
                                                                            execute_error, nullptr, "third", TVX_VALIDATE_ACTION_TYPE_NONE);
  EXPECT_EQ (lower, same);
  tvx::RefPtr<TvxValidateActionType> found (tvx_validate_get_action_type ("tst-ranked"));
  EXPECT_EQ (found.get (), same);
  EXPECT_STREQ (found->description, "second");
  EXPECT_STREQ (tvx_validate_register_action_type ("tst-named", "mine", execute_ok, nullptr, "", TVX_VALIDATE_ACTION_TYPE_NONE)
                    ->implementer_namespace,
                "mine");
}

TEST_F (Actions, BuiltinTypesAreRegisteredWithTheirFlags)
{
  struct { const char *name; int flags; } expected[] = {
    { "meta", TVX_VALIDATE_ACTION_TYPE_CONFIG },
    { "pause", TVX_VALIDATE_ACTION_TYPE_ASYNC | TVX_VALIDATE_ACTION_TYPE_NEEDS_CLOCK },
    { "stop", TVX_VALIDATE_ACTION_TYPE_NO_EXECUTION_NOT_FATAL },
    { "select-streams", TVX_VALIDATE_ACTION_TYPE_NON_BLOCKING },
    { "set-property", TVX_VALIDATE_ACTION_TYPE_CAN_EXECUTE_ON_ADDITION | TVX_VALIDATE_ACTION_TYPE_CAN_BE_OPTIONAL
                          | TVX_VALIDATE_ACTION_TYPE_HANDLED_IN_CONFIG },
    { "wait", TVX_VALIDATE_ACTION_TYPE_DOESNT_NEED_PIPELINE },
    { "priv_check-subaction-level", TVX_VALIDATE_ACTION_TYPE_NONE },
  };
  for (const auto &e : expected) {
    tvx::RefPtr<TvxValidateActionType> type (tvx_validate_get_action_type (e.name));
    ASSERT_TRUE (type) << e.name;
    // The flags are compared as a whole, so an extra flag fails the test just as a missing one
    // does.
    EXPECT_EQ (static_cast<int> (type->flags), e.flags) << e.name;
    EXPECT_STREQ (type->implementer_namespace, "core") << e.name;
  }
  tvx::RefPtr<TvxValidateActionType> foreach (tvx_validate_get_action_type ("foreach"));
  EXPECT_EQ (foreach->prepare, tvx_validate_foreach_prepare);
  // A foreach has no execute function because its work is done in preparation, where it is
  // replaced by the actions it expands to.
  EXPECT_EQ (foreach->execute, nullptr);
  EXPECT_STREQ (tvx_validate_action_return_get_name (TVX_VALIDATE_EXECUTE_ACTION_INTERLACED), "NON-BLOCKING");
  EXPECT_STREQ (tvx_validate_action_return_get_name (TVX_VALIDATE_EXECUTE_ACTION_ERROR_REPORTED), "ERROR(reported)");
}

/* ---- creation ---- */

struct CreationCase {
  // One structure on one line: the test reads the first list node only and expects line number 1.
  const char *text;
  TvxClockTime playback_time;
  // True when playback-time is an expression kept for later; playback_time is then still
  // TVX_CLOCK_TIME_NONE.
  bool needs_parsing;
  TvxClockTime timeout;
  // The state just after creation: NONE for an action still to run, OK for a configuration action
  // that has run, ERROR for one that is refused, such as optional=true on a type without the
  // CAN_BE_OPTIONAL flag.
  TvxValidateActionReturn state;
};

class ActionCreation : public Actions, public testing::WithParamInterface<CreationCase> {};

TEST_P (ActionCreation, ReadsTheCommonFields)
{
  const CreationCase &c = GetParam ();
  // This scenario only serves as the one the new action is made for; the action under test comes
  // from the row's own text.
  load ("meta, summary=x");
  GList *list = structures (c.text);
  auto *s = static_cast<TvxStructure *> (list->data);
  tvx::RefPtr<TvxValidateActionType> type (tvx_validate_get_action_type (tvx_structure_get_name (s)));
  tvx::validate::ActionPtr action (tvx_validate_action_new (scenario_.get (), type.get (), s, FALSE));
  // Freed before the checks on purpose: the action must not depend on the structure it was made
  // from, and action->structure is still read below.
  g_list_free_full (list, reinterpret_cast<GDestroyNotify> (tvx_structure_free));
  EXPECT_EQ (action->playback_time, c.playback_time);
  EXPECT_EQ (action->priv->needs_playback_parsing, c.needs_parsing);
  EXPECT_EQ (action->priv->timeout, c.timeout);
  EXPECT_EQ (action_state (action.get ()), c.state);
  EXPECT_EQ (action->lineno, 1);
  EXPECT_STREQ (action->filename, "test.scenario");
  // The line number has to end up in lineno alone; the parser's internal field must not stay among
  // the action's arguments.
  EXPECT_FALSE (tvx_structure_has_field (action->structure, "__lineno__"));
}

// The text gives times in seconds and the expected columns hold nanoseconds, so 1.5 becomes
// 1500000000. The expression with duration cannot be worked out at creation, hence no time and
// needs_parsing true.
INSTANTIATE_TEST_SUITE_P (
    Table, ActionCreation,
    testing::Values (
        CreationCase{ "tst-sync, playback-time=1.5", 1500000000, false, TVX_CLOCK_TIME_NONE, TVX_VALIDATE_EXECUTE_ACTION_NONE },
        /* whole seconds are seconds too */
        CreationCase{ "tst-sync, playback-time=2", 2000000000, false, TVX_CLOCK_TIME_NONE, TVX_VALIDATE_EXECUTE_ACTION_NONE },
        CreationCase{ "tst-sync, playback-time=\"min(2, duration/2)\"", TVX_CLOCK_TIME_NONE, true, TVX_CLOCK_TIME_NONE,
                      TVX_VALIDATE_EXECUTE_ACTION_NONE },
        CreationCase{ "tst-sync, timeout=1.0", TVX_CLOCK_TIME_NONE, false, 1000000000, TVX_VALIDATE_EXECUTE_ACTION_NONE },
        CreationCase{ "tst-sync, optional=true", TVX_CLOCK_TIME_NONE, false, TVX_CLOCK_TIME_NONE,
                      TVX_VALIDATE_EXECUTE_ACTION_ERROR },
        CreationCase{ "set-property, optional=true, property-name=a, property-value=1", TVX_CLOCK_TIME_NONE, false,
                      TVX_CLOCK_TIME_NONE, TVX_VALIDATE_EXECUTE_ACTION_NONE },
        /* a configuration type runs when made */
        CreationCase{ "tst-config", TVX_CLOCK_TIME_NONE, false, TVX_CLOCK_TIME_NONE, TVX_VALIDATE_EXECUTE_ACTION_OK }));

TEST_F (Actions, SerialisesToJson)
{
  load ("tst-sync, playback-time=1.5, name=one\ntst-sync");
  auto list = actions ();
  ASSERT_EQ (list.size (), 2u);
  JsonNode *node = tvx_validate_action_serialize (list[0].get ());
  JsonObject *o = json_node_get_object (node);
  EXPECT_STREQ (json_object_get_string_member (o, "type"), "action");
  EXPECT_STREQ (json_object_get_string_member (o, "action-type"), "tst-sync");
  EXPECT_EQ (json_object_get_int_member (o, "playback-time"), 1500000000);
  EXPECT_STREQ (json_object_get_string_member (o, "args"), "tst-sync, playback-time=(double)1.5, name=(string)one;");
  // The object and its strings belong to the node, so it is released only after the last check
  // that reads them.
  json_node_unref (node);
  node = tvx_validate_action_serialize (list[1].get ());
  // An action without a playback time is written as -1, since the JSON integer is signed.
  EXPECT_EQ (json_object_get_int_member (json_node_get_object (node), "playback-time"), -1);
  json_node_unref (node);
  EXPECT_STREQ (list[0]->name, "one");
}

/* ---- preparation ---- */

TEST_F (Actions, RepeatInsertsCopiesAfterTheAction)
{
  load ("tst-sync\ntst-sync\ntst-sync\ntst-sync\ntst-sync\ntst-sync, repeat=3\ntst-sync, repeat=\"2*2\"");
  auto list = actions ();
  ASSERT_EQ (list.size (), 7u);
  EXPECT_EQ (list[5]->type, list[5]->type);
  // The action becomes pass 0 itself and two copies go in behind it, so 7 actions become 9 and the
  // passes sit at indices 5, 6 and 7.
  ASSERT_EQ (tvx_validate_action_default_prepare_func (list[5].get ()), TVX_VALIDATE_EXECUTE_ACTION_OK);
  list = actions ();
  ASSERT_EQ (list.size (), 9u);
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ (list[5 + i]->repeat, i);
    EXPECT_EQ (list[5 + i]->n_repeats, 3);
    // The field has to be gone from each pass, or preparing a copy would expand it again.
    EXPECT_FALSE (tvx_structure_has_field (list[5 + i]->structure, "repeat"));
  }
  // The scenario variable follows the action prepared last: 0 after index 5, then 2 after index 7,
  // the third pass.
  gint repeat = -1;
  EXPECT_TRUE (tvx_structure_get_int (scenario_->priv->vars, "repeat", &repeat));
  EXPECT_EQ (repeat, 0);
  ASSERT_EQ (tvx_validate_action_default_prepare_func (list[7].get ()), TVX_VALIDATE_EXECUTE_ACTION_OK);
  tvx_structure_get_int (scenario_->priv->vars, "repeat", &repeat);
  EXPECT_EQ (repeat, 2);
  // Index 8 is now the action with the expression 2*2. It gives 4 passes, three of them new, so 9
  // becomes 12.
  ASSERT_EQ (tvx_validate_action_default_prepare_func (list[8].get ()), TVX_VALIDATE_EXECUTE_ACTION_OK);
  EXPECT_EQ (actions ().size (), 12u);
}

TEST_F (Actions, ForeachExpandsRangesAndArrays)
{
  // The range runs 0, 2, 4 and leaves out its end, which with two sub-actions gives six actions.
  // The array gives two more, and the plain actions at both ends make ten.
  load ("tst-sync\nforeach, i=[0, 6, 2], actions={[tst-sync, name=\"a$(i)\"], [tst-sync, name=b]}\n"
        "foreach, v=<x, y>, actions={[tst-sync, name=\"$(v)\"]}\ntst-sync, name=last");
  auto list = actions ();
  ASSERT_EQ (list.size (), 4u);
  EXPECT_EQ (tvx_validate_foreach_prepare (list[1].get ()), TVX_VALIDATE_EXECUTE_ACTION_DONE);
  EXPECT_EQ (tvx_validate_foreach_prepare (list[2].get ()), TVX_VALIDATE_EXECUTE_ACTION_DONE);
  list = actions ();
  std::vector<std::string> names;
  /* the range's variable is set when each sub-action is prepared */
  for (auto &a : list)
    ASSERT_EQ (tvx_validate_action_default_prepare_func (a.get ()), TVX_VALIDATE_EXECUTE_ACTION_OK);
  for (auto &a : list)
    names.push_back (tvx::to_string (tvx_structure_get_string (a->structure, "name")));
  // The empty first entry is the leading tst-sync, which has no name. The order shows that each
  // foreach is expanded in place and that its sub-actions are kept together pass by pass.
  EXPECT_EQ (names, (std::vector<std::string>{ "", "a0", "b", "a2", "b", "a4", "b", "x", "y", "last" }));
  // For a range, repeat holds the value of the variable and not a running count: the second pass,
  // at index 3, has 2.
  EXPECT_EQ (list[1]->repeat, 0);
  EXPECT_EQ (list[3]->repeat, 2);
  EXPECT_EQ (list[1]->n_repeats, 6);
  EXPECT_EQ (tvx_validate_action_get_level (list[1].get ()), 1);
  EXPECT_STREQ (list[1]->rangename, "i");
  // Index 8 is the pass for y; an array pass carries its element as a typed value.
  EXPECT_TRUE (G_VALUE_HOLDS_STRING (&list[8]->priv->it_value));
  EXPECT_EQ (tvx_validate_action_get_level (list[9].get ()), 0);
}

/* A configuration sub-action runs when it is made and is not inserted. */
TEST_F (Actions, ForeachDoesNotInsertExecutedSubActions)
{
  load ("foreach, i=[0, 3], actions={[tst-config], [tst-sync]}");
  int before = config_calls.load ();
  auto list = actions ();
  EXPECT_EQ (tvx_validate_foreach_prepare (list[0].get ()), TVX_VALIDATE_EXECUTE_ACTION_DONE);
  // Without a step the range goes up by one, so [0, 3] gives 0, 1 and 2: three runs of tst-config,
  // and three tst-sync left in the list.
  EXPECT_EQ (config_calls.load () - before, 3);
  list = actions ();
  ASSERT_EQ (list.size (), 3u);
  for (auto &a : list)
    EXPECT_STREQ (a->type, "tst-sync");
}

TEST_F (Actions, ClockTimeExpressionsUseTheDuration)
{
  load ("tst-sync, start=\"duration/2\", flag=true, early=\"0-1.5\", late=\"2*position\"",
        "videotestsrc num-buffers=300 ! video/x-raw,framerate=30/1 ! fakesink");
  // Duration and position can be asked only of a pipeline that has prerolled, so the test waits
  // for PAUSED to be reached. 300 frames at 30 per second last 10 s, and half of that is the
  // 5000000000 ns expected below.
  ASSERT_NE (tvx_element_set_state (pipeline_.get (), TVX_STATE_PAUSED), TVX_STATE_CHANGE_FAILURE);
  ASSERT_EQ (tvx_element_get_state (pipeline_.get (), nullptr, nullptr, 5 * TVX_SECOND), TVX_STATE_CHANGE_SUCCESS);
  auto list = actions ();
  TvxClockTime t = 0;
  EXPECT_TRUE (tvx_validate_action_get_clocktime (scenario_.get (), list[0].get (), "start", &t));
  EXPECT_EQ (t, 5000000000u);
  // The result is also written back into the structure as an unsigned 64-bit number in place of
  // the expression.
  guint64 written = 0;
  EXPECT_TRUE (tvx_structure_get_uint64 (list[0]->structure, "start", &written));
  EXPECT_EQ (written, 5000000000u);
  EXPECT_FALSE (tvx_validate_action_get_clocktime (scenario_.get (), list[0].get (), "flag", &t));
  /* a negative time is no time, never a wrapped huge one */
  EXPECT_FALSE (tvx_validate_action_get_clocktime (scenario_.get (), list[0].get (), "early", &t));
  // The pipeline has not played yet, so the position is 0 and so is its double; zero is a valid
  // time, unlike the negative one above.
  EXPECT_TRUE (tvx_validate_action_get_clocktime (scenario_.get (), list[0].get (), "late", &t));
  EXPECT_EQ (t, 0u);
  EXPECT_FALSE (tvx_validate_action_get_clocktime (scenario_.get (), list[0].get (), "absent", &t));
}

/* ---- element tracking ---- */

std::vector<std::string> set_on;

/* Records what each execution targets. */
gint
execute_record_target (TvxValidateScenario *, TvxValidateAction *action) noexcept
{
  const char *name = tvx_structure_get_string (action->structure, "target-element-name");
  const char *factory = tvx_structure_get_string (action->structure, "target-element-factory-name");
  set_on.push_back (name ? name : tvx::str_or_null (factory));
  return TVX_VALIDATE_EXECUTE_ACTION_OK;
}

/* Property setters wait for their element; on all instances they stay. */
TEST_F (Actions, SetPropertyRunsWhenItsElementIsAdded)
{
  // Registering under the built-in name sends the actions to the recording function, while the
  // flag still lets them wait for an element.
  TvxValidateActionType *type = tvx_validate_register_action_type_dynamic (
      nullptr, "set-property", TVX_RANK_PRIMARY, execute_record_target, nullptr, "records",
      static_cast<TvxValidateActionTypeFlags> (TVX_VALIDATE_ACTION_TYPE_CAN_EXECUTE_ON_ADDITION));
  // The registration call has no argument for a preparation function, so it is set here, before
  // the load that makes the actions.
  type->prepare = tvx_validate_set_property_prepare_func;
  load ("set-property, target-element-name=late, property-name=sync, property-value=true\n"
        "set-property, target-element-factory-name=identity, property-name=silent, property-value=true, "
        "on-all-instances=true\n");
  // Neither target exists yet, so both actions wait in on_addition_actions and the ordinary list
  // stays empty.
  EXPECT_TRUE (actions ().empty ());
  EXPECT_EQ (scenario_->priv->on_addition_actions.size (), 2u);
  TvxBin *bin = TVX_BIN (pipeline_.get ());
  tvx_bin_add (bin, tvx_element_factory_make ("fakesink", "late"));
  tvx_bin_add (bin, tvx_element_factory_make ("identity", "id1"));
  tvx_bin_add (bin, tvx_element_factory_make ("identity", "id2"));
  // The second identity runs the same action again because of on-all-instances. The action for
  // "late" has found its one element and leaves the waiting list, so one entry remains.
  EXPECT_EQ (set_on, (std::vector<std::string>{ "late", "identity", "identity" }));
  EXPECT_EQ (scenario_->priv->on_addition_actions.size (), 1u);
}

/* ---- the engine ---- */

/* Synchronous completions are looped, not recursed: a long run of them
 * keeps the stack flat and the order. */
TEST_F (Actions, LongRunOfSynchronousActionsCompletesInOrder)
{
  std::string text = "meta, handles-states=true\n";
  for (int i = 0; i < 10000; i++)
    text += "tst-sync, n=" + std::to_string (i) + "\n";
  load (text);
  std::vector<int> order;
  bool done = false;
  // The plus sign turns a lambda without captures into a plain function pointer, which G_CALLBACK
  // can cast; order therefore travels as user data.
  g_signal_connect (scenario_.get (), "action-done", G_CALLBACK (+[] (TvxValidateScenario *, TvxValidateAction *a, gpointer d) {
                      gint n = -1;
                      tvx_structure_get_int (a->structure, "n", &n);
                      static_cast<std::vector<int> *> (d)->push_back (n);
                    }),
                    &order);
  g_signal_connect (scenario_.get (), "done", G_CALLBACK (+[] (TvxValidateScenario *, gpointer d) { *static_cast<bool *> (d) = true; }),
                    &done);
  ASSERT_TRUE (run_until ([&] { return done; }, 20000));
  ASSERT_EQ (order.size (), 10000u);
  // An ASSERT stops at the first number out of place, where an EXPECT could print thousands of
  // failures.
  for (int i = 0; i < 10000; i++)
    ASSERT_EQ (order[i], i);
}

/* An action found failed at the head is finished, not asserted on. */
TEST_F (Actions, FailedActionAtTheHeadIsFinished)
{
  load ("meta, handles-states=true, actions-on-idle=true\ntst-fail\ntst-sync");
  auto list = actions ();
  // The state is planted before the main context first runs, so the engine comes upon a failure
  // that it did not produce itself.
  tvx::validate::set_action_state (list[1].get (), TVX_VALIDATE_EXECUTE_ACTION_ERROR_REPORTED);
  bool done = false;
  g_signal_connect (scenario_.get (), "done", G_CALLBACK (+[] (TvxValidateScenario *, gpointer d) { *static_cast<bool *> (d) = true; }),
                    &done);
  ASSERT_TRUE (run_until ([&] { return done; }));
  EXPECT_EQ (reports_of ("scenario::execution-error"), 1); /* "Action tst-fail failed" */
  EXPECT_TRUE (actions ().empty ());
}

/* A stuck asynchronous action is reported without any bus message. */
TEST_F (Actions, StuckAsyncActionTimesOut)
{
  load ("meta, handles-states=true\ntst-async, timeout=0.05");
  // The action's limit is 50 ms; the 3 s here only bound the test on a slow machine.
  ASSERT_TRUE (run_until ([&] { return reports_of ("scenario::execution-error") > 0; }, 3000));
  TvxValidateReport *report = tvx_validate_reporter_get_report (TVX_VALIDATE_REPORTER (scenario_.get ()),
                                                                g_quark_from_string ("scenario::execution-error"));
  // The same issue also stands for ordinary failures, so the message has to show that it was the
  // timeout.
  EXPECT_NE (std::string (report->message).find ("timed out after: "), std::string::npos) << report->message;
}

/* An unknown position is in no segment and at no seek position. */
TEST_F (Actions, UnknownPositionIsNotChecked)
{
  load ("meta, handles-states=true\ntst-sync\ntst-sync");
  TvxValidateScenarioPrivate *priv = scenario_->priv;
  // Plants a segment from 1 s to 2 s and an accurate seek before the engine first runs. An unknown
  // position taken for a real one, such as 0, would lie outside that segment and be reported.
  priv->segment_start = TVX_SECOND;
  priv->segment_stop = 2 * TVX_SECOND;
  priv->seek_flags = TVX_SEEK_FLAG_ACCURATE;
  priv->seek_format = TVX_FORMAT_TIME;
  priv->seeked_in_pause = true;
  bool done = false;
  g_signal_connect (scenario_.get (), "done", G_CALLBACK (+[] (TvxValidateScenario *, gpointer d) { *static_cast<bool *> (d) = true; }),
                    &done);
  ASSERT_TRUE (run_until ([&] { return done; }));
  EXPECT_EQ (reports_of ("query::position-out-of-segment"), 0);
  EXPECT_EQ (reports_of ("event::seek-result-position-wrong"), 0);
}

/* Only the action that waits for a state change completes with it. */
TEST_F (Actions, StateChangeCompletesOnlyTheWaitingAction)
{
  // Nothing starts the pipeline, so 100 s is never reached and the pause stays pending.
  load ("pause, playback-time=100.0");
  // Makes the scenario believe that a state change is under way; the message posted below then
  // ends it. Once the flag is cleared, the message has been handled and the action can be judged.
  scenario_->priv->needs_async_done = true;
  tvx::RefPtr<TvxBus> bus (tvx_pipeline_get_bus (TVX_PIPELINE (pipeline_.get ())));
  tvx_bus_post (bus.get (), tvx_message_new_async_done (TVX_OBJECT (pipeline_.get ()), TVX_CLOCK_TIME_NONE));
  ASSERT_TRUE (run_until ([&] { return !scenario_->priv->needs_async_done; }));
  auto list = actions ();
  ASSERT_EQ (list.size (), 1u);
  EXPECT_EQ (action_state (list[0].get ()), TVX_VALIDATE_EXECUTE_ACTION_NONE);
}

/* A pause with a duration drives the pipeline back to PLAYING. */
TEST_F (Actions, PauseRestoresPlayingAsTheTarget)
{
  load ("meta, handles-states=true\nplay\npause, duration=0.05\n",
        "videotestsrc ! video/x-raw,framerate=30/1 ! fakesink sync=true");
  // The list may be empty before the target state is PLAYING again, so the two conditions are
  // awaited one after the other.
  ASSERT_TRUE (run_until ([&] { return actions ().empty (); }));
  ASSERT_TRUE (run_until ([&] { return tvx_validate_scenario_get_target_state (scenario_.get ()) == TVX_STATE_PLAYING; }));
}

/* The last reference dropped on another thread finalises the scenario on
 * its own context. */
TEST_F (Actions, ScenarioReleasedOnAnotherThreadEndsOnItsContext)
{
  load ("meta, summary=x");
  std::thread::id finalised_on;
  struct Watch {
    std::thread::id *where;
  } watch{ &finalised_on };
  // The callback runs on whichever thread disposes of the object, so the id it stores tells where
  // the scenario ended.
  g_object_weak_ref (G_OBJECT (scenario_.get ()),
                     [] (gpointer d, GObject *) { *static_cast<Watch *> (d)->where = std::this_thread::get_id (); }, &watch);
  GMainContext *context = g_main_context_default ();
  // While this thread owns the default context, the releasing thread cannot run it, so work left
  // for that context has to wait for run_until below.
  ASSERT_TRUE (g_main_context_acquire (context));
  // Gives up the reference without dropping it. scenario_ is then null, so the later reset in
  // TearDown does not release it twice.
  TvxValidateScenario *scenario = scenario_.release ();
  std::thread releaser ([scenario] { g_object_unref (scenario); });
  releaser.join ();
  // A default-made id belongs to no thread: the other thread has dropped its reference and ended,
  // yet the scenario is still there.
  EXPECT_EQ (finalised_on, std::thread::id ());
  ASSERT_TRUE (run_until ([&] { return finalised_on != std::thread::id (); }));
  EXPECT_EQ (finalised_on, std::this_thread::get_id ());
  g_main_context_release (context);
}

} // namespace
