/* TvxBufferList: an ordered group of buffers pushed in one call. */
#pragma once

#include <tvx/tvx-buffer.h>

G_BEGIN_DECLS

typedef struct _TvxBufferList TvxBufferList;

struct _TvxBufferList {
  TvxMiniObject mini_object;
};

#define TVX_TYPE_BUFFER_LIST (tvx_buffer_list_get_type ())
#define TVX_BUFFER_LIST(obj) ((TvxBufferList *) (obj))
#define TVX_BUFFER_LIST_CAST(obj) ((TvxBufferList *) (obj))
#define TVX_IS_BUFFER_LIST(obj) (TVX_IS_MINI_OBJECT_TYPE ((obj), TVX_TYPE_BUFFER_LIST))

/* Called for each buffer with its index. Set *buffer to NULL to remove it from the
 * list (unref it first) or to another buffer (transfer full) to replace it; the list
 * must be writable then. Return FALSE to stop. */
typedef gboolean (*TvxBufferListFunc) (TvxBuffer **buffer, guint idx, gpointer user_data);

TVX_API GType tvx_buffer_list_get_type (void);

TVX_API TvxBufferList *tvx_buffer_list_new (void) TVX_NOEXCEPT;
TVX_API TvxBufferList *tvx_buffer_list_new_sized (guint size) TVX_NOEXCEPT;
TVX_API TvxBufferList *tvx_buffer_list_ref (TvxBufferList *list) TVX_NOEXCEPT;
TVX_API void tvx_buffer_list_unref (TvxBufferList *list) TVX_NOEXCEPT;
TVX_API gboolean tvx_buffer_list_replace (TvxBufferList **old_list, TvxBufferList *new_list) TVX_NOEXCEPT;
#define tvx_buffer_list_is_writable(list) tvx_mini_object_is_writable (TVX_MINI_OBJECT_CAST (list))
#define tvx_buffer_list_make_writable(list) \
  TVX_BUFFER_LIST_CAST (tvx_mini_object_make_writable (TVX_MINI_OBJECT_CAST (list)))

TVX_API guint tvx_buffer_list_length (TvxBufferList *list) TVX_NOEXCEPT;
/* buffer (transfer full); idx -1 (or past the end) appends */
TVX_API void tvx_buffer_list_insert (TvxBufferList *list, gint idx, TvxBuffer *buffer) TVX_NOEXCEPT;
#define tvx_buffer_list_add(list, buf) tvx_buffer_list_insert ((list), -1, (buf))
/* Removes length buffers from idx (clipped to the end). */
TVX_API void tvx_buffer_list_remove (TvxBufferList *list, guint idx, guint length) TVX_NOEXCEPT;
/* (transfer none) (nullable) */
TVX_API TvxBuffer *tvx_buffer_list_get (TvxBufferList *list, guint idx) TVX_NOEXCEPT;
/* (transfer none) the buffer at idx made writable in place (the list must be writable) */
TVX_API TvxBuffer *tvx_buffer_list_get_writable (TvxBufferList *list, guint idx) TVX_NOEXCEPT;
/* FALSE when func stopped the walk. */
TVX_API gboolean tvx_buffer_list_foreach (TvxBufferList *list, TvxBufferListFunc func, gpointer user_data) TVX_NOEXCEPT;
/* (transfer full) a new list holding references to the same buffers */
TVX_API TvxBufferList *tvx_buffer_list_copy (const TvxBufferList *list) TVX_NOEXCEPT;
/* (transfer full) a new list of deep copies of the buffers */
TVX_API TvxBufferList *tvx_buffer_list_copy_deep (const TvxBufferList *list) TVX_NOEXCEPT;
/* The bytes of all the buffers. */
TVX_API gsize tvx_buffer_list_calculate_size (TvxBufferList *list) TVX_NOEXCEPT;

G_DEFINE_AUTOPTR_CLEANUP_FUNC (TvxBufferList, tvx_buffer_list_unref)

G_END_DECLS
