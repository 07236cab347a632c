/* TvxIterator: walks a collection that other threads may change, guarded by a
 * lock and a cookie; answers OK, RESYNC (the collection changed), ERROR or DONE. */
#pragma once

#include <tvx/tvx-types.h>

G_BEGIN_DECLS

#define TVX_TYPE_ITERATOR (tvx_iterator_get_type ())
#define TVX_ITERATOR(it) ((TvxIterator *) (it))

typedef struct _TvxIterator TvxIterator;

typedef enum {
  TVX_ITERATOR_DONE = 0,
  TVX_ITERATOR_OK = 1,
  TVX_ITERATOR_RESYNC = 2,
  TVX_ITERATOR_ERROR = 3
} TvxIteratorResult;

/* What an item function decides about one element of a list iterator. */
typedef enum {
  TVX_ITERATOR_ITEM_SKIP = 0,
  TVX_ITERATOR_ITEM_PASS = 1,
  TVX_ITERATOR_ITEM_END = 2
} TvxIteratorItem;

typedef void (*TvxIteratorCopyFunction) (const TvxIterator *it, TvxIterator *copy);
/* Called with the iterator's lock held (when it has one). */
typedef TvxIteratorItem (*TvxIteratorItemFunction) (TvxIterator *it, const GValue *item);
typedef TvxIteratorResult (*TvxIteratorNextFunction) (TvxIterator *it, GValue *result);
typedef void (*TvxIteratorResyncFunction) (TvxIterator *it);
typedef void (*TvxIteratorFreeFunction) (TvxIterator *it);
typedef void (*TvxIteratorForeachFunction) (const GValue *item, gpointer user_data);
/* Returns FALSE to stop the fold. */
typedef gboolean (*TvxIteratorFoldFunction) (const GValue *item, GValue *ret, gpointer user_data);

/* The common part of every iterator; an implementation embeds it first
 * (tvx_iterator_new allocates `size` bytes). The lock, when not NULL, guards
 * the collection and *master_cookie; the collection's owner bumps the master
 * cookie on every change. */
struct _TvxIterator {
  TvxIteratorCopyFunction copy;
  TvxIteratorNextFunction next;
  TvxIteratorItemFunction item;
  TvxIteratorResyncFunction resync;
  TvxIteratorFreeFunction free;

  TvxIterator *pushed; /* drained before this one continues */

  GType type;
  GMutex *lock;
  guint32 cookie;
  guint32 *master_cookie;

  guint size;
  gpointer _tvx_reserved[4];
};

TVX_API GType tvx_iterator_get_type (void);

/* A custom iterator; call with `lock` (when not NULL) held, as the collection's
 * owner does when it hands out an iterator. `next` runs with `lock` held and
 * checks no cookie itself: tvx_iterator_next does that before calling it. */
TVX_API TvxIterator *tvx_iterator_new (guint size, GType type, GMutex *lock, guint32 *master_cookie,
                                       TvxIteratorCopyFunction copy, TvxIteratorNextFunction next,
                                       TvxIteratorItemFunction item, TvxIteratorResyncFunction resync,
                                       TvxIteratorFreeFunction free) TVX_NOEXCEPT;
/* Iterates *list (elements of `type`: objects, boxed values or pointers) under
 * `lock`, which the caller holds during this call; `owner` (nullable) is kept
 * alive by the iterator; `item` (nullable) may skip elements or end the walk. */
TVX_API TvxIterator *tvx_iterator_new_list (GType type, GMutex *lock, guint32 *master_cookie,
                                            GList **list, GObject *owner,
                                            TvxIteratorItemFunction item) TVX_NOEXCEPT;
/* An iterator answering one copy of `object` (nullable: none), then DONE. */
TVX_API TvxIterator *tvx_iterator_new_single (GType type, const GValue *object) TVX_NOEXCEPT;

/* Fills `elem` (unset, or holding an earlier item: it is reset to `type`) on OK;
 * the caller unsets it when done. */
TVX_API TvxIteratorResult tvx_iterator_next (TvxIterator *it, GValue *elem) TVX_NOEXCEPT;
/* Restarts from the beginning, taking the current cookie. */
TVX_API void tvx_iterator_resync (TvxIterator *it) TVX_NOEXCEPT;
TVX_API void tvx_iterator_free (TvxIterator *it) TVX_NOEXCEPT;
/* (transfer full) an iterator at the same position */
TVX_API TvxIterator *tvx_iterator_copy (const TvxIterator *it) TVX_NOEXCEPT;
/* `other` (transfer full) is iterated before `it` goes on; used for recursion. */
TVX_API void tvx_iterator_push (TvxIterator *it, TvxIterator *other) TVX_NOEXCEPT;

/* Both stop at the first RESYNC or ERROR and answer it; the caller resyncs and
 * calls again. fold answers OK when `func` stopped it and DONE at the end. */
TVX_API TvxIteratorResult tvx_iterator_fold (TvxIterator *it, TvxIteratorFoldFunction func, GValue *ret,
                                             gpointer user_data) TVX_NOEXCEPT;
TVX_API TvxIteratorResult tvx_iterator_foreach (TvxIterator *it, TvxIteratorForeachFunction func,
                                                gpointer user_data) TVX_NOEXCEPT;
/* The first item for which func (const GValue *item, user_data) answers 0,
 * resyncing and starting over when the collection changes. TRUE and `elem`
 * filled (unset it afterwards) when found. */
TVX_API gboolean tvx_iterator_find_custom (TvxIterator *it, GCompareFunc func, GValue *elem,
                                           gpointer user_data) TVX_NOEXCEPT;
/* (transfer full) the items of `it` (transfer full) for which
 * func (const GValue *item, const GValue *user_data) answers 0. */
TVX_API TvxIterator *tvx_iterator_filter (TvxIterator *it, GCompareFunc func,
                                          const GValue *user_data) TVX_NOEXCEPT;

G_DEFINE_AUTOPTR_CLEANUP_FUNC (TvxIterator, tvx_iterator_free)

G_END_DECLS
