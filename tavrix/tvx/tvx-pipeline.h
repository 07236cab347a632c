/* TvxPipeline: the top-level bin. Owns the bus the application reads, selects
 * and distributes a clock and base time, answers position, duration, segment
 * and latency queries. */
#pragma once

#include <tvx/tvx-bin.h>

G_BEGIN_DECLS

#define TVX_TYPE_PIPELINE (tvx_pipeline_get_type ())
#define TVX_PIPELINE(obj) (G_TYPE_CHECK_INSTANCE_CAST ((obj), TVX_TYPE_PIPELINE, TvxPipeline))
#define TVX_PIPELINE_CLASS(klass) (G_TYPE_CHECK_CLASS_CAST ((klass), TVX_TYPE_PIPELINE, TvxPipelineClass))
#define TVX_IS_PIPELINE(obj) (G_TYPE_CHECK_INSTANCE_TYPE ((obj), TVX_TYPE_PIPELINE))
#define TVX_IS_PIPELINE_CLASS(klass) (G_TYPE_CHECK_CLASS_TYPE ((klass), TVX_TYPE_PIPELINE))
#define TVX_PIPELINE_GET_CLASS(obj) (G_TYPE_INSTANCE_GET_CLASS ((obj), TVX_TYPE_PIPELINE, TvxPipelineClass))
#define TVX_PIPELINE_CAST(obj) ((TvxPipeline *) (obj))

typedef struct _TvxPipeline TvxPipeline;
typedef struct _TvxPipelineClass TvxPipelineClass;

typedef enum {
  TVX_PIPELINE_FLAG_FIXED_CLOCK = (TVX_BIN_FLAG_LAST << 0),
  TVX_PIPELINE_FLAG_LAST = (TVX_BIN_FLAG_LAST << 4)
} TvxPipelineFlags;

struct _TvxPipeline {
  TvxBin bin;

  TvxClock *fixed_clock;  /* (nullable) (owned) set by tvx_pipeline_use_clock */
  TvxClockTime stream_time;
  TvxClockTime delay;

  gpointer _tvx_reserved[8];
};

struct _TvxPipelineClass {
  TvxBinClass parent_class;
  gpointer padding[8];
};

TVX_API GType tvx_pipeline_get_type (void);

G_DEFINE_AUTOPTR_CLEANUP_FUNC (TvxPipeline, tvx_object_unref)

/* (transfer floating) */
TVX_API TvxElement *tvx_pipeline_new (const gchar *name) TVX_NOEXCEPT;
/* (transfer full) */
TVX_API TvxBus *tvx_pipeline_get_bus (TvxPipeline *pipeline) TVX_NOEXCEPT;
/* (transfer full) (nullable) the clock in use, else the one it would select */
TVX_API TvxClock *tvx_pipeline_get_clock (TvxPipeline *pipeline) TVX_NOEXCEPT;
/* (transfer full) the clock it would select now */
TVX_API TvxClock *tvx_pipeline_get_pipeline_clock (TvxPipeline *pipeline) TVX_NOEXCEPT;
/* Forces `clock` (nullable: no clock at all) instead of selecting one. */
TVX_API void tvx_pipeline_use_clock (TvxPipeline *pipeline, TvxClock *clock) TVX_NOEXCEPT;
TVX_API gboolean tvx_pipeline_set_clock (TvxPipeline *pipeline, TvxClock *clock) TVX_NOEXCEPT;
/* Selects a clock again at the next PAUSED -> PLAYING. */
TVX_API void tvx_pipeline_auto_clock (TvxPipeline *pipeline) TVX_NOEXCEPT;
/* Whether the bus is flushed when going to NULL (default TRUE). */
TVX_API void tvx_pipeline_set_auto_flush_bus (TvxPipeline *pipeline, gboolean auto_flush) TVX_NOEXCEPT;
TVX_API gboolean tvx_pipeline_get_auto_flush_bus (TvxPipeline *pipeline) TVX_NOEXCEPT;
/* Extra latency added to the queried one; TVX_CLOCK_TIME_NONE: none. */
TVX_API void tvx_pipeline_set_latency (TvxPipeline *pipeline, TvxClockTime latency) TVX_NOEXCEPT;
TVX_API TvxClockTime tvx_pipeline_get_latency (TvxPipeline *pipeline) TVX_NOEXCEPT;
/* Time added to the base time on PAUSED -> PLAYING. */
TVX_API void tvx_pipeline_set_delay (TvxPipeline *pipeline, TvxClockTime delay) TVX_NOEXCEPT;
TVX_API TvxClockTime tvx_pipeline_get_delay (TvxPipeline *pipeline) TVX_NOEXCEPT;

G_END_DECLS
