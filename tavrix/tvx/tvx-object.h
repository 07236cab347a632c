/* TvxObject: the named, parented, lockable base of elements, pads, clocks,
 * plug-ins and the rest of the framework's objects. */
#pragma once

#include <tvx/tvx-types.h>

G_BEGIN_DECLS

#define TVX_TYPE_OBJECT (tvx_object_get_type ())
#define TVX_OBJECT(obj) (G_TYPE_CHECK_INSTANCE_CAST ((obj), TVX_TYPE_OBJECT, TvxObject))
#define TVX_OBJECT_CLASS(klass) (G_TYPE_CHECK_CLASS_CAST ((klass), TVX_TYPE_OBJECT, TvxObjectClass))
#define TVX_IS_OBJECT(obj) (G_TYPE_CHECK_INSTANCE_TYPE ((obj), TVX_TYPE_OBJECT))
#define TVX_IS_OBJECT_CLASS(klass) (G_TYPE_CHECK_CLASS_TYPE ((klass), TVX_TYPE_OBJECT))
#define TVX_OBJECT_GET_CLASS(obj) (G_TYPE_INSTANCE_GET_CLASS ((obj), TVX_TYPE_OBJECT, TvxObjectClass))
#define TVX_OBJECT_CAST(obj) ((TvxObject *) (obj))

typedef enum {
  TVX_OBJECT_FLAG_MAY_BE_LEAKED = (1 << 0),
  TVX_OBJECT_FLAG_CONSTRUCTED = (1 << 1),
  /* subclasses start their flags here */
  TVX_OBJECT_FLAG_LAST = (1 << 4)
} TvxObjectFlags;

typedef struct _TvxObject TvxObject;
typedef struct _TvxObjectClass TvxObjectClass;

/* The public fields may be read under the object lock; write them through the
 * functions below. */
struct _TvxObject {
  GInitiallyUnowned object;

  GMutex lock;
  gchar *name;
  TvxObject *parent;
  guint32 flags;

  /* controller support, used by tvx_object_sync_values () */
  GList *control_bindings;
  guint64 control_rate;
  guint64 last_sync;

  gpointer _tvx_reserved[4];
};

struct _TvxObjectClass {
  GInitiallyUnownedClass parent_class;

  const gchar *path_string_separator;

  /* signal: a property of this object or of a descendant changed */
  void (*deep_notify) (TvxObject *object, TvxObject *orig, GParamSpec *pspec);

  gpointer padding[8];
};

#define TVX_OBJECT_GET_LOCK(obj) (&TVX_OBJECT_CAST (obj)->lock)
#define TVX_OBJECT_LOCK(obj) g_mutex_lock (TVX_OBJECT_GET_LOCK (obj))
#define TVX_OBJECT_TRYLOCK(obj) g_mutex_trylock (TVX_OBJECT_GET_LOCK (obj))
#define TVX_OBJECT_UNLOCK(obj) g_mutex_unlock (TVX_OBJECT_GET_LOCK (obj))
#define TVX_OBJECT_NAME(obj) (TVX_OBJECT_CAST (obj)->name)
#define TVX_OBJECT_PARENT(obj) (TVX_OBJECT_CAST (obj)->parent)
#define TVX_OBJECT_FLAGS(obj) (TVX_OBJECT_CAST (obj)->flags)
/* Flags are read and written atomically. Writers hold the object lock; a
 * reader may look at a flag without it where a stale answer only delays
 * what the flag asks for (the streaming path's flushing and reconfigure
 * checks). */
#define TVX_OBJECT_FLAG_IS_SET(obj, flag) \
  (((guint) g_atomic_int_get ((gint *) &TVX_OBJECT_FLAGS (obj)) & (guint) (flag)) == (guint) (flag))
#define TVX_OBJECT_FLAG_SET(obj, flag) ((void) g_atomic_int_or (&TVX_OBJECT_FLAGS (obj), (guint) (flag)))
#define TVX_OBJECT_FLAG_UNSET(obj, flag) ((void) g_atomic_int_and (&TVX_OBJECT_FLAGS (obj), ~(guint) (flag)))
#define TVX_OBJECT_REFCOUNT(obj) (((GObject *) (obj))->ref_count)
#define TVX_OBJECT_REFCOUNT_VALUE(obj) g_atomic_int_get ((gint *) &TVX_OBJECT_REFCOUNT (obj))

TVX_API GType tvx_object_get_type (void);

TVX_API gpointer tvx_object_ref (gpointer object) TVX_NOEXCEPT;
TVX_API void tvx_object_unref (gpointer object) TVX_NOEXCEPT;
TVX_API gpointer tvx_object_ref_sink (gpointer object) TVX_NOEXCEPT;
TVX_API gboolean tvx_object_replace (TvxObject **oldobj, TvxObject *newobj) TVX_NOEXCEPT;

/* NULL gives a unique default name made from the type name ("fakesrc0"). */
TVX_API gboolean tvx_object_set_name (TvxObject *object, const gchar *name) TVX_NOEXCEPT;
TVX_API gchar *tvx_object_get_name (TvxObject *object) TVX_NOEXCEPT;
/* Fails when the object already has a parent; takes a (sinking) reference. */
TVX_API gboolean tvx_object_set_parent (TvxObject *object, TvxObject *parent) TVX_NOEXCEPT;
TVX_API TvxObject *tvx_object_get_parent (TvxObject *object) TVX_NOEXCEPT;
TVX_API void tvx_object_unparent (TvxObject *object) TVX_NOEXCEPT;
TVX_API gboolean tvx_object_has_as_parent (TvxObject *object, TvxObject *parent) TVX_NOEXCEPT;
TVX_API gboolean tvx_object_has_as_ancestor (TvxObject *object, TvxObject *ancestor) TVX_NOEXCEPT;
/* "/pipeline0/bin/element.pad" */
TVX_API gchar *tvx_object_get_path_string (TvxObject *object) TVX_NOEXCEPT;
/* Emits "deep-notify" on the object and every ancestor. */
TVX_API void tvx_object_default_deep_notify (GObject *object, TvxObject *orig, GParamSpec *pspec,
                                             gchar **excluded_props) TVX_NOEXCEPT;

G_DEFINE_AUTOPTR_CLEANUP_FUNC (TvxObject, tvx_object_unref)

G_END_DECLS
