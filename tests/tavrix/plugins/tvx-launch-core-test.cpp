/* tvx-launch-1.0 with the core elements, from the build tree and from an
 * installed tree (no plug-in path: the core elements are built in), and
 * the one-line errors for a missing element, a bad property value or a link
 * that cannot be made. */
#include <gtest/gtest.h>
#include <glib.h>
#include <glib/gstdio.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Outcome {
  int status = -1;
  std::string out, err;
};

Outcome
run (const std::vector<std::string> &argv, const std::vector<std::string> &extra_env = {})
{
  std::vector<gchar *> args;
  for (const auto &a : argv)
    args.push_back (const_cast<gchar *> (a.c_str ()));
  args.push_back (nullptr);
  gchar **env = g_get_environ ();
  env = g_environ_unsetenv (env, "TVX_PLUGIN_SYSTEM_PATH");
  env = g_environ_unsetenv (env, "TVX_PLUGIN_PATH");
  env = g_environ_unsetenv (env, "TVX_TRACERS");
  for (const auto &e : extra_env) {
    auto eq = e.find ('=');
    env = g_environ_setenv (env, e.substr (0, eq).c_str (), e.substr (eq + 1).c_str (), TRUE);
  }
  Outcome r;
  gchar *out = nullptr, *err = nullptr;
  GError *error = nullptr;
  gint status = 0;
  if (g_spawn_sync (nullptr, args.data (), env, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, &err, &status, &error)) {
    r.status = status;
    r.out = out ? out : "";
    r.err = err ? err : "";
  } else {
    r.err = error->message;
    g_error_free (error);
  }
  g_free (out);
  g_free (err);
  g_strfreev (env);
  return r;
}

std::string
build_dir ()
{
  if (const char *d = g_getenv ("TVX_TEST_BUILDDIR"))
    return d;
  /* the test program lives in <build>/tests */
  std::string dir = ".";
  if (gchar *exe = g_file_read_link ("/proc/self/exe", nullptr)) {
    gchar *tests = g_path_get_dirname (exe);
    gchar *build = g_path_get_dirname (tests);
    dir = build;
    g_free (build);
    g_free (tests);
    g_free (exe);
  }
  return dir;
}

std::string
launch_tool ()
{
  return build_dir () + "/tavrix/tools/tvx-launch-1.0";
}

/* Whether the build tree was configured with `option` (e.g. "TVX_TSAN:BOOL=ON"). */
bool
configured_with (const char *option)
{
  gchar *cache = nullptr;
  std::string path = build_dir () + "/CMakeCache.txt";
  if (!g_file_get_contents (path.c_str (), &cache, nullptr, nullptr))
    return false;
  bool found = strstr (cache, option) != nullptr;
  g_free (cache);
  return found;
}

const char *kPipeline = "fakesrc num-buffers=1000 ! queue ! identity ! fakesink";

TEST (LaunchCore, RunsToEosFromTheBuildTree)
{
  if (!g_file_test (launch_tool ().c_str (), G_FILE_TEST_IS_EXECUTABLE))
    GTEST_SKIP () << "no " << launch_tool ();
  /* the system plug-in directory is pointed at an empty one: nothing
   * installed on this machine may take part */
  gchar *empty = g_dir_make_tmp ("tvx-empty-XXXXXX", nullptr);
  Outcome r = run ({ launch_tool (), kPipeline }, { std::string ("TVX_PLUGIN_SYSTEM_PATH=") + empty });
  g_rmdir (empty);
  g_free (empty);
  EXPECT_EQ (r.status, 0) << r.out << r.err;
  EXPECT_NE (r.out.find ("Got EOS"), std::string::npos) << r.out;
}

TEST (LaunchCore, ErrorsNameWhatFailed)
{
  if (!g_file_test (launch_tool ().c_str (), G_FILE_TEST_IS_EXECUTABLE))
    GTEST_SKIP () << "no " << launch_tool ();
  struct Case {
    const char *description;
    const char *names; /* what the error line must mention */
  } cases[] = {
    { "fakesrc ! nosuchelement ! fakesink", "nosuchelement" },
    { "fakesrc num-buffers=lots ! fakesink", "num-buffers" },
    { "fakesrc sizetype=huge ! fakesink", "sizetype" },
    { "fakesrc nosuchprop=1 ! fakesink", "nosuchprop" },
    { "fakesrc ! fakesink ! fakesink", "fakesink" },
    { "fakesrc ! fakevideosink ! fakesink", "fakevideosink" },
  };
  gchar *empty = g_dir_make_tmp ("tvx-empty-XXXXXX", nullptr);
  for (const Case &c : cases) {
    SCOPED_TRACE (c.description);
    Outcome r = run ({ launch_tool (), c.description }, { std::string ("TVX_PLUGIN_SYSTEM_PATH=") + empty });
    EXPECT_NE (r.status, 0);
    std::string all = r.out + r.err;
    auto pos = all.find ("ERROR");
    ASSERT_NE (pos, std::string::npos) << all;
    std::string line = all.substr (pos, all.find ('\n', pos) - pos);
    EXPECT_NE (line.find (c.names), std::string::npos) << line;
  }
  g_rmdir (empty);
  g_free (empty);
}

TEST (LaunchCore, RunsToEosFromAnInstalledTree)
{
  if (!g_file_test (launch_tool ().c_str (), G_FILE_TEST_IS_EXECUTABLE))
    GTEST_SKIP () << "no " << launch_tool ();
  /* sanitizer builds build only what they test: nothing to install */
  if (configured_with ("TVX_SANITIZE:BOOL=ON") || configured_with ("TVX_TSAN:BOOL=ON"))
    GTEST_SKIP () << "sanitizer build";
  std::unique_ptr<gchar, decltype (&g_free)> prefix_dir (g_dir_make_tmp ("tvx-prefix-XXXXXX", nullptr), g_free);
  ASSERT_TRUE (prefix_dir);
  const gchar *prefix = prefix_dir.get ();
  Outcome install = run ({ "cmake", "--install", build_dir (), "--prefix", prefix });
  ASSERT_EQ (install.status, 0) << install.out << install.err;
  std::string bin = std::string (prefix) + "/bin/tvx-launch-1.0";
  ASSERT_TRUE (g_file_test (bin.c_str (), G_FILE_TEST_IS_EXECUTABLE)) << bin;
  std::string libdir = std::string (prefix) + "/lib";
  if (!g_file_test (libdir.c_str (), G_FILE_TEST_IS_DIR))
    libdir = std::string (prefix) + "/lib64";
  /* the installed library's own plug-in directory, no plug-in variables */
  Outcome r = run ({ bin, kPipeline }, { "LD_LIBRARY_PATH=" + libdir });
  EXPECT_EQ (r.status, 0) << r.out << r.err;
  EXPECT_NE (r.out.find ("Got EOS"), std::string::npos) << r.out;
  Outcome rm = run ({ "rm", "-rf", prefix });
  EXPECT_EQ (rm.status, 0);
}

} // namespace
