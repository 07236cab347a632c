/* The toy audio codec: encoding then decoding gives the samples back exactly
 * for a table of formats, channel counts and buffer sizes (incomplete last
 * samples included); every packet is a key frame; corrupted packets give an
 * ERROR message. */
#include "tavrix/toycodecs/toy-chain.hh"

#include <cmath>
#include <cstring>

namespace {

using toytest::Bytes;
using toytest::Chain;

struct AudioCase {
  const char *format;
  int channels;
  gsize bytes; /* per buffer */
  bool noise;
};

/* Buffer n: a sine per channel, or white noise. */
Bytes
make_samples (const AudioCase &c, guint n)
{
  Bytes out (c.bytes);
  guint32 seed = 99u + n;
  for (gsize i = 0; i < c.bytes; i++) {
    seed = seed * 1664525u + 1013904223u;
    out[i] = c.noise ? guint8 (seed >> 24) : guint8 (127 + 100 * std::sin ((i + n * c.bytes) * 0.05));
  }
  if (g_str_equal (c.format, "F32LE") && !c.noise) {
    for (gsize i = 0; i + 4 <= c.bytes; i += 4) {
      float f = float (std::sin ((i / 4 + n * 1000) * 0.01));
      memcpy (out.data () + i, &f, 4);
    }
  }
  return out;
}

class ToyAudioRoundTrip : public testing::TestWithParam<AudioCase> {
protected:
  static void SetUpTestSuite () { toytest::init_framework (); }
};

TEST_P (ToyAudioRoundTrip, RestoresEverySample)
{
  const AudioCase &c = GetParam ();
  g_autofree char *caps = g_strdup_printf ("audio/x-raw, format=(string)%s, layout=(string)interleaved, "
                                           "rate=(int)44100, channels=(int)%d", c.format, c.channels);
  Chain chain ({ "tvxtoyaudioenc", "tvxtoyaudiodec" });
  ASSERT_TRUE (chain.start (caps));
  std::vector<Bytes> input;
  for (guint i = 0; i < 4; i++) {
    input.push_back (make_samples (c, i));
    ASSERT_EQ (chain.push (input.back (), i * 10 * TVX_MSECOND), TVX_FLOW_OK);
  }
  auto out = chain.buffers ();
  ASSERT_EQ (out.size (), input.size ());
  for (size_t i = 0; i < out.size (); i++) {
    EXPECT_EQ (out[i].data, input[i]) << "buffer " << i;
    EXPECT_EQ (out[i].pts, i * 10 * TVX_MSECOND);
  }
  g_autoptr (TvxCaps) raw = tvx_pad_get_current_caps (chain.sink);
  g_autoptr (TvxCaps) expected = tvx_caps_from_string (caps);
  EXPECT_TRUE (tvx_caps_is_equal (raw, expected));
}

INSTANTIATE_TEST_SUITE_P (Table, ToyAudioRoundTrip, testing::Values (
    AudioCase{ "S16LE", 2, 4096, false }, AudioCase{ "S16LE", 1, 1024, true }, AudioCase{ "F32LE", 1, 4000, false },
    AudioCase{ "F32LE", 2, 800, true }, AudioCase{ "U8", 1, 333, false }, AudioCase{ "S32LE", 6, 2400, true },
    AudioCase{ "F64LE", 2, 1600, true }, AudioCase{ "S16LE", 2, 7, false }, AudioCase{ "S16LE", 2, 0, false }));

class ToyAudio : public testing::Test {
protected:
  static void SetUpTestSuite () { toytest::init_framework (); }
};

/* The caps carry the raw layout; packets are key frames; a damaged packet is
 * an ERROR, not a crash. */
TEST_F (ToyAudio, EncodedCapsAndDamagedPackets)
{
  Chain enc ({ "tvxtoyaudioenc" });
  ASSERT_TRUE (enc.start ("audio/x-raw, format=(string)S16LE, layout=(string)interleaved, rate=(int)8000, "
                          "channels=(int)1"));
  ASSERT_EQ (enc.push (make_samples ({ "S16LE", 1, 200, false }, 0), 0), TVX_FLOW_OK);
  g_autoptr (TvxCaps) coded_caps = tvx_pad_get_current_caps (enc.sink);
  g_autoptr (TvxCaps) expected = tvx_caps_from_string (
      "audio/x-tvxtoy, format=(string)S16LE, rate=(int)8000, channels=(int)1, layout=(string)interleaved");
  EXPECT_TRUE (tvx_caps_is_equal (coded_caps, expected));
  auto coded = enc.buffers ();
  ASSERT_EQ (coded.size (), 1u);
  EXPECT_EQ (coded[0].flags & TVX_BUFFER_FLAG_DELTA_UNIT, 0u);

  for (int damage = 0; damage < 3; damage++) {
    Bytes data = coded[0].data;
    if (damage == 0)
      data[30] ^= 0x40;
    else if (damage == 1)
      data.resize (data.size () / 2);
    else
      data[5] = 3; /* no such sample width */
    Chain dec ({ "tvxtoyaudiodec" });
    g_autofree char *text = tvx_caps_to_string (coded_caps);
    ASSERT_TRUE (dec.start (text));
    EXPECT_EQ (dec.push (data, 0), TVX_FLOW_ERROR) << damage;
    TvxMessage *m = dec.pop (TVX_MESSAGE_ERROR);
    EXPECT_NE (m, nullptr) << damage;
    if (m)
      tvx_message_unref (m);
  }
}

/* Packets wholly before the segment's start or after its stop are not
 * pushed; one partly inside is; the first pushed is DISCONT. */
TEST_F (ToyAudio, DecoderDropsPacketsOutsideTheSegment)
{
  Chain chain ({ "tvxtoyaudioenc", "tvxtoyaudiodec" });
  ASSERT_TRUE (chain.start ("audio/x-raw, format=(string)S16LE, layout=(string)interleaved, rate=(int)8000, "
                            "channels=(int)1"));
  TvxSegment segment;
  tvx_segment_init (&segment, TVX_FORMAT_TIME);
  segment.start = segment.time = segment.position = 15 * TVX_MSECOND;
  segment.stop = 30 * TVX_MSECOND;
  ASSERT_TRUE (tvx_pad_push_event (chain.src, tvx_event_new_segment (&segment)));
  std::vector<Bytes> input;
  for (guint i = 0; i < 4; i++) {
    input.push_back (make_samples ({ "S16LE", 1, 160, false }, i));
    ASSERT_EQ (chain.push (input.back (), i * 10 * TVX_MSECOND), TVX_FLOW_OK);
  }
  auto out = chain.buffers ();
  ASSERT_EQ (out.size (), 2u);
  for (size_t i = 0; i < out.size (); i++) {
    EXPECT_EQ (out[i].pts, (i + 1) * 10 * TVX_MSECOND) << i;
    EXPECT_EQ (out[i].data, input[i + 1]) << i;
    EXPECT_EQ ((out[i].flags & TVX_BUFFER_FLAG_DISCONT) != 0, i == 0) << i;
  }
}

} // namespace
