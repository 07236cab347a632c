/* Fuzz target for raw video and audio caps: what the info readers accept must
 * describe a frame that fits its planes, print back to caps and read back to
 * the same info. */
#include <tvx/audio/tvx-audio-info.h>
#include <tvx/tvx-init.h>
#include <tvx/video/tvx-video-info.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// The caps from each input go through a video check and an audio check, and a reader that refuses
// them simply ends its own check. An accepted info is first tested for consistent numbers, then
// written to caps and read into a second info that must equal the first. Any broken rule calls
// fail, which prints the input and aborts.
void
fail (const char *what, const char *input)
{
  fprintf (stderr, "%s\ninput: %s\n", what, input);
  abort ();
}

void
check_video (const TvxCaps *caps, const char *input)
{
  TvxVideoInfo info;
  tvx_video_info_init (&info);
  if (!tvx_video_info_from_caps (&info, caps))
    return;
  // The plane count is checked before the loop, which uses it to index the stride and offset
  // arrays.
  if (info.n_planes == 0 || info.n_planes > TVX_VIDEO_MAX_PLANES || info.size == 0)
    fail ("empty layout", input);
  for (guint i = 0; i < info.n_planes; i++) {
    if (info.stride[i] <= 0 || info.offset[i] >= info.size)
      fail ("plane outside the frame", input);
    // Offsets must rise strictly. For 320x240 I420 with a stride of 320 they are 0, 76800 and
    // 96000, in a frame of 115200 bytes.
    if (i > 0 && info.offset[i] <= info.offset[i - 1])
      fail ("planes out of order", input);
  }
  // Both factors are widened before multiplying, so a large frame does not overflow int. The
  // stride is known to be positive by now; a negative one would turn into a huge size.
  if (gsize (info.stride[0]) * gsize (info.height) > info.size)
    fail ("first plane larger than the frame", input);
  TvxCaps *out = tvx_video_info_to_caps (&info);
  if (!out)
    fail ("accepted info does not print", input);
  TvxVideoInfo again;
  tvx_video_info_init (&again);
  if (!tvx_video_info_from_caps (&again, out) || !tvx_video_info_is_equal (&info, &again))
    fail ("video round trip differs", input);
  tvx_caps_unref (out);
}

void
check_audio (const TvxCaps *caps, const char *input)
{
  TvxAudioInfo info;
  tvx_audio_info_init (&info);
  if (!tvx_audio_info_from_caps (&info, caps))
    return;
  // bpf is the bytes of one sample times the channels: 16-bit stereo gives 16 / 8 * 2 = 4.
  if (info.channels <= 0 || info.channels > TVX_AUDIO_CHANNELS_MAX || info.rate <= 0 ||
      info.bpf != gint (tvx_audio_format_get_width (info.format) / 8) * info.channels)
    fail ("inconsistent audio info", input);
  TvxCaps *out = tvx_audio_info_to_caps (&info);
  if (!out)
    fail ("accepted info does not print", input);
  TvxAudioInfo again;
  tvx_audio_info_init (&again);
  if (!tvx_audio_info_from_caps (&again, out) || !tvx_audio_info_is_equal (&info, &again))
    fail ("audio round trip differs", input);
  tvx_caps_unref (out);
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  static bool ready = [] {
    tvx_init (nullptr, nullptr);
    return true;
  }();
  (void) ready;
  std::string input (reinterpret_cast<const char *> (data), size);
  TvxCaps *caps = tvx_caps_from_string (input.c_str ());
  if (!caps)
    return 0;
  // Empty and ANY caps describe no particular format, so neither reader is given them.
  if (!tvx_caps_is_empty (caps) && !tvx_caps_is_any (caps)) {
    check_video (caps, input.c_str ());
    check_audio (caps, input.c_str ());
  }
  tvx_caps_unref (caps);
  return 0;
}
