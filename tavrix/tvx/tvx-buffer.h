/* TvxBuffer: timestamps, flags, a sequence of memory blocks and metas; the unit
 * of data that flows between pads. */
#pragma once

#include <tvx/tvx-mini-object.h>
#include <tvx/tvx-memory.h>
#include <tvx/tvx-allocator.h>

G_BEGIN_DECLS

typedef struct _TvxBuffer TvxBuffer;

#define TVX_TYPE_BUFFER (tvx_buffer_get_type ())
#define TVX_TYPE_BUFFER_FLAGS (tvx_buffer_flags_get_type ())
#define TVX_TYPE_BUFFER_COPY_FLAGS (tvx_buffer_copy_flags_get_type ())
#define TVX_BUFFER(obj) ((TvxBuffer *) (obj))
#define TVX_BUFFER_CAST(obj) ((TvxBuffer *) (obj))
#define TVX_IS_BUFFER(obj) (TVX_IS_MINI_OBJECT_TYPE ((obj), TVX_TYPE_BUFFER))

#define TVX_BUFFER_OFFSET_NONE ((guint64) -1)

/* Public fields: read and write them directly on a writable buffer. */
struct _TvxBuffer {
  TvxMiniObject mini_object;

  TvxClockTime pts;
  TvxClockTime dts;
  TvxClockTime duration;
  guint64 offset;
  guint64 offset_end;

  gpointer _tvx_reserved[4];
};

#define TVX_BUFFER_PTS(buf) (TVX_BUFFER_CAST (buf)->pts)
#define TVX_BUFFER_DTS(buf) (TVX_BUFFER_CAST (buf)->dts)
#define TVX_BUFFER_DTS_OR_PTS(buf) (TVX_BUFFER_DTS_IS_VALID (buf) ? TVX_BUFFER_DTS (buf) : TVX_BUFFER_PTS (buf))
#define TVX_BUFFER_DURATION(buf) (TVX_BUFFER_CAST (buf)->duration)
#define TVX_BUFFER_OFFSET(buf) (TVX_BUFFER_CAST (buf)->offset)
#define TVX_BUFFER_OFFSET_END(buf) (TVX_BUFFER_CAST (buf)->offset_end)
#define TVX_BUFFER_PTS_IS_VALID(buf) (TVX_CLOCK_TIME_IS_VALID (TVX_BUFFER_PTS (buf)))
#define TVX_BUFFER_DTS_IS_VALID(buf) (TVX_CLOCK_TIME_IS_VALID (TVX_BUFFER_DTS (buf)))
#define TVX_BUFFER_DURATION_IS_VALID(buf) (TVX_CLOCK_TIME_IS_VALID (TVX_BUFFER_DURATION (buf)))
#define TVX_BUFFER_OFFSET_IS_VALID(buf) (TVX_BUFFER_OFFSET (buf) != TVX_BUFFER_OFFSET_NONE)
#define TVX_BUFFER_OFFSET_END_IS_VALID(buf) (TVX_BUFFER_OFFSET_END (buf) != TVX_BUFFER_OFFSET_NONE)
#define TVX_BUFFER_IS_DISCONT(buf) (TVX_BUFFER_FLAG_IS_SET (buf, TVX_BUFFER_FLAG_DISCONT))

typedef enum {
  TVX_BUFFER_FLAG_LIVE = (TVX_MINI_OBJECT_FLAG_LAST << 0),
  TVX_BUFFER_FLAG_DECODE_ONLY = (TVX_MINI_OBJECT_FLAG_LAST << 1),
  TVX_BUFFER_FLAG_DISCONT = (TVX_MINI_OBJECT_FLAG_LAST << 2),
  TVX_BUFFER_FLAG_RESYNC = (TVX_MINI_OBJECT_FLAG_LAST << 3),
  TVX_BUFFER_FLAG_CORRUPTED = (TVX_MINI_OBJECT_FLAG_LAST << 4),
  TVX_BUFFER_FLAG_MARKER = (TVX_MINI_OBJECT_FLAG_LAST << 5),
  TVX_BUFFER_FLAG_HEADER = (TVX_MINI_OBJECT_FLAG_LAST << 6),
  TVX_BUFFER_FLAG_GAP = (TVX_MINI_OBJECT_FLAG_LAST << 7),
  TVX_BUFFER_FLAG_DROPPABLE = (TVX_MINI_OBJECT_FLAG_LAST << 8),
  TVX_BUFFER_FLAG_DELTA_UNIT = (TVX_MINI_OBJECT_FLAG_LAST << 9),
  /* set whenever the memory blocks of the buffer change */
  TVX_BUFFER_FLAG_TAG_MEMORY = (TVX_MINI_OBJECT_FLAG_LAST << 10),
  TVX_BUFFER_FLAG_SYNC_AFTER = (TVX_MINI_OBJECT_FLAG_LAST << 11),
  TVX_BUFFER_FLAG_NON_DROPPABLE = (TVX_MINI_OBJECT_FLAG_LAST << 12),
  TVX_BUFFER_FLAG_LAST = (TVX_MINI_OBJECT_FLAG_LAST << 16)
} TvxBufferFlags;

#define TVX_BUFFER_FLAGS(buf) TVX_MINI_OBJECT_FLAGS (buf)
#define TVX_BUFFER_FLAG_IS_SET(buf, flag) TVX_MINI_OBJECT_FLAG_IS_SET (buf, flag)
#define TVX_BUFFER_FLAG_SET(buf, flag) TVX_MINI_OBJECT_FLAG_SET (buf, flag)
#define TVX_BUFFER_FLAG_UNSET(buf, flag) TVX_MINI_OBJECT_FLAG_UNSET (buf, flag)

typedef enum {
  TVX_BUFFER_COPY_NONE = 0,
  TVX_BUFFER_COPY_FLAGS = (1 << 0),
  TVX_BUFFER_COPY_TIMESTAMPS = (1 << 1),
  TVX_BUFFER_COPY_META = (1 << 2),
  /* memory blocks are shared (referenced or shared as sub-blocks) unless DEEP */
  TVX_BUFFER_COPY_MEMORY = (1 << 3),
  /* the copied blocks are merged into one */
  TVX_BUFFER_COPY_MERGE = (1 << 4),
  /* the bytes are copied into new blocks */
  TVX_BUFFER_COPY_DEEP = (1 << 5)
} TvxBufferCopyFlags;

#define TVX_BUFFER_COPY_METADATA \
  ((TvxBufferCopyFlags) (TVX_BUFFER_COPY_FLAGS | TVX_BUFFER_COPY_TIMESTAMPS | TVX_BUFFER_COPY_META))
#define TVX_BUFFER_COPY_ALL ((TvxBufferCopyFlags) (TVX_BUFFER_COPY_METADATA | TVX_BUFFER_COPY_MEMORY))

TVX_API GType tvx_buffer_get_type (void);
TVX_API GType tvx_buffer_flags_get_type (void);
TVX_API GType tvx_buffer_copy_flags_get_type (void);

/* Constructors: (transfer full). Timestamps and offsets start as none. */
TVX_API TvxBuffer *tvx_buffer_new (void) TVX_NOEXCEPT;
/* allocator and params (nullable): system memory; NULL when the memory cannot be had. */
TVX_API TvxBuffer *tvx_buffer_new_allocate (TvxAllocator *allocator, gsize size,
                                            TvxAllocationParams *params) TVX_NOEXCEPT;
/* data (transfer full): g_malloc'd, g_free'd with the buffer. */
TVX_API TvxBuffer *tvx_buffer_new_wrapped (gpointer data, gsize size) TVX_NOEXCEPT;
/* notify (nullable) receives user_data when the last block over data is freed. */
TVX_API TvxBuffer *tvx_buffer_new_wrapped_full (TvxMemoryFlags flags, gpointer data, gsize maxsize, gsize offset,
                                                gsize size, gpointer user_data, GDestroyNotify notify) TVX_NOEXCEPT;
/* Copies size bytes of data. */
TVX_API TvxBuffer *tvx_buffer_new_memdup (gconstpointer data, gsize size) TVX_NOEXCEPT;

TVX_API TvxBuffer *tvx_buffer_ref (TvxBuffer *buffer) TVX_NOEXCEPT;
TVX_API void tvx_buffer_unref (TvxBuffer *buffer) TVX_NOEXCEPT;
/* *obuf is unreffed and replaced by a new reference on nbuf (nullable); TRUE when it changed. */
TVX_API gboolean tvx_buffer_replace (TvxBuffer **obuf, TvxBuffer *nbuf) TVX_NOEXCEPT;
/* As replace, taking nbuf's reference. */
TVX_API gboolean tvx_buffer_take (TvxBuffer **obuf, TvxBuffer *nbuf) TVX_NOEXCEPT;
#define tvx_buffer_is_writable(buf) tvx_mini_object_is_writable (TVX_MINI_OBJECT_CAST (buf))
#define tvx_buffer_make_writable(buf) TVX_BUFFER_CAST (tvx_mini_object_make_writable (TVX_MINI_OBJECT_CAST (buf)))

TVX_API TvxBufferFlags tvx_buffer_get_flags (TvxBuffer *buffer) TVX_NOEXCEPT;
TVX_API gboolean tvx_buffer_has_flags (TvxBuffer *buffer, TvxBufferFlags flags) TVX_NOEXCEPT;
TVX_API gboolean tvx_buffer_set_flags (TvxBuffer *buffer, TvxBufferFlags flags) TVX_NOEXCEPT;
TVX_API gboolean tvx_buffer_unset_flags (TvxBuffer *buffer, TvxBufferFlags flags) TVX_NOEXCEPT;

/* Copies: (transfer full). copy shares the memory blocks (copy-on-write), copy_deep
 * copies the bytes; both keep timestamps, flags and metas. */
TVX_API TvxBuffer *tvx_buffer_copy (const TvxBuffer *buffer) TVX_NOEXCEPT;
TVX_API TvxBuffer *tvx_buffer_copy_deep (const TvxBuffer *buffer) TVX_NOEXCEPT;
/* Copies what flags name from size bytes (-1: the rest) at offset of src onto the
 * writable dest, appending memory. Timestamps: pts, dts and offset only when the
 * region starts at 0, duration and offset_end only when it covers the whole buffer. */
TVX_API gboolean tvx_buffer_copy_into (TvxBuffer *dest, TvxBuffer *src, TvxBufferCopyFlags flags, gsize offset,
                                       gsize size) TVX_NOEXCEPT;
/* (transfer full) a new buffer from a region, as copy_into. */
TVX_API TvxBuffer *tvx_buffer_copy_region (TvxBuffer *parent, TvxBufferCopyFlags flags, gsize offset,
                                           gsize size) TVX_NOEXCEPT;
/* (transfer full) buf1 (made writable) followed by the memory of buf2; both (transfer full). */
TVX_API TvxBuffer *tvx_buffer_append (TvxBuffer *buf1, TvxBuffer *buf2) TVX_NOEXCEPT;

/* Memory blocks. Changing them needs a writable buffer. */
TVX_API guint tvx_buffer_n_memory (TvxBuffer *buffer) TVX_NOEXCEPT;
/* (transfer none) */
TVX_API TvxMemory *tvx_buffer_peek_memory (TvxBuffer *buffer, guint idx) TVX_NOEXCEPT;
/* (transfer full) */
TVX_API TvxMemory *tvx_buffer_get_memory (TvxBuffer *buffer, guint idx) TVX_NOEXCEPT;
/* (transfer full) (nullable) one block with all the bytes (a reference when there is one block) */
TVX_API TvxMemory *tvx_buffer_get_all_memory (TvxBuffer *buffer) TVX_NOEXCEPT;
/* mem (transfer full); idx -1 appends */
TVX_API void tvx_buffer_insert_memory (TvxBuffer *buffer, gint idx, TvxMemory *mem) TVX_NOEXCEPT;
#define tvx_buffer_append_memory(b, m) tvx_buffer_insert_memory ((b), -1, (m))
#define tvx_buffer_prepend_memory(b, m) tvx_buffer_insert_memory ((b), 0, (m))
/* mem (transfer full) */
TVX_API void tvx_buffer_replace_memory (TvxBuffer *buffer, guint idx, TvxMemory *mem) TVX_NOEXCEPT;
TVX_API void tvx_buffer_replace_all_memory (TvxBuffer *buffer, TvxMemory *mem) TVX_NOEXCEPT;
TVX_API void tvx_buffer_remove_memory (TvxBuffer *buffer, guint idx) TVX_NOEXCEPT;
TVX_API void tvx_buffer_remove_all_memory (TvxBuffer *buffer) TVX_NOEXCEPT;

/* Bytes. */
TVX_API gsize tvx_buffer_get_size (TvxBuffer *buffer) TVX_NOEXCEPT;
/* Returns the size; offset (of the first block's window) and maxsize (nullable). */
TVX_API gsize tvx_buffer_get_sizes (TvxBuffer *buffer, gsize *offset, gsize *maxsize) TVX_NOEXCEPT;
/* offset may be negative (into the first block's prefix); size -1 keeps the end. */
TVX_API void tvx_buffer_resize (TvxBuffer *buffer, gssize offset, gssize size) TVX_NOEXCEPT;
TVX_API void tvx_buffer_set_size (TvxBuffer *buffer, gssize size) TVX_NOEXCEPT;
/* Maps all the bytes as one block (merging several). A write map needs a writable
 * buffer and first copies blocks other buffers share. An empty buffer maps as NULL, 0. */
TVX_API gboolean tvx_buffer_map (TvxBuffer *buffer, TvxMapInfo *info, TvxMapFlags flags) TVX_NOEXCEPT;
TVX_API void tvx_buffer_unmap (TvxBuffer *buffer, TvxMapInfo *info) TVX_NOEXCEPT;
/* Return how many bytes were copied (fewer at the end of the buffer). fill needs a writable buffer. */
TVX_API gsize tvx_buffer_fill (TvxBuffer *buffer, gsize offset, gconstpointer src, gsize size) TVX_NOEXCEPT;
TVX_API gsize tvx_buffer_extract (TvxBuffer *buffer, gsize offset, gpointer dest, gsize size) TVX_NOEXCEPT;
/* dest (out) (transfer full): g_malloc'd copy of size bytes (-1: the rest) at offset */
TVX_API void tvx_buffer_extract_dup (TvxBuffer *buffer, gsize offset, gsize size, gpointer *dest,
                                     gsize *dest_size) TVX_NOEXCEPT;
TVX_API gsize tvx_buffer_memset (TvxBuffer *buffer, gsize offset, guint8 val, gsize size) TVX_NOEXCEPT;
/* Compares size bytes at offset with mem as memcmp does; a buffer too short compares less. */
TVX_API gint tvx_buffer_memcmp (TvxBuffer *buffer, gsize offset, gconstpointer mem, gsize size) TVX_NOEXCEPT;

G_DEFINE_AUTOPTR_CLEANUP_FUNC (TvxBuffer, tvx_buffer_unref)

G_END_DECLS
