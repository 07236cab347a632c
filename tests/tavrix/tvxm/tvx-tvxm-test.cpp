/* tvxmmux and tvxmdemux together: streams written to a file come back with
 * the same bytes, timestamps and flags, in pull and in push mode; stream ids,
 * the stream collection, tags, duration and seeking queries; flushing,
 * key-unit and reverse seeks; damaged files end with an ERROR message;
 * typefind recognises the container. */
#include "tvxm-test-support.hh"
#include "support/tvx-deadline.hh"

#include <tvx/tvx-uri.h>

#include <algorithm>

namespace {

using namespace tvxmtest;

// At 25 frames a second a frame lasts 1000 / 25 = 40 ms. The video, audio and text specs below are
// all 2 s long (50 × 40 ms, 100 × 20 ms, 10 × 200 ms), so the duration checks expect the same
// value whichever streams a file holds.
constexpr TvxClockTime kFrame = 40 * TVX_MSECOND;
constexpr TvxClockTime kAudio = 20 * TVX_MSECOND;

// One GRAY8 frame of 8 × 4 pixels is 32 bytes. The 50 frames have a key frame every 10, at 0, 400,
// 800, 1200 and 1600 ms. The seek table, the reverse chunk list and the literal counts 50, 49 and
// 25 in the tests rest on these numbers, so change them together.
const StreamSpec kVideo{ "video_%u", "video/x-raw, format=(string)GRAY8, width=(int)8, height=(int)4, framerate=(fraction)25/1",
                         50, kFrame, 10, 32 };
// 20 ms at 8000 Hz is 160 mono samples of 2 bytes, hence 320 bytes a buffer.
const StreamSpec kAudioA{ "audio_%u", "audio/x-raw, format=(string)S16LE, rate=(int)8000, channels=(int)1, layout=(string)interleaved",
                          100, kAudio, 1, 320 };
// Differs from kAudioA in format and buffer size, so the two-audio case fails on caps and bytes if
// audio_0 and audio_1 were swapped.
const StreamSpec kAudioB{ "audio_%u", "audio/x-raw, format=(string)F32LE, rate=(int)8000, channels=(int)2, layout=(string)interleaved",
                          100, kAudio, 1, 640 };
const StreamSpec kText{ "text_%u", "text/x-raw, format=(string)utf8", 10, 200 * TVX_MSECOND, 1, 12 };

// Base of all the suites here: the framework is initialised once per suite, while gtest builds a
// new fixture for each test. Every test therefore has its own directory, and they can all use the
// name a.tvxm.
class Tvxm : public ::testing::Test {
protected:
  static void SetUpTestSuite () { testel::init_framework (); }
  TempDir dir;
};

/* ---- round trips ---- */

struct RoundTripCase {
  const char *name;
  // The position in this list is the stream's number: it is passed to make_buffers and picks the
  // entry of pads, so both lists need the same length and order.
  std::vector<StreamSpec> streams;
  std::vector<const char *> pads; /* the demuxer's pad for each stream */
};

class RoundTrip : public Tvxm, public ::testing::WithParamInterface<std::tuple<RoundTripCase, bool>> {};

// Writes the streams to a file, plays it to the end, then compares what each pad delivered with
// buffers generated afresh from the same specs.
TEST_P (RoundTrip, SameBytesTimestampsAndFlags)
{
  const auto &[c, push] = GetParam ();
  std::string path = dir.file ("a.tvxm");
  write_file (path, c.streams);
  Reader reader (path, push);
  ASSERT_EQ (reader.play (), TVX_MESSAGE_EOS);
  EXPECT_TRUE (reader.no_more_pads ());
  auto records = reader.records ();
  // Equal counts, together with the lookup of each pad name in the loop, rule out additional pads
  // as well as lost ones.
  ASSERT_EQ (records.size (), c.streams.size ());
  for (size_t i = 0; i < c.streams.size (); i++) {
    SCOPED_TRACE (c.pads[i]);
    // Has to come before records[...], which would insert an empty record for an absent pad and
    // hide the real cause behind a wrong buffer count.
    ASSERT_EQ (records.count (c.pads[i]), 1u);
    const PadRecord &r = records[c.pads[i]];
    // The expected buffers are generated again, not kept from the writing, so make_buffers must
    // give the same result for the same spec and index.
    auto expected = make_buffers (c.streams[i], guint (i));
    ASSERT_EQ (r.buffers.size (), expected.size ());
    for (size_t k = 0; k < expected.size (); k++) {
      TvxBuffer *e = expected[k].get ();
      const Seen &s = r.buffers[k];
      EXPECT_EQ (s.pts, TVX_BUFFER_PTS (e)) << k;
      EXPECT_EQ (s.dts, TVX_BUFFER_DTS (e)) << k;
      EXPECT_EQ (s.duration, TVX_BUFFER_DURATION (e)) << k;
      // Compares the whole flag word, so a flag the demuxer adds fails just as one it loses.
      EXPECT_EQ (s.flags, TVX_MINI_OBJECT_FLAGS (e)) << k;
      std::string bytes (tvx_buffer_get_size (e), '\0');
      tvx_buffer_extract (e, 0, bytes.data (), bytes.size ());
      EXPECT_EQ (s.bytes, bytes) << k;
    }
    // Both sides are parsed and compared as caps, because the text may list the same fields in
    // another order.
    tvx::RefPtr<TvxCaps> want (tvx_caps_from_string (c.streams[i].caps));
    tvx::RefPtr<TvxCaps> got (tvx_caps_from_string (r.caps.c_str ()));
    ASSERT_TRUE (got);
    EXPECT_TRUE (tvx_caps_is_equal (want.get (), got.get ())) << r.caps;
    /* subtitles come in bursts: nobody should wait for them */
    EXPECT_EQ (r.stream_flags, g_str_has_prefix (c.pads[i], "text") ? TVX_STREAM_FLAG_SPARSE : TVX_STREAM_FLAG_NONE);
    EXPECT_TRUE (r.eos);
  }
}

// Each of the three stream sets runs in pull and in push mode, which makes six tests.
INSTANTIATE_TEST_SUITE_P (
    Table, RoundTrip,
    ::testing::Combine (::testing::Values (RoundTripCase{ "video", { kVideo }, { "video_0" } },
                                           RoundTripCase{ "video_two_audio", { kVideo, kAudioA, kAudioB },
                                                          { "video_0", "audio_0", "audio_1" } },
                                           RoundTripCase{ "text", { kText }, { "text_0" } }),
                        ::testing::Bool ()),
    [] (const auto &info) {
      // gtest wants unique names made of letters, digits and underscores; the case "video" with
      // push false becomes video_pull.
      return std::string (std::get<0> (info.param).name) + (std::get<1> (info.param) ? "_push" : "_pull");
    });

/* Muxed and demuxed in one pipeline: the demuxer reads a stream of unknown
 * size that cannot seek, and stops at the index. */
TEST_F (Tvxm, StreamsStraightFromTheMuxer)
{
  std::vector<StreamSpec> stream_descs{ kVideo, kAudioA };
  // Built from stream specs instead of a path: this Reader has the muxer in its own pipeline and
  // no file in between.
  Reader reader (stream_descs);
  ASSERT_EQ (reader.play (), TVX_MESSAGE_EOS);
  auto records = reader.records ();
  const char *pads[] = { "video_0", "audio_0" };
  for (size_t i = 0; i < stream_descs.size (); i++) {
    auto expected = make_buffers (stream_descs[i], guint (i));
    // A pad that never appeared gives an empty record here, which the size check right after turns
    // into a failure.
    const PadRecord &r = records[pads[i]];
    ASSERT_EQ (r.buffers.size (), expected.size ()) << pads[i];
    for (size_t k = 0; k < expected.size (); k++) {
      EXPECT_EQ (r.buffers[k].pts, TVX_BUFFER_PTS (expected[k].get ())) << pads[i] << " " << k;
      EXPECT_EQ (r.buffers[k].flags, TVX_MINI_OBJECT_FLAGS (expected[k].get ())) << pads[i] << " " << k;
    }
    EXPECT_TRUE (r.eos);
  }
  TvxPad *video = tvx_element_get_static_pad (reader.demux (), "video_0");
  ASSERT_NE (video, nullptr);
  tvx::RefPtr<TvxQuery> seeking (tvx_query_new_seeking (TVX_FORMAT_TIME));
  // The query itself must succeed: "cannot seek" is an answer, and differs from not answering.
  EXPECT_TRUE (tvx_pad_query (video, seeking.get ()));
  // Starts at the opposite of the expected value, so an answer that leaves it untouched fails.
  gboolean seekable = TRUE;
  tvx_query_parse_seeking (seeking.get (), nullptr, &seekable, nullptr, nullptr);
  EXPECT_FALSE (seekable);
  g_object_unref (video);
}

/* ---- stream ids, collection, tags, queries ---- */

TEST_F (Tvxm, StreamIdsFollowTheUriAndStayStable)
{
  std::string a = dir.file ("a.tvxm"), b = dir.file ("b.tvxm");
  write_file (a, { kVideo, kAudioA });
  // A byte-for-byte copy: the two files differ in nothing but their URI, so any difference in the
  // ids has to come from there.
  write_bytes (b, read_bytes (a));
  // Opens the file afresh on each call and returns the ids in the order of the record map, which
  // is by pad name and not by stream number.
  auto ids_of = [] (const std::string &path, bool push) {
    Reader reader (path, push);
    EXPECT_EQ (reader.play (), TVX_MESSAGE_EOS);
    std::vector<std::string> ids;
    for (auto &[name, r] : reader.records ())
      ids.push_back (r.stream_id);
    return ids;
  };
  std::vector<std::string> first = ids_of (a, false);
  ASSERT_EQ (first.size (), 2u);
  // The expected id is the SHA-256 of the file's URI in hex, a slash and the stream number in
  // three digits.
  gchar *uri = tvx_filename_to_uri (a.c_str (), nullptr);
  gchar *hash = g_compute_checksum_for_string (G_CHECKSUM_SHA256, uri, -1);
  /* records come sorted by pad name: audio_0 is stream 1, video_0 stream 0 */
  EXPECT_EQ (first[0], std::string (hash) + "/001");
  EXPECT_EQ (first[1], std::string (hash) + "/000");
  g_free (hash);
  g_free (uri);
  // The same file must give the same ids when opened again, and in push mode as in pull mode.
  EXPECT_EQ (ids_of (a, false), first);
  EXPECT_EQ (ids_of (a, true), first);
  std::vector<std::string> other = ids_of (b, false);
  EXPECT_NE (other[0], first[0]);
  EXPECT_NE (other[1], first[1]);
}

// Checks what is already known in PAUSED, without playing to the end: one collection with the
// streams in table order, one message with the file's tags, the tags of each pad, and the duration
// and seeking answers.
TEST_F (Tvxm, PostsStreamCollectionTagsAndAnswersQueries)
{
  std::string path = dir.file ("a.tvxm");
  // The last list goes by stream number: nullptr leaves the video without tags of its own, the
  // audio gets a language, and the text, past the end of the list, gets none.
  write_file (path, { kVideo, kAudioA, kText }, "taglist, title=(string)\"A film\";",
              { nullptr, "taglist, language-code=(string)fr;" });
  Reader reader (path, false);
  ASSERT_TRUE (reader.pause ());
  auto collections = reader.messages (TVX_MESSAGE_STREAM_COLLECTION);
  ASSERT_EQ (collections.size (), 1u);
  TvxStreamCollection *collection = nullptr;
  tvx_message_parse_stream_collection (collections[0].get (), &collection);
  ASSERT_NE (collection, nullptr);
  ASSERT_EQ (tvx_stream_collection_get_size (collection), 3u);
  // In the order the streams were written, not in the alphabetical order of the pad names that the
  // records use.
  const TvxStreamType types[] = { TVX_STREAM_TYPE_VIDEO, TVX_STREAM_TYPE_AUDIO, TVX_STREAM_TYPE_TEXT };
  for (guint i = 0; i < 3; i++)
    EXPECT_EQ (tvx_stream_get_stream_type (tvx_stream_collection_get_stream (collection, i)), types[i]);
  g_object_unref (collection);

  auto tag_messages = reader.messages (TVX_MESSAGE_TAG);
  // Just the file's tags arrive as a message; those of the streams are looked up in the pad
  // records below.
  ASSERT_EQ (tag_messages.size (), 1u);
  TvxTagList *file_tags = nullptr;
  tvx_message_parse_tag (tag_messages[0].get (), &file_tags);
  gchar *title = nullptr;
  EXPECT_TRUE (tvx_tag_list_get_string (file_tags, "title", &title));
  EXPECT_STREQ (title, "A film");
  g_free (title);
  tvx_tag_list_unref (file_tags);

  auto records = reader.records ();
  ASSERT_TRUE (records["audio_0"].tags);
  gchar *lang = nullptr;
  EXPECT_TRUE (tvx_tag_list_get_string (records["audio_0"].tags.get (), "language-code", &lang));
  EXPECT_STREQ (lang, "fr");
  g_free (lang);
  /* the stream's tags carry the file's too */
  EXPECT_TRUE (tvx_tag_list_get_string (records["audio_0"].tags.get (), "title", &title));
  g_free (title);
  // The audio has a tag of its own, so its merged list is of stream scope. The video has none and
  // carries the file's tags alone, which keeps global scope.
  EXPECT_EQ (tvx_tag_list_get_scope (records["audio_0"].tags.get ()), TVX_TAG_SCOPE_STREAM);
  ASSERT_TRUE (records["video_0"].tags);
  EXPECT_EQ (tvx_tag_list_get_scope (records["video_0"].tags.get ()), TVX_TAG_SCOPE_GLOBAL);

  gint64 duration = -1;
  EXPECT_TRUE (tvx_element_query_duration (reader.pipeline (), TVX_FORMAT_TIME, &duration));
  // 100 audio buffers of 20 ms are 2 s, which is also where the video and the text end.
  EXPECT_EQ (duration, gint64 (100 * kAudio));
  tvx::RefPtr<TvxQuery> seeking (tvx_query_new_seeking (TVX_FORMAT_TIME));
  TvxPad *video = tvx_element_get_static_pad (reader.demux (), "video_0");
  ASSERT_NE (video, nullptr);
  EXPECT_TRUE (tvx_pad_query (video, seeking.get ()));
  g_object_unref (video);
  // All three start at values that a right answer would change, so a field left unset is noticed.
  gboolean seekable = FALSE;
  gint64 start = -1, end = -1;
  tvx_query_parse_seeking (seeking.get (), nullptr, &seekable, &start, &end);
  EXPECT_TRUE (seekable);
  EXPECT_EQ (start, 0);
  EXPECT_EQ (end, duration);
}

/* Downstream that cannot seek gets a header without duration; the trailer
 * still has it, and the file reads the same. */
TEST_F (Tvxm, UnseekableDownstreamKeepsDurationInTrailer)
{
  std::string path = dir.file ("a.tvxm");
  tvx::RefPtr<TvxElement> pipeline = tvx::sink_ref (tvx_pipeline_new (nullptr));
  // The source is fed by hand: its caps and buffer list are filled in through pointers before the
  // pipeline starts. The muxer's output goes to a fakesink in place of a file.
  auto *src = static_cast<PacketSrc *> (g_object_new (packet_src_get_type (), nullptr));
  *src->caps = kVideo.caps;
  *src->buffers = make_buffers (kVideo, 0);
  TvxElement *mux = make ("tvxmmux");
  TvxElement *sink = make ("fakesink");
  tvx_bin_add (TVX_BIN (pipeline.get ()), TVX_ELEMENT (src));
  tvx_bin_add (TVX_BIN (pipeline.get ()), mux);
  tvx_bin_add (TVX_BIN (pipeline.get ()), sink);
  ASSERT_TRUE (tvx_element_link (TVX_ELEMENT (src), mux));
  ASSERT_TRUE (tvx_element_link (mux, sink));
  // On the heap because the probe owns it: the destroy function passed with the probe deletes it.
  // It must be copied out while the pipeline, and so the pad, still lives.
  auto *bytes = new std::string ();
  TvxPad *srcpad = tvx_element_get_static_pad (mux, "src");
  // Appends every buffer leaving the muxer in the order of arrival. That yields a readable file
  // only if the muxer never goes back to rewrite its header.
  tvx_pad_add_probe (srcpad, TVX_PAD_PROBE_TYPE_BUFFER,
                     [] (TvxPad *, TvxPadProbeInfo *info, gpointer data) {
                       TvxBuffer *b = TVX_PAD_PROBE_INFO_BUFFER (info);
                       std::string chunk (tvx_buffer_get_size (b), '\0');
                       tvx_buffer_extract (b, 0, chunk.data (), chunk.size ());
                       *static_cast<std::string *> (data) += chunk;
                       return TVX_PAD_PROBE_OK;
                     },
                     bytes, [] (gpointer data) { delete static_cast<std::string *> (data); });
  g_object_unref (srcpad);
  tvx_element_set_state (pipeline.get (), TVX_STATE_PLAYING);
  // Wait for the end before touching the bytes: until then the streaming thread may still be
  // appending to the string.
  ASSERT_EQ (wait_end (pipeline.get ()), TVX_MESSAGE_EOS);
  write_bytes (path, *bytes);
  tvx_element_set_state (pipeline.get (), TVX_STATE_NULL);
  std::string file = read_bytes (path);
  // Guards the fixed offsets read next; substr and the index need a file that reaches past them.
  ASSERT_GT (file.size (), 28u);
  // Eight bytes of ones at offset 8 mark the duration as unknown, since the muxer could not return
  // to fill it in.
  EXPECT_EQ (file.substr (8, 8), std::string (8, '\xff')) << "duration in the header";
  EXPECT_EQ (file[6] & 1, 0) << "seekable flag";
  // In both modes the duration must be known in PAUSED already, before any playing to the end: 50
  // × 40 ms = 2 s.
  for (bool push : { false, true }) {
    Reader reader (path, push);
    ASSERT_TRUE (reader.pause ());
    gint64 duration = -1;
    EXPECT_TRUE (tvx_element_query_duration (reader.pipeline (), TVX_FORMAT_TIME, &duration)) << push;
    EXPECT_EQ (duration, gint64 (50 * kFrame)) << push;
    EXPECT_EQ (reader.play (), TVX_MESSAGE_EOS);
    EXPECT_EQ (reader.records ()["video_0"].buffers.size (), 50u);
  }
}

/* ---- seeks ---- */

struct SeekCase {
  const char *name;
  // The sign chooses the half of the test that runs: above zero it checks the segment and a rising
  // sequence, below zero the order of the chunks.
  gdouble rate;
  TvxSeekFlags flags;
  // The position asked for. With a negative rate it becomes the stop, and the seek covers 0 up to
  // it.
  TvxClockTime start;
  // Compared for forward seeks only; the reverse case fills it in without a check.
  TvxClockTime segment_start; /* expected */
  TvxClockTime first_pts;     /* of the first video buffer after the seek */
  // When false, push mode must refuse the seek and play the file through undisturbed.
  bool push_too; /* push mode offers it too */
};

class Seek : public Tvxm, public ::testing::WithParamInterface<std::tuple<SeekCase, bool>> {};

/* The buffers of a pad since its last segment. */
std::vector<Seen>
after_last_segment (const PadRecord &r)
{
  // segment_at holds, for each segment, how many buffers the pad had received when it came.
  // Without a segment there is nothing to return.
  if (r.segment_at.empty ())
    return {};
  // With segments at 0 and 1, for example, the buffer prerolled before the seek is skipped and the
  // result starts at index 1.
  return std::vector<Seen> (r.buffers.begin () + long (r.segment_at.back ()), r.buffers.end ());
}

// Seeks in PAUSED, plays to the end and judges what came after the last segment, so buffers from
// before the seek do not count.
TEST_P (Seek, LandsWhereItShould)
{
  const auto &[c, push] = GetParam ();
  std::string path = dir.file ("a.tvxm");
  write_file (path, { kVideo, kAudioA });
  Reader reader (path, push);
  ASSERT_TRUE (reader.pause ());
  TvxSeekType stop_type = TVX_SEEK_TYPE_NONE;
  // A forward seek leaves the stop alone: its type is NONE, and the value is then just a filler.
  TvxClockTime start = c.start, stop = TVX_CLOCK_TIME_NONE;
  if (c.rate < 0) {
    /* backwards over the whole file */
    stop = c.start;
    // For the reverse case, 50 × 40 ms, the segment runs from 0 to 2 s and playback begins at its
    // far end.
    start = 0;
    stop_type = TVX_SEEK_TYPE_SET;
  }
  /* sent to the demuxer itself: a pipeline sends it through its sinks, whose
   * state lock the seek would hold while the streaming thread, adding the
   * pads, takes the sinks' state locks in the other order */
  bool ok = tvx_element_seek (reader.demux (), c.rate, TVX_FORMAT_TIME, c.flags, TVX_SEEK_TYPE_SET, gint64 (start),
                              stop_type, gint64 (stop));
  if (push && !c.push_too) {
    /* refused; playback goes on from where it was */
    EXPECT_FALSE (ok);
    // All 50 frames must still arrive: a refused seek may neither flush nor skip anything.
    EXPECT_EQ (reader.play (), TVX_MESSAGE_EOS);
    EXPECT_EQ (reader.records ()["video_0"].buffers.size (), 50u);
    return;
  }
  ASSERT_TRUE (ok);
  ASSERT_EQ (reader.play (), TVX_MESSAGE_EOS);
  auto records = reader.records ();
  const PadRecord &video = records["video_0"];
  ASSERT_FALSE (video.segments.empty ());
  const TvxSegment &seg = video.segments.back ();
  EXPECT_EQ (seg.rate, c.rate);
  std::vector<Seen> seen = after_last_segment (video);
  ASSERT_FALSE (seen.empty ());
  // May lie before the segment start. An accurate seek to 500 ms starts the segment there, but
  // reads from the key frame at 400 ms, as the delta frames in between depend on it.
  EXPECT_EQ (seen[0].pts, c.first_pts);
  // The jump breaks the continuity of the stream, and the first buffer has to say so.
  EXPECT_TRUE (seen[0].flags & TVX_BUFFER_FLAG_DISCONT);
  if (c.rate > 0) {
    EXPECT_EQ (seg.start, c.segment_start);
    if (c.flags & TVX_SEEK_FLAG_ACCURATE) {
      EXPECT_EQ (seg.time, c.segment_start);
    }
    /* from there on, every frame in order */
    for (size_t i = 1; i < seen.size (); i++)
      EXPECT_EQ (seen[i].pts, seen[i - 1].pts + kFrame) << i;
    // The last of 50 frames starts at 49 × 40 = 1960 ms; a stream that stopped early would pass
    // the step check above but not this one.
    EXPECT_EQ (seen.back ().pts, 49 * kFrame);
    /* audio starts at or before the segment too */
    std::vector<Seen> audio = after_last_segment (records["audio_0"]);
    ASSERT_FALSE (audio.empty ());
    // Audio that began later would leave a gap at the start of the segment.
    EXPECT_LE (audio[0].pts, c.segment_start);
  } else {
    /* chunks from key frame to key frame, the last first, each in order
     * and starting with DISCONT */
    EXPECT_EQ (seen.size (), 50u);
    std::vector<TvxClockTime> chunk_starts;
    for (size_t i = 0; i < seen.size (); i++) {
      // A buffer without DELTA_UNIT is a key frame and opens a new chunk; the others must follow
      // their predecessor by one frame.
      bool key = !(seen[i].flags & TVX_BUFFER_FLAG_DELTA_UNIT);
      if (key) {
        chunk_starts.push_back (seen[i].pts);
        EXPECT_TRUE (seen[i].flags & TVX_BUFFER_FLAG_DISCONT) << i;
      } else {
        EXPECT_EQ (seen[i].pts, seen[i - 1].pts + kFrame) << i;
      }
    }
    // Five chunks of ten frames, from the last to the first: 1600, 1200, 800, 400 and 0 ms.
    std::vector<TvxClockTime> want;
    for (int k = 4; k >= 0; k--)
      want.push_back (TvxClockTime (k) * 10 * kFrame);
    EXPECT_EQ (chunk_starts, want);
  }
}

// Combining the enum values with | gives an integer, hence the casts.
constexpr TvxSeekFlags kFlushAccurate = TvxSeekFlags (TVX_SEEK_FLAG_FLUSH | TVX_SEEK_FLAG_ACCURATE);
constexpr TvxSeekFlags kFlushKey = TvxSeekFlags (TVX_SEEK_FLAG_FLUSH | TVX_SEEK_FLAG_KEY_UNIT);
// Without SNAP_AFTER a key-unit seek to 500 ms goes back to 400 ms; with it, forward to 800 ms.
constexpr TvxSeekFlags kFlushKeyAfter = TvxSeekFlags (TVX_SEEK_FLAG_FLUSH | TVX_SEEK_FLAG_KEY_UNIT | TVX_SEEK_FLAG_SNAP_AFTER);

// For the key-unit cases the segment itself moves to the key frame, so both expected times agree.
// The accurate case keeps 500 ms as the segment start with a first buffer at 400 ms. The reverse
// case starts with the chunk at frame 40, or 1600 ms, and is the one push mode refuses.
INSTANTIATE_TEST_SUITE_P (
    Table, Seek,
    ::testing::Combine (
        ::testing::Values (
            /* key frames every 10 frames: 0, 400 ms, 800 ms, ... */
            SeekCase{ "accurate", 1.0, kFlushAccurate, 500 * TVX_MSECOND, 500 * TVX_MSECOND, 400 * TVX_MSECOND, true },
            SeekCase{ "key_unit", 1.0, kFlushKey, 500 * TVX_MSECOND, 400 * TVX_MSECOND, 400 * TVX_MSECOND, true },
            SeekCase{ "key_unit_snap_after", 1.0, kFlushKeyAfter, 500 * TVX_MSECOND, 800 * TVX_MSECOND,
                      800 * TVX_MSECOND, true },
            SeekCase{ "to_start", 1.0, kFlushAccurate, 0, 0, 0, true },
            SeekCase{ "reverse", -1.0, kFlushAccurate, 50 * kFrame, 0, 40 * kFrame, false }),
        ::testing::Bool ()),
    [] (const auto &info) {
      return std::string (std::get<0> (info.param).name) + (std::get<1> (info.param) ? "_push" : "_pull");
    });

/* A non-flushing seek in PAUSED, the demuxer's task waiting in the sink's
 * preroll: it returns at once, and in PLAYING the new segment follows the
 * prerolled buffer, reading from the key frame before the target. */
TEST_F (Tvxm, NonFlushingSeekInPausedTakesEffectInPlaying)
{
  std::string path = dir.file ("a.tvxm");
  write_file (path, { kVideo });
  Reader reader (path, false, false);
  ASSERT_TRUE (reader.pause ());
  // A seek that waited for the blocked task would never return; the deadline turns that into a
  // failure instead of a hanging test run.
  tvxtest::within ("seeking in PAUSED", [&] {
    EXPECT_TRUE (tvx_element_seek (reader.demux (), 1.0, TVX_FORMAT_TIME, TVX_SEEK_FLAG_NONE, TVX_SEEK_TYPE_SET,
                                   gint64 (500 * TVX_MSECOND), TVX_SEEK_TYPE_NONE, -1));
  });
  ASSERT_EQ (reader.play (), TVX_MESSAGE_EOS);
  auto records = reader.records ();
  const PadRecord &video = records["video_0"];
  // The segment from the start and the one from the seek. Having both shows that the seek was
  // neither lost nor carried out twice.
  ASSERT_EQ (video.segments.size (), 2u);
  EXPECT_EQ (video.segments.back ().start, 500 * TVX_MSECOND);
  std::vector<Seen> seen = after_last_segment (video);
  ASSERT_FALSE (seen.empty ());
  EXPECT_EQ (seen.front ().pts, 400 * TVX_MSECOND);
  EXPECT_EQ (seen.back ().pts, 49 * kFrame);
}

/* A segment seek with a stop: the streams end at the stop with SEGMENT_DONE
 * instead of EOS; the pipeline passes the demuxer's end on as its own. */
TEST_F (Tvxm, SegmentSeekEndsWithSegmentDone)
{
  std::string path = dir.file ("a.tvxm");
  write_file (path, { kVideo, kAudioA });
  Reader reader (path, false);
  ASSERT_TRUE (reader.pause ());
  const TvxClockTime stop = 1 * TVX_SECOND;
  ASSERT_TRUE (tvx_element_seek (reader.demux (), 1.0, TVX_FORMAT_TIME,
                                 TvxSeekFlags (TVX_SEEK_FLAG_FLUSH | TVX_SEEK_FLAG_SEGMENT | TVX_SEEK_FLAG_ACCURATE),
                                 TVX_SEEK_TYPE_SET, 0, TVX_SEEK_TYPE_SET, gint64 (stop)));
  // The state is set and the bus read directly here, because the run has to end with SEGMENT_DONE.
  tvx_element_set_state (reader.pipeline (), TVX_STATE_PLAYING);
  tvx::RefPtr<TvxBus> bus (tvx_element_get_bus (reader.pipeline ()));
  tvx::RefPtr<TvxMessage> done;
  for (;;) {
    // EOS and ERROR are in the filter too, so a wrong ending is seen at once and not after the ten
    // seconds. A timeout gives null, which the assertion after the loop reports.
    done.reset (tvx_bus_timed_pop_filtered (bus.get (), 10 * TVX_SECOND,
                                            TvxMessageType (TVX_MESSAGE_SEGMENT_DONE | TVX_MESSAGE_EOS | TVX_MESSAGE_ERROR)));
    if (!done || TVX_MESSAGE_TYPE (done.get ()) == TVX_MESSAGE_SEGMENT_DONE ||
        TVX_MESSAGE_TYPE (done.get ()) == TVX_MESSAGE_EOS || TVX_MESSAGE_TYPE (done.get ()) == TVX_MESSAGE_ERROR)
      break;
  }
  ASSERT_TRUE (done);
  ASSERT_EQ (TVX_MESSAGE_TYPE (done.get ()), TVX_MESSAGE_SEGMENT_DONE);
  EXPECT_EQ (TVX_MESSAGE_SRC (done.get ()), TVX_OBJECT (reader.pipeline ()));
  TvxFormat format;
  gint64 position = -1;
  tvx_message_parse_segment_done (done.get (), &format, &position);
  // The position reported is the stop of the seek, not the start of the last frame.
  EXPECT_EQ (position, gint64 (stop));
  auto records = reader.records ();
  std::vector<Seen> video = after_last_segment (records["video_0"]);
  // The frames from 0 to 960 ms: 25 × 40 ms = 1 s, and the frame that starts at the stop itself is
  // left out.
  ASSERT_EQ (video.size (), 25u);
  EXPECT_EQ (video.back ().pts, stop - kFrame);
  EXPECT_FALSE (records["video_0"].eos);
}

/* ---- damaged files ---- */

uint32_t
header_length (const std::string &file)
{
  // Reads four bytes at offset 16, lowest first: 2c 01 00 00 gives 300. The guint8 casts matter
  // because a plain char above 0x7f may be negative and would set the upper bits. The file must
  // have at least 20 bytes. The result is also the offset of the first record, from which the
  // damage table counts.
  return uint32_t (guint8 (file[16])) | uint32_t (guint8 (file[17])) << 8 | uint32_t (guint8 (file[18])) << 16 |
         uint32_t (guint8 (file[19])) << 24;
}

// Overwrites four bytes in place, lowest first, so the file keeps its length; 5 becomes 05 00 00
// 00. The caller sees to it that at + 4 stays within the string.
void
put_u32 (std::string &file, size_t at, uint32_t v)
{
  for (int i = 0; i < 4; i++)
    file[at + size_t (i)] = char (v >> (8 * i));
}

struct DamageCase {
  const char *name;
  // A plain function pointer, so the lambdas in the table cannot capture; they find their offsets
  // from the file itself.
  void (*damage) (std::string &file);
  const char *error; /* a part of the error text; nullptr: plays to EOS */
  bool push_text = true; /* the push path (typefind first) reports the same text */
};

class Damage : public Tvxm, public ::testing::WithParamInterface<std::tuple<DamageCase, bool>> {};

// Writes a good file, damages its bytes in memory and writes it back, then plays it. A case with
// an error text must end in ERROR, one without must still deliver the full video.
TEST_P (Damage, EndsWithErrorNeverHangs)
{
  const auto &[c, push] = GetParam ();
  std::string path = dir.file ("a.tvxm");
  write_file (path, { kVideo, kAudioA });
  std::string file = read_bytes (path);
  c.damage (file);
  write_bytes (path, file);
  Reader reader (path, push);
  std::string error;
  TvxMessageType end = reader.play (&error);
  if (!c.error) {
    EXPECT_EQ (end, TVX_MESSAGE_EOS) << error;
    // Reaching EOS is not enough: scanning has to find every frame that the index would have led
    // to.
    EXPECT_EQ (reader.records ()["video_0"].buffers.size (), 50u);
    return;
  }
  ASSERT_EQ (end, TVX_MESSAGE_ERROR) << "no error within the timeout";
  // The ERROR itself is required in both modes; only its wording is left open where push_text is
  // false.
  if (!push || c.push_text) {
    EXPECT_NE (error.find (c.error), std::string::npos) << error;
  }
}

// Offsets count from the first record, at header_length: 8 bytes of record header with the length
// at +4, then 32 bytes of packet header with the stream number at +8 and the payload length at
// +12, then the payload. A record length of 99999 + 32 thus announces a payload of 99999, and
// cutting at 8 + 32 + 5 leaves five payload bytes.
INSTANTIATE_TEST_SUITE_P (
    Table, Damage,
    ::testing::Combine (
        ::testing::Values (
            DamageCase{ "bad_magic", [] (std::string &f) { f[0] = 'X'; }, "Not a TVXM file", false },
            DamageCase{ "cut_in_fixed_header", [] (std::string &f) { f.resize (20); }, "Truncated header" },
            DamageCase{ "cut_in_stream_table", [] (std::string &f) { f.resize (header_length (f) - 5); },
                        "Truncated header" },
            DamageCase{ "cut_in_packet", [] (std::string &f) { f.resize (header_length (f) + 8 + 32 + 5); },
                        "Corrupted packet at offset" },
            DamageCase{ "cut_in_record_header", [] (std::string &f) { f.resize (header_length (f) + 3); },
                        "Truncated record at offset" },
            DamageCase{ "payload_beyond_end",
                        [] (std::string &f) { put_u32 (f, header_length (f) + 4, 99999 + 32); },
                        "payload length 99999 beyond end of file" },
            DamageCase{ "payload_length_mismatch",
                        [] (std::string &f) { put_u32 (f, header_length (f) + 8 + 4, 3); },
                        "does not match record length" },
            DamageCase{ "unknown_stream", [] (std::string &f) { f[header_length (f) + 8] = 7; },
                        "stream 7 not in the stream table" },
            DamageCase{ "unusable_caps",
                        [] (std::string &f) {
                          // Replaces one character of the first stream's caps, so all lengths stay
                          // right and just the parsing of the caps can fail.
                          size_t at = f.find ("video/x-raw");
                          f[at] = '{';
                        },
                        "unusable caps" },
            DamageCase{ "huge_header_length", [] (std::string &f) { put_u32 (f, 16, 0x7fffffff); },
                        "header length 2147483647 beyond end of file" },
            /* not errors: a file without its index, or with a damaged one,
             * is read by scanning */
            DamageCase{ "no_index", [] (std::string &f) {
                          // The last 16 bytes begin with the offset of the index, 8 bytes with the
                          // lowest first. Cutting the file there removes the index and everything
                          // after it, but no packet.
                          uint64_t index = 0;
                          for (int i = 0; i < 8; i++)
                            index |= uint64_t (guint8 (f[f.size () - 16 + size_t (i)])) << (8 * i);
                          f.resize (index);
                        },
                        nullptr },
            DamageCase{ "bad_index_offset", [] (std::string &f) { put_u32 (f, f.size () - 16, 5); }, nullptr }),
        ::testing::Bool ()),
    [] (const auto &info) {
      return std::string (std::get<0> (info.param).name) + (std::get<1> (info.param) ? "_push" : "_pull");
    });

/* ---- typefind ---- */

TEST_F (Tvxm, TypefindFindsTheContainer)
{
  // An audio-only file, so the container's type has to come from its own bytes and not from a
  // video stream inside.
  std::string path = dir.file ("a.tvxm");
  write_file (path, { kAudioA });
  tvx::RefPtr<TvxElement> pipeline = tvx::sink_ref (tvx_pipeline_new (nullptr));
  TvxElement *src = make ("filesrc");
  TvxElement *tf = make ("typefind");
  TvxElement *sink = make ("fakesink");
  g_object_set (src, "location", path.c_str (), nullptr);
  tvx_bin_add (TVX_BIN (pipeline.get ()), src);
  tvx_bin_add (TVX_BIN (pipeline.get ()), tf);
  tvx_bin_add (TVX_BIN (pipeline.get ()), sink);
  ASSERT_TRUE (tvx_element_link (src, tf));
  ASSERT_TRUE (tvx_element_link (tf, sink));
  tvx_element_set_state (pipeline.get (), TVX_STATE_PLAYING);
  ASSERT_EQ (wait_end (pipeline.get ()), TVX_MESSAGE_EOS);
  TvxCaps *caps = nullptr;
  // Hands out a reference of its own, released below with tvx_caps_unref.
  g_object_get (tf, "caps", &caps, nullptr);
  ASSERT_NE (caps, nullptr);
  gchar *text = tvx_caps_to_string (caps);
  EXPECT_STREQ (text, "video/x-tvxm");
  g_free (text);
  tvx_caps_unref (caps);
  tvx_element_set_state (pipeline.get (), TVX_STATE_NULL);
}

} // namespace

namespace {

/* Each stream's last SEGMENT and its EOS carry one seqnum: the seek's after
 * a seek, else one of the demuxer's own. */
class EosSeqnum : public Tvxm, public ::testing::WithParamInterface<std::tuple<bool, bool>> {};

TEST_P (EosSeqnum, IsTheSegments)
{
  const auto &[seek, push] = GetParam ();
  std::string path = dir.file ("a.tvxm");
  write_file (path, { kVideo, kAudioA });
  Reader reader (path, push);
  // Stays 0 in the runs without a seek, where EOS and SEGMENT are compared just with each other.
  guint32 seek_seqnum = 0;
  if (seek) {
    ASSERT_TRUE (reader.pause ());
    // The event is built by hand, unlike in the other seek tests, because its seqnum is needed for
    // the comparison.
    TvxEvent *event = tvx_event_new_seek (1.0, TVX_FORMAT_TIME, kFlushAccurate, TVX_SEEK_TYPE_SET,
                                          gint64 (500 * TVX_MSECOND), TVX_SEEK_TYPE_NONE, -1);
    // Read before sending: tvx_element_send_event takes the event over, and it must not be touched
    // afterwards.
    seek_seqnum = tvx_event_get_seqnum (event);
    ASSERT_TRUE (tvx_element_send_event (reader.demux (), event));
  }
  ASSERT_EQ (reader.play (), TVX_MESSAGE_EOS);
  for (const char *name : { "video_0", "audio_0" }) {
    SCOPED_TRACE (name);
    tvx::RefPtr<TvxPad> pad (tvx_element_get_static_pad (reader.demux (), name));
    ASSERT_NE (pad, nullptr);
    // Sticky events stay on the pad after the data has passed, so the last segment and the EOS can
    // be fetched once playback has ended.
    tvx::RefPtr<TvxEvent> segment (tvx_pad_get_sticky_event (pad.get (), TVX_EVENT_SEGMENT, 0));
    tvx::RefPtr<TvxEvent> eos (tvx_pad_get_sticky_event (pad.get (), TVX_EVENT_EOS, 0));
    ASSERT_NE (segment, nullptr);
    ASSERT_NE (eos, nullptr);
    EXPECT_EQ (tvx_event_get_seqnum (eos.get ()), tvx_event_get_seqnum (segment.get ()));
    if (seek) {
      EXPECT_EQ (tvx_event_get_seqnum (segment.get ()), seek_seqnum);
    }
  }
}

// Four runs, with and without a seek in both modes, named for example after_seek_push or
// from_start_pull.
INSTANTIATE_TEST_SUITE_P (Table, EosSeqnum, ::testing::Combine (::testing::Bool (), ::testing::Bool ()),
                          [] (const auto &info) {
                            return std::string (std::get<0> (info.param) ? "after_seek" : "from_start") +
                                   (std::get<1> (info.param) ? "_push" : "_pull");
                          });

} // namespace
