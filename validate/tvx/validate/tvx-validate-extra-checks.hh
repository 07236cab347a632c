/* The extra checks that a configuration turns on, private to the library:
 * initialisation reads the "extrachecks" structures and registers their
 * overrides. */
#pragma once

#include <glib.h>

namespace tvx::validate {

/* Registers one instance-count override per "extrachecks" structure with
 * "num-instances"; a malformed one ends the process. TRUE. */
gboolean extra_checks_init () noexcept;

} // namespace tvx::validate
