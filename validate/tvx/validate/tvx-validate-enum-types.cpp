/* Registration of the validation library's enumeration and flags types: the
 * nicks are the names that configuration texts use. */
#include <tvx/validate/tvx-validate-enum-types.h>
#include <tvx/validate/tvx-validate-report.h>
#include <tvx/validate/tvx-validate-reporter.h>
#include <tvx/validate/tvx-validate-utils.h>

namespace {

/* Registers once, from whichever thread asks first. */
template <size_t N>
GType
register_enum (gsize *once, const char *name, const GEnumValue (&values)[N]) noexcept
{
  // The first caller finds *once at 0 and registers; threads arriving meanwhile wait until the
  // type id is stored. Later calls skip the block and return the stored id. The id doubles as the
  // "done" mark, which works because a valid type is never 0.
  if (g_once_init_enter (once)) {
    // GLib keeps the pointer to the values instead of copying them, so the tables must have static
    // lifetime. It reads up to the entry with null names and is not given N.
    GType type = g_enum_register_static (g_intern_static_string (name), values);
    g_once_init_leave (once, type);
  }
  return *once;
}

template <size_t N>
GType
register_flags (gsize *once, const char *name, const GFlagsValue (&values)[N]) noexcept
{
  // The same scheme for flags, whose values may be combined. Taking GFlagsValue here and
  // GEnumValue above makes the compiler refuse a table handed to the wrong kind of registration.
  if (g_once_init_enter (once)) {
    GType type = g_flags_register_static (g_intern_static_string (name), values);
    g_once_init_leave (once, type);
  }
  return *once;
}

// Fills value, name and nick, an order that GEnumValue and GFlagsValue share. The # operator keeps
// the identifier as written: ENUM_VALUE (TVX_VALIDATE_REPORT_LEVEL_ISSUE, "issue") gives the name
// "TVX_VALIDATE_REPORT_LEVEL_ISSUE" and the nick "issue".
#define ENUM_VALUE(value, nick) { value, #value, nick }

// The closing null entry ends the table for GLib; without it the registration would read past the
// array. The num-entries constant is registered like a level, so code that lists the values of
// this type meets it as well.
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

// GLib joins the values of a flags table into the mask of the type, so a bit without an entry here
// does not count as valid for it.
const GFlagsValue issue_flags_values[] = {
  ENUM_VALUE (TVX_VALIDATE_ISSUE_FLAGS_NONE, "none"),
  ENUM_VALUE (TVX_VALIDATE_ISSUE_FLAGS_FULL_DETAILS, "full-details"),
  ENUM_VALUE (TVX_VALIDATE_ISSUE_FLAGS_NO_BACKTRACE, "no-backtrace"),
  ENUM_VALUE (TVX_VALIDATE_ISSUE_FLAGS_FORCE_BACKTRACE, "force-backtrace"),
  { 0, nullptr, nullptr },
};

// The fatal and the print entries share one type, so a single value can carry choices of both
// kinds.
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

// An enumeration, not flags: a value selects one entry and cannot combine several.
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

// Order matters to g_flags_get_first_value, which returns the first entry whose bits are all
// present. A combined entry placed at the top would be found before the single bits, so "all"
// stands last.
const GFlagsValue verbosity_flags_values[] = {
  ENUM_VALUE (TVX_VALIDATE_VERBOSITY_NONE, "none"),
  ENUM_VALUE (TVX_VALIDATE_VERBOSITY_POSITION, "position"),
  ENUM_VALUE (TVX_VALIDATE_VERBOSITY_MESSAGES, "messages"),
  ENUM_VALUE (TVX_VALIDATE_VERBOSITY_PROPS_CHANGES, "props-changes"),
  ENUM_VALUE (TVX_VALIDATE_VERBOSITY_NEW_ELEMENTS, "new-elements"),
  ENUM_VALUE (TVX_VALIDATE_VERBOSITY_ALL, "all"),
  { 0, nullptr, nullptr },
};

/* INTERLACED is the older name of NON_BLOCKING: same value, its own nick. */
const GEnumValue action_return_values[] = {
  ENUM_VALUE (TVX_VALIDATE_EXECUTE_ACTION_ERROR, "error"),
  ENUM_VALUE (TVX_VALIDATE_EXECUTE_ACTION_OK, "ok"),
  ENUM_VALUE (TVX_VALIDATE_EXECUTE_ACTION_ASYNC, "async"),
  ENUM_VALUE (TVX_VALIDATE_EXECUTE_ACTION_NON_BLOCKING, "non-blocking"),
  { TVX_VALIDATE_EXECUTE_ACTION_NON_BLOCKING, "TVX_VALIDATE_EXECUTE_ACTION_INTERLACED", "interlaced" },
  ENUM_VALUE (TVX_VALIDATE_EXECUTE_ACTION_ERROR_REPORTED, "error-reported"),
  ENUM_VALUE (TVX_VALIDATE_EXECUTE_ACTION_IN_PROGRESS, "in-progress"),
  ENUM_VALUE (TVX_VALIDATE_EXECUTE_ACTION_NONE, "none"),
  ENUM_VALUE (TVX_VALIDATE_EXECUTE_ACTION_DONE, "done"),
  { 0, nullptr, nullptr },
};

// Both "non-blocking" and "interlaced" are accepted as nicks, each through its own constant.
const GFlagsValue action_type_flags_values[] = {
  ENUM_VALUE (TVX_VALIDATE_ACTION_TYPE_NONE, "none"),
  ENUM_VALUE (TVX_VALIDATE_ACTION_TYPE_CONFIG, "config"),
  ENUM_VALUE (TVX_VALIDATE_ACTION_TYPE_ASYNC, "async"),
  ENUM_VALUE (TVX_VALIDATE_ACTION_TYPE_NON_BLOCKING, "non-blocking"),
  ENUM_VALUE (TVX_VALIDATE_ACTION_TYPE_INTERLACED, "interlaced"),
  ENUM_VALUE (TVX_VALIDATE_ACTION_TYPE_CAN_EXECUTE_ON_ADDITION, "can-execute-on-addition"),
  ENUM_VALUE (TVX_VALIDATE_ACTION_TYPE_NEEDS_CLOCK, "needs-clock"),
  ENUM_VALUE (TVX_VALIDATE_ACTION_TYPE_NO_EXECUTION_NOT_FATAL, "no-execution-not-fatal"),
  ENUM_VALUE (TVX_VALIDATE_ACTION_TYPE_CAN_BE_OPTIONAL, "can-be-optional"),
  ENUM_VALUE (TVX_VALIDATE_ACTION_TYPE_DOESNT_NEED_PIPELINE, "doesnt-need-pipeline"),
  ENUM_VALUE (TVX_VALIDATE_ACTION_TYPE_HANDLED_IN_CONFIG, "handled-in-config"),
  ENUM_VALUE (TVX_VALIDATE_ACTION_TYPE_CHECK, "check"),
  { 0, nullptr, nullptr },
};

// Nicks are matched exactly, so renaming one breaks the texts that use it.
const GFlagsValue media_descriptor_writer_flags_values[] = {
  ENUM_VALUE (TVX_VALIDATE_MEDIA_DESCRIPTOR_WRITER_FLAGS_NONE, "none"),
  ENUM_VALUE (TVX_VALIDATE_MEDIA_DESCRIPTOR_WRITER_FLAGS_NO_PARSER, "no-parser"),
  ENUM_VALUE (TVX_VALIDATE_MEDIA_DESCRIPTOR_WRITER_FLAGS_FULL, "full"),
  ENUM_VALUE (TVX_VALIDATE_MEDIA_DESCRIPTOR_WRITER_FLAGS_HANDLE_GLOGS, "handle-glogs"),
  { 0, nullptr, nullptr },
};

} // namespace

extern "C" {

GType
tvx_validate_report_level_get_type (void)
{
  // Each function needs a once variable of its own. If two shared one, the second would find it
  // filled and return the type of the first. Being static, it starts at 0 and keeps the id for the
  // life of the process.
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
  // The string is the global GType name and has to be unique in the process; GLib refuses to
  // register a name a second time.
  return register_enum (&once, "TvxValidateReportingDetails", reporting_details_values);
}

GType
tvx_validate_interception_return_get_type (void)
{
  static gsize once = 0;
  return register_enum (&once, "TvxValidateInterceptionReturn", interception_return_values);
}

GType
tvx_validate_verbosity_flags_get_type (void)
{
  static gsize once = 0;
  return register_flags (&once, "TvxValidateVerbosityFlags", verbosity_flags_values);
}

GType
tvx_validate_action_return_get_type (void)
{
  static gsize once = 0;
  // Looking up by number finds the first entry with that value, so NON_BLOCKING reads back as
  // "non-blocking", while looking up the nick "interlaced" gives the same number.
  return register_enum (&once, "TvxValidateActionReturn", action_return_values);
}

GType
tvx_validate_action_type_flags_get_type (void)
{
  static gsize once = 0;
  return register_flags (&once, "TvxValidateActionTypeFlags", action_type_flags_values);
}

GType
tvx_validate_media_descriptor_writer_flags_get_type (void)
{
  static gsize once = 0;
  // Once the type exists, a call costs little more than the check of the stored id, so callers
  // need not keep the result.
  return register_flags (&once, "TvxValidateMediaDescriptorWriterFlags", media_descriptor_writer_flags_values);
}

} // extern "C"
