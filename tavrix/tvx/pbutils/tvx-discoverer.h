/* TvxDiscoverer: finds out what a URI holds (duration, seekability, tags,
 * and the topology of its streams with their caps, tags and stream ids) by
 * prerolling it with uridecodebin. Synchronous discovery, or asynchronous
 * discovery reported by signals on the caller's main context. */
#pragma once

#include <tvx/tvx-caps.h>
#include <tvx/tvx-taglist.h>
#include <tvx/tvx-types.h>

G_BEGIN_DECLS

/* ---- stream information ---- */

#define TVX_TYPE_DISCOVERER_STREAM_INFO (tvx_discoverer_stream_info_get_type ())
TVX_API G_DECLARE_DERIVABLE_TYPE (TvxDiscovererStreamInfo, tvx_discoverer_stream_info, TVX, DISCOVERER_STREAM_INFO,
                                  GObject)
struct _TvxDiscovererStreamInfoClass {
  GObjectClass parent_class;
  gpointer padding[8];
};

#define TVX_TYPE_DISCOVERER_CONTAINER_INFO (tvx_discoverer_container_info_get_type ())
TVX_API G_DECLARE_FINAL_TYPE (TvxDiscovererContainerInfo, tvx_discoverer_container_info, TVX, DISCOVERER_CONTAINER_INFO,
                              TvxDiscovererStreamInfo)
#define TVX_TYPE_DISCOVERER_AUDIO_INFO (tvx_discoverer_audio_info_get_type ())
TVX_API G_DECLARE_FINAL_TYPE (TvxDiscovererAudioInfo, tvx_discoverer_audio_info, TVX, DISCOVERER_AUDIO_INFO,
                              TvxDiscovererStreamInfo)
#define TVX_TYPE_DISCOVERER_VIDEO_INFO (tvx_discoverer_video_info_get_type ())
TVX_API G_DECLARE_FINAL_TYPE (TvxDiscovererVideoInfo, tvx_discoverer_video_info, TVX, DISCOVERER_VIDEO_INFO,
                              TvxDiscovererStreamInfo)
#define TVX_TYPE_DISCOVERER_SUBTITLE_INFO (tvx_discoverer_subtitle_info_get_type ())
TVX_API G_DECLARE_FINAL_TYPE (TvxDiscovererSubtitleInfo, tvx_discoverer_subtitle_info, TVX, DISCOVERER_SUBTITLE_INFO,
                              TvxDiscovererStreamInfo)

/* (transfer full) (nullable): the stream this one is part of (the container) */
TVX_API TvxDiscovererStreamInfo *tvx_discoverer_stream_info_get_previous (TvxDiscovererStreamInfo *info) TVX_NOEXCEPT;
/* (transfer full) (nullable): the stream that follows in the chain */
TVX_API TvxDiscovererStreamInfo *tvx_discoverer_stream_info_get_next (TvxDiscovererStreamInfo *info) TVX_NOEXCEPT;
/* (transfer full) (nullable): the caps of the stream as found before decoding */
TVX_API TvxCaps *tvx_discoverer_stream_info_get_caps (TvxDiscovererStreamInfo *info) TVX_NOEXCEPT;
/* (transfer none) (nullable) */
TVX_API const TvxTagList *tvx_discoverer_stream_info_get_tags (TvxDiscovererStreamInfo *info) TVX_NOEXCEPT;
/* (transfer none) (nullable): the id its STREAM_START event carries */
TVX_API const gchar *tvx_discoverer_stream_info_get_stream_id (TvxDiscovererStreamInfo *info) TVX_NOEXCEPT;
/* "container", "audio", "video", "video(image)", "subtitles" or "unknown" */
TVX_API const gchar *tvx_discoverer_stream_info_get_stream_type_nick (TvxDiscovererStreamInfo *info) TVX_NOEXCEPT;
/* Frees a list of stream infos (each unreffed). */
TVX_API void tvx_discoverer_stream_info_list_free (GList *infos) TVX_NOEXCEPT;

/* (transfer full): a list of TvxDiscovererStreamInfo, free with
 * tvx_discoverer_stream_info_list_free */
TVX_API GList *tvx_discoverer_container_info_get_streams (TvxDiscovererContainerInfo *info) TVX_NOEXCEPT;
/* (transfer none) (nullable): the container's own tags */
TVX_API const TvxTagList *tvx_discoverer_container_info_get_tags (TvxDiscovererContainerInfo *info) TVX_NOEXCEPT;

TVX_API guint tvx_discoverer_audio_info_get_channels (TvxDiscovererAudioInfo *info) TVX_NOEXCEPT;
TVX_API guint tvx_discoverer_audio_info_get_sample_rate (TvxDiscovererAudioInfo *info) TVX_NOEXCEPT;
/* bits per sample, 0 when unknown */
TVX_API guint tvx_discoverer_audio_info_get_depth (TvxDiscovererAudioInfo *info) TVX_NOEXCEPT;
TVX_API guint tvx_discoverer_audio_info_get_bitrate (TvxDiscovererAudioInfo *info) TVX_NOEXCEPT;
TVX_API guint tvx_discoverer_audio_info_get_max_bitrate (TvxDiscovererAudioInfo *info) TVX_NOEXCEPT;
/* (transfer none) (nullable) */
TVX_API const gchar *tvx_discoverer_audio_info_get_language (TvxDiscovererAudioInfo *info) TVX_NOEXCEPT;

TVX_API guint tvx_discoverer_video_info_get_width (TvxDiscovererVideoInfo *info) TVX_NOEXCEPT;
TVX_API guint tvx_discoverer_video_info_get_height (TvxDiscovererVideoInfo *info) TVX_NOEXCEPT;
/* bits per pixel, 0 when unknown */
TVX_API guint tvx_discoverer_video_info_get_depth (TvxDiscovererVideoInfo *info) TVX_NOEXCEPT;
TVX_API guint tvx_discoverer_video_info_get_framerate_num (TvxDiscovererVideoInfo *info) TVX_NOEXCEPT;
TVX_API guint tvx_discoverer_video_info_get_framerate_denom (TvxDiscovererVideoInfo *info) TVX_NOEXCEPT;
TVX_API guint tvx_discoverer_video_info_get_par_num (TvxDiscovererVideoInfo *info) TVX_NOEXCEPT;
TVX_API guint tvx_discoverer_video_info_get_par_denom (TvxDiscovererVideoInfo *info) TVX_NOEXCEPT;
TVX_API gboolean tvx_discoverer_video_info_is_interlaced (TvxDiscovererVideoInfo *info) TVX_NOEXCEPT;
TVX_API guint tvx_discoverer_video_info_get_bitrate (TvxDiscovererVideoInfo *info) TVX_NOEXCEPT;
TVX_API guint tvx_discoverer_video_info_get_max_bitrate (TvxDiscovererVideoInfo *info) TVX_NOEXCEPT;
/* Whether the stream is a still image. */
TVX_API gboolean tvx_discoverer_video_info_is_image (TvxDiscovererVideoInfo *info) TVX_NOEXCEPT;

/* (transfer none) (nullable) */
TVX_API const gchar *tvx_discoverer_subtitle_info_get_language (TvxDiscovererSubtitleInfo *info) TVX_NOEXCEPT;

/* ---- result of one discovery ---- */

typedef enum {
  TVX_DISCOVERER_OK,
  TVX_DISCOVERER_URI_INVALID,
  TVX_DISCOVERER_ERROR,
  TVX_DISCOVERER_TIMEOUT,
  TVX_DISCOVERER_BUSY,
  TVX_DISCOVERER_MISSING_PLUGINS
} TvxDiscovererResult;

#define TVX_TYPE_DISCOVERER_RESULT (tvx_discoverer_result_get_type ())
TVX_API GType tvx_discoverer_result_get_type (void);

#define TVX_TYPE_DISCOVERER_INFO (tvx_discoverer_info_get_type ())
TVX_API G_DECLARE_FINAL_TYPE (TvxDiscovererInfo, tvx_discoverer_info, TVX, DISCOVERER_INFO, GObject)

/* (transfer none) */
TVX_API const gchar *tvx_discoverer_info_get_uri (TvxDiscovererInfo *info) TVX_NOEXCEPT;
TVX_API TvxDiscovererResult tvx_discoverer_info_get_result (TvxDiscovererInfo *info) TVX_NOEXCEPT;
/* TVX_CLOCK_TIME_NONE when unknown */
TVX_API TvxClockTime tvx_discoverer_info_get_duration (TvxDiscovererInfo *info) TVX_NOEXCEPT;
TVX_API gboolean tvx_discoverer_info_get_seekable (TvxDiscovererInfo *info) TVX_NOEXCEPT;
TVX_API gboolean tvx_discoverer_info_get_live (TvxDiscovererInfo *info) TVX_NOEXCEPT;
/* (transfer none) (nullable): the tags of the whole URI */
TVX_API const TvxTagList *tvx_discoverer_info_get_tags (TvxDiscovererInfo *info) TVX_NOEXCEPT;
/* (transfer full) (nullable): the top of the topology: the container, or
 * the only stream */
TVX_API TvxDiscovererStreamInfo *tvx_discoverer_info_get_stream_info (TvxDiscovererInfo *info) TVX_NOEXCEPT;
/* (transfer full): every elementary stream (containers left out), in the
 * container's order; free with tvx_discoverer_stream_info_list_free */
TVX_API GList *tvx_discoverer_info_get_stream_list (TvxDiscovererInfo *info) TVX_NOEXCEPT;
/* (transfer full): the streams of a type (e.g. TVX_TYPE_DISCOVERER_AUDIO_INFO) */
TVX_API GList *tvx_discoverer_info_get_streams (TvxDiscovererInfo *info, GType stream_type) TVX_NOEXCEPT;
TVX_API GList *tvx_discoverer_info_get_audio_streams (TvxDiscovererInfo *info) TVX_NOEXCEPT;
TVX_API GList *tvx_discoverer_info_get_video_streams (TvxDiscovererInfo *info) TVX_NOEXCEPT;
TVX_API GList *tvx_discoverer_info_get_subtitle_streams (TvxDiscovererInfo *info) TVX_NOEXCEPT;
TVX_API GList *tvx_discoverer_info_get_container_streams (TvxDiscovererInfo *info) TVX_NOEXCEPT;
/* (transfer none) (array zero-terminated=1): an installer detail text per
 * missing plug-in (empty when none is missing) */
TVX_API const gchar **tvx_discoverer_info_get_missing_elements_installer_details (TvxDiscovererInfo *info) TVX_NOEXCEPT;
/* (transfer none) (array zero-terminated=1): a description per missing plug-in */
TVX_API const gchar **tvx_discoverer_info_get_missing_elements_descriptions (TvxDiscovererInfo *info) TVX_NOEXCEPT;

/* ---- the discoverer ---- */

#define TVX_TYPE_DISCOVERER (tvx_discoverer_get_type ())
TVX_API G_DECLARE_FINAL_TYPE (TvxDiscoverer, tvx_discoverer, TVX, DISCOVERER, GObject)

/* (transfer full) (nullable): a discoverer giving each URI at most `timeout`
 * (1 ms .. 1 hour); NULL with `error` set when it cannot work here (no
 * uridecodebin) */
TVX_API TvxDiscoverer *tvx_discoverer_new (TvxClockTime timeout, GError **error) TVX_NOEXCEPT;
/* (transfer full): what `uri` holds. `error` is set when the result is
 * TVX_DISCOVERER_ERROR; the other results are read from the info. While an
 * asynchronous discovery runs the result is TVX_DISCOVERER_BUSY. */
TVX_API TvxDiscovererInfo *tvx_discoverer_discover_uri (TvxDiscoverer *discoverer, const gchar *uri,
                                                        GError **error) TVX_NOEXCEPT;
/* Asynchronous discovery: start() takes the thread-default main context,
 * where "starting", "discovered" (info, error) for each queued URI and
 * "finished" (the queue is empty) are emitted. stop() drops what is queued
 * and waits for the current discovery to end; no signal follows it. */
TVX_API void tvx_discoverer_start (TvxDiscoverer *discoverer) TVX_NOEXCEPT;
TVX_API void tvx_discoverer_stop (TvxDiscoverer *discoverer) TVX_NOEXCEPT;
/* FALSE when the discoverer is not started. */
TVX_API gboolean tvx_discoverer_discover_uri_async (TvxDiscoverer *discoverer, const gchar *uri) TVX_NOEXCEPT;

G_END_DECLS
