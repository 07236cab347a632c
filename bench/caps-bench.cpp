/* Caps benchmarks: intersecting raw video caps with ranges and lists against a
 * fixed caps (both modes), subset tests, and the text round trip. */
#include <benchmark/benchmark.h>
#include <tvx/tvx-init.h>
#include <tvx/tvx-caps.h>

namespace {

// Measures caps operations on one pair of inputs, a template of three structures and a fixed caps.
// The pair is parsed once, on first use, and shared read-only by the benchmarks that compare caps.
// The parse and print benchmark uses the same template text but makes its own caps in each pass.
const char *const template_text =
    "video/x-raw, format=(string){ I420, YV12, NV12, NV21, RGBA, BGRA, RGBx, BGRx }, width=(int)[ 1, 8192 ], "
    "height=(int)[ 1, 8192 ], framerate=(fraction)[ 0/1, 2147483647/1 ]; "
    "video/x-raw(memory:GLMemory), format=(string){ RGBA, NV12 }, width=(int)[ 1, 8192 ], height=(int)[ 1, 8192 ], "
    "framerate=(fraction)[ 0/1, 2147483647/1 ]; "
    "video/x-raw(ANY), format=(string)I420, width=(int)[ 16, 4096, 16 ], height=(int)[ 16, 4096, 16 ]";
// Only the first template structure fits: NV12 is in its list and 1920, 1080 and 30/1 lie in its
// ranges. The third accepts any features but wants I420.
const char *const fixed_text =
    "video/x-raw, format=(string)NV12, width=(int)1920, height=(int)1080, framerate=(fraction)30/1, "
    "pixel-aspect-ratio=(fraction)1/1, interlace-mode=(string)progressive";

struct Inputs {
  TvxCaps *templ, *fixed;
  Inputs ()
  {
    // The library must be initialised before the texts are parsed.
    tvx_init (nullptr, nullptr);
    templ = tvx_caps_from_string (template_text);
    fixed = tvx_caps_from_string (fixed_text);
  }
  ~Inputs ()
  {
    tvx_caps_unref (templ);
    tvx_caps_unref (fixed);
  }
};

Inputs &
inputs ()
{
  // Built on the first call, inside a running benchmark, and destroyed at exit.
  static Inputs in;
  return in;
}

void
intersect (benchmark::State &state, TvxCapsIntersectMode mode)
{
  Inputs &in = inputs ();
  for (auto _ : state) {
    TvxCaps *r = tvx_caps_intersect_full (in.templ, in.fixed, mode);
    benchmark::DoNotOptimize (r);
    tvx_caps_unref (r);
  }
}

void
BM_CapsIntersectZigZag (benchmark::State &state)
{
  intersect (state, TVX_CAPS_INTERSECT_ZIG_ZAG);
}
BENCHMARK (BM_CapsIntersectZigZag);

void
BM_CapsIntersectFirst (benchmark::State &state)
{
  intersect (state, TVX_CAPS_INTERSECT_FIRST);
}
BENCHMARK (BM_CapsIntersectFirst);

void
BM_CapsCanIntersect (benchmark::State &state)
{
  // Only a yes or no comes back here, so there is no result caps to release.
  Inputs &in = inputs ();
  for (auto _ : state)
    benchmark::DoNotOptimize (tvx_caps_can_intersect (in.templ, in.fixed));
}
BENCHMARK (BM_CapsCanIntersect);

void
BM_CapsIsSubset (benchmark::State &state)
{
  Inputs &in = inputs ();
  for (auto _ : state)
    benchmark::DoNotOptimize (tvx_caps_is_subset (in.fixed, in.templ));
}
BENCHMARK (BM_CapsIsSubset);

void
BM_CapsParsePrint (benchmark::State &state)
{
  // Called only so that tvx_init has run; the inputs themselves are not used.
  inputs ();
  for (auto _ : state) {
    TvxCaps *caps = tvx_caps_from_string (template_text);
    char *text = tvx_caps_to_string (caps);
    benchmark::DoNotOptimize (text);
    g_free (text);
    tvx_caps_unref (caps);
  }
}
BENCHMARK (BM_CapsParsePrint);

} // namespace
