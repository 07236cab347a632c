/* TvxAppSrc ("appsrc"): a source fed by the application. Buffers, samples
 * and the end of the stream are queued (also before the element runs) and
 * pushed by the streaming thread in order; the queue can be bounded, either
 * blocking the pusher or telling the application it has enough. */
#pragma once

#include <tvx/base/tvx-base-src.h>
#include <tvx/tvx-buffer-list.h>
#include <tvx/tvx-sample.h>

G_BEGIN_DECLS

/* How the application can move in its stream. */
typedef enum {
  TVX_APP_STREAM_TYPE_STREAM = 0,        /* no seeking */
  TVX_APP_STREAM_TYPE_SEEKABLE = 1,      /* "seek-data" moves the stream */
  TVX_APP_STREAM_TYPE_RANDOM_ACCESS = 2, /* seekable, and fast at it */
} TvxAppStreamType;

#define TVX_TYPE_APP_STREAM_TYPE (tvx_app_stream_type_get_type ())
TVX_API GType tvx_app_stream_type_get_type (void);

#define TVX_TYPE_APP_SRC (tvx_app_src_get_type ())
TVX_API G_DECLARE_FINAL_TYPE (TvxAppSrc, tvx_app_src, TVX, APP_SRC, TvxBaseSrc)

/* Called like the signals of the same names, on the thread that causes them;
 * any may be NULL. */
typedef struct {
  void (*need_data) (TvxAppSrc *src, guint length, gpointer user_data);
  void (*enough_data) (TvxAppSrc *src, gpointer user_data);
  gboolean (*seek_data) (TvxAppSrc *src, guint64 offset, gpointer user_data);
  gpointer _tvx_reserved[4];
} TvxAppSrcCallbacks;

/* callbacks are copied; notify (nullable) frees user_data when they are replaced or the source goes. */
TVX_API void tvx_app_src_set_callbacks (TvxAppSrc *appsrc, const TvxAppSrcCallbacks *callbacks, gpointer user_data,
                                        GDestroyNotify notify) TVX_NOEXCEPT;

/* buffer (transfer full). OK when queued; EOS after the end of the stream was
 * queued; FLUSHING while a flush or a stop throws data away. */
TVX_API TvxFlowReturn tvx_app_src_push_buffer (TvxAppSrc *appsrc, TvxBuffer *buffer) TVX_NOEXCEPT;
/* list (transfer full): its buffers one by one, as pushed in turn; stops at the first refused. */
TVX_API TvxFlowReturn tvx_app_src_push_buffer_list (TvxAppSrc *appsrc, TvxBufferList *list) TVX_NOEXCEPT;
/* sample (transfer none): its buffer (or the buffers of its list), after its caps when they differ from
 * the current ones (and its segment with "handle-segment-change"). */
TVX_API TvxFlowReturn tvx_app_src_push_sample (TvxAppSrc *appsrc, TvxSample *sample) TVX_NOEXCEPT;
/* Queues the end of the stream after what is queued. */
TVX_API TvxFlowReturn tvx_app_src_end_of_stream (TvxAppSrc *appsrc) TVX_NOEXCEPT;

/* caps (nullable) (transfer none): of the buffers pushed from now on */
TVX_API void tvx_app_src_set_caps (TvxAppSrc *appsrc, const TvxCaps *caps) TVX_NOEXCEPT;
/* (transfer full) (nullable) */
TVX_API TvxCaps *tvx_app_src_get_caps (TvxAppSrc *appsrc) TVX_NOEXCEPT;
/* The size of the stream in bytes, -1 for unknown. */
TVX_API void tvx_app_src_set_size (TvxAppSrc *appsrc, gint64 size) TVX_NOEXCEPT;
TVX_API gint64 tvx_app_src_get_size (TvxAppSrc *appsrc) TVX_NOEXCEPT;
/* The duration in TIME, TVX_CLOCK_TIME_NONE for unknown. */
TVX_API void tvx_app_src_set_duration (TvxAppSrc *appsrc, TvxClockTime duration) TVX_NOEXCEPT;
TVX_API TvxClockTime tvx_app_src_get_duration (TvxAppSrc *appsrc) TVX_NOEXCEPT;
TVX_API void tvx_app_src_set_stream_type (TvxAppSrc *appsrc, TvxAppStreamType type) TVX_NOEXCEPT;
TVX_API TvxAppStreamType tvx_app_src_get_stream_type (TvxAppSrc *appsrc) TVX_NOEXCEPT;
/* 0: no limit */
TVX_API void tvx_app_src_set_max_bytes (TvxAppSrc *appsrc, guint64 max) TVX_NOEXCEPT;
TVX_API guint64 tvx_app_src_get_max_bytes (TvxAppSrc *appsrc) TVX_NOEXCEPT;
TVX_API void tvx_app_src_set_max_buffers (TvxAppSrc *appsrc, guint64 max) TVX_NOEXCEPT;
TVX_API guint64 tvx_app_src_get_max_buffers (TvxAppSrc *appsrc) TVX_NOEXCEPT;
TVX_API guint64 tvx_app_src_get_current_level_bytes (TvxAppSrc *appsrc) TVX_NOEXCEPT;
TVX_API guint64 tvx_app_src_get_current_level_buffers (TvxAppSrc *appsrc) TVX_NOEXCEPT;
TVX_API void tvx_app_src_set_emit_signals (TvxAppSrc *appsrc, gboolean emit) TVX_NOEXCEPT;
TVX_API gboolean tvx_app_src_get_emit_signals (TvxAppSrc *appsrc) TVX_NOEXCEPT;

G_END_DECLS
