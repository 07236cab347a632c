/* Runtime hooks of tvx_init until the runtime layer (registry, tracers) exists. */
#include "tvx-private.hh"

namespace tvx {
void runtime_init () noexcept {}
void runtime_deinit () noexcept {}
} // namespace tvx
