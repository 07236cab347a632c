/* Runtime start-up and shutdown: the plug-in scan and tracers at tvx_init,
 * their release at tvx_deinit. */
#include "tvx-private.hh"
#include "tvx-registry-private.hh"
#include "tvx-tracer-private.hh"
#include "../plugins/tvx-builtin-plugins.hh"
#include "tvx-buffer-pool.h"

namespace tvx {

namespace {

/* The classes of objects that streaming threads make (each source its own
 * pool, several at once when a pipeline starts) are made here, on the
 * thread that initialises, before any streaming thread exists. GLib would
 * make a class on its first use behind locks and atomics of its own, which
 * order nothing of ours: a race detector then sees a later thread read the
 * class as if it were still being written. Static classes stay for the
 * life of the program, so the references are never given back. */
void
make_streaming_classes () noexcept
{
  for (GType type : { TVX_TYPE_BUFFER_POOL })
    if (!g_type_class_peek (type))
      g_type_class_ref (type);
}

} // namespace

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
  make_streaming_classes ();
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
