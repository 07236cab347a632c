/* The toy video parser: a byte stream in arbitrary chunks (with garbage in
 * front) comes out as one frame per buffer, flagged key or delta, timed from
 * the framerate, with parsed=true caps; the decoder behind it restores the
 * frames. */
#include "tavrix/toycodecs/toy-chain.hh"

namespace {

using toytest::Bytes;
using toytest::Chain;

// A frame is 16 * 2 = 32 bytes, and 20 frames per second make 50 ms each; the sizes and times in
// the tests follow from this.
constexpr const char kRawCaps[] = "video/x-raw, format=(string)GRAY8, width=(int)16, height=(int)2, "
                                  "framerate=(fraction)20/1";
constexpr const char kCodedCaps[] = "video/x-tvxtoy, format=(string)GRAY8, width=(int)16, height=(int)2, "
                                    "framerate=(fraction)20/1";

class ToyParse : public testing::Test {
protected:
  static void SetUpTestSuite () { toytest::init_framework (); }

  void SetUp () override
  {
    Chain enc ({ "tvxtoyvideoenc" });
    // Set before the caps arrive. With 2, frames 0, 2 and 4 are key frames and 1 and 3 are deltas,
    // which the flag checks rely on. The value is passed through varargs, so it must be unsigned.
    g_object_set (enc.element (0), "key-int-max", 2u, nullptr);
    ASSERT_TRUE (enc.start (kRawCaps));
    for (guint i = 0; i < 5; i++) {
      Bytes f (32);
      for (gsize j = 0; j < f.size (); j++)
        f[j] = guint8 ((j * 3 + i * 11) & 0xff);
      raw.push_back (f);
      ASSERT_EQ (enc.push (f, i * 50 * TVX_MSECOND, 50 * TVX_MSECOND), TVX_FLOW_OK);
    }
    // One packet per frame, so coded[i] belongs to raw[i].
    for (const auto &b : enc.buffers ())
      coded.push_back (b.data);
  }

  std::vector<Bytes> raw, coded;
};

TEST_F (ToyParse, FramesAByteStream)
{
  Bytes stream = { 'j', 'u', 'n', 'k', 'T', 'Y' };
  for (const auto &c : coded)
    stream.insert (stream.end (), c.begin (), c.end ());

  // The same stream goes through two chains: `only` shows the parser's own output, `parse` shows
  // that a decoder can use it.
  Chain parse ({ "tvxtoyvideoparse", "tvxtoyvideodec" });
  Chain only ({ "tvxtoyvideoparse" });
  for (Chain *c : { &parse, &only }) {
    ASSERT_TRUE (c->start (kCodedCaps));
    // The first chunk holds the six garbage bytes and one byte of the first frame. No EOS follows,
    // so the last frame must come out as soon as its bytes are complete.
    for (gsize at = 0; at < stream.size (); at += 7) {
      Bytes chunk (stream.begin () + at, stream.begin () + MIN (at + 7, stream.size ()));
      // Only the first chunk has a time; later ones have none, so the parser must count on from 0
      // by the framerate.
      ASSERT_EQ (c->push (chunk, at == 0 ? 0 : TVX_CLOCK_TIME_NONE, TVX_CLOCK_TIME_NONE), TVX_FLOW_OK);
    }
  }

  auto frames = only.buffers ();
  ASSERT_EQ (frames.size (), coded.size ());
  for (size_t i = 0; i < frames.size (); i++) {
    EXPECT_EQ (frames[i].data, coded[i]) << i;
    EXPECT_EQ ((frames[i].flags & TVX_BUFFER_FLAG_DELTA_UNIT) != 0, i % 2 == 1) << i;
    // Frame 3, for example, is due at 150 ms.
    EXPECT_EQ (frames[i].pts, i * 50 * TVX_MSECOND) << i;
    EXPECT_EQ (frames[i].duration, 50 * TVX_MSECOND) << i;
  }
  /* the garbage in front makes the first frame a discontinuity */
  EXPECT_TRUE (frames[0].flags & TVX_BUFFER_FLAG_DISCONT);
  g_autoptr (TvxCaps) caps = tvx_pad_get_current_caps (only.sink);
  g_autoptr (TvxCaps) expected = tvx_caps_from_string ("video/x-tvxtoy, format=(string)GRAY8, width=(int)16, "
                                                       "height=(int)2, framerate=(fraction)20/1, parsed=(boolean)true");
  EXPECT_TRUE (tvx_caps_is_equal (caps, expected));

  auto decoded = parse.buffers ();
  ASSERT_EQ (decoded.size (), raw.size ());
  for (size_t i = 0; i < decoded.size (); i++)
    EXPECT_EQ (decoded[i].data, raw[i]) << i;
}

/* Whole frames keep their own timestamps; a flush drops a partial frame. */
TEST_F (ToyParse, FramedInputKeepsTimesAndFlushDropsPartialFrames)
{
  Chain c ({ "tvxtoyvideoparse" });
  ASSERT_TRUE (c.start (kCodedCaps));
  // 7 ms and 3 ms lie off the 50 ms grid, so times computed from the framerate would fail the
  // checks below.
  ASSERT_EQ (c.push (coded[0], 7 * TVX_MSECOND, 3 * TVX_MSECOND), TVX_FLOW_OK);
  Bytes half (coded[1].begin (), coded[1].begin () + coded[1].size () / 2);
  // Half a frame is accepted with OK but must not produce output.
  ASSERT_EQ (c.push (half, 100 * TVX_MSECOND), TVX_FLOW_OK);
  ASSERT_TRUE (tvx_pad_push_event (c.src, tvx_event_new_flush_start ()));
  // TRUE resets the running time and the flush discards the segment, so a new one is sent before
  // more data.
  ASSERT_TRUE (tvx_pad_push_event (c.src, tvx_event_new_flush_stop (TRUE)));
  TvxSegment segment;
  tvx_segment_init (&segment, TVX_FORMAT_TIME);
  ASSERT_TRUE (tvx_pad_push_event (c.src, tvx_event_new_segment (&segment)));
  // coded[2] is a key frame. Were the half frame still held, these bytes would be appended to it
  // and the data check below would fail.
  ASSERT_EQ (c.push (coded[2], 200 * TVX_MSECOND), TVX_FLOW_OK);
  auto frames = c.buffers ();
  ASSERT_EQ (frames.size (), 2u);
  EXPECT_EQ (frames[0].data, coded[0]);
  EXPECT_EQ (frames[0].pts, 7 * TVX_MSECOND);
  EXPECT_EQ (frames[0].duration, 3 * TVX_MSECOND);
  EXPECT_EQ (frames[1].data, coded[2]);
  EXPECT_EQ (frames[1].pts, 200 * TVX_MSECOND);
}

TEST_F (ToyParse, FactoryMetadata)
{
  g_autoptr (TvxElementFactory) f = tvx_element_factory_find ("tvxtoyvideoparse");
  ASSERT_NE (f, nullptr);
  EXPECT_STREQ (tvx_element_factory_get_metadata (f, TVX_ELEMENT_METADATA_KLASS), "Codec/Parser/Video");
  // The parser's rank has only a lower bound here, while the decoder's must match exactly.
  EXPECT_GE (tvx_plugin_feature_get_rank (TVX_PLUGIN_FEATURE (f)), guint (TVX_RANK_MARGINAL));
  g_autoptr (TvxElementFactory) d = tvx_element_factory_find ("tvxtoyvideodec");
  EXPECT_EQ (tvx_plugin_feature_get_rank (TVX_PLUGIN_FEATURE (d)), guint (TVX_RANK_PRIMARY));
}

} // namespace
