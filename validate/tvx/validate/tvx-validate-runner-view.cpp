/* The runner as report creation sees it, until reporters carry a runner:
 * nothing is known, so every details level is unknown. */
#include "tvx-validate-report-private.hh"

namespace tvx::validate {

RunnerView
reporter_runner_view (TvxValidateReporter *, const char *) noexcept
{
  return RunnerView ();
}

} // namespace tvx::validate
