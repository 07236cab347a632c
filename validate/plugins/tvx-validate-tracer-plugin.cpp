/* The framework plug-in of the validation library: registers the runner as
 * the tracer "validate", so that TVX_TRACERS="validate" validates any
 * application without changing it. */
#include <tvx/tvx-plugin.h>
#include <tvx/tvx-tracer.h>
#include <tvx/validate/tvx-validate-runner.h>

namespace {

gboolean
plugin_init (TvxPlugin *plugin) noexcept
{
  return tvx_tracer_register (plugin, "validate", TVX_TYPE_VALIDATE_RUNNER);
}

} // namespace

TVX_PLUGIN_DEFINE (TVX_PLUGIN_MAJOR_VERSION, TVX_PLUGIN_MINOR_VERSION, validatetracer,
                   "Validation library tracer", plugin_init, TVX_VALIDATE_PLUGIN_VERSION, "LGPL",
                   "tavrix-validate", "https://example.org/tavrix-validate")
