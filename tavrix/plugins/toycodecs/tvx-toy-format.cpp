/* The toy codecs' bitstreams: run-length coding, video frames, audio
 * packets, image files (layouts in tvx-toy-format.hh). Every length read from
 * the data is checked before use: corrupted input gives an error text. */
#include "tvx-toy-format.hh"

#include <cstring>

namespace tvx::toy {

namespace {

// Four chars without a terminator, so they must be compared with memcmp over 4 bytes, not as
// strings.
constexpr char kVideoMagic[4] = { 'T', 'Y', 'V', '1' };
constexpr char kAudioMagic[4] = { 'T', 'Y', 'A', '1' };

// Reads byte by byte, so neither alignment nor host byte order matters: 2C 01 00 00 gives 300.
// Each byte is widened before the shift, since shifting a promoted int by 24 would overflow from
// 0x80 up. The caller checks that 4 bytes exist.
guint32
read_u32 (const guint8 *p) noexcept
{
  return guint32 (p[0]) | guint32 (p[1]) << 8 | guint32 (p[2]) << 16 | guint32 (p[3]) << 24;
}

guint16
read_u16 (const guint8 *p) noexcept
{
  return guint16 (p[0] | p[1] << 8);
}

void
put_u32 (std::vector<guint8> &out, guint32 v)
{
  for (int i = 0; i < 4; i++)
    out.push_back (guint8 (v >> (8 * i)));
}

void
put_u16 (std::vector<guint8> &out, guint16 v)
{
  out.push_back (guint8 (v));
  out.push_back (guint8 (v >> 8));
}

// Appends exactly kFrameHeaderSize bytes in the order parse_frame_header reads them. Both encoders
// pass 0 as `payload` and call patch_payload_size afterwards. Bytes b5 and b6 are zero for video.
void
put_header (std::vector<guint8> &out, const char magic[4], char kind, guint8 b5, guint8 b6, guint32 payload,
            guint32 raw, guint32 sum)
{
  out.insert (out.end (), magic, magic + 4);
  out.push_back (guint8 (kind));
  out.push_back (b5);
  out.push_back (b6);
  out.push_back (0);
  put_u32 (out, payload);
  put_u32 (out, raw);
  put_u32 (out, sum);
}

/* Fills the payload size once the payload is written behind the header at `at`. */
void
patch_payload_size (std::vector<guint8> &out, gsize at)
{
  // With `at` 0 and 50 bytes written, the payload is 30. The field starts 8 bytes into the header.
  guint32 payload = guint32 (out.size () - at - kFrameHeaderSize);
  for (int i = 0; i < 4; i++)
    out[at + 8 + i] = guint8 (payload >> (8 * i));
}

// Used by encoder and parser alike. It keeps 8 * w within a guint64 and rules out a division by
// zero in the sample count.
bool
valid_width (guint w) noexcept
{
  return w == 1 || w == 2 || w == 4 || w == 8;
}

} // namespace

// The multiplication is meant to wrap modulo 2^32. Empty input gives the start value.
guint32
checksum (const guint8 *data, gsize size) noexcept
{
  guint32 h = 2166136261u;
  for (gsize i = 0; i < size; i++) {
    h ^= data[i];
    h *= 16777619u;
  }
  return h;
}

// Appends to `out` and leaves what is there. Example: 5 5 5 5 7 8 becomes 130 5 (four times 5),
// then 1 7 8 (two literals). The run limit of 129 comes from the control byte: 129 + 126 = 255.
void
rle_encode (const guint8 *in, gsize size, std::vector<guint8> &out)
{
  gsize i = 0;
  while (i < size) {
    gsize run = 1;
    while (i + run < size && run < 129 && in[i + run] == in[i])
      run++;
    // A run of two stays among the literals, where it costs no extra control byte.
    if (run >= 3) {
      out.push_back (guint8 (run + 126));
      out.push_back (in[i]);
      i += run;
      continue;
    }
    /* literals up to the next run of three or 128 bytes */
    gsize j = i;
    // The break cannot happen at j == i, because a run of three there was handled above. At least
    // one literal is therefore taken, and j - i - 1 below cannot go under zero.
    while (j < size && j - i < 128) {
      if (j + 2 < size && in[j] == in[j + 1] && in[j] == in[j + 2])
        break;
      j++;
    }
    out.push_back (guint8 (j - i - 1));
    out.insert (out.end (), in + i, in + j);
    i = j;
  }
}

bool
rle_decode (const guint8 *in, gsize size, guint8 *out, gsize out_size) noexcept
{
  gsize i = 0, o = 0;
  while (i < size) {
    guint c = in[i++];
    if (c < 128) {
      gsize n = c + 1;
      // Compares with the space left instead of adding to i or o. Both never exceed their sizes,
      // so the subtractions cannot wrap.
      if (n > size - i || n > out_size - o)
        return false;
      memcpy (out + o, in + i, n);
      i += n;
      o += n;
    } else {
      gsize n = c - 126;
      if (i >= size || n > out_size - o)
        return false;
      memset (out + o, in[i++], n);
      o += n;
    }
  }
  // Output that ends early is an error too; bytes written up to then stay in `out`.
  return o == out_size;
}

std::vector<guint8>
encode_video_frame (const guint8 *raw, gsize size, const guint8 *prev)
{
  std::vector<guint8> out;
  out.reserve (kFrameHeaderSize + size / 4 + 16);
  // The checksum covers the raw frame even for a delta, so the decoder can verify the result after
  // undoing the XOR.
  put_header (out, kVideoMagic, prev ? 'D' : 'K', 0, 0, 0, guint32 (size), checksum (raw, size));
  if (prev) {
    std::vector<guint8> diff (size);
    // Unchanged bytes become zero and form long runs: an unchanged frame of 1290 bytes takes ten
    // runs, 20 bytes of payload.
    for (gsize i = 0; i < size; i++)
      diff[i] = raw[i] ^ prev[i];
    rle_encode (diff.data (), size, out);
  } else {
    rle_encode (raw, size, out);
  }
  patch_payload_size (out, 0);
  return out;
}

// Works on a local copy, so `*header` stays untouched when the result is false.
bool
parse_frame_header (const guint8 *data, gsize size, FrameHeader *header) noexcept
{
  if (size < kFrameHeaderSize)
    return false;
  FrameHeader h;
  if (memcmp (data, kVideoMagic, 4) == 0) {
    if (data[4] == 'K')
      h.kind = Kind::key;
    else if (data[4] == 'D')
      h.kind = Kind::delta;
    else
      return false;
    if (data[5] != 0 || data[6] != 0)
      return false;
  } else if (memcmp (data, kAudioMagic, 4) == 0) {
    if (data[4] != 'A' || !valid_width (data[5]) || data[6] == 0)
      return false;
    h.kind = Kind::audio;
    h.sample_width = data[5];
    h.channels = data[6];
  } else {
    return false;
  }
  if (data[7] != 0)
    return false;
  h.payload_size = read_u32 (data + 8);
  h.raw_size = read_u32 (data + 12);
  h.checksum = read_u32 (data + 16);
  // The factor 2 covers the worst audio case: an 8-bit difference can need a two-byte code, while
  // wider samples need less per raw byte.
  if (h.raw_size > kMaxRawSize || h.payload_size > kMaxRawSize * 2u)
    return false;
  *header = h;
  return true;
}

const char *
decode_video_frame (const guint8 *data, gsize size, const std::vector<guint8> *prev, std::vector<guint8> &out)
{
  FrameHeader h;
  if (!parse_frame_header (data, size, &h) || h.kind == Kind::audio)
    return "not a video frame header";
  if (h.total_size () != size)
    return "frame size does not match its header";
  /* a run of 129 bytes takes 2 bytes of payload: a larger claim is corrupt and
   * must not make us allocate it */
  if (guint64 (h.raw_size) > guint64 (h.payload_size) * 65)
    return "raw size impossible for the payload";
  if (h.kind == Kind::delta) {
    if (!prev)
      return "delta frame without a previous frame";
    if (prev->size () != h.raw_size)
      return "delta frame size differs from the previous frame";
  }
  // Allocation comes after all the header checks, and the bytes may be partly written when a later
  // step fails.
  out.resize (h.raw_size);
  if (!rle_decode (data + kFrameHeaderSize, h.payload_size, out.data (), out.size ()))
    return "corrupted run-length data";
  if (h.kind == Kind::delta)
    for (gsize i = 0; i < out.size (); i++)
      out[i] ^= (*prev)[i];
  // Also catches a delta applied to a wrong previous frame of the right size.
  if (checksum (out.data (), out.size ()) != h.checksum)
    return "checksum mismatch";
  return nullptr;
}

// Skips the first letter and reads the digits: "F32LE" gives 32 bits, so 4. The early return for
// an empty name makes format + 1 readable, and the limit on `bits` keeps a long digit string from
// overflowing.
guint
audio_format_width (const char *format) noexcept
{
  if (!format || !*format)
    return 1;
  /* S16LE, U16BE, F32LE, S32LE, F64LE, S8, U8 ... : the digits give the bits */
  const char *p = format + 1;
  guint bits = 0;
  while (*p >= '0' && *p <= '9' && bits < 1000)
    bits = bits * 10 + guint (*p++ - '0');
  switch (bits) {
  case 8: return 1;
  case 16: return 2;
  case 32: return 4;
  case 64: return 8;
  default: return 1; /* S24LE and the like: coded bytewise, still exact */
  }
}

std::vector<guint8>
encode_audio (const guint8 *raw, gsize size, guint sample_width, guint channels)
{
  // Values the header cannot carry fall back to 1. This changes how well the data packs, not the
  // decoded bytes.
  guint w = valid_width (sample_width) ? sample_width : 1;
  guint ch = channels >= 1 && channels <= 255 ? channels : 1;
  std::vector<guint8> out;
  out.reserve (kFrameHeaderSize + size + size / 2);
  put_header (out, kAudioMagic, 'A', guint8 (w), guint8 (ch), 0, guint32 (size), checksum (raw, size));
  // One predictor per channel, starting at zero as in decode_audio, so the first sample of each
  // channel is coded as its difference to zero.
  std::vector<guint64> prev (ch, 0);
  const guint bits = 8 * w;
  // A shift by 64 is undefined, so the full width needs its own case.
  const guint64 mask = bits == 64 ? ~guint64 (0) : (guint64 (1) << bits) - 1;
  gsize n = size / w;
  for (gsize k = 0; k < n; k++) {
    guint64 v = 0;
    for (guint b = 0; b < w; b++)
      v |= guint64 (raw[k * w + b]) << (8 * b);
    guint c = guint (k % ch);
    // Differences wrap within the sample width. For 16 bits, going from 3 to 1 gives 0xFFFE, read
    // as -2, whose zigzag code is 3: one byte.
    guint64 d = (v - prev[c]) & mask;
    prev[c] = v;
    /* as a signed number of `bits` bits, then zigzag: small steps either way
     * give small codes */
    gint64 s = bits == 64 ? gint64 (d) : ((d >> (bits - 1)) & 1 ? gint64 (d) - gint64 (mask) - 1 : gint64 (d));
    guint64 z = (guint64 (s) << 1) ^ guint64 (s >> 63);
    // Seven bits per byte, low bits first, with the top bit set while more follow: 200 becomes C8
    // 01. A zero difference still writes one byte, which the decoder's size check relies on.
    do {
      guint8 byte = z & 0x7f;
      z >>= 7;
      out.push_back (z ? byte | 0x80 : byte);
    } while (z);
  }
  out.insert (out.end (), raw + n * w, raw + size);
  patch_payload_size (out, 0);
  return out;
}

const char *
decode_audio (const guint8 *data, gsize size, std::vector<guint8> &out)
{
  FrameHeader h;
  if (!parse_frame_header (data, size, &h) || h.kind != Kind::audio)
    return "not an audio packet header";
  if (h.total_size () != size)
    return "packet size does not match its header";
  const guint w = h.sample_width, ch = h.channels, bits = 8 * w;
  // Example: 5 raw bytes of width 2 are 2 samples and 1 tail byte, so the payload needs at least 3
  // bytes.
  const gsize n = h.raw_size / w, tail = h.raw_size % w;
  /* each sample takes at least one byte */
  if (n + tail > h.payload_size)
    return "raw size impossible for the payload";
  const guint64 mask = bits == 64 ? ~guint64 (0) : (guint64 (1) << bits) - 1;
  out.resize (h.raw_size);
  std::vector<guint64> prev (ch, 0);
  const guint8 *p = data + kFrameHeaderSize, *end = p + h.payload_size;
  for (gsize k = 0; k < n; k++) {
    guint64 z = 0;
    guint shift = 0;
    for (;;) {
      // Stops at the payload's end and after ten bytes, enough for 64 bits, so the shift stays
      // below 64.
      if (p == end || shift > 63)
        return "corrupted sample code";
      guint8 byte = *p++;
      z |= guint64 (byte & 0x7f) << shift;
      shift += 7;
      if (!(byte & 0x80))
        break;
    }
    // Undoes the zigzag: 3 gives 1 ^ -1 = -2, and 4 gives 2.
    gint64 s = gint64 (z >> 1) ^ -gint64 (z & 1);
    // The encoder's differences fit the sample width, for 16 bits -32768 to 32767; anything else
    // is corrupt.
    if (bits < 64 && (s < -(gint64 (1) << (bits - 1)) || s >= (gint64 (1) << (bits - 1))))
      return "sample difference out of range";
    guint c = guint (k % ch);
    guint64 v = (prev[c] + guint64 (s)) & mask;
    prev[c] = v;
    for (guint b = 0; b < w; b++)
      out[k * w + b] = guint8 (v >> (8 * b));
  }
  // What remains must be exactly the incomplete sample. The copy below depends on this check to
  // stay within the payload.
  if (gsize (end - p) != tail)
    return "packet length does not match its samples";
  if (tail)
    memcpy (out.data () + n * w, p, tail);
  if (checksum (out.data (), out.size ()) != h.checksum)
    return "checksum mismatch";
  return nullptr;
}

std::vector<guint8>
encode_image (const char *format, guint32 width, guint32 height, const guint8 *raw, gsize size)
{
  // A null, empty or overlong name is replaced, since parse_image_header accepts lengths from 1 to
  // kMaxFormatLength.
  std::string name = format ? format : "";
  if (name.empty () || name.size () > kMaxFormatLength)
    name = "unknown";
  std::vector<guint8> frame = encode_video_frame (raw, size, nullptr);
  std::vector<guint8> out;
  out.reserve (kImageHeaderSize + name.size () + frame.size ());
  for (int i = 0; i < 8; i++)
    out.push_back (guint8 (kImageMagic[i]));
  put_u16 (out, 1);
  put_u16 (out, guint16 (name.size ()));
  put_u32 (out, width);
  put_u32 (out, height);
  for (char c : name)
    out.push_back (guint8 (c));
  out.insert (out.end (), frame.begin (), frame.end ());
  return out;
}

// The size test comes first, so the fixed fields can be read without further checks. Width and
// height may already be overwritten when the result is false, so `*header` must not be used then.
bool
parse_image_header (const guint8 *data, gsize size, ImageHeader *header) noexcept
{
  if (size < kImageHeaderSize || memcmp (data, kImageMagic, 8) != 0 || read_u16 (data + 8) != 1)
    return false;
  guint len = read_u16 (data + 10);
  if (len == 0 || len > kMaxFormatLength || size < kImageHeaderSize + len)
    return false;
  for (guint i = 0; i < len; i++)
    if (!g_ascii_isalnum (data[kImageHeaderSize + i]) && data[kImageHeaderSize + i] != '_')
      return false;
  header->width = read_u32 (data + 12);
  header->height = read_u32 (data + 16);
  // Dimensions that pass fit a signed gint.
  if (header->width == 0 || header->height == 0 || header->width > G_MAXINT || header->height > G_MAXINT)
    return false;
  header->format.assign (reinterpret_cast<const char *> (data + kImageHeaderSize), len);
  // Offset of the key frame: with the name "RGB" it is 23.
  header->header_size = kImageHeaderSize + len;
  return true;
}

} // namespace tvx::toy
