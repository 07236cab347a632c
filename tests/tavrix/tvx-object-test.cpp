/* TvxObject and TvxMiniObject: names, parents, refcounts, copy-on-write, qdata, weak refs. */
#include <gtest/gtest.h>
#include <tvx/tvx.h>
#include <tvx/tvx-glue.hh>

namespace {

/* A minimal concrete TvxObject for the tests. */
struct TestObj {
  // The parent instance has to be the first member, because GObject casts such as TVX_OBJECT treat
  // a TestObj pointer as a TvxObject pointer.
  TvxObject parent;
};
struct TestObjClass {
  TvxObjectClass parent_class;
};
G_DEFINE_TYPE (TestObj, test_obj, TVX_TYPE_OBJECT)
void test_obj_class_init (TestObjClass *) {}
void test_obj_init (TestObj *) {}

// Returns a floating reference, so a caller must either sink it or hand the object to
// tvx_object_set_parent. A null name leaves the choice to the library.
TvxObject *
new_obj (const char *name)
{
  return TVX_OBJECT (g_object_new (test_obj_get_type (), "name", name, nullptr));
}

} // namespace

TEST (TvxObject, DefaultNamesCountPerType)
{
  auto a = tvx::sink_ref (new_obj (nullptr));
  auto b = tvx::sink_ref (new_obj (nullptr));
  tvx::CharPtr na = tvx::take_str (tvx_object_get_name (a.get ()));
  tvx::CharPtr nb = tvx::take_str (tvx_object_get_name (b.get ()));
  ASSERT_TRUE (g_str_has_prefix (na.get (), "testobj"));
  EXPECT_STRNE (na.get (), nb.get ());
}

// The child stays a raw pointer because the parent takes over its floating reference. The weak
// reference reading null after the unparent also shows that the refused second set_parent left no
// extra reference behind.
TEST (TvxObject, ParentTakesFloatingRefAndPathString)
{
  auto parent = tvx::sink_ref (new_obj ("bin"));
  TvxObject *child = new_obj ("child");
  ASSERT_TRUE (g_object_is_floating (child));
  ASSERT_TRUE (tvx_object_set_parent (child, parent.get ()));
  EXPECT_FALSE (g_object_is_floating (child));
  EXPECT_FALSE (tvx_object_set_parent (child, parent.get ())) << "a second parent is refused";
  EXPECT_FALSE (tvx_object_set_name (child, "renamed")) << "a parented object keeps its name";
  tvx::CharPtr path = tvx::take_str (tvx_object_get_path_string (child));
  EXPECT_STREQ (path.get (), "/bin/child");
  EXPECT_TRUE (tvx_object_has_as_ancestor (child, parent.get ()));
  GWeakRef weak;
  g_weak_ref_init (&weak, child);
  tvx_object_unparent (child);
  EXPECT_EQ (g_weak_ref_get (&weak), nullptr) << "the parent held the only reference";
  g_weak_ref_clear (&weak);
}

TEST (TvxObject, DeepNotifyReachesAncestors)
{
  auto parent = tvx::sink_ref (new_obj ("top"));
  TvxObject *child = new_obj ("leaf");
  tvx_object_set_parent (child, parent.get ());
  int seen = 0;
  g_signal_connect (parent.get (), "deep-notify::name",
                    G_CALLBACK (+[] (TvxObject *, TvxObject *orig, GParamSpec *, int *count) {
                      EXPECT_STREQ (TVX_OBJECT_NAME (orig), "leaf2");
                      (*count)++;
                    }),
                    &seen);
  // The extra reference is taken before the unparent runs and released into the raw pointer.
  // `keep` below adopts it without adding another.
  tvx_object_unparent (tvx::make_ref (child).release ()); // keep child alive through our ref
  /* rename while unparented, then re-parent and rename through the property */
  auto keep = tvx::take_ref (child);
  tvx_object_set_name (child, "leaf2");
  // The rename happened while the child had no parent, so nothing could travel up to the handler.
  EXPECT_EQ (seen, 0);
  tvx_object_set_parent (child, parent.get ());
  // A parented object refuses a new name, so the notification is emitted by hand with the name
  // unchanged.
  g_object_notify (G_OBJECT (child), "name");
  EXPECT_EQ (seen, 1);
  /* unparent dropped the parent's reference; `keep` drops the last one */
  tvx_object_unparent (child);
}

namespace {
struct Rec {
  // This must stay first, since the callbacks cast between TvxMiniObject and Rec pointers.
  TvxMiniObject mini;
  int payload;
};
GType
rec_type ()
{
  // A type name can be registered once per process, so the static local keeps the result for later
  // calls.
  static GType t = g_pointer_type_register_static ("TestRec");
  return t;
}
TvxMiniObject *
rec_copy (const TvxMiniObject *o)
{
  auto *r = new Rec ();
  // The copy gets the same copy and free functions as rec_new installs, so it can itself be copied
  // and is deleted as a Rec.
  tvx_mini_object_init (&r->mini, 0, rec_type (), rec_copy, nullptr,
                        [] (TvxMiniObject *m) { delete reinterpret_cast<Rec *> (m); });
  r->payload = reinterpret_cast<const Rec *> (o)->payload;
  return &r->mini;
}
Rec *
rec_new (int payload)
{
  auto *r = new Rec ();
  tvx_mini_object_init (&r->mini, 0, rec_type (), rec_copy, nullptr,
                        [] (TvxMiniObject *m) { delete reinterpret_cast<Rec *> (m); });
  r->payload = payload;
  return r;
}
} // namespace

TEST (TvxMiniObject, CopyOnWriteAndWeakRefs)
{
  Rec *r = rec_new (7);
  TvxMiniObject *m = &r->mini;
  EXPECT_TRUE (tvx_mini_object_is_writable (m));
  tvx_mini_object_ref (m);
  EXPECT_FALSE (tvx_mini_object_is_writable (m));
  // Two references exist here, so m is copied and one of them is given up. That leaves m with one
  // reference, writable again, and w as a separate object with its own.
  TvxMiniObject *w = tvx_mini_object_make_writable (m);
  ASSERT_NE (w, m) << "a shared object is copied";
  EXPECT_EQ (reinterpret_cast<Rec *> (w)->payload, 7);
  EXPECT_TRUE (tvx_mini_object_is_writable (m)) << "the copy dropped our second ref";

  static GQuark q = g_quark_from_static_string ("test-data");
  int destroyed = 0;
  tvx_mini_object_set_qdata (w, q, &destroyed, [] (gpointer p) { (*static_cast<int *> (p))++; });
  EXPECT_EQ (tvx_mini_object_get_qdata (w, q), &destroyed);
  int notified = 0;
  tvx_mini_object_weak_ref (w, [] (gpointer d, TvxMiniObject *) { (*static_cast<int *> (d))++; }, &notified);
  // This drops the last reference to w, which must fire both the weak notification and the destroy
  // function of the qdata, once each.
  tvx_mini_object_unref (w);
  EXPECT_EQ (notified, 1);
  EXPECT_EQ (destroyed, 1);
  tvx_mini_object_unref (m);
}
