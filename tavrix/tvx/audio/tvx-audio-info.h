/* TvxAudioInfo: the layout of raw audio ("audio/x-raw") read from and written
 * to caps: sample format, rate, channels and their positions, interleaving,
 * and the bytes per frame. */
#pragma once

#include <tvx/tvx-caps.h>

G_BEGIN_DECLS

/* Sample formats, by their caps names (all little-endian). */
typedef enum {
  TVX_AUDIO_FORMAT_UNKNOWN = 0,
  TVX_AUDIO_FORMAT_S16LE,
  TVX_AUDIO_FORMAT_S32LE,
  TVX_AUDIO_FORMAT_U8,
  TVX_AUDIO_FORMAT_F32LE,
  TVX_AUDIO_FORMAT_F64LE,
} TvxAudioFormat;

#define TVX_AUDIO_FORMATS_ALL "{ S16LE, S32LE, U8, F32LE, F64LE }"

typedef enum {
  TVX_AUDIO_LAYOUT_INTERLEAVED = 0,
  TVX_AUDIO_LAYOUT_NON_INTERLEAVED,
} TvxAudioLayout;

typedef enum {
  TVX_AUDIO_FLAG_NONE = 0,
  /* the channels have no positions (more than one channel, no channel-mask) */
  TVX_AUDIO_FLAG_UNPOSITIONED = (1 << 0),
} TvxAudioFlags;

/* Channel positions; each positive value is the bit of "channel-mask". */
typedef enum {
  TVX_AUDIO_CHANNEL_POSITION_NONE = -3,
  TVX_AUDIO_CHANNEL_POSITION_MONO = -2,
  TVX_AUDIO_CHANNEL_POSITION_INVALID = -1,
  TVX_AUDIO_CHANNEL_POSITION_FRONT_LEFT = 0,
  TVX_AUDIO_CHANNEL_POSITION_FRONT_RIGHT,
  TVX_AUDIO_CHANNEL_POSITION_FRONT_CENTER,
  TVX_AUDIO_CHANNEL_POSITION_LFE1,
  TVX_AUDIO_CHANNEL_POSITION_REAR_LEFT,
  TVX_AUDIO_CHANNEL_POSITION_REAR_RIGHT,
  TVX_AUDIO_CHANNEL_POSITION_FRONT_LEFT_OF_CENTER,
  TVX_AUDIO_CHANNEL_POSITION_FRONT_RIGHT_OF_CENTER,
  TVX_AUDIO_CHANNEL_POSITION_REAR_CENTER,
  TVX_AUDIO_CHANNEL_POSITION_LFE2,
  TVX_AUDIO_CHANNEL_POSITION_SIDE_LEFT,
  TVX_AUDIO_CHANNEL_POSITION_SIDE_RIGHT,
} TvxAudioChannelPosition;

#define TVX_AUDIO_CHANNELS_MAX 64

typedef struct {
  TvxAudioFormat format;
  TvxAudioFlags flags;
  TvxAudioLayout layout;
  gint rate;
  gint channels;
  gint bpf; /* bytes per frame: one sample of every channel */
  TvxAudioChannelPosition position[TVX_AUDIO_CHANNELS_MAX];
  gpointer _tvx_reserved[4];
} TvxAudioInfo;

#define TVX_AUDIO_INFO_FORMAT(i) ((i)->format)
#define TVX_AUDIO_INFO_LAYOUT(i) ((i)->layout)
#define TVX_AUDIO_INFO_FLAGS(i) ((i)->flags)
#define TVX_AUDIO_INFO_RATE(i) ((i)->rate)
#define TVX_AUDIO_INFO_CHANNELS(i) ((i)->channels)
#define TVX_AUDIO_INFO_BPF(i) ((i)->bpf)
/* bytes of one sample of one channel */
#define TVX_AUDIO_INFO_BPS(i) ((i)->channels ? (i)->bpf / (i)->channels : 0)
#define TVX_AUDIO_INFO_POSITION(i, c) ((i)->position[c])

#define TVX_TYPE_AUDIO_INFO (tvx_audio_info_get_type ())
TVX_API GType tvx_audio_info_get_type (void);

/* Enum types, nicks in lower case ("s16le", "interleaved"). */
#define TVX_TYPE_AUDIO_FORMAT (tvx_audio_format_get_type ())
TVX_API GType tvx_audio_format_get_type (void);
#define TVX_TYPE_AUDIO_LAYOUT (tvx_audio_layout_get_type ())
TVX_API GType tvx_audio_layout_get_type (void);
#define TVX_TYPE_AUDIO_FLAGS (tvx_audio_flags_get_type ())
TVX_API GType tvx_audio_flags_get_type (void);
/* Nicks: "none", "mono", "invalid", "front-left", ... "side-right". */
#define TVX_TYPE_AUDIO_CHANNEL_POSITION (tvx_audio_channel_position_get_type ())
TVX_API GType tvx_audio_channel_position_get_type (void);

TVX_API TvxAudioFormat tvx_audio_format_from_string (const gchar *format) TVX_NOEXCEPT;
/* (nullable) NULL for UNKNOWN */
TVX_API const gchar *tvx_audio_format_to_string (TvxAudioFormat format) TVX_NOEXCEPT;
/* Bits of one sample; 0 for UNKNOWN. */
TVX_API guint tvx_audio_format_get_width (TvxAudioFormat format) TVX_NOEXCEPT;

TVX_API void tvx_audio_info_init (TvxAudioInfo *info) TVX_NOEXCEPT;
TVX_API TvxAudioInfo *tvx_audio_info_new (void) TVX_NOEXCEPT;
TVX_API TvxAudioInfo *tvx_audio_info_copy (const TvxAudioInfo *info) TVX_NOEXCEPT;
TVX_API void tvx_audio_info_free (TvxAudioInfo *info) TVX_NOEXCEPT;
/* Sets format, rate and channels (layout kept); positions (nullable) gives one
 * position per channel, else mono for one channel, front left and right for
 * two, unpositioned beyond. FALSE for an unknown format, a rate or channel
 * count out of range, or positions repeated or out of range. */
TVX_API gboolean tvx_audio_info_set_format (TvxAudioInfo *info, TvxAudioFormat format, gint rate, gint channels,
                                            const TvxAudioChannelPosition *positions) TVX_NOEXCEPT;
/* Reads fixed "audio/x-raw" caps; FALSE (info untouched) when they are not usable. */
TVX_API gboolean tvx_audio_info_from_caps (TvxAudioInfo *info, const TvxCaps *caps) TVX_NOEXCEPT;
/* (transfer full) (nullable) */
TVX_API TvxCaps *tvx_audio_info_to_caps (const TvxAudioInfo *info) TVX_NOEXCEPT;
TVX_API gboolean tvx_audio_info_is_equal (const TvxAudioInfo *info, const TvxAudioInfo *other) TVX_NOEXCEPT;

G_DEFINE_AUTOPTR_CLEANUP_FUNC (TvxAudioInfo, tvx_audio_info_free)

G_END_DECLS
