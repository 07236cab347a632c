/* TvxMemory: a block of bytes (maxsize) of which a window (offset, size) is in
 * use, mapped for reading or writing, shared as sub-blocks or copied. */
#pragma once

#include <tvx/tvx-mini-object.h>

G_BEGIN_DECLS

typedef struct _TvxMemory TvxMemory;
typedef struct _TvxAllocator TvxAllocator;

#define TVX_TYPE_MEMORY (tvx_memory_get_type ())
#define TVX_MEMORY_CAST(mem) ((TvxMemory *) (mem))
#define TVX_IS_MEMORY(obj) (TVX_IS_MINI_OBJECT_TYPE ((obj), TVX_TYPE_MEMORY))

typedef enum {
  TVX_MEMORY_FLAG_READONLY = TVX_MINI_OBJECT_FLAG_LOCK_READONLY,
  /* sub-blocks may not be shared out of this memory: partial copies copy the bytes */
  TVX_MEMORY_FLAG_NO_SHARE = (TVX_MINI_OBJECT_FLAG_LAST << 0),
  TVX_MEMORY_FLAG_ZERO_PREFIXED = (TVX_MINI_OBJECT_FLAG_LAST << 1),
  TVX_MEMORY_FLAG_ZERO_PADDED = (TVX_MINI_OBJECT_FLAG_LAST << 2),
  TVX_MEMORY_FLAG_PHYSICALLY_CONTIGUOUS = (TVX_MINI_OBJECT_FLAG_LAST << 3),
  TVX_MEMORY_FLAG_NOT_MAPPABLE = (TVX_MINI_OBJECT_FLAG_LAST << 4),
  TVX_MEMORY_FLAG_LAST = (TVX_MINI_OBJECT_FLAG_LAST << 16)
} TvxMemoryFlags;

#define TVX_MEMORY_FLAGS(mem) TVX_MINI_OBJECT_FLAGS (mem)
#define TVX_MEMORY_FLAG_IS_SET(mem, flag) TVX_MINI_OBJECT_FLAG_IS_SET (mem, flag)
#define TVX_MEMORY_FLAG_UNSET(mem, flag) TVX_MINI_OBJECT_FLAG_UNSET (mem, flag)
#define TVX_MEMORY_IS_READONLY(mem) TVX_MEMORY_FLAG_IS_SET (mem, TVX_MEMORY_FLAG_READONLY)
#define TVX_MEMORY_IS_NO_SHARE(mem) TVX_MEMORY_FLAG_IS_SET (mem, TVX_MEMORY_FLAG_NO_SHARE)

typedef enum {
  TVX_LOCK_FLAG_READ = (1 << 0),
  TVX_LOCK_FLAG_WRITE = (1 << 1),
  TVX_LOCK_FLAG_EXCLUSIVE = (1 << 2),
  TVX_LOCK_FLAG_LAST = (1 << 8)
} TvxLockFlags;

typedef enum {
  TVX_MAP_READ = TVX_LOCK_FLAG_READ,
  TVX_MAP_WRITE = TVX_LOCK_FLAG_WRITE,
  TVX_MAP_FLAG_LAST = (1 << 16)
} TvxMapFlags;

#define TVX_MAP_READWRITE ((TvxMapFlags) (TVX_MAP_READ | TVX_MAP_WRITE))

/* The public fields are read-only; change them through the functions below. */
struct _TvxMemory {
  TvxMiniObject mini_object;

  TvxAllocator *allocator; /* the allocator that made the block, or NULL */
  TvxMemory *parent;       /* the memory a shared sub-block keeps alive, or NULL */
  gsize maxsize;
  gsize align; /* alignment mask: data & align == 0 */
  gsize offset;
  gsize size;
};

/* Filled by a map, handed back to the unmap. */
typedef struct {
  TvxMemory *memory;
  TvxMapFlags flags;
  guint8 *data;
  gsize size;
  gsize maxsize;
  gpointer user_data[4];
  gpointer _tvx_reserved[4];
} TvxMapInfo;

#define TVX_MAP_INFO_INIT { NULL, (TvxMapFlags) 0, NULL, 0, 0, { NULL, NULL, NULL, NULL }, { NULL, NULL, NULL, NULL } }

TVX_API GType tvx_memory_get_type (void);

/* (transfer full) size bytes of system memory from the default allocator. */
TVX_API TvxMemory *tvx_memory_new (gsize size) TVX_NOEXCEPT;
/* (transfer full) wraps data (maxsize bytes, offset..offset+size in use); notify
 * (nullable) is called with user_data when the block is freed. */
TVX_API TvxMemory *tvx_memory_new_wrapped (TvxMemoryFlags flags, gpointer data, gsize maxsize, gsize offset,
                                           gsize size, gpointer user_data, GDestroyNotify notify) TVX_NOEXCEPT;

TVX_API TvxMemory *tvx_memory_ref (TvxMemory *memory) TVX_NOEXCEPT;
TVX_API void tvx_memory_unref (TvxMemory *memory) TVX_NOEXCEPT;

/* Returns the size; offset and maxsize (nullable) receive the window's offset and the block size. */
TVX_API gsize tvx_memory_get_sizes (TvxMemory *memory, gsize *offset, gsize *maxsize) TVX_NOEXCEPT;
/* Moves the window: offset may be negative (into the prefix); offset + size must fit maxsize. */
TVX_API void tvx_memory_resize (TvxMemory *memory, gssize offset, gsize size) TVX_NOEXCEPT;

/* (transfer full) a new block holding a copy of size bytes (-1: the rest) from offset. */
TVX_API TvxMemory *tvx_memory_copy (TvxMemory *memory, gssize offset, gssize size) TVX_NOEXCEPT;
/* (transfer full) (nullable) a read-only sub-block sharing the bytes; NULL for NO_SHARE memory. */
TVX_API TvxMemory *tvx_memory_share (TvxMemory *memory, gssize offset, gssize size) TVX_NOEXCEPT;
/* TRUE when mem2 directly follows mem1 in one parent block; offset receives mem1's offset in it. */
TVX_API gboolean tvx_memory_is_span (TvxMemory *mem1, TvxMemory *mem2, gsize *offset) TVX_NOEXCEPT;
/* TRUE when the allocator of the memory has this memory type ("SystemMemory"). */
TVX_API gboolean tvx_memory_is_type (TvxMemory *memory, const gchar *mem_type) TVX_NOEXCEPT;

/* A write map fails on read-only memory and on memory held by more than one buffer.
 * The memory stays alive until the unmap. */
TVX_API gboolean tvx_memory_map (TvxMemory *memory, TvxMapInfo *info, TvxMapFlags flags) TVX_NOEXCEPT;
TVX_API void tvx_memory_unmap (TvxMemory *memory, TvxMapInfo *info) TVX_NOEXCEPT;

G_DEFINE_AUTOPTR_CLEANUP_FUNC (TvxMemory, tvx_memory_unref)

G_END_DECLS
