/* Buffer benchmarks, time per operation: creating buffers (allocated, wrapped),
 * shallow and deep copies, a write after a shallow copy, and meta add and lookup. */
#include <benchmark/benchmark.h>
#include <tvx/tvx-buffer.h>
#include <tvx/tvx-meta.h>

#include <cstring>

namespace {

// Times single buffer operations, with each loop releasing what it makes so that memory stays
// level. Source buffers, their metas and the meta registration are set up before the timed loops.
// The shallow copy and both meta benchmarks share one meta type, while the deep copy works on a
// buffer without metas.
struct CountMeta {
  TvxMeta meta;
  int count;
};

gboolean
count_transform (TvxBuffer *dest, TvxMeta *meta, TvxBuffer *, GQuark, gpointer)
{
  // Only the type is taken from the source meta, none of its field values, and a failed add is
  // reported as FALSE.
  return tvx_buffer_add_meta (dest, meta->info, nullptr) != nullptr;
}

const TvxMetaInfo *
count_info ()
{
  // The local static registers the type once, on the first call, so later callers and repeated
  // runs get the same pointer.
  static const TvxMetaInfo *info = tvx_meta_register (
      tvx_meta_api_type_register ("TvxBenchCountMetaAPI", nullptr), "TvxBenchCountMeta", sizeof (CountMeta),
      nullptr, nullptr, count_transform);
  return info;
}

void
BM_NewAllocate (benchmark::State &state)
{
  gsize size = state.range (0);
  for (auto _ : state) {
    TvxBuffer *buf = tvx_buffer_new_allocate (nullptr, size, nullptr);
    benchmark::DoNotOptimize (buf);
    tvx_buffer_unref (buf);
  }
}
BENCHMARK (BM_NewAllocate)->Arg (64)->Arg (4096)->Arg (1 << 20);

void
BM_NewWrapped (benchmark::State &state)
{
  static guint8 data[4096];
  for (auto _ : state) {
    // No destroy notify is given, because the static array outlives each buffer that wraps it.
    TvxBuffer *buf = tvx_buffer_new_wrapped_full (TVX_MEMORY_FLAG_READONLY, data, sizeof data, 0, sizeof data,
                                                  nullptr, nullptr);
    benchmark::DoNotOptimize (buf);
    tvx_buffer_unref (buf);
  }
}
BENCHMARK (BM_NewWrapped);

void
BM_Copy (benchmark::State &state)
{
  TvxBuffer *buf = tvx_buffer_new_allocate (nullptr, state.range (0), nullptr);
  for (int i = 0; i < 4; i++)
    tvx_buffer_add_meta (buf, count_info (), nullptr);
  for (auto _ : state) {
    TvxBuffer *copy = tvx_buffer_copy (buf);
    benchmark::DoNotOptimize (copy);
    tvx_buffer_unref (copy);
  }
  tvx_buffer_unref (buf);
}
BENCHMARK (BM_Copy)->Arg (4096)->Arg (1 << 20);

void
BM_CopyDeep (benchmark::State &state)
{
  TvxBuffer *buf = tvx_buffer_new_allocate (nullptr, state.range (0), nullptr);
  for (auto _ : state) {
    TvxBuffer *copy = tvx_buffer_copy_deep (buf);
    benchmark::DoNotOptimize (copy);
    tvx_buffer_unref (copy);
  }
  tvx_buffer_unref (buf);
  // Adds a bytes per second figure: 1000 iterations at 4096 bytes count as 4096000 bytes.
  state.SetBytesProcessed (state.iterations () * state.range (0));
}
BENCHMARK (BM_CopyDeep)->Arg (4096)->Arg (1 << 20);

/* make_writable on a shared buffer, then a write map: the copy-on-write path. */
void
BM_WriteAfterCopy (benchmark::State &state)
{
  TvxBuffer *buf = tvx_buffer_new_allocate (nullptr, state.range (0), nullptr);
  for (auto _ : state) {
    // The extra reference makes the buffer shared, and make_writable takes it over. Without it buf
    // would hold the sole reference and no copy would be needed.
    TvxBuffer *writable = tvx_buffer_make_writable (tvx_buffer_ref (buf));
    TvxMapInfo info;
    tvx_buffer_map (writable, &info, TVX_MAP_WRITE);
    info.data[0] = 1;
    tvx_buffer_unmap (writable, &info);
    tvx_buffer_unref (writable);
  }
  tvx_buffer_unref (buf);
}
BENCHMARK (BM_WriteAfterCopy)->Arg (4096);

void
BM_MetaAddRemove (benchmark::State &state)
{
  TvxBuffer *buf = tvx_buffer_new ();
  const TvxMetaInfo *info = count_info ();
  for (auto _ : state) {
    TvxMeta *meta = tvx_buffer_add_meta (buf, info, nullptr);
    // Taking the meta off again leaves the buffer empty, so each add starts from the same state.
    tvx_buffer_remove_meta (buf, meta);
  }
  tvx_buffer_unref (buf);
}
BENCHMARK (BM_MetaAddRemove);

/* Looking up the last of n metas of other apis. */
void
BM_MetaGet (benchmark::State &state)
{
  GType other = tvx_meta_api_type_register ("TvxBenchOtherMetaAPI", nullptr);
  const TvxMetaInfo *other_info =
      tvx_meta_register (other, "TvxBenchOtherMeta", sizeof (CountMeta), nullptr, nullptr, nullptr);
  TvxBuffer *buf = tvx_buffer_new ();
  // With argument 8 the buffer ends up with nine metas, eight of the other api added before the
  // wanted one; with 0 the wanted one is alone.
  for (int i = 0; i < state.range (0); i++)
    tvx_buffer_add_meta (buf, other_info, nullptr);
  tvx_buffer_add_meta (buf, count_info (), nullptr);
  GType api = count_info ()->api;
  for (auto _ : state)
    benchmark::DoNotOptimize (tvx_buffer_get_meta (buf, api));
  tvx_buffer_unref (buf);
}
BENCHMARK (BM_MetaGet)->Arg (0)->Arg (8);

} // namespace
