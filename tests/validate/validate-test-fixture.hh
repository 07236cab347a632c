/* What the validation tests share: issue ids from their text, a file's
 * content (with the tool runs), the environment a suite starts from, the library started with
 * its first runner, and the file the library prints to with what was
 * printed since the last look. */
#pragma once

#include "support/tvx-tool-run.hh"

#include <tvx/validate/tvx-validate-report.h>
#include <tvx/validate/tvx-validate-runner.h>
#include <tvx/validate/validate.h>
#include <tvx/tvx-glue.hh>
#include <tvx/tvx-init.h>

#include <glib/gstdio.h>

#include <algorithm>
#include <initializer_list>
#include <string>

namespace vtest {

inline TvxValidateIssueId
id_of (const char *text)
{
  return g_quark_from_string (text);
}

using ::read_file;

inline void
unset_env (std::initializer_list<const char *> names)
{
  for (const char *name : names)
    g_unsetenv (name);
}

/* Starts the framework (with no plug-in directories of the machine) and the
 * library, and takes the first runner: no other runner may be made once
 * elements exist, so a suite keeps this one for all its tests. */
inline tvx::RefPtr<TvxValidateRunner>
start_library ()
{
  g_setenv ("TVX_PLUGIN_SYSTEM_PATH", "", TRUE);
  g_unsetenv ("TVX_PLUGIN_PATH");
  tvx_init (nullptr, nullptr);
  tvx_validate_init ();
  return tvx::take_ref (tvx_validate_runner_new ());
}

/* A scratch directory holding "out.log", which TVX_VALIDATE_FILE names from
 * open () to close (): a suite opens it before the library starts, marks
 * the start of each test and reads what the test printed. */
class OutputFile {
public:
  void open (const char *prefix)
  {
    tvx::CharPtr dir (g_dir_make_tmp ((std::string (prefix) + "-XXXXXX").c_str (), nullptr));
    dir_ = dir.get ();
    path_ = dir_ + "/out.log";
    g_setenv ("TVX_VALIDATE_FILE", path_.c_str (), TRUE);
  }

  /* removes the file and the directory, which must hold nothing else then */
  void close ()
  {
    g_unsetenv ("TVX_VALIDATE_FILE");
    g_unlink (path_.c_str ());
    g_rmdir (dir_.c_str ());
  }

  /* what was printed before now is not the next test's */
  void mark () { seen_ = read_file (path_).size (); }

  /* what was printed since the last mark or read */
  std::string fresh ()
  {
    std::string all = read_file (path_);
    std::string text = all.substr (std::min (seen_, all.size ()));
    seen_ = all.size ();
    return text;
  }

  const std::string &dir () const { return dir_; }
  const std::string &path () const { return path_; }

private:
  std::string dir_, path_;
  size_t seen_ = 0;
};

} // namespace vtest
