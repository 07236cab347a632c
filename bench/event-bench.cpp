/* Event benchmarks: creating and parsing the events of every stream (segment,
 * caps, seek, eos), time per operation. */
#include <benchmark/benchmark.h>
#include <tvx/tvx-init.h>
#include <tvx/tvx-event.h>

namespace {

// Times how long events take to create, parse and copy. The caps and the segment are prepared
// once, on first use, and reused as arguments. Creation and copy loops release each event at once,
// while parse loops read one event made before timing starts. Each benchmark calls inputs() first,
// even where it needs no input, because that call also initialises the library.
struct Inputs {
  TvxCaps *caps;
  TvxSegment segment;
  Inputs ()
  {
    tvx_init (nullptr, nullptr);
    caps = tvx_caps_from_string ("video/x-raw, format=(string)NV12, width=(int)1920, height=(int)1080, "
                                 "framerate=(fraction)30/1");
    tvx_segment_init (&segment, TVX_FORMAT_TIME);
    // Set after tvx_segment_init, which fills the whole segment and would overwrite an earlier
    // value.
    segment.start = 10 * TVX_SECOND;
  }
  ~Inputs () { tvx_caps_unref (caps); }
};

Inputs &
inputs ()
{
  static Inputs in;
  return in;
}

TvxEvent *
new_seek () noexcept
{
  // A flushing, accurate seek to 0 at normal rate that leaves the stop position alone. The cast is
  // needed because in C++ combining two enum flags with | gives an integer.
  return tvx_event_new_seek (1.0, TVX_FORMAT_TIME, (TvxSeekFlags) (TVX_SEEK_FLAG_FLUSH | TVX_SEEK_FLAG_ACCURATE),
                             TVX_SEEK_TYPE_SET, 0, TVX_SEEK_TYPE_NONE, -1);
}

void
BM_NewSegment (benchmark::State &state)
{
  Inputs &in = inputs ();
  for (auto _ : state)
    tvx_event_unref (tvx_event_new_segment (&in.segment));
}
BENCHMARK (BM_NewSegment);

void
BM_NewCaps (benchmark::State &state)
{
  Inputs &in = inputs ();
  for (auto _ : state)
    tvx_event_unref (tvx_event_new_caps (in.caps));
}
BENCHMARK (BM_NewCaps);

void
BM_NewSeek (benchmark::State &state)
{
  inputs ();
  for (auto _ : state)
    tvx_event_unref (new_seek ());
}
BENCHMARK (BM_NewSeek);

void
BM_NewEos (benchmark::State &state)
{
  inputs ();
  for (auto _ : state)
    tvx_event_unref (tvx_event_new_eos ());
}
BENCHMARK (BM_NewEos);

void
BM_ParseSegment (benchmark::State &state)
{
  TvxEvent *ev = tvx_event_new_segment (&inputs ().segment);
  for (auto _ : state) {
    // The parsed segment is only borrowed from the event, so the loop has nothing to release and
    // the event must stay alive until the loop ends.
    const TvxSegment *segment = nullptr;
    tvx_event_parse_segment (ev, &segment);
    benchmark::DoNotOptimize (segment);
  }
  tvx_event_unref (ev);
}
BENCHMARK (BM_ParseSegment);

void
BM_ParseCaps (benchmark::State &state)
{
  TvxEvent *ev = tvx_event_new_caps (inputs ().caps);
  for (auto _ : state) {
    TvxCaps *caps = nullptr;
    tvx_event_parse_caps (ev, &caps);
    benchmark::DoNotOptimize (caps);
  }
  tvx_event_unref (ev);
}
BENCHMARK (BM_ParseCaps);

void
BM_ParseSeek (benchmark::State &state)
{
  inputs ();
  TvxEvent *ev = new_seek ();
  for (auto _ : state) {
    gdouble rate;
    TvxFormat format;
    TvxSeekFlags flags;
    TvxSeekType start_type, stop_type;
    gint64 start, stop;
    // All seven fields are read out, so the time covers a full parse.
    tvx_event_parse_seek (ev, &rate, &format, &flags, &start_type, &start, &stop_type, &stop);
    benchmark::DoNotOptimize (stop);
  }
  tvx_event_unref (ev);
}
BENCHMARK (BM_ParseSeek);

void
BM_CopySeek (benchmark::State &state)
{
  inputs ();
  TvxEvent *ev = new_seek ();
  for (auto _ : state)
    tvx_event_unref (tvx_event_copy (ev));
  tvx_event_unref (ev);
}
BENCHMARK (BM_CopySeek);

} // namespace
