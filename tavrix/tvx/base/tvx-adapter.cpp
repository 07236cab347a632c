/* TvxAdapter: a queue of buffers read as one byte stream. `skip` bytes of the
 * first buffer are already consumed. Mapping more than the first buffer holds
 * copies into a scratch area owned by the adapter. Not thread-safe: the owner
 * serialises calls (usually its streaming thread). */
#include "tvx-adapter.h"

#include <tvx/tvx-glue.hh>
#include "../tvx-buffer-private.hh"

#include <cstring>
#include <deque>
#include <vector>

// Joins queued buffers into one byte stream and hands it out again in the sizes a caller asks for.
// Pushing appends to a deque, and reads start `skip` bytes into its front buffer; the get, copy,
// map and scan calls leave the queued bytes in place. The flush and take calls end in
// flush_locked, which drops finished buffers and moves the timestamp and distance records along. A
// take therefore builds its result first and flushes the same number of bytes after. One queued
// buffer at most is mapped at a time, and a new map, a flush or a clear ends that mapping.
struct _TvxAdapter {
  GObject parent;
};

struct TvxAdapterPrivate {
  std::deque<tvx::RefPtr<TvxBuffer>> buffers;
  // Summed at push while the buffers' own sizes are read again on each access, so a queued buffer
  // must keep its length.
  gsize size = 0; /* bytes queued, skip excluded */
  // Applies to the front buffer alone and returns to 0 when that one is popped. Buffers of 100 and
  // 50 bytes with skip 20 leave size at 130.
  gsize skip = 0;
  // Holds the bytes of a map that spans buffers; the next such map overwrites it and may move it.
  std::vector<guint8> scratch;
  bool mapped_buffer = false;
  TvxMapInfo map_info{};
  // Borrowed from the queue and non-null only while mapped, so it must be unmapped before its
  // buffer is popped.
  TvxBuffer *map_buffer = nullptr;

  TvxClockTime pts = TVX_CLOCK_TIME_NONE, dts = TVX_CLOCK_TIME_NONE;
  guint64 offset = TVX_BUFFER_OFFSET_NONE;
  // One distance per value, because a buffer may carry a PTS but no DTS, and then only the PTS
  // count starts over.
  guint64 pts_distance = 0, dts_distance = 0, offset_distance = 0;
  TvxClockTime pts_at_discont = TVX_CLOCK_TIME_NONE, dts_at_discont = TVX_CLOCK_TIME_NONE;
  guint64 offset_at_discont = TVX_BUFFER_OFFSET_NONE;
  guint64 distance_from_discont = 0;
};

G_DEFINE_TYPE_WITH_PRIVATE (TvxAdapter, tvx_adapter, G_TYPE_OBJECT)

namespace {

TvxAdapterPrivate *
priv_of (TvxAdapter *self) noexcept
{
  return static_cast<TvxAdapterPrivate *> (tvx_adapter_get_instance_private (self));
}

// Does nothing when no buffer is mapped, so callers need not check. It leaves scratch alone and
// takes no lock, despite the suffix.
void
unmap_locked (TvxAdapterPrivate *priv) noexcept
{
  if (priv->map_buffer) {
    tvx_buffer_unmap (priv->map_buffer, &priv->map_info);
    priv->map_buffer = nullptr;
  }
}

/* A new head buffer: its timestamps become the previous ones. */
void
update_timestamps (TvxAdapterPrivate *priv, TvxBuffer *buf) noexcept
{
  // An invalid value leaves the older one in force with its distance still growing: a PTS met 300
  // bytes ago stays the reference until a head buffer brings its own.
  if (TVX_BUFFER_PTS_IS_VALID (buf)) {
    priv->pts = TVX_BUFFER_PTS (buf);
    priv->pts_distance = 0;
  }
  if (TVX_BUFFER_DTS_IS_VALID (buf)) {
    priv->dts = TVX_BUFFER_DTS (buf);
    priv->dts_distance = 0;
  }
  if (TVX_BUFFER_OFFSET_IS_VALID (buf)) {
    priv->offset = TVX_BUFFER_OFFSET (buf);
    priv->offset_distance = 0;
  }
}

void
copy_into (TvxAdapterPrivate *priv, guint8 *dest, gsize offset, gsize size) noexcept
{
  // From here on offset counts from the start of the front buffer. With skip 10 and two buffers of
  // 100 bytes, offset 95 becomes 105, which is byte 5 of the second.
  offset += priv->skip;
  for (const auto &b : priv->buffers) {
    if (size == 0)
      break;
    gsize bsize = tvx_buffer_get_size (b.get ());
    if (offset >= bsize) {
      offset -= bsize;
      continue;
    }
    gsize n = MIN (bsize - offset, size);
    tvx_buffer_extract (b.get (), offset, dest, n);
    dest += n;
    size -= n;
    // Once the first piece is copied, the following buffers are read from their first byte.
    offset = 0;
  }
}

void
add_distance (TvxAdapterPrivate *priv, gsize n) noexcept
{
  priv->pts_distance += n;
  priv->dts_distance += n;
  priv->offset_distance += n;
}

// Consumes `flush` bytes, at most priv->size, or the subtraction would wrap; the callers make sure
// of that. Take buffers of 100 and 50 bytes, skip 20 and a flush of 90: the first gives its last
// 80 bytes and is popped, and skip becomes 10 in the second. pts_distance is then 10 if the second
// buffer has a PTS, else 110, counted from the first one's PTS.
void
flush_locked (TvxAdapterPrivate *priv, gsize flush) noexcept
{
  // Must come before any pop, while the queue still holds its reference to the mapped buffer.
  unmap_locked (priv);
  priv->size -= flush;
  priv->distance_from_discont += flush;
  while (flush > 0 && !priv->buffers.empty ()) {
    TvxBuffer *head = priv->buffers.front ().get ();
    gsize avail = tvx_buffer_get_size (head) - priv->skip;
    if (flush < avail) {
      priv->skip += flush;
      add_distance (priv, flush);
      break;
    }
    // Added before the new head is looked at: a valid timestamp there resets the distance, and
    // adding afterwards would count the old buffer's bytes against it.
    add_distance (priv, avail);
    flush -= avail;
    priv->skip = 0;
    priv->buffers.pop_front ();
    /* the new head's own timestamps, where it has them, count from its start */
    if (!priv->buffers.empty ())
      update_timestamps (priv, priv->buffers.front ().get ());
  }
}

/* (transfer full) a buffer of `nbytes` from the head, copying only when they
 * span several buffers (or always, with `fast` false and a span). */
TvxBuffer *
get_buffer (TvxAdapterPrivate *priv, gsize nbytes, bool fast) noexcept
{
  // Besides refusing the request, this ensures that the queue is not empty when front() is called.
  if (nbytes == 0 || nbytes > priv->size)
    return nullptr;
  TvxBuffer *head = priv->buffers.front ().get ();
  gsize hsize = tvx_buffer_get_size (head) - priv->skip;
  if (hsize >= nbytes) {
    // An exact fit returns the queued buffer itself with one more reference, so the caller may
    // share it with the adapter.
    if (priv->skip == 0 && hsize == nbytes)
      return tvx_buffer_ref (head);
    return tvx_buffer_copy_region (head, TVX_BUFFER_COPY_ALL, priv->skip, nbytes);
  }
  TvxBuffer *out;
  if (fast) {
    out = tvx_buffer_copy_region (head, TVX_BUFFER_COPY_ALL, priv->skip, hsize);
    gsize left = nbytes - hsize;
    // Starts at 1 because the head is already in `out`; skip does not apply to the later buffers.
    for (size_t i = 1; left > 0 && i < priv->buffers.size (); i++) {
      TvxBuffer *b = priv->buffers[i].get ();
      gsize n = MIN (tvx_buffer_get_size (b), left);
      // Only the memory is taken from later buffers, so the result keeps the metadata of the head.
      out = tvx_buffer_append (out, tvx_buffer_copy_region (b, TVX_BUFFER_COPY_MEMORY, 0, n));
      left -= n;
    }
    return out;
  }
  out = tvx_buffer_new_allocate (nullptr, nbytes, nullptr);
  // Copies metadata only, hence the zero range; the bytes are filled in by copy_into below.
  tvx_buffer_copy_into (out, head, TVX_BUFFER_COPY_METADATA, 0, 0);
  TvxMapInfo info;
  if (tvx_buffer_map (out, &info, TVX_MAP_WRITE)) {
    copy_into (priv, static_cast<guint8 *> (info.data), 0, nbytes);
    tvx_buffer_unmap (out, &info);
  }
  return out;
}

/* Head buffers covering `nbytes`, the first and last cut to fit. */
std::vector<TvxBuffer *>
get_list (TvxAdapterPrivate *priv, gsize nbytes) noexcept
{
  std::vector<TvxBuffer *> out;
  if (nbytes == 0 || nbytes > priv->size)
    return out;
  // A local copy, so that walking the list changes nothing in the adapter; the take functions
  // flush separately.
  gsize skip = priv->skip;
  for (const auto &b : priv->buffers) {
    if (nbytes == 0)
      break;
    gsize avail = tvx_buffer_get_size (b.get ()) - skip;
    gsize n = MIN (avail, nbytes);
    // Whole buffers are shared by reference and only cut ones become regions. With 100 and 50
    // bytes queued, skip 20 and nbytes 130, the first gives a region of 80 and the second is
    // passed on as it is.
    if (skip == 0 && n == avail)
      out.push_back (tvx_buffer_ref (b.get ()));
    else
      out.push_back (tvx_buffer_copy_region (b.get (), TVX_BUFFER_COPY_ALL, skip, n));
    nbytes -= n;
    skip = 0;
  }
  return out;
}

} // namespace

static void
tvx_adapter_init (TvxAdapter *self)
{
  // GObject hands out zero-filled memory without running C++ constructors, so the deque, the
  // vector and the NONE defaults need this placement new.
  new (priv_of (self)) TvxAdapterPrivate ();
}

static void
tvx_adapter_finalize (GObject *object) noexcept
{
  TvxAdapterPrivate *priv = priv_of (TVX_ADAPTER (object));
  unmap_locked (priv);
  // The counterpart of the placement new: GObject frees the memory but runs no destructor, and the
  // queued references would leak. The unmap goes first, as it needs the buffer alive.
  priv->~TvxAdapterPrivate ();
  G_OBJECT_CLASS (tvx_adapter_parent_class)->finalize (object);
}

static void
tvx_adapter_class_init (TvxAdapterClass *klass)
{
  G_OBJECT_CLASS (klass)->finalize = tvx_adapter_finalize;
}

TvxAdapter *
tvx_adapter_new (void) noexcept
{
  return TVX_ADAPTER (g_object_new (TVX_TYPE_ADAPTER, nullptr));
}

void
tvx_adapter_clear (TvxAdapter *adapter) noexcept
{
  g_return_if_fail (TVX_IS_ADAPTER (adapter));
  TvxAdapterPrivate *priv = priv_of (adapter);
  unmap_locked (priv);
  priv->buffers.clear ();
  priv->size = priv->skip = 0;
  priv->pts = priv->dts = TVX_CLOCK_TIME_NONE;
  priv->offset = TVX_BUFFER_OFFSET_NONE;
  priv->pts_distance = priv->dts_distance = priv->offset_distance = 0;
  // With these at NONE and the distance at 0, the next push counts as the first buffer again.
  priv->pts_at_discont = priv->dts_at_discont = TVX_CLOCK_TIME_NONE;
  priv->offset_at_discont = TVX_BUFFER_OFFSET_NONE;
  priv->distance_from_discont = 0;
}

/**
 * tvx_adapter_push:
 * @buf: (transfer full)
 */
void
tvx_adapter_push (TvxAdapter *adapter, TvxBuffer *buf) noexcept
{
  g_return_if_fail (TVX_IS_ADAPTER (adapter));
  g_return_if_fail (buf != nullptr);
  TvxAdapterPrivate *priv = priv_of (adapter);
  // The reference moves into the queue at the end, so the raw `buf` stays usable until then.
  auto owned = tvx::take_ref (buf);
  gsize size = tvx_buffer_get_size (buf);
  // Only in an empty queue is the new buffer also the head. Otherwise flush_locked applies its
  // timestamps when it gets to the front.
  if (priv->buffers.empty ()) {
    update_timestamps (priv, buf);
    /* the first buffer counts as a discontinuity */
    if (priv->size == 0 && priv->pts_at_discont == TVX_CLOCK_TIME_NONE &&
        priv->dts_at_discont == TVX_CLOCK_TIME_NONE &&
        priv->offset_at_discont == TVX_BUFFER_OFFSET_NONE && priv->distance_from_discont == 0) {
      // Skipped once bytes have been flushed, as the distance is then above 0. If the first buffer
      // carries none of the three values, a later push into an empty queue can still get here.
      priv->pts_at_discont = TVX_BUFFER_PTS (buf);
      priv->dts_at_discont = TVX_BUFFER_DTS (buf);
      priv->offset_at_discont = TVX_BUFFER_OFFSET (buf);
    }
  }
  // Recorded at push time, even while older bytes are still queued ahead of this buffer.
  if (TVX_BUFFER_IS_DISCONT (buf)) {
    priv->pts_at_discont = TVX_BUFFER_PTS (buf);
    priv->dts_at_discont = TVX_BUFFER_DTS (buf);
    priv->offset_at_discont = TVX_BUFFER_OFFSET (buf);
    priv->distance_from_discont = 0;
  }
  priv->size += size;
  priv->buffers.push_back (std::move (owned));
}

gsize
tvx_adapter_available (TvxAdapter *adapter) noexcept
{
  g_return_val_if_fail (TVX_IS_ADAPTER (adapter), 0);
  return priv_of (adapter)->size;
}

gsize
tvx_adapter_available_fast (TvxAdapter *adapter) noexcept
{
  g_return_val_if_fail (TVX_IS_ADAPTER (adapter), 0);
  TvxAdapterPrivate *priv = priv_of (adapter);
  // Finds the first buffer with unread bytes, passing over empty ones. The address comparison
  // picks out the head, the only one from which skip is taken off.
  for (const auto &b : priv->buffers) {
    gsize s = tvx_buffer_get_size (b.get ());
    if (&b == &priv->buffers.front ())
      s -= priv->skip;
    if (s > 0)
      return s;
  }
  return 0;
}

gconstpointer
tvx_adapter_map (TvxAdapter *adapter, gsize size) noexcept
{
  g_return_val_if_fail (TVX_IS_ADAPTER (adapter), nullptr);
  g_return_val_if_fail (size > 0, nullptr);
  TvxAdapterPrivate *priv = priv_of (adapter);
  // There is a single map_info, so the earlier mapping has to end before it is reused. This
  // happens even when the call then returns null.
  unmap_locked (priv);
  if (size > priv->size)
    return nullptr;
  TvxBuffer *head = priv->buffers.front ().get ();
  // Exactly the remaining bytes still count as one buffer: a head of 100 with skip 20 serves maps
  // up to 80 directly, and 81 goes through scratch.
  if (tvx_buffer_get_size (head) - priv->skip >= size) {
    if (!tvx_buffer_map (head, &priv->map_info, TVX_MAP_READ))
      return nullptr;
    priv->map_buffer = head;
    // The whole buffer is mapped, so the consumed bytes have to be stepped over.
    return static_cast<const guint8 *> (priv->map_info.data) + priv->skip;
  }
  // No buffer is mapped on this path, so an unmap has nothing to release; the pointer holds until
  // scratch is next filled.
  priv->scratch.resize (size);
  copy_into (priv, priv->scratch.data (), 0, size);
  return priv->scratch.data ();
}

void
tvx_adapter_unmap (TvxAdapter *adapter) noexcept
{
  g_return_if_fail (TVX_IS_ADAPTER (adapter));
  unmap_locked (priv_of (adapter));
}

/**
 * tvx_adapter_copy:
 * @dest: (out caller-allocates) (array length=size) (element-type guint8)
 */
void
tvx_adapter_copy (TvxAdapter *adapter, gpointer dest, gsize offset, gsize size) noexcept
{
  g_return_if_fail (TVX_IS_ADAPTER (adapter));
  TvxAdapterPrivate *priv = priv_of (adapter);
  g_return_if_fail (offset + size <= priv->size);
  g_return_if_fail (size == 0 || dest != nullptr);
  copy_into (priv, static_cast<guint8 *> (dest), offset, size);
}

/**
 * tvx_adapter_copy_bytes:
 * Returns: (transfer full)
 */
GBytes *
tvx_adapter_copy_bytes (TvxAdapter *adapter, gsize offset, gsize size) noexcept
{
  g_return_val_if_fail (TVX_IS_ADAPTER (adapter), nullptr);
  TvxAdapterPrivate *priv = priv_of (adapter);
  g_return_val_if_fail (offset + size <= priv->size, nullptr);
  // g_malloc (0) returns NULL, so an empty request still allocates one byte, while the GBytes gets
  // the real size 0.
  auto *data = static_cast<guint8 *> (g_malloc (size ? size : 1));
  copy_into (priv, data, offset, size);
  // The GBytes takes over the block and frees it with g_free, which is why it comes from g_malloc.
  return g_bytes_new_take (data, size);
}

void
tvx_adapter_flush (TvxAdapter *adapter, gsize flush) noexcept
{
  g_return_if_fail (TVX_IS_ADAPTER (adapter));
  TvxAdapterPrivate *priv = priv_of (adapter);
  g_return_if_fail (flush <= priv->size);
  if (flush)
    flush_locked (priv, flush);
}

gpointer
tvx_adapter_take (TvxAdapter *adapter, gsize nbytes) noexcept
{
  g_return_val_if_fail (TVX_IS_ADAPTER (adapter), nullptr);
  g_return_val_if_fail (nbytes > 0, nullptr);
  TvxAdapterPrivate *priv = priv_of (adapter);
  if (nbytes > priv->size)
    return nullptr;
  auto *data = static_cast<guint8 *> (g_malloc (nbytes));
  // The copy has to precede the flush, which drops the buffers it reads from.
  copy_into (priv, data, 0, nbytes);
  flush_locked (priv, nbytes);
  return data;
}

/**
 * tvx_adapter_get_buffer:
 * Returns: (transfer full) (nullable)
 */
TvxBuffer *
tvx_adapter_get_buffer (TvxAdapter *adapter, gsize nbytes) noexcept
{
  g_return_val_if_fail (TVX_IS_ADAPTER (adapter), nullptr);
  return get_buffer (priv_of (adapter), nbytes, false);
}

/**
 * tvx_adapter_get_buffer_fast:
 * Returns: (transfer full) (nullable)
 */
TvxBuffer *
tvx_adapter_get_buffer_fast (TvxAdapter *adapter, gsize nbytes) noexcept
{
  g_return_val_if_fail (TVX_IS_ADAPTER (adapter), nullptr);
  return get_buffer (priv_of (adapter), nbytes, true);
}

/**
 * tvx_adapter_take_buffer:
 * Returns: (transfer full) (nullable)
 */
TvxBuffer *
tvx_adapter_take_buffer (TvxAdapter *adapter, gsize nbytes) noexcept
{
  g_return_val_if_fail (TVX_IS_ADAPTER (adapter), nullptr);
  TvxAdapterPrivate *priv = priv_of (adapter);
  // Null means that nbytes is 0 or more than is queued; nothing is flushed then.
  TvxBuffer *out = get_buffer (priv, nbytes, false);
  if (out)
    flush_locked (priv, nbytes);
  return out;
}

/**
 * tvx_adapter_take_buffer_fast:
 * Returns: (transfer full) (nullable)
 */
TvxBuffer *
tvx_adapter_take_buffer_fast (TvxAdapter *adapter, gsize nbytes) noexcept
{
  g_return_val_if_fail (TVX_IS_ADAPTER (adapter), nullptr);
  TvxAdapterPrivate *priv = priv_of (adapter);
  // The result holds its own references, so the flush below may pop the buffers it was built from.
  TvxBuffer *out = get_buffer (priv, nbytes, true);
  if (out)
    flush_locked (priv, nbytes);
  return out;
}

/**
 * tvx_adapter_get_list:
 * Returns: (transfer full) (element-type TvxBuffer) (nullable)
 */
GList *
tvx_adapter_get_list (TvxAdapter *adapter, gsize nbytes) noexcept
{
  g_return_val_if_fail (TVX_IS_ADAPTER (adapter), nullptr);
  GList *list = nullptr;
  for (TvxBuffer *b : get_list (priv_of (adapter), nbytes))
    list = g_list_prepend (list, b);
  // Prepending and reversing once keeps the work linear, whereas each append to a GList walks to
  // its end. An empty result is the null list.
  return g_list_reverse (list);
}

/**
 * tvx_adapter_take_list:
 * Returns: (transfer full) (element-type TvxBuffer) (nullable)
 */
GList *
tvx_adapter_take_list (TvxAdapter *adapter, gsize nbytes) noexcept
{
  g_return_val_if_fail (TVX_IS_ADAPTER (adapter), nullptr);
  // The list is null for 0 bytes or too many, and the queue then stays untouched.
  GList *list = tvx_adapter_get_list (adapter, nbytes);
  if (list)
    flush_locked (priv_of (adapter), nbytes);
  return list;
}

/**
 * tvx_adapter_take_buffer_list:
 * Returns: (transfer full) (nullable)
 */
TvxBufferList *
tvx_adapter_take_buffer_list (TvxAdapter *adapter, gsize nbytes) noexcept
{
  g_return_val_if_fail (TVX_IS_ADAPTER (adapter), nullptr);
  TvxAdapterPrivate *priv = priv_of (adapter);
  // An empty vector stands for a refused request, as null does for the single-buffer functions.
  auto bufs = get_list (priv, nbytes);
  if (bufs.empty ())
    return nullptr;
  TvxBufferList *list = tvx_buffer_list_new_sized (guint (bufs.size ()));
  for (TvxBuffer *b : bufs)
    tvx_buffer_list_insert (list, -1, b);
  flush_locked (priv, nbytes);
  return list;
}

/**
 * tvx_adapter_prev_pts:
 * @distance: (out) (optional)
 */
TvxClockTime
tvx_adapter_prev_pts (TvxAdapter *adapter, guint64 *distance) noexcept
{
  g_return_val_if_fail (TVX_IS_ADAPTER (adapter), TVX_CLOCK_TIME_NONE);
  TvxAdapterPrivate *priv = priv_of (adapter);
  // After a head with a valid PTS and 400 flushed bytes of it, this gives 400 with that PTS. The
  // PTS itself is not moved forward; the caller has to turn bytes into time.
  if (distance)
    *distance = priv->pts_distance;
  return priv->pts;
}

/**
 * tvx_adapter_prev_dts:
 * @distance: (out) (optional)
 */
TvxClockTime
tvx_adapter_prev_dts (TvxAdapter *adapter, guint64 *distance) noexcept
{
  g_return_val_if_fail (TVX_IS_ADAPTER (adapter), TVX_CLOCK_TIME_NONE);
  TvxAdapterPrivate *priv = priv_of (adapter);
  if (distance)
    *distance = priv->dts_distance;
  return priv->dts;
}

/**
 * tvx_adapter_prev_offset:
 * @distance: (out) (optional)
 */
guint64
tvx_adapter_prev_offset (TvxAdapter *adapter, guint64 *distance) noexcept
{
  g_return_val_if_fail (TVX_IS_ADAPTER (adapter), TVX_BUFFER_OFFSET_NONE);
  TvxAdapterPrivate *priv = priv_of (adapter);
  if (distance)
    *distance = priv->offset_distance;
  return priv->offset;
}

TvxClockTime
tvx_adapter_pts_at_discont (TvxAdapter *adapter) noexcept
{
  g_return_val_if_fail (TVX_IS_ADAPTER (adapter), TVX_CLOCK_TIME_NONE);
  return priv_of (adapter)->pts_at_discont;
}

TvxClockTime
tvx_adapter_dts_at_discont (TvxAdapter *adapter) noexcept
{
  g_return_val_if_fail (TVX_IS_ADAPTER (adapter), TVX_CLOCK_TIME_NONE);
  return priv_of (adapter)->dts_at_discont;
}

guint64
tvx_adapter_offset_at_discont (TvxAdapter *adapter) noexcept
{
  g_return_val_if_fail (TVX_IS_ADAPTER (adapter), TVX_BUFFER_OFFSET_NONE);
  return priv_of (adapter)->offset_at_discont;
}

guint64
tvx_adapter_distance_from_discont (TvxAdapter *adapter) noexcept
{
  g_return_val_if_fail (TVX_IS_ADAPTER (adapter), 0);
  return priv_of (adapter)->distance_from_discont;
}

/**
 * tvx_adapter_masked_scan_uint32_peek:
 * @value: (out) (optional)
 */
gssize
tvx_adapter_masked_scan_uint32_peek (TvxAdapter *adapter, guint32 mask, guint32 pattern, gsize offset,
                                     gsize size, guint32 *value) noexcept
{
  g_return_val_if_fail (TVX_IS_ADAPTER (adapter), -1);
  TvxAdapterPrivate *priv = priv_of (adapter);
  g_return_val_if_fail (size > 0 && offset + size <= priv->size, -1);
  // A pattern bit outside the mask could never match, since the masked word has 0 there.
  g_return_val_if_fail ((~mask & pattern) == 0, -1);
  if (size < 4)
    return -1;
  /* one byte at a time through the queue, keeping the last four */
  guint32 state = 0;
  // `pos` is where to start in the current buffer, and `seen` counts scanned bytes over all
  // buffers.
  gsize seen = 0, pos = priv->skip + offset;
  for (const auto &b : priv->buffers) {
    gsize bsize = tvx_buffer_get_size (b.get ());
    if (pos >= bsize) {
      pos -= bsize;
      continue;
    }
    TvxMapInfo info;
    // A failed map gives the same -1 as a pattern that is not there.
    if (!tvx_buffer_map (b.get (), &info, TVX_MAP_READ))
      return -1;
    const auto *data = static_cast<const guint8 *> (info.data);
    for (gsize i = pos; i < bsize && seen < size; i++) {
      // The shift pushes out the oldest byte, so the bytes 00 00 01 B3 give 0x000001B3. As state
      // lives outside the loop over buffers, a word split between two of them is found too.
      state = (state << 8) | data[i];
      seen++;
      // Until four bytes are in, state still has zeros from its start value, which could match by
      // chance.
      if (seen >= 4 && (state & mask) == pattern) {
        tvx_buffer_unmap (b.get (), &info);
        if (value)
          *value = state;
        // Position of the word's first byte, counted from the first queued byte and so including
        // `offset`: with offset 10 and a match at the sixth byte scanned, the result is 12.
        return gssize (offset + seen - 4);
      }
    }
    tvx_buffer_unmap (b.get (), &info);
    // Only the buffer where the scan starts is entered part way.
    pos = 0;
    if (seen >= size)
      break;
  }
  return -1;
}

gssize
tvx_adapter_masked_scan_uint32 (TvxAdapter *adapter, guint32 mask, guint32 pattern, gsize offset,
                                gsize size) noexcept
{
  return tvx_adapter_masked_scan_uint32_peek (adapter, mask, pattern, offset, size, nullptr);
}
