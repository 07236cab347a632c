/* The flags type of the playback bins' "flags" property. */
#include "tvx-play-flags.h"

// Registers the flags type with GLib on the first call and returns the same id afterwards, with
// g_once_init_enter making other threads wait while one registers.
GType
tvx_play_flags_get_type (void)
{
  static gsize type = 0;
  // GLib keeps a pointer to this table instead of copying it, so it has to be static. The all-zero
  // row marks its end, and a flag added to the enum needs a row before it.
  static const GFlagsValue values[] = {
    { TVX_PLAY_FLAG_VIDEO, "Render the video stream", "video" },
    { TVX_PLAY_FLAG_AUDIO, "Render the audio stream", "audio" },
    { TVX_PLAY_FLAG_TEXT, "Render subtitles", "text" },
    { TVX_PLAY_FLAG_VIS, "Render visualisation when no video is present", "vis" },
    { TVX_PLAY_FLAG_SOFT_VOLUME, "Use software volume", "soft-volume" },
    { TVX_PLAY_FLAG_NATIVE_AUDIO, "Only use native audio formats", "native-audio" },
    { TVX_PLAY_FLAG_NATIVE_VIDEO, "Only use native video formats", "native-video" },
    { TVX_PLAY_FLAG_DOWNLOAD, "Attempt progressive download buffering", "download" },
    { TVX_PLAY_FLAG_BUFFERING, "Buffer demuxed/parsed data", "buffering" },
    { TVX_PLAY_FLAG_DEINTERLACE, "Deinterlace video if necessary", "deinterlace" },
    { TVX_PLAY_FLAG_SOFT_COLORBALANCE, "Use software color balance", "soft-colorbalance" },
    { TVX_PLAY_FLAG_FORCE_FILTERS, "Force audio/video filter(s) to be applied", "force-filters" },
    { TVX_PLAY_FLAG_FORCE_SW_DECODERS, "Force only software-based decoders", "force-sw-decoders" },
    { 0, nullptr, nullptr },
  };
  if (g_once_init_enter (&type))
    g_once_init_leave (&type, g_flags_register_static ("TvxPlayFlags", values));
  return type;
}
