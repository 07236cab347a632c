/* tvxmmux on its own: the bytes it writes follow the documented layout
 * (read back with the format module), late tags and caps changes become
 * records in the stream, a stream's type comes from its caps on "sink_%u"
 * pads, and a second run writes the same file. */
#include "../../../tavrix/plugins/tvxm/tvxm-format.cpp"

#include "tvxm-test-support.hh"

#include <tvx/tvx-iterator.h>

namespace {

using namespace tvxmtest;
namespace fmt = tvx::tvxm;

// At 40 ms a frame, the 30 video frames below cover 1200 ms.
constexpr TvxClockTime kFrame = 40 * TVX_MSECOND;
const StreamSpec kVideo{ "video_%u", "video/x-raw, format=(string)GRAY8, width=(int)8, height=(int)4", 30, kFrame,
                         10, 16 };
// The 30 ms step is deliberately unlike the video's 40 ms: audio falls at 0, 30, 60, 90 ms and
// video at 0, 40, 80 ms, so correct interleaving is not a plain alternation of the two streams.
const StreamSpec kAudio{ "audio_%u", "audio/x-raw, format=(string)S16LE, rate=(int)8000, channels=(int)1", 45,
                         30 * TVX_MSECOND, 1, 40 };

class TvxmMux : public ::testing::Test {
protected:
  static void SetUpTestSuite () { testel::init_framework (); }

  /* The file at `path` read by the format module; fails the test when it does not read. */
  fmt::File read (const std::string &path, std::string *bytes = nullptr)
  {
    // The string has to outlive the parse, because read_file gets a bare pointer and a length into
    // it.
    std::string data = read_bytes (path);
    fmt::File f;
    std::string error;
    // A helper that returns a value cannot use the fatal ASSERT macros, so a failed parse is
    // recorded and the caller goes on with whatever f holds by then.
    EXPECT_TRUE (fmt::read_file (reinterpret_cast<const uint8_t *> (data.data ()), data.size (), f, error)) << error;
    if (bytes)
      *bytes = data;
    return f;
  }

  // GoogleTest builds a new fixture object for each test, so the directory is made anew and the
  // tests can all use the name a.tvxm.
  TempDir dir;
};

TEST_F (TvxmMux, WritesTheDocumentedLayout)
{
  std::string path = dir.file ("a.tvxm");
  write_file (path, { kVideo, kAudio }, "taglist, title=(string)T;");
  std::string bytes;
  fmt::File f = read (path, &bytes);
  /* downstream was a file: the header came back with the duration */
  EXPECT_EQ (f.header.fixed.flags & fmt::kHeaderSeekable, fmt::kHeaderSeekable);
  // The longer stream decides: audio gives 45 * 30 = 1350 ms against 30 * 40 = 1200 ms of video.
  EXPECT_EQ (f.header.fixed.duration, 45 * 30 * TVX_MSECOND);
  EXPECT_EQ (f.trailer.duration, f.header.fixed.duration);
  EXPECT_EQ (f.header.tags, "taglist, title=(string)T;");
  ASSERT_EQ (f.header.streams.size (), 2u);
  EXPECT_EQ (f.header.streams[0].type, fmt::StreamType::Video);
  EXPECT_EQ (f.header.streams[1].type, fmt::StreamType::Audio);
  // Both sides are parsed and compared as caps, so a different but equivalent spelling of the text
  // in the file does not fail the test.
  tvx::RefPtr<TvxCaps> caps (tvx_caps_from_string (f.header.streams[0].caps.c_str ()));
  tvx::RefPtr<TvxCaps> want (tvx_caps_from_string (kVideo.caps));
  EXPECT_TRUE (caps && tvx_caps_is_equal (caps.get (), want.get ())) << f.header.streams[0].caps;

  // 30 video and 45 audio packets make 75. The check is fatal because the index expected below is
  // built from this list.
  ASSERT_EQ (f.packets.size (), size_t (kVideo.count + kAudio.count));
  // The expected index is rebuilt from the packets themselves: one entry for each packet without
  // the delta flag, in file order.
  std::vector<fmt::IndexEntry> keys;
  for (size_t i = 0; i < f.packets.size (); i++) {
    const fmt::Packet &p = f.packets[i];
    if (i > 0) {
      EXPECT_GE (p.dts, f.packets[i - 1].dts) << "interleaved by DTS, packet " << i;
    }
    // An index entry points at the start of the record, not at its payload, so the sizes of the
    // record header and of the packet fields are taken off the payload offset.
    if (!(p.flags & fmt::kPacketDelta))
      keys.push_back (fmt::IndexEntry{ p.stream, p.pts, p.payload_offset - fmt::kRecordHeaderSize -
                                                           fmt::kPacketFieldsSize });
  }
  ASSERT_TRUE (f.has_index);
  // The sizes must match before the loop below may use the same position in both lists.
  ASSERT_EQ (f.index.size (), keys.size ());
  for (size_t i = 0; i < keys.size (); i++) {
    EXPECT_EQ (f.index[i].stream, keys[i].stream) << i;
    EXPECT_EQ (f.index[i].pts, keys[i].pts) << i;
    EXPECT_EQ (f.index[i].offset, keys[i].offset) << i;
  }
  // Looked up in the raw bytes: the trailer has a fixed size and ends the file, so its mark is
  // found by counting back from the end.
  EXPECT_EQ (bytes.compare (bytes.size () - fmt::kTrailerSize, 4, "TRLR"), 0);
}

TEST_F (TvxmMux, LateTagsAndCapsChangesBecomeRecords)
{
  std::string path = dir.file ("a.tvxm");
  std::vector<PacketSrc *> sources;
  // The pipeline is only built here and not yet run. Passing &sources gives access to the packet
  // sources, so that events can be queued in them before run_writer starts the flow.
  auto pipeline = writer (path, { kVideo }, nullptr, {}, &sources);
  ASSERT_EQ (sources.size (), 1u);
  TvxTagList *late = tvx_tag_list_new_from_string ("taglist, comment=(string)later;");
  tvx_tag_list_set_scope (late, TVX_TAG_SCOPE_STREAM);
  // The events are queued at positions 10 and 20 of the 30 buffers, well after the start, so they
  // can no longer be part of the header.
  sources[0]->events->emplace_back (10, tvx::RefPtr<TvxEvent> (tvx_event_new_tag (late)));
  const char *wider = "video/x-raw, format=(string)GRAY8, width=(int)16, height=(int)4";
  tvx::RefPtr<TvxCaps> wider_caps (tvx_caps_from_string (wider));
  // wider_caps stays held by the test, which compares against it twice more: with the record in
  // the file and with what the demuxer's pad ends up with.
  sources[0]->events->emplace_back (20, tvx::RefPtr<TvxEvent> (tvx_event_new_caps (wider_caps.get ())));
  run_writer (pipeline.get ());

  fmt::File f = read (path);
  ASSERT_EQ (f.tags.size (), 1u);
  EXPECT_EQ (f.tags[0].stream, 0);
  EXPECT_NE (f.tags[0].text.find ("later"), std::string::npos) << f.tags[0].text;
  ASSERT_EQ (f.caps.size (), 1u);
  tvx::RefPtr<TvxCaps> written (tvx_caps_from_string (f.caps[0].text.c_str ()));
  EXPECT_TRUE (written && tvx_caps_is_equal (written.get (), wider_caps.get ())) << f.caps[0].text;

  /* the demuxer passes them on at their place */
  Reader reader (path, false);
  ASSERT_EQ (reader.play (), TVX_MESSAGE_EOS);
  auto records = reader.records ();
  // The source asked for "video_%u" and is stream 0, which the demuxer exposes as video_0.
  const PadRecord &r = records["video_0"];
  tvx::RefPtr<TvxCaps> last (tvx_caps_from_string (r.caps.c_str ()));
  EXPECT_TRUE (last && tvx_caps_is_equal (last.get (), wider_caps.get ())) << r.caps;
  ASSERT_TRUE (r.tags);
  gchar *comment = nullptr;
  EXPECT_TRUE (tvx_tag_list_get_string (r.tags.get (), "comment", &comment));
  EXPECT_STREQ (comment, "later");
  g_free (comment);
  // The two extra records must not cost a packet: all 30 buffers still arrive.
  EXPECT_EQ (r.buffers.size (), size_t (kVideo.count));
}

// One row of the type table: the caps given to the muxer, the stream type expected in the header,
// and the pad name the demuxer then derives from that type.
struct TypeCase {
  const char *caps;
  fmt::StreamType type;
  const char *demux_pad;
};

class TvxmMuxType : public TvxmMux, public ::testing::WithParamInterface<TypeCase> {};

TEST_P (TvxmMuxType, AnyPadTakesItsTypeFromTheCaps)
{
  std::string path = dir.file ("a.tvxm");
  // The template "sink_%u" says nothing about the media type, so the caps are all that the muxer
  // has to go by. The template "video_%u" would give the answer away.
  StreamSpec stream_desc{ "sink_%u", GetParam ().caps, 5, kFrame, 1, 8 };
  write_file (path, { stream_desc });
  fmt::File f = read (path);
  ASSERT_EQ (f.header.streams.size (), 1u);
  EXPECT_EQ (f.header.streams[0].type, GetParam ().type);
  Reader reader (path, false);
  ASSERT_EQ (reader.play (), TVX_MESSAGE_EOS);
  // The type survives the file: the demuxer names its pad after it, with src_0 for a stream that
  // is neither video, audio nor text.
  EXPECT_EQ (reader.records ().count (GetParam ().demux_pad), 1u);
}

INSTANTIATE_TEST_SUITE_P (Table, TvxmMuxType,
                          ::testing::Values (TypeCase{ "video/x-raw, width=(int)2", fmt::StreamType::Video, "video_0" },
                                             TypeCase{ "audio/x-raw, rate=(int)8000", fmt::StreamType::Audio, "audio_0" },
                                             TypeCase{ "text/x-raw, format=(string)utf8", fmt::StreamType::Text, "text_0" },
                                             TypeCase{ "application/x-data", fmt::StreamType::Other, "src_0" }));

TEST_F (TvxmMux, RequestPadNamesCountOnFromNamesAskedFor)
{
  tvx::RefPtr<TvxElement> mux = tvx::sink_ref (make ("tvxmmux"));
  // The steps run in order on one muxer and build on each other. Asking for video_3 by name moves
  // the video count on, so the next template request gives video_4, while audio still starts at 0.
  struct {
    const char *ask, *got;
  } steps[] = { { "video_%u", "video_0" }, { "video_3", "video_3" }, { "video_%u", "video_4" },
                { "audio_%u", "audio_0" }, { "video_3", nullptr } /* taken */ };
  for (auto &step : steps) {
    TvxPad *pad = tvx_element_request_pad_simple (mux.get (), step.ask);
    if (!step.got) {
      EXPECT_EQ (pad, nullptr) << step.ask;
      continue;
    }
    ASSERT_NE (pad, nullptr) << step.ask;
    EXPECT_STREQ (TVX_PAD_NAME (pad), step.got);
    // This drops only the reference the request returned. The pad stays on the muxer, which is why
    // the last step finds video_3 taken.
    g_object_unref (pad);
  }
}

TEST_F (TvxmMux, SecondRunWritesTheSameFile)
{
  std::string path = dir.file ("a.tvxm");
  // One pipeline serves both runs, so anything the muxer carried over from the first, such as
  // counters or index entries, would show as a difference in the bytes.
  auto pipeline = writer (path, { kVideo, kAudio });
  run_writer (pipeline.get ());
  std::string first = read_bytes (path);
  // Without this check two empty files would compare equal and the test would pass.
  ASSERT_FALSE (first.empty ());
  run_writer (pipeline.get ());
  EXPECT_EQ (read_bytes (path), first);
}

} // namespace

/* What leaves the muxer, seen at the file sink: the first buffer and the
 * header written again at offset 0 are DISCONT, and every SEGMENT and the
 * EOS carry one seqnum. */
struct OutputLog {
  // The probe fills the log from the streaming thread while the test reads and clears it from its
  // own, so both take this lock.
  std::mutex lock;
  std::vector<guint32> segment_seqnums;
  std::vector<std::pair<guint64, bool>> buffers; /* offset, DISCONT */
  guint32 eos_seqnum = 0;
  // The number of buffers seen when the latest SEGMENT came, which is also the position in
  // `buffers` of the first buffer after it.
  size_t buffers_before_last_segment = 0;
};

// Pad probe that notes each buffer and event in the OutputLog given as user data, and lets
// everything pass unchanged.
TvxPadProbeReturn
log_output (TvxPad *, TvxPadProbeInfo *info, gpointer data)
{
  auto *log = static_cast<OutputLog *> (data);
  std::scoped_lock guard (log->lock);
  // The probe is installed for buffers and downstream events only, so what is not a buffer can be
  // read as an event below.
  if (info->type & TVX_PAD_PROBE_TYPE_BUFFER) {
    TvxBuffer *b = TVX_PAD_PROBE_INFO_BUFFER (info);
    log->buffers.emplace_back (TVX_BUFFER_OFFSET (b), TVX_BUFFER_IS_DISCONT (b));
    return TVX_PAD_PROBE_OK;
  }
  TvxEvent *e = TVX_PAD_PROBE_INFO_EVENT (info);
  if (TVX_EVENT_TYPE (e) == TVX_EVENT_SEGMENT) {
    log->segment_seqnums.push_back (tvx_event_get_seqnum (e));
    log->buffers_before_last_segment = log->buffers.size ();
  } else if (TVX_EVENT_TYPE (e) == TVX_EVENT_EOS) {
    log->eos_seqnum = tvx_event_get_seqnum (e);
  }
  return TVX_PAD_PROBE_OK;
}

TEST_F (TvxmMux, OutputStartsDiscontAndKeepsOneSeqnum)
{
  std::string path = dir.file ("a.tvxm");
  auto pipeline = writer (path, { kVideo, kAudio });
  tvx::RefPtr<TvxElement> sink;
  // writer returns only the pipeline, so the file sink is found by asking the bin for its sinks
  // and taking the first.
  TvxIterator *it = tvx_bin_iterate_sinks (TVX_BIN (pipeline.get ()));
  tvx::Value item;
  if (tvx_iterator_next (it, item.get ()) == TVX_ITERATOR_OK)
    sink = tvx::make_ref (TVX_ELEMENT (g_value_get_object (item.get ())));
  tvx_iterator_free (it);
  ASSERT_NE (sink, nullptr);
  tvx::RefPtr<TvxPad> sinkpad (tvx_element_get_static_pad (sink.get (), "sink"));
  OutputLog log;
  tvx_pad_add_probe (sinkpad.get (), TvxPadProbeType (TVX_PAD_PROBE_TYPE_BUFFER | TVX_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                     log_output, &log, nullptr);
  /* twice: a second run starts over with a new seqnum and DISCONT */
  for (int run = 0; run < 2; run++) {
    SCOPED_TRACE (run);
    {
      // The lock is held only for the reset. Keeping it across run_writer would block the probe,
      // and with it the streaming thread the run waits for.
      std::scoped_lock guard (log.lock);
      log.segment_seqnums.clear ();
      log.buffers.clear ();
      log.eos_seqnum = 0;
      log.buffers_before_last_segment = 0;
    }
    run_writer (pipeline.get ());
    std::scoped_lock guard (log.lock);
    // At least a header, one record and the header written again.
    ASSERT_GT (log.buffers.size (), 2u);
    EXPECT_TRUE (log.buffers[0].second) << "first buffer";
    for (size_t i = 1; i < log.buffers.size (); i++) {
      /* only the header written again jumps back, to offset 0 */
      bool rewritten = i == log.buffers_before_last_segment && log.segment_seqnums.size () == 2;
      // Checked in both directions: the rewritten header must be DISCONT and the buffers between
      // it and the first must not be. If 80 buffers came before the second SEGMENT, only position
      // 80 qualifies.
      EXPECT_EQ (log.buffers[i].second, rewritten) << "buffer " << i << " at " << log.buffers[i].first;
      if (rewritten) {
        EXPECT_EQ (log.buffers[i].first, 0u);
      }
    }
    /* downstream is a file: the header came again after a second SEGMENT */
    ASSERT_EQ (log.segment_seqnums.size (), 2u);
    // The repeated SEGMENT belongs to the same run, so it keeps the first one's number, and so
    // does the EOS that ends it.
    EXPECT_EQ (log.segment_seqnums[1], log.segment_seqnums[0]);
    EXPECT_EQ (log.eos_seqnum, log.segment_seqnums[0]);
  }
}
