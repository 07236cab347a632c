/* Printed layouts: a report, the issue catalogue, an action's execution line
 * and an action type's documentation; and a report as JSON. */
#include "tvx-validate-report-private.hh"

#include <algorithm>
#include <cstring>

namespace {

using namespace tvx::validate;

/* Every line of a report after the level line starts with 12 spaces before
 * its label's own leading space. */
constexpr int label_indent = 12;

// Splits the text at newlines and prints each piece on its own line. With a label, the first piece
// goes beside it after 12 spaces and the rest start at `indent`; without one, every piece starts
// at `indent`. An empty text splits into no pieces, so it prints the bare label, or nothing when
// there is no label.
void
print_lines (const char *text, const char *first_label, int indent) noexcept
{
  tvx::StrvPtr lines (g_strsplit (text, "\n", -1));
  char **l = lines.get ();
  if (first_label) {
    tvx_validate_printf (nullptr, "%*s%s%s\n", label_indent, "", first_label, l[0] ? l[0] : "");
    if (l[0])
      l++;
  }
  for (; *l; l++)
    tvx_validate_printf (nullptr, "%*s%s\n", indent, "", *l);
}

// Only prints the path where the dot file is expected; it does not look for the file. The
// validate-specific variable takes precedence over the general one, and a variable set to an empty
// text still counts as set. The caller checks that the report has a dotfile name.
void
print_dotfile (TvxValidateReport *report) noexcept
{
  const char *dir = g_getenv ("TVX_VALIDATE_DEBUG_DUMP_DOT_URL");
  if (!dir)
    dir = g_getenv ("TVX_DEBUG_DUMP_DOT_DIR");
  if (dir)
    tvx_validate_printf (nullptr, "%*s dotfile : %s%s%s.dot\n", label_indent, "", dir, G_DIR_SEPARATOR_S,
                         report->dotfile_name);
  else
    tvx_validate_printf (nullptr, "%*s dotfile : no dotfile produced as TVX_DEBUG_DUMP_DOT_DIR is not set.\n",
                         label_indent, "");
}

/* "%-32s" of an empty text: the column of the optional block. */
const char optional_block[] =
    "\n     optional                   : Don't raise an error if this action hasn't been executed or failed"
    "\n                                  ### Possible types:"
    "\n                                    boolean"
    "\n                                  Default: false";

// Adds one parameter to the usage block, with brackets marking an optional one. For
// `playback-time` with types "double,string" after another parameter, this gives a comma, a new
// line, four spaces and `[playback-time=(double,string)]`. The comma goes before the entry, so the
// last one has none trailing.
void
append_prototype (std::string &out, const ActionParameterDoc &p, bool first) noexcept
{
  if (!first)
    out += ",";
  out += "\n    ";
  if (!p.mandatory)
    out += "[";
  out += p.name;
  if (!p.types.empty ())
    out += "=(" + p.types + ")";
  if (!p.mandatory)
    out += "]";
}

void
append_parameter_block (std::string &out, const ActionParameterDoc &p) noexcept
{
  out += "\n\n#### `" + p.name + "` (_" + (p.mandatory ? "mandatory" : "optional") + "_)\n\n";
  out += p.description.empty () ? std::string ("__No description__") : p.description;
  if (!p.possible_variables.empty ()) {
    std::string vars;
    for (char c : p.possible_variables)
      vars += c == '\n' ? std::string ("\n\n  * ") : std::string (1, c);
    out += "\n\n**Possible variables**:\n\n  * " + vars;
  }
  if (!p.types.empty ())
    out += "\n\n**Possible types**: `" + p.types + "`";
  /* an optional parameter without a default (its absence has a meaning of its own) shows none */
  if (!p.mandatory && p.def)
    out += "\n\n**Default**: " + *p.def;
  out += "\n\n---";
}

// Initialised by position, so the values must follow the field order of ActionParameterDoc. Used
// for types that are not config actions, in both the usage block and the parameter list.
const ActionParameterDoc playback_time_param = {
  "playback-time", "The playback time at which the action will be executed", false, "double,string",
  "`position`: The current position in the stream\n`duration`: The duration of the stream", "0.0",
};

// Appears only in the parameter list; the usage block does not mention it.
const ActionParameterDoc on_message_param = {
  "on-message",
  "Specify on what message type the action will be executed.\n If both 'playback-time' and 'on-message' is "
  "specified, the action will be executed\n on whatever happens first.",
  false, "string", "", std::nullopt,
};

} // namespace

namespace tvx::validate {

// Indents by 2 * level - 2 spaces but by at least one: level 1 gives 1 space, level 2 gives 2 and
// level 3 gives 4. Level 0 and below get neither spaces nor arrow.
std::string
action_prefix (int nesting_level) noexcept
{
  if (nesting_level <= 0)
    return "Executing ";
  int width = std::max (1, 2 * nesting_level - 2);
  return std::string (width, ' ') + "\u21b3 Executing ";
}

std::string
format_action_type_doc (ActionTypeDoc &doc) noexcept
{
  // Leaves before the sort, so the parameters of an undocumented type keep their order.
  if (g_str_has_prefix (doc.name.c_str (), "priv_"))
    return {};
  // Mandatory parameters come first, then names in byte order. The sort changes the caller's
  // `doc`, which is how the new order gets back to it; equal names keep their relative order.
  std::stable_sort (doc.parameters.begin (), doc.parameters.end (),
                    [] (const ActionParameterDoc &a, const ActionParameterDoc &b) {
                      if (a.mandatory != b.mandatory)
                        return a.mandatory;
                      return strcmp (a.name.c_str (), b.name.c_str ()) < 0;
                    });

  std::string out = "\n## " + doc.name + "\n\n";
  out += "\n``` validate-scenario\n" + doc.name + ",";
  bool first = true;
  for (const auto &p : doc.parameters) {
    append_prototype (out, p, first);
    first = false;
  }
  // `first` is still true when the type has no parameters of its own, which avoids a second comma
  // after the one that follows the type name.
  if (!doc.is_config)
    append_prototype (out, playback_time_param, first);
  out += ";\n```\n";
  out += "\n" + doc.description;
  out += "\n\n**Implementer namespace**: " + doc.implementer_namespace;
  if (doc.is_config)
    out += "\n * Is config action (meaning it will be executing right at the beginning of the execution of the "
           "pipeline)";

  // A config action without parameters has nothing to list, since the two shared parameters do not
  // apply to it, so it ends here without a "### Parameters" heading.
  if (doc.is_config && doc.parameters.empty ()) {
    out += doc.can_be_optional ? optional_block : "\n\n  ### No Parameters";
    return out;
  }
  out += "\n\n### Parameters";
  for (const auto &p : doc.parameters)
    append_parameter_block (out, p);
  if (doc.is_config) {
    if (doc.can_be_optional)
      out += optional_block;
    return out;
  }
  append_parameter_block (out, playback_time_param);
  append_parameter_block (out, on_message_param);
  if (doc.can_be_optional)
    out += optional_block;
  else if (doc.parameters.empty ())
    out += "\n\n  ### No Parameters";
  return out;
}

JsonNode *
report_to_json (TvxValidateReport *report) noexcept
{
  JsonBuilder *builder = json_builder_new ();
  json_builder_begin_object (builder);
  json_builder_set_member_name (builder, "type");
  json_builder_add_string_value (builder, "report");
  json_builder_set_member_name (builder, "issue-id");
  json_builder_add_string_value (builder, g_quark_to_string (report->issue->issue_id));
  json_builder_set_member_name (builder, "summary");
  json_builder_add_string_value (builder, report->issue->summary);
  json_builder_set_member_name (builder, "level");
  json_builder_add_string_value (builder, tvx_validate_report_level_get_name (report->level));
  json_builder_set_member_name (builder, "detected-on");
  json_builder_add_string_value (builder, report->reporter_name);
  json_builder_set_member_name (builder, "details");
  // The "details" member is present even without a message, with a JSON null as its value.
  if (report->message)
    json_builder_add_string_value (builder, report->message);
  else
    json_builder_add_null_value (builder);
  json_builder_end_object (builder);
  // The root node is handed over with its own ownership, so it outlives the builder released next
  // and belongs to the caller.
  JsonNode *node = json_builder_get_root (builder);
  g_object_unref (builder);
  return node;
}

} // namespace tvx::validate

extern "C" {

void
tvx_validate_report_print_level (TvxValidateReport *report) noexcept
{
  g_return_if_fail (TVX_IS_VALIDATE_REPORT (report));
  guint level;
  memcpy (&level, &report->level, sizeof level); /* any integer a C caller stored */
  // The name is right-aligned in 10 columns, so with " : " the summary starts after 13 characters,
  // in line with the labels below it (12 spaces plus their own leading one).
  tvx_validate_printf (nullptr, "%10s : %s\n", level_name (level),
                       tvx::str_or_null (report->issue->summary));
}

void
tvx_validate_report_print_detected_on (TvxValidateReport *report) noexcept
{
  g_return_if_fail (TVX_IS_VALIDATE_REPORT (report));
  // The report's own reporter comes first, then its shadows in the order they were attached, as in
  // `<a, b>`. The lock keeps tvx_validate_report_set_master_report from changing the list during
  // the walk and is released before printing.
  std::string names = tvx::to_string (tvx::str_or_null (report->reporter_name));
  {
    tvx::ObjectLock guard (&report->shadow_reports_lock);
    for (GList *l = report->shadow_reports; l; l = l->next)
      names += std::string (", ") + tvx::str_or_null (static_cast<TvxValidateReport *> (l->data)->reporter_name);
  }
  tvx_validate_printf (nullptr, "%*s Detected on <%s>\n", label_indent, "", names.c_str ());
}

void
tvx_validate_report_print_details (TvxValidateReport *report) noexcept
{
  g_return_if_fail (TVX_IS_VALIDATE_REPORT (report));
  if (report->message)
    print_lines (report->message, " Details : ", 21);
}

void
tvx_validate_report_print_description (TvxValidateReport *report) noexcept
{
  g_return_if_fail (TVX_IS_VALIDATE_REPORT (report));
  if (report->issue->description)
    tvx_validate_printf (nullptr, "%*s Description : %s\n", label_indent, "", report->issue->description);
}

void
tvx_validate_report_printf (TvxValidateReport *report) noexcept
{
  g_return_if_fail (TVX_IS_VALIDATE_REPORT (report));
  tvx_validate_report_print_level (report);
  tvx_validate_report_print_detected_on (report);
  tvx_validate_report_print_details (report);
  // Of a repeated report only the message is printed; its level and reporter are not shown again.
  for (GList *l = report->repeated_reports; l; l = l->next)
    tvx_validate_report_print_details (static_cast<TvxValidateReport *> (l->data));
  if (report->dotfile_name)
    print_dotfile (report);
  if (report->trace) {
    tvx_validate_printf (nullptr, "%*s backtrace :\n", label_indent, "");
    print_lines (report->trace, nullptr, 15);
  }
  tvx_validate_report_print_description (report);
  tvx_validate_printf (nullptr, "\n");
}

/* The catalogue of every registered issue, in registration order. */
void
tvx_validate_print_issues (void) noexcept
{
  std::vector<TvxValidateIssue *> issues = registered_issues ();
  g_return_if_fail (!issues.empty ());
  for (TvxValidateIssue *issue : issues) {
    // The number is the quark of the id, which is assigned at run time and can differ between
    // runs.
    tvx_validate_printf (nullptr, "\n# `%s` (%u)\n\n", g_quark_to_string (issue->issue_id), issue->issue_id);
    const char *summary = tvx::str_or_null (issue->summary);
    // The first character is printed apart from the rest to capitalise it. An empty text has to be
    // skipped, because `summary + 1` would point past its terminator.
    if (*summary)
      tvx_validate_printf (nullptr, "%c%s\n\n", g_ascii_toupper (summary[0]), summary + 1);
    if (issue->description && *issue->description)
      tvx_validate_printf (nullptr, "%c%s\n\n", g_ascii_toupper (issue->description[0]), issue->description + 1);
    tvx_validate_printf (nullptr, "Area: %s\n", issue->area);
    tvx_validate_printf (nullptr, "Name: %s\n", issue->name);
    tvx_validate_printf (nullptr, "Default severity: %s\n\n", tvx_validate_report_level_get_name (issue->default_level));
  }
}

} // extern "C"
