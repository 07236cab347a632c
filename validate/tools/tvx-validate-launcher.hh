/* The test-suite runner's shared types: what a test is, what one run of it
 * gave, the options of a run, and the three parts that work on them (the
 * suite, the process pool, the results). */
#pragma once

#include <tvx/tvx-glue.hh>

#include <gio/gio.h>
#include <glib/gstdio.h>

#include <string>
#include <vector>

TVX_DEFINE_REF_OPS (GMainLoop, g_main_loop_ref, g_main_loop_unref);
TVX_DEFINE_REF_OPS (GRegex, g_regex_ref, g_regex_unref);

namespace tvx::launcher {

/* The verdicts, in the order the summary lists them. */
enum class Verdict { PASSED, FAILED, TIMED_OUT, CRASHED, SKIPPED, FLAKY };
constexpr int N_VERDICTS = 6;

/* "passed", "failed", "timed-out", ... as JSON and JUnit carry them. */
const char *verdict_id (Verdict verdict) noexcept;
/* "passed", "failed", "timed out", ... as a person reads them. */
const char *verdict_label (Verdict verdict) noexcept;
/* Failed, timed out and crashed tests make the run fail. */
bool verdict_is_failure (Verdict verdict) noexcept;

struct Test {
  std::string name;              /* stable: "<suite>.<scenario>.<media>" or the test file's path */
  std::string suite;             /* the group CI systems show it in */
  std::vector<std::string> argv; /* the command; argv[0] is a path */
  double timeout = 0;            /* seconds; 0: the run's default */
  std::string broken;            /* why it cannot run (a test file that does not read); empty: runnable */
  std::string file;              /* the test file, or empty */
  std::string scenario, media;   /* the matrix cell, or empty */
  std::string log_base;          /* path prefix of its logs in the output directory */
};

/* One run of one test. */
struct Attempt {
  Verdict verdict = Verdict::FAILED;
  std::string reason; /* why it failed, crashed, timed out or was skipped */
  int exit_status = -1; /* when it exited */
  int signal = 0;       /* when a signal ended it */
  double duration = 0;  /* seconds */
  std::string log, output, debug_log; /* validate output, stdout and stderr, debug log */
};

struct Result {
  const Test *test = nullptr;
  Verdict verdict = Verdict::FAILED;
  std::string reason;
  std::vector<Attempt> attempts; /* in order; the last one decided, unless a retry passed */
  double duration = 0;           /* all attempts */
  double started = 0;            /* seconds since the run started */
};

struct Options {
  int jobs = 0;
  double timeout = 120;   /* seconds, for tests whose meta gives none */
  double kill_grace = 5;  /* seconds between the polite and the forced end of a timed out test */
  int retries = 0;
  bool keep_logs = false;
  bool list = false;
  std::string output_dir = "tvx-validate-logs";
  std::string junit_xml, json;
  std::vector<std::string> include, exclude; /* regular expressions on names */
  int shard_index = 0, shard_count = 0;      /* 1-based index; count 0: no sharding */
  std::vector<std::string> tool_dirs;        /* looked in first for the programs tests name */
  std::string suite;                          /* a shipped suite by name */
  std::string suite_name;                     /* the name of the matrix suite */
  std::vector<std::string> media_dirs;
  std::vector<std::string> scenarios;         /* names or paths; "none" plays without one */
  std::vector<std::string> paths;             /* test files and directories of them */
};

/* Suite: builds the tests the options name, selected and sharded, in a
 * stable order. left_out counts the scenario × media pairs whose media do
 * not meet the scenario's needs (length, seeking, tracks). False, with a
 * message in error, for a usage error. */
bool build_suite (const Options &options, std::vector<Test> &tests, size_t &left_out, std::string &error) noexcept;
/* The part of `tests` that shard index/count holds: every test is in
 * exactly one shard, and the same suite always splits the same way. */
std::vector<Test> take_shard (std::vector<Test> tests, int index, int count) noexcept;
/* The path of a program a test names: the tool directories, the directory
 * of the launcher itself, then PATH. Empty when not found. */
std::string find_tool (const Options &options, const std::string &name) noexcept;
/* The shipped scenarios' directory when the launcher runs from the build
 * tree (the installed ones are in a scenario directory already), or empty. */
std::string shipped_scenario_dir () noexcept;
/* Makes the media files of the shipped suite into dir; false with a message. */
bool make_default_media (const std::string &dir, std::string &error) noexcept;

/* Pool: runs every test, at most options.jobs at once, and returns a
 * result per test in the order of `tests`. `progress` sees each result as
 * it is final. Returns with interrupted set when SIGINT or SIGTERM ended it. */
class Progress;
std::vector<Result> run_tests (const Options &options, const std::vector<Test> &tests, Progress &progress,
                               bool &interrupted) noexcept;
/* Reads the verdict of an exited test from its exit status and its logs. */
void judge_exit (Attempt &attempt, int exit_status) noexcept;

/* Results: the live lines, the summary, JUnit XML and JSON. */
class Progress {
public:
  Progress (size_t total, bool tty) noexcept;
  void started (const Test &test) noexcept;
  void finished (const Result &result) noexcept;
  void tick () noexcept; /* redraws the live line with the time */
  void close () noexcept;

private:
  void draw () noexcept;
  size_t total_, done_ = 0, failures_ = 0;
  bool tty_;
  gint64 start_;
  std::string last_started_;
};

void print_summary (const std::vector<Result> &results, double elapsed, size_t not_run) noexcept;
bool write_junit_xml (const std::string &path, const std::vector<Result> &results, double elapsed,
                      std::string &error) noexcept;
bool write_json (const std::string &path, const Options &options, const std::vector<Result> &results,
                 double elapsed, std::string &error) noexcept;
/* The last lines of a log, at most max_bytes, as valid UTF-8. */
std::string log_tail (const std::string &path, size_t max_bytes) noexcept;

} // namespace tvx::launcher
