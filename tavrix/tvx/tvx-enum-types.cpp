/* Registration of the core enum and flags types, and their name functions.
 * Nicks are part of the text forms of structures and files: keep them stable. */
#include "tvx-enum-types.h"
#include "tvx-debug.h"

#include <cstdio>

namespace {

// Read in two ways: as the value list registered for TvxFormat, and directly by
// tvx_format_get_name and tvx_format_get_by_nick, so a format added here is known to both at once.
// The last row ends the table through its null name. The number 0 is no end mark, because a real
// value may be 0 too. GObject keeps a pointer to a registered table instead of copying it, so
// these arrays must have static storage and stay unchanged.
const GEnumValue format_values[] = {
  { TVX_FORMAT_UNDEFINED, "TVX_FORMAT_UNDEFINED", "undefined" },
  { TVX_FORMAT_DEFAULT, "TVX_FORMAT_DEFAULT", "default" },
  { TVX_FORMAT_BYTES, "TVX_FORMAT_BYTES", "bytes" },
  { TVX_FORMAT_TIME, "TVX_FORMAT_TIME", "time" },
  { TVX_FORMAT_BUFFERS, "TVX_FORMAT_BUFFERS", "buffers" },
  { TVX_FORMAT_PERCENT, "TVX_FORMAT_PERCENT", "percent" },
  { 0, nullptr, nullptr },
};

// These nicks are not what tvx_element_state_get_name returns: TVX_STATE_PAUSED is "paused" here
// and "PAUSED" there. The two lists are separate, so a new state needs a row here and a case
// there.
const GEnumValue state_values[] = {
  { TVX_STATE_VOID_PENDING, "TVX_STATE_VOID_PENDING", "void-pending" },
  { TVX_STATE_NULL, "TVX_STATE_NULL", "null" },
  { TVX_STATE_READY, "TVX_STATE_READY", "ready" },
  { TVX_STATE_PAUSED, "TVX_STATE_PAUSED", "paused" },
  { TVX_STATE_PLAYING, "TVX_STATE_PLAYING", "playing" },
  { 0, nullptr, nullptr },
};

// The nick "no-preroll" has a hyphen, while tvx_element_state_change_return_get_name writes "NO
// PREROLL" with a space. Text from one cannot be looked up in the other.
const GEnumValue state_change_return_values[] = {
  { TVX_STATE_CHANGE_FAILURE, "TVX_STATE_CHANGE_FAILURE", "failure" },
  { TVX_STATE_CHANGE_SUCCESS, "TVX_STATE_CHANGE_SUCCESS", "success" },
  { TVX_STATE_CHANGE_ASYNC, "TVX_STATE_CHANGE_ASYNC", "async" },
  { TVX_STATE_CHANGE_NO_PREROLL, "TVX_STATE_CHANGE_NO_PREROLL", "no-preroll" },
  { 0, nullptr, nullptr },
};

// Besides the six steps between neighbouring states, the four changes from a state to itself are
// registered, so they too have a nick. Nicks spell the arrow as "-to-", where
// tvx_state_change_get_name writes "->".
const GEnumValue state_change_values[] = {
  { TVX_STATE_CHANGE_NULL_TO_READY, "TVX_STATE_CHANGE_NULL_TO_READY", "null-to-ready" },
  { TVX_STATE_CHANGE_READY_TO_PAUSED, "TVX_STATE_CHANGE_READY_TO_PAUSED", "ready-to-paused" },
  { TVX_STATE_CHANGE_PAUSED_TO_PLAYING, "TVX_STATE_CHANGE_PAUSED_TO_PLAYING", "paused-to-playing" },
  { TVX_STATE_CHANGE_PLAYING_TO_PAUSED, "TVX_STATE_CHANGE_PLAYING_TO_PAUSED", "playing-to-paused" },
  { TVX_STATE_CHANGE_PAUSED_TO_READY, "TVX_STATE_CHANGE_PAUSED_TO_READY", "paused-to-ready" },
  { TVX_STATE_CHANGE_READY_TO_NULL, "TVX_STATE_CHANGE_READY_TO_NULL", "ready-to-null" },
  { TVX_STATE_CHANGE_NULL_TO_NULL, "TVX_STATE_CHANGE_NULL_TO_NULL", "null-to-null" },
  { TVX_STATE_CHANGE_READY_TO_READY, "TVX_STATE_CHANGE_READY_TO_READY", "ready-to-ready" },
  { TVX_STATE_CHANGE_PAUSED_TO_PAUSED, "TVX_STATE_CHANGE_PAUSED_TO_PAUSED", "paused-to-paused" },
  { TVX_STATE_CHANGE_PLAYING_TO_PLAYING, "TVX_STATE_CHANGE_PLAYING_TO_PLAYING", "playing-to-playing" },
  { 0, nullptr, nullptr },
};

// Each numbered custom code has its own nick here, for example "custom-success-1".
// tvx_flow_get_name never returns the numbered forms, so the registered type is the way to tell
// these codes apart in text.
const GEnumValue flow_return_values[] = {
  { TVX_FLOW_CUSTOM_SUCCESS_2, "TVX_FLOW_CUSTOM_SUCCESS_2", "custom-success-2" },
  { TVX_FLOW_CUSTOM_SUCCESS_1, "TVX_FLOW_CUSTOM_SUCCESS_1", "custom-success-1" },
  { TVX_FLOW_CUSTOM_SUCCESS, "TVX_FLOW_CUSTOM_SUCCESS", "custom-success" },
  { TVX_FLOW_OK, "TVX_FLOW_OK", "ok" },
  { TVX_FLOW_NOT_LINKED, "TVX_FLOW_NOT_LINKED", "not-linked" },
  { TVX_FLOW_FLUSHING, "TVX_FLOW_FLUSHING", "flushing" },
  { TVX_FLOW_EOS, "TVX_FLOW_EOS", "eos" },
  { TVX_FLOW_NOT_NEGOTIATED, "TVX_FLOW_NOT_NEGOTIATED", "not-negotiated" },
  { TVX_FLOW_ERROR, "TVX_FLOW_ERROR", "error" },
  { TVX_FLOW_NOT_SUPPORTED, "TVX_FLOW_NOT_SUPPORTED", "not-supported" },
  { TVX_FLOW_CUSTOM_ERROR, "TVX_FLOW_CUSTOM_ERROR", "custom-error" },
  { TVX_FLOW_CUSTOM_ERROR_1, "TVX_FLOW_CUSTOM_ERROR_1", "custom-error-1" },
  { TVX_FLOW_CUSTOM_ERROR_2, "TVX_FLOW_CUSTOM_ERROR_2", "custom-error-2" },
  { 0, nullptr, nullptr },
};

const GEnumValue pad_direction_values[] = {
  { TVX_PAD_UNKNOWN, "TVX_PAD_UNKNOWN", "unknown" },
  { TVX_PAD_SRC, "TVX_PAD_SRC", "src" },
  { TVX_PAD_SINK, "TVX_PAD_SINK", "sink" },
  { 0, nullptr, nullptr },
};

// Registered as an enum and not as flags, so GLib looks a rank up by its exact number. A number
// between two rows finds no row and has no nick.
const GEnumValue rank_values[] = {
  { TVX_RANK_NONE, "TVX_RANK_NONE", "none" },
  { TVX_RANK_MARGINAL, "TVX_RANK_MARGINAL", "marginal" },
  { TVX_RANK_SECONDARY, "TVX_RANK_SECONDARY", "secondary" },
  { TVX_RANK_PRIMARY, "TVX_RANK_PRIMARY", "primary" },
  { 0, nullptr, nullptr },
};

const GEnumValue seek_type_values[] = {
  { TVX_SEEK_TYPE_NONE, "TVX_SEEK_TYPE_NONE", "none" },
  { TVX_SEEK_TYPE_SET, "TVX_SEEK_TYPE_SET", "set" },
  { TVX_SEEK_TYPE_END, "TVX_SEEK_TYPE_END", "end" },
  { 0, nullptr, nullptr },
};

/* TVX_SEEK_FLAG_SKIP shares trickmode's value and has no nick of its own, so
 * printing and reading agree on "trickmode". */
const GFlagsValue seek_flags_values[] = {
  { TVX_SEEK_FLAG_NONE, "TVX_SEEK_FLAG_NONE", "none" },
  { TVX_SEEK_FLAG_FLUSH, "TVX_SEEK_FLAG_FLUSH", "flush" },
  { TVX_SEEK_FLAG_ACCURATE, "TVX_SEEK_FLAG_ACCURATE", "accurate" },
  { TVX_SEEK_FLAG_KEY_UNIT, "TVX_SEEK_FLAG_KEY_UNIT", "key-unit" },
  { TVX_SEEK_FLAG_SEGMENT, "TVX_SEEK_FLAG_SEGMENT", "segment" },
  { TVX_SEEK_FLAG_TRICKMODE, "TVX_SEEK_FLAG_TRICKMODE", "trickmode" },
  { TVX_SEEK_FLAG_SNAP_BEFORE, "TVX_SEEK_FLAG_SNAP_BEFORE", "snap-before" },
  { TVX_SEEK_FLAG_SNAP_AFTER, "TVX_SEEK_FLAG_SNAP_AFTER", "snap-after" },
  { TVX_SEEK_FLAG_SNAP_NEAREST, "TVX_SEEK_FLAG_SNAP_NEAREST", "snap-nearest" },
  { TVX_SEEK_FLAG_TRICKMODE_KEY_UNITS, "TVX_SEEK_FLAG_TRICKMODE_KEY_UNITS", "trickmode-key-units" },
  { TVX_SEEK_FLAG_TRICKMODE_NO_AUDIO, "TVX_SEEK_FLAG_TRICKMODE_NO_AUDIO", "trickmode-no-audio" },
  { 0, nullptr, nullptr },
};

// Nicks such as "none", "segment" and "trickmode" also occur in seek_flags_values. That does not
// clash, because GLib searches a nick within one type; it has to be unique only inside its own
// table.
const GFlagsValue segment_flags_values[] = {
  { TVX_SEGMENT_FLAG_NONE, "TVX_SEGMENT_FLAG_NONE", "none" },
  { TVX_SEGMENT_FLAG_RESET, "TVX_SEGMENT_FLAG_RESET", "reset" },
  { TVX_SEGMENT_FLAG_SEGMENT, "TVX_SEGMENT_FLAG_SEGMENT", "segment" },
  { TVX_SEGMENT_FLAG_TRICKMODE, "TVX_SEGMENT_FLAG_TRICKMODE", "trickmode" },
  { TVX_SEGMENT_FLAG_TRICKMODE_KEY_UNITS, "TVX_SEGMENT_FLAG_TRICKMODE_KEY_UNITS", "trickmode-key-units" },
  { TVX_SEGMENT_FLAG_TRICKMODE_NO_AUDIO, "TVX_SEGMENT_FLAG_TRICKMODE_NO_AUDIO", "trickmode-no-audio" },
  { 0, nullptr, nullptr },
};

const GFlagsValue object_flags_values[] = {
  { TVX_OBJECT_FLAG_MAY_BE_LEAKED, "TVX_OBJECT_FLAG_MAY_BE_LEAKED", "may-be-leaked" },
  { TVX_OBJECT_FLAG_CONSTRUCTED, "TVX_OBJECT_FLAG_CONSTRUCTED", "constructed" },
  { TVX_OBJECT_FLAG_LAST, "TVX_OBJECT_FLAG_LAST", "last" },
  { 0, nullptr, nullptr },
};

const GFlagsValue mini_object_flags_values[] = {
  { TVX_MINI_OBJECT_FLAG_LOCKABLE, "TVX_MINI_OBJECT_FLAG_LOCKABLE", "lockable" },
  { TVX_MINI_OBJECT_FLAG_LOCK_READONLY, "TVX_MINI_OBJECT_FLAG_LOCK_READONLY", "lock-readonly" },
  { TVX_MINI_OBJECT_FLAG_MAY_BE_LEAKED, "TVX_MINI_OBJECT_FLAG_MAY_BE_LEAKED", "may-be-leaked" },
  { TVX_MINI_OBJECT_FLAG_LAST, "TVX_MINI_OBJECT_FLAG_LAST", "last" },
  { 0, nullptr, nullptr },
};

const GEnumValue debug_level_values[] = {
  { TVX_LEVEL_NONE, "TVX_LEVEL_NONE", "none" },
  { TVX_LEVEL_ERROR, "TVX_LEVEL_ERROR", "error" },
  { TVX_LEVEL_WARNING, "TVX_LEVEL_WARNING", "warning" },
  { TVX_LEVEL_FIXME, "TVX_LEVEL_FIXME", "fixme" },
  { TVX_LEVEL_INFO, "TVX_LEVEL_INFO", "info" },
  { TVX_LEVEL_DEBUG, "TVX_LEVEL_DEBUG", "debug" },
  { TVX_LEVEL_LOG, "TVX_LEVEL_LOG", "log" },
  { TVX_LEVEL_TRACE, "TVX_LEVEL_TRACE", "trace" },
  { 0, nullptr, nullptr },
};

/* black is the zero value of the colour fields: it has no bit to print */
const GFlagsValue debug_color_flags_values[] = {
  { TVX_DEBUG_FG_RED, "TVX_DEBUG_FG_RED", "fg-red" },
  { TVX_DEBUG_FG_GREEN, "TVX_DEBUG_FG_GREEN", "fg-green" },
  { TVX_DEBUG_FG_YELLOW, "TVX_DEBUG_FG_YELLOW", "fg-yellow" },
  { TVX_DEBUG_FG_BLUE, "TVX_DEBUG_FG_BLUE", "fg-blue" },
  { TVX_DEBUG_FG_MAGENTA, "TVX_DEBUG_FG_MAGENTA", "fg-magenta" },
  { TVX_DEBUG_FG_CYAN, "TVX_DEBUG_FG_CYAN", "fg-cyan" },
  { TVX_DEBUG_FG_WHITE, "TVX_DEBUG_FG_WHITE", "fg-white" },
  { TVX_DEBUG_BG_RED, "TVX_DEBUG_BG_RED", "bg-red" },
  { TVX_DEBUG_BG_GREEN, "TVX_DEBUG_BG_GREEN", "bg-green" },
  { TVX_DEBUG_BG_YELLOW, "TVX_DEBUG_BG_YELLOW", "bg-yellow" },
  { TVX_DEBUG_BG_BLUE, "TVX_DEBUG_BG_BLUE", "bg-blue" },
  { TVX_DEBUG_BG_MAGENTA, "TVX_DEBUG_BG_MAGENTA", "bg-magenta" },
  { TVX_DEBUG_BG_CYAN, "TVX_DEBUG_BG_CYAN", "bg-cyan" },
  { TVX_DEBUG_BG_WHITE, "TVX_DEBUG_BG_WHITE", "bg-white" },
  { TVX_DEBUG_BOLD, "TVX_DEBUG_BOLD", "bold" },
  { TVX_DEBUG_UNDERLINE, "TVX_DEBUG_UNDERLINE", "underline" },
  { 0, nullptr, nullptr },
};

const GFlagsValue stack_trace_flags_values[] = {
  { TVX_STACK_TRACE_SHOW_NONE, "TVX_STACK_TRACE_SHOW_NONE", "none" },
  { TVX_STACK_TRACE_SHOW_FULL, "TVX_STACK_TRACE_SHOW_FULL", "full" },
  { 0, nullptr, nullptr },
};

/* "UNKNOWN!(<n>)" in a per-thread buffer, so the name functions stay
 * const-returning without growing a table for every stray value. */
const char *
unknown_name (int value) noexcept
{
  // One buffer serves all calls in a thread. A returned text holds until the next unknown value is
  // named in that thread, or until the thread ends, so copy it to keep it longer. Two unknown
  // values named within one print call would both show the text written last.
  static thread_local char buf[32];
  // The longest result fits: 9 characters for "UNKNOWN!(", 11 for -2147483648, one for the bracket
  // and one for the terminator make 22 of the 32 bytes.
  snprintf (buf, sizeof buf, "UNKNOWN!(%d)", value);
  return buf;
}

} // namespace

// Defines a getter that registers its type at the first call and returns the stored id afterwards.
// g_once_init_enter lets one thread in while others wait, and g_once_init_leave publishes the id,
// which must not be 0, since 0 means "not done yet". The name is interned without a copy, so it
// has to be a string literal. register_func must fit the table: g_enum_register_static takes
// GEnumValue rows and g_flags_register_static takes GFlagsValue rows, and a mix does not compile.
#define TVX_DEFINE_ENUM_TYPE(func, type_name, values, register_func)                      \
  GType func (void)                                                                     \
  {                                                                                     \
    static gsize id = 0;                                                                \
    if (g_once_init_enter (&id))                                                        \
      g_once_init_leave (&id, register_func (g_intern_static_string (type_name), values)); \
    return id;                                                                          \
  }

extern "C" {

// Registration is lazy: g_type_from_name ("TvxFormat") finds nothing until tvx_format_get_type has
// run once. Code that looks up one of these types by name has to call its getter first. Type names
// are unique in the whole process, so none may be used twice.
TVX_DEFINE_ENUM_TYPE (tvx_format_get_type, "TvxFormat", format_values, g_enum_register_static)
TVX_DEFINE_ENUM_TYPE (tvx_state_get_type, "TvxState", state_values, g_enum_register_static)
TVX_DEFINE_ENUM_TYPE (tvx_state_change_return_get_type, "TvxStateChangeReturn", state_change_return_values,
                      g_enum_register_static)
TVX_DEFINE_ENUM_TYPE (tvx_state_change_get_type, "TvxStateChange", state_change_values, g_enum_register_static)
TVX_DEFINE_ENUM_TYPE (tvx_flow_return_get_type, "TvxFlowReturn", flow_return_values, g_enum_register_static)
TVX_DEFINE_ENUM_TYPE (tvx_pad_direction_get_type, "TvxPadDirection", pad_direction_values, g_enum_register_static)
TVX_DEFINE_ENUM_TYPE (tvx_rank_get_type, "TvxRank", rank_values, g_enum_register_static)
TVX_DEFINE_ENUM_TYPE (tvx_seek_type_get_type, "TvxSeekType", seek_type_values, g_enum_register_static)
TVX_DEFINE_ENUM_TYPE (tvx_seek_flags_get_type, "TvxSeekFlags", seek_flags_values, g_flags_register_static)
TVX_DEFINE_ENUM_TYPE (tvx_segment_flags_get_type, "TvxSegmentFlags", segment_flags_values, g_flags_register_static)
TVX_DEFINE_ENUM_TYPE (tvx_object_flags_get_type, "TvxObjectFlags", object_flags_values, g_flags_register_static)
TVX_DEFINE_ENUM_TYPE (tvx_mini_object_flags_get_type, "TvxMiniObjectFlags", mini_object_flags_values,
                      g_flags_register_static)
TVX_DEFINE_ENUM_TYPE (tvx_debug_level_get_type, "TvxDebugLevel", debug_level_values, g_enum_register_static)
TVX_DEFINE_ENUM_TYPE (tvx_debug_color_flags_get_type, "TvxDebugColorFlags", debug_color_flags_values,
                      g_flags_register_static)
TVX_DEFINE_ENUM_TYPE (tvx_stack_trace_flags_get_type, "TvxStackTraceFlags", stack_trace_flags_values,
                      g_flags_register_static)

const gchar *
tvx_format_get_name (TvxFormat format) noexcept
{
  // Compares row by row until the null name. TVX_FORMAT_TIME passes "undefined", "default" and
  // "bytes", then matches the fourth row and gives "time". The result points into the table and
  // must not be freed.
  for (const GEnumValue *v = format_values; v->value_name; v++)
    if (v->value == static_cast<gint> (format))
      return v->value_nick;
  // Unlike the state name functions, this gives no "UNKNOWN!" text, so check for null before
  // printing the result.
  return nullptr;
}

// The reverse of tvx_format_get_name. The match is exact and case-sensitive: "time" is found,
// while "Time" and "TVX_FORMAT_TIME" are not.
TvxFormat
tvx_format_get_by_nick (const gchar *nick) noexcept
{
  // A null nick is a caller error: it logs a critical message and yields TVX_FORMAT_UNDEFINED.
  g_return_val_if_fail (nick != nullptr, TVX_FORMAT_UNDEFINED);
  for (const GEnumValue *v = format_values; v->value_name; v++)
    if (g_strcmp0 (v->value_nick, nick) == 0)
      return static_cast<TvxFormat> (v->value);
  // The nick "undefined" gives this same result, so the return value alone does not tell a valid
  // nick from an unknown one.
  return TVX_FORMAT_UNDEFINED;
}

// The switch has no default on purpose of coverage: compilers that check switches over enums can
// then report a state without a case. Known states return literals, which live for the whole run,
// but any other value returns the short-lived buffer of unknown_name.
const gchar *
tvx_element_state_get_name (TvxState state) noexcept
{
  switch (state) {
  case TVX_STATE_VOID_PENDING:
    return "VOID_PENDING";
  case TVX_STATE_NULL:
    return "NULL";
  case TVX_STATE_READY:
    return "READY";
  case TVX_STATE_PAUSED:
    return "PAUSED";
  case TVX_STATE_PLAYING:
    return "PLAYING";
  }
  // Reached only by numbers outside the cases, for example a cast 42, which gives "UNKNOWN!(42)".
  return unknown_name (state);
}

const gchar *
tvx_element_state_change_return_get_name (TvxStateChangeReturn state_ret) noexcept
{
  switch (state_ret) {
  case TVX_STATE_CHANGE_FAILURE:
    return "FAILURE";
  case TVX_STATE_CHANGE_SUCCESS:
    return "SUCCESS";
  case TVX_STATE_CHANGE_ASYNC:
    return "ASYNC";
  case TVX_STATE_CHANGE_NO_PREROLL:
    return "NO PREROLL";
  }
  return unknown_name (state_ret);
}

// The text is chosen per listed transition and not built from two state names. A jump over several
// states, such as null to playing, has no case, so a number made for it would come out as
// "UNKNOWN!(<n>)".
const gchar *
tvx_state_change_get_name (TvxStateChange transition) noexcept
{
  switch (transition) {
  case TVX_STATE_CHANGE_NULL_TO_READY:
    return "NULL->READY";
  case TVX_STATE_CHANGE_READY_TO_PAUSED:
    return "READY->PAUSED";
  case TVX_STATE_CHANGE_PAUSED_TO_PLAYING:
    return "PAUSED->PLAYING";
  case TVX_STATE_CHANGE_PLAYING_TO_PAUSED:
    return "PLAYING->PAUSED";
  case TVX_STATE_CHANGE_PAUSED_TO_READY:
    return "PAUSED->READY";
  case TVX_STATE_CHANGE_READY_TO_NULL:
    return "READY->NULL";
  case TVX_STATE_CHANGE_NULL_TO_NULL:
    return "NULL->NULL";
  case TVX_STATE_CHANGE_READY_TO_READY:
    return "READY->READY";
  case TVX_STATE_CHANGE_PAUSED_TO_PAUSED:
    return "PAUSED->PAUSED";
  case TVX_STATE_CHANGE_PLAYING_TO_PLAYING:
    return "PLAYING->PLAYING";
  }
  return unknown_name (transition);
}

// Exact codes are tried first, then the two open-ended custom ranges. Every path returns a
// literal, and tvx_flow_to_quark depends on that.
const gchar *
tvx_flow_get_name (TvxFlowReturn ret) noexcept
{
  switch (ret) {
  case TVX_FLOW_OK:
    return "ok";
  case TVX_FLOW_NOT_LINKED:
    return "not-linked";
  case TVX_FLOW_FLUSHING:
    return "flushing";
  case TVX_FLOW_EOS:
    return "eos";
  case TVX_FLOW_NOT_NEGOTIATED:
    return "not-negotiated";
  case TVX_FLOW_ERROR:
    return "error";
  case TVX_FLOW_NOT_SUPPORTED:
    return "not-supported";
  // Lets the custom codes leave the switch for the range tests below. It also keeps compilers from
  // reporting a missing case, so a new code outside the custom ranges shows up only as "unknown".
  default:
    break;
  }
  // Both limits belong to their range: TVX_FLOW_CUSTOM_SUCCESS and anything above it share one
  // name, as do TVX_FLOW_CUSTOM_ERROR and anything below it.
  if (ret >= TVX_FLOW_CUSTOM_SUCCESS)
    return "custom-success";
  if (ret <= TVX_FLOW_CUSTOM_ERROR)
    return "custom-error";
  // Left for values between the custom ranges that no case names. The number is not included in
  // the text.
  return "unknown";
}

GQuark
tvx_flow_to_quark (TvxFlowReturn ret) noexcept
{
  // GLib keeps the pointer and does not copy the string, so the name must live as long as the
  // process. A text from unknown_name would be overwritten later and spoil the quark table. Codes
  // that share a name share a quark: all codes in the custom success range give the quark of
  // "custom-success".
  return g_quark_from_static_string (tvx_flow_get_name (ret));
}

} // extern "C"
