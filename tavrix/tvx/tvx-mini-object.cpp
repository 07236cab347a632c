/* Mini objects: atomic reference counts, copy-on-write, qdata and weak references. */
#include "tvx-mini-object.h"
#include "tvx-buffer-private.hh"

#include <mutex>
#include <vector>

namespace {

struct QData {
  GQuark quark;
  gpointer data;
  GDestroyNotify destroy;
};

struct WeakRef {
  TvxMiniObjectNotify notify;
  gpointer data;
};

/* Lives behind priv_data; created on first use. */
struct MiniObjectExtra {
  std::mutex lock;
  std::vector<QData> qdata;    // under lock
  std::vector<WeakRef> weak;   // under lock
};

/* Creating the extra record races with other threads touching qdata for the first time. */
std::mutex extra_create_lock;

MiniObjectExtra *
extra_of (TvxMiniObject *obj, bool create) noexcept
{
  auto *extra = static_cast<MiniObjectExtra *> (g_atomic_pointer_get (&obj->priv_data));
  if (extra || !create)
    return extra;
  std::scoped_lock guard (extra_create_lock);
  extra = static_cast<MiniObjectExtra *> (obj->priv_data);
  if (!extra) {
    extra = new MiniObjectExtra ();
    g_atomic_pointer_set (&obj->priv_data, extra);
  }
  return extra;
}

/* Runs the weak notifies and qdata destroys; `keep`: the record stays for
 * the object's next life (a pooled buffer), else it is freed. */
void
release_extra (TvxMiniObject *obj, bool keep) noexcept
{
  auto *extra = static_cast<MiniObjectExtra *> (obj->priv_data);
  if (!extra)
    return;
  std::vector<WeakRef> weak;
  std::vector<QData> qdata;
  {
    std::scoped_lock guard (extra->lock);
    weak.swap (extra->weak);
    qdata.swap (extra->qdata);
  }
  for (auto &w : weak)
    w.notify (w.data, obj);
  for (auto &q : qdata)
    if (q.destroy)
      q.destroy (q.data);
  if (keep)
    return;
  delete extra;
  obj->priv_data = nullptr;
}

void
free_extra (TvxMiniObject *obj) noexcept
{
  release_extra (obj, false);
}

} // namespace

void
tvx::mini_object_reset_extra (TvxMiniObject *obj) noexcept
{
  release_extra (obj, true);
}

extern "C" {

/**
 * tvx_mini_object_init: (skip)
 * Bindings make records through each record type's own constructors.
 */
void
tvx_mini_object_init (TvxMiniObject *mini_object, guint flags, GType type,
                      TvxMiniObjectCopyFunction copy_func, TvxMiniObjectDisposeFunction dispose_func,
                      TvxMiniObjectFreeFunction free_func) noexcept
{
  g_return_if_fail (mini_object != nullptr);
  mini_object->type = type;
  mini_object->refcount = 1;
  mini_object->lockstate = 0;
  mini_object->flags = flags;
  mini_object->copy = copy_func;
  mini_object->dispose = dispose_func;
  mini_object->free = free_func;
  mini_object->priv_data = nullptr;
}

/**
 * tvx_mini_object_ref: (skip)
 * Bindings reference a record through its own boxed type.
 */
TvxMiniObject *
tvx_mini_object_ref (TvxMiniObject *mini_object) noexcept
{
  g_return_val_if_fail (mini_object != nullptr, nullptr);
  g_atomic_int_inc (&mini_object->refcount);
  return mini_object;
}

void
tvx_mini_object_unref (TvxMiniObject *mini_object) noexcept
{
  g_return_if_fail (mini_object != nullptr);
  g_return_if_fail (g_atomic_int_get (&mini_object->refcount) > 0);
  if (!g_atomic_int_dec_and_test (&mini_object->refcount))
    return;
  if (mini_object->dispose && !mini_object->dispose (mini_object))
    return; /* resurrected */
  free_extra (mini_object);
  if (mini_object->free)
    mini_object->free (mini_object);
}

/**
 * tvx_mini_object_copy: (skip)
 * Bindings copy a record through its own boxed type.
 */
TvxMiniObject *
tvx_mini_object_copy (const TvxMiniObject *mini_object) noexcept
{
  g_return_val_if_fail (mini_object != nullptr, nullptr);
  g_return_val_if_fail (mini_object->copy != nullptr, nullptr);
  return mini_object->copy (mini_object);
}

gboolean
tvx_mini_object_is_writable (const TvxMiniObject *mini_object) noexcept
{
  g_return_val_if_fail (mini_object != nullptr, FALSE);
  if (mini_object->flags & TVX_MINI_OBJECT_FLAG_LOCK_READONLY)
    return FALSE;
  return g_atomic_int_get (&mini_object->refcount) == 1;
}

/**
 * tvx_mini_object_make_writable: (skip)
 * Replaces the caller's reference in place; bindings copy through the record's own type.
 */
TvxMiniObject *
tvx_mini_object_make_writable (TvxMiniObject *mini_object) noexcept
{
  g_return_val_if_fail (mini_object != nullptr, nullptr);
  if (tvx_mini_object_is_writable (mini_object))
    return mini_object;
  TvxMiniObject *copy = tvx_mini_object_copy (mini_object);
  tvx_mini_object_unref (mini_object);
  return copy;
}

/**
 * tvx_mini_object_replace: (skip)
 * A pointer-slot helper for C; bindings hold their own references.
 */
gboolean
tvx_mini_object_replace (TvxMiniObject **olddata, TvxMiniObject *newdata) noexcept
{
  g_return_val_if_fail (olddata != nullptr, FALSE);
  TvxMiniObject *old = static_cast<TvxMiniObject *> (g_atomic_pointer_get (olddata));
  if (old == newdata)
    return FALSE;
  if (newdata)
    tvx_mini_object_ref (newdata);
  while (!g_atomic_pointer_compare_and_exchange (olddata, old, newdata))
    old = static_cast<TvxMiniObject *> (g_atomic_pointer_get (olddata));
  if (old)
    tvx_mini_object_unref (old);
  return old != newdata;
}

/**
 * tvx_mini_object_take: (skip)
 * A pointer-slot helper for C; bindings hold their own references.
 */
gboolean
tvx_mini_object_take (TvxMiniObject **olddata, TvxMiniObject *newdata) noexcept
{
  g_return_val_if_fail (olddata != nullptr, FALSE);
  TvxMiniObject *old = static_cast<TvxMiniObject *> (g_atomic_pointer_get (olddata));
  if (old == newdata) {
    if (newdata)
      tvx_mini_object_unref (newdata);
    return FALSE;
  }
  while (!g_atomic_pointer_compare_and_exchange (olddata, old, newdata))
    old = static_cast<TvxMiniObject *> (g_atomic_pointer_get (olddata));
  if (old)
    tvx_mini_object_unref (old);
  return old != newdata;
}

/**
 * tvx_mini_object_steal: (skip)
 * A pointer-slot helper for C; bindings hold their own references.
 */
TvxMiniObject *
tvx_mini_object_steal (TvxMiniObject **olddata) noexcept
{
  g_return_val_if_fail (olddata != nullptr, nullptr);
  TvxMiniObject *old = static_cast<TvxMiniObject *> (g_atomic_pointer_get (olddata));
  while (!g_atomic_pointer_compare_and_exchange (olddata, old, nullptr))
    old = static_cast<TvxMiniObject *> (g_atomic_pointer_get (olddata));
  return old;
}

void
tvx_mini_object_set_qdata (TvxMiniObject *object, GQuark quark, gpointer data,
                           GDestroyNotify destroy) noexcept
{
  g_return_if_fail (object != nullptr);
  g_return_if_fail (quark != 0);
  MiniObjectExtra *extra = extra_of (object, true);
  QData old{ 0, nullptr, nullptr };
  {
    std::scoped_lock guard (extra->lock);
    auto it = extra->qdata.begin ();
    for (; it != extra->qdata.end (); ++it)
      if (it->quark == quark)
        break;
    if (it != extra->qdata.end ()) {
      old = *it;
      if (data)
        *it = QData{ quark, data, destroy };
      else
        extra->qdata.erase (it);
    } else if (data) {
      extra->qdata.push_back (QData{ quark, data, destroy });
    }
  }
  /* the old value's notify may touch the object: call it unlocked */
  if (old.destroy)
    old.destroy (old.data);
}

gpointer
tvx_mini_object_get_qdata (TvxMiniObject *object, GQuark quark) noexcept
{
  g_return_val_if_fail (object != nullptr, nullptr);
  MiniObjectExtra *extra = extra_of (object, false);
  if (!extra)
    return nullptr;
  std::scoped_lock guard (extra->lock);
  for (auto &q : extra->qdata)
    if (q.quark == quark)
      return q.data;
  return nullptr;
}

gpointer
tvx_mini_object_steal_qdata (TvxMiniObject *object, GQuark quark) noexcept
{
  g_return_val_if_fail (object != nullptr, nullptr);
  MiniObjectExtra *extra = extra_of (object, false);
  if (!extra)
    return nullptr;
  std::scoped_lock guard (extra->lock);
  for (auto it = extra->qdata.begin (); it != extra->qdata.end (); ++it)
    if (it->quark == quark) {
      gpointer data = it->data;
      extra->qdata.erase (it);
      return data;
    }
  return nullptr;
}

/**
 * tvx_mini_object_weak_ref: (skip)
 * Takes a bare C function; bindings watch records through their own references.
 */
void
tvx_mini_object_weak_ref (TvxMiniObject *object, TvxMiniObjectNotify notify, gpointer data) noexcept
{
  g_return_if_fail (object != nullptr);
  g_return_if_fail (notify != nullptr);
  MiniObjectExtra *extra = extra_of (object, true);
  std::scoped_lock guard (extra->lock);
  extra->weak.push_back (WeakRef{ notify, data });
}

/**
 * tvx_mini_object_weak_unref: (skip)
 * Takes a bare C function; bindings watch records through their own references.
 */
void
tvx_mini_object_weak_unref (TvxMiniObject *object, TvxMiniObjectNotify notify, gpointer data) noexcept
{
  g_return_if_fail (object != nullptr);
  MiniObjectExtra *extra = extra_of (object, false);
  if (!extra)
    return;
  std::scoped_lock guard (extra->lock);
  for (auto it = extra->weak.begin (); it != extra->weak.end (); ++it)
    if (it->notify == notify && it->data == data) {
      extra->weak.erase (it);
      return;
    }
}

} // extern "C"
