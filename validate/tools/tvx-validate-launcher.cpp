/* tvx-validate-launcher-1.0: runs a suite of validation tests, many at once,
 * each in its own process with its own logs, and tells the verdicts: on the
 * terminal, in a summary, and as JUnit XML and JSON for CI systems. A suite
 * is made of test files, directories of them, and scenarios crossed with
 * the media files of a directory. */
#include "tvx-validate-launcher.hh"

#include <tvx/tvx.h>

#include <cstdio>
#include <cstring>

#include <unistd.h>

namespace {

using namespace tvx::launcher;

// The process exits with 0 when no test failed, 1 when a test failed or a report could not be
// written, and 2 when the options or the suite were unusable and nothing ran.
constexpr int EXIT_USAGE = 2;
// 128 + 2, the way shells report a process ended by SIGINT; main returns it for SIGTERM as well.
constexpr int EXIT_INTERRUPTED = 130;

// Copies an option's null-terminated array into strings of its own, so the caller can free the
// array afterwards. A null array, meaning the option was not given, yields an empty vector.
std::vector<std::string>
strings_of (gchar **v, bool split_commas = false) noexcept
{
  std::vector<std::string> out;
  for (gchar **p = v; p && *p; p++) {
    if (!split_commas) {
      out.emplace_back (*p);
      continue;
    }
    // Commas split within each word, and repeated options add up: "a,,b" and then "c" give a, b
    // and c, as the empty piece is dropped. Stripping works in place on the split copy, not on the
    // option's text.
    tvx::StrvPtr parts (g_strsplit (*p, ",", -1));
    for (gchar **q = parts.get (); *q; q++)
      if (**q)
        out.emplace_back (g_strstrip (*q));
  }
  return out;
}

// Leaves index and count alone unless the whole text is valid, so without --shard the count stays
// 0, which means no sharding. "2/4" gives index 2 and count 4.
bool
parse_shard (const char *text, int &index, int &count) noexcept
{
  if (!text)
    return true;
  char *end = nullptr;
  gint64 k = g_ascii_strtoll (text, &end, 10);
  if (end == text || *end != '/')
    return false;
  const char *rest = end + 1;
  gint64 n = g_ascii_strtoll (rest, &end, 10);
  // Refuses a missing N ("2/"), trailing text ("2/4x"), "0/4" and "5/4". With k <= n <= G_MAXINT,
  // both casts below keep their value.
  if (end == rest || *end || n < 1 || k < 1 || k > n || n > G_MAXINT)
    return false;
  index = int (k);
  count = int (n);
  return true;
}

/* "-j4" as "-j 4": the option parser takes a short option's value only as
 * the next word, but people write it attached. */
std::vector<std::string>
split_short_values (int argc, char **argv) noexcept
{
  std::vector<std::string> words;
  bool options_done = false;
  for (int i = 0; i < argc; i++) {
    std::string w = argv[i];
    // What follows "--" is a path even when it starts with a dash, so from here on words pass
    // through unsplit.
    if (w == "--")
      options_done = true;
    // The letters are the short options that take a value; one missing here would not accept
    // "-x4". -l takes none and so is absent. The size check leaves a bare "-j" whole, to be
    // followed by its value as the next word.
    if (i > 0 && !options_done && w.size () > 2 && w[0] == '-' && w[1] != '-' && strchr ("jtbosm", w[1])) {
      words.push_back (w.substr (0, 2));
      words.push_back (w.substr (2));
    } else {
      words.push_back (w);
    }
  }
  return words;
}

// Prints the message and the full help on stderr and returns the exit status for main to pass on.
// The context stays the caller's to free.
int
usage_error (GOptionContext *ctx, const std::string &message) noexcept
{
  std::fprintf (stderr, "ERROR: %s\n", message.c_str ());
  tvx::CharPtr help (g_option_context_get_help (ctx, TRUE, nullptr));
  std::fprintf (stderr, "%s", help.get ());
  return EXIT_USAGE;
}

} // namespace

// Works in stages: parse the options into GLib-owned locals, check and copy them into Options,
// free the locals, prepare the output directory and media, build the suite, then list or run it.
// Each stage after parsing is skipped once problem holds a message.
int
main (int argc, char *argv[])
{
  g_set_prgname ("tvx-validate-launcher-1.0");
  Options options;
  options.jobs = int (g_get_num_processors ());
  // The starting values stand for "not given": 0 keeps the default of jobs and timeout, but a
  // grace of 0 is a real setting, so that one starts at -1.
  gint jobs = 0, retries = 0;
  gdouble timeout = 0, grace = -1;
  gboolean keep_logs = FALSE, list = FALSE;
  gchar *output_dir = nullptr, *junit = nullptr, *json = nullptr, *shard = nullptr, *suite = nullptr,
        *suite_name = nullptr;
  gchar **include = nullptr, **exclude = nullptr, **media = nullptr, **scenarios = nullptr, **tool_dirs = nullptr,
        **paths = nullptr;
  // The entries hold the addresses of the locals above, and parsing writes through them. Words
  // that are not options gather in paths through G_OPTION_REMAINING.
  GOptionEntry entries[] = {
    { "jobs", 'j', 0, G_OPTION_ARG_INT, &jobs, "Run N tests at once (default: the number of cores)", "N" },
    { "tests", 't', 0, G_OPTION_ARG_STRING_ARRAY, &include, "Run only the tests whose name matches REGEX (repeatable)",
      "REGEX" },
    { "exclude", 'b', 0, G_OPTION_ARG_STRING_ARRAY, &exclude, "Leave out the tests whose name matches REGEX (repeatable)",
      "REGEX" },
    { "list", 'l', 0, G_OPTION_ARG_NONE, &list, "Print the names of the tests that would run, and run none", nullptr },
    { "timeout", 0, 0, G_OPTION_ARG_DOUBLE, &timeout,
      "End a test after SECONDS unless its meta gives its own \"timeout\" (default: 120)", "SECONDS" },
    { "kill-grace", 0, 0, G_OPTION_ARG_DOUBLE, &grace,
      "Time a timed out test gets between SIGTERM and SIGKILL (default: 5)", "SECONDS" },
    { "retry-on-failure", 0, 0, G_OPTION_ARG_INT, &retries,
      "Run a failed test up to N more times; one that passes then is flaky", "N" },
    { "output-dir", 'o', 0, G_OPTION_ARG_FILENAME, &output_dir,
      "Write the logs into DIR (default: tvx-validate-logs)", "DIR" },
    { "keep-logs", 0, 0, G_OPTION_ARG_NONE, &keep_logs, "Keep the logs of the tests that passed too", nullptr },
    { "junit-xml", 0, 0, G_OPTION_ARG_FILENAME, &junit, "Write the results as JUnit XML to FILE", "FILE" },
    { "json", 0, 0, G_OPTION_ARG_FILENAME, &json, "Write the results as JSON to FILE", "FILE" },
    { "shard", 0, 0, G_OPTION_ARG_STRING, &shard, "Run only part K of N of the suite (1 <= K <= N)", "K/N" },
    { "suite", 0, 0, G_OPTION_ARG_STRING, &suite,
      "Run a shipped suite: \"default\" plays the shipped scenarios on media files it makes itself", "NAME" },
    { "media", 'm', 0, G_OPTION_ARG_FILENAME_ARRAY, &media,
      "Cross the media files of DIR with the scenarios (repeatable)", "DIR" },
    { "scenarios", 's', 0, G_OPTION_ARG_STRING_ARRAY, &scenarios,
      "The scenarios of the media matrix, names or paths, comma-separated (default: the shipped ones; "
      "\"none\" plays the media without a scenario)",
      "LIST" },
    { "suite-name", 0, 0, G_OPTION_ARG_STRING, &suite_name,
      "The name of the media matrix's suite in test names (default: the media directory's name)", "NAME" },
    { "tool-dir", 0, 0, G_OPTION_ARG_FILENAME_ARRAY, &tool_dirs,
      "Look for the programs tests name in DIR first (repeatable)", "DIR" },
    { G_OPTION_REMAINING, 0, 0, G_OPTION_ARG_FILENAME_ARRAY, &paths, nullptr, nullptr },
    { nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr },
  };
  GOptionContext *ctx = g_option_context_new ("[TEST-FILE|DIRECTORY...] - run a suite of validation tests");
  g_option_context_set_summary (
      ctx, "Runs .validatetest files, directories of them, and scenarios on the media files of a directory, each "
           "test in its own process, and exits with 0 only when no test failed, timed out or crashed.");
  g_option_context_add_main_entries (ctx, entries, nullptr);
  // words owns the characters and word_ptrs only points at them, so words must not change or go
  // away while the parser uses the pointers.
  std::vector<std::string> words = split_short_values (argc, argv);
  std::vector<char *> word_ptrs;
  for (std::string &w : words)
    word_ptrs.push_back (w.data ());
  int word_count = int (word_ptrs.size ());
  char **word_argv = word_ptrs.data ();
  GError *error = nullptr;
  if (!g_option_context_parse (ctx, &word_count, &word_argv, &error)) {
    // Copied because the error is freed before the message is printed.
    std::string message = error->message;
    g_error_free (error);
    int status = usage_error (ctx, message);
    g_option_context_free (ctx);
    return status;
  }

  int status = 0;
  // The checks run on after a problem so that the option strings are freed in one place below. A
  // later problem replaces an earlier one: "-j -1 --shard 5/4" reports the shard.
  std::string problem;
  if (jobs < 0)
    problem = "--jobs must be 1 or more";
  else if (jobs > 0)
    options.jobs = jobs;
  if (timeout < 0)
    problem = "--timeout must not be negative";
  else if (timeout > 0)
    options.timeout = timeout;
  if (grace >= 0)
    options.kill_grace = grace;
  if (retries < 0)
    problem = "--retry-on-failure must not be negative";
  options.retries = retries;
  options.keep_logs = keep_logs;
  options.list = list;
  if (output_dir)
    options.output_dir = output_dir;
  options.junit_xml = tvx::to_string (junit);
  options.json = tvx::to_string (json);
  if (!parse_shard (shard, options.shard_index, options.shard_count))
    problem = std::string ("--shard wants K/N with 1 <= K <= N, not '") + shard + "'";
  options.include = strings_of (include);
  options.exclude = strings_of (exclude);
  options.media_dirs = strings_of (media);
  options.scenarios = strings_of (scenarios, true);
  options.tool_dirs = strings_of (tool_dirs);
  options.paths = strings_of (paths);
  options.suite_name = tvx::to_string (suite_name);
  if (suite && strcmp (suite, "default") != 0)
    problem = std::string ("there is no shipped suite '") + suite + "' (there is: default)";
  if (problem.empty () && !suite && options.paths.empty () && options.media_dirs.empty ())
    problem = "nothing to run: give test files, directories, --media or --suite";
  // Noted now, since suite is freed just below; the problem messages hold copies of the text too.
  bool shipped = suite != nullptr;
  for (gchar *s : { output_dir, junit, json, shard, suite, suite_name })
    g_free (s);
  for (gchar **v : { include, exclude, media, scenarios, tool_dirs, paths })
    g_strfreev (v);
  if (!problem.empty ()) {
    status = usage_error (ctx, problem);
    g_option_context_free (ctx);
    return status;
  }
  g_option_context_free (ctx);

  // From here on no path returns early, so that tvx_deinit at the end is reached.
  tvx_init (nullptr, nullptr);
  // Made absolute first, so the check for ';' also catches one in the current directory's path.
  tvx::CharPtr abs_out (g_canonicalize_filename (options.output_dir.c_str (), nullptr));
  options.output_dir = abs_out.get ();
  std::vector<Test> tests;
  if (options.output_dir.find (';') != std::string::npos) {
    /* TVX_VALIDATE_FILE is a list split at ';': the logs' paths cannot hold one */
    problem = "the output directory must not contain ';': " + options.output_dir;
  } else if (g_mkdir_with_parents (options.output_dir.c_str (), 0755) != 0) {
    problem = "could not make the output directory " + options.output_dir + ": " + g_strerror (errno);
  } else if (shipped) {
    // Runs for --list as well: the suite's test names come from crossing scenarios with media
    // files, so the files must exist before build_suite.
    tvx::CharPtr dir (g_build_filename (options.output_dir.c_str (), "media", nullptr));
    if (make_default_media (dir.get (), problem)) {
      options.media_dirs.insert (options.media_dirs.begin (), dir.get ());
      if (options.suite_name.empty ())
        options.suite_name = "default";
    }
  }
  size_t left_out = 0;
  // A false result leaves its message in problem, handled below. The note goes to stderr, so that
  // --list prints nothing but names on stdout.
  if (problem.empty () && build_suite (options, tests, left_out, problem) && left_out > 0)
    std::fprintf (stderr, "Left out %zu scenario and media pair(s): the media do not have what the scenario needs "
                          "(length, seeking, tracks).\n", left_out);
  if (!problem.empty ()) {
    std::fprintf (stderr, "ERROR: %s\n", problem.c_str ());
    status = EXIT_USAGE;
  } else if (options.list) {
    for (const Test &t : tests)
      std::printf ("%s\n", t.name.c_str ());
  } else {
    gint64 start = g_get_monotonic_time ();
    Progress progress (tests.size (), isatty (STDOUT_FILENO));
    bool interrupted = false;
    // Results refer to their tests by pointer, so tests must stay unchanged until the reports are
    // written.
    std::vector<Result> results = run_tests (options, tests, progress, interrupted);
    progress.close ();
    double elapsed = double (g_get_monotonic_time () - start) / G_USEC_PER_SEC;
    // An interrupted run can return fewer results than tests: 10 tests and 7 results show as 3 not
    // run.
    print_summary (results, elapsed, tests.size () - results.size ());
    for (const Result &r : results)
      if (verdict_is_failure (r.verdict))
        status = 1;
    // Reports are written for failed and interrupted runs too, and failing to write one does not
    // stop the other.
    std::string write_error;
    if (!options.junit_xml.empty () && !write_junit_xml (options.junit_xml, results, elapsed, write_error)) {
      std::fprintf (stderr, "ERROR: could not write %s: %s\n", options.junit_xml.c_str (), write_error.c_str ());
      status = 1;
    }
    if (!options.json.empty () && !write_json (options.json, options, results, elapsed, write_error)) {
      std::fprintf (stderr, "ERROR: could not write %s: %s\n", options.json.c_str (), write_error.c_str ());
      status = 1;
    }
    // Comes last so that 130 wins over the 1 of a failed test or report.
    if (interrupted)
      status = EXIT_INTERRUPTED;
  }
  tvx_deinit ();
  return status;
}
