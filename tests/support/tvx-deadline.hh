/* A deadline for tests of code that must not hang: a call that does not
 * end in time is a deadlock, and the test program stops with a failure
 * rather than hang the suite. */
#pragma once

#include <chrono>
#include <cstdio>
#include <future>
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

} // namespace tvxtest
