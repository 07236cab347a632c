/* Structure text: time to parse and to print typical caps-like and event-like texts. */
#include <benchmark/benchmark.h>
#include <tvx/tvx-structure.h>
#include <tvx/tvx-value.h>

namespace {

// Times parsing, printing, one field lookup and one intersection of structures. Parsing and
// printing take their argument as an index into this table, while the other two use fixed entries.
// Except in the parse benchmark, the source structures are built before timing starts.
const char *const texts[] = {
  "video/x-raw, format=(string)I420, width=(int)1920, height=(int)1080, framerate=(fraction)30/1",
  "video/x-raw, format=(string){ I420, NV12, RGB }, width=(int)[ 1, 2147483647 ], "
  "height=(int)[ 1, 2147483647 ], framerate=(fraction)[ 0/1, 2147483647/1 ]",
  "seek, rate=(double)1, format=(int)3, flags=(uint)5, start-type=(int)1, start=(int64)1000000000, "
  "stop-type=(int)0, stop=(int64)-1, name=(string)\"a quoted \\\"name\\\"\", n=(structure)\"inner, a=(int)1;\"",
};

void
parse (benchmark::State &state)
{
  const char *text = texts[state.range (0)];
  for (auto _ : state) {
    TvxStructure *s = tvx_structure_new_from_string (text);
    benchmark::DoNotOptimize (s);
    tvx_structure_free (s);
  }
  // Shows the text itself beside the result instead of just its index.
  state.SetLabel (text);
}

void
print (benchmark::State &state)
{
  TvxStructure *s = tvx_structure_new_from_string (texts[state.range (0)]);
  for (auto _ : state) {
    char *text = tvx_structure_to_string (s);
    benchmark::DoNotOptimize (text);
    g_free (text);
  }
  tvx_structure_free (s);
}

void
get_field (benchmark::State &state)
{
  TvxStructure *s = tvx_structure_new_from_string (texts[0]);
  for (auto _ : state) {
    // Entry 0 has an int width of 1920, so the lookup takes the successful path.
    gint width = 0;
    benchmark::DoNotOptimize (tvx_structure_get_int (s, "width", &width));
  }
  tvx_structure_free (s);
}

void
intersect (benchmark::State &state)
{
  TvxStructure *a = tvx_structure_new_from_string (texts[0]);
  TvxStructure *b = tvx_structure_new_from_string (texts[1]);
  for (auto _ : state) {
    // The two entries overlap: I420 is in the list, and 1920, 1080 and 30/1 lie in the ranges.
    TvxStructure *i = tvx_structure_intersect (a, b);
    benchmark::DoNotOptimize (i);
    tvx_structure_free (i);
  }
  tvx_structure_free (a);
  tvx_structure_free (b);
}

} // namespace

// DenseRange includes both ends, so 0, 1 and 2 run; the upper bound must follow the size of the
// table.
BENCHMARK (parse)->DenseRange (0, 2);
BENCHMARK (print)->DenseRange (0, 2);
BENCHMARK (get_field);
BENCHMARK (intersect);
