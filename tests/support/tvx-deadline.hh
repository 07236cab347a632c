/* Deadlines for tests of code that must not hang: a call or a run that does
 * not end in time is a deadlock, and the test program stops with a failure
 * rather than hang the suite. */
#pragma once

#include <glib.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tvxtest {

/* Runs `fn` on a thread of its own and waits at most `seconds` for it. */
template <typename Fn>
void
within (const char *what, Fn fn, int seconds = 10)
{
  auto done = std::async (std::launch::async, fn);
  if (done.wait_for (std::chrono::seconds (seconds)) == std::future_status::ready) {
    done.get ();
    return;
  }
  fprintf (stderr, "FAILED: %s did not return within %d s (deadlock)\n", what, seconds);
  fflush (stderr);
  _exit (1);
}

/* What a program run printed and how it ended. */
struct ProgramRun {
  std::string out, err;
  int status = -1;        /* exit status, -1 when it did not exit */
  bool timed_out = false; /* killed at the deadline */
};

/* Runs a program with `envp` (null: this one's environment), reading what it
 * prints; `on_output` (optional) sees stdout as it grows and may signal the
 * child. A run still going after `seconds` is killed and marked timed out. */
inline ProgramRun
run_program (const std::vector<std::string> &args, gchar **envp, int seconds = 60,
             const std::function<void (GPid, const std::string &)> &on_output = {})
{
  std::vector<char *> argv;
  for (const auto &a : args)
    argv.push_back (const_cast<char *> (a.c_str ()));
  argv.push_back (nullptr);
  ProgramRun r;
  GPid pid;
  gint out_fd = -1, err_fd = -1;
  GError *error = nullptr;
  if (!g_spawn_async_with_pipes (nullptr, argv.data (), envp, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid,
                                 nullptr, &out_fd, &err_fd, &error)) {
    r.err = error->message;
    g_error_free (error);
    return r;
  }
  gint64 deadline = g_get_monotonic_time () + gint64 (seconds) * G_USEC_PER_SEC;
  struct pollfd fds[2] = { { out_fd, POLLIN, 0 }, { err_fd, POLLIN, 0 } };
  std::string *sinks[2] = { &r.out, &r.err };
  int open_fds = 2;
  while (open_fds > 0) {
    gint64 left = (deadline - g_get_monotonic_time ()) / 1000;
    if (left <= 0) {
      r.timed_out = true;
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
      sinks[i]->append (buf, size_t (n));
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

} // namespace tvxtest
