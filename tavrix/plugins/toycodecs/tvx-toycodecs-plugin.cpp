/* The "toycodecs" plug-in: The toy video, audio and image codecs. Built into the core library and
 * registered at start-up. */
#include "../tvx-builtin-plugins.hh"
#include "tvx-toycodecs.hh"

#include <tvx/tvx-element-factory.h>
#include <tvx/tvx-plugin.h>

namespace {

gboolean
plugin_init (TvxPlugin *plugin) noexcept
{
  struct Entry {
    const char *name;
    guint rank;
    GType (*get_type) ();
  };
  /* decoders rank primary so that auto-plugging picks them; the parser ranks
   * above them so that it is plugged first, in front of the decoder */
  const Entry entries[] = {
    { "tvxtoyvideoenc", TVX_RANK_NONE, tvx_toy_video_enc_get_type },
    { "tvxtoyvideodec", TVX_RANK_PRIMARY, tvx_toy_video_dec_get_type },
    { "tvxtoyvideoparse", TVX_RANK_PRIMARY + 1, tvx_toy_video_parse_get_type },
    { "tvxtoyaudioenc", TVX_RANK_NONE, tvx_toy_audio_enc_get_type },
    { "tvxtoyaudiodec", TVX_RANK_PRIMARY, tvx_toy_audio_dec_get_type },
    { "tvxtoyimageenc", TVX_RANK_NONE, tvx_toy_image_enc_get_type },
    { "tvxtoyimagedec", TVX_RANK_PRIMARY, tvx_toy_image_dec_get_type },
  };
  gboolean ok = TRUE;
  for (const Entry &e : entries)
    ok = tvx_element_register (plugin, e.name, e.rank, e.get_type ()) && ok;
  return ok;
}

} // namespace

namespace tvx::toycodecs {

bool
register_plugin () noexcept
{
  static bool registered = false;
  if (registered)
    return true;
  registered = tvx_plugin_register_static (TVX_VERSION_MAJOR, TVX_VERSION_MINOR, "toycodecs",
                                           "The toy video, audio and image codecs", plugin_init, "1.0.0", "LGPL",
                                           "tavrix", "Tavrix", "https://tavrix.invalid/");
  return registered;
}

} // namespace tvx::toycodecs
