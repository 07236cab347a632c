/* Buffer lists: a writable list is changed only by its single owner. */
#include "tvx-buffer-list.h"
#include "tvx-buffer-private.hh"

#include <vector>

namespace {

// Keeps an ordered, reference-counted list of buffers in a std::vector that sits behind the public
// struct. The vector holds raw pointers, so references are counted by hand: insert keeps the one
// it is given, the shallow copy takes new ones, and remove and the final free drop them. The
// editing functions demand a writable list, while plain reads and a walk that changes nothing also
// work on a shared one.
struct BufferListImpl : TvxBufferList {
  std::vector<TvxBuffer *> buffers; /* each referenced */
};

BufferListImpl *
impl_of (const TvxBufferList *list) noexcept
{
  // The downcast holds because tvx_buffer_list_new_sized allocates a BufferListImpl. It also
  // strips const, so callers given a const list must only read through the result.
  return static_cast<BufferListImpl *> (const_cast<TvxBufferList *> (list));
}

void
list_free (TvxMiniObject *obj) noexcept
{
  BufferListImpl *list = impl_of (TVX_BUFFER_LIST_CAST (obj));
  for (TvxBuffer *buf : list->buffers)
    tvx_buffer_unref (buf);
  // Deleted as the derived type so that the vector is destroyed too; the public struct has no
  // virtual destructor.
  delete list;
}

TvxMiniObject *
list_copy_func (const TvxMiniObject *obj) noexcept
{
  return TVX_MINI_OBJECT_CAST (tvx_buffer_list_copy (TVX_BUFFER_LIST_CAST (obj)));
}

} // namespace

G_DEFINE_BOXED_TYPE (TvxBufferList, tvx_buffer_list, tvx_buffer_list_ref, tvx_buffer_list_unref)

extern "C" {

TvxBufferList *
tvx_buffer_list_new_sized (guint size) noexcept
{
  auto *list = new BufferListImpl ();
  tvx_mini_object_init (TVX_MINI_OBJECT_CAST (list), 0, TVX_TYPE_BUFFER_LIST, list_copy_func, nullptr, list_free);
  // Reserves capacity only: the length is still 0, and the list can grow past size.
  list->buffers.reserve (size);
  return list;
}

TvxBufferList *
tvx_buffer_list_new (void) noexcept
{
  return tvx_buffer_list_new_sized (8);
}

/**
 * tvx_buffer_list_ref:
 * Returns: (transfer full)
 */
TvxBufferList *
tvx_buffer_list_ref (TvxBufferList *list) noexcept
{
  g_return_val_if_fail (TVX_IS_BUFFER_LIST (list), nullptr);
  return TVX_BUFFER_LIST_CAST (tvx_mini_object_ref (TVX_MINI_OBJECT_CAST (list)));
}

void
tvx_buffer_list_unref (TvxBufferList *list) noexcept
{
  g_return_if_fail (TVX_IS_BUFFER_LIST (list));
  tvx_mini_object_unref (TVX_MINI_OBJECT_CAST (list));
}

/**
 * tvx_buffer_list_replace: (skip)
 * A pointer-slot helper for C; bindings hold their own references.
 */
gboolean
tvx_buffer_list_replace (TvxBufferList **old_list, TvxBufferList *new_list) noexcept
{
  return tvx_mini_object_replace (reinterpret_cast<TvxMiniObject **> (old_list), TVX_MINI_OBJECT_CAST (new_list));
}

guint
tvx_buffer_list_length (TvxBufferList *list) noexcept
{
  g_return_val_if_fail (TVX_IS_BUFFER_LIST (list), 0);
  return impl_of (list)->buffers.size ();
}

/**
 * tvx_buffer_list_insert:
 * @buffer: (transfer full)
 */
void
tvx_buffer_list_insert (TvxBufferList *list, gint idx, TvxBuffer *buffer) noexcept
{
  g_return_if_fail (TVX_IS_BUFFER_LIST (list));
  g_return_if_fail (TVX_IS_BUFFER (buffer));
  g_return_if_fail (tvx_buffer_list_is_writable (list));
  auto &buffers = impl_of (list)->buffers;
  // The sign test comes first, so the cast never sees a negative index. With 3 buffers, -1 and 4
  // append, and 3 inserts at end (), which gives the same result.
  if (idx < 0 || (gsize) idx > buffers.size ())
    buffers.push_back (buffer);
  else
    buffers.insert (buffers.begin () + idx, buffer);
}

void
tvx_buffer_list_remove (TvxBufferList *list, guint idx, guint length) noexcept
{
  g_return_if_fail (TVX_IS_BUFFER_LIST (list));
  g_return_if_fail (tvx_buffer_list_is_writable (list));
  auto &buffers = impl_of (list)->buffers;
  g_return_if_fail (idx < buffers.size () || length == 0);
  // Reached only with a length of 0, which is accepted at any index and removes nothing.
  if (idx >= buffers.size ())
    return;
  // Widened before adding, so a 64-bit gsize cannot wrap on a huge length. With 5 buffers, idx 3
  // and length 4, end is MIN (7, 5) = 5 and buffers 3 and 4 go.
  gsize end = MIN ((gsize) idx + length, buffers.size ());
  for (gsize i = idx; i < end; i++)
    tvx_buffer_unref (buffers[i]);
  buffers.erase (buffers.begin () + idx, buffers.begin () + end);
}

/**
 * tvx_buffer_list_get:
 * Returns: (transfer none) (nullable)
 */
TvxBuffer *
tvx_buffer_list_get (TvxBufferList *list, guint idx) noexcept
{
  g_return_val_if_fail (TVX_IS_BUFFER_LIST (list), nullptr);
  auto &buffers = impl_of (list)->buffers;
  g_return_val_if_fail (idx < buffers.size (), nullptr);
  return buffers[idx];
}

/**
 * tvx_buffer_list_get_writable:
 * Returns: (transfer none) (nullable)
 */
TvxBuffer *
tvx_buffer_list_get_writable (TvxBufferList *list, guint idx) noexcept
{
  g_return_val_if_fail (TVX_IS_BUFFER_LIST (list), nullptr);
  g_return_val_if_fail (tvx_buffer_list_is_writable (list), nullptr);
  auto &buffers = impl_of (list)->buffers;
  g_return_val_if_fail (idx < buffers.size (), nullptr);
  // Stored back so that the slot and the returned pointer name the same buffer, even if making it
  // writable produced another one.
  buffers[idx] = tvx_buffer_make_writable (buffers[idx]);
  return buffers[idx];
}

/**
 * tvx_buffer_list_foreach:
 * @func: (scope call)
 */
gboolean
tvx_buffer_list_foreach (TvxBufferList *list, TvxBufferListFunc func, gpointer user_data) noexcept
{
  g_return_val_if_fail (TVX_IS_BUFFER_LIST (list), FALSE);
  g_return_val_if_fail (func != nullptr, FALSE);
  auto &buffers = impl_of (list)->buffers;
  // The index moves on only when an entry stays. If func removes B from A, B, C at index 1, C
  // slides down and is visited next, again as index 1.
  for (gsize i = 0; i < buffers.size ();) {
    TvxBuffer *buf = buffers[i];
    TvxBuffer *now = buf;
    gboolean more = func (&now, i, user_data);
    if (now != buf) {
      g_return_val_if_fail (tvx_buffer_list_is_writable (list), FALSE);
      if (now) {
        // The old pointer is overwritten without an unref, so its reference is for func to settle.
        buffers[i++] = now;
      } else {
        buffers.erase (buffers.begin () + i);
      }
    } else {
      i++;
    }
    // Tested after the change is applied, so a replacement or removal made by the stopping call is
    // kept.
    if (!more)
      return FALSE;
  }
  return TRUE;
}

/**
 * tvx_buffer_list_copy:
 * Returns: (transfer full)
 */
TvxBufferList *
tvx_buffer_list_copy (const TvxBufferList *list) noexcept
{
  g_return_val_if_fail (TVX_IS_BUFFER_LIST (list), nullptr);
  auto &buffers = impl_of (list)->buffers;
  auto *copy = impl_of (tvx_buffer_list_new_sized (buffers.size ()));
  for (TvxBuffer *buf : buffers)
    copy->buffers.push_back (tvx_buffer_ref (buf));
  return copy;
}

/**
 * tvx_buffer_list_copy_deep:
 * Returns: (transfer full)
 */
TvxBufferList *
tvx_buffer_list_copy_deep (const TvxBufferList *list) noexcept
{
  g_return_val_if_fail (TVX_IS_BUFFER_LIST (list), nullptr);
  auto &buffers = impl_of (list)->buffers;
  auto *copy = impl_of (tvx_buffer_list_new_sized (buffers.size ()));
  for (TvxBuffer *buf : buffers) {
    TvxBuffer *deep = tvx_buffer_copy_deep (buf);
    // A buffer without a deep copy is left out rather than stored as null, so the new list can be
    // shorter than the source.
    if (deep)
      copy->buffers.push_back (deep);
  }
  return copy;
}

gsize
tvx_buffer_list_calculate_size (TvxBufferList *list) noexcept
{
  g_return_val_if_fail (TVX_IS_BUFFER_LIST (list), 0);
  gsize size = 0;
  for (TvxBuffer *buf : impl_of (list)->buffers)
    size += tvx_buffer_get_size (buf);
  return size;
}

} // extern "C"
