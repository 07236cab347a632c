/* The command-line tools, run as a user runs them: tvx-launch-1.0 refuses a
 * bad description in one line with a failing exit status; tvx-inspect-1.0
 * lists plug-ins and features, describes an element factory and a plug-in,
 * and refuses an unknown name. */
#include <gtest/gtest.h>
#include <glib.h>

#include <string>
#include <vector>

namespace {

struct ToolRun {
  std::string out, err;
  int status = -1;
};

class ToolsTest : public testing::Test {
protected:
  void SetUp () override
  {
    /* the test program lives in <build>/tests */
    if (const char *build = g_getenv ("TVX_TEST_BUILDDIR")) {
      builddir_ = build;
    } else if (gchar *exe = g_file_read_link ("/proc/self/exe", nullptr)) {
      gchar *tests = g_path_get_dirname (exe);
      gchar *build_dir = g_path_get_dirname (tests);
      builddir_ = build_dir;
      g_free (build_dir);
      g_free (tests);
      g_free (exe);
    } else {
      GTEST_SKIP () << "no build directory known";
    }
    for (const char *tool : { "tvx-launch-1.0", "tvx-inspect-1.0" }) {
      std::string path = builddir_ + "/tavrix/tools/" + tool;
      if (!g_file_test (path.c_str (), G_FILE_TEST_IS_EXECUTABLE))
        GTEST_SKIP () << path << " is not built";
    }
  }

  /* Runs a tool with the test plug-in directory as the only plug-ins. */
  ToolRun run (const char *tool, std::vector<std::string> args)
  {
    std::string path = builddir_ + "/tavrix/tools/" + tool;
    std::vector<char *> argv{ const_cast<char *> (path.c_str ()) };
    for (auto &a : args)
      argv.push_back (const_cast<char *> (a.c_str ()));
    argv.push_back (nullptr);
    gchar **envp = g_get_environ ();
    envp = g_environ_setenv (envp, "TVX_PLUGIN_SYSTEM_PATH", "", TRUE);
    envp = g_environ_setenv (envp, "TVX_PLUGIN_PATH", (builddir_ + "/tests/plugins").c_str (), TRUE);
    envp = g_environ_unsetenv (envp, "TVX_DEBUG_DUMP_DOT_DIR");
    gchar *out = nullptr, *err = nullptr;
    gint wait_status = 0;
    GError *error = nullptr;
    ToolRun r;
    bool ok = g_spawn_sync (nullptr, argv.data (), envp, G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err,
                            &wait_status, &error);
    g_strfreev (envp);
    EXPECT_TRUE (ok) << (error ? error->message : "");
    if (error)
      g_error_free (error);
    r.out = out ? out : "";
    r.err = err ? err : "";
    g_free (out);
    g_free (err);
    r.status = WIFEXITED (wait_status) ? WEXITSTATUS (wait_status) : -1;
    return r;
  }

  std::string builddir_;
};

TEST_F (ToolsTest, LaunchRefusesBadDescriptions)
{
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
    EXPECT_EQ (r.out.find ('\n'), r.out.size () - 1) << r.out;
  }
  ToolRun usage = run ("tvx-launch-1.0", {});
  EXPECT_NE (usage.status, 0);
  EXPECT_NE (usage.err.find ("Usage: tvx-launch-1.0"), std::string::npos);
}

TEST_F (ToolsTest, InspectListsPluginsAndFeatures)
{
  ToolRun r = run ("tvx-inspect-1.0", {});
  EXPECT_EQ (r.status, 0) << r.err;
  EXPECT_NE (r.out.find ("tvxtest:  tvxtestsrc: tvxtestsrc\n"), std::string::npos) << r.out;
  EXPECT_NE (r.out.find ("tvxtest:  testtracer: tracer\n"), std::string::npos) << r.out;
  EXPECT_NE (r.out.find ("Total count: 1 plugin, 6 features\n"), std::string::npos) << r.out;
}

TEST_F (ToolsTest, InspectDescribesElementAndPlugin)
{
  ToolRun r = run ("tvx-inspect-1.0", { "tvxtestdec" });
  EXPECT_EQ (r.status, 0) << r.err;
  for (const char *line : { "  Rank                     secondary (128)\n",
                            "  Klass                    Codec/Decoder/Video\n",
                            "  Author                   Test Author\n", "  Name                     tvxtest\n",
                            "  Version                  1.2.3\n", "  SINK caps:\n      video/x-tvxtoy\n",
                            "  SRC caps:\n      video/x-raw\n", "  name                : " })
    EXPECT_NE (r.out.find (line), std::string::npos) << line << "\n" << r.out;
  EXPECT_TRUE (r.err.empty ()) << r.err;

  ToolRun p = run ("tvx-inspect-1.0", { "tvxtest" });
  EXPECT_EQ (p.status, 0);
  EXPECT_NE (p.out.find ("  Description              Test elements and tracer\n"), std::string::npos) << p.out;
  EXPECT_NE (p.out.find ("  6 features\n"), std::string::npos) << p.out;
}

TEST_F (ToolsTest, InspectRefusesUnknownNames)
{
  ToolRun r = run ("tvx-inspect-1.0", { "nosuch" });
  EXPECT_NE (r.status, 0);
  EXPECT_EQ (r.out, "No such element or plugin 'nosuch'\n");
}

} // namespace
