/* Registration of the validation library's enumeration and flags types: the
 * nicks are the names that configuration texts use. */
#include <tvx/validate/tvx-validate-enum-types.h>
#include <tvx/validate/tvx-validate-report.h>
#include <tvx/validate/tvx-validate-reporter.h>

namespace {

/* Registers once, from whichever thread asks first. */
template <size_t N>
GType
register_enum (gsize *once, const char *name, const GEnumValue (&values)[N]) noexcept
{
  if (g_once_init_enter (once)) {
    GType type = g_enum_register_static (g_intern_static_string (name), values);
    g_once_init_leave (once, type);
  }
  return *once;
}

template <size_t N>
GType
register_flags (gsize *once, const char *name, const GFlagsValue (&values)[N]) noexcept
{
  if (g_once_init_enter (once)) {
    GType type = g_flags_register_static (g_intern_static_string (name), values);
    g_once_init_leave (once, type);
  }
  return *once;
}

#define ENUM_VALUE(value, nick) { value, #value, nick }

const GEnumValue report_level_values[] = {
  ENUM_VALUE (TVX_VALIDATE_REPORT_LEVEL_CRITICAL, "critical"),
  ENUM_VALUE (TVX_VALIDATE_REPORT_LEVEL_WARNING, "warning"),
  ENUM_VALUE (TVX_VALIDATE_REPORT_LEVEL_ISSUE, "issue"),
  ENUM_VALUE (TVX_VALIDATE_REPORT_LEVEL_IGNORE, "ignore"),
  ENUM_VALUE (TVX_VALIDATE_REPORT_LEVEL_UNKNOWN, "unknown"),
  ENUM_VALUE (TVX_VALIDATE_REPORT_LEVEL_EXPECTED, "expected"),
  ENUM_VALUE (TVX_VALIDATE_REPORT_LEVEL_NUM_ENTRIES, "num-entries"),
  { 0, nullptr, nullptr },
};

const GFlagsValue issue_flags_values[] = {
  ENUM_VALUE (TVX_VALIDATE_ISSUE_FLAGS_NONE, "none"),
  ENUM_VALUE (TVX_VALIDATE_ISSUE_FLAGS_FULL_DETAILS, "full-details"),
  ENUM_VALUE (TVX_VALIDATE_ISSUE_FLAGS_NO_BACKTRACE, "no-backtrace"),
  ENUM_VALUE (TVX_VALIDATE_ISSUE_FLAGS_FORCE_BACKTRACE, "force-backtrace"),
  { 0, nullptr, nullptr },
};

const GFlagsValue debug_flags_values[] = {
  ENUM_VALUE (TVX_VALIDATE_FATAL_DEFAULT, "fatal-default"),
  ENUM_VALUE (TVX_VALIDATE_FATAL_ISSUES, "fatal-issues"),
  ENUM_VALUE (TVX_VALIDATE_FATAL_WARNINGS, "fatal-warnings"),
  ENUM_VALUE (TVX_VALIDATE_FATAL_CRITICALS, "fatal-criticals"),
  ENUM_VALUE (TVX_VALIDATE_PRINT_ISSUES, "print-issues"),
  ENUM_VALUE (TVX_VALIDATE_PRINT_WARNINGS, "print-warnings"),
  ENUM_VALUE (TVX_VALIDATE_PRINT_CRITICALS, "print-criticals"),
  { 0, nullptr, nullptr },
};

const GEnumValue reporting_details_values[] = {
  ENUM_VALUE (TVX_VALIDATE_SHOW_UNKNOWN, "unknown"),
  ENUM_VALUE (TVX_VALIDATE_SHOW_NONE, "none"),
  ENUM_VALUE (TVX_VALIDATE_SHOW_SYNTHETIC, "synthetic"),
  ENUM_VALUE (TVX_VALIDATE_SHOW_SUBCHAIN, "subchain"),
  ENUM_VALUE (TVX_VALIDATE_SHOW_MONITOR, "monitor"),
  ENUM_VALUE (TVX_VALIDATE_SHOW_ALL, "all"),
  ENUM_VALUE (TVX_VALIDATE_SHOW_SMART, "smart"),
  ENUM_VALUE (TVX_VALIDATE_SHOW_COUNT, "count"),
  { 0, nullptr, nullptr },
};

const GEnumValue interception_return_values[] = {
  ENUM_VALUE (TVX_VALIDATE_REPORTER_DROP, "drop"),
  ENUM_VALUE (TVX_VALIDATE_REPORTER_KEEP, "keep"),
  ENUM_VALUE (TVX_VALIDATE_REPORTER_REPORT, "report"),
  { 0, nullptr, nullptr },
};

} // namespace

extern "C" {

GType
tvx_validate_report_level_get_type (void)
{
  static gsize once = 0;
  return register_enum (&once, "TvxValidateReportLevel", report_level_values);
}

GType
tvx_validate_issue_flags_get_type (void)
{
  static gsize once = 0;
  return register_flags (&once, "TvxValidateIssueFlags", issue_flags_values);
}

GType
tvx_validate_debug_flags_get_type (void)
{
  static gsize once = 0;
  return register_flags (&once, "TvxValidateDebugFlags", debug_flags_values);
}

GType
tvx_validate_reporting_details_get_type (void)
{
  static gsize once = 0;
  return register_enum (&once, "TvxValidateReportingDetails", reporting_details_values);
}

GType
tvx_validate_interception_return_get_type (void)
{
  static gsize once = 0;
  return register_enum (&once, "TvxValidateInterceptionReturn", interception_return_values);
}

} // extern "C"
