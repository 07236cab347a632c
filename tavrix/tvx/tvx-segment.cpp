/* Segments: seeking, clipping and the conversions between positions, running
 * time and stream time. Running time grows at the absolute rate from base; in
 * reverse it counts back from stop. */
#include "tvx-segment.h"
#include "tvx-enum-types.h"
#include "tvx-structure.h"
#include "tvx-value.h"
#include "tvx-value-private.hh"
#include "tvx-glue.hh"

#include <cmath>
#include <cstring>

namespace {

// Converts between buffer positions, running time and stream time, and rewrites a segment when a
// seek asks for it. The full conversions return 1, or -1 for a negative result whose magnitude is
// stored, or 0 when there is no answer; the plain ones wrap them and give none for negative
// results and for positions outside start and stop. Base is the running time at the origin, and
// offset is how far that origin lies inside the segment, so code that moves one has to keep the
// other in step. The remaining functions let a GValue holding a segment be compared, written as
// text and read back.
constexpr guint64 none = (guint64) -1;

/* Scales by a positive rate, leaving 1 exact. */
guint64
div_rate (guint64 value, gdouble abs_rate) noexcept
{
  // A double holds 53 bits of precision, so a large value could lose its low bits here; rate 1.0
  // therefore skips the division. Other results are cut down: 7 at rate 2.0 gives 3.
  return abs_rate == 1.0 ? value : (guint64) ((gdouble) value / abs_rate);
}

// Undoes div_rate, and rounds up so that the way back lands on the same number. A running time of
// 3 at rate 1.5 gives 4.5, so 5, and div_rate turns 5 into 3 again; rounding down to 4 would give
// 2.
guint64
mul_rate (guint64 value, gdouble abs_rate) noexcept
{
  return abs_rate == 1.0 ? value : (guint64) std::ceil ((gdouble) value * abs_rate);
}

// Used for stream time, where the result is cut down instead of rounded up: 3 at rate 1.5 gives 4.
guint64
mul_applied_rate (guint64 value, gdouble abs_rate) noexcept
{
  return abs_rate == 1.0 ? value : (guint64) ((gdouble) value * abs_rate);
}

/* The stop a reverse segment counts back from: stop, else the end of the stream
 * (duration is a position, as do_seek uses it). */
guint64
reverse_stop (const TvxSegment *segment) noexcept
{
  // The result is still none when stop and duration are both unknown.
  return segment->stop != none ? segment->stop : segment->duration;
}

/* duration + distance, where distance is a signed value carried in a guint64. */
guint64
from_end (guint64 duration, guint64 distance) noexcept
{
  // With duration 100, a distance of -30 gives 70 through unsigned wrap-around, and -150 gives 0.
  // Adding 1 before negating keeps the lowest gint64 from overflowing.
  gint64 d = (gint64) distance;
  if (d < 0 && (guint64) -(d + 1) >= duration)
    return 0;
  return duration + distance;
}

// Both ends count as inside, and a stop of none sets no upper limit.
bool
inside (const TvxSegment *segment, guint64 position) noexcept
{
  return position >= segment->start && (segment->stop == none || position <= segment->stop);
}

/* Segments inside values: the text of a "segment" structure with every field. */
struct SegmentField {
  const char *name;
  guint64 TvxSegment::*member;
};
// Shared by the writer and the reader, so the names agree in both directions. Flags, rates and
// format have types of their own and are handled apart.
const SegmentField position_fields[] = {
  { "base", &TvxSegment::base },         { "offset", &TvxSegment::offset }, { "start", &TvxSegment::start },
  { "stop", &TvxSegment::stop },         { "time", &TvxSegment::time },     { "position", &TvxSegment::position },
  { "duration", &TvxSegment::duration },
};

// Segments have no order, so two that differ are unordered, never less or greater. Two nulls are
// equal; a null and a segment are unordered.
int
segment_value_compare (const GValue *value1, const GValue *value2) noexcept
{
  auto *s1 = static_cast<const TvxSegment *> (g_value_get_boxed (value1));
  auto *s2 = static_cast<const TvxSegment *> (g_value_get_boxed (value2));
  if (s1 == s2)
    return TVX_VALUE_EQUAL;
  if (!s1 || !s2)
    return TVX_VALUE_UNORDERED;
  return tvx_segment_is_equal (s1, s2) ? TVX_VALUE_EQUAL : TVX_VALUE_UNORDERED;
}

char *
segment_value_serialize (const GValue *value) noexcept
{
  auto *seg = static_cast<const TvxSegment *> (g_value_get_boxed (value));
  if (!seg)
    return nullptr;
  // The casts give the variable arguments the types that the GType before each one makes the
  // collector read. The structure is temporary and is released on return.
  g_autoptr (TvxStructure) s = tvx_structure_new ("segment", "flags", TVX_TYPE_SEGMENT_FLAGS, (guint) seg->flags,
                                                  "rate", G_TYPE_DOUBLE, seg->rate, "applied-rate", G_TYPE_DOUBLE,
                                                  seg->applied_rate, "format", TVX_TYPE_FORMAT, (gint) seg->format,
                                                  nullptr);
  for (const SegmentField &f : position_fields)
    tvx_structure_set (s, f.name, G_TYPE_UINT64, seg->*f.member, nullptr);
  return tvx_structure_to_string (s);
}

/* Integers of any width, as written or guessed in texts. */
bool
read_number (const GValue *v, guint64 *out) noexcept
{
  switch (G_VALUE_TYPE (v)) {
  case G_TYPE_UINT64:
    *out = g_value_get_uint64 (v);
    return true;
  case G_TYPE_INT64:
    *out = (guint64) g_value_get_int64 (v);
    return true;
  // Signed values are sign-extended, so a written -1 becomes the all-ones value none and not
  // 4294967295.
  case G_TYPE_INT:
    *out = (guint64) (gint64) g_value_get_int (v);
    return true;
  case G_TYPE_UINT:
    *out = g_value_get_uint (v);
    return true;
  default:
    return false;
  }
}

bool
read_rate (const GValue *v, gdouble *out) noexcept
{
  // A whole rate may arrive as an integer. Zero, infinity and NaN are refused, because the
  // conversions divide by the rate and take the direction from its sign.
  if (G_VALUE_HOLDS_DOUBLE (v))
    *out = g_value_get_double (v);
  else if (G_VALUE_HOLDS_INT (v))
    *out = g_value_get_int (v);
  else
    return false;
  return *out != 0.0 && std::isfinite (*out);
}

gboolean
segment_value_deserialize (GValue *dest, const char *text) noexcept
{
  // The bare word NULL is a valid text for a value without a segment, so it counts as success.
  if (strcmp (text, "NULL") == 0) {
    g_value_set_boxed (dest, nullptr);
    return TRUE;
  }
  g_autoptr (TvxStructure) s = tvx_structure_new_from_string (text);
  if (!s || !tvx_structure_has_name (s, "segment"))
    return FALSE;
  TvxSegment seg;
  gint format = TVX_FORMAT_UNDEFINED;
  // Asking for the field first tells a missing format, which stays undefined, from an unreadable
  // one, which rejects the whole text.
  if (tvx_structure_has_field (s, "format") && !tvx_structure_get_enum (s, "format", TVX_TYPE_FORMAT, &format))
    return FALSE;
  // Starts from the defaults, so fields absent from the text keep them: a text with only a rate of
  // 2.0 still gets start 0 and an open stop.
  tvx_segment_init (&seg, (TvxFormat) format);
  if (tvx_structure_has_field (s, "flags")) {
    guint flags;
    if (!tvx_structure_get_flags (s, "flags", TVX_TYPE_SEGMENT_FLAGS, &flags))
      return FALSE;
    seg.flags = (TvxSegmentFlags) flags;
  }
  if (const GValue *v = tvx_structure_get_value (s, "rate"); v && !read_rate (v, &seg.rate))
    return FALSE;
  if (const GValue *v = tvx_structure_get_value (s, "applied-rate"); v && !read_rate (v, &seg.applied_rate))
    return FALSE;
  for (const SegmentField &f : position_fields)
    if (const GValue *v = tvx_structure_get_value (s, f.name); v && !read_number (v, &(seg.*f.member)))
      return FALSE;
  // The destination is written only here, after every field present has been read, so a rejected
  // text leaves it unchanged.
  g_value_set_boxed (dest, &seg);
  return TRUE;
}

void
register_segment_value (GType type) noexcept
{
  tvx::value_register ({ type, segment_value_compare, segment_value_serialize, segment_value_deserialize });
  tvx::value_register_type_name ("segment", type);
}

} // namespace

// The registration code runs once, before the new type id is handed to callers. It gets the id as
// an argument, as asking tvx_segment_get_type from inside would wait on its own initialisation.
G_DEFINE_BOXED_TYPE_WITH_CODE (TvxSegment, tvx_segment, tvx_segment_copy, tvx_segment_free,
                               register_segment_value (g_define_type_id))

extern "C" {

TvxSegment *
tvx_segment_new (void) noexcept
{
  auto *segment = g_new0 (TvxSegment, 1);
  tvx_segment_init (segment, TVX_FORMAT_UNDEFINED);
  return segment;
}

/**
 * tvx_segment_copy:
 * Returns: (transfer full)
 */
TvxSegment *
tvx_segment_copy (const TvxSegment *segment) noexcept
{
  g_return_val_if_fail (segment != nullptr, nullptr);
  // A flat copy is enough while the struct owns no memory; tvx_segment_free likewise only frees
  // the block.
  return static_cast<TvxSegment *> (g_memdup2 (segment, sizeof *segment));
}

void
tvx_segment_free (TvxSegment *segment) noexcept
{
  g_free (segment);
}

// Gives an open segment at normal speed in which position, running time and stream time are the
// same number.
void
tvx_segment_init (TvxSegment *segment, TvxFormat format) noexcept
{
  g_return_if_fail (segment != nullptr);
  *segment = TvxSegment{};
  segment->flags = TVX_SEGMENT_FLAG_NONE;
  segment->rate = 1.0;
  segment->applied_rate = 1.0;
  segment->format = format;
  segment->base = 0;
  segment->offset = 0;
  segment->start = 0;
  segment->stop = none;
  segment->time = 0;
  segment->position = 0;
  segment->duration = none;
}

void
tvx_segment_copy_into (const TvxSegment *src, TvxSegment *dest) noexcept
{
  g_return_if_fail (src != nullptr && dest != nullptr);
  *dest = *src;
}

// Position is compared too, so two segments that differ only in how far playback has come are not
// equal.
gboolean
tvx_segment_is_equal (const TvxSegment *s0, const TvxSegment *s1) noexcept
{
  g_return_val_if_fail (s0 != nullptr && s1 != nullptr, FALSE);
  return s0->format == s1->format && s0->flags == s1->flags && s0->rate == s1->rate &&
         s0->applied_rate == s1->applied_rate && s0->base == s1->base && s0->offset == s1->offset &&
         s0->start == s1->start && s0->stop == s1->stop && s0->time == s1->time &&
         s0->position == s1->position && s0->duration == s1->duration;
}

/**
 * tvx_segment_do_seek:
 * @update: (out) (optional)
 */
gboolean
tvx_segment_do_seek (TvxSegment *segment, gdouble rate, TvxFormat format, TvxSeekFlags flags,
                     TvxSeekType start_type, guint64 start, TvxSeekType stop_type, guint64 stop,
                     gboolean *update) noexcept
{
  g_return_val_if_fail (segment != nullptr, FALSE);
  g_return_val_if_fail (rate != 0.0 && std::isfinite (rate), FALSE);
  g_return_val_if_fail (segment->format == format, FALSE);

  // These record whether the request really sets that end; the position later jumps only to an end
  // that was set. The segment itself is not written until the flags are stored, so a refused seek
  // leaves it as it was.
  bool update_start = true, update_stop = true;
  guint64 position = segment->position;

  switch (start_type) {
  case TVX_SEEK_TYPE_NONE:
    start = segment->start;
    update_start = false;
    break;
  case TVX_SEEK_TYPE_SET:
    // A start of none means from the beginning.
    if (start == none)
      start = 0;
    break;
  case TVX_SEEK_TYPE_END:
    if (segment->duration != none) {
      /* start is a (negative) distance from the end; more than the duration lands at 0 */
      start = from_end (segment->duration, start);
    } else {
      start = segment->start;
      update_start = false;
    }
    break;
  }
  // A known duration caps start. Without one, start is read as signed, and a negative value
  // becomes 0.
  if (segment->duration != none)
    start = MIN (start, segment->duration);
  else
    start = MAX ((gint64) start, 0);

  switch (stop_type) {
  case TVX_SEEK_TYPE_NONE:
    stop = segment->stop;
    update_stop = false;
    break;
  case TVX_SEEK_TYPE_SET:
    break;
  case TVX_SEEK_TYPE_END:
    if (segment->duration != none) {
      stop = from_end (segment->duration, stop);
    } else {
      stop = segment->stop;
      update_stop = false;
    }
    break;
  }
  // An open stop has to skip this: read as signed, none is -1 and would be clamped to 0.
  if (stop != none) {
    if (segment->duration != none)
      stop = CLAMP ((gint64) stop, 0, (gint64) segment->duration);
    else
      stop = MAX ((gint64) stop, 0);
  }
  /* a seek from outside may ask for this; it is refused, not a programming error */
  if (stop != none && start > stop)
    return FALSE;

  guint64 base;
  // A flushing seek starts running time again from 0.
  if (flags & TVX_SEEK_FLAG_FLUSH) {
    base = 0;
  } else {
    /* the running time reached so far carries over into the new segment */
    position = CLAMP (position, segment->start, segment->stop);
    // Uses the old rate, start and offset, so it must run before they are overwritten. With start,
    // offset and base 0 and rate 2.0, position 100 gives base 50, and the new segment continues
    // from there.
    base = tvx_segment_to_running_time (segment, format, position);
    // A position with no running time, as in reverse play with neither stop nor duration known,
    // keeps the old base.
    if (base == none)
      base = segment->base;
  }

  // Forward play begins at start and reverse play at stop. When that end was not set by the seek,
  // playback goes on from the current position.
  if (update_start && rate > 0.0)
    position = start;
  if (update_stop && rate < 0.0) {
    if (stop != none)
      position = stop;
    else if (segment->duration != none)
      position = segment->duration;
    else
      position = 0;
  }
  // The segment still holds the position from before the seek, so this comparison has to precede
  // the assignment below.
  if (update)
    *update = position != segment->position;

  // Built from nothing, so flags of the previous segment do not carry over.
  guint seg_flags = TVX_SEGMENT_FLAG_NONE;
  if (flags & TVX_SEEK_FLAG_FLUSH)
    seg_flags |= TVX_SEGMENT_FLAG_RESET;
  if (flags & TVX_SEEK_FLAG_TRICKMODE)
    seg_flags |= TVX_SEGMENT_FLAG_TRICKMODE;
  if (flags & TVX_SEEK_FLAG_SEGMENT)
    seg_flags |= TVX_SEGMENT_FLAG_SEGMENT;
  if (flags & TVX_SEEK_FLAG_TRICKMODE_KEY_UNITS)
    seg_flags |= TVX_SEGMENT_FLAG_TRICKMODE_KEY_UNITS;
  if (flags & TVX_SEEK_FLAG_TRICKMODE_NO_AUDIO)
    seg_flags |= TVX_SEGMENT_FLAG_TRICKMODE_NO_AUDIO;
  segment->flags = (TvxSegmentFlags) seg_flags;

  segment->rate = rate;
  segment->applied_rate = 1.0;
  segment->base = base;
  // Offset is the distance from the end where play begins to the position, which makes the
  // position map exactly to base. Going forward from start 0 at position 40, offset is 40, and
  // running time at 40 is base + 0.
  if (rate > 0.0)
    segment->offset = position - start;
  else if (stop != none)
    segment->offset = stop - position;
  else if (segment->duration != none)
    segment->offset = segment->duration - position;
  else
    segment->offset = 0;
  segment->start = start;
  segment->stop = stop;
  // The applied rate is back at 1.0, so stream time simply equals position.
  segment->time = start;
  segment->position = position;
  return TRUE;
}

/**
 * tvx_segment_clip:
 * @clip_start: (out) (optional)
 * @clip_stop: (out) (optional)
 */
gboolean
tvx_segment_clip (const TvxSegment *segment, TvxFormat format, guint64 start, guint64 stop, guint64 *clip_start,
                  guint64 *clip_stop) noexcept
{
  // For a segment from 10 to 20, the range 5 to 30 is cut to 10 to 20, while 20 to 30 and 5 to 10
  // only touch an edge and are rejected.
  g_return_val_if_fail (segment != nullptr, FALSE);
  g_return_val_if_fail (segment->format == format, FALSE);

  /* beginning at (or after) stop is outside, unless the segment is empty and it starts there */
  if (segment->stop != none && start != none &&
      (start > segment->stop || (segment->start != segment->stop && start == segment->stop)))
    return FALSE;
  /* ending at (or before) start is outside, unless it is empty and sits at start */
  if (stop != none && (stop < segment->start || (start != stop && stop == segment->start)))
    return FALSE;

  // An unknown start stays unknown, whereas an unknown stop takes the segment's stop.
  if (clip_start)
    *clip_start = start == none ? none : MAX (start, segment->start);
  if (clip_stop) {
    if (stop == none)
      *clip_stop = segment->stop;
    else if (segment->stop == none)
      *clip_stop = stop;
    else
      *clip_stop = MIN (stop, segment->stop);
  }
  return TRUE;
}

/**
 * tvx_segment_to_running_time_full:
 * @running_time: (out) (optional)
 */
gint
tvx_segment_to_running_time_full (const TvxSegment *segment, TvxFormat format, guint64 position,
                                  guint64 *running_time) noexcept
{
  g_return_val_if_fail (segment != nullptr, 0);
  // Handled before the format check, so none passes through quietly whatever the format.
  if (position == none) {
    if (running_time)
      *running_time = none;
    return 0;
  }
  g_return_val_if_fail (segment->format == format, 0);

  guint64 result;
  gint res;
  // Result is the distance from the origin and res the side it lies on. With start 10, offset 5,
  // rate 2.0 and base 100, position 25 is 10 past the origin and gives 10 / 2 + 100 = 105.
  if (segment->rate > 0.0) {
    guint64 start = segment->start + segment->offset;
    if (position < start) {
      result = start - position;
      res = -1;
    } else {
      result = position - start;
      res = 1;
    }
  } else {
    guint64 stop = reverse_stop (segment);
    /* reverse playback counts from a known stop */
    if (stop == none || stop < segment->offset)
      return 0;
    // In reverse the origin lies offset below stop: with stop 100, offset 20, rate -1.0 and base
    // 0, position 60 gives 80 - 60 = 20.
    stop -= segment->offset;
    if (position > stop) {
      result = position - stop;
      res = -1;
    } else {
      result = stop - position;
      res = 1;
    }
  }

  if (running_time) {
    result = div_rate (result, std::fabs (segment->rate));
    // Base can make up for a position before the origin: a distance of 4 with base 10 gives 6 and
    // counts as positive, but with base 3 it gives magnitude 1 and -1.
    if (res == 1) {
      *running_time = result + segment->base;
    } else if (segment->base >= result) {
      *running_time = segment->base - result;
      res = 1;
    } else {
      *running_time = result - segment->base;
    }
  }
  return res;
}

guint64
tvx_segment_to_running_time (const TvxSegment *segment, TvxFormat format, guint64 position) noexcept
{
  g_return_val_if_fail (segment != nullptr, none);
  if (position == none)
    return none;
  g_return_val_if_fail (segment->format == format, none);
  if (!inside (segment, position))
    return none;
  guint64 result;
  return tvx_segment_to_running_time_full (segment, format, position, &result) == 1 ? result : none;
}

/**
 * tvx_segment_to_stream_time_full:
 * @stream_time: (out) (optional)
 */
gint
tvx_segment_to_stream_time_full (const TvxSegment *segment, TvxFormat format, guint64 position,
                                 guint64 *stream_time) noexcept
{
  g_return_val_if_fail (segment != nullptr, 0);
  g_return_val_if_fail (stream_time != nullptr, 0);
  if (position == none) {
    *stream_time = none;
    return 0;
  }
  g_return_val_if_fail (segment->format == format, 0);
  guint64 time = segment->time;
  // Without a stream time for the segment there is nothing to count from, and the output is left
  // unwritten.
  if (time == none)
    return 0;
  gdouble abs_applied_rate = std::fabs (segment->applied_rate);
  guint64 start = segment->start;
  gint res;

  // With start 100, time 1000 and applied rate 2.0, position 110 gives 1020 and position 50 gives
  // 900.
  if (segment->applied_rate > 0.0) {
    if (position > start) {
      *stream_time = mul_applied_rate (position - start, abs_applied_rate) + time;
      res = 1;
    } else {
      guint64 back = mul_applied_rate (start - position, abs_applied_rate);
      if (back > time) {
        *stream_time = back - time;
        res = -1;
      } else {
        *stream_time = time - back;
        res = 1;
      }
    }
  } else {
    /* the data runs backwards: time belongs to stop and grows towards start */
    guint64 stop = segment->stop;
    // Stop is the anchor here, and the duration does not stand in for it as it does for running
    // time.
    if (stop == none)
      return 0;
    // With stop 100, time 0 and applied rate -1.0, position 40 gives 60, while position 110 gives
    // magnitude 10 and -1.
    if (position > stop) {
      guint64 back = mul_applied_rate (position - stop, abs_applied_rate);
      if (back > time) {
        *stream_time = back - time;
        res = -1;
      } else {
        *stream_time = time - back;
        res = 1;
      }
    } else {
      *stream_time = mul_applied_rate (stop - position, abs_applied_rate) + time;
      res = 1;
    }
  }
  return res;
}

guint64
tvx_segment_to_stream_time (const TvxSegment *segment, TvxFormat format, guint64 position) noexcept
{
  g_return_val_if_fail (segment != nullptr, none);
  if (position == none)
    return none;
  g_return_val_if_fail (segment->format == format, none);
  if (!inside (segment, position))
    return none;
  guint64 result;
  return tvx_segment_to_stream_time_full (segment, format, position, &result) == 1 ? result : none;
}

/**
 * tvx_segment_position_from_running_time_full:
 * @position: (out) (optional)
 */
gint
tvx_segment_position_from_running_time_full (const TvxSegment *segment, TvxFormat format, guint64 running_time,
                                             guint64 *position) noexcept
{
  g_return_val_if_fail (segment != nullptr, 0);
  g_return_val_if_fail (position != nullptr, 0);
  if (running_time == none) {
    *position = none;
    return 0;
  }
  g_return_val_if_fail (segment->format == format, 0);
  guint64 base = segment->base;
  gdouble abs_rate = std::fabs (segment->rate);
  gint res;

  if (segment->rate > 0.0) {
    guint64 origin = segment->start + segment->offset;
    // The inverse of the forward case above: with origin 15, base 100 and rate 2.0, running time
    // 105 gives 5 * 2 + 15 = 25.
    if (running_time >= base) {
      *position = mul_rate (running_time - base, abs_rate) + origin;
      res = 1;
    } else {
      // An earlier running time steps back from the origin: 90 in the same segment goes back 20
      // from 15, which gives magnitude 5 and -1.
      guint64 back = mul_rate (base - running_time, abs_rate);
      if (origin >= back) {
        *position = origin - back;
        res = 1;
      } else {
        *position = back - origin;
        res = -1;
      }
    }
  } else {
    guint64 stop = reverse_stop (segment);
    if (stop == none)
      return 0;
    if (running_time >= base) {
      // Offset is added to the distance because the origin already lies that far below stop. With
      // stop 100, offset 20, base 0 and rate -1.0, running time 20 gives 100 - 40 = 60.
      guint64 ahead = mul_rate (running_time - base, abs_rate) + segment->offset;
      if (stop < ahead) {
        *position = ahead - stop;
        res = -1;
      } else {
        *position = stop - ahead;
        res = 1;
      }
    } else {
      /* before base: past the alignment point stop - offset */
      guint64 back = mul_rate (base - running_time, abs_rate);
      // Compared as a sum first, so that the unsigned subtraction in either branch cannot go below
      // 0.
      if (stop + back < segment->offset) {
        *position = segment->offset - back - stop;
        res = -1;
      } else {
        *position = stop + back - segment->offset;
        res = 1;
      }
    }
  }
  return res;
}

guint64
tvx_segment_position_from_running_time (const TvxSegment *segment, TvxFormat format, guint64 running_time) noexcept
{
  g_return_val_if_fail (segment != nullptr, none);
  if (running_time == none)
    return none;
  guint64 position;
  // Anything but 1 means position is unset or only a magnitude, so it is not used. A format
  // mismatch ends here too.
  if (tvx_segment_position_from_running_time_full (segment, format, running_time, &position) != 1)
    return none;
  return inside (segment, position) ? position : none;
}

/**
 * tvx_segment_position_from_stream_time_full:
 * @position: (out) (optional)
 */
gint
tvx_segment_position_from_stream_time_full (const TvxSegment *segment, TvxFormat format, guint64 stream_time,
                                            guint64 *position) noexcept
{
  g_return_val_if_fail (segment != nullptr, 0);
  g_return_val_if_fail (position != nullptr, 0);
  if (stream_time == none) {
    *position = none;
    return 0;
  }
  g_return_val_if_fail (segment->format == format, 0);
  guint64 time = segment->time;
  if (time == none)
    return 0;
  gdouble abs_applied_rate = std::fabs (segment->applied_rate);
  gint res;

  // With start 100, time 1000 and applied rate 2.0, stream time 1020 gives 20 / 2 + 100 = 110.
  if (segment->applied_rate > 0.0) {
    guint64 start = segment->start;
    if (stream_time >= time) {
      *position = div_rate (stream_time - time, abs_applied_rate) + start;
      res = 1;
    } else {
      guint64 back = div_rate (time - stream_time, abs_applied_rate);
      if (start >= back) {
        *position = start - back;
        res = 1;
      } else {
        *position = back - start;
        res = -1;
      }
    }
  } else {
    guint64 stop = segment->stop;
    if (stop == none)
      return 0;
    // Stream time falls as position rises here, so a stream time earlier than time lies beyond
    // stop.
    if (time > stream_time) {
      *position = div_rate (time - stream_time, abs_applied_rate) + stop;
      res = 1;
    } else {
      guint64 ahead = div_rate (stream_time - time, abs_applied_rate);
      if (stop >= ahead) {
        *position = stop - ahead;
        res = 1;
      } else {
        *position = ahead - stop;
        res = -1;
      }
    }
  }
  return res;
}

guint64
tvx_segment_position_from_stream_time (const TvxSegment *segment, TvxFormat format, guint64 stream_time) noexcept
{
  g_return_val_if_fail (segment != nullptr, none);
  if (stream_time == none)
    return none;
  guint64 position;
  if (tvx_segment_position_from_stream_time_full (segment, format, stream_time, &position) != 1)
    return none;
  return inside (segment, position) ? position : none;
}

gboolean
tvx_segment_offset_running_time (TvxSegment *segment, TvxFormat format, gint64 offset) noexcept
{
  g_return_val_if_fail (segment != nullptr, FALSE);
  g_return_val_if_fail (segment->format == format, FALSE);
  if (offset == 0)
    return TRUE;
  if (offset > 0) {
    segment->base += offset;
    return TRUE;
  }
  // The lowest gint64 has no positive counterpart, so its size is built as an unsigned number.
  guint64 back = offset == G_MININT64 ? (guint64) G_MAXINT64 + 1 : (guint64) -offset;
  if (segment->base > back) {
    segment->base -= back;
    return TRUE;
  }
  /* what base cannot absorb moves the segment's origin */
  back -= segment->base;
  // With base at 0, the lookup below measures the remainder from the current origin. For start 0,
  // offset 0, base 30, rate 1.0 and a shift of -50, 20 remains, offset becomes 20, and every
  // running time drops by 50.
  segment->base = 0;
  guint64 position = tvx_segment_position_from_running_time (segment, format, back);
  if (position == none)
    return FALSE;
  // The position found already includes the old offset, so this replaces it and does not add to
  // it.
  if (segment->rate > 0.0)
    segment->offset = position - segment->start;
  else
    segment->offset = reverse_stop (segment) - position;
  return TRUE;
}

gboolean
tvx_segment_set_running_time (TvxSegment *segment, TvxFormat format, guint64 running_time) noexcept
{
  g_return_val_if_fail (segment != nullptr, FALSE);
  g_return_val_if_fail (segment->format == format, FALSE);
  // Cuts the segment so that it begins, in play direction, at this running time. A default segment
  // set to 30 ends up with start, time and base all at 30.
  guint64 position = tvx_segment_position_from_running_time (segment, format, running_time);
  if (position == none)
    return FALSE;
  guint64 start = segment->start, stop = segment->stop;
  if (segment->rate > 0.0)
    start = position;
  else
    stop = position;
  // Stream time is worked out while the segment still has its old start, stop and time, on which
  // the conversion depends.
  segment->time = tvx_segment_to_stream_time (segment, format, start);
  segment->start = start;
  segment->stop = stop;
  segment->base = running_time;
  /* the new start (stop) is the origin now */
  segment->offset = 0;
  return TRUE;
}

} // extern "C"
