/* The framework services the reporting core relies on (printf dialect, debug
 * log, stack traces, timestamps, terminal colours), reached from one place. */
#include "tvx-validate-report-private.hh"

#include <tvx/tvx-debug.h>
#include <tvx/tvx-info.h>
#include <tvx/tvx-utils.h>

#include <cstdarg>
#include <mutex>

namespace {

// Creates one debug category on first use and routes report logging through it, so logging works
// even without an earlier report_debug_init (). report_log and info_printf only open and close the
// argument list; category_logv and info_vprintf do the work. The remaining functions each forward
// to one framework call.
TvxDebugCategory *report_category = nullptr;

TvxDebugCategory *
category () noexcept
{
  static std::once_flag once;
  // Concurrent first callers wait here until the category is registered, so none of them returns a
  // null report_category.
  std::call_once (once, [] {
    TVX_DEBUG_CATEGORY_INIT (report_category, "tvxvalidatereport", TVX_DEBUG_FG_YELLOW,
                             "Tvx validate reporting");
  });
  return report_category;
}

} // namespace

namespace tvx::validate {

void
report_debug_init () noexcept
{
  category ();
}

bool
report_log_enabled (LogLevel level) noexcept
{
  // The cast relies on LogLevel using the same numbers as TvxDebugLevel.
  return TVX_DEBUG_CATEGORY_LEVEL_ENABLED (category (), static_cast<TvxDebugLevel> (level));
}

void
category_logv (TvxDebugCategory *cat, LogLevel level, gpointer object, const char *format, va_list args) noexcept
{
  // Checked before the arguments are formatted, so a disabled level costs little.
  if (!TVX_DEBUG_CATEGORY_LEVEL_ENABLED (cat, static_cast<TvxDebugLevel> (level)))
    return;
  // The file, function and line logged are those of this wrapper, not of its caller.
  tvx_debug_log_valist (cat, static_cast<TvxDebugLevel> (level), __FILE__, G_STRFUNC, __LINE__,
                        static_cast<GObject *> (object), format, args);
}

void
report_log (LogLevel level, const char *format, ...) noexcept
{
  va_list args;
  va_start (args, format);
  category_logv (category (), level, nullptr, format, args);
  va_end (args);
}

char *
info_vprintf (const char *format, va_list args) noexcept
{
  return tvx_info_strdup_vprintf (format, args);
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
  return tvx_debug_get_stack_trace (TVX_STACK_TRACE_SHOW_FULL);
}

TvxClockTime
monotonic_timestamp () noexcept
{
  return tvx_util_get_timestamp ();
}

char *
term_color_red () noexcept
{
  return tvx_debug_construct_term_color (TVX_DEBUG_FG_RED);
}

} // namespace tvx::validate
