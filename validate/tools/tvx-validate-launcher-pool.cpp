/* The test-suite runner's process pool: each test in a process of its own
 * (no shell), at most N at once, each with its timeout, ended politely
 * (SIGTERM to its process group) and then for good (SIGKILL) when it runs
 * over; failed tests run again on request. Everything happens on one main
 * loop: no threads, no locks. */
#include "tvx-validate-launcher.hh"

#include <glib-unix.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>

#include <sys/types.h>
#include <unistd.h>

namespace tvx::launcher {

namespace {

double
seconds_since (gint64 start) noexcept
{
  return double (g_get_monotonic_time () - start) / G_USEC_PER_SEC;
}

const char *
signal_name (int sig) noexcept
{
  static const struct {
    int sig;
    const char *name;
  } names[] = {
    { SIGSEGV, "SIGSEGV" }, { SIGABRT, "SIGABRT" }, { SIGBUS, "SIGBUS" },   { SIGFPE, "SIGFPE" },
    { SIGILL, "SIGILL" },   { SIGKILL, "SIGKILL" }, { SIGTERM, "SIGTERM" }, { SIGINT, "SIGINT" },
    { SIGPIPE, "SIGPIPE" }, { SIGTRAP, "SIGTRAP" }, { SIGSYS, "SIGSYS" },   { SIGHUP, "SIGHUP" },
  };
  for (const auto &n : names)
    if (n.sig == sig)
      return n.name;
  return nullptr;
}

/* Puts the test in a process group of its own, so that its end reaches the
 * processes it started too. Runs in the child between fork and exec. */
void
own_process_group (gpointer) noexcept
{
  setpgid (0, 0);
}

void
remove_file (const std::string &path) noexcept
{
  if (!path.empty ())
    g_unlink (path.c_str ());
}

/* What the logs of one exited test say. */
struct LogFacts {
  std::string bail_out;      /* the first "Bail out!" line */
  std::string skip;          /* the text of the skip line */
  std::string critical;      /* the summary of the first critical report */
  std::string critical_details;
  bool has_skip = false;
};

void
strip_line_end (std::string &line) noexcept
{
  while (!line.empty () && (line.back () == '\n' || line.back () == '\r'))
    line.pop_back ();
}

std::string
trimmed (const std::string &s) noexcept
{
  size_t b = s.find_first_not_of (" \t");
  if (b == std::string::npos)
    return {};
  size_t e = s.find_last_not_of (" \t");
  return s.substr (b, e - b + 1);
}

/* The level line of a critical report: the level right-aligned in ten
 * columns, then the summary. */
constexpr const char *critical_level_line = "  critical : ";

void
scan_log (const std::string &path, LogFacts &facts) noexcept
{
  FILE *f = path.empty () ? nullptr : std::fopen (path.c_str (), "re");
  if (!f)
    return;
  char *buf = nullptr;
  size_t cap = 0;
  ssize_t n;
  /* after the level line of the first critical report, until its block ends */
  bool in_critical = false;
  while ((n = getline (&buf, &cap, f)) >= 0) {
    std::string line (buf, size_t (n));
    strip_line_end (line);
    if (facts.bail_out.empty ()) {
      size_t at = line.find ("Bail out!");
      if (at != std::string::npos)
        facts.bail_out = trimmed (line.substr (at));
    }
    if (!facts.has_skip && g_str_has_prefix (line.c_str (), "ok 1 # SKIP")) {
      facts.has_skip = true;
      facts.skip = trimmed (line.substr (strlen ("ok 1 # SKIP")));
    }
    if (in_critical) {
      /* the block goes on with "Detected on" lines; "Details" ends it */
      std::string t = trimmed (line);
      if (g_str_has_prefix (t.c_str (), "Details : ")) {
        facts.critical_details = t.substr (strlen ("Details : "));
        in_critical = false;
      } else if (!g_str_has_prefix (t.c_str (), "Detected on")) {
        in_critical = false;
      }
    } else if (facts.critical.empty () && g_str_has_prefix (line.c_str (), critical_level_line)) {
      facts.critical = trimmed (line.substr (strlen (critical_level_line)));
      in_critical = true;
    }
  }
  std::free (buf);
  std::fclose (f);
}

} // namespace

void
judge_exit (Attempt &attempt, int exit_status) noexcept
{
  attempt.exit_status = exit_status;
  LogFacts facts;
  scan_log (attempt.output, facts);
  scan_log (attempt.log, facts);
  if (exit_status == 0) {
    attempt.verdict = facts.has_skip ? Verdict::SKIPPED : Verdict::PASSED;
    attempt.reason = facts.skip;
    return;
  }
  attempt.verdict = Verdict::FAILED;
  if (!facts.bail_out.empty ()) {
    attempt.reason = facts.bail_out;
  } else if (!facts.critical.empty ()) {
    attempt.reason = "critical: " + facts.critical;
    if (!facts.critical_details.empty ())
      attempt.reason += ": " + facts.critical_details;
  } else {
    attempt.reason = "exited with status " + std::to_string (exit_status);
  }
}

namespace {

class Pool;

struct Running {
  Pool *pool = nullptr;
  size_t index = 0;
  RefPtr<GSubprocess> process;
  pid_t pid = 0;
  gint64 start = 0;
  guint timeout_id = 0, kill_id = 0;
  bool timed_out = false, forced = false, interrupted = false;
  double timeout = 0;
  Attempt attempt;
};

class Pool {
public:
  Pool (const Options &options, const std::vector<Test> &tests, Progress &progress) noexcept
      : options_ (options), tests_ (tests), progress_ (progress), results_ (tests.size ())
  {
    for (size_t i = 0; i < tests.size (); i++) {
      queue_.push_back (i);
      results_[i].test = &tests[i];
    }
    envp_.reset (base_environment ());
  }

  std::vector<Result> run (bool &interrupted) noexcept
  {
    loop_ = take_ref (g_main_loop_new (nullptr, FALSE));
    start_ = g_get_monotonic_time ();
    guint sigint = g_unix_signal_add (SIGINT, interrupt_cb, this);
    guint sigterm = g_unix_signal_add (SIGTERM, interrupt_cb, this);
    guint ticker = g_timeout_add_seconds (1, tick_cb, this);
    fill ();
    if (!done ())
      g_main_loop_run (loop_.get ());
    g_source_remove (ticker);
    g_source_remove (sigterm);
    g_source_remove (sigint);
    interrupted = interrupted_;
    std::vector<Result> finished;
    for (size_t i = 0; i < results_.size (); i++)
      if (final_[i])
        finished.push_back (std::move (results_[i]));
    return finished;
  }

private:
  static gchar **base_environment () noexcept
  {
    gchar **envp = g_get_environ ();
    /* verdicts are read from the logs: reports must not go elsewhere */
    envp = g_environ_unsetenv (envp, "TVX_VALIDATE_SERVER");
    envp = g_environ_unsetenv (envp, "TVX_VALIDATE_UUID");
    envp = g_environ_setenv (envp, "TVX_DEBUG_NO_COLOR", "1", TRUE);
    /* warnings and errors in the debug log, unless the user asked for more */
    envp = g_environ_setenv (envp, "TVX_DEBUG", "*:2", FALSE);
    /* test files name the shipped scenarios too, also from the build tree */
    std::string shipped = shipped_scenario_dir ();
    if (!shipped.empty ()) {
      const char *path = g_environ_getenv (envp, "TVX_VALIDATE_SCENARIOS_PATH");
      std::string value = path && *path ? std::string (path) + ";" + shipped : shipped;
      envp = g_environ_setenv (envp, "TVX_VALIDATE_SCENARIOS_PATH", value.c_str (), TRUE);
    }
    return envp;
  }

  bool done () const noexcept { return running_.empty () && (queue_.empty () || interrupted_); }

  void fill () noexcept
  {
    /* a test that ends at once (one that cannot start) comes back here:
     * the loop below goes on with it instead of going deeper */
    if (filling_)
      return;
    filling_ = true;
    size_t jobs = size_t (options_.jobs > 0 ? options_.jobs : 1);
    while (!interrupted_ && running_.size () < jobs && !queue_.empty ()) {
      size_t index = queue_.front ();
      queue_.pop_front ();
      launch (index);
    }
    filling_ = false;
    if (done ())
      g_main_loop_quit (loop_.get ());
  }

  void launch (size_t index) noexcept
  {
    const Test &test = tests_[index];
    Result &result = results_[index];
    if (result.attempts.empty ()) {
      result.started = seconds_since (start_);
      progress_.started (test);
    }
    if (!test.broken.empty ()) {
      Attempt a;
      a.verdict = Verdict::FAILED;
      a.reason = test.broken;
      finish (index, std::move (a));
      return;
    }

    auto *r = new Running ();
    r->pool = this;
    r->index = index;
    size_t number = result.attempts.size () + 1;
    std::string base = test.log_base + (number > 1 ? ".try" + std::to_string (number) : "");
    r->attempt.output = base + ".log";
    r->attempt.log = base + ".validate.log";
    r->attempt.debug_log = base + ".debug.log";
    /* a log left by an earlier run must not speak for this one */
    for (const std::string *p : { &r->attempt.output, &r->attempt.log, &r->attempt.debug_log })
      remove_file (*p);

    StrvPtr envp (g_strdupv (envp_.get ()));
    envp.reset (g_environ_setenv (envp.release (), "TVX_VALIDATE_FILE", r->attempt.log.c_str (), TRUE));
    envp.reset (g_environ_setenv (envp.release (), "TVX_DEBUG_FILE", r->attempt.debug_log.c_str (), TRUE));
    envp.reset (g_environ_setenv (envp.release (), "TVX_VALIDATE_LOGSDIR", options_.output_dir.c_str (), TRUE));

    auto launcher = take_ref (g_subprocess_launcher_new (G_SUBPROCESS_FLAGS_STDERR_MERGE));
    g_subprocess_launcher_set_environ (launcher.get (), envp.get ());
    g_subprocess_launcher_set_stdout_file_path (launcher.get (), r->attempt.output.c_str ());
    g_subprocess_launcher_set_child_setup (launcher.get (), own_process_group, nullptr, nullptr);
    std::vector<const char *> argv;
    for (const std::string &a : test.argv)
      argv.push_back (a.c_str ());
    argv.push_back (nullptr);
    GError *error = nullptr;
    r->start = g_get_monotonic_time ();
    r->process.reset (g_subprocess_launcher_spawnv (launcher.get (), argv.data (), &error));
    if (!r->process) {
      Attempt a = std::move (r->attempt);
      a.verdict = Verdict::FAILED;
      a.reason = std::string ("could not start ") + (argv[0] ? argv[0] : "(nothing)") + ": "
                 + (error ? error->message : "unknown error");
      g_clear_error (&error);
      delete r;
      finish (index, std::move (a));
      return;
    }
    const char *id = g_subprocess_get_identifier (r->process.get ());
    r->pid = id ? pid_t (g_ascii_strtoll (id, nullptr, 10)) : 0;
    r->timeout = test.timeout > 0 ? test.timeout : options_.timeout;
    if (r->timeout > 0)
      r->timeout_id = g_timeout_add (guint (r->timeout * 1000), timeout_cb, r);
    running_.push_back (r);
    g_subprocess_wait_async (r->process.get (), nullptr, wait_cb, r);
  }

  /* Sends sig to the test's process group, or to the test alone when the
   * group is not there (yet); GSubprocess signals a process only while it
   * has not been reaped, so its pid cannot stand for another one. */
  static void signal_test (Running *r, int sig) noexcept
  {
    if (r->pid <= 0)
      return;
    if (kill (-r->pid, sig) != 0 && errno == ESRCH)
      g_subprocess_send_signal (r->process.get (), sig);
  }

  /* First SIGTERM, so that the test can still write its summary; SIGKILL
   * when it has not ended after the grace time. */
  static void stop_test (Running *r) noexcept
  {
    signal_test (r, SIGTERM);
    if (!r->kill_id)
      r->kill_id = g_timeout_add (guint (std::max (0.0, r->pool->options_.kill_grace) * 1000), kill_cb, r);
  }

  static gboolean timeout_cb (gpointer data) noexcept
  {
    auto *r = static_cast<Running *> (data);
    r->timeout_id = 0;
    r->timed_out = true;
    stop_test (r);
    return G_SOURCE_REMOVE;
  }

  static gboolean kill_cb (gpointer data) noexcept
  {
    auto *r = static_cast<Running *> (data);
    r->kill_id = 0;
    r->forced = true;
    signal_test (r, SIGKILL);
    return G_SOURCE_REMOVE;
  }

  static void wait_cb (GObject *, GAsyncResult *res, gpointer data) noexcept
  {
    auto *r = static_cast<Running *> (data);
    Pool *pool = r->pool;
    g_subprocess_wait_finish (r->process.get (), res, nullptr);
    if (r->timeout_id)
      g_source_remove (r->timeout_id);
    if (r->kill_id)
      g_source_remove (r->kill_id);
    Attempt a = std::move (r->attempt);
    a.duration = seconds_since (r->start);
    GSubprocess *p = r->process.get ();
    if (r->timed_out || r->interrupted) {
      /* whatever the test left running in its group goes with it */
      signal_test (r, SIGKILL);
      a.verdict = r->timed_out ? Verdict::TIMED_OUT : Verdict::FAILED;
      if (r->timed_out) {
        CharPtr t (g_strdup_printf ("timed out after %g s", r->timeout));
        a.reason = t.get ();
        if (r->forced)
          a.reason += " (killed: it did not stop on SIGTERM)";
      } else {
        a.reason = "interrupted";
      }
      if (g_subprocess_get_if_signaled (p))
        a.signal = g_subprocess_get_term_sig (p);
      else if (g_subprocess_get_if_exited (p))
        a.exit_status = g_subprocess_get_exit_status (p);
    } else if (g_subprocess_get_if_signaled (p)) {
      a.signal = g_subprocess_get_term_sig (p);
      a.verdict = Verdict::CRASHED;
      const char *name = signal_name (a.signal);
      CharPtr t (name ? g_strdup_printf ("crashed: %s (%s)", name, g_strsignal (a.signal))
                      : g_strdup_printf ("crashed: signal %d (%s)", a.signal, g_strsignal (a.signal)));
      a.reason = t.get ();
    } else {
      judge_exit (a, g_subprocess_get_exit_status (p));
    }
    bool interrupted = r->interrupted;
    pool->running_.erase (std::find (pool->running_.begin (), pool->running_.end (), r));
    size_t index = r->index;
    delete r;
    pool->finish (index, std::move (a), interrupted);
  }

  void finish (size_t index, Attempt attempt, bool interrupted = false) noexcept
  {
    /* a log the test never wrote to tells nothing */
    for (std::string *p : { &attempt.output, &attempt.log, &attempt.debug_log }) {
      GStatBuf st;
      if (!p->empty () && (g_stat (p->c_str (), &st) != 0 || st.st_size == 0)) {
        remove_file (*p);
        p->clear ();
      }
    }
    /* reasons come from logs, and go to JSON and XML: valid UTF-8 only */
    CharPtr valid (g_utf8_make_valid (attempt.reason.c_str (), gssize (attempt.reason.size ())));
    attempt.reason = valid.get ();
    Result &result = results_[index];
    result.duration += attempt.duration;
    result.attempts.push_back (std::move (attempt));
    const Attempt &last = result.attempts.back ();
    bool retry = verdict_is_failure (last.verdict) && !interrupted && !interrupted_
                 && result.test->broken.empty () && int (result.attempts.size ()) <= options_.retries;
    if (retry) {
      queue_.push_front (index);
    } else {
      conclude (result);
      final_[index] = true;
      progress_.finished (result);
    }
    fill ();
  }

  /* The verdict of all attempts: the last one's, or flaky when a retry
   * passed after a failure; logs of a clean pass go unless kept. */
  void conclude (Result &result) noexcept
  {
    const Attempt &last = result.attempts.back ();
    result.verdict = last.verdict;
    result.reason = last.reason;
    if (!verdict_is_failure (last.verdict) && result.attempts.size () > 1) {
      result.verdict = Verdict::FLAKY;
      const Attempt &first = result.attempts.front ();
      result.reason = "passed on try " + std::to_string (result.attempts.size ()) + "; try 1 " + verdict_label (first.verdict)
                      + ": " + first.reason;
    }
    if (result.verdict == Verdict::PASSED && !options_.keep_logs)
      for (Attempt &a : result.attempts) {
        for (std::string *p : { &a.output, &a.log, &a.debug_log }) {
          remove_file (*p);
          p->clear ();
        }
      }
  }

  static gboolean interrupt_cb (gpointer data) noexcept
  {
    auto *pool = static_cast<Pool *> (data);
    if (!pool->interrupted_) {
      pool->interrupted_ = true;
      std::fprintf (stderr, "\nInterrupted: stopping %zu running test(s) ...\n", pool->running_.size ());
      for (Running *r : pool->running_) {
        r->interrupted = true;
        stop_test (r);
      }
      if (pool->done ())
        g_main_loop_quit (pool->loop_.get ());
    } else {
      /* a second interrupt does not wait for the grace time */
      for (Running *r : pool->running_)
        signal_test (r, SIGKILL);
    }
    return G_SOURCE_CONTINUE;
  }

  static gboolean tick_cb (gpointer data) noexcept
  {
    static_cast<Pool *> (data)->progress_.tick ();
    return G_SOURCE_CONTINUE;
  }

  const Options &options_;
  const std::vector<Test> &tests_;
  Progress &progress_;
  std::vector<Result> results_;
  std::vector<bool> final_ = std::vector<bool> (tests_.size ());
  std::deque<size_t> queue_;
  std::vector<Running *> running_;
  StrvPtr envp_;
  RefPtr<GMainLoop> loop_;
  gint64 start_ = 0;
  bool interrupted_ = false;
  bool filling_ = false;
};

} // namespace

std::vector<Result>
run_tests (const Options &options, const std::vector<Test> &tests, Progress &progress, bool &interrupted) noexcept
{
  Pool pool (options, tests, progress);
  return pool.run (interrupted);
}

} // namespace tvx::launcher
