/* Runtime start-up and shutdown: the plug-in scan and tracers at tvx_init,
 * their release at tvx_deinit. */
#include "tvx-private.hh"
#include "tvx-registry-private.hh"
#include "tvx-tracer-private.hh"
#include "../plugins/tvx-builtin-plugins.hh"

namespace tvx {


void
runtime_init () noexcept
{
  /* built-in plug-ins first: a module of the same name is then refused.
   * The core elements register once; later inits re-add them with the
   * other remembered built-in plug-ins. */
  plugin_register_static_again ();
  core::register_plugin ();
  app::register_plugin ();
  testsrcs::register_plugin ();
  tvxm::register_plugin ();
  toycodecs::register_plugin ();
  playback::register_plugin ();
  registry_scan_environment ();
  /* tracers come from factories the plug-ins just registered */
  tracing::init ();
}

void
runtime_deinit () noexcept
{
  /* tracers first: their finalize may still look at the registry */
  tracing::deinit ();
  registry_release_default ();
}

} // namespace tvx
