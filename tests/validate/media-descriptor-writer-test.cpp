/* The media descriptor writer: descriptors of files made in the test (a
 * TVXM movie of one video and two audio streams with tags, a still image),
 * with and without frames, read back equal and written again byte for
 * byte; the changes of a file its comparison reports; the XML layout;
 * escaping; and the adding operations with their edge cases. */
#include <gtest/gtest.h>

#include "support/media-test-support.hh"

#include <tvx/tvx-error.h>
#include <tvx/validate/media-descriptor-private.hh>
#include <tvx/validate/media-descriptor-writer.h>
#include <tvx/validate/tvx-validate-runner.h>
#include <tvx/validate/validate.h>

#include <set>

namespace {

using mediatest::filed;
using mediatest::parse_xml;
using WriterPtr = tvx::RefPtr<TvxValidateMediaDescriptorWriter>;

class Writer : public testing::Test {
protected:
  /* once for the program, whichever suite runs first: a runner made after
   * the first element would end the process */
  static void SetUpTestSuite ()
  {
    if (files)
      return;
    g_setenv ("TVX_VALIDATE_FILE", "/dev/null", TRUE);
    g_unsetenv ("TVX_VALIDATE");
    tvx_init (nullptr, nullptr);
    tvx_validate_init ();
    runner = tvx_validate_runner_new ();
    files = new mediatest::MediaFiles ();
    files->make_movie ("movie.tvxm");
    files->make_movie ("long.tvxm", "ball", 20);
    files->make_image ("picture.tvxi");
    atexit ([] {
      delete files;
      g_clear_object (&runner);
    });
  }

  static WriterPtr discover (const char *name, TvxValidateMediaDescriptorWriterFlags flags)
  {
    GError *error = nullptr;
    WriterPtr writer (
        tvx_validate_media_descriptor_writer_new_discover (runner, files->uri (name).c_str (), flags, &error));
    EXPECT_NE (writer, nullptr) << (error ? error->message : "");
    g_clear_error (&error);
    return writer;
  }

  static std::string xml_of (TvxValidateMediaDescriptorWriter *writer)
  {
    tvx::CharPtr xml (tvx_validate_media_descriptor_writer_serialize (writer));
    return tvx::to_string (xml.get ());
  }

  static mediatest::MediaFiles *files;
  static TvxValidateRunner *runner;
};

mediatest::MediaFiles *Writer::files = nullptr;
TvxValidateRunner *Writer::runner = nullptr;

const auto kFull = TVX_VALIDATE_MEDIA_DESCRIPTOR_WRITER_FLAGS_FULL;

std::vector<std::string>
lines_of (const std::string &text)
{
  std::vector<std::string> out;
  tvx::StrvPtr lines (g_strsplit (text.c_str (), "\n", -1));
  for (char **l = lines.get (); *l; l++)
    out.push_back (*l);
  return out;
}

size_t
count_of (const std::string &text, const std::string &what)
{
  size_t n = 0;
  for (size_t at = text.find (what); at != std::string::npos; at = text.find (what, at + 1))
    n++;
  return n;
}

/* Compares in both directions; the reports of each side. */
std::pair<std::vector<mediatest::Filed>, std::vector<mediatest::Filed>>
compare_both (TvxValidateMediaDescriptor *a, TvxValidateMediaDescriptor *b)
{
  tvx_validate_media_descriptors_compare (a, b);
  tvx_validate_media_descriptors_compare (b, a);
  return { filed (a), filed (b) };
}

class RoundTrip : public Writer, public testing::WithParamInterface<const char *> {};

/* A full descriptor reads back equal and is the same text when written again. */
TEST_P (RoundTrip, ReadsBackEqualAndWritesTheSameBytes)
{
  WriterPtr writer = discover (GetParam (), kFull);
  ASSERT_NE (writer, nullptr);
  std::string xml = xml_of (writer.get ());
  auto parsed = parse_xml (xml);
  ASSERT_NE (parsed, nullptr);
  auto [a, b] = compare_both (TVX_VALIDATE_MEDIA_DESCRIPTOR (writer.get ()), TVX_VALIDATE_MEDIA_DESCRIPTOR (parsed.get ()));
  EXPECT_TRUE (a.empty ()) << testing::PrintToString (a);
  EXPECT_TRUE (b.empty ()) << testing::PrintToString (b);
  EXPECT_TRUE (tvx_validate_media_descriptor_has_frame_info (TVX_VALIDATE_MEDIA_DESCRIPTOR (parsed.get ())));
  EXPECT_NE (xml.find ("frame-detection=\"1\" skip-parsers=\"0\""), std::string::npos) << xml;

  WriterPtr again = discover (GetParam (), kFull);
  ASSERT_NE (again, nullptr);
  EXPECT_EQ (xml_of (again.get ()), xml);
  std::string path = files->path ("written.xml");
  ASSERT_TRUE (tvx_validate_media_descriptor_writer_write (again.get (), path.c_str ()));
  EXPECT_EQ (mediatest::read_file (path), xml);
}

INSTANTIATE_TEST_SUITE_P (Files, RoundTrip, testing::Values ("movie.tvxm", "picture.tvxi"));

/* The movie: three streams in the reverse of the discovery's order, each
 * with its caps, segment and frames; tags on the file and on the audio
 * streams. The layout is one element per line. */
TEST_F (Writer, MovieLayout)
{
  WriterPtr writer = discover ("movie.tvxm", kFull);
  ASSERT_NE (writer, nullptr);
  std::string xml = xml_of (writer.get ());
  std::vector<std::string> lines = lines_of (xml);
  ASSERT_GT (lines.size (), 10u);
  EXPECT_EQ (lines[0].rfind ("<file duration=\"", 0), 0u) << lines[0];
  EXPECT_NE (lines[0].find ("\" uri=\"" + files->uri ("movie.tvxm") + "\" seekable=\"true\">"), std::string::npos)
      << lines[0];
  EXPECT_EQ (lines[1], "  <streams caps=\"video/x-tvxm\">");
  EXPECT_EQ (lines[2].rfind ("    <stream type=\"audio\" caps=\"audio/x-tvxtoy", 0), 0u) << lines[2];
  EXPECT_EQ (lines[3], "      <segments>");
  EXPECT_EQ (lines[4].rfind ("        <segment next-frame-id=\"0\" flags=\"", 0), 0u) << lines[4];
  EXPECT_NE (lines[4].find (" rate=\"1.000000\" applied-rate=\"1.000000\" format=\"3\" "), std::string::npos);
  EXPECT_EQ (lines[5], "      </segments>");
  EXPECT_EQ (lines[6].rfind ("       <frame duration=\"", 0), 0u) << lines[6];
  EXPECT_EQ (xml.substr (xml.size () - 7), "</file>");
  EXPECT_EQ (count_of (xml, "<stream type=\"audio\""), 2u);
  EXPECT_EQ (count_of (xml, "<stream type=\"video\""), 1u);
  EXPECT_EQ (count_of (xml, "is-keyframe=\"true\""), 3u + 10u) << "key frames 0, 4, 8 and every audio packet";
  EXPECT_EQ (count_of (xml, "<frame "), 10u + 5u + 5u);
  EXPECT_EQ (count_of (xml, "<tag content=\"taglist, language-code=(string)"), 2u);
  EXPECT_NE (xml.find ("\n  <tags>\n    <tag content=\"taglist, title=(string)&quot;Test movie&quot;;\"/>\n  </tags>\n"),
             std::string::npos)
      << xml;

  auto *file = tvx_validate_media_descriptor_get_file_node (TVX_VALIDATE_MEDIA_DESCRIPTOR (writer.get ()));
  for (const auto &stream : file->streams) {
    ASSERT_EQ (stream->segments.size (), 1u);
    for (size_t i = 0; i < stream->frames.size (); i++) {
      EXPECT_EQ (stream->frames[i].id, i);
      EXPECT_EQ (stream->frames[i].running_time, stream->frames[i].pts) << "a segment from 0";
    }
  }
}

/* Without FULL, discovery alone: no frames, empty segments of every stream. */
TEST_F (Writer, DiscoveryOnly)
{
  WriterPtr writer = discover ("movie.tvxm", TVX_VALIDATE_MEDIA_DESCRIPTOR_WRITER_FLAGS_NONE);
  ASSERT_NE (writer, nullptr);
  std::string xml = xml_of (writer.get ());
  EXPECT_NE (xml.find ("frame-detection=\"0\" skip-parsers=\"0\""), std::string::npos) << xml;
  EXPECT_EQ (count_of (xml, "      <segments>\n      </segments>\n"), 3u) << xml;
  EXPECT_EQ (count_of (xml, "<frame "), 0u);
  EXPECT_FALSE (tvx_validate_media_descriptor_detects_frames (TVX_VALIDATE_MEDIA_DESCRIPTOR (writer.get ())));
}

/* NO_PARSER: frames straight from the demuxer, skip-parsers="1". */
TEST_F (Writer, WithoutParsers)
{
  WriterPtr writer = discover ("movie.tvxm", TvxValidateMediaDescriptorWriterFlags (
                                                 kFull | TVX_VALIDATE_MEDIA_DESCRIPTOR_WRITER_FLAGS_NO_PARSER));
  ASSERT_NE (writer, nullptr);
  std::string xml = xml_of (writer.get ());
  EXPECT_NE (xml.find ("frame-detection=\"1\" skip-parsers=\"1\""), std::string::npos) << xml;
  EXPECT_NE (xml.find ("  <streams caps=\"video/x-tvxm\">"), std::string::npos);
  EXPECT_EQ (count_of (xml, "<frame "), 20u);
}

/* A longer file: its duration and its frames differ. */
TEST_F (Writer, ComparisonOfAChangedFile)
{
  WriterPtr reference = discover ("movie.tvxm", kFull);
  WriterPtr compared = discover ("long.tvxm", kFull);
  ASSERT_TRUE (reference && compared);
  EXPECT_TRUE (tvx_validate_media_descriptors_compare (TVX_VALIDATE_MEDIA_DESCRIPTOR (reference.get ()),
                                                       TVX_VALIDATE_MEDIA_DESCRIPTOR (compared.get ())));
  std::set<std::string> issues;
  std::string frames;
  for (const auto &f : filed (reference.get ())) {
    issues.insert (f.issue);
    if (f.issue == "file-checking::frames-incorrect")
      frames = f.message;
  }
  EXPECT_TRUE (issues.count ("file-checking::duration-incorrect")) << testing::PrintToString (filed (reference.get ()));
  EXPECT_EQ (frames, "Stream reference has 10 frames, compared one has 20 frames");
  /* streams of the other file are not those of this one: their ids carry its URI */
  EXPECT_FALSE (issues.count ("file-checking::profile-incorrect"));
}

/* No file, or a stream nothing decodes: no writer, and the reason. */
TEST_F (Writer, UndiscoverableUriGivesNoWriter)
{
  files->make_undecodable ("nobody.tvxm");
  for (const char *name : { "missing.tvxm", "nobody.tvxm" }) {
    GError *error = nullptr;
    std::string uri = files->uri (name);
    EXPECT_EQ (tvx_validate_media_descriptor_writer_new_discover (runner, uri.c_str (), kFull, &error), nullptr);
    ASSERT_NE (error, nullptr) << name;
    if (g_str_equal (name, "nobody.tvxm")) {
      EXPECT_TRUE (g_error_matches (error, TVX_CORE_ERROR, TVX_CORE_ERROR_MISSING_PLUGIN)) << error->message;
      EXPECT_EQ (std::string (error->message).rfind ("Missing plugins (", 0), 0u) << error->message;
    }
    g_clear_error (&error);
  }
}

/* Every text written reads back as it was: markup characters, quotes and
 * line breaks in the URI, a pad name, caps and tags. */
TEST_F (Writer, EscapesEveryText)
{
  const char *uri = "file:///a&b/<c>\"d\"'e'";
  WriterPtr writer (tvx_validate_media_descriptor_writer_new (nullptr, uri, 5, TRUE));
  tvx::RefPtr<TvxPad> pad = tvx::sink_ref (tvx_pad_new ("pad \"<&>\"\n\tx", TVX_PAD_SRC));
  tvx_pad_set_active (pad.get (), TRUE);
  TvxCaps *caps = tvx_caps_from_string ("video/x-a, name=(string)\"q \\\"x\\\" <&> '\"");
  ASSERT_NE (caps, nullptr);
  TvxEvent *event = tvx_event_new_caps (caps);
  EXPECT_EQ (tvx_pad_store_sticky_event (pad.get (), event), TVX_FLOW_OK);
  tvx_event_unref (event);
  EXPECT_FALSE (tvx_validate_media_descriptor_writer_add_pad (writer.get (), pad.get ()));
  tvx::RefPtr<TvxTagList> tags (tvx_tag_list_new_from_string ("taglist, title=(string)\"a \\\"b\\\" & <c>\\nd\";"));
  ASSERT_NE (tags, nullptr);
  EXPECT_FALSE (tvx_validate_media_descriptor_writer_add_taglist (writer.get (), tags.get ()));

  auto parsed = parse_xml (xml_of (writer.get ()));
  ASSERT_NE (parsed, nullptr);
  auto *file = tvx_validate_media_descriptor_get_file_node (TVX_VALIDATE_MEDIA_DESCRIPTOR (parsed.get ()));
  EXPECT_EQ (file->uri, uri);
  EXPECT_EQ (file->duration, 5u);
  ASSERT_EQ (file->streams.size (), 1u);
  EXPECT_EQ (file->streams[0]->padname, TVX_PAD_NAME (pad.get ()));
  ASSERT_NE (file->streams[0]->caps, nullptr);
  EXPECT_TRUE (tvx_caps_is_equal (file->streams[0]->caps.get (), caps));
  ASSERT_TRUE (file->tags && file->tags->tags.size () == 1 && file->tags->tags[0]->taglist);
  EXPECT_TRUE (tvx_tag_list_is_equal (file->tags->tags[0]->taglist.get (), tags.get ()));
  tvx_caps_unref (caps);
}

TEST_F (Writer, AddingByHand)
{
  WriterPtr writer (tvx_validate_media_descriptor_writer_new (nullptr, "file:///x", TVX_CLOCK_TIME_NONE, FALSE));
  tvx::RefPtr<TvxPad> pad = tvx::sink_ref (tvx_pad_new ("src", TVX_PAD_SRC));
  tvx::RefPtr<TvxPad> other = tvx::sink_ref (tvx_pad_new ("other", TVX_PAD_SRC));
  EXPECT_FALSE (tvx_validate_media_descriptor_writer_add_pad (writer.get (), pad.get ()));
  EXPECT_FALSE (tvx_validate_media_descriptor_writer_add_pad (writer.get (), pad.get ()));
  auto *file = tvx_validate_media_descriptor_get_file_node (TVX_VALIDATE_MEDIA_DESCRIPTOR (writer.get ()));
  ASSERT_EQ (file->streams.size (), 1u) << "one stream per pad";

  /* a stream without a segment records its frames with an unknown running time */
  tvx::RefPtr<TvxBuffer> buf (tvx_buffer_new_memdup ("abc", 3));
  TVX_BUFFER_PTS (buf.get ()) = 7;
  EXPECT_TRUE (tvx_validate_media_descriptor_writer_add_frame (writer.get (), pad.get (), buf.get ()));
  EXPECT_FALSE (tvx_validate_media_descriptor_writer_add_frame (writer.get (), other.get (), buf.get ()));
  /* a buffer that cannot be read is refused */
  tvx::RefPtr<TvxBuffer> hidden (tvx_buffer_new_memdup ("abc", 3));
  TVX_MINI_OBJECT_FLAG_SET (tvx_buffer_peek_memory (hidden.get (), 0), TVX_MEMORY_FLAG_NOT_MAPPABLE);
  EXPECT_FALSE (tvx_validate_media_descriptor_writer_add_frame (writer.get (), pad.get (), hidden.get ()));
  ASSERT_EQ (file->streams[0]->frames.size (), 1u);
  EXPECT_EQ (file->streams[0]->frames[0].running_time, TVX_CLOCK_TIME_NONE);
  tvx::CharPtr sum (g_compute_checksum_for_string (G_CHECKSUM_MD5, "abc", 3));
  std::string xml = xml_of (writer.get ());
  EXPECT_NE (xml.find ("      <segments>\n      </segments>\n       <frame duration=\"18446744073709551615\" id=\"0\" "
                       "is-keyframe=\"true\" offset=\"18446744073709551615\" offset-end=\"18446744073709551615\" "
                       "pts=\"7\" dts=\"18446744073709551615\" running-time=\"18446744073709551615\" checksum=\""
                       + std::string (sum.get ()) + "\"/>\n"),
             std::string::npos)
      << xml;
  EXPECT_EQ (xml.rfind ("<file duration=\"18446744073709551615\" frame-detection=\"1\" skip-parsers=\"0\" uri=\"file:///x\" "
                        "seekable=\"false\">\n  <streams caps=\"\">\n    <stream padname=\"src\" caps=\"\" id=\"0\">\n",
                        0),
             0u)
      << xml;

  /* the same tag list twice: one node, TRUE the second time */
  tvx::RefPtr<TvxTagList> tags (tvx_tag_list_new_from_string ("taglist, title=(string)x;"));
  EXPECT_FALSE (tvx_validate_media_descriptor_writer_add_taglist (writer.get (), tags.get ()));
  EXPECT_TRUE (tvx_validate_media_descriptor_writer_add_taglist (writer.get (), tags.get ()));
  EXPECT_EQ (file->tags->tags.size (), 1u);
  /* no stream has an id: stream tags have nowhere to go */
  EXPECT_FALSE (tvx_validate_media_descriptor_writer_add_tags (writer.get (), "nothing", tags.get ()));
}

} // namespace
