/* Fuzz target for the toy codecs' bitstreams: arbitrary bytes given to the
 * video, audio and image decoders must be refused or decoded without reading
 * or writing out of bounds, and anything encoded must decode back exactly.
 * The first byte picks what the rest is fed to. */
#include "../tavrix/plugins/toycodecs/tvx-toy-format.cpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void
check (bool ok, const char *what)
{
  if (!ok) {
    fprintf (stderr, "toycodecs: %s\n", what);
    abort ();
  }
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  if (size < 1)
    return 0;
  const guint8 mode = data[0] % 4;
  const guint8 *in = data + 1;
  const gsize n = size - 1;
  std::vector<guint8> out;
  switch (mode) {
  case 0: {
    /* a video frame, with a previous frame of the size it claims */
    tvx::toy::FrameHeader h;
    std::vector<guint8> prev;
    if (tvx::toy::parse_frame_header (in, n, &h) && h.raw_size <= 1u << 20)
      prev.assign (h.raw_size, 0x5a);
    const char *problem = tvx::toy::decode_video_frame (in, n, prev.empty () ? nullptr : &prev, out);
    if (!problem)
      check (out.size () == h.raw_size, "video frame of the wrong size");
    break;
  }
  case 1: {
    tvx::toy::FrameHeader h;
    if (!tvx::toy::decode_audio (in, n, out))
      check (tvx::toy::parse_frame_header (in, n, &h) && out.size () == h.raw_size, "audio packet of the wrong size");
    break;
  }
  case 2: {
    tvx::toy::ImageHeader image;
    if (tvx::toy::parse_image_header (in, n, &image))
      tvx::toy::decode_video_frame (in + image.header_size, n - image.header_size, nullptr, out);
    break;
  }
  default: {
    /* round trips: the bytes as a key frame, as a delta to their reverse,
     * as audio samples */
    std::vector<guint8> raw (in, in + n), rev (raw.rbegin (), raw.rend ());
    std::vector<guint8> key = tvx::toy::encode_video_frame (raw.data (), n, nullptr);
    check (!tvx::toy::decode_video_frame (key.data (), key.size (), nullptr, out) && out == raw, "key frame");
    std::vector<guint8> delta = tvx::toy::encode_video_frame (raw.data (), n, rev.data ());
    check (!tvx::toy::decode_video_frame (delta.data (), delta.size (), &rev, out) && out == raw, "delta frame");
    guint width = 1u << (n % 4), channels = 1 + guint (n % 3);
    std::vector<guint8> audio = tvx::toy::encode_audio (raw.data (), n, width, channels);
    check (!tvx::toy::decode_audio (audio.data (), audio.size (), out) && out == raw, "audio");
    break;
  }
  }
  return 0;
}
