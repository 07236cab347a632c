/* Runner: collects reports, filters them by level and reporting details,
 * matches expected issues, prints the summary and gives the exit code. Also a
 * tracer: from TVX_TRACERS it brings the library up and watches the
 * pipelines the process creates.
 *
 * Locks: the runner's mutex guards its report lists and expected issues; it
 * is never held while a reporter's lock or a report's shadow lock is taken,
 * nor while a signal is emitted or a report printed. */
#include "tvx-validate-runner-private.hh"
#include "tvx-validate-mockdecryptor.hh"

#include <tvx/validate/tvx-validate-reporter.h>
#include <tvx/validate/validate.h>

#include <tvx/tvx-info.h>
#include <tvx/tvx-pipeline.h>
#include <tvx/tvx-structure.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

using namespace tvx::validate;

namespace {

struct PatternDeleter {
  void operator() (GPatternSpec *p) const noexcept { g_pattern_spec_free (p); }
};
struct StructureDeleter {
  void operator() (TvxStructure *s) const noexcept { tvx_structure_free (s); }
};
struct RegexDeleter {
  void operator() (GRegex *r) const noexcept { g_regex_unref (r); }
};
using StructurePtr = std::unique_ptr<TvxStructure, StructureDeleter>;
using ReportPtr = tvx::RefPtr<TvxValidateReport>;

// One "pattern:level" entry of the reporting-details setting. It owns its compiled pattern, so
// clearing or destroying the vector that holds it frees the pattern too.
struct PatternLevel {
  std::unique_ptr<GPatternSpec, PatternDeleter> pattern;
  TvxValidateReportingDetails level;
};

// One issue the test expects, owning its structure. details stays null when the structure has no
// "details" string; expected_matches tells that case from a missing field by asking the structure
// itself.
struct ExpectedIssue {
  StructurePtr structure;
  std::unique_ptr<GRegex, RegexDeleter> details; /* compiled "details", if any */
};

// The synthesised reports of one issue. A group is made only by take_pending_locked, which adds a
// report to it at once, so reports is never empty and the summary may call front () without a
// check.
struct IssueReports {
  TvxValidateIssueId issue_id;
  std::vector<ReportPtr> reports;
};

/* A report filed and not yet moved into the lists. */
struct PendingReport {
  // A reference of its own keeps the report alive between the push by the filing thread and the
  // move into the lists, however late a reader comes.
  ReportPtr report;
  // True sends the report to its issue's group in reports_by_type, false to the list of individual
  // reports.
  bool grouped;
  PendingReport *next;
};

} // namespace

// Built with placement new in tvx_validate_runner_init and destroyed by an explicit destructor
// call in finalize: GObject hands out the private area as raw zeroed memory and runs no C++
// constructor or destructor.
struct TvxValidateRunnerPrivate {
  /* Filing a report pushes it here, one compare-and-swap, so threads filing
   * at once never wait for each other; whoever reads the lists first moves
   * the pending reports into them, under the mutex, in filing order. */
  std::atomic<PendingReport *> pending{ nullptr }; /* newest first */
  std::mutex mutex;
  std::vector<ReportPtr> reports;                              // under mutex
  std::vector<IssueReports> reports_by_type;                   // under mutex, in arrival order
  // Issue id to position in reports_by_type. The stored positions hold because groups are only
  // ever appended; erasing or reordering groups would need this map rebuilt.
  std::unordered_map<TvxValidateIssueId, size_t> type_index;   // under mutex
  std::vector<ExpectedIssue> expected_issues;                  // under mutex
  /* !expected_issues.empty (), written under mutex: most runs expect
   * nothing, and their reports need not meet on the mutex to learn it */
  std::atomic<bool> any_expected{ false };
  // Reports that no reader ever moved into the lists still sit in the chain; deleting each node
  // drops its reference.
  ~TvxValidateRunnerPrivate ()
  {
    for (PendingReport *p = pending.exchange (nullptr); p;) {
      PendingReport *next = p->next;
      delete p;
      p = next;
    }
  }

  /* written during construction only */
  TvxValidateReportingDetails default_level = TVX_VALIDATE_SHOW_SMART;
  // Kept in matching order: the first pattern that fits decides, so the insertion order in
  // parse_reporting_details is part of the meaning.
  std::vector<PatternLevel> report_pattern_levels;
  // False for a runner the framework makes as a tracer, true for one made by
  // tvx_validate_runner_new or runner_create_first. It is set just after g_object_new returns, so
  // it still reads false inside constructed. It decides whether dispose ends the run, whether
  // finalize de-initialises the library, and which pipelines are monitored.
  bool user_created = false;
  tvx::CharPtr pipeline_names;
  // The tracer's parameters split at commas, each a name pattern. Null means that no parameters
  // were given, which is not the same as an empty list: runner_element_new then monitors each
  // pipeline.
  tvx::StrvPtr pipeline_names_strv;
  // Atomic because the setter may run while another thread creates a pipeline and reads it in
  // runner_element_new.
  std::atomic<bool> monitor_all_pipelines{ false };
  // Makes the end of the run happen once: dispose can run more than once on a GObject, and the
  // exit handler may have ended the run before.
  bool exited_on_dispose = false;
};

enum { SIGNAL_REPORT_ADDED, SIGNAL_STOPPING, N_SIGNALS };
static guint signals[N_SIGNALS];

G_DEFINE_TYPE_WITH_PRIVATE (TvxValidateRunner, tvx_validate_runner, TVX_TYPE_TRACER)

namespace {

/* The runner's mutex, with its steps on the debug log. */
class RunnerLock {
public:
  // The first line is logged before waiting and the second once the mutex is held, so the time
  // between them in the log shows how long a thread waited.
  explicit RunnerLock (std::mutex &mutex) noexcept : mutex_ (mutex)
  {
    validate_log (LogLevel::Log, "About to lock %p", static_cast<void *> (&mutex_));
    mutex_.lock ();
    validate_log (LogLevel::Log, "Acquired lock %p", static_cast<void *> (&mutex_));
  }
  // A copy would unlock the same mutex a second time.
  RunnerLock (const RunnerLock &) = delete;
  RunnerLock &operator= (const RunnerLock &) = delete;
  ~RunnerLock ()
  {
    validate_log (LogLevel::Log, "About to unlock %p", static_cast<void *> (&mutex_));
    mutex_.unlock ();
    validate_log (LogLevel::Log, "Released lock %p", static_cast<void *> (&mutex_));
  }

private:
  std::mutex &mutex_;
};

TvxValidateRunnerPrivate *
priv_of (TvxValidateRunner *self) noexcept
{
  return static_cast<TvxValidateRunnerPrivate *> (tvx_validate_runner_get_instance_private (self));
}

// The acquire load pairs with the release store in match_expected. The report is already stored on
// its reporter by then, so other threads may read its level while it changes.
TvxValidateReportLevel
level_of (TvxValidateReport *report) noexcept
{
  return std::atomic_ref<TvxValidateReportLevel> (report->level).load (std::memory_order_acquire);
}

// Null until set_runner_hooks is called, and a table may leave functions null, so callers check
// both the table and the function before each call.
std::atomic<const RunnerHooks *> hooks_ptr{ nullptr };

/* ---- the first runner and the element-created flag ---- */

std::mutex first_lock;
/* Never destroyed: a process that exits without tvx_validate_deinit must not
 * dispose this runner at exit, after the state its dispose uses is gone. */
tvx::RefPtr<TvxValidateRunner> &first_runner = *new tvx::RefPtr<TvxValidateRunner> (); // under first_lock
// Set only while a runner under construction brings the library up; runner_create_first sees it
// and makes no second runner. It is compared, never dereferenced, and holds no reference.
TvxValidateRunner *runner_under_construction = nullptr; // under first_lock
// Set at the first element seen and never cleared; from then on tvx_validate_runner_new aborts
// when it would have to create a runner.
std::atomic<bool> element_created{ false };

/* ---- the element-new hook ----
 * The framework keeps every hooked tracer until tvx_deinit, so a runner
 * hooking itself would outlive its application. One watcher tracer takes
 * the hook and passes it on to the runners alive. */

struct Watcher {
  TvxTracer parent;
};
struct WatcherClass {
  TvxTracerClass parent_class;
};
G_DEFINE_TYPE (Watcher, watcher, TVX_TYPE_TRACER)
void watcher_class_init (WatcherClass *) {}
void watcher_init (Watcher *) {}

std::mutex watch_lock;
// Plain pointers without references, so being watched does not keep a runner alive. Dispose must
// therefore remove the runner before the object goes away.
std::vector<TvxValidateRunner *> live_runners; // under watch_lock; removed at dispose
GWeakRef watcher_ref;                           // under watch_lock once made
// g_weak_ref_init must run once, before any get or set on watcher_ref; this flag records that it
// has.
bool watcher_ref_ready = false;                 // under watch_lock

void
element_new_cb (GObject *, TvxClockTime, TvxElement *element) noexcept
{
  // Declared outside the locked block so that the references are dropped after the unlock. If one
  // is the last, dispose runs here and unwatch_runner takes watch_lock, which is not recursive.
  std::vector<tvx::RefPtr<TvxValidateRunner>> runners;
  {
    std::scoped_lock guard (watch_lock);
    for (TvxValidateRunner *r : live_runners)
      runners.push_back (tvx::make_ref (r));
  }
  for (auto &r : runners)
    runner_element_new (r.get (), reinterpret_cast<GObject *> (element));
}

// Adds the runner to the live list each time, but makes and hooks a watcher only when none is
// alive. Two runners made in a row therefore share one hook, and each element reaches both through
// element_new_cb.
void
watch_runner (TvxValidateRunner *runner) noexcept
{
  tvx::RefPtr<TvxTracer> fresh;
  {
    std::scoped_lock guard (watch_lock);
    live_runners.push_back (runner);
    if (!watcher_ref_ready) {
      g_weak_ref_init (&watcher_ref, nullptr);
      watcher_ref_ready = true;
    }
    /* tvx_deinit drops the watcher: the next runner hooks a new one */
    GObject *watcher = static_cast<GObject *> (g_weak_ref_get (&watcher_ref));
    // g_weak_ref_get returned a strong reference; only the watcher's existence matters here, so it
    // is given back at once.
    if (watcher) {
      g_object_unref (watcher);
      return;
    }
    // fresh keeps the new watcher alive past the end of the locked block, until the hook is
    // registered; the weak reference alone would not.
    fresh = tvx::sink_ref (TVX_TRACER (g_object_new (watcher_get_type (), nullptr)));
    g_weak_ref_set (&watcher_ref, fresh.get ());
  }
  // Registered after watch_lock is released, so the framework is not entered while holding the
  // lock that element_new_cb needs.
  tvx_tracing_register_hook (fresh.get (), "element-new", G_CALLBACK (element_new_cb));
}

// Does nothing when the runner is not in the list, so a second dispose may call it again.
void
unwatch_runner (TvxValidateRunner *runner) noexcept
{
  std::scoped_lock guard (watch_lock);
  std::erase (live_runners, runner);
}

/* ---- the reporting-details setting ---- */

std::string
replace_all (std::string text, const char *from, const char *to) noexcept
{
  // The search resumes behind the inserted text, so a replacement is never scanned again: "a::b"
  // becomes "a__b", and ":::" becomes "__:". from must not be empty, or the search would match at
  // every position without end.
  size_t from_len = strlen (from), to_len = strlen (to);
  for (size_t pos = text.find (from); pos != std::string::npos; pos = text.find (from, pos + to_len))
    text.replace (pos, from_len, to);
  return text;
}

// Text made only of spaces gives an empty string: the first loop stops at e, and the second then
// has nothing left to trim.
std::string
strip (const std::string &text) noexcept
{
  size_t b = 0, e = text.size ();
  while (b < e && g_ascii_isspace (text[b]))
    b++;
  while (e > b && g_ascii_isspace (text[e - 1]))
    e--;
  return text.substr (b, e - b);
}

// Accepts a level by number or by name, names in any letter case, with spaces around it ignored.
// On false *level is left as it was, so callers may use it only after true.
bool
parse_details_level (const std::string &raw, TvxValidateReportingDetails *level) noexcept
{
  static const struct {
    const char *name;
    TvxValidateReportingDetails level;
  } names[] = {
    { "none", TVX_VALIDATE_SHOW_NONE },       { "synthetic", TVX_VALIDATE_SHOW_SYNTHETIC },
    { "subchain", TVX_VALIDATE_SHOW_SUBCHAIN }, { "monitor", TVX_VALIDATE_SHOW_MONITOR },
    { "all", TVX_VALIDATE_SHOW_ALL },         { "smart", TVX_VALIDATE_SHOW_SMART },
  };
  std::string text = strip (raw);
  if (text.empty ())
    return false;
  if (g_ascii_isdigit (text[0])) {
    unsigned value = 0;
    // Three ways to fail: ec reports a number too large for unsigned, end shows trailing text as
    // in "2x", and the last test refuses numbers past the known levels.
    auto [end, ec] = std::from_chars (text.data (), text.data () + text.size (), value);
    /* a number names a level only when it is one */
    if (ec != std::errc () || end != text.data () + text.size () || value >= TVX_VALIDATE_SHOW_COUNT)
      return false;
    *level = TvxValidateReportingDetails (value);
    return true;
  }
  for (const auto &n : names) {
    if (g_ascii_strcasecmp (text.c_str (), n.name) == 0) {
      *level = n.level;
      return true;
    }
  }
  return false;
}

// Reads comma-separated entries, either a bare level that sets the default or "pattern:level". In
// "smart,event::*:all" the first entry sets the default to smart, and the second gives the pattern
// "event__*" the level all. Entries that do not parse are skipped and change nothing.
void
parse_reporting_details (TvxValidateRunnerPrivate *priv, const char *setting) noexcept
{
  tvx::StrvPtr entries (g_strsplit (setting, ",", -1));
  for (char **e = entries.get (); *e; e++) {
    // The double colons of issue ids are rewritten first, so that the first ':' left in the entry
    // is the one before the level.
    std::string entry = replace_all (*e, "::", "__");
    size_t colon = entry.find (':');
    TvxValidateReportingDetails level;
    // With several bare levels the last valid one wins, since each overwrites default_level.
    if (colon == std::string::npos) {
      if (parse_details_level (entry, &level))
        priv->default_level = level;
      continue;
    }
    std::string pattern = strip (entry.substr (0, colon));
    if (pattern.empty () || !parse_details_level (entry.substr (colon + 1), &level))
      continue;
    // Object-name patterns keep the order of the setting, while issue-id patterns end up reversed
    // in front of them: "a:none,x::1:all,y::2:smart" is tried as y__2, x__1, a.
    PatternLevel pl{ std::unique_ptr<GPatternSpec, PatternDeleter> (g_pattern_spec_new (pattern.c_str ())), level };
    /* issue-id patterns before object-name ones, later ones first */
    if (pattern.find ("__") != std::string::npos)
      priv->report_pattern_levels.insert (priv->report_pattern_levels.begin (), std::move (pl));
    else
      priv->report_pattern_levels.push_back (std::move (pl));
  }
}

/* ---- expected issues ---- */

void
load_expected_issues (TvxValidateRunnerPrivate *priv) noexcept
{
  const RunnerHooks *hooks = runner_hooks ();
  if (!hooks || !hooks->expected_issues)
    return;
  GList *list = hooks->expected_issues ();
  for (GList *l = list; l; l = l->next) {
    // Each structure moves from the list into the entry that owns it, which is why only the list's
    // own nodes are freed at the end.
    ExpectedIssue expected{ StructurePtr (static_cast<TvxStructure *> (l->data)), nullptr };
    if (const char *details = tvx_structure_get_string (expected.structure.get (), "details")) {
      GError *error = nullptr;
      expected.details.reset (g_regex_new (details, GRegexCompileFlags (0), GRegexMatchFlags (0), &error));
      if (!expected.details) {
        /* a test-file error: stops the run naming the file and line */
        tvx::ErrorPtr err (error);
        tvx_validate_error_structure (expected.structure.release (),
                                      "Invalid regular expression in expected issue details '%s': %s", details,
                                      err ? err->message : "unknown error");
      }
    }
    priv->expected_issues.push_back (std::move (expected));
  }
  // No lock is needed for these writes: this runs from the instance init, before g_object_new has
  // handed the runner to anyone.
  priv->any_expected.store (!priv->expected_issues.empty ());
  g_list_free (list);
}

// Each field that is present must agree with the report and an absent field accepts anything, so a
// structure with none of these fields matches the first report that comes.
bool
expected_matches (const ExpectedIssue &expected, TvxValidateReport *report) noexcept
{
  const TvxStructure *s = expected.structure.get ();
  // g_quark_try_string makes no new quark: text that was never registered as an id gives 0 instead
  // of adding a string for the life of the process.
  if (const char *id = tvx_structure_get_string (s, "issue-id"))
    if (g_quark_try_string (id) != report->issue->issue_id)
      return false;
  if (const char *summary = tvx_structure_get_string (s, "summary"))
    if (g_strcmp0 (summary, report->issue->summary) != 0)
      return false;
  // Tests for the field, not the expression, so a "details" field that yielded no expression
  // matches no report instead of being ignored. The expression may match anywhere in the message
  // unless it is anchored.
  if (tvx_structure_has_field (s, "details")) {
    /* no message matches no expression */
    if (!expected.details || !report->message || !g_regex_match (expected.details.get (), report->message,
                                                                 GRegexMatchFlags (0), nullptr))
      return false;
  }
  if (const char *on = tvx_structure_get_string (s, "detected-on"))
    if (g_strcmp0 (on, report->reporter_name) != 0)
      return false;
  // Compares with the level the report was filed with: match_expected changes it to expected only
  // after a match is found.
  if (const char *level = tvx_structure_get_string (s, "level"))
    if (g_strcmp0 (level, tvx_validate_report_level_get_name (level_of (report))) != 0)
      return false;
  return true;
}

bool
is_sometimes (const TvxStructure *s) noexcept
{
  gboolean sometimes = FALSE;
  return tvx_structure_get_boolean (s, "sometimes", &sometimes) && sometimes;
}

/* Moves the pending reports into the lists, oldest first; mutex held. */
void
take_pending_locked (TvxValidateRunnerPrivate *priv) noexcept
{
  // Detaches the whole chain in one step; reports filed from now on start a new chain for the next
  // reader. Acquire pairs with the release in push_pending, so the nodes' contents are visible
  // here.
  PendingReport *newest = priv->pending.exchange (nullptr, std::memory_order_acquire);
  PendingReport *oldest = nullptr;
  // Turns the chain round: filed as A, B, C it arrives as C, B, A and leaves this loop as A, B, C.
  while (newest) {
    PendingReport *next = newest->next;
    newest->next = oldest;
    oldest = newest;
    newest = next;
  }
  while (oldest) {
    PendingReport *p = oldest;
    oldest = p->next;
    if (p->grouped) {
      TvxValidateIssueId id = p->report->issue->issue_id;
      // The current group count is the index a new group will get. For ids X, Y, X the first two
      // get 0 and 1, and the third finds 0 again and adds no group.
      auto [it, added] = priv->type_index.try_emplace (id, priv->reports_by_type.size ());
      if (added)
        priv->reports_by_type.push_back (IssueReports{ id, {} });
      priv->reports_by_type[it->second].reports.push_back (std::move (p->report));
    } else {
      priv->reports.push_back (std::move (p->report));
    }
    delete p;
  }
}

/* Files report for the lists without waiting for other filers. */
void
push_pending (TvxValidateRunnerPrivate *priv, TvxValidateReport *report, bool grouped) noexcept
{
  // The head loaded here is only a guess. When another thread pushed in between, the failed
  // exchange writes the current head into p->next, so the empty loop body simply tries again.
  auto *p = new PendingReport{ tvx::make_ref (report), grouped, priv->pending.load (std::memory_order_relaxed) };
  while (!priv->pending.compare_exchange_weak (p->next, p, std::memory_order_release, std::memory_order_relaxed)) {
  }
}

// Marks the report as expected if an expected issue fits. An ordinary entry is used up by its
// first match, so two equal reports need two entries; one marked "sometimes" stays and can match
// again.
void
match_expected (TvxValidateRunnerPrivate *priv, TvxValidateReport *report) noexcept
{
  // Only a quick way out for runs that expect nothing; the search below is repeated under the
  // mutex, as another thread may have used up the last entry meanwhile.
  if (!priv->any_expected.load ())
    return;
  // Both live outside the locked block, so the used structure is freed, and the text logged, with
  // the mutex released.
  StructurePtr consumed;
  tvx::CharPtr found;
  {
    RunnerLock guard (priv->mutex);
    auto it = std::find_if (priv->expected_issues.begin (), priv->expected_issues.end (),
                            [report] (const ExpectedIssue &e) { return expected_matches (e, report); });
    if (it == priv->expected_issues.end ())
      return;
    // The text must be made before the structure is moved out of the entry.
    found.reset (tvx_info_strdup_printf ("%" TVX_PTR_FORMAT, it->structure.get ()));
    if (!is_sometimes (it->structure.get ())) {
      consumed = std::move (it->structure);
      priv->expected_issues.erase (it);
      priv->any_expected.store (!priv->expected_issues.empty ());
    }
    // From here on the report no longer counts as critical for the dump, the summary or the exit
    // code. Its reporter also replaces a stored expected report with the next one for that issue,
    // so a later occurrence reaches the runner instead of being taken as a repeat.
    std::atomic_ref<TvxValidateReportLevel> (report->level).store (TVX_VALIDATE_REPORT_LEVEL_EXPECTED,
                                                                  std::memory_order_release);
  }
  validate_log (LogLevel::Info, "Found expected issue: %s", found.get ());
}

/* ---- graph dumps ---- */

GList *
get_config (const char *name) noexcept
{
  const RunnerHooks *hooks = runner_hooks ();
  return hooks && hooks->get_config ? hooks->get_config (name) : nullptr;
}

void
free_config_list (GList *list) noexcept
{
  g_list_free_full (list, reinterpret_cast<GDestroyNotify> (tvx_structure_free));
}

// Dumps nothing when the reporter has no pipeline. config is null for the dumps made without any
// configuration.
void
dump_pipeline (TvxValidateReport *report, const TvxStructure *config) noexcept
{
  TvxPipeline *pipeline = tvx_validate_reporter_get_pipeline (report->reporter);
  if (!pipeline)
    return;
  const char *reporter_name = tvx::str_or_null (report->reporter_name);
  // Only the part behind the last slash goes into the file name, as a slash would read as a
  // directory: "a/b/monitor0" gives "monitor0", and a name without slash is used whole.
  const char *slash = strrchr (reporter_name, '/');
  TvxClockTime since = monotonic_timestamp () - validate_start_time ();
  char *name = g_strdup_printf ("%" TVX_TIME_FORMAT "-validate-report-%s-on-%s-%s", TVX_TIME_ARGS (since),
                                tvx_validate_report_level_get_name (level_of (report)),
                                slash ? slash + 1 : reporter_name, g_quark_to_string (report->issue->issue_id));
  // The report owns its dotfile name: the previous one is freed here, and the hook below only
  // borrows the new one.
  g_free (report->dotfile_name);
  report->dotfile_name = name;
  int details = 15;
  if (config)
    tvx_structure_get_int (config, "details", &details);
  const RunnerHooks *hooks = runner_hooks ();
  if (hooks && hooks->dump_pipeline)
    hooks->dump_pipeline (pipeline, details, name);
  g_object_unref (reinterpret_cast<GObject *> (pipeline));
}

// Critical reports and those that will abort get a dump without being asked for. The rest need a
// "core" configuration with the action "dot-pipeline". Since match_expected ran before, an
// expected critical no longer passes the first test by its level.
void
maybe_dump (TvxValidateReport *report) noexcept
{
  if (level_of (report) == TVX_VALIDATE_REPORT_LEVEL_CRITICAL || tvx_validate_report_check_abort (report)) {
    dump_pipeline (report, nullptr);
    return;
  }
  GList *configs = get_config ("core");
  for (GList *l = configs; l; l = l->next) {
    auto *s = static_cast<TvxStructure *> (l->data);
    if (g_strcmp0 (tvx_structure_get_string (s, "action"), "dot-pipeline") != 0)
      continue;
    const char *level_text = tvx_structure_get_string (s, "report-level");
    // A configuration that names no level stands for critical.
    TvxValidateReportLevel wanted =
        level_text ? tvx_validate_report_level_from_name (level_text) : TVX_VALIDATE_REPORT_LEVEL_CRITICAL;
    // The enum values are compared, and the first configuration that fits ends the search, so a
    // report is dumped at most once here.
    if (wanted >= level_of (report)) {
      dump_pipeline (report, s);
      break;
    }
  }
  free_config_list (configs);
}

/* ---- summary ---- */

bool
any_critical (const std::vector<ReportPtr> &reports) noexcept
{
  return std::any_of (reports.begin (), reports.end (),
                      [] (const ReportPtr &r) { return level_of (r.get ()) == TVX_VALIDATE_REPORT_LEVEL_CRITICAL; });
}

guint
repeats_of (TvxValidateReport *report) noexcept
{
  /* the reporter appends repeats under this lock */
  tvx::ObjectLock guard (&report->shadow_reports_lock);
  return g_list_length (report->repeated_reports);
}

// Ends the run of a framework-made runner, printing its summary. Runners made for the application
// are left alone, as their owner calls tvx_validate_runner_exit.
void
runner_exit_on_dispose (TvxValidateRunner *runner) noexcept
{
  TvxValidateRunnerPrivate *priv = priv_of (runner);
  if (priv->user_created || priv->exited_on_dispose)
    return;
  // Set before the call, because exit emits "stopping" and prints, and nothing reached from there
  // may start a second exit.
  priv->exited_on_dispose = true;
  tvx_validate_runner_exit (runner, TRUE);
}

/* A process that ends without tvx_deinit never drops its tracer runners:
 * their runs end here instead, once, as they would have at dispose. */
void
exit_tracer_runners_at_exit () noexcept
{
  std::vector<tvx::RefPtr<TvxValidateRunner>> runners;
  {
    std::scoped_lock guard (watch_lock);
    for (TvxValidateRunner *r : live_runners)
      runners.push_back (tvx::make_ref (r));
  }
  for (auto &r : runners)
    runner_exit_on_dispose (r.get ());
  /* the references are kept: disposing at exit would use state already gone */
  for (auto &r : runners)
    (void) r.release ();
}

} // namespace

namespace tvx::validate {

void
set_runner_hooks (const RunnerHooks *hooks) noexcept
{
  hooks_ptr.store (hooks, std::memory_order_release);
}

const RunnerHooks *
runner_hooks () noexcept
{
  return hooks_ptr.load (std::memory_order_acquire);
}

// The runner is linked weakly, so a strong reference is held while it is read. The view is built
// from values read here, and the reference is dropped on return.
RunnerView
reporter_runner_view (TvxValidateReporter *reporter, const char *issue_id_text) noexcept
{
  auto runner = tvx::take_ref (tvx_validate_reporter_get_runner (reporter));
  return runner_view (runner.get (), issue_id_text);
}

// Without a runner the view keeps its defaults, with present not set; otherwise it carries the
// default details and the level that the patterns give this issue.
RunnerView
runner_view (TvxValidateRunner *runner, const char *issue_id_text) noexcept
{
  RunnerView view;
  if (!runner)
    return view;
  view.present = true;
  view.default_details = tvx_validate_runner_get_default_reporting_details (runner);
  view.for_issue = tvx_validate_runner_get_reporting_level_for_name (runner, issue_id_text);
  return view;
}

// Checks twice for an existing runner. The lock cannot be held across g_object_new, since the
// runner's constructed handler may take first_lock itself.
void
runner_create_first () noexcept
{
  {
    std::scoped_lock guard (first_lock);
    if (first_runner || runner_under_construction)
      return;
  }
  auto runner = tvx::sink_ref (TVX_VALIDATE_RUNNER (g_object_new (TVX_TYPE_VALIDATE_RUNNER, nullptr)));
  priv_of (runner.get ())->user_created = true;
  std::scoped_lock guard (first_lock);
  // Another thread may have stored a runner meanwhile. Ours is then dropped on return, after the
  // unlock, because guard is declared later and so destroyed first.
  if (!first_runner)
    first_runner = std::move (runner);
}

void
runner_release_first () noexcept
{
  // Outlives the lock, so that a last reference disposes the runner with first_lock released. When
  // an application already took the runner this is null and nothing happens.
  tvx::RefPtr<TvxValidateRunner> old;
  {
    std::scoped_lock guard (first_lock);
    old = std::move (first_runner);
  }
}

// Decides whether this runner monitors a new pipeline. The monitor-all switch comes first and
// overrides everything below; without it, an application's runner takes none, a tracer without
// parameters takes each one, and a tracer with parameters takes those whose names match.
void
runner_element_new (TvxValidateRunner *runner, GObject *element) noexcept
{
  // Set before the pipeline test, because an element of any kind bars the creation of later
  // runners.
  element_created.store (true);
  if (!TVX_IS_PIPELINE (element))
    return;
  TvxValidateRunnerPrivate *priv = priv_of (runner);
  tvx::CharPtr name (tvx_object_get_name (TVX_OBJECT (element)));
  bool monitor = false;
  if (priv->monitor_all_pipelines.load ()) {
    monitor = true;
  } else if (priv->user_created) {
    return;
  } else if (!priv->pipeline_names_strv) {
    monitor = true;
  } else if (auto *existing = static_cast<GObject *> (g_object_get_data (element, "validate-monitor"))) {
    tvx::RefPtr<TvxValidateRunner> its_runner;
    if (TVX_IS_VALIDATE_REPORTER (existing))
      its_runner = tvx::take_ref (tvx_validate_reporter_get_runner (TVX_VALIDATE_REPORTER (existing)));
    validate_log_object (LogLevel::Error, runner,
                         "Pipeline %s is already monitored by %s using runner: %p NOT monitoring again.",
                         tvx::str_or_null (name.get ()), G_OBJECT_TYPE_NAME (existing),
                         static_cast<void *> (its_runner.get ()));
    return;
  } else {
    // One matching pattern is enough: with the parameters "play*,test", a pipeline "play0" is
    // taken by the first. A pipeline without a name matches none.
    for (char **p = priv->pipeline_names_strv.get (); *p; p++)
      if (name && g_pattern_match_simple (*p, name.get ()))
        monitor = true;
  }
  if (!monitor)
    return;
  const RunnerHooks *hooks = runner_hooks ();
  if (hooks && hooks->monitor_pipeline)
    hooks->monitor_pipeline (element, runner);
}

} // namespace tvx::validate

static void
tvx_validate_runner_init (TvxValidateRunner *self)
{
  // Must come first: the members are raw memory until this constructor has run, and the calls
  // below fill them.
  TvxValidateRunnerPrivate *priv = new (priv_of (self)) TvxValidateRunnerPrivate ();
  if (const char *setting = g_getenv ("TVX_VALIDATE_REPORTING_DETAILS")) {
    validate_log (LogLevel::Debug, "setting report levels from string [%s]", setting);
    parse_reporting_details (priv, setting);
  }
  load_expected_issues (priv);
  tvx_element_register (nullptr, "mockdecryptor", TVX_RANK_MARGINAL, tvx_mockdecryptor_get_type ());
}

static void
tvx_validate_runner_constructed (GObject *object) noexcept
{
  auto *self = TVX_VALIDATE_RUNNER (object);
  TvxValidateRunnerPrivate *priv = priv_of (self);
  G_OBJECT_CLASS (tvx_validate_runner_parent_class)->constructed (object);

  gchar *params = nullptr;
  // Read here and not in the instance init, because GObject sets construct properties between the
  // two. The returned string is a copy, which pipeline_names then owns.
  g_object_get (object, "params", &params, nullptr);
  priv->pipeline_names.reset (params);
  if (params)
    priv->pipeline_names_strv.reset (g_strsplit (params, ",", -1));

  watch_runner (self);
  // Once per process, however many runners are made: the handler itself goes through all the
  // runners alive.
  static std::once_flag at_exit_once;
  std::call_once (at_exit_once, [] { atexit (exit_tracer_runners_at_exit); });

  /* a runner made before the library is up (a tracer) brings it up, and is
   * the first runner while that runs so that no other one is made */
  if (!tvx_validate_is_initialized ()) {
    {
      std::scoped_lock guard (first_lock);
      runner_under_construction = self;
    }
    // Called with first_lock released: runner_create_first takes that lock, and std::mutex is not
    // recursive.
    tvx_validate_init ();
    std::scoped_lock guard (first_lock);
    // Another runner under construction may have put itself here in the meantime; only our own
    // entry may be cleared.
    if (runner_under_construction == self)
      runner_under_construction = nullptr;
  }
  /* overrides that no monitor took yet report to the first runner made after
   * them, whether the framework or the application made it */
  const RunnerHooks *hooks = runner_hooks ();
  if (hooks && hooks->adopt_overrides)
    hooks->adopt_overrides (self);
}

// The order matters: the run ends while the object is still whole, then the runner leaves the live
// list, and only then does the parent class drop its own state. Both first steps do nothing on a
// second dispose.
static void
tvx_validate_runner_dispose (GObject *object) noexcept
{
  auto *self = TVX_VALIDATE_RUNNER (object);
  /* a tracer runner ends its run when the framework drops it */
  runner_exit_on_dispose (self);
  unwatch_runner (self);
  G_OBJECT_CLASS (tvx_validate_runner_parent_class)->dispose (object);
}

static void
tvx_validate_runner_finalize (GObject *object) noexcept
{
  auto *self = TVX_VALIDATE_RUNNER (object);
  // Copied out first, since the next line destroys the record and the parent's finalize leaves
  // self unusable.
  bool user_created = priv_of (self)->user_created;
  priv_of (self)->~TvxValidateRunnerPrivate ();
  G_OBJECT_CLASS (tvx_validate_runner_parent_class)->finalize (object);
  if (!user_created)
    tvx_validate_deinit ();
}

static void
tvx_validate_runner_class_init (TvxValidateRunnerClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  gobject_class->constructed = tvx_validate_runner_constructed;
  gobject_class->dispose = tvx_validate_runner_dispose;
  gobject_class->finalize = tvx_validate_runner_finalize;

  // Emitted on the thread that files the report, after the report was queued and with no runner
  // lock held, so a handler may read the runner's reports and will find this one among them.
  signals[SIGNAL_REPORT_ADDED] = g_signal_new ("report-added", G_TYPE_FROM_CLASS (klass), G_SIGNAL_RUN_LAST, 0,
                                               nullptr, nullptr, nullptr, G_TYPE_NONE, 1, TVX_TYPE_VALIDATE_REPORT);
  // Emitted at the start of tvx_validate_runner_exit, before the reports are read, so reports that
  // handlers file still count in the result.
  signals[SIGNAL_STOPPING] = g_signal_new ("stopping", G_TYPE_FROM_CLASS (klass), G_SIGNAL_RUN_LAST, 0, nullptr,
                                           nullptr, nullptr, G_TYPE_NONE, 0);
}

extern "C" {

/**
 * tvx_validate_runner_new:
 * Returns: (transfer full): the first runner if nobody took it, else a new
 * one; not floating
 */
TvxValidateRunner *
tvx_validate_runner_new (void) noexcept
{
  tvx::RefPtr<TvxValidateRunner> runner;
  {
    std::scoped_lock guard (first_lock);
    // Moving the reference out leaves first_runner empty, so it is handed out once and the next
    // call makes a new runner.
    runner = std::move (first_runner);
  }
  if (!runner) {
    // Tested only when a new runner is needed: a first runner made earlier may still be taken
    // after elements exist.
    if (element_created.load ())
      tvx_validate_abort ("Should never create a TvxValidateRunner after a TvxElement has been created in the "
                          "same process.");
    runner = tvx::sink_ref (TVX_VALIDATE_RUNNER (g_object_new (TVX_TYPE_VALIDATE_RUNNER, nullptr)));
    priv_of (runner.get ())->user_created = true;
  }
  const RunnerHooks *hooks = runner_hooks ();
  if (hooks && hooks->attach_overrides)
    hooks->attach_overrides (runner.get ());
  return runner.release ();
}

/**
 * tvx_validate_runner_add_report:
 * @report: (transfer none)
 */
void
tvx_validate_runner_add_report (TvxValidateRunner *runner, TvxValidateReport *report) noexcept
{
  g_return_if_fail (TVX_IS_VALIDATE_RUNNER (runner));
  g_return_if_fail (TVX_IS_VALIDATE_REPORT (report));
  TvxValidateRunnerPrivate *priv = priv_of (runner);
  if (level_of (report) == TVX_VALIDATE_REPORT_LEVEL_IGNORE)
    return;

  // Comes before everything that reads the level, as a match turns it into expected: the remote
  // message, the dump and the grouping below all see the new level.
  match_expected (priv, report);
  if (remote_is_connected ())
    remote_send (report_to_json (report));
  maybe_dump (report);

  bool from_default = false;
  // The level is looked up from the most specific source to the least: the reporter's own, then
  // the first pattern that fits the issue id, then the runner's default. Only a level taken from
  // the default is written on the report.
  TvxValidateReportingDetails details = tvx_validate_reporter_get_reporting_level (report->reporter);
  if (details == TVX_VALIDATE_SHOW_UNKNOWN)
    details = tvx_validate_runner_get_reporting_level_for_name (runner, g_quark_to_string (report->issue->issue_id));
  if (details == TVX_VALIDATE_SHOW_UNKNOWN) {
    details = priv->default_level;
    from_default = true;
    tvx_validate_report_set_reporting_level (report, details);
  }

  bool individual = true;
  // The report has already been matched, sent and perhaps dumped; it is only not stored, so it
  // appears in neither the summary nor the exit code.
  if (details == TVX_VALIDATE_SHOW_NONE) {
    validate_log (LogLevel::Debug, "Not reporting.");
    return;
  }
  // Only the default level can group reports; a level set by the reporter or a pattern keeps them
  // individual. With smart as default, a warning without trace that does not abort is grouped and
  // a critical stays individual. With synthetic, the trace alone decides, so a critical without
  // trace is grouped.
  if (from_default) {
    bool traced = report->trace != nullptr;
    if (details == TVX_VALIDATE_SHOW_SYNTHETIC)
      individual = traced;
    else if (details == TVX_VALIDATE_SHOW_SMART)
      individual = traced || level_of (report) == TVX_VALIDATE_REPORT_LEVEL_CRITICAL
                   || tvx_validate_report_check_abort (report);
  }

  push_pending (priv, report, !individual);
  // Grouped reports emit no signal; they show up only in the count, the summary and the exit code.
  if (individual)
    g_signal_emit (runner, signals[SIGNAL_REPORT_ADDED], 0, report);
}

TvxValidateReportingDetails
tvx_validate_runner_get_default_reporting_level (TvxValidateRunner *runner) noexcept
{
  g_return_val_if_fail (TVX_IS_VALIDATE_RUNNER (runner), TVX_VALIDATE_SHOW_UNKNOWN);
  return priv_of (runner)->default_level;
}

TvxValidateReportingDetails
tvx_validate_runner_get_default_reporting_details (TvxValidateRunner *runner) noexcept
{
  g_return_val_if_fail (TVX_IS_VALIDATE_RUNNER (runner), TVX_VALIDATE_SHOW_UNKNOWN);
  return priv_of (runner)->default_level;
}

TvxValidateReportingDetails
tvx_validate_runner_get_reporting_level_for_name (TvxValidateRunner *runner, const gchar *name) noexcept
{
  g_return_val_if_fail (TVX_IS_VALIDATE_RUNNER (runner), TVX_VALIDATE_SHOW_UNKNOWN);
  TvxValidateRunnerPrivate *priv = priv_of (runner);
  if (!name || priv->report_pattern_levels.empty ())
    return TVX_VALIDATE_SHOW_UNKNOWN;
  // The same rewriting as for the patterns, otherwise "event::late" could not match a stored
  // "event__*".
  std::string fixed = replace_all (name, "::", "__");
  for (const PatternLevel &pl : priv->report_pattern_levels)
    if (g_pattern_spec_match_string (pl.pattern.get (), fixed.c_str ()))
      return pl.level;
  return TVX_VALIDATE_SHOW_UNKNOWN;
}

/* Returns: (transfer full) (element-type TvxValidateReport) */
/**
 * tvx_validate_runner_get_reports:
 * Returns: (transfer full) (element-type TvxValidateReport)
 */
GList *
tvx_validate_runner_get_reports (TvxValidateRunner *runner) noexcept
{
  g_return_val_if_fail (TVX_IS_VALIDATE_RUNNER (runner), nullptr);
  TvxValidateRunnerPrivate *priv = priv_of (runner);
  GList *list = nullptr;
  RunnerLock guard (priv->mutex);
  // Every reader of the lists does this first, under the mutex, or it would miss reports filed
  // since the last read.
  take_pending_locked (priv);
  for (auto &r : priv->reports)
    list = g_list_prepend (list, tvx_validate_report_ref (r.get ()));
  return g_list_reverse (list);
}

// Counts each individual report with its repeats, but each group as one. Two individual reports,
// one of them repeated 3 times, and one group of 5 reports give 2 + 1 + 3 = 6.
guint
tvx_validate_runner_get_reports_count (TvxValidateRunner *runner) noexcept
{
  g_return_val_if_fail (TVX_IS_VALIDATE_RUNNER (runner), 0);
  TvxValidateRunnerPrivate *priv = priv_of (runner);
  std::vector<ReportPtr> individual;
  guint count;
  {
    RunnerLock guard (priv->mutex);
    take_pending_locked (priv);
    for (auto &r : priv->reports)
      individual.push_back (tvx::make_ref (r.get ()));
    count = guint (priv->reports.size () + priv->reports_by_type.size ());
  }
  /* repeats are counted with the runner's mutex released: one lock at a time */
  for (auto &r : individual)
    count += repeats_of (r.get ());
  return count;
}

// Prints the summary, groups first, and returns 0 or the criticals exit code. It works on its own
// references to the reports, so printing holds no lock and other threads can go on filing.
int
tvx_validate_runner_printf (TvxValidateRunner *runner) noexcept
{
  g_return_val_if_fail (TVX_IS_VALIDATE_RUNNER (runner), 1);
  TvxValidateRunnerPrivate *priv = priv_of (runner);
  std::vector<std::vector<ReportPtr>> synthesised;
  std::vector<ReportPtr> individual;
  {
    RunnerLock guard (priv->mutex);
    take_pending_locked (priv);
    for (auto &group : priv->reports_by_type) {
      std::vector<ReportPtr> copy;
      for (auto &r : group.reports)
        copy.push_back (tvx::make_ref (r.get ()));
      synthesised.push_back (std::move (copy));
    }
    for (auto &r : priv->reports)
      individual.push_back (tvx::make_ref (r.get ()));
  }

  std::vector<TvxValidateReport *> criticals;
  for (auto &group : synthesised) {
    TvxValidateReport *first = group.front ().get ();
    for (size_t i = 0; i < group.size (); i++) {
      TvxValidateReport *r = group[i].get ();
      bool critical = level_of (r) == TVX_VALIDATE_REPORT_LEVEL_CRITICAL;
      // The level heading is printed once per group and the description once after it; in between,
      // each report adds the place where it was detected.
      if (i == 0)
        tvx_validate_report_print_level (r);
      tvx_validate_report_print_detected_on (r);
      if (critical || (r->issue->flags & TVX_VALIDATE_ISSUE_FLAGS_FULL_DETAILS))
        tvx_validate_report_print_details (r);
      if (critical)
        criticals.push_back (r);
    }
    tvx_validate_report_print_description (first);
    tvx_validate_printf (nullptr, "\n");
  }
  for (auto &r : individual) {
    // Affects printing only: a critical that is not printed still goes into the list below and
    // sets the exit code.
    if (tvx_validate_report_should_print (r.get ()))
      tvx_validate_report_printf (r.get ());
    if (level_of (r.get ()) == TVX_VALIDATE_REPORT_LEVEL_CRITICAL)
      criticals.push_back (r.get ());
  }

  int result = 0;
  if (!criticals.empty ()) {
    g_printerr ("\n\n**Got criticals. Return value set to 18**:\n");
    for (TvxValidateReport *r : criticals)
      g_printerr ("  * critical error %s\n", tvx::str_or_null (r->message));
    g_printerr ("\n");
    result = TVX_VALIDATE_RUNNER_CRITICALS_EXIT_CODE;
  }
  // The count takes the mutex itself, so it must not be held here. Reports filed while the summary
  // was printed are included.
  tvx_validate_printf (nullptr, "Issues found: %u\n", tvx_validate_runner_get_reports_count (runner));
  return result;
}

int
tvx_validate_runner_exit (TvxValidateRunner *runner, gboolean print_result) noexcept
{
  g_return_val_if_fail (TVX_IS_VALIDATE_RUNNER (runner), 1);
  TvxValidateRunnerPrivate *priv = priv_of (runner);
  g_signal_emit (runner, signals[SIGNAL_STOPPING], 0);

  int result = 0;
  if (print_result) {
    result = tvx_validate_runner_printf (runner);
  } else {
    /* every kept critical counts, synthesised ones too, as when printing */
    RunnerLock guard (priv->mutex);
    take_pending_locked (priv);
    bool critical = any_critical (priv->reports);
    for (auto &group : priv->reports_by_type)
      critical = critical || any_critical (group.reports);
    result = critical ? TVX_VALIDATE_RUNNER_CRITICALS_EXIT_CODE : 0;
  }

  // Asking without a name returns every structure and does not count as usage, so this check does
  // not mark the configurations it looks at as used.
  GList *configs = get_config (nullptr);
  for (GList *l = configs; l; l = l->next) {
    auto *s = static_cast<TvxStructure *> (l->data);
    if (!tvx_structure_has_field (s, "__n_usages__")) {
      tvx::CharPtr text (tvx_structure_to_string (s));
      tvx_validate_error_structure (s, "Unused config: '%s'", text.get ());
    }
  }
  free_config_list (configs);

  // Taken out of the runner so that the errors are raised with the mutex released. The list is
  // then empty: a second exit finds nothing missing, and later reports skip the matching.
  std::vector<ExpectedIssue> remaining;
  {
    RunnerLock guard (priv->mutex);
    remaining.swap (priv->expected_issues);
    priv->any_expected.store (false);
  }
  for (ExpectedIssue &e : remaining) {
    if (is_sometimes (e.structure.get ()))
      continue;
    // The message shows the structure without its internal bookkeeping fields. The original, which
    // still has them, is what goes to the error call.
    StructurePtr copy (tvx_structure_copy (e.structure.get ()));
    tvx_structure_remove_fields (copy.get (), "__filename__", "__lineno__", "__debug__", nullptr);
    tvx::CharPtr text (tvx_structure_to_string (copy.get ()));
    tvx_validate_error_structure (e.structure.get (), "Expected issue didn't happen: '%s'", text.get ());
  }
  return result;
}

// Takes effect for pipelines created afterwards, since the switch is read when an element is
// created. It is the one way for an application's own runner to monitor pipelines through the
// element hook.
void
tvx_validate_runner_set_monitor_all_pipelines (TvxValidateRunner *runner, gboolean monitor_all_pipelines) noexcept
{
  g_return_if_fail (TVX_IS_VALIDATE_RUNNER (runner));
  priv_of (runner)->monitor_all_pipelines.store (monitor_all_pipelines);
}

} // extern "C"
