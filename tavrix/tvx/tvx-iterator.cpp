/* TvxIterator: the generic machinery (cookie checks, pushed iterators, fold,
 * find, filter) and the list, single-value and filter iterators. */
#include "tvx-iterator.h"
#include "tvx-glue.hh"

#include <cstring>

namespace {

// Walks collections through one public set of calls that wraps per-kind hooks. tvx_iterator_next
// drains a pushed iterator, takes the lock, compares cookies, and only then runs the next hook and
// the optional item hook; fold is built on it, and foreach and find on fold. The list,
// single-value and filter kinds embed TvxIterator first and add their own state, which their copy
// and free hooks must duplicate and release. After RESYNC the caller has to call
// tvx_iterator_resync before the walk can go on.
TvxIterator *
iterator_copy_boxed (TvxIterator *it) noexcept
{
  return tvx_iterator_copy (it);
}

/* Puts `data`, an element of `type`, into `value`. */
void
set_item_value (GValue *value, GType type, gpointer data) noexcept
{
  // g_value_init demands an unset value, which tvx_iterator_next ensures by clearing elem first.
  g_value_init (value, type);
  // Objects gain a reference and boxed values are copied. For a list this happens under the lock,
  // so the item outlives its removal by another thread. Plain pointers get no such protection.
  if (G_TYPE_IS_OBJECT (type) || G_TYPE_IS_INTERFACE (type))
    g_value_set_object (value, data);
  else if (G_TYPE_IS_BOXED (type))
    g_value_set_boxed (value, data);
  else
    g_value_set_pointer (value, data);
}

/* ---- list iterator ---- */

struct ListIterator {
  // Must stay the first member: the hooks cast between TvxIterator and this struct.
  TvxIterator iterator;
  GObject *owner;  // owned reference, nullable
  // Address of the collection's head pointer, not the head itself, so that a resync finds the new
  // head after the list has changed.
  GList **orig;
  GList *list;  // next element to answer, read under the lock
};

// tvx_iterator_copy has already duplicated the bytes, including the position and the owner
// pointer; what is missing is the copy's own reference, which list_iterator_free will drop.
void
list_iterator_copy (const TvxIterator *, TvxIterator *copy) noexcept
{
  auto *dst = reinterpret_cast<ListIterator *> (copy);
  if (dst->owner)
    g_object_ref (dst->owner);
}

// Dereferencing the saved link is valid only because tvx_iterator_next has just matched the
// cookies under the lock: a change to the list bumps the cookie and ends in RESYNC before this
// runs.
TvxIteratorResult
list_iterator_next (TvxIterator *it, GValue *result) noexcept
{
  auto *l = reinterpret_cast<ListIterator *> (it);
  if (!l->list)
    return TVX_ITERATOR_DONE;
  gpointer data = l->list->data;
  // The position moves on before the item function sees the element, so a skipped element is not
  // met again.
  l->list = l->list->next;
  set_item_value (result, it->type, data);
  return TVX_ITERATOR_OK;
}

void
list_iterator_resync (TvxIterator *it) noexcept
{
  auto *l = reinterpret_cast<ListIterator *> (it);
  // Read under the lock by tvx_iterator_resync, which takes the new cookie in the same locked
  // section; head and cookie therefore belong together.
  l->list = *l->orig;
}

void
list_iterator_free (TvxIterator *it) noexcept
{
  auto *l = reinterpret_cast<ListIterator *> (it);
  if (l->owner)
    g_object_unref (l->owner);
}

/* ---- single-value iterator ---- */

struct SingleIterator {
  TvxIterator iterator;
  GValue value;  // unset when there is nothing to answer
  // Set once the value has been handed out; a resync clears it, so the value is answered again.
  gboolean visited;
};

void
single_iterator_copy (const TvxIterator *it, TvxIterator *copy) noexcept
{
  auto *src = reinterpret_cast<const SingleIterator *> (it);
  auto *dst = reinterpret_cast<SingleIterator *> (copy);
  // The byte copy left dst->value sharing the source's contents. It is overwritten, not unset,
  // because unsetting would release what the source still owns. visited is kept, so the copy of a
  // used iterator is used too.
  dst->value = G_VALUE_INIT;
  if (G_IS_VALUE (&src->value)) {
    g_value_init (&dst->value, G_VALUE_TYPE (&src->value));
    g_value_copy (&src->value, &dst->value);
  }
}

TvxIteratorResult
single_iterator_next (TvxIterator *it, GValue *result) noexcept
{
  auto *s = reinterpret_cast<SingleIterator *> (it);
  // An iterator made without an object holds an unset value and is DONE from the first call.
  if (s->visited || !G_IS_VALUE (&s->value))
    return TVX_ITERATOR_DONE;
  s->visited = TRUE;
  g_value_init (result, G_VALUE_TYPE (&s->value));
  g_value_copy (&s->value, result);
  return TVX_ITERATOR_OK;
}

void
single_iterator_resync (TvxIterator *it) noexcept
{
  reinterpret_cast<SingleIterator *> (it)->visited = FALSE;
}

void
single_iterator_free (TvxIterator *it) noexcept
{
  auto *s = reinterpret_cast<SingleIterator *> (it);
  if (G_IS_VALUE (&s->value))
    g_value_unset (&s->value);
}

/* ---- filter iterator ---- */

struct FilterIterator {
  TvxIterator iterator;
  // Freed, copied and resynced together with the filter.
  TvxIterator *slave;  // owned
  GCompareFunc func;
  GValue user_data;
};

void
filter_iterator_copy (const TvxIterator *it, TvxIterator *copy) noexcept
{
  auto *src = reinterpret_cast<const FilterIterator *> (it);
  auto *dst = reinterpret_cast<FilterIterator *> (copy);
  // The slave is copied in depth, so that moving one filter does not move the other; func came
  // over with the byte copy.
  dst->slave = tvx_iterator_copy (src->slave);
  dst->user_data = G_VALUE_INIT;
  if (G_IS_VALUE (&src->user_data)) {
    g_value_init (&dst->user_data, G_VALUE_TYPE (&src->user_data));
    g_value_copy (&src->user_data, &dst->user_data);
  }
}

// Pulls items from the slave until one matches. DONE, RESYNC and ERROR from the slave are passed
// on unchanged with result left unset. The slave has dropped its lock by the time func runs, so
// func is called without it.
TvxIteratorResult
filter_iterator_next (TvxIterator *it, GValue *result) noexcept
{
  auto *f = reinterpret_cast<FilterIterator *> (it);
  for (;;) {
    tvx::Value item;
    TvxIteratorResult res = tvx_iterator_next (f->slave, &item);
    if (res != TVX_ITERATOR_OK)
      return res;
    // Without user data func receives NULL, not a pointer to an unset GValue.
    if (f->func (item.get (), G_IS_VALUE (&f->user_data) ? &f->user_data : nullptr) == 0) {
      g_value_init (result, G_VALUE_TYPE (item.get ()));
      g_value_copy (item.get (), result);
      return TVX_ITERATOR_OK;
    }
  }
}

void
filter_iterator_resync (TvxIterator *it) noexcept
{
  // The filter has no cookie of its own; restarting the slave is what refreshes the cookie that is
  // checked.
  tvx_iterator_resync (reinterpret_cast<FilterIterator *> (it)->slave);
}

void
filter_iterator_free (TvxIterator *it) noexcept
{
  auto *f = reinterpret_cast<FilterIterator *> (it);
  tvx_iterator_free (f->slave);
  if (G_IS_VALUE (&f->user_data))
    g_value_unset (&f->user_data);
}

// Carries the search through tvx_iterator_fold, whose callback takes a single pointer; found
// reports the outcome.
struct FindData {
  GCompareFunc func;
  gpointer user_data;
  gboolean found;
};

// Returning FALSE on a match stops the fold. ret is initialised only then, so it is still unset if
// a change forces tvx_iterator_find_custom to start again.
gboolean
find_fold_cb (const GValue *item, GValue *ret, gpointer user_data) noexcept
{
  auto *data = static_cast<FindData *> (user_data);
  if (data->func (item, data->user_data) != 0)
    return TRUE;
  g_value_init (ret, G_VALUE_TYPE (item));
  g_value_copy (item, ret);
  data->found = TRUE;
  return FALSE;
}

struct ForeachData {
  TvxIteratorForeachFunction func;
  gpointer user_data;
};

// Adapts a callback without a result to the fold, and returns TRUE so that the walk is never cut
// short.
gboolean
foreach_fold_cb (const GValue *item, GValue *, gpointer user_data) noexcept
{
  auto *data = static_cast<ForeachData *> (user_data);
  data->func (item, data->user_data);
  return TRUE;
}

} // namespace

// As a boxed type an iterator is copied in full, position included, not reference counted.
G_DEFINE_BOXED_TYPE (TvxIterator, tvx_iterator, iterator_copy_boxed, tvx_iterator_free)

extern "C" {

/**
 * tvx_iterator_new: (skip)
 * For iterators written in C: it takes the C functions of the iterator itself.
 *
 * Call with `lock` (when not NULL) held: the cookie is read here.
 *
 * Returns: (transfer full): a zeroed iterator of `size` bytes with the common part filled
 */
TvxIterator *
tvx_iterator_new (guint size, GType type, GMutex *lock, guint32 *master_cookie,
                  TvxIteratorCopyFunction copy, TvxIteratorNextFunction next,
                  TvxIteratorItemFunction item, TvxIteratorResyncFunction resync,
                  TvxIteratorFreeFunction free) noexcept
{
  // The common part has to fit; a larger size leaves room for the fields of the embedding struct.
  g_return_val_if_fail (size >= sizeof (TvxIterator), nullptr);
  g_return_val_if_fail (next != nullptr && resync != nullptr, nullptr);
  g_return_val_if_fail (lock == nullptr || master_cookie != nullptr, nullptr);
  // Zeroing leaves pushed NULL and the fields of the embedding struct empty until its constructor
  // fills them.
  auto *it = static_cast<TvxIterator *> (g_malloc0 (size));
  it->copy = copy;
  it->next = next;
  it->item = item;
  it->resync = resync;
  it->free = free;
  it->type = type;
  it->lock = lock;
  it->master_cookie = master_cookie;
  // The starting snapshot: tvx_iterator_next answers RESYNC once the collection's cookie differs
  // from it. Without a master cookie the check is skipped.
  it->cookie = master_cookie ? *master_cookie : 0;
  it->size = size;
  return it;
}

/**
 * tvx_iterator_new_list: (skip)
 * For iterators written in C: it walks a C list under the caller's lock.
 *
 * Call with `lock` held.
 *
 * Returns: (transfer full): an iterator over *list, starting at its head
 */
TvxIterator *
tvx_iterator_new_list (GType type, GMutex *lock, guint32 *master_cookie, GList **list, GObject *owner,
                       TvxIteratorItemFunction item) noexcept
{
  g_return_val_if_fail (lock != nullptr && master_cookie != nullptr, nullptr);
  g_return_val_if_fail (list != nullptr, nullptr);
  g_return_val_if_fail (owner == nullptr || G_IS_OBJECT (owner), nullptr);
  auto *l = reinterpret_cast<ListIterator *> (
      tvx_iterator_new (sizeof (ListIterator), type, lock, master_cookie, list_iterator_copy,
                        list_iterator_next, item, list_iterator_resync, list_iterator_free));
  /* the caller holds the lock: the head and the cookie are read together */
  l->list = *list;
  // Only the owner is referenced. The lock, cookie and list pointers are borrowed and must stay
  // valid for as long as the iterator is used.
  l->owner = owner ? G_OBJECT (g_object_ref (owner)) : nullptr;
  l->orig = list;
  return &l->iterator;
}

/**
 * tvx_iterator_new_single:
 * @object: (nullable)
 * Returns: (transfer full): an iterator answering a copy of `object` once
 */
TvxIterator *
tvx_iterator_new_single (GType type, const GValue *object) noexcept
{
  // A given object must hold type or a type derived from it; otherwise the answer is NULL.
  g_return_val_if_fail (object == nullptr || G_VALUE_HOLDS (object, type), nullptr);
  auto *s = reinterpret_cast<SingleIterator *> (
      tvx_iterator_new (sizeof (SingleIterator), type, nullptr, nullptr, single_iterator_copy,
                        single_iterator_next, nullptr, single_iterator_resync, single_iterator_free));
  s->value = G_VALUE_INIT;
  if (object) {
    g_value_init (&s->value, G_VALUE_TYPE (object));
    g_value_copy (object, &s->value);
  }
  return &s->iterator;
}

/**
 * tvx_iterator_next:
 * @elem: (out caller-allocates): the next element; without one (any result
 *   but OK) an empty value of the iterator's type
 */
TvxIteratorResult
tvx_iterator_next (TvxIterator *it, GValue *elem) noexcept
{
  g_return_val_if_fail (it != nullptr, TVX_ITERATOR_ERROR);
  g_return_val_if_fail (elem != nullptr, TVX_ITERATOR_ERROR);
  if (G_IS_VALUE (elem))
    g_value_unset (elem);

  for (;;) {
    if (it->pushed) {
      TvxIteratorResult res = tvx_iterator_next (it->pushed, elem);
      if (res != TVX_ITERATOR_DONE)
        return res;
      tvx_iterator_free (it->pushed);
      it->pushed = nullptr;
    }

    if (it->lock)
      g_mutex_lock (it->lock);
    TvxIteratorResult res;
    if (it->master_cookie && it->cookie != *it->master_cookie) {
      res = TVX_ITERATOR_RESYNC;
    } else {
      res = it->next (it, elem);
      if (res == TVX_ITERATOR_OK && it->item) {
        switch (it->item (it, elem)) {
        case TVX_ITERATOR_ITEM_SKIP:
          g_value_unset (elem);
          if (it->lock)
            g_mutex_unlock (it->lock);
          continue;
        case TVX_ITERATOR_ITEM_END:
          g_value_unset (elem);
          res = TVX_ITERATOR_DONE;
          break;
        case TVX_ITERATOR_ITEM_PASS:
          break;
        }
      }
    }
    if (it->lock)
      g_mutex_unlock (it->lock);
    /* the item function may have pushed an iterator to descend into first */
    if (res == TVX_ITERATOR_OK || !it->pushed) {
      /* without an element the value still holds the iterator's type, empty,
       * so a caller (a binding's too) can always read and unset it */
      if (res != TVX_ITERATOR_OK && !G_IS_VALUE (elem) && G_TYPE_IS_VALUE_TYPE (it->type))
        g_value_init (elem, it->type);
      return res;
    }
  }
}

void
tvx_iterator_resync (TvxIterator *it) noexcept
{
  g_return_if_fail (it != nullptr);
  // Pushed iterators belong to the abandoned position and are dropped; the walk meets their
  // parents again.
  if (it->pushed) {
    tvx_iterator_free (it->pushed);
    it->pushed = nullptr;
  }
  if (it->lock)
    g_mutex_lock (it->lock);
  it->resync (it);
  if (it->master_cookie)
    it->cookie = *it->master_cookie;
  if (it->lock)
    g_mutex_unlock (it->lock);
}

void
tvx_iterator_free (TvxIterator *it) noexcept
{
  if (!it)
    return;
  // Nested iterators go first, then the hook releases what the kind owns. The hook must not free
  // the struct itself, as g_free does that afterwards.
  if (it->pushed)
    tvx_iterator_free (it->pushed);
  if (it->free)
    it->free (it);
  g_free (it);
}

/**
 * tvx_iterator_copy:
 * Returns: (transfer full): an independent iterator at the same position
 */
TvxIterator *
tvx_iterator_copy (const TvxIterator *it) noexcept
{
  g_return_val_if_fail (it != nullptr, nullptr);
  // A raw copy of all size bytes, so pointers are shared at first. The pushed chain is then copied
  // in depth, and the copy hook must give the copy its own hold on whatever the free hook
  // releases.
  auto *copy = static_cast<TvxIterator *> (g_memdup2 (it, it->size));
  copy->pushed = it->pushed ? tvx_iterator_copy (it->pushed) : nullptr;
  if (it->copy)
    it->copy (it, copy);
  return copy;
}

void
tvx_iterator_push (TvxIterator *it, TvxIterator *other) noexcept
{
  g_return_if_fail (it != nullptr && other != nullptr);
  // One pushed iterator is held per level, so an undrained earlier one is freed. Deeper nesting
  // comes from pushing onto the pushed iterator.
  if (it->pushed)
    tvx_iterator_free (it->pushed);
  it->pushed = other;
}

/**
 * tvx_iterator_fold:
 * @func: (scope call)
 */
TvxIteratorResult
tvx_iterator_fold (TvxIterator *it, TvxIteratorFoldFunction func, GValue *ret, gpointer user_data) noexcept
{
  g_return_val_if_fail (it != nullptr && func != nullptr, TVX_ITERATOR_ERROR);
  for (;;) {
    tvx::Value item;
    TvxIteratorResult res = tvx_iterator_next (it, &item);
    if (res != TVX_ITERATOR_OK)
      return res;
    if (!func (item.get (), ret, user_data))
      return TVX_ITERATOR_OK;
  }
}

/**
 * tvx_iterator_foreach:
 * @func: (scope call)
 */
TvxIteratorResult
tvx_iterator_foreach (TvxIterator *it, TvxIteratorForeachFunction func, gpointer user_data) noexcept
{
  g_return_val_if_fail (it != nullptr && func != nullptr, TVX_ITERATOR_ERROR);
  ForeachData data = { func, user_data };
  TvxIteratorResult res = tvx_iterator_fold (it, foreach_fold_cb, nullptr, &data);
  return res == TVX_ITERATOR_OK ? TVX_ITERATOR_DONE : res;
}

/**
 * tvx_iterator_find_custom: (skip)
 * @func: (scope call)
 * @elem: (out caller-allocates)
 *
 * The compare function is given each element as a bare GValue pointer, which a binding cannot
 * read; bindings walk the iterator with tvx_iterator_next.
 */
gboolean
tvx_iterator_find_custom (TvxIterator *it, GCompareFunc func, GValue *elem, gpointer user_data) noexcept
{
  g_return_val_if_fail (it != nullptr && func != nullptr && elem != nullptr, FALSE);
  if (G_IS_VALUE (elem))
    g_value_unset (elem);
  FindData data = { func, user_data, FALSE };
  for (;;) {
    TvxIteratorResult res = tvx_iterator_fold (it, find_fold_cb, elem, &data);
    // OK means a match, DONE and ERROR that there is none; both failures give FALSE. Only RESYNC
    // is retried, from the beginning.
    if (res != TVX_ITERATOR_RESYNC)
      break;
    tvx_iterator_resync (it);
  }
  return data.found;
}

/**
 * tvx_iterator_filter:
 * @func: (scope call)
 * Returns: (transfer full): an iterator over the matching items of `it`, which it owns
 */
TvxIterator *
tvx_iterator_filter (TvxIterator *it, GCompareFunc func, const GValue *user_data) noexcept
{
  // When an argument is refused, ownership of the inner iterator stays with the caller.
  g_return_val_if_fail (it != nullptr && func != nullptr, nullptr);
  /* the inner iterator does its own locking and cookie checks */
  auto *f = reinterpret_cast<FilterIterator *> (
      tvx_iterator_new (sizeof (FilterIterator), it->type, nullptr, nullptr, filter_iterator_copy,
                        filter_iterator_next, nullptr, filter_iterator_resync, filter_iterator_free));
  f->slave = it;
  f->func = func;
  f->user_data = G_VALUE_INIT;
  if (user_data) {
    g_value_init (&f->user_data, G_VALUE_TYPE (user_data));
    g_value_copy (user_data, &f->user_data);
  }
  return &f->iterator;
}

} // extern "C"
