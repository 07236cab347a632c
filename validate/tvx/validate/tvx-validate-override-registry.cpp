/* The override registry: a stand-in; nothing is registered or attached. */
#include "tvx-validate-monitor-private.hh"

#include <tvx/validate/tvx-validate-override-registry.h>

void
tvx_validate_override_registry_attach_overrides (TvxValidateMonitor *) noexcept
{
}
