/* The monitor factory: the right kind of monitor for a target. */
#include "tvx-validate-monitor-private.hh"

#include <tvx/validate/tvx-validate-monitor-factory.h>

TvxValidateMonitor *
tvx_validate_monitor_factory_create (TvxObject *target, TvxValidateRunner *runner,
                                     TvxValidateMonitor *parent) noexcept
{
  g_return_val_if_fail (target != nullptr, nullptr);
  if (TvxValidateMonitor *existing = tvx_validate_get_monitor (G_OBJECT (target)))
    return TVX_VALIDATE_MONITOR (g_object_ref (existing));
  if (TVX_IS_PAD (target))
    return TVX_VALIDATE_MONITOR (tvx_validate_pad_monitor_new (
        TVX_PAD (target), runner, parent ? TVX_VALIDATE_ELEMENT_MONITOR (parent) : nullptr));
  if (TVX_IS_PIPELINE (target))
    return TVX_VALIDATE_MONITOR (tvx_validate_pipeline_monitor_new (TVX_PIPELINE (target), runner, parent));
  if (TVX_IS_BIN (target))
    return TVX_VALIDATE_MONITOR (tvx_validate_bin_monitor_new (TVX_BIN (target), runner, parent));
  if (TVX_IS_ELEMENT (target))
    return TVX_VALIDATE_MONITOR (tvx_validate_element_monitor_new (TVX_ELEMENT (target), runner, parent));
  return nullptr;
}
