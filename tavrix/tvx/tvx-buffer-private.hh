/* Internals shared by memory, buffers and metas: the private records behind
 * TvxMemory and TvxBuffer. */
#pragma once

#include "tvx-buffer.h"
#include "tvx-meta.h"
#include "tvx-buffer-pool.h"
#include "tvx-pad.h"
#include "tvx-glue.hh"

#include <atomic>
#include <mutex>
#include <vector>

TVX_DEFINE_REF_OPS (TvxMemory, tvx_memory_ref, tvx_memory_unref);
TVX_DEFINE_REF_OPS (TvxBuffer, tvx_buffer_ref, tvx_buffer_unref);

namespace tvx {

/* tvx-allocator.cpp: the system-memory allocator (transfer none), made on first use. */
TvxAllocator *sysmem_allocator () noexcept;

struct MemoryImpl : TvxMemory {
  guint8 *data = nullptr; /* start of the maxsize bytes */
  gpointer user_data = nullptr;
  GDestroyNotify notify = nullptr;
  /* how many buffers hold the block: more than one makes it read-only */
  std::atomic<int> holders{ 0 };
};

inline MemoryImpl *
memory_impl (TvxMemory *mem) noexcept
{
  return static_cast<MemoryImpl *> (mem);
}

/* A buffer takes and drops its hold on each memory it contains. */
inline void
memory_hold (TvxMemory *mem) noexcept
{
  memory_impl (mem)->holders.fetch_add (1);
}
inline void
memory_release (TvxMemory *mem) noexcept
{
  memory_impl (mem)->holders.fetch_sub (1);
}
/* Writable in place: not read-only and held by at most one buffer. */
inline bool
memory_is_writable (TvxMemory *mem) noexcept
{
  return !TVX_MEMORY_IS_READONLY (mem) && memory_impl (mem)->holders.load () <= 1;
}

struct BufferImpl : TvxBuffer {
  std::vector<TvxMemory *> memories; /* each referenced and held */
  std::vector<TvxMeta *> metas;      /* in insertion order; each g_malloc'd of info->size */
  /* the pool the buffer came from, referenced while the buffer is out */
  TvxBufferPool *pool = nullptr;
};

inline BufferImpl *
buffer_impl (TvxBuffer *buffer) noexcept
{
  return static_cast<BufferImpl *> (buffer);
}
inline const BufferImpl *
buffer_impl (const TvxBuffer *buffer) noexcept
{
  return static_cast<const BufferImpl *> (buffer);
}

/* tvx-mini-object.cpp: runs the weak notifies and qdata destroys of an
 * object that lives on as a new one (a buffer back in its pool). */
void mini_object_reset_extra (TvxMiniObject *obj) noexcept;

/* tvx-buffer-pool.cpp, for the base classes: the pool an element takes the
 * buffers of a source pad from. Chosen on the streaming thread by the first
 * allocation (again when a bigger buffer is wanted) through an allocation
 * query to the peer: its first proposal when it takes our configuration,
 * else a pool of our own. Dropped from any thread on caps changes and at
 * stop; the next allocation chooses again. */
class PoolHolder {
public:
  PoolHolder () noexcept = default;
  PoolHolder (const PoolHolder &) = delete;
  PoolHolder &operator= (const PoolHolder &) = delete;

  /* (transfer full) (nullable): a buffer of `size` bytes, from the pool when
   * one fits (a smaller one is cut to size), else newly allocated */
  TvxBuffer *alloc (TvxPad *srcpad, gsize size) noexcept;
  /* Deactivates the pool and forgets it. */
  void drop () noexcept;
  /* While flushing, a thread waiting for a pooled buffer gives up. */
  void set_flushing (bool flushing) noexcept;

private:
  std::mutex lock_;
  RefPtr<TvxBufferPool> pool_; /* under lock_ */
  gsize size_ = 0;             /* under lock_: what the pool was chosen for */
  bool chosen_ = false;        /* under lock_ (a choice may be "none") */
};

/* tvx-meta.cpp: frees every meta of a buffer being freed. */
void buffer_free_metas (TvxBuffer *buffer) noexcept;
/* tvx-meta.cpp: copies the metas of src onto dest through their transform functions. */
void buffer_copy_metas (TvxBuffer *dest, TvxBuffer *src, bool region, gsize offset, gsize size) noexcept;

} // namespace tvx
