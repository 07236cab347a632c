/* The pipeline tools and sub-pipelines run from scenario files through
 * tvx-validate-1.0: graph dumps stay in their directory, registry changes
 * made while a file loads take effect or stop the run naming the file and
 * line, variables reach later actions, outside commands run without a shell
 * with their environment (and without the parent's log file), fail, die by
 * a signal or fail quietly when optional, and a sub-pipeline is driven to
 * its end and checked from the main scenario. */
#include "validate/validate-scenario-run.hh"

#include <algorithm>

namespace {

class ToolActions : public ScenarioTool, public testing::WithParamInterface<ScenarioCase> {};

TEST_P (ToolActions, RunThroughTheTool)
{
  check (GetParam ());
}

INSTANTIATE_TEST_SUITE_P (
    Tools, ToolActions,
    testing::Values (
        ScenarioCase{ "debug_threshold", "fakesrc ! fakesink",
                      "set-debug-threshold, debug-threshold=1\nset-debug-threshold, debug-threshold=\"validate:1\", "
                      "reset=false\nstop\n",
                      0, { "Action `set-debug-threshold` at test.scenario:2 done 'OK'", "Issues found: 0" } },
        ScenarioCase{ "debug_threshold_not_text", "fakesrc ! fakesink", "set-debug-threshold, debug-threshold=1.5\nstop\n",
                      18, { "Action set-debug-threshold failed" } },
        /* a removed feature is gone for the rest of the run */
        ScenarioCase{ "remove_feature", "fakesrc ! fakesink",
                      "remove-feature, name=identity\n"
                      "create-sub-pipeline, name=sub, desc=\"fakesrc ! identity ! fakesink\"\nstop\n",
                      18, { "Couldn't create pipeline: " } },
        ScenarioCase{ "set_rank", "fakesrc ! fakesink",
                      "set-rank, name=fakesink, rank=300\nset-feature-rank, feature-name=fakesrc, rank=0\n"
                      "set-rank, name=toycodecs, rank=0\nstop\n",
                      0, { "Issues found: 0" } },
        /* a configuration action that fails while its file loads stops the run there */
        ScenarioCase{ "set_rank_unknown", "fakesrc ! fakesink", "meta, summary=x\nset-rank, name=nosuch, rank=1\nstop\n", 238,
                      { "Bail out!", "test.scenario:2: Could not find nosuch" } },
        ScenarioCase{ "set_rank_text", "fakesrc ! fakesink", "set-rank, name=fakesink, rank=primary\nstop\n", 238,
                      { "test.scenario:1: Could not get rank to set on fakesink" } },
        ScenarioCase{ "remove_feature_unknown", "fakesrc ! fakesink", "remove-feature, name=nosuch\nstop\n", 238,
                      { "test.scenario:1: Could not find nosuch" } },
        ScenarioCase{ "disable_plugin_at_load", "fakesrc ! fakesink",
                      "disable-plugin, plugin-name=nosuch, as-config=true\nstop\n", 238,
                      { "test.scenario:1: Could not find plugin to disable: nosuch" } },
        ScenarioCase{ "disable_plugin", "fakesrc ! fakesink",
                      "disable-plugin, plugin-name=toycodecs\ndisable-plugin, plugin-name=toycodecs\nstop\n", 18,
                      { "Action `disable-plugin` at test.scenario:1 done 'OK'",
                        "Could not find plugin to disable: toycodecs" } },
        ScenarioCase{ "set_vars", "fakesrc ! fakesink name=sink",
                      "set-vars, offset=5\nset-properties, sink::ts-offset=\"$(offset)\"\n"
                      "check-properties, sink::ts-offset=5\nstop\n",
                      0, { "Issues found: 0" } }),
    scenario_case_name);

INSTANTIATE_TEST_SUITE_P (
    Commands, ToolActions,
    testing::Values (
        ScenarioCase{ "succeeds", "fakesrc ! fakesink", "run-command, argv={true}\nstop\n", 0,
                      { "Action `run-command` at test.scenario:1 done 'OK'" } },
        ScenarioCase{ "fails", "fakesrc ! fakesink",
                      "run-command, argv={sh, -c, \"echo broken >&2; exit 3\"}\nstop\n", 18,
                      { "Sub command failed. Stderr: broken" } },
        ScenarioCase{ "killed", "fakesrc ! fakesink", "run-command, argv={sh, -c, \"kill -KILL $$\"}\nstop\n", 18,
                      { "Sub command killed by signal SIGKILL. Stderr: " } },
        /* error output that is no UTF-8 is still shown */
        ScenarioCase{ "stderr_not_utf8", "fakesrc ! fakesink",
                      "run-command, argv={sh, -c, \"printf '\\\\377bad' >&2; exit 1\"}\nstop\n", 18,
                      { "Sub command failed. Stderr: \xef\xbf\xbd" "bad" } },
        ScenarioCase{ "optional", "fakesrc ! fakesink", "run-command, argv={false}, optional=true\nstop\n", 0,
                      { "Optional command failed (not an error): Sub command failed. Stderr: ", "Issues found: 0" } },
        ScenarioCase{ "not_found", "fakesrc ! fakesink", "run-command, argv={/nonexistent/program}\nstop\n", 18,
                      { "Couldn't start subprocess: " } },
        ScenarioCase{ "env_not_structure", "fakesrc ! fakesink", "run-command, argv={true}, env=5\nstop\n", 18,
                      { "The `env` parameter should be a TvxStructure, got gint" } },
        /* texts and other values reach the child; our scenario does not */
        ScenarioCase{ "environment", "fakesrc ! fakesink",
                      "run-command, argv={sh, -c, \"test \\\"$WORD\\\" = bar && test \\\"$NUMBER\\\" = 5 && test -z "
                      "\\\"$TVX_VALIDATE_SCENARIO\\\"\"}, env=[env, WORD=bar, NUMBER=5]\nstop\n",
                      0, { "Issues found: 0" } }),
    scenario_case_name);

INSTANTIATE_TEST_SUITE_P (
    SubPipelines, ToolActions,
    testing::Values (
        /* driven to its end by its own scenario, changed and checked from the main one */
        ScenarioCase{ "driven_and_checked", "fakesrc ! fakesink",
                      "create-sub-pipeline, name=sub, desc=\"videotestsrc ! fakesink name=subsink sync=true\", "
                      "scenario={\"wait, duration=0.3\", \"stop\"}\n"
                      "run-on-sub-pipeline, pipeline-name=sub, action=[set-properties, subsink::ts-offset=7]\n"
                      "run-on-sub-pipeline, pipeline-name=sub, action=[check-properties, subsink::ts-offset=7]\n"
                      "run-on-sub-pipeline, pipeline-name=sub, action=[check-properties, subsink::ts-offset=8]\n"
                      "wait, subpipeline-done=sub\nstop\n",
                      18,
                      { "Action `run-on-sub-pipeline` at test.scenario:3 done 'OK'",
                        "<subsink>::ts-offset expected value: '(gint)8' different than observed: '(gint64)7'",
                        "Action `create-sub-pipeline` at test.scenario:1 done 'NON-BLOCKING'",
                        "Action `wait` at test.scenario:5 done 'ASYNC'", "Issues found: 1" } },
        /* an asynchronous sub-action ends the main action when it ends */
        ScenarioCase{ "async_subaction", "fakesrc ! fakesink",
                      "create-sub-pipeline, name=sub, desc=\"videotestsrc ! fakesink sync=true\", "
                      "scenario={\"wait, duration=0.5\", \"stop\"}\n"
                      "run-on-sub-pipeline, pipeline-name=sub, action=[wait, duration=0.05]\n"
                      "wait, subpipeline-done=sub\nstop\n",
                      0, { "Action `run-on-sub-pipeline` at test.scenario:2 done 'ASYNC'", "Issues found: 0" } },
        ScenarioCase{ "unknown", "fakesrc ! fakesink",
                      "run-on-sub-pipeline, pipeline-name=nosuch, action=[set-vars, a=1]\nstop\n", 18,
                      { "Could not find sub-pipeline nosuch" } },
        ScenarioCase{ "no_action", "fakesrc ! fakesink",
                      "create-sub-pipeline, name=sub, desc=\"fakesrc ! fakesink\", scenario={\"wait, duration=0.2\", "
                      "\"stop\"}\nrun-on-sub-pipeline, pipeline-name=sub\nrun-on-sub-pipeline, pipeline-name=sub, "
                      "action=[nosuchtype]\nwait, subpipeline-done=sub\nstop\n",
                      18, { "Could not get `action` structure", "Action type nosuchtype no found" } },
        ScenarioCase{ "bad_description", "fakesrc ! fakesink",
                      "create-sub-pipeline, name=sub, desc=\"fakesrc ! nosuchelement\"\nstop\n", 18,
                      { "Couldn't create pipeline: " } },
        /* a sub-pipeline that is gone counts as done */
        ScenarioCase{ "wait_unknown", "fakesrc ! fakesink", "wait, subpipeline-done=nosuch\nstop\n", 0,
                      { "Action `wait` at test.scenario:1 done 'OK'" } }),
    scenario_case_name);

/* A dump's name can not leave the dump directory. */
TEST_F (ScenarioTool, DotPipelineStaysInItsDirectory)
{
  ToolRun r = run ("dot-pipeline, name=\"../../escape\"\ndot-pipeline\nstop\n", "fakesrc ! fakesink",
                   { { "TVX_DEBUG_DUMP_DOT_DIR", dir_.c_str () } });
  EXPECT_EQ (r.status, 0) << r.out;
  std::vector<std::string> names;
  std::string listing;
  GDir *d = g_dir_open (dir_.c_str (), 0, nullptr);
  ASSERT_TRUE (d);
  while (const char *name = g_dir_read_name (d))
    names.emplace_back (name), listing += std::string (name) + "\n";
  g_dir_close (d);
  auto has = [&] (const char *part) {
    return std::any_of (names.begin (), names.end (), [&] (const std::string &n) {
      return n.find (part) != std::string::npos && n.size () > 4 && n.compare (n.size () - 4, 4, ".dot") == 0;
    });
  };
  EXPECT_TRUE (has ("validate.action..._.._escape")) << listing;
  EXPECT_TRUE (has ("validate.action.unnamed")) << listing;
  tvx::CharPtr parent (g_path_get_dirname (dir_.c_str ()));
  EXPECT_FALSE (g_file_test ((std::string (parent.get ()) + "/escape.dot").c_str (), G_FILE_TEST_EXISTS));
}

/* The words are the program's arguments: nothing in them is run by a shell. */
TEST_F (ScenarioTool, RunCommandUsesNoShell)
{
  ToolRun r = run ("run-command, argv={echo, \"$(touch made-by-shell)\", \";\", touch, made-too}\nstop\n",
                   "fakesrc ! fakesink");
  EXPECT_EQ (r.status, 0) << r.out;
  EXPECT_FALSE (g_file_test (path ("made-by-shell").c_str (), G_FILE_TEST_EXISTS));
  EXPECT_FALSE (g_file_test (path ("made-too").c_str (), G_FILE_TEST_EXISTS));
}

/* The child does not get the parent's log file: it would truncate it. */
TEST_F (ScenarioTool, RunCommandKeepsTheLogFile)
{
  std::string log = path ("validate.log");
  ToolRun r = run ("run-command, argv={sh, -c, \"test -z \\\"$TVX_VALIDATE_FILE\\\"\"}\nstop\n", "fakesrc ! fakesink",
                   { { "TVX_VALIDATE_FILE", log.c_str () } });
  EXPECT_EQ (r.status, 0) << r.out << r.err;
  gchar *raw = nullptr;
  ASSERT_TRUE (g_file_get_contents (log.c_str (), &raw, nullptr, nullptr));
  tvx::CharPtr text (raw);
  EXPECT_NE (std::string (text.get ()).find ("Action `run-command` at test.scenario:1 done 'OK'"), std::string::npos)
      << text.get ();
}

/* A sub-pipeline runs its own inline scenario, also under a test file that
 * names a scenario of its own. */
TEST_F (ScenarioTool, SubPipelineOfATestFileRunsItsInlineScenario)
{
  std::string main_scenario = path ("main.scenario");
  ASSERT_TRUE (g_file_set_contents (
      main_scenario.c_str (),
      "create-sub-pipeline, name=sub, desc=\"fakesrc ! fakesink\", scenario={\"set-vars, inline=1\", \"stop\"}\n"
      "wait, subpipeline-done=sub\nstop\n",
      -1, nullptr));
  std::string file = path ("sub.validatetest");
  std::string text = "meta, scenario=\"" + main_scenario + "\", tvx-validate-args={\"fakesrc ! fakesink\"}\n";
  ASSERT_TRUE (g_file_set_contents (file.c_str (), text.c_str (), -1, nullptr));
  ToolRun r = run_args ({ file });
  EXPECT_EQ (r.status, 0) << r.out << r.err;
  EXPECT_NE (r.out.find ("Executing `set-vars`"), std::string::npos) << r.out;
  EXPECT_NE (r.out.find ("Issues found: 0"), std::string::npos) << r.out;
}

} // namespace
