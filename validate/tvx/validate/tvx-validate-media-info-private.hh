/* Media info internals shared with the tests: the period of the track
 * switching trial. */
#pragma once

#include <tvx/tvx-types.h>

namespace tvx::validate {

/* How long each track of an input selector plays before the next one is
 * made active (5 s); tests shorten it. */
TVX_API void media_info_set_switch_period (TvxClockTime period) noexcept;

} // namespace tvx::validate
