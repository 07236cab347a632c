/* Helpers shared by the toy codec elements: caps renaming, buffers. */
#include "tvx-toycodecs.hh"

#include <cstring>

namespace tvx::toy {

TvxCaps *
rename_caps (TvxCaps *caps, const char *media_type, std::initializer_list<const char *> fields,
             TvxCaps *filter) noexcept
{
  TvxCaps *res;
  if (tvx_caps_is_any (caps)) {
    res = tvx_caps_new_empty_simple (media_type);
  } else {
    res = tvx_caps_new_empty ();
    for (guint i = 0; i < tvx_caps_get_size (caps); i++) {
      const TvxStructure *in = tvx_caps_get_structure (caps, i);
      TvxStructure *out = tvx_structure_new_empty (media_type);
      for (const char *f : fields)
        if (const GValue *v = tvx_structure_get_value (in, f))
          tvx_structure_set_value (out, f, v);
      res = tvx_caps_merge_structure (res, out);
    }
  }
  if (filter) {
    TvxCaps *f = tvx_caps_intersect_full (filter, res, TVX_CAPS_INTERSECT_FIRST);
    tvx_caps_unref (res);
    res = f;
  }
  return res;
}

TvxBuffer *
buffer_from_bytes (const guint8 *data, gsize size, TvxBaseTransform *pooled) noexcept
{
  TvxBuffer *buf = pooled ? tvx_base_transform_new_output_buffer (pooled, size)
                          : tvx_buffer_new_allocate (nullptr, size, nullptr);
  if (buf && size)
    tvx_buffer_fill (buf, 0, data, size);
  return buf;
}

void
copy_buffer_metadata (TvxBuffer *to, TvxBuffer *from) noexcept
{
  TVX_BUFFER_PTS (to) = TVX_BUFFER_PTS (from);
  TVX_BUFFER_DTS (to) = TVX_BUFFER_DTS (from);
  TVX_BUFFER_DURATION (to) = TVX_BUFFER_DURATION (from);
  TVX_BUFFER_OFFSET (to) = TVX_BUFFER_OFFSET (from);
  TVX_BUFFER_OFFSET_END (to) = TVX_BUFFER_OFFSET_END (from);
  const guint keep = TVX_BUFFER_FLAG_DISCONT | TVX_BUFFER_FLAG_RESYNC | TVX_BUFFER_FLAG_MARKER |
                     TVX_BUFFER_FLAG_GAP | TVX_BUFFER_FLAG_DROPPABLE | TVX_BUFFER_FLAG_DECODE_ONLY |
                     TVX_BUFFER_FLAG_LIVE;
  TVX_MINI_OBJECT_FLAGS (to) |= (TVX_MINI_OBJECT_FLAGS (from) & keep);
}

bool
outside_segment (TvxBaseTransform *trans, TvxBuffer *buffer) noexcept
{
  TvxSegment segment;
  tvx_base_transform_get_segment (trans, &segment);
  if (segment.format != TVX_FORMAT_TIME || !TVX_BUFFER_PTS_IS_VALID (buffer))
    return false;
  guint64 start = TVX_BUFFER_PTS (buffer);
  guint64 stop = TVX_BUFFER_DURATION_IS_VALID (buffer) ? start + TVX_BUFFER_DURATION (buffer) : TVX_CLOCK_TIME_NONE;
  return !tvx_segment_clip (&segment, TVX_FORMAT_TIME, start, stop, nullptr, nullptr);
}

} // namespace tvx::toy
