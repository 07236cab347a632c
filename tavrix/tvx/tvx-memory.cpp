/* Memory blocks: wrapping, windows, sub-block sharing, copies, maps. A block
 * held by several buffers (or shared out as sub-blocks) is read-only. */
#include "tvx-allocator.h"
#include "tvx-buffer-private.hh"

#include <cstring>

using tvx::MemoryImpl;
using tvx::memory_impl;

namespace {

// Manages reference-counted blocks, each a window (offset, size) into a data area of maxsize
// bytes. Wrapping and sharing create new headers over existing bytes, while a copy allocates new
// ones. A share points at the root block, keeps it referenced and counts as a holder of it, which
// bears on whether the root may be resized or mapped for writing. The count is given back when the
// share is freed. Mapping adds a reference that lasts until the matching unmap.
void
memory_free (TvxMiniObject *obj) noexcept
{
  auto *mem = memory_impl (TVX_MEMORY_CAST (obj));
  if (mem->notify)
    mem->notify (mem->user_data);
  if (mem->parent) {
    // The hold is given back before the reference, because dropping the reference may free the
    // parent.
    tvx::memory_release (mem->parent);
    tvx_memory_unref (mem->parent);
  }
  if (mem->allocator)
    g_object_unref (mem->allocator);
  delete mem;
}

TvxMiniObject *
memory_copy_func (const TvxMiniObject *obj) noexcept
{
  // A mini-object copy duplicates the whole current window: offset 0, and -1 for everything up to
  // its end. The const cast only fits the signature, as the source is read and not written.
  return TVX_MINI_OBJECT_CAST (tvx_memory_copy (TVX_MEMORY_CAST (const_cast<TvxMiniObject *> (obj)), 0, -1));
}

// Base for wrapped and shared blocks: sets up the mini object with its copy and free functions;
// the caller fills in the window, data and allocator.
MemoryImpl *
memory_alloc_impl (guint flags) noexcept
{
  auto *mem = new MemoryImpl ();
  tvx_mini_object_init (TVX_MINI_OBJECT_CAST (mem), flags, TVX_TYPE_MEMORY, memory_copy_func, nullptr,
                        memory_free);
  return mem;
}

} // namespace

// Copying a boxed value, as in a GValue, adds a reference and does not duplicate bytes.
G_DEFINE_BOXED_TYPE (TvxMemory, tvx_memory, tvx_memory_ref, tvx_memory_unref)

extern "C" {

TvxMemory *
tvx_memory_new (gsize size) noexcept
{
  return tvx_allocator_alloc (nullptr, size, nullptr);
}

/**
 * tvx_memory_new_wrapped: (skip)
 * Wraps memory that the caller keeps alive until its destroy function runs; bindings copy with
 * tvx_buffer_new_memdup.
 *
 * Returns: (transfer full): a system-memory block over data; notify (nullable)
 * receives user_data when the block is freed.
 */
TvxMemory *
tvx_memory_new_wrapped (TvxMemoryFlags flags, gpointer data, gsize maxsize, gsize offset, gsize size,
                        gpointer user_data, GDestroyNotify notify) noexcept
{
  g_return_val_if_fail (data != nullptr || maxsize == 0, nullptr);
  // Written as a subtraction so that huge values cannot wrap: with maxsize 128 and offset 120, a
  // size of 10 fails against the 8 bytes left. On refusal notify is not called and data stays with
  // the caller.
  g_return_val_if_fail (offset <= maxsize && size <= maxsize - offset, nullptr);
  MemoryImpl *mem = memory_alloc_impl (flags);
  mem->allocator = TVX_ALLOCATOR (g_object_ref (tvx::sysmem_allocator ()));
  mem->maxsize = maxsize;
  mem->offset = offset;
  mem->size = size;
  mem->data = static_cast<guint8 *> (data);
  mem->user_data = user_data;
  // notify is what releases the data at the end; without it the caller must keep data valid until
  // the block is freed.
  mem->notify = notify;
  return mem;
}

/**
 * tvx_memory_ref:
 * Returns: (transfer full)
 */
TvxMemory *
tvx_memory_ref (TvxMemory *memory) noexcept
{
  g_return_val_if_fail (TVX_IS_MEMORY (memory), nullptr);
  return TVX_MEMORY_CAST (tvx_mini_object_ref (TVX_MINI_OBJECT_CAST (memory)));
}

void
tvx_memory_unref (TvxMemory *memory) noexcept
{
  g_return_if_fail (TVX_IS_MEMORY (memory));
  tvx_mini_object_unref (TVX_MINI_OBJECT_CAST (memory));
}

/**
 * tvx_memory_get_sizes:
 * @offset: (out) (optional)
 * @maxsize: (out) (optional)
 */
gsize
tvx_memory_get_sizes (TvxMemory *memory, gsize *offset, gsize *maxsize) noexcept
{
  g_return_val_if_fail (TVX_IS_MEMORY (memory), 0);
  if (offset)
    *offset = memory->offset;
  if (maxsize)
    *maxsize = memory->maxsize;
  return memory->size;
}

// Moves the window relative to its present start, without touching bytes. With offset 16, size 100
// and maxsize 128, an offset of -16 exposes the prefix, and -20 is refused. A refused call leaves
// the window as it was.
void
tvx_memory_resize (TvxMemory *memory, gssize offset, gsize size) noexcept
{
  g_return_if_fail (TVX_IS_MEMORY (memory));
  /* moving the window of a block other buffers see would change their bytes */
  g_return_if_fail (memory_impl (memory)->holders.load () <= 1);
  g_return_if_fail (offset >= 0 || memory->offset >= (gsize) -offset);
  gsize new_offset = memory->offset + offset;
  g_return_if_fail (new_offset <= memory->maxsize && size <= memory->maxsize - new_offset);
  memory->offset = new_offset;
  memory->size = size;
}

/**
 * tvx_memory_copy:
 * Returns: (transfer full): a new system-memory block with size bytes (-1: up to
 * the end of the window) from offset within the window.
 */
TvxMemory *
tvx_memory_copy (TvxMemory *memory, gssize offset, gssize size) noexcept
{
  g_return_val_if_fail (TVX_IS_MEMORY (memory), nullptr);
  // Offset and size are limited to the window, so the bytes before and after it cannot be copied.
  // With a window of 100, offset 30 and size -1 copy 70 bytes.
  g_return_val_if_fail (offset >= 0 && (gsize) offset <= memory->size, nullptr);
  if (size < 0)
    size = memory->size - offset;
  g_return_val_if_fail ((gsize) size <= memory->size - offset, nullptr);
  g_return_val_if_fail (!TVX_MEMORY_FLAG_IS_SET (memory, TVX_MEMORY_FLAG_NOT_MAPPABLE), nullptr);
  TvxAllocationParams params;
  tvx_allocation_params_init (&params);
  params.align = memory->align;
  TvxMemory *copy = tvx_allocator_alloc (tvx::sysmem_allocator (), size, &params);
  if (!copy)
    return nullptr;
  // The new block's own offset is added because its window need not start at its data. An empty
  // copy skips memcpy, since an empty wrapped block may have NULL data.
  if (size > 0)
    memcpy (memory_impl (copy)->data + copy->offset, memory_impl (memory)->data + memory->offset + offset, size);
  return copy;
}

/**
 * tvx_memory_share:
 * Returns: (transfer full) (nullable): a read-only block over size bytes (-1: the
 * rest) from offset, keeping the parent alive; NULL when the memory may not be shared.
 */
TvxMemory *
tvx_memory_share (TvxMemory *memory, gssize offset, gssize size) noexcept
{
  // Unlike a copy, a share may reach outside the window, up to the limits of the block. From
  // offset 16, size 100 and maxsize 128, a share at 10 with size -1 starts at 26 with 90 bytes; at
  // -4 it starts at 12 with 104.
  g_return_val_if_fail (TVX_IS_MEMORY (memory), nullptr);
  g_return_val_if_fail (offset >= 0 || memory->offset >= (gsize) -offset, nullptr);
  if (TVX_MEMORY_IS_NO_SHARE (memory))
    return nullptr;
  gsize start = memory->offset + offset;
  g_return_val_if_fail (start <= memory->maxsize, nullptr);
  // An offset past the end of the window but within the block gives an empty share, not a negative
  // size.
  if (size < 0)
    size = MAX ((gssize) memory->size - offset, 0);
  g_return_val_if_fail ((gsize) size <= memory->maxsize - start, nullptr);

  // A share of a share hangs on the root too, so chains stay one level deep and tvx_memory_is_span
  // can compare parents directly.
  TvxMemory *root = memory->parent ? memory->parent : memory;
  guint flags = (TVX_MEMORY_FLAGS (memory) & ~(guint) TVX_MINI_OBJECT_FLAG_LOCKABLE) | TVX_MEMORY_FLAG_READONLY;
  MemoryImpl *share = memory_alloc_impl (flags);
  share->allocator = memory->allocator ? TVX_ALLOCATOR (g_object_ref (memory->allocator)) : nullptr;
  share->parent = tvx_memory_ref (root);
  tvx::memory_hold (root);
  share->data = memory_impl (memory)->data;
  share->maxsize = memory->maxsize;
  share->align = memory->align;
  // Offsets count from the common data pointer, not from the parent's window, which keeps those of
  // sibling shares comparable.
  share->offset = start;
  share->size = size;
  return share;
}

/**
 * tvx_memory_is_span:
 * @offset: (out) (optional)
 */
gboolean
tvx_memory_is_span (TvxMemory *mem1, TvxMemory *mem2, gsize *offset) noexcept
{
  g_return_val_if_fail (TVX_IS_MEMORY (mem1), FALSE);
  g_return_val_if_fail (TVX_IS_MEMORY (mem2), FALSE);
  if (!mem1->parent || mem1->parent != mem2->parent)
    return FALSE;
  if (memory_impl (mem1)->data != memory_impl (mem2)->data || mem1->offset + mem1->size != mem2->offset)
    return FALSE;
  if (offset)
    *offset = mem1->offset - mem1->parent->offset;
  return TRUE;
}

gboolean
tvx_memory_is_type (TvxMemory *memory, const gchar *mem_type) noexcept
{
  g_return_val_if_fail (TVX_IS_MEMORY (memory), FALSE);
  g_return_val_if_fail (mem_type != nullptr, FALSE);
  // A block without an allocator, or whose allocator names no type, matches nothing.
  return memory->allocator && memory->allocator->mem_type && g_str_equal (memory->allocator->mem_type, mem_type);
}

gboolean
tvx_memory_map (TvxMemory *memory, TvxMapInfo *info, TvxMapFlags flags) noexcept
{
  g_return_val_if_fail (TVX_IS_MEMORY (memory), FALSE);
  g_return_val_if_fail (info != nullptr, FALSE);
  if (TVX_MEMORY_FLAG_IS_SET (memory, TVX_MEMORY_FLAG_NOT_MAPPABLE))
    return FALSE;
  // Write access is refused while the block is not writable; read maps skip this test. When FALSE
  // is answered, info has not been filled.
  if ((flags & TVX_MAP_WRITE) && !tvx::memory_is_writable (memory))
    return FALSE;
  info->memory = tvx_memory_ref (memory);
  info->flags = flags;
  info->data = memory_impl (memory)->data + memory->offset;
  info->size = memory->size;
  // Counted from the start of the window to the end of the block: 112 for offset 16 and maxsize
  // 128.
  info->maxsize = memory->maxsize - memory->offset;
  return TRUE;
}

void
tvx_memory_unmap (TvxMemory *memory, TvxMapInfo *info) noexcept
{
  g_return_if_fail (TVX_IS_MEMORY (memory));
  // Clearing info->memory below makes a second unmap with the same info fail here instead of
  // dropping another reference.
  g_return_if_fail (info != nullptr && info->memory == memory);
  info->memory = nullptr;
  info->data = nullptr;
  // Comes last, as it may free the block if the map held the final reference.
  tvx_memory_unref (memory);
}

} // extern "C"
