/* Buffers: timestamps, flags and memory blocks, with copy-on-write. A buffer is
 * changed only by its single owner (writable), so it needs no lock of its own;
 * memory shared between buffers is copied before it is written. */
#include "tvx-buffer-private.hh"
#include "tvx-value.h"
#include "tvx-value-private.hh"

#include <algorithm>
#include <cstring>

using tvx::BufferImpl;
using tvx::buffer_impl;
using tvx::memory_impl;

namespace {

/* Flags a copy leaves as they are on the destination: the mini object's own and
 * the memory tag, which says what happened to the destination's blocks. */
constexpr guint kept_flags = TVX_BUFFER_FLAG_TAG_MEMORY | (TVX_MINI_OBJECT_FLAG_LAST - 1);

// Only the mem->size bytes from this address belong to the block; data itself points at the start
// of the larger maxsize area. With offset 16, byte 0 of the block is data + 16.
guint8 *
memory_bytes (TvxMemory *mem) noexcept
{
  return memory_impl (mem)->data + mem->offset;
}

// Runs when the last reference drops, as set up by tvx_buffer_new. Each block gives up its hold
// before its reference, because dropping the reference can free the record that contains the hold
// counter.
void
buffer_free (TvxMiniObject *obj) noexcept
{
  BufferImpl *buf = buffer_impl (TVX_BUFFER_CAST (obj));
  tvx::buffer_free_metas (buf);
  for (TvxMemory *mem : buf->memories) {
    tvx::memory_release (mem);
    tvx_memory_unref (mem);
  }
  // Deleting through the BufferImpl type matches the new in tvx_buffer_new and runs the
  // destructors of both vectors.
  delete buf;
}

// Installed as the mini object's copy function in tvx_buffer_new. The result shares its blocks
// with the source, so a writable buffer can still contain blocks that must be copied before a
// write.
TvxMiniObject *
buffer_copy_func (const TvxMiniObject *obj) noexcept
{
  return TVX_MINI_OBJECT_CAST (tvx_buffer_copy (TVX_BUFFER_CAST (obj)));
}

/* Replaces len blocks from idx with mem (transfer full, nullable). */
void
replace_memories (BufferImpl *buf, gsize idx, gsize len, TvxMemory *mem) noexcept
{
  // A len of 0 removes nothing and makes this a plain insertion, at the end when idx equals the
  // block count. Callers check the range; here it is taken as valid.
  auto first = buf->memories.begin () + idx;
  for (auto it = first; it != first + len; ++it) {
    tvx::memory_release (*it);
    tvx_memory_unref (*it);
  }
  // erase invalidates the old iterator and returns the position after the removed blocks, so the
  // insertion below lands at idx again.
  first = buf->memories.erase (first, first + len);
  if (mem) {
    // Only the hold is added here: the caller's reference becomes the list's reference.
    tvx::memory_hold (mem);
    buf->memories.insert (first, mem);
  }
  // Every change of the list passes the tag on to the buffer, even an insertion during
  // construction. Functions that build a fresh buffer clear it again afterwards.
  TVX_BUFFER_FLAG_SET (buf, TVX_BUFFER_FLAG_TAG_MEMORY);
}

/* (transfer full) one block with the bytes of len blocks from idx. */
TvxMemory *
merged_memory (BufferImpl *buf, gsize idx, gsize len) noexcept
{
  // One block needs no merging, so the caller gets that same block with an extra reference. It may
  // still be shared with other buffers, unlike a freshly merged one.
  if (len == 1)
    return tvx_memory_ref (buf->memories[idx]);
  gsize total = 0;
  for (gsize i = idx; i < idx + len; i++)
    total += buf->memories[i]->size;
  // The merged bytes are put in system memory, whichever allocator the source blocks came from.
  TvxMemory *merged = tvx_allocator_alloc (tvx::sysmem_allocator (), total, nullptr);
  if (!merged)
    return nullptr;
  guint8 *dest = memory_bytes (merged);
  for (gsize i = idx; i < idx + len; i++) {
    TvxMemory *mem = buf->memories[i];
    if (mem->size)
      memcpy (dest, memory_bytes (mem), mem->size);
    dest += mem->size;
  }
  // The new block has one reference and no holder yet; it gains a hold only if the caller puts it
  // into a buffer with replace_memories.
  return merged;
}

/* Makes block i writable in place, copying it when it is shared. */
TvxMemory *
writable_memory (BufferImpl *buf, gsize i) noexcept
{
  TvxMemory *mem = buf->memories[i];
  // Being the single owner of the buffer is not enough: the block may be read-only or also held by
  // another buffer, which would see the write.
  if (tvx::memory_is_writable (mem))
    return mem;
  TvxMemory *copy = tvx_memory_copy (mem, 0, -1);
  if (!copy)
    return nullptr;
  // One block replaces one, so the index and the block count stay the same and walk_bytes can
  // carry on. The old block may be freed here, so callers must use the returned pointer and not
  // one read earlier.
  replace_memories (buf, i, 1, copy);
  return copy;
}

/* Calls func (block index, offset in block, byte count, bytes done so far) over the
 * blocks covering size bytes from offset; returns the bytes covered. */
template <typename Func>
gsize
walk_bytes (BufferImpl *buf, gsize offset, gsize size, Func func) noexcept
{
  // With blocks of 4 and 6 bytes, offset 5 and size 3, block 0 is skipped and offset becomes 1,
  // then func gets block 1, position 1, count 3 and done 0.
  gsize done = 0;
  // The list is indexed afresh on each turn because func may replace the current block through
  // writable_memory, which would invalidate iterators.
  for (gsize i = 0; i < buf->memories.size () && done < size; i++) {
    gsize bsize = buf->memories[i]->size;
    // The comparison includes equality, so an empty block is skipped even at offset 0 and func is
    // never called with a count of 0.
    if (offset >= bsize) {
      offset -= bsize;
      continue;
    }
    gsize count = std::min (bsize - offset, size - done);
    // When func answers false the walk stops and this block's bytes are left out of the result.
    if (!func (i, offset, count, done))
      break;
    done += count;
    // Only the first block touched starts in its middle; the following ones are used from their
    // first byte.
    offset = 0;
  }
  return done;
}

/* Buffers inside values: their bytes as lowercase hex, equal when the bytes are. */
int
buffer_value_compare (const GValue *value1, const GValue *value2) noexcept
{
  // Buffers have no order between them: the answer is either equal or unordered, never less or
  // greater. Timestamps, flags and metas play no part.
  auto *b1 = static_cast<TvxBuffer *> (g_value_get_boxed (value1));
  auto *b2 = static_cast<TvxBuffer *> (g_value_get_boxed (value2));
  // This also covers two NULL buffers, which count as equal; one NULL against a buffer is
  // unordered.
  if (b1 == b2)
    return TVX_VALUE_EQUAL;
  if (!b1 || !b2)
    return TVX_VALUE_UNORDERED;
  gsize size = tvx_buffer_get_size (b1);
  if (size != tvx_buffer_get_size (b2))
    return TVX_VALUE_UNORDERED;
  // Mapping b1 gives its bytes as one run, against which b2 can be compared block by block
  // whatever its own layout. If b1 has several blocks and a single owner, the mapping also merges
  // them in place.
  TvxMapInfo info;
  if (!tvx_buffer_map (b1, &info, TVX_MAP_READ))
    return TVX_VALUE_UNORDERED;
  // The sign of the difference is dropped on purpose. For two empty buffers size is 0, which
  // tvx_buffer_memcmp accepts with any pointer and answers with 0.
  int res = tvx_buffer_memcmp (b2, 0, info.data, size) == 0 ? TVX_VALUE_EQUAL : TVX_VALUE_UNORDERED;
  tvx_buffer_unmap (b1, &info);
  return res;
}

// Reads the blocks in order without mapping, so the buffer is not merged or changed. Bytes 0x0a
// 0xff become "0aff", an empty buffer becomes an empty string, and a NULL buffer gives NULL.
char *
buffer_value_serialize (const GValue *value) noexcept
{
  auto *buf = static_cast<TvxBuffer *> (g_value_get_boxed (value));
  if (!buf)
    return nullptr;
  static const char digits[] = "0123456789abcdef";
  gsize size = tvx_buffer_get_size (buf);
  // Two digits for each byte and one place for the terminator. The caller receives the g_malloc'd
  // text.
  auto *text = static_cast<char *> (g_malloc (size * 2 + 1));
  char *out = text;
  for (TvxMemory *mem : buffer_impl (buf)->memories) {
    const guint8 *bytes = memory_bytes (mem);
    for (gsize i = 0; i < mem->size; i++) {
      *out++ = digits[bytes[i] >> 4];
      *out++ = digits[bytes[i] & 0xf];
    }
  }
  *out = '\0';
  return text;
}

// The reverse of buffer_value_serialize, also accepting uppercase digits. dest is set only once
// the whole text has been parsed, so a FALSE answer leaves it as it was.
gboolean
buffer_value_deserialize (GValue *dest, const char *text) noexcept
{
  // This must come before the digit parsing, which would reject the word since it is not
  // hexadecimal.
  if (strcmp (text, "NULL") == 0) {
    g_value_set_boxed (dest, nullptr);
    return TRUE;
  }
  gsize len = strlen (text);
  if (len % 2)
    return FALSE;
  // The extra byte keeps the allocation non-NULL for an empty text, since g_malloc (0) returns
  // NULL. The smart pointer frees the bytes on the early return for a bad digit.
  tvx::GPtr<guint8> bytes (static_cast<guint8 *> (g_malloc (len / 2 + 1)));
  for (gsize i = 0; i < len; i += 2) {
    int hi = g_ascii_xdigit_value (text[i]);
    int lo = g_ascii_xdigit_value (text[i + 1]);
    if (hi < 0 || lo < 0)
      return FALSE;
    // The first digit is the high half: "1f" gives 1 << 4 | 15, which is 31.
    bytes.get ()[i / 2] = (guint8) (hi << 4 | lo);
  }
  // release hands the bytes to the new buffer, which frees them with g_free, and the value takes
  // over the buffer's only reference.
  g_value_take_boxed (dest, tvx_buffer_new_wrapped (bytes.release (), len / 2));
  return TRUE;
}

// Called from inside the one-time registration of the boxed type. The type must come in as an
// argument, because asking tvx_buffer_get_type for it here would wait on the registration still in
// progress.
void
register_buffer_value (GType type) noexcept
{
  tvx::value_register ({ type, buffer_value_compare, buffer_value_serialize, buffer_value_deserialize });
  tvx::value_register_type_name ("buffer", type);
}

} // namespace

// Copying a boxed value adds a reference instead of duplicating the buffer, so values share it and
// it stops being writable while several of them refer to it.
G_DEFINE_BOXED_TYPE_WITH_CODE (TvxBuffer, tvx_buffer, tvx_buffer_ref, tvx_buffer_unref,
                               register_buffer_value (g_define_type_id))

GType
tvx_buffer_flags_get_type (void)
{
  static gsize type = 0;
  // GLib keeps a pointer to this table instead of copying it, so it has to be static, and the
  // all-zero entry marks its end.
  static const GFlagsValue values[] = {
    { TVX_BUFFER_FLAG_LIVE, "TVX_BUFFER_FLAG_LIVE", "live" },
    { TVX_BUFFER_FLAG_DECODE_ONLY, "TVX_BUFFER_FLAG_DECODE_ONLY", "decode-only" },
    { TVX_BUFFER_FLAG_DISCONT, "TVX_BUFFER_FLAG_DISCONT", "discont" },
    { TVX_BUFFER_FLAG_RESYNC, "TVX_BUFFER_FLAG_RESYNC", "resync" },
    { TVX_BUFFER_FLAG_CORRUPTED, "TVX_BUFFER_FLAG_CORRUPTED", "corrupted" },
    { TVX_BUFFER_FLAG_MARKER, "TVX_BUFFER_FLAG_MARKER", "marker" },
    { TVX_BUFFER_FLAG_HEADER, "TVX_BUFFER_FLAG_HEADER", "header" },
    { TVX_BUFFER_FLAG_GAP, "TVX_BUFFER_FLAG_GAP", "gap" },
    { TVX_BUFFER_FLAG_DROPPABLE, "TVX_BUFFER_FLAG_DROPPABLE", "droppable" },
    { TVX_BUFFER_FLAG_DELTA_UNIT, "TVX_BUFFER_FLAG_DELTA_UNIT", "delta-unit" },
    { TVX_BUFFER_FLAG_TAG_MEMORY, "TVX_BUFFER_FLAG_TAG_MEMORY", "tag-memory" },
    { TVX_BUFFER_FLAG_SYNC_AFTER, "TVX_BUFFER_FLAG_SYNC_AFTER", "sync-after" },
    { TVX_BUFFER_FLAG_NON_DROPPABLE, "TVX_BUFFER_FLAG_NON_DROPPABLE", "non-droppable" },
    { TVX_BUFFER_FLAG_LAST, "TVX_BUFFER_FLAG_LAST", "last" },
    { 0, nullptr, nullptr },
  };
  // The first caller registers the type while other threads wait here, so the name is registered
  // only once.
  if (g_once_init_enter (&type))
    g_once_init_leave (&type, g_flags_register_static ("TvxBufferFlags", values));
  return type;
}

GType
tvx_buffer_copy_flags_get_type (void)
{
  static gsize type = 0;
  // As above, the table must outlive the registration. TVX_BUFFER_COPY_ALL, which the copy
  // functions pass, has no entry of its own.
  static const GFlagsValue values[] = {
    { TVX_BUFFER_COPY_NONE, "TVX_BUFFER_COPY_NONE", "none" },
    { TVX_BUFFER_COPY_FLAGS, "TVX_BUFFER_COPY_FLAGS", "flags" },
    { TVX_BUFFER_COPY_TIMESTAMPS, "TVX_BUFFER_COPY_TIMESTAMPS", "timestamps" },
    { TVX_BUFFER_COPY_META, "TVX_BUFFER_COPY_META", "meta" },
    { TVX_BUFFER_COPY_MEMORY, "TVX_BUFFER_COPY_MEMORY", "memory" },
    { TVX_BUFFER_COPY_MERGE, "TVX_BUFFER_COPY_MERGE", "merge" },
    { TVX_BUFFER_COPY_DEEP, "TVX_BUFFER_COPY_DEEP", "deep" },
    { 0, nullptr, nullptr },
  };
  if (g_once_init_enter (&type))
    g_once_init_leave (&type, g_flags_register_static ("TvxBufferCopyFlags", values));
  return type;
}

extern "C" {

TvxBuffer *
tvx_buffer_new (void) noexcept
{
  // Never NULL: running out of memory throws, and as the function is noexcept that ends the
  // program. The empty parentheses also zero the plain fields inherited from TvxBuffer.
  auto *buf = new BufferImpl ();
  tvx_mini_object_init (TVX_MINI_OBJECT_CAST (buf), 0, TVX_TYPE_BUFFER, buffer_copy_func, nullptr, buffer_free);
  // Zero is a valid time and a valid offset, so unset fields need the separate NONE values.
  buf->pts = TVX_CLOCK_TIME_NONE;
  buf->dts = TVX_CLOCK_TIME_NONE;
  buf->duration = TVX_CLOCK_TIME_NONE;
  buf->offset = TVX_BUFFER_OFFSET_NONE;
  buf->offset_end = TVX_BUFFER_OFFSET_NONE;
  return buf;
}

/**
 * tvx_buffer_new_allocate:
 * @params: (nullable)
 * @allocator: (nullable)
 * Returns: (transfer full) (nullable): a buffer with one block of size bytes, or
 * NULL when the allocator could not give them.
 */
TvxBuffer *
tvx_buffer_new_allocate (TvxAllocator *allocator, gsize size, TvxAllocationParams *params) noexcept
{
  g_return_val_if_fail (allocator == nullptr || TVX_IS_ALLOCATOR (allocator), nullptr);
  TvxMemory *mem = tvx_allocator_alloc (allocator, size, params);
  if (!mem)
    return nullptr;
  TvxBuffer *buf = tvx_buffer_new ();
  tvx_buffer_insert_memory (buf, -1, mem);
  // The insertion above set the memory tag through replace_memories. The first block is not a
  // change to the buffer, so the tag is cleared.
  TVX_BUFFER_FLAG_UNSET (buf, TVX_BUFFER_FLAG_TAG_MEMORY);
  return buf;
}

/**
 * tvx_buffer_new_wrapped_full: (skip)
 * Wraps memory that the caller keeps alive until its destroy function runs; bindings copy with
 * tvx_buffer_new_memdup.
 *
 * Returns: (transfer full): a buffer over data; notify (nullable) receives user_data
 * once no block refers to data any more.
 */
TvxBuffer *
tvx_buffer_new_wrapped_full (TvxMemoryFlags flags, gpointer data, gsize maxsize, gsize offset, gsize size,
                             gpointer user_data, GDestroyNotify notify) noexcept
{
  TvxMemory *mem = tvx_memory_new_wrapped (flags, data, maxsize, offset, size, user_data, notify);
  if (!mem)
    return nullptr;
  TvxBuffer *buf = tvx_buffer_new ();
  tvx_buffer_insert_memory (buf, -1, mem);
  TVX_BUFFER_FLAG_UNSET (buf, TVX_BUFFER_FLAG_TAG_MEMORY);
  return buf;
}

/**
 * tvx_buffer_new_wrapped:
 * @data: (array length=size) (element-type guint8) (transfer full): g_malloc'd bytes, freed with the last block over them
 * Returns: (transfer full)
 */
TvxBuffer *
tvx_buffer_new_wrapped (gpointer data, gsize size) noexcept
{
  // data is passed twice: as the bytes to wrap, and as the user_data that g_free receives at the
  // end.
  return tvx_buffer_new_wrapped_full ((TvxMemoryFlags) 0, data, size, 0, size, data, g_free);
}

/**
 * tvx_buffer_new_memdup:
 * @data: (array length=size) (element-type guint8) (transfer none)
 */
TvxBuffer *
tvx_buffer_new_memdup (gconstpointer data, gsize size) noexcept
{
  g_return_val_if_fail (data != nullptr || size == 0, nullptr);
  // The wrapped pointer is the copy, so the caller may free or change its own data as soon as this
  // returns.
  gpointer copy = g_memdup2 (data, size);
  return tvx_buffer_new_wrapped_full ((TvxMemoryFlags) 0, copy, size, 0, size, copy, g_free);
}

/**
 * tvx_buffer_ref:
 * Returns: (transfer full)
 */
TvxBuffer *
tvx_buffer_ref (TvxBuffer *buffer) noexcept
{
  g_return_val_if_fail (TVX_IS_BUFFER (buffer), nullptr);
  return TVX_BUFFER_CAST (tvx_mini_object_ref (TVX_MINI_OBJECT_CAST (buffer)));
}

void
tvx_buffer_unref (TvxBuffer *buffer) noexcept
{
  g_return_if_fail (TVX_IS_BUFFER (buffer));
  tvx_mini_object_unref (TVX_MINI_OBJECT_CAST (buffer));
}

/**
 * tvx_buffer_replace: (skip)
 * A pointer-slot helper for C; bindings hold their own references.
 */
gboolean
tvx_buffer_replace (TvxBuffer **obuf, TvxBuffer *nbuf) noexcept
{
  return tvx_mini_object_replace (reinterpret_cast<TvxMiniObject **> (obuf), TVX_MINI_OBJECT_CAST (nbuf));
}

/**
 * tvx_buffer_take: (skip)
 * A pointer-slot helper for C; bindings hold their own references.
 */
gboolean
tvx_buffer_take (TvxBuffer **obuf, TvxBuffer *nbuf) noexcept
{
  return tvx_mini_object_take (reinterpret_cast<TvxMiniObject **> (obuf), TVX_MINI_OBJECT_CAST (nbuf));
}

TvxBufferFlags
tvx_buffer_get_flags (TvxBuffer *buffer) noexcept
{
  g_return_val_if_fail (TVX_IS_BUFFER (buffer), (TvxBufferFlags) 0);
  return (TvxBufferFlags) TVX_BUFFER_FLAGS (buffer);
}

gboolean
tvx_buffer_has_flags (TvxBuffer *buffer, TvxBufferFlags flags) noexcept
{
  g_return_val_if_fail (TVX_IS_BUFFER (buffer), FALSE);
  // All the requested bits must be set, not just one: asking for DISCONT and GAP on a buffer with
  // only GAP gives FALSE. Asking for no bits gives TRUE.
  return (TVX_BUFFER_FLAGS (buffer) & flags) == (guint) flags;
}

gboolean
tvx_buffer_set_flags (TvxBuffer *buffer, TvxBufferFlags flags) noexcept
{
  g_return_val_if_fail (TVX_IS_BUFFER (buffer), FALSE);
  // Flags are changed without a lock or atomics, so only the single owner may do it; on a shared
  // buffer the call warns and changes nothing.
  g_return_val_if_fail (tvx_buffer_is_writable (buffer), FALSE);
  TVX_BUFFER_FLAG_SET (buffer, flags);
  return TRUE;
}

gboolean
tvx_buffer_unset_flags (TvxBuffer *buffer, TvxBufferFlags flags) noexcept
{
  g_return_val_if_fail (TVX_IS_BUFFER (buffer), FALSE);
  g_return_val_if_fail (tvx_buffer_is_writable (buffer), FALSE);
  TVX_BUFFER_FLAG_UNSET (buffer, flags);
  return TRUE;
}

// Adds to dest and never clears it: copied blocks go after the ones already there. A failed block
// copy returns FALSE with flags, timestamps and earlier blocks already in dest, which is why the
// copy functions below discard their new buffer in that case.
gboolean
tvx_buffer_copy_into (TvxBuffer *dest, TvxBuffer *src, TvxBufferCopyFlags flags, gsize offset, gsize size) noexcept
{
  g_return_val_if_fail (TVX_IS_BUFFER (dest), FALSE);
  g_return_val_if_fail (TVX_IS_BUFFER (src), FALSE);
  g_return_val_if_fail (dest != src, FALSE);
  g_return_val_if_fail (tvx_buffer_is_writable (dest), FALSE);
  BufferImpl *d = buffer_impl (dest);
  BufferImpl *s = buffer_impl (src);

  gsize bufsize = tvx_buffer_get_size (src);
  g_return_val_if_fail (offset <= bufsize, FALSE);
  // Must be resolved before the range check, which would refuse the huge unsigned value that -1
  // stands for.
  if (size == (gsize) -1)
    size = bufsize - offset;
  // Comparing with the remaining bytes avoids the sum offset + size, which could wrap around. The
  // subtraction cannot, since offset was checked against bufsize first.
  g_return_val_if_fail (size <= bufsize - offset, FALSE);
  // True when some bytes are left out at either end; it is only passed on for the metas.
  bool region = offset > 0 || size < bufsize;

  // All other flags of dest are overwritten, not merged with those of the source.
  if (flags & TVX_BUFFER_COPY_FLAGS)
    TVX_BUFFER_FLAGS (d) = (TVX_BUFFER_FLAGS (s) & ~kept_flags) | (TVX_BUFFER_FLAGS (d) & kept_flags);

  if (flags & TVX_BUFFER_COPY_TIMESTAMPS) {
    // The start times and offset describe the first byte, so a part that begins later gets none of
    // them. The duration and end offset also need the last byte: the first 40 of 100 bytes keep
    // pts and dts but not the duration.
    if (offset == 0) {
      d->pts = s->pts;
      d->dts = s->dts;
      d->offset = s->offset;
      if (size == bufsize) {
        d->duration = s->duration;
        d->offset_end = s->offset_end;
      }
    }
  }

  if (flags & TVX_BUFFER_COPY_MEMORY) {
    // With blocks of 100 and 50 bytes, offset 120 and size 20, the first block lowers skip to 20;
    // the second then gives min (50 - 20, 20) = 20 bytes from position 20.
    gsize skip = offset;
    gsize left = size;
    bool failed = false;
    for (gsize i = 0; i < s->memories.size () && left > 0; i++) {
      TvxMemory *mem = s->memories[i];
      gsize bsize = mem->size;
      // Equality also drops empty blocks once skip is 0, so they do not reach dest.
      if (bsize <= skip) {
        skip -= bsize;
        continue;
      }
      gsize tocopy = std::min (bsize - skip, left);
      TvxMemory *newmem = nullptr;
      // A block used whole is simply referenced. A part becomes a window on the same bytes, while
      // a deep copy or a block that refuses sharing needs new bytes.
      if (tocopy < bsize || (flags & TVX_BUFFER_COPY_DEEP) || TVX_MEMORY_IS_NO_SHARE (mem)) {
        if (!(flags & TVX_BUFFER_COPY_DEEP) && !TVX_MEMORY_IS_NO_SHARE (mem))
          newmem = tvx_memory_share (mem, skip, tocopy);
        // Reached for deep copies and unshareable blocks, and also as the fallback when the window
        // could not be made.
        if (!newmem)
          newmem = tvx_memory_copy (mem, skip, tocopy);
      } else {
        newmem = tvx_memory_ref (mem);
      }
      if (!newmem) {
        failed = true;
        break;
      }
      // Insertion gives the block a hold from dest as well. A block referenced whole now has at
      // least two holders, so neither buffer can write it in place; this is what makes the
      // copy-on-write work.
      tvx_buffer_insert_memory (d, -1, newmem);
      left -= tocopy;
      skip = 0;
    }
    if (failed)
      return FALSE;
    // Merges everything in dest, including blocks it had before this call.
    if ((flags & TVX_BUFFER_COPY_MERGE) && d->memories.size () > 1) {
      TvxMemory *merged = merged_memory (d, 0, d->memories.size ());
      if (!merged)
        return FALSE;
      replace_memories (d, 0, d->memories.size (), merged);
    }
  }

  // Metas come last, so a failure in the memory part returns before any are copied.
  if (flags & TVX_BUFFER_COPY_META)
    tvx::buffer_copy_metas (d, s, region, offset, size);
  return TRUE;
}

/**
 * tvx_buffer_copy:
 * Returns: (transfer full): a buffer with the same timestamps, flags and metas,
 * sharing the memory blocks: the first write to either copies the bytes.
 */
TvxBuffer *
tvx_buffer_copy (const TvxBuffer *buffer) noexcept
{
  g_return_val_if_fail (TVX_IS_BUFFER (buffer), nullptr);
  TvxBuffer *copy = tvx_buffer_new ();
  if (!tvx_buffer_copy_into (copy, const_cast<TvxBuffer *> (buffer), TVX_BUFFER_COPY_ALL, 0, (gsize) -1)) {
    tvx_buffer_unref (copy);
    return nullptr;
  }
  // Inserting the blocks tagged the copy, and a source tag is not carried over because of
  // kept_flags. Clearing it gives a copy that starts out untagged.
  TVX_BUFFER_FLAG_UNSET (copy, TVX_BUFFER_FLAG_TAG_MEMORY);
  return copy;
}

/**
 * tvx_buffer_copy_deep:
 * Returns: (transfer full): as tvx_buffer_copy, with new blocks holding copies of the bytes.
 */
TvxBuffer *
tvx_buffer_copy_deep (const TvxBuffer *buffer) noexcept
{
  g_return_val_if_fail (TVX_IS_BUFFER (buffer), nullptr);
  TvxBuffer *copy = tvx_buffer_new ();
  // The deep flag turns off both sharing and plain references in tvx_buffer_copy_into, so later
  // writes to either buffer need no copy on account of the other.
  if (!tvx_buffer_copy_into (copy, const_cast<TvxBuffer *> (buffer),
                             (TvxBufferCopyFlags) (TVX_BUFFER_COPY_ALL | TVX_BUFFER_COPY_DEEP), 0, (gsize) -1)) {
    tvx_buffer_unref (copy);
    return nullptr;
  }
  TVX_BUFFER_FLAG_UNSET (copy, TVX_BUFFER_FLAG_TAG_MEMORY);
  return copy;
}

/**
 * tvx_buffer_copy_region:
 * Returns: (transfer full) (nullable)
 */
TvxBuffer *
tvx_buffer_copy_region (TvxBuffer *parent, TvxBufferCopyFlags flags, gsize offset, gsize size) noexcept
{
  g_return_val_if_fail (TVX_IS_BUFFER (parent), nullptr);
  TvxBuffer *copy = tvx_buffer_new ();
  // An offset or size outside the parent fails in tvx_buffer_copy_into and becomes NULL here.
  // Unlike the full copies, the memory tag set by the insertions stays on.
  if (!tvx_buffer_copy_into (copy, parent, flags, offset, size)) {
    tvx_buffer_unref (copy);
    return nullptr;
  }
  return copy;
}

/**
 * tvx_buffer_append:
 * @buf1: (transfer full)
 * @buf2: (transfer full)
 * Returns: (transfer full)
 */
TvxBuffer *
tvx_buffer_append (TvxBuffer *buf1, TvxBuffer *buf2) noexcept
{
  g_return_val_if_fail (TVX_IS_BUFFER (buf1), nullptr);
  g_return_val_if_fail (TVX_IS_BUFFER (buf2), nullptr);
  // Either buffer may be exchanged for a writable copy, so the private records are looked up only
  // afterwards. The result keeps the timestamps and metas of buf1; those of buf2 go away with it.
  buf1 = tvx_buffer_make_writable (buf1);
  buf2 = tvx_buffer_make_writable (buf2);
  BufferImpl *b1 = buffer_impl (buf1);
  BufferImpl *b2 = buffer_impl (buf2);
  /* the blocks move with their holds from buf2 to buf1 */
  b1->memories.insert (b1->memories.end (), b2->memories.begin (), b2->memories.end ());
  // Without this, dropping buf2 would have buffer_free release and unreference blocks that now
  // belong to buf1.
  b2->memories.clear ();
  TVX_BUFFER_FLAG_SET (buf1, TVX_BUFFER_FLAG_TAG_MEMORY);
  tvx_buffer_unref (buf2);
  return buf1;
}

guint
tvx_buffer_n_memory (TvxBuffer *buffer) noexcept
{
  g_return_val_if_fail (TVX_IS_BUFFER (buffer), 0);
  return buffer_impl (buffer)->memories.size ();
}

/**
 * tvx_buffer_peek_memory:
 * Returns: (transfer none) (nullable)
 */
TvxMemory *
tvx_buffer_peek_memory (TvxBuffer *buffer, guint idx) noexcept
{
  g_return_val_if_fail (TVX_IS_BUFFER (buffer), nullptr);
  g_return_val_if_fail (idx < buffer_impl (buffer)->memories.size (), nullptr);
  // No reference is added, so the pointer is good only as long as the buffer keeps this block; a
  // write, map or resize can replace it.
  return buffer_impl (buffer)->memories[idx];
}

/**
 * tvx_buffer_get_memory:
 * Returns: (transfer full) (nullable)
 */
TvxMemory *
tvx_buffer_get_memory (TvxBuffer *buffer, guint idx) noexcept
{
  TvxMemory *mem = tvx_buffer_peek_memory (buffer, idx);
  // This adds a reference but no hold. The block still counts as writable in place for its buffer,
  // while tvx_buffer_resize does see the reference and gives the buffer a new window instead.
  return mem ? tvx_memory_ref (mem) : nullptr;
}

/**
 * tvx_buffer_get_all_memory:
 * Returns: (transfer full) (nullable)
 */
TvxMemory *
tvx_buffer_get_all_memory (TvxBuffer *buffer) noexcept
{
  g_return_val_if_fail (TVX_IS_BUFFER (buffer), nullptr);
  BufferImpl *buf = buffer_impl (buffer);
  if (buf->memories.empty ())
    return nullptr;
  // The buffer's own list is left alone. With one block the result is that block itself; with more
  // it is a separate merged copy.
  return merged_memory (buf, 0, buf->memories.size ());
}

/**
 * tvx_buffer_insert_memory:
 * @mem: (transfer full)
 */
void
tvx_buffer_insert_memory (TvxBuffer *buffer, gint idx, TvxMemory *mem) noexcept
{
  g_return_if_fail (TVX_IS_BUFFER (buffer));
  g_return_if_fail (TVX_IS_MEMORY (mem));
  g_return_if_fail (tvx_buffer_is_writable (buffer));
  BufferImpl *buf = buffer_impl (buffer);
  // -1 means append, and an index equal to the block count does the same; anything beyond is
  // refused.
  g_return_if_fail (idx >= -1 && (idx == -1 || (gsize) idx <= buf->memories.size ()));
  gsize at = idx == -1 ? buf->memories.size () : (gsize) idx;
  replace_memories (buf, at, 0, mem);
}

/**
 * tvx_buffer_replace_memory:
 * @mem: (transfer full)
 */
void
tvx_buffer_replace_memory (TvxBuffer *buffer, guint idx, TvxMemory *mem) noexcept
{
  g_return_if_fail (TVX_IS_BUFFER (buffer));
  g_return_if_fail (TVX_IS_MEMORY (mem));
  g_return_if_fail (tvx_buffer_is_writable (buffer));
  g_return_if_fail (idx < buffer_impl (buffer)->memories.size ());
  replace_memories (buffer_impl (buffer), idx, 1, mem);
}

/**
 * tvx_buffer_replace_all_memory:
 * @mem: (transfer full)
 */
void
tvx_buffer_replace_all_memory (TvxBuffer *buffer, TvxMemory *mem) noexcept
{
  g_return_if_fail (TVX_IS_BUFFER (buffer));
  g_return_if_fail (TVX_IS_MEMORY (mem));
  g_return_if_fail (tvx_buffer_is_writable (buffer));
  // On an empty buffer the length is 0 and this simply inserts mem.
  replace_memories (buffer_impl (buffer), 0, buffer_impl (buffer)->memories.size (), mem);
}

void
tvx_buffer_remove_memory (TvxBuffer *buffer, guint idx) noexcept
{
  g_return_if_fail (TVX_IS_BUFFER (buffer));
  g_return_if_fail (tvx_buffer_is_writable (buffer));
  g_return_if_fail (idx < buffer_impl (buffer)->memories.size ());
  replace_memories (buffer_impl (buffer), idx, 1, nullptr);
}

void
tvx_buffer_remove_all_memory (TvxBuffer *buffer) noexcept
{
  g_return_if_fail (TVX_IS_BUFFER (buffer));
  g_return_if_fail (tvx_buffer_is_writable (buffer));
  // Skipping the empty case keeps the memory tag from being set when nothing was removed.
  if (!buffer_impl (buffer)->memories.empty ())
    replace_memories (buffer_impl (buffer), 0, buffer_impl (buffer)->memories.size (), nullptr);
}

// Added up on each call, as no total is stored; the cost grows with the number of blocks.
gsize
tvx_buffer_get_size (TvxBuffer *buffer) noexcept
{
  g_return_val_if_fail (TVX_IS_BUFFER (buffer), 0);
  gsize size = 0;
  for (TvxMemory *mem : buffer_impl (buffer)->memories)
    size += mem->size;
  return size;
}

/**
 * tvx_buffer_get_sizes:
 * @offset: (out) (optional)
 * @maxsize: (out) (optional)
 */
gsize
tvx_buffer_get_sizes (TvxBuffer *buffer, gsize *offset, gsize *maxsize) noexcept
{
  g_return_val_if_fail (TVX_IS_BUFFER (buffer), 0);
  BufferImpl *buf = buffer_impl (buffer);
  gsize size = tvx_buffer_get_size (buffer);
  gsize offs = 0, max = 0;
  if (!buf->memories.empty ()) {
    TvxMemory *first = buf->memories.front ();
    TvxMemory *last = buf->memories.back ();
    offs = first->offset;
    // Counts the room before the first block and after the last, but not hidden room between
    // blocks. One block with maxsize 100, offset 10 and size 60 gives 10 + 60 + 30 = 100.
    max = offs + size + (last->maxsize - last->offset - last->size);
  }
  if (offset)
    *offset = offs;
  if (maxsize)
    *maxsize = max;
  return size;
}

void
tvx_buffer_resize (TvxBuffer *buffer, gssize offset, gssize size) noexcept
{
  g_return_if_fail (TVX_IS_BUFFER (buffer));
  g_return_if_fail (tvx_buffer_is_writable (buffer));
  g_return_if_fail (size >= -1);
  BufferImpl *buf = buffer_impl (buffer);
  gsize bufoffs, bufmax;
  gsize bufsize = tvx_buffer_get_sizes (buffer, &bufoffs, &bufmax);
  /* neither before the first block's start nor past the last block's end */
  g_return_if_fail ((offset < 0 && bufoffs >= (gsize) -offset) || (offset >= 0 && bufoffs + offset <= bufmax));
  if (size == -1) {
    // Keeps the subtraction below from going under zero when offset lies past the visible bytes.
    g_return_if_fail (offset <= (gssize) bufsize);
    size = bufsize - offset;
  }
  // The new end must fit too: with bufoffs 10 and bufmax 100, an offset of 5 allows a size of at
  // most 85.
  g_return_if_fail (bufmax >= (gsize) (bufoffs + offset + size));
  // Nothing changes, so the blocks stay shared and the memory tag is not set.
  if (offset == 0 && (gsize) size == bufsize)
    return;

  gsize n = buf->memories.size ();
  // Blocks are emptied but never removed, so n stays right. For blocks of 100 and 50 bytes, offset
  // 120 and size 20, the first is cut to 0 bytes and passes on an offset of 20; the last then
  // shows 20 bytes from there.
  for (gsize i = 0; i < n; i++) {
    TvxMemory *mem = buf->memories[i];
    gssize bsize = mem->size;
    gssize left, next_offset = 0;
    if (i + 1 == n) {
      /* the last block takes what remains */
      left = size;
    } else if (bsize <= offset) {
      /* blocks before the new start become empty */
      left = 0;
      next_offset = offset - bsize;
      // The emptied block keeps its start; the rest of the offset travels to the next block in
      // next_offset.
      offset = 0;
    } else {
      // A negative offset uncovers bytes in front of the first block: with 100 visible bytes and
      // offset -4 the block can show up to 104.
      left = std::min (bsize - offset, size);
    }
    if (offset != 0 || left != bsize) {
      // Holds count only buffers. A reference taken through tvx_buffer_get_memory does not show
      // there, so the reference count must be 1 as well before the block's window is moved in
      // place.
      bool alone = memory_impl (mem)->holders.load () <= 1 && TVX_MINI_OBJECT_REFCOUNT_VALUE (mem) == 1;
      if (alone) {
        tvx_memory_resize (mem, offset, left);
      } else {
        /* others see this block: give this buffer its own window on it */
        TvxMemory *newmem = nullptr;
        if (!TVX_MEMORY_IS_NO_SHARE (mem))
          newmem = tvx_memory_share (mem, offset, left);
        if (!newmem)
          newmem = tvx_memory_copy (mem, offset, left);
        if (!newmem)
          return;
        // Block for block, so index i and the loop bound remain valid.
        replace_memories (buf, i, 1, newmem);
      }
      TVX_BUFFER_FLAG_SET (buf, TVX_BUFFER_FLAG_TAG_MEMORY);
    }
    offset = next_offset;
    // Once size is used up the later blocks get 0 bytes: shrinking 100 + 50 to 80 leaves blocks of
    // 80 and 0.
    size -= left;
  }
}

void
tvx_buffer_set_size (TvxBuffer *buffer, gssize size) noexcept
{
  // A size of -1 resolves to the current size and changes nothing.
  tvx_buffer_resize (buffer, 0, size);
}

gboolean
tvx_buffer_map (TvxBuffer *buffer, TvxMapInfo *info, TvxMapFlags flags) noexcept
{
  g_return_val_if_fail (info != nullptr, FALSE);
  *info = TvxMapInfo TVX_MAP_INFO_INIT;
  g_return_val_if_fail (TVX_IS_BUFFER (buffer), FALSE);
  BufferImpl *buf = buffer_impl (buffer);
  // Read once and used for two decisions: whether a write mapping is allowed, and whether a merged
  // block may replace the list.
  bool writable = tvx_buffer_is_writable (buffer);
  g_return_val_if_fail (!(flags & TVX_MAP_WRITE) || writable, FALSE);

  // Mapping an empty buffer succeeds without a block behind it, which is why tvx_buffer_unmap
  // checks info->memory.
  if (buf->memories.empty ()) {
    info->flags = flags;
    return TRUE;
  }
  // This reference keeps the block alive until the mapping is made, whatever happens to the
  // buffer's list in between.
  tvx::RefPtr<TvxMemory> mem;
  if (buf->memories.size () == 1) {
    mem = tvx::make_ref (buf->memories[0]);
  } else {
    // When the buffer is shared the merged block cannot be stored in it, so each such map of
    // several blocks merges again.
    mem = tvx::take_ref (merged_memory (buf, 0, buf->memories.size ()));
    if (!mem)
      return FALSE;
    /* keep the merged block so that later maps cost nothing */
    if (writable)
      replace_memories (buf, 0, buf->memories.size (), tvx_memory_ref (mem.get ()));
  }
  // A block merged just above has this buffer as its only holder and normally passes. The copy is
  // for a single block that is read-only or also held by another buffer.
  if ((flags & TVX_MAP_WRITE) && !tvx::memory_is_writable (mem.get ())) {
    TvxMemory *copy = tvx_memory_copy (mem.get (), 0, -1);
    if (!copy)
      return FALSE;
    replace_memories (buf, 0, buf->memories.size (), copy);
    // The list took over the reference from the copy, so a second one is needed here.
    mem = tvx::make_ref (copy);
  }
  return tvx_memory_map (mem.get (), info, flags);
}

void
tvx_buffer_unmap (TvxBuffer *buffer, TvxMapInfo *info) noexcept
{
  g_return_if_fail (TVX_IS_BUFFER (buffer));
  g_return_if_fail (info != nullptr);
  // The block comes from info and not from the list, so it is the one that was mapped even if the
  // buffer's blocks were replaced since.
  if (info->memory)
    tvx_memory_unmap (info->memory, info);
}

/**
 * tvx_buffer_fill:
 * @src: (array length=size) (element-type guint8)
 */
gsize
tvx_buffer_fill (TvxBuffer *buffer, gsize offset, gconstpointer src, gsize size) noexcept
{
  g_return_val_if_fail (TVX_IS_BUFFER (buffer), 0);
  g_return_val_if_fail (tvx_buffer_is_writable (buffer), 0);
  g_return_val_if_fail (src != nullptr || size == 0, 0);
  BufferImpl *buf = buffer_impl (buffer);
  auto *from = static_cast<const guint8 *> (src);
  // The result is the number of bytes written: filling 4 bytes at offset 8 of a 10-byte buffer
  // gives 2. The buffer does not grow, and a failed block copy also ends the fill early.
  return walk_bytes (buf, offset, size, [&] (gsize i, gsize at, gsize count, gsize done) {
    // The write address must come from the returned block, as a shared one has just been replaced
    // by its copy.
    TvxMemory *mem = writable_memory (buf, i);
    if (!mem)
      return false;
    memcpy (memory_bytes (mem) + at, from + done, count);
    return true;
  });
}

/**
 * tvx_buffer_extract:
 * @dest: (out caller-allocates) (array length=size) (element-type guint8)
 */
gsize
tvx_buffer_extract (TvxBuffer *buffer, gsize offset, gpointer dest, gsize size) noexcept
{
  g_return_val_if_fail (TVX_IS_BUFFER (buffer), 0);
  g_return_val_if_fail (dest != nullptr || size == 0, 0);
  BufferImpl *buf = buffer_impl (buffer);
  auto *to = static_cast<guint8 *> (dest);
  // Reading needs no writable buffer and no merging; each piece is copied straight from its block
  // to its place in dest.
  return walk_bytes (buf, offset, size, [&] (gsize i, gsize at, gsize count, gsize done) {
    memcpy (to + done, memory_bytes (buf->memories[i]) + at, count);
    return true;
  });
}

/**
 * tvx_buffer_extract_dup:
 * @dest_size: (out)
 * @dest: (out) (array length=dest_size) (element-type guint8) (transfer full)
 */
void
tvx_buffer_extract_dup (TvxBuffer *buffer, gsize offset, gsize size, gpointer *dest, gsize *dest_size) noexcept
{
  g_return_if_fail (dest != nullptr && dest_size != nullptr);
  *dest = nullptr;
  *dest_size = 0;
  g_return_if_fail (TVX_IS_BUFFER (buffer));
  gsize total = tvx_buffer_get_size (buffer);
  if (offset > total)
    return;
  // Cut to what the buffer has, so a size of -1 means up to the end. At an offset equal to the
  // total this leaves 0 and the caller gets NULL with a size of 0.
  size = std::min (size, total - offset);
  *dest = g_malloc (size);
  *dest_size = tvx_buffer_extract (buffer, offset, *dest, size);
}

gsize
tvx_buffer_memset (TvxBuffer *buffer, gsize offset, guint8 val, gsize size) noexcept
{
  g_return_val_if_fail (TVX_IS_BUFFER (buffer), 0);
  g_return_val_if_fail (tvx_buffer_is_writable (buffer), 0);
  BufferImpl *buf = buffer_impl (buffer);
  // Shares the path of tvx_buffer_fill, including the copy of shared blocks and the short count;
  // the progress argument is unnamed because every byte gets the same value.
  return walk_bytes (buf, offset, size, [&] (gsize i, gsize at, gsize count, gsize) {
    TvxMemory *mem = writable_memory (buf, i);
    if (!mem)
      return false;
    memset (memory_bytes (mem) + at, val, count);
    return true;
  });
}

/**
 * tvx_buffer_memcmp:
 * @mem: (array length=size) (element-type guint8)
 */
gint
tvx_buffer_memcmp (TvxBuffer *buffer, gsize offset, gconstpointer mem, gsize size) noexcept
{
  g_return_val_if_fail (TVX_IS_BUFFER (buffer), 0);
  g_return_val_if_fail (mem != nullptr || size == 0, 0);
  BufferImpl *buf = buffer_impl (buffer);
  auto *with = static_cast<const guint8 *> (mem);
  gint res = 0;
  // The walk stops at the first block that differs, so res keeps the sign of that difference.
  gsize compared = walk_bytes (buf, offset, size, [&] (gsize i, gsize at, gsize count, gsize done) {
    res = memcmp (memory_bytes (buf->memories[i]) + at, with + done, count);
    return res == 0;
  });
  // A mismatch also leaves compared short, so res has to be tested first. Two equal bytes compared
  // with three give -1, like a shorter string sorting first.
  if (res == 0 && compared < size)
    return -1; /* the buffer ends first */
  return res;
}

} // extern "C"
