/* Running a command-line tool of the build to its end, for the tests that
 * see the tools as a user does: its output, its error output, its status. */
#pragma once

#include <gtest/gtest.h>
#include <tvx/tvx-glue.hh>

#include <sys/wait.h>

#include <string>
#include <vector>

/* The build tree: TVX_TEST_BUILDDIR, else the parent of this program's directory. */
inline std::string
tool_build_dir ()
{
  if (const char *build = g_getenv ("TVX_TEST_BUILDDIR"))
    return build;
  tvx::CharPtr exe (g_file_read_link ("/proc/self/exe", nullptr));
  tvx::CharPtr tests (g_path_get_dirname (exe.get ()));
  tvx::CharPtr dir (g_path_get_dirname (tests.get ()));
  return dir.get ();
}

struct ToolRun {
  std::string out, err;
  int status = -1; /* the exit status; -1 when a signal ended it */
};

/* Runs argv (argv[0] a path) with the environment envp, in cwd when given. */
inline ToolRun
run_tool (const std::vector<std::string> &argv, char **envp, const char *cwd = nullptr)
{
  std::vector<char *> ptrs;
  for (const std::string &a : argv)
    ptrs.push_back (const_cast<char *> (a.c_str ()));
  ptrs.push_back (nullptr);
  gchar *out = nullptr, *err = nullptr;
  gint wait_status = 0;
  GError *error = nullptr;
  ToolRun r;
  bool ok = g_spawn_sync (cwd, ptrs.data (), envp, G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err, &wait_status, &error);
  EXPECT_TRUE (ok) << (error ? error->message : "");
  g_clear_error (&error);
  r.out = tvx::to_string (out);
  r.err = tvx::to_string (err);
  g_free (out);
  g_free (err);
  r.status = WIFEXITED (wait_status) ? WEXITSTATUS (wait_status) : -1;
  return r;
}
