/* The command-line tools, run as a user runs them: tvx-launch-1.0 runs a
 * pipeline to EOS, reports an element's error, prints property changes and
 * messages when asked, turns an interrupt into EOS with -e, and refuses a bad
 * description in one line with a failing exit status; tvx-inspect-1.0
 * lists plug-ins and features, describes an element factory and a plug-in,
 * and refuses an unknown name. */
#include <gtest/gtest.h>
#include "support/tvx-tool-run.hh"
#include <glib.h>
#include <glib/gstdio.h>

#include <algorithm>

#include <csignal>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

#if defined(__SANITIZE_THREAD__)
// GCC defines __SANITIZE_THREAD__ under -fsanitize=thread. The flag is a constant, so both
// versions of the resend branch in LaunchInterruptSendsEos compile and only its condition differs.
constexpr bool resend_unanswered_interrupts = true;
#else
constexpr bool resend_unanswered_interrupts = false;
#endif

// Shared ground of the tool tests: SetUp finds the build directory, environment() confines a tool
// to one plug-in directory, and run() puts both together and returns exit status, stdout and
// stderr. Tests that need a live process, such as the interrupt test, call environment() and spawn
// the tool themselves.
class ToolsTest : public testing::Test {
protected:
  // GTEST_SKIP returns from SetUp at the first missing tool, and googletest then leaves the test
  // body out, so a build without the tools shows skips, not failures.
  void SetUp () override
  {
    builddir_ = tool_build_dir ();
    for (const char *tool : { "tvx-launch-1.0", "tvx-inspect-1.0" }) {
      std::string path = builddir_ + "/tavrix/tools/" + tool;
      if (!g_file_test (path.c_str (), G_FILE_TEST_IS_EXECUTABLE))
        GTEST_SKIP () << path << " is not built";
    }
  }

  /* The environment of a tool: the plug-ins of one test directory only. */
  gchar **environment (const char *plugins)
  {
    // The caller owns the array and frees it with g_strfreev. Each g_environ call takes the old
    // array and may return another, so the result has to be stored back every time.
    gchar **envp = g_get_environ ();
    envp = g_environ_setenv (envp, "TVX_PLUGIN_SYSTEM_PATH", "", TRUE);
    envp = g_environ_setenv (envp, "TVX_PLUGIN_PATH", (builddir_ + "/tests/" + plugins).c_str (), TRUE);
    // A dump directory inherited from the developer's shell would make every run write dot files
    // there. run() sets the variable again only for a test that passes dump_dir.
    envp = g_environ_unsetenv (envp, "TVX_DEBUG_DUMP_DOT_DIR");
    return envp;
  }

  /* Runs a tool with the test plug-in directory as the only plug-ins. */
  ToolRun run (const char *tool, std::vector<std::string> args, const char *plugins = "plugins",
               const char *dump_dir = nullptr)
  {
    // args is a copy, so the program path can go in front as argv[0] without touching the caller's
    // vector or the static case table.
    args.insert (args.begin (), builddir_ + "/tavrix/tools/" + tool);
    gchar **envp = environment (plugins);
    if (dump_dir)
      envp = g_environ_setenv (envp, "TVX_DEBUG_DUMP_DOT_DIR", dump_dir, TRUE);
    // Ownership is taken only after the last g_environ_setenv, which may have moved the array. The
    // raw envp stays valid during run_tool because owned is destroyed after the call.
    tvx::StrvPtr owned (envp);
    return run_tool (args, envp);
  }

  std::string builddir_;
};

// Each word is its own argument, as a shell would split the line. The output is compared whole, so
// extra text on stdout fails as well.
TEST_F (ToolsTest, LaunchRefusesBadDescriptions)
{
  // The offset in the second case counts in the arguments joined by spaces: "tvxtestsrc" is 10
  // characters, the space is at 10, the "!" at 11, so 12 is the end of the text, where an element
  // was expected.
  static const struct {
    std::vector<std::string> args;
    const char *out;
  } cases[] = {
    { { "nosuchelement" }, "ERROR: pipeline could not be constructed: no element \"nosuchelement\".\n" },
    { { "tvxtestsrc", "!" }, "ERROR: pipeline could not be constructed: syntax error at offset 12: a link "
                             "needs an element after it.\n" },
    /* the registry test plug-in's factories make plain objects */
    { { "tvxtestsrc", "!", "tvxtestsink" },
      "ERROR: pipeline could not be constructed: factory \"tvxtestsrc\" does not make elements.\n" },
  };
  for (const auto &c : cases) {
    ToolRun r = run ("tvx-launch-1.0", c.args);
    EXPECT_NE (r.status, 0) << r.out;
    EXPECT_EQ (r.out, c.out);
    // The first newline is also the last character, which proves a single line. Empty output would
    // satisfy this by wraparound of size() - 1, but the comparison above has already excluded it.
    EXPECT_EQ (r.out.find ('\n'), r.out.size () - 1) << r.out;
  }
  // With no description the usage text is expected on stderr, unlike the refusals above, which are
  // read from stdout.
  ToolRun usage = run ("tvx-launch-1.0", {});
  EXPECT_NE (usage.status, 0);
  EXPECT_NE (usage.err.find ("Usage: tvx-launch-1.0"), std::string::npos);
}

/* The lines of a run, with the varying execution time replaced by "T". */
std::string
without_time (const std::string &out)
{
  // Turns for example "ended after 0:00:01.234567890" into "ended after T". A time in another
  // layout is left alone and so fails the exact comparison in LaunchRunsToEos.
  std::string s = std::regex_replace (out, std::regex ("ended after [0-9]+:[0-9]{2}:[0-9]{2}\\.[0-9]{9}"),
                                      "ended after T");
  /* and the clock's name, which is the clock module's */
  return std::regex_replace (s, std::regex ("New clock: [^\n]+\n"), "New clock: C\n");
}

TEST_F (ToolsTest, LaunchRunsToEos)
{
  ToolRun r = run ("tvx-launch-1.0", { "ltsrc", "num-buffers=5", "!", "ltsink" }, "plugins-launch");
  EXPECT_EQ (r.status, 0) << r.out << r.err;
  // Comparing the complete output also fixes the order of the state changes, the clock line and
  // the EOS line.
  EXPECT_EQ (without_time (r.out), "Setting pipeline to PAUSED ...\n"
                                   "Pipeline is PREROLLED ...\n"
                                   "Setting pipeline to PLAYING ...\n"
                                   "New clock: C\n"
                                   "Got EOS from element \"pipeline0\".\n"
                                   "Execution ended after T\n"
                                   "Setting pipeline to NULL ...\n"
                                   "Freeing pipeline ...\n");
  EXPECT_TRUE (r.err.empty ()) << r.err;

  // No num-buffers is given here; ltsrc still ends by itself because its default is 3, as the
  // inspect test below shows.
  ToolRun quiet = run ("tvx-launch-1.0", { "-q", "ltsrc", "!", "ltsink" }, "plugins-launch");
  EXPECT_EQ (quiet.status, 0);
  EXPECT_EQ (quiet.out, "");
}

TEST_F (ToolsTest, LaunchDumpsEachStateWhenAsked)
{
  gchar *dir = g_dir_make_tmp ("tvx-launch-dot-XXXXXX", nullptr);
  ASSERT_NE (dir, nullptr);
  ToolRun r = run ("tvx-launch-1.0", { "-q", "ltsrc", "!", "ltsink" }, "plugins-launch", dir);
  EXPECT_EQ (r.status, 0) << r.out << r.err;
  std::vector<std::string> names;
  GDir *d = g_dir_open (dir, 0, nullptr);
  ASSERT_NE (d, nullptr);
  // The returned name belongs to the GDir and may be overwritten by the next read, so it is copied
  // into names within the turn.
  while (const char *n = g_dir_read_name (d)) {
    // Drops the leading time stamp: "0.00.00.012345678-tvx-launch.NULL_READY.dot" becomes
    // "tvx-launch.NULL_READY.dot".
    names.emplace_back (std::regex_replace (n, std::regex ("^[0-9]+\\.[0-9]{2}\\.[0-9]{2}\\.[0-9]{9}-"), ""));
    gchar *path = g_build_filename (dir, n, nullptr);
    g_remove (path);
    g_free (path);
  }
  g_dir_close (d);
  // Works only on an empty directory, which is why the loop deletes each dump after noting its
  // name.
  g_rmdir (dir);
  g_free (dir);
  // Directory order is unspecified. After sorting, the names stand alphabetically, so
  // PAUSED_PLAYING comes before READY_PAUSED although that change happens later.
  std::sort (names.begin (), names.end ());
  EXPECT_EQ (names, (std::vector<std::string>{ "tvx-launch.NULL_READY.dot", "tvx-launch.PAUSED_PLAYING.dot",
                                               "tvx-launch.READY_PAUSED.dot" }));
}

TEST_F (ToolsTest, LaunchReportsElementErrors)
{
  ToolRun r = run ("tvx-launch-1.0", { "ltsrc", "fail=true", "!", "ltsink" }, "plugins-launch");
  // Status 1 is the value for an element error; an interrupt without -e gives 2, so scripts can
  // tell them apart.
  EXPECT_EQ (r.status, 1);
  EXPECT_NE (r.out.find ("ERROR: from element /pipeline0/ltsrc0: the test source failed on purpose\n"
                         "Additional debug info:\n"),
             std::string::npos)
      << r.out;
  // Looked for apart from the block above, because the debug text before this ending is not pinned
  // down.
  EXPECT_NE (r.out.find ("asked to by \"fail\"\n"), std::string::npos) << r.out;
  EXPECT_EQ (r.out.find ("Got EOS"), std::string::npos) << r.out;
  EXPECT_NE (r.out.find ("Setting pipeline to NULL ...\nFreeing pipeline ...\n"), std::string::npos) << r.out;
}

TEST_F (ToolsTest, LaunchVerboseAndMessages)
{
  ToolRun v = run ("tvx-launch-1.0", { "-v", "ltsrc", "num-buffers=1", "!", "ltsink" }, "plugins-launch");
  EXPECT_EQ (v.status, 0);
  EXPECT_NE (v.out.find ("/pipeline0/ltsrc0.src: caps = application/x-test\n"), std::string::npos) << v.out;
  EXPECT_NE (v.out.find ("/pipeline0/ltsink0.sink: caps = application/x-test\n"), std::string::npos) << v.out;

  ToolRun m = run ("tvx-launch-1.0", { "-m", "ltsrc", "num-buffers=1", "!", "ltsink" }, "plugins-launch");
  EXPECT_EQ (m.status, 0);
  // How many messages precede EOS can vary, so the number is a pattern; the pipeline name and the
  // text are exact.
  EXPECT_TRUE (std::regex_search (m.out, std::regex ("Got message #[0-9]+ from element \"pipeline0\" \\(eos\\): "
                                                     "no message details\n")))
      << m.out;
  // Numbering starts at 1 and the first message is a state change, but which element posts it
  // first is left open.
  EXPECT_TRUE (std::regex_search (m.out, std::regex ("Got message #1 from element \"[a-z0-9]+\" "
                                                     "\\(state-changed\\): state-changed, ")))
      << m.out;
}

// Runs an endless pipeline twice, with and without -e, and interrupts it once it plays. It needs
// the process while it is running, so it spawns the tool directly instead of using run().
TEST_F (ToolsTest, LaunchInterruptSendsEos)
{
  std::string path = builddir_ + "/tavrix/tools/tvx-launch-1.0";
  for (bool eos : { true, false }) {
    // Holds borrowed pointers: path lives outside the loop and the others are literals. The
    // closing nullptr is what ends the list for g_spawn.
    std::vector<const char *> argv{ path.c_str () };
    if (eos)
      argv.push_back ("-e");
    for (const char *a : { "ltsrc", "endless=true", "!", "ltsink" })
      argv.push_back (a);
    argv.push_back (nullptr);
    gchar **envp = environment ("plugins-launch");
    GPid pid;
    gint out_fd;
    GError *error = nullptr;
    // Without G_SPAWN_DO_NOT_REAP_CHILD GLib would not leave the child for waitpid below, and the
    // exit status would be lost. Only stdout is piped; stderr goes to the test's own.
    ASSERT_TRUE (g_spawn_async_with_pipes (nullptr, const_cast<gchar **> (argv.data ()), envp,
                                           G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid, nullptr, &out_fd,
                                           nullptr, &error))
        << (error ? error->message : "");
    g_strfreev (envp);
    /* Interrupt once the pipeline plays, then read the rest. The tool
     * answers an interrupt at once with its first line below. Under
     * ThreadSanitizer, whose runtime takes over the delivery of signals, an
     * interrupt now and then goes unanswered while a second one is answered
     * (never seen in other builds): there the interrupt is sent again after
     * a grace period without an answer. Elsewhere one interrupt must do. A
     * tool that never ends fails the test at the deadline, not by hanging. */
    const char *answer = eos ? "EOS on shutdown enabled -- Forcing EOS on the pipeline\n" : "handling interrupt.\n";
    const gint64 deadline = g_get_monotonic_time () + 60 * G_USEC_PER_SEC;
    const gint64 grace = 10 * G_USEC_PER_SEC;
    std::string out;
    int sent = 0;
    gint64 sent_at = 0;
    bool ended = false;
    char buf[512];
    while (g_get_monotonic_time () < deadline) {
      gint64 now = g_get_monotonic_time ();
      // Counts from the last interrupt sent: if the first went out at 2 s and no answer line has
      // come by 12 s, another follows.
      if (resend_unanswered_interrupts && sent > 0 && out.find (answer) == std::string::npos &&
          now - sent_at >= grace) {
        kill (pid, SIGINT);
        sent++;
        sent_at = now;
      }
      // The 100 ms limit brings a silent tool back to the deadline check. A timeout and a failed
      // poll, such as one broken by a signal, both just try again.
      struct pollfd ready = { out_fd, POLLIN, 0 };
      if (poll (&ready, 1, 100) <= 0)
        continue;
      // Does not block after a successful poll: it returns what is there, or 0 once the tool has
      // closed its end, which normally means it exited.
      ssize_t n = read (out_fd, buf, sizeof buf);
      if (n <= 0) {
        ended = true;
        break;
      }
      out.append (buf, static_cast<size_t> (n));
      // Searches all the output so far, since a line can be split over two reads. The sent == 0
      // test keeps later reads from interrupting again.
      if (sent == 0 && out.find ("Setting pipeline to PLAYING ...\n") != std::string::npos) {
        kill (pid, SIGINT);
        sent = 1;
        sent_at = g_get_monotonic_time ();
      }
    }
    if (!ended) {
      // A tool that is still running would make waitpid below wait for good.
      kill (pid, SIGKILL);
      ADD_FAILURE () << "tvx-launch-1.0 " << (eos ? "-e " : "") << "did not end after " << sent
                     << " interrupt(s):\n" << out;
    }
    close (out_fd);
    int wait_status = 0;
    waitpid (pid, &wait_status, 0);
    g_spawn_close_pid (pid);
    // The failure is already recorded. Going on would trip the fatal WIFEXITED check on the killed
    // child and skip the run without -e.
    if (!ended)
      continue;
    // False if SIGINT itself ended the process, so this shows that the tool caught the signal and
    // exited on its own.
    ASSERT_TRUE (WIFEXITED (wait_status));
    if (eos) {
      EXPECT_EQ (WEXITSTATUS (wait_status), 0) << out;
      // npos is the largest size_t, so the order check alone would pass with the "Got EOS" line
      // absent; both positions are checked first.
      size_t forced = out.find ("EOS on shutdown enabled -- Forcing EOS on the pipeline\n");
      size_t got = out.find ("Got EOS from element \"pipeline0\".\n");
      EXPECT_NE (forced, std::string::npos) << out;
      EXPECT_NE (got, std::string::npos) << out;
      EXPECT_LT (forced, got) << out;
    } else {
      EXPECT_EQ (WEXITSTATUS (wait_status), 2) << out;
      EXPECT_NE (out.find ("Interrupt: Stopping pipeline ...\n"), std::string::npos) << out;
      EXPECT_EQ (out.find ("Got EOS"), std::string::npos) << out;
    }
    EXPECT_NE (out.find ("Freeing pipeline ...\n"), std::string::npos) << out;
  }
}

TEST_F (ToolsTest, InspectListsPluginsAndFeatures)
{
  ToolRun r = run ("tvx-inspect-1.0", {});
  EXPECT_EQ (r.status, 0) << r.err;
  EXPECT_NE (r.out.find ("tvxtest:  tvxtestsrc: tvxtestsrc\n"), std::string::npos) << r.out;
  EXPECT_NE (r.out.find ("tvxtest:  testtracer: tracer\n"), std::string::npos) << r.out;
  /* the total agrees with the listing: one line per feature, "plugin:  feature: ..." */
  std::set<std::string> plugins;
  int features = 0;
  std::istringstream lines (r.out);
  for (std::string line; std::getline (lines, line);) {
    // In "tvxtest:  tvxtestsrc: tvxtestsrc" sep is 7 and the second search starts at 10, past the
    // colon and two spaces. The "Total count: " line has one space after its colon and is passed
    // over.
    size_t sep = line.find (":  ");
    if (sep == std::string::npos || line.find (": ", sep + 3) == std::string::npos)
      continue;
    plugins.insert (line.substr (0, sep));
    features++;
  }
  EXPECT_GE (features, 19);
  /* plug-ins without features are counted but list nothing */
  std::smatch m;
  ASSERT_TRUE (std::regex_search (r.out, m, std::regex ("Total count: ([0-9]+) plugins, ([0-9]+) features\n")))
      << r.out;
  // The total may exceed the names collected, for the reason above, but the feature count must
  // match exactly.
  EXPECT_GE (std::stoul (m[1].str ()), plugins.size ());
  EXPECT_EQ (std::stoi (m[2].str ()), features);
}

TEST_F (ToolsTest, InspectDescribesElementAndPlugin)
{
  ToolRun r = run ("tvx-inspect-1.0", { "tvxtestdec" });
  EXPECT_EQ (r.status, 0) << r.err;
  // Each fragment is searched for on its own, so other lines and another order are accepted, while
  // the column spacing inside a fragment must match.
  for (const char *line : { "  Rank                     secondary (128)\n",
                            "  Klass                    Codec/Decoder/Video\n",
                            "  Author                   Test Author\n", "  Name                     tvxtest\n",
                            "  Version                  1.2.3\n", "  SINK caps:\n      video/x-tvxtoy\n",
                            "  SRC caps:\n      video/x-raw\n", "  name                : " })
    EXPECT_NE (r.out.find (line), std::string::npos) << line << "\n" << r.out;
  EXPECT_TRUE (r.err.empty ()) << r.err;

  ToolRun e = run ("tvx-inspect-1.0", { "ltsrc" }, "plugins-launch");
  EXPECT_EQ (e.status, 0) << e.err;
  for (const char *text : { "  Long-name                Launch test source\n",
                            "             +----TvxElement\n                   +----LtSrc\n",
                            "  SRC template: 'src'\n    Availability: Always\n    Capabilities:\n"
                            "      application/x-test\n",
                            "  SRC: 'src'\n    Pad Template: 'src'\n",
                            "  num-buffers         : Buffers before EOS\n"
                            "                        flags: readable, writable\n"
                            "                        Integer. Range: 0 - 2147483647 Default: 3\n",
                            "  \"pad-added\" :  void user_function (TvxElement * object, TvxPad * arg0, "
                            "gpointer user_data);\n" })
    EXPECT_NE (e.out.find (text), std::string::npos) << text << "\n" << e.out;

  // The same argument takes an element or a plug-in name; "tvxtest" is the plug-in that held
  // tvxtestdec above.
  ToolRun p = run ("tvx-inspect-1.0", { "tvxtest" });
  EXPECT_EQ (p.status, 0);
  EXPECT_NE (p.out.find ("  Description              Test elements and tracer\n"), std::string::npos) << p.out;
  EXPECT_NE (p.out.find ("  6 features\n"), std::string::npos) << p.out;
}

TEST_F (ToolsTest, InspectRefusesUnknownNames)
{
  ToolRun r = run ("tvx-inspect-1.0", { "nosuch" });
  EXPECT_NE (r.status, 0);
  // The refusal is expected on stdout, as the whole output.
  EXPECT_EQ (r.out, "No such element or plugin 'nosuch'\n");
}

} // namespace
