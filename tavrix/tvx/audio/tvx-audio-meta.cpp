/* TvxAudioMeta: registered once as an api with one implementation. The
 * offsets live in the meta itself for up to 8 channels, beyond that in a
 * separate block. Planes are checked against the buffer when the meta is
 * added, so a reader can trust them. */
#include "tvx-audio-meta.h"

#include <cstring>

namespace {

// Attaches a description of raw audio to a buffer: its format, the samples per channel and, for
// non-interleaved data, a checked byte offset per channel. tvx_buffer_add_audio_meta checks the
// info and hands its arguments over in this struct; audio_meta_init then copies what the meta
// keeps, so the caller's info and offsets are only borrowed. Copying a whole buffer goes through
// the same add function, so the planes are checked again against the destination.
struct AudioMetaParams {
  const TvxAudioInfo *info;
  gsize samples;
  const gsize *offsets;
};

gboolean
audio_meta_init (TvxMeta *meta, gpointer params, TvxBuffer *buffer) noexcept
{
  auto *m = reinterpret_cast<TvxAudioMeta *> (meta);
  const auto *p = static_cast<const AudioMetaParams *> (params);
  if (!p)
    return FALSE;
  const TvxAudioInfo *info = p->info;
  m->info = *info;
  m->samples = p->samples;
  // Stays null on each failure below and for interleaved audio; it is set once all planes have
  // passed.
  m->offsets = nullptr;
  if (info->layout != TVX_AUDIO_LAYOUT_NON_INTERLEAVED)
    return p->offsets == nullptr;
  gsize channels = gsize (info->channels);
  // Dividing needs channels above 0, which tvx_buffer_add_audio_meta has checked. With bpf 4 and 2
  // channels, 100 samples give planes of 200 bytes.
  gsize plane = p->samples * gsize (info->bpf / info->channels);
  // Dividing back finds a product that wrapped around; a wrapped, small plane would pass the size
  // check below.
  if (p->samples && plane / p->samples != gsize (info->bpf / info->channels))
    return FALSE;
  gsize *offsets = channels <= G_N_ELEMENTS (m->priv_offsets_arr) ? m->priv_offsets_arr : g_new (gsize, channels);
  gsize size = tvx_buffer_get_size (buffer);
  for (gsize i = 0; i < channels; i++) {
    // Without given offsets the planes of that example start at 0 and 200.
    gsize off = p->offsets ? p->offsets[i] : i * plane;
    // Subtracting from size, once off is known to be within it, avoids a sum that could wrap.
    bool fits = off <= size && plane <= size - off;
    /* planes must not overlap: each one's bytes belong to one channel */
    for (gsize j = 0; fits && j < i; j++)
      fits = off + plane <= offsets[j] || offsets[j] + plane <= off || plane == 0;
    if (!fits) {
      // m->offsets is not set yet, so audio_meta_free could not find this block.
      if (offsets != m->priv_offsets_arr)
        g_free (offsets);
      return FALSE;
    }
    offsets[i] = off;
  }
  m->offsets = offsets;
  return TRUE;
}

void
audio_meta_free (TvxMeta *meta, TvxBuffer *) noexcept
{
  auto *m = reinterpret_cast<TvxAudioMeta *> (meta);
  // The array inside the meta is not a heap block of its own and must not reach g_free.
  if (m->offsets && m->offsets != m->priv_offsets_arr)
    g_free (m->offsets);
  m->offsets = nullptr;
}

gboolean
audio_meta_transform (TvxBuffer *dest, TvxMeta *meta, TvxBuffer *, GQuark type, gpointer data) noexcept
{
  // A region copy is refused, since samples and offsets describe the whole buffer.
  if (!TVX_META_TRANSFORM_IS_COPY (type) || static_cast<TvxMetaTransformCopy *> (data)->region)
    return FALSE;
  auto *m = reinterpret_cast<TvxAudioMeta *> (meta);
  return tvx_buffer_add_audio_meta (dest, &m->info, m->samples, m->offsets) != nullptr;
}

} // namespace

GType
tvx_audio_meta_api_get_type (void)
{
  static gsize type = 0;
  static const gchar *tags[] = { TVX_META_TAG_MEMORY_STR, nullptr };
  if (g_once_init_enter (&type))
    g_once_init_leave (&type, tvx_meta_api_type_register ("TvxAudioMetaAPI", tags));
  return type;
}

const TvxMetaInfo *
tvx_audio_meta_get_info (void) noexcept
{
  // The static initialiser runs once, even when several threads make the first call.
  static const TvxMetaInfo *info = tvx_meta_register (TVX_AUDIO_META_API_TYPE, "TvxAudioMeta", sizeof (TvxAudioMeta),
                                                      audio_meta_init, audio_meta_free, audio_meta_transform);
  return info;
}

/**
 * tvx_buffer_add_audio_meta:
 * @offsets: (array) (nullable)
 * Returns: (transfer none) (nullable)
 */
TvxAudioMeta *
tvx_buffer_add_audio_meta (TvxBuffer *buffer, const TvxAudioInfo *info, gsize samples, const gsize *offsets) noexcept
{
  g_return_val_if_fail (TVX_IS_BUFFER (buffer), nullptr);
  g_return_val_if_fail (info != nullptr, nullptr);
  g_return_val_if_fail (info->format != TVX_AUDIO_FORMAT_UNKNOWN, nullptr);
  g_return_val_if_fail (info->channels > 0 && info->channels <= TVX_AUDIO_CHANNELS_MAX, nullptr);
  AudioMetaParams params{ info, samples, offsets };
  return reinterpret_cast<TvxAudioMeta *> (tvx_buffer_add_meta (buffer, TVX_AUDIO_META_INFO, &params));
}
