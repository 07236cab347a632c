/* Video metas: regions of interest with ids and parameters, time codes with
 * their text and validity, and both surviving a buffer copy. */
#include <gtest/gtest.h>
#include <tvx/tvx-init.h>
#include <tvx/video/tvx-video-meta.h>

namespace {

// Checks that video metas attached to a buffer keep their contents and are carried over by
// tvx_buffer_copy. One test adds two linked regions to a buffer and reads them back from the copy
// by id. The other runs a table of time codes: each row is initialised on the stack, offered to a
// buffer as a meta, then either refused or compared as text, as a frame count and again through a
// copy. Both fixtures start the library once per suite, before a buffer is made.
class VideoMeta : public testing::Test {
protected:
  static void SetUpTestSuite () { tvx_init (nullptr, nullptr); }
};

TEST_F (VideoMeta, RegionsOfInterestKeepIdsAndParamsAcrossCopies)
{
  g_autoptr (TvxBuffer) buf = tvx_buffer_new_allocate (nullptr, 16, nullptr);
  TvxVideoRegionOfInterestMeta *face = tvx_buffer_add_video_region_of_interest_meta (buf, "face", 1, 2, 3, 4);
  TvxVideoRegionOfInterestMeta *eye = tvx_buffer_add_video_region_of_interest_meta (buf, "eye", 2, 2, 1, 1);
  ASSERT_NE (face, nullptr);
  ASSERT_NE (eye, nullptr);
  // Ids count up from 0 in the order the regions are added to the buffer, and a region starts
  // without a parent, shown as -1.
  EXPECT_EQ (face->id, 0);
  EXPECT_EQ (eye->id, 1);
  EXPECT_EQ (face->parent_id, -1);
  // The link between regions is a plain id, not a pointer, so it still holds in a copy, where the
  // regions are other objects.
  eye->parent_id = face->id;
  tvx_video_region_of_interest_meta_add_param (eye, tvx_structure_new ("detection", "confidence", G_TYPE_DOUBLE,
                                                                       0.5, nullptr));
  EXPECT_TRUE (tvx_meta_api_type_is_registered (TVX_VIDEO_REGION_OF_INTEREST_META_API_TYPE));

  g_autoptr (TvxBuffer) copy = tvx_buffer_copy (buf);
  TvxVideoRegionOfInterestMeta *c = tvx_buffer_get_video_region_of_interest_meta_id (copy, 1);
  ASSERT_NE (c, nullptr);
  EXPECT_STREQ (g_quark_to_string (c->roi_type), "eye");
  EXPECT_EQ (c->parent_id, 0);
  EXPECT_EQ (c->x, 2u);
  TvxStructure *p = tvx_video_region_of_interest_meta_get_param (c, "detection");
  ASSERT_NE (p, nullptr);
  EXPECT_NE (p, tvx_video_region_of_interest_meta_get_param (eye, "detection")); /* a copy, not shared */
  EXPECT_EQ (tvx_video_region_of_interest_meta_get_param (c, "other"), nullptr);
  // With two regions on the buffer, the lookup without an id gives the one with id 0.
  EXPECT_EQ (tvx_buffer_get_video_region_of_interest_meta (copy)->id, 0);
}

struct TimeCodeCase {
  guint fps_n, fps_d;
  TvxVideoTimeCodeFlags flags;
  guint h, m, s, f;
  const char *text; /* nullptr: not valid */
  guint64 frames;
};

class TimeCode : public testing::TestWithParam<TimeCodeCase> {
protected:
  static void SetUpTestSuite () { tvx_init (nullptr, nullptr); }
};

TEST_P (TimeCode, TextFramesAndValidity)
{
  const TimeCodeCase &c = GetParam ();
  TvxVideoTimeCode tc;
  tvx_video_time_code_init (&tc, c.fps_n, c.fps_d, nullptr, c.flags, c.h, c.m, c.s, c.f, 0);
  g_autoptr (TvxBuffer) buf = tvx_buffer_new ();
  TvxVideoTimeCodeMeta *meta = tvx_buffer_add_video_time_code_meta (buf, &tc);
  // An invalid time code is refused when the meta is added, so those rows stop here and their
  // frame count is not looked at.
  if (!c.text) {
    EXPECT_FALSE (tvx_video_time_code_is_valid (&tc));
    EXPECT_EQ (meta, nullptr);
  } else {
    ASSERT_NE (meta, nullptr);
    g_autofree char *text = tvx_video_time_code_to_string (&meta->tc);
    EXPECT_STREQ (text, c.text);
    EXPECT_EQ (tvx_video_time_code_frames_since_daily_jam (&meta->tc), c.frames);
    g_autoptr (TvxBuffer) copy = tvx_buffer_copy (buf);
    TvxVideoTimeCodeMeta *cm = tvx_buffer_get_video_time_code_meta (copy);
    ASSERT_NE (cm, nullptr);
    EXPECT_EQ (cm->tc.frames, c.f);
  }
  tvx_video_time_code_clear (&tc);
}

// The first row is 3723 seconds at 25 frames plus 4, so 93079. Drop-frame skips labels 00 and 01
// in each minute not divisible by ten: 00:01:00;02 is 1802 - 2 = 1800, and ten minutes are 18000 -
// 9 * 2 = 17982.
INSTANTIATE_TEST_SUITE_P (
    Table, TimeCode,
    testing::Values (TimeCodeCase{ 25, 1, TVX_VIDEO_TIME_CODE_FLAGS_NONE, 1, 2, 3, 4, "01:02:03:04",
                                   ((62 * 60) + 3) * 25 + 4 },
                     TimeCodeCase{ 30000, 1001, TVX_VIDEO_TIME_CODE_FLAGS_DROP_FRAME, 0, 1, 0, 2, "00:01:00;02",
                                   1800 },
                     TimeCodeCase{ 30000, 1001, TVX_VIDEO_TIME_CODE_FLAGS_DROP_FRAME, 0, 10, 0, 0, "00:10:00;00",
                                   17982 },
                     /* the dropped labels do not exist */
                     TimeCodeCase{ 30000, 1001, TVX_VIDEO_TIME_CODE_FLAGS_DROP_FRAME, 0, 1, 0, 0, nullptr, 0 },
                     TimeCodeCase{ 25, 1, TVX_VIDEO_TIME_CODE_FLAGS_DROP_FRAME, 0, 0, 0, 0, nullptr, 0 },
                     TimeCodeCase{ 25, 1, TVX_VIDEO_TIME_CODE_FLAGS_NONE, 0, 0, 0, 25, nullptr, 0 },
                     TimeCodeCase{ 0, 1, TVX_VIDEO_TIME_CODE_FLAGS_NONE, 0, 0, 0, 0, nullptr, 0 }));

} // namespace
