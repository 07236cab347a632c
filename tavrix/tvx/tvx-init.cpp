/* tvx_init and tvx_deinit: read the environment, bring up the modules once. */
#include "tvx-init.h"
#include "tvx-private.hh"

#include <mutex>

namespace {
std::mutex init_lock;
bool initialized = false; // under init_lock
} // namespace

extern "C" {

gboolean
tvx_init_check (int *argc, char **argv[], GError **error) noexcept
{
  (void) argc;
  (void) argv;
  (void) error;
  std::scoped_lock guard (init_lock);
  if (initialized)
    return TRUE;
  tvx::debug_init ();
  tvx::runtime_init ();
  initialized = true;
  return TRUE;
}

void
tvx_init (int *argc, char **argv[]) noexcept
{
  GError *error = nullptr;
  if (!tvx_init_check (argc, argv, &error)) {
    g_printerr ("Could not initialise Tavrix: %s\n", error ? error->message : "unknown error");
    g_clear_error (&error);
    exit (1);
  }
}

gboolean
tvx_is_initialized (void) noexcept
{
  std::scoped_lock guard (init_lock);
  return initialized;
}

void
tvx_deinit (void) noexcept
{
  std::scoped_lock guard (init_lock);
  if (!initialized)
    return;
  tvx::runtime_deinit ();
  tvx::debug_deinit ();
  initialized = false;
}

void
tvx_version (guint *major, guint *minor, guint *micro, guint *nano) noexcept
{
  if (major)
    *major = TVX_VERSION_MAJOR;
  if (minor)
    *minor = TVX_VERSION_MINOR;
  if (micro)
    *micro = TVX_VERSION_MICRO;
  if (nano)
    *nano = 0;
}

gchar *
tvx_version_string (void) noexcept
{
  return g_strdup_printf ("Tavrix %d.%d.%d", TVX_VERSION_MAJOR, TVX_VERSION_MINOR, TVX_VERSION_MICRO);
}

} // extern "C"
