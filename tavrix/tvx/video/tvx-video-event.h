/* Force-key-unit events: an upstream request asking an encoder for a key
 * frame, and the downstream notice an encoder sends in front of the key frame
 * it makes. Both are custom events with a "TvxForceKeyUnit" structure. */
#pragma once

#include <tvx/tvx-event.h>

G_BEGIN_DECLS

/* (transfer full) running_time: when the key frame is wanted (NONE: as soon
 * as possible); all_headers: resend the stream headers too; count: how many
 * requests were made so far */
TVX_API TvxEvent *tvx_video_event_new_upstream_force_key_unit (TvxClockTime running_time, gboolean all_headers,
                                                               guint count) TVX_NOEXCEPT;
/* (transfer full) timestamp, stream_time, running_time: of the key frame
 * that follows (each may be NONE) */
TVX_API TvxEvent *tvx_video_event_new_downstream_force_key_unit (TvxClockTime timestamp, TvxClockTime stream_time,
                                                                 TvxClockTime running_time, gboolean all_headers,
                                                                 guint count) TVX_NOEXCEPT;
/* Whether the event is a force-key-unit event of either direction. */
TVX_API gboolean tvx_video_event_is_force_key_unit (TvxEvent *event) TVX_NOEXCEPT;
/* FALSE when the event is not an upstream force-key-unit event; every out
 * argument is optional, and a field the event lacks reads NONE, FALSE or 0. */
TVX_API gboolean tvx_video_event_parse_upstream_force_key_unit (TvxEvent *event, TvxClockTime *running_time,
                                                                gboolean *all_headers, guint *count) TVX_NOEXCEPT;
TVX_API gboolean tvx_video_event_parse_downstream_force_key_unit (TvxEvent *event, TvxClockTime *timestamp,
                                                                  TvxClockTime *stream_time,
                                                                  TvxClockTime *running_time,
                                                                  gboolean *all_headers, guint *count) TVX_NOEXCEPT;

G_END_DECLS
