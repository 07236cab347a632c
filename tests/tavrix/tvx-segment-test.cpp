/* Segments: clipping, running and stream time at various rates, seeks, and the inverses. */
#include <gtest/gtest.h>
#include <tvx/tvx-segment.h>
#include <tvx/tvx-structure.h>
#include <tvx/tvx-value.h>

#include <string>

namespace {

// The largest guint64 stands for an open stop, an unknown duration or position, and "no answer"
// from the conversions.
constexpr guint64 NONE = (guint64) -1;

// Builds a TIME segment whose position sits at its start. Fields without a parameter, such as
// offset, duration and flags, keep what the init gives them, so tests set those by hand
// afterwards.
TvxSegment
make_segment (guint64 start, guint64 stop, gdouble rate = 1.0, gdouble applied_rate = 1.0, guint64 base = 0,
              guint64 time = NONE)
{
  TvxSegment seg;
  tvx_segment_init (&seg, TVX_FORMAT_TIME);
  seg.start = start;
  seg.stop = stop;
  seg.rate = rate;
  seg.applied_rate = applied_rate;
  seg.base = base;
  // Passing NONE picks start, which makes stream time equal to the position at applied rate 1. A
  // segment whose time really is NONE therefore can't be built through this helper.
  seg.time = time == NONE ? start : time;
  seg.position = start;
  return seg;
}

} // namespace

TEST (TvxSegment, InitCopyAndEquality)
{
  g_autoptr (TvxSegment) seg = tvx_segment_new ();
  EXPECT_EQ (seg->format, TVX_FORMAT_UNDEFINED);
  tvx_segment_init (seg, TVX_FORMAT_TIME);
  EXPECT_EQ (seg->rate, 1.0);
  EXPECT_EQ (seg->applied_rate, 1.0);
  EXPECT_EQ (seg->start, 0u);
  EXPECT_EQ (seg->stop, NONE);
  EXPECT_EQ (seg->duration, NONE);
  EXPECT_EQ (seg->base, 0u);
  g_autoptr (TvxSegment) copy = tvx_segment_copy (seg);
  EXPECT_TRUE (tvx_segment_is_equal (seg, copy));
  // Position counts in the comparison, so two segments with the same bounds but different progress
  // are not equal.
  copy->position = 5;
  EXPECT_FALSE (tvx_segment_is_equal (seg, copy));
  // The source comes first and the destination second: copy gets its position of 0 back.
  tvx_segment_copy_into (seg, copy);
  EXPECT_TRUE (tvx_segment_is_equal (seg, copy));
  EXPECT_STREQ (g_type_name (TVX_TYPE_SEGMENT), "TvxSegment");
}

/* Clipping [start, stop] to a segment [100, 200] (or open-ended). */
struct ClipCase {
  guint64 seg_start, seg_stop, start, stop;
  bool inside;
  guint64 clip_start, clip_stop;
};

class SegmentClip : public testing::TestWithParam<ClipCase> {};

// Every row runs as its own test. The clipped bounds are checked just for rows expected to
// overlap, because a rejected range has no meaningful result.
TEST_P (SegmentClip, KeepsWhatOverlaps)
{
  const ClipCase &c = GetParam ();
  TvxSegment seg = make_segment (c.seg_start, c.seg_stop);
  // No row expects 12345, so an output that was never written shows up as a mismatch when the
  // range is inside.
  guint64 cs = 12345, ce = 12345;
  ASSERT_EQ (tvx_segment_clip (&seg, TVX_FORMAT_TIME, c.start, c.stop, &cs, &ce), c.inside);
  if (c.inside) {
    EXPECT_EQ (cs, c.clip_start);
    EXPECT_EQ (ce, c.clip_stop);
  }
}

// Stop is exclusive: 200 to 250 is out, while 199 to 250 is cut to 199 to 200. A range ending at
// start is out too, unless it has zero length there. An empty segment still accepts a range
// beginning at its single point. An unknown start stays NONE, but an unknown stop becomes the
// segment's stop, as with 150 to NONE giving 150 to 200.
INSTANTIATE_TEST_SUITE_P (
    Table, SegmentClip,
    testing::Values (ClipCase{ 100, 200, 50, 100, false, 0, 0 },       /* ends exactly at start */
                     ClipCase{ 100, 200, 100, 100, true, 100, 100 },   /* zero length at start */
                     ClipCase{ 100, 200, 200, 250, false, 0, 0 },      /* begins exactly at stop */
                     ClipCase{ 100, 200, 200, 200, false, 0, 0 },      /* zero length at stop */
                     ClipCase{ 100, 200, 199, 250, true, 199, 200 },
                     ClipCase{ 100, 200, 50, 101, true, 100, 101 },
                     ClipCase{ 100, 200, 0, 50, false, 0, 0 },
                     ClipCase{ 100, 200, 250, 300, false, 0, 0 },
                     ClipCase{ 100, 200, 120, 180, true, 120, 180 },
                     ClipCase{ 100, 200, NONE, 150, true, NONE, 150 },
                     ClipCase{ 100, 200, 150, NONE, true, 150, 200 },
                     ClipCase{ 100, 200, NONE, NONE, true, NONE, 200 },
                     ClipCase{ 100, 200, 50, NONE, true, 100, 200 },
                     ClipCase{ 100, NONE, 500, 600, true, 500, 600 },
                     ClipCase{ 100, NONE, 50, 100, false, 0, 0 },
                     ClipCase{ 100, 100, 100, 100, true, 100, 100 }, /* empty segment, empty buffer */
                     ClipCase{ 100, 100, 100, 150, true, 100, 100 }));

/* Positions in a segment [100, 500] mapped to running and stream time. */
struct TimeCase {
  const char *name;
  // Only rate changes running time and only applied_rate changes stream time in these rows, so the
  // two mappings can be checked side by side from one segment.
  gdouble rate, applied_rate;
  guint64 base, time;
  guint64 position;
  guint64 running_time, stream_time; /* NONE: outside */
};

class SegmentTime : public testing::TestWithParam<TimeCase> {};

// Each position is mapped forwards, and where an answer exists it is mapped back and must give the
// same position. Rows outside the segment skip the way back, since NONE has no position to return
// to.
TEST_P (SegmentTime, MapsPositionsAndBack)
{
  const TimeCase &c = GetParam ();
  TvxSegment seg = make_segment (100, 500, c.rate, c.applied_rate, c.base, c.time);
  EXPECT_EQ (tvx_segment_to_running_time (&seg, TVX_FORMAT_TIME, c.position), c.running_time);
  EXPECT_EQ (tvx_segment_to_stream_time (&seg, TVX_FORMAT_TIME, c.position), c.stream_time);
  if (c.running_time != NONE) {
    EXPECT_EQ (tvx_segment_position_from_running_time (&seg, TVX_FORMAT_TIME, c.running_time), c.position);
    guint64 full;
    // For a position inside the segment the full variant returns 1, meaning a value that is not
    // negative, and must agree with the plain one.
    EXPECT_EQ (tvx_segment_to_running_time_full (&seg, TVX_FORMAT_TIME, c.position, &full), 1);
    EXPECT_EQ (full, c.running_time);
  }
  if (c.stream_time != NONE) {
    EXPECT_EQ (tvx_segment_position_from_stream_time (&seg, TVX_FORMAT_TIME, c.stream_time), c.position);
  }
}

// Running time is the distance from start, or from stop in reverse, divided by the absolute rate,
// plus base. "double" gives (300 - 100) / 2 + 1000 = 1100 and "reverse_double" gives (500 - 300) /
// 2 + 10 = 110. Stream time is time plus the distance multiplied by the applied rate:
// "applied_double" gives 0 + 200 * 2 = 400. A negative applied rate measures from stop instead, so
// "applied_reverse_start" gives 500 - 100 = 400.
INSTANTIATE_TEST_SUITE_P (
    Table, SegmentTime,
    testing::Values (TimeCase{ "start", 1.0, 1.0, 0, 100, 100, 0, 100 },
                     TimeCase{ "middle", 1.0, 1.0, 0, 100, 300, 200, 300 },
                     TimeCase{ "stop", 1.0, 1.0, 0, 100, 500, 400, 500 },
                     TimeCase{ "before", 1.0, 1.0, 0, 100, 50, NONE, NONE },
                     TimeCase{ "after", 1.0, 1.0, 0, 100, 600, NONE, NONE },
                     TimeCase{ "base", 1.0, 1.0, 1000, 100, 300, 1200, 300 },
                     TimeCase{ "time", 1.0, 1.0, 0, 7000, 300, 200, 7200 },
                     TimeCase{ "double", 2.0, 1.0, 1000, 100, 300, 1100, 300 },
                     TimeCase{ "half", 0.5, 1.0, 0, 100, 300, 400, 300 },
                     TimeCase{ "reverse_stop", -1.0, 1.0, 0, 100, 500, 0, 500 },
                     TimeCase{ "reverse_middle", -1.0, 1.0, 0, 100, 300, 200, 300 },
                     TimeCase{ "reverse_start", -1.0, 1.0, 0, 100, 100, 400, 100 },
                     TimeCase{ "reverse_double", -2.0, 1.0, 10, 100, 300, 110, 300 },
                     TimeCase{ "applied_double", 1.0, 2.0, 0, 0, 300, 200, 400 },
                     TimeCase{ "applied_reverse_stop", 1.0, -1.0, 0, 0, 500, 400, 0 },
                     TimeCase{ "applied_reverse", 1.0, -1.0, 0, 0, 300, 200, 200 },
                     TimeCase{ "applied_reverse_start", 1.0, -1.0, 0, 0, 100, 0, 400 }),
    [] (const testing::TestParamInfo<TimeCase> &info) { return std::string (info.param.name); });

// The return value carries the sign and the output carries the magnitude, because the output is
// unsigned. A return of 0 means no answer at all.
TEST (TvxSegment, FullVariantsGiveSignedAnswersOutsideTheSegment)
{
  TvxSegment seg = make_segment (100, 500);
  guint64 value = 0;
  EXPECT_EQ (tvx_segment_to_running_time_full (&seg, TVX_FORMAT_TIME, 40, &value), -1);
  EXPECT_EQ (value, 60u) << "60 before running time 0";
  EXPECT_EQ (tvx_segment_to_running_time_full (&seg, TVX_FORMAT_TIME, 600, &value), 1);
  EXPECT_EQ (value, 500u) << "after stop still counts on";
  // An unknown position has no running time, so the sign is 0 and the output is set to NONE rather
  // than left at its old 500.
  EXPECT_EQ (tvx_segment_to_running_time_full (&seg, TVX_FORMAT_TIME, NONE, &value), 0);
  EXPECT_EQ (value, NONE);
  // With base 100 the position 40 lands at 100 - 60 = 40, which is no longer negative, so the sign
  // flips to 1.
  seg.base = 100;
  EXPECT_EQ (tvx_segment_to_running_time_full (&seg, TVX_FORMAT_TIME, 40, &value), 1);
  EXPECT_EQ (value, 40u) << "the base absorbs the distance";
  EXPECT_EQ (tvx_segment_position_from_running_time_full (&seg, TVX_FORMAT_TIME, 40, &value), 1);
  EXPECT_EQ (value, 40u);
  EXPECT_EQ (tvx_segment_position_from_running_time (&seg, TVX_FORMAT_TIME, 40), NONE) << "before start";
  // Start 10 at stream time 2 puts position 4 at 2 - 6 = -4. In the other direction stream time 0
  // is 2 before start, at position 8.
  seg.base = 0;
  seg.start = 10;
  seg.time = 2;
  EXPECT_EQ (tvx_segment_to_stream_time_full (&seg, TVX_FORMAT_TIME, 4, &value), -1);
  EXPECT_EQ (value, 4u) << "6 before a start at stream time 2";
  EXPECT_EQ (tvx_segment_position_from_stream_time_full (&seg, TVX_FORMAT_TIME, 0, &value), 1);
  EXPECT_EQ (value, 8u);

  /* reverse playback needs a stop, else no answer (and no abort) */
  TvxSegment open = make_segment (0, NONE, -1.0);
  // Reverse running time is measured from the end, and here neither stop nor duration is known.
  EXPECT_EQ (tvx_segment_to_running_time_full (&open, TVX_FORMAT_TIME, 10, &value), 0);
  EXPECT_EQ (tvx_segment_to_running_time (&open, TVX_FORMAT_TIME, 10), NONE);
  EXPECT_EQ (tvx_segment_position_from_running_time (&open, TVX_FORMAT_TIME, 10), NONE);
  // With the duration as the end, position 10 is 100 - 10 = 90 away from it.
  open.duration = 100;
  EXPECT_EQ (tvx_segment_to_running_time (&open, TVX_FORMAT_TIME, 10), 90u) << "the duration stands for stop";
}

/* Running time and position are inverse at every rate, over the whole segment. */
TEST (TvxSegment, PositionFromRunningTimeInvertsAtEachRate)
{
  // Bounds and steps are multiples of 250, so dividing by 2 or 0.5 leaves no remainder and the
  // round trip can be compared exactly. At rate 2, position 1250 becomes 250 / 2 + 777 = 902, and
  // (902 - 777) * 2 + 1000 leads back to 1250. Finer steps could bring in rounding.
  for (gdouble rate : { 1.0, 2.0, 0.5, -1.0, -2.0, -0.5 }) {
    TvxSegment seg = make_segment (1000, 9000, rate, 1.0, 777);
    for (guint64 pos = 1000; pos <= 9000; pos += 250) {
      guint64 rt = tvx_segment_to_running_time (&seg, TVX_FORMAT_TIME, pos);
      ASSERT_NE (rt, NONE) << rate << " " << pos;
      EXPECT_EQ (tvx_segment_position_from_running_time (&seg, TVX_FORMAT_TIME, rt), pos) << rate << " " << pos;
    }
  }
}

/* Seeks on a TIME segment of duration 1000 that has played up to 300. */
struct SeekCase {
  const char *name;
  // Rate and base describe the segment before the seek. They decide what running time had been
  // reached at position 300, which a seek without flush must preserve.
  gdouble old_rate;
  guint64 old_base;
  gdouble rate;
  guint flags;
  // SET takes the value as an absolute position, END counts from the duration of 1000, and NONE
  // keeps the bound the segment already had, ignoring the value beside it.
  TvxSeekType start_type;
  guint64 start;
  TvxSeekType stop_type;
  guint64 stop;
  /* expected */
  bool ok, update;
  // The offset is nonzero where the position is kept instead of moved to the new start or stop. It
  // shifts the origin of running time to that position.
  guint64 seg_start, seg_stop, position, base, offset, time;
  guint seg_flags;
};

class SegmentSeek : public testing::TestWithParam<SeekCase> {};

// Each row seeks from position 300, compares every resulting field, and then checks through the
// conversion functions that running time continues or restarts as the flush flag demands.
TEST_P (SegmentSeek, UpdatesTheSegment)
{
  const SeekCase &c = GetParam ();
  TvxSegment seg;
  tvx_segment_init (&seg, TVX_FORMAT_TIME);
  seg.duration = 1000;
  seg.rate = c.old_rate;
  seg.base = c.old_base;
  // A segment played in reverse needs a known end, or its old running time could not be worked out
  // below.
  seg.stop = c.old_rate < 0 ? 1000 : NONE;
  seg.position = 300;
  // The snapshot serves twice: a refused seek must leave the segment equal to it, and a seek
  // without flush takes its old running time from it.
  TvxSegment before = seg;
  // Starting from the opposite of the expected answer catches a call that succeeds without writing
  // update.
  gboolean update = !c.update;
  ASSERT_EQ (tvx_segment_do_seek (&seg, c.rate, TVX_FORMAT_TIME, (TvxSeekFlags) c.flags, c.start_type, c.start,
                                  c.stop_type, c.stop, &update),
             c.ok);
  if (!c.ok) {
    EXPECT_TRUE (tvx_segment_is_equal (&seg, &before)) << "a refused seek leaves the segment alone";
    return;
  }
  // Update tells whether the position moved, not whether the segment changed: "start_unchanged"
  // sets a new stop and still expects false.
  EXPECT_EQ ((bool) update, c.update);
  EXPECT_EQ (seg.rate, c.rate);
  EXPECT_EQ (seg.applied_rate, 1.0);
  EXPECT_EQ (seg.start, c.seg_start);
  EXPECT_EQ (seg.stop, c.seg_stop);
  EXPECT_EQ (seg.position, c.position);
  EXPECT_EQ (seg.base, c.base);
  EXPECT_EQ (seg.offset, c.offset);
  EXPECT_EQ (seg.time, c.time);
  EXPECT_EQ ((guint) seg.flags, c.seg_flags);
  if (!(c.flags & TVX_SEEK_FLAG_FLUSH)) {
    /* running time goes on where it was: the new position starts at the old position's */
    guint64 then = tvx_segment_to_running_time (&before, TVX_FORMAT_TIME, 300);
    EXPECT_EQ (tvx_segment_to_running_time (&seg, TVX_FORMAT_TIME, seg.position), then);
  } else {
    // A flush drops the old base, even the 50 of the first row, so the position after the seek is
    // at running time 0.
    EXPECT_EQ (tvx_segment_to_running_time (&seg, TVX_FORMAT_TIME, seg.position), 0u);
  }
}

// These are plain guint like the flags field, so rows can combine them. The call casts the result
// back to TvxSeekFlags.
constexpr guint FLUSH = TVX_SEEK_FLAG_FLUSH;
constexpr guint ACCURATE = TVX_SEEK_FLAG_ACCURATE;
// Seek values are unsigned, so a negative distance from the end travels as its two's complement
// bit pattern.
constexpr guint64 MINUS_100 = (guint64) (gint64) -100;

// Without flush the old running time becomes the base: "non_flush_base_rate2" gives 300 / 2 + 100
// = 250, and "reverse_non_flush" gives 1000 - 300 = 700. Kept positions go into the offset: 300 -
// 0 = 300 for "start_unchanged", and 1000 - 300 = 700 for "reverse_keeps_position", which uses the
// duration as its open stop. Bounds are clamped to the range from 0 to the duration, so 2000
// becomes 1000 and 1000 - 5000 becomes 0. A start after stop is refused.
INSTANTIATE_TEST_SUITE_P (
    Table, SegmentSeek,
    testing::Values (
        SeekCase{ "flush", 1.0, 50, 1.0, FLUSH, TVX_SEEK_TYPE_SET, 200, TVX_SEEK_TYPE_SET, 600, true, true, 200, 600,
                  200, 0, 0, 200, TVX_SEGMENT_FLAG_RESET },
        SeekCase{ "flush_accurate", 1.0, 0, 1.0, FLUSH | ACCURATE, TVX_SEEK_TYPE_SET, 250, TVX_SEEK_TYPE_NONE, 0, true,
                  true, 250, NONE, 250, 0, 0, 250, TVX_SEGMENT_FLAG_RESET },
        SeekCase{ "non_flush", 1.0, 0, 1.0, 0, TVX_SEEK_TYPE_SET, 500, TVX_SEEK_TYPE_NONE, 0, true, true, 500, NONE,
                  500, 300, 0, 500, TVX_SEGMENT_FLAG_NONE },
        SeekCase{ "non_flush_base_rate2", 2.0, 100, 1.0, 0, TVX_SEEK_TYPE_SET, 0, TVX_SEEK_TYPE_NONE, 0, true, true, 0,
                  NONE, 0, 250, 0, 0, TVX_SEGMENT_FLAG_NONE },
        SeekCase{ "same_position", 1.0, 0, 1.0, FLUSH, TVX_SEEK_TYPE_SET, 300, TVX_SEEK_TYPE_NONE, 0, true, false,
                  300, NONE, 300, 0, 0, 300, TVX_SEGMENT_FLAG_RESET },
        SeekCase{ "start_unchanged", 1.0, 0, 1.0, FLUSH, TVX_SEEK_TYPE_NONE, 0, TVX_SEEK_TYPE_SET, 800, true, false, 0,
                  800, 300, 0, 300, 0, TVX_SEGMENT_FLAG_RESET },
        SeekCase{ "reverse_flush", 1.0, 0, -1.0, FLUSH, TVX_SEEK_TYPE_SET, 200, TVX_SEEK_TYPE_SET, 600, true, true, 200,
                  600, 600, 0, 0, 200, TVX_SEGMENT_FLAG_RESET },
        SeekCase{ "reverse_to_duration", 1.0, 0, -1.0, FLUSH, TVX_SEEK_TYPE_SET, 200, TVX_SEEK_TYPE_SET, NONE, true, true,
                  200, NONE, 1000, 0, 0, 200, TVX_SEGMENT_FLAG_RESET },
        /* no new stop: the position stays where it was */
        SeekCase{ "reverse_keeps_position", 1.0, 0, -1.0, FLUSH, TVX_SEEK_TYPE_SET, 200, TVX_SEEK_TYPE_NONE, 0, true,
                  false, 200, NONE, 300, 0, 700, 200, TVX_SEGMENT_FLAG_RESET },
        SeekCase{ "reverse_non_flush", -1.0, 0, -1.0, 0, TVX_SEEK_TYPE_SET, 0, TVX_SEEK_TYPE_SET, 200, true, true, 0,
                  200, 200, 700, 0, 0, TVX_SEGMENT_FLAG_NONE },
        SeekCase{ "from_end", 1.0, 0, 1.0, FLUSH, TVX_SEEK_TYPE_END, MINUS_100, TVX_SEEK_TYPE_END, 0, true, true, 900,
                  1000, 900, 0, 0, 900, TVX_SEGMENT_FLAG_RESET },
        SeekCase{ "from_end_too_far", 1.0, 0, 1.0, FLUSH, TVX_SEEK_TYPE_END, (guint64) (gint64) -5000,
                  TVX_SEEK_TYPE_NONE, 0, true, true, 0, NONE, 0, 0, 0, 0, TVX_SEGMENT_FLAG_RESET },
        SeekCase{ "past_duration", 1.0, 0, 1.0, FLUSH, TVX_SEEK_TYPE_SET, 2000, TVX_SEEK_TYPE_SET, 3000, true, true,
                  1000, 1000, 1000, 0, 0, 1000, TVX_SEGMENT_FLAG_RESET },
        SeekCase{ "flags", 1.0, 0, 4.0,
                  FLUSH | TVX_SEEK_FLAG_SEGMENT | TVX_SEEK_FLAG_TRICKMODE | TVX_SEEK_FLAG_TRICKMODE_KEY_UNITS |
                      TVX_SEEK_FLAG_TRICKMODE_NO_AUDIO | TVX_SEEK_FLAG_SNAP_NEAREST,
                  TVX_SEEK_TYPE_SET, 100, TVX_SEEK_TYPE_NONE, 0, true, true, 100, NONE, 100, 0, 0, 100,
                  TVX_SEGMENT_FLAG_RESET | TVX_SEGMENT_FLAG_SEGMENT | TVX_SEGMENT_FLAG_TRICKMODE |
                      TVX_SEGMENT_FLAG_TRICKMODE_KEY_UNITS | TVX_SEGMENT_FLAG_TRICKMODE_NO_AUDIO },
        SeekCase{ "start_after_stop", 1.0, 0, 1.0, FLUSH, TVX_SEEK_TYPE_SET, 700, TVX_SEEK_TYPE_SET, 300, false, false,
                  0, 0, 0, 0, 0, 0, 0 }),
    [] (const testing::TestParamInfo<SeekCase> &info) { return std::string (info.param.name); });

TEST (TvxSegment, OffsetRunningTimeMovesBaseThenTheOrigin)
{
  TvxSegment seg = make_segment (100, NONE);
  EXPECT_TRUE (tvx_segment_offset_running_time (&seg, TVX_FORMAT_TIME, 50));
  EXPECT_EQ (seg.base, 50u);
  EXPECT_EQ (tvx_segment_to_running_time (&seg, TVX_FORMAT_TIME, 100), 50u);
  // The base can't go below 0, so it gives up its 50 and the remaining 30 goes into the offset.
  // Running time 0 then lies at 100 + 30 = 130.
  EXPECT_TRUE (tvx_segment_offset_running_time (&seg, TVX_FORMAT_TIME, -80));
  EXPECT_EQ (seg.base, 0u);
  EXPECT_EQ (seg.offset, 30u);
  EXPECT_EQ (tvx_segment_to_running_time (&seg, TVX_FORMAT_TIME, 130), 0u);
  EXPECT_EQ (tvx_segment_position_from_running_time (&seg, TVX_FORMAT_TIME, 0), 130u);

  /* in reverse the origin moves back from stop */
  TvxSegment rev = make_segment (0, 1000, -1.0);
  EXPECT_TRUE (tvx_segment_offset_running_time (&rev, TVX_FORMAT_TIME, -200));
  EXPECT_EQ (rev.offset, 200u);
  // The origin is now 1000 - 200 = 800, so position 300 is 500 into playback.
  EXPECT_EQ (tvx_segment_to_running_time (&rev, TVX_FORMAT_TIME, 800), 0u);
  EXPECT_EQ (tvx_segment_to_running_time (&rev, TVX_FORMAT_TIME, 300), 500u);

  // There is no base to take from and the segment is only 100 long, so an offset of 500 can't fit.
  TvxSegment small = make_segment (0, 100);
  EXPECT_FALSE (tvx_segment_offset_running_time (&small, TVX_FORMAT_TIME, -500)) << "beyond stop";
}

TEST (TvxSegment, SetRunningTimeMakesItTheStart)
{
  TvxSegment seg = make_segment (0, NONE);
  seg.base = 100;
  // Running time 600 less the base of 100 is position 500, which becomes the start. Time moves
  // along with it to keep stream time unchanged, and the base becomes 600 so that the new start
  // keeps its running time.
  ASSERT_TRUE (tvx_segment_set_running_time (&seg, TVX_FORMAT_TIME, 600));
  EXPECT_EQ (seg.start, 500u);
  EXPECT_EQ (seg.time, 500u);
  EXPECT_EQ (seg.base, 600u);
  EXPECT_EQ (tvx_segment_to_running_time (&seg, TVX_FORMAT_TIME, 500), 600u);
  EXPECT_EQ (tvx_segment_to_running_time (&seg, TVX_FORMAT_TIME, 400), NONE) << "now before the segment";

  TvxSegment off = make_segment (0, NONE);
  off.offset = 50;
  // The offset counts when the position is looked up: 100 + 50 = 150. If it also stayed in force
  // afterwards, running time at the new start would no longer be 100.
  ASSERT_TRUE (tvx_segment_set_running_time (&off, TVX_FORMAT_TIME, 100));
  EXPECT_EQ (off.start, 150u);
  EXPECT_EQ (tvx_segment_to_running_time (&off, TVX_FORMAT_TIME, 150), 100u) << "the old offset is used up";

  TvxSegment rev = make_segment (0, 1000, -1.0);
  // Reverse playback begins at stop, so that bound moves instead: 1000 - 300 = 700.
  ASSERT_TRUE (tvx_segment_set_running_time (&rev, TVX_FORMAT_TIME, 300));
  EXPECT_EQ (rev.stop, 700u);
  EXPECT_EQ (tvx_segment_to_running_time (&rev, TVX_FORMAT_TIME, 700), 300u);

  TvxSegment short_seg = make_segment (0, 100);
  // Running time 500 would be position 500, past the stop at 100.
  EXPECT_FALSE (tvx_segment_set_running_time (&short_seg, TVX_FORMAT_TIME, 500));
}

TEST (TvxSegment, ValueTextRoundTrips)
{
  // Nearly every field differs from its initial value, so one lost in the text would break the
  // equality check after parsing.
  TvxSegment seg = make_segment (100, 500, -2.0, 0.5, 7);
  seg.flags = (TvxSegmentFlags) (TVX_SEGMENT_FLAG_RESET | TVX_SEGMENT_FLAG_SEGMENT);
  seg.duration = 900;
  GValue v = G_VALUE_INIT;
  g_value_init (&v, TVX_TYPE_SEGMENT);
  // GValue keeps its own copy of a boxed value, so later changes to seg would not reach v.
  g_value_set_boxed (&v, &seg);
  g_autofree char *text = tvx_value_serialize (&v);
  EXPECT_STREQ (text, "segment, flags=(TvxSegmentFlags)reset+segment, rate=(double)-2, applied-rate=(double)0.5, "
                      "format=(TvxFormat)time, base=(uint64)7, offset=(uint64)0, start=(uint64)100, "
                      "stop=(uint64)500, time=(uint64)100, position=(uint64)100, duration=(uint64)900;");
  GValue back = G_VALUE_INIT;
  g_value_init (&back, TVX_TYPE_SEGMENT);
  ASSERT_TRUE (tvx_value_deserialize (&back, text));
  EXPECT_TRUE (tvx_segment_is_equal (&seg, static_cast<TvxSegment *> (g_value_get_boxed (&back))));
  EXPECT_EQ (tvx_value_compare (&v, &back), TVX_VALUE_EQUAL);
  // The boxed pointer refers to the copy inside back, so this edits back alone. Segments are
  // either equal or unordered, as none counts as less than another.
  static_cast<TvxSegment *> (g_value_get_boxed (&back))->position = 101;
  EXPECT_EQ (tvx_value_compare (&v, &back), TVX_VALUE_UNORDERED);
  g_value_unset (&back);

  /* inside a structure, and with fields left out or untyped */
  g_autoptr (TvxStructure) s = tvx_structure_new ("holder", "seg", TVX_TYPE_SEGMENT, &seg, nullptr);
  // The segment's text contains commas and a semicolon of its own, so it has to survive being
  // nested within the text of the holder.
  g_autofree char *outer = tvx_structure_to_string (s);
  g_autoptr (TvxStructure) parsed = tvx_structure_new_from_string (outer);
  ASSERT_NE (parsed, nullptr) << outer;
  EXPECT_TRUE (tvx_structure_is_equal (s, parsed));
  // Fields left out take their initial values, which is why stop is NONE below, and untyped
  // numbers are converted to the type of the field: start to an unsigned integer and rate to a
  // double.
  g_autoptr (TvxStructure) brief =
      tvx_structure_new_from_string ("holder, seg=(segment)\"segment, format=(TvxFormat)bytes, start=10, rate=2\";");
  ASSERT_NE (brief, nullptr);
  // The pointer is borrowed from brief and is valid only while that structure lives unchanged.
  auto *got = static_cast<const TvxSegment *> (g_value_get_boxed (tvx_structure_get_value (brief, "seg")));
  EXPECT_EQ (got->format, TVX_FORMAT_BYTES);
  EXPECT_EQ (got->start, 10u);
  EXPECT_EQ (got->rate, 2.0);
  EXPECT_EQ (got->stop, NONE);

  // These fail for different reasons: a wrong structure name, a rate of 0 that running time could
  // not be divided by, a string where a number belongs, and text that does not parse.
  for (const char *bad : { "other, start=(uint64)1;", "segment, rate=(double)0;", "segment, start=(string)x;",
                           "not a structure" }) {
    GValue out = G_VALUE_INIT;
    g_value_init (&out, TVX_TYPE_SEGMENT);
    EXPECT_FALSE (tvx_value_deserialize (&out, bad)) << bad;
    // The value was initialised before the failed parse, so it must be unset whatever the outcome.
    g_value_unset (&out);
  }
  g_value_unset (&v);
}
