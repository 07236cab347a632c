/* The framework services the reporting core relies on (printf dialect, debug
 * log, stack traces, timestamps, terminal colours), reached from one place. */
#include "tvx-validate-report-private.hh"

#include <cstdarg>

namespace tvx::validate {

bool
report_log_enabled (LogLevel level) noexcept
{
  (void) level;
  return false;
}

void
report_log (LogLevel level, const char *format, ...) noexcept
{
  if (!report_log_enabled (level))
    return;
  va_list args;
  va_start (args, format);
  g_logv (G_LOG_DOMAIN, G_LOG_LEVEL_DEBUG, format, args);
  va_end (args);
}

char *
info_vprintf (const char *format, va_list args) noexcept
{
  return g_strdup_vprintf (format, args);
}

char *
info_printf (const char *format, ...) noexcept
{
  va_list args;
  va_start (args, format);
  char *text = info_vprintf (format, args);
  va_end (args);
  return text;
}

char *
full_stack_trace () noexcept
{
  return nullptr;
}

TvxClockTime
monotonic_timestamp () noexcept
{
  return static_cast<TvxClockTime> (g_get_monotonic_time ()) * 1000;
}

char *
term_color_red () noexcept
{
  return g_strdup ("\033[00;31m");
}

} // namespace tvx::validate
