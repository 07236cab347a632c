/* Force-key-unit events: construction and parsing. The data travel in the
 * event's structure ("TvxForceKeyUnit"), so a printed event shows them and
 * events built from text (scenario files) parse too. */
#include "tvx-video-event.h"

namespace {

// Written by both constructors and checked on parsing, so scenario texts must use this exact name.
constexpr const char kName[] = "TvxForceKeyUnit";

// Returns the event's own structure, borrowed, or null when the event is of another type or name.
// Both directions share one name, so only the event type tells them apart.
const TvxStructure *
force_key_unit_structure (TvxEvent *event, TvxEventType type) noexcept
{
  if (TVX_EVENT_TYPE (event) != type)
    return nullptr;
  const TvxStructure *s = tvx_event_get_structure (event);
  return s && tvx_structure_has_name (s, kName) ? s : nullptr;
}

/* Clock times are stored as uint64; text input may give a plain int. */
TvxClockTime
read_time (const TvxStructure *s, const char *field) noexcept
{
  TvxClockTime t;
  if (tvx_structure_get_clock_time (s, field, &t))
    return t;
  gint64 i;
  // A negative number is no time. Cast directly, -5 would become 18446744073709551611, a huge but
  // seemingly valid time, so it maps to TVX_CLOCK_TIME_NONE instead.
  if (tvx_structure_get_int64 (s, field, &i))
    return i < 0 ? TVX_CLOCK_TIME_NONE : TvxClockTime (i);
  gint n;
  if (tvx_structure_get_int (s, field, &n))
    return n < 0 ? TVX_CLOCK_TIME_NONE : TvxClockTime (n);
  // A missing field, or one of another type, ends here and reads as unknown rather than failing
  // the parse.
  return TVX_CLOCK_TIME_NONE;
}

void
read_common (const TvxStructure *s, gboolean *all_headers, guint *count) noexcept
{
  if (all_headers) {
    // The getter's result is ignored, so this preset supplies the answer when the field is absent.
    gboolean b = FALSE;
    tvx_structure_get_boolean (s, "all-headers", &b);
    *all_headers = b;
  }
  if (count) {
    guint c = 0;
    gint i;
    // Text such as count=3 yields an int, hence the second try. The && order keeps i from being
    // read unless the getter filled it; zero or negative counts stay 0.
    if (!tvx_structure_get_uint (s, "count", &c) && tvx_structure_get_int (s, "count", &i) && i > 0)
      c = guint (i);
    *count = c;
  }
}

} // namespace

/**
 * tvx_video_event_new_upstream_force_key_unit:
 * Returns: (transfer full): a custom upstream event asking for a key frame
 */
TvxEvent *
tvx_video_event_new_upstream_force_key_unit (TvxClockTime running_time, gboolean all_headers, guint count) noexcept
{
  // These are C varargs: each value must have exactly the width its GType names, as nothing
  // converts it, and nullptr ends the list.
  TvxStructure *s = tvx_structure_new (kName, "running-time", G_TYPE_UINT64, running_time, "all-headers",
                                       G_TYPE_BOOLEAN, all_headers, "count", G_TYPE_UINT, count, nullptr);
  return tvx_event_new_custom (TVX_EVENT_CUSTOM_UPSTREAM, s);
}

/**
 * tvx_video_event_new_downstream_force_key_unit:
 * Returns: (transfer full): a custom downstream event announcing a key frame
 */
TvxEvent *
tvx_video_event_new_downstream_force_key_unit (TvxClockTime timestamp, TvxClockTime stream_time,
                                               TvxClockTime running_time, gboolean all_headers,
                                               guint count) noexcept
{
  TvxStructure *s = tvx_structure_new (kName, "timestamp", G_TYPE_UINT64, timestamp, "stream-time", G_TYPE_UINT64,
                                       stream_time, "running-time", G_TYPE_UINT64, running_time, "all-headers",
                                       G_TYPE_BOOLEAN, all_headers, "count", G_TYPE_UINT, count, nullptr);
  return tvx_event_new_custom (TVX_EVENT_CUSTOM_DOWNSTREAM, s);
}

gboolean
tvx_video_event_is_force_key_unit (TvxEvent *event) noexcept
{
  g_return_val_if_fail (event != nullptr, FALSE);
  // Accepts either direction, so a TRUE here doesn't say which parse function will succeed.
  return force_key_unit_structure (event, TVX_EVENT_CUSTOM_UPSTREAM) != nullptr ||
         force_key_unit_structure (event, TVX_EVENT_CUSTOM_DOWNSTREAM) != nullptr;
}

/**
 * tvx_video_event_parse_upstream_force_key_unit:
 * @all_headers: (out)
 * @count: (out)
 * @running_time: (out) (optional)
 */
gboolean
tvx_video_event_parse_upstream_force_key_unit (TvxEvent *event, TvxClockTime *running_time, gboolean *all_headers,
                                               guint *count) noexcept
{
  g_return_val_if_fail (event != nullptr, FALSE);
  const TvxStructure *s = force_key_unit_structure (event, TVX_EVENT_CUSTOM_UPSTREAM);
  if (!s)
    return FALSE;
  // Every output may be null. Outputs are written only after the match, so on FALSE the caller's
  // variables keep their old contents.
  if (running_time)
    *running_time = read_time (s, "running-time");
  read_common (s, all_headers, count);
  return TRUE;
}

/**
 * tvx_video_event_parse_downstream_force_key_unit:
 * @all_headers: (out)
 * @count: (out)
 * @running_time: (out) (optional)
 * @stream_time: (out) (optional)
 * @timestamp: (out) (optional)
 */
gboolean
tvx_video_event_parse_downstream_force_key_unit (TvxEvent *event, TvxClockTime *timestamp, TvxClockTime *stream_time,
                                                 TvxClockTime *running_time, gboolean *all_headers,
                                                 guint *count) noexcept
{
  g_return_val_if_fail (event != nullptr, FALSE);
  const TvxStructure *s = force_key_unit_structure (event, TVX_EVENT_CUSTOM_DOWNSTREAM);
  if (!s)
    return FALSE;
  // Fields are read independently: an event lacking "timestamp" still parses as TRUE, with
  // TVX_CLOCK_TIME_NONE for that time. Callers must check each time before calculating with it.
  if (timestamp)
    *timestamp = read_time (s, "timestamp");
  if (stream_time)
    *stream_time = read_time (s, "stream-time");
  if (running_time)
    *running_time = read_time (s, "running-time");
  read_common (s, all_headers, count);
  return TRUE;
}
