/* Running a scenario on a pipeline through tvx-validate-1.0, as a user
 * does: the scenario text goes into a file of a fresh directory (where the
 * actions may also write), the tool runs with the build's plug-ins only,
 * and the test reads its output and exit status. */
#pragma once

#include "support/tvx-tool-run.hh"

#include <gtest/gtest.h>
#include <tvx/tvx-glue.hh>

#include <tvx/tvx-bus.h>
#include <tvx/tvx-pipeline.h>
#include <tvx/validate/tvx-validate-pipeline-monitor.h>
#include <tvx/validate/tvx-validate-report.h>
#include <tvx/validate/tvx-validate-runner.h>

#include <glib/gstdio.h>

#include <string>
#include <utility>
#include <vector>

/* A file of the sources, by its path from their top. */
inline std::string
scenario_test_source_file (const char *relative)
{
  const char *top = g_getenv ("TVX_TEST_SRCDIR");
  return std::string (top ? top : ".") + "/" + relative;
}

/* One row of a scenario table: what runs, and what the run must show. */
struct ScenarioCase {
  const char *name;
  const char *pipeline;
  const char *scenario;
  int status;                          /* 0 clean, 18 criticals, 238 a stopped process */
  std::vector<const char *> out = {};  /* texts the output holds */
  std::vector<const char *> absent = {}; /* texts it does not */
  std::vector<std::pair<const char *, const char *>> env = {};
};

inline void
PrintTo (const ScenarioCase &c, std::ostream *os)
{
  *os << c.name;
}

class ScenarioTool : public testing::Test {
protected:
  void SetUp () override
  {
    tool_ = tool_build_dir () + "/validate/tools/tvx-validate-1.0";
    if (!g_file_test (tool_.c_str (), G_FILE_TEST_IS_EXECUTABLE))
      GTEST_SKIP () << tool_ << " is not built";
    tvx::CharPtr dir (g_dir_make_tmp ("tvx-scenario-XXXXXX", nullptr));
    ASSERT_TRUE (dir);
    dir_ = dir.get ();
  }

  void TearDown () override
  {
    if (dir_.empty ())
      return;
    if (GDir *d = g_dir_open (dir_.c_str (), 0, nullptr)) {
      while (const char *name = g_dir_read_name (d))
        g_remove ((dir_ + "/" + name).c_str ());
      g_dir_close (d);
    }
    g_rmdir (dir_.c_str ());
  }

  std::string path (const char *name) const { return dir_ + "/" + name; }

  /* Writes the scenario and runs it on pipeline (a description). */
  ToolRun run (const char *scenario, const char *pipeline,
               const std::vector<std::pair<const char *, const char *>> &env = {})
  {
    std::string file = path ("test.scenario");
    EXPECT_TRUE (g_file_set_contents (file.c_str (), scenario, -1, nullptr));
    return run_args ({ "--set-scenario", file, pipeline }, env);
  }

  /* Runs the tool with these arguments, in the test's directory. */
  ToolRun run_args (const std::vector<std::string> &args,
                    const std::vector<std::pair<const char *, const char *>> &env = {})
  {
    gchar **envp = tool_environ ({ "TVX_VALIDATE_SCENARIO_WAIT_MULTIPLIER" });
    std::string build = tool_build_dir ();
    envp = g_environ_setenv (envp, "TVX_PLUGIN_PATH", (build + "/validate/plugins").c_str (), TRUE);
    for (const auto &[key, value] : env)
      envp = g_environ_setenv (envp, key, value, TRUE);
    tvx::StrvPtr owned (envp);
    std::vector<std::string> argv{ tool_ };
    argv.insert (argv.end (), args.begin (), args.end ());
    return run_tool (argv, owned.get (), dir_.c_str ());
  }

  /* Runs a table row and checks what it must show. */
  void check (const ScenarioCase &c)
  {
    ToolRun r = run (c.scenario, c.pipeline, c.env);
    EXPECT_EQ (r.status, c.status) << r.out << r.err;
    for (const char *text : c.out)
      EXPECT_NE (r.out.find (text), std::string::npos) << "missing: " << text << "\n" << r.out << r.err;
    for (const char *text : c.absent)
      EXPECT_EQ (r.out.find (text), std::string::npos) << "unexpected: " << text << "\n" << r.out;
  }

  std::string tool_, dir_;
};

/* The name of a table row, for the test's name. */
inline std::string
scenario_case_name (const testing::TestParamInfo<ScenarioCase> &info)
{
  return info.param.name;
}

/* Runs the scenario made of these structure texts on pipeline, in this
 * process, until the scenario asks for the NULL state; the library must be
 * started and runner be its runner. */
inline void
run_scenario_in_process (TvxValidateRunner *runner, TvxElement *pipeline, std::vector<const char *> scenario)
{
  GList *structures = nullptr;
  for (const char *s : scenario)
    structures = g_list_append (structures, tvx_structure_new_from_string (s));
  /* made as a sub-pipeline's: the monitor takes the inline scenario */
  tvx::RefPtr<TvxValidatePipelineMonitor> monitor (tvx_validate_pipeline_monitor_new_full (
      TVX_PIPELINE (pipeline), runner, nullptr, "in-process", structures, TRUE));
  ASSERT_TRUE (monitor);
  gboolean handles = FALSE;
  g_object_get (monitor.get (), "handles-states", &handles, nullptr);
  /* the scenario watches the bus through its signal watch: so does the test */
  tvx::RefPtr<TvxBus> bus (tvx_pipeline_get_bus (TVX_PIPELINE (pipeline)));
  bool done = false;
  gulong id = g_signal_connect (bus.get (), "message", G_CALLBACK (+[] (TvxBus *, TvxMessage *m, gpointer d) {
                                  if (TVX_MESSAGE_TYPE (m) == TVX_MESSAGE_REQUEST_STATE)
                                    *static_cast<bool *> (d) = true;
                                }),
                                &done);
  if (!handles)
    tvx_element_set_state (pipeline, TVX_STATE_PLAYING);
  while (!done)
    g_main_context_iteration (nullptr, TRUE);
  g_signal_handler_disconnect (bus.get (), id);
  tvx_element_set_state (pipeline, TVX_STATE_NULL);
}

/* The messages of the runner's reports, one per line. */
inline std::string
runner_report_messages (TvxValidateRunner *runner)
{
  std::string text;
  GList *reports = tvx_validate_runner_get_reports (runner);
  for (GList *l = reports; l; l = l->next) {
    tvx::CharPtr message (tvx_validate_report_get_message (static_cast<TvxValidateReport *> (l->data)));
    text += tvx::to_string (message.get ()) + "\n";
  }
  g_list_free_full (reports, reinterpret_cast<GDestroyNotify> (tvx_validate_report_unref));
  return text;
}
