/* TvxAppSink ("appsink"): a sink the application takes samples from, by
 * pulling (blocking or with a timeout), through callbacks, or through
 * signals. Rendered buffers wait in a queue that can be bounded, blocking the
 * stream or dropping the oldest. */
#pragma once

#include <tvx/base/tvx-base-sink.h>
#include <tvx/tvx-sample.h>

G_BEGIN_DECLS

#define TVX_TYPE_APP_SINK (tvx_app_sink_get_type ())
TVX_API G_DECLARE_FINAL_TYPE (TvxAppSink, tvx_app_sink, TVX, APP_SINK, TvxBaseSink)

/* Called on the streaming thread; any may be NULL. new_preroll and new_sample
 * return what the stream gets back (OK to go on). */
typedef struct {
  void (*eos) (TvxAppSink *sink, gpointer user_data);
  TvxFlowReturn (*new_preroll) (TvxAppSink *sink, gpointer user_data);
  TvxFlowReturn (*new_sample) (TvxAppSink *sink, gpointer user_data);
  gpointer _tvx_reserved[4];
} TvxAppSinkCallbacks;

/* callbacks are copied; notify (nullable) frees user_data when they are
 * replaced or the sink goes. While callbacks are set no signal is emitted. */
TVX_API void tvx_app_sink_set_callbacks (TvxAppSink *appsink, const TvxAppSinkCallbacks *callbacks,
                                         gpointer user_data, GDestroyNotify notify) TVX_NOEXCEPT;

/* (transfer full) (nullable) The oldest rendered sample; blocks until there
 * is one. NULL at the end of the stream or when the sink stops. */
TVX_API TvxSample *tvx_app_sink_pull_sample (TvxAppSink *appsink) TVX_NOEXCEPT;
/* (transfer full) (nullable) As pull_sample, waiting at most timeout
 * (TVX_CLOCK_TIME_NONE: no limit, 0: not at all). */
TVX_API TvxSample *tvx_app_sink_try_pull_sample (TvxAppSink *appsink, TvxClockTime timeout) TVX_NOEXCEPT;
/* (transfer full) (nullable) The preroll sample, taken once. */
TVX_API TvxSample *tvx_app_sink_pull_preroll (TvxAppSink *appsink) TVX_NOEXCEPT;
TVX_API TvxSample *tvx_app_sink_try_pull_preroll (TvxAppSink *appsink, TvxClockTime timeout) TVX_NOEXCEPT;
/* TRUE once EOS arrived and every sample was pulled, and while the sink is not
 * in PAUSED or PLAYING (there is nothing to wait for). */
TVX_API gboolean tvx_app_sink_is_eos (TvxAppSink *appsink) TVX_NOEXCEPT;

/* caps (nullable) (transfer none): what the sink accepts (NULL: anything) */
TVX_API void tvx_app_sink_set_caps (TvxAppSink *appsink, const TvxCaps *caps) TVX_NOEXCEPT;
/* (transfer full) (nullable) */
TVX_API TvxCaps *tvx_app_sink_get_caps (TvxAppSink *appsink) TVX_NOEXCEPT;
TVX_API void tvx_app_sink_set_emit_signals (TvxAppSink *appsink, gboolean emit) TVX_NOEXCEPT;
TVX_API gboolean tvx_app_sink_get_emit_signals (TvxAppSink *appsink) TVX_NOEXCEPT;
/* 0: no limit */
TVX_API void tvx_app_sink_set_max_buffers (TvxAppSink *appsink, guint max) TVX_NOEXCEPT;
TVX_API guint tvx_app_sink_get_max_buffers (TvxAppSink *appsink) TVX_NOEXCEPT;
TVX_API void tvx_app_sink_set_drop (TvxAppSink *appsink, gboolean drop) TVX_NOEXCEPT;
TVX_API gboolean tvx_app_sink_get_drop (TvxAppSink *appsink) TVX_NOEXCEPT;
TVX_API void tvx_app_sink_set_wait_on_eos (TvxAppSink *appsink, gboolean wait) TVX_NOEXCEPT;
TVX_API gboolean tvx_app_sink_get_wait_on_eos (TvxAppSink *appsink) TVX_NOEXCEPT;

G_END_DECLS
