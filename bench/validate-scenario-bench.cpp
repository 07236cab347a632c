/* Scenarios: loading a scenario of 10,000 actions (reading the file and
 * making the actions), executing 10,000 synchronous actions through the
 * engine (the cost per action), and the memory a loaded action holds. The
 * output goes to /dev/null so that printing is not what is measured. */
#include <benchmark/benchmark.h>
#include <tvx/tvx-glue.hh>

#include <tvx/tvx.h>
#include <tvx/tvx-parse.h>
#include <tvx/validate/tvx-validate-runner.h>
#include <tvx/validate/tvx-validate-scenario.h>
#include <tvx/validate/validate.h>

#include <glib/gstdio.h>

#include <malloc.h>
#include <string>
#include <unistd.h>

namespace {

constexpr int N_ACTIONS = 10000;

gint
execute_ok (TvxValidateScenario *, TvxValidateAction *) noexcept
{
  return TVX_VALIDATE_EXECUTE_ACTION_OK;
}

struct Setup {
  TvxValidateRunner *runner = nullptr;
  std::string file;

  Setup ()
  {
    g_setenv ("TVX_VALIDATE_FILE", "/dev/null", TRUE);
    tvx_init (nullptr, nullptr);
    tvx_validate_init ();
    runner = tvx_validate_runner_new ();
    tvx_validate_register_action_type ("bench-sync", "bench", execute_ok, nullptr, "Completes at once",
                                       TVX_VALIDATE_ACTION_TYPE_NONE);
    std::string content = "meta, handles-states=true\n";
    for (int i = 0; i < N_ACTIONS; i++)
      content += "bench-sync, n=" + std::to_string (i) + ", name=\"step $(TMPDIR)\"\n";
    char *path = nullptr;
    int fd = g_file_open_tmp ("tvx-scenario-bench-XXXXXX.scenario", &path, nullptr);
    close (fd);
    g_file_set_contents (path, content.c_str (), static_cast<gssize> (content.size ()), nullptr);
    file = path;
    g_free (path);
  }
  ~Setup () { g_remove (file.c_str ()); }
};

Setup &
setup ()
{
  static Setup s;
  return s;
}

TvxValidateScenario *
load (TvxElement *pipeline)
{
  GList *structures = tvx_validate_utils_structs_parse_from_filename (setup ().file.c_str (), nullptr, nullptr);
  return tvx_validate_scenario_from_structs (setup ().runner, pipeline, structures, setup ().file.c_str ());
}

/* Reading the file and making 10,000 actions; the counter is the heap a
 * loaded action keeps (structure, copies, record). */
void
load_scenario (benchmark::State &state)
{
  setup ();
  auto pipeline = tvx::sink_ref (tvx_parse_launch ("fakesrc ! fakesink", nullptr));
  size_t held = 0;
  for (auto _ : state) {
    size_t before = mallinfo2 ().uordblks;
    TvxValidateScenario *scenario = load (pipeline.get ());
    held = mallinfo2 ().uordblks - before;
    state.PauseTiming ();
    g_object_unref (scenario);
    state.ResumeTiming ();
  }
  state.SetItemsProcessed (state.iterations () * N_ACTIONS);
  state.counters["bytes_per_action"] = static_cast<double> (held) / N_ACTIONS;
}

/* The engine's cost per action: 10,000 synchronous actions run to "done". */
void
execute_scenario (benchmark::State &state)
{
  setup ();
  auto pipeline = tvx::sink_ref (tvx_parse_launch ("fakesrc ! fakesink", nullptr));
  for (auto _ : state) {
    state.PauseTiming ();
    TvxValidateScenario *scenario = load (pipeline.get ());
    bool done = false;
    g_signal_connect (scenario, "done", G_CALLBACK (+[] (TvxValidateScenario *, gpointer d) {
                        *static_cast<bool *> (d) = true;
                      }),
                      &done);
    state.ResumeTiming ();
    while (!done)
      g_main_context_iteration (nullptr, TRUE);
    state.PauseTiming ();
    g_object_unref (scenario);
    state.ResumeTiming ();
  }
  state.SetItemsProcessed (state.iterations () * N_ACTIONS);
}

BENCHMARK (load_scenario)->Unit (benchmark::kMillisecond);
BENCHMARK (execute_scenario)->Unit (benchmark::kMillisecond);

} // namespace
