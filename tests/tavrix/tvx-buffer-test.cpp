/* Memory, buffers, metas and buffer lists: ownership, copy-on-write, byte access, metas. */
#include <gtest/gtest.h>
#include <tvx/tvx-buffer.h>
#include <tvx/tvx-buffer-list.h>
#include <tvx/tvx-meta.h>
#include <tvx/tvx-structure.h>
#include <tvx/tvx-value.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

/* Counts the calls of a destroy notify. */
void
count_cb (gpointer data)
{
  // The counter is a plain int, so a notify has to run on the thread that later reads it.
  ++*static_cast<int *> (data);
}

// The text is copied without its terminator, so "abc" becomes a block of three bytes. The copied
// pointer is passed twice, as the data and as the argument of g_free, so the copy is freed
// together with the memory. The length comes from strlen, so the text cannot hold a zero byte. The
// caller owns the result until a buffer takes it.
TvxMemory *
memory_of (const char *text)
{
  gsize n = strlen (text);
  gpointer data = g_memdup2 (text, n);
  return tvx_memory_new_wrapped ((TvxMemoryFlags) 0, data, n, 0, n, data, g_free);
}

// Goes through extract rather than map, because mapping a buffer of several blocks merges them. A
// test can therefore read the bytes and still check the number of blocks afterwards. The inner
// EXPECT catches a short read, which would otherwise leave zero bytes at the end of the string.
std::string
bytes_of (TvxBuffer *buf)
{
  std::string s (tvx_buffer_get_size (buf), '\0');
  EXPECT_EQ (tvx_buffer_extract (buf, 0, s.data (), s.size ()), s.size ());
  return s;
}

/* "abc" + "defg" + "hij" in three blocks. */
TvxBuffer *
three_blocks ()
{
  TvxBuffer *buf = tvx_buffer_new ();
  // Each append hands the new memory over to the buffer, which is why nothing is unreffed in this
  // loop.
  for (const char *part : { "abc", "defg", "hij" })
    tvx_buffer_append_memory (buf, memory_of (part));
  return buf;
}

/* A meta carrying a number and counting frees; its copy transform copies the number. */
struct NumberMeta {
  // Has to stay the first member: the helpers cast between TvxMeta and NumberMeta pointers, which
  // only works while both start at the same address.
  TvxMeta meta;
  int number;
  // Borrowed and may be null. Copies made by the transform carry the same pointer, so the counter
  // must outlive the copies as well as the first buffer.
  int *frees;
};

// Passed by address to tvx_buffer_add_meta and read inside the init function. The fields are
// copied into the meta there, so the params can live on the caller's stack.
struct NumberParams {
  int number;
  int *frees;
};

// A negative number is refused before any field is set. tvx_buffer_add_meta then returns nullptr,
// the buffer keeps its old metas, and the free counter does not move.
gboolean
number_init (TvxMeta *meta, gpointer params, TvxBuffer *)
{
  auto *m = reinterpret_cast<NumberMeta *> (meta);
  auto *p = static_cast<NumberParams *> (params);
  if (p->number < 0)
    return FALSE; /* refused */
  m->number = p->number;
  m->frees = p->frees;
  return TRUE;
}

// A meta and its copies count on the same integer: two metas on a buffer and two on its copy add
// up to four once both buffers are gone.
void
number_free (TvxMeta *meta, TvxBuffer *)
{
  auto *m = reinterpret_cast<NumberMeta *> (meta);
  if (m->frees)
    ++*m->frees;
}

// Declared ahead because the transform and the info refer to each other: number_transform adds a
// meta of this info, and number_info registers number_transform.
const TvxMetaInfo *number_info ();

// Copies by adding a fresh meta to dest, so number_init runs for the copy too and its refusal is
// reported as FALSE. For example, number 1 copied with a region at offset 2 arrives as 2001, while
// a copy of the whole buffer keeps 1.
gboolean
number_transform (TvxBuffer *dest, TvxMeta *meta, TvxBuffer *, GQuark type, gpointer data)
{
  // The type has to be tested before data is cast, since the layout behind data depends on the
  // kind of transform.
  if (!TVX_META_TRANSFORM_IS_COPY (type))
    return FALSE;
  auto *copy = static_cast<TvxMetaTransformCopy *> (data);
  auto *m = reinterpret_cast<NumberMeta *> (meta);
  /* a region copy carries the number shifted by the region's offset, to show what it saw */
  NumberParams p{ m->number + (copy->region ? (int) copy->offset * 1000 : 0), m->frees };
  return tvx_buffer_add_meta (dest, number_info (), &p) != nullptr;
}

// Can be called as often as needed, since registering the same name again gives back the same
// type. The tag array ends with nullptr, which marks its length.
GType
number_api ()
{
  static const gchar *tags[] = { "test", nullptr };
  return tvx_meta_api_type_register ("TvxTestNumberMetaAPI", tags);
}

// Looks the info up by registering it again with the same name and size, which returns the same
// pointer. Callers may therefore compare infos by address.
const TvxMetaInfo *
number_info ()
{
  return tvx_meta_register (number_api (), "TvxTestNumberMeta", sizeof (NumberMeta), number_init, number_free,
                            number_transform);
}

/* A second api whose metas are not copied (no transform). */
GType
local_api ()
{
  return tvx_meta_api_type_register ("TvxTestLocalMetaAPI", nullptr);
}

// Shares the struct, init and free of the number meta, so numbers_of can read both kinds. The null
// transform is the one difference in behaviour, and it makes the meta stay behind when a buffer is
// copied.
const TvxMetaInfo *
local_info ()
{
  return tvx_meta_register (local_api (), "TvxTestLocalMeta", sizeof (NumberMeta), number_init, number_free, nullptr);
}

// The returned pointer belongs to the buffer and is valid until the meta is removed or the buffer
// is freed. It is nullptr when the init function refuses the number.
NumberMeta *
add_number (TvxBuffer *buf, int number, int *frees = nullptr, const TvxMetaInfo *info = number_info ())
{
  NumberParams p{ number, frees };
  return reinterpret_cast<NumberMeta *> (tvx_buffer_add_meta (buf, info, &p));
}

// Casts each meta without looking at its api, so it may be used only on buffers whose metas were
// added with add_number or copied from such metas. A null state starts the walk at the first meta.
std::vector<int>
numbers_of (TvxBuffer *buf)
{
  std::vector<int> out;
  gpointer state = nullptr;
  while (TvxMeta *meta = tvx_buffer_iterate_meta (buf, &state))
    out.push_back (reinterpret_cast<NumberMeta *> (meta)->number);
  return out;
}

} // namespace

TEST (TvxBuffer, WrappedDataIsReleasedOnceByTheLastHolder)
{
  int notified = 0;
  static char data[16] = "0123456789abcde";
  // The window starts at byte 2 of the array and is 8 bytes long, so the buffer shows "23456789"
  // and hides the rest.
  TvxBuffer *buf = tvx_buffer_new_wrapped_full (TVX_MEMORY_FLAG_READONLY, data, sizeof data, 2, 8, &notified, count_cb);
  EXPECT_EQ (tvx_buffer_get_size (buf), 8u);
  EXPECT_EQ (tvx_buffer_memcmp (buf, 0, "23456789", 8), 0);
  TvxBuffer *copy = tvx_buffer_copy (buf);
  // The offset counts from the visible start of the buffer, not from the start of the array: 1 and
  // 3 within "23456789" give "345".
  TvxBuffer *region = tvx_buffer_copy_region (buf, TVX_BUFFER_COPY_ALL, 1, 3);
  tvx_buffer_unref (buf);
  tvx_buffer_unref (copy);
  EXPECT_EQ (notified, 0) << "the region still shares the block";
  EXPECT_EQ (bytes_of (region), "345");
  tvx_buffer_unref (region);
  EXPECT_EQ (notified, 1);

  /* new_wrapped takes g_malloc'd data: the sanitizer build catches a leak or double free */
  TvxBuffer *owned = tvx_buffer_new_wrapped (g_strdup ("owned"), 5);
  // The deep copy has to own its bytes, because the next line frees the string that owned wrapped.
  TvxBuffer *deep = tvx_buffer_copy_deep (owned);
  tvx_buffer_unref (owned);
  EXPECT_EQ (bytes_of (deep), "owned");
  tvx_buffer_unref (deep);
}

TEST (TvxBuffer, NewBuffersHaveNoTimestampsAndTheirSize)
{
  g_autoptr (TvxBuffer) empty = tvx_buffer_new ();
  EXPECT_EQ (TVX_BUFFER_PTS (empty), TVX_CLOCK_TIME_NONE);
  EXPECT_EQ (TVX_BUFFER_DTS (empty), TVX_CLOCK_TIME_NONE);
  EXPECT_EQ (TVX_BUFFER_DURATION (empty), TVX_CLOCK_TIME_NONE);
  EXPECT_EQ (TVX_BUFFER_OFFSET (empty), TVX_BUFFER_OFFSET_NONE);
  EXPECT_EQ (TVX_BUFFER_OFFSET_END (empty), TVX_BUFFER_OFFSET_NONE);
  EXPECT_EQ (tvx_buffer_n_memory (empty), 0u);

  TvxAllocationParams params;
  tvx_allocation_params_init (&params);
  // The alignment is a mask, one less than the boundary: 63 asks for a block that starts on a
  // multiple of 64.
  params.align = 63;
  params.prefix = 8;
  params.padding = 4;
  params.flags = (TvxMemoryFlags) (TVX_MEMORY_FLAG_ZERO_PREFIXED | TVX_MEMORY_FLAG_ZERO_PADDED);
  // A null allocator selects the default one, which the type check below shows to be system
  // memory. The sizes add up as 8 of prefix, 100 of data and 4 of padding, giving a maxsize of
  // 112.
  g_autoptr (TvxBuffer) alloc = tvx_buffer_new_allocate (nullptr, 100, &params);
  ASSERT_NE (alloc, nullptr);
  EXPECT_FALSE (TVX_BUFFER_FLAG_IS_SET (alloc, TVX_BUFFER_FLAG_TAG_MEMORY));
  gsize offset, maxsize;
  EXPECT_EQ (tvx_buffer_get_sizes (alloc, &offset, &maxsize), 100u);
  EXPECT_EQ (offset, 8u);
  EXPECT_EQ (maxsize, 112u);
  TvxMemory *mem = tvx_buffer_peek_memory (alloc, 0);
  EXPECT_TRUE (tvx_memory_is_type (mem, TVX_ALLOCATOR_SYSMEM));
  TvxMapInfo info;
  ASSERT_TRUE (tvx_buffer_map (alloc, &info, TVX_MAP_READ));
  // The mapped pointer is already past the prefix, so the test steps back 8 bytes to reach the
  // aligned start.
  EXPECT_EQ ((guintptr) (info.data - 8) & 63, 0u) << "the block start honours the alignment";
  EXPECT_EQ (info.data[-1], 0) << "zeroed prefix";
  EXPECT_EQ (info.data[100], 0) << "zeroed padding";
  tvx_buffer_unmap (alloc, &info);
}

TEST (TvxBuffer, FlagsTypeListsNicksInValueOrder)
{
  static const char *nicks[] = { "live", "decode-only", "discont", "resync", "corrupted", "marker", "header",
                                 "gap", "droppable", "delta-unit", "tag-memory", "sync-after", "non-droppable" };
  EXPECT_STREQ (g_type_name (TVX_TYPE_BUFFER_FLAGS), "TvxBufferFlags");
  auto *klass = static_cast<GFlagsClass *> (g_type_class_ref (TVX_TYPE_BUFFER_FLAGS));
  // Buffer flags begin where those of the mini object end. The value doubles on each round, so the
  // third nick, "discont", is looked up at the first value shifted left by two. The table must
  // follow the order of the bits.
  guint value = TVX_MINI_OBJECT_FLAG_LAST;
  for (const char *nick : nicks) {
    GFlagsValue *v = g_flags_get_first_value (klass, value);
    ASSERT_NE (v, nullptr) << nick;
    EXPECT_STREQ (v->value_nick, nick);
    value <<= 1;
  }
  g_type_class_unref (klass);
  EXPECT_STREQ (g_type_name (TVX_TYPE_BUFFER), "TvxBuffer");
}

/* Both kinds of copy keep timestamps, flags and copyable metas; they differ in the blocks. */
struct CopyCase {
  const char *name;
  TvxBuffer *(*copy) (const TvxBuffer *);
  // Compared with whether the first block of the copy is the same pointer as the first block of
  // the source.
  bool shares_memory;
};

class BufferCopy : public testing::TestWithParam<CopyCase> {};

TEST_P (BufferCopy, KeepsTimestampsFlagsAndMetas)
{
  int frees = 0;
  TvxBuffer *buf = three_blocks ();
  TVX_BUFFER_PTS (buf) = 1 * TVX_SECOND;
  TVX_BUFFER_DTS (buf) = 2 * TVX_SECOND;
  TVX_BUFFER_DURATION (buf) = 3 * TVX_SECOND;
  TVX_BUFFER_OFFSET (buf) = 4;
  TVX_BUFFER_OFFSET_END (buf) = 5;
  TVX_BUFFER_FLAG_SET (buf, TVX_BUFFER_FLAG_DISCONT | TVX_BUFFER_FLAG_DELTA_UNIT);
  // Building the buffer out of blocks raises this flag. It is cleared so that the flags compared
  // later start without it.
  TVX_BUFFER_FLAG_UNSET (buf, TVX_BUFFER_FLAG_TAG_MEMORY);
  add_number (buf, 7, &frees);
  // Placed between the two copyable metas, so the expected 7, 8 also shows that a meta without a
  // transform does not stop the ones after it.
  add_number (buf, 9, &frees, local_info ());
  add_number (buf, 8, &frees);

  TvxBuffer *copy = GetParam ().copy (buf);
  ASSERT_NE (copy, nullptr);
  EXPECT_EQ (TVX_BUFFER_PTS (copy), 1 * TVX_SECOND);
  EXPECT_EQ (TVX_BUFFER_DTS (copy), 2 * TVX_SECOND);
  EXPECT_EQ (TVX_BUFFER_DURATION (copy), 3 * TVX_SECOND);
  EXPECT_EQ (TVX_BUFFER_OFFSET (copy), 4u);
  EXPECT_EQ (TVX_BUFFER_OFFSET_END (copy), 5u);
  EXPECT_EQ (TVX_BUFFER_FLAGS (copy), TVX_BUFFER_FLAGS (buf));
  EXPECT_EQ (numbers_of (copy), (std::vector<int>{ 7, 8 })) << "the meta without transform stays behind";
  EXPECT_EQ (bytes_of (copy), "abcdefghij");
  EXPECT_EQ (tvx_buffer_peek_memory (copy, 0) == tvx_buffer_peek_memory (buf, 0), GetParam ().shares_memory);
  tvx_buffer_unref (buf);
  // The source gives up its three metas, 7, 9 and 8. The copy still holds two, so the counter ends
  // at 5.
  EXPECT_EQ (frees, 3);
  tvx_buffer_unref (copy);
  EXPECT_EQ (frees, 5);
}

// The lambda turns the name of a case into the suffix of the test name, so names must be unique
// and made of characters that googletest allows there.
INSTANTIATE_TEST_SUITE_P (Table, BufferCopy,
                          testing::Values (CopyCase{ "shallow", tvx_buffer_copy, true },
                                           CopyCase{ "deep", tvx_buffer_copy_deep, false }),
                          [] (const testing::TestParamInfo<CopyCase> &info) { return std::string (info.param.name); });

TEST (TvxBuffer, RegionCopyKeepsOnlyTheTimestampsItStillOwns)
{
  struct Case {
    gsize offset, size;
    bool pts, duration;
    const char *bytes;
  };
  // The start time survives only when the region begins at offset 0, and the duration only when
  // the whole buffer is taken. The first four bytes keep the start but lose the duration. The last
  // case reaches the end of the buffer but starts late, so it loses both. A size of -1 means
  // everything from the offset on.
  for (const Case &c : { Case{ 0, (gsize) -1, true, true, "abcdefghij" }, Case{ 0, 4, true, false, "abcd" },
                         Case{ 2, 6, false, false, "cdefgh" }, Case{ 3, 7, false, false, "defghij" } }) {
    g_autoptr (TvxBuffer) buf = three_blocks ();
    TVX_BUFFER_PTS (buf) = TVX_SECOND;
    TVX_BUFFER_DURATION (buf) = TVX_SECOND;
    add_number (buf, 1);
    g_autoptr (TvxBuffer) region = tvx_buffer_copy_region (buf, TVX_BUFFER_COPY_ALL, c.offset, c.size);
    EXPECT_EQ (TVX_BUFFER_PTS_IS_VALID (region), c.pts) << c.bytes;
    EXPECT_EQ (TVX_BUFFER_DURATION_IS_VALID (region), c.duration) << c.bytes;
    EXPECT_EQ (bytes_of (region), c.bytes);
    // A region is partial when it starts late or is shorter than the 10 bytes. The case of offset
    // 0 and size 4 is partial too, but its shift is 0 * 1000, so the number stays 1. With offset 3
    // it becomes 3001.
    bool partial = c.offset > 0 || strlen (c.bytes) < 10;
    EXPECT_EQ (numbers_of (region), (std::vector<int>{ 1 + (partial ? (int) c.offset * 1000 : 0) }))
        << "the transform is told about the region";
  }
  g_autoptr (TvxBuffer) buf = three_blocks ();
  // Bytes 1 to 8 lie in all three blocks, as "bc", "defg" and "hi". The merge flag joins them into
  // one.
  g_autoptr (TvxBuffer) merged = tvx_buffer_copy_region (
      buf, (TvxBufferCopyFlags) (TVX_BUFFER_COPY_MEMORY | TVX_BUFFER_COPY_MERGE), 1, 8);
  EXPECT_EQ (tvx_buffer_n_memory (merged), 1u);
  EXPECT_EQ (bytes_of (merged), "bcdefghi");
}

TEST (TvxBuffer, WritingASharedBufferCopiesFirst)
{
  TvxBuffer *buf = tvx_buffer_new_memdup ("original", 8);
  TvxBuffer *copy = tvx_buffer_copy (buf);
  EXPECT_EQ (tvx_buffer_peek_memory (copy, 0), tvx_buffer_peek_memory (buf, 0));

  TvxMapInfo info;
  // Both buffers hold the same block at this point, so mapping for writing has to give copy a
  // block of its own first.
  ASSERT_TRUE (tvx_buffer_map (copy, &info, TVX_MAP_WRITE));
  memcpy (info.data, "modified", 8);
  tvx_buffer_unmap (copy, &info);
  EXPECT_EQ (bytes_of (buf), "original") << "the write went to a private block";
  EXPECT_EQ (bytes_of (copy), "modified");
  EXPECT_NE (tvx_buffer_peek_memory (copy, 0), tvx_buffer_peek_memory (buf, 0));

  /* fill and memset copy a shared block too */
  TvxBuffer *third = tvx_buffer_copy (buf);
  // Two bytes are written from offset 1, so "ri" in "original" becomes "XY".
  EXPECT_EQ (tvx_buffer_fill (third, 1, "XY", 2), 2u);
  EXPECT_EQ (bytes_of (buf), "original");
  EXPECT_EQ (bytes_of (third), "oXYginal");
  tvx_buffer_unref (third);

  /* a second reference makes a buffer read-only: make_writable hands out a copy */
  TvxBuffer *ref = tvx_buffer_ref (buf);
  EXPECT_FALSE (tvx_buffer_is_writable (buf));
  // Consumes the reference it is given. Because buf has two, the result is a new buffer and buf
  // drops back to one reference, which is why buf is writable again two lines below and why only
  // writable is unreffed.
  TvxBuffer *writable = tvx_buffer_make_writable (ref);
  EXPECT_NE (writable, buf);
  EXPECT_TRUE (tvx_buffer_is_writable (buf));
  tvx_buffer_unref (writable);

  /* alone again, the block is written in place */
  TvxMemory *before = tvx_buffer_peek_memory (buf, 0);
  ASSERT_TRUE (tvx_buffer_map (buf, &info, TVX_MAP_WRITE));
  info.data[0] = 'O';
  tvx_buffer_unmap (buf, &info);
  EXPECT_EQ (tvx_buffer_peek_memory (buf, 0), before);
  EXPECT_EQ (bytes_of (buf), "Original");
  tvx_buffer_unref (buf);
  tvx_buffer_unref (copy);
}

TEST (TvxBuffer, MapMergesBlocksAndCopiesReadOnlyMemory)
{
  g_autoptr (TvxBuffer) buf = three_blocks ();
  TvxMapInfo info;
  // A map gives one contiguous pointer, so the three blocks have to be joined before the bytes can
  // be handed out.
  ASSERT_TRUE (tvx_buffer_map (buf, &info, TVX_MAP_READ));
  EXPECT_EQ (std::string ((char *) info.data, info.size), "abcdefghij");
  tvx_buffer_unmap (buf, &info);
  EXPECT_EQ (tvx_buffer_n_memory (buf), 1u) << "a writable buffer keeps the merged block";

  static const char text[] = "const";
  g_autoptr (TvxBuffer) ro = tvx_buffer_new_wrapped_full (TVX_MEMORY_FLAG_READONLY, (gpointer) text, 5, 0, 5,
                                                          nullptr, nullptr);
  TvxMapInfo minfo;
  // Mapping the memory itself for writing fails, as a memory cannot swap its own block. The buffer
  // can, so the same request through tvx_buffer_map below succeeds on a copy.
  EXPECT_FALSE (tvx_memory_map (tvx_buffer_peek_memory (ro, 0), &minfo, TVX_MAP_WRITE));
  // The old content matters here: one byte is changed and the other four must come over from the
  // read-only block, giving "Const".
  ASSERT_TRUE (tvx_buffer_map (ro, &info, TVX_MAP_READWRITE));
  info.data[0] = 'C';
  tvx_buffer_unmap (ro, &info);
  EXPECT_STREQ (text, "const") << "read-only data is never written";
  EXPECT_EQ (bytes_of (ro), "Const");

  g_autoptr (TvxBuffer) empty = tvx_buffer_new ();
  // Mapping an empty buffer succeeds with a null pointer and size 0, so callers must look at the
  // size before touching data. The unmap is still paired with it.
  ASSERT_TRUE (tvx_buffer_map (empty, &info, TVX_MAP_READ));
  EXPECT_EQ (info.data, nullptr);
  EXPECT_EQ (info.size, 0u);
  tvx_buffer_unmap (empty, &info);
}

TEST (TvxBuffer, SharedSubBlocksAreReadOnly)
{
  g_autoptr (TvxMemory) mem = memory_of ("0123456789");
  // Covers bytes 2 to 5 of mem without copying, and records mem as its parent.
  g_autoptr (TvxMemory) share = tvx_memory_share (mem, 2, 4);
  ASSERT_NE (share, nullptr);
  EXPECT_EQ (share->parent, mem);
  TvxMapInfo info;
  EXPECT_FALSE (tvx_memory_map (share, &info, TVX_MAP_WRITE));
  ASSERT_TRUE (tvx_memory_map (share, &info, TVX_MAP_READ));
  EXPECT_EQ (std::string ((char *) info.data, info.size), "2345");
  tvx_memory_unmap (share, &info);
  g_autoptr (TvxMemory) next = tvx_memory_share (mem, 6, -1);
  // Any value other than 2 would do; it shows that the call below really writes the offset.
  gsize offset = 99;
  // The first share ends at 2 + 4 = 6, exactly where the second begins, so together they form one
  // span of the parent. The offset reported is where that span starts in the parent.
  EXPECT_TRUE (tvx_memory_is_span (share, next, &offset));
  EXPECT_EQ (offset, 2u);
  // Unlike a share, a copy owns its bytes and can be mapped for writing. Size -1 runs to the end,
  // so offset 8 leaves "89".
  g_autoptr (TvxMemory) copy = tvx_memory_copy (mem, 8, -1);
  ASSERT_TRUE (tvx_memory_map (copy, &info, TVX_MAP_WRITE));
  EXPECT_EQ (std::string ((char *) info.data, info.size), "89");
  tvx_memory_unmap (copy, &info);
}

/* Byte access across block boundaries of "abc|defg|hij". */
struct BytesCase {
  // The offset may lie at or past the end of the 10 bytes. Such a case expects nothing to be
  // copied.
  gsize offset, size;
  gsize copied;       /* what extract and fill report */
  const char *bytes;  /* what extract gives */
};

class BufferBytes : public testing::TestWithParam<BytesCase> {};

TEST_P (BufferBytes, ExtractFillAndCompareAcrossBlocks)
{
  const BytesCase &c = GetParam ();
  g_autoptr (TvxBuffer) buf = three_blocks ();
  std::string out (c.size, '?');
  EXPECT_EQ (tvx_buffer_extract (buf, c.offset, out.data (), c.size), c.copied);
  EXPECT_EQ (out.substr (0, c.copied), c.bytes);
  EXPECT_EQ (tvx_buffer_memcmp (buf, c.offset, c.bytes, c.copied), 0);
  // The comparison reads size bytes from longer, which holds the copied bytes, "zz" and the
  // terminator of the string. A case may therefore ask for at most three bytes more than it gets:
  // offset 8 with size 5 compares against "ij", "zz" and the zero byte.
  if (c.copied < c.size) {
    std::string longer = std::string (c.bytes) + "zz";
    EXPECT_LT (tvx_buffer_memcmp (buf, c.offset, longer.data (), c.size), 0) << "a short buffer is not equal";
  }
  if (c.copied > 0) {
    std::string other (c.bytes);
    // The tilde sorts after the letters, so the buffer must compare as less: "cde" against "cd~".
    other.back () = '~';
    EXPECT_LT (tvx_buffer_memcmp (buf, c.offset, other.data (), c.copied), 0);
  }
  std::string up (c.size, 'X');
  EXPECT_EQ (tvx_buffer_fill (buf, c.offset, up.data (), c.size), c.copied);
  // The offset is capped at 10 because std::string::replace throws when the position is past the
  // end, which the case at offset 12 would trigger. For offset 8 and size 5 two bytes are
  // replaced, giving "abcdefghXX".
  std::string expected = std::string ("abcdefghij").replace (c.offset < 10 ? c.offset : 10, c.copied,
                                                               std::string (c.copied, 'X'));
  EXPECT_EQ (bytes_of (buf), expected);
  EXPECT_EQ (tvx_buffer_n_memory (buf), 3u) << "byte access keeps the blocks";
}

// The cases cross one boundary, match the middle block exactly, span all three blocks, run over
// the end, start right at the end and start beyond it.
INSTANTIATE_TEST_SUITE_P (Table, BufferBytes,
                          testing::Values (BytesCase{ 0, 10, 10, "abcdefghij" }, BytesCase{ 2, 3, 3, "cde" },
                                           BytesCase{ 3, 4, 4, "defg" }, BytesCase{ 1, 8, 8, "bcdefghi" },
                                           BytesCase{ 8, 5, 2, "ij" }, BytesCase{ 10, 3, 0, "" },
                                           BytesCase{ 12, 1, 0, "" }));

TEST (TvxBuffer, ExtractDupAndMemset)
{
  g_autoptr (TvxBuffer) buf = three_blocks ();
  gpointer data;
  gsize size;
  // The request for 100 bytes is cut to the 8 that remain after offset 2. The caller owns the new
  // data and frees it with g_free.
  tvx_buffer_extract_dup (buf, 2, 100, &data, &size);
  EXPECT_EQ (std::string ((char *) data, size), "cdefghij");
  g_free (data);
  // Bytes 2 to 4 are the last of the first block and the first two of the second, so the fill
  // crosses a boundary.
  EXPECT_EQ (tvx_buffer_memset (buf, 2, '-', 3), 3u);
  EXPECT_EQ (bytes_of (buf), "ab---fghij");
}

/* Resizing "abc|defg|hij" (one writable block of 10 bytes in a prefix of 4 when prefixed). */
struct ResizeCase {
  // Both are signed: a size of -1 keeps everything from the new start to the current end.
  gssize offset, size;
  const char *bytes;
};

class BufferResize : public testing::TestWithParam<ResizeCase> {};

TEST_P (BufferResize, MovesTheWindowWithoutTouchingOtherHolders)
{
  const ResizeCase &c = GetParam ();
  g_autoptr (TvxBuffer) buf = three_blocks ();
  // Shares the three blocks with buf, so a resize that changed a block itself instead of the
  // buffer's view of it would show up here.
  g_autoptr (TvxBuffer) other = tvx_buffer_copy (buf);
  tvx_buffer_resize (buf, c.offset, c.size);
  EXPECT_EQ (bytes_of (buf), c.bytes);
  EXPECT_EQ (bytes_of (other), "abcdefghij") << "a buffer sharing the blocks keeps its bytes";
  tvx_buffer_resize (other, c.offset, c.size);
  EXPECT_EQ (bytes_of (other), c.bytes);
}

// Offset 4 with size 3 drops the first block, trims one byte from the second and drops the third,
// leaving "efg". Offset 3 starts exactly on a block boundary, and size 0 leaves no bytes.
INSTANTIATE_TEST_SUITE_P (Table, BufferResize,
                          testing::Values (ResizeCase{ 0, 10, "abcdefghij" }, ResizeCase{ 1, -1, "bcdefghij" },
                                           ResizeCase{ 0, 5, "abcde" }, ResizeCase{ 4, 3, "efg" },
                                           ResizeCase{ 3, -1, "defghij" }, ResizeCase{ 0, 0, "" }));

TEST (TvxBuffer, ResizeGrowsBackIntoThePrefix)
{
  TvxAllocationParams params;
  tvx_allocation_params_init (&params);
  params.prefix = 4;
  g_autoptr (TvxBuffer) buf = tvx_buffer_new_allocate (nullptr, 6, &params);
  tvx_buffer_fill (buf, 0, "body!!", 6);
  // A negative offset moves the start back into the prefix, by at most its 4 bytes. Size -1 leaves
  // the end where it was, so 6 bytes become 10.
  tvx_buffer_resize (buf, -4, -1);
  EXPECT_EQ (tvx_buffer_get_size (buf), 10u);
  // The four bytes just uncovered were not requested as zeroed, so they are written before they
  // are read.
  tvx_buffer_fill (buf, 0, "head", 4);
  EXPECT_EQ (bytes_of (buf), "headbody!!");
  // Cuts from the end and keeps the start, leaving the four bytes that came out of the prefix.
  tvx_buffer_set_size (buf, 4);
  EXPECT_EQ (bytes_of (buf), "head");
}

TEST (TvxBuffer, MemoryBlocksCanBeEditedAndAppended)
{
  TvxBuffer *buf = tvx_buffer_new ();
  tvx_buffer_append_memory (buf, memory_of ("mid"));
  tvx_buffer_prepend_memory (buf, memory_of ("start-"));
  // With two blocks present, index 2 is the position after the last one.
  tvx_buffer_insert_memory (buf, 2, memory_of ("-end"));
  EXPECT_TRUE (TVX_BUFFER_FLAG_IS_SET (buf, TVX_BUFFER_FLAG_TAG_MEMORY));
  EXPECT_EQ (bytes_of (buf), "start-mid-end");
  // Index 1 is "mid" because the prepend moved it up. The replacement has to come before the
  // removal below, which shifts the indexes down again.
  tvx_buffer_replace_memory (buf, 1, memory_of ("MID"));
  tvx_buffer_remove_memory (buf, 0);
  EXPECT_EQ (bytes_of (buf), "MID-end");
  // Returns a joined memory that the caller owns. The buffer keeps its own two blocks, as the
  // count of three after the next append shows.
  g_autoptr (TvxMemory) all = tvx_buffer_get_all_memory (buf);
  EXPECT_EQ (all->size, 7u);
  TvxBuffer *tail = tvx_buffer_new_memdup ("+tail", 5);
  // Takes over both buffers, so tail must not be unreffed and buf has to be set to the result.
  buf = tvx_buffer_append (buf, tail);
  EXPECT_EQ (bytes_of (buf), "MID-end+tail");
  EXPECT_EQ (tvx_buffer_n_memory (buf), 3u);
  tvx_buffer_remove_all_memory (buf);
  EXPECT_EQ (tvx_buffer_get_size (buf), 0u);
  tvx_buffer_unref (buf);

  TvxBuffer *slot = nullptr;
  g_autoptr (TvxBuffer) a = tvx_buffer_new ();
  // The slot takes a reference of its own, and the return value says whether the slot changed.
  // Being a plain pointer, it has to be set back to null at the end to give that reference up.
  EXPECT_TRUE (tvx_buffer_replace (&slot, a));
  EXPECT_FALSE (tvx_buffer_replace (&slot, a));
  EXPECT_EQ (TVX_MINI_OBJECT_REFCOUNT_VALUE (a), 2);
  EXPECT_TRUE (tvx_buffer_replace (&slot, nullptr));
  EXPECT_EQ (TVX_MINI_OBJECT_REFCOUNT_VALUE (a), 1);
}

TEST (TvxMeta, ApisAndInfosAreRegisteredOnce)
{
  GType api = number_api ();
  ASSERT_NE (api, G_TYPE_INVALID);
  EXPECT_EQ (number_api (), api);
  EXPECT_TRUE (tvx_meta_api_type_has_tag (api, g_quark_from_string ("test")));
  EXPECT_FALSE (tvx_meta_api_type_has_tag (api, g_quark_from_string ("memory")));
  const gchar *const *tags = tvx_meta_api_type_get_tags (api);
  ASSERT_NE (tags, nullptr);
  EXPECT_STREQ (tags[0], "test");
  EXPECT_EQ (tags[1], nullptr);
  EXPECT_EQ (tvx_meta_api_type_get_tags (local_api ())[0], nullptr);
  // The name already belongs to an unrelated registered type, so it cannot be turned into a meta
  // api.
  EXPECT_EQ (tvx_meta_api_type_register ("GObject", nullptr), G_TYPE_INVALID) << "not a meta api";

  const TvxMetaInfo *info = number_info ();
  ASSERT_NE (info, nullptr);
  EXPECT_EQ (number_info (), info);
  EXPECT_EQ (tvx_meta_get_info ("TvxTestNumberMeta"), info);
  EXPECT_EQ (info->api, api);
  EXPECT_STREQ (g_type_name (info->type), "TvxTestNumberMeta");
  // Same name with a larger struct: returning the old info would let the caller write past the
  // space reserved for the meta.
  EXPECT_EQ (tvx_meta_register (api, "TvxTestNumberMeta", sizeof (NumberMeta) + 8, number_init, number_free,
                                number_transform),
             nullptr)
      << "one name, one layout";
  EXPECT_EQ (tvx_meta_get_info ("TvxTestNoSuchMeta"), nullptr);
}

TEST (TvxMeta, IterationFollowsInsertionAndRemovalKeepsOrder)
{
  int frees = 0;
  g_autoptr (TvxBuffer) buf = tvx_buffer_new ();
  NumberMeta *first = add_number (buf, 1, &frees);
  add_number (buf, 2, &frees, local_info ());
  NumberMeta *third = add_number (buf, 3, &frees);
  add_number (buf, 4, &frees);
  EXPECT_EQ (add_number (buf, -1, &frees), nullptr) << "the init function refused it";
  EXPECT_EQ (numbers_of (buf), (std::vector<int>{ 1, 2, 3, 4 }));
  EXPECT_EQ (tvx_buffer_get_n_meta (buf, number_api ()), 3u);
  // An invalid type acts as no filter and counts the local meta as well.
  EXPECT_EQ (tvx_buffer_get_n_meta (buf, G_TYPE_INVALID), 4u);
  EXPECT_EQ (reinterpret_cast<NumberMeta *> (tvx_buffer_get_meta (buf, local_api ()))->number, 2);
  EXPECT_EQ (tvx_buffer_get_meta (buf, number_api ()), &first->meta);

  gpointer state = nullptr;
  std::vector<int> filtered;
  while (TvxMeta *m = tvx_buffer_iterate_meta_filtered (buf, &state, number_api ()))
    filtered.push_back (reinterpret_cast<NumberMeta *> (m)->number);
  EXPECT_EQ (filtered, (std::vector<int>{ 1, 3, 4 }));

  // Frees the meta, so third dangles from here on. The pointers first and third stay usable only
  // while their metas are on the buffer.
  EXPECT_TRUE (tvx_buffer_remove_meta (buf, &third->meta));
  EXPECT_EQ (frees, 1);
  EXPECT_EQ (numbers_of (buf), (std::vector<int>{ 1, 2, 4 }));
  TVX_META_FLAG_SET (&first->meta, TVX_META_FLAG_LOCKED);
  EXPECT_FALSE (tvx_buffer_remove_meta (buf, &first->meta)) << "locked metas stay";

  /* foreach removes what the callback clears (not locked ones) and visits each once */
  std::vector<int> seen;
  // The lambda captures nothing, so it converts to a plain C callback, and the vector travels
  // through data. The number has to be read before the slot is cleared.
  auto drop_all = [] (TvxBuffer *, TvxMeta **meta, gpointer data) -> gboolean {
    static_cast<std::vector<int> *> (data)->push_back (reinterpret_cast<NumberMeta *> (*meta)->number);
    *meta = nullptr;
    return TRUE;
  };
  EXPECT_TRUE (tvx_buffer_foreach_meta (buf, drop_all, &seen));
  EXPECT_EQ (seen, (std::vector<int>{ 1, 2, 4 }));
  EXPECT_EQ (numbers_of (buf), (std::vector<int>{ 1 }));
  // Three metas have been freed: number 3 by the removal above, and 2 and 4 by the callback.
  // Number 1 is locked and survives although its slot was cleared.
  EXPECT_EQ (frees, 3);
  auto stop = [] (TvxBuffer *, TvxMeta **, gpointer) -> gboolean { return FALSE; };
  // The locked meta left on the buffer matters here: without one to visit, the callback would not
  // run and could not return FALSE.
  EXPECT_FALSE (tvx_buffer_foreach_meta (buf, stop, nullptr));
}

namespace {

struct ListCollect {
  std::vector<std::string> seen;
};

} // namespace

TEST (TvxBufferList, InsertRemoveAndForeach)
{
  g_autoptr (TvxBufferList) list = tvx_buffer_list_new ();
  // The list takes over the buffer, so the test keeps no reference. The inserts then build "ab",
  // "abd" with -1 as the end, "abcd", and "abcde" with 99 treated as the end.
  tvx_buffer_list_add (list, tvx_buffer_new_memdup ("b", 1));
  tvx_buffer_list_insert (list, 0, tvx_buffer_new_memdup ("a", 1));
  tvx_buffer_list_insert (list, -1, tvx_buffer_new_memdup ("d", 1));
  tvx_buffer_list_insert (list, 2, tvx_buffer_new_memdup ("c", 1));
  tvx_buffer_list_insert (list, 99, tvx_buffer_new_memdup ("e", 1));
  ASSERT_EQ (tvx_buffer_list_length (list), 5u);
  std::string order;
  // tvx_buffer_list_get lends the buffer, so the loop unrefs nothing.
  for (guint i = 0; i < tvx_buffer_list_length (list); i++)
    order += bytes_of (tvx_buffer_list_get (list, i));
  EXPECT_EQ (order, "abcde");
  EXPECT_EQ (tvx_buffer_list_calculate_size (list), 5u);

  // The count is cut to what is there: from index 3 only "d" and "e" are left to remove.
  tvx_buffer_list_remove (list, 3, 10);
  EXPECT_EQ (tvx_buffer_list_length (list), 3u);

  /* drop "b", replace "c" by "C" */
  auto edit = [] (TvxBuffer **buf, guint, gpointer data) -> gboolean {
    // Taken before the unref below, which may free the buffer.
    std::string b = bytes_of (*buf);
    static_cast<ListCollect *> (data)->seen.push_back (b);
    if (b == "b") {
      // The callback owns the buffer in the slot. To drop or replace it, it must give up the old
      // reference itself and then store null or the new buffer.
      tvx_buffer_unref (*buf);
      *buf = nullptr;
    } else if (b == "c") {
      tvx_buffer_unref (*buf);
      *buf = tvx_buffer_new_memdup ("C", 1);
    }
    return TRUE;
  };
  ListCollect collect;
  EXPECT_TRUE (tvx_buffer_list_foreach (list, edit, &collect));
  // "c" is still visited after "b" was dropped, so a removal does not make the walk skip the next
  // entry.
  EXPECT_EQ (collect.seen, (std::vector<std::string>{ "a", "b", "c" }));
  ASSERT_EQ (tvx_buffer_list_length (list), 2u);
  EXPECT_EQ (bytes_of (tvx_buffer_list_get (list, 1)), "C");
}

TEST (TvxBufferList, CopiesShareOrDuplicateTheBuffers)
{
  g_autoptr (TvxBufferList) list = tvx_buffer_list_new_sized (2);
  tvx_buffer_list_add (list, tvx_buffer_new_memdup ("x", 1));
  tvx_buffer_list_add (list, tvx_buffer_new_memdup ("y", 1));
  g_autoptr (TvxBufferList) shallow = tvx_buffer_list_copy (list);
  g_autoptr (TvxBufferList) deep = tvx_buffer_list_copy_deep (list);
  EXPECT_EQ (tvx_buffer_list_get (shallow, 0), tvx_buffer_list_get (list, 0));
  EXPECT_NE (tvx_buffer_list_get (deep, 0), tvx_buffer_list_get (list, 0));
  EXPECT_EQ (bytes_of (tvx_buffer_list_get (deep, 1)), "y");
  // The list has one owner, but the shallow copy holds the same buffer too, so that buffer cannot
  // be written.
  EXPECT_FALSE (tvx_buffer_is_writable (tvx_buffer_list_get (list, 0)));
  // The list gets a private copy in place of the shared buffer, while the shallow list keeps the
  // old one. The result belongs to the list and is not unreffed here.
  TvxBuffer *writable = tvx_buffer_list_get_writable (list, 0);
  EXPECT_NE (writable, tvx_buffer_list_get (shallow, 0));
  EXPECT_TRUE (tvx_buffer_is_writable (writable));

  TvxBufferList *ref = tvx_buffer_list_ref (list);
  EXPECT_FALSE (tvx_buffer_list_is_writable (list));
  // Consumes ref and, since the list had two owners, returns a new list. Mine is unreffed below,
  // while list is released by its autoptr.
  TvxBufferList *mine = tvx_buffer_list_make_writable (ref);
  EXPECT_NE (mine, list);
  EXPECT_EQ (tvx_buffer_list_length (mine), 2u);
  tvx_buffer_list_unref (mine);
}

TEST (TvxBuffer, ValueTextIsLowercaseHexOfTheBytes)
{
  TvxBuffer *buf = tvx_buffer_new ();
  tvx_buffer_append_memory (buf, memory_of ("\x01\xab"));
  tvx_buffer_append_memory (buf, memory_of ("Z"));
  // The structure keeps its own hold on the buffer, so the reference in buf is still dropped at
  // the end of the test.
  g_autoptr (TvxStructure) s = tvx_structure_new ("holder", "data", TVX_TYPE_BUFFER, buf, nullptr);
  g_autofree char *text = tvx_structure_to_string (s);
  EXPECT_STREQ (text, "holder, data=(buffer)01ab5a;");

  // Upper-case digits are accepted on input, although the text written above is in lower case.
  g_autoptr (TvxStructure) parsed = tvx_structure_new_from_string ("holder, data=(buffer)01AB5a;");
  ASSERT_NE (parsed, nullptr);
  const GValue *got = tvx_structure_get_value (parsed, "data");
  ASSERT_TRUE (G_VALUE_HOLDS (got, TVX_TYPE_BUFFER));
  // The letter Z is not a hex digit, so the escape ends at ab and the literal is three bytes long.
  EXPECT_EQ (bytes_of (static_cast<TvxBuffer *> (g_value_get_boxed (got))), "\x01\xabZ");
  EXPECT_TRUE (tvx_structure_is_equal (s, parsed)) << "buffers compare by their bytes";

  GValue other = G_VALUE_INIT;
  g_value_init (&other, TVX_TYPE_BUFFER);
  ASSERT_TRUE (tvx_value_deserialize (&other, "01ab5b"));
  // The buffers have the same length and differ in the last byte, 5a against 5b. Different buffers
  // have no order, so the result is neither less nor greater.
  EXPECT_EQ (tvx_value_compare (got, &other), TVX_VALUE_UNORDERED);
  g_value_unset (&other);
  // One text has an odd number of digits, one has no hex digit, and one has a bad second digit.
  // The value is set up and unset on each round because g_value_init needs a cleared value.
  for (const char *bad : { "abc", "zz", "0g" }) {
    g_value_init (&other, TVX_TYPE_BUFFER);
    EXPECT_FALSE (tvx_value_deserialize (&other, bad)) << bad;
    g_value_unset (&other);
  }
  tvx_buffer_unref (buf);
}

namespace {

/* An allocator that hands out system memory and counts its calls. */
struct CountingAllocator {
  // First member, as GObject needs for casts between the instance and its parent type.
  TvxAllocator parent;
  int allocs;
};
struct CountingAllocatorClass {
  TvxAllocatorClass parent_class;
};
GType counting_allocator_get_type (void);
// The macro refers to counting_allocator_init and counting_allocator_class_init by name, so the
// two functions below must keep these names.
G_DEFINE_TYPE (CountingAllocator, counting_allocator, TVX_TYPE_ALLOCATOR)

TvxMemory *
counting_alloc (TvxAllocator *allocator, gsize size, TvxAllocationParams *params)
{
  reinterpret_cast<CountingAllocator *> (allocator)->allocs++;
  g_autoptr (TvxAllocator) sys = tvx_allocator_find (TVX_ALLOCATOR_SYSMEM);
  TvxMemory *mem = tvx_allocator_alloc (sys, size, params);
  // The memory owns a reference to its allocator, so the system allocator's is given up and one to
  // this allocator is taken. The system allocator stays alive through sys. Without this swap the
  // block would still report the system memory type, and the later check for "CountingMemory"
  // would fail.
  g_object_unref (mem->allocator);
  mem->allocator = TVX_ALLOCATOR (g_object_ref (allocator));
  return mem;
}

void
counting_allocator_class_init (CountingAllocatorClass *klass)
{
  TVX_ALLOCATOR_CLASS (klass)->alloc = counting_alloc;
}

void
counting_allocator_init (CountingAllocator *self)
{
  self->parent.mem_type = "CountingMemory";
}

} // namespace

TEST (TvxAllocator, RegisteredAllocatorsAreFoundByName)
{
  g_autoptr (TvxAllocator) sys = tvx_allocator_find (nullptr);
  ASSERT_NE (sys, nullptr);
  EXPECT_STREQ (sys->mem_type, TVX_ALLOCATOR_SYSMEM);
  EXPECT_EQ (tvx_allocator_find ("TvxNoSuchAllocator"), nullptr);

  // The new object is handed to the registry, and the lookup below returns a separate reference
  // that the test releases.
  tvx_allocator_register ("counting", TVX_ALLOCATOR (g_object_new (counting_allocator_get_type (), nullptr)));
  g_autoptr (TvxAllocator) counting = tvx_allocator_find ("counting");
  ASSERT_NE (counting, nullptr);
  g_autoptr (TvxBuffer) buf = tvx_buffer_new_allocate (counting, 32, nullptr);
  ASSERT_NE (buf, nullptr);
  // The lookup returned the registered object itself, so its counter shows that the allocation
  // went through counting_alloc.
  EXPECT_EQ (reinterpret_cast<CountingAllocator *> (counting)->allocs, 1);
  EXPECT_TRUE (tvx_memory_is_type (tvx_buffer_peek_memory (buf, 0), "CountingMemory"));
  EXPECT_EQ (tvx_buffer_get_size (buf), 32u);
  EXPECT_EQ (tvx_buffer_new_allocate (nullptr, G_MAXSIZE - 4, nullptr), nullptr) << "too big: no buffer";
}

TEST (TvxBuffer, CopiesWrittenOnManyThreadsLeaveTheOriginalAlone)
{
  TvxBuffer *buf = tvx_buffer_new_memdup ("shared bytes", 12);
  TvxBuffer *reader = tvx_buffer_ref (buf); /* a second owner: buf is read-only for everyone now */
  std::vector<std::thread> threads;
  std::atomic<int> bad{ 0 };
  for (int t = 0; t < 8; t++)
    threads.emplace_back ([buf, t, &bad] {
      for (int i = 0; i < 500; i++) {
        // The threads share one block through their copies, so they take and drop holds on it at
        // the same time while each write must land in a private block.
        TvxBuffer *mine = tvx_buffer_copy (buf);
        TvxMapInfo info;
        if (!tvx_buffer_map (mine, &info, TVX_MAP_WRITE)) {
          bad++;
        } else {
          info.data[0] = (guint8) ('0' + t);
          tvx_buffer_unmap (mine, &info);
        }
        // The first byte of mine was overwritten with the thread's digit, so its comparison starts
        // at offset 1. The second comparison checks that no thread's write reached the original.
        if (tvx_buffer_memcmp (mine, 1, "hared bytes", 11) != 0 || tvx_buffer_memcmp (buf, 0, "shared bytes", 12) != 0)
          bad++;
        tvx_buffer_unref (mine);
      }
    });
  // The threads use buf and bad, so they have to be finished before either is read or released
  // below.
  for (auto &th : threads)
    th.join ();
  EXPECT_EQ (bad.load (), 0);
  // With the second owner gone, buf is writable again. If a copy still held the block, the map
  // below would have to swap it and the pointer check would fail.
  tvx_buffer_unref (reader);
  TvxMemory *before = tvx_buffer_peek_memory (buf, 0);
  TvxMapInfo info;
  ASSERT_TRUE (tvx_buffer_map (buf, &info, TVX_MAP_WRITE));
  tvx_buffer_unmap (buf, &info);
  EXPECT_EQ (tvx_buffer_peek_memory (buf, 0), before) << "every copy gave its hold on the block back";
  tvx_buffer_unref (buf);
}
