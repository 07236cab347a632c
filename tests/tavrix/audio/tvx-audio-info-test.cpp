/* TvxAudioInfo: caps round trips with channel masks, defaults for mono and
 * stereo, unpositioned channels, refused caps. */
#include <gtest/gtest.h>
#include <tvx/tvx-init.h>
#include <tvx/audio/tvx-audio-info.h>

namespace {

// Checks the conversion between caps and TvxAudioInfo in both directions, and what is refused on
// the way. The table cases parse a caps text, fill an info, print it back as caps and read those
// again, so anything lost in the printing shows up as a difference. The other tests look at
// channel positions and at failed calls. An info is always initialised before it is filled.
struct RoundTripCase {
  const char *caps;
  const char *printed;
  // Bytes per frame, which is sample size times channels: S16LE with 2 channels gives 2 * 2 = 4.
  gint bpf;
  TvxAudioFlags flags;
};

class AudioInfoRoundTrip : public testing::TestWithParam<RoundTripCase> {
protected:
  static void SetUpTestSuite () { tvx_init (nullptr, nullptr); }
};

TEST_P (AudioInfoRoundTrip, CapsToInfoAndBack)
{
  const RoundTripCase &c = GetParam ();
  // The automatic pointers free the caps even when an ASSERT returns early from the test.
  g_autoptr (TvxCaps) caps = tvx_caps_from_string (c.caps);
  ASSERT_NE (caps, nullptr);
  TvxAudioInfo info;
  tvx_audio_info_init (&info);
  ASSERT_TRUE (tvx_audio_info_from_caps (&info, caps));
  EXPECT_EQ (info.bpf, c.bpf);
  EXPECT_EQ (info.flags, c.flags);
  g_autoptr (TvxCaps) out = tvx_audio_info_to_caps (&info);
  g_autofree char *text = tvx_caps_to_string (out);
  EXPECT_STREQ (text, c.printed);
  TvxAudioInfo again;
  tvx_audio_info_init (&again);
  ASSERT_TRUE (tvx_audio_info_from_caps (&again, out));
  // Comparing the two infos catches fields that the printed caps would not carry, which the text
  // comparison alone could miss.
  EXPECT_TRUE (tvx_audio_info_is_equal (&info, &again));
}

// The cases differ mainly in the mask. Stereo without one gets 0x3, while mono without one prints
// none, yet a mono mask given as 0x1 is kept. Four channels without a mask have no default and
// become unpositioned with mask 0, and an explicit 0x0 does the same to stereo. A missing layout
// is printed as interleaved. Non-interleaved audio counts bpf over all channels too: S32LE with 3
// channels gives 4 * 3 = 12.
INSTANTIATE_TEST_SUITE_P (
    Table, AudioInfoRoundTrip,
    testing::Values (
        RoundTripCase{ "audio/x-raw, format=S16LE, rate=44100, channels=2",
                       "audio/x-raw, format=(string)S16LE, layout=(string)interleaved, rate=(int)44100, "
                       "channels=(int)2, channel-mask=(bitmask)0x0000000000000003",
                       4, TVX_AUDIO_FLAG_NONE },
        RoundTripCase{ "audio/x-raw, format=F32LE, layout=interleaved, rate=48000, channels=1",
                       "audio/x-raw, format=(string)F32LE, layout=(string)interleaved, rate=(int)48000, "
                       "channels=(int)1",
                       4, TVX_AUDIO_FLAG_NONE },
        RoundTripCase{ "audio/x-raw, format=S16LE, rate=44100, channels=1, channel-mask=(bitmask)0x1",
                       "audio/x-raw, format=(string)S16LE, layout=(string)interleaved, rate=(int)44100, "
                       "channels=(int)1, channel-mask=(bitmask)0x0000000000000001",
                       2, TVX_AUDIO_FLAG_NONE },
        RoundTripCase{ "audio/x-raw, format=S32LE, layout=non-interleaved, rate=8000, channels=3, "
                       "channel-mask=(bitmask)0x7",
                       "audio/x-raw, format=(string)S32LE, layout=(string)non-interleaved, rate=(int)8000, "
                       "channels=(int)3, channel-mask=(bitmask)0x0000000000000007",
                       12, TVX_AUDIO_FLAG_NONE },
        RoundTripCase{ "audio/x-raw, format=U8, rate=8000, channels=4",
                       "audio/x-raw, format=(string)U8, layout=(string)interleaved, rate=(int)8000, "
                       "channels=(int)4, channel-mask=(bitmask)0x0000000000000000",
                       4, TVX_AUDIO_FLAG_UNPOSITIONED },
        RoundTripCase{ "audio/x-raw, format=F64LE, rate=96000, channels=2, channel-mask=(bitmask)0x0",
                       "audio/x-raw, format=(string)F64LE, layout=(string)interleaved, rate=(int)96000, "
                       "channels=(int)2, channel-mask=(bitmask)0x0000000000000000",
                       16, TVX_AUDIO_FLAG_UNPOSITIONED }));

class AudioInfo : public testing::Test {
protected:
  static void SetUpTestSuite () { tvx_init (nullptr, nullptr); }
};

TEST_F (AudioInfo, PositionsFromMaskInBitOrder)
{
  // 0xb is binary 1011, so bits 0, 1 and 3 are set and match the three channels. The unset bit 2
  // leaves no gap: bit 3 fills position[2].
  g_autoptr (TvxCaps) caps =
      tvx_caps_from_string ("audio/x-raw, format=S16LE, rate=8000, channels=3, channel-mask=(bitmask)0xb");
  TvxAudioInfo info;
  tvx_audio_info_init (&info);
  ASSERT_TRUE (tvx_audio_info_from_caps (&info, caps));
  EXPECT_EQ (info.position[0], TVX_AUDIO_CHANNEL_POSITION_FRONT_LEFT);
  EXPECT_EQ (info.position[1], TVX_AUDIO_CHANNEL_POSITION_FRONT_RIGHT);
  EXPECT_EQ (info.position[2], TVX_AUDIO_CHANNEL_POSITION_LFE1);
}

TEST_F (AudioInfo, RefusesUnusableCaps)
{
  // The entries are meant to fail for one reason each, with the rest of the text usable, so that a
  // refusal points at its cause. The first has a list of formats where a single one is needed, and
  // 65 channels is one more than a 64-bit mask has bits.
  const char *bad[] = {
    "audio/x-raw, format={ S16LE, F32LE }, rate=8000, channels=1",
    "audio/x-raw, format=S24BE, rate=8000, channels=1",
    "audio/x-raw, format=S16LE, rate=0, channels=1",
    "audio/x-raw, format=S16LE, rate=8000, channels=0",
    "audio/x-raw, format=S16LE, rate=8000, channels=65",
    "audio/x-raw, format=S16LE, rate=8000, channels=2, channel-mask=(bitmask)0x7", /* 3 positions */
    "audio/x-raw, format=S16LE, rate=8000, channels=1, layout=diagonal",
    "video/x-raw, format=S16LE, rate=8000, channels=1",
  };
  for (const char *text : bad) {
    g_autoptr (TvxCaps) caps = tvx_caps_from_string (text);
    // The text itself has to parse. Otherwise the refusal would say nothing about the audio
    // checks.
    ASSERT_NE (caps, nullptr) << text;
    TvxAudioInfo info;
    tvx_audio_info_init (&info);
    // A marker that none of the texts contains. If it is still 7 after the refusal, the failed
    // call did not write a rate from the caps or reset the info.
    info.rate = 7;
    EXPECT_FALSE (tvx_audio_info_from_caps (&info, caps)) << text;
    EXPECT_EQ (info.rate, 7) << "info changed by " << text;
  }
}

TEST_F (AudioInfo, SetFormatRefusesRepeatedPositions)
{
  TvxAudioInfo info;
  tvx_audio_info_init (&info);
  const TvxAudioChannelPosition twice[] = { TVX_AUDIO_CHANNEL_POSITION_FRONT_LEFT,
                                            TVX_AUDIO_CHANNEL_POSITION_FRONT_LEFT };
  // Both channels claim front left, which no mask could express, since a mask has one bit per
  // position.
  EXPECT_FALSE (tvx_audio_info_set_format (&info, TVX_AUDIO_FORMAT_S16LE, 8000, 2, twice));
  // Null positions ask for the defaults, front left and front right for two channels. The same
  // info is used again, so a refused call must not stop a later one from succeeding.
  EXPECT_TRUE (tvx_audio_info_set_format (&info, TVX_AUDIO_FORMAT_S16LE, 8000, 2, nullptr));
  EXPECT_EQ (info.position[1], TVX_AUDIO_CHANNEL_POSITION_FRONT_RIGHT);
}

} // namespace
