/* TvxPlayFlags: what the playback bins ("playbin", "playbin3") play and how,
 * the type of their "flags" property. */
#pragma once

#include <tvx/tvx-api.h>
#include <glib-object.h>

G_BEGIN_DECLS

typedef enum {
  TVX_PLAY_FLAG_VIDEO = (1 << 0),
  TVX_PLAY_FLAG_AUDIO = (1 << 1),
  TVX_PLAY_FLAG_TEXT = (1 << 2),
  TVX_PLAY_FLAG_VIS = (1 << 3),
  TVX_PLAY_FLAG_SOFT_VOLUME = (1 << 4),
  TVX_PLAY_FLAG_NATIVE_AUDIO = (1 << 5),
  TVX_PLAY_FLAG_NATIVE_VIDEO = (1 << 6),
  TVX_PLAY_FLAG_DOWNLOAD = (1 << 7),
  TVX_PLAY_FLAG_BUFFERING = (1 << 8),
  TVX_PLAY_FLAG_DEINTERLACE = (1 << 9),
  TVX_PLAY_FLAG_SOFT_COLORBALANCE = (1 << 10),
  TVX_PLAY_FLAG_FORCE_FILTERS = (1 << 11),
  TVX_PLAY_FLAG_FORCE_SW_DECODERS = (1 << 12)
} TvxPlayFlags;

#define TVX_TYPE_PLAY_FLAGS (tvx_play_flags_get_type ())
TVX_API GType tvx_play_flags_get_type (void);

G_END_DECLS
