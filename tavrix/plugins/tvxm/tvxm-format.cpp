/* The TVXM file format: readers and writers (see tvxm-format.hh). All
 * numbers are little-endian; every length is checked against the bytes that
 * are there (or may be there) before anything is read through it. */
#include "tvxm-format.hh"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace tvx::tvxm {

namespace {

// Converts between the bytes of a TVXM file and the structs of the format, with no state kept
// between calls. Each parse function fills a local value and assigns it to out as its last step,
// so a failed call leaves out as it was. read_file shows the order a reader needs: fixed header,
// whole header, then record after record, because the record checks take the header length and the
// stream count from the header. The writers collect their bytes in a Writer and return them,
// except write_fixed_header, which fills an array of the caller.
uint16_t
get_u16 (const uint8_t *p)
{
  return uint16_t (p[0] | p[1] << 8);
}

uint32_t
get_u32 (const uint8_t *p)
{
  // Each byte is widened before its shift: left as an int, a top byte of 0x80 or more would be
  // shifted into the sign bit. The bytes 01 02 00 00 give 0x201.
  return uint32_t (p[0]) | uint32_t (p[1]) << 8 | uint32_t (p[2]) << 16 | uint32_t (p[3]) << 24;
}

uint64_t
get_u64 (const uint8_t *p)
{
  return uint64_t (get_u32 (p)) | uint64_t (get_u32 (p + 4)) << 32;
}

void
put_u16 (uint8_t *p, uint16_t v)
{
  p[0] = uint8_t (v);
  p[1] = uint8_t (v >> 8);
}

void
put_u32 (uint8_t *p, uint32_t v)
{
  for (int i = 0; i < 4; i++)
    p[i] = uint8_t (v >> (8 * i));
}

void
put_u64 (uint8_t *p, uint64_t v)
{
  put_u32 (p, uint32_t (v));
  put_u32 (p + 4, uint32_t (v >> 32));
}

// Appends fields at the end of bytes without padding, so the order of the calls is the layout in
// the file.
struct Writer {
  std::vector<uint8_t> bytes;
  void u8 (uint8_t v) { bytes.push_back (v); }
  void u16 (uint16_t v)
  {
    size_t at = grow (2);
    put_u16 (&bytes[at], v);
  }
  void u32 (uint32_t v)
  {
    size_t at = grow (4);
    put_u32 (&bytes[at], v);
  }
  void u64 (uint64_t v)
  {
    size_t at = grow (8);
    put_u64 (&bytes[at], v);
  }
  // A 32-bit byte count and then the bytes with no terminator, so an empty text still takes four
  // bytes.
  void text (const std::string &s)
  {
    u32 (uint32_t (s.size ()));
    bytes.insert (bytes.end (), s.begin (), s.end ());
  }
  // Answers the position of the first new byte rather than a pointer, because resize may move the
  // storage.
  size_t grow (size_t n)
  {
    size_t at = bytes.size ();
    bytes.resize (at + n);
    return at;
  }
};

// Answers false so that a failed check can report and leave in one return statement. Text beyond
// 255 characters is cut. The attribute lets the compiler match the arguments to the format, which
// is why callers cast them to ull or unsigned.
__attribute__ ((format (printf, 2, 3))) bool
fail (std::string &error, const char *format, ...)
{
  char text[256];
  va_list args;
  va_start (args, format);
  vsnprintf (text, sizeof text, format, args);
  va_end (args);
  error = text;
  return false;
}

using ull = unsigned long long;

/* The text of a record type for messages: its four letters when printable. */
std::string
type_name (uint32_t type)
{
  std::string s;
  for (int i = 0; i < 4; i++) {
    // Starts at the low byte, where fourcc puts the first letter, so kRecordIndex reads "INDX".
    // Bytes outside 0x20 to 0x7e become '?', which keeps control characters of a damaged type out
    // of the message.
    char c = char (type >> (8 * i));
    s += (c >= 0x20 && c < 0x7f) ? c : '?';
  }
  return s;
}

} // namespace

// size counts the bytes at data and file_size those of the whole file, so the first 28 bytes are
// enough here even when the header is longer.
bool
parse_fixed_header (const uint8_t *data, size_t size, uint64_t file_size, FixedHeader &out, std::string &error)
{
  if (size < kFixedHeaderSize)
    return fail (error, "Truncated header: %llu bytes, a header needs %llu", ull (size), ull (kFixedHeaderSize));
  if (get_u32 (data) != kMagic)
    return fail (error, "Not a TVXM file: no TVXM signature at offset 0");
  FixedHeader h;
  h.version = get_u16 (data + 4);
  h.flags = get_u16 (data + 6);
  h.duration = get_u64 (data + 8);
  h.header_length = get_u32 (data + 16);
  h.stream_count = get_u16 (data + 20);
  if (h.version != kVersion)
    return fail (error, "Unsupported TVXM version %u", unsigned (h.version));
  // Checked here but not kept in FixedHeader: parse_header reads it again from byte 24 and relies
  // on this check. The header length is tested first, since a value under 28 would make the
  // subtraction wrap. A header length of 100 allows at most 72 bytes of tags.
  uint32_t tags_length = get_u32 (data + 24);
  if (h.header_length < kFixedHeaderSize || tags_length > h.header_length - kFixedHeaderSize)
    return fail (error, "Corrupted header at offset 16: header length %u, tags length %u", unsigned (h.header_length),
                 unsigned (tags_length));
  if (file_size != kNone && h.header_length > file_size)
    return fail (error, "Truncated header at offset 16: header length %u beyond end of file (%llu bytes)",
                 unsigned (h.header_length), ull (file_size));
  // This bound of 16 MiB applies only without a file size; with one, a longer header is accepted
  // as long as the file can hold it.
  if (file_size == kNone && h.header_length > kMaxHeaderLength)
    return fail (error, "Corrupted header at offset 16: header length %u too large", unsigned (h.header_length));
  out = h;
  return true;
}

// Repeats parse_fixed_header on the same bytes, so it does not depend on an earlier call. Bytes
// left between the last stream entry and the end of the header are ignored.
bool
parse_header (const uint8_t *data, size_t size, uint64_t file_size, Header &out, std::string &error)
{
  Header h;
  if (!parse_fixed_header (data, size, file_size, h.fixed, error))
    return false;
  const size_t end = h.fixed.header_length;
  if (size < end)
    return fail (error, "Truncated header: %llu of %llu bytes", ull (size), ull (end));
  size_t pos = kFixedHeaderSize;
  uint32_t tags_length = get_u32 (data + 24);
  h.tags.assign (reinterpret_cast<const char *> (data + pos), tags_length);
  pos += tags_length;
  for (uint16_t i = 0; i < h.fixed.stream_count; i++) {
    // pos stays at or below end, because the tags length and each entry length are checked before
    // they are added, so the subtraction cannot wrap. An entry with empty caps and tags takes 16
    // bytes.
    if (end - pos < 16)
      return fail (error, "Corrupted header at offset %llu: stream %u beyond header length %llu", ull (pos),
                   unsigned (i), ull (end));
    uint32_t entry_length = get_u32 (data + pos);
    if (entry_length < 16 || entry_length > end - pos)
      return fail (error, "Corrupted header at offset %llu: stream %u entry length %u beyond header length %llu",
                   ull (pos), unsigned (i), unsigned (entry_length), ull (end));
    const uint8_t *e = data + pos;
    StreamEntry s;
    // Streams must be numbered 0, 1, 2 and so on, which makes a stream number also the position in
    // streams. A gap or a duplicate is refused.
    s.index = get_u16 (e + 4);
    if (s.index != i)
      return fail (error, "Corrupted header at offset %llu: stream %u numbered %u", ull (pos + 4), unsigned (i),
                   unsigned (s.index));
    uint8_t type = e[6];
    /* types of later versions read as "other" */
    s.type = type <= uint8_t (StreamType::Text) ? StreamType (type) : StreamType::Other;
    uint32_t caps_length = get_u32 (e + 8);
    if (caps_length > entry_length - 16)
      return fail (error, "Corrupted header at offset %llu: stream %u caps length %u beyond its entry", ull (pos + 8),
                   unsigned (i), unsigned (caps_length));
    s.caps.assign (reinterpret_cast<const char *> (e + 12), caps_length);
    // This length sits behind the caps text, so it can be read only after caps_length has passed
    // its check; the 16 in that check includes these four bytes. An entry of 60 bytes with 30
    // bytes of caps leaves at most 14 for tags.
    uint32_t stream_tags_length = get_u32 (e + 12 + caps_length);
    if (stream_tags_length > entry_length - 16 - caps_length)
      return fail (error, "Corrupted header at offset %llu: stream %u tags length %u beyond its entry",
                   ull (pos + 12 + caps_length), unsigned (i), unsigned (stream_tags_length));
    s.tags.assign (reinterpret_cast<const char *> (e + 16 + caps_length), stream_tags_length);
    h.streams.push_back (std::move (s));
    // Steps by the stated length and not by what was read, so extra bytes at the end of an entry
    // are passed over.
    pos += entry_length;
  }
  out = std::move (h);
  return true;
}

// Checks the length of a body that need not be in memory yet. The type is not checked, so a reader
// can skip a record it does not know by its length.
bool
parse_record_header (const uint8_t *data, uint64_t offset, uint64_t file_size, RecordHeader &out, std::string &error)
{
  RecordHeader r;
  r.type = get_u32 (data);
  r.length = get_u32 (data + 4);
  bool packet = r.type == kRecordPacket;
  // Has to come before the bounds check, whose message subtracts the packet fields from the
  // length.
  if (packet && r.length < kPacketFieldsSize)
    return fail (error, "Corrupted packet at offset %llu: record length %u shorter than its fields", ull (offset),
                 unsigned (r.length));
  // The tests run left to right so that no subtraction wraps: the offset lies in the file, the
  // record header fits, then the body fits. In a file of 1000 bytes, a record at 900 may have a
  // body of up to 92 bytes.
  bool beyond = file_size != kNone ? (offset > file_size || file_size - offset < kRecordHeaderSize ||
                                      r.length > file_size - offset - kRecordHeaderSize)
                                   : r.length > kMaxRecordLength;
  if (beyond && packet)
    return fail (error, "Corrupted packet at offset %llu: payload length %llu beyond end of file", ull (offset),
                 ull (r.length - kPacketFieldsSize));
  if (beyond)
    return fail (error, "Corrupted %s record at offset %llu: length %u beyond end of file",
                 type_name (r.type).c_str (), ull (offset), unsigned (r.length));
  out = r;
  return true;
}

// size is what lies at body and length is what the record header states, so the 32 field bytes are
// enough and the payload can be fetched later through payload_offset. A packet at offset 100 has
// its payload at 140.
bool
parse_packet (const uint8_t *body, size_t size, uint32_t length, uint64_t offset, uint16_t stream_count, Packet &out,
              std::string &error)
{
  if (size < kPacketFieldsSize || length < kPacketFieldsSize)
    return fail (error, "Corrupted packet at offset %llu: record length %u shorter than its fields", ull (offset),
                 unsigned (length));
  Packet p;
  p.stream = get_u16 (body);
  p.flags = get_u16 (body + 2);
  p.payload_length = get_u32 (body + 4);
  p.pts = get_u64 (body + 8);
  p.dts = get_u64 (body + 16);
  p.duration = get_u64 (body + 24);
  p.payload_offset = offset + kRecordHeaderSize + kPacketFieldsSize;
  // The payload length is stored twice, here and within the record length, and both must agree: a
  // record length of 1032 goes with a payload of 1000.
  if (p.payload_length != length - kPacketFieldsSize)
    return fail (error, "Corrupted packet at offset %llu: payload length %u does not match record length %u",
                 ull (offset), unsigned (p.payload_length), unsigned (length));
  if (p.stream >= stream_count)
    return fail (error, "Corrupted packet at offset %llu: stream %u not in the stream table (%u streams)",
                 ull (offset), unsigned (p.stream), unsigned (stream_count));
  out = p;
  return true;
}

// The text runs from byte 4 to the end of the body and may be empty; bytes 2 and 3 are not read.
// kFileStream is let through first, as it would fail the test against the stream table.
bool
parse_text_record (const uint8_t *body, size_t length, uint64_t offset, uint16_t stream_count, TextRecord &out,
                   std::string &error)
{
  if (length < 4)
    return fail (error, "Corrupted record at offset %llu: length %llu shorter than its fields", ull (offset),
                 ull (length));
  TextRecord t;
  t.stream = get_u16 (body);
  if (t.stream != kFileStream && t.stream >= stream_count)
    return fail (error, "Corrupted record at offset %llu: stream %u not in the stream table (%u streams)", ull (offset),
                 unsigned (t.stream), unsigned (stream_count));
  t.text.assign (reinterpret_cast<const char *> (body + 4), length - 4);
  out = std::move (t);
  return true;
}

bool
parse_index (const uint8_t *body, size_t length, uint64_t offset, uint32_t header_length, uint16_t stream_count,
             std::vector<IndexEntry> &out, std::string &error)
{
  if (length < 4)
    return fail (error, "Corrupted index at offset %llu: length %llu shorter than its fields", ull (offset),
                 ull (length));
  uint32_t count = get_u32 (body);
  // Divides the length instead of multiplying the count, so a huge count cannot overflow, and the
  // remainder refuses a partial entry. A length of 44 takes exactly 2 entries, a length of 4 none.
  // This also ties the reserve below to the size of the record.
  if ((length - 4) / kIndexEntrySize != count || (length - 4) % kIndexEntrySize != 0)
    return fail (error, "Corrupted index at offset %llu: %u entries do not fill length %llu", ull (offset),
                 unsigned (count), ull (length));
  std::vector<IndexEntry> entries;
  entries.reserve (count);
  // Offsets must rise strictly, which rules out duplicates. An entry must also leave 40 bytes for
  // a packet without payload: with the index at 1000, the last offset accepted is 960.
  uint64_t previous = 0;
  for (uint32_t i = 0; i < count; i++) {
    const uint8_t *e = body + 4 + size_t (i) * kIndexEntrySize;
    IndexEntry entry;
    entry.stream = get_u16 (e);
    entry.pts = get_u64 (e + 4);
    entry.offset = get_u64 (e + 12);
    if (entry.stream >= stream_count)
      return fail (error, "Corrupted index at offset %llu: entry %u names stream %u (%u streams)", ull (offset),
                   unsigned (i), unsigned (entry.stream), unsigned (stream_count));
    /* a packet record lies between the header and the index */
    if (entry.offset < header_length || entry.offset >= offset ||
        offset - entry.offset < kRecordHeaderSize + kPacketFieldsSize || (i > 0 && entry.offset <= previous))
      return fail (error, "Corrupted index at offset %llu: entry %u points at offset %llu", ull (offset), unsigned (i),
                   ull (entry.offset));
    previous = entry.offset;
    entries.push_back (entry);
  }
  out = std::move (entries);
  return true;
}

bool
parse_trailer (const uint8_t *data, uint64_t offset, uint32_t header_length, Trailer &out, std::string &error)
{
  if (get_u32 (data) != kRecordTrailer || get_u32 (data + 4) != kTrailerSize - kRecordHeaderSize)
    return fail (error, "No trailer at offset %llu", ull (offset));
  Trailer t;
  t.index_offset = get_u64 (data + 8);
  t.duration = get_u64 (data + 16);
  // The smallest index record has 12 bytes, its header and a count of zero, so a trailer at 500
  // accepts an index offset of at most 488. Whether an index record really starts there is for the
  // caller to compare, as read_file does.
  if (t.index_offset < header_length || t.index_offset > offset || offset - t.index_offset < kRecordHeaderSize + 4)
    return fail (error, "Corrupted trailer at offset %llu: index offset %llu", ull (offset), ull (t.index_offset));
  out = t;
  return true;
}

// Takes header_length and stream_count from h as they stand; write_header works them out before it
// calls this.
void
write_fixed_header (const FixedHeader &h, uint8_t out[kFixedHeaderSize])
{
  put_u32 (out, kMagic);
  put_u16 (out + 4, h.version);
  put_u16 (out + 6, h.flags);
  put_u64 (out + 8, h.duration);
  put_u32 (out + 16, h.header_length);
  put_u16 (out + 20, h.stream_count);
  put_u16 (out + 22, 0);
  /* bytes 24..27 (the tags length) belong to the variable part */
}

std::vector<uint8_t>
write_header (const Header &header)
{
  Writer w;
  // Room for bytes 0 to 23, filled in last because the header length is known only once the
  // entries are written. The tags length then lands at byte 24, where the readers expect it.
  w.grow (24);
  w.text (header.tags);
  for (size_t i = 0; i < header.streams.size (); i++) {
    const StreamEntry &s = header.streams[i];
    // The 16 covers this length, the number, the type, a zero byte and two text lengths: 20 bytes
    // of caps without tags give 36. The number written next is the position in the vector, not
    // s.index.
    w.u32 (uint32_t (16 + s.caps.size () + s.tags.size ()));
    w.u16 (uint16_t (i));
    w.u8 (uint8_t (s.type));
    w.u8 (0);
    w.text (s.caps);
    w.text (s.tags);
  }
  FixedHeader fixed = header.fixed;
  fixed.header_length = uint32_t (w.bytes.size ());
  fixed.stream_count = uint16_t (header.streams.size ());
  uint8_t tags_length[4];
  memcpy (tags_length, &w.bytes[24], 4);
  write_fixed_header (fixed, w.bytes.data ());
  memcpy (&w.bytes[24], tags_length, 4);
  // bytes is a member of a local object, so a plain return would copy it; the move hands over its
  // storage.
  return std::move (w.bytes);
}

std::vector<uint8_t>
write_packet_start (const Packet &p)
{
  Writer w;
  w.u32 (kRecordPacket);
  // Counts the payload, which the caller must append with exactly payload_length bytes, or the
  // next record is looked for in the wrong place.
  w.u32 (uint32_t (kPacketFieldsSize + p.payload_length));
  w.u16 (p.stream);
  w.u16 (p.flags);
  w.u32 (p.payload_length);
  w.u64 (p.pts);
  w.u64 (p.dts);
  w.u64 (p.duration);
  return std::move (w.bytes);
}

std::vector<uint8_t>
write_text_record (uint32_t type, const TextRecord &record)
{
  Writer w;
  w.u32 (type);
  w.u32 (uint32_t (4 + record.text.size ()));
  w.u16 (record.stream);
  w.u16 (0);
  w.bytes.insert (w.bytes.end (), record.text.begin (), record.text.end ());
  return std::move (w.bytes);
}

// Writes the entries in the order given, without sorting. parse_index refuses offsets that do not
// rise, so they must arrive in file order.
std::vector<uint8_t>
write_index (const std::vector<IndexEntry> &entries)
{
  Writer w;
  w.u32 (kRecordIndex);
  w.u32 (uint32_t (4 + entries.size () * kIndexEntrySize));
  w.u32 (uint32_t (entries.size ()));
  for (const IndexEntry &e : entries) {
    w.u16 (e.stream);
    w.u16 (0);
    w.u64 (e.pts);
    w.u64 (e.offset);
  }
  return std::move (w.bytes);
}

std::vector<uint8_t>
write_trailer (const Trailer &t)
{
  Writer w;
  w.u32 (kRecordTrailer);
  w.u32 (uint32_t (kTrailerSize - kRecordHeaderSize));
  w.u64 (t.index_offset);
  w.u64 (t.duration);
  return std::move (w.bytes);
}

bool
read_file (const uint8_t *data, size_t size, File &out, std::string &error)
{
  File f;
  if (!parse_fixed_header (data, size, size, f.header.fixed, error))
    return false;
  if (!parse_header (data, size, size, f.header, error))
    return false;
  const uint16_t streams = f.header.fixed.stream_count;
  uint64_t pos = f.header.fixed.header_length;
  uint64_t index_offset = kNone;
  while (pos < size) {
    if (size - pos < kRecordHeaderSize)
      return fail (error, "Truncated record at offset %llu: %llu bytes left", ull (pos), ull (size - pos));
    RecordHeader r;
    if (!parse_record_header (data + pos, pos, size, r, error))
      return false;
    const uint8_t *body = data + pos + kRecordHeaderSize;
    switch (r.type) {
    case kRecordPacket: {
      Packet p;
      // The whole body is in memory, as parse_record_header has just checked, so the record length
      // serves as both sizes.
      if (!parse_packet (body, r.length, r.length, pos, streams, p, error))
        return false;
      f.packets.push_back (p);
      break;
    }
    case kRecordTags:
    case kRecordCaps: {
      TextRecord t;
      if (!parse_text_record (body, r.length, pos, streams, t, error))
        return false;
      (r.type == kRecordTags ? f.tags : f.caps).push_back (std::move (t));
      break;
    }
    case kRecordIndex:
      if (!parse_index (body, r.length, pos, f.header.fixed.header_length, streams, f.index, error))
        return false;
      // Kept for the trailer, which must name this offset. While it is still kNone no trailer can
      // match, because parse_trailer refuses an index offset beyond the trailer itself.
      index_offset = pos;
      break;
    case kRecordTrailer: {
      if (pos + kTrailerSize != size)
        return fail (error, "Corrupted trailer at offset %llu: not at the end of the file", ull (pos));
      if (!parse_trailer (data + pos, pos, f.header.fixed.header_length, f.trailer, error))
        return false;
      if (f.trailer.index_offset != index_offset)
        return fail (error, "Corrupted trailer at offset %llu: index offset %llu", ull (pos),
                     ull (f.trailer.index_offset));
      // Set only when the trailer confirms the index: a file that stops right after its index
      // record keeps the entries but leaves this false.
      f.has_index = true;
      break;
    }
    default:
      /* records of later versions are skipped */
      break;
    }
    pos += kRecordHeaderSize + r.length;
  }
  out = std::move (f);
  return true;
}

} // namespace tvx::tvxm
