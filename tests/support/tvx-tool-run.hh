/* Running a command-line tool of the build to its end, for the tests that
 * see the tools as a user does: its output, its error output, its status,
 * with a deadline: a tool that hangs fails the test instead of the suite. */
#pragma once

#include <gtest/gtest.h>
#include <tvx/tvx-glue.hh>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <initializer_list>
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

/* The whole content of a file; empty when it cannot be read. */
inline std::string
read_file (const std::string &path)
{
  gchar *text = nullptr;
  gsize length = 0;
  if (!g_file_get_contents (path.c_str (), &text, &length, nullptr))
    return {};
  std::string s (text, length);
  g_free (text);
  return s;
}

/* This process's environment without the variables named: a tool run from a
 * test takes none of the settings the test itself runs with. */
inline tvx::StrvPtr
environ_without (std::initializer_list<const char *> names)
{
  gchar **envp = g_get_environ ();
  for (const char *name : names)
    envp = g_environ_unsetenv (envp, name);
  return tvx::StrvPtr (envp);
}

/* The environment of a tool run by a validation test: no plug-in directory
 * of the machine, none of the validation settings the test runs with, and
 * none of also_unset. The caller adds its own settings. */
inline gchar **
tool_environ (std::initializer_list<const char *> also_unset = {})
{
  gchar **envp = environ_without ({ "TVX_VALIDATE", "TVX_VALIDATE_FILE", "TVX_VALIDATE_SERVER", "TVX_VALIDATE_CONFIG",
                                    "TVX_VALIDATE_SCENARIO", "TVX_VALIDATE_REPORTING_DETAILS",
                                    "TVX_DEBUG_DUMP_DOT_DIR", "TVX_TRACERS" })
                     .release ();
  for (const char *name : also_unset)
    envp = g_environ_unsetenv (envp, name);
  return g_environ_setenv (envp, "TVX_PLUGIN_SYSTEM_PATH", "", TRUE);
}

struct ToolRun {
  std::string out, err;
  int status = -1; /* the exit status; -1 when a signal ended it */
};

/* Runs argv (argv[0] a path) with the environment envp, in cwd when given,
 * reading what it prints; on_output (optional) sees the output as it grows
 * and may signal the child. A tool still running after `seconds` hangs: it is
 * killed and the test fails. */
inline ToolRun
run_tool (const std::vector<std::string> &argv, char **envp, const char *cwd = nullptr,
          const std::function<void (GPid, const std::string &)> &on_output = {}, int seconds = 120)
{
  std::vector<char *> ptrs;
  for (const std::string &a : argv)
    ptrs.push_back (const_cast<char *> (a.c_str ()));
  ptrs.push_back (nullptr);
  ToolRun r;
  GPid pid;
  gint out_fd = -1, err_fd = -1;
  GError *error = nullptr;
  if (!g_spawn_async_with_pipes (cwd, ptrs.data (), envp, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid,
                                 nullptr, &out_fd, &err_fd, &error)) {
    ADD_FAILURE () << error->message;
    g_clear_error (&error);
    return r;
  }
  gint64 deadline = g_get_monotonic_time () + gint64 (seconds) * G_USEC_PER_SEC;
  struct pollfd fds[2] = { { out_fd, POLLIN, 0 }, { err_fd, POLLIN, 0 } };
  std::string *texts[2] = { &r.out, &r.err };
  for (int open_fds = 2; open_fds > 0;) {
    gint64 left = (deadline - g_get_monotonic_time ()) / 1000;
    if (left <= 0) {
      ADD_FAILURE () << argv[0] << " hung:\n" << r.out << r.err;
      kill (pid, SIGKILL);
      break;
    }
    if (poll (fds, 2, int (left)) < 0)
      continue;
    for (int i = 0; i < 2; i++) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
        continue;
      char buf[4096];
      ssize_t n = read (fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        close (fds[i].fd);
        fds[i].fd = -1;
        open_fds--;
        continue;
      }
      texts[i]->append (buf, size_t (n));
      if (i == 0 && on_output)
        on_output (pid, r.out);
    }
  }
  for (auto &f : fds)
    if (f.fd >= 0)
      close (f.fd);
  int wait_status = 0;
  waitpid (pid, &wait_status, 0);
  g_spawn_close_pid (pid);
  r.status = WIFEXITED (wait_status) ? WEXITSTATUS (wait_status) : -1;
  return r;
}
