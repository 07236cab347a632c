/* The TVXM file format: byte layout, readers that turn bytes into records
 * and check every length against what is there, and writers. Plain C++ with
 * no framework types, so that the muxer, the demuxer, the fuzz target and the
 * benchmark share one definition. The layout is described in
 * docs/tvxm-format.md. */
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tvx::tvxm {

/* "no value" for timestamps, durations and sizes */
inline constexpr uint64_t kNone = UINT64_MAX;
inline constexpr uint16_t kVersion = 1;
inline constexpr size_t kFixedHeaderSize = 28;
inline constexpr size_t kRecordHeaderSize = 8;
/* the fixed fields of a packet body, before the payload */
inline constexpr size_t kPacketFieldsSize = 32;
inline constexpr size_t kIndexEntrySize = 20;
/* the trailer record, header included */
inline constexpr size_t kTrailerSize = 24;
/* the stream number of text records that belong to the whole file */
inline constexpr uint16_t kFileStream = 0xffff;
/* Bounds on lengths when the size of the file is not known (a stream): a
 * damaged length must not make a reader wait for or allocate gigabytes. */
inline constexpr uint64_t kMaxHeaderLength = 16u << 20;
inline constexpr uint64_t kMaxRecordLength = 256u << 20;

/* header flags */
inline constexpr uint16_t kHeaderSeekable = 1; /* duration set, index written */

/* packet flags */
inline constexpr uint16_t kPacketDelta = 1 << 0;
inline constexpr uint16_t kPacketDiscont = 1 << 1;
inline constexpr uint16_t kPacketHeader = 1 << 2;
inline constexpr uint16_t kPacketGap = 1 << 3;
inline constexpr uint16_t kPacketDroppable = 1 << 4;
inline constexpr uint16_t kPacketMarker = 1 << 5;

constexpr uint32_t
fourcc (char a, char b, char c, char d)
{
  return uint32_t (uint8_t (a)) | uint32_t (uint8_t (b)) << 8 | uint32_t (uint8_t (c)) << 16 |
         uint32_t (uint8_t (d)) << 24;
}

inline constexpr uint32_t kMagic = fourcc ('T', 'V', 'X', 'M');
inline constexpr uint32_t kRecordPacket = fourcc ('P', 'A', 'C', 'K');
inline constexpr uint32_t kRecordTags = fourcc ('T', 'A', 'G', 'S');
inline constexpr uint32_t kRecordCaps = fourcc ('C', 'A', 'P', 'S');
inline constexpr uint32_t kRecordIndex = fourcc ('I', 'N', 'D', 'X');
inline constexpr uint32_t kRecordTrailer = fourcc ('T', 'R', 'L', 'R');

enum class StreamType : uint8_t { Other = 0, Video = 1, Audio = 2, Text = 3 };

struct FixedHeader {
  uint16_t version = kVersion;
  uint16_t flags = 0;
  uint64_t duration = kNone;
  uint32_t header_length = 0; /* the whole header: where the records start */
  uint16_t stream_count = 0;
};

struct StreamEntry {
  uint16_t index = 0;
  StreamType type = StreamType::Other;
  std::string caps; /* caps text */
  std::string tags; /* tag list text, may be empty */
};

struct Header {
  FixedHeader fixed;
  std::string tags; /* file tags as tag list text, may be empty */
  std::vector<StreamEntry> streams;
};

struct RecordHeader {
  uint32_t type = 0;
  uint32_t length = 0; /* of the body, after these 8 bytes */
};

struct Packet {
  uint16_t stream = 0;
  uint16_t flags = 0;
  uint64_t pts = kNone, dts = kNone, duration = kNone;
  uint32_t payload_length = 0;
  uint64_t payload_offset = 0; /* in the file; set by the reader */
};

/* TAGS and CAPS records: a stream number (kFileStream for file tags) and text */
struct TextRecord {
  uint16_t stream = 0;
  std::string text;
};

struct IndexEntry {
  uint16_t stream = 0;
  uint64_t pts = kNone;
  uint64_t offset = 0; /* of the packet record */
};

struct Trailer {
  uint64_t index_offset = 0;
  uint64_t duration = kNone;
};

/* Readers. Each fills `out` and answers true, or sets `error` to a text naming
 * the problem and its file offset and answers false. `file_size` is kNone when
 * the reader does not know it (a stream); the bounds above apply then. */

/* data: at least kFixedHeaderSize bytes at offset 0 */
bool parse_fixed_header (const uint8_t *data, size_t size, uint64_t file_size, FixedHeader &out,
                         std::string &error);
/* data: the whole header (header_length bytes) */
bool parse_header (const uint8_t *data, size_t size, uint64_t file_size, Header &out, std::string &error);
/* data: kRecordHeaderSize bytes of the record at `offset` */
bool parse_record_header (const uint8_t *data, uint64_t offset, uint64_t file_size, RecordHeader &out,
                          std::string &error);
/* body: at least kPacketFieldsSize bytes of the packet record at `offset`
 * whose body is `length` bytes */
bool parse_packet (const uint8_t *body, size_t size, uint32_t length, uint64_t offset, uint16_t stream_count,
                   Packet &out, std::string &error);
bool parse_text_record (const uint8_t *body, size_t length, uint64_t offset, uint16_t stream_count,
                        TextRecord &out, std::string &error);
/* entries point at packet records between header_length and offset */
bool parse_index (const uint8_t *body, size_t length, uint64_t offset, uint32_t header_length,
                  uint16_t stream_count, std::vector<IndexEntry> &out, std::string &error);
/* data: the last kTrailerSize bytes of the file, at `offset` */
bool parse_trailer (const uint8_t *data, uint64_t offset, uint32_t header_length, Trailer &out,
                    std::string &error);

/* Writers: the bytes of each part, record headers included. */
void write_fixed_header (const FixedHeader &header, uint8_t out[kFixedHeaderSize]);
/* fills in header_length and stream_count */
std::vector<uint8_t> write_header (const Header &header);
/* record header and packet fields; the payload follows */
std::vector<uint8_t> write_packet_start (const Packet &packet);
std::vector<uint8_t> write_text_record (uint32_t type, const TextRecord &record);
std::vector<uint8_t> write_index (const std::vector<IndexEntry> &entries);
std::vector<uint8_t> write_trailer (const Trailer &trailer);

/* A whole file in memory, read front to back. Packets are in file order. A
 * file that ends at a record boundary without index is complete as far as it
 * goes (`has_index` false); a record cut short or damaged is an error. */
struct File {
  Header header;
  std::vector<Packet> packets;
  std::vector<TextRecord> tags, caps; /* records met between packets */
  std::vector<IndexEntry> index;
  bool has_index = false;
  Trailer trailer;
};
bool read_file (const uint8_t *data, size_t size, File &out, std::string &error);

} // namespace tvx::tvxm
