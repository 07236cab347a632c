/* TvxValidateReporter: the interface of everything that files reports. Its
 * private record (name, weak runner link, one stored report per issue),
 * filing reports with interception, repeats and fatal reports, action
 * reports, and the capture of GLib logs.
 *
 * Locks: a reporter's reports lock, the runner's mutex and a report's
 * shadow-reports lock are taken one at a time, never nested; the runner is
 * called with no reporter lock held. */
#include "tvx-validate-runner-private.hh"

#include <tvx/validate/tvx-validate-runner.h>

#include <tvx/tvx-structure.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <unordered_map>

using namespace tvx::validate;

namespace {

const char reporter_private_key[] = "tvx-validate-reporter-private";

struct ReporterPrivate;
void log_reporter_gone (ReporterPrivate *priv) noexcept;

/* Attached to each reporter as object data, created on first use. */
struct ReporterPrivate {
  GWeakRef runner;
  tvx::CharPtr name;
  std::mutex reports_lock;
  std::unordered_map<TvxValidateIssueId, tvx::RefPtr<TvxValidateReport>> reports; // under reports_lock

  ReporterPrivate () { g_weak_ref_init (&runner, nullptr); }
  ~ReporterPrivate ()
  {
    log_reporter_gone (this);
    g_weak_ref_clear (&runner);
  }
};

/* Two threads may touch a reporter for the first time at once. */
std::mutex private_create_lock;

void
reporter_private_free (gpointer data) noexcept
{
  delete static_cast<ReporterPrivate *> (data);
}

ReporterPrivate *
private_of (TvxValidateReporter *reporter) noexcept
{
  /* object data is read safely from any thread, and the record never
   * changes once attached: only its creation needs the lock. By quark: a
   * key by name looks the quark up under GLib's one global quark lock,
   * which every thread filing a report would meet. */
  static const GQuark key = g_quark_from_static_string (reporter_private_key);
  if (auto *priv = static_cast<ReporterPrivate *> (g_object_get_qdata (G_OBJECT (reporter), key)))
    return priv;
  std::scoped_lock guard (private_create_lock);
  auto *priv = static_cast<ReporterPrivate *> (g_object_get_qdata (G_OBJECT (reporter), key));
  if (!priv) {
    priv = new ReporterPrivate ();
    g_object_set_qdata_full (G_OBJECT (reporter), key, priv, reporter_private_free);
  }
  return priv;
}

/* ---- GLib log capture ---- */

std::mutex log_lock;
GWeakRef log_reporter;                    // under log_lock once initialised
ReporterPrivate *log_private = nullptr;   // under log_lock
bool log_reporter_ready = false;          // under log_lock
bool log_domain_handlers = false;         // under log_lock

const char *const log_domains[] = { "Tavrix", "GLib", "GLib-GObject" };

void
print_stack_trace () noexcept
{
  tvx::CharPtr trace (full_stack_trace ());
  if (trace)
    tvx_validate_printf (nullptr, "\nStack trace:\n%s\n", trace.get ());
}

void
log_func_cb (const gchar *domain, GLogLevelFlags level, const gchar *message, gpointer) noexcept
{
  tvx::RefPtr<TvxValidateReporter> reporter;
  {
    std::scoped_lock guard (log_lock);
    if (log_reporter_ready)
      reporter.reset (static_cast<TvxValidateReporter *> (g_weak_ref_get (&log_reporter)));
  }
  if (reporter) {
    if (level & G_LOG_LEVEL_ERROR) {
      print_stack_trace ();
      g_log_default_handler (domain, level, message, nullptr);
    } else if (level & G_LOG_LEVEL_CRITICAL) {
      tvx_validate_reporter_report_simple (reporter.get (), g_quark_from_static_string ("g-log::critical"), message);
    } else if (level & G_LOG_LEVEL_WARNING) {
      tvx_validate_reporter_report_simple (reporter.get (), g_quark_from_static_string ("g-log::warning"), message);
    }
    /* message, info and debug: swallowed while a reporter takes the logs */
    return;
  }
  /* no reporter any more: GLib's own handling; a trace only where GLib
   * would show the message as a problem, not for every debug line */
  if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING))
    print_stack_trace ();
  g_log_default_handler (domain, level, message, nullptr);
}

void
log_reporter_gone (ReporterPrivate *priv) noexcept
{
  std::scoped_lock guard (log_lock);
  if (log_private != priv)
    return;
  log_private = nullptr;
  g_log_set_default_handler (g_log_default_handler, nullptr);
}

/* ---- filing ---- */

LogLevel
log_level_for (TvxValidateReportLevel level) noexcept
{
  switch (level) {
  case TVX_VALIDATE_REPORT_LEVEL_CRITICAL:
    return LogLevel::Error;
  case TVX_VALIDATE_REPORT_LEVEL_WARNING:
    return LogLevel::Warning;
  case TVX_VALIDATE_REPORT_LEVEL_ISSUE:
    return LogLevel::Log;
  default:
    return LogLevel::Debug;
  }
}

TvxValidateReportLevel
level_of (TvxValidateReport *report) noexcept
{
  /* the runner marks a stored report expected while others file its issue */
  return std::atomic_ref<TvxValidateReportLevel> (report->level).load (std::memory_order_acquire);
}

[[noreturn]] void
fatal_report (TvxValidateReporter *reporter, TvxValidateRunner *runner, TvxValidateReport *report) noexcept
{
  if (runner)
    tvx_validate_runner_printf (runner);
  TvxValidateIssue *issue = report->issue;
  tvx::CharPtr text (g_strdup_printf ("Fatal report received: %" TVX_TIME_FORMAT " <%s>: %u (%s) : %s: %s: %s",
                                      TVX_TIME_ARGS (report->timestamp),
                                      tvx::str_or_null (tvx_validate_reporter_get_name (reporter)),
                                      issue->issue_id, tvx_validate_report_level_get_name (issue->default_level),
                                      tvx::str_or_null (issue->area), tvx::str_or_null (issue->summary),
                                      tvx::str_or_null (report->message)));
  tvx_validate_abort ("%s", text.get ());
}

/* Files a report whose message is already formatted (nullable). */
void
file_report (TvxValidateReporter *reporter, TvxValidateIssue *issue, const char *message) noexcept
{
  auto runner = tvx::take_ref (tvx_validate_reporter_get_runner (reporter));
  auto report = tvx::take_ref (report_new_for_runner (issue, reporter, message, runner.get ()));
  if (!report)
    return;
  ReporterPrivate *priv = private_of (reporter);
  auto *iface = TVX_VALIDATE_REPORTER_GET_IFACE (reporter);

  validate_log_object (log_level_for (report->level), reporter, "<%s> %u (%s) : %s: %s : %s",
                       tvx::str_or_null (priv->name.get ()), issue->issue_id,
                       tvx_validate_report_level_get_name (issue->default_level), tvx::str_or_null (issue->area),
                       tvx::str_or_null (issue->summary), tvx::str_or_null (message));

  TvxValidateInterceptionReturn fate =
      iface->intercept_report ? iface->intercept_report (reporter, report.get ()) : TVX_VALIDATE_REPORTER_REPORT;
  if (fate == TVX_VALIDATE_REPORTER_DROP)
    return;

  /* whether a repeat is kept is decided before the lock: it calls out */
  TvxValidateReportingDetails own = iface->get_reporting_level ? iface->get_reporting_level (reporter)
                                                               : TVX_VALIDATE_SHOW_UNKNOWN;
  bool keep_repeat = own == TVX_VALIDATE_SHOW_ALL || (issue->flags & TVX_VALIDATE_ISSUE_FLAGS_FULL_DETAILS)
                     || (own == TVX_VALIDATE_SHOW_UNKNOWN && runner
                         && tvx_validate_runner_get_default_reporting_details (runner.get ()) == TVX_VALIDATE_SHOW_ALL);

  tvx::RefPtr<TvxValidateReport> previous;
  {
    std::scoped_lock guard (priv->reports_lock);
    auto it = priv->reports.find (issue->issue_id);
    if (it == priv->reports.end () || level_of (it->second.get ()) == TVX_VALIDATE_REPORT_LEVEL_EXPECTED)
      priv->reports[issue->issue_id] = tvx::make_ref (report.get ());
    else
      previous = tvx::make_ref (it->second.get ());
  }

  if (previous) {
    /* a repeat: never given to the runner again */
    if (keep_repeat) {
      tvx::ObjectLock guard (&previous->shadow_reports_lock);
      tvx_validate_report_add_repeated_report (previous.get (), report.get ());
    }
    return;
  }

  if (runner && fate == TVX_VALIDATE_REPORTER_REPORT)
    tvx_validate_runner_add_report (runner.get (), report.get ());
  if (tvx_validate_report_check_abort (report.get ()))
    fatal_report (reporter, runner.get (), report.get ());
}

} // namespace

namespace tvx::validate {

GParamSpec *
reporter_runner_param_spec () noexcept
{
  return g_param_spec_object (TVX_VALIDATE_REPORTER_PROP_RUNNER, "VALIDATE Runner",
                              "The Validate runner to report errors to", TVX_TYPE_VALIDATE_RUNNER,
                              GParamFlags (G_PARAM_READWRITE | G_PARAM_CONSTRUCT_ONLY | G_PARAM_STATIC_STRINGS));
}

} // namespace tvx::validate

extern "C" {

static void
tvx_validate_reporter_default_init (TvxValidateReporterInterface *iface);

G_DEFINE_INTERFACE (TvxValidateReporter, tvx_validate_reporter, G_TYPE_OBJECT)

static void
tvx_validate_reporter_default_init (TvxValidateReporterInterface *iface)
{
  g_object_interface_install_property (
      iface, g_param_spec_object (TVX_VALIDATE_REPORTER_PROP_RUNNER, "Validate Runner",
                                  "The Validate runner to report errors to", TVX_TYPE_VALIDATE_RUNNER,
                                  GParamFlags (G_PARAM_READWRITE | G_PARAM_CONSTRUCT_ONLY | G_PARAM_STATIC_STRINGS)));
}

void
tvx_validate_reporter_init (TvxValidateReporter *reporter, const gchar *name) noexcept
{
  g_return_if_fail (TVX_IS_VALIDATE_REPORTER (reporter));
  private_of (reporter)->name.reset (g_strdup (name));
}

/**
 * tvx_validate_reporter_set_name:
 * @name: (transfer full) (nullable): replaces the previous name
 */
void
tvx_validate_reporter_set_name (TvxValidateReporter *reporter, gchar *name) noexcept
{
  if (!TVX_IS_VALIDATE_REPORTER (reporter)) {
    g_free (name);
    g_return_if_fail (TVX_IS_VALIDATE_REPORTER (reporter));
  }
  private_of (reporter)->name.reset (name);
}

/* Returns: (transfer none) (nullable) */
const gchar *
tvx_validate_reporter_get_name (TvxValidateReporter *reporter) noexcept
{
  g_return_val_if_fail (TVX_IS_VALIDATE_REPORTER (reporter), nullptr);
  return private_of (reporter)->name.get ();
}

/**
 * tvx_validate_reporter_set_runner:
 * @runner: (nullable) (transfer none): linked weakly
 */
void
tvx_validate_reporter_set_runner (TvxValidateReporter *reporter, TvxValidateRunner *runner) noexcept
{
  g_return_if_fail (TVX_IS_VALIDATE_REPORTER (reporter));
  g_return_if_fail (runner == NULL || TVX_IS_VALIDATE_RUNNER (runner));
  g_weak_ref_set (&private_of (reporter)->runner, runner);
  if (g_object_class_find_property (G_OBJECT_GET_CLASS (reporter), TVX_VALIDATE_REPORTER_PROP_RUNNER))
    g_object_notify (G_OBJECT (reporter), TVX_VALIDATE_REPORTER_PROP_RUNNER);
}

/* Returns: (transfer full) (nullable) */
/**
 * tvx_validate_reporter_get_runner:
 * Returns: (transfer full) (nullable)
 */
TvxValidateRunner *
tvx_validate_reporter_get_runner (TvxValidateReporter *reporter) noexcept
{
  g_return_val_if_fail (TVX_IS_VALIDATE_REPORTER (reporter), nullptr);
  return static_cast<TvxValidateRunner *> (g_weak_ref_get (&private_of (reporter)->runner));
}

TvxValidateReportingDetails
tvx_validate_reporter_get_reporting_level (TvxValidateReporter *reporter) noexcept
{
  g_return_val_if_fail (TVX_IS_VALIDATE_REPORTER (reporter), TVX_VALIDATE_SHOW_UNKNOWN);
  auto *iface = TVX_VALIDATE_REPORTER_GET_IFACE (reporter);
  return iface->get_reporting_level ? iface->get_reporting_level (reporter) : TVX_VALIDATE_SHOW_UNKNOWN;
}

/* Returns: (transfer full) (nullable) */
/**
 * tvx_validate_reporter_get_pipeline:
 * Returns: (transfer full) (nullable)
 */
TvxPipeline *
tvx_validate_reporter_get_pipeline (TvxValidateReporter *reporter) noexcept
{
  g_return_val_if_fail (TVX_IS_VALIDATE_REPORTER (reporter), nullptr);
  auto *iface = TVX_VALIDATE_REPORTER_GET_IFACE (reporter);
  return iface->get_pipeline ? iface->get_pipeline (reporter) : nullptr;
}

/**
 * tvx_validate_reporter_get_report:
 * Returns: (transfer none) (nullable): the report stored for issue_id; it
 * stays valid while the reporter keeps it (until a purge or a replacement)
 */
TvxValidateReport *
tvx_validate_reporter_get_report (TvxValidateReporter *reporter, TvxValidateIssueId issue_id) noexcept
{
  g_return_val_if_fail (TVX_IS_VALIDATE_REPORTER (reporter), nullptr);
  ReporterPrivate *priv = private_of (reporter);
  std::scoped_lock guard (priv->reports_lock);
  auto it = priv->reports.find (issue_id);
  return it == priv->reports.end () ? nullptr : it->second.get ();
}

/* Returns: (transfer full) (element-type TvxValidateReport) */
/**
 * tvx_validate_reporter_get_reports:
 * Returns: (transfer full) (element-type TvxValidateReport)
 */
GList *
tvx_validate_reporter_get_reports (TvxValidateReporter *reporter) noexcept
{
  g_return_val_if_fail (TVX_IS_VALIDATE_REPORTER (reporter), nullptr);
  ReporterPrivate *priv = private_of (reporter);
  GList *list = nullptr;
  std::scoped_lock guard (priv->reports_lock);
  for (auto &entry : priv->reports)
    list = g_list_prepend (list, tvx_validate_report_ref (entry.second.get ()));
  return g_list_reverse (list);
}

gint
tvx_validate_reporter_get_reports_count (TvxValidateReporter *reporter) noexcept
{
  g_return_val_if_fail (TVX_IS_VALIDATE_REPORTER (reporter), 0);
  ReporterPrivate *priv = private_of (reporter);
  std::scoped_lock guard (priv->reports_lock);
  return gint (priv->reports.size ());
}

void
tvx_validate_reporter_purge_reports (TvxValidateReporter *reporter) noexcept
{
  g_return_if_fail (TVX_IS_VALIDATE_REPORTER (reporter));
  ReporterPrivate *priv = private_of (reporter);
  decltype (priv->reports) old;
  {
    std::scoped_lock guard (priv->reports_lock);
    old.swap (priv->reports);
  }
  /* released with no lock held: a last reference frees shadows and repeats */
}

void
tvx_validate_reporter_set_handle_g_logs (TvxValidateReporter *reporter) noexcept
{
  g_return_if_fail (TVX_IS_VALIDATE_REPORTER (reporter));
  ReporterPrivate *priv = private_of (reporter);
  std::scoped_lock guard (log_lock);
  if (!log_reporter_ready) {
    g_weak_ref_init (&log_reporter, nullptr);
    log_reporter_ready = true;
  }
  g_weak_ref_set (&log_reporter, reporter);
  log_private = priv;
  g_log_set_default_handler (log_func_cb, nullptr);
  /* the domain handlers stay for the process and follow the weak link */
  if (!log_domain_handlers) {
    for (const char *domain : log_domains)
      g_log_set_handler (domain, GLogLevelFlags (G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
                         log_func_cb, nullptr);
    log_domain_handlers = true;
  }
}

void
tvx_validate_report_valist (TvxValidateReporter *reporter, TvxValidateIssueId issue_id, const gchar *format,
                            va_list args) noexcept
{
  TvxValidateIssue *issue = tvx_validate_issue_from_id (issue_id);
  g_return_if_fail (issue != NULL);
  g_return_if_fail (TVX_IS_VALIDATE_REPORTER (reporter));
  /* no format: a report without message */
  tvx::CharPtr message (format ? info_vprintf (format, args) : nullptr);
  file_report (reporter, issue, message.get ());
}

void
tvx_validate_report (TvxValidateReporter *reporter, TvxValidateIssueId issue_id, const gchar *format, ...) noexcept
{
  va_list args;
  va_start (args, format);
  tvx_validate_report_valist (reporter, issue_id, format, args);
  va_end (args);
}

/**
 * tvx_validate_reporter_report_simple:
 * @message: (nullable): the details, never read as a format
 */
void
tvx_validate_reporter_report_simple (TvxValidateReporter *reporter, TvxValidateIssueId issue_id,
                                     const gchar *message) noexcept
{
  TvxValidateIssue *issue = tvx_validate_issue_from_id (issue_id);
  g_return_if_fail (issue != NULL);
  g_return_if_fail (TVX_IS_VALIDATE_REPORTER (reporter));
  file_report (reporter, issue, message);
}

void
tvx_validate_report_action (TvxValidateReporter *reporter, TvxValidateAction *action, TvxValidateIssueId issue_id,
                            const gchar *format, ...) noexcept
{
  va_list args;
  va_start (args, format);
  const ActionHooks *hooks = action_hooks ();
  if (!action || !hooks || !hooks->is_action (action)) {
    tvx_validate_report_valist (reporter, issue_id, format, args);
    va_end (args);
    return;
  }
  /* the caller's text is formatted on its own: file names and structure
   * texts are only ever arguments */
  tvx::CharPtr message (format ? info_vprintf (format, args) : nullptr);
  va_end (args);

  ActionInfo info;
  hooks->describe_action (action, &info);
  std::string details = "\n> " + std::string (tvx::str_or_null (info.filename)) + ":" + std::to_string (info.lineno);
  if (info.repeat)
    details += " (repeat: " + std::to_string (info.current_repeat) + "/" + std::to_string (info.repeat) + ")";
  details += "\n" + std::string (tvx::str_or_null (info.debug));
  if (info.nesting_level > 0) {
    tvx::CharPtr text (info.structure ? tvx_structure_to_string (info.structure) : nullptr);
    details += "\n       |-> " + std::string (tvx::str_or_null (text.get ()));
  }
  details += "\n       >\n       > " + std::string (tvx::str_or_null (message.get ()));
  tvx_validate_report (reporter, issue_id, "%s", details.c_str ());

  tvx::CharPtr color;
  const char *end = "";
  if (g_log_writer_supports_color (fileno (stderr))) {
    color.reset (term_color_red ());
    end = "\033[0m";
  }
  const char *mark = color ? color.get () : "";
  int indent = 2 * info.nesting_level;
  tvx_validate_printf (nullptr, "%*s%s> Error%s:\n", indent, "", mark, end);
  tvx::StrvPtr lines (g_strsplit (details.c_str (), "\n", -1));
  for (int i = 1; lines.get ()[i]; i++)
    tvx_validate_printf (nullptr, "%*s%s>%s %s\n", indent, "", mark, end, lines.get ()[i]);
}

} // extern "C"
