/* Debug log and printf dialect costs: a disabled level (one compare), an
 * enabled level into a no-op log function, and the dialect against plain
 * g_strdup_printf. */
#include <benchmark/benchmark.h>
#include <tvx/tvx-init.h>
#include <tvx/tvx-debug.h>
#include <tvx/tvx-info.h>

namespace {

// Compares the cost of log calls that are filtered out, delivered unformatted and delivered
// formatted, then of two printf functions. Each log benchmark first calls setup, which installs a
// callback and a threshold for this one category. The callback's user data decides whether the
// message text is built.
TvxDebugCategory *bench_cat = nullptr;

void
noop_cb (TvxDebugCategory *, TvxDebugLevel, const gchar *, const gchar *, gint, GObject *, TvxDebugMessage *message,
         gpointer format)
{
  if (format)
    benchmark::DoNotOptimize (tvx_debug_message_get (message));
}

void
setup (bool format)
{
  tvx_init (nullptr, nullptr);
  TVX_DEBUG_CATEGORY_INIT (bench_cat, "bench", 0, "benchmarks");
  tvx_debug_remove_log_function (nullptr);
  // Each log benchmark calls setup again, so the earlier callback is removed first; otherwise
  // callbacks would pile up and each message would be delivered several times.
  tvx_debug_remove_log_function (noop_cb);
  tvx_debug_add_log_function (noop_cb, format ? GINT_TO_POINTER (1) : nullptr, nullptr);
  // Level 4 lets the INFO calls through and stops the DEBUG call.
  tvx_debug_set_threshold_from_string ("bench:4", TRUE);
}

void
BM_DisabledLevel (benchmark::State &state)
{
  setup (false);
  int i = 0;
  for (auto _ : state) {
    TVX_CAT_DEBUG (bench_cat, "value %d", i++);
    benchmark::ClobberMemory ();
  }
}
BENCHMARK (BM_DisabledLevel);

void
BM_EnabledLevelUnformatted (benchmark::State &state)
{
  setup (false);
  int i = 0;
  for (auto _ : state)
    TVX_CAT_INFO (bench_cat, "value %d", i++);
}
BENCHMARK (BM_EnabledLevelUnformatted);

void
BM_EnabledLevelFormatted (benchmark::State &state)
{
  setup (true);
  // In nanoseconds, so 12.345678901 seconds; the format takes its address.
  TvxClockTime t = 12345678901;
  int i = 0;
  for (auto _ : state)
    TVX_CAT_INFO (bench_cat, "value %d at %" TVX_TIME_PTR_FORMAT " %s", i++, &t, "text");
}
BENCHMARK (BM_EnabledLevelFormatted);

void
BM_DialectPrintf (benchmark::State &state)
{
  int i = 0;
  for (auto _ : state) {
    char *s = tvx_info_strdup_printf ("value %5d, %-8s|%.3f %llu", i++, "abc", 3.25, 99ull);
    benchmark::DoNotOptimize (s);
    g_free (s);
  }
}
BENCHMARK (BM_DialectPrintf);

void
BM_GlibPrintf (benchmark::State &state)
{
  int i = 0;
  for (auto _ : state) {
    // Same format and arguments as the dialect benchmark, so the two times compare directly.
    char *s = g_strdup_printf ("value %5d, %-8s|%.3f %llu", i++, "abc", 3.25, 99ull);
    benchmark::DoNotOptimize (s);
    g_free (s);
  }
}
BENCHMARK (BM_GlibPrintf);

} // namespace
