/* TvxAudioInfo: raw audio caps to a sample layout and back. Channel positions
 * travel as "channel-mask", a bitmask of positions in increasing bit order;
 * mono carries no mask, unpositioned audio a zero mask. */
#include "tvx-audio-info.h"

#include <tvx/tvx-structure.h>
#include <tvx/tvx-value.h>
#include <tvx/tvx-glue.hh>

#include <cstring>

namespace {

// Converts between fixed "audio/x-raw" caps and an info struct holding format, rate, channels,
// bytes per frame and channel positions. A small format table drives the name and width lookups,
// and a format missing from it is refused in both directions. Reading caps validates the fields,
// turns the mask into a position array and hands it to tvx_audio_info_set_format, which checks the
// values again and derives the frame size and flags. Writing caps runs the other way and rebuilds
// the mask from the positions. Both the parser and the setter work on a local struct and store it
// only on success, so a refused call leaves the caller's info as it was.
struct FormatEntry {
  TvxAudioFormat format;
  const char *name;
  guint width;
};
// A format counts as known only through its row here: the string, name and width lookups all scan
// this table. The enum registered with GType has its own list, so a new format needs an entry in
// both.
constexpr FormatEntry formats[] = {
  { TVX_AUDIO_FORMAT_S16LE, "S16LE", 16 }, { TVX_AUDIO_FORMAT_S32LE, "S32LE", 32 },
  { TVX_AUDIO_FORMAT_U8, "U8", 8 },         { TVX_AUDIO_FORMAT_F32LE, "F32LE", 32 },
  { TVX_AUDIO_FORMAT_F64LE, "F64LE", 64 },
};

/* The highest position that has a mask bit. */
constexpr gint max_position = TVX_AUDIO_CHANNEL_POSITION_SIDE_RIGHT;

/* Positions from a mask: the set bits in increasing order; false when the
 * mask names another count of channels or unknown bits. */
bool
positions_from_mask (guint64 mask, gint channels, TvxAudioChannelPosition *pos) noexcept
{
  // n counts the positions written so far and is also the next free slot in pos.
  gint n = 0;
  for (gint bit = 0; bit < 64; bit++) {
    if (!(mask & (guint64 (1) << bit)))
      continue;
    // Testing n before the store keeps writes within the first channels entries. With channels =
    // 2, mask 0x7 fills two slots and is refused at bit 2. On refusal pos may already be partly
    // filled, so the caller must discard it.
    if (bit > max_position || n >= channels)
      return false;
    pos[n++] = TvxAudioChannelPosition (bit);
  }
  // Catches a mask with too few bits: mask 0x1 with channels = 2 ends with n = 1 and is refused.
  return n == channels;
}

} // namespace

G_DEFINE_BOXED_TYPE (TvxAudioInfo, tvx_audio_info, tvx_audio_info_copy, tvx_audio_info_free)

GType
tvx_audio_format_get_type (void)
{
  static gsize type = 0;
  // GObject keeps a pointer to this array instead of copying it, so it must be static, and the
  // zeroed last entry marks its end.
  static const GEnumValue values[] = {
    { TVX_AUDIO_FORMAT_UNKNOWN, "TVX_AUDIO_FORMAT_UNKNOWN", "unknown" },
    { TVX_AUDIO_FORMAT_S16LE, "TVX_AUDIO_FORMAT_S16LE", "s16le" },
    { TVX_AUDIO_FORMAT_S32LE, "TVX_AUDIO_FORMAT_S32LE", "s32le" },
    { TVX_AUDIO_FORMAT_U8, "TVX_AUDIO_FORMAT_U8", "u8" },
    { TVX_AUDIO_FORMAT_F32LE, "TVX_AUDIO_FORMAT_F32LE", "f32le" },
    { TVX_AUDIO_FORMAT_F64LE, "TVX_AUDIO_FORMAT_F64LE", "f64le" },
    { 0, nullptr, nullptr },
  };
  // Lets one thread register the type while others wait for the result; registering the same name
  // twice would fail.
  if (g_once_init_enter (&type))
    g_once_init_leave (&type, g_enum_register_static ("TvxAudioFormat", values));
  return type;
}

GType
tvx_audio_layout_get_type (void)
{
  static gsize type = 0;
  static const GEnumValue values[] = {
    { TVX_AUDIO_LAYOUT_INTERLEAVED, "TVX_AUDIO_LAYOUT_INTERLEAVED", "interleaved" },
    { TVX_AUDIO_LAYOUT_NON_INTERLEAVED, "TVX_AUDIO_LAYOUT_NON_INTERLEAVED", "non-interleaved" },
    { 0, nullptr, nullptr },
  };
  if (g_once_init_enter (&type))
    g_once_init_leave (&type, g_enum_register_static ("TvxAudioLayout", values));
  return type;
}

GType
tvx_audio_flags_get_type (void)
{
  static gsize type = 0;
  static const GFlagsValue values[] = {
    { TVX_AUDIO_FLAG_NONE, "TVX_AUDIO_FLAG_NONE", "none" },
    { TVX_AUDIO_FLAG_UNPOSITIONED, "TVX_AUDIO_FLAG_UNPOSITIONED", "unpositioned" },
    { 0, nullptr, nullptr },
  };
  if (g_once_init_enter (&type))
    g_once_init_leave (&type, g_flags_register_static ("TvxAudioFlags", values));
  return type;
}

GType
tvx_audio_channel_position_get_type (void)
{
  static gsize type = 0;
// Builds the enum constant and its name string from one token, so the two cannot drift apart.
#define POSITION(name, nick) { TVX_AUDIO_CHANNEL_POSITION_##name, "TVX_AUDIO_CHANNEL_POSITION_" #name, nick }
  static const GEnumValue values[] = {
    POSITION (NONE, "none"),
    POSITION (MONO, "mono"),
    POSITION (INVALID, "invalid"),
    POSITION (FRONT_LEFT, "front-left"),
    POSITION (FRONT_RIGHT, "front-right"),
    POSITION (FRONT_CENTER, "front-center"),
    POSITION (LFE1, "lfe1"),
    POSITION (REAR_LEFT, "rear-left"),
    POSITION (REAR_RIGHT, "rear-right"),
    POSITION (FRONT_LEFT_OF_CENTER, "front-left-of-center"),
    POSITION (FRONT_RIGHT_OF_CENTER, "front-right-of-center"),
    POSITION (REAR_CENTER, "rear-center"),
    POSITION (LFE2, "lfe2"),
    POSITION (SIDE_LEFT, "side-left"),
    POSITION (SIDE_RIGHT, "side-right"),
    { 0, nullptr, nullptr },
  };
#undef POSITION
  if (g_once_init_enter (&type))
    g_once_init_leave (&type, g_enum_register_static ("TvxAudioChannelPosition", values));
  return type;
}

// The match is exact and case-sensitive against the table's names: "S16LE" is found, while the
// enum nick "s16le" gives UNKNOWN.
TvxAudioFormat
tvx_audio_format_from_string (const gchar *format) noexcept
{
  g_return_val_if_fail (format != nullptr, TVX_AUDIO_FORMAT_UNKNOWN);
  for (const FormatEntry &f : formats)
    if (strcmp (f.name, format) == 0)
      return f.format;
  return TVX_AUDIO_FORMAT_UNKNOWN;
}

// The returned string is static and must not be freed. NULL means the format has no table row,
// which tvx_audio_info_to_caps uses to refuse it.
const gchar *
tvx_audio_format_to_string (TvxAudioFormat format) noexcept
{
  for (const FormatEntry &f : formats)
    if (f.format == format)
      return f.name;
  return nullptr;
}

guint
tvx_audio_format_get_width (TvxAudioFormat format) noexcept
{
  for (const FormatEntry &f : formats)
    if (f.format == format)
      return f.width;
  // A width of 0 doubles as the "no such format" answer that tvx_audio_info_set_format tests for.
  return 0;
}

void
tvx_audio_info_init (TvxAudioInfo *info) noexcept
{
  g_return_if_fail (info != nullptr);
  memset (info, 0, sizeof *info);
  // Zeroed memory is not enough for the positions: 0 is a usable mask bit index, so unused slots
  // are marked INVALID explicitly.
  for (auto &p : info->position)
    p = TVX_AUDIO_CHANNEL_POSITION_INVALID;
}

TvxAudioInfo *
tvx_audio_info_new (void) noexcept
{
  auto *info = g_new (TvxAudioInfo, 1);
  tvx_audio_info_init (info);
  return info;
}

/**
 * tvx_audio_info_copy:
 * Returns: (transfer full)
 */
TvxAudioInfo *
tvx_audio_info_copy (const TvxAudioInfo *info) noexcept
{
  g_return_val_if_fail (info != nullptr, nullptr);
  // A flat byte copy, matched by the plain g_free in tvx_audio_info_free. A field that owned
  // memory would need both functions changed.
  return static_cast<TvxAudioInfo *> (g_memdup2 (info, sizeof *info));
}

void
tvx_audio_info_free (TvxAudioInfo *info) noexcept
{
  g_free (info);
}

/**
 * tvx_audio_info_set_format:
 * @positions: (array fixed-size=64) (nullable)
 */
gboolean
tvx_audio_info_set_format (TvxAudioInfo *info, TvxAudioFormat format, gint rate, gint channels,
                           const TvxAudioChannelPosition *positions) noexcept
{
  g_return_val_if_fail (info != nullptr, FALSE);
  guint width = tvx_audio_format_get_width (format);
  if (width == 0 || rate <= 0 || channels <= 0 || channels > TVX_AUDIO_CHANNELS_MAX)
    return FALSE;
  // Starting from the current contents keeps the fields not set below, notably layout, which
  // tvx_audio_info_from_caps sets before calling here.
  TvxAudioInfo next = *info;
  next.format = format;
  next.rate = rate;
  next.channels = channels;
  // Bytes for one sample of every channel: S16LE with 2 channels gives 16 / 8 * 2 = 4.
  next.bpf = gint (width / 8) * channels;
  next.flags = TVX_AUDIO_FLAG_NONE;
  for (auto &p : next.position)
    p = TVX_AUDIO_CHANNEL_POSITION_INVALID;
  if (positions) {
    guint64 seen = 0;
    for (gint i = 0; i < channels; i++) {
      TvxAudioChannelPosition p = positions[i];
      // MONO gets through here only for a single channel, and bypasses the mask range check below.
      if (p == TVX_AUDIO_CHANNEL_POSITION_MONO && channels == 1) {
        next.position[i] = p;
        continue;
      }
      // NONE may repeat across channels, because the continue skips the duplicate check.
      if (p == TVX_AUDIO_CHANNEL_POSITION_NONE) {
        next.flags = TVX_AUDIO_FLAG_UNPOSITIONED;
        next.position[i] = p;
        continue;
      }
      // The range tests come first so that the shift is only evaluated for a valid bit index. The
      // seen bits refuse a position given twice, which a mask could not express.
      if (p < 0 || p > max_position || (seen & (guint64 (1) << p)))
        return FALSE;
      seen |= guint64 (1) << p;
      next.position[i] = p;
    }
  } else if (channels == 1) {
    next.position[0] = TVX_AUDIO_CHANNEL_POSITION_MONO;
  } else if (channels == 2) {
    next.position[0] = TVX_AUDIO_CHANNEL_POSITION_FRONT_LEFT;
    next.position[1] = TVX_AUDIO_CHANNEL_POSITION_FRONT_RIGHT;
  } else {
    // Above two channels no default arrangement is assumed, so every channel is marked NONE.
    next.flags = TVX_AUDIO_FLAG_UNPOSITIONED;
    for (gint i = 0; i < channels; i++)
      next.position[i] = TVX_AUDIO_CHANNEL_POSITION_NONE;
  }
  *info = next;
  return TRUE;
}

gboolean
tvx_audio_info_from_caps (TvxAudioInfo *info, const TvxCaps *caps) noexcept
{
  g_return_val_if_fail (info != nullptr, FALSE);
  g_return_val_if_fail (caps != nullptr, FALSE);
  if (!tvx_caps_is_fixed (caps))
    return FALSE;
  const TvxStructure *s = tvx_caps_get_structure (caps, 0);
  if (!tvx_structure_has_name (s, "audio/x-raw"))
    return FALSE;
  const char *fmt = tvx_structure_get_string (s, "format");
  TvxAudioFormat format = fmt ? tvx_audio_format_from_string (fmt) : TVX_AUDIO_FORMAT_UNKNOWN;
  gint rate = 0, channels = 0;
  if (format == TVX_AUDIO_FORMAT_UNKNOWN || !tvx_structure_get_int (s, "rate", &rate) ||
      !tvx_structure_get_int (s, "channels", &channels))
    return FALSE;
  // Caps without a layout field count as interleaved; a layout string other than the two known
  // ones is refused.
  TvxAudioLayout layout = TVX_AUDIO_LAYOUT_INTERLEAVED;
  if (const char *l = tvx_structure_get_string (s, "layout")) {
    if (strcmp (l, "non-interleaved") == 0)
      layout = TVX_AUDIO_LAYOUT_NON_INTERLEAVED;
    else if (strcmp (l, "interleaved") != 0)
      return FALSE;
  }
  TvxAudioChannelPosition pos[TVX_AUDIO_CHANNELS_MAX];
  const TvxAudioChannelPosition *positions = nullptr;
  // Must precede the code that fills pos, since channels comes from the caps and bounds the writes
  // into that fixed-size array.
  if (channels <= 0 || channels > TVX_AUDIO_CHANNELS_MAX)
    return FALSE;
  const GValue *mask_value = tvx_structure_get_value (s, "channel-mask");
  if (mask_value) {
    if (!G_VALUE_HOLDS (mask_value, TVX_TYPE_BITMASK))
      return FALSE;
    guint64 mask = tvx_value_get_bitmask (mask_value);
    // A zero mask on several channels means unpositioned. On one channel positions stays NULL, and
    // tvx_audio_info_set_format then picks MONO; it likewise picks front left and right for two
    // channels without a mask.
    if (mask == 0 && channels > 1) {
      for (gint i = 0; i < channels; i++)
        pos[i] = TVX_AUDIO_CHANNEL_POSITION_NONE;
      positions = pos;
    } else if (mask == 0) {
      positions = nullptr; /* mono */
    } else if (positions_from_mask (mask, channels, pos)) {
      positions = pos;
    } else {
      return FALSE;
    }
  } else if (channels > 2) {
    /* without a mask only mono and stereo have known positions */
    for (gint i = 0; i < channels; i++)
      pos[i] = TVX_AUDIO_CHANNEL_POSITION_NONE;
    positions = pos;
  }
  TvxAudioInfo next;
  tvx_audio_info_init (&next);
  // Has to be set before the call below, which carries layout over from the struct it is given.
  next.layout = layout;
  if (!tvx_audio_info_set_format (&next, format, rate, channels, positions))
    return FALSE;
  *info = next;
  return TRUE;
}

/**
 * tvx_audio_info_to_caps:
 * Returns: (transfer full) (nullable)
 */
TvxCaps *
tvx_audio_info_to_caps (const TvxAudioInfo *info) noexcept
{
  g_return_val_if_fail (info != nullptr, nullptr);
  const char *fmt = tvx_audio_format_to_string (info->format);
  if (!fmt || info->channels <= 0 || info->channels > TVX_AUDIO_CHANNELS_MAX)
    return nullptr;
  TvxCaps *caps = tvx_caps_new_simple (
      "audio/x-raw", "format", G_TYPE_STRING, fmt, "layout", G_TYPE_STRING,
      info->layout == TVX_AUDIO_LAYOUT_INTERLEAVED ? "interleaved" : "non-interleaved", "rate", G_TYPE_INT,
      info->rate, "channels", G_TYPE_INT, info->channels, nullptr);
  /* one channel prints a mask only when it names a position other than mono,
   * so that a front-left single channel reads back as front-left */
  if (info->channels > 1 || (info->position[0] != TVX_AUDIO_CHANNEL_POSITION_MONO &&
                             !(info->flags & TVX_AUDIO_FLAG_UNPOSITIONED))) {
    // Each position sets the bit of its own value, so positions 0 and 1 give 1 | 2 = 3.
    // Unpositioned audio skips the loop and keeps mask 0, which tvx_audio_info_from_caps turns
    // back into NONE for several channels. The test for negative values keeps the shift defined.
    guint64 mask = 0;
    if (!(info->flags & TVX_AUDIO_FLAG_UNPOSITIONED))
      for (gint i = 0; i < info->channels; i++)
        if (info->position[i] >= 0)
          mask |= guint64 (1) << info->position[i];
    tvx::Value v (TVX_TYPE_BITMASK);
    tvx_value_set_bitmask (&v, mask);
    tvx_structure_set_value (tvx_caps_get_structure (caps, 0), "channel-mask", &v);
  }
  return caps;
}

gboolean
tvx_audio_info_is_equal (const TvxAudioInfo *info, const TvxAudioInfo *other) noexcept
{
  g_return_val_if_fail (info != nullptr && other != nullptr, FALSE);
  if (info->format != other->format || info->flags != other->flags || info->layout != other->layout ||
      info->rate != other->rate || info->channels != other->channels || info->bpf != other->bpf)
    return FALSE;
  // Only the slots in use are compared; entries past channels do not affect equality.
  for (gint i = 0; i < info->channels; i++)
    if (info->position[i] != other->position[i])
      return FALSE;
  return TRUE;
}
