/* Output that reads structures: an action's execution line and the located
 * error that ends the process on a bad input file. */
#include "tvx-validate-report-private.hh"

#include <tvx/tvx-structure.h>
#include <tvx/tvx-value.h>

#include <algorithm>
#include <cstring>
#include <cstdarg>
#include <cstdio>

namespace {

using namespace tvx::validate;

bool
is_hidden_field (const char *name) noexcept
{
  return strcmp (name, "repeat") == 0 || (g_str_has_prefix (name, "__") && g_str_has_suffix (name, "__")
                                          && strlen (name) >= 2);
}

} // namespace

namespace tvx::validate {

std::string
format_action_line (const ActionInfo &info) noexcept
{
  tvx::StringPtr line (g_string_new (nullptr));
  g_string_append_printf (line.get (), "`%s` at %s:%d(%s)", tvx::str_or_null (info.type_name),
                          tvx::str_or_null (info.filename), info.lineno,
                          info.scenario_name ? info.scenario_name : "no scenario");
  if (info.repeat != 0)
    g_string_append_printf (line.get (), " [%s=%d/%d]", info.range_name ? info.range_name : "repeat",
                            info.current_repeat, info.repeat);
  g_string_append (line.get (), " ( ");

  const std::string indent (std::max (1, 2 * info.nesting_level), ' ');
  bool printed = false;
  gint n_fields = info.structure ? tvx_structure_n_fields (info.structure) : 0;
  for (gint i = 0; i < n_fields; i++) {
    const char *name = tvx_structure_nth_field_name (info.structure, i);
    if (is_hidden_field (name))
      continue;
    const GValue *value = tvx_structure_get_value (info.structure, name);
    tvx::CharPtr text;
    if (G_VALUE_HOLDS_UINT64 (value)) {
      guint64 t = g_value_get_uint64 (value);
      text.reset (g_strdup_printf ("%" TVX_TIME_FORMAT, TVX_TIME_ARGS (t)));
    } else {
      text.reset (tvx_value_serialize (value));
    }
    g_string_append_printf (line.get (), "\n%s   - %s=%s", indent.c_str (), name, tvx::str_or_null (text.get ()));
    printed = true;
  }
  if (printed)
    g_string_append_printf (line.get (), "\n%s)\n", indent.c_str ());
  else
    g_string_append (line.get (), ")\n");
  return std::string (line->str, line->len);
}

} // namespace tvx::validate

extern "C" {

/**
 * tvx_validate_print_action:
 * @message: (nullable): printed as is; without it, the action's own line
 *
 * Prints the execution line of an action, once per action.
 */
void
tvx_validate_print_action (TvxValidateAction *action, const gchar *message) noexcept
{
  g_return_if_fail (action != NULL);
  if (message) {
    tvx_validate_printf (action, "%s", message);
    return;
  }
  const ActionHooks *hooks = action_hooks ();
  if (!hooks || !hooks->is_action (action))
    return;
  ActionInfo info;
  hooks->describe_action (action, &info);
  std::string line = format_action_line (info);
  tvx_validate_printf (action, "%s", line.c_str ());
}

/**
 * tvx_validate_error_structure:
 * @structure: (nullable): a #TvxStructure read from a file, or a #TvxValidateAction
 *
 * Prints "Bail out!" with the file and line the error comes from and ends the
 * process with status -18. The location fields are removed from a structure.
 */
void
tvx_validate_error_structure (gpointer structure, const gchar *format, ...) noexcept
{
  va_list args;
  va_start (args, format);
  tvx::CharPtr message (info_vprintf (tvx::str_or_null (format), args));
  va_end (args);

  tvx::CharPtr color, filename, debug;
  const char *end = "";
  if (g_log_writer_supports_color (fileno (stderr))) {
    color.reset (term_color_red ());
    end = "\033[0m";
  }

  gint lineno = -1;
  const ActionHooks *hooks = action_hooks ();
  if (structure && hooks && hooks->is_action (structure)) {
    ActionInfo info;
    hooks->describe_action (structure, &info);
    filename.reset (g_strdup (info.filename));
    debug.reset (g_strdup (info.debug));
    lineno = info.lineno;
  } else if (structure && TVX_IS_STRUCTURE (structure)) {
    auto *s = static_cast<TvxStructure *> (structure);
    filename.reset (g_strdup (tvx_structure_get_string (s, "__filename__")));
    debug.reset (g_strdup (tvx_structure_get_string (s, "__debug__")));
    if (!tvx_structure_get_int (s, "__lineno__", &lineno))
      lineno = -1;
    tvx_structure_remove_fields (s, "__filename__", "__lineno__", "__debug__", nullptr);
  }

  tvx::CharPtr text (g_strdup_printf ("%s:%d: %s\n%s", filename ? filename.get () : "Unknown", lineno,
                                      tvx::str_or_null (message.get ()), debug ? debug.get () : ""));
  g_print ("Bail out! %sERROR%s: %s\n\n", color ? color.get () : "", end, text.get ());
  bail_out_exit ();
}

} // extern "C"
