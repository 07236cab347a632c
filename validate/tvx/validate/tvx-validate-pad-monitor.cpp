/* The pad monitor: a stand-in until its checks are written. It creates the
 * object and checks nothing. */
#include "tvx-validate-monitor-private.hh"

#include <tvx/tvx-ghost-pad.h>

G_DEFINE_TYPE (TvxValidatePadMonitor, tvx_validate_pad_monitor, TVX_TYPE_VALIDATE_MONITOR)

static void
tvx_validate_pad_monitor_class_init (TvxValidatePadMonitorClass *)
{
}

static void
tvx_validate_pad_monitor_init (TvxValidatePadMonitor *)
{
}

TvxValidatePadMonitor *
tvx_validate_pad_monitor_new (TvxPad *pad, TvxValidateRunner *runner, TvxValidateElementMonitor *parent) noexcept
{
  g_return_val_if_fail (TVX_IS_PAD (pad), nullptr);
  g_return_val_if_fail (runner != nullptr, nullptr);
  return TVX_VALIDATE_PAD_MONITOR (g_object_new (TVX_TYPE_VALIDATE_PAD_MONITOR, "object", pad, "validate-runner",
                                                 runner, "validate-parent", parent, nullptr));
}

namespace tvx::validate {

void
pad_monitor_lock_both (TvxValidatePadMonitor *) noexcept
{
}

void
pad_monitor_unlock_both (TvxValidatePadMonitor *) noexcept
{
}

TvxValidateElementMonitor *
pad_monitor_parent (TvxValidatePadMonitor *monitor) noexcept
{
  TvxValidateMonitor *parent = TVX_VALIDATE_MONITOR (monitor)->parent;
  return parent && TVX_IS_VALIDATE_ELEMENT_MONITOR (parent) ? TVX_VALIDATE_ELEMENT_MONITOR (parent) : nullptr;
}

TvxPad *
pad_monitor_get_pad (TvxValidatePadMonitor *monitor) noexcept
{
  GObject *target = tvx_validate_monitor_get_target (TVX_VALIDATE_MONITOR (monitor));
  if (target && !TVX_IS_PAD (target)) {
    g_object_unref (target);
    return nullptr;
  }
  return TVX_PAD_CAST (target);
}

std::string
pad_monitor_pad_name (TvxPad *pad) noexcept
{
  TvxObject *parent = tvx_object_get_parent (TVX_OBJECT (pad));
  std::string name = parent ? (TVX_OBJECT_NAME (parent) ? TVX_OBJECT_NAME (parent) : "(NULL)") : "''";
  if (parent)
    tvx_object_unref (parent);
  name += ':';
  name += TVX_OBJECT_NAME (pad) ? TVX_OBJECT_NAME (pad) : "(NULL)";
  return name;
}

} // namespace tvx::validate
