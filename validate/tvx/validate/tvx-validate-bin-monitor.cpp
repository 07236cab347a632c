/* The bin monitor: a stand-in until children are wrapped. */
#include "tvx-validate-monitor-private.hh"

G_DEFINE_TYPE (TvxValidateBinMonitor, tvx_validate_bin_monitor, TVX_TYPE_VALIDATE_ELEMENT_MONITOR)

static void
tvx_validate_bin_monitor_class_init (TvxValidateBinMonitorClass *)
{
}

static void
tvx_validate_bin_monitor_init (TvxValidateBinMonitor *)
{
}

TvxValidateBinMonitor *
tvx_validate_bin_monitor_new (TvxBin *bin, TvxValidateRunner *runner, TvxValidateMonitor *parent) noexcept
{
  g_return_val_if_fail (TVX_IS_BIN (bin), nullptr);
  g_return_val_if_fail (runner != nullptr, nullptr);
  return TVX_VALIDATE_BIN_MONITOR (g_object_new (TVX_TYPE_VALIDATE_BIN_MONITOR, "object", bin, "validate-runner",
                                                 runner, "validate-parent", parent, nullptr));
}

TvxValidateScenario *
tvx_validate_bin_monitor_get_scenario (TvxValidateBinMonitor *monitor) noexcept
{
  g_return_val_if_fail (TVX_IS_VALIDATE_BIN_MONITOR (monitor), nullptr);
  return monitor->scenario ? static_cast<TvxValidateScenario *> (g_object_ref (monitor->scenario)) : nullptr;
}
