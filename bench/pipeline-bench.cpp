/* Buffers through running pipelines, fakesrc ! identity x N ! fakesink
 * sync=false with empty buffers, against the floor measured in the same run:
 * the framework's cost per identity and buffer (the difference between 10
 * identities and none, over 10) as a multiple of the floor's cost per hop;
 * the heap allocations per buffer of a source of 4 KiB buffers in steady
 * state; plain timings of 1 and 10 identities and of a queue. Figures are
 * medians of paired runs; TVX_BENCH_BUFFERS sets the buffers per run. */
#include "bench-support.hh"

namespace {

void
init () noexcept
{
  g_setenv ("TVX_PLUGIN_SYSTEM_PATH", "", TRUE);
  tvx_init (nullptr, nullptr);
}

/* Each iteration measures the floor, no identity and 10 identities, one
 * after the other, so that all three meet the same machine load. */
void
BM_FrameworkCostPerIdentity (benchmark::State &state)
{
  init ();
  const int buffers = bench::buffers_per_run (1000000);
  const int identities = 10;
  std::vector<double> floor, per_identity, ratio;
  for (auto _ : state) {
    double f = bench::floor_ns_per_hop (10, buffers / 2, 1);
    bench::RunResult none = bench::run_to_eos (bench::identity_chain (buffers, 0), buffers);
    bench::RunResult ten = bench::run_to_eos (bench::identity_chain (buffers, identities), buffers);
    if (!none.ok || !ten.ok) {
      state.SkipWithError ("a run did not reach EOS");
      return;
    }
    double cost = (ten.ns_per_buffer - none.ns_per_buffer) / identities;
    floor.push_back (f);
    per_identity.push_back (cost);
    ratio.push_back (cost / f);
    state.SetIterationTime ((none.ns_per_buffer + ten.ns_per_buffer) * buffers / 1e9);
  }
  state.counters["floor_ns_per_hop"] = bench::median (floor);
  state.counters["ns_per_identity"] = bench::median (per_identity);
  state.counters["per_identity_over_floor"] = bench::median (ratio);
}
BENCHMARK (BM_FrameworkCostPerIdentity)->UseManualTime ()->Unit (benchmark::kMillisecond)->Iterations (5);

/* Allocations per buffer once the pipeline runs: a source of 4 KiB buffers
 * into a sink, and the same through 10 identities. */
void
BM_AllocationsPerBuffer (benchmark::State &state)
{
  init ();
  const int buffers = bench::buffers_per_run (1000000) / 10;
  const int identities = (int) state.range (0);
  std::vector<double> allocs, ns;
  for (auto _ : state) {
    bench::RunResult r = bench::run_to_eos (
        bench::identity_chain (buffers, identities, "sizetype=fixed sizemax=4096 filltype=nothing"), buffers);
    if (!r.ok) {
      state.SkipWithError ("the run did not reach EOS");
      return;
    }
    allocs.push_back (r.allocations_per_buffer);
    ns.push_back (r.ns_per_buffer);
    state.SetIterationTime (r.ns_per_buffer * buffers / 1e9);
  }
  state.counters["allocs_per_buffer"] = bench::median (allocs);
  state.counters["ns_per_buffer"] = bench::median (ns);
}
BENCHMARK (BM_AllocationsPerBuffer)->Arg (0)->Arg (10)->ArgName ("identities")->UseManualTime ()
    ->Unit (benchmark::kMillisecond)->Iterations (5);

void
run_plain (benchmark::State &state, const std::string &middle, int elements)
{
  init ();
  const int buffers = bench::buffers_per_run (1000000) / 10;
  std::string description = "fakesrc num-buffers=" + std::to_string (buffers) + " ! " + middle + "fakesink sync=false";
  std::vector<double> ns;
  for (auto _ : state) {
    bench::RunResult r = bench::run_to_eos (description, buffers);
    if (!r.ok) {
      state.SkipWithError ("the run did not reach EOS");
      return;
    }
    ns.push_back (r.ns_per_buffer);
    state.SetIterationTime (r.ns_per_buffer * buffers / 1e9);
  }
  state.counters["ns_per_buffer"] = bench::median (ns);
  state.counters["ns_per_buffer_element"] = bench::median (ns) / (elements + 2);
  state.SetItemsProcessed (state.iterations () * buffers);
}

void
BM_Identity1 (benchmark::State &state)
{
  run_plain (state, "identity ! ", 1);
}

void
BM_Identity10 (benchmark::State &state)
{
  std::string middle;
  for (int i = 0; i < 10; i++)
    middle += "identity ! ";
  run_plain (state, middle, 10);
}

void
BM_Queue (benchmark::State &state)
{
  run_plain (state, "queue ! ", 1);
}

} // namespace

BENCHMARK (BM_Identity1)->UseManualTime ()->Unit (benchmark::kMillisecond)->Iterations (5);
BENCHMARK (BM_Identity10)->UseManualTime ()->Unit (benchmark::kMillisecond)->Iterations (5);
BENCHMARK (BM_Queue)->UseManualTime ()->Unit (benchmark::kMillisecond)->Iterations (5);
