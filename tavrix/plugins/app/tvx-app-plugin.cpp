/* The "app" plug-in: Application sources and sinks. Built into the core library and
 * registered at start-up. */
#include "../tvx-builtin-plugins.hh"

#include <tvx/app/tvx-app-sink.h>
#include <tvx/app/tvx-app-src.h>
#include <tvx/tvx-element-factory.h>
#include <tvx/tvx-plugin.h>

namespace {

gboolean
plugin_init (TvxPlugin *plugin) noexcept
{
  gboolean ok = tvx_element_register (plugin, "appsrc", TVX_RANK_NONE, TVX_TYPE_APP_SRC);
  ok = tvx_element_register (plugin, "appsink", TVX_RANK_NONE, TVX_TYPE_APP_SINK) && ok;
  return ok;
}

} // namespace

namespace tvx::app {

bool
register_plugin () noexcept
{
  static bool registered = false;
  if (registered)
    return true;
  registered = tvx_plugin_register_static (TVX_VERSION_MAJOR, TVX_VERSION_MINOR, "app",
                                           "Application sources and sinks", plugin_init, "1.0.0", "LGPL",
                                           "tavrix", "Tavrix", "https://tavrix.invalid/");
  return registered;
}

} // namespace tvx::app
