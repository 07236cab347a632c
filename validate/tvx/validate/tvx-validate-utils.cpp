/* Variables and their $(name) substitution, expr(...) fields, and the value
 * helpers every action and configuration reader uses: clock times, enums and
 * flags from text, string and structure lists, checked property setting.
 * The global store is written on the main thread only and is not locked. */
#include "tvx-validate-utils-private.hh"
#include "tvx-validate-report-private.hh"

#include <tvx/tvx-debug.h>
#include <tvx/tvx-element.h>
#include <tvx/tvx-element-factory.h>
#include <tvx/tvx-glue.hh>
#include <tvx/tvx-info.h>
#include <tvx/tvx-value.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#define TVX_CAT_DEFAULT (tvx::validate::utils_category ())

namespace {

/* More substitutions than any real text needs: the text keeps changing. */
constexpr int MAX_SUBSTITUTIONS = 1000;

TvxStructure *global_store = nullptr;
tvx::validate::ReportFunc report_func = nullptr;
tvx::validate::CoreConfigFunc core_config_func = nullptr;

GRegex *
variable_regex () noexcept
{
  static GRegex *regex = nullptr;
  static std::once_flag once;
  std::call_once (once, [] { regex = g_regex_new ("\\$\\((\\w+)\\)", G_REGEX_OPTIMIZE, GRegexMatchFlags (0), nullptr); });
  return regex;
}

const GFlagsValue resolve_flags_values[] = {
  { TVX_VALIDATE_STRUCTURE_RESOLVE_VARIABLES_ALL, "TVX_VALIDATE_STRUCTURE_RESOLVE_VARIABLES_ALL", "all" },
  { TVX_VALIDATE_STRUCTURE_RESOLVE_VARIABLES_LOCAL_ONLY, "TVX_VALIDATE_STRUCTURE_RESOLVE_VARIABLES_LOCAL_ONLY",
    "local-only" },
  { TVX_VALIDATE_STRUCTURE_RESOLVE_VARIABLES_NO_FAILURE, "TVX_VALIDATE_STRUCTURE_RESOLVE_VARIABLES_NO_FAILURE",
    "no-failure" },
  { TVX_VALIDATE_STRUCTURE_RESOLVE_VARIABLES_NO_EXPRESSION, "TVX_VALIDATE_STRUCTURE_RESOLVE_VARIABLES_NO_EXPRESSION",
    "no-expression" },
  { 0, nullptr, nullptr },
};

const GFlagsValue set_property_flags_values[] = {
  { TVX_VALIDATE_OBJECT_SET_PROPERTY_FLAGS_OPTIONAL, "TVX_VALIDATE_OBJECT_SET_PROPERTY_FLAGS_OPTIONAL", "optional" },
  { TVX_VALIDATE_OBJECT_SET_PROPERTY_FLAGS_NO_VALUE_CHECK, "TVX_VALIDATE_OBJECT_SET_PROPERTY_FLAGS_NO_VALUE_CHECK",
    "no-value-check" },
  { 0, nullptr, nullptr },
};

GType
register_flags (gsize *once, const char *name, const GFlagsValue *values) noexcept
{
  if (g_once_init_enter (once)) {
    GType type = g_flags_register_static (g_intern_static_string (name), values);
    g_once_init_leave (once, type);
  }
  return *once;
}

tvx::CharPtr
structure_text (const TvxStructure *s) noexcept
{
  return tvx::CharPtr (s ? tvx_structure_to_string (s) : g_strdup ("(NULL)"));
}

/* The value of a variable as substitution sees it; empty when undefined. */
bool
lookup_variable (TvxStructure *local_vars, const char *name, bool local_only, std::string *value) noexcept
{
  if (local_vars && tvx_structure_has_field_typed (local_vars, name, G_TYPE_DOUBLE)) {
    /* left for a later evaluation with a variables callback */
    *value = name;
    return true;
  }
  tvx::CharPtr text (local_vars ? tvx_structure_get_value_as_string (local_vars, name) : nullptr);
  if (!text && !local_only)
    text.reset (tvx_structure_get_value_as_string (global_store, name));
  if (!text)
    return false;
  *value = text.get ();
  return true;
}

/* The names referenced in a text. */
std::vector<std::string>
references (const char *text) noexcept
{
  std::vector<std::string> names;
  GMatchInfo *info = nullptr;
  g_regex_match (variable_regex (), text, GRegexMatchFlags (0), &info);
  while (g_match_info_matches (info)) {
    tvx::CharPtr name (g_match_info_fetch (info, 1));
    names.emplace_back (name.get ());
    g_match_info_next (info, nullptr);
  }
  g_match_info_free (info);
  return names;
}

/* Whether expanding `value` (the value of chain.back ()) leads back to a name
 * of the chain; on a cycle, chain ends with the repeated name. */
bool
find_cycle (TvxStructure *local_vars, bool local_only, const std::string &value, std::vector<std::string> &chain,
            std::set<std::string> &done) noexcept
{
  for (const auto &name : references (value.c_str ())) {
    for (const auto &seen : chain) {
      if (seen == name) {
        chain.push_back (name);
        return true;
      }
    }
    if (done.count (name))
      continue;
    std::string inner;
    if (!lookup_variable (local_vars, name.c_str (), local_only, &inner))
      continue;
    chain.push_back (name);
    if (find_cycle (local_vars, local_only, inner, chain, done))
      return true;
    chain.pop_back ();
    done.insert (name);
  }
  return false;
}

std::string
replace_all (const std::string &text, const std::string &from, const std::string &to) noexcept
{
  std::string out;
  size_t start = 0;
  for (size_t at; (at = text.find (from, start)) != std::string::npos; start = at + from.size ())
    out.append (text, start, at - start).append (to);
  out.append (text, start, std::string::npos);
  return out;
}

void resolve_value (gpointer source, GValue *value, TvxStructure *local_vars,
                    TvxValidateStructureResolveVariablesFlags flags) noexcept;

void
resolve_structure (gpointer source, TvxStructure *structure, TvxStructure *local_vars,
                   TvxValidateStructureResolveVariablesFlags flags) noexcept
{
  gint n = tvx_structure_n_fields (structure);
  for (gint i = 0; i < n; i++) {
    const char *name = tvx_structure_nth_field_name (structure, i);
    if (tvx_validate_structure_file_field_is_metadata (name))
      continue;
    tvx::Value v;
    tvx_value_init_and_copy (&v, tvx_structure_get_value (structure, name));
    resolve_value (source, &v, local_vars, flags);
    tvx_structure_take_value (structure, name, &v);
  }
}

/* The text inside expr(...) when the whole string (but for white space) has
 * that form with something between the parentheses; else empty. */
bool
expression_of (const char *text, std::string *inner) noexcept
{
  const char *p = text;
  while (*p && *p != '\n' && g_ascii_isspace (*p))
    p++;
  if (!g_str_has_prefix (p, "expr(") || strstr (text, "expr(") != p)
    return false;
  std::string rest (p);
  while (!rest.empty () && g_ascii_isspace (rest.back ()))
    rest.pop_back ();
  const size_t open = 4;
  if (rest.size () <= open + 1 || rest.back () != ')')
    return false;
  *inner = rest.substr (open + 1, rest.size () - open - 2);
  /* expr() and expr( ) are texts, not expressions */
  return inner->find_first_not_of (' ') != std::string::npos;
}

void
resolve_value (gpointer source, GValue *value, TvxStructure *local_vars,
               TvxValidateStructureResolveVariablesFlags flags) noexcept
{
  if (G_VALUE_TYPE (value) == TVX_TYPE_LIST) {
    tvx::Value list (TVX_TYPE_LIST);
    guint size = tvx_value_list_get_size (value);
    for (guint i = 0; i < size; i++) {
      GValue item = G_VALUE_INIT;
      tvx_value_init_and_copy (&item, tvx_value_list_get_value (value, i));
      resolve_value (source, &item, local_vars, flags);
      tvx_value_list_append_and_take_value (&list, &item);
    }
    g_value_unset (value);
    *value = *list.get ();
    *list.get () = G_VALUE_INIT;
    return;
  }
  if (G_VALUE_TYPE (value) == TVX_TYPE_STRUCTURE) {
    const TvxStructure *inner = tvx_value_get_structure (value);
    if (!inner)
      return;
    TvxStructure *copy = tvx_structure_copy (inner);
    resolve_structure (source, copy, local_vars, flags);
    g_value_take_boxed (value, copy);
    return;
  }
  if (!G_VALUE_HOLDS_STRING (value) || !g_value_get_string (value))
    return;

  const char *text = g_value_get_string (value);
  if (g_regex_match (variable_regex (), text, GRegexMatchFlags (0), nullptr)) {
    if (char *replaced = tvx_validate_replace_variables_in_string (source, local_vars, text, flags))
      g_value_take_string (value, replaced);
  }
  if (flags & TVX_VALIDATE_STRUCTURE_RESOLVE_VARIABLES_NO_EXPRESSION)
    return;
  std::string inner;
  if (!expression_of (g_value_get_string (value), &inner))
    return;
  char *error = nullptr;
  double result = tvx_validate_utils_parse_expression (inner.c_str (), nullptr, nullptr, &error);
  if (error)
    tvx_validate_error_structure (source, "Could not parse expression %s: %s", inner.c_str (), error);
  g_value_unset (value);
  g_value_init (value, G_TYPE_DOUBLE);
  g_value_set_double (value, result);
}

/* Ends the process on a badly typed list field. */
G_GNUC_NORETURN void
fatal_list_type (TvxStructure *str, const char *fieldname, const char *example, const char *kind) noexcept
{
  tvx::CharPtr value (tvx_value_serialize (tvx_structure_get_value (str, fieldname)));
  tvx::CharPtr text (structure_text (str));
  tvx::CharPtr message (g_strdup_printf ("%s must have type %s (or a string), e.g. %s=%s, got: \"%s\" in %s", fieldname,
                                         kind, fieldname, example, tvx::str_or_null (value.get ()), text.get ()));
  TVX_ERROR ("%s", message.get ());
  tvx_validate_abort ("%s", message.get ());
}

void
report_error (TvxValidateReporter *reporter, const char *message) noexcept
{
  if (report_func)
    report_func (reporter, "scenario::execution-error", message);
  else
    TVX_WARNING ("scenario::execution-error: %s", message);
}

} // namespace

namespace tvx::validate {

TvxDebugCategory *
utils_category () noexcept
{
  static TvxDebugCategory *category = nullptr;
  static std::once_flag once;
  std::call_once (once, [] {
    TVX_DEBUG_CATEGORY_INIT (category, "tvxvalidateutils", 0, "Tvx validate utilities");
  });
  return category;
}

void
structure_set_string_literal (TvxStructure *structure, const char *field, const char *text) noexcept
{
  g_return_if_fail (structure != NULL && field != NULL);
  std::string doubled;
  for (const char *p = text ? text : ""; *p; p++) {
    doubled += *p;
    if (*p == '\\')
      doubled += '\\';
  }
  tvx_structure_set (structure, field, G_TYPE_STRING, doubled.c_str (), nullptr);
}

TvxStructure *
global_vars () noexcept
{
  tvx_validate_set_globals (nullptr);
  return global_store;
}

void
utils_deinit () noexcept
{
  if (global_store)
    tvx_structure_free (global_store);
  global_store = nullptr;
}

void
set_report_func (ReportFunc func) noexcept
{
  report_func = func;
}

void
set_core_config_func (CoreConfigFunc func) noexcept
{
  core_config_func = func;
}

} // namespace tvx::validate

extern "C" {

GType
tvx_validate_structure_resolve_variables_flags_get_type (void)
{
  static gsize once = 0;
  return register_flags (&once, "TvxValidateStructureResolveVariablesFlags", resolve_flags_values);
}

GType
tvx_validate_object_set_property_flags_get_type (void)
{
  static gsize once = 0;
  return register_flags (&once, "TvxValidateObjectSetPropertyFlags", set_property_flags_values);
}

/**
 * tvx_validate_set_globals:
 * @structure: (nullable): fields copied into the global store, replacing those of the same name
 *
 * Creates the global variable store with TMPDIR, LOGSDIR, tmpdir and logsdir if needed.
 */
void
tvx_validate_set_globals (TvxStructure *structure) noexcept
{
  if (!global_store) {
    global_store = tvx_structure_new_empty ("vars");
    const char *tmp = g_get_tmp_dir ();
    const char *logs = g_getenv ("TVX_VALIDATE_LOGSDIR");
    if (!logs)
      logs = tmp;
    tvx::validate::structure_set_string_literal (global_store, "TMPDIR", tmp);
    tvx::validate::structure_set_string_literal (global_store, "LOGSDIR", logs);
    tvx::validate::structure_set_string_literal (global_store, "tmpdir", tmp);
    tvx::validate::structure_set_string_literal (global_store, "logsdir", logs);
  }
  if (!structure)
    return;
  gint n = tvx_structure_n_fields (structure);
  for (gint i = 0; i < n; i++) {
    const char *name = tvx_structure_nth_field_name (structure, i);
    tvx_structure_set_value (global_store, name, tvx_structure_get_value (structure, name));
  }
}

/**
 * tvx_validate_structure_set_variables_from_struct_file:
 * @vars: (nullable): the local store of a configuration file; NULL for a test
 *   file, whose variables go to the global store
 * @struct_file: (nullable): the file's path
 */
void
tvx_validate_structure_set_variables_from_struct_file (TvxStructure *vars, const gchar *struct_file) noexcept
{
  if (!struct_file)
    return;
  TvxStructure *globals = tvx::validate::global_vars ();
  const char *logsdir = tvx_structure_get_string (globals, "logsdir");
  g_assert (logsdir != nullptr);

  bool is_test = vars == nullptr;
  TvxStructure *target = is_test ? globals : vars;
  tvx::CharPtr dir (g_path_get_dirname (struct_file));
  tvx::CharPtr base (g_path_get_basename (struct_file));
  std::string name (base.get ());
  size_t dot = name.rfind ('.');
  if (dot != std::string::npos && dot != 0)
    name.resize (dot);
  std::string name_dir = name;
  for (char &c : name_dir)
    if (c == '.')
      c = '/';
  tvx::CharPtr expectations (g_build_path ("/", dir.get (), name.c_str (), "flow-expectations", nullptr));
  tvx::CharPtr actual (g_build_path ("/", logsdir, name_dir.c_str (), nullptr));
  tvx::CharPtr flow (g_strdup_printf ("validateflow, expectations-dir=\"%s\", actual-results-dir=\"%s\"",
                                      expectations.get (), actual.get ()));

  using tvx::validate::structure_set_string_literal;
  structure_set_string_literal (target, is_test ? "test_dir" : "CONFIG_DIR", dir.get ());
  structure_set_string_literal (target, is_test ? "test_name" : "CONFIG_NAME", name.c_str ());
  structure_set_string_literal (target, is_test ? "test_name_dir" : "CONFIG_NAME_DIR", name_dir.c_str ());
  structure_set_string_literal (target, is_test ? "test_path" : "CONFIG_PATH", struct_file);
  structure_set_string_literal (target, "validateflow", flow.get ());
  structure_set_string_literal (target, "tvx_api_version", "1.0");
}

/**
 * tvx_validate_replace_variables_in_string:
 * @source: (nullable): what errors are attributed to: a structure read from a
 *   file or an action
 * @local_vars: (nullable): looked at before the global store
 *
 * Replaces every $(name) by the variable's value, again until none is left.
 * An undefined variable ends the process, unless NO_FAILURE is given. A
 * variable whose value leads back to itself ends the process.
 * Returns: (transfer full) (nullable): the text, NULL only with NO_FAILURE
 */
gchar *
tvx_validate_replace_variables_in_string (gpointer source, TvxStructure *local_vars, const gchar *in_string,
                                          TvxValidateStructureResolveVariablesFlags flags) noexcept
{
  g_return_val_if_fail (in_string != NULL, nullptr);
  tvx_validate_set_globals (nullptr);
  const bool local_only = flags & TVX_VALIDATE_STRUCTURE_RESOLVE_VARIABLES_LOCAL_ONLY;
  std::string text (in_string);
  for (int pass = 0;; pass++) {
    /* values can also form new references by concatenation ("$(" and "x)"),
     * which no look at the values alone can see coming */
    if (pass == MAX_SUBSTITUTIONS)
      tvx_validate_error_structure (source, "Variable substitution does not end in `%s`\n", in_string);
    GMatchInfo *info = nullptr;
    bool matched = g_regex_match (variable_regex (), text.c_str (), GRegexMatchFlags (0), &info);
    tvx::CharPtr name (matched ? g_match_info_fetch (info, 1) : nullptr);
    g_match_info_free (info);
    if (!matched)
      break;

    std::string value;
    if (!lookup_variable (local_vars, name.get (), local_only, &value)) {
      if (flags & TVX_VALIDATE_STRUCTURE_RESOLVE_VARIABLES_NO_FAILURE)
        return nullptr;
      tvx::CharPtr locals (structure_text (local_vars));
      tvx::CharPtr globals (local_only ? nullptr : structure_text (global_store));
      tvx_validate_error_structure (source,
                                    "Trying to use undefined variable `%s`.\n  Available vars:\n    - locals%s%s\n"
                                    "    - globals%s%s\n",
                                    name.get (), ": ", locals.get (), globals ? ": " : ": unused",
                                    globals ? globals.get () : "");
    }

    /* the plain substitution loop would never end on these */
    std::vector<std::string> chain { name.get () };
    std::set<std::string> done;
    if (find_cycle (local_vars, local_only, value, chain, done)) {
      std::string path;
      for (const auto &n : chain)
        path += (path.empty () ? "" : " -> ") + n;
      tvx_validate_error_structure (source, "Variable `%s` refers to itself: %s\n", name.get (), path.c_str ());
    }

    text = replace_all (text, std::string ("$(") + name.get () + ")", value);
    TVX_INFO ("Setting variable %s to %s", name.get (), value.c_str ());
  }
  return g_strdup (text.c_str ());
}

/**
 * tvx_validate_structure_resolve_variables:
 * @source: (nullable): what errors are attributed to; NULL: the structure itself
 * @local_variables: (nullable): looked at before the global store
 *
 * Substitutes variables in every field (lists and nested structures
 * included, metadata fields excepted) and turns expr(...) texts into doubles.
 */
void
tvx_validate_structure_resolve_variables (gpointer source, TvxStructure *structure, TvxStructure *local_variables,
                                          TvxValidateStructureResolveVariablesFlags flags) noexcept
{
  g_return_if_fail (structure != NULL);
  resolve_structure (source ? source : structure, structure, local_variables, flags);
}

/**
 * tvx_validate_utils_get_clocktime:
 * @retval: (out): the time, NONE when there is none
 *
 * Reads an int, uint, int64, uint64, "h:mm:ss.nnnnnnnnn" string or seconds
 * double field as a clock time. Returns: whether the field gave a time
 */
gboolean
tvx_validate_utils_get_clocktime (TvxStructure *structure, const gchar *name, TvxClockTime *retval) noexcept
{
  g_return_val_if_fail (retval != NULL, FALSE);
  *retval = TVX_CLOCK_TIME_NONE;
  g_return_val_if_fail (structure != NULL && name != NULL, FALSE);
  const GValue *value = tvx_structure_get_value (structure, name);
  if (!value)
    return FALSE;
  GType type = G_VALUE_TYPE (value);
  if (type == G_TYPE_INT) {
    *retval = static_cast<TvxClockTime> (static_cast<gint64> (g_value_get_int (value)));
    return TRUE;
  }
  if (type == G_TYPE_UINT) {
    *retval = g_value_get_uint (value);
    return TRUE;
  }
  if (type == G_TYPE_INT64) {
    *retval = static_cast<TvxClockTime> (g_value_get_int64 (value));
    return TRUE;
  }
  if (type == G_TYPE_UINT64) {
    *retval = g_value_get_uint64 (value);
    return TRUE;
  }
  if (type == G_TYPE_STRING) {
    const char *text = g_value_get_string (value);
    if (!text)
      return FALSE;
    guint h = 0, m = 0, s = 0, ns = 0;
    tvx::CharPtr rest (g_strdup (text));
    if (sscanf (text, "%u:%02u:%02u.%09u%s", &h, &m, &s, &ns, rest.get ()) < 4) {
      TVX_DEBUG ("Can not sscanf %s", text);
      return FALSE;
    }
    guint32 seconds = h * 3600u + m * 60u + s;
    *retval = static_cast<guint64> (seconds) * TVX_SECOND + ns;
    return TRUE;
  }
  if (type == G_TYPE_DOUBLE) {
    double v = g_value_get_double (value);
    if (v == -1.0)
      return TRUE;
    double ns = v * TVX_SECOND;
    /* out of the range of a time: no time, rather than an undefined conversion */
    if (!(ns >= 0) || ns >= 18446744073709551616.0) {
      TVX_DEBUG ("%f seconds is not a clock time", v);
      return FALSE;
    }
    guint64 t = static_cast<guint64> (ns);
    if (t % 4 != 0) {
      if (t > G_MAXUINT64 - 3)
        return FALSE;
      t += 4 - t % 4;
    }
    *retval = t;
    return TRUE;
  }
  return FALSE;
}

/**
 * tvx_validate_utils_enum_from_str:
 * @enum_value: (out): the value
 *
 * Reads an enum value from its name, nick or number; bad text ends the process.
 */
gboolean
tvx_validate_utils_enum_from_str (GType type, const gchar *str_enum, guint *enum_value) noexcept
{
  g_return_val_if_fail (G_TYPE_IS_ENUM (type), FALSE);
  g_return_val_if_fail (str_enum != NULL && enum_value != NULL, FALSE);
  tvx::Value v (type);
  if (!tvx_value_deserialize (&v, str_enum))
    tvx_validate_abort ("Invalid enum: %s", str_enum);
  *enum_value = static_cast<guint> (g_value_get_enum (&v));
  return TRUE;
}

/**
 * tvx_validate_utils_flags_from_str:
 *
 * Reads flags combined with "+"; bad text ends the process.
 */
guint
tvx_validate_utils_flags_from_str (GType type, const gchar *str_flags) noexcept
{
  g_return_val_if_fail (G_TYPE_IS_FLAGS (type), 0);
  g_return_val_if_fail (str_flags != NULL, 0);
  tvx::Value v (type);
  if (!tvx_value_deserialize (&v, str_flags))
    tvx_validate_abort ("Invalid flags: %s", str_flags);
  return g_value_get_flags (&v);
}

/**
 * tvx_validate_utils_get_strv:
 *
 * Returns: (transfer full) (nullable): the strings of a string or list field;
 * another type ends the process
 */
gchar **
tvx_validate_utils_get_strv (TvxStructure *str, const gchar *fieldname) noexcept
{
  g_return_val_if_fail (str != NULL && fieldname != NULL, nullptr);
  const GValue *value = tvx_structure_get_value (str, fieldname);
  if (!value)
    return nullptr;
  if (G_VALUE_HOLDS_STRING (value)) {
    char **v = g_new0 (char *, 2);
    v[0] = g_value_dup_string (value);
    return v;
  }
  if (G_VALUE_TYPE (value) != TVX_TYPE_LIST)
    fatal_list_type (str, fieldname, "{ val1, val2 }", "list of string");
  guint size = tvx_value_list_get_size (value);
  char **v = g_new0 (char *, size + 1);
  for (guint i = 0; i < size; i++) {
    const GValue *item = tvx_value_list_get_value (value, i);
    v[i] = G_VALUE_HOLDS_STRING (item) ? g_value_dup_string (item) : tvx_value_serialize (item);
  }
  return v;
}

/**
 * tvx_validate_utils_get_structures:
 * @source: (nullable): what errors are attributed to
 *
 * Returns: (transfer full) (element-type TvxStructure) (nullable): the structures of a structure, string,
 * list or array field; another type ends the process
 */
GList *
tvx_validate_utils_get_structures (gpointer source, TvxStructure *str, const gchar *fieldname) noexcept
{
  g_return_val_if_fail (str != NULL && fieldname != NULL, nullptr);
  const GValue *value = tvx_structure_get_value (str, fieldname);
  if (!value)
    return nullptr;
  std::vector<const GValue *> items;
  GType type = G_VALUE_TYPE (value);
  if (G_VALUE_HOLDS_STRING (value) || type == TVX_TYPE_STRUCTURE) {
    items.push_back (value);
  } else if (type == TVX_TYPE_LIST) {
    for (guint i = 0; i < tvx_value_list_get_size (value); i++)
      items.push_back (tvx_value_list_get_value (value, i));
  } else if (type == TVX_TYPE_ARRAY) {
    for (guint i = 0; i < tvx_value_array_get_size (value); i++)
      items.push_back (tvx_value_array_get_value (value, i));
  } else {
    fatal_list_type (str, fieldname, "{ [struct1, a=val1], [struct2, a=val2] }", "list of structure/string");
  }

  GList *result = nullptr;
  for (const GValue *item : items) {
    if (G_VALUE_TYPE (item) == TVX_TYPE_STRUCTURE) {
      /* a structure value may hold no structure: nothing to hand out */
      if (const TvxStructure *s = tvx_value_get_structure (item))
        result = g_list_append (result, tvx_structure_copy (s));
    } else if (G_VALUE_HOLDS_STRING (item)) {
      const char *text = g_value_get_string (item);
      TvxStructure *s = text ? tvx_structure_new_from_string (text) : nullptr;
      if (!s) {
        g_list_free_full (result, reinterpret_cast<GDestroyNotify> (tvx_structure_free));
        tvx_validate_error_structure (source, "Invalid structure: %s", tvx::str_or_null (text));
      }
      result = g_list_append (result, s);
    } else {
      tvx::CharPtr text (tvx_value_serialize (item));
      g_list_free_full (result, reinterpret_cast<GDestroyNotify> (tvx_structure_free));
      tvx_validate_error_structure (source, "Expected a string or a structure, got %s instead",
                                    tvx::str_or_null (text.get ()));
    }
  }
  return result;
}

/**
 * tvx_structure_get_value_as_string:
 *
 * Returns: (transfer full) (nullable): a string field as it is, any other
 * field serialised, NULL for a missing field
 */
gchar *
tvx_structure_get_value_as_string (TvxStructure *structure, const gchar *fieldname) noexcept
{
  g_return_val_if_fail (structure != NULL && fieldname != NULL, nullptr);
  const GValue *value = tvx_structure_get_value (structure, fieldname);
  if (!value)
    return nullptr;
  if (G_VALUE_HOLDS_STRING (value))
    return g_value_dup_string (value);
  return tvx_value_serialize (value);
}

/**
 * tvx_validate_object_set_property_full:
 * @reporter: (nullable): where failures are reported
 *
 * Sets a property from a value of its type, of a type that transforms to it,
 * or from a string, then reads it back and checks that it took.
 * Returns: OK, ERROR (no such property) or ERROR_REPORTED
 */
TvxValidateActionReturn
tvx_validate_object_set_property_full (TvxValidateReporter *reporter, GObject *object, const gchar *property,
                                       const GValue *value, TvxValidateObjectSetPropertyFlags flags) noexcept
{
  g_return_val_if_fail (G_IS_OBJECT (object), TVX_VALIDATE_EXECUTE_ACTION_ERROR);
  g_return_val_if_fail (property != NULL && G_IS_VALUE (value), TVX_VALIDATE_EXECUTE_ACTION_ERROR);
  using tvx::validate::info_printf;
  GParamSpec *pspec = g_object_class_find_property (G_OBJECT_GET_CLASS (object), property);
  if (!pspec) {
    if (flags & TVX_VALIDATE_OBJECT_SET_PROPERTY_FLAGS_OPTIONAL)
      return TVX_VALIDATE_EXECUTE_ACTION_OK;
    TVX_ERROR ("Target doesn't have property %s", property);
    return TVX_VALIDATE_EXECUTE_ACTION_ERROR;
  }

  tvx::Value wanted (pspec->value_type);
  if (G_VALUE_TYPE (value) != pspec->value_type && G_VALUE_HOLDS_STRING (value)) {
    if (!tvx_value_deserialize (&wanted, g_value_get_string (value))) {
      tvx::CharPtr message (info_printf ("Could not set %" TVX_PTR_FORMAT "::%s as value %s could not be deserialize to %s",
                                         object, property, tvx::str_or_null (g_value_get_string (value)),
                                         G_PARAM_SPEC_TYPE_NAME (pspec)));
      report_error (reporter, message.get ());
      return TVX_VALIDATE_EXECUTE_ACTION_ERROR_REPORTED;
    }
  } else if (!g_value_transform (value, &wanted)) {
    tvx::CharPtr message (info_printf ("Could not set %" TVX_PTR_FORMAT " property %s to type %s (wanted type %s)",
                                       object, property, G_VALUE_TYPE_NAME (value), G_PARAM_SPEC_TYPE_NAME (pspec)));
    report_error (reporter, message.get ());
    return TVX_VALIDATE_EXECUTE_ACTION_ERROR_REPORTED;
  }

  g_object_set_property (object, property, &wanted);
  tvx::Value read_back (pspec->value_type);
  g_object_get_property (object, property, &read_back);

  if (!(flags & TVX_VALIDATE_OBJECT_SET_PROPERTY_FLAGS_NO_VALUE_CHECK)
      && tvx_value_compare (&wanted, &read_back) != TVX_VALUE_EQUAL) {
    tvx::CharPtr set_text (tvx_value_serialize (&wanted));
    tvx::CharPtr got_text (tvx_value_serialize (&read_back));
    tvx::CharPtr message (info_printf ("Setting value %" TVX_PTR_FORMAT "::%s failed, expected value: %s value after setting %s",
                                       object, property, tvx::str_or_null (set_text.get ()),
                                       tvx::str_or_null (got_text.get ())));
    report_error (reporter, message.get ());
    return TVX_VALIDATE_EXECUTE_ACTION_ERROR_REPORTED;
  }
  return TVX_VALIDATE_EXECUTE_ACTION_OK;
}

/**
 * tvx_validate_object_set_property:
 * @optional: a missing property is no error
 */
TvxValidateActionReturn
tvx_validate_object_set_property (TvxValidateReporter *reporter, GObject *object, const gchar *property,
                                  const GValue *value, gboolean optional) noexcept
{
  return tvx_validate_object_set_property_full (
      reporter, object, property, value,
      optional ? TVX_VALIDATE_OBJECT_SET_PROPERTY_FLAGS_OPTIONAL : TvxValidateObjectSetPropertyFlags (0));
}

/**
 * tvx_validate_element_has_klass:
 * @klass: "/"-separated class components, such as "Decoder/Video"
 *
 * Returns: whether every component of klass is one of the element's class
 * components, in any order
 */
gboolean
tvx_validate_element_has_klass (TvxElement *element, const gchar *klass) noexcept
{
  g_return_val_if_fail (TVX_IS_ELEMENT (element), FALSE);
  g_return_val_if_fail (klass != NULL, FALSE);
  const char *element_klass = tvx_element_class_get_metadata (TVX_ELEMENT_GET_CLASS (element), "klass");
  tvx::StrvPtr wanted (g_strsplit (klass, "/", -1));
  tvx::StrvPtr have (g_strsplit (element_klass ? element_klass : "", "/", -1));
  for (char **w = wanted.get (); *w; w++)
    if (!g_strv_contains (have.get (), *w))
      return FALSE;
  return TRUE;
}

/**
 * tvx_validate_element_matches_target:
 * @s: holds "target-element-name", "target-element-klass" or
 *   "target-element-factory-name"
 *
 * Returns: whether the element is the one the first of those fields that
 * holds names
 */
gboolean
tvx_validate_element_matches_target (TvxElement *element, TvxStructure *s) noexcept
{
  g_return_val_if_fail (TVX_IS_ELEMENT (element), FALSE);
  g_return_val_if_fail (s != NULL, FALSE);
  const char *name = tvx_structure_get_string (s, "target-element-name");
  if (name && g_strcmp0 (TVX_ELEMENT_NAME (element), name) == 0)
    return TRUE;
  const char *klass = tvx_structure_get_string (s, "target-element-klass");
  if (klass && tvx_validate_element_has_klass (element, klass))
    return TRUE;
  const char *factory_name = tvx_structure_get_string (s, "target-element-factory-name");
  if (factory_name) {
    TvxElementFactory *factory = tvx_element_get_factory (element);
    if (factory && g_strcmp0 (TVX_OBJECT_NAME (factory), factory_name) == 0)
      return TRUE;
  }
  return FALSE;
}

/**
 * tvx_validate_has_colored_output:
 *
 * Returns: whether standard output shows colours
 */
gboolean
tvx_validate_has_colored_output (void) noexcept
{
  return g_log_writer_supports_color (fileno (stdout));
}

/**
 * tvx_validate_spin_on_fault_signals:
 *
 * Does nothing; kept for callers that ask for it.
 */
void
tvx_validate_spin_on_fault_signals (void) noexcept
{
}

/**
 * tvx_validate_fail_on_missing_plugin:
 *
 * Returns: the "fail-on-missing-plugin" of the first core configuration
 * structure that has it, FALSE when none has
 */
gboolean
tvx_validate_fail_on_missing_plugin (void) noexcept
{
  GList *configs = core_config_func ? core_config_func () : nullptr;
  for (GList *l = configs; l; l = l->next) {
    gboolean fail = FALSE;
    if (tvx_structure_get_boolean (static_cast<TvxStructure *> (l->data), "fail-on-missing-plugin", &fail))
      return fail;
  }
  return FALSE;
}

} // extern "C"
