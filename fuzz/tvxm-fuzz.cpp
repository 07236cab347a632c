/* Fuzz target for the TVXM file reader: any input is parsed as a whole file
 * and as a stream of unknown size; a file that parses is written again from
 * what was read, and must read back to the same header and packets. */
#include "../tavrix/plugins/tvxm/tvxm-format.cpp"

#include <cstdio>
#include <cstdlib>

namespace {

using namespace tvx::tvxm;

void
fail (const char *what)
{
  fprintf (stderr, "tvxm: %s\n", what);
  abort ();
}

bool
same_packet (const Packet &a, const uint8_t *a_data, const Packet &b, const uint8_t *b_data)
{
  return a.stream == b.stream && a.flags == b.flags && a.pts == b.pts && a.dts == b.dts &&
         a.duration == b.duration && a.payload_length == b.payload_length &&
         memcmp (a_data + a.payload_offset, b_data + b.payload_offset, a.payload_length) == 0;
}

/* The file again from what was read: header, packets, index of key packets, trailer. */
std::vector<uint8_t>
rewrite (const File &f, const uint8_t *data)
{
  Header h = f.header;
  h.fixed.header_length = 0;
  std::vector<uint8_t> out = write_header (h);
  std::vector<IndexEntry> index;
  for (const Packet &p : f.packets) {
    if (!(p.flags & kPacketDelta))
      index.push_back (IndexEntry{ p.stream, p.pts, out.size () });
    std::vector<uint8_t> start = write_packet_start (p);
    out.insert (out.end (), start.begin (), start.end ());
    out.insert (out.end (), data + p.payload_offset, data + p.payload_offset + p.payload_length);
  }
  Trailer t{ out.size (), f.header.fixed.duration };
  std::vector<uint8_t> idx = write_index (index);
  out.insert (out.end (), idx.begin (), idx.end ());
  std::vector<uint8_t> tr = write_trailer (t);
  out.insert (out.end (), tr.begin (), tr.end ());
  return out;
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  std::string error;
  /* as a stream: the header alone, with the bounds for an unknown size */
  FixedHeader fixed;
  if (parse_fixed_header (data, size, kNone, fixed, error) && fixed.header_length <= size) {
    Header h;
    parse_header (data, fixed.header_length, kNone, h, error);
  }
  File f;
  if (!read_file (data, size, f, error)) {
    if (error.empty ())
      fail ("an error without text");
    return 0;
  }
  for (const Packet &p : f.packets)
    if (p.payload_offset > size || p.payload_length > size - p.payload_offset)
      fail ("payload outside the input");
  std::vector<uint8_t> again = rewrite (f, data);
  File g;
  if (!read_file (again.data (), again.size (), g, error))
    fail (("rewritten file does not read: " + error).c_str ());
  if (!g.has_index || g.packets.size () != f.packets.size () || g.header.tags != f.header.tags ||
      g.header.streams.size () != f.header.streams.size () || g.header.fixed.duration != f.header.fixed.duration)
    fail ("rewritten file differs");
  for (size_t i = 0; i < f.header.streams.size (); i++) {
    const StreamEntry &a = f.header.streams[i], &b = g.header.streams[i];
    if (a.type != b.type || a.caps != b.caps || a.tags != b.tags)
      fail ("rewritten stream table differs");
  }
  for (size_t i = 0; i < f.packets.size (); i++)
    if (!same_packet (f.packets[i], data, g.packets[i], again.data ()))
      fail ("rewritten packet differs");
  return 0;
}
