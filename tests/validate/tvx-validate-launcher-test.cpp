/* The test-suite runner as a user runs it, on small suites made for each
 * case: test files of a stand-in tool that passes, fails, bails out,
 * crashes, hangs, skips or fails once as its words say, and real
 * tvx-validate-1.0 runs on media files. The verdicts are read back from the
 * JSON file, the JUnit XML is checked element by element, and selection,
 * shards, logs, the live line and interrupts are seen from outside. */
#include <gtest/gtest.h>
#include <tvx/tvx-glue.hh>

#include "support/tvx-tool-run.hh"

#include <gio/gio.h>
#include <glib/gstdio.h>
#include <json-glib/json-glib.h>

#include <algorithm>
#include <csignal>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

/* The build tree: the launcher, the stand-in tool, the test plug-ins. */
std::string
build_dir ()
{
  // The path is fixed at compile time by a macro the build has to define. Callers append "/..." to
  // it.
  return TVX_LAUNCHER_TEST_BUILDDIR;
}

bool
contains (const std::string &text, const std::string &part)
{
  // An empty part is found in any text, so a table row with an empty reason checks nothing but the
  // verdict.
  return text.find (part) != std::string::npos;
}

// Deletes depth first. A symbolic link is unlinked and not followed, because G_FILE_TEST_IS_DIR is
// also true for a link to a directory and the walk would then empty a directory outside the tree.
// Errors are ignored.
void
remove_tree (const std::string &path)
{
  if (g_file_test (path.c_str (), G_FILE_TEST_IS_DIR) && !g_file_test (path.c_str (), G_FILE_TEST_IS_SYMLINK)) {
    if (GDir *d = g_dir_open (path.c_str (), 0, nullptr)) {
      // g_dir_read_name leaves out "." and "..", so the recursion ends. The name belongs to the
      // GDir, and the concatenation copies it before the next read.
      while (const char *n = g_dir_read_name (d))
        remove_tree (path + "/" + n);
      g_dir_close (d);
    }
    // rmdir takes only an empty directory, so it has to come after the children are gone.
    g_rmdir (path.c_str ());
  } else {
    g_unlink (path.c_str ());
  }
}

/* One test's line of the JSON results. */
struct Outcome {
  // log stays empty when the JSON file has null for it, as for a passing test whose log was not
  // kept.
  std::string verdict, reason, log;
  int attempts = 0;
  // These defaults remain when the JSON value is null, so -1 means no exit status was given and 0
  // means no signal.
  int exit_status = -1, signal = 0; /* of the last attempt */
  std::vector<std::string> command;
};

// Gives each test a fresh temporary directory that is also the launcher's working directory, so
// relative names such as "suite" or "results.json" land there. A test writes its files with
// child_test() or write(), starts the launcher with run() or list(), and reads the verdicts back
// with read_json().
class Launcher : public testing::Test {
protected:
  void SetUp () override
  {
    launcher_ = build_dir () + "/validate/tools/tvx-validate-launcher-1.0";
    tools_ = build_dir () + "/tests/launcher-tools";
    // Skipping here returns from SetUp before dir_ is set. The test body does not run then, but
    // TearDown still does.
    if (!g_file_test (launcher_.c_str (), G_FILE_TEST_IS_EXECUTABLE))
      GTEST_SKIP () << launcher_ << " is not built";
    tvx::CharPtr tmp (g_dir_make_tmp ("tvx-launcher-XXXXXX", nullptr));
    ASSERT_TRUE (tmp);
    dir_ = tmp.get ();
  }

  void TearDown () override
  {
    // dir_ is empty if SetUp stopped early, and there is nothing to delete then.
    if (!dir_.empty ())
      remove_tree (dir_);
  }

  /* A test file of the stand-in tool in the suite directory "suite". */
  std::string child_test (const std::string &name, const std::vector<std::string> &words,
                          const std::string &meta_extra = "", const std::string &before = "")
  {
    // Collects the words as a quoted list: { "args", "pass" } becomes "args", "pass" with the
    // quotes kept, ready to stand between the braces of tvx-validate-args.
    std::string args;
    for (const std::string &w : words) {
      // Escapes quotes, backslashes and control characters, so a word cannot end its own quoted
      // string in the test file.
      tvx::CharPtr escaped (g_strescape (w.c_str (), nullptr));
      args += std::string (args.empty () ? "" : ", ") + "\"" + escaped.get () + "\"";
    }
    // meta_extra is appended straight after the closing brace, so it has to bring its own comma:
    // ", timeout=0.3" gives a meta line that ends in tvx-validate-args={"hang"}, timeout=0.3.
    return write ("suite/" + name + ".validatetest", before + "meta, tool=\"tvx-validate-launcher-child\", tvx-validate-args={"
                                                         + args + "}" + meta_extra + "\n");
  }

  // Takes a path relative to dir_, creates the directories it needs and returns the absolute path.
  // A failed write is recorded with EXPECT, since gtest's ASSERT macros cannot be used in a
  // function that returns a value, and the path is returned all the same.
  std::string write (const std::string &rel, const std::string &text)
  {
    std::string path = dir_ + "/" + rel;
    tvx::CharPtr parent (g_path_get_dirname (path.c_str ()));
    g_mkdir_with_parents (parent.get (), 0755);
    EXPECT_TRUE (g_file_set_contents (path.c_str (), text.data (), gssize (text.size ()), nullptr));
    return path;
  }

  // The caller owns the returned array and has to free it; the callers here put it in a
  // tvx::StrvPtr.
  gchar **environment () const
  {
    // g_environ_setenv takes over the array it is given and may move it, so its result has to be
    // assigned back at each call.
    gchar **envp = tool_environ ({ "TVX_DEBUG" });
    std::string plugins = build_dir () + "/tests/plugins-launch:" + build_dir () + "/tests/plugins-faulty";
    envp = g_environ_setenv (envp, "TVX_PLUGIN_PATH", plugins.c_str (), TRUE);
    // Applied last and with overwrite on, so a test's own entries in env_ win over the values set
    // above.
    for (const auto &[key, value] : env_)
      envp = g_environ_setenv (envp, key.c_str (), value.c_str (), TRUE);
    return envp;
  }

  /* The launcher's command line: the stand-in tool's directory, short
   * grace times, then args. */
  std::vector<std::string> command (const std::vector<std::string> &args) const
  {
    // The first word is the program itself. The fixture's options come before the test's, so args
    // may end with the suite directories.
    std::vector<std::string> argv{ launcher_, "--tool-dir", tools_, "--kill-grace", "0.3" };
    argv.insert (argv.end (), args.begin (), args.end ());
    return argv;
  }

  // Builds a new environment at each call, so entries a test adds to env_ count from its next run
  // on.
  ToolRun run (const std::vector<std::string> &args)
  {
    tvx::StrvPtr envp (environment ());
    return run_tool (command (args), envp.get (), dir_.c_str ());
  }

  // Returns what --list prints, in the printed order, so callers can check the order as well as
  // the choice. A non-zero status is recorded as a failure, but whatever was printed is still
  // returned.
  std::vector<std::string> list (const std::vector<std::string> &args)
  {
    std::vector<std::string> argv{ "--list" };
    argv.insert (argv.end (), args.begin (), args.end ());
    ToolRun r = run (argv);
    EXPECT_EQ (r.status, 0) << r.err;
    std::vector<std::string> names;
    // Output that ends in a newline splits into one empty piece too many: "a\nb\n" gives "a", "b"
    // and "". The loop drops empty pieces.
    tvx::StrvPtr lines (g_strsplit (r.out.c_str (), "\n", -1));
    for (char **l = lines.get (); *l; l++)
      if (**l)
        names.emplace_back (*l);
    return names;
  }

  /* The JSON results by test name. */
  std::map<std::string, Outcome> read_json (const std::string &path)
  {
    // Callers look tests up with operator[], so a missing name gives a default Outcome whose empty
    // verdict fails the comparison instead of crashing the test.
    std::map<std::string, Outcome> outcomes;
    tvx::RefPtr<JsonParser> parser (json_parser_new ());
    GError *error = nullptr;
    EXPECT_TRUE (json_parser_load_from_file (parser.get (), path.c_str (), &error)) << (error ? error->message : "");
    g_clear_error (&error);
    JsonNode *root = json_parser_get_root (parser.get ());
    // Without a loaded file the parser has no root. The failure is recorded above, and the caller
    // gets an empty map.
    if (!root || !JSON_NODE_HOLDS_OBJECT (root))
      return outcomes;
    // The array and the objects in it belong to the parser, so what is needed is copied into the
    // Outcome before parser goes out of scope.
    JsonArray *tests = json_object_get_array_member (json_node_get_object (root), "tests");
    for (guint i = 0; tests && i < json_array_get_length (tests); i++) {
      JsonObject *t = json_array_get_object_element (tests, i);
      // Turns a JSON null into an empty string. The null test comes first because null is a legal
      // value here, not a missing string.
      auto str = [] (JsonObject *o, const char *m) {
        return json_object_get_null_member (o, m) ? std::string () : tvx::to_string (json_object_get_string_member (o, m));
      };
      Outcome o;
      o.verdict = str (t, "verdict");
      o.reason = str (t, "reason");
      o.log = str (t, "log");
      JsonArray *attempts = json_object_get_array_member (t, "attempts");
      o.attempts = int (json_array_get_length (attempts));
      if (o.attempts > 0) {
        // The last attempt decides the exit status and signal: with three attempts this is element
        // 2. An empty array is ruled out by the condition above.
        JsonObject *last = json_array_get_object_element (attempts, guint (o.attempts - 1));
        if (!json_object_get_null_member (last, "exit-status"))
          o.exit_status = int (json_object_get_int_member (last, "exit-status"));
        if (!json_object_get_null_member (last, "signal"))
          o.signal = int (json_object_get_int_member (last, "signal"));
      }
      JsonArray *cmd = json_object_get_array_member (t, "command");
      for (guint k = 0; k < json_array_get_length (cmd); k++)
        o.command.emplace_back (json_array_get_string_element (cmd, k));
      // A name that came twice would overwrite its first entry and make the map smaller, which the
      // callers' size checks would notice.
      outcomes[str (t, "name")] = o;
    }
    return outcomes;
  }

  // These are absolute paths without a trailing slash. dir_ is compared literally with paths the
  // launcher reports, so its spelling matters.
  std::string launcher_, tools_, dir_;
  std::vector<std::pair<std::string, std::string>> env_; /* more for the launcher's environment */
};

// One row becomes one test file. The verdict has to match exactly, the reason only has to contain
// the given part.
struct EndCase {
  const char *name;
  std::vector<std::string> words;
  // Begins with a comma when not empty, since it is appended directly to the fields before it.
  const char *meta;    /* more fields of meta */
  const char *verdict; /* in the JSON file */
  const char *reason;  /* a part of the reason */
};

/* One suite with every kind of end; each row is a test of it. */
TEST_F (Launcher, EachKindOfEndHasItsVerdictAndReason)
{
  const std::vector<EndCase> cases = {
    { "pass", { "pass" }, "", "passed", "" },
    { "fail", { "fail" }, "", "failed", "critical: The child failed on purpose: its words asked for it" },
    { "bail", { "bail" }, "", "failed", "Bail out! ERROR: child.validatetest:3: the child bails out" },
    { "status", { "exit=3" }, "", "failed", "exited with status 3" },
    { "crash", { "crash" }, "", "crashed", "crashed: SIGABRT" },
    { "skip", { "skip" }, "", "skipped", "the child has nothing to test" },
    /* the meta's timeout wins over the run's, which would keep the suite waiting */
    { "hang", { "hang" }, ", timeout=0.3", "timed-out", "timed out after 0.3 s" },
    { "hang-hard", { "hang-hard" }, ", timeout=0.3", "timed-out", "(killed: it did not stop on SIGTERM)" },
    { "unknown-tool", {}, ", tool=nosuchtool", "failed", "the tool 'nosuchtool' the test file names was not found" },
  };
  for (const EndCase &c : cases) {
    std::string meta = c.meta;
    // child_test writes a tool field of its own, so a row that names another tool is written
    // directly. The "unknown-tool" row gives: meta, tool=nosuchtool.
    if (g_str_has_prefix (c.meta, ", tool="))
      write ("suite/" + std::string (c.name) + ".validatetest", "meta" + meta + "\n");
    else
      child_test (c.name, c.words, meta);
  }
  // The closing brace is missing, so the line cannot be parsed at all. The next file parses, but
  // its first structure is not meta. The two have to be told apart by their reasons.
  write ("suite/unreadable.validatetest", "meta, tool=\"tvx-validate-launcher-child\", tvx-validate-args={\"pass\"\n");
  write ("suite/no-meta.validatetest", "description, summary=\"not a test\"\n");

  gint64 start = g_get_monotonic_time ();
  // The two hanging tests set 0.3 s themselves while the run allows 60 s. If either waited for the
  // run's value, the suite would take longer than the 30 s allowed below.
  ToolRun r = run ({ "-j4", "--timeout", "60", "--json", "results.json", "suite" });
  double took = double (g_get_monotonic_time () - start) / G_USEC_PER_SEC;
  EXPECT_EQ (r.status, 1) << r.out << r.err;
  EXPECT_LT (took, 30.0) << "a hanging test waited for the run's timeout";

  auto outcomes = read_json (dir_ + "/results.json");
  // The nine rows and the two files written by hand make 11. This check has to come before the
  // lookups below, because operator[] adds an entry for a name that is missing.
  EXPECT_EQ (outcomes.size (), cases.size () + 2);
  for (const EndCase &c : cases) {
    SCOPED_TRACE (c.name);
    const Outcome &o = outcomes["suite/" + std::string (c.name) + ".validatetest"];
    EXPECT_EQ (o.verdict, c.verdict);
    EXPECT_TRUE (contains (o.reason, c.reason)) << o.reason;
  }
  EXPECT_TRUE (contains (outcomes["suite/unreadable.validatetest"].reason, "could not read the test file: "))
      << outcomes["suite/unreadable.validatetest"].reason;
  EXPECT_EQ (outcomes["suite/no-meta.validatetest"].reason, "the test file has no `meta` structure first");
  EXPECT_EQ (outcomes["suite/status.validatetest"].exit_status, 3);
  EXPECT_EQ (outcomes["suite/crash.validatetest"].signal, SIGABRT);
  // The child ignores SIGTERM, so once the short grace time is over only SIGKILL ends it, and that
  // is the signal reported.
  EXPECT_EQ (outcomes["suite/hang-hard.validatetest"].signal, SIGKILL);

  /* the summary counts each verdict and names each failure with its reason */
  EXPECT_TRUE (contains (r.out, "  passed         1\n")) << r.out;
  // Four rows end as failed (fail, bail, status, unknown-tool), and the unreadable file and the
  // one without meta make six. With 1 passed, 2 timed out, 1 crashed and 1 skipped the total is
  // 11.
  EXPECT_TRUE (contains (r.out, "  failed         6\n")) << r.out;
  EXPECT_TRUE (contains (r.out, "  timed out      2\n")) << r.out;
  EXPECT_TRUE (contains (r.out, "  crashed        1\n")) << r.out;
  EXPECT_TRUE (contains (r.out, "  skipped        1\n")) << r.out;
  EXPECT_TRUE (contains (r.out, "  total         11 in ")) << r.out;
  // Matching the three lines as one string also proves that the reason and the log path stand
  // directly below the test they belong to.
  EXPECT_TRUE (contains (r.out, "  FAILED    suite/fail.validatetest\n"
                                "            critical: The child failed on purpose: its words asked for it\n"
                                "            log: " + outcomes["suite/fail.validatetest"].log + "\n"))
      << r.out;
}

TEST_F (Launcher, NothingFailedMeansStatusZero)
{
  child_test ("pass", { "pass" });
  child_test ("skip", { "skip" });
  ToolRun r = run ({ "suite" });
  // A skipped test does not count as a failure for the exit status.
  EXPECT_EQ (r.status, 0) << r.out << r.err;
  /* without a terminal: a line per finished test */
  EXPECT_TRUE (contains (r.out, "] passed    suite/pass.validatetest (")) << r.out;
  EXPECT_TRUE (contains (r.out, "] skipped   suite/skip.validatetest (")) << r.out;
}

TEST_F (Launcher, RetriesMarkATestThatPassesLaterFlaky)
{
  // The child keeps its state in this file between tries, which is how a later try can end
  // differently from the first. Deleting the file, as done further down, brings the first try
  // back.
  child_test ("flaky", { "flaky=" + dir_ + "/flaky-state" });
  child_test ("fail", { "fail" });
  child_test ("pass", { "pass" });
  // Two retries allow three tries. The failing test uses all three, the flaky one stops at its
  // second try because it passed, and the passing one is never repeated.
  ToolRun r = run ({ "--retry-on-failure", "2", "--json", "retried.json", "suite" });
  /* a flaky test does not fail the run; the one that always fails does */
  EXPECT_EQ (r.status, 1) << r.out;
  auto outcomes = read_json (dir_ + "/retried.json");
  EXPECT_EQ (outcomes["suite/flaky.validatetest"].verdict, "flaky");
  EXPECT_EQ (outcomes["suite/flaky.validatetest"].attempts, 2);
  EXPECT_TRUE (contains (outcomes["suite/flaky.validatetest"].reason, "passed on try 2; try 1 failed: critical:"));
  EXPECT_EQ (outcomes["suite/fail.validatetest"].verdict, "failed");
  EXPECT_EQ (outcomes["suite/fail.validatetest"].attempts, 3);
  EXPECT_EQ (outcomes["suite/pass.validatetest"].attempts, 1);
  /* the failed first try of the flaky test keeps its log */
  EXPECT_TRUE (contains (read_file (outcomes["suite/flaky.validatetest"].log), "critical : "));

  /* without retries the same first run is a failure */
  g_unlink ((dir_ + "/flaky-state").c_str ());
  // With no retry allowed, the flaky test's failing first try is final, so the same test now fails
  // the run.
  r = run ({ "-t", "flaky", "--json", "once.json", "suite" });
  EXPECT_EQ (r.status, 1);
  EXPECT_EQ (read_json (dir_ + "/once.json")["suite/flaky.validatetest"].verdict, "failed");
}

/* The tool of a test file gets the file, and reads its words from it; which
 * logs stay. */
TEST_F (Launcher, TestFilesRunTheirToolAndKeepTheLogsOfFailures)
{
  // The child prints its own arguments for the word "args" and then passes. The returned path is
  // kept to compare with the command the launcher reports.
  std::string file = child_test ("args", { "args", "pass" });
  child_test ("fail", { "fail" });
  ToolRun r = run ({ "--json", "plain.json", "suite" });
  auto outcomes = read_json (dir_ + "/plain.json");
  const Outcome &args = outcomes["suite/args.validatetest"];
  // The suite was named by a relative path, yet the command holds absolute ones for the tool and
  // the file. The words are not on the command line.
  EXPECT_EQ (args.command, (std::vector<std::string>{ tools_ + "/tvx-validate-launcher-child", file }));
  /* a passing test leaves no log behind, a failing one keeps its own */
  EXPECT_TRUE (args.log.empty ());
  // The log takes the test's name with "/" turned into "_", in the directory tvx-validate-logs
  // when -o is not given.
  EXPECT_FALSE (g_file_test ((dir_ + "/tvx-validate-logs/suite_args.validatetest.log").c_str (), G_FILE_TEST_EXISTS));
  const Outcome &fail = outcomes["suite/fail.validatetest"];
  // A test has two logs: the one ending in .validate.log holds the reports and is the one named in
  // the JSON file, and the other holds what the tool printed.
  EXPECT_EQ (fail.log, dir_ + "/tvx-validate-logs/suite_fail.validatetest.validate.log");
  EXPECT_TRUE (contains (read_file (fail.log), "  critical : The child failed on purpose\n"));
  EXPECT_TRUE (contains (read_file (dir_ + "/tvx-validate-logs/suite_fail.validatetest.log"), "**Got criticals"));

  /* a name longer than a file name may be still gets logs of its own */
  std::string deep = "suite/" + std::string (120, 'd') + "/" + std::string (120, 'e');
  // Each directory name is short enough on its own, but the flattened test name has 6 + 120 + 1 +
  // 120 + 18 = 265 characters even before a log suffix is added.
  write (deep + "/fail.validatetest", "meta, tool=\"tvx-validate-launcher-child\", tvx-validate-args={\"fail\"}\n");
  // Only the deep test has four e's in a row, so the pattern leaves out the other tests.
  r = run ({ "-t", "eeee", "--json", "deep.json", "suite" });
  auto deep_outcomes = read_json (dir_ + "/deep.json");
  const Outcome &deep_fail = deep_outcomes[deep + "/fail.validatetest"];
  EXPECT_EQ (deep_fail.reason, "critical: The child failed on purpose: its words asked for it");
  tvx::CharPtr deep_log (g_path_get_basename (deep_fail.log.c_str ()));
  // 255 bytes is the usual limit for one file name on Linux file systems. It applies to the last
  // path component, hence the basename.
  EXPECT_LE (strlen (deep_log.get ()), 255u);

  r = run ({ "--keep-logs", "-o", "kept", "-t", "args", "suite" });
  EXPECT_EQ (r.status, 0) << r.out;
  EXPECT_EQ (read_file (dir_ + "/kept/suite_args.validatetest.validate.log"), "Issues found: 0\n");
  // Comparing the whole file shows that the tool got its own path and the test file and no further
  // argument.
  EXPECT_EQ (read_file (dir_ + "/kept/suite_args.validatetest.log"),
             "arg: " + tools_ + "/tvx-validate-launcher-child\narg: " + file + "\n");
}

struct SelectCase {
  // Becomes part of the gtest test name, so it has to be unique and may hold only letters, digits
  // and underscores.
  const char *name;
  // Options only; the test appends the suite directory.
  std::vector<std::string> args;
  std::vector<std::string> tests; /* as listed */
};

// Launcher already derives from testing::Test, so the parameter comes in through
// WithParamInterface. TestWithParam would bring in testing::Test a second time.
class Selection : public Launcher, public testing::WithParamInterface<SelectCase> {};

TEST_P (Selection, ListsTheChosenTestsInOrder)
{
  // Created out of order on purpose: the sorted result expected below cannot come from the order
  // of creation.
  for (const char *n : { "video.seek", "video.play", "audio.play", "audio.seek.fast" })
    child_test (n, { "pass" });
  std::vector<std::string> args = GetParam ().args;
  args.push_back ("suite");
  std::vector<std::string> expected;
  for (const std::string &t : GetParam ().tests)
    expected.push_back ("suite/" + t + ".validatetest");
  // Comparing vectors checks the order as well as the set of names.
  EXPECT_EQ (list (args), expected);
}

// Patterns are searched for anywhere in the listed name, directory included: "seek" finds
// suite/audio.seek.fast.validatetest, and "^" ties a pattern to the start at "suite/". In the last
// row nothing is left, and list() still demands status 0, so an empty selection is no error when
// listing.
INSTANTIATE_TEST_SUITE_P (
    Table, Selection,
    testing::Values (SelectCase{ "all", {}, { "audio.play", "audio.seek.fast", "video.play", "video.seek" } },
                     SelectCase{ "include", { "-t", "seek" }, { "audio.seek.fast", "video.seek" } },
                     SelectCase{ "includes_add_up", { "-t", "^suite/video\\.play", "-t", "fast" },
                                 { "audio.seek.fast", "video.play" } },
                     SelectCase{ "exclude", { "-b", "audio" }, { "video.play", "video.seek" } },
                     SelectCase{ "exclude_wins", { "-t", "seek", "-b", "fast" }, { "video.seek" } },
                     SelectCase{ "nothing_left", { "-t", "nosuchtest" }, {} }),
    [] (const testing::TestParamInfo<SelectCase> &info) { return std::string (info.param.name); });

TEST_F (Launcher, ShardsHoldEveryTestOnceAndSplitTheSameWayEachTime)
{
  for (int i = 0; i < 11; i++)
    child_test ("t" + std::to_string (i), { "pass" });
  std::vector<std::string> all = list ({ "suite" });
  ASSERT_EQ (all.size (), 11u);
  // Covers a single shard, uneven splits, one test per shard, and more shards than tests: with 13
  // shards for 11 tests at least two stay empty.
  for (int n : { 1, 2, 3, 4, 11, 13 }) {
    SCOPED_TRACE ("N = " + std::to_string (n));
    // A multiset keeps a test that turns up in two shards twice, so overlaps show. It also
    // iterates in sorted order, which is the order the full list is expected to have.
    std::multiset<std::string> seen;
    // smallest starts at the largest size possible and largest at zero, so the first shard sets
    // both.
    size_t smallest = all.size (), largest = 0;
    for (int k = 1; k <= n; k++) {
      std::string shard = std::to_string (k) + "/" + std::to_string (n);
      std::vector<std::string> part = list ({ "--shard", shard, "suite" });
      EXPECT_EQ (list ({ "--shard", shard, "suite" }), part) << "shard " << shard << " changed between runs";
      seen.insert (part.begin (), part.end ());
      smallest = std::min (smallest, part.size ());
      largest = std::max (largest, part.size ());
    }
    EXPECT_EQ (std::vector<std::string> (seen.begin (), seen.end ()), all);
    // Eleven tests in four shards have to split as 3, 3, 3 and 2; a split such as 4, 3, 2, 2 would
    // fail here.
    EXPECT_LE (largest - smallest, 1u) << "shards are not balanced";
  }
  /* a shard splits what the selection left */
  std::vector<std::string> first = list ({ "-b", "t1", "--shard", "1/2", "suite" });
  std::vector<std::string> second = list ({ "-b", "t1", "--shard", "2/2", "suite" });
  // "t1" also matches t10, so the exclusion removes two of the eleven tests and the two shards
  // share nine. Sharding before the selection could not be told from the sum alone, but a
  // selection that was ignored would give 11.
  EXPECT_EQ (first.size () + second.size (), 9u);
}

// The parameter is the complete argument list after the fixture's own options, with nothing
// appended.
class UsageErrors : public Launcher, public testing::WithParamInterface<std::vector<std::string>> {};

TEST_P (UsageErrors, AreRefusedWithStatusTwo)
{
  // A valid test exists, so the rows that name "suite" can be refused only for the faulty option
  // beside it.
  child_test ("pass", { "pass" });
  ToolRun r = run (GetParam ());
  // Status 2 keeps a refused command line apart from status 1, which means that tests ran and
  // failed.
  EXPECT_EQ (r.status, 2) << r.out << r.err;
  EXPECT_TRUE (g_str_has_prefix (r.err.c_str (), "ERROR: ")) << r.err;
}

// The rows are: nothing to run, shard numbers outside 1 to 3, malformed shards, a pattern with an
// unclosed group, an unknown suite, a file with the wrong ending, a media directory that does not
// exist, and a log directory with a semicolon in its name.
INSTANTIATE_TEST_SUITE_P (Table, UsageErrors,
                          testing::Values (std::vector<std::string>{},
                                           std::vector<std::string>{ "--shard", "0/3", "suite" },
                                           std::vector<std::string>{ "--shard", "4/3", "suite" },
                                           std::vector<std::string>{ "--shard", "1/", "suite" },
                                           std::vector<std::string>{ "--shard", "x", "suite" },
                                           std::vector<std::string>{ "-t", "(", "suite" },
                                           std::vector<std::string>{ "--suite", "nosuchsuite" },
                                           std::vector<std::string>{ "suite/pass.validatetest.txt" },
                                           std::vector<std::string>{ "--media", "nosuchdir" },
                                           std::vector<std::string>{ "-o", "logs;more", "suite" }));

/* The attributes of one element of the JUnit file. */
struct XmlElement {
  std::string name;
  std::map<std::string, std::string> attrs;
  // A std::vector may hold the type it is a member of since C++17. The order is that of the
  // document.
  std::vector<XmlElement> children;
  // Joins the character data directly inside this element, without that of its children.
  std::string text;

  // A missing attribute and an empty one both give "". Where presence itself matters, look in
  // attrs instead.
  std::string attr (const char *key) const
  {
    auto it = attrs.find (key);
    return it == attrs.end () ? std::string () : it->second;
  }
};

// Builds the tree from GMarkup's callbacks. The last entry of the stack is the element now open,
// and the nameless entry at the bottom receives the document's root element, so the stack is never
// empty when a child is attached to its parent.
struct XmlReader {
  std::vector<XmlElement> stack{ XmlElement{} };

  static void start (GMarkupParseContext *, const gchar *name, const gchar **names, const gchar **values,
                     gpointer data, GError **)
  {
    auto *self = static_cast<XmlReader *> (data);
    XmlElement e;
    e.name = name;
    // names and values are parallel arrays, and names ends with a null pointer. The strings are
    // copied, since GMarkup keeps them only for the length of the call.
    for (int i = 0; names[i]; i++)
      e.attrs[names[i]] = values[i];
    self->stack.push_back (e);
  }
  static void end (GMarkupParseContext *, const gchar *, gpointer data, GError **)
  {
    auto *self = static_cast<XmlReader *> (data);
    // An element joins its parent only when it ends, and by then its children and text are
    // complete. It has to be copied before pop_back destroys it.
    XmlElement e = self->stack.back ();
    self->stack.pop_back ();
    self->stack.back ().children.push_back (e);
  }
  static void text (GMarkupParseContext *, const gchar *text, gsize len, gpointer data, GError **)
  {
    // The text is not null-terminated, so the length has to be passed on. It may also come in
    // several pieces, hence append.
    static_cast<XmlReader *> (data)->stack.back ().text.append (text, len);
  }
};

// Returns the document's root element. Bad XML is recorded as a failure and may give an empty
// element, whose name then fails the caller's first check.
XmlElement
parse_xml (const std::string &text)
{
  XmlReader reader;
  GMarkupParser parser = { XmlReader::start, XmlReader::end, XmlReader::text, nullptr, nullptr };
  GMarkupParseContext *ctx = g_markup_parse_context_new (&parser, GMarkupParseFlags (0), &reader, nullptr);
  GError *error = nullptr;
  // Parsing alone accepts a document that stops early; end_parse reports elements left open. It is
  // called only if the first step succeeded, so error is never set twice.
  bool ok = g_markup_parse_context_parse (ctx, text.c_str (), gssize (text.size ()), &error)
            && g_markup_parse_context_end_parse (ctx, &error);
  EXPECT_TRUE (ok) << (error ? error->message : "") << "\n" << text;
  g_clear_error (&error);
  g_markup_parse_context_free (ctx);
  return reader.stack.front ().children.empty () ? XmlElement{} : reader.stack.front ().children.front ();
}

bool
is_seconds (const std::string &text)
{
  // g_ascii_strtod ignores the locale, so the decimal mark has to be a point. "0.312" passes;
  // "0,312", "0.3 s" and "-1" do not. The empty string has to be refused separately, because it
  // would convert to 0 with end at the terminator.
  char *end = nullptr;
  double v = g_ascii_strtod (text.c_str (), &end);
  return !text.empty () && end && *end == '\0' && v >= 0;
}

/* The structure CI systems read: testsuites > testsuite > testcase, with
 * the counts of each level matching what it holds. */
TEST_F (Launcher, JUnitXmlHasTheStructureCiSystemsRead)
{
  child_test ("pass", { "pass" });
  /* a log with markup, a terminal escape and a byte that is no UTF-8 */
  child_test ("fail", { "print=<b>&amp;</b> \\033[31m red \\377 ]]>\\n", "fail" });
  child_test ("crash", { "crash" });
  child_test ("skip", { "skip" });
  child_test ("hang", { "hang" }, ", timeout=0.3");
  // A second directory, so that the report has to hold two testsuite elements.
  write ("other/bail.validatetest", "meta, tool=\"tvx-validate-launcher-child\", tvx-validate-args={\"bail\"}\n");
  ToolRun r = run ({ "--junit-xml", "results.xml", "--json", "results.json", "suite", "other" });
  EXPECT_EQ (r.status, 1);
  auto outcomes = read_json (dir_ + "/results.json");

  XmlElement root = parse_xml (read_file (dir_ + "/results.xml"));
  ASSERT_EQ (root.name, "testsuites");
  // Looks in attrs because attr() cannot tell a missing attribute from an empty one.
  for (const char *a : { "tests", "failures", "errors", "skipped", "time" })
    EXPECT_TRUE (root.attrs.count (a)) << a;
  EXPECT_EQ (root.attr ("tests"), "6");
  // The failures are fail and bail, the errors crash and hang. With one skipped and one passed
  // test that makes the six.
  EXPECT_EQ (root.attr ("failures"), "2");
  EXPECT_EQ (root.attr ("errors"), "2");
  EXPECT_EQ (root.attr ("skipped"), "1");
  ASSERT_EQ (root.children.size (), 2u);

  std::set<std::string> cases_seen;
  for (const XmlElement &suite : root.children) {
    SCOPED_TRACE (suite.attr ("name"));
    ASSERT_EQ (suite.name, "testsuite");
    EXPECT_TRUE (suite.attr ("name") == "suite" || suite.attr ("name") == "other");
    EXPECT_TRUE (is_seconds (suite.attr ("time")));
    EXPECT_FALSE (suite.attr ("timestamp").empty ());
    // Counted again from the children, to be compared with the suite's own attributes after the
    // loop.
    int failures = 0, errors = 0, skipped = 0;
    for (const XmlElement &tc : suite.children) {
      SCOPED_TRACE (tc.attr ("name"));
      ASSERT_EQ (tc.name, "testcase");
      EXPECT_EQ (tc.attr ("classname"), suite.attr ("name"));
      EXPECT_TRUE (is_seconds (tc.attr ("time"))) << tc.attr ("time");
      cases_seen.insert (tc.attr ("name"));
      const Outcome &o = outcomes[tc.attr ("name")];
      // Only "failed" becomes a failure. A timeout or a crash is an error, and a passed test has
      // no verdict element, which the empty string stands for.
      std::string expected = o.verdict == "failed" ? "failure"
                             : o.verdict == "timed-out" || o.verdict == "crashed" ? "error"
                             : o.verdict == "skipped" ? "skipped"
                                                      : "";
      // Pointers into tc.children are fine here, since the tree is not changed after parsing.
      std::vector<const XmlElement *> verdicts;
      for (const XmlElement &c : tc.children) {
        if (c.name == "failure" || c.name == "error" || c.name == "skipped")
          verdicts.push_back (&c);
        else
          EXPECT_EQ (c.name, "system-out");
      }
      if (expected.empty ()) {
        EXPECT_TRUE (verdicts.empty ());
        continue;
      }
      ASSERT_EQ (verdicts.size (), 1u);
      const XmlElement &v = *verdicts[0];
      EXPECT_EQ (v.name, expected);
      // The parser has undone the XML escaping, so the message can be compared directly with the
      // reason from the JSON file.
      EXPECT_EQ (v.attr ("message"), o.reason);
      if (v.name != "skipped") {
        // The element name "error" covers both timeouts and crashes; the type attribute keeps them
        // apart.
        EXPECT_EQ (v.attr ("type"), o.verdict);
      }
      failures += v.name == "failure";
      errors += v.name == "error";
      skipped += v.name == "skipped";
    }
    EXPECT_EQ (suite.attr ("tests"), std::to_string (suite.children.size ()));
    EXPECT_EQ (suite.attr ("failures"), std::to_string (failures));
    EXPECT_EQ (suite.attr ("errors"), std::to_string (errors));
    EXPECT_EQ (suite.attr ("skipped"), std::to_string (skipped));
  }
  // A test that is in the JSON file but not in the XML leaves outcomes larger than the set. A
  // testcase listed twice counts once.
  EXPECT_EQ (cases_seen.size (), outcomes.size ());

  /* the failure carries the log's tail, printable whatever the log held */
  for (const XmlElement &suite : root.children)
    for (const XmlElement &tc : suite.children)
      if (tc.attr ("name") == "suite/fail.validatetest") {
        const XmlElement &failure = tc.children.at (0);
        EXPECT_TRUE (contains (failure.text, "critical : The child failed on purpose")) << failure.text;
        // The failure element comes first and system-out second. This has to stop the test before
        // children[1] is used if there is no second child.
        ASSERT_EQ (tc.children.size (), 2u);
        // After parsing, the markup from the log has to appear as plain text again, with "&amp;"
        // still spelled out. That works only if the writer escaped it.
        EXPECT_TRUE (contains (tc.children[1].text, "<b>&amp;</b> ")) << tc.children[1].text;
        // "]]>" would end a CDATA section early, so finding it whole shows that it did not cut the
        // text short.
        EXPECT_TRUE (contains (tc.children[1].text, "]]>")) << tc.children[1].text;
      }
}

/* On a terminal one line shows the progress and only what needs a look
 * stays on the screen. */
TEST_F (Launcher, ATerminalSeesOneLiveLine)
{
  child_test ("pass", { "pass" });
  child_test ("fail", { "fail" });
  std::vector<std::string> argv = command ({ "-j1", "suite" });
  // execve wants an array of char pointers that ends with null. The pointers refer to the strings
  // in argv, which therefore must not change or go away. The array is built before the fork, so
  // the child has nothing left to prepare.
  std::vector<char *> ptrs;
  for (std::string &a : argv)
    ptrs.push_back (a.data ());
  ptrs.push_back (nullptr);
  tvx::StrvPtr envp (environment ());

  int master = -1;
  // The child gets the new terminal as its standard input, output and error, so the launcher sees
  // a terminal.
  pid_t pid = forkpty (&master, nullptr, nullptr, nullptr);
  ASSERT_GE (pid, 0);
  if (pid == 0) {
    if (chdir (dir_.c_str ()) != 0)
      _exit (127);
    // execve returns only if it failed. _exit then ends the child without running the exit
    // handlers it shares with the test program, and 127 fails the status check below.
    execve (ptrs[0], ptrs.data (), envp.get ());
    _exit (127);
  }
  // The output has to be read before waiting for the process: once the terminal's buffer is full,
  // the launcher would block on writing and never end. On Linux, read fails with EIO when the
  // other side is closed, which ends the loop just as end of file does.
  std::string screen;
  char buf[4096];
  ssize_t n;
  /* read until the launcher closes its side of the terminal */
  while ((n = read (master, buf, sizeof buf)) > 0)
    screen.append (buf, size_t (n));
  close (master);
  int status = 0;
  waitpid (pid, &status, 0);
  EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 1) << screen;
  // "\r" goes back to the start of the line and "\033[K" clears the rest, so the next state is
  // drawn over the last one.
  EXPECT_TRUE (contains (screen, "\r\033[K[2/2] 1 failed, ")) << screen;
  EXPECT_TRUE (contains (screen, " left")) << screen;
  EXPECT_TRUE (contains (screen, "] FAILED    suite/fail.validatetest (")) << screen;
  // On a terminal the passed test is only counted; without one it would get a line of its own.
  EXPECT_FALSE (contains (screen, "] passed    suite/pass.validatetest")) << screen;
  EXPECT_TRUE (contains (screen, "Verdicts:")) << screen;
}

TEST_F (Launcher, AnInterruptEndsTheRunningTestsAndTheRun)
{
  std::string marker = dir_ + "/started";
  // The words are carried out in order: the marker is there before the child starts to hang, and
  // from then on it ignores SIGTERM.
  child_test ("hang", { "touch=" + marker, "hang-hard" });
  // With -j1 this test waits behind "hang", which never ends by itself, so it is still to run when
  // the interrupt comes.
  child_test ("later", { "pass" });
  std::vector<std::string> argv = command ({ "-j1", "--kill-grace", "0.3", "--json", "interrupted.json", "suite" });
  std::vector<char *> ptrs;
  for (std::string &a : argv)
    ptrs.push_back (a.data ());
  ptrs.push_back (nullptr);
  tvx::StrvPtr envp (environment ());
  // The output goes to a file and not a pipe, so nobody has to read it while the launcher runs and
  // it cannot block on a full pipe.
  std::string out_path = dir_ + "/launcher.out";
  int out_fd = open (out_path.c_str (), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE (out_fd, 0);
  GPid pid = 0;
  GError *error = nullptr;
  // G_SPAWN_DO_NOT_REAP_CHILD leaves the process for the waitpid below, which needs its status.
  // Standard output and error share one descriptor, so both end up in the same file.
  bool spawned = g_spawn_async_with_fds (dir_.c_str (), ptrs.data (), envp.get (), G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
                                         nullptr, &pid, -1, out_fd, out_fd, &error);
  // The launcher has its own copies by now, and this one is not needed whether or not the start
  // succeeded.
  close (out_fd);
  ASSERT_TRUE (spawned) << (error ? error->message : "");

  /* the test has started once its pid is in the marker */
  gint64 deadline = g_get_monotonic_time () + 20 * G_USEC_PER_SEC;
  // Polls for up to 20 s. The check after it does not stop the test, so the launcher is still
  // interrupted and waited for if the marker never came.
  while (!g_file_test (marker.c_str (), G_FILE_TEST_EXISTS) && g_get_monotonic_time () < deadline)
    g_usleep (2000);
  EXPECT_TRUE (g_file_test (marker.c_str (), G_FILE_TEST_EXISTS));
  pid_t child = pid_t (g_ascii_strtoll (read_file (marker).c_str (), nullptr, 10));

  // The signal goes to the launcher's process alone, not to a group, so the running test can end
  // only if the launcher stops it.
  kill (pid, SIGINT);
  int status = 0;
  ASSERT_EQ (waitpid (pid, &status, 0), pid);
  g_spawn_close_pid (pid);
  std::string output = read_file (out_path);
  // The launcher has to exit by itself with 128 + 2, the shell's convention for SIGINT, and not
  // die of the signal.
  EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 130) << output;
  EXPECT_TRUE (contains (output, "Interrupted: stopping 1 running test(s)")) << output;
  EXPECT_TRUE (contains (output, "  not run        1 (interrupted)")) << output;
  /* the test that ignored SIGTERM is gone too */
  ASSERT_GT (child, 0);
  // Signal 0 sends nothing and only asks whether the process exists. A pid of 0 would mean the
  // test's own process group, so it is ruled out first.
  EXPECT_NE (kill (child, 0), 0);
  auto outcomes = read_json (dir_ + "/interrupted.json");
  // Only the test that had started is in the results; "later" appears just as "not run" in the
  // summary.
  EXPECT_EQ (outcomes.size (), 1u);
  EXPECT_EQ (outcomes["suite/hang.validatetest"].reason, "interrupted");
}

/* The matrix crosses each media file with each scenario whose needs it
 * meets: the shipped suite's media are 2 s long, av and video have video,
 * av and audio have audio. */
TEST_F (Launcher, TheMatrixLeavesOutMediaThatLackWhatAScenarioNeeds)
{
  write ("long.scenario", "meta, summary=\"long\", min-media-duration=10.0\n");
  write ("video.scenario", "meta, summary=\"video\", min-video-track=1\n");
  write ("seek-audio.scenario", "meta, summary=\"seeks audio\", seek=true, min-audio-track=1\n");
  // -s can be repeated and takes several names separated by commas. "./" names a scenario file in
  // the working directory, and "none" stands for playing without a scenario.
  ToolRun r = run ({ "--suite", "default", "-s", "./long.scenario,./video.scenario", "-s", "./seek-audio.scenario,none",
                     "--list", "-o", "logs" });
  EXPECT_EQ (r.status, 0) << r.err;
  // A name is made of the suite, the scenario without its ending, and the media file. The list is
  // sorted by the whole name, not by the order of the -s options.
  EXPECT_EQ (r.out, "default.none.audio.tvxm\ndefault.none.av.tvxm\ndefault.none.video.tvxm\n"
                    "default.seek-audio.audio.tvxm\ndefault.seek-audio.av.tvxm\n"
                    "default.video.av.tvxm\ndefault.video.video.tvxm\n");
  // Four scenarios on three files make 12 pairs and 7 are listed. "long" loses all three files,
  // "video" loses the audio file, and "seek-audio" the video file.
  EXPECT_TRUE (contains (r.err, "Left out 5 scenario and media pair(s)")) << r.err;
}

/* Without --scenarios the matrix takes the scenarios of the scenario
 * directories, leaving out those that only configure. */
TEST_F (Launcher, TheMatrixTakesTheScenariosOfTheScenarioDirectories)
{
  write ("scenarios/mine.scenario", "meta, summary=\"mine\", min-video-track=1\n");
  write ("scenarios/settings.scenario", "meta, summary=\"settings\", is-config=true\n");
  // Has to be set before run(), which copies env_ into the launcher's environment.
  env_.emplace_back ("TVX_VALIDATE_SCENARIOS_PATH", dir_ + "/scenarios");
  // The pattern would let "settings" through, so if it is missing from the list that is due to
  // is-config and not to the selection.
  ToolRun r = run ({ "--suite", "default", "--list", "-o", "logs", "-t", "mine|settings" });
  EXPECT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (r.out, "default.mine.av.tvxm\ndefault.mine.video.tvxm\n");
}

/* What lies beside a media file: a descriptor checks its playback, a media
 * info tells its length instead of discovery. */
TEST_F (Launcher, TheMatrixUsesTheFilesBesideTheMedia)
{
  // Even with --list this makes the suite's media under logs/media, and the next line needs one of
  // those files.
  ASSERT_EQ (run ({ "--suite", "default", "-s", "none", "--list", "-o", "logs" }).status, 0);
  std::string av = read_file (dir_ + "/logs/media/av.tvxm");
  write ("media/described.tvxm", av);
  write ("media/short.tvxm", av);
  /* it says 0.5 s, and discovery would say 2 s */
  write ("media/short.tvxm.media_info", "[media-info]\nfile-duration=500000000\nseekable=true\n");
  // The descriptor is made by the real media check tool. Its name has to be the media file's full
  // name plus ".media_descriptor" for the launcher to find it.
  std::string check = build_dir () + "/validate/tools/tvx-validate-media-check-1.0";
  std::string descriptor = dir_ + "/media/described.tvxm.media_descriptor";
  tvx::StrvPtr envp (environment ());
  ToolRun described = run_tool ({ check, "--full", "-o", descriptor, dir_ + "/media/described.tvxm" }, envp.get ());
  ASSERT_EQ (described.status, 0) << described.out << described.err;

  write ("second.scenario", "meta, summary=\"needs a second\", min-media-duration=1.0\n");
  // Both files have the same content, 2 s long. Only the media info's 500000000 ns makes the short
  // one miss the 1 s minimum, so it would be listed as well if the launcher measured it.
  EXPECT_EQ (list ({ "-m", "media", "-s", "./second.scenario" }), (std::vector<std::string>{ "media.second.described.tvxm" }));

  ToolRun r = run ({ "-m", "media", "-s", "none", "-t", "described", "--json", "described.json" });
  EXPECT_EQ (r.status, 0) << r.out;
  auto outcomes = read_json (dir_ + "/described.json");
  const Outcome &o = outcomes["media.none.described.tvxm"];
  EXPECT_EQ (o.verdict, "passed") << o.reason;
  // With a descriptor the command gains --media-descriptor and its path before the pipeline words.
  EXPECT_EQ (o.command, (std::vector<std::string>{ build_dir () + "/validate/tools/tvx-validate-1.0", "--media-descriptor",
                                                   descriptor, "playbin", "uri=file://" + dir_ + "/media/described.tvxm" }));
}

/* Real runs of tvx-validate-1.0: the shipped suite's media played without a
 * scenario pass; a cut file fails with the first critical report as its
 * reason. */
TEST_F (Launcher, RealValidationRunsGiveTheirVerdicts)
{
  // The pattern is tied to the end of the name and leaves the av file alone, so one real run is
  // enough.
  ToolRun r = run ({ "--suite", "default", "--scenarios", "none", "-t", "\\.av\\.tvxm$", "--json", "real.json", "-o",
                "logs" });
  EXPECT_EQ (r.status, 0) << r.out << r.err;
  auto outcomes = read_json (dir_ + "/real.json");
  ASSERT_EQ (outcomes.size (), 1u) << r.out;
  const Outcome &played = outcomes["default.none.av.tvxm"];
  EXPECT_EQ (played.verdict, "passed") << played.reason << read_file (played.log);
  // Checked before the three words are read by index.
  ASSERT_GE (played.command.size (), 3u);
  EXPECT_EQ (played.command[0], build_dir () + "/validate/tools/tvx-validate-1.0");
  EXPECT_EQ (played.command[1], "playbin");
  EXPECT_EQ (played.command[2], "uri=file://" + dir_ + "/logs/media/av.tvxm");

  /* the first half of a good file: its last packet runs past the end */
  std::string good = read_file (dir_ + "/logs/media/av.tvxm");
  // Makes sure that a real file was written, so that half of it is still more than a few bytes.
  ASSERT_GT (good.size (), 1000u);
  write ("media/broken.tvxm", good.substr (0, good.size () / 2));
  r = run ({ "--scenarios", "none", "--media", "media", "--json", "broken.json" });
  EXPECT_EQ (r.status, 1);
  auto broken_outcomes = read_json (dir_ + "/broken.json");
  const Outcome &broken = broken_outcomes["media.none.broken.tvxm"];
  EXPECT_EQ (broken.verdict, "failed");
  EXPECT_TRUE (g_str_has_prefix (broken.reason.c_str (), "critical: ")) << broken.reason;
  // The reason writes the level as "critical: " and the log as "critical : ", so the level is
  // replaced and the next ten characters of the reason are compared.
  EXPECT_TRUE (contains (read_file (broken.log), "critical : " + broken.reason.substr (strlen ("critical: "), 10)));
}

/* Test files run by tvx-validate-1.0 itself: a test that expects the report
 * it gets passes, one that gets a report nobody expected fails with it, one
 * whose expected report never comes fails with the tool's "Bail out!". */
TEST_F (Launcher, RealTestFilesHonourTheirExpectedIssues)
{
  // Starts with a comma because it is appended to the meta line. The expected issue is itself a
  // structure, written as a quoted string in a list.
  const std::string expect_error = ", expected-issues={\"expected-issue, issue-id=runtime::error-on-bus\"}";
  const struct {
    const char *name, *description;
    bool expects_error;
    const char *verdict, *reason; /* the start of the reason */
  } cases[] = {
    { "expected", "ltsrc fail=true ! ltsink", true, "passed", "" },
    { "unexpected", "ltsrc fail=true ! ltsink", false, "failed", "critical: We got an ERROR message on the bus: " },
    { "unmet", "fakesrc num-buffers=3 ! fakesink", true, "failed", "Bail out! ERROR: " },
    { "clean", "fakesrc num-buffers=3 ! fakesink", false, "passed", "" },
  };
  // These files name no tool, unlike those of child_test. The "clean" row becomes: meta,
  // tvx-validate-args={"fakesrc num-buffers=3 ! fakesink"}.
  for (const auto &c : cases)
    write (std::string ("real/") + c.name + ".validatetest",
           std::string ("meta, tvx-validate-args={\"") + c.description + "\"}" + (c.expects_error ? expect_error : "")
               + "\n");
  ToolRun r = run ({ "--json", "real.json", "real" });
  // Two of the four rows are meant to fail, so the run does too.
  EXPECT_EQ (r.status, 1) << r.out << r.err;
  auto outcomes = read_json (dir_ + "/real.json");
  for (const auto &c : cases) {
    SCOPED_TRACE (c.name);
    const Outcome &o = outcomes[std::string ("real/") + c.name + ".validatetest"];
    EXPECT_EQ (o.verdict, c.verdict) << o.reason;
    // Here the reason has to begin with the given text, not just contain it; an empty text matches
    // any reason.
    EXPECT_TRUE (g_str_has_prefix (o.reason.c_str (), c.reason)) << o.reason;
    ASSERT_EQ (o.command.size (), 3u);
    EXPECT_EQ (o.command[1], "--use-fakesinks");
  }
  // "Bail out!" alone could have other causes. This ties the failure to the expected issue that
  // never came.
  EXPECT_TRUE (contains (outcomes["real/unmet.validatetest"].reason, "Expected issue didn't happen"));
}

/* The shipped suite: the shipped scenarios on the media it makes, all
 * passing. Only the track switch is left out: no file has two audio tracks. */
TEST_F (Launcher, TheShippedSuitePassesClean)
{
  /* the tests play in real time and use little of a core: more at once than cores */
  ToolRun r = run ({ "--suite", "default", "-j", "6", "--timeout", "60", "-o", "logs", "--json", "default.json" });
  EXPECT_EQ (r.status, 0) << r.out << r.err;
  auto outcomes = read_json (dir_ + "/default.json");
  for (const auto &[name, o] : outcomes)
    EXPECT_EQ (o.verdict, "passed") << name << ": " << o.reason << "\n" << read_file (o.log);

  // The expected names are taken from the directory of shipped scenarios, so a scenario added
  // there is covered without a change here.
  std::string shipped = std::string (TVX_LAUNCHER_TEST_SRCDIR) + "/validate/data/scenarios";
  GDir *d = g_dir_open (shipped.c_str (), 0, nullptr);
  ASSERT_TRUE (d) << shipped;
  int scenarios = 0;
  size_t expected = 0;
  while (const char *n = g_dir_read_name (d)) {
    std::string name (n);
    if (!g_str_has_suffix (n, ".scenario"))
      continue;
    scenarios++;
    // "x.scenario" becomes "x", the form used in the test names, as in default.x.av.tvxm.
    name.resize (name.size () - strlen (".scenario"));
    /* switching audio tracks needs the file with two */
    bool switching = name == "switch_audio_track";
    for (const char *media : { "av", "video", "audio" }) {
      // The track switch is wanted on "av" alone, the other scenarios on all three files. Eight
      // scenarios with the switch among them would give 7 * 3 + 1 = 22 tests.
      bool wanted = !switching || strcmp (media, "av") == 0;
      expected += wanted;
      // Checks presence and absence alike. count() adds no entry, unlike operator[], so the size
      // compared at the end stays true.
      EXPECT_EQ (outcomes.count ("default." + name + "." + media + ".tvxm"), wanted ? 1u : 0u) << name << " on " << media;
    }
  }
  g_dir_close (d);
  // Guards against a wrong or empty directory, where the loop would check nothing.
  EXPECT_GE (scenarios, 8);
  // Every wanted pair was looked up above, so equal sizes mean that no other test was run.
  EXPECT_EQ (outcomes.size (), expected);
}

} // namespace
