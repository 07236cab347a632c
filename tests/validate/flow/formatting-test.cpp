/* The lines of flow logs: buffers with times, flags, checksums of each kind
 * and metas; segments in TIME and BYTES with rates and filters; events with
 * field and type filters, caps with sorted fields. The examples of
 * docs/flow-format.md are checked against what the code prints. */
#include <gtest/gtest.h>
#include <tvx/validate/flow/formatting.hh>

#include <tvx/audio/tvx-audio-meta.h>
#include <tvx/tvx-buffer-private.hh>
#include <tvx/tvx-caps-private.hh>
#include <tvx/tvx-glue.hh>
#include <tvx/tvx-init.h>
#include <tvx/tvx-record-private.hh>
#include <tvx/video/tvx-video-meta.h>

#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Table-driven checks of the text that flow formatters print. A case holds plain data or a small
// function; a test body builds the buffer, segment or event from it, calls the formatter with the
// case's filters and compares the result with the expected text. The last test instead gathers the
// formatters' output for a fixed set of examples and compares it with the flow blocks of the
// documentation, in both directions. The buffer and event builders serve both the tables and those
// examples. Content numbers are counted per process, so the tests that touch them must not depend
// on a starting value.
struct StructureDeleter {
  void operator() (TvxStructure *s) const noexcept { tvx_structure_free (s); }
};
using StructurePtr = std::unique_ptr<TvxStructure, StructureDeleter>;

// A null text gives a null pointer, which the tests pass on as "no filter". Keep the result in a
// local variable while the formatter uses its raw pointer.
StructurePtr
structure (const char *text)
{
  return StructurePtr (text ? tvx_structure_new_from_string (text) : nullptr);
}

// Takes ownership of text and frees it on return, once the copy is made, so it must not be given a
// string that belongs to someone else. Null becomes "<null>", which lets a test expect it and
// avoids building a std::string from a null pointer.
std::string
take (char *text)
{
  tvx::CharPtr owned (text);
  return text ? std::string (text) : std::string ("<null>");
}

// Runs once per suite, before its first test body. GoogleTest expands the parameter tables earlier
// than that, so cases hold plain data and functions, and library objects are made only inside the
// tests.
class Formatting : public testing::Test {
protected:
  static void SetUpTestSuite () { tvx_init (nullptr, nullptr); }
};

/* ---- buffers ---- */

enum MetaSet { NO_METAS, ALL_METAS };

// The cases fill these fields by position, and dts comes before pts as in the printed line.
// Swapping two times of the same type would still compile.
struct BufferCase {
  const char *name;
  std::vector<guint8> bytes;
  // A time set to NONE is expected to be missing from the line, while 0 is printed as a real time.
  TvxClockTime dts, pts, dur;
  guint flags;
  MetaSet metas;
  gint checksum;
  const char *logged, *ignored; /* structure texts or nullptr */
  const char *line;
};

// Marks a time as unset; the expected lines have no dts, pts or dur entry for it.
constexpr TvxClockTime NONE = TVX_CLOCK_TIME_NONE;

tvx::RefPtr<TvxBuffer>
make_buffer (const BufferCase &c)
{
  tvx::RefPtr<TvxBuffer> buffer (tvx_buffer_new_memdup (c.bytes.data (), c.bytes.size ()));
  TVX_BUFFER_DTS (buffer.get ()) = c.dts;
  TVX_BUFFER_PTS (buffer.get ()) = c.pts;
  TVX_BUFFER_DURATION (buffer.get ()) = c.dur;
  tvx_buffer_set_flags (buffer.get (), TvxBufferFlags (c.flags));
  // The expected text lists the metas in the order they are attached here, so reordering these
  // calls changes both the "metas" case and the documented example.
  if (c.metas == ALL_METAS) {
    tvx_buffer_add_video_region_of_interest_meta (buffer.get (), "face", 1, 2, 3, 4);
    TvxAudioInfo info;
    tvx_audio_info_init (&info);
    // Two channels without given positions come out as front-left and front-right. The expected
    // bpf is 2 bytes * 2 channels = 4.
    tvx_audio_info_set_format (&info, TVX_AUDIO_FORMAT_S16LE, 48000, 2, nullptr);
    tvx_buffer_add_audio_meta (buffer.get (), &info, 1, nullptr);
    // Three channels without given positions have no default layout, hence "unpositioned" and an
    // empty position list in the expected text. Here bpf is 4 bytes * 3 channels = 12. The same
    // info is reused, yet the first meta is still expected to print S16LE.
    tvx_audio_info_set_format (&info, TVX_AUDIO_FORMAT_F32LE, 8000, 3, nullptr);
    tvx_buffer_add_audio_meta (buffer.get (), &info, 0, nullptr);
    // This meta is expected to print as its bare type name, so it covers a meta whose fields are
    // not spelled out.
    tvx_buffer_add_video_time_code_meta_full (buffer.get (), 30, 1, nullptr, TVX_VIDEO_TIME_CODE_FLAGS_NONE, 0, 0,
                                              1, 2, 0);
  }
  return buffer;
}

class BufferLines : public Formatting, public testing::WithParamInterface<BufferCase> {};

TEST_P (BufferLines, PrintAsTheFormatSays)
{
  const BufferCase &c = GetParam ();
  auto buffer = make_buffer (c);
  auto logged = structure (c.logged), ignored = structure (c.ignored);
  EXPECT_EQ (take (validate_flow_format_buffer (buffer.get (), c.checksum, logged.get (), ignored.get ())), c.line);
}

// With this value a checksum appears only if the "logged" filter asks for one.
constexpr gint CNONE = VALIDATE_FLOW_CHECKSUM_TYPE_NONE;
// The string "abc" is the usual published test input for MD5 and the SHA family, so the digests in
// the table can be checked against independent sources.
const std::vector<guint8> ABC = { 'a', 'b', 'c' };

// 3723 s is 1 h 2 min 3 s, so with the added half second the line reads 1:02:03.5, and a thirtieth
// of a second is cut to 33333333 ns. "(empty)" means that no field was printed, not that there are
// no bytes: "metas_ignored" has four bytes and prints it too. A "logged" list replaces the default
// choice of fields, so dts and dur vanish although they are set.
INSTANTIATE_TEST_SUITE_P (
    Table, BufferLines,
    testing::Values (
        BufferCase{ "nothing", {}, NONE, NONE, NONE, 0, NO_METAS, CNONE, nullptr, nullptr, "(empty)" },
        BufferCase{ "times_and_discont", ABC, 0, 0, TVX_SECOND / 30, TVX_BUFFER_FLAG_DISCONT, NO_METAS, CNONE,
                    nullptr, nullptr,
                    "dts=0:00:00.000000000, pts=0:00:00.000000000, dur=0:00:00.033333333, flags=discont" },
        BufferCase{ "hours_unpadded", ABC, NONE, 3723 * TVX_SECOND + TVX_SECOND / 2, NONE, 0, NO_METAS, CNONE,
                    nullptr, nullptr, "pts=1:02:03.500000000" },
        BufferCase{ "flags_in_table_order", ABC, NONE, NONE, NONE,
                    TVX_BUFFER_FLAG_DELTA_UNIT | TVX_BUFFER_FLAG_HEADER | TVX_BUFFER_FLAG_DISCONT, NO_METAS, CNONE,
                    nullptr, nullptr, "flags=discont header delta-unit" },
        BufferCase{ "raw_hex", { 0, 1, 255 }, NONE, NONE, NONE, 0, NO_METAS, VALIDATE_FLOW_CHECKSUM_TYPE_RAW_HEX,
                    nullptr, nullptr, "content=0x00 0x01 0xff" },
        BufferCase{ "md5", ABC, NONE, 0, NONE, 0, NO_METAS, VALIDATE_FLOW_CHECKSUM_TYPE_MD5, nullptr, nullptr,
                    "checksum=900150983cd24fb0d6963f7d28e17f72, pts=0:00:00.000000000" },
        BufferCase{ "sha1", ABC, NONE, NONE, NONE, 0, NO_METAS, VALIDATE_FLOW_CHECKSUM_TYPE_SHA1, nullptr, nullptr,
                    "checksum=a9993e364706816aba3e25717850c26c9cd0d89d" },
        BufferCase{ "sha256", ABC, NONE, NONE, NONE, 0, NO_METAS, VALIDATE_FLOW_CHECKSUM_TYPE_SHA256, nullptr,
                    nullptr, "checksum=ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad" },
        BufferCase{ "sha512", ABC, NONE, NONE, NONE, 0, NO_METAS, VALIDATE_FLOW_CHECKSUM_TYPE_SHA512, nullptr,
                    nullptr,
                    "checksum=ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a"
                    "3feebbd454d4423643ce80e2a9ac94fa54ca49f" },
        BufferCase{ "ignored_pts_keeps_dts", ABC, 0, 0, NONE, 0, NO_METAS, CNONE, nullptr, "ignored, buffer=pts",
                    "dts=0:00:00.000000000" },
        BufferCase{ "logged_wins_over_ignored", ABC, 0, 0, 5, TVX_BUFFER_FLAG_DISCONT, NO_METAS, CNONE,
                    "logged, buffer={pts, flags}", "ignored, buffer=pts",
                    "pts=0:00:00.000000000, flags=discont" },
        /* a checksum the caller lists without choosing its kind is SHA-1 */
        BufferCase{ "logged_checksum_without_type", ABC, NONE, 0, NONE, 0, NO_METAS, CNONE,
                    "logged, buffer=checksum", nullptr, "checksum=a9993e364706816aba3e25717850c26c9cd0d89d" },
        BufferCase{ "metas", { 0, 0, 0, 0 }, NONE, NONE, NONE, 0, ALL_METAS, CNONE, nullptr, nullptr,
                    "meta=TvxVideoRegionOfInterestMeta[x=1, y=2, width=3, height=4], TvxAudioMeta[format=S16LE, "
                    "layout=interleaved, rate=48000, bpf=4, flags=none, channels=2, position=[front-left, "
                    "front-right]], TvxAudioMeta[format=F32LE, layout=interleaved, rate=8000, bpf=12, "
                    "flags=unpositioned, channels=3, position=[]], TvxVideoTimeCodeMeta" },
        BufferCase{ "metas_ignored", { 0, 0, 0, 0 }, NONE, NONE, NONE, 0, ALL_METAS, CNONE, nullptr,
                    "ignored, buffer=meta", "(empty)" }),
    [] (const testing::TestParamInfo<BufferCase> &info) { return std::string (info.param.name); });

/* Equal contents share a number, new contents get the next one. */
TEST_F (Formatting, ContentIdsNumberDistinctContentsInOrder)
{
  // Each call makes a new buffer and drops it on return, so equal numbers for equal texts show
  // that the number follows the bytes and not the buffer object.
  auto id_of = [] (const char *text) {
    tvx::RefPtr<TvxBuffer> b (tvx_buffer_new_memdup (text, strlen (text)));
    std::string line = take (validate_flow_format_buffer (b.get (), VALIDATE_FLOW_CHECKSUM_TYPE_AS_ID, nullptr,
                                                          nullptr));
    EXPECT_EQ (line.rfind ("content-id=", 0), 0u) << line;
    return std::stoi (line.substr (strlen ("content-id=")));
  };
  // Other tests in the process may already have used up numbers, so only the distance from this
  // first one is checked. The texts must not occur elsewhere, or they would bring back an older
  // number.
  int first = id_of ("first content of this test");
  EXPECT_EQ (id_of ("second content of this test"), first + 1);
  EXPECT_EQ (id_of ("first content of this test"), first);
  // Seeing the first content again used up no number: the third content gets first + 2, not first
  // + 3.
  EXPECT_EQ (id_of ("third content of this test"), first + 2);
}

/* ---- segments ---- */

struct SegmentCase {
  const char *name;
  // Receives a segment already initialised for TIME; it may change some fields or initialise it
  // again for another format.
  std::function<void (TvxSegment &)> setup;
  // Written without the closing null, which the test adds.
  std::vector<const char *> logged; /* empty: absent */
  const char *line;
};

class SegmentLines : public Formatting, public testing::WithParamInterface<SegmentCase> {};

TEST_P (SegmentLines, PrintAsTheFormatSays)
{
  const SegmentCase &c = GetParam ();
  TvxSegment segment;
  tvx_segment_init (&segment, TVX_FORMAT_TIME);
  c.setup (segment);
  // The parameter is const and the formatter reads a null-terminated array, so the terminator goes
  // on a copy. For an empty list a null pointer is passed instead, since an array holding only the
  // terminator would be a filter that names nothing.
  std::vector<const char *> logged = c.logged;
  logged.push_back (nullptr);
  EXPECT_EQ (take (validate_flow_format_segment (&segment, c.logged.empty () ? nullptr : logged.data (), nullptr)),
             c.line);
}

// An unset stop reads "none" in TIME but appears as the plain 64-bit number in BYTES. A fresh
// segment prints neither rates, flags nor duration.
INSTANTIATE_TEST_SUITE_P (
    Table, SegmentLines,
    testing::Values (
        SegmentCase{ "fresh_time", [] (TvxSegment &) {}, {},
                     "format=TIME, start=0:00:00.000000000, offset=0:00:00.000000000, stop=none, "
                     "time=0:00:00.000000000, base=0:00:00.000000000, position=0:00:00.000000000" },
        SegmentCase{ "bytes_print_numbers", [] (TvxSegment &s) { tvx_segment_init (&s, TVX_FORMAT_BYTES); }, {},
                     "format=BYTES, start=0, offset=0, stop=18446744073709551615, time=0, base=0, position=0" },
        SegmentCase{ "rates_show_whatever_is_logged",
                     [] (TvxSegment &s) {
                       // Neither rate is in the list of logged fields below, yet both are
                       // expected: rates that differ from 1.0 are shown whatever the filter says.
                       s.rate = -1.0;
                       s.applied_rate = 2.0;
                       s.stop = 2 * TVX_SECOND;
                     },
                     { "start", "stop" },
                     "start=0:00:00.000000000, stop=0:00:02.000000000, rate=-1.000000, applied_rate=2.000000" },
        SegmentCase{ "flags_and_duration",
                     [] (TvxSegment &s) {
                       s.flags = TvxSegmentFlags (1);
                       s.duration = TVX_SECOND;
                       s.base = 3 * TVX_SECOND;
                     },
                     { "flags", "base", "duration" },
                     "flags=0x01, base=0:00:03.000000000, duration=0:00:01.000000000" }),
    [] (const testing::TestParamInfo<SegmentCase> &info) { return std::string (info.param.name); });

/* ---- events ---- */

struct EventCase {
  const char *name;
  // Called inside the test body, after initialisation; the test takes over the returned reference
  // and releases it.
  std::function<TvxEvent *()> make;
  const char *logged, *ignored; /* structure texts */
  // These are the four brace lists at the end of each table row, in this order; an entry put in
  // the wrong list still compiles but tests another filter.
  std::vector<const char *> caps_properties, ignored_types, logged_types, logged_upstream; /* empty: absent */
  const char *line;                                                                       /* nullptr: skipped */
};

// Appends the terminator to v itself and returns a pointer into it, so v must outlive the use of
// the result and must not change meanwhile. An empty list gives null, meaning no filter.
const gchar *const *
strv_or_null (std::vector<const char *> &v)
{
  if (v.empty ())
    return nullptr;
  v.push_back (nullptr);
  return v.data ();
}

class EventLines : public Formatting, public testing::WithParamInterface<EventCase> {};

TEST_P (EventLines, PrintOrSkipAsTheFiltersSay)
{
  // A copy, because strv_or_null changes the lists and GetParam returns a const reference.
  EventCase c = GetParam ();
  tvx::RefPtr<TvxEvent> event (c.make ());
  auto logged = structure (c.logged);
  // A case without its own "ignored" text still gets this filter, which drops the stream id. A
  // case that sets one replaces the default entirely.
  auto ignored = structure (c.ignored ? c.ignored : "ignored, stream-start=stream-id");
  tvx::CharPtr text (validate_flow_format_event (event.get (), strv_or_null (c.caps_properties), logged.get (),
                                                 ignored.get (), strv_or_null (c.ignored_types),
                                                 strv_or_null (c.logged_types), strv_or_null (c.logged_upstream)));
  // A null line expects null from the formatter, which is how a skipped event differs from one
  // printed with little content.
  if (!c.line)
    EXPECT_EQ (text, nullptr) << text.get ();
  else
    EXPECT_STREQ (text.get (), c.line);
}

// The field order and the capital H are what the sorting case relies on: the expected order is
// format, Height, width, so letter case is ignored. Plain byte order would put Height first.
TvxEvent *
caps_event ()
{
  tvx::RefPtr<TvxCaps> caps (tvx_caps_from_string ("video/x-raw, width=(int)1, Height=(int)2, format=(string)I420"));
  return tvx_event_new_caps (caps.get ());
}

// A seek travels upstream, and the table shows that naming it in logged_types is not enough: it is
// printed only when logged_upstream lists it.
TvxEvent *
seek_event ()
{
  return tvx_event_new_seek (1.0, TVX_FORMAT_TIME, TVX_SEEK_FLAG_FLUSH, TVX_SEEK_TYPE_SET, 0, TVX_SEEK_TYPE_NONE, 0);
}

// The rows also fix which filter wins. A type in both lists is skipped, as ignored types beat
// logged ones, while a "logged" caps field list beats caps_properties. Selected fields keep the
// sorted order: asking for {rate, format} prints format first.
INSTANTIATE_TEST_SUITE_P (
    Table, EventLines,
    testing::Values (
        EventCase{ "eos", tvx_event_new_eos, nullptr, nullptr, {}, {}, {}, {}, "eos: (no structure)" },
        EventCase{ "stream_start_without_id", [] { return tvx_event_new_stream_start ("run-42/video"); }, nullptr,
                   nullptr, {}, {}, {}, {}, "stream-start: stream-start, flags=(TvxStreamFlags)none;" },
        EventCase{ "caps_fields_sorted", caps_event, nullptr, nullptr, {}, {}, {}, {},
                   "caps: video/x-raw, format=(string)I420, Height=(int)2, width=(int)1;" },
        EventCase{ "caps_properties", caps_event, nullptr, nullptr, { "width" }, {}, {}, {},
                   "caps: video/x-raw, width=(int)1;" },
        EventCase{ "logged_caps_fields_win", caps_event, "logged, caps={format}", nullptr, { "width" }, {}, {}, {},
                   "caps: video/x-raw, format=(string)I420;" },
        EventCase{ "ignored_caps_fields", caps_event, nullptr, "ignored, caps={width, format}", {}, {}, {}, {},
                   "caps: video/x-raw, Height=(int)2;" },
        EventCase{ "segment_logged_fields",
                   [] {
                     TvxSegment s;
                     tvx_segment_init (&s, TVX_FORMAT_TIME);
                     return tvx_event_new_segment (&s);
                   },
                   "logged, segment={format, start}", nullptr, {}, {}, {}, {},
                   "segment: format=TIME, start=0:00:00.000000000" },
        EventCase{ "flush_start_recorded", tvx_event_new_flush_start, nullptr, nullptr, {}, {}, {}, {},
                   "flush-start: (no structure)" },
        EventCase{ "flush_start_not_in_logged_types", tvx_event_new_flush_start, nullptr, nullptr, {}, {},
                   { "segment" }, {}, nullptr },
        EventCase{ "flush_start_ignored_type", tvx_event_new_flush_start, nullptr, nullptr, {}, { "flush-start" },
                   { "flush-start" }, {}, nullptr },
        EventCase{ "seek_not_recorded_by_default", seek_event, nullptr, nullptr, {}, {}, { "seek" }, {}, nullptr },
        EventCase{ "seek_logged_upstream", seek_event, "logged, seek={rate, format}", nullptr, {}, {}, {},
                   { "seek" }, "seek: seek, format=(TvxFormat)time, rate=(double)1;" }),
    [] (const testing::TestParamInfo<EventCase> &info) { return std::string (info.param.name); });

TEST_F (Formatting, FlagsAndEnumNicknames)
{
  // No buffer flag is named for the value 0, so the result is null, whereas the audio flags below
  // have a "none" value for it.
  EXPECT_EQ (take (validate_flow_get_flags_nicknames (TVX_TYPE_BUFFER_FLAGS, 0)), "<null>");
  /* bits that no value covers are left out */
  EXPECT_EQ (take (validate_flow_get_flags_nicknames (TVX_TYPE_BUFFER_FLAGS, TVX_BUFFER_FLAG_GAP | 1u)), "gap");
  EXPECT_EQ (take (validate_flow_get_flags_nicknames (TVX_TYPE_AUDIO_FLAGS, 0)), "none");
  // Compared directly and not through take, which would free the string.
  EXPECT_STREQ (validate_flow_get_enum_nickname (TVX_TYPE_AUDIO_LAYOUT, TVX_AUDIO_LAYOUT_NON_INTERLEAVED),
                "non-interleaved");
  EXPECT_EQ (validate_flow_get_enum_nickname (TVX_TYPE_AUDIO_LAYOUT, 77), nullptr);
}

/* ---- the examples of the format's documentation ---- */

/* Every line that docs/flow-format.md shows in a ```flow block, as the code
 * prints it: each example is made here from the data it describes. */
std::vector<std::string>
example_lines ()
{
  std::vector<std::string> lines;
  // Uses the same builder as the table tests; the expected line in the case is left empty because
  // nothing here reads it.
  auto buffer_line = [&] (const BufferCase &c) {
    auto b = make_buffer (c);
    auto logged = structure (c.logged), ignored = structure (c.ignored);
    lines.push_back ("buffer: " + take (validate_flow_format_buffer (b.get (), c.checksum, logged.get (),
                                                                     ignored.get ())));
  };
  buffer_line ({ "", ABC, 0, 0, TVX_SECOND / 30, TVX_BUFFER_FLAG_DISCONT, NO_METAS, CNONE, nullptr, nullptr, "" });
  buffer_line ({ "", ABC, NONE, TVX_SECOND / 30, NONE, TVX_BUFFER_FLAG_DELTA_UNIT, NO_METAS,
                 VALIDATE_FLOW_CHECKSUM_TYPE_SHA1, nullptr, nullptr, "" });
  buffer_line ({ "", ABC, NONE, NONE, NONE, 0, NO_METAS, VALIDATE_FLOW_CHECKSUM_TYPE_MD5, nullptr, nullptr, "" });
  buffer_line ({ "", { 0, 1, 255 }, NONE, 0, NONE, 0, NO_METAS, VALIDATE_FLOW_CHECKSUM_TYPE_RAW_HEX, nullptr,
                 nullptr, "" });
  buffer_line ({ "", { 0, 0, 0, 0 }, NONE, 0, NONE, 0, ALL_METAS, CNONE, nullptr, nullptr, "" });
  buffer_line ({ "", {}, NONE, NONE, NONE, 0, NO_METAS, CNONE, nullptr, nullptr, "" });
  {
    // 22 is the length of the text without its terminating zero.
    tvx::RefPtr<TvxBuffer> b (tvx_buffer_new_memdup ("flow-format.md example", 22));
    std::string line = take (validate_flow_format_buffer (b.get (), VALIDATE_FLOW_CHECKSUM_TYPE_AS_ID, nullptr,
                                                          nullptr));
    /* the number depends on what the process saw before: the document shows 0 */
    lines.push_back ("buffer: content-id=0");
    EXPECT_EQ (line.rfind ("content-id=", 0), 0u);
  }
  // Takes over the event passed in and releases it after formatting. The stream id is ignored as
  // in the table tests, so the documented line must not show one.
  auto event_line = [&] (TvxEvent *event, const char *logged_text) {
    tvx::RefPtr<TvxEvent> e (event);
    auto logged = structure (logged_text);
    auto ignored = structure ("ignored, stream-start=stream-id");
    lines.push_back ("event " + take (validate_flow_format_event (e.get (), nullptr, logged.get (), ignored.get (),
                                                                  nullptr, nullptr, nullptr)));
  };
  event_line (tvx_event_new_stream_start ("run-42/video"), nullptr);
  event_line (caps_event (), nullptr);
  TvxSegment s;
  tvx_segment_init (&s, TVX_FORMAT_TIME);
  event_line (tvx_event_new_segment (&s), nullptr);
  tvx_segment_init (&s, TVX_FORMAT_BYTES);
  event_line (tvx_event_new_segment (&s), nullptr);
  // Initialising again clears the BYTES format before the rate and the limits are set for the next
  // example.
  tvx_segment_init (&s, TVX_FORMAT_TIME);
  s.rate = -1.0;
  s.start = TVX_SECOND;
  s.stop = 2 * TVX_SECOND;
  event_line (tvx_event_new_segment (&s), "logged, segment={start, stop}");
  event_line (tvx_event_new_flush_start (), nullptr);
  event_line (tvx_event_new_eos (), nullptr);
  // The cast gives both list elements the same type, which the loop needs to compile. The null
  // entry covers a checkpoint without text.
  for (const char *text : { "after the seek", static_cast<const char *> (nullptr) }) {
    std::string checkpoint = take (validate_flow_format_checkpoint (text));
    // A checkpoint may span several lines while the documentation is compared line by line, so it
    // is split here; getline adds no empty entry for a final newline.
    std::istringstream in (checkpoint);
    for (std::string l; std::getline (in, l);)
      lines.push_back (l);
  }
  return lines;
}

std::vector<std::string>
documented_lines ()
{
  // Without the variable the document is looked up from the current directory. If it cannot be
  // opened the test fails here and goes on with an empty list.
  const char *srcdir = g_getenv ("TVX_TEST_SRCDIR");
  std::ifstream doc (std::string (srcdir ? srcdir : ".") + "/docs/flow-format.md");
  EXPECT_TRUE (doc.good ()) << "docs/flow-format.md not found";
  std::vector<std::string> lines;
  bool in_block = false;
  for (std::string line; std::getline (doc, line);) {
    if (line.rfind ("```", 0) == 0) {
      // Any fence closes an open block, but only a line that is exactly "```flow" opens one. For a
      // block in another language both its opening and its closing fence leave in_block false, so
      // its content is skipped.
      in_block = !in_block && line == "```flow";
      continue;
    }
    if (in_block)
      lines.push_back (line);
  }
  return lines;
}

TEST_F (Formatting, DocumentedExamplesAreWhatTheCodePrints)
{
  std::vector<std::string> printed = example_lines (), documented = documented_lines ();
  // Sets make order and repetition irrelevant; only the presence of a line counts.
  std::set<std::string> printed_set (printed.begin (), printed.end ());
  std::set<std::string> documented_set (documented.begin (), documented.end ());
  for (const std::string &line : documented)
    EXPECT_TRUE (printed_set.count (line)) << "documented but not printed: " << line;
  // The reverse check: a new example in example_lines fails here until the document shows its line
  // too.
  for (const std::string &line : printed)
    EXPECT_TRUE (documented_set.count (line)) << "printed but not documented: " << line;
}

} // namespace
