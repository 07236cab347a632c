/* Pad push path: one buffer pushed through N linked pass-through pad pairs
 * (each sink's chain function pushes on the next source pad), with and
 * without a probe on every source pad. The same buffer goes round again and
 * again, so the figure is the pads' own cost; "per_pad" is per buffer per link. */
#include <benchmark/benchmark.h>
#include <tvx/tvx-glue.hh>
#include <tvx/tvx-init.h>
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
  for (auto _ : state) {
    TvxFlowReturn ret = tvx_pad_push (srcs[0].get (), tvx_buffer_ref (buffer));
    benchmark::DoNotOptimize (ret);
  }
  tvx_buffer_unref (buffer);
  /* seconds per buffer per link: printed as "<n>n" for nanoseconds */
  state.counters["per_pad"] = benchmark::Counter ((double) state.iterations () * links,
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

} // namespace

BENCHMARK (push_through)->ArgsProduct ({ { 1, 10 }, { 0, 1 } })->ArgNames ({ "links", "probes" });
