/* Start-up and shutdown of the validation library: the steps run in a fixed
 * order under one recursive lock, so that a runner constructed during
 * start-up may re-enter it. Steps owned by modules not built yet are marked
 * hooks that do nothing. */
#include "tvx-validate-extra-checks.hh"
#include "tvx-validate-runner-private.hh"
#include "tvx-validate-utils-private.hh"
#include "validate-private.hh"
#include "tvx-validate-monitor-private.hh"
#include "tvx-validate-scenario-private.hh"

#include <tvx/validate/tvx-validate-override-registry.h>
#include <tvx/validate/tvx-validate-reporter.h>

#include <tvx/validate/validate.h>
#include <tvx/validate/flow/tvxvalidateflow.hh>

#include <tvx/tvx-debug.h>

#include <atomic>
#include <clocale>
#include <cstdarg>
#include <mutex>

using namespace tvx::validate;

namespace {

GRecMutex init_lock;
// Atomic so that tvx_validate_is_initialized can read it without taking init_lock.
std::atomic<bool> validate_initialized{ false };
std::atomic<TvxClockTime> start_time{ 0 };
GQuark monitor_key = 0;

TvxDebugCategory *validate_category = nullptr;
std::once_flag category_once;

/* The utilities file their execution errors through the reporter interface. */
void
report_through_reporter (TvxValidateReporter *reporter, const char *issue_id, const char *message) noexcept
{
  // Without a reporter the message is dropped. It is passed through "%s" so that percent signs in
  // it are not taken as format directives.
  if (reporter)
    tvx_validate_report (reporter, g_quark_from_string (issue_id), "%s", message);
}

// Creates the category on first use, so logging works before tvx_validate_init and from several
// threads at once.
TvxDebugCategory *
category () noexcept
{
  std::call_once (category_once,
                  [] { TVX_DEBUG_CATEGORY_INIT (validate_category, "validate", 0, "Validation library"); });
  return validate_category;
}

} // namespace

namespace tvx::validate {

void
validate_log (LogLevel level, const char *format, ...) noexcept
{
  va_list args;
  va_start (args, format);
  category_logv (category (), level, nullptr, format, args);
  va_end (args);
}

void
validate_log_object (LogLevel level, gpointer object, const char *format, ...) noexcept
{
  va_list args;
  va_start (args, format);
  category_logv (category (), level, object, format, args);
  va_end (args);
}

TvxClockTime
validate_start_time () noexcept
{
  return start_time.load ();
}

// Returns 0 until tvx_validate_init has interned the key.
GQuark
validate_monitor_key () noexcept
{
  return monitor_key;
}

} // namespace tvx::validate

extern "C" {

void
tvx_validate_init_debug (void) noexcept
{
  category ();
}

void
tvx_validate_init (void) noexcept
{
  tvx::RecLock guard (&init_lock);
  if (validate_initialized.load ())
    return;
  tvx_validate_init_debug ();
  start_time.store (monotonic_timestamp ());
  monitor_key = g_quark_from_static_string ("validate-monitor");
  // Makes the decimal separator a point whatever the user's locale, so "0.5" is read and written
  // alike everywhere. The setting holds for the whole process.
  setlocale (LC_NUMERIC, "C");
  tvx_validate_report_init ();
  set_report_func (report_through_reporter);
  install_config_hooks ();
  testfile_install_hooks ();
  init_scenarios ();
  tvx_validate_override_registry_preload ();
  // Set before the remaining steps: the lock is recursive, so a plug-in or runner that calls
  // tvx_validate_init from them gets past it and must find the flag set, or start-up would begin
  // again.
  validate_initialized.store (true);
  tvx_validate_extra_checks_init ();
  tvx_validate_flow_init ();
  load_plugins ();
  // Comes last, so the hooks, overrides and scanned plug-ins are in place when the first runner is
  // made.
  runner_create_first ();
}

void
tvx_validate_deinit (void) noexcept
{
  tvx::RecLock guard (&init_lock);
  config_deinit ();
  runner_release_first ();
  tvx_validate_scenario_deinit ();
  drop_plugin_registry ();
  testfile_deinit ();
  override_registry_deinit ();
  // Lets a later tvx_validate_init run all its steps again.
  validate_initialized.store (false);
  // Unhooked before tvx_validate_report_deinit, so the utilities no longer file errors through the
  // reporter while reporting is taken down.
  set_report_func (nullptr);
  utils_deinit ();
  tvx_validate_report_deinit ();
}

gboolean
tvx_validate_is_initialized (void) noexcept
{
  return validate_initialized.load ();
}

} // extern "C"
