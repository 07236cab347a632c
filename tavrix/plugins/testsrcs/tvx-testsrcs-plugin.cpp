/* The "testsrcs" plug-in: Test sources of video and audio. Built into the core library and
 * registered at start-up. */
#include "../tvx-builtin-plugins.hh"
#include "tvx-testsrcs.hh"

#include <tvx/tvx-element-factory.h>
#include <tvx/tvx-plugin.h>

namespace {

gboolean
plugin_init (TvxPlugin *plugin) noexcept
{
  gboolean ok = tvx_element_register (plugin, "videotestsrc", TVX_RANK_NONE, tvx_video_test_src_get_type ());
  ok = tvx_element_register (plugin, "audiotestsrc", TVX_RANK_NONE, tvx_audio_test_src_get_type ()) && ok;
  return ok;
}

} // namespace

namespace tvx::testsrcs {

bool
register_plugin () noexcept
{
  static bool registered = false;
  if (registered)
    return true;
  registered = tvx_plugin_register_static (TVX_VERSION_MAJOR, TVX_VERSION_MINOR, "testsrcs",
                                           "Test sources of video and audio", plugin_init, "1.0.0", "LGPL",
                                           "tavrix", "Tavrix", "https://tavrix.invalid/");
  return registered;
}

} // namespace tvx::testsrcs
