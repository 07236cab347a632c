/* The extra checks that a configuration turns on, private to the library:
 * initialisation reads the "extrachecks" structures and registers their
 * overrides. */
#pragma once

#include <tvx/validate/tvx-validate-override.h>

/* Registers one instance-count override per "extrachecks" structure with
 * "num-instances"; a malformed one ends the process. TRUE. */
gboolean tvx_validate_extra_checks_init () noexcept;
/* The element-added hook of the instance-count overrides. */
void tvx_validate_check_num_instances (TvxValidateOverride *override, TvxValidateMonitor *monitor,
                                       TvxElement *element) noexcept;
