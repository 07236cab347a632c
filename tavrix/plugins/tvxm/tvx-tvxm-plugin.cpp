/* The "tvxm" plug-in: the TVXM container's muxer and demuxer. Built into the
 * core library and registered at start-up. */
#include "../tvx-builtin-plugins.hh"
#include "tvx-tvxm.hh"

#include <tvx/tvx-element-factory.h>
#include <tvx/tvx-plugin.h>

namespace {

gboolean
plugin_init (TvxPlugin *plugin) noexcept
{
  gboolean ok = tvx_element_register (plugin, "tvxmmux", TVX_RANK_PRIMARY, tvx_tvxm_mux_get_type ());
  ok = tvx_element_register (plugin, "tvxmdemux", TVX_RANK_PRIMARY, tvx_tvxm_demux_get_type ()) && ok;
  return ok;
}

} // namespace

namespace tvx::tvxm {

bool
register_plugin () noexcept
{
  static bool registered = false;
  if (registered)
    return true;
  registered = tvx_plugin_register_static (TVX_VERSION_MAJOR, TVX_VERSION_MINOR, "tvxm",
                                           "The TVXM container", plugin_init, "1.0.0", "LGPL",
                                           "tavrix", "Tavrix", "https://tavrix.invalid/");
  return registered;
}

} // namespace tvx::tvxm
