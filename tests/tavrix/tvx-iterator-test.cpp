/* TvxIterator: list iteration under a lock and cookie, RESYNC when the list
 * changes (also from another thread), an empty value of the iterator's type
 * when there is no element, find_custom, fold, filter, copy, single. */
#include <gtest/gtest.h>
#include <tvx/tvx-glue.hh>
#include <tvx/tvx-iterator.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// The smallest concrete TvxObject subclass, so that list elements have a name by which the tests
// can tell them apart.
struct Item {
  TvxObject parent;
};
struct ItemClass {
  TvxObjectClass parent_class;
};
// The macro declares item_init and item_class_init and registers them with the type, so both must
// exist although they have nothing to do.
G_DEFINE_TYPE (Item, item, TVX_TYPE_OBJECT)
void item_class_init (ItemClass *) {}
void item_init (Item *) {}

/* A collection as a bin keeps its children: a list, a lock, a cookie. */
class Collection : public testing::Test {
protected:
  void SetUp () override
  {
    owner = tvx::sink_ref (TVX_OBJECT (g_object_new (item_get_type (), "name", "owner", nullptr)));
    for (const char *name : { "a", "b", "c" })
      add (name);
  }
  // The fixture owns the list and one reference per element, so both are released here and not by
  // the owner object.
  void TearDown () override
  {
    g_list_free_full (list, g_object_unref);
  }

  void add (const char *name)
  {
    // The sunk reference belongs to the list until TearDown. The object is built before the lock
    // is taken, so construction runs outside it.
    GObject *obj = G_OBJECT (g_object_ref_sink (g_object_new (item_get_type (), "name", name, nullptr)));
    tvx::ObjectLock guard (lock ());
    list = g_list_append (list, obj);
    // The cookie changes under the same lock as the list, which lets an iterator notice that its
    // position is stale. SetUp leaves it at 3.
    cookie++;
  }
  GMutex *lock () { return TVX_OBJECT_GET_LOCK (owner.get ()); }
  /* as an owner hands out an iterator: under its lock */
  TvxIterator *iterate (TvxIteratorItemFunction item = nullptr)
  {
    // The guard ends on return, but the iterator keeps the addresses of the lock, cookie and list,
    // so a later add() is visible to it.
    tvx::ObjectLock guard (lock ());
    return tvx_iterator_new_list (item_get_type (), lock (), &cookie, &list, G_OBJECT (owner.get ()), item);
  }

  /* The names an iterator answers until DONE (resyncing on RESYNC), or "ERROR". */
  static std::vector<std::string> drain (TvxIterator *it)
  {
    std::vector<std::string> names;
    GValue v = G_VALUE_INIT;
    for (;;) {
      switch (tvx_iterator_next (it, &v)) {
      case TVX_ITERATOR_OK:
        names.emplace_back (TVX_OBJECT_NAME (g_value_get_object (&v)));
        break;
      case TVX_ITERATOR_RESYNC:
        // After a resync the iteration starts again at the head, so names gathered so far would
        // otherwise appear twice.
        names.clear ();
        tvx_iterator_resync (it);
        break;
      case TVX_ITERATOR_DONE:
        // The value still carries the iterator's type at DONE and has to be unset by whoever
        // initialised it.
        g_value_unset (&v);
        return names;
      case TVX_ITERATOR_ERROR:
        return { "ERROR" };
      }
    }
  }

  tvx::RefPtr<TvxObject> owner;
  GList *list = nullptr;
  guint32 cookie = 0;
};

using Names = std::vector<std::string>;

// Compares in the GCompareFunc sense: 0 means a match. The item arrives wrapped in a GValue, the
// name as a plain string.
gint
name_is_cb (gconstpointer item, gconstpointer name)
{
  auto *obj = TVX_OBJECT (g_value_get_object (static_cast<const GValue *> (item)));
  return g_strcmp0 (TVX_OBJECT_NAME (obj), static_cast<const char *> (name));
}

} // namespace

TEST_F (Collection, ResyncWhenTheListChanges)
{
  g_autoptr (TvxIterator) it = iterate ();
  tvx::Value v;
  ASSERT_EQ (tvx_iterator_next (it, &v), TVX_ITERATOR_OK);
  EXPECT_STREQ (TVX_OBJECT_NAME (g_value_get_object (&v)), "a");
  add ("d");
  // The iterator was made at cookie 3 and add() raised it to 4, so the call reports the change
  // instead of going on to "b".
  EXPECT_EQ (tvx_iterator_next (it, &v), TVX_ITERATOR_RESYNC);
  EXPECT_EQ (tvx_iterator_next (it, &v), TVX_ITERATOR_RESYNC) << "until the caller resyncs";
  tvx_iterator_resync (it);
  // The resync rewinds, so "a" is answered a second time and the new "d" is included.
  EXPECT_EQ (drain (it), (Names{ "a", "b", "c", "d" }));
  EXPECT_EQ (tvx_iterator_next (it, &v), TVX_ITERATOR_DONE);
  /* no element: the value still holds the iterator's type, empty, so a
   * binding can read it and a caller can unset it */
  EXPECT_EQ (G_VALUE_TYPE (&v), item_get_type ());
  EXPECT_EQ (g_value_get_object (&v), nullptr);
}

TEST_F (Collection, ResyncUnderConcurrentChanges)
{
  std::atomic<bool> done{ false };
  std::thread writer ([&] {
    for (int i = 0; i < 200; i++)
      add (("w" + std::to_string (i)).c_str ());
    done = true;
  });
  /* every complete pass sees a consistent prefix of the writer's additions */
  while (!done.load ()) {
    g_autoptr (TvxIterator) it = iterate ();
    Names names = drain (it);
    ASSERT_GE (names.size (), 3u);
    EXPECT_EQ (names[0], "a");
    // Three fixed items come first, so index 3 holds "w0" and index i holds "w" followed by i - 3.
    for (size_t i = 3; i < names.size (); i++)
      ASSERT_EQ (names[i], "w" + std::to_string (i - 3));
  }
  writer.join ();
  g_autoptr (TvxIterator) it = iterate ();
  // The writer has been joined, so the list is final: 3 items from SetUp plus 200 added.
  EXPECT_EQ (drain (it).size (), 203u);
}

TEST_F (Collection, FindCustomResyncsByItself)
{
  g_autoptr (TvxIterator) it = iterate ();
  add ("late");  // the iterator is now out of date
  GValue found = G_VALUE_INIT;
  ASSERT_TRUE (tvx_iterator_find_custom (it, name_is_cb, &found, (gpointer) "late"));
  EXPECT_STREQ (TVX_OBJECT_NAME (g_value_get_object (&found)), "late");
  g_value_unset (&found);
  // The first search stopped behind "late", so the iterator is rewound to make the second one look
  // at the whole list.
  tvx_iterator_resync (it);
  EXPECT_FALSE (tvx_iterator_find_custom (it, name_is_cb, &found, (gpointer) "missing"));
  // A failed search leaves the value uninitialised, so there is nothing to unset here.
  EXPECT_FALSE (G_IS_VALUE (&found));
}

namespace {

// The fold result holds a pointer to a string, which is extended in place. The name is appended
// before the stop check, so stopping at "b" yields "ab".
gboolean
concat_cb (const GValue *item, GValue *ret, gpointer user_data)
{
  std::string *text = static_cast<std::string *> (g_value_get_pointer (ret));
  *text += TVX_OBJECT_NAME (g_value_get_object (item));
  /* stop after the name given as user data */
  return g_strcmp0 (TVX_OBJECT_NAME (g_value_get_object (item)), static_cast<const char *> (user_data)) != 0;
}

} // namespace

TEST_F (Collection, FoldRunsToTheEndOrStopsAndReportsResync)
{
  std::string text;
  tvx::Value ret (G_TYPE_POINTER);
  g_value_set_pointer (&ret, &text);

  g_autoptr (TvxIterator) it = iterate ();
  EXPECT_EQ (tvx_iterator_fold (it, concat_cb, &ret, (gpointer) "none"), TVX_ITERATOR_DONE);
  EXPECT_EQ (text, "abc");

  text.clear ();
  // The finished fold used the iterator up; without a rewind the next one would start at the end.
  tvx_iterator_resync (it);
  EXPECT_EQ (tvx_iterator_fold (it, concat_cb, &ret, (gpointer) "b"), TVX_ITERATOR_OK) << "stopped by the function";
  EXPECT_EQ (text, "ab");

  text.clear ();
  tvx_iterator_resync (it);
  // Changing the list after the rewind makes the iterator stale before its first element, so the
  // fold appends nothing.
  add ("d");
  EXPECT_EQ (tvx_iterator_fold (it, concat_cb, &ret, (gpointer) "none"), TVX_ITERATOR_RESYNC);
  EXPECT_EQ (text, "");
}

namespace {

// SKIP leaves out "b" and goes on, END finishes without delivering "c", so a, b, c comes out as
// just "a".
TvxIteratorItem
skip_b_end_at_c_cb (TvxIterator *, const GValue *item)
{
  const char *name = TVX_OBJECT_NAME (g_value_get_object (item));
  if (g_str_equal (name, "b"))
    return TVX_ITERATOR_ITEM_SKIP;
  return g_str_equal (name, "c") ? TVX_ITERATOR_ITEM_END : TVX_ITERATOR_ITEM_PASS;
}

// The filter keeps items for which this returns 0, so the match is inverted: "a" gives 1 and is
// dropped.
gint
not_a_cb (gconstpointer item, gconstpointer)
{
  return name_is_cb (item, "a") == 0 ? 1 : 0;
}

} // namespace

TEST_F (Collection, ItemFunctionFilterCopyAndSingle)
{
  {
    g_autoptr (TvxIterator) it = iterate (skip_b_end_at_c_cb);
    EXPECT_EQ (drain (it), (Names{ "a" }));
  }
  {
    g_autoptr (TvxIterator) it = tvx_iterator_filter (iterate (), not_a_cb, nullptr);
    EXPECT_EQ (drain (it), (Names{ "b", "c" }));
  }
  {
    g_autoptr (TvxIterator) it = iterate ();
    tvx::Value v;
    ASSERT_EQ (tvx_iterator_next (it, &v), TVX_ITERATOR_OK);
    // Taken after "a" was consumed, so both iterators have "b" and "c" left, and draining one must
    // not move the other.
    g_autoptr (TvxIterator) copy = tvx_iterator_copy (it);
    EXPECT_EQ (drain (copy), (Names{ "b", "c" })) << "a copy goes on from the same place";
    EXPECT_EQ (drain (it), (Names{ "b", "c" })) << "independently";
  }
  {
    tvx::Value one (item_get_type ());
    g_value_set_object (&one, owner.get ());
    g_autoptr (TvxIterator) it = tvx_iterator_new_single (item_get_type (), &one);
    g_autoptr (TvxIterator) inner = tvx_iterator_new_single (item_get_type (), &one);
    tvx_iterator_push (it, iterate ());
    EXPECT_EQ (drain (it), (Names{ "a", "b", "c", "owner" })) << "a pushed iterator comes first";
    tvx_iterator_resync (inner);
    EXPECT_EQ (drain (inner), (Names{ "owner" }));
  }
}

TEST_F (Collection, IteratorKeepsItsOwner)
{
  GWeakRef weak;
  g_weak_ref_init (&weak, owner.get ());
  TvxIterator *it = iterate ();
  /* the list outlives the owner here only because the fixture owns it */
  TvxObject *raw = owner.release ();
  // This drops the fixture's reference. release() has emptied the smart pointer, so the fixture
  // does not unref a second time.
  g_object_unref (raw);
  // A weak reference hands out a strong one, which must be dropped again or the owner would
  // survive the iterator below.
  GObject *alive = static_cast<GObject *> (g_weak_ref_get (&weak));
  EXPECT_NE (alive, nullptr) << "the iterator holds the owner";
  if (alive)
    g_object_unref (alive);
  // Freed by hand because the next check needs the iterator gone before the scope ends.
  tvx_iterator_free (it);
  EXPECT_EQ (g_weak_ref_get (&weak), nullptr);
  g_weak_ref_clear (&weak);
}
