/* The monitor factory: the right kind of monitor for a target, or the
 * monitor the target has already. */
#include "tvx-validate-monitor-private.hh"

#include <tvx/tvx-debug.h>
#include <tvx/tvx-info.h>
#include <tvx/tvx-pad.h>
#include <tvx/tvx-pipeline.h>
#include <tvx/validate/tvx-validate-monitor-factory.h>

namespace {

TvxDebugCategory *factory_debug = nullptr;
#define TVX_CAT_DEFAULT factory_debug

void
ensure_debug () noexcept
{
  static gsize once = 0;
  if (g_once_init_enter (&once)) {
    TVX_DEBUG_CATEGORY_INIT (factory_debug, "tvxvalidatemonitorfactory", 0, "Tvx validate monitor factory");
    g_once_init_leave (&once, 1);
  }
}

} // namespace

/**
 * tvx_validate_monitor_factory_create:
 * @target: a pad or an element
 * @parent: (nullable): the monitor of the target's parent
 *
 * Returns: (transfer full) (nullable): a new monitor of the kind of target,
 * or the monitor target has already, with a reference added
 */
TvxValidateMonitor *
tvx_validate_monitor_factory_create (TvxObject *target, TvxValidateRunner *runner,
                                     TvxValidateMonitor *parent) noexcept
{
  g_return_val_if_fail (target != NULL, nullptr);
  /* Anything else has nothing to watch: a misuse, refused like a bad argument. */
  g_return_val_if_fail (TVX_IS_PAD (target) || TVX_IS_ELEMENT (target), nullptr);
  ensure_debug ();
  if (TvxValidateMonitor *existing = tvx_validate_get_monitor (G_OBJECT (target))) {
    TVX_INFO_OBJECT (target, "Is already monitored by %" TVX_PTR_FORMAT, existing);
    return TVX_VALIDATE_MONITOR (g_object_ref (existing));
  }
  TvxValidateMonitor *monitor = nullptr;
  if (TVX_IS_PAD (target))
    monitor = TVX_VALIDATE_MONITOR (tvx_validate_pad_monitor_new (
        TVX_PAD (target), runner,
        parent && TVX_IS_VALIDATE_ELEMENT_MONITOR (parent) ? TVX_VALIDATE_ELEMENT_MONITOR (parent) : nullptr));
  else if (TVX_IS_PIPELINE (target) && !(parent && TVX_OBJECT_PARENT (target)))
    /* A pipeline inside a monitored bin is a bin like any other: its
     * messages reach the outer pipeline's bus, whose monitor handles them
     * once. */
    monitor = TVX_VALIDATE_MONITOR (tvx_validate_pipeline_monitor_new (TVX_PIPELINE (target), runner, parent));
  else if (TVX_IS_BIN (target))
    monitor = TVX_VALIDATE_MONITOR (tvx_validate_bin_monitor_new (TVX_BIN (target), runner, parent));
  else
    monitor = TVX_VALIDATE_MONITOR (tvx_validate_element_monitor_new (TVX_ELEMENT (target), runner, parent));
  /* a monitor is a framework object, born floating: the caller owns it */
  if (monitor && g_object_is_floating (monitor))
    g_object_ref_sink (monitor);
  return monitor;
}
