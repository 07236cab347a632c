/* The suite runner's own cost per test: a suite of tests that do nothing
 * (their tool is `true`) run through tvx-validate-launcher-1.0, beside the
 * same number of plain starts of `true`. The difference per test is what
 * the runner adds: reading the test file, the process group, the logs, the
 * verdict, the live line and the result files. */
#include <benchmark/benchmark.h>
#include <tvx/tvx-glue.hh>

#include <glib/gstdio.h>

#include <string>
#include <vector>

#include <sys/wait.h>

namespace {

std::string
launcher_path ()
{
  tvx::CharPtr exe (g_file_read_link ("/proc/self/exe", nullptr));
  tvx::CharPtr bench (g_path_get_dirname (exe.get ()));
  tvx::CharPtr build (g_path_get_dirname (bench.get ()));
  return std::string (build.get ()) + "/validate/tools/tvx-validate-launcher-1.0";
}

/* A directory with n test files whose tool is `true`. */
struct Suite {
  std::string dir;

  explicit Suite (int n)
  {
    tvx::CharPtr tmp (g_dir_make_tmp ("tvx-launcher-bench-XXXXXX", nullptr));
    dir = tmp.get ();
    g_mkdir ((dir + "/suite").c_str (), 0755);
    for (int i = 0; i < n; i++) {
      std::string path = dir + "/suite/t" + std::to_string (i) + ".validatetest";
      g_file_set_contents (path.c_str (), "meta, tool=\"true\", summary=\"does nothing\"\n", -1, nullptr);
    }
  }
  ~Suite ()
  {
    std::string cmd[] = { "rm", "-rf", dir };
    char *argv[] = { cmd[0].data (), cmd[1].data (), cmd[2].data (), nullptr };
    g_spawn_sync (nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  }
};

bool
run (const std::vector<std::string> &args, const std::string &cwd)
{
  std::vector<char *> argv;
  for (const std::string &a : args)
    argv.push_back (const_cast<char *> (a.c_str ()));
  argv.push_back (nullptr);
  int status = 0;
  bool ok = g_spawn_sync (cwd.c_str (), argv.data (), nullptr,
                          GSpawnFlags (G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                          nullptr, nullptr, nullptr, nullptr, &status, nullptr);
  return ok && WIFEXITED (status) && WEXITSTATUS (status) == 0;
}

/* The floor: starting the tests' program n times, one after the other. */
void
BM_PlainStarts (benchmark::State &state)
{
  int n = int (state.range (0));
  for (auto _ : state)
    for (int i = 0; i < n; i++)
      if (!run ({ "true" }, "/"))
        state.SkipWithError ("true failed");
  state.counters["per_test"] = benchmark::Counter (double (n), benchmark::Counter::kIsIterationInvariantRate
                                                                   | benchmark::Counter::kInvert);
}

/* The same starts through the runner, jobs at once, with JUnit and JSON. */
void
BM_LauncherSuite (benchmark::State &state)
{
  int n = int (state.range (0));
  int jobs = int (state.range (1));
  std::string launcher = launcher_path ();
  if (!g_file_test (launcher.c_str (), G_FILE_TEST_IS_EXECUTABLE)) {
    state.SkipWithError ("tvx-validate-launcher-1.0 is not built");
    return;
  }
  Suite suite (n);
  std::vector<std::string> args = { launcher, "-j", std::to_string (jobs), "--junit-xml", "r.xml", "--json", "r.json",
                                    "suite" };
  for (auto _ : state)
    if (!run (args, suite.dir))
      state.SkipWithError ("the suite failed");
  state.counters["per_test"] = benchmark::Counter (double (n), benchmark::Counter::kIsIterationInvariantRate
                                                                   | benchmark::Counter::kInvert);
}

} // namespace

BENCHMARK (BM_PlainStarts)->Arg (200)->Unit (benchmark::kMillisecond)->UseRealTime ();
BENCHMARK (BM_LauncherSuite)->Args ({ 200, 1 })->Args ({ 200, 4 })->Unit (benchmark::kMillisecond)->UseRealTime ();
