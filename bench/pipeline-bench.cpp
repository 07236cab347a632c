/* Buffers through running pipelines: fakesrc ! identity x N ! fakesink for
 * N = 1 and 10, and through a queue; reports nanoseconds per buffer and per
 * buffer and element. Small buffers, no clock sync. */
#include <benchmark/benchmark.h>

#include <tvx/tvx-bus.h>
#include <tvx/tvx-element.h>
#include <tvx/tvx-init.h>
#include <tvx/tvx-message.h>
#include <tvx/tvx-parse.h>

#include <string>

namespace {

// Runs a whole pipeline to its end in each iteration and times only the stretch from the switch to
// PLAYING until EOS or ERROR arrives. Building and tearing down stay outside that time, which is
// why the benchmarks are registered with manual time. The callers supply the middle of the
// description and the number of elements in it.
void
run_pipeline (benchmark::State &state, const std::string &middle, int elements)
{
  g_setenv ("TVX_PLUGIN_SYSTEM_PATH", "", TRUE);
  tvx_init (nullptr, nullptr);
  const int buffers = 100000;
  // middle is pasted in as it is, so it must end with "! " to connect to fakesink.
  std::string description = "fakesrc num-buffers=" + std::to_string (buffers) +
                            " sizetype=fixed sizemax=16 filltype=nothing ! " + middle + "fakesink";
  for (auto _ : state) {
    GError *error = nullptr;
    TvxElement *pipeline = tvx_parse_launch (description.c_str (), &error);
    if (!pipeline) {
      state.SkipWithError (error ? error->message : "no pipeline");
      return;
    }
    g_object_ref_sink (pipeline);
    TvxBus *bus = tvx_element_get_bus (pipeline);
    gint64 start = g_get_monotonic_time ();
    tvx_element_set_state (pipeline, TVX_STATE_PLAYING);
    TvxMessage *m = tvx_bus_timed_pop_filtered (bus, 60 * TVX_SECOND,
                                                TvxMessageType (TVX_MESSAGE_EOS | TVX_MESSAGE_ERROR));
    gint64 elapsed = g_get_monotonic_time () - start;
    if (m)
      tvx_message_unref (m);
    // An element has to be back in the NULL state before its last reference is dropped.
    tvx_element_set_state (pipeline, TVX_STATE_NULL);
    g_object_unref (bus);
    g_object_unref (pipeline);
    // Microseconds become the seconds that the library expects.
    state.SetIterationTime (double (elapsed) / 1e6);
    state.counters["ns_per_buffer"] = double (elapsed) * 1000.0 / buffers;
    // The 2 stands for fakesrc and fakesink. With 60000 microseconds and ten identities this gives
    // 600 ns per buffer and 50 ns per element.
    state.counters["ns_per_buffer_element"] = double (elapsed) * 1000.0 / buffers / (elements + 2);
  }
  state.SetItemsProcessed (state.iterations () * buffers);
}

void
BM_Identity1 (benchmark::State &state)
{
  run_pipeline (state, "identity ! ", 1);
}

void
BM_Identity10 (benchmark::State &state)
{
  std::string middle;
  for (int i = 0; i < 10; i++)
    middle += "identity ! ";
  run_pipeline (state, middle, 10);
}

void
BM_Queue (benchmark::State &state)
{
  run_pipeline (state, "queue ! ", 1);
}

} // namespace

BENCHMARK (BM_Identity1)->UseManualTime ()->Unit (benchmark::kMillisecond)->Iterations (5);
BENCHMARK (BM_Identity10)->UseManualTime ()->Unit (benchmark::kMillisecond)->Iterations (5);
BENCHMARK (BM_Queue)->UseManualTime ()->Unit (benchmark::kMillisecond)->Iterations (5);
