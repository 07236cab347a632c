/* What monitoring costs a pipeline: buffers per second through
 * fakesrc ! identity x 10 ! fakesink without and with a monitor tree,
 * measured alternately in the same run, with the ratio, the nanoseconds
 * added per pad per buffer, and the heap allocations per buffer (counted by
 * this program's malloc) on both paths. */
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
// The C library's own entry points. The replacements below forward to them, since calling the
// plain names would recurse.
extern "C" void *__libc_calloc (size_t n, size_t size);
extern "C" void *__libc_realloc (void *p, size_t size);

namespace {
// True only during the timed part of a run, so setup and teardown are not counted.
std::atomic<bool> counting{ false };
std::atomic<unsigned long> allocations{ 0 };

inline void
count () noexcept
{
  // Relaxed order is enough, as only the total matters. This runs inside malloc and so must not
  // allocate itself.
  if (counting.load (std::memory_order_relaxed))
    allocations.fetch_add (1, std::memory_order_relaxed);
}
} // namespace

// Takes the place of malloc for the whole process, libraries included. free needs no counterpart,
// because the memory still comes from the C library's allocator.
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
constexpr int kIdentities = 10;
// With ten identities this is 22.
constexpr int kPads = 2 + 2 * kIdentities; /* fakesrc:src, fakesink:sink, both pads of each identity */

TvxValidateRunner *
runner () noexcept
{
  // Initialised once, on the first call, in a fixed order: the environment first, then the
  // library, then validation, then the runner.
  static TvxValidateRunner *r = [] {
    g_setenv ("TVX_VALIDATE_FILE", "/dev/null", TRUE);
    tvx_init (nullptr, nullptr);
    tvx_validate_init ();
    /* the runner comes before the first element */
    return tvx_validate_runner_new ();
  }();
  return r;
}

std::string
description () noexcept
{
  std::string d = "fakesrc num-buffers=" + std::to_string (kBuffers) + " sizetype=fixed sizemax=16";
  for (int i = 0; i < kIdentities; i++)
    d += " ! identity";
  return d + " ! fakesink sync=false";
}

struct RunResult {
  double seconds = 0;
  unsigned long allocations = 0;
  bool ok = false;
};

/* One run to EOS; the time and allocations between PLAYING and EOS. */
RunResult
run_once (bool monitored) noexcept
{
  RunResult result;
  // sink_ref takes over the floating reference, so the pipeline is released on each return path.
  tvx::RefPtr<TvxElement> pipeline (tvx::sink_ref (tvx_parse_launch (description ().c_str (), nullptr)));
  if (!pipeline)
    return result;
  TvxValidateMonitor *monitor = nullptr;
  if (monitored) {
    // Attached before the pipeline leaves its initial state, so the monitors are in place before
    // data flows.
    monitor = tvx_validate_monitor_factory_create (TVX_OBJECT (pipeline.get ()), runner (), nullptr);
    g_object_set (monitor, "verbosity", TVX_VALIDATE_VERBOSITY_NONE, nullptr);
  }
  tvx::RefPtr<TvxBus> bus (tvx_pipeline_get_bus (TVX_PIPELINE (pipeline.get ())));
  tvx_element_set_state (pipeline.get (), TVX_STATE_PAUSED);
  // Waits up to 5 seconds for PAUSED to be reached, which keeps start-up work out of the time and
  // the allocation count.
  tvx_element_get_state (pipeline.get (), nullptr, nullptr, 5 * TVX_SECOND);

  // Cleared before counting is switched on, so nothing from an earlier run is included.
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
  // A null message means the 60 seconds ran out, and counts as failure just as ERROR does.
  result.ok = m && TVX_MESSAGE_TYPE (m) == TVX_MESSAGE_EOS;
  if (m)
    tvx_message_unref (m);
  tvx_element_set_state (pipeline.get (), TVX_STATE_NULL);
  if (monitor)
    g_object_unref (monitor);
  return result;
}

void
BM_MonitoringCost (benchmark::State &state)
{
  runner ();
  double plain_s = 0, monitored_s = 0;
  unsigned long plain_allocs = 0, monitored_allocs = 0;
  int runs = 0;
  for (auto _ : state) {
    // Both kinds of run alternate within an iteration, so slow drift in machine speed affects both
    // sums alike.
    RunResult plain = run_once (false);
    RunResult monitored = run_once (true);
    if (!plain.ok || !monitored.ok) {
      state.SkipWithError ("a run did not reach EOS");
      return;
    }
    plain_s += plain.seconds;
    monitored_s += monitored.seconds;
    plain_allocs += plain.allocations;
    monitored_allocs += monitored.allocations;
    runs++;
    state.SetIterationTime (plain.seconds + monitored.seconds);
  }
  // No finished iteration means zero totals, and the divisions below would have no meaning.
  if (runs == 0)
    return;
  double buffers = double (kBuffers) * runs;
  state.counters["unmonitored_buffers_per_s"] = buffers / plain_s;
  state.counters["monitored_buffers_per_s"] = buffers / monitored_s;
  // Throughput kept under monitoring: 1.0 s plain against 1.25 s monitored gives 0.8.
  state.counters["monitored_over_unmonitored"] = plain_s / monitored_s;
  // Five iterations are 100000 buffers, so 0.22 s of extra time over 22 pads comes to 100 ns.
  state.counters["ns_added_per_pad_per_buffer"] = (monitored_s - plain_s) * 1e9 / (buffers * kPads);
  state.counters["unmonitored_allocs_per_buffer"] = double (plain_allocs) / buffers;
  state.counters["monitored_allocs_per_buffer"] = double (monitored_allocs) / buffers;
}

BENCHMARK (BM_MonitoringCost)->UseManualTime ()->Unit (benchmark::kMillisecond)->Iterations (5);

} // namespace
