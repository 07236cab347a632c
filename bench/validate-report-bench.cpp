/* Reports per second filed from several threads through one runner at the
 * default reporting details: new reports that reach the runner, and repeats
 * that stop at their reporter. */
#include <benchmark/benchmark.h>
#include <tvx/validate/tvx-validate-reporter.h>
#include <tvx/validate/tvx-validate-runner.h>
#include <tvx/validate/validate.h>
#include <tvx/tvx-glue.hh>

#include <mutex>

namespace {

/* A reporter with nothing of its own: the runner's default level applies. */
struct BenchReporter {
  GObject parent;
};
struct BenchReporterClass {
  GObjectClass parent_class;
};

void
bench_reporter_iface_init (TvxValidateReporterInterface *)
{
}

G_DEFINE_TYPE_WITH_CODE (BenchReporter, bench_reporter, G_TYPE_OBJECT,
                         G_IMPLEMENT_INTERFACE (TVX_TYPE_VALIDATE_REPORTER, bench_reporter_iface_init))

void
bench_reporter_set_property (GObject *object, guint, const GValue *value, GParamSpec *)
{
  tvx_validate_reporter_set_runner (TVX_VALIDATE_REPORTER (object),
                                    static_cast<TvxValidateRunner *> (g_value_get_object (value)));
}

void
bench_reporter_get_property (GObject *object, guint, GValue *value, GParamSpec *)
{
  g_value_take_object (value, tvx_validate_reporter_get_runner (TVX_VALIDATE_REPORTER (object)));
}

void
bench_reporter_class_init (BenchReporterClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  gobject_class->set_property = bench_reporter_set_property;
  gobject_class->get_property = bench_reporter_get_property;
  g_object_class_override_property (gobject_class, 1, TVX_VALIDATE_REPORTER_PROP_RUNNER);
}

void
bench_reporter_init (BenchReporter *)
{
}

std::mutex setup_lock;
TvxValidateRunner *shared_runner = nullptr;  // one per benchmark run, under setup_lock

void
setup (const benchmark::State &state)
{
  if (state.thread_index () != 0)
    return;
  std::scoped_lock guard (setup_lock);
  g_unsetenv ("TVX_VALIDATE_REPORTING_DETAILS");
  g_setenv ("TVX_VALIDATE_FILE", "stderr", TRUE);
  tvx_validate_init ();
  shared_runner = tvx_validate_runner_new ();
}

void
teardown (const benchmark::State &state)
{
  if (state.thread_index () != 0)
    return;
  std::scoped_lock guard (setup_lock);
  g_clear_object (&shared_runner);
}

tvx::RefPtr<TvxValidateReporter>
thread_reporter (int index)
{
  auto reporter = tvx::take_ref (TVX_VALIDATE_REPORTER (
      g_object_new (bench_reporter_get_type (), "validate-runner", shared_runner, nullptr)));
  tvx_validate_reporter_set_name (reporter.get (), g_strdup_printf ("pad%d", index));
  return reporter;
}

/* Every report is new on its reporter and reaches the runner, which groups
 * the warnings per issue. */
void
BM_ReportThroughRunner (benchmark::State &state)
{
  auto reporter = thread_reporter (state.thread_index ());
  TvxValidateIssueId issue = g_quark_from_string ("buffer::before-segment");
  for (auto _ : state) {
    tvx_validate_report (reporter.get (), issue, "buffer %d before segment", 7);
    tvx_validate_reporter_purge_reports (reporter.get ());
  }
  state.SetItemsProcessed (state.iterations ());
}
BENCHMARK (BM_ReportThroughRunner)->Setup (setup)->Teardown (teardown)->ThreadRange (1, 8)->Iterations (100000)
    ->UseRealTime ();

/* Repeats of a stored issue: created, looked up and dropped at the reporter. */
void
BM_RepeatedReport (benchmark::State &state)
{
  auto reporter = thread_reporter (state.thread_index ());
  TvxValidateIssueId issue = g_quark_from_string ("buffer::before-segment");
  for (auto _ : state)
    tvx_validate_report (reporter.get (), issue, "buffer %d before segment", 7);
  state.SetItemsProcessed (state.iterations ());
}
BENCHMARK (BM_RepeatedReport)->Setup (setup)->Teardown (teardown)->ThreadRange (1, 8)->UseRealTime ();

} // namespace
