/* The pipeline monitor: a stand-in until the bus handling is written. */
#include "tvx-validate-monitor-private.hh"

G_DEFINE_TYPE (TvxValidatePipelineMonitor, tvx_validate_pipeline_monitor, TVX_TYPE_VALIDATE_BIN_MONITOR)

static void
tvx_validate_pipeline_monitor_class_init (TvxValidatePipelineMonitorClass *)
{
}

static void
tvx_validate_pipeline_monitor_init (TvxValidatePipelineMonitor *)
{
}

TvxValidatePipelineMonitor *
tvx_validate_pipeline_monitor_new_full (TvxPipeline *pipeline, TvxValidateRunner *runner, TvxValidateMonitor *parent,
                                        const gchar *, GList *, gboolean) noexcept
{
  g_return_val_if_fail (TVX_IS_PIPELINE (pipeline), nullptr);
  g_return_val_if_fail (runner != nullptr, nullptr);
  return TVX_VALIDATE_PIPELINE_MONITOR (g_object_new (TVX_TYPE_VALIDATE_PIPELINE_MONITOR, "object", pipeline,
                                                      "validate-runner", runner, "validate-parent", parent,
                                                      "pipeline", pipeline, nullptr));
}

TvxValidatePipelineMonitor *
tvx_validate_pipeline_monitor_new (TvxPipeline *pipeline, TvxValidateRunner *runner,
                                   TvxValidateMonitor *parent) noexcept
{
  return tvx_validate_pipeline_monitor_new_full (pipeline, runner, parent, nullptr, nullptr, FALSE);
}
