/* The element monitor: a stand-in until pads are wrapped. */
#include "tvx-validate-monitor-private.hh"

G_DEFINE_TYPE (TvxValidateElementMonitor, tvx_validate_element_monitor, TVX_TYPE_VALIDATE_MONITOR)

static void
tvx_validate_element_monitor_class_init (TvxValidateElementMonitorClass *)
{
}

static void
tvx_validate_element_monitor_init (TvxValidateElementMonitor *)
{
}

TvxValidateElementMonitor *
tvx_validate_element_monitor_new (TvxElement *element, TvxValidateRunner *runner, TvxValidateMonitor *parent) noexcept
{
  g_return_val_if_fail (TVX_IS_ELEMENT (element), nullptr);
  g_return_val_if_fail (runner != nullptr, nullptr);
  return TVX_VALIDATE_ELEMENT_MONITOR (g_object_new (TVX_TYPE_VALIDATE_ELEMENT_MONITOR, "object", element,
                                                     "validate-runner", runner, "validate-parent", parent, nullptr));
}
