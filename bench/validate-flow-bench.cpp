/* What flow recording costs: buffers per second through
 * fakesrc ! identity ! fakesink, monitored, with the sink pad recorded and
 * without, measured alternately in the same run, and the heap allocations
 * per buffer (counted by this program's malloc) on both paths. Recording
 * without checksums must add none: each line is formatted into a reused
 * buffer and written whole. */
#include <benchmark/benchmark.h>
#include <tvx/tvx-glue.hh>
#include <tvx/tvx-init.h>
#include <tvx/tvx-parse.h>
#include <tvx/tvx-pipeline.h>
#include <tvx/tvx-utils.h>
#include <tvx/validate/tvx-validate-monitor-factory.h>
#include <tvx/validate/tvx-validate-runner.h>
#include <tvx/validate/validate.h>

#include <atomic>
#include <cstdlib>
#include <string>

/* ---- allocation counting: every malloc of the process comes here ---- */

extern "C" void *__libc_malloc (size_t size);
extern "C" void *__libc_calloc (size_t n, size_t size);
extern "C" void *__libc_realloc (void *p, size_t size);

namespace {
std::atomic<bool> counting{ false };
std::atomic<unsigned long> allocations{ 0 };

inline void
count () noexcept
{
  if (counting.load (std::memory_order_relaxed))
    allocations.fetch_add (1, std::memory_order_relaxed);
}
} // namespace

extern "C" void *
malloc (size_t size)
{
  count ();
  return __libc_malloc (size);
}

extern "C" void *
calloc (size_t n, size_t size)
{
  count ();
  return __libc_calloc (n, size);
}

extern "C" void *
realloc (void *p, size_t size)
{
  count ();
  return __libc_realloc (p, size);
}

namespace {

constexpr int kBuffers = 20000;

/* The library up with one flow override, recording the pad "recorded:sink"
 * into a temporary directory; the unrecorded pipeline's sink has another
 * name. */
TvxValidateRunner *
runner () noexcept
{
  static TvxValidateRunner *r = [] {
    static std::string dir = [] {
      char *d = g_dir_make_tmp ("flow-bench-XXXXXX", nullptr);
      std::string s = d ? d : ".";
      g_free (d);
      return s;
    }();
    std::string config = "validateflow, pad=recorded:sink, record-buffers=true, generate-expectations=true, "
                         "expectations-dir=\"" + dir + "\"";
    g_setenv ("TVX_VALIDATE_CONFIG", config.c_str (), TRUE);
    g_setenv ("TVX_VALIDATE_FILE", "/dev/null", TRUE);
    tvx_init (nullptr, nullptr);
    tvx_validate_init ();
    /* the runner comes before the first element */
    return tvx_validate_runner_new ();
  }();
  return r;
}

struct RunResult {
  double seconds = 0;
  unsigned long allocations = 0;
  bool ok = false;
};

/* One monitored run to EOS; the time and allocations between PLAYING and EOS. */
RunResult
run_once (bool recorded) noexcept
{
  RunResult result;
  std::string description = "fakesrc num-buffers=" + std::to_string (kBuffers)
                            + " sizetype=fixed sizemax=16 ! identity ! fakesink sync=false name="
                            + (recorded ? "recorded" : "plain");
  tvx::RefPtr<TvxElement> pipeline (tvx::sink_ref (tvx_parse_launch (description.c_str (), nullptr)));
  if (!pipeline)
    return result;
  TvxValidateMonitor *monitor = tvx_validate_monitor_factory_create (TVX_OBJECT (pipeline.get ()), runner (), nullptr);
  g_object_set (monitor, "verbosity", TVX_VALIDATE_VERBOSITY_NONE, nullptr);
  tvx::RefPtr<TvxBus> bus (tvx_pipeline_get_bus (TVX_PIPELINE (pipeline.get ())));
  tvx_element_set_state (pipeline.get (), TVX_STATE_PAUSED);
  tvx_element_get_state (pipeline.get (), nullptr, nullptr, 5 * TVX_SECOND);

  allocations.store (0);
  counting.store (true);
  TvxClockTime start = tvx_util_get_timestamp ();
  tvx_element_set_state (pipeline.get (), TVX_STATE_PLAYING);
  TvxMessage *m = tvx_bus_timed_pop_filtered (bus.get (), 60 * TVX_SECOND,
                                              TvxMessageType (TVX_MESSAGE_EOS | TVX_MESSAGE_ERROR));
  TvxClockTime end = tvx_util_get_timestamp ();
  counting.store (false);
  result.allocations = allocations.load ();
  result.seconds = double (end - start) / double (TVX_SECOND);
  result.ok = m && TVX_MESSAGE_TYPE (m) == TVX_MESSAGE_EOS;
  if (m)
    tvx_message_unref (m);
  tvx_element_set_state (pipeline.get (), TVX_STATE_NULL);
  g_object_unref (monitor);
  return result;
}

void
BM_FlowRecordingCost (benchmark::State &state)
{
  runner ();
  double plain_s = 0, recorded_s = 0;
  unsigned long plain_allocs = 0, recorded_allocs = 0;
  int runs = 0;
  for (auto _ : state) {
    RunResult plain = run_once (false);
    RunResult recorded = run_once (true);
    if (!plain.ok || !recorded.ok) {
      state.SkipWithError ("a run did not reach EOS");
      return;
    }
    plain_s += plain.seconds;
    recorded_s += recorded.seconds;
    plain_allocs += plain.allocations;
    recorded_allocs += recorded.allocations;
    runs++;
    state.SetIterationTime (plain.seconds + recorded.seconds);
  }
  if (runs == 0)
    return;
  double buffers = double (kBuffers) * runs;
  state.counters["unrecorded_buffers_per_s"] = buffers / plain_s;
  state.counters["recorded_buffers_per_s"] = buffers / recorded_s;
  state.counters["recorded_over_unrecorded"] = plain_s / recorded_s;
  state.counters["unrecorded_allocs_per_buffer"] = double (plain_allocs) / buffers;
  state.counters["recorded_allocs_per_buffer"] = double (recorded_allocs) / buffers;
}

BENCHMARK (BM_FlowRecordingCost)->UseManualTime ()->Unit (benchmark::kMillisecond)->Iterations (5);

} // namespace
