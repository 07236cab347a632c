/* Flow recording: each "validateflow" configuration structure with a "pad"
 * makes one override, attached to the pad monitors whose names its pattern
 * matches. It writes a line for every buffer and event those monitors see
 * into a log: the expected log on a first run, the actual log once an
 * expected one exists. When the runner stops, the actual log is compared
 * line by line with the expected one; the first difference is reported with
 * a unified diff of the two files.
 *
 * Threads: the hooks run on the streaming threads of every matched pad; each
 * line is one write under the override's file mutex, and once the file is
 * closed (the runner stopping) later lines are dropped. Lock order: the list
 * of all overrides, then an override's file mutex. */
#include <tvx/validate/flow/tvxvalidateflow.hh>
#include <tvx/validate/flow/formatting.hh>

#include <tvx/validate/tvx-validate-runner-private.hh>

#include <tvx/validate/tvx-validate-override-registry.h>
#include <tvx/validate/tvx-validate-override.h>
#include <tvx/validate/tvx-validate-reporter.h>
#include <tvx/validate/tvx-validate-runner.h>
#include <tvx/validate/tvx-validate-scenario.h>
#include <tvx/validate/tvx-validate-utils.h>
#include <tvx/validate/validate.h>

#include <tvx/tvx-glue.hh>
#include <tvx/tvx-info.h>

#include <glib/gstdio.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

using namespace tvx::validate;

namespace {

constexpr const char MISMATCH[] = "validateflow::mismatch";
constexpr const char NOT_ATTACHED[] = "validateflow::not-attached";

enum ValidateFlowMode {
  VALIDATE_FLOW_MODE_WRITING_EXPECTATIONS = 0,
  VALIDATE_FLOW_MODE_WRITING_ACTUAL_RESULTS = 1,
};

struct StructureDeleter {
  void operator() (TvxStructure *s) const noexcept { tvx_structure_free (s); }
};
using StructurePtr = std::unique_ptr<TvxStructure, StructureDeleter>;

} // namespace

struct ValidateFlowOverride {
  TvxValidateOverride parent;
};

struct ValidateFlowOverrideClass {
  TvxValidateOverrideClass parent_class;
};

struct ValidateFlowOverridePrivate {
  std::string pad_name;
  bool record_buffers = false;
  gint checksum_type = VALIDATE_FLOW_CHECKSUM_TYPE_NONE;
  std::string expectations_dir = ".", actual_results_dir = ".";
  tvx::StrvPtr caps_properties, logged_event_types, logged_upstream_event_types, ignored_event_types;
  StructurePtr ignored_fields, logged_fields;
  /* the "buffer" lists of the two structures, read once, not per buffer */
  tvx::validate::flow::FieldFilter buffer_filter;
  std::string expectations_file_path, actual_results_file_path;
  ValidateFlowMode mode = VALIDATE_FLOW_MODE_WRITING_EXPECTATIONS;
  TvxStructure *config = nullptr; /* borrowed from the configuration, which outlives the run */
  std::string output_file_path;

  std::atomic<bool> was_attached{ false };
  /* set under output_file_mutex, read by the hooks without it */
  std::atomic<bool> error_writing_file{ false };
  std::atomic<bool> ended{ false };
  std::mutex runner_lock; /* makes connecting to a runner's "stopping" happen once */

  std::mutex output_file_mutex;
  FILE *output_file = nullptr; /* under output_file_mutex; NULL once closed */
};

G_DEFINE_TYPE_WITH_PRIVATE (ValidateFlowOverride, validate_flow_override, TVX_TYPE_VALIDATE_OVERRIDE)

namespace {

/* Every flow override, in creation order; an override leaves at finalize. */
std::mutex all_lock;
std::vector<ValidateFlowOverride *> &all_overrides = *new std::vector<ValidateFlowOverride *> (); // under all_lock

ValidateFlowOverridePrivate *
priv_of (ValidateFlowOverride *flow) noexcept
{
  return static_cast<ValidateFlowOverridePrivate *> (validate_flow_override_get_instance_private (flow));
}

ValidateFlowOverridePrivate *
priv_of (TvxValidateOverride *override) noexcept
{
  return priv_of (reinterpret_cast<ValidateFlowOverride *> (override));
}

/* One line, written whole; nothing once the file is closed or a write failed. */
void
write_line (ValidateFlowOverridePrivate *p, std::string_view line) noexcept
{
  std::scoped_lock guard (p->output_file_mutex);
  if (!p->output_file || p->error_writing_file.load (std::memory_order_relaxed))
    return;
  if (std::fwrite (line.data (), 1, line.size (), p->output_file) != line.size ())
    p->error_writing_file.store (true);
}

void
close_output (ValidateFlowOverridePrivate *p) noexcept
{
  std::scoped_lock guard (p->output_file_mutex);
  if (!p->output_file)
    return;
  if (std::fclose (p->output_file) != 0)
    p->error_writing_file.store (true);
  p->output_file = nullptr;
}

/* ---- the hooks ---- */

void
buffer_cb (TvxValidateOverride *override, TvxValidateMonitor *, TvxBuffer *buffer) noexcept
{
  ValidateFlowOverridePrivate *p = priv_of (override);
  if (!p->record_buffers || p->error_writing_file.load (std::memory_order_relaxed))
    return;
  /* one buffer per streaming thread, reused: a line costs no allocation
   * once the buffer has grown to the longest line */
  thread_local std::string line;
  line.assign ("buffer: ");
  tvx::validate::flow::append_buffer (line, buffer, p->checksum_type, p->buffer_filter);
  line += '\n';
  write_line (p, line);
}

void
event_cb (TvxValidateOverride *override, TvxValidateMonitor *, TvxEvent *event) noexcept
{
  ValidateFlowOverridePrivate *p = priv_of (override);
  if (p->error_writing_file.load (std::memory_order_relaxed))
    return;
  tvx::CharPtr text (validate_flow_format_event (event, p->caps_properties.get (), p->logged_fields.get (),
                                                 p->ignored_fields.get (), p->ignored_event_types.get (),
                                                 p->logged_event_types.get (), p->logged_upstream_event_types.get ()));
  if (!text)
    return;
  std::string line = "event ";
  line += text.get ();
  line += '\n';
  write_line (p, line);
}

/* ---- the end of the run ---- */

/* The lines of a log; the line end closing the last line opens no
 * further, empty line. */
std::vector<std::string_view>
split_lines (std::string_view text) noexcept
{
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size ()) {
    size_t end = text.find ('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back (text.substr (start));
      break;
    }
    lines.push_back (text.substr (start, end - start));
    start = end + 1;
  }
  return lines;
}

/* The line a mismatch shows for one file: an empty line (around a
 * checkpoint) says nothing, so the line after it is shown instead. */
std::string
shown_line (const std::vector<std::string_view> &lines, size_t i) noexcept
{
  if (i >= lines.size ())
    return "<nothing>";
  if (!lines[i].empty ())
    return std::string (lines[i]);
  return i + 1 < lines.size () ? std::string (lines[i + 1]) : "<nothing>";
}

/* The standard output of a program run with argv; false when it could not
 * be run or did not finish, or, when must_succeed, did not exit with 0. */
bool
run_program (const char *const *argv, std::string &output, tvx::ErrorPtr &error, bool must_succeed) noexcept
{
  /* run on this thread: nothing of the end of the run is left to a worker */
  gchar *out = nullptr;
  gint status = 0;
  GError *err = nullptr;
  if (!g_spawn_sync (nullptr, const_cast<gchar **> (argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out,
                     nullptr, &status, &err)) {
    error.reset (err);
    return false;
  }
  tvx::CharPtr owned (out);
  output = tvx::to_string (out);
  return !must_succeed || g_spawn_check_wait_status (status, nullptr);
}

/* The diff as the terminal shows it: through "bat" when it is there, in a
 * fenced block unless it comes coloured. */
std::string
decorate_diff (const std::string &diff) noexcept
{
  const std::string open = "``` diff\n", close = "\n```";
  const bool colored = tvx_validate_has_colored_output ();
  const std::string plain = colored ? diff : open + diff + close;
  char *tmp_name = nullptr;
  int fd = g_file_open_tmp ("XXXXXX.diff", &tmp_name, nullptr);
  tvx::CharPtr owned_name (tmp_name);
  if (fd < 0)
    return plain;
  g_close (fd, nullptr);
  if (!g_file_set_contents (tmp_name, diff.data (), gssize (diff.size ()), nullptr)) {
    g_unlink (tmp_name);
    return plain;
  }
  const char *argv[] = { "bat", "-l", "diff", "--paging", "never", "--color", colored ? "always" : "never",
                         tmp_name, nullptr };
  std::string shown;
  tvx::ErrorPtr error;
  bool ok = run_program (argv, shown, error, true);
  /* the file was only there for bat to read */
  g_unlink (tmp_name);
  if (!ok) {
    validate_log (LogLevel::Info, "Could not use bat: %s", error ? error->message : "it failed");
    return open + diff + close;
  }
  return colored ? shown : open + shown + close;
}

/* Files a report of the run that stopping ends. A runner that ends its run
 * while it is being disposed (a tracer runner) can no longer be reached
 * through the override's weak link: it is then given the report itself. */
void
file_report (ValidateFlowOverride *flow, TvxValidateRunner *stopping, const char *issue_id,
             const std::string &message) noexcept
{
  auto *reporter = TVX_VALIDATE_REPORTER (flow);
  auto own = tvx::take_ref (tvx_validate_reporter_get_runner (reporter));
  if (own || !stopping) {
    tvx_validate_reporter_report_simple (reporter, g_quark_from_static_string (issue_id), message.c_str ());
    return;
  }
  TvxValidateReport *report = tvx_validate_report_new (tvx_validate_issue_from_id (g_quark_from_static_string (issue_id)),
                                                       reporter, message.c_str ());
  tvx_validate_runner_add_report (stopping, report);
  tvx_validate_report_unref (report);
}

std::string
printf_string (const char *format, ...) noexcept G_GNUC_PRINTF (1, 2);

std::string
printf_string (const char *format, ...) noexcept
{
  va_list args;
  va_start (args, format);
  tvx::CharPtr text (g_strdup_vprintf (format, args));
  va_end (args);
  return text.get ();
}

void
show_mismatch (ValidateFlowOverride *flow, TvxValidateRunner *stopping, const std::vector<std::string_view> &expected,
               const std::vector<std::string_view> &actual, size_t i) noexcept
{
  ValidateFlowOverridePrivate *p = priv_of (flow);
  const std::string expected_shown = shown_line (expected, i), actual_shown = shown_line (actual, i);

  const char *argv[] = { "diff", "-u", "--", p->expectations_file_path.c_str (), p->actual_results_file_path.c_str (),
                         nullptr };
  std::string diff;
  tvx::ErrorPtr error;
  /* diff exits with 1 when the files differ, as they do here */
  if (run_program (argv, diff, error, false)) {
    std::string shown = decorate_diff (diff);
    std::fprintf (stderr, "%s\n", shown.c_str ());
  } else {
    std::fprintf (stderr, "Cannot show more details, failed to run diff: %s", error ? error->message : "unknown error");
  }
  std::fflush (stderr);

  file_report (flow, stopping, MISMATCH,
               printf_string ("Mismatch error in pad %s, line %u. Expected:\n%s\nActual:\n%s\n", p->pad_name.c_str (),
                              guint (i + 1), expected_shown.c_str (), actual_shown.c_str ()));
}

void
compare_logs (ValidateFlowOverride *flow, TvxValidateRunner *stopping) noexcept
{
  ValidateFlowOverridePrivate *p = priv_of (flow);
  char *text = nullptr;
  gsize size = 0;
  GError *err = nullptr;
  if (!g_file_get_contents (p->expectations_file_path.c_str (), &text, &size, &err))
    tvx_validate_abort ("Failed to open expectations file: %s Reason: %s", p->expectations_file_path.c_str (),
                        err->message);
  tvx::CharPtr expected_text (text);
  gsize actual_size = 0;
  if (!g_file_get_contents (p->actual_results_file_path.c_str (), &text, &actual_size, &err))
    tvx_validate_abort ("Failed to open actual results file: %s Reason: %s", p->actual_results_file_path.c_str (),
                        err->message);
  tvx::CharPtr actual_text (text);
  const auto expected = split_lines (std::string_view (expected_text.get (), size));
  const auto actual = split_lines (std::string_view (actual_text.get (), actual_size));

  tvx_validate_printf (flow, "Checking that flow %s matches expected flow %s\n", p->actual_results_file_path.c_str (),
                       p->expectations_file_path.c_str ());
  size_t i = 0;
  for (; i < expected.size () && i < actual.size (); i++)
    if (expected[i] != actual[i]) {
      show_mismatch (flow, stopping, expected, actual, i);
      return;
    }
  tvx_validate_printf (flow, "OK\n");
  if ((i < expected.size ()) != (i < actual.size ()))
    show_mismatch (flow, stopping, expected, actual, i);
}

/* The runner's "stopping": close the log, then judge the run. An override
 * ends once, however many runners stop or however often. */
void
stopping_cb (TvxValidateRunner *stopping, ValidateFlowOverride *flow) noexcept
{
  ValidateFlowOverridePrivate *p = priv_of (flow);
  if (p->ended.exchange (true))
    return;
  close_output (p);
  if (!p->was_attached.load ()) {
    file_report (flow, stopping, NOT_ATTACHED,
                 "The test ended without the pad ever being attached: " + p->pad_name);
    return;
  }
  if (p->mode == VALIDATE_FLOW_MODE_WRITING_EXPECTATIONS) {
    tvx_validate_skip_test ("wrote expectation files for %s.\n", p->pad_name.c_str ());
    return;
  }
  compare_logs (flow, stopping);
}

/* Each runner the override is given gets one connection to its "stopping". */
void
runner_notify_cb (GObject *object, GParamSpec *, gpointer) noexcept
{
  auto *flow = reinterpret_cast<ValidateFlowOverride *> (object);
  auto runner = tvx::take_ref (tvx_validate_reporter_get_runner (TVX_VALIDATE_REPORTER (object)));
  if (!runner)
    return;
  std::scoped_lock guard (priv_of (flow)->runner_lock);
  if (g_signal_handler_find (runner.get (), GSignalMatchType (G_SIGNAL_MATCH_FUNC | G_SIGNAL_MATCH_DATA), 0, 0,
                             nullptr, reinterpret_cast<gpointer> (stopping_cb), flow))
    return;
  g_signal_connect_object (runner.get (), "stopping", G_CALLBACK (stopping_cb), flow, GConnectFlags (0));
}

/* ---- creation from the configuration ---- */

/* The characters a pad pattern may hold that cannot be in a file name, or
 * that would lead out of the chosen directory. */
std::string
file_name_part (const std::string &pad_name) noexcept
{
  std::string part = pad_name;
  for (char &c : part)
    if (strchr ("\"*/:<>?\\|", c))
      c = '-';
  return part;
}

std::string
build_path (const std::string &dir, const std::string &name) noexcept
{
  tvx::CharPtr path (g_build_filename (dir.c_str (), name.c_str (), nullptr));
  return path.get ();
}

StructurePtr
parse_fields (const char *kind, const char *body) noexcept
{
  std::string text = std::string (kind) + "," + body;
  return StructurePtr (tvx_structure_new_from_string (text.c_str ()));
}

ValidateFlowOverride *
override_from_config (TvxStructure *config) noexcept
{
  auto *flow = reinterpret_cast<ValidateFlowOverride *> (
      g_object_ref_sink (g_object_new (validate_flow_override_get_type (), nullptr)));
  TVX_OBJECT_FLAG_SET (flow, TVX_OBJECT_FLAG_MAY_BE_LEAKED);
  ValidateFlowOverridePrivate *p = priv_of (flow);
  p->config = config;

  const char *pad = tvx_structure_get_string (config, "pad");
  if (!pad)
    tvx_validate_error_structure (config, "pad property is mandatory, not found in %" TVX_PTR_FORMAT, config);
  p->pad_name = pad;
  tvx_validate_reporter_set_name (TVX_VALIDATE_REPORTER (flow), g_strdup (pad));

  gboolean record = FALSE;
  if (tvx_structure_get_boolean (config, "record-buffers", &record))
    p->record_buffers = record;

  gboolean checksum = FALSE;
  if (tvx_structure_get_boolean (config, "buffers-checksum", &checksum)) {
    if (checksum) {
      p->checksum_type = VALIDATE_FLOW_CHECKSUM_TYPE_SHA1;
      p->record_buffers = true;
    }
  } else if (const char *name = tvx_structure_get_string (config, "buffers-checksum")) {
    guint value = 0;
    tvx_validate_utils_enum_from_str (validate_flow_checksum_type_get_type (), name, &value);
    p->checksum_type = gint (value);
    if (p->checksum_type != VALIDATE_FLOW_CHECKSUM_TYPE_NONE)
      p->record_buffers = true;
  }

  p->caps_properties.reset (tvx_validate_utils_get_strv (config, "caps-properties"));
  p->logged_event_types.reset (tvx_validate_utils_get_strv (config, "logged-event-types"));
  p->logged_upstream_event_types.reset (tvx_validate_utils_get_strv (config, "logged-upstream-event-types"));
  p->ignored_event_types.reset (tvx_validate_utils_get_strv (config, "ignored-event-types"));

  const char *ignored = nullptr;
  if (const GValue *v = tvx_structure_get_value (config, "ignored-fields")) {
    if (!G_VALUE_HOLDS_STRING (v))
      tvx_validate_error_structure (config, "Invalid value type for `ignored-fields`: '%s' instead of 'string'",
                                    G_VALUE_TYPE_NAME (v));
    ignored = g_value_get_string (v);
  }
  if (ignored) {
    p->ignored_fields = parse_fields ("ignored", ignored);
    if (!p->ignored_fields)
      tvx_validate_error_structure (config, "Could not parse 'ignored-event-fields' structure: `%s`", ignored);
  } else {
    p->ignored_fields = parse_fields ("ignored", "stream-start={stream-id}");
  }
  /* the stream id names the run, not the stream: never recorded unless asked for */
  if (!tvx_structure_has_field (p->ignored_fields.get (), "stream-start"))
    tvx_structure_set (p->ignored_fields.get (), "stream-start", G_TYPE_STRING, "stream-id", nullptr);

  if (const char *logged = tvx_structure_get_string (config, "logged-fields")) {
    p->logged_fields = parse_fields ("logged", logged);
    if (!p->logged_fields)
      tvx_validate_error_structure (config, "Could not parse 'logged-fields' %s", logged);
  }
  p->buffer_filter = tvx::validate::flow::field_filter (p->logged_fields.get (), p->ignored_fields.get (), "buffer");

  if (const char *dir = tvx_structure_get_string (config, "expectations-dir"))
    p->expectations_dir = dir;
  if (const char *dir = tvx_structure_get_string (config, "actual-results-dir"))
    p->actual_results_dir = dir;
  const std::string part = file_name_part (p->pad_name);
  p->expectations_file_path = build_path (p->expectations_dir, "log-" + part + "-expected");
  p->actual_results_file_path = build_path (p->actual_results_dir, "log-" + part + "-actual");

  tvx_validate_override_register_by_name (p->pad_name.c_str (), TVX_VALIDATE_OVERRIDE (flow));
  tvx_validate_override_set_buffer_handler (TVX_VALIDATE_OVERRIDE (flow), buffer_cb);
  tvx_validate_override_set_buffer_probe_handler (TVX_VALIDATE_OVERRIDE (flow), buffer_cb);
  tvx_validate_override_set_event_handler (TVX_VALIDATE_OVERRIDE (flow), event_cb);
  g_signal_connect (flow, "notify::" TVX_VALIDATE_REPORTER_PROP_RUNNER, G_CALLBACK (runner_notify_cb), nullptr);
  {
    std::scoped_lock guard (all_lock);
    all_overrides.push_back (flow);
  }
  return flow;
}

std::string
canonical (const std::string &path) noexcept
{
  tvx::CharPtr c (g_canonicalize_filename (path.c_str (), nullptr));
  return c.get ();
}

/* Two overrides sharing a log would write it twice over, or one would read
 * what the other truncates: the configuration is refused. */
void
check_distinct_files (const std::vector<ValidateFlowOverride *> &created) noexcept
{
  for (size_t i = 0; i < created.size (); i++)
    for (size_t j = 0; j < i; j++) {
      ValidateFlowOverridePrivate *a = priv_of (created[j]), *b = priv_of (created[i]);
      const std::string *shared = nullptr;
      if (canonical (a->expectations_file_path) == canonical (b->expectations_file_path))
        shared = &b->expectations_file_path;
      else if (canonical (a->actual_results_file_path) == canonical (b->actual_results_file_path))
        shared = &b->actual_results_file_path;
      if (shared)
        tvx_validate_error_structure (b->config, "The flow logs of pads '%s' and '%s' are the same file: %s",
                                      a->pad_name.c_str (), b->pad_name.c_str (), shared->c_str ());
    }
}

/* default_generate: -1 unset, else the boolean of a structure without "pad". */
void
choose_mode_and_open (ValidateFlowOverride *flow, int default_generate) noexcept
{
  ValidateFlowOverridePrivate *p = priv_of (flow);
  const bool exists = g_file_test (p->expectations_file_path.c_str (), G_FILE_TEST_EXISTS);
  int generate = default_generate;
  if (generate < 0 && tvx_structure_has_field (p->config, "generate-expectations")) {
    gboolean local = FALSE;
    if (!tvx_structure_get_boolean (p->config, "generate-expectations", &local))
      tvx_validate_error_structure (p->config, "Field 'generate-expectations' should be a boolean");
    generate = local ? 1 : 0;
  }
  if (generate == 1 || (generate < 0 && !exists)) {
    p->mode = VALIDATE_FLOW_MODE_WRITING_EXPECTATIONS;
    p->output_file_path = p->expectations_file_path;
    tvx_validate_printf (nullptr, "**-> Writing expectations file: '%s'**\n", p->expectations_file_path.c_str ());
  } else if (exists) {
    p->mode = VALIDATE_FLOW_MODE_WRITING_ACTUAL_RESULTS;
    p->output_file_path = p->actual_results_file_path;
    tvx_validate_printf (nullptr, "**-> Checking expectations file: '%s'**\n", p->expectations_file_path.c_str ());
  } else {
    tvx_validate_error_structure (p->config,
                                  "Not writing expectations and configured expectation file %s doesn't exist in "
                                  "config:\n       > %" TVX_PTR_FORMAT,
                                  p->expectations_file_path.c_str (), p->config);
  }

  tvx::CharPtr dir (g_path_get_dirname (p->output_file_path.c_str ()));
  if (g_mkdir_with_parents (dir.get (), 0755) != 0)
    tvx_validate_abort ("Could not create directory tree: %s Reason: %s", dir.get (), g_strerror (errno));
  FILE *file = g_fopen (p->output_file_path.c_str (), "wb");
  if (!file)
    tvx_validate_abort ("Could not open for writing: %s", p->output_file_path.c_str ());
  std::scoped_lock guard (p->output_file_mutex);
  p->output_file = file;
}

} // namespace

static void
validate_flow_override_attached (TvxValidateOverride *override)
{
  priv_of (override)->was_attached.store (true);
}

static void
validate_flow_override_finalize (GObject *object)
{
  auto *flow = reinterpret_cast<ValidateFlowOverride *> (object);
  {
    std::scoped_lock guard (all_lock);
    std::erase (all_overrides, flow);
  }
  ValidateFlowOverridePrivate *p = priv_of (flow);
  close_output (p);
  p->~ValidateFlowOverridePrivate ();
  G_OBJECT_CLASS (validate_flow_override_parent_class)->finalize (object);
}

static void
validate_flow_override_class_init (ValidateFlowOverrideClass *klass)
{
  G_OBJECT_CLASS (klass)->finalize = validate_flow_override_finalize;
  TVX_VALIDATE_OVERRIDE_CLASS (klass)->attached = validate_flow_override_attached;

  g_return_if_fail (tvx_validate_is_initialized ());
  static const struct {
    const char *id, *text;
  } issues[] = {
    { MISMATCH, "The recorded log does not match the expectation file." },
    { NOT_ATTACHED, "The pad to monitor was never attached." },
  };
  for (const auto &issue : issues)
    if (!tvx_validate_issue_from_id (g_quark_from_static_string (issue.id)))
      tvx_validate_issue_register (tvx_validate_issue_new (g_quark_from_static_string (issue.id), issue.text,
                                                           issue.text, TVX_VALIDATE_REPORT_LEVEL_CRITICAL));
}

static void
validate_flow_override_init (ValidateFlowOverride *flow)
{
  new (priv_of (flow)) ValidateFlowOverridePrivate ();
}

GType
validate_flow_checksum_type_get_type (void)
{
  static gsize type = 0;
  static const GEnumValue values[] = {
    { VALIDATE_FLOW_CHECKSUM_TYPE_NONE, "NONE", "none" },
    { VALIDATE_FLOW_CHECKSUM_TYPE_AS_ID, "AS-ID", "as-id" },
    { VALIDATE_FLOW_CHECKSUM_TYPE_RAW_HEX, "raw-hex", "raw-hex" },
    { VALIDATE_FLOW_CHECKSUM_TYPE_MD5, "MD5", "md5" },
    { VALIDATE_FLOW_CHECKSUM_TYPE_SHA1, "SHA-1", "sha1" },
    { VALIDATE_FLOW_CHECKSUM_TYPE_SHA256, "SHA-256", "sha256" },
    { VALIDATE_FLOW_CHECKSUM_TYPE_SHA512, "SHA-512", "sha512" },
    { 0, nullptr, nullptr },
  };
  if (g_once_init_enter (&type))
    g_once_init_leave (&type, g_enum_register_static ("ValidateFlowChecksumType", values));
  return type;
}

namespace {

gint
checkpoint_execute (TvxValidateScenario *, TvxValidateAction *action) noexcept
{
  tvx_validate_flow_checkpoint (tvx_structure_get_string (action->structure, "text"));
  return TVX_VALIDATE_EXECUTE_ACTION_OK;
}

TvxValidateActionParameter checkpoint_parameters[] = {
  { "text", "Text that will be logged in validateflow", FALSE, "string", nullptr, nullptr, nullptr, {} },
  { nullptr, nullptr, FALSE, nullptr, nullptr, nullptr, nullptr, {} },
};

} // namespace

gboolean
tvx_validate_flow_init (void) noexcept
{
  GList *configs = tvx_validate_get_config ("validateflow");
  if (!configs)
    return TRUE;
  int default_generate = -1;
  std::vector<ValidateFlowOverride *> created;
  for (GList *l = configs; l; l = l->next) {
    auto *config = static_cast<TvxStructure *> (l->data);
    if (tvx_structure_has_field (config, "generate-expectations") && !tvx_structure_has_field (config, "pad")) {
      gboolean generate = FALSE;
      if (!tvx_structure_get_boolean (config, "generate-expectations", &generate))
        tvx_validate_error_structure (config, "Field 'generate-expectations' should be a boolean");
      default_generate = generate ? 1 : 0;
      continue;
    }
    created.push_back (override_from_config (config));
  }
  g_list_free (configs);

  check_distinct_files (created);
  for (ValidateFlowOverride *flow : created)
    choose_mode_and_open (flow, default_generate);
  /* the registry keeps the overrides alive from here on */
  for (ValidateFlowOverride *flow : created)
    g_object_unref (flow);
  tvx_validate_register_action_type ("checkpoint", "validateflow", checkpoint_execute, checkpoint_parameters,
                                     "Prints a line of text in validateflow logs so that it's easy to distinguish "
                                     "buffers and events ocurring before or after a given action.",
                                     TVX_VALIDATE_ACTION_TYPE_NONE);
  return TRUE;
}

void
tvx_validate_flow_checkpoint (const gchar *text) noexcept
{
  tvx::CharPtr line (validate_flow_format_checkpoint (text));
  std::scoped_lock guard (all_lock);
  for (ValidateFlowOverride *flow : all_overrides)
    write_line (priv_of (flow), line.get ());
}
