/* Pad push path: one buffer pushed through N linked pass-through pad pairs
 * (each sink's chain function pushes on the next source pad), with and
 * without a probe on every source pad. With fresh=0 the same buffer goes
 * round again and again, so the figure is the pads' own cost; fresh=1 makes a
 * new buffer per push, as a source does; "per_pad" is per buffer per link,
 * "allocs" the allocations per push (0: the path allocates nothing). */
#include "bench-support.hh"

#include <tvx/tvx-pad.h>

#include <vector>

namespace {

TvxFlowReturn
pass_on (TvxPad *pad, TvxObject *, TvxBuffer *buffer)
{
  auto *next = static_cast<TvxPad *> (pad->chaindata);
  if (!next) {
    tvx_buffer_unref (buffer);
    return TVX_FLOW_OK;
  }
  return tvx_pad_push (next, buffer);
}

TvxPadProbeReturn
watch (TvxPad *, TvxPadProbeInfo *, gpointer)
{
  return TVX_PAD_PROBE_OK;
}

void
push_through (benchmark::State &state)
{
  tvx_init (nullptr, nullptr);
  const int links = (int) state.range (0);
  const bool probes = state.range (1) != 0;
  const bool fresh = state.range (2) != 0; /* a new buffer per push: its allocation counts */
  std::vector<tvx::RefPtr<TvxPad>> srcs, sinks;
  for (int i = 0; i < links; i++) {
    srcs.push_back (tvx::sink_ref (tvx_pad_new (nullptr, TVX_PAD_SRC)));
    sinks.push_back (tvx::sink_ref (tvx_pad_new (nullptr, TVX_PAD_SINK)));
  }
  for (int i = 0; i < links; i++) {
    tvx_pad_set_chain_function_full (sinks[i].get (), pass_on, i + 1 < links ? srcs[i + 1].get () : nullptr,
                                     nullptr);
    tvx_pad_link (srcs[i].get (), sinks[i].get ());
    tvx_pad_set_active (srcs[i].get (), TRUE);
    tvx_pad_set_active (sinks[i].get (), TRUE);
    if (probes)
      tvx_pad_add_probe (srcs[i].get (), TVX_PAD_PROBE_TYPE_BUFFER, watch, nullptr, nullptr);
  }

  TvxBuffer *buffer = tvx_buffer_new ();
  tvx_pad_push (srcs[0].get (), tvx_buffer_ref (buffer)); /* first-use setup out of the count */
  unsigned long allocated;
  {
    bench::AllocationCount count;
    for (auto _ : state) {
      TvxFlowReturn ret = tvx_pad_push (srcs[0].get (), fresh ? tvx_buffer_new () : tvx_buffer_ref (buffer));
      benchmark::DoNotOptimize (ret);
    }
    allocated = count.so_far ();
  }
  tvx_buffer_unref (buffer);
  state.counters["allocs"] = benchmark::Counter ((double) allocated, benchmark::Counter::kAvgIterations);
  /* seconds per buffer per link: printed as "<n>n" for nanoseconds */
  state.counters["per_pad"] = benchmark::Counter ((double) state.iterations () * links,
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

} // namespace

BENCHMARK (push_through)
    ->ArgsProduct ({ { 1, 10 }, { 0, 1 }, { 0, 1 } })
    ->ArgNames ({ "links", "probes", "fresh" });
