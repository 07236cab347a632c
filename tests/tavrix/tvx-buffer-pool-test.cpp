/* Buffer pools: reuse, fresh state of reused buffers, limits and flushing,
 * configuration, the allocation query's pools, and a source taking its
 * buffers from the pool downstream proposes. */
#include <gtest/gtest.h>
#include <tvx/tvx-buffer-pool.h>
#include <tvx/tvx-element.h>
#include <tvx/tvx-element-factory.h>
#include <tvx/tvx-glue.hh>
#include <tvx/tvx-bin.h>
#include <tvx/tvx-bus.h>
#include <tvx/tvx-init.h>
#include <tvx/tvx-message.h>
#include <tvx/tvx-parse.h>
#include <tvx/tvx-meta.h>
#include <tvx/tvx-pad.h>
#include <tvx/tvx-query.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Returns a pool that is already configured and active, so callers can acquire at once. A
// max_buffers of 0 sets no upper limit: the configuration test below accepts size 16, min 5, max
// 0, though 5 is more than 0. The caller gets the reference made here and must give it back.
TvxBufferPool *
configured_pool (guint size, guint min_buffers, guint max_buffers)
{
  TvxBufferPool *pool = tvx_buffer_pool_new ();
  TvxStructure *config = tvx_buffer_pool_get_config (pool);
  tvx_buffer_pool_config_set_params (config, nullptr, size, min_buffers, max_buffers);
  // The configuration has to be set before activation: a pool without one refuses to become
  // active, as the configuration test checks.
  EXPECT_TRUE (tvx_buffer_pool_set_config (pool, config));
  EXPECT_TRUE (tvx_buffer_pool_set_active (pool, TRUE));
  return pool;
}

// Passes no params, so with a limited pool this waits when every buffer is out. Use it only where
// a buffer is known to be free or can still be made. The caller owns the result.
TvxBuffer *
acquire (TvxBufferPool *pool)
{
  TvxBuffer *buf = nullptr;
  EXPECT_EQ (tvx_buffer_pool_acquire_buffer (pool, &buf, nullptr), TVX_FLOW_OK);
  return buf;
}

/* A meta with nothing in it, to see that reuse drops metas. */
gboolean
plain_meta_init (TvxMeta *, gpointer, TvxBuffer *) noexcept
{
  return TRUE;
}

const TvxMetaInfo *
plain_meta_info ()
{
  // A function-local static is initialised once, even with several callers, so the API type and
  // the meta are registered under their names a single time per process however many tests ask.
  static const TvxMetaInfo *info = [] {
    // The list holds just its terminator, which means the API has no tags.
    const gchar *tags[] = { nullptr };
    GType api = tvx_meta_api_type_register ("TvxTestPoolMetaAPI", tags);
    return tvx_meta_register (api, "TvxTestPoolMeta", sizeof (TvxMeta), plain_meta_init, nullptr, nullptr);
  }();
  return info;
}

// Shared by each test that attaches qdata with count_destroy, so a test that checks it must set it
// to 0 first.
int destroyed = 0;

void
count_destroy (gpointer) noexcept
{
  destroyed++;
}

class BufferPool : public ::testing::Test {
protected:
  // Runs before each test of this fixture and of those derived from it, so tvx_init is called many
  // times in one process.
  void SetUp () override { tvx_init (nullptr, nullptr); }
};

/* Sources make their pools on their own streaming threads: the pool class
 * may come into being on one thread while another, which nothing orders
 * after it (here: it only sees a relaxed flag), makes a pool. */
TEST_F (BufferPool, PoolsAreMadeOnUnrelatedThreads)
{
  // Relaxed loads and stores make the two threads take turns without ordering their other memory
  // accesses. Stronger ordering here would itself publish the class to the other thread and hide a
  // missing synchronisation in the type code.
  std::atomic<bool> class_made{ false }, pool_made{ false };
  std::thread other ([&] {
    while (!class_made.load (std::memory_order_relaxed))
      std::this_thread::yield ();
    TvxBufferPool *pool = tvx_buffer_pool_new ();
    EXPECT_TRUE (TVX_IS_BUFFER_POOL (pool));
    tvx_object_unref (pool);
    pool_made.store (true, std::memory_order_relaxed);
  });
  std::thread first ([&] {
    // This brings the class into being on this thread. The reference is held until the other
    // thread has made its pool, so the class cannot go away in between.
    gpointer klass = g_type_class_ref (TVX_TYPE_BUFFER_POOL);
    class_made.store (true, std::memory_order_relaxed);
    while (!pool_made.load (std::memory_order_relaxed))
      std::this_thread::yield ();
    g_type_class_unref (klass);
  });
  // Each thread waits for a flag the other sets, so both finish whichever is joined first.
  first.join ();
  other.join ();
}

/* Whatever the last user did to a buffer, it comes back as a fresh one. */
struct DirtyCase {
  // Also becomes the last part of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char *name;
  std::function<void (TvxBuffer *)> dirty;
};

class PoolReuse : public BufferPool, public ::testing::WithParamInterface<DirtyCase> {};

// One buffer is acquired, dirtied and given back, then acquired again. With no other buffer in
// use, the second acquire must return the same address, which shows that the checks after it look
// at a reset buffer and not at a newly allocated one.
TEST_P (PoolReuse, ComesBackFresh)
{
  tvx::RefPtr<TvxBufferPool> pool (configured_pool (64, 0, 0));
  TvxBuffer *buf = acquire (pool.get ());
  GetParam ().dirty (buf);
  // Kept as an address to compare with; the reference itself is given up on the next line.
  TvxBuffer *first = buf;
  tvx_buffer_unref (buf);

  buf = acquire (pool.get ());
  EXPECT_EQ (buf, first) << "the buffer was not reused";
  EXPECT_EQ (TVX_BUFFER_PTS (buf), TVX_CLOCK_TIME_NONE);
  EXPECT_EQ (TVX_BUFFER_DTS (buf), TVX_CLOCK_TIME_NONE);
  EXPECT_EQ (TVX_BUFFER_DURATION (buf), TVX_CLOCK_TIME_NONE);
  EXPECT_EQ (TVX_BUFFER_OFFSET (buf), TVX_BUFFER_OFFSET_NONE);
  EXPECT_EQ (TVX_BUFFER_OFFSET_END (buf), TVX_BUFFER_OFFSET_NONE);
  EXPECT_EQ (TVX_BUFFER_FLAGS (buf), 0u);
  EXPECT_EQ (tvx_buffer_get_n_meta (buf, plain_meta_info ()->api), 0u);
  // The "smaller" case cuts the buffer to 10 bytes, so this shows that the size goes back to the
  // configured 64.
  EXPECT_EQ (tvx_buffer_get_size (buf), 64u);
  EXPECT_EQ (tvx_mini_object_get_qdata (TVX_MINI_OBJECT_CAST (buf), g_quark_from_static_string ("pool-test")),
             nullptr);
  EXPECT_TRUE (tvx_buffer_is_writable (buf));
  EXPECT_EQ (tvx_buffer_get_pool (buf), pool.get ());
  tvx_buffer_unref (buf);
}

INSTANTIATE_TEST_SUITE_P (
    Table, PoolReuse,
    ::testing::Values (
        DirtyCase{ "timestamps",
                   [] (TvxBuffer *b) {
                     TVX_BUFFER_PTS (b) = 1;
                     TVX_BUFFER_DTS (b) = 2;
                     TVX_BUFFER_DURATION (b) = 3;
                     TVX_BUFFER_OFFSET (b) = 4;
                     TVX_BUFFER_OFFSET_END (b) = 5;
                   } },
        DirtyCase{ "flags",
                   [] (TvxBuffer *b) {
                     TVX_BUFFER_FLAG_SET (b, TVX_BUFFER_FLAG_DISCONT);
                     TVX_BUFFER_FLAG_SET (b, TVX_BUFFER_FLAG_GAP);
                     TVX_BUFFER_FLAG_SET (b, TVX_BUFFER_FLAG_DELTA_UNIT);
                   } },
        DirtyCase{ "meta", [] (TvxBuffer *b) { tvx_buffer_add_meta (b, plain_meta_info (), nullptr); } },
        DirtyCase{ "smaller", [] (TvxBuffer *b) { tvx_buffer_set_size (b, 10); } },
        DirtyCase{ "written",
                   [] (TvxBuffer *b) {
                     TvxMapInfo map;
                     // The ASSERT leaves just this lambda when mapping fails; the test body goes
                     // on, but is already marked as failed.
                     ASSERT_TRUE (tvx_buffer_map (b, &map, TVX_MAP_WRITE));
                     memset (map.data, 0x5a, map.size);
                     tvx_buffer_unmap (b, &map);
                   } },
        DirtyCase{ "qdata",
                   [] (TvxBuffer *b) {
                     // The quark must be made from the same string the test looks up, or the check
                     // for leftover qdata would pass without testing anything.
                     tvx_mini_object_set_qdata (TVX_MINI_OBJECT_CAST (b), g_quark_from_static_string ("pool-test"),
                                                GINT_TO_POINTER (1), count_destroy);
                   } }),
    [] (const ::testing::TestParamInfo<DirtyCase> &info) { return std::string (info.param.name); });

TEST_F (BufferPool, QdataOfAReusedBufferIsDestroyedAsForAFreedOne)
{
  tvx::RefPtr<TvxBufferPool> pool (configured_pool (16, 0, 0));
  // The "qdata" case of the table above raises the same counter when its buffer goes back, so the
  // count has to start from 0 here.
  destroyed = 0;
  TvxBuffer *buf = acquire (pool.get ());
  tvx_mini_object_set_qdata (TVX_MINI_OBJECT_CAST (buf), g_quark_from_static_string ("pool-test"),
                             GINT_TO_POINTER (1), count_destroy);
  tvx_buffer_unref (buf);
  // Checked before any further acquire: the qdata must go when the buffer returns to the pool, not
  // when the buffer is next handed out.
  EXPECT_EQ (destroyed, 1);
}

/* A buffer whose block another buffer still sees, or whose blocks changed,
 * is not handed out again: writing to the next buffer must not show in a
 * copy made of the last one. */
TEST_F (BufferPool, SharedOrChangedMemoryIsNotReused)
{
  tvx::RefPtr<TvxBufferPool> pool (configured_pool (8, 0, 0));
  TvxBuffer *buf = acquire (pool.get ());
  // Fills the block with a known pattern. If the pool handed the same block out again, the 'b'
  // bytes written to the next buffer would turn the copy's "aaaaaaaa" into "bbbbbbbb".
  tvx_buffer_memset (buf, 0, 'a', 8);
  TvxBuffer *copy = tvx_buffer_copy (buf); /* shares the block */
  tvx_buffer_unref (buf);
  TvxBuffer *next = acquire (pool.get ());
  tvx_buffer_memset (next, 0, 'b', 8);
  char bytes[8];
  tvx_buffer_extract (copy, 0, bytes, 8);
  EXPECT_EQ (std::string (bytes, 8), "aaaaaaaa");
  tvx_buffer_unref (copy);
  tvx_buffer_unref (next);

  TvxBuffer *grown = acquire (pool.get ());
  // The buffer now has two blocks and 8 + 4 = 12 bytes. A pool that took it back as it is would
  // hand out 12 bytes where 8 were configured, which the two checks on the next buffer would
  // catch.
  tvx_buffer_append_memory (grown, tvx_allocator_alloc (nullptr, 4, nullptr));
  TvxBuffer *was = grown;
  tvx_buffer_unref (grown);
  TvxBuffer *fresh = acquire (pool.get ());
  EXPECT_EQ (tvx_buffer_n_memory (fresh), 1u);
  EXPECT_EQ (tvx_buffer_get_size (fresh), 8u);
  (void) was;
  tvx_buffer_unref (fresh);
}

TEST_F (BufferPool, MaxBuffersMakeAcquireWaitOrAnswerEos)
{
  // At least 1 and at most 2 buffers: the two acquires below use up the limit, so a third has
  // nothing to take until one comes back.
  tvx::RefPtr<TvxBufferPool> pool (configured_pool (4, 1, 2));
  TvxBuffer *a = acquire (pool.get ());
  TvxBuffer *b = acquire (pool.get ());
  TvxBuffer *c = nullptr;
  TvxBufferPoolAcquireParams params{};
  // With this flag an exhausted pool answers EOS at once. Without it this call would block the
  // test for good, since the same thread holds both buffers.
  params.flags = TVX_BUFFER_POOL_ACQUIRE_FLAG_DONTWAIT;
  EXPECT_EQ (tvx_buffer_pool_acquire_buffer (pool.get (), &c, &params), TVX_FLOW_EOS);
  EXPECT_EQ (c, nullptr);

  /* a waiting acquire takes the buffer that comes back */
  std::atomic<TvxBuffer *> got{ nullptr };
  // It does not matter whether this thread starts waiting before or after the buffer is given
  // back: b is still out and the limit is 2, so the returned buffer is the one it can get.
  std::thread waiter ([&] {
    TvxBuffer *w = nullptr;
    EXPECT_EQ (tvx_buffer_pool_acquire_buffer (pool.get (), &w, nullptr), TVX_FLOW_OK);
    got = w;
  });
  tvx_buffer_unref (a);
  waiter.join ();
  EXPECT_EQ (got.load (), a);

  /* flushing wakes a waiter with FLUSHING */
  std::thread flushed ([&] {
    TvxBuffer *w = nullptr;
    EXPECT_EQ (tvx_buffer_pool_acquire_buffer (pool.get (), &w, nullptr), TVX_FLOW_FLUSHING);
    EXPECT_EQ (w, nullptr);
  });
  tvx_buffer_pool_set_flushing (pool.get (), TRUE);
  // Joined before flushing is switched off; otherwise a thread that started late could miss the
  // flushing and wait without end.
  flushed.join ();
  EXPECT_EQ (tvx_buffer_pool_acquire_buffer (pool.get (), &c, nullptr), TVX_FLOW_FLUSHING);
  tvx_buffer_pool_set_flushing (pool.get (), FALSE);
  // This is the waiter's reference, handed over through got. The address equals a, but the first
  // reference to a was given up earlier.
  tvx_buffer_unref (got.load ());
  tvx_buffer_unref (b);
}

TEST_F (BufferPool, ConfigurationIsCheckedAndRefusedWhileActive)
{
  tvx::RefPtr<TvxBufferPool> pool (tvx::take_ref (tvx_buffer_pool_new ()));
  EXPECT_FALSE (tvx_buffer_pool_set_active (pool.get (), TRUE)) << "activated without a configuration";
  TvxBuffer *buf = nullptr;
  // An inactive pool answers FLUSHING instead of waiting, even though nobody asked it to flush.
  EXPECT_EQ (tvx_buffer_pool_acquire_buffer (pool.get (), &buf, nullptr), TVX_FLOW_FLUSHING);

  // Size 0 is refused, and so is a min above a real max (3 over 2). Equal limits pass, and a max
  // of 0 does not count as a limit. The accepted rows come last because the values read back after
  // the loop are those of the last accepted row.
  struct {
    guint size, min, max;
    bool ok;
  } cases[] = { { 0, 0, 0, false }, { 16, 3, 2, false }, { 16, 2, 2, true }, { 16, 5, 0, true } };
  for (auto &c : cases) {
    TvxStructure *config = tvx_buffer_pool_get_config (pool.get ());
    tvx_buffer_pool_config_set_params (config, nullptr, c.size, c.min, c.max);
    // The structure is not freed after this call, accepted or not, because the pool takes it over.
    // The one that is only read further down has to be freed.
    EXPECT_EQ (bool (tvx_buffer_pool_set_config (pool.get (), config)), c.ok) << c.size << " " << c.min << " " << c.max;
  }
  TvxStructure *config = tvx_buffer_pool_get_config (pool.get ());
  // max_buffers starts at 9 so that the 0 read back is known to have been written and not left
  // over.
  guint size = 0, min_buffers = 0, max_buffers = 9;
  EXPECT_TRUE (tvx_buffer_pool_config_get_params (config, nullptr, &size, &min_buffers, &max_buffers));
  EXPECT_EQ (size, 16u);
  EXPECT_EQ (min_buffers, 5u);
  EXPECT_EQ (max_buffers, 0u);
  tvx_structure_free (config);

  ASSERT_TRUE (tvx_buffer_pool_set_active (pool.get (), TRUE));
  config = tvx_buffer_pool_get_config (pool.get ());
  tvx_buffer_pool_config_set_params (config, nullptr, 32, 0, 0);
  // New values are refused while the pool is active, though size 32 with no limits would be valid
  // on an inactive one.
  EXPECT_FALSE (tvx_buffer_pool_set_config (pool.get (), config));
  EXPECT_TRUE (tvx_buffer_pool_set_active (pool.get (), FALSE));
}

/* Buffers out keep the pool; once it is inactive they are freed as they
 * come back, and the pool goes with the last one. */
TEST_F (BufferPool, BuffersOutliveTheirDeactivatedPool)
{
  TvxBufferPool *pool = configured_pool (16, 2, 0);
  GWeakRef weak;
  // A weak reference tells whether the pool is still alive without keeping it alive.
  g_weak_ref_init (&weak, pool);
  TvxBuffer *buf = acquire (pool);
  EXPECT_TRUE (tvx_buffer_pool_set_active (pool, FALSE));
  // Drops the test's own reference; from here on the pool lives through the buffer that is still
  // out.
  g_object_unref (pool);
  // g_weak_ref_get returns a new strong reference, so it must be dropped again or the pool would
  // outlive the buffer and the last check would fail.
  GObject *still = static_cast<GObject *> (g_weak_ref_get (&weak));
  EXPECT_NE (still, nullptr) << "the buffer out holds its pool";
  if (still)
    g_object_unref (still);
  tvx_buffer_memset (buf, 0, 1, 16);
  tvx_buffer_unref (buf);
  // Unreferencing the last buffer must free the pool before that call returns, as nothing is
  // waited for here.
  EXPECT_EQ (g_weak_ref_get (&weak), nullptr);
  g_weak_ref_clear (&weak);
}

TEST_F (BufferPool, AllocationQueryCarriesProposedPools)
{
  tvx::RefPtr<TvxBufferPool> pool (tvx::take_ref (tvx_buffer_pool_new ()));
  TvxQuery *query = tvx_query_new_allocation (nullptr, TRUE);
  EXPECT_EQ (tvx_query_get_n_allocation_pools (query), 0u);
  // Entries keep the order in which they were added, so this one is index 0 and the one without a
  // pool is index 1.
  tvx_query_add_allocation_pool (query, pool.get (), 4096, 2, 8);
  // A proposal may come without a pool and then carries just a size and limits.
  tvx_query_add_allocation_pool (query, nullptr, 100, 0, 0);
  ASSERT_EQ (tvx_query_get_n_allocation_pools (query), 2u);

  TvxBufferPool *got = nullptr;
  guint size = 0, min_buffers = 0, max_buffers = 0;
  tvx_query_parse_nth_allocation_pool (query, 0, &got, &size, &min_buffers, &max_buffers);
  EXPECT_EQ (got, pool.get ());
  EXPECT_EQ (size, 4096u);
  EXPECT_EQ (min_buffers, 2u);
  EXPECT_EQ (max_buffers, 8u);
  // Parsing hands out a reference of the caller's own, to be given back each time a pool is
  // returned.
  if (got)
    g_object_unref (got);
  tvx_query_parse_nth_allocation_pool (query, 1, &got, &size, nullptr, nullptr);
  EXPECT_EQ (got, nullptr);
  EXPECT_EQ (size, 100u);

  /* the asker writes back what it chose */
  tvx_query_set_nth_allocation_pool (query, 1, pool.get (), 200, 1, 4);
  tvx_query_parse_nth_allocation_pool (query, 1, &got, &size, &min_buffers, &max_buffers);
  EXPECT_EQ (got, pool.get ());
  EXPECT_EQ (size, 200u);
  EXPECT_EQ (min_buffers, 1u);
  EXPECT_EQ (max_buffers, 4u);
  if (got)
    g_object_unref (got);
  // Writing to index 1 replaced that entry and added none.
  EXPECT_EQ (tvx_query_get_n_allocation_pools (query), 2u);
  tvx_query_unref (query);
}

/* A sink pad that proposes a pool and keeps what reaches it. */
struct PoolSink {
  tvx::RefPtr<TvxPad> pad;
  tvx::RefPtr<TvxBufferPool> proposed;
  std::mutex lock;
  std::condition_variable cond;
  // Plain addresses without references: a pool may be gone by the time they are looked at, so they
  // may be compared but not used.
  std::vector<TvxBufferPool *> pools; /* of each buffer, under lock */
  std::vector<TvxBuffer *> seen;      /* addresses only */
  bool eos = false;

  static TvxFlowReturn chain (TvxPad *pad, TvxObject *, TvxBuffer *buf) noexcept
  {
    auto *self = static_cast<PoolSink *> (pad->chaindata);
    {
      std::scoped_lock guard (self->lock);
      // The pool is read while the buffer is still held, since the buffer may be reset or freed
      // once it is released.
      self->pools.push_back (tvx_buffer_get_pool (buf));
      self->seen.push_back (buf);
    }
    // Giving each buffer back at once is what makes reuse possible; a sink that kept them would
    // force the source to take new ones.
    tvx_buffer_unref (buf);
    return TVX_FLOW_OK;
  }
  static gboolean event (TvxPad *pad, TvxObject *, TvxEvent *event) noexcept
  {
    auto *self = static_cast<PoolSink *> (pad->eventdata);
    if (TVX_EVENT_TYPE (event) == TVX_EVENT_EOS) {
      std::scoped_lock guard (self->lock);
      self->eos = true;
      self->cond.notify_all ();
    }
    tvx_event_unref (event);
    return TRUE;
  }
  static gboolean query (TvxPad *pad, TvxObject *parent, TvxQuery *query) noexcept
  {
    auto *self = static_cast<PoolSink *> (pad->querydata);
    // With a proposal set, the query is answered here with size 4096, min 2 and no max. Without
    // one it goes to the default handler, and the source has to manage alone. The query stays the
    // caller's and is not unreferenced.
    if (TVX_QUERY_TYPE (query) == TVX_QUERY_ALLOCATION && self->proposed) {
      tvx_query_add_allocation_pool (query, self->proposed.get (), 4096, 2, 0);
      return TRUE;
    }
    return tvx_pad_query_default (pad, parent, query);
  }
};

TEST_F (BufferPool, SourceTakesBuffersFromTheProposedPoolAndReusesThem)
{
  for (bool propose : { true, false }) {
    SCOPED_TRACE (propose ? "downstream proposes a pool" : "no proposal: the source's own pool");
    PoolSink sink;
    sink.pad = tvx::sink_ref (tvx_pad_new ("sink", TVX_PAD_SINK));
    // The pool is left unconfigured and inactive. Such a pool answers FLUSHING to an acquire, so
    // getting buffers from it shows that the source configured and activated it.
    if (propose)
      sink.proposed = tvx::take_ref (tvx_buffer_pool_new ());
    tvx_pad_set_chain_function_full (sink.pad.get (), PoolSink::chain, &sink, nullptr);
    tvx_pad_set_event_function_full (sink.pad.get (), PoolSink::event, &sink, nullptr);
    tvx_pad_set_query_function_full (sink.pad.get (), PoolSink::query, &sink, nullptr);
    tvx_pad_set_active (sink.pad.get (), TRUE);

    tvx::RefPtr<TvxElement> src (tvx::sink_ref (tvx_element_factory_make ("fakesrc", nullptr)));
    // The source needs 1000 bytes per buffer, less than the 4096 the sink proposes, so the two
    // sizes can be told apart.
    g_object_set (src.get (), "num-buffers", 50, "sizetype", 2 /* fixed */, "sizemax", 1000, nullptr);
    tvx::RefPtr<TvxPad> srcpad (tvx_element_get_static_pad (src.get (), "src"));
    ASSERT_EQ (tvx_pad_link (srcpad.get (), sink.pad.get ()), TVX_PAD_LINK_OK);
    tvx_element_set_state (src.get (), TVX_STATE_PLAYING);
    {
      std::unique_lock guard (sink.lock);
      // The predicate is checked under the lock, so an EOS that arrived before the wait began is
      // not missed.
      ASSERT_TRUE (sink.cond.wait_for (guard, std::chrono::seconds (10), [&] { return sink.eos; }));
    }
    // The source is stopped before sink.lock is taken again, because a chain call still under way
    // needs that lock to finish.
    tvx_element_set_state (src.get (), TVX_STATE_NULL);
    tvx_pad_set_active (sink.pad.get (), FALSE);

    std::scoped_lock guard (sink.lock);
    ASSERT_EQ (sink.pools.size (), 50u);
    // The last buffer's pool stands for the run. In the round without a proposal it is just
    // checked for null, as the source's pool may no longer exist.
    TvxBufferPool *used = sink.pools.back ();
    ASSERT_NE (used, nullptr);
    if (propose) {
      EXPECT_EQ (used, sink.proposed.get ());
    }
    // The first buffer is left out, so 49 addresses are judged. Sorting puts equal ones next to
    // each other, as unique needs, and at most 3 different ones may remain.
    std::vector<TvxBuffer *> distinct (sink.seen.begin () + 1, sink.seen.end ());
    std::sort (distinct.begin (), distinct.end ());
    distinct.erase (std::unique (distinct.begin (), distinct.end ()), distinct.end ());
    EXPECT_LE (distinct.size (), 3u) << "buffers were not reused";
  }
}

/* The test sources and the toy decoders hand out buffers of a pool, and a
 * buffer of a given pool is seen again: nothing is allocated per buffer. */
struct PooledCase {
  const char *description;
  // Name given in the description. In the decoder rows it is the decoder and not the test source,
  // so the decoder's own output is counted.
  const char *element; /* whose source pad is watched */
};

class PooledOutput : public BufferPool, public ::testing::WithParamInterface<PooledCase> {};

struct PoolTally {
  std::mutex lock;
  int buffers = 0, pooled = 0;
  std::vector<TvxBuffer *> seen;
};

// Runs on the streaming thread for each buffer leaving the watched pad. It notes the address
// without taking a reference, as an extra one could keep the buffer from being reused, and returns
// OK so that the buffer flows on.
TvxPadProbeReturn
tally_cb (TvxPad *, TvxPadProbeInfo *info, gpointer data) noexcept
{
  auto *t = static_cast<PoolTally *> (data);
  TvxBuffer *buf = TVX_PAD_PROBE_INFO_BUFFER (info);
  std::scoped_lock guard (t->lock);
  t->buffers++;
  t->pooled += tvx_buffer_get_pool (buf) != nullptr;
  t->seen.push_back (buf);
  return TVX_PAD_PROBE_OK;
}

TEST_P (PooledOutput, BuffersComeFromAPoolAndAreReused)
{
  GError *error = nullptr;
  tvx::RefPtr<TvxElement> pipeline (tvx::sink_ref (tvx_parse_launch (GetParam ().description, &error)));
  ASSERT_NE (pipeline, nullptr) << (error ? error->message : "");
  tvx::RefPtr<TvxElement> element (tvx_bin_get_by_name (TVX_BIN (pipeline.get ()), GetParam ().element));
  tvx::RefPtr<TvxPad> pad (tvx_element_get_static_pad (element.get (), "src"));
  PoolTally tally;
  // The probe has to be in place before the pipeline starts, or the first buffers would be missed
  // and the count would fall short of 20.
  tvx_pad_add_probe (pad.get (), TVX_PAD_PROBE_TYPE_BUFFER, tally_cb, &tally, nullptr);
  tvx_element_set_state (pipeline.get (), TVX_STATE_PLAYING);
  tvx::RefPtr<TvxBus> bus (tvx_element_get_bus (pipeline.get ()));
  TvxMessage *m = tvx_bus_timed_pop_filtered (bus.get (), 10 * TVX_SECOND,
                                              TvxMessageType (TVX_MESSAGE_EOS | TVX_MESSAGE_ERROR));
  // Null means that neither EOS nor an error came within ten seconds; an error ends the wait early
  // and fails the next check.
  ASSERT_NE (m, nullptr);
  EXPECT_EQ (TVX_MESSAGE_TYPE (m), TVX_MESSAGE_EOS);
  tvx_message_unref (m);
  // Stopping the pipeline first means that tally_cb no longer needs the lock or the tally, which
  // goes out of scope before the pipeline does.
  tvx_element_set_state (pipeline.get (), TVX_STATE_NULL);
  std::scoped_lock guard (tally.lock);
  EXPECT_EQ (tally.buffers, 20);
  EXPECT_EQ (tally.pooled, tally.buffers);
  std::sort (tally.seen.begin (), tally.seen.end ());
  tally.seen.erase (std::unique (tally.seen.begin (), tally.seen.end ()), tally.seen.end ());
  // Twenty buffers with fewer than 20 addresses mean that at least one came round again. The bound
  // is loose because the number in flight depends on the elements and on timing.
  EXPECT_LT (tally.seen.size (), 20u) << "no buffer was seen twice";
}

INSTANTIATE_TEST_SUITE_P (
    Table, PooledOutput,
    ::testing::Values (
        PooledCase{ "videotestsrc name=e num-buffers=20 ! video/x-raw,format=I420,width=32,height=16 ! "
                    "fakesink sync=false enable-last-sample=false",
                    "e" },
        PooledCase{ "audiotestsrc name=e num-buffers=20 samplesperbuffer=64 ! fakesink sync=false", "e" },
        PooledCase{ "fakesrc name=e num-buffers=20 sizetype=fixed sizemax=512 ! fakesink sync=false", "e" },
        PooledCase{ "videotestsrc num-buffers=20 ! video/x-raw,format=I420,width=32,height=16 ! tvxtoyvideoenc ! "
                    "tvxtoyvideodec name=e ! fakesink sync=false",
                    "e" },
        PooledCase{ "audiotestsrc num-buffers=20 samplesperbuffer=64 ! tvxtoyaudioenc ! tvxtoyaudiodec name=e ! "
                    "fakesink sync=false",
                    "e" }));

} // namespace
