/* The library's own plug-ins: the directory the library was loaded from,
 * and the plug-in registry of the library, separate from the framework's
 * default one, filled from TVX_VALIDATE_PLUGIN_PATH or the two default
 * plug-in directories. */
#include "validate-private.hh"
#include "tvx-validate-runner-private.hh"

#include <tvx/tvx-glue.hh>

#include <dlfcn.h>

#include <mutex>
#include <string>

using namespace tvx::validate;

namespace tvx::validate {

// Climbs from the file's directory towards the root and stops at the first matching directory
// name. For "/opt/x/lib/sub/libv.so" it tests "sub", then "lib", and returns "/opt/x". For
// "/a/b/libv.so" nothing matches, so the parent of "/a/b", "/a", is returned. The caller frees the
// result with g_free.
char *
prefix_from_library_path (const char *path) noexcept
{
  g_return_val_if_fail (path != NULL, nullptr);
  tvx::CharPtr dir (g_path_get_dirname (path));
  // Stops at a one-character path, "/" or ".", which g_path_get_dirname would return unchanged for
  // ever.
  for (std::string d = dir.get (); d.size () > 1;) {
    tvx::CharPtr base (g_path_get_basename (d.c_str ()));
    tvx::CharPtr parent (g_path_get_dirname (d.c_str ()));
    if (g_str_equal (base.get (), "lib") || g_str_equal (base.get (), "lib64") || g_str_equal (base.get (), "bin"))
      return parent.release ();
    d = parent.get ();
  }
  return g_path_get_dirname (dir.get ());
}

} // namespace tvx::validate

namespace {

std::mutex registry_mutex;
TvxRegistry *registry = nullptr;

char *prefix = nullptr;

/* Recorded when the library is loaded. */
__attribute__ ((constructor)) void
record_module () noexcept
{
  Dl_info info;
  // When the loader cannot name the file, prefix stays NULL and load_plugins leaves out the
  // library's own directory.
  if (!dladdr (reinterpret_cast<void *> (&record_module), &info) || !info.dli_fname)
    return;
  tvx::CharPtr path (g_canonicalize_filename (info.dli_fname, nullptr));
  prefix = prefix_from_library_path (path.get ());
}

__attribute__ ((destructor)) void
forget_module () noexcept
{
  g_free (prefix);
  prefix = nullptr;
}

// Creates the registry on first use, whereas plugin_registry only reads the pointer and may return
// NULL.
TvxRegistry *
get_registry () noexcept
{
  std::lock_guard guard (registry_mutex);
  if (!registry)
    registry = tvx_registry_new ();
  return registry;
}

} // namespace

namespace tvx::validate {

const char *
library_prefix () noexcept
{
  return prefix;
}

TvxRegistry *
plugin_registry () noexcept
{
  std::lock_guard guard (registry_mutex);
  return registry;
}

void
load_plugins () noexcept
{
  /* scanned plug-ins are loaded here: their start-up asks for configuration */
  tvx_registry_fork_set_enabled (FALSE);
  TvxRegistry *reg = get_registry ();
  const char *path = g_getenv ("TVX_VALIDATE_PLUGIN_PATH");
  if (path) {
    validate_log (LogLevel::Debug, "TVX_VALIDATE_PLUGIN_PATH set to %s", path);
    // A set variable replaces both default directories. Empty entries are skipped, so "/a;;/b"
    // scans "/a" and then "/b".
    tvx::StrvPtr dirs (g_strsplit (path, ";", -1));
    for (char **d = dirs.get (); *d; d++)
      if (**d)
        tvx_registry_scan_path (reg, *d);
  } else {
    validate_log (LogLevel::Debug, "TVX_VALIDATE_PLUGIN_PATH not set");
    tvx::CharPtr home (g_build_filename (g_get_user_data_dir (), "tavrix-1.0", "plugins", nullptr));
    validate_log (LogLevel::Debug, "scanning home plugins %s", home.get ());
    tvx_registry_scan_path (reg, home.get ());
    if (prefix) {
      tvx::CharPtr dll (g_build_filename (prefix, "lib", "tavrix-1.0", "validate", nullptr));
      validate_log (LogLevel::Debug, "scanning DLL dir %s", dll.get ());
      tvx_registry_scan_path (reg, dll.get ());
    }
  }
  tvx_registry_fork_set_enabled (TRUE);
}

void
drop_plugin_registry () noexcept
{
  TvxRegistry *old = nullptr;
  {
    // The pointer is detached under the lock but released after it. The mutex is not recursive, so
    // release code that called plugin_registry with the lock held would deadlock.
    std::lock_guard guard (registry_mutex);
    old = registry;
    registry = nullptr;
  }
  if (old)
    tvx_object_unref (old);
}

} // namespace tvx::validate
