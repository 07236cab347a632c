/* TvxAdapter: collects buffers of any size and hands the bytes back in the
 * chunks a parser or encoder wants, keeping track of timestamps and offsets. */
#pragma once

#include <tvx/tvx-buffer.h>
#include <tvx/tvx-buffer-list.h>

G_BEGIN_DECLS

#define TVX_TYPE_ADAPTER (tvx_adapter_get_type ())
TVX_API G_DECLARE_FINAL_TYPE (TvxAdapter, tvx_adapter, TVX, ADAPTER, GObject)

/* (transfer full) */
TVX_API TvxAdapter *tvx_adapter_new (void) TVX_NOEXCEPT;
/* Drops every queued byte and resets the timestamps. */
TVX_API void tvx_adapter_clear (TvxAdapter *adapter) TVX_NOEXCEPT;
/* Queues `buf` (transfer full). */
TVX_API void tvx_adapter_push (TvxAdapter *adapter, TvxBuffer *buf) TVX_NOEXCEPT;
/* Bytes queued. */
TVX_API gsize tvx_adapter_available (TvxAdapter *adapter) TVX_NOEXCEPT;
/* Bytes readable without copying (those of the first buffer). */
TVX_API gsize tvx_adapter_available_fast (TvxAdapter *adapter) TVX_NOEXCEPT;

/* (nullable) the first `size` bytes, valid until unmap or any change of the
 * adapter; NULL when fewer are queued. */
TVX_API gconstpointer tvx_adapter_map (TvxAdapter *adapter, gsize size) TVX_NOEXCEPT;
TVX_API void tvx_adapter_unmap (TvxAdapter *adapter) TVX_NOEXCEPT;
/* Copies `size` bytes at `offset` into dest; they must be queued. */
TVX_API void tvx_adapter_copy (TvxAdapter *adapter, gpointer dest, gsize offset, gsize size) TVX_NOEXCEPT;
/* (transfer full) (nullable) the same bytes as a GBytes */
TVX_API GBytes *tvx_adapter_copy_bytes (TvxAdapter *adapter, gsize offset, gsize size) TVX_NOEXCEPT;
/* Drops the first `flush` bytes. */
TVX_API void tvx_adapter_flush (TvxAdapter *adapter, gsize flush) TVX_NOEXCEPT;
/* (transfer full) (nullable) the first `nbytes` bytes, g_free them */
TVX_API gpointer tvx_adapter_take (TvxAdapter *adapter, gsize nbytes) TVX_NOEXCEPT;
/* (transfer full) (nullable) the first `nbytes` bytes as one buffer, with the
 * metadata of the first buffer they come from */
TVX_API TvxBuffer *tvx_adapter_take_buffer (TvxAdapter *adapter, gsize nbytes) TVX_NOEXCEPT;
/* The same, possibly made of several memories (never copies). */
TVX_API TvxBuffer *tvx_adapter_take_buffer_fast (TvxAdapter *adapter, gsize nbytes) TVX_NOEXCEPT;
/* (transfer full) (nullable) (element-type TvxBuffer) the buffers covering `nbytes` */
TVX_API GList *tvx_adapter_take_list (TvxAdapter *adapter, gsize nbytes) TVX_NOEXCEPT;
TVX_API TvxBufferList *tvx_adapter_take_buffer_list (TvxAdapter *adapter, gsize nbytes) TVX_NOEXCEPT;
/* As the take functions, leaving the bytes queued. */
TVX_API TvxBuffer *tvx_adapter_get_buffer (TvxAdapter *adapter, gsize nbytes) TVX_NOEXCEPT;
TVX_API TvxBuffer *tvx_adapter_get_buffer_fast (TvxAdapter *adapter, gsize nbytes) TVX_NOEXCEPT;
TVX_API GList *tvx_adapter_get_list (TvxAdapter *adapter, gsize nbytes) TVX_NOEXCEPT;

/* The last PTS / DTS / offset seen at or before the first queued byte, and in
 * `distance` (nullable) how many bytes lie between it and that byte. */
TVX_API TvxClockTime tvx_adapter_prev_pts (TvxAdapter *adapter, guint64 *distance) TVX_NOEXCEPT;
TVX_API TvxClockTime tvx_adapter_prev_dts (TvxAdapter *adapter, guint64 *distance) TVX_NOEXCEPT;
TVX_API guint64 tvx_adapter_prev_offset (TvxAdapter *adapter, guint64 *distance) TVX_NOEXCEPT;
/* The values of the last buffer pushed with the DISCONT flag (or the first). */
TVX_API TvxClockTime tvx_adapter_pts_at_discont (TvxAdapter *adapter) TVX_NOEXCEPT;
TVX_API TvxClockTime tvx_adapter_dts_at_discont (TvxAdapter *adapter) TVX_NOEXCEPT;
TVX_API guint64 tvx_adapter_offset_at_discont (TvxAdapter *adapter) TVX_NOEXCEPT;
/* Bytes taken or flushed since that buffer. */
TVX_API guint64 tvx_adapter_distance_from_discont (TvxAdapter *adapter) TVX_NOEXCEPT;

/* Offset (from `offset`, within `size` bytes) of the first 32-bit big-endian
 * word w with (w & mask) == pattern, or -1; `value` (nullable) gets w. */
TVX_API gssize tvx_adapter_masked_scan_uint32_peek (TvxAdapter *adapter, guint32 mask, guint32 pattern,
                                                    gsize offset, gsize size, guint32 *value) TVX_NOEXCEPT;
TVX_API gssize tvx_adapter_masked_scan_uint32 (TvxAdapter *adapter, guint32 mask, guint32 pattern,
                                               gsize offset, gsize size) TVX_NOEXCEPT;

G_END_DECLS
