/* The toy codecs' bitstreams, without elements: run-length coding, video
 * frames (key and delta), audio packets (delta-coded samples) and the still
 * image file. Pure functions on bytes, so the elements and a fuzz target share
 * them.
 *
 * Video frame (all integers little-endian):
 *   0  4  magic "TYV1"
 *   4  1  kind: 'K' key frame (the whole frame), 'D' delta frame (XOR with the
 *         previous decoded frame)
 *   5  3  zero
 *   8  4  payload size
 *   12 4  raw size (bytes of the decoded frame)
 *   16 4  checksum (FNV-1a) of the decoded frame
 *   20 .. payload: the run-length coded frame (or difference)
 * Audio packet: the same layout with magic "TYA1", kind 'A', byte 5 the
 * sample width in bytes (1, 2, 4 or 8), byte 6 the channel count; the payload
 * holds, per sample, the zigzag varint of its difference to the previous
 * sample of its channel, then the raw bytes of an incomplete last sample.
 * Image file: magic "TVXTOYIM", version (u16 = 1), format name length (u16,
 * 1..32), width (u32), height (u32), the format name, then one key frame.
 *
 * Run-length code: a control byte c < 128 is followed by c + 1 literal bytes;
 * c >= 128 by one byte repeated c - 126 times (2..129). */
#pragma once

#include <glib.h>

#include <string>
#include <vector>

namespace tvx::toy {

constexpr gsize kFrameHeaderSize = 20;
constexpr gsize kImageHeaderSize = 20;
constexpr guint32 kMaxRawSize = 1u << 28;
constexpr guint kMaxFormatLength = 32;
inline constexpr char kImageMagic[] = "TVXTOYIM"; /* 8 bytes, no terminator in files */

enum class Kind { key, delta, audio };

struct FrameHeader {
  Kind kind = Kind::key;
  guint8 sample_width = 0; /* audio */
  guint8 channels = 0;     /* audio */
  guint32 payload_size = 0;
  guint32 raw_size = 0;
  guint32 checksum = 0;
  /* header and payload */
  gsize total_size () const noexcept { return kFrameHeaderSize + payload_size; }
};

struct ImageHeader {
  std::string format;
  guint32 width = 0, height = 0;
  gsize header_size = 0; /* bytes before the key frame */
};

guint32 checksum (const guint8 *data, gsize size) noexcept;

void rle_encode (const guint8 *in, gsize size, std::vector<guint8> &out);
/* Exactly `out_size` bytes must come out and every input byte be used. */
bool rle_decode (const guint8 *in, gsize size, guint8 *out, gsize out_size) noexcept;

/* A whole frame: a key frame when `prev` is null, else the difference to
 * `prev` (which must have `size` bytes). */
std::vector<guint8> encode_video_frame (const guint8 *raw, gsize size, const guint8 *prev);

/* Reads a frame or packet header; false when `size` is too small or the magic
 * or the fields are wrong (the payload need not be there yet). */
bool parse_frame_header (const guint8 *data, gsize size, FrameHeader *header) noexcept;

/* Decodes one video frame of `size` bytes (header and payload). A delta frame
 * needs the previous decoded frame `prev`. On success `out` holds the frame;
 * otherwise the result names what is wrong. */
const char *decode_video_frame (const guint8 *data, gsize size, const std::vector<guint8> *prev,
                                std::vector<guint8> &out);

/* Delta coding of samples of `sample_width` bytes over `channels` channels. */
std::vector<guint8> encode_audio (const guint8 *raw, gsize size, guint sample_width, guint channels);
const char *decode_audio (const guint8 *data, gsize size, std::vector<guint8> &out);
/* The sample width of a raw audio format name (S16LE -> 2); 1 when unknown. */
guint audio_format_width (const char *format) noexcept;

std::vector<guint8> encode_image (const char *format, guint32 width, guint32 height, const guint8 *raw, gsize size);
/* The image header; false when too short or wrong. */
bool parse_image_header (const guint8 *data, gsize size, ImageHeader *header) noexcept;

} // namespace tvx::toy
