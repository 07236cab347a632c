/* The toy image codec: a raw frame becomes an image file and back exactly;
 * the decoder reads the file in any chunks, announces the caps the file
 * describes before the (time) segment, and reports damaged or truncated files
 * with an ERROR message; typefind recognises the file, so a file source
 * pipeline decodes it. */
#include "tavrix/toycodecs/toy-chain.hh"

#include <tvx/tvx-parse.h>
#include <tvx/tvx-pipeline.h>
#include <tvx/tvx-sample.h>

#include <glib/gstdio.h>

namespace {

using toytest::Bytes;
using toytest::Chain;

// A frame is 5 * 3 pixels of 3 bytes, 45 bytes. The decoder's output caps are compared with this
// text too, so the 0/1 framerate has to come back although the image caps do not carry it.
constexpr const char kRawCaps[] = "video/x-raw, format=(string)RGB, width=(int)5, height=(int)3, "
                                  "framerate=(fraction)0/1";

// SetUp encodes the picture afresh for each test, derived fixtures included. If one of its ASSERTs
// fails, the test body is not run.
class ToyImage : public testing::Test {
protected:
  static void SetUpTestSuite () { toytest::init_framework (); }

  void SetUp () override
  {
    picture.resize (5 * 3 * 3);
    // The first 20 bytes are one flat run, the rest vary: byte 20 is 260 cut to 8 bits, 4.
    for (gsize i = 0; i < picture.size (); i++)
      picture[i] = guint8 (i < 20 ? 0x10 : i * 13);
    Chain enc ({ "tvxtoyimageenc" });
    ASSERT_TRUE (enc.start (kRawCaps));
    ASSERT_EQ (enc.push (picture, 0, TVX_CLOCK_TIME_NONE), TVX_FLOW_OK);
    auto out = enc.buffers ();
    ASSERT_EQ (out.size (), 1u);
    // The encoder gives one buffer per frame, so this buffer is the complete file.
    file = out[0].data;
    g_autoptr (TvxCaps) caps = tvx_pad_get_current_caps (enc.sink);
    g_autoptr (TvxCaps) expected = tvx_caps_from_string ("image/x-tvxtoy, format=(string)RGB, width=(int)5, "
                                                         "height=(int)3");
    EXPECT_TRUE (tvx_caps_is_equal (caps, expected));
  }

  /* Feeds `data` in chunks of `chunk` bytes as a byte stream, then EOS. */
  static void
  feed (Chain &c, const Bytes &data, gsize chunk)
  {
    // No format or size here, so the decoder can learn them only from the file's own header.
    g_autoptr (TvxCaps) caps = tvx_caps_from_string ("image/x-tvxtoy");
    TvxSegment segment;
    // A BYTES segment, as from a file; the TIME segment the test expects downstream has to come
    // from the decoder.
    tvx_segment_init (&segment, TVX_FORMAT_BYTES);
    ASSERT_TRUE (tvx_pad_push_event (c.src, tvx_event_new_stream_start ("image")));
    ASSERT_TRUE (tvx_pad_push_event (c.src, tvx_event_new_caps (caps)));
    ASSERT_TRUE (tvx_pad_push_event (c.src, tvx_event_new_segment (&segment)));
    // With a chunk of 16, 40 bytes go out as 16, 16 and 8. Empty data pushes no buffer at all,
    // just the EOS below.
    for (gsize at = 0; at < data.size (); at += chunk) {
      Bytes part (data.begin () + at, data.begin () + MIN (at + chunk, data.size ()));
      // The result is ignored because a damaged file may be refused midway; the EOS must still
      // follow, since a file that is cut short shows only then.
      tvx_pad_push (c.src, toytest::make_buffer (part, TVX_CLOCK_TIME_NONE, TVX_CLOCK_TIME_NONE));
    }
    tvx_pad_push_event (c.src, tvx_event_new_eos ());
  }

  Bytes picture, file;
};

TEST_F (ToyImage, DecodesAFileReadInChunks)
{
  // One byte at a time splits every multi-byte field of the file; 9 puts the cuts at other places.
  for (gsize chunk : { gsize (1), gsize (9), gsize (4096) }) {
    Chain dec ({ "tvxtoyimagedec" });
    feed (dec, file, chunk);
    auto frames = dec.buffers ();
    ASSERT_EQ (frames.size (), 1u) << chunk;
    EXPECT_EQ (frames[0].data, picture);
    EXPECT_EQ (frames[0].pts, 0u);
    // The exact list also proves that the BYTES segment was not passed on and that nothing was
    // announced twice.
    EXPECT_EQ (dec.event_names (),
               (std::vector<std::string>{ "stream-start", "caps", "segment", "buffer", "eos" }));
    auto events = dec.events ();
    TvxCaps *caps;
    // The caps and the segment below are used without references of their own, so the events are
    // released only after the last check.
    tvx_event_parse_caps (events[1], &caps);
    g_autoptr (TvxCaps) expected = tvx_caps_from_string (kRawCaps);
    EXPECT_TRUE (tvx_caps_is_equal (caps, expected));
    const TvxSegment *segment;
    tvx_event_parse_segment (events[2], &segment);
    EXPECT_EQ (segment->format, TVX_FORMAT_TIME);
    for (TvxEvent *e : events)
      tvx_event_unref (e);
    TvxMessage *error = dec.pop (TVX_MESSAGE_ERROR);
    EXPECT_EQ (error, nullptr);
    if (error)
      tvx_message_unref (error);
  }
}

struct Damage {
  const char *name;
  void (*apply) (Bytes &);
};

// ToyImage is already a test fixture, so only the parameter interface is added; SetUp still
// supplies `file`.
class ToyImageDamaged : public ToyImage, public testing::WithParamInterface<Damage> {};

TEST_P (ToyImageDamaged, EndsWithAnError)
{
  Bytes data = file;
  GetParam ().apply (data);
  Chain dec ({ "tvxtoyimagedec" });
  feed (dec, data, 16);
  EXPECT_TRUE (dec.buffers ().empty ());
  TvxMessage *m = dec.pop (TVX_MESSAGE_ERROR);
  ASSERT_NE (m, nullptr);
  GError *err = nullptr;
  tvx_message_parse_error (m, &err, nullptr);
  EXPECT_TRUE (g_error_matches (err, TVX_STREAM_ERROR, TVX_STREAM_ERROR_DECODE));
  g_clear_error (&err);
  tvx_message_unref (m);
}

// The offsets fit the file made by SetUp: its header takes 23 bytes, so 23 + 4 is the fifth byte
// of the frame behind it. A change of layout needs new numbers here. XOR with a nonzero value is
// sure to change the byte while the size stays the same.
INSTANTIATE_TEST_SUITE_P (Table, ToyImageDamaged, testing::Values (
    Damage{ "truncated", [] (Bytes &b) { b.resize (b.size () - 1); } },
    Damage{ "header_only", [] (Bytes &b) { b.resize (23); } },
    Damage{ "empty", [] (Bytes &b) { b.clear (); } },
    Damage{ "not_an_image", [] (Bytes &b) { b[1] = 'x'; } },
    Damage{ "zero_width", [] (Bytes &b) { b[12] = b[13] = b[14] = b[15] = 0; } },
    Damage{ "long_format_name", [] (Bytes &b) { b[10] = 200; } },
    Damage{ "delta_frame", [] (Bytes &b) { b[23 + 4] = 'D'; } },
    Damage{ "pixels", [] (Bytes &b) { b[b.size () - 2] ^= 0x11; } }),
    [] (const testing::TestParamInfo<Damage> &info) { return std::string (info.param.name); });

/* filesrc ! typefind ! tvxtoyimagedec ! fakesink reaches EOS with the picture. */
TEST_F (ToyImage, FilePipelineFindsAndDecodesTheImage)
{
  g_autofree char *dir = g_dir_make_tmp ("toy-image-XXXXXX", nullptr);
  ASSERT_NE (dir, nullptr);
  g_autofree char *path = g_build_filename (dir, "picture.tvxi", nullptr);
  ASSERT_TRUE (g_file_set_contents (path, reinterpret_cast<const char *> (file.data ()), gssize (file.size ()),
                                    nullptr));
  // sync=false keeps the sink from waiting on the clock, and enable-last-sample lets the test
  // fetch the frame afterwards.
  g_autofree char *desc = g_strdup_printf ("filesrc location=\"%s\" ! typefind name=tf ! tvxtoyimagedec ! "
                                           "fakesink name=sink sync=false enable-last-sample=true", path);
  GError *error = nullptr;
  tvx::RefPtr<TvxElement> pipeline = tvx::sink_ref (tvx_parse_launch (desc, &error));
  ASSERT_NE (pipeline, nullptr) << (error ? error->message : "");
  // ASYNC is expected because the sink finishes its state change only once a first buffer has
  // reached it.
  ASSERT_EQ (tvx_element_set_state (pipeline.get (), TVX_STATE_PLAYING), TVX_STATE_CHANGE_ASYNC);
  g_autoptr (TvxBus) bus = tvx_element_get_bus (pipeline.get ());
  // The limit turns a stalled pipeline into a null message and a failed test instead of a hang.
  g_autoptr (TvxMessage) m = tvx_bus_timed_pop_filtered (bus, 10 * TVX_SECOND,
                                                         TvxMessageType (TVX_MESSAGE_EOS | TVX_MESSAGE_ERROR));
  ASSERT_NE (m, nullptr);
  EXPECT_EQ (TVX_MESSAGE_TYPE (m), TVX_MESSAGE_EOS);

  g_autoptr (TvxElement) tf = tvx_bin_get_by_name (TVX_BIN (pipeline.get ()), "tf");
  g_autoptr (TvxCaps) found = nullptr;
  g_object_get (tf, "caps", &found, nullptr);
  g_autoptr (TvxCaps) expected = tvx_caps_from_string ("image/x-tvxtoy");
  EXPECT_TRUE (found && tvx_caps_is_equal (found, expected));

  g_autoptr (TvxElement) sink = tvx_bin_get_by_name (TVX_BIN (pipeline.get ()), "sink");
  g_autoptr (TvxSample) sample = nullptr;
  g_object_get (sink, "last-sample", &sample, nullptr);
  ASSERT_NE (sample, nullptr);
  EXPECT_EQ (toytest::bytes_of (tvx_sample_get_buffer (sample)), picture);
  // The pipeline is stopped before its file is removed, and the file goes first because g_rmdir
  // needs an empty directory.
  tvx_element_set_state (pipeline.get (), TVX_STATE_NULL);
  g_unlink (path);
  g_rmdir (dir);
}

} // namespace
