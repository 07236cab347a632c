/* The reader of structure files (scenarios, configuration, overrides, tests):
 * comments, line continuations, includes, and the metadata fields that let
 * later errors name the file and line. Errors are collected as text blocks and
 * reading goes on, so one run shows every mistake of a file. */
#include "tvx-validate-utils-private.hh"
#include "tvx-validate-report-private.hh"
#include "validate-private.hh"

#include <tvx/tvx-debug.h>
#include <tvx/tvx-glue.hh>

#include <cstring>
#include <string>
#include <vector>

#ifndef TVX_VALIDATE_DATADIR
/* The installation's data directory; the build may set it. */
#define TVX_VALIDATE_DATADIR "/usr/local/share"
#endif

#define TVX_CAT_DEFAULT (tvx::validate::utils_category ())

namespace {

struct Colors {
  std::string bold, red, reset;
};

Colors
make_colors () noexcept
{
  Colors c;
  if (tvx_validate_has_colored_output ()) {
    tvx::CharPtr bold (tvx_debug_construct_term_color (TVX_DEBUG_BOLD));
    tvx::CharPtr red (tvx_debug_construct_term_color (TVX_DEBUG_FG_RED));
    c.bold = tvx::to_string (bold.get ());
    c.red = tvx::to_string (red.get ());
    c.reset = "\033[0m";
  }
  return c;
}

std::string
gutter (int lineno, bool first) noexcept
{
  tvx::CharPtr g (g_strdup_printf ("%s  %4d | ", first ? "" : "\n", lineno));
  return g.get ();
}

char *
file_path_of (GFile *file) noexcept
{
  char *path = g_file_get_path (file);
  return path ? path : g_file_get_uri (file);
}

struct Reader {
  GFile *file;
  std::string path;
  TvxValidateGetIncludePathsFunc include_paths_func;
  /* the files being read, outermost first: an include of one of them is a cycle */
  std::vector<std::string> *stack;
  Colors colors;
  std::string errors;
  GList *result = nullptr;
  bool want_errors;
  bool failed = false;

  /* One structure of the file, as cut out by the scanner. */
  struct Piece {
    int start, end;
    std::string text, debug;
  };

  /* The head line of an error block, the excerpt, the joined text when the
   * structure spans several lines, and the blank line. */
  void add_block (const Piece &piece, const std::string &what, const std::string &nested = "") noexcept
  {
    failed = true;
    tvx::CharPtr head (g_strdup_printf ("\n%s%s:%d-%d:%s %s%s%s\n", colors.bold.c_str (), path.c_str (),
                                        piece.start, piece.end, colors.reset.c_str (), colors.red.c_str (),
                                        what.c_str (), colors.reset.c_str ()));
    errors += head.get ();
    errors += piece.debug;
    if (piece.debug.find ('\n') != std::string::npos)
      errors += "\n       > " + piece.text + "\n";
    if (nested.empty ()) {
      errors += "\n";
      return;
    }
    /* the nested text, indented under the including line; only a trailing
     * line feed is dropped, never another character */
    std::string inner = nested;
    if (!inner.empty () && inner.back () == '\n')
      inner.pop_back ();
    for (char c : inner) {
      errors += c;
      if (c == '\n')
        errors += "       | ";
    }
  }

  void read (const char *content, gsize length) noexcept
  {
    const char *p = content;
    const char *end = content + length;
    int lineno = 1;
    while (p < end) {
      if (g_ascii_isspace (*p)) {
        if (*p == '\n')
          lineno++;
        p++;
        continue;
      }
      if (*p == '#') {
        while (p < end && *p != '\n')
          p++;
        if (p < end) {
          p++;
          lineno++;
        }
        continue;
      }
      Piece piece;
      piece.start = lineno;
      piece.debug = gutter (lineno, true);
      bool in_quote = false;
      while (p < end && *p != '\n') {
        char c = *p;
        char after = p + 1 < end ? p[1] : '\0';
        /* a line continuation holds inside a quoted string too: long texts
         * (configs, expected issues) are written over several lines */
        if (strchr (",{\\[<", c) && (after == '\n' || after == '\r')) {
          piece.debug += c;
          if (c != '\\')
            piece.text += c;
          p++;
          while (p < end && (*p == '\n' || *p == '\r')) {
            if (*p == '\n')
              lineno++;
            p++;
          }
          piece.debug += gutter (lineno, false);
          continue;
        }
        if (in_quote) {
          /* a comment means nothing inside a quoted string */
          piece.text += c;
          piece.debug += c;
          if (c == '\\' && after != '\0' && after != '\n') {
            piece.text += after;
            piece.debug += after;
            p += 2;
            continue;
          }
          if (c == '"')
            in_quote = false;
          p++;
          continue;
        }
        if (c == '"') {
          in_quote = true;
          piece.text += c;
          piece.debug += c;
          p++;
          continue;
        }
        if (c == '#') {
          while (p < end && *p != '\n')
            piece.debug += *p++;
          /* the structure goes on with the next line unless that one is empty */
          if (p >= end || p + 1 >= end || p[1] == '\n')
            break;
          lineno++;
          piece.debug += gutter (lineno, false);
          p++;
          continue;
        }
        piece.text += c;
        piece.debug += c;
        p++;
      }
      piece.end = lineno;
      if (p < end && *p == '\n')
        p++;
      lineno = piece.end + 1;
      if (!piece.text.empty ())
        handle (piece);
      if (failed && !want_errors)
        return;
    }
  }

  void handle (const Piece &piece) noexcept
  {
    TvxStructure *s = tvx_structure_new_from_string (piece.text.c_str ());
    if (!s) {
      add_block (piece, "Invalid structure");
      return;
    }
    if (tvx_structure_has_name (s, "include")) {
      include (piece, s);
      tvx_structure_free (s);
      return;
    }
    tvx_structure_set (s, "__lineno__", G_TYPE_INT, piece.start, "__filename__", G_TYPE_STRING, path.c_str (),
                       "__debug__", G_TYPE_STRING, piece.debug.c_str (), nullptr);
    result = g_list_append (result, s);
  }

  void include (const Piece &piece, TvxStructure *s) noexcept
  {
    const char *location = tvx_structure_get_string (s, "location");
    if (!location) {
      add_block (piece, "Missing field 'location' in `include` structure");
      return;
    }
    std::vector<std::string> dirs;
    auto append_dirs = [&dirs] (char **list) {
      tvx::StrvPtr owned (list);
      for (char **d = list; d && *d; d++)
        dirs.emplace_back (*d);
    };
    if (include_paths_func)
      append_dirs (include_paths_func (path.c_str ()));
    if (strlen (location) > 8 && g_str_has_suffix (location, ".scenario"))
      append_dirs (tvx_validate_scenario_get_include_paths (path.c_str ()));

    tvx::RefPtr<GFile> included;
    /* an absolute location names its file: joined to a directory it would name another */
    if (g_path_is_absolute (location))
      dirs.clear ();
    for (const auto &dir : dirs) {
      included = tvx::take_ref (g_file_new_build_filename (dir.c_str (), location, nullptr));
      if (g_file_query_exists (included.get (), nullptr))
        break;
    }
    if (!included) {
      tvx::RefPtr<GFile> parent (g_file_get_parent (file));
      included = tvx::take_ref (parent ? g_file_resolve_relative_path (parent.get (), location)
                                       : g_file_new_for_path (location));
    }

    tvx::CharPtr included_path (file_path_of (included.get ()));
    for (size_t i = 0; i < stack->size (); i++) {
      if ((*stack)[i] != included_path.get ())
        continue;
      std::string cycle;
      for (size_t j = i; j < stack->size (); j++)
        cycle += (*stack)[j] + " -> ";
      cycle += included_path.get ();
      add_block (piece, "Include cycle: " + cycle);
      return;
    }

    TVX_INFO ("%s including %s", path.c_str (), included_path.get ());
    char *nested_errors = nullptr;
    stack->push_back (included_path.get ());
    GList *nested = read_file (included.get (), &nested_errors, include_paths_func, stack);
    stack->pop_back ();
    tvx::CharPtr nested_owned (nested_errors);
    result = g_list_concat (result, nested);
    if (nested_errors)
      add_block (piece, std::string ("Error including ") + location, nested_errors);
  }

  static GList *read_file (GFile *file, char **error_text, TvxValidateGetIncludePathsFunc func,
                           std::vector<std::string> *stack) noexcept;
};

GList *
Reader::read_file (GFile *file, char **error_text, TvxValidateGetIncludePathsFunc func,
                   std::vector<std::string> *stack) noexcept
{
  Reader reader;
  reader.file = file;
  tvx::CharPtr path (file_path_of (file));
  reader.path = path.get ();
  reader.include_paths_func = func;
  reader.stack = stack;
  reader.colors = make_colors ();
  reader.want_errors = error_text != nullptr;

  char *content = nullptr;
  gsize length = 0;
  GError *error = nullptr;
  if (!g_file_load_contents (file, nullptr, &content, &length, nullptr, &error)) {
    tvx::ErrorPtr owned (error);
    if (error_text && !func) {
      tvx::CharPtr block (g_strdup_printf ("\n%s%s:%s %sFailed to load content%s\n      | %s",
                                           reader.colors.bold.c_str (), reader.path.c_str (),
                                           reader.colors.reset.c_str (), reader.colors.red.c_str (),
                                           reader.colors.reset.c_str (), error->message));
      *error_text = block.release ();
    } else {
      TVX_WARNING ("Failed to load contents: %d %s", error->code, error->message);
    }
    return nullptr;
  }
  tvx::CharPtr owned_content (content);
  if (length == 0)
    return nullptr;

  reader.read (content, length);
  if (reader.failed && !error_text) {
    g_list_free_full (reader.result, reinterpret_cast<GDestroyNotify> (tvx_structure_free));
    return nullptr;
  }
  if (error_text && !reader.errors.empty ())
    *error_text = g_strdup (reader.errors.c_str ());
  return reader.result;
}

GList *
parse_or_abort (GFile *file, TvxValidateGetIncludePathsFunc func, const char *name) noexcept
{
  char *errors = nullptr;
  GList *list = tvx::validate::file_get_structures (file, &errors, func);
  if (errors) {
    tvx::CharPtr owned (errors);
    g_list_free_full (list, reinterpret_cast<GDestroyNotify> (tvx_structure_free));
    tvx_validate_abort ("Could not get structures from %s:\n%s\n", name, errors);
  }
  return list;
}

} // namespace

namespace tvx::validate {

GList *
file_get_structures (GFile *file, char **error_text, TvxValidateGetIncludePathsFunc get_include_paths_func) noexcept
{
  g_return_val_if_fail (G_IS_FILE (file), nullptr);
  if (error_text)
    *error_text = nullptr;
  tvx::CharPtr path (file_path_of (file));
  std::vector<std::string> stack { path.get () };
  return Reader::read_file (file, error_text, get_include_paths_func, &stack);
}

} // namespace tvx::validate

extern "C" {

/**
 * TvxValidateGetIncludePathsFunc:
 * @includer: the including file
 *
 * Returns: (transfer full) (nullable) (array zero-terminated=1): the directories where the
 * includes of the file are looked for
 */

/**
 * tvx_validate_utils_structs_parse_from_filename:
 * @get_include_paths_func: (scope call) (nullable): where the file's includes are looked for
 * @file_path: (out) (optional) (transfer full): the full path of the file
 *
 * Reads a structure file; any error in it ends the process.
 * Returns: (transfer full) (element-type TvxStructure) (nullable): the structures, NULL for an empty,
 * missing or unreadable file
 */
GList *
tvx_validate_utils_structs_parse_from_filename (const gchar *scenario_file,
                                                TvxValidateGetIncludePathsFunc get_include_paths_func,
                                                gchar **file_path) noexcept
{
  if (file_path)
    *file_path = nullptr;
  g_return_val_if_fail (scenario_file != NULL, nullptr);
  TVX_LOG ("Trying to load %s", scenario_file);
  tvx::RefPtr<GFile> file (g_file_new_for_path (scenario_file));
  if (file_path)
    *file_path = g_file_get_path (file.get ());
  return parse_or_abort (file.get (), get_include_paths_func, scenario_file);
}

/**
 * tvx_validate_structs_parse_from_gfile:
 * @get_include_paths_func: (scope call) (nullable): where the file's includes are looked for
 *
 * Returns: (transfer full) (element-type TvxStructure) (nullable): the structures of the file
 */
GList *
tvx_validate_structs_parse_from_gfile (GFile *scenario_file, TvxValidateGetIncludePathsFunc get_include_paths_func) noexcept
{
  g_return_val_if_fail (G_IS_FILE (scenario_file), nullptr);
  tvx::CharPtr uri (g_file_get_uri (scenario_file));
  return parse_or_abort (scenario_file, get_include_paths_func, uri.get ());
}

/**
 * tvx_validate_scenario_get_include_paths:
 * @includer: (nullable): the including file
 *
 * Returns: (transfer full): the directories of scenario includes: those of
 * TVX_VALIDATE_SCENARIOS_PATH (";"-separated), the includer's directory, the
 * user's and the installation's scenario directories
 */
gchar **
tvx_validate_scenario_get_include_paths (const gchar *includer) noexcept
{
  GPtrArray *dirs = g_ptr_array_new ();
  if (const char *env = g_getenv ("TVX_VALIDATE_SCENARIOS_PATH")) {
    tvx::StrvPtr parts (g_strsplit (env, ";", -1));
    for (char **p = parts.get (); *p; p++)
      g_ptr_array_add (dirs, g_strdup (*p));
  }
  if (includer)
    g_ptr_array_add (dirs, g_path_get_dirname (includer));
  g_ptr_array_add (dirs, g_build_filename (g_get_user_data_dir (), "tavrix-1.0", "validate", "scenarios", nullptr));
  g_ptr_array_add (dirs, g_build_filename (TVX_VALIDATE_DATADIR, "tavrix-1.0", "validate", "scenarios", nullptr));
  /* a tree moved after installation has its scenarios beside its library */
  if (const char *prefix = tvx::validate::library_prefix ()) {
    tvx::CharPtr moved (g_build_filename (prefix, "share", "tavrix-1.0", "validate", "scenarios", nullptr));
    if (strcmp (moved.get (), static_cast<const char *> (dirs->pdata[dirs->len - 1])) != 0
        && g_file_test (moved.get (), G_FILE_TEST_IS_DIR))
      g_ptr_array_add (dirs, moved.release ());
  }
  g_ptr_array_add (dirs, nullptr);
  return reinterpret_cast<gchar **> (g_ptr_array_free (dirs, FALSE));
}

/**
 * tvx_validate_structure_file_field_is_metadata:
 *
 * Returns: whether the field is one the reader adds to every structure
 */
gboolean
tvx_validate_structure_file_field_is_metadata (const gchar *fieldname) noexcept
{
  if (!fieldname)
    return FALSE;
  return strcmp (fieldname, "__filename__") == 0 || strcmp (fieldname, "__lineno__") == 0
         || strcmp (fieldname, "__debug__") == 0;
}

} // extern "C"
