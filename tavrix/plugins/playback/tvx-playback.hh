/* The playback plug-in: the element types it registers and the helpers its
 * bins share (factory look-ups by caps, stream classification). */
#pragma once

#include <tvx/tvx-bin.h>
#include <tvx/tvx-bus.h>
#include <tvx/tvx-caps.h>
#include <tvx/tvx-debug.h>
#include <tvx/tvx-element-factory.h>
#include <tvx/tvx-element.h>
#include <tvx/tvx-enum-types.h>
#include <tvx/tvx-error.h>
#include <tvx/tvx-event.h>
#include <tvx/tvx-ghost-pad.h>
#include <tvx/tvx-glue.hh>
#include <tvx/tvx-info.h>
#include <tvx/tvx-message.h>
#include <tvx/tvx-pad-template.h>
#include <tvx/tvx-pad.h>
#include <tvx/tvx-pipeline.h>
#include <tvx/tvx-plugin.h>
#include <tvx/tvx-query.h>
#include <tvx/tvx-stream-collection.h>
#include <tvx/tvx-stream.h>
#include <tvx/tvx-structure.h>

#include <mutex>
#include <string>
#include <vector>

G_BEGIN_DECLS

GType tvx_decode_bin_get_type (void);
GType tvx_uri_decode_bin_get_type (void);
GType tvx_auto_video_sink_get_type (void);
GType tvx_auto_audio_sink_get_type (void);
GType tvx_fake_audio_sink_get_type (void);
GType tvx_play_bin_get_type (void);
GType tvx_play_bin3_get_type (void);

G_END_DECLS

TVX_DEFINE_REF_OPS (TvxCaps, tvx_caps_ref, tvx_caps_unref);
TVX_DEFINE_REF_OPS (TvxEvent, tvx_event_ref, tvx_event_unref);
TVX_DEFINE_REF_OPS (TvxMessage, tvx_message_ref, tvx_message_unref);
TVX_DEFINE_REF_OPS (TvxQuery, tvx_query_ref, tvx_query_unref);

namespace tvx::playback {

/* The caps decodebin stops at by default: raw video, audio and text. */
inline constexpr const char *raw_caps_text = "video/x-raw; audio/x-raw; text/x-raw";

/* The kinds of stream a playback bin routes to its own sink. */
enum class StreamKind { VIDEO, AUDIO, TEXT, OTHER };

/* The kind of stream the caps carry, by their first structure's name. */
StreamKind stream_kind_of (const TvxCaps *caps) noexcept;

/* An element of the registry's best-ranked factory of `type` (sinks of a
 * medium), skipping the factories named in `skip` (NULL-terminated);
 * (transfer floating) (nullable). */
TvxElement *make_best_element (TvxElementFactoryListType type, const char *const *skip) noexcept;

/* Unlinks every pad of `element` (a bin's removal leaves links alone). */
void unlink_pads (TvxElement *element) noexcept;

/* Stops `element`, unlinks it and removes it from `bin`. */
void remove_element (TvxBin *bin, TvxElement *element) noexcept;

} // namespace tvx::playback
