/* TvxBaseSink: the base of sink elements. It prerolls (READY -> PAUSED
 * completes asynchronously on the first buffer, EOS or GAP), syncs buffers to
 * the clock on their running time, handles EOS, flushing, QoS and position
 * queries, keeps the last sample, and can pull from upstream. */
#pragma once

#include <tvx/tvx-element.h>
#include <tvx/tvx-pad.h>
#include <tvx/tvx-buffer.h>
#include <tvx/tvx-buffer-list.h>
#include <tvx/tvx-sample.h>
#include <tvx/tvx-segment.h>

G_BEGIN_DECLS

#define TVX_TYPE_BASE_SINK (tvx_base_sink_get_type ())
TVX_API G_DECLARE_DERIVABLE_TYPE (TvxBaseSink, tvx_base_sink, TVX, BASE_SINK, TvxElement)

#define TVX_BASE_SINK_CAST(obj) ((TvxBaseSink *) (obj))
#define TVX_BASE_SINK_PAD(obj) (tvx_base_sink_get_pad (TVX_BASE_SINK_CAST (obj)))

struct _TvxBaseSinkClass {
  TvxElementClass parent_class;

  /* (transfer full) what the sink accepts (default: the template caps) */
  TvxCaps *(*get_caps) (TvxBaseSink *sink, TvxCaps *filter);
  gboolean (*set_caps) (TvxBaseSink *sink, TvxCaps *caps);
  /* caps (transfer full), (transfer full) */
  TvxCaps *(*fixate) (TvxBaseSink *sink, TvxCaps *caps);
  /* starts or stops the task pulling from upstream */
  gboolean (*activate_pull) (TvxBaseSink *sink, gboolean active);
  /* the running-time interval of a buffer (default: PTS (or DTS) to + duration) */
  void (*get_times) (TvxBaseSink *sink, TvxBuffer *buffer, TvxClockTime *start, TvxClockTime *end);
  gboolean (*propose_allocation) (TvxBaseSink *sink, TvxQuery *query);

  gboolean (*start) (TvxBaseSink *sink);
  gboolean (*stop) (TvxBaseSink *sink);
  /* make a blocking render return / end that */
  gboolean (*unlock) (TvxBaseSink *sink);
  gboolean (*unlock_stop) (TvxBaseSink *sink);

  gboolean (*query) (TvxBaseSink *sink, TvxQuery *query);
  /* event (transfer full) */
  gboolean (*event) (TvxBaseSink *sink, TvxEvent *event);
  /* waits for the preroll and the clock for EOS and GAP (event (transfer none)) */
  TvxFlowReturn (*wait_event) (TvxBaseSink *sink, TvxEvent *event);

  TvxFlowReturn (*prepare) (TvxBaseSink *sink, TvxBuffer *buffer);
  TvxFlowReturn (*prepare_list) (TvxBaseSink *sink, TvxBufferList *buffer_list);
  TvxFlowReturn (*preroll) (TvxBaseSink *sink, TvxBuffer *buffer);
  TvxFlowReturn (*render) (TvxBaseSink *sink, TvxBuffer *buffer);
  /* default: render for each buffer */
  TvxFlowReturn (*render_list) (TvxBaseSink *sink, TvxBufferList *buffer_list);

  gpointer padding[8];
};

/* (transfer none) the "sink" pad */
TVX_API TvxPad *tvx_base_sink_get_pad (TvxBaseSink *sink) TVX_NOEXCEPT;

TVX_API void tvx_base_sink_set_sync (TvxBaseSink *sink, gboolean sync) TVX_NOEXCEPT;
TVX_API gboolean tvx_base_sink_get_sync (TvxBaseSink *sink) TVX_NOEXCEPT;
TVX_API void tvx_base_sink_set_max_lateness (TvxBaseSink *sink, gint64 max_lateness) TVX_NOEXCEPT;
TVX_API gint64 tvx_base_sink_get_max_lateness (TvxBaseSink *sink) TVX_NOEXCEPT;
TVX_API void tvx_base_sink_set_qos_enabled (TvxBaseSink *sink, gboolean enabled) TVX_NOEXCEPT;
TVX_API gboolean tvx_base_sink_is_qos_enabled (TvxBaseSink *sink) TVX_NOEXCEPT;
TVX_API void tvx_base_sink_set_async_enabled (TvxBaseSink *sink, gboolean enabled) TVX_NOEXCEPT;
TVX_API gboolean tvx_base_sink_is_async_enabled (TvxBaseSink *sink) TVX_NOEXCEPT;
TVX_API void tvx_base_sink_set_ts_offset (TvxBaseSink *sink, TvxClockTimeDiff offset) TVX_NOEXCEPT;
TVX_API TvxClockTimeDiff tvx_base_sink_get_ts_offset (TvxBaseSink *sink) TVX_NOEXCEPT;
TVX_API void tvx_base_sink_set_last_sample_enabled (TvxBaseSink *sink, gboolean enabled) TVX_NOEXCEPT;
TVX_API gboolean tvx_base_sink_is_last_sample_enabled (TvxBaseSink *sink) TVX_NOEXCEPT;
/* (transfer full) (nullable) the last buffer with its caps and segment */
TVX_API TvxSample *tvx_base_sink_get_last_sample (TvxBaseSink *sink) TVX_NOEXCEPT;
TVX_API void tvx_base_sink_set_render_delay (TvxBaseSink *sink, TvxClockTime delay) TVX_NOEXCEPT;
TVX_API TvxClockTime tvx_base_sink_get_render_delay (TvxBaseSink *sink) TVX_NOEXCEPT;
TVX_API void tvx_base_sink_set_blocksize (TvxBaseSink *sink, guint blocksize) TVX_NOEXCEPT;
TVX_API guint tvx_base_sink_get_blocksize (TvxBaseSink *sink) TVX_NOEXCEPT;
TVX_API void tvx_base_sink_set_throttle_time (TvxBaseSink *sink, guint64 throttle) TVX_NOEXCEPT;
TVX_API guint64 tvx_base_sink_get_throttle_time (TvxBaseSink *sink) TVX_NOEXCEPT;
TVX_API void tvx_base_sink_set_processing_deadline (TvxBaseSink *sink, TvxClockTime deadline) TVX_NOEXCEPT;
TVX_API TvxClockTime tvx_base_sink_get_processing_deadline (TvxBaseSink *sink) TVX_NOEXCEPT;
/* Lets the sink pad pull from upstream when upstream can be pulled from. */
TVX_API void tvx_base_sink_set_can_activate_pull (TvxBaseSink *sink, gboolean pull) TVX_NOEXCEPT;
/* (transfer full) "stats, average-rate=(double)..., dropped=(guint64)..., rendered=(guint64)...;" */
TVX_API TvxStructure *tvx_base_sink_get_stats (TvxBaseSink *sink) TVX_NOEXCEPT;

/* Called from render by a subclass that blocks: waits in PAUSED until PLAYING
 * (or a flush); OK to go on, FLUSHING to return. */
TVX_API TvxFlowReturn tvx_base_sink_wait_preroll (TvxBaseSink *sink) TVX_NOEXCEPT;
/* Waits for the clock to reach running time `time` (plus ts-offset and
 * render delay); jitter (nullable). */
TVX_API TvxClockReturn tvx_base_sink_wait_clock (TvxBaseSink *sink, TvxClockTime time,
                                                 TvxClockTimeDiff *jitter) TVX_NOEXCEPT;
/* Copies the current segment. */
TVX_API void tvx_base_sink_get_segment (TvxBaseSink *sink, TvxSegment *segment) TVX_NOEXCEPT;

G_END_DECLS
