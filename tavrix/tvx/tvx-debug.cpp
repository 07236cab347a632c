/* Debug log: placeholder until categories and thresholds land. */
#include "tvx-private.hh"

namespace tvx {
void debug_init () noexcept {}
void debug_deinit () noexcept {}
} // namespace tvx
