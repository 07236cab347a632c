/* TvxSegment: the part of a stream being played, at which rate, and how its
 * positions map onto running time (for syncing) and stream time (for display). */
#pragma once

#include <tvx/tvx-types.h>

G_BEGIN_DECLS

typedef struct _TvxSegment TvxSegment;

#define TVX_TYPE_SEGMENT (tvx_segment_get_type ())

/* Positions are in format; -1 (all bits set) is none. Read and write the fields
 * directly. */
struct _TvxSegment {
  TvxSegmentFlags flags;

  gdouble rate;         /* playback rate; negative for reverse */
  gdouble applied_rate; /* rate already applied to the data upstream */

  TvxFormat format;
  guint64 base;   /* running time of the segment's first position */
  guint64 offset; /* how far into the segment running time 0 (after base) lies */
  guint64 start;
  guint64 stop;
  guint64 time; /* stream time of start */

  guint64 position;
  guint64 duration;

  gpointer _tvx_reserved[4];
};

TVX_API GType tvx_segment_get_type (void);

/* (transfer full) a segment initialised to TVX_FORMAT_UNDEFINED */
TVX_API TvxSegment *tvx_segment_new (void) TVX_NOEXCEPT;
TVX_API TvxSegment *tvx_segment_copy (const TvxSegment *segment) TVX_NOEXCEPT;
TVX_API void tvx_segment_free (TvxSegment *segment) TVX_NOEXCEPT;
/* rate 1, start 0, stop none, time 0, base 0, offset 0, position 0, duration none */
TVX_API void tvx_segment_init (TvxSegment *segment, TvxFormat format) TVX_NOEXCEPT;
TVX_API void tvx_segment_copy_into (const TvxSegment *src, TvxSegment *dest) TVX_NOEXCEPT;
TVX_API gboolean tvx_segment_is_equal (const TvxSegment *s0, const TvxSegment *s1) TVX_NOEXCEPT;

/* Applies a seek: flushing seeks start running time again from 0, others add the
 * running time played so far to base. The position goes to start (stop for a
 * negative rate); update (nullable) says whether it moved. FALSE (segment
 * untouched) when start would be after stop. format must be the segment's. */
TVX_API gboolean tvx_segment_do_seek (TvxSegment *segment, gdouble rate, TvxFormat format, TvxSeekFlags flags,
                                      TvxSeekType start_type, guint64 start, TvxSeekType stop_type, guint64 stop,
                                      gboolean *update) TVX_NOEXCEPT;

/* Clips [start, stop] (either may be none) to the segment. FALSE when it lies
 * outside: ending exactly at the segment's start or beginning at its stop is
 * outside, a zero-length interval at the start is inside. */
TVX_API gboolean tvx_segment_clip (const TvxSegment *segment, TvxFormat format, guint64 start, guint64 stop,
                                   guint64 *clip_start, guint64 *clip_stop) TVX_NOEXCEPT;

/* -1 for a position outside the segment or before running time 0. */
TVX_API guint64 tvx_segment_to_running_time (const TvxSegment *segment, TvxFormat format,
                                             guint64 position) TVX_NOEXCEPT;
/* Also for positions outside the segment: returns 1 (running_time is the value),
 * -1 (running_time is the value's magnitude, negative) or 0 (no answer). */
TVX_API gint tvx_segment_to_running_time_full (const TvxSegment *segment, TvxFormat format, guint64 position,
                                               guint64 *running_time) TVX_NOEXCEPT;
TVX_API guint64 tvx_segment_to_stream_time (const TvxSegment *segment, TvxFormat format,
                                            guint64 position) TVX_NOEXCEPT;
TVX_API gint tvx_segment_to_stream_time_full (const TvxSegment *segment, TvxFormat format, guint64 position,
                                              guint64 *stream_time) TVX_NOEXCEPT;
/* The inverses: -1 when the position falls outside the segment. */
TVX_API guint64 tvx_segment_position_from_running_time (const TvxSegment *segment, TvxFormat format,
                                                        guint64 running_time) TVX_NOEXCEPT;
TVX_API gint tvx_segment_position_from_running_time_full (const TvxSegment *segment, TvxFormat format,
                                                          guint64 running_time, guint64 *position) TVX_NOEXCEPT;
TVX_API guint64 tvx_segment_position_from_stream_time (const TvxSegment *segment, TvxFormat format,
                                                       guint64 stream_time) TVX_NOEXCEPT;
TVX_API gint tvx_segment_position_from_stream_time_full (const TvxSegment *segment, TvxFormat format,
                                                         guint64 stream_time, guint64 *position) TVX_NOEXCEPT;
/* Moves running time by offset: forward through base, backward through base and
 * then the segment's offset. FALSE when that lands outside the segment. */
TVX_API gboolean tvx_segment_offset_running_time (TvxSegment *segment, TvxFormat format, gint64 offset) TVX_NOEXCEPT;
/* Makes running_time the running time of the current start (stop in reverse):
 * the segment then begins at the position of running_time. */
TVX_API gboolean tvx_segment_set_running_time (TvxSegment *segment, TvxFormat format,
                                               guint64 running_time) TVX_NOEXCEPT;

G_DEFINE_AUTOPTR_CLEANUP_FUNC (TvxSegment, tvx_segment_free)

G_END_DECLS
