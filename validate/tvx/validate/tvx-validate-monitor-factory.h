/* The monitor factory: the right kind of monitor for a pad, a pipeline, a
 * bin or an element. */
#pragma once

#include <tvx/validate/tvx-validate-monitor.h>

G_BEGIN_DECLS

/* (transfer full) (nullable) the monitor of target, made when it has none;
 * parent (nullable) */
TVX_API TvxValidateMonitor *tvx_validate_monitor_factory_create (TvxObject *target, TvxValidateRunner *runner,
                                                                TvxValidateMonitor *parent) TVX_NOEXCEPT;

G_END_DECLS
