/* TvxValidatePipelineMonitor: the root of a monitor tree; a bin monitor that
 * also listens to the pipeline's bus. */
#pragma once

#include <tvx/tvx-pipeline.h>
#include <tvx/tvx-stream-collection.h>
#include <tvx/validate/tvx-validate-bin-monitor.h>

G_BEGIN_DECLS

typedef struct _TvxValidatePipelineMonitor TvxValidatePipelineMonitor;
typedef struct _TvxValidatePipelineMonitorClass TvxValidatePipelineMonitorClass;

#define TVX_TYPE_VALIDATE_PIPELINE_MONITOR (tvx_validate_pipeline_monitor_get_type ())
#define TVX_VALIDATE_PIPELINE_MONITOR(obj) \
  (G_TYPE_CHECK_INSTANCE_CAST ((obj), TVX_TYPE_VALIDATE_PIPELINE_MONITOR, TvxValidatePipelineMonitor))
#define TVX_VALIDATE_PIPELINE_MONITOR_CLASS(klass) \
  (G_TYPE_CHECK_CLASS_CAST ((klass), TVX_TYPE_VALIDATE_PIPELINE_MONITOR, TvxValidatePipelineMonitorClass))
#define TVX_IS_VALIDATE_PIPELINE_MONITOR(obj) (G_TYPE_CHECK_INSTANCE_TYPE ((obj), TVX_TYPE_VALIDATE_PIPELINE_MONITOR))
#define TVX_IS_VALIDATE_PIPELINE_MONITOR_CLASS(klass) \
  (G_TYPE_CHECK_CLASS_TYPE ((klass), TVX_TYPE_VALIDATE_PIPELINE_MONITOR))
#define TVX_VALIDATE_PIPELINE_MONITOR_CAST(obj) ((TvxValidatePipelineMonitor *) (obj))

struct _TvxValidatePipelineMonitor {
  TvxValidateBinMonitor parent;

  gulong element_added_id;
  guint print_pos_srcid;          /* the periodic position source, 0 when none */
  gboolean buffering;
  gboolean got_error;             /* under the monitor lock */
  gboolean is_playbin;
  gboolean is_playbin3;
  TvxStreamCollection *stream_collection; /* (nullable) referenced */
  GList *streams_selected;        /* TvxStream, referenced */
  gulong deep_notify_id;

  gpointer _tvx_reserved[4];
};

struct _TvxValidatePipelineMonitorClass {
  TvxValidateBinMonitorClass parent_class;

  gpointer padding[8];
};

TVX_API GType tvx_validate_pipeline_monitor_get_type (void);
G_DEFINE_AUTOPTR_CLEANUP_FUNC (TvxValidatePipelineMonitor, g_object_unref)

/* (transfer full) (nullable) parent (nullable) */
TVX_API TvxValidatePipelineMonitor *tvx_validate_pipeline_monitor_new (TvxPipeline *pipeline,
                                                                      TvxValidateRunner *runner,
                                                                      TvxValidateMonitor *parent) TVX_NOEXCEPT;
/* scenario_name (nullable); actions (nullable) (element-type TvxStructure): an
 * inline scenario; is_sub_pipeline: made by a scenario's sub-pipeline action */
TVX_API TvxValidatePipelineMonitor *tvx_validate_pipeline_monitor_new_full (
    TvxPipeline *pipeline, TvxValidateRunner *runner, TvxValidateMonitor *parent, const gchar *scenario_name,
    GList *actions, gboolean is_sub_pipeline) TVX_NOEXCEPT;

G_END_DECLS
