/* The media descriptor parser: the reading rules (numbers, unknown values,
 * key frames, frame order, where streams, tags and tag lists go), binding
 * pads and tag lists, and documents it refuses with an error naming the
 * file and the line. */
#include <gtest/gtest.h>

#include "support/media-test-support.hh"

#include <tvx/validate/media-descriptor-private.hh>
#include <tvx/validate/validate.h>

namespace {

using mediatest::parse_xml;
using tvx::validate::MediaFileNode;

// The fixture keeps no state of its own: each test parses its own document, so tests can run alone
// or in any order once the suite setup has run.
class Parser : public testing::Test {
protected:
  // GoogleTest calls this once per suite. ParserRefuses inherits it and is a suite of its own, so
  // it can run twice in one process and the calls in it have to bear repetition.
  static void SetUpTestSuite ()
  {
    // Set ahead of the init calls, since code that reads the variable while starting up would miss
    // a later change. What is written to /dev/null is dropped.
    g_setenv ("TVX_VALIDATE_FILE", "/dev/null", TRUE);
    tvx_init (nullptr, nullptr);
    tvx_validate_init ();
  }
  // The tests never free the node they get here and read it only while they still hold the parser.
  static MediaFileNode *file_of (TvxValidateMediaDescriptorParser *p)
  {
    return tvx_validate_media_descriptor_get_file_node (TVX_VALIDATE_MEDIA_DESCRIPTOR (p));
  }
};

TEST_F (Parser, ReadsEveryAttribute)
{
  auto p = parse_xml (
      "<file id=\"0x10\" duration=\"077\" frame-detection=\"2\" seekable=\"TRUE\" uri=\"file:///a%20b\">"
      "<streams caps=\"x/y\"><stream padname=\"src_0\" caps=\"video/x-a, width=(int)4\" id=\"s/0\"><segments>"
      "<segment next-frame-id=\"3\" flags=\"1\" rate=\"-2.500000\" applied-rate=\"0.5\" format=\"3\" base=\"1\" "
      "offset=\"2\" start=\"3\" stop=\"4\" time=\"5\" position=\"6\" duration=\"7\" unknown=\"x\"/></segments>"
      "<frame id=\"0\" offset=\"1\" offset-end=\"2\" duration=\"unknown\" pts=\"4\" dts=\"junk\" running-time=\"6\" "
      "is-keyframe=\"false\" checksum=\"abc\"/>"
      "</stream></streams></file>");
  ASSERT_NE (p, nullptr);
  MediaFileNode *file = file_of (p.get ());
  // The prefix chooses the base: 0x10 is read as hexadecimal and gives 16, and on the next line
  // the leading zero of 077 means octal, 7 * 8 + 7 = 63.
  EXPECT_EQ (file->id, 16u);
  EXPECT_EQ (file->duration, 63u);
  // A number other than 0 and 1 still counts as true here: the document says 2.
  EXPECT_TRUE (file->frame_detection);
  // Case matters for this attribute: the upper-case TRUE reads as false, whereas is-keyframe in
  // KeyFramesAndFrameOrder takes TRUE for a key frame.
  EXPECT_FALSE (file->seekable) << "only \"true\" is true";
  // The URI is kept as written; the escape %20 is not decoded to a space.
  EXPECT_EQ (file->uri, "file:///a%20b");
  ASSERT_EQ (file->streams.size (), 1u);
  const auto &stream = *file->streams[0];
  EXPECT_EQ (stream.id, "s/0");
  EXPECT_EQ (stream.padname, "src_0");
  EXPECT_EQ (tvx::validate::caps_text (stream.caps.get ()), "video/x-a, width=(int)4");
  ASSERT_EQ (stream.segments.size (), 1u);
  const auto &seg = stream.segments[0];
  EXPECT_EQ (seg.next_frame_id, 3);
  EXPECT_EQ (seg.segment.flags, 1u);
  // -2.5 and 0.5 have exact binary forms, so comparing doubles with EXPECT_EQ is sound. A rate
  // such as 0.1 would need a tolerance if it were computed another way.
  EXPECT_EQ (seg.segment.rate, -2.5);
  EXPECT_EQ (seg.segment.applied_rate, 0.5);
  EXPECT_EQ (seg.segment.format, TVX_FORMAT_TIME);
  // The seven values all differ, so two fields swapped by the parser would show. The segment also
  // carries an attribute named unknown, which must not stop the parse.
  EXPECT_EQ (std::vector<guint64> ({ seg.segment.base, seg.segment.offset, seg.segment.start, seg.segment.stop,
                                     seg.segment.time, seg.segment.position, seg.segment.duration }),
             (std::vector<guint64>{ 1, 2, 3, 4, 5, 6, 7 }));
  ASSERT_EQ (stream.frames.size (), 1u);
  const auto &f = stream.frames[0];
  // The word unknown becomes TVX_CLOCK_TIME_NONE, unlike the junk in dts below, which becomes 0.
  // The two must stay apart, because 0 is a valid time.
  EXPECT_EQ (f.duration, TVX_CLOCK_TIME_NONE);
  EXPECT_EQ (f.pts, 4u);
  EXPECT_EQ (f.dts, 0u) << "a number that does not read is 0";
  EXPECT_EQ (f.running_time, 6u);
  EXPECT_EQ (f.is_keyframe, 0);
  // Each frame also gets a buffer that repeats its values, so a parser change has to keep the
  // fields and the buffer in step.
  ASSERT_NE (f.buf, nullptr);
  EXPECT_TRUE (TVX_BUFFER_FLAG_IS_SET (f.buf.get (), TVX_BUFFER_FLAG_DELTA_UNIT));
  EXPECT_EQ (TVX_BUFFER_OFFSET (f.buf.get ()), 1u);
  EXPECT_EQ (TVX_BUFFER_OFFSET_END (f.buf.get ()), 2u);
  EXPECT_EQ (TVX_BUFFER_DURATION (f.buf.get ()), TVX_CLOCK_TIME_NONE);
  EXPECT_EQ (TVX_BUFFER_PTS (f.buf.get ()), 4u);
}

TEST_F (Parser, KeyFramesAndFrameOrder)
{
  // The ids come in the order 2, 0, 1, so a parser that merely kept document order, or reversed
  // it, would fail the comparison at the end.
  auto p = parse_xml ("<file><streams><stream caps=\"x/a\" id=\"a\">"
                      "<frame id=\"2\" is-keyframe=\"TRUE\" checksum=\"c\"/>"
                      "<frame id=\"0\" is-keyframe=\"unknown\" checksum=\"a\"/>"
                      "<frame id=\"1\" is-keyframe=\"no\" checksum=\"b\"/>"
                      "</stream></streams></file>");
  ASSERT_NE (p, nullptr);
  const auto &frames = file_of (p.get ())->streams[0]->frames;
  ASSERT_EQ (frames.size (), 3u);
  std::vector<std::pair<guint64, gint>> seen;
  for (const auto &f : frames) {
    seen.push_back ({ f.id, f.is_keyframe });
    // The flag is set for 0 alone. A frame whose state is unknown (-1) leaves it clear, so from
    // the buffer it looks like a key frame; ask is_keyframe to tell the two apart.
    EXPECT_EQ (TVX_BUFFER_FLAG_IS_SET (f.buf.get (), TVX_BUFFER_FLAG_DELTA_UNIT), f.is_keyframe == 0) << f.id;
  }
  // Frames come back sorted by id. The values show the three states of is_keyframe: unknown gives
  // -1, no gives 0 and TRUE gives 1.
  EXPECT_EQ (seen, (std::vector<std::pair<guint64, gint>>{ { 0, -1 }, { 1, 0 }, { 2, 1 } }));
}

TEST_F (Parser, StreamsAndTagsGoWhereTheyStand)
{
  auto p = parse_xml ("<file><tags><tag content=\"taglist, title=(string)A;\"/></tags><streams>"
                      "<stream caps=\"x/a\" id=\"a\"><tags><tag content=\"taglist, language-code=(string)en;\"/>"
                      "<tag content=\"taglist, language-code=(string)fr;\"/></tags></stream>"
                      "<stream caps=\"x/b\" id=\"b\"/></streams>"
                      "<tags><tag content=\"taglist, title=(string)B;\"/><tag content=\"not a tag list\"/></tags></file>");
  ASSERT_NE (p, nullptr);
  MediaFileNode *file = file_of (p.get ());
  ASSERT_EQ (file->streams.size (), 2u);
  EXPECT_EQ (file->streams[0]->id, "b") << "the stream read last comes first";
  // A stream without a tags element has a null pointer here, not an empty list, so callers must
  // test it before use.
  EXPECT_EQ (file->streams[0]->tags, nullptr);
  ASSERT_NE (file->streams[1]->tags, nullptr);
  EXPECT_EQ (file->streams[1]->tags->tags.size (), 2u);
  /* a later tags element of the file replaces the earlier one */
  ASSERT_NE (file->tags, nullptr);
  // The two entries are title B and the line that is no tag list. Title A, from the element before
  // the streams, is gone. An unreadable tag keeps its entry, with a null taglist.
  ASSERT_EQ (file->tags->tags.size (), 2u);
  EXPECT_EQ (file->tags->tags[0]->taglist, nullptr) << "newest first, unreadable";

  /* tag lists found and not found */
  EXPECT_FALSE (tvx_validate_media_descriptor_parser_all_tags_found (p.get ()));
  // Title C differs from the title B in the descriptor, so having the same tag name is not enough
  // for a match.
  tvx::RefPtr<TvxTagList> other (tvx_tag_list_new_from_string ("taglist, title=(string)C;"));
  EXPECT_FALSE (tvx_validate_media_descriptor_parser_add_taglist (p.get (), other.get ()));
  tvx::RefPtr<TvxTagList> b (tvx_tag_list_new_from_string ("taglist, title=(string)B;"));
  EXPECT_TRUE (tvx_validate_media_descriptor_parser_add_taglist (p.get (), b.get ()));
  EXPECT_FALSE (tvx_validate_media_descriptor_parser_all_tags_found (p.get ())) << "the unreadable one is missing";
}

TEST_F (Parser, PadsBindToTheFirstFreeStreamOfTheirCaps)
{
  auto p = parse_xml ("<file><streams><stream caps=\"x/a\" id=\"1\"/><stream caps=\"x/b\" id=\"2\"/>"
                      "<stream caps=\"x/a\" id=\"3\"/></streams></file>");
  ASSERT_NE (p, nullptr);
  // Builds a sink pad that answers a caps query with the given caps. No caps event is stored on
  // it, so the query is the way to learn its caps.
  auto pad_with = [] (const char *caps_text) {
    tvx::RefPtr<TvxPad> pad = tvx::sink_ref (tvx_pad_new (nullptr, TVX_PAD_SINK));
    TvxCaps *caps = tvx_caps_from_string (caps_text);
    // The inner lambda captures nothing, which lets it convert to a plain C callback. The caps
    // travel as the pad's user data instead, and the destroy function passed last releases them,
    // so pad_with must not unref them itself.
    tvx_pad_set_query_function_full (
        pad.get (),
        [] (TvxPad *pad, TvxObject *, TvxQuery *query) noexcept -> gboolean {
          if (TVX_QUERY_TYPE (query) != TVX_QUERY_CAPS)
            return FALSE;
          tvx_query_set_caps_result (query, static_cast<TvxCaps *> (pad->querydata));
          return TRUE;
        },
        caps, reinterpret_cast<GDestroyNotify> (tvx_caps_unref));
    return pad;
  };
  auto a1 = pad_with ("x/a"), a2 = pad_with ("x/a"), c = pad_with ("x/c");
  // No stream has the caps x/c. The refusal must leave the streams unbound, as the next two calls
  // need both x/a streams free.
  EXPECT_FALSE (tvx_validate_media_descriptor_parser_add_stream (p.get (), c.get ()));
  EXPECT_TRUE (tvx_validate_media_descriptor_parser_add_stream (p.get (), a1.get ()));
  EXPECT_TRUE (tvx_validate_media_descriptor_parser_add_stream (p.get (), a2.get ()));
  // Both x/a streams have a pad by now, but the x/b stream has none, so the answer is still no.
  EXPECT_FALSE (tvx_validate_media_descriptor_parser_all_stream_found (p.get ()));
  MediaFileNode *file = file_of (p.get ());
  // The list runs against document order: streams[0] has id 3, streams[1] id 2 and streams[2] id
  // 1. First free therefore means first in the list: a1 gets id 3, and a2 passes over that bound
  // stream and gets id 1.
  EXPECT_EQ (file->streams[0]->pad.get (), a1.get ());
  EXPECT_EQ (file->streams[2]->pad.get (), a2.get ());
  EXPECT_EQ (file->streams[1]->pad, nullptr);
}

// One refused document. The name becomes part of the test's name, so it must be unique in the
// table and use just letters, digits and underscores.
struct BadCase {
  const char *name;
  const char *xml;
  const char *message; /* after the path */
};

class ParserRefuses : public Parser, public testing::WithParamInterface<BadCase> {};

/* A document outside the format is one error naming the file and the line,
 * and no descriptor. */
TEST_P (ParserRefuses, NamingFileAndLine)
{
  // The document has to be a real file, since the error must begin with its path; a parser made by
  // parse_xml has no path, as KnowsItsPath shows.
  mediatest::MediaFiles dir;
  std::string path = dir.path ("bad.xml");
  ASSERT_TRUE (g_file_set_contents (path.c_str (), GetParam ().xml, -1, nullptr));
  GError *error = nullptr;
  TvxValidateMediaDescriptorParser *p = tvx_validate_media_descriptor_parser_new (nullptr, path.c_str (), &error);
  EXPECT_EQ (p, nullptr);
  ASSERT_NE (error, nullptr);
  // Searching backwards from position 0 can match at the very start alone, so this asks whether
  // the message begins with the path, a colon and the expected text. The column number and the
  // wording after it are left open.
  EXPECT_EQ (std::string (error->message).rfind (path + ": " + GetParam ().message, 0), 0u) << error->message;
  g_error_free (error);
}

INSTANTIATE_TEST_SUITE_P (
    Table, ParserRefuses,
    testing::Values (
        BadCase{ "frame_outside_stream", "<file>\n<streams>\n<frame checksum=\"a\"/>", "Error on line 3 char " },
        BadCase{ "frame_after_stream", "<file><streams><stream id=\"a\"></stream>\n\n<frame checksum=\"a\"/>",
                 "Error on line 3 char " },
        BadCase{ "segment_outside_stream", "<file>\n<segment start=\"0\"/>", "Error on line 2 char " },
        BadCase{ "tags_between_streams", "<file><streams>\n<tags/></streams></file>", "Error on line 2 char " },
        BadCase{ "tag_outside_tags", "<file><streams><stream id=\"a\">\n<tag content=\"taglist;\"/>",
                 "Error on line 2 char " },
        BadCase{ "tag_after_tags", "<file><tags></tags>\n<tag content=\"taglist;\"/></file>", "Error on line 2 char " },
        BadCase{ "frame_without_checksum", "<file><streams><stream id=\"a\">\n\n\n<frame id=\"0\"/>",
                 "Error on line 4 char " },
        BadCase{ "not_xml", "<file>\n<streams></file>", "Error on line 2 char " },
        BadCase{ "truncated", "<file>\n<streams>", "" },
        BadCase{ "empty", "", "" }),
    [] (const testing::TestParamInfo<BadCase> &info) { return std::string (info.param.name); });

TEST_F (Parser, UnreadableFileIsAnError)
{
  GError *error = nullptr;
  EXPECT_EQ (tvx_validate_media_descriptor_parser_new (nullptr, "/nonexistent/descriptor.xml", &error), nullptr);
  ASSERT_NE (error, nullptr);
  // A file that cannot be read keeps GLib's file error domain, so a caller can recognise that kind
  // of failure without reading the text.
  EXPECT_EQ (error->domain, G_FILE_ERROR);
  EXPECT_NE (std::string (error->message).find ("/nonexistent/descriptor.xml"), std::string::npos) << error->message;
  g_error_free (error);
}

TEST_F (Parser, KnowsItsPath)
{
  mediatest::MediaFiles dir;
  std::string path = dir.path ("d.xml");
  ASSERT_TRUE (g_file_set_contents (path.c_str (), "<file/>", -1, nullptr));
  tvx::RefPtr<TvxValidateMediaDescriptorParser> p (tvx_validate_media_descriptor_parser_new (nullptr, path.c_str (), nullptr));
  ASSERT_NE (p, nullptr);
  // The caller owns the returned string, which is why it goes into a CharPtr that frees it.
  tvx::CharPtr got (tvx_validate_media_descriptor_parser_get_xml_path (p.get ()));
  EXPECT_STREQ (got.get (), path.c_str ());
  // A descriptor parsed from text in memory has no file behind it, so its path is null and callers
  // must be ready for that.
  auto q = parse_xml ("<file/>");
  EXPECT_EQ (tvx::CharPtr (tvx_validate_media_descriptor_parser_get_xml_path (q.get ())), nullptr);
}

} // namespace
