/* TvxVideoInfo: raw video caps to a frame layout and back. Rows are padded to
 * a multiple of 4 bytes, chroma planes of subsampled formats round the size
 * up, so odd sizes still have a sample for every pixel. */
#include "tvx-video-info.h"

#include <tvx/tvx-structure.h>
#include <tvx/tvx-value.h>

#include <cstring>

namespace {

// Rows are read in both directions, so each name and each format should appear once. The lookups
// compare these upper-case caps spellings exactly, and UNKNOWN has no row, which is why it turns
// into a null string.
struct FormatName {
  TvxVideoFormat format;
  const char *name;
};
constexpr FormatName format_names[] = {
  { TVX_VIDEO_FORMAT_I420, "I420" }, { TVX_VIDEO_FORMAT_RGB, "RGB" },     { TVX_VIDEO_FORMAT_RGBA, "RGBA" },
  { TVX_VIDEO_FORMAT_BGRA, "BGRA" }, { TVX_VIDEO_FORMAT_GRAY8, "GRAY8" }, { TVX_VIDEO_FORMAT_NV12, "NV12" },
  { TVX_VIDEO_FORMAT_YUY2, "YUY2" },
};

// Indexed by the numeric value of TvxVideoInterlaceMode: both string conversions cast between
// index and enum, so the order here must follow the enum. tvx_video_info_from_caps also uses it as
// the list of accepted spellings.
constexpr const char *interlace_names[] = { "progressive", "interleaved", "mixed" };

/* Frames larger than this are refused: a caps field from a file or a peer
 * must not make us compute sizes that wrap around. */
constexpr guint64 max_frame_size = guint64 (G_MAXINT32);

constexpr guint64
round_up_4 (guint64 v)
{
  // 5 gives 8 & ~3 = 8, and 8 gives 11 & ~3 = 8, so multiples of 4 stay as they are. The mask is
  // built as guint64 to keep the upper 32 bits.
  return (v + 3) & ~guint64 (3);
}

/* Fills planes, strides and size; false when the frame is too large. */
bool
compute_layout (TvxVideoInfo *info, TvxVideoFormat format, guint64 w, guint64 h) noexcept
{
  // Sizes are worked out in 64 bits, since w * 4 can exceed a gint for widths the callers let
  // through. Planes a format doesn't use stay 0.
  guint64 stride[TVX_VIDEO_MAX_PLANES] = {};
  guint64 rows[TVX_VIDEO_MAX_PLANES] = {};
  guint n = 1;
  // Halves rounded up: a width of 5 gives cw = 3, so the last odd column still has a chroma
  // sample.
  guint64 cw = (w + 1) / 2, ch = (h + 1) / 2;
  switch (format) {
  // For 5x3 the strides are 8, 4, 4 and the rows 3, 2, 2, so the planes start at 0, 24 and 32 and
  // the size is 40.
  case TVX_VIDEO_FORMAT_I420:
    n = 3;
    stride[0] = round_up_4 (w);
    stride[1] = stride[2] = round_up_4 (cw);
    rows[0] = h;
    rows[1] = rows[2] = ch;
    break;
  // Both chroma components share one plane as byte pairs, hence cw * 2: width 5 needs 6 bytes,
  // padded to 8.
  case TVX_VIDEO_FORMAT_NV12:
    n = 2;
    stride[0] = round_up_4 (w);
    stride[1] = round_up_4 (cw * 2);
    rows[0] = h;
    rows[1] = ch;
    break;
  case TVX_VIDEO_FORMAT_RGB:
    stride[0] = round_up_4 (w * 3);
    rows[0] = h;
    break;
  case TVX_VIDEO_FORMAT_RGBA:
  case TVX_VIDEO_FORMAT_BGRA:
    stride[0] = w * 4;
    rows[0] = h;
    break;
  case TVX_VIDEO_FORMAT_GRAY8:
    stride[0] = round_up_4 (w);
    rows[0] = h;
    break;
  // Two neighbouring pixels share a 4-byte group, so width 5 takes 3 groups, or 12 bytes.
  case TVX_VIDEO_FORMAT_YUY2:
    stride[0] = round_up_4 (cw * 4);
    rows[0] = h;
    break;
  default:
    return false;
  }
  guint64 offset = 0;
  gsize offsets[TVX_VIDEO_MAX_PLANES] = {};
  gint strides[TVX_VIDEO_MAX_PLANES] = {};
  for (guint i = 0; i < n; i++) {
    // Checking both factors first keeps their product below 2^62, so the sum below can't wrap
    // before it is tested. It also makes the cast of the stride to gint lossless.
    if (stride[i] > max_frame_size || rows[i] > max_frame_size)
      return false;
    offsets[i] = gsize (offset);
    strides[i] = gint (stride[i]);
    offset += stride[i] * rows[i];
    if (offset > max_frame_size)
      return false;
  }
  // Written only after every plane has passed, so a false return leaves info unchanged. The whole
  // arrays are copied, which clears entries left from a format with more planes.
  info->n_planes = n;
  memcpy (info->offset, offsets, sizeof offsets);
  memcpy (info->stride, strides, sizeof strides);
  info->size = gsize (offset);
  return true;
}

// False means the field is present but not a fraction. An absent field leaves n and d alone, so
// the caller must have set them beforehand.
bool
get_fraction (const TvxStructure *s, const char *field, gint *n, gint *d) noexcept
{
  const GValue *v = tvx_structure_get_value (s, field);
  if (!v)
    return true; /* absent: the caller's default */
  if (!G_VALUE_HOLDS (v, TVX_TYPE_FRACTION))
    return false;
  *n = tvx_value_get_fraction_numerator (v);
  *d = tvx_value_get_fraction_denominator (v);
  return true;
}

} // namespace

G_DEFINE_BOXED_TYPE (TvxVideoInfo, tvx_video_info, tvx_video_info_copy, tvx_video_info_free)

GType
tvx_video_format_get_type (void)
{
  static gsize type = 0;
  static const GEnumValue values[] = {
    { TVX_VIDEO_FORMAT_UNKNOWN, "TVX_VIDEO_FORMAT_UNKNOWN", "unknown" },
    { TVX_VIDEO_FORMAT_I420, "TVX_VIDEO_FORMAT_I420", "i420" },
    { TVX_VIDEO_FORMAT_RGB, "TVX_VIDEO_FORMAT_RGB", "rgb" },
    { TVX_VIDEO_FORMAT_RGBA, "TVX_VIDEO_FORMAT_RGBA", "rgba" },
    { TVX_VIDEO_FORMAT_BGRA, "TVX_VIDEO_FORMAT_BGRA", "bgra" },
    { TVX_VIDEO_FORMAT_GRAY8, "TVX_VIDEO_FORMAT_GRAY8", "gray8" },
    { TVX_VIDEO_FORMAT_NV12, "TVX_VIDEO_FORMAT_NV12", "nv12" },
    { TVX_VIDEO_FORMAT_YUY2, "TVX_VIDEO_FORMAT_YUY2", "yuy2" },
    { 0, nullptr, nullptr },
  };
  // One thread registers the type while others wait for the result. GObject keeps the pointer to
  // the values, so the table has to be static.
  if (g_once_init_enter (&type))
    g_once_init_leave (&type, g_enum_register_static ("TvxVideoFormat", values));
  return type;
}

GType
tvx_video_interlace_mode_get_type (void)
{
  static gsize type = 0;
  static const GEnumValue values[] = {
    { TVX_VIDEO_INTERLACE_MODE_PROGRESSIVE, "TVX_VIDEO_INTERLACE_MODE_PROGRESSIVE", "progressive" },
    { TVX_VIDEO_INTERLACE_MODE_INTERLEAVED, "TVX_VIDEO_INTERLACE_MODE_INTERLEAVED", "interleaved" },
    { TVX_VIDEO_INTERLACE_MODE_MIXED, "TVX_VIDEO_INTERLACE_MODE_MIXED", "mixed" },
    { 0, nullptr, nullptr },
  };
  if (g_once_init_enter (&type))
    g_once_init_leave (&type, g_enum_register_static ("TvxVideoInterlaceMode", values));
  return type;
}

// Case matters: "I420" is found, while the enum nick "i420" gives UNKNOWN.
TvxVideoFormat
tvx_video_format_from_string (const gchar *format) noexcept
{
  g_return_val_if_fail (format != nullptr, TVX_VIDEO_FORMAT_UNKNOWN);
  for (const FormatName &f : format_names)
    if (strcmp (f.name, format) == 0)
      return f.format;
  return TVX_VIDEO_FORMAT_UNKNOWN;
}

const gchar *
tvx_video_format_to_string (TvxVideoFormat format) noexcept
{
  for (const FormatName &f : format_names)
    if (f.format == format)
      return f.name;
  return nullptr;
}

const gchar *
tvx_video_interlace_mode_to_string (TvxVideoInterlaceMode mode) noexcept
{
  // The unsigned cast turns a negative mode into a huge index, so one comparison covers both ends
  // of the range.
  guint i = guint (mode);
  return i < G_N_ELEMENTS (interlace_names) ? interlace_names[i] : nullptr;
}

// An unrecognised string also yields PROGRESSIVE, so a caller that must reject bad names has to
// check them first.
TvxVideoInterlaceMode
tvx_video_interlace_mode_from_string (const gchar *mode) noexcept
{
  g_return_val_if_fail (mode != nullptr, TVX_VIDEO_INTERLACE_MODE_PROGRESSIVE);
  for (guint i = 0; i < G_N_ELEMENTS (interlace_names); i++)
    if (strcmp (interlace_names[i], mode) == 0)
      return TvxVideoInterlaceMode (i);
  return TVX_VIDEO_INTERLACE_MODE_PROGRESSIVE;
}

void
tvx_video_info_init (TvxVideoInfo *info) noexcept
{
  g_return_if_fail (info != nullptr);
  memset (info, 0, sizeof *info);
  // The ones must follow the memset. A 0/0 fraction would compare equal to any other in
  // tvx_video_info_is_equal, because both cross products become 0.
  info->par_n = info->par_d = 1;
  info->fps_n = 0;
  info->fps_d = 1;
}

TvxVideoInfo *
tvx_video_info_new (void) noexcept
{
  auto *info = g_new (TvxVideoInfo, 1);
  tvx_video_info_init (info);
  return info;
}

/**
 * tvx_video_info_copy:
 * Returns: (transfer full)
 */
TvxVideoInfo *
tvx_video_info_copy (const TvxVideoInfo *info) noexcept
{
  g_return_val_if_fail (info != nullptr, nullptr);
  // A flat byte copy, paired with the plain g_free below; a field owning memory would need
  // handling in both.
  return static_cast<TvxVideoInfo *> (g_memdup2 (info, sizeof *info));
}

void
tvx_video_info_free (TvxVideoInfo *info) noexcept
{
  g_free (info);
}

// Replaces format, size and plane layout together and keeps frame rate, pixel aspect ratio and
// interlace mode. On FALSE info is unchanged.
gboolean
tvx_video_info_set_format (TvxVideoInfo *info, TvxVideoFormat format, guint width, guint height) noexcept
{
  g_return_val_if_fail (info != nullptr, FALSE);
  // Width and height are stored as gint, so larger values are refused before the casts.
  if (width == 0 || height == 0 || width > guint (G_MAXINT) || height > guint (G_MAXINT))
    return FALSE;
  TvxVideoInfo next = *info;
  if (!compute_layout (&next, format, width, height))
    return FALSE;
  next.format = format;
  next.width = gint (width);
  next.height = gint (height);
  *info = next;
  return TRUE;
}

// Everything is gathered in a local copy, so info is written only on success.
gboolean
tvx_video_info_from_caps (TvxVideoInfo *info, const TvxCaps *caps) noexcept
{
  g_return_val_if_fail (info != nullptr, FALSE);
  g_return_val_if_fail (caps != nullptr, FALSE);
  if (!tvx_caps_is_fixed (caps))
    return FALSE;
  const TvxStructure *s = tvx_caps_get_structure (caps, 0);
  if (!tvx_structure_has_name (s, "video/x-raw"))
    return FALSE;
  const char *fmt = tvx_structure_get_string (s, "format");
  TvxVideoFormat format = fmt ? tvx_video_format_from_string (fmt) : TVX_VIDEO_FORMAT_UNKNOWN;
  gint width = 0, height = 0;
  if (format == TVX_VIDEO_FORMAT_UNKNOWN || !tvx_structure_get_int (s, "width", &width) ||
      !tvx_structure_get_int (s, "height", &height) || width <= 0 || height <= 0)
    return FALSE;
  TvxVideoInfo next;
  // Supplies the defaults for optional fields: 0/1 frame rate, 1/1 pixel aspect ratio, and the
  // zero interlace mode.
  tvx_video_info_init (&next);
  if (!get_fraction (s, "framerate", &next.fps_n, &next.fps_d) ||
      !get_fraction (s, "pixel-aspect-ratio", &next.par_n, &next.par_d))
    return FALSE;
  // A frame rate of 0 is accepted, a pixel aspect ratio of 0 is not.
  if (next.fps_n < 0 || next.par_n <= 0)
    return FALSE;
  if (const char *mode = tvx_structure_get_string (s, "interlace-mode")) {
    bool known = false;
    // Checked here because the conversion below would quietly turn an unknown name into
    // progressive.
    for (const char *name : interlace_names)
      known = known || strcmp (name, mode) == 0;
    if (!known)
      return FALSE;
    next.interlace_mode = tvx_video_interlace_mode_from_string (mode);
  }
  if (!tvx_video_info_set_format (&next, format, guint (width), guint (height)))
    return FALSE;
  *info = next;
  return TRUE;
}

/**
 * tvx_video_info_to_caps:
 * Returns: (transfer full) (nullable)
 */
TvxCaps *
tvx_video_info_to_caps (const TvxVideoInfo *info) noexcept
{
  g_return_val_if_fail (info != nullptr, nullptr);
  const char *fmt = tvx_video_format_to_string (info->format);
  if (!fmt)
    return nullptr;
  TvxCaps *caps = tvx_caps_new_simple ("video/x-raw", "format", G_TYPE_STRING, fmt, "width", G_TYPE_INT,
                                       info->width, "height", G_TYPE_INT, info->height, nullptr);
  TvxStructure *s = tvx_caps_get_structure (caps, 0);
  /* progressive is what readers assume when the field is absent */
  if (info->interlace_mode != TVX_VIDEO_INTERLACE_MODE_PROGRESSIVE)
    tvx_structure_set (s, "interlace-mode", G_TYPE_STRING, tvx_video_interlace_mode_to_string (info->interlace_mode),
                       nullptr);
  // Offsets, strides and size are not put in the caps; tvx_video_info_from_caps computes them
  // again from format, width and height.
  tvx_structure_set (s, "pixel-aspect-ratio", TVX_TYPE_FRACTION, info->par_n, info->par_d, "framerate",
                     TVX_TYPE_FRACTION, info->fps_n, info->fps_d, nullptr);
  return caps;
}

gboolean
tvx_video_info_is_equal (const TvxVideoInfo *info, const TvxVideoInfo *other) noexcept
{
  g_return_val_if_fail (info != nullptr && other != nullptr, FALSE);
  if (info->format != other->format || info->interlace_mode != other->interlace_mode ||
      info->width != other->width || info->height != other->height || info->size != other->size ||
      info->n_planes != other->n_planes)
    return FALSE;
  /* fractions compare by value: 2/2 equals 1/1 */
  auto same = [] (gint an, gint ad, gint bn, gint bd) { return gint64 (an) * bd == gint64 (bn) * ad; };
  // 30/1 equals 60/2 since 30 * 2 == 60 * 1; the products are 64-bit, so two gints can't overflow
  // them.
  if (!same (info->par_n, info->par_d, other->par_n, other->par_d) ||
      !same (info->fps_n, info->fps_d, other->fps_n, other->fps_d))
    return FALSE;
  // The plane counts already match, and entries past them are ignored.
  for (guint i = 0; i < info->n_planes; i++)
    if (info->offset[i] != other->offset[i] || info->stride[i] != other->stride[i])
      return FALSE;
  return TRUE;
}
