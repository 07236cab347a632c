/* TvxVideoInfo: caps round trips, plane layouts of each format, caps that must
 * be refused (unfixed, unknown, absurd sizes), format names. */
#include <gtest/gtest.h>
#include <tvx/tvx-init.h>
#include <tvx/video/tvx-video-info.h>

namespace {

// Checks how raw video caps turn into a TvxVideoInfo and back, and the strides, offsets and frame
// sizes worked out on the way. A table-driven fixture sends each row through parsing, printing and
// parsing again, while the plain fixture covers plane layout, refused caps and format names. Each
// info is initialised before it is filled. The tests share no state except the library
// initialisation done in each fixture's suite setup.
class VideoInfo : public testing::Test {
protected:
  static void SetUpTestSuite () { tvx_init (nullptr, nullptr); }
};

// The printed text is longer than the input because to_caps writes defaults out: a missing
// pixel-aspect-ratio becomes 1/1 and a missing framerate 0/1. The interlace mode is printed just
// for the row that sets it.
struct RoundTripCase {
  const char *caps;    /* read from */
  const char *printed; /* what to_caps gives */
  // Bytes of one whole frame, row padding included.
  gsize size;
};

// TEST_P needs a TestWithParam fixture, so this one stands apart from VideoInfo and repeats
// tvx_init; either suite can then run alone under a test filter.
class VideoInfoRoundTrip : public testing::TestWithParam<RoundTripCase> {
protected:
  static void SetUpTestSuite () { tvx_init (nullptr, nullptr); }
};

TEST_P (VideoInfoRoundTrip, CapsToInfoAndBack)
{
  const RoundTripCase &c = GetParam ();
  g_autoptr (TvxCaps) caps = tvx_caps_from_string (c.caps);
  ASSERT_NE (caps, nullptr);
  TvxVideoInfo info;
  tvx_video_info_init (&info);
  ASSERT_TRUE (tvx_video_info_from_caps (&info, caps));
  EXPECT_EQ (info.size, c.size);
  g_autoptr (TvxCaps) out = tvx_video_info_to_caps (&info);
  g_autofree char *text = tvx_caps_to_string (out);
  // An exact text match, so field order and the printed type names are part of what is checked.
  EXPECT_STREQ (text, c.printed);
  TvxVideoInfo again;
  tvx_video_info_init (&again);
  // Parsing the printed caps shows that the defaults written out mean the same as the fields left
  // out of the input.
  ASSERT_TRUE (tvx_video_info_from_caps (&again, out));
  EXPECT_TRUE (tvx_video_info_is_equal (&info, &again));
}

// Sizes are written as stride times rows, summed over the planes. For I420 at 5x3, luma rows pad
// from 5 to 8 bytes, giving 8 * 3 = 24; chroma is 3x2 with rows padded to 4, giving 8 for each of
// two planes, 40 in all. RGB at width 3 needs 9 bytes and pads to 12, while RGBA at width 7 needs
// 28 and gets no padding.
INSTANTIATE_TEST_SUITE_P (
    Table, VideoInfoRoundTrip,
    testing::Values (
        RoundTripCase{ "video/x-raw, format=I420, width=320, height=240, framerate=30/1",
                       "video/x-raw, format=(string)I420, width=(int)320, height=(int)240, "
                       "pixel-aspect-ratio=(fraction)1/1, framerate=(fraction)30/1",
                       320 * 240 * 3 / 2 },
        /* odd sizes: chroma rounds up, rows pad to 4 bytes */
        RoundTripCase{ "video/x-raw, format=I420, width=5, height=3",
                       "video/x-raw, format=(string)I420, width=(int)5, height=(int)3, "
                       "pixel-aspect-ratio=(fraction)1/1, framerate=(fraction)0/1",
                       8 * 3 + 4 * 2 * 2 },
        RoundTripCase{ "video/x-raw, format=RGB, width=3, height=2, pixel-aspect-ratio=4/3, framerate=25/2",
                       "video/x-raw, format=(string)RGB, width=(int)3, height=(int)2, "
                       "pixel-aspect-ratio=(fraction)4/3, framerate=(fraction)25/2",
                       12 * 2 },
        RoundTripCase{ "video/x-raw, format=RGBA, width=7, height=2, interlace-mode=interleaved",
                       "video/x-raw, format=(string)RGBA, width=(int)7, height=(int)2, "
                       "interlace-mode=(string)interleaved, pixel-aspect-ratio=(fraction)1/1, framerate=(fraction)0/1",
                       7 * 4 * 2 },
        RoundTripCase{ "video/x-raw, format=GRAY8, width=6, height=1, framerate=30000/1001",
                       "video/x-raw, format=(string)GRAY8, width=(int)6, height=(int)1, "
                       "pixel-aspect-ratio=(fraction)1/1, framerate=(fraction)30000/1001",
                       8 },
        RoundTripCase{ "video/x-raw, format=NV12, width=4, height=4",
                       "video/x-raw, format=(string)NV12, width=(int)4, height=(int)4, "
                       "pixel-aspect-ratio=(fraction)1/1, framerate=(fraction)0/1",
                       16 + 8 },
        RoundTripCase{ "video/x-raw, format=YUY2, width=3, height=2",
                       "video/x-raw, format=(string)YUY2, width=(int)3, height=(int)2, "
                       "pixel-aspect-ratio=(fraction)1/1, framerate=(fraction)0/1",
                       8 * 2 },
        RoundTripCase{ "video/x-raw, format=BGRA, width=1, height=1",
                       "video/x-raw, format=(string)BGRA, width=(int)1, height=(int)1, "
                       "pixel-aspect-ratio=(fraction)1/1, framerate=(fraction)0/1",
                       4 }));

// Width 6 pads to a luma stride of 8, and 8 * 4 rows puts the second plane at 32. Chroma is 3
// wide, padded to 4, with 2 rows, so each chroma plane takes 8 bytes: the third starts at 40 and
// the frame ends at 48.
TEST_F (VideoInfo, I420PlanesFollowEachOther)
{
  TvxVideoInfo info;
  tvx_video_info_init (&info);
  ASSERT_TRUE (tvx_video_info_set_format (&info, TVX_VIDEO_FORMAT_I420, 6, 4));
  ASSERT_EQ (info.n_planes, 3u);
  EXPECT_EQ (info.stride[0], 8);
  EXPECT_EQ (info.stride[1], 4);
  EXPECT_EQ (info.stride[2], 4);
  EXPECT_EQ (info.offset[0], 0u);
  EXPECT_EQ (info.offset[1], 32u);
  EXPECT_EQ (info.offset[2], 32u + 8u);
  EXPECT_EQ (info.size, 48u);
}

TEST_F (VideoInfo, RefusesUnusableCaps)
{
  // Each row has a single defect, so a failure points at the check that let it through.
  const char *bad[] = {
    "video/x-raw, format={ I420, RGB }, width=2, height=2", /* not fixed */
    "video/x-raw, format=XYZ, width=2, height=2",
    "video/x-raw, width=2, height=2",
    "video/x-raw, format=I420, width=0, height=2",
    "video/x-raw, format=I420, width=-4, height=2",
    "video/x-raw, format=RGBA, width=2147483647, height=2147483647", /* size would wrap */
    "video/x-raw, format=I420, width=2, height=2, framerate=(string)fast",
    "video/x-raw, format=I420, width=2, height=2, interlace-mode=sideways",
    "audio/x-raw, format=I420, width=2, height=2",
  };
  for (const char *text : bad) {
    g_autoptr (TvxCaps) caps = tvx_caps_from_string (text);
    // The text itself must parse as caps; otherwise the refusal below would not come from the
    // video info code.
    ASSERT_NE (caps, nullptr) << text;
    TvxVideoInfo info;
    tvx_video_info_init (&info);
    // A marker that no row uses as its width. It shows that a refused parse leaves the width
    // alone, even where the bad field, such as the framerate, stands beside a valid width.
    info.width = 99;
    EXPECT_FALSE (tvx_video_info_from_caps (&info, caps)) << text;
    EXPECT_EQ (info.width, 99) << "info changed by " << text;
  }
}

TEST_F (VideoInfo, FormatNames)
{
  for (TvxVideoFormat f : { TVX_VIDEO_FORMAT_I420, TVX_VIDEO_FORMAT_RGB, TVX_VIDEO_FORMAT_RGBA, TVX_VIDEO_FORMAT_BGRA,
                            TVX_VIDEO_FORMAT_GRAY8, TVX_VIDEO_FORMAT_NV12, TVX_VIDEO_FORMAT_YUY2 })
    EXPECT_EQ (tvx_video_format_from_string (tvx_video_format_to_string (f)), f);
  // Names match by exact case.
  EXPECT_EQ (tvx_video_format_from_string ("i420"), TVX_VIDEO_FORMAT_UNKNOWN);
  // The unknown format has no name, so callers must be ready for a null pointer before using the
  // result as a string.
  EXPECT_EQ (tvx_video_format_to_string (TVX_VIDEO_FORMAT_UNKNOWN), nullptr);
}

} // namespace
