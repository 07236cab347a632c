/* TvxAudioMeta: describes the audio a buffer holds when it differs from what
 * the caps alone say: its info, the samples per channel and, for
 * non-interleaved audio, where each channel's plane starts. */
#pragma once

#include <tvx/tvx-meta.h>
#include <tvx/audio/tvx-audio-info.h>

G_BEGIN_DECLS

typedef struct {
  TvxMeta meta;
  TvxAudioInfo info;
  gsize samples;  /* per channel */
  gsize *offsets; /* (nullable) byte offset of each channel's plane; NULL when interleaved */
  gsize priv_offsets_arr[8];
  gpointer _tvx_reserved[4];
} TvxAudioMeta;

#define TVX_AUDIO_META_API_TYPE (tvx_audio_meta_api_get_type ())
#define TVX_AUDIO_META_INFO (tvx_audio_meta_get_info ())
TVX_API GType tvx_audio_meta_api_get_type (void);
TVX_API const TvxMetaInfo *tvx_audio_meta_get_info (void) TVX_NOEXCEPT;

/* (transfer none) (nullable) Adds a meta for samples per channel of info.
 * offsets (nullable, one per channel): the planes of non-interleaved audio;
 * NULL places them one after the other. NULL when the planes do not fit in
 * the buffer or overlap, or offsets are given for interleaved audio. */
TVX_API TvxAudioMeta *tvx_buffer_add_audio_meta (TvxBuffer *buffer, const TvxAudioInfo *info, gsize samples,
                                                 const gsize *offsets) TVX_NOEXCEPT;

#define tvx_buffer_get_audio_meta(b) ((TvxAudioMeta *) tvx_buffer_get_meta ((b), TVX_AUDIO_META_API_TYPE))

G_END_DECLS
