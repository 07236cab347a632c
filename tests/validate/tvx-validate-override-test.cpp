/* Overrides and their registry: severities and hooks, attachment by name,
 * type and classification, the list queries, and the loading of severity
 * changes from configuration, override files and override modules, which
 * changes what a run's exit code says. */
#include <gtest/gtest.h>
#include "validate/validate-test-fixture.hh"
#include <tvx/validate/tvx-validate-monitor-factory.h>
#include <tvx/validate/tvx-validate-override-registry.h>
#include <tvx/validate/tvx-validate-override.h>
#include <tvx/validate/tvx-validate-reporter.h>
#include <tvx/validate/tvx-validate-runner.h>
#include <tvx/validate/validate.h>

#include "validate/validate-test-child.hh"

#include <tvx/tvx-element-factory.h>
#include <tvx/tvx-init.h>
#include <tvx/tvx-pad.h>
#include <tvx/tvx-pipeline.h>

#include <glib/gstdio.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace {

using OverridePtr = tvx::RefPtr<TvxValidateOverride>;
using MonitorPtr = tvx::RefPtr<TvxValidateMonitor>;

using vtest::id_of;

/* The overrides attached to monitor, in order. */
std::vector<TvxValidateOverride *>
attached (TvxValidateMonitor *monitor)
{
  std::vector<TvxValidateOverride *> list;
  for (GList *l = monitor->overrides.head; l; l = l->next)
    list.push_back (TVX_VALIDATE_OVERRIDE (l->data));
  return list;
}

std::vector<TvxValidateOverride *>
to_vector (GList *list)
{
  // Borrows the overrides and leaves the list to the caller, who frees it with g_list_free.
  std::vector<TvxValidateOverride *> v;
  for (GList *l = list; l; l = l->next)
    v.push_back (TVX_VALIDATE_OVERRIDE (l->data));
  return v;
}

/* An element type of its own, classified "Testklass/Ordered/Extra", with a
 * source pad. */
struct OrderedElement {
  TvxElement parent;
};
struct OrderedElementClass {
  TvxElementClass parent_class;
};
G_DEFINE_TYPE (OrderedElement, ordered_element, TVX_TYPE_ELEMENT)

void
ordered_element_class_init (OrderedElementClass *klass)
{
  // The tests below match this classification word by word: "Ordered/Testklass" fits in spite of
  // its order, "Testklass/Decoder" does not.
  tvx_element_class_set_static_metadata (TVX_ELEMENT_CLASS (klass), "Ordered", "Testklass/Ordered/Extra", "Test",
                                         "tests");
}

void
ordered_element_init (OrderedElement *self)
{
  // The pad gets a monitor along with the element's, which lets a test look at the overrides
  // attached under the name "ordered-a:src".
  tvx_element_add_pad (TVX_ELEMENT (self), tvx_pad_new ("src", TVX_PAD_SRC));
}

/* The library is up; one override is registered before the runner is made,
 * which must give it the runner. */
class Overrides : public testing::Test {
protected:
  static void SetUpTestSuite ()
  {
    // Init loads overrides and configuration from these variables, so they are cleared first;
    // anything taken from outside would add to the lists the tests compare.
    g_unsetenv ("TVX_VALIDATE_OVERRIDE");
    g_unsetenv ("TVX_VALIDATE_CONFIG");
    g_unsetenv ("TVX_VALIDATE");
    g_setenv ("TVX_VALIDATE_FILE", "/dev/null", TRUE);
    tvx_init (nullptr, nullptr);
    tvx_validate_init ();
    // Has to be registered before the runner is made. The registry is shared by the whole suite
    // and no test takes its registrations back, so a new test should use names and types that
    // cannot match another test's objects.
    early_ = tvx_validate_override_new ();
    tvx_validate_override_register_by_name ("^early$", early_);
    runner_ = tvx_validate_runner_new ();
  }

  static void TearDownTestSuite ()
  {
    g_clear_object (&runner_);
    g_clear_object (&early_);
    tvx_validate_deinit ();
    g_unsetenv ("TVX_VALIDATE_FILE");
  }

  // A new monitor under the suite's runner, owned by the caller. Its overrides are attached by the
  // time this returns, so attached() can be read at once.
  static MonitorPtr monitor_of (TvxElement *element)
  {
    return tvx::take_ref (tvx_validate_monitor_factory_create (TVX_OBJECT (element), runner_, nullptr));
  }

  static inline TvxValidateRunner *runner_ = nullptr;
  static inline TvxValidateOverride *early_ = nullptr;
};

/* ---- the override ---- */

struct Seen {
  std::vector<std::string> calls;
};
// Hooks are plain functions without a user data argument, so what they record has to go through
// this global. A test clears it before use.
Seen seen;

void
on_buffer (TvxValidateOverride *, TvxValidateMonitor *, TvxBuffer *)
{
  seen.calls.push_back ("buffer");
}
void
on_probe (TvxValidateOverride *, TvxValidateMonitor *, TvxBuffer *)
{
  seen.calls.push_back ("probe");
}
void
on_event (TvxValidateOverride *, TvxValidateMonitor *, TvxEvent *)
{
  seen.calls.push_back ("event");
}
void
on_query (TvxValidateOverride *, TvxValidateMonitor *, TvxQuery *)
{
  seen.calls.push_back ("query");
}
void
on_getcaps (TvxValidateOverride *, TvxValidateMonitor *, TvxCaps *)
{
  seen.calls.push_back ("getcaps");
}
void
on_setcaps (TvxValidateOverride *, TvxValidateMonitor *, TvxCaps *)
{
  seen.calls.push_back ("setcaps");
}
void
on_element (TvxValidateOverride *, TvxValidateMonitor *, TvxElement *)
{
  seen.calls.push_back ("element");
}

void
call_every_hook (TvxValidateOverride *o)
{
  // Null monitors and payloads are enough, since the hooks above ignore their arguments. The order
  // of these calls is the order in which the test expects the names in seen.calls.
  tvx_validate_override_buffer_handler (o, nullptr, nullptr);
  tvx_validate_override_buffer_probe_handler (o, nullptr, nullptr);
  tvx_validate_override_event_handler (o, nullptr, nullptr);
  tvx_validate_override_query_handler (o, nullptr, nullptr);
  tvx_validate_override_getcaps_handler (o, nullptr, nullptr);
  tvx_validate_override_setcaps_handler (o, nullptr, nullptr);
  tvx_validate_override_element_added_handler (o, nullptr, nullptr);
}

TEST_F (Overrides, SeveritiesAreKeptPerIssueAndHooksRunOnlyWhenSet)
{
  OverridePtr o = tvx::take_ref (tvx_validate_override_new ());
  // A new override comes with a full reference and not a floating one, which is why take_ref and
  // not sink_ref holds it.
  EXPECT_FALSE (g_object_is_floating (o.get ()));
  TvxValidateIssueId issue = id_of ("buffer::after-eos");
  // The last argument is the answer for an issue that has no change stored.
  EXPECT_EQ (tvx_validate_override_get_severity (o.get (), issue, TVX_VALIDATE_REPORT_LEVEL_ISSUE),
             TVX_VALIDATE_REPORT_LEVEL_ISSUE);
  tvx_validate_override_change_severity (o.get (), issue, TVX_VALIDATE_REPORT_LEVEL_CRITICAL);
  // A second change for the same issue replaces the first.
  tvx_validate_override_change_severity (o.get (), issue, TVX_VALIDATE_REPORT_LEVEL_IGNORE);
  EXPECT_EQ (tvx_validate_override_get_severity (o.get (), issue, TVX_VALIDATE_REPORT_LEVEL_ISSUE),
             TVX_VALIDATE_REPORT_LEVEL_IGNORE);
  EXPECT_EQ (tvx_validate_override_get_severity (o.get (), id_of ("event::caps-duplicate"),
                                                 TVX_VALIDATE_REPORT_LEVEL_WARNING),
             TVX_VALIDATE_REPORT_LEVEL_WARNING);
  /* critical is level 0: kept like any other */
  tvx_validate_override_change_severity (o.get (), issue, TVX_VALIDATE_REPORT_LEVEL_CRITICAL);
  // The default passed is ISSUE, so a lookup that took a stored 0 for "nothing stored" would
  // answer ISSUE here.
  EXPECT_EQ (tvx_validate_override_get_severity (o.get (), issue, TVX_VALIDATE_REPORT_LEVEL_ISSUE),
             TVX_VALIDATE_REPORT_LEVEL_CRITICAL);

  seen.calls.clear ();
  call_every_hook (o.get ());
  EXPECT_TRUE (seen.calls.empty ());
  tvx_validate_override_set_buffer_handler (o.get (), on_buffer);
  tvx_validate_override_set_buffer_probe_handler (o.get (), on_probe);
  tvx_validate_override_set_event_handler (o.get (), on_event);
  tvx_validate_override_set_query_handler (o.get (), on_query);
  tvx_validate_override_set_getcaps_handler (o.get (), on_getcaps);
  tvx_validate_override_set_setcaps_handler (o.get (), on_setcaps);
  tvx_validate_override_set_element_added_handler (o.get (), on_element);
  call_every_hook (o.get ());
  EXPECT_EQ (seen.calls,
             (std::vector<std::string>{ "buffer", "probe", "event", "query", "getcaps", "setcaps", "element" }));
  EXPECT_TRUE (tvx_validate_override_can_attach (o.get (), nullptr));

  tvx_validate_reporter_set_runner (TVX_VALIDATE_REPORTER (o.get ()), runner_);
  // g_object_get hands out a new reference, which is dropped below so that the runner's count is
  // left as it was.
  TvxValidateRunner *read = nullptr;
  g_object_get (o.get (), "validate-runner", &read, nullptr);
  EXPECT_EQ (read, runner_);
  g_clear_object (&read);
}

TEST_F (Overrides, ANewRunnerIsGivenToTheRegisteredOverrides)
{
  // early_ was never given a runner by hand: making runner_ in SetUpTestSuite has to do that for
  // overrides registered by then.
  tvx::RefPtr<TvxValidateRunner> its (tvx_validate_reporter_get_runner (TVX_VALIDATE_REPORTER (early_)));
  EXPECT_EQ (its.get (), runner_);
}

/* ---- the registry ---- */

TEST_F (Overrides, MonitorsGetNameThenTypeThenClassificationMatches)
{
  // The four are registered as classification, type, name, name, and must be attached as name,
  // name, type, classification. The kinds come in a fixed order, and within a kind the order of
  // registration holds.
  OverridePtr by_klass = tvx::take_ref (tvx_validate_override_new ());
  OverridePtr by_type = tvx::take_ref (tvx_validate_override_new ());
  OverridePtr by_name = tvx::take_ref (tvx_validate_override_new ());
  OverridePtr by_part = tvx::take_ref (tvx_validate_override_new ());
  /* registered against the order of attachment */
  tvx_validate_override_register_by_klass ("Ordered/Testklass", by_klass.get ());
  tvx_validate_override_register_by_type (ordered_element_get_type (), by_type.get ());
  tvx_validate_override_register_by_name ("^ordered-", by_name.get ());
  // Names are patterns searched for anywhere in the monitor's name: "red-a" is found in the middle
  // of "ordered-a".
  tvx_validate_override_register_by_name ("red-a", by_part.get ());
  /* not matching: a classification word the element lacks, a parent type it is not */
  OverridePtr unused = tvx::take_ref (tvx_validate_override_new ());
  tvx_validate_override_register_by_klass ("Testklass/Decoder", unused.get ());
  tvx_validate_override_register_by_type (TVX_TYPE_PIPELINE, unused.get ());

  TvxElement *element = TVX_ELEMENT (g_object_new (ordered_element_get_type (), "name", "ordered-a", nullptr));
  tvx::RefPtr<TvxElement> owned = tvx::sink_ref (element);
  MonitorPtr monitor = monitor_of (element);
  // The lists are compared whole, so an override registered earlier in this process for the same
  // type would show up too. ListQueriesGiveRegistrationOrder registers some for it and therefore
  // belongs after this test.
  std::vector<TvxValidateOverride *> want{ by_name.get (), by_part.get (), by_type.get (), by_klass.get () };
  EXPECT_EQ (attached (monitor.get ()), want);
  /* the pad's monitor is named "ordered-a:src": the unanchored patterns match it too */
  tvx::RefPtr<TvxPad> src (tvx_element_get_static_pad (element, "src"));
  // A pad has neither the element's type nor a classification of its own, so by_type and by_klass
  // can only have come through the element it belongs to.
  EXPECT_EQ (attached (tvx_validate_get_monitor (G_OBJECT (src.get ()))), want);

  // This name fits neither pattern, so only type and classification remain.
  TvxElement *other = TVX_ELEMENT (g_object_new (ordered_element_get_type (), "name", "other", nullptr));
  tvx::RefPtr<TvxElement> owned_other = tvx::sink_ref (other);
  MonitorPtr other_monitor = monitor_of (other);
  EXPECT_EQ (attached (other_monitor.get ()),
             (std::vector<TvxValidateOverride *>{ by_type.get (), by_klass.get () }));
}

TEST_F (Overrides, ListQueriesGiveRegistrationOrder)
{
  TvxValidateOverrideRegistry *registry = tvx_validate_override_registry_get ();
  OverridePtr s1 = tvx::take_ref (tvx_validate_override_new ());
  OverridePtr s2 = tvx::take_ref (tvx_validate_override_new ());
  OverridePtr o3 = tvx::take_ref (tvx_validate_override_new ());
  tvx_validate_override_register_by_name ("scenarios-q", s1.get ());
  tvx_validate_override_register_by_name ("other-q", o3.get ());
  tvx_validate_override_register_by_name ("scenarios-q", s2.get ());
  /* exact names only, each name's matches put in front */
  GList *found = tvx_validate_override_registry_get_override_for_names (registry, "scenarios-q", "other-q",
                                                                        "scenarios", nullptr);
  // The names are handled in turn: "scenarios-q" puts s1 and then s2 in front, giving s2, s1;
  // "other-q" then puts o3 before them. "scenarios" is only part of a registered name and finds
  // nothing.
  EXPECT_EQ (to_vector (found), (std::vector<TvxValidateOverride *>{ o3.get (), s2.get (), s1.get () }));
  g_list_free (found);
  EXPECT_EQ (tvx_validate_override_registry_get_override_for_names (registry, nullptr, nullptr), nullptr);

  /* every override once: by name, then by classification, then by type */
  OverridePtr t = tvx::take_ref (tvx_validate_override_new ());
  OverridePtr k = tvx::take_ref (tvx_validate_override_new ());
  tvx_validate_override_register_by_type (ordered_element_get_type (), t.get ());
  tvx_validate_override_register_by_klass ("Listed", k.get ());
  // s1 gets a second registration, by type. It must still be listed once, at its place among the
  // names.
  tvx_validate_override_register_by_type (ordered_element_get_type (), s1.get ());
  GList *all = tvx_validate_override_registry_get_override_list (registry);
  std::vector<TvxValidateOverride *> v = to_vector (all);
  // Gives the place of an override and checks that it occurs exactly once. Only relative places
  // are compared, because overrides from other tests may be listed too.
  auto pos = [&v] (TvxValidateOverride *o) {
    EXPECT_EQ (std::count (v.begin (), v.end (), o), 1);
    return std::find (v.begin (), v.end (), o) - v.begin ();
  };
  EXPECT_LT (pos (s1.get ()), pos (o3.get ()));
  EXPECT_LT (pos (o3.get ()), pos (s2.get ()));
  // Here classification comes before type, though t was registered before k; attachment to a
  // monitor goes the other way round.
  EXPECT_LT (pos (s2.get ()), pos (k.get ()));
  EXPECT_LT (pos (k.get ()), pos (t.get ()));
  g_list_free (all);
}

/* ---- loading, in processes of their own ---- */

std::string
module_path (const char *variant)
{
  // TVX_TEST_BUILDDIR has to be set, as a std::string cannot be made from null. An empty variant
  // names the module that loads, "noentry" and "fail" the ones that must be skipped.
  return std::string (g_getenv ("TVX_TEST_BUILDDIR")) + "/tests/plugins-overrides/libtvxvalidatetestoverrides"
         + variant + ".so";
}

/* A file in a directory of the test's own, removed with it. */
class TempFiles {
public:
  TempFiles () : dir_ (g_dir_make_tmp ("tvx-validate-override-XXXXXX", nullptr)) {}
  // Files go before the directory, which can be removed only when empty. The object has to live
  // until the child processes that read its files have ended.
  ~TempFiles ()
  {
    for (const auto &p : paths_)
      g_unlink (p.c_str ());
    g_rmdir (dir_.get ());
  }
  std::string write (const char *name, const std::string &text)
  {
    std::string path = std::string (dir_.get ()) + "/" + name;
    // The stream is a temporary, closed at the end of this statement, so the text is written out
    // before the path is given to a child process.
    std::ofstream (path) << text;
    paths_.push_back (path);
    return path;
  }

private:
  tvx::CharPtr dir_;
  std::vector<std::string> paths_;
};

TEST (OverrideLoading, ModulesAndFilesLoadAndBadPathsAreSkipped)
{
  // The test runs twice: the parent starts this same test by name in a child, which takes this
  // branch. Init reads the environment and fills a registry shared by the whole process, so each
  // set of variables needs a new process.
  if (in_child_process ()) {
    tvx_init (nullptr, nullptr);
    tvx_validate_init ();
    GList *all = tvx_validate_override_registry_get_override_list (tvx_validate_override_registry_get ());
    printf ("registered=%u\n", g_list_length (all));
    g_list_free (all);
    /* once more: the total counts the module's overrides only */
    printf ("loaded=%d\n", tvx_validate_override_registry_preload ());
    fflush (stdout);
    tvx_validate_deinit ();
    // Asking for the registry after deinit must give an empty one.
    all = tvx_validate_override_registry_get_override_list (tvx_validate_override_registry_get ());
    printf ("after-deinit=%u\n", g_list_length (all));
    g_list_free (all);
    return;
  }
  TempFiles files;
  // A file takes both change-severity and change-issue-severity, one change to a line. The three
  // lines choose their targets by name, by classification and by factory.
  std::string file = files.write ("two.overrides",
                                  "change-severity, issue-id=event::caps-duplicate, new-severity=critical, "
                                  "element-name=\"^fileonly$\"\n"
                                  "change-issue-severity, issue-id=buffer::after-eos, new-severity=warning, "
                                  "element-classification=Testklass\n"
                                  "change-severity, issue-id=buffer::after-eos, new-severity=ignore, "
                                  "element-factory-name=no-such-factory\n");
  // The paths that give no overrides stand before the good module and file, so the counts below
  // are reached only if they are passed over without ending the loading.
  std::string paths = module_path ("noentry") + ";" + files.write ("empty.overrides", "") + ";/no/such/file;"
                      + module_path ("fail") + ";" + module_path ("") + ";" + file;
  ChildResult r = run_child_test ("OverrideLoading.ModulesAndFilesLoadAndBadPathsAreSkipped",
                                  { { "TVX_VALIDATE_OVERRIDE", paths }, { "TVX_VALIDATE_FILE", "stdout" } });
  EXPECT_EQ (r.exit_code, 0) << r.out << r.err;
  /* 3 from the module, 2 from the file; the unknown factory gives none */
  EXPECT_NE (r.out.find ("registered=5\n"), std::string::npos) << r.out;
  EXPECT_NE (r.out.find ("loaded=3\n"), std::string::npos) << r.out;
  EXPECT_NE (r.out.find ("after-deinit=0\n"), std::string::npos) << r.out;
  EXPECT_NE (r.out.find ("**-> Changing issue 'event::caps-duplicate' severity to: 'critical'\n"), std::string::npos)
      << r.out;
}

/* Reports issue TVX_TEST_ISSUE on an identity named "victim" and ends with
 * the run's exit code. */
TEST (OverrideLoading, SeverityChangesDecideTheExitCode)
{
  if (in_child_process ()) {
    tvx_init (nullptr, nullptr);
    tvx_validate_init ();
    TvxValidateRunner *runner = tvx_validate_runner_new ();
    tvx::RefPtr<TvxElement> victim = tvx::sink_ref (tvx_element_factory_make ("identity", "victim"));
    TvxValidateMonitor *monitor = tvx_validate_monitor_factory_create (TVX_OBJECT (victim.get ()), runner, nullptr);
    tvx_validate_report (TVX_VALIDATE_REPORTER (monitor), id_of (g_getenv ("TVX_TEST_ISSUE")), "it broke");
    printf ("reports=%u\n", tvx_validate_runner_get_reports_count (runner));
    fflush (stdout);
    // Leaves by exit and not by return, so that the runner's verdict becomes the process's exit
    // code instead of googletest's.
    exit (tvx_validate_runner_exit (runner, TRUE));
  }
  TempFiles files;
  struct Case {
    const char *what, *issue;
    std::vector<std::pair<std::string, std::string>> env;
    int exit_code;
  };
  // One issue of each default level: unchanged, the critical one makes the run exit with 18 and
  // the warning with 0, so a change of severity from one to the other shows in the exit code.
  const char *critical = "runtime::error-on-bus", *warning = "buffer::before-segment";
  // The files are written while this list is built, before a child starts. The pattern "vict" is
  // found in "victim" and lowers the code to 0; "^bystander$" is not found, so that case keeps 18.
  const std::vector<Case> cases = {
    { "a critical as is", critical, {}, 18 },
    { "a warning as is", warning, {}, 0 },
    { "configuration: critical to warning", critical,
      { { "TVX_VALIDATE_CONFIG", "change-issue-severity, issue-id=runtime::error-on-bus, new-severity=warning" } },
      0 },
    { "configuration: critical to ignore, dropped", critical,
      { { "TVX_VALIDATE_CONFIG", "change-issue-severity, issue-id=runtime::error-on-bus, new-severity=ignore" } },
      0 },
    { "file: critical to warning on the element's name", critical,
      { { "TVX_VALIDATE_OVERRIDE",
          files.write ("by-name", "change-severity, issue-id=runtime::error-on-bus, new-severity=warning, "
                                  "element-name=vict\n") } },
      0 },
    { "file: critical to warning on the element's factory", critical,
      { { "TVX_VALIDATE_OVERRIDE",
          files.write ("by-factory", "change-severity, issue-id=runtime::error-on-bus, new-severity=warning, "
                                     "element-factory-name=identity\n") } },
      0 },
    { "file: another element's name changes nothing", critical,
      { { "TVX_VALIDATE_OVERRIDE",
          files.write ("other-name", "change-severity, issue-id=runtime::error-on-bus, new-severity=warning, "
                                     "element-name=\"^bystander$\"\n") } },
      18 },
    { "module: warning to critical", warning, { { "TVX_VALIDATE_OVERRIDE", module_path ("") } }, 18 },
  };
  for (const Case &c : cases) {
    auto env = c.env;
    env.emplace_back ("TVX_TEST_ISSUE", c.issue);
    env.emplace_back ("TVX_VALIDATE_FILE", "stdout");
    ChildResult r = run_child_test ("OverrideLoading.SeverityChangesDecideTheExitCode", env);
    EXPECT_EQ (r.exit_code, c.exit_code) << c.what << "\n" << r.out << r.err;
    // The word "dropped" in a case's description switches on this check: an ignored issue must not
    // even be counted. The exit code alone cannot tell it from a warning, as both give 0.
    if (std::string (c.what).find ("dropped") != std::string::npos) {
      EXPECT_NE (r.out.find ("reports=0\n"), std::string::npos) << r.out;
    }
  }
}

TEST (OverrideLoading, MalformedSeverityChangesEndTheProcess)
{
  if (in_child_process ()) {
    tvx_init (nullptr, nullptr);
    tvx_validate_init ();
    puts ("not ended");
    return;
  }
  TempFiles files;
  struct Case {
    // For TVX_VALIDATE_CONFIG the text is the variable's value; for TVX_VALIDATE_OVERRIDE it is
    // the content of a file whose path becomes the value. The message need only occur somewhere in
    // the output, so it may stop where details follow.
    const char *variable, *text, *message;
  };
  const Case cases[] = {
    { "TVX_VALIDATE_OVERRIDE", "change-level, issue-id=buffer::after-eos, new-severity=warning",
      "Bail out! Currently only 'change-severity' overrides are supported" },
    { "TVX_VALIDATE_CONFIG", "change-issue-severity, issue-id=no::such-issue, new-severity=warning",
      "Bail out! No TvxValidateIssue registered for no::such-issue" },
    { "TVX_VALIDATE_CONFIG", "change-issue-severity, new-severity=warning",
      "Bail out! No issue id provided in override: " },
    { "TVX_VALIDATE_OVERRIDE", "change-severity, issue-id=buffer::after-eos",
      "Bail out! No 'new-severity' field found in " },
    { "TVX_VALIDATE_CONFIG", "change-issue-severity, issue-id=buffer::after-eos, new-severity=loud",
      "Bail out! Unknown level name loud" },
  };
  int n = 0;
  for (const Case &c : cases) {
    std::string value = c.text;
    if (std::string (c.variable) == "TVX_VALIDATE_OVERRIDE")
      value = files.write (("bad" + std::to_string (n++)).c_str (), std::string (c.text) + "\n");
    ChildResult r = run_child_test ("OverrideLoading.MalformedSeverityChangesEndTheProcess",
                                    { { c.variable, value }, { "TVX_VALIDATE_FILE", "stdout" } });
    // Together the three checks show that init itself stopped the process: the code is the
    // expected one, the reason was printed, and the line after init was not reached.
    EXPECT_EQ (r.exit_code, 238) << c.text << "\n" << r.out << r.err;
    EXPECT_NE (r.out.find (c.message), std::string::npos) << r.out;
    EXPECT_EQ (r.out.find ("not ended"), std::string::npos) << r.out;
  }
}

/* A structure of another name in the configuration is not an override. */
TEST (OverrideLoading, OtherConfigurationStructuresAreNotRead)
{
  if (in_child_process ()) {
    tvx_init (nullptr, nullptr);
    tvx_validate_init ();
    GList *all = tvx_validate_override_registry_get_override_list (tvx_validate_override_registry_get ());
    printf ("registered=%u\n", g_list_length (all));
    g_list_free (all);
    return;
  }
  // In an override file this structure would register an override. From TVX_VALIDATE_CONFIG only
  // change-issue-severity is taken as one, and change-severity is passed over without ending the
  // process.
  ChildResult r = run_child_test (
      "OverrideLoading.OtherConfigurationStructuresAreNotRead",
      { { "TVX_VALIDATE_CONFIG", "change-severity, issue-id=buffer::after-eos, new-severity=warning, element-name=x" },
        { "TVX_VALIDATE_FILE", "stdout" } });
  EXPECT_EQ (r.exit_code, 0) << r.out << r.err;
  EXPECT_NE (r.out.find ("registered=0\n"), std::string::npos) << r.out;
}

} // namespace
