/* TvxMiniObject: the reference-counted, copy-on-write base of buffers, events,
 * messages, queries, caps, samples, tag lists and contexts. */
#pragma once

#include <tvx/tvx-types.h>

G_BEGIN_DECLS

typedef struct _TvxMiniObject TvxMiniObject;

typedef TvxMiniObject *(*TvxMiniObjectCopyFunction) (const TvxMiniObject *obj);
/* Returns TRUE to let the object be freed; FALSE when it resurrected it. */
typedef gboolean (*TvxMiniObjectDisposeFunction) (TvxMiniObject *obj);
typedef void (*TvxMiniObjectFreeFunction) (TvxMiniObject *obj);
typedef void (*TvxMiniObjectNotify) (gpointer user_data, TvxMiniObject *obj);

typedef enum {
  TVX_MINI_OBJECT_FLAG_LOCKABLE = (1 << 0),
  TVX_MINI_OBJECT_FLAG_LOCK_READONLY = (1 << 1),
  TVX_MINI_OBJECT_FLAG_MAY_BE_LEAKED = (1 << 2),
  TVX_MINI_OBJECT_FLAG_LAST = (1 << 4)
} TvxMiniObjectFlags;

struct _TvxMiniObject {
  GType type;
  gint refcount;
  gint lockstate;
  guint flags;

  TvxMiniObjectCopyFunction copy;
  TvxMiniObjectDisposeFunction dispose;
  TvxMiniObjectFreeFunction free;

  /* qdata and weak references, guarded internally */
  gpointer priv_data;
  gpointer _tvx_reserved[2];
};

#define TVX_MINI_OBJECT_CAST(obj) ((TvxMiniObject *) (obj))
#define TVX_MINI_OBJECT_CONST_CAST(obj) ((const TvxMiniObject *) (obj))
#define TVX_MINI_OBJECT(obj) TVX_MINI_OBJECT_CAST (obj)
#define TVX_MINI_OBJECT_TYPE(obj) (TVX_MINI_OBJECT_CAST (obj)->type)
#define TVX_MINI_OBJECT_FLAGS(obj) (TVX_MINI_OBJECT_CAST (obj)->flags)
#define TVX_MINI_OBJECT_FLAG_IS_SET(obj, flag) (!!(TVX_MINI_OBJECT_FLAGS (obj) & (flag)))
#define TVX_MINI_OBJECT_FLAG_SET(obj, flag) (TVX_MINI_OBJECT_FLAGS (obj) |= (flag))
#define TVX_MINI_OBJECT_FLAG_UNSET(obj, flag) (TVX_MINI_OBJECT_FLAGS (obj) &= ~(flag))
#define TVX_MINI_OBJECT_REFCOUNT(obj) ((TVX_MINI_OBJECT_CAST (obj))->refcount)
#define TVX_MINI_OBJECT_REFCOUNT_VALUE(obj) (g_atomic_int_get (&(TVX_MINI_OBJECT_CAST (obj))->refcount))
#define TVX_IS_MINI_OBJECT_TYPE(obj, type_) ((obj) && TVX_MINI_OBJECT_TYPE (obj) == (type_))

TVX_API void tvx_mini_object_init (TvxMiniObject *mini_object, guint flags, GType type,
                                   TvxMiniObjectCopyFunction copy_func,
                                   TvxMiniObjectDisposeFunction dispose_func,
                                   TvxMiniObjectFreeFunction free_func) TVX_NOEXCEPT;

TVX_API TvxMiniObject *tvx_mini_object_ref (TvxMiniObject *mini_object) TVX_NOEXCEPT;
TVX_API void tvx_mini_object_unref (TvxMiniObject *mini_object) TVX_NOEXCEPT;
TVX_API TvxMiniObject *tvx_mini_object_copy (const TvxMiniObject *mini_object) TVX_NOEXCEPT;
/* Writable when only one reference is held (and not locked read-only). */
TVX_API gboolean tvx_mini_object_is_writable (const TvxMiniObject *mini_object) TVX_NOEXCEPT;
/* (transfer full): returns the object itself or a writable copy, dropping the given ref. */
TVX_API TvxMiniObject *tvx_mini_object_make_writable (TvxMiniObject *mini_object) TVX_NOEXCEPT;

TVX_API gboolean tvx_mini_object_replace (TvxMiniObject **olddata, TvxMiniObject *newdata) TVX_NOEXCEPT;
TVX_API gboolean tvx_mini_object_take (TvxMiniObject **olddata, TvxMiniObject *newdata) TVX_NOEXCEPT;
TVX_API TvxMiniObject *tvx_mini_object_steal (TvxMiniObject **olddata) TVX_NOEXCEPT;

TVX_API void tvx_mini_object_set_qdata (TvxMiniObject *object, GQuark quark, gpointer data,
                                        GDestroyNotify destroy) TVX_NOEXCEPT;
TVX_API gpointer tvx_mini_object_get_qdata (TvxMiniObject *object, GQuark quark) TVX_NOEXCEPT;
TVX_API gpointer tvx_mini_object_steal_qdata (TvxMiniObject *object, GQuark quark) TVX_NOEXCEPT;

/* The notify runs when the object is freed (before the free function). */
TVX_API void tvx_mini_object_weak_ref (TvxMiniObject *object, TvxMiniObjectNotify notify,
                                       gpointer data) TVX_NOEXCEPT;
TVX_API void tvx_mini_object_weak_unref (TvxMiniObject *object, TvxMiniObjectNotify notify,
                                         gpointer data) TVX_NOEXCEPT;

G_END_DECLS
