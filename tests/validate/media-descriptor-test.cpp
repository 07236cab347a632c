/* Media descriptors: the comparison of a reference with a changed
 * description (each report with its text, and what is not compared), the
 * matching of stream ids across files, and the queries (frames, duration,
 * seekability, pads, frame buffers). */
#include <gtest/gtest.h>

#include "support/media-test-support.hh"

#include <tvx/tvx-init.h>
#include <tvx/validate/validate.h>

namespace {

using mediatest::filed;
using mediatest::parse_xml;
using mediatest::replaced;

// Holds no data. Compare derives from it for the same library setup, so that setup runs once for
// each of the two suites.
class MediaDescriptor : public testing::Test {
protected:
  static void SetUpTestSuite ()
  {
    // The environment is settled first, as the init calls may read it; the next line removes a
    // setting inherited from the caller that could alter the reports.
    g_setenv ("TVX_VALIDATE_FILE", "/dev/null", TRUE);
    g_unsetenv ("TVX_VALIDATE");
    tvx_init (nullptr, nullptr);
    tvx_validate_init ();
  }
};

// Used both for the uri attribute of the reference and for the hash in its stream ids, so the two
// always belong together.
const char *const kUri = "file:///media/movie.tvxm";

// The SHA-256 sum of the URI as hexadecimal text. The stream ids are this text followed by a slash
// and a name such as video_0.
std::string
uri_hash ()
{
  // A length of -1 makes GLib read up to the terminating zero. The sum is newly allocated, so
  // CharPtr frees it once the return value has been copied.
  tvx::CharPtr sum (g_compute_checksum_for_string (G_CHECKSUM_SHA256, kUri, -1));
  return sum.get ();
}

/* A reference: a video stream with a segment, two frames and tags, an
 * audio stream without segments, frames or tags, and file tags. */
std::string
reference_xml ()
{
  // The tests below edit this text by searching for exact pieces of it, so spacing, line breaks
  // and attribute order all matter. After a change here, check that each search text still occurs.
  // Times are in nanoseconds: two frames of 1000000000 fill the 2 s of the file.
  const std::string h = uri_hash ();
  return "<file duration=\"2000000000\" frame-detection=\"1\" skip-parsers=\"0\" uri=\"" + std::string (kUri)
         + "\" seekable=\"true\">\n"
           "  <streams caps=\"video/x-tvxm\">\n"
           "    <stream type=\"video\" caps=\"video/x-tvxtoy, width=(int)64, codec_data=(string)ab\" id=\""
         + h + "/video_0\">\n"
               "      <segments>\n"
               "        <segment next-frame-id=\"0\" flags=\"0\" rate=\"1.000000\" applied-rate=\"1.000000\" "
               "format=\"3\" base=\"0\" offset=\"0\" start=\"0\" stop=\"2000000000\" time=\"0\" position=\"0\" "
               "duration=\"2000000000\"/>\n"
               "      </segments>\n"
               "       <frame duration=\"1000000000\" id=\"0\" is-keyframe=\"true\" offset=\"0\" offset-end=\"1\" "
               "pts=\"0\" dts=\"0\" running-time=\"0\" checksum=\"aa\"/>\n"
               "       <frame duration=\"1000000000\" id=\"1\" is-keyframe=\"false\" offset=\"1\" offset-end=\"2\" "
               "pts=\"1000000000\" dts=\"1000000000\" running-time=\"1000000000\" checksum=\"bb\"/>\n"
               "      <tags>\n"
               "        <tag content=\"taglist, language-code=(string)en;\"/>\n"
               "      </tags>\n"
               "    </stream>\n"
               "    <stream type=\"audio\" caps=\"audio/x-tvxtoy, rate=(int)8000\" id=\""
         + h + "/audio_0\">\n"
               "      <segments>\n"
               "      </segments>\n"
               "    </stream>\n"
               "  </streams>\n"
               "  <tags>\n"
               "    <tag content=\"taglist, title=(string)Movie;\"/>\n"
               "  </tags>\n"
               "</file>";
}

// Must stay the same, character for character, as the segment element in reference_xml:
// segment_gone and segment_added look for it there. A second use is to put a segment into the
// audio stream, which has none.
const char *const kSegment =
    "<segment next-frame-id=\"0\" flags=\"0\" rate=\"1.000000\" applied-rate=\"1.000000\" format=\"3\" base=\"0\" "
    "offset=\"0\" start=\"0\" stop=\"2000000000\" time=\"0\" position=\"0\" duration=\"2000000000\"/>";

// One edit of the reference and the single report it should cause, or none when issue is null.
struct CompareCase {
  const char *name;
  // Applied in order, each to the outcome of the one before, so a later pair can rely on or
  // disturb an earlier one.
  std::vector<std::pair<std::string, std::string>> changes; /* applied to the reference text */
  const char *issue;                                        /* nullptr: no report */
  // Compared as the beginning of the real message, so a case may stop before the parts that are
  // awkward to spell out, such as a stream id.
  std::string message;                                      /* "@" stands for the video stream id */
  // The return value expected from the comparison. A difference alone does not make it FALSE:
  // among these cases just stream_missing, where the number of streams differs, expects that. The
  // others file a report and still return TRUE.
  gboolean result = TRUE;
};

// GoogleTest finds this overload by its argument type and prints the name of a failing case in
// place of the raw bytes of the struct.
void
PrintTo (const CompareCase &c, std::ostream *os)
{
  *os << c.name;
}

class Compare : public MediaDescriptor, public testing::WithParamInterface<CompareCase> {};

// Parses the untouched reference and an edited copy, compares them, and then reads the reports
// from the reference, which is where the comparison files them.
TEST_P (Compare, FilesEachDifference)
{
  const CompareCase &c = GetParam ();
  std::string xml = reference_xml ();
  for (const auto &[from, to] : c.changes)
    xml = replaced (xml, from, to);
  // The text is built again for the reference, so the edits made to xml cannot reach it.
  auto reference = parse_xml (reference_xml ());
  auto compared = parse_xml (xml);
  // Both must have parsed. An edit that broke the XML would otherwise look like a fault of the
  // comparison.
  ASSERT_TRUE (reference && compared);
  // The argument order counts: the reference comes first, and the messages word the two sides
  // differently.
  EXPECT_EQ (tvx_validate_media_descriptors_compare (TVX_VALIDATE_MEDIA_DESCRIPTOR (reference.get ()),
                                                     TVX_VALIDATE_MEDIA_DESCRIPTOR (compared.get ())),
             c.result);
  auto seen = filed (reference.get ());
  // Cases without an issue cover what the comparison must let pass, such as another codec_data or
  // checksum, so here an empty list is the expected result.
  if (!c.issue) {
    EXPECT_TRUE (seen.empty ()) << testing::PrintToString (seen);
    return;
  }
  // One edit must give one report; a second one would mean that the same difference was also
  // noticed elsewhere.
  ASSERT_EQ (seen.size (), 1u) << testing::PrintToString (seen);
  EXPECT_EQ (seen[0].issue, c.issue);
  // A copy, because the parameter is const and the placeholders are filled in below.
  std::string message = c.message;
  // Each @ becomes the hash followed by /video_0; the message of the caps case holds two. The loop
  // ends because the inserted text has no @ in it.
  for (size_t at = message.find ('@'); at != std::string::npos; at = message.find ('@'))
    message.replace (at, 1, uri_hash () + "/video_0");
  // Cuts the real message to the expected length before comparing. If the real one is shorter,
  // substr gives what there is and the comparison fails as it should.
  EXPECT_EQ (seen[0].message.substr (0, message.size ()), message) << seen[0].message;
  /* nothing is compared against a descriptor that is not the reference */
  EXPECT_TRUE (filed (compared.get ()).empty ());
}

// Part of the second frame's attributes, from id to pts. Both frames have the same duration, so
// this is what lets frame_gone pick out the second one.
const std::string kFrame1 = "id=\"1\" is-keyframe=\"false\" offset=\"1\" offset-end=\"2\" pts=\"1000000000\"";

// Search texts take in a neighbouring attribute where a value occurs twice: duration="2000000000"
// is in the file element and in the segment, and the word frame after it selects the file. To
// remove an element while keeping the XML well formed, a case renames it to ignored. A stream
// needs its closing tag renamed too, hence the two pairs in stream_missing; a frame closes itself,
// so one pair is enough.
INSTANTIATE_TEST_SUITE_P (
    Table, Compare,
    testing::Values (
        CompareCase{ "same", {}, nullptr, "" },
        CompareCase{ "duration",
                     { { "duration=\"2000000000\" frame", "duration=\"3000000000\" frame" } },
                     "file-checking::duration-incorrect",
                     "Duration 0:00:03.000000000 is different from the reference 0:00:02.000000000" },
        CompareCase{ "seekable",
                     { { "seekable=\"true\"", "seekable=\"false\"" } },
                     "file-checking::seekable-incorrect",
                     "File known as seekable but is reported not seekable now" },
        CompareCase{ "stream_missing",
                     { { "<stream type=\"audio\"", "<ignored type=\"audio\"" }, { "</segments>\n    </stream>\n  </streams>", "</segments>\n    </ignored>\n  </streams>" } },
                     "file-checking::profile-incorrect",
                     "Reference descriptor has 2 streams != compared which has 1 streams",
                     FALSE },
        CompareCase{ "stream_renamed",
                     { { "/audio_0", "/audio_9" } },
                     "file-checking::profile-incorrect",
                     "Could not find stream " },
        /* file URIs: ids that differ only in the hash of the URI are the same stream */
        CompareCase{ "hash_prefix", { { "id=\"" + uri_hash (), "id=\"0123abcd" } }, nullptr, "" },
        CompareCase{ "codec_data_and_stream_format",
                     { { "codec_data=(string)ab", "codec_data=(string)cd, stream-format=(string)x" } },
                     nullptr,
                     "" },
        CompareCase{ "caps",
                     { { "width=(int)64, codec_data=(string)ab", "width=(int)32" } },
                     "file-checking::profile-incorrect",
                     "Reference descriptor for stream @ has caps: video/x-tvxtoy, width=(int)64 but compared stream @ "
                     "has caps: video/x-tvxtoy, width=(int)32" },
        /* caps that do not read equal nothing, themselves included */
        CompareCase{ "unreadable_caps",
                     { { "caps=\"video/x-tvxtoy, width=(int)64, codec_data=(string)ab\"", "caps=\"video/x-tvxtoy, width=(int)\"" } },
                     "file-checking::profile-incorrect",
                     "Reference descriptor for stream @ has caps: video/x-tvxtoy, width=(int)64 but compared stream @ "
                     "has caps: (null)" },
        CompareCase{ "stream_tags_gone",
                     { { "      <tags>\n        <tag content=\"taglist, language-code=(string)en;\"/>\n      </tags>\n", "" } },
                     "file-checking::tag-detection-incorrect",
                     "Reference descriptor for stream @ has tags:\n taglist, language-code=(string)en;\n\n but NO tags "
                     "found on the stream" },
        CompareCase{ "stream_tags_changed",
                     { { "language-code=(string)en", "language-code=(string)de" } },
                     "file-checking::tag-detection-incorrect",
                     "Reference descriptor for stream @ has tags taglist, language-code=(string)en; but no equivalent "
                     "taglist was found on the compared stream" },
        CompareCase{ "stream_tags_added",
                     { { "      <segments>\n      </segments>\n", "      <segments>\n      </segments>\n<tags><tag content=\"taglist, language-code=(string)fr;\"/></tags>" } },
                     "file-checking::tag-detection-incorrect",
                     "Reference descriptor for stream " },
        CompareCase{ "segment_added",
                     { { std::string (kSegment) + "\n", std::string (kSegment) + kSegment } },
                     "file-checking::segment-incorrect",
                     "Stream reference has 1 segments, compared one has 2 segments\n- " },
        /* the pairwise comparison stops at the shorter list */
        CompareCase{ "segment_gone",
                     { { std::string (kSegment), "" } },
                     "file-checking::segment-incorrect",
                     "Stream reference has 1 segments, compared one has 0 segments\n- " },
        CompareCase{ "segment_start",
                     { { "start=\"0\" stop", "start=\"5\" stop" } },
                     "file-checking::segment-incorrect",
                     "Stream @ segment 0 has start mismatch, Expected 0 got: 5" },
        CompareCase{ "segment_rate",
                     { { "rate=\"1.000000\" applied", "rate=\"2.000000\" applied" } },
                     "file-checking::segment-incorrect",
                     "Stream @ segment 0 has rate mismatch, Expected 1.000000 got: 2.000000" },
        CompareCase{ "segment_next_frame",
                     { { "next-frame-id=\"0\"", "next-frame-id=\"1\"" } },
                     "file-checking::segment-incorrect",
                     "Segment " },
        /* a reference stream without segments checks none */
        CompareCase{ "segments_where_reference_has_none",
                     { { "      <segments>\n      </segments>\n", std::string ("<segments>") + kSegment + "</segments>" } },
                     nullptr,
                     "" },
        CompareCase{ "frame_gone",
                     { { "       <frame duration=\"1000000000\" " + kFrame1, "       <ignored duration=\"1000000000\" " + kFrame1 } },
                     "file-checking::frames-incorrect",
                     "Stream reference has 2 frames, compared one has 1 frames" },
        CompareCase{ "frame_pts",
                     { { "pts=\"1000000000\"", "pts=\"1500000000\"" } },
                     "file-checking::frames-incorrect",
                     "Stream @ frames with id 1 have pts mismatch. Expected 1000000000, got 1500000000" },
        CompareCase{ "frame_running_time",
                     { { "running-time=\"1000000000\"", "running-time=\"7\"" } },
                     "file-checking::frames-incorrect",
                     "Stream @ frames with id 1 have running_time mismatch. Expected 1000000000, got 7" },
        CompareCase{ "frame_keyframe",
                     { { "is-keyframe=\"false\"", "is-keyframe=\"true\"" } },
                     "file-checking::frames-incorrect",
                     "Stream @ frames with id 1 have is_keyframe mismatch. Expected 0, got 1" },
        CompareCase{ "frame_id",
                     { { "id=\"1\" is-keyframe", "id=\"2\" is-keyframe" } },
                     "file-checking::frames-incorrect",
                     "Stream frame @ ids mismatch: 1 != 2" },
        /* offsets and checksums are not compared */
        CompareCase{ "frame_checksum_and_offset",
                     { { "checksum=\"bb\"", "checksum=\"cc\"" }, { "offset-end=\"2\"", "offset-end=\"9\"" } },
                     nullptr,
                     "" }),
    [] (const testing::TestParamInfo<CompareCase> &info) { return std::string (info.param.name); });

/* A reference frame whose time is unknown never mismatches on it. */
TEST_F (MediaDescriptor, UnknownReferenceTimesAreNotCompared)
{
  // Both the time and the key frame state of the second frame are made unknown. The parser stores
  // them as TVX_CLOCK_TIME_NONE and -1, the values the comparison has to leave out.
  auto reference = parse_xml (replaced (replaced (reference_xml (), "pts=\"1000000000\"", "pts=\"unknown\""),
                                        "is-keyframe=\"false\"", "is-keyframe=\"unknown\""));
  // The other side gets real values, 4 and true, which differ from the stored markers. Comparing
  // them plainly would file a mismatch for each.
  auto compared = parse_xml (replaced (replaced (reference_xml (), "pts=\"1000000000\"", "pts=\"4\""),
                                       "is-keyframe=\"false\"", "is-keyframe=\"true\""));
  ASSERT_TRUE (reference && compared);
  EXPECT_TRUE (tvx_validate_media_descriptors_compare (TVX_VALIDATE_MEDIA_DESCRIPTOR (reference.get ()),
                                                       TVX_VALIDATE_MEDIA_DESCRIPTOR (compared.get ())));
  EXPECT_TRUE (filed (reference.get ()).empty ()) << testing::PrintToString (filed (reference.get ()));
}

/* Several differences of one pair of files are all filed, each once. */
TEST_F (MediaDescriptor, EveryKindOfDifferenceIsFiled)
{
  // The trailing word frame keeps this edit on the file element, since the segment has the same
  // duration value.
  std::string xml = replaced (reference_xml (), "duration=\"2000000000\" frame", "duration=\"1\" frame");
  xml = replaced (xml, "seekable=\"true\"", "seekable=\"false\"");
  // This changes the audio stream, while the next edit changes a frame of the video stream. A
  // mismatch in one stream must therefore not end the check of the other.
  xml = replaced (xml, "rate=(int)8000", "rate=(int)16000");
  xml = replaced (xml, "pts=\"1000000000\"", "pts=\"3\"");
  auto reference = parse_xml (reference_xml ());
  auto compared = parse_xml (xml);
  ASSERT_TRUE (reference && compared);
  // The result is not looked at; this test is about which reports are filed.
  tvx_validate_media_descriptors_compare (TVX_VALIDATE_MEDIA_DESCRIPTOR (reference.get ()),
                                          TVX_VALIDATE_MEDIA_DESCRIPTOR (compared.get ()));
  std::vector<std::string> issues;
  for (const auto &f : filed (reference.get ()))
    issues.push_back (f.issue);
  // Sorted so that the test does not depend on the order in which the comparison files its
  // reports.
  std::sort (issues.begin (), issues.end ());
  // The whole list is compared, so a missing issue fails and so does one filed twice.
  EXPECT_EQ (issues, (std::vector<std::string>{ "file-checking::duration-incorrect", "file-checking::frames-incorrect",
                                                 "file-checking::profile-incorrect",
                                                 "file-checking::seekable-incorrect" }));
}

TEST_F (MediaDescriptor, Queries)
{
  auto md = parse_xml (reference_xml ());
  ASSERT_NE (md, nullptr);
  auto *d = TVX_VALIDATE_MEDIA_DESCRIPTOR (md.get ());
  EXPECT_TRUE (tvx_validate_media_descriptor_detects_frames (d));
  // One stream with frames is enough: the audio stream of the reference has none.
  EXPECT_TRUE (tvx_validate_media_descriptor_has_frame_info (d));
  EXPECT_EQ (tvx_validate_media_descriptor_get_duration (d), 2 * TVX_SECOND);
  EXPECT_TRUE (tvx_validate_media_descriptor_get_seekable (d));

  // 18446744073709551615 is 2 to the power of 64 minus 1, the largest unsigned 64-bit number and
  // the value of TVX_CLOCK_TIME_NONE. It must be read as unsigned, without being clipped to the
  // signed range.
  auto empty = parse_xml ("<file duration=\"18446744073709551615\" frame-detection=\"0\"><streams/></file>");
  ASSERT_NE (empty, nullptr);
  auto *e = TVX_VALIDATE_MEDIA_DESCRIPTOR (empty.get ());
  EXPECT_FALSE (tvx_validate_media_descriptor_detects_frames (e));
  // An empty streams element is a valid document; it simply has no frames to tell about.
  EXPECT_FALSE (tvx_validate_media_descriptor_has_frame_info (e));
  EXPECT_EQ (tvx_validate_media_descriptor_get_duration (e), TVX_CLOCK_TIME_NONE);
  // The attribute is absent here, and a file that does not say it is seekable counts as not
  // seekable.
  EXPECT_FALSE (tvx_validate_media_descriptor_get_seekable (e));
}

TEST_F (MediaDescriptor, PadsAreNamedAfterTheirStreams)
{
  // The two streams share the id 0 and differ in padname, so names taken from the id could not
  // pass.
  auto md = parse_xml ("<file><streams><stream padname=\"a\" caps=\"x/a\" id=\"0\"/>"
                       "<stream padname=\"b\" caps=\"x/b\" id=\"0\"/></streams></file>");
  ASSERT_NE (md, nullptr);
  GList *pads = tvx_validate_media_descriptor_get_pads (TVX_VALIDATE_MEDIA_DESCRIPTOR (md.get ()));
  std::vector<std::string> names;
  for (GList *l = pads; l; l = l->next) {
    names.push_back (TVX_PAD_NAME (l->data));
    // The pads stand for described streams and have neither source nor sink direction, so they
    // cannot be linked as they are.
    EXPECT_EQ (TVX_PAD_DIRECTION (l->data), TVX_PAD_UNKNOWN);
  }
  // The caller owns the list as well as a reference to each pad in it, and has to release both.
  g_list_free_full (pads, g_object_unref);
  /* the stream read last comes first */
  EXPECT_EQ (names, (std::vector<std::string>{ "b", "a" }));
}

// Reads the times in list order and takes no ownership, so the caller still has to free the list.
// A null list gives an empty vector.
std::vector<TvxClockTime>
pts_of (GList *bufs)
{
  std::vector<TvxClockTime> out;
  for (GList *l = bufs; l; l = l->next)
    out.push_back (TVX_BUFFER_PTS (l->data));
  return out;
}

/* Frame buffers: every stream without a pad, the stream whose caps hold
 * the pad's with one, sorted by a compare function when given. */
TEST_F (MediaDescriptor, BuffersOfTheStreamsAPadMatches)
{
  // The times within stream a fall while its ids rise (10, then 5). This makes the order by id and
  // the order by time distinguishable in the results below.
  auto md = parse_xml ("<file frame-detection=\"1\"><streams>"
                       "<stream caps=\"video/x-a\" id=\"a\"><frame id=\"0\" pts=\"10\" checksum=\"x\"/>"
                       "<frame id=\"1\" pts=\"5\" checksum=\"y\"/></stream>"
                       "<stream caps=\"video/x-b\" id=\"b\"><frame id=\"0\" pts=\"7\" checksum=\"z\"/></stream>"
                       "</streams></file>");
  ASSERT_NE (md, nullptr);
  auto *d = TVX_VALIDATE_MEDIA_DESCRIPTOR (md.get ());
  // Must start as null, since the call fills in a list through this pointer.
  GList *bufs = nullptr;
  ASSERT_TRUE (tvx_validate_media_descriptor_get_buffers (d, nullptr, nullptr, &bufs));
  // Without a compare function nothing is sorted by time: stream b, read last, comes first with 7,
  // then stream a in the order of its frame ids with 10 and 5.
  EXPECT_EQ (pts_of (bufs), (std::vector<TvxClockTime>{ 7, 10, 5 }));
  g_list_free_full (bufs, reinterpret_cast<GDestroyNotify> (tvx_buffer_unref));

  // The same pad is used twice, first without caps and then with them, so the caps alone make the
  // difference between failure and success.
  tvx::RefPtr<TvxPad> pad = tvx::sink_ref (tvx_pad_new ("sink", TVX_PAD_SINK));
  bufs = nullptr;
  EXPECT_FALSE (tvx_validate_media_descriptor_get_buffers (d, pad.get (), nullptr, &bufs)) << "a pad without caps";
  // A failed call must leave the list alone, so there is nothing for the caller to free.
  EXPECT_EQ (bufs, nullptr);
  // The pad is made active before the event is stored on it, as the store below has to return
  // TVX_FLOW_OK.
  tvx_pad_set_active (pad.get (), TRUE);
  TvxCaps *caps = tvx_caps_from_string ("video/x-a");
  // The event keeps the caps for itself, so the reference held here can be dropped right after.
  TvxEvent *event = tvx_event_new_caps (caps);
  tvx_caps_unref (caps);
  // This sticky event is what gives the pad its current caps. The pad does not take over the
  // caller's reference, so the event is released on the next line.
  EXPECT_EQ (tvx_pad_store_sticky_event (pad.get (), event), TVX_FLOW_OK);
  tvx_event_unref (event);
  ASSERT_TRUE (tvx_validate_media_descriptor_get_buffers (
      d, pad.get (),
      [] (gconstpointer a, gconstpointer b) -> gint {
        // Compares and does not subtract: the times are unsigned 64-bit numbers, and their
        // difference could wrap or be cut when turned into a gint. The second comparison yields 1
        // for greater and 0 for equal.
        return TVX_BUFFER_PTS (a) < TVX_BUFFER_PTS (b) ? -1 : TVX_BUFFER_PTS (a) > TVX_BUFFER_PTS (b);
      },
      &bufs));
  // Stream b is left out, as its video/x-b does not fit the pad's video/x-a, and the compare
  // function has put 5 before 10 against the order of the frame ids.
  EXPECT_EQ (pts_of (bufs), (std::vector<TvxClockTime>{ 5, 10 }));
  /* the bytes are the checksum text with its zero */
  TvxMapInfo info = TVX_MAP_INFO_INIT;
  // After sorting, the first buffer is the one with time 5, that is the frame with id 1 and
  // checksum y.
  ASSERT_TRUE (tvx_buffer_map (TVX_BUFFER (bufs->data), &info, TVX_MAP_READ));
  // The string is built with an explicit size on both sides, since building it from the pointer
  // alone would stop at the zero. The expected length is 2: the letter y and the zero byte.
  EXPECT_EQ (std::string (reinterpret_cast<const char *> (info.data), info.size), std::string ("y", 2));
  // Unmapped before the list is released, because the mapping refers to memory of the buffer.
  tvx_buffer_unmap (TVX_BUFFER (bufs->data), &info);
  g_list_free_full (bufs, reinterpret_cast<GDestroyNotify> (tvx_buffer_unref));
}

} // namespace
