/* The toy video codec: encoding then decoding gives the raw frames back
 * exactly (a table of formats and sizes), key and delta frames follow
 * key-int-max, force-key-unit requests give a key frame announced downstream,
 * the decoder drops delta frames that have no key frame before them and the
 * frames wholly outside the segment, refuses
 * corrupted frames with an ERROR message, and answers caps queries with what
 * downstream takes. */
#include "tavrix/toycodecs/toy-chain.hh"

#include <tvx/video/tvx-video-event.h>

namespace {

using toytest::Bytes;
using toytest::Chain;

class ToyVideo : public testing::Test {
protected:
  static void SetUpTestSuite () { toytest::init_framework (); }
};

bool
is_delta (const toytest::Received &r)
{
  return (r.flags & TVX_BUFFER_FLAG_DELTA_UNIT) != 0;
}

/* Frame n of a moving picture: a gradient, a bar that moves, some noise. */
Bytes
make_frame (gsize size, guint n)
{
  Bytes f (size);
  guint32 seed = 12345u + n * 7u;
  for (gsize i = 0; i < size; i++) {
    f[i] = guint8 (i / 7);
    if ((i + n * 5) % 37 < 4)
      f[i] = 0xff;
    if (i % 101 == n % 101) {
      seed = seed * 1103515245u + 12345u;
      f[i] = guint8 (seed >> 16);
    }
  }
  return f;
}

struct FormatCase {
  const char *format;
  int width, height;
  gsize frame_size;
};

class ToyVideoRoundTrip : public testing::TestWithParam<FormatCase> {
protected:
  static void SetUpTestSuite () { toytest::init_framework (); }
};

/* Encoded frames carry key/delta flags by key-int-max; decoded frames equal
 * the input bytes with the same timestamps. */
TEST_P (ToyVideoRoundTrip, RestoresEveryFrame)
{
  const FormatCase &c = GetParam ();
  g_autofree char *caps = g_strdup_printf ("video/x-raw, format=(string)%s, width=(int)%d, height=(int)%d, "
                                           "framerate=(fraction)25/1", c.format, c.width, c.height);
  const guint n_frames = 8;
  std::vector<Bytes> frames;
  for (guint i = 0; i < n_frames; i++)
    frames.push_back (make_frame (c.frame_size, i));

  Chain enc ({ "tvxtoyvideoenc" });
  g_object_set (enc.element (0), "key-int-max", 3u, nullptr);
  ASSERT_TRUE (enc.start (caps));
  for (guint i = 0; i < n_frames; i++)
    ASSERT_EQ (enc.push (frames[i], i * 40 * TVX_MSECOND, 40 * TVX_MSECOND), TVX_FLOW_OK);
  auto coded = enc.buffers ();
  ASSERT_EQ (coded.size (), n_frames);
  for (guint i = 0; i < n_frames; i++) {
    EXPECT_EQ (is_delta (coded[i]), i % 3 != 0) << "frame " << i;
    EXPECT_EQ (coded[i].pts, i * 40 * TVX_MSECOND);
    EXPECT_EQ (coded[i].duration, 40 * TVX_MSECOND);
  }
  g_autoptr (TvxCaps) coded_caps = tvx_pad_get_current_caps (enc.sink);
  ASSERT_NE (coded_caps, nullptr);
  g_autofree char *coded_text = tvx_caps_to_string (coded_caps);

  Chain dec ({ "tvxtoyvideodec" });
  ASSERT_TRUE (dec.start (coded_text));
  ASSERT_TRUE (tvx_pad_push_event (dec.src, tvx_event_new_tag (tvx_tag_list_new_from_string ("taglist, title=t;"))));
  for (const auto &b : coded) {
    TvxBuffer *buf = toytest::make_buffer (b.data, b.pts, b.duration);
    TVX_MINI_OBJECT_FLAGS (buf) |= b.flags & TVX_BUFFER_FLAG_DELTA_UNIT;
    ASSERT_EQ (tvx_pad_push (dec.src, buf), TVX_FLOW_OK);
  }
  ASSERT_TRUE (tvx_pad_push_event (dec.src, tvx_event_new_eos ()));
  /* events pass in order, the raw caps in place of the coded ones */
  std::vector<std::string> order = { "stream-start", "caps", "segment", "tag" };
  order.insert (order.end (), n_frames, "buffer");
  order.push_back ("eos");
  EXPECT_EQ (dec.event_names (), order);
  auto decoded = dec.buffers ();
  ASSERT_EQ (decoded.size (), n_frames);
  for (guint i = 0; i < n_frames; i++) {
    EXPECT_EQ (decoded[i].data, frames[i]) << "frame " << i;
    EXPECT_EQ (decoded[i].pts, i * 40 * TVX_MSECOND);
    EXPECT_FALSE (is_delta (decoded[i]));
  }
  g_autoptr (TvxCaps) raw_caps = tvx_pad_get_current_caps (dec.sink);
  g_autoptr (TvxCaps) expected = tvx_caps_from_string (caps);
  EXPECT_TRUE (tvx_caps_is_equal (raw_caps, expected));
}

INSTANTIATE_TEST_SUITE_P (Table, ToyVideoRoundTrip, testing::Values (
    FormatCase{ "I420", 16, 8, 16 * 8 * 3 / 2 }, FormatCase{ "RGB", 7, 5, 7 * 5 * 3 },
    FormatCase{ "RGBA", 33, 17, 33 * 17 * 4 }, FormatCase{ "GRAY8", 1, 1, 1 },
    FormatCase{ "I420", 320, 240, 320 * 240 * 3 / 2 }));

constexpr const char kCaps[] = "video/x-raw, format=(string)GRAY8, width=(int)8, height=(int)4, "
                               "framerate=(fraction)10/1";

/* (transfer full) the encoded frames of `n` frames of kCaps */
std::vector<toytest::Received>
encode_frames (guint n, guint key_int_max)
{
  Chain enc ({ "tvxtoyvideoenc" });
  g_object_set (enc.element (0), "key-int-max", key_int_max, nullptr);
  EXPECT_TRUE (enc.start (kCaps));
  for (guint i = 0; i < n; i++)
    EXPECT_EQ (enc.push (make_frame (32, i), i * 100 * TVX_MSECOND), TVX_FLOW_OK);
  return enc.buffers ();
}

TEST_F (ToyVideo, KeyIntMaxOneMakesOnlyKeyFramesAndZeroOnlyTheFirst)
{
  auto all_key = encode_frames (4, 1);
  auto first_key = encode_frames (4, 0);
  ASSERT_EQ (all_key.size (), 4u);
  ASSERT_EQ (first_key.size (), 4u);
  for (guint i = 0; i < 4; i++) {
    EXPECT_FALSE (is_delta (all_key[i]));
    EXPECT_EQ (is_delta (first_key[i]), i > 0);
  }
  guint v = 0;
  g_autoptr (TvxElement) enc = tvx_element_factory_make ("tvxtoyvideoenc", nullptr);
  g_object_get (enc, "key-int-max", &v, nullptr);
  EXPECT_EQ (v, 30u);
}

/* An upstream request (at a running time) and a downstream one (arriving on
 * the encoder's sink pad) each give a key frame, preceded by a downstream
 * force-key-unit event carrying the frame's times and the request's count. */
TEST_F (ToyVideo, ForceKeyUnitRequestsGiveAnnouncedKeyFrames)
{
  Chain enc ({ "tvxtoyvideoenc" });
  g_object_set (enc.element (0), "key-int-max", 0u, nullptr);
  ASSERT_TRUE (enc.start (kCaps));
  ASSERT_EQ (enc.push (make_frame (32, 0), 0), TVX_FLOW_OK);
  ASSERT_EQ (enc.push (make_frame (32, 1), 100 * TVX_MSECOND), TVX_FLOW_OK);
  /* wanted at 300 ms: frame 2 (200 ms) stays a delta frame */
  ASSERT_TRUE (tvx_pad_push_event (enc.sink, tvx_video_event_new_upstream_force_key_unit (300 * TVX_MSECOND, TRUE, 4)));
  for (guint i = 2; i < 5; i++)
    ASSERT_EQ (enc.push (make_frame (32, i), i * 100 * TVX_MSECOND), TVX_FLOW_OK);
  ASSERT_TRUE (tvx_pad_push_event (enc.src, tvx_video_event_new_downstream_force_key_unit (
                                                TVX_CLOCK_TIME_NONE, TVX_CLOCK_TIME_NONE, TVX_CLOCK_TIME_NONE, FALSE, 1)));
  ASSERT_EQ (enc.push (make_frame (32, 5), 500 * TVX_MSECOND), TVX_FLOW_OK);

  auto coded = enc.buffers ();
  ASSERT_EQ (coded.size (), 6u);
  std::vector<bool> delta;
  for (const auto &b : coded)
    delta.push_back (is_delta (b));
  EXPECT_EQ (delta, (std::vector<bool>{ false, true, true, false, true, false }));

  std::vector<TvxEvent *> events = enc.events ();
  std::vector<TvxEvent *> fku;
  for (TvxEvent *e : events)
    if (tvx_video_event_is_force_key_unit (e))
      fku.push_back (e);
  ASSERT_EQ (fku.size (), 2u);
  TvxClockTime ts, stream, running;
  gboolean all_headers;
  guint count;
  ASSERT_TRUE (tvx_video_event_parse_downstream_force_key_unit (fku[0], &ts, &stream, &running, &all_headers, &count));
  EXPECT_EQ (ts, 300 * TVX_MSECOND);
  EXPECT_EQ (running, 300 * TVX_MSECOND);
  EXPECT_EQ (stream, 300 * TVX_MSECOND);
  EXPECT_TRUE (all_headers);
  EXPECT_EQ (count, 4u);
  ASSERT_TRUE (tvx_video_event_parse_downstream_force_key_unit (fku[1], &ts, nullptr, nullptr, nullptr, &count));
  EXPECT_EQ (ts, 500 * TVX_MSECOND);
  EXPECT_EQ (count, 1u);
  /* each announcement comes right before its key frame */
  auto seq = enc.event_names ();
  size_t k = 0;
  for (size_t i = 0; i + 1 < seq.size (); i++)
    if (seq[i] == "custom-downstream") {
      EXPECT_EQ (seq[i + 1], "buffer");
      k++;
    }
  EXPECT_EQ (k, 2u);
  for (TvxEvent *e : events)
    tvx_event_unref (e);
}

/* Delta frames before any key frame, and again after a flush, are dropped
 * with one warning per run; the key frame after them decodes. */
TEST_F (ToyVideo, DecoderDropsDeltaFramesWithoutAKeyFrame)
{
  auto coded = encode_frames (6, 3); /* K D D K D D */
  Chain dec ({ "tvxtoyvideodec" });
  ASSERT_TRUE (dec.start ("video/x-tvxtoy, format=(string)GRAY8, width=(int)8, height=(int)4, "
                          "framerate=(fraction)10/1"));
  auto push = [&] (size_t i) {
    return tvx_pad_push (dec.src, toytest::make_buffer (coded[i].data, coded[i].pts, coded[i].duration));
  };
  EXPECT_EQ (push (1), TVX_FLOW_OK);
  EXPECT_EQ (push (2), TVX_FLOW_OK);
  EXPECT_EQ (push (3), TVX_FLOW_OK);
  EXPECT_EQ (push (4), TVX_FLOW_OK);
  ASSERT_TRUE (tvx_pad_push_event (dec.src, tvx_event_new_flush_start ()));
  ASSERT_TRUE (tvx_pad_push_event (dec.src, tvx_event_new_flush_stop (TRUE)));
  TvxSegment segment;
  tvx_segment_init (&segment, TVX_FORMAT_TIME);
  ASSERT_TRUE (tvx_pad_push_event (dec.src, tvx_event_new_segment (&segment)));
  EXPECT_EQ (push (5), TVX_FLOW_OK);
  EXPECT_EQ (push (0), TVX_FLOW_OK);

  auto out = dec.buffers ();
  ASSERT_EQ (out.size (), 3u);
  EXPECT_EQ (out[0].data, make_frame (32, 3));
  EXPECT_EQ (out[1].data, make_frame (32, 4));
  EXPECT_EQ (out[2].data, make_frame (32, 0));
  int warnings = 0;
  while (TvxMessage *m = dec.pop (TVX_MESSAGE_WARNING)) {
    warnings++;
    tvx_message_unref (m);
  }
  EXPECT_EQ (warnings, 2);
  TvxMessage *error = dec.pop (TVX_MESSAGE_ERROR);
  EXPECT_EQ (error, nullptr);
  if (error)
    tvx_message_unref (error);
}

/* A segment that starts after a key frame: the frames before its start
 * are decoded as references but not pushed, nor those after its stop; a
 * frame partly inside is kept. The first frame pushed is DISCONT. */
TEST_F (ToyVideo, DecoderDropsFramesOutsideTheSegment)
{
  auto coded = encode_frames (6, 6); /* K D D D D D, every 100 ms */
  Chain dec ({ "tvxtoyvideodec" });
  ASSERT_TRUE (dec.start ("video/x-tvxtoy, format=(string)GRAY8, width=(int)8, height=(int)4, "
                          "framerate=(fraction)10/1"));
  TvxSegment segment;
  tvx_segment_init (&segment, TVX_FORMAT_TIME);
  segment.start = segment.time = segment.position = 250 * TVX_MSECOND;
  segment.stop = 450 * TVX_MSECOND;
  ASSERT_TRUE (tvx_pad_push_event (dec.src, tvx_event_new_segment (&segment)));
  for (size_t i = 0; i < coded.size (); i++) {
    TvxBuffer *buf = toytest::make_buffer (coded[i].data, coded[i].pts, 100 * TVX_MSECOND);
    TVX_MINI_OBJECT_FLAGS (buf) |= coded[i].flags & TVX_BUFFER_FLAG_DELTA_UNIT;
    EXPECT_EQ (tvx_pad_push (dec.src, buf), TVX_FLOW_OK) << i;
  }
  auto out = dec.buffers ();
  /* 200-300 ms, 300-400 ms and 400-500 ms overlap the segment */
  ASSERT_EQ (out.size (), 3u);
  for (size_t i = 0; i < out.size (); i++) {
    EXPECT_EQ (out[i].pts, (i + 2) * 100 * TVX_MSECOND) << i;
    EXPECT_EQ (out[i].data, make_frame (32, guint (i + 2))) << i;
    EXPECT_EQ ((out[i].flags & TVX_BUFFER_FLAG_DISCONT) != 0, i == 0) << i;
  }
  TvxMessage *warning = dec.pop (TvxMessageType (TVX_MESSAGE_WARNING | TVX_MESSAGE_ERROR));
  EXPECT_EQ (warning, nullptr);
  if (warning)
    tvx_message_unref (warning);
}

struct Damage {
  const char *name;
  void (*apply) (Bytes &);
};

class ToyVideoCorrupted : public testing::TestWithParam<Damage> {
protected:
  static void SetUpTestSuite () { toytest::init_framework (); }
};

/* A damaged key frame: an ERROR message naming a decoding problem, a flow
 * error, no output, no crash. */
TEST_P (ToyVideoCorrupted, PostsAnErrorMessage)
{
  auto coded = encode_frames (1, 1);
  ASSERT_EQ (coded.size (), 1u);
  Bytes data = coded[0].data;
  GetParam ().apply (data);
  Chain dec ({ "tvxtoyvideodec" });
  ASSERT_TRUE (dec.start ("video/x-tvxtoy, format=(string)GRAY8, width=(int)8, height=(int)4, "
                          "framerate=(fraction)10/1"));
  EXPECT_EQ (dec.push (data, 0), TVX_FLOW_ERROR);
  EXPECT_TRUE (dec.buffers ().empty ());
  TvxMessage *m = dec.pop (TVX_MESSAGE_ERROR);
  ASSERT_NE (m, nullptr);
  GError *err = nullptr;
  tvx_message_parse_error (m, &err, nullptr);
  ASSERT_NE (err, nullptr);
  EXPECT_TRUE (g_error_matches (err, TVX_STREAM_ERROR, TVX_STREAM_ERROR_DECODE));
  g_error_free (err);
  tvx_message_unref (m);
}

INSTANTIATE_TEST_SUITE_P (Table, ToyVideoCorrupted, testing::Values (
    Damage{ "flipped_payload", [] (Bytes &b) { b[b.size () - 1] ^= 0x5a; } },
    Damage{ "truncated", [] (Bytes &b) { b.resize (b.size () - 3); } },
    Damage{ "header_only", [] (Bytes &b) { b.resize (20); } },
    Damage{ "tiny", [] (Bytes &b) { b.resize (3); } },
    Damage{ "bad_magic", [] (Bytes &b) { b[0] = 'X'; } },
    Damage{ "huge_raw_size", [] (Bytes &b) { b[12] = 0xff; b[13] = 0xff; b[14] = 0xff; b[15] = 0x0f; } },
    Damage{ "bad_checksum", [] (Bytes &b) { b[16] ^= 1; } },
    Damage{ "extra_bytes", [] (Bytes &b) { b.push_back (0); } }),
    [] (const testing::TestParamInfo<Damage> &info) { return std::string (info.param.name); });

/* The decoder's sink pad offers the encoded caps that match what downstream
 * takes, with its width, height and framerate. */
TEST_F (ToyVideo, DecoderCapsQueryFollowsDownstream)
{
  Chain dec ({ "tvxtoyvideodec", "capsfilter" });
  g_autoptr (TvxCaps) filter = tvx_caps_from_string ("video/x-raw, format=(string)RGB, width=(int)320, "
                                                     "height=(int)240, framerate=(fraction)30/1");
  g_object_set (dec.element (1), "caps", filter, nullptr);
  g_autoptr (TvxPad) sinkpad = tvx_element_get_static_pad (dec.element (0), "sink");
  g_autoptr (TvxCaps) caps = tvx_pad_query_caps (sinkpad, nullptr);
  g_autoptr (TvxCaps) expected = tvx_caps_from_string ("video/x-tvxtoy, format=(string)RGB, width=(int)320, "
                                                       "height=(int)240, framerate=(fraction)30/1");
  g_autofree char *text = tvx_caps_to_string (caps);
  EXPECT_TRUE (tvx_caps_is_equal (caps, expected)) << text;
}

} // namespace

