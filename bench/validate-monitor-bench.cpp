/* What monitoring costs a pipeline: fakesrc ! identity x N ! fakesink
 * sync=false with empty buffers, N = 10 and 50, without and with a monitor
 * tree, and the floor, measured one after the other in each iteration. It
 * prints the medians of the unmonitored and monitored costs per buffer, their
 * throughput ratio, the nanoseconds the monitors add per pad and buffer, the
 * floor's cost per hop, and the heap allocations per buffer on both paths;
 * and the same comparison on a pipeline with real work (coding, a container
 * and back). TVX_BENCH_BUFFERS sets the buffers per run of the first. */
#include "bench-support.hh"

#include <tvx/validate/tvx-validate-monitor-factory.h>
#include <tvx/validate/tvx-validate-runner.h>
#include <tvx/validate/validate.h>

namespace {

TvxValidateRunner *
runner () noexcept
{
  static TvxValidateRunner *r = [] {
    g_setenv ("TVX_PLUGIN_SYSTEM_PATH", "", TRUE);
    g_setenv ("TVX_VALIDATE_FILE", "/dev/null", TRUE);
    tvx_init (nullptr, nullptr);
    tvx_validate_init ();
    /* the runner comes before the first element */
    return tvx_validate_runner_new ();
  }();
  return r;
}

GObject *
monitor_pipeline (TvxElement *pipeline) noexcept
{
  TvxValidateMonitor *monitor = tvx_validate_monitor_factory_create (TVX_OBJECT (pipeline), runner (), nullptr);
  g_object_set (monitor, "verbosity", TVX_VALIDATE_VERBOSITY_NONE, nullptr);
  return G_OBJECT (monitor);
}

/* The medians of paired runs, unmonitored then monitored (and the floor
 * when `floor_objects`), one pair per iteration. */
struct Paired {
  std::vector<double> plain_ns, monitored_ns, ratio, floor, plain_allocs, monitored_allocs;

  bool run (benchmark::State &state, const std::string &description, int buffers, int floor_objects) noexcept
  {
    for (auto _ : state) {
      bench::RunResult plain = bench::run_to_eos (description, buffers);
      bench::RunResult monitored = bench::run_to_eos (description, buffers, monitor_pipeline);
      if (floor_objects)
        floor.push_back (bench::floor_ns_per_hop (10, floor_objects, 1));
      if (!plain.ok || !monitored.ok) {
        state.SkipWithError ("a run did not reach EOS");
        return false;
      }
      plain_ns.push_back (plain.ns_per_buffer);
      monitored_ns.push_back (monitored.ns_per_buffer);
      ratio.push_back (plain.ns_per_buffer / monitored.ns_per_buffer);
      plain_allocs.push_back (plain.allocations_per_buffer);
      monitored_allocs.push_back (monitored.allocations_per_buffer);
      state.SetIterationTime ((plain.ns_per_buffer + monitored.ns_per_buffer) * buffers / 1e9);
    }
    state.counters["monitored_over_unmonitored"] = bench::median (ratio);
    state.counters["unmonitored_allocs_per_buffer"] = bench::median (plain_allocs);
    state.counters["monitored_allocs_per_buffer"] = bench::median (monitored_allocs);
    return true;
  }
};

void
BM_MonitoringCost (benchmark::State &state)
{
  runner ();
  const int identities = (int) state.range (0);
  const int pads = 2 + 2 * identities; /* fakesrc:src, fakesink:sink, both pads of each identity */
  const int buffers = bench::buffers_per_run (1000000) * 10 / (identities + 10);
  Paired p;
  if (!p.run (state, bench::identity_chain (buffers, identities), buffers, buffers / 4))
    return;
  std::vector<double> added;
  for (size_t i = 0; i < p.plain_ns.size (); i++)
    added.push_back ((p.monitored_ns[i] - p.plain_ns[i]) / pads);
  state.counters["unmonitored_ns_per_buffer"] = bench::median (p.plain_ns);
  state.counters["monitored_ns_per_buffer"] = bench::median (p.monitored_ns);
  state.counters["ns_added_per_pad_per_buffer"] = bench::median (added);
  state.counters["floor_ns_per_hop"] = bench::median (p.floor);
}

BENCHMARK (BM_MonitoringCost)->Arg (10)->Arg (50)->ArgName ("identities")->UseManualTime ()
    ->Unit (benchmark::kMillisecond)->Iterations (5);

/* A pipeline with real work: raw video coded, put in a TVXM stream, taken
 * out and decoded again, without and with monitors. */
void
BM_RealisticPipeline (benchmark::State &state)
{
  runner ();
  const int frames = (int) state.range (0);
  const std::string description = "videotestsrc num-buffers=" + std::to_string (frames) +
                                  " pattern=ball ! video/x-raw,format=I420,width=320,height=240,framerate=30/1 ! "
                                  "tvxtoyvideoenc ! tvxmmux ! tvxmdemux ! tvxtoyvideodec ! fakesink sync=false";
  Paired p;
  if (!p.run (state, description, frames, 0))
    return;
  state.counters["unmonitored_us_per_frame"] = bench::median (p.plain_ns) / 1000;
  state.counters["monitored_us_per_frame"] = bench::median (p.monitored_ns) / 1000;
}

BENCHMARK (BM_RealisticPipeline)->Arg (300)->ArgName ("frames")->UseManualTime ()->Unit (benchmark::kMillisecond)
    ->Iterations (5);

} // namespace
