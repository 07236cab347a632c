/* Running one test of the current program in a child process, for the
 * paths that end the process or need a fresh one (environment read once,
 * tracers made at framework start-up). */
#pragma once

#include <gtest/gtest.h>
#include <tvx/tvx-glue.hh>

#include <sys/wait.h>

#include <string>
#include <utility>
#include <vector>

struct ChildResult {
  int exit_code = -1; /* -1: did not exit normally */
  std::string out, err;
};

/* True in the child started for this test. */
inline bool
in_child_process ()
{
  const testing::TestInfo *info = testing::UnitTest::GetInstance ()->current_test_info ();
  std::string name = std::string (info->test_suite_name ()) + "." + info->name ();
  const char *child = g_getenv ("TVX_TEST_CHILD");
  return child && name == child;
}

/* Runs test (Suite.Name) alone in a new process of this program with env added. */
inline ChildResult
run_child_test (const std::string &test, const std::vector<std::pair<std::string, std::string>> &env)
{
  tvx::CharPtr exe (g_file_read_link ("/proc/self/exe", nullptr));
  std::string filter = "--gtest_filter=" + test;
  char *argv[] = { exe.get (), const_cast<char *> (filter.c_str ()), nullptr };
  tvx::StrvPtr envp (g_get_environ ());
  char **e = envp.release ();
  e = g_environ_setenv (e, "TVX_TEST_CHILD", test.c_str (), TRUE);
  for (const auto &[key, value] : env)
    e = g_environ_setenv (e, key.c_str (), value.c_str (), TRUE);
  envp.reset (e);

  ChildResult result;
  char *out = nullptr, *err = nullptr;
  int status = 0;
  GError *error = nullptr;
  if (!g_spawn_sync (nullptr, argv, envp.get (), G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err, &status, &error)) {
    tvx::ErrorPtr owned (error);
    ADD_FAILURE () << "cannot start the child: " << error->message;
    return result;
  }
  result.out = tvx::to_string (out);
  result.err = tvx::to_string (err);
  g_free (out);
  g_free (err);
  if (WIFEXITED (status))
    result.exit_code = WEXITSTATUS (status);
  return result;
}
