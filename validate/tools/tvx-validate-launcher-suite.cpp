/* The test-suite runner's suite: the tests that test files, directories of
 * them and the scenarios × media matrix make, their stable names, the
 * selection by regular expressions and the split into shards. */
#include "tvx-validate-launcher.hh"

#include <tvx/validate/tvx-validate-utils.h>
#include <tvx/validate/tvx-validate-utils-private.hh>

#include <tvx/pbutils/tvx-discoverer.h>

#include <algorithm>
#include <cstring>
#include <set>

namespace tvx::launcher {

namespace {

constexpr const char *TEST_FILE_SUFFIX = ".validatetest";
constexpr const char *SCENARIO_SUFFIX = ".scenario";
constexpr const char *DEFAULT_TOOL = "tvx-validate-1.0";
/* The matrix's scenario name for a plain playback, without a scenario. */
constexpr const char *NO_SCENARIO = "none";
constexpr size_t MAX_LOG_NAME = 200;
/* What may lie beside a media file of the matrix: its summary and its description. */
constexpr const char *MEDIA_INFO_SUFFIX = ".media_info";
constexpr const char *MEDIA_DESCRIPTOR_SUFFIX = ".media_descriptor";

using StructList = std::unique_ptr<GList, decltype ([] (GList *l) {
                                     g_list_free_full (l, reinterpret_cast<GDestroyNotify> (tvx_structure_free));
                                   })>;
using StructurePtr = std::unique_ptr<TvxStructure, decltype ([] (TvxStructure *s) { tvx_structure_free (s); })>;

std::string
base_name (const std::string &path) noexcept
{
  CharPtr b (g_path_get_basename (path.c_str ()));
  return b.get ();
}

std::string
without_suffix (const std::string &name, const char *suffix) noexcept
{
  return g_str_has_suffix (name.c_str (), suffix) ? name.substr (0, name.size () - strlen (suffix)) : name;
}

/* The error text of the structure reader without its terminal colours,
 * first line only. */
std::string
first_error_line (const char *text) noexcept
{
  std::string out;
  for (const char *p = text; *p; p++) {
    if (*p == '\033') {
      while (*p && *p != 'm')
        p++;
      if (!*p)
        break;
      continue;
    }
    if (*p == '\n') {
      if (!out.empty ())
        break;
      continue;
    }
    out += *p;
  }
  return out;
}

/* Includes of test files: the directories of TVX_VALIDATE_TEST_CONFIG_PATH,
 * then the including file's directory. */
gchar **
test_include_paths (const gchar *includer) noexcept
{
  GPtrArray *dirs = g_ptr_array_new ();
  if (const char *env = g_getenv ("TVX_VALIDATE_TEST_CONFIG_PATH")) {
    StrvPtr parts (g_strsplit (env, ";", -1));
    for (char **p = parts.get (); *p; p++)
      if (**p)
        g_ptr_array_add (dirs, g_strdup (*p));
  }
  if (includer)
    g_ptr_array_add (dirs, g_path_get_dirname (includer));
  g_ptr_array_add (dirs, nullptr);
  return reinterpret_cast<gchar **> (g_ptr_array_free (dirs, FALSE));
}

bool
number_field (const TvxStructure *s, const char *field, double &out) noexcept
{
  const GValue *v = tvx_structure_get_value (s, field);
  if (!v)
    return false;
  GValue d = G_VALUE_INIT;
  g_value_init (&d, G_TYPE_DOUBLE);
  bool ok = g_value_type_transformable (G_VALUE_TYPE (v), G_TYPE_DOUBLE) && g_value_transform (v, &d);
  if (ok)
    out = g_value_get_double (&d);
  g_value_unset (&d);
  return ok;
}

/* A test from a test file: the tool its meta names runs it, given the
 * file, from which it reads the rest (its arguments, configuration,
 * expected issues, scenario). A file that does not read is a test that
 * fails with the reader's first error. */
Test
test_from_file (const Options &options, const std::string &name, const std::string &suite) noexcept
{
  Test t;
  t.name = name;
  t.suite = suite;
  CharPtr abs (g_canonicalize_filename (name.c_str (), nullptr));
  t.file = abs.get ();
  auto fail = [&t] (const std::string &why) {
    t.broken = why;
    return t;
  };

  RefPtr<GFile> file (g_file_new_for_path (abs.get ()));
  char *errors = nullptr;
  StructList structs (tvx::validate::file_get_structures (file.get (), &errors, test_include_paths));
  CharPtr owned_errors (errors);
  if (errors)
    return fail ("could not read the test file: " + first_error_line (errors));
  if (!structs)
    return fail ("could not read the test file: no structures");

  GList *l = structs.get ();
  if (tvx_structure_has_name (static_cast<TvxStructure *> (l->data), "set-globals"))
    l = l->next;
  auto *meta = l ? static_cast<TvxStructure *> (l->data) : nullptr;
  if (!meta || !tvx_structure_has_name (meta, "meta"))
    return fail ("the test file has no `meta` structure first");

  const char *tool = tvx_structure_get_string (meta, "tool");
  std::string tool_name = tool ? tool : DEFAULT_TOOL;
  std::string tool_path = find_tool (options, tool_name);
  if (tool_path.empty ())
    return fail ("the tool '" + tool_name + "' the test file names was not found");

  double timeout = 0;
  if (number_field (meta, "timeout", timeout) && timeout > 0)
    t.timeout = timeout;

  /* our own tool plays test files on fake sinks: a suite runs unattended */
  t.argv = { tool_path };
  if (tool_name == DEFAULT_TOOL)
    t.argv.emplace_back ("--use-fakesinks");
  t.argv.push_back (t.file);
  return t;
}

/* The test files of a directory and its subdirectories, sorted. */
void
collect_test_files (const std::string &dir, std::vector<std::string> &files) noexcept
{
  GDir *d = g_dir_open (dir.c_str (), 0, nullptr);
  if (!d)
    return;
  std::vector<std::string> names;
  while (const char *n = g_dir_read_name (d))
    if (n[0] != '.')
      names.emplace_back (n);
  g_dir_close (d);
  std::sort (names.begin (), names.end ());
  for (const std::string &n : names) {
    std::string path = dir + (g_str_has_suffix (dir.c_str (), "/") ? "" : "/") + n;
    if (g_file_test (path.c_str (), G_FILE_TEST_IS_DIR))
      collect_test_files (path, files);
    else if (g_str_has_suffix (n.c_str (), TEST_FILE_SUFFIX))
      files.push_back (path);
  }
}

/* Files beside media that describe them; they are no media themselves. */
bool
is_media_side_file (const std::string &name) noexcept
{
  static const char *suffixes[] = { MEDIA_INFO_SUFFIX, MEDIA_DESCRIPTOR_SUFFIX, ".xml", ".txt", ".md" };
  for (const char *s : suffixes)
    if (g_str_has_suffix (name.c_str (), s))
      return true;
  return false;
}

std::vector<std::string>
media_files (const std::string &dir) noexcept
{
  std::vector<std::string> files;
  GDir *d = g_dir_open (dir.c_str (), 0, nullptr);
  if (!d)
    return files;
  while (const char *n = g_dir_read_name (d)) {
    std::string path = dir + "/" + n;
    if (n[0] != '.' && !is_media_side_file (n) && g_file_test (path.c_str (), G_FILE_TEST_IS_REGULAR))
      files.push_back (path);
  }
  g_dir_close (d);
  std::sort (files.begin (), files.end ());
  return files;
}

/* What a scenario's meta says it needs of the media it plays. */
struct Needs {
  double min_duration = 0; /* seconds */
  bool seekable = false;   /* it seeks, or plays backwards */
  int min_audio = 0, min_video = 0;

  bool any () const noexcept { return min_duration > 0 || seekable || min_audio > 0 || min_video > 0; }
};

/* A scenario of the matrix: the name tests carry, what --set-scenario gets,
 * and what it needs. */
struct Scenario {
  std::string name, argument;
  Needs needs;
};

/* The meta structure of a scenario file, or NULL. */
StructurePtr
scenario_meta (const std::string &path) noexcept
{
  RefPtr<GFile> file (g_file_new_for_path (path.c_str ()));
  char *errors = nullptr;
  StructList structs (tvx::validate::file_get_structures (file.get (), &errors, tvx_validate_scenario_get_include_paths));
  CharPtr owned_errors (errors);
  for (GList *l = structs.get (); l; l = l->next) {
    auto *s = static_cast<TvxStructure *> (l->data);
    if (tvx_structure_has_name (s, "meta") || tvx_structure_has_name (s, "description"))
      return StructurePtr (tvx_structure_copy (s));
  }
  return nullptr;
}

bool
boolean_field (const TvxStructure *s, const char *field) noexcept
{
  gboolean b = FALSE;
  return tvx_structure_get_boolean (s, field, &b) && b;
}

Needs
needs_of (const TvxStructure *meta) noexcept
{
  Needs n;
  if (!meta)
    return n;
  double v = 0;
  if (number_field (meta, "min-media-duration", v))
    n.min_duration = v;
  n.seekable = boolean_field (meta, "seek") || boolean_field (meta, "reverse-playback");
  if (number_field (meta, "min-audio-track", v))
    n.min_audio = int (v);
  if (number_field (meta, "min-video-track", v))
    n.min_video = int (v);
  return n;
}

/* The scenario directories in the order they are searched. */
std::vector<std::string>
scenario_dirs () noexcept
{
  std::vector<std::string> dirs;
  StrvPtr paths (tvx_validate_scenario_get_include_paths (nullptr));
  for (char **dir = paths.get (); dir && *dir; dir++)
    dirs.emplace_back (*dir);
  std::string shipped = shipped_scenario_dir ();
  if (!shipped.empty () && std::find (dirs.begin (), dirs.end (), shipped) == dirs.end ())
    dirs.push_back (shipped);
  return dirs;
}

/* The file of a scenario name in the scenario directories, or empty. */
std::string
scenario_file (const std::string &name) noexcept
{
  std::string file = g_str_has_suffix (name.c_str (), SCENARIO_SUFFIX) ? name : name + SCENARIO_SUFFIX;
  for (const std::string &dir : scenario_dirs ()) {
    CharPtr path (g_build_filename (dir.c_str (), file.c_str (), nullptr));
    if (g_file_test (path.get (), G_FILE_TEST_IS_REGULAR))
      return path.get ();
  }
  return {};
}

/* The scenarios found in the scenario directories, configuration-only
 * ones left out; the first directory that has a name wins. */
std::vector<Scenario>
shipped_scenarios () noexcept
{
  std::vector<Scenario> found;
  std::set<std::string> seen;
  for (const std::string &dir_name : scenario_dirs ()) {
    const char *dir = dir_name.c_str ();
    GDir *d = g_dir_open (dir, 0, nullptr);
    if (!d)
      continue;
    std::vector<std::string> names;
    while (const char *n = g_dir_read_name (d))
      if (g_str_has_suffix (n, SCENARIO_SUFFIX))
        names.emplace_back (n);
    g_dir_close (d);
    std::sort (names.begin (), names.end ());
    for (const std::string &n : names) {
      std::string name = without_suffix (n, SCENARIO_SUFFIX);
      if (seen.count (name))
        continue;
      CharPtr path (g_build_filename (dir, n.c_str (), nullptr));
      StructurePtr meta = scenario_meta (path.get ());
      if (meta && boolean_field (meta.get (), "is-config"))
        continue;
      seen.insert (name);
      /* the tool gets the file itself: the directory it was found in may be
       * one the tool does not search (the build tree's) */
      found.push_back ({ name, path.get (), needs_of (meta.get ()) });
    }
  }
  return found;
}

std::vector<Scenario>
named_scenarios (const std::vector<std::string> &names) noexcept
{
  std::vector<Scenario> out;
  for (const std::string &n : names) {
    if (n.empty ())
      continue;
    if (n == NO_SCENARIO) {
      out.push_back ({ n, n, {} });
      continue;
    }
    /* a path runs that file; the test carries the file's name */
    bool is_path = n.find ('/') != std::string::npos;
    std::string file = is_path ? n : scenario_file (n);
    StructurePtr meta = file.empty () ? nullptr : scenario_meta (file);
    /* a name not found is passed on as it is: the tool tells what is wrong */
    out.push_back ({ without_suffix (is_path ? base_name (n) : n, SCENARIO_SUFFIX), file.empty () ? n : file,
                     needs_of (meta.get ()) });
  }
  return out;
}

/* What discovery tells of a media file; unknown when it could not say. */
struct MediaFacts {
  bool known = false;
  TvxClockTime duration = TVX_CLOCK_TIME_NONE;
  bool seekable = false;
  int audio = 0, video = 0;
};

MediaFacts
discover (TvxDiscoverer *discoverer, const char *uri) noexcept
{
  MediaFacts f;
  if (!discoverer)
    return f;
  GError *e = nullptr;
  RefPtr<TvxDiscovererInfo> info (tvx_discoverer_discover_uri (discoverer, uri, &e));
  g_clear_error (&e);
  if (!info || tvx_discoverer_info_get_result (info.get ()) != TVX_DISCOVERER_OK)
    return f;
  f.known = true;
  f.duration = tvx_discoverer_info_get_duration (info.get ());
  f.seekable = tvx_discoverer_info_get_seekable (info.get ());
  GList *audio = tvx_discoverer_info_get_audio_streams (info.get ());
  GList *video = tvx_discoverer_info_get_video_streams (info.get ());
  f.audio = int (g_list_length (audio));
  f.video = int (g_list_length (video));
  tvx_discoverer_stream_info_list_free (audio);
  tvx_discoverer_stream_info_list_free (video);
  return f;
}

/* What a media info file beside the media says (its key file: the duration
 * in nanoseconds, all ones when unknown, and whether it seeks). It knows no
 * track counts. */
MediaFacts
media_info_facts (const std::string &path) noexcept
{
  MediaFacts f;
  GKeyFile *kf = g_key_file_new ();
  if (g_key_file_load_from_file (kf, path.c_str (), G_KEY_FILE_NONE, nullptr)) {
    GError *e = nullptr;
    guint64 duration = g_key_file_get_uint64 (kf, "media-info", "file-duration", &e);
    if (!e) {
      f.known = true;
      f.duration = duration;
      f.seekable = g_key_file_get_boolean (kf, "media-info", "seekable", nullptr);
    }
    g_clear_error (&e);
  }
  g_key_file_free (kf);
  return f;
}

/* A media file that discovery could not read still gets every scenario:
 * its test then shows what is wrong with it. */
bool
fits (const Needs &needs, const MediaFacts &media) noexcept
{
  if (!media.known)
    return true;
  if (needs.min_duration > 0
      && (media.duration == TVX_CLOCK_TIME_NONE || double (media.duration) / TVX_SECOND < needs.min_duration))
    return false;
  return (!needs.seekable || media.seekable) && media.audio >= needs.min_audio && media.video >= needs.min_video;
}

void
add_matrix (const Options &options, const std::string &suite, const std::string &media_dir,
            const std::vector<Scenario> &scenarios, std::vector<Test> &tests, size_t &left_out,
            std::string &error) noexcept
{
  std::string validate = find_tool (options, DEFAULT_TOOL);
  if (validate.empty ()) {
    error = std::string (DEFAULT_TOOL) + " was not found";
    return;
  }
  bool any_needs = std::any_of (scenarios.begin (), scenarios.end (), [] (const Scenario &s) { return s.needs.any (); });
  bool needs_tracks = std::any_of (scenarios.begin (), scenarios.end (),
                                   [] (const Scenario &s) { return s.needs.min_audio > 0 || s.needs.min_video > 0; });
  RefPtr<TvxDiscoverer> discoverer;
  for (const std::string &media : media_files (media_dir)) {
    CharPtr abs (g_canonicalize_filename (media.c_str (), nullptr));
    CharPtr uri (g_filename_to_uri (abs.get (), nullptr, nullptr));
    if (!uri)
      continue;
    /* a media info beside the file saves its discovery, unless tracks count */
    std::string info = std::string (abs.get ()) + MEDIA_INFO_SUFFIX;
    MediaFacts facts;
    if (any_needs && !needs_tracks && g_file_test (info.c_str (), G_FILE_TEST_IS_REGULAR))
      facts = media_info_facts (info);
    if (any_needs && !facts.known) {
      if (!discoverer)
        discoverer.reset (tvx_discoverer_new (10 * TVX_SECOND, nullptr));
      facts = discover (discoverer.get (), uri.get ());
    }
    /* a descriptor beside the file: the playback is checked against it */
    std::string descriptor = std::string (abs.get ()) + MEDIA_DESCRIPTOR_SUFFIX;
    bool has_descriptor = g_file_test (descriptor.c_str (), G_FILE_TEST_IS_REGULAR);
    for (const Scenario &s : scenarios) {
      if (!fits (s.needs, facts)) {
        left_out++;
        continue;
      }
      Test t;
      t.suite = suite;
      t.scenario = s.name;
      t.media = abs.get ();
      t.name = suite + "." + s.name + "." + base_name (media);
      t.argv = { validate };
      if (s.name != NO_SCENARIO)
        t.argv.insert (t.argv.end (), { "--set-scenario", s.argument });
      if (has_descriptor)
        t.argv.insert (t.argv.end (), { "--media-descriptor", descriptor });
      t.argv.insert (t.argv.end (), { "playbin", std::string ("uri=") + uri.get () });
      tests.push_back (std::move (t));
    }
  }
}

/* Names made safe for a file name; two tests never share one. */
void
assign_log_bases (const Options &options, std::vector<Test> &tests) noexcept
{
  std::set<std::string> used;
  for (Test &t : tests) {
    std::string safe;
    for (char c : t.name)
      safe += g_ascii_isalnum (c) || c == '.' || c == '-' || c == '_' ? c : '_';
    if (safe.empty () || safe[0] == '.')
      safe = "_" + safe;
    /* room for the longest ending (".try10.validate.log") within a file
     * name's 255 bytes; a checksum keeps long names apart */
    if (safe.size () > MAX_LOG_NAME) {
      CharPtr sum (g_compute_checksum_for_string (G_CHECKSUM_SHA1, t.name.c_str (), -1));
      safe = safe.substr (0, MAX_LOG_NAME - 13) + "-" + std::string (sum.get ()).substr (0, 12);
    }
    std::string candidate = safe;
    for (int n = 2; used.count (candidate); n++)
      candidate = safe + "-" + std::to_string (n);
    used.insert (candidate);
    CharPtr base (g_build_filename (options.output_dir.c_str (), candidate.c_str (), nullptr));
    t.log_base = base.get ();
  }
}

bool
compile_all (const std::vector<std::string> &patterns, std::vector<RefPtr<GRegex>> &out, std::string &error) noexcept
{
  for (const std::string &p : patterns) {
    GError *e = nullptr;
    GRegex *re = g_regex_new (p.c_str (), GRegexCompileFlags (0), GRegexMatchFlags (0), &e);
    if (!re) {
      error = "invalid regular expression '" + p + "': " + (e ? e->message : "");
      g_clear_error (&e);
      return false;
    }
    out.push_back (take_ref (re));
  }
  return true;
}

bool
matches_any (const std::vector<RefPtr<GRegex>> &res, const std::string &name) noexcept
{
  for (const auto &re : res)
    if (g_regex_match (re.get (), name.c_str (), GRegexMatchFlags (0), nullptr))
      return true;
  return false;
}

} // namespace

std::string
shipped_scenario_dir () noexcept
{
#if defined(TVX_LAUNCHER_BUILD_DIR) && defined(TVX_LAUNCHER_SOURCE_SCENARIOS)
  /* a launcher run from the build tree plays the scenarios of its sources */
  CharPtr self (g_file_read_link ("/proc/self/exe", nullptr));
  CharPtr dir (self ? g_path_get_dirname (self.get ()) : nullptr);
  if (dir && strcmp (dir.get (), TVX_LAUNCHER_BUILD_DIR) == 0
      && g_file_test (TVX_LAUNCHER_SOURCE_SCENARIOS, G_FILE_TEST_IS_DIR))
    return TVX_LAUNCHER_SOURCE_SCENARIOS;
#endif
  return {};
}

std::string
find_tool (const Options &options, const std::string &name) noexcept
{
  /* a test names a program, never a path: it runs one of ours or the user's */
  if (name.empty () || name.find ('/') != std::string::npos)
    return {};
  std::vector<std::string> dirs = options.tool_dirs;
  CharPtr self (g_file_read_link ("/proc/self/exe", nullptr));
  if (self) {
    CharPtr dir (g_path_get_dirname (self.get ()));
    dirs.emplace_back (dir.get ());
  }
  for (const std::string &d : dirs) {
    CharPtr path (g_build_filename (d.c_str (), name.c_str (), nullptr));
    if (g_file_test (path.get (), G_FILE_TEST_IS_EXECUTABLE) && !g_file_test (path.get (), G_FILE_TEST_IS_DIR))
      return path.get ();
  }
  CharPtr found (g_find_program_in_path (name.c_str ()));
  return found ? std::string (found.get ()) : std::string ();
}

std::vector<Test>
take_shard (std::vector<Test> tests, int index, int count) noexcept
{
  if (count <= 1)
    return tests;
  /* round robin over the names' order: balanced, and the same for every
   * machine that builds the same suite */
  std::vector<Test> part;
  for (size_t i = 0; i < tests.size (); i++)
    if (int (i % size_t (count)) == index - 1)
      part.push_back (std::move (tests[i]));
  return part;
}

bool
build_suite (const Options &options, std::vector<Test> &tests, size_t &left_out, std::string &error) noexcept
{
  tests.clear ();
  left_out = 0;
  for (const std::string &path : options.paths) {
    if (g_file_test (path.c_str (), G_FILE_TEST_IS_DIR)) {
      std::vector<std::string> files;
      collect_test_files (path, files);
      std::string suite = base_name (without_suffix (path, "/"));
      for (const std::string &f : files)
        tests.push_back (test_from_file (options, f, suite));
    } else if (g_str_has_suffix (path.c_str (), TEST_FILE_SUFFIX)) {
      CharPtr dir (g_path_get_dirname (path.c_str ()));
      tests.push_back (test_from_file (options, path, base_name (dir.get ())));
    } else {
      error = "'" + path + "' is neither a test file (" + TEST_FILE_SUFFIX + ") nor a directory";
      return false;
    }
  }

  std::vector<Scenario> scenarios = options.scenarios.empty () ? shipped_scenarios () : named_scenarios (options.scenarios);
  for (const std::string &dir : options.media_dirs) {
    if (!g_file_test (dir.c_str (), G_FILE_TEST_IS_DIR)) {
      error = "'" + dir + "' is not a directory of media files";
      return false;
    }
    std::string suite = options.suite_name.empty () ? base_name (without_suffix (dir, "/")) : options.suite_name;
    add_matrix (options, suite, dir, scenarios, tests, left_out, error);
    if (!error.empty ())
      return false;
  }

  /* one test per name: the first wins */
  std::stable_sort (tests.begin (), tests.end (), [] (const Test &a, const Test &b) { return a.name < b.name; });
  tests.erase (std::unique (tests.begin (), tests.end (), [] (const Test &a, const Test &b) { return a.name == b.name; }),
               tests.end ());

  std::vector<RefPtr<GRegex>> include, exclude;
  if (!compile_all (options.include, include, error) || !compile_all (options.exclude, exclude, error))
    return false;
  std::vector<Test> selected;
  for (Test &t : tests)
    if ((include.empty () || matches_any (include, t.name)) && !matches_any (exclude, t.name))
      selected.push_back (std::move (t));
  tests = take_shard (std::move (selected), options.shard_index, options.shard_count);
  assign_log_bases (options, tests);
  return true;
}

} // namespace tvx::launcher
