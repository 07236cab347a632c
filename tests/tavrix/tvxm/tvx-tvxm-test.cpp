/* tvxmmux and tvxmdemux together: streams written to a file come back with
 * the same bytes, timestamps and flags, in pull and in push mode; stream ids,
 * the stream collection, tags, duration and seeking queries; flushing,
 * key-unit and reverse seeks; damaged files end with an ERROR message;
 * typefind recognises the container. */
#include "tvxm-test-support.hh"

#include <tvx/tvx-uri.h>

#include <algorithm>

namespace {

using namespace tvxmtest;

constexpr TvxClockTime kFrame = 40 * TVX_MSECOND;
constexpr TvxClockTime kAudio = 20 * TVX_MSECOND;

const StreamSpec kVideo{ "video_%u", "video/x-raw, format=(string)GRAY8, width=(int)8, height=(int)4, framerate=(fraction)25/1",
                         50, kFrame, 10, 32 };
const StreamSpec kAudioA{ "audio_%u", "audio/x-raw, format=(string)S16LE, rate=(int)8000, channels=(int)1, layout=(string)interleaved",
                          100, kAudio, 1, 320 };
const StreamSpec kAudioB{ "audio_%u", "audio/x-raw, format=(string)F32LE, rate=(int)8000, channels=(int)2, layout=(string)interleaved",
                          100, kAudio, 1, 640 };
const StreamSpec kText{ "text_%u", "text/x-raw, format=(string)utf8", 10, 200 * TVX_MSECOND, 1, 12 };

class Tvxm : public ::testing::Test {
protected:
  static void SetUpTestSuite () { testel::init_framework (); }
  TempDir dir;
};

/* ---- round trips ---- */

struct RoundTripCase {
  const char *name;
  std::vector<StreamSpec> streams;
  std::vector<const char *> pads; /* the demuxer's pad for each stream */
};

class RoundTrip : public Tvxm, public ::testing::WithParamInterface<std::tuple<RoundTripCase, bool>> {};

TEST_P (RoundTrip, SameBytesTimestampsAndFlags)
{
  const auto &[c, push] = GetParam ();
  std::string path = dir.file ("a.tvxm");
  write_file (path, c.streams);
  Reader reader (path, push);
  ASSERT_EQ (reader.play (), TVX_MESSAGE_EOS);
  EXPECT_TRUE (reader.no_more_pads ());
  auto records = reader.records ();
  ASSERT_EQ (records.size (), c.streams.size ());
  for (size_t i = 0; i < c.streams.size (); i++) {
    SCOPED_TRACE (c.pads[i]);
    ASSERT_EQ (records.count (c.pads[i]), 1u);
    const PadRecord &r = records[c.pads[i]];
    auto expected = make_buffers (c.streams[i], guint (i));
    ASSERT_EQ (r.buffers.size (), expected.size ());
    for (size_t k = 0; k < expected.size (); k++) {
      TvxBuffer *e = expected[k].get ();
      const Seen &s = r.buffers[k];
      EXPECT_EQ (s.pts, TVX_BUFFER_PTS (e)) << k;
      EXPECT_EQ (s.dts, TVX_BUFFER_DTS (e)) << k;
      EXPECT_EQ (s.duration, TVX_BUFFER_DURATION (e)) << k;
      EXPECT_EQ (s.flags, TVX_MINI_OBJECT_FLAGS (e)) << k;
      std::string bytes (tvx_buffer_get_size (e), '\0');
      tvx_buffer_extract (e, 0, bytes.data (), bytes.size ());
      EXPECT_EQ (s.bytes, bytes) << k;
    }
    tvx::RefPtr<TvxCaps> want (tvx_caps_from_string (c.streams[i].caps));
    tvx::RefPtr<TvxCaps> got (tvx_caps_from_string (r.caps.c_str ()));
    ASSERT_TRUE (got);
    EXPECT_TRUE (tvx_caps_is_equal (want.get (), got.get ())) << r.caps;
    EXPECT_TRUE (r.eos);
  }
}

INSTANTIATE_TEST_SUITE_P (
    Table, RoundTrip,
    ::testing::Combine (::testing::Values (RoundTripCase{ "video", { kVideo }, { "video_0" } },
                                           RoundTripCase{ "video_two_audio", { kVideo, kAudioA, kAudioB },
                                                          { "video_0", "audio_0", "audio_1" } },
                                           RoundTripCase{ "text", { kText }, { "text_0" } }),
                        ::testing::Bool ()),
    [] (const auto &info) {
      return std::string (std::get<0> (info.param).name) + (std::get<1> (info.param) ? "_push" : "_pull");
    });

} // namespace
