/* TvxAdapter: bytes across buffer boundaries (map, copy, take, flush),
 * buffer and list takes, timestamps and discontinuities, masked scans. */
#include "tavrix/base/tvx-base-test-support.hh"

#include <tvx/base/tvx-adapter.h>

#include <numeric>

namespace {

// Fixture whose pushed bytes count up from 0 across all buffers of a test. A byte's value is
// therefore its position in the stream modulo 256, which lets a test check any range read back
// from its start position alone.
class Adapter : public testing::Test {
protected:
  static void SetUpTestSuite () { basetest::init_framework (); }
  void SetUp () override { adapter = tvx::take_ref (tvx_adapter_new ()); }

  /* Pushes `n` bytes continuing the counter, stamped with pts/offset. */
  void
  push (gsize n, TvxClockTime pts = TVX_CLOCK_TIME_NONE, guint64 offset = TVX_BUFFER_OFFSET_NONE,
        bool discont = false)
  {
    std::vector<guint8> bytes (n);
    for (auto &b : bytes)
      b = guint8 (next++);
    // The bytes are copied, since the vector is gone when this method returns.
    TvxBuffer *buf = tvx_buffer_new_memdup (bytes.data (), n);
    TVX_BUFFER_PTS (buf) = pts;
    // DTS repeats PTS, so a test can expect the same value from the pts and dts getters.
    TVX_BUFFER_DTS (buf) = pts;
    TVX_BUFFER_OFFSET (buf) = offset;
    if (discont)
      TVX_BUFFER_FLAG_SET (buf, TVX_BUFFER_FLAG_DISCONT);
    // The buffer is handed over here and not unreffed afterwards.
    tvx_adapter_push (adapter.get (), buf);
  }

  static bool
  counts_from (const guint8 *data, gsize n, guint8 first)
  {
    // The sum is cut to 8 bits like the counter in push, so a range may run past 255 and go on at
    // 0.
    for (gsize i = 0; i < n; i++)
      if (data[i] != guint8 (first + i))
        return false;
    return true;
  }

  tvx::RefPtr<TvxAdapter> adapter;
  int next = 0;
};

TEST_F (Adapter, ReadsAcrossBuffers)
{
  push (3);
  push (5);
  push (2);
  EXPECT_EQ (tvx_adapter_available (adapter.get ()), 10u);
  // The fast count stops at the end of the first buffer, which holds 3 of the 10 bytes.
  EXPECT_EQ (tvx_adapter_available_fast (adapter.get ()), 3u);
  // 7 bytes need the first buffer and 4 bytes of the second, yet the result must be one contiguous
  // block.
  auto *m = static_cast<const guint8 *> (tvx_adapter_map (adapter.get (), 7));
  ASSERT_NE (m, nullptr);
  EXPECT_TRUE (counts_from (m, 7, 0));
  tvx_adapter_unmap (adapter.get ());
  // Asking for more than is queued gives null, not a shorter block.
  EXPECT_EQ (tvx_adapter_map (adapter.get (), 11), nullptr);

  guint8 out[4];
  // Copying starts at an offset and consumes nothing. Bytes 2 to 5 cross the boundary at 3.
  tvx_adapter_copy (adapter.get (), out, 2, 4);
  EXPECT_TRUE (counts_from (out, 4, 2));
  g_autoptr (GBytes) bytes = tvx_adapter_copy_bytes (adapter.get (), 6, 4);
  gsize n;
  auto *bd = static_cast<const guint8 *> (g_bytes_get_data (bytes, &n));
  EXPECT_EQ (n, 4u);
  EXPECT_TRUE (counts_from (bd, 4, 6));

  // Drops the first buffer and one byte of the second, leaving 4 + 2 bytes.
  tvx_adapter_flush (adapter.get (), 4);
  EXPECT_EQ (tvx_adapter_available (adapter.get ()), 6u);
  EXPECT_EQ (tvx_adapter_available_fast (adapter.get ()), 4u);
  // Takes the 4 bytes left in the second buffer and one from the third, values 4 to 8.
  g_autofree guint8 *taken = static_cast<guint8 *> (tvx_adapter_take (adapter.get (), 5));
  EXPECT_TRUE (counts_from (taken, 5, 4));
  EXPECT_EQ (tvx_adapter_available (adapter.get ()), 1u);
  EXPECT_EQ (tvx_adapter_take (adapter.get (), 2), nullptr);
  tvx_adapter_clear (adapter.get ());
  EXPECT_EQ (tvx_adapter_available (adapter.get ()), 0u);
}

// One row pushes buffers of the given sizes, flushes `skip` bytes and then reads `take` bytes.
// skip + take must not exceed the sum of the pushes, because the test expects each read to
// succeed.
struct TakeCase {
  std::vector<gsize> pushes;
  gsize skip, take;
};
class AdapterTake : public Adapter, public testing::WithParamInterface<TakeCase> {};

TEST_P (AdapterTake, BuffersAndListsHoldTheRightBytes)
{
  for (gsize n : GetParam ().pushes)
    push (n);
  gsize total = std::accumulate (GetParam ().pushes.begin (), GetParam ().pushes.end (), gsize (0));
  tvx_adapter_flush (adapter.get (), GetParam ().skip);
  const gsize want = GetParam ().take;
  // The counter starts at 0, so after the flush the front byte has the value `skip`.
  const guint8 first = guint8 (GetParam ().skip);

  // The get calls leave the data queued, so each kind reads the same bytes from the front.
  for (int kind = 0; kind < 4; kind++) {
    g_autoptr (TvxBuffer) buf = nullptr;
    if (kind == 0)
      buf = tvx_adapter_get_buffer (adapter.get (), want);
    else if (kind == 1)
      buf = tvx_adapter_get_buffer_fast (adapter.get (), want);
    else if (kind == 2) {
      GList *list = tvx_adapter_get_list (adapter.get (), want);
      buf = tvx_buffer_new ();
      // Append takes over both buffers and returns the joined one, so only the list cells are left
      // to free.
      for (GList *l = list; l; l = l->next)
        buf = tvx_buffer_append (buf, static_cast<TvxBuffer *> (l->data));
      g_list_free (list);
    } else {
      continue;
    }
    ASSERT_NE (buf, nullptr) << kind;
    ASSERT_EQ (tvx_buffer_get_size (buf), want) << kind;
    std::vector<guint8> data (want);
    tvx_buffer_extract (buf, 0, data.data (), want);
    EXPECT_TRUE (counts_from (data.data (), want, first)) << kind;
  }
  EXPECT_EQ (tvx_adapter_available (adapter.get ()), total - GetParam ().skip);

  // From here on the data is consumed: this take removes `want` bytes, and the next one removes
  // what is left.
  g_autoptr (TvxBufferList) list = tvx_adapter_take_buffer_list (adapter.get (), want);
  ASSERT_NE (list, nullptr);
  EXPECT_EQ (tvx_buffer_list_calculate_size (list), want);
  EXPECT_EQ (tvx_adapter_available (adapter.get ()), total - GetParam ().skip - want);
  g_autoptr (TvxBuffer) rest = tvx_adapter_take_buffer_fast (adapter.get (), tvx_adapter_available (adapter.get ()));
  // The first row leaves 0 bytes, so a null rest is accepted. Otherwise the rest must go on
  // exactly where the list ended.
  if (rest) {
    std::vector<guint8> data (tvx_buffer_get_size (rest));
    tvx_buffer_extract (rest, 0, data.data (), data.size ());
    EXPECT_TRUE (counts_from (data.data (), data.size (), guint8 (first + want)));
  }
  EXPECT_EQ (tvx_adapter_available (adapter.get ()), 0u);
}

// In the third row the flush leaves bytes 1 to 11. The take covers 1 to 9, as 2 + 4 + 3 bytes from
// the three buffers, and the rest is 10 and 11.
INSTANTIATE_TEST_SUITE_P (Table, AdapterTake, testing::Values (
    TakeCase{ { 8 }, 0, 8 },          /* a whole buffer */
    TakeCase{ { 8 }, 2, 3 },          /* inside one buffer */
    TakeCase{ { 3, 4, 5 }, 1, 9 },    /* across three */
    TakeCase{ { 1, 1, 1, 1 }, 0, 3 }, /* tiny buffers */
    TakeCase{ { 4, 4 }, 4, 2 }));     /* the second buffer only */

TEST_F (Adapter, TracksTimestampsAndDistances)
{
  push (4, 10, 100, true);
  push (4, 20, 200);
  push (4); /* no timestamps of its own */
  guint64 dist;
  EXPECT_EQ (tvx_adapter_prev_pts (adapter.get (), &dist), 10u);
  EXPECT_EQ (dist, 0u);
  // The timestamp stays that of the buffer at the front, and the distance counts the bytes
  // consumed since that buffer began.
  tvx_adapter_flush (adapter.get (), 2);
  EXPECT_EQ (tvx_adapter_prev_pts (adapter.get (), &dist), 10u);
  EXPECT_EQ (dist, 2u);
  // 5 bytes are gone in total. The second buffer began at byte 4, so the distance is 1.
  tvx_adapter_flush (adapter.get (), 3); /* into the second buffer */
  EXPECT_EQ (tvx_adapter_prev_pts (adapter.get (), &dist), 20u);
  EXPECT_EQ (dist, 1u);
  EXPECT_EQ (tvx_adapter_prev_dts (adapter.get (), &dist), 20u);
  EXPECT_EQ (tvx_adapter_prev_offset (adapter.get (), &dist), 200u);
  // 9 bytes are gone. The third buffer has no timestamp to replace 20, so the distance still
  // counts from byte 4 and gives 5.
  tvx_adapter_flush (adapter.get (), 4); /* into the third, which has none */
  EXPECT_EQ (tvx_adapter_prev_pts (adapter.get (), &dist), 20u);
  EXPECT_EQ (dist, 5u);

  EXPECT_EQ (tvx_adapter_pts_at_discont (adapter.get ()), 10u);
  EXPECT_EQ (tvx_adapter_offset_at_discont (adapter.get ()), 100u);
  // The distance from the discontinuity counts from the first buffer, the only one flagged so far,
  // and the second buffer's timestamps do not reset it.
  EXPECT_EQ (tvx_adapter_distance_from_discont (adapter.get ()), 9u);
  push (2, 50, 500, true);
  EXPECT_EQ (tvx_adapter_pts_at_discont (adapter.get ()), 50u);
  EXPECT_EQ (tvx_adapter_dts_at_discont (adapter.get ()), 50u);
  EXPECT_EQ (tvx_adapter_distance_from_discont (adapter.get ()), 0u);
}

TEST_F (Adapter, TakenBufferKeepsTheFirstTimestamp)
{
  push (2, 10);
  push (2, 20);
  // The take joins both buffers. The result starts with the first one's bytes, so it has PTS 10
  // and not 20.
  g_autoptr (TvxBuffer) b = tvx_adapter_take_buffer (adapter.get (), 4);
  ASSERT_NE (b, nullptr);
  EXPECT_EQ (TVX_BUFFER_PTS (b), 10u);
}

// `offset` and `size` bound the bytes searched, and the whole 4-byte word must lie inside them.
// `expected` is counted from the front of the adapter, not from `offset`, and is -1 when nothing
// matches.
struct ScanCase {
  guint32 mask, pattern;
  gsize offset, size;
  gssize expected;
};
class AdapterScan : public Adapter, public testing::WithParamInterface<ScanCase> {};

TEST_P (AdapterScan, FindsTheWordAcrossBuffers)
{
  /* bytes 0..11 in buffers of 3: the word 0x03040506 spans two of them */
  push (3);
  push (3);
  push (3);
  push (3);
  guint32 value = 0;
  gssize at = tvx_adapter_masked_scan_uint32_peek (adapter.get (), GetParam ().mask, GetParam ().pattern,
                                                   GetParam ().offset, GetParam ().size, &value);
  EXPECT_EQ (at, GetParam ().expected);
  // The value is looked at only after a match. Bits outside the mask may be anything, so they are
  // cleared before comparing.
  if (at >= 0) {
    EXPECT_EQ (value & GetParam ().mask, GetParam ().pattern);
  }
  // The variant without a value must find the same position, and the peek before it must not have
  // consumed data.
  EXPECT_EQ (tvx_adapter_masked_scan_uint32 (adapter.get (), GetParam ().mask, GetParam ().pattern,
                                             GetParam ().offset, GetParam ().size),
             GetParam ().expected);
}

// The word is read with its first byte as the most significant. Mask 0xffff0000 thus compares only
// the first two bytes, and 05 06 matches at 5 whatever follows. The last row fails because the
// pushed bytes end at 0x0b.
INSTANTIATE_TEST_SUITE_P (Table, AdapterScan, testing::Values (
    ScanCase{ 0xffffffff, 0x03040506, 0, 12, 3 },
    ScanCase{ 0xffffffff, 0x00010203, 0, 12, 0 },
    ScanCase{ 0xffffffff, 0x08090a0b, 0, 12, 8 },
    ScanCase{ 0xffffffff, 0x08090a0b, 0, 11, -1 }, /* the word ends past size */
    ScanCase{ 0xffffffff, 0x03040506, 4, 8, -1 },  /* starts before offset */
    ScanCase{ 0xffff0000, 0x05060000, 0, 12, 5 },
    ScanCase{ 0xffffffff, 0x0a0b0c0d, 0, 12, -1 }));

} // namespace
