/* TvxObject: names, parents, the object lock and deep-notify. */
#include "tvx-object.h"
#include "tvx-glue.hh"

#include <map>
#include <mutex>
#include <string>

// Property ids start at 1 because GObject reserves 0, so props[PROP_0] stays null, as
// g_object_class_install_properties expects.
enum { PROP_0, PROP_NAME, PROP_PARENT, N_PROPS };
static GParamSpec *props[N_PROPS];

enum { SIGNAL_DEEP_NOTIFY, N_SIGNALS };
static guint signals[N_SIGNALS];

// Instances start with a floating reference, which tvx_object_set_parent sinks when the first
// parent takes the object.
G_DEFINE_ABSTRACT_TYPE (TvxObject, tvx_object, G_TYPE_INITIALLY_UNOWNED)

namespace {

std::mutex name_counter_lock;
// Keyed by the shortened lower-case name rather than by GType. Counts only go up, so the number of
// a freed object is not handed out again.
std::map<std::string, guint> name_counters; // under name_counter_lock

/* "TvxInputSelector" -> "inputselector<n>", counted per type. */
char *
make_default_name (GType type) noexcept
{
  std::string base = g_type_name (type);
  // rfind with position 0 can match only at the start, which makes it a prefix test. The size
  // check keeps a type called just "Tvx" from ending up with an empty base.
  if (base.rfind ("Tvx", 0) == 0 && base.size () > 3)
    base.erase (0, 3);
  for (auto &c : base)
    c = g_ascii_tolower (c);
  guint n;
  {
    std::scoped_lock guard (name_counter_lock);
    // operator[] creates a missing entry as 0, so the first object of a type gets 0 and the next
    // one 1.
    n = name_counters[base]++;
  }
  /* a name ending in a digit would be ambiguous with its counter */
  const char *sep = (!base.empty () && g_ascii_isdigit (base.back ())) ? "-" : "";
  // For a type "TvxFoo2" the first name is "foo2-0"; without the dash it would read "foo20".
  return g_strdup_printf ("%s%s%u", base.c_str (), sep, n);
}

void
dispatch_properties_changed (GObject *object, guint n_pspecs, GParamSpec **pspecs) noexcept
{
  G_OBJECT_CLASS (tvx_object_parent_class)->dispatch_properties_changed (object, n_pspecs, pspecs);
  /* re-emit each change on this object and every ancestor as deep-notify */
  for (guint i = 0; i < n_pspecs; i++) {
    // The walk holds a reference on each object it visits, so a handler that unparents or drops
    // one cannot free it in the middle of an emission. No object lock is held while handlers run.
    tvx::RefPtr<TvxObject> cur = tvx::make_ref (TVX_OBJECT (object));
    while (cur) {
      // The property name is the signal detail, so a handler can connect to "deep-notify::name"
      // alone. The origin argument stays the changed object at every level: for a pad inside an
      // element, the element's handlers are told about the pad.
      g_signal_emit (cur.get (), signals[SIGNAL_DEEP_NOTIFY], g_param_spec_get_name_quark (pspecs[i]),
                     TVX_OBJECT (object), pspecs[i]);
      cur = tvx::take_ref (tvx_object_get_parent (cur.get ()));
    }
  }
}

} // namespace

static void
tvx_object_set_property (GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec) noexcept
{
  TvxObject *self = TVX_OBJECT (object);
  switch (prop_id) {
  case PROP_NAME:
    tvx_object_set_name (self, g_value_get_string (value));
    break;
  case PROP_PARENT:
    tvx_object_set_parent (self, static_cast<TvxObject *> (g_value_get_object (value)));
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
  }
}

static void
tvx_object_get_property (GObject *object, guint prop_id, GValue *value, GParamSpec *pspec) noexcept
{
  TvxObject *self = TVX_OBJECT (object);
  switch (prop_id) {
  case PROP_NAME:
    // The getters return a fresh copy or a new reference, and the take variants hand it to the
    // value; the set variants would duplicate it and leak the first.
    g_value_take_string (value, tvx_object_get_name (self));
    break;
  case PROP_PARENT:
    g_value_take_object (value, tvx_object_get_parent (self));
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
  }
}

static void
tvx_object_constructed (GObject *object) noexcept
{
  TvxObject *self = TVX_OBJECT (object);
  {
    tvx::ObjectLock guard (self);
    // The name property is a construct property, so tvx_object_set_name has normally run by now
    // and a name is already there. This path takes name_counter_lock inside the object lock, so
    // the two must not be nested the other way round.
    if (!self->name)
      self->name = make_default_name (G_OBJECT_TYPE (object));
    // From here on tvx_object_set_name emits a notify; earlier calls belong to construction and
    // stay quiet.
    TVX_OBJECT_FLAG_SET (self, TVX_OBJECT_FLAG_CONSTRUCTED);
  }
  G_OBJECT_CLASS (tvx_object_parent_class)->constructed (object);
}

static void
tvx_object_dispose (GObject *object) noexcept
{
  TvxObject *self = TVX_OBJECT (object);
  /* a parent holds a reference, so a child reaching dispose has none left */
  TVX_OBJECT_LOCK (self);
  // The parent pointer owns no reference, so clearing it is enough. Dispose can run more than
  // once, and the emptied fields make a repeat harmless.
  self->parent = nullptr;
  GList *bindings = self->control_bindings;
  self->control_bindings = nullptr;
  TVX_OBJECT_UNLOCK (self);
  // Released after unlocking, because dropping a last reference can run code that wants this
  // object's lock, and a GMutex is not recursive.
  g_list_free_full (bindings, g_object_unref);
  G_OBJECT_CLASS (tvx_object_parent_class)->dispose (object);
}

static void
tvx_object_finalize (GObject *object) noexcept
{
  TvxObject *self = TVX_OBJECT (object);
  g_free (self->name);
  g_mutex_clear (&self->lock);
  G_OBJECT_CLASS (tvx_object_parent_class)->finalize (object);
}

static void
tvx_object_class_init (TvxObjectClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  gobject_class->set_property = tvx_object_set_property;
  gobject_class->get_property = tvx_object_get_property;
  gobject_class->constructed = tvx_object_constructed;
  gobject_class->dispose = tvx_object_dispose;
  gobject_class->finalize = tvx_object_finalize;
  // GObject sends its property notifications through this hook, also those batched by a freeze and
  // thaw, so deep-notify needs no work at each setter.
  gobject_class->dispatch_properties_changed = dispatch_properties_changed;
  // Subclasses inherit this value with the class struct and may replace it in their own
  // class_init.
  klass->path_string_separator = "/";

  props[PROP_NAME] = g_param_spec_string ("name", "Name", "The name of the object", nullptr,
      GParamFlags (G_PARAM_READWRITE | G_PARAM_CONSTRUCT | G_PARAM_STATIC_STRINGS));
  props[PROP_PARENT] = g_param_spec_object ("parent", "Parent", "The parent of the object",
      TVX_TYPE_OBJECT, GParamFlags (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS));
  g_object_class_install_properties (gobject_class, N_PROPS, props);

  signals[SIGNAL_DEEP_NOTIFY] = g_signal_new ("deep-notify", G_TYPE_FROM_CLASS (klass),
      GSignalFlags (G_SIGNAL_RUN_FIRST | G_SIGNAL_NO_RECURSE | G_SIGNAL_DETAILED | G_SIGNAL_NO_HOOKS),
      G_STRUCT_OFFSET (TvxObjectClass, deep_notify), nullptr, nullptr, nullptr, G_TYPE_NONE, 2,
      TVX_TYPE_OBJECT, G_TYPE_PARAM);
}

static void
tvx_object_init (TvxObject *self)
{
  // GObject zeroes the instance, so name, parent, flags and control_bindings need no setup here.
  g_mutex_init (&self->lock);
  self->control_rate = 100 * TVX_MSECOND;
  self->last_sync = TVX_CLOCK_TIME_NONE;
}

extern "C" {

gpointer
tvx_object_ref (gpointer object) noexcept
{
  g_return_val_if_fail (object != nullptr, nullptr);
  return g_object_ref (object);
}

void
tvx_object_unref (gpointer object) noexcept
{
  g_return_if_fail (object != nullptr);
  g_object_unref (object);
}

gpointer
tvx_object_ref_sink (gpointer object) noexcept
{
  g_return_val_if_fail (object != nullptr, nullptr);
  return g_object_ref_sink (object);
}

/**
 * tvx_object_replace: (skip)
 * A pointer-slot helper for C; bindings hold their own references.
 */
gboolean
tvx_object_replace (TvxObject **oldobj, TvxObject *newobj) noexcept
{
  g_return_val_if_fail (oldobj != nullptr, FALSE);
  if (*oldobj == newobj)
    return FALSE;
  // The new object is referenced before the old one is released, since the old one may hold the
  // last other reference to it. The slot is accessed without atomics, so callers must keep other
  // threads away from it.
  if (newobj)
    g_object_ref (newobj);
  TvxObject *old = *oldobj;
  *oldobj = newobj;
  if (old)
    g_object_unref (old);
  return TRUE;
}

gboolean
tvx_object_set_name (TvxObject *object, const gchar *name) noexcept
{
  g_return_val_if_fail (TVX_IS_OBJECT (object), FALSE);
  // Made before locking, so a call with NULL that is then refused still uses up a counter number.
  char *new_name = name ? g_strdup (name) : make_default_name (G_OBJECT_TYPE (object));
  {
    tvx::ObjectLock guard (object);
    /* a parented object keeps its name: its parent indexes children by it */
    if (object->parent) {
      g_free (new_name);
      return FALSE;
    }
    g_free (object->name);
    object->name = new_name;
  }
  // Notified outside the lock, because handlers may call tvx_object_get_name, which takes it
  // again.
  if (TVX_OBJECT_FLAG_IS_SET (object, TVX_OBJECT_FLAG_CONSTRUCTED))
    g_object_notify_by_pspec (G_OBJECT (object), props[PROP_NAME]);
  return TRUE;
}

gchar *
tvx_object_get_name (TvxObject *object) noexcept
{
  g_return_val_if_fail (TVX_IS_OBJECT (object), nullptr);
  tvx::ObjectLock guard (object);
  return g_strdup (object->name);
}

gboolean
tvx_object_set_parent (TvxObject *object, TvxObject *parent) noexcept
{
  g_return_val_if_fail (TVX_IS_OBJECT (object), FALSE);
  g_return_val_if_fail (TVX_IS_OBJECT (parent), FALSE);
  g_return_val_if_fail (object != parent, FALSE);
  {
    tvx::ObjectLock guard (object);
    if (object->parent)
      return FALSE;
    // A floating reference becomes the parent's, leaving the count unchanged; otherwise one is
    // added, say from 1 to 2. The child holds no reference on the parent, which avoids a cycle.
    g_object_ref_sink (object);
    object->parent = parent;
  }
  g_object_notify_by_pspec (G_OBJECT (object), props[PROP_PARENT]);
  return TRUE;
}

/**
 * tvx_object_get_parent:
 * Returns: (transfer full) (nullable)
 */
TvxObject *
tvx_object_get_parent (TvxObject *object) noexcept
{
  g_return_val_if_fail (TVX_IS_OBJECT (object), nullptr);
  tvx::ObjectLock guard (object);
  // Referencing under the lock keeps tvx_object_unparent from clearing the pointer between test
  // and use. As the pointer owns nothing, a parent has to unparent its children before it goes
  // away.
  return object->parent ? static_cast<TvxObject *> (g_object_ref (object->parent)) : nullptr;
}

void
tvx_object_unparent (TvxObject *object) noexcept
{
  g_return_if_fail (TVX_IS_OBJECT (object));
  {
    tvx::ObjectLock guard (object);
    if (!object->parent)
      return;
    object->parent = nullptr;
  }
  g_object_notify_by_pspec (G_OBJECT (object), props[PROP_PARENT]);
  // Drops the reference taken in tvx_object_set_parent. It may be the last one, so it comes after
  // the notify and nothing may touch the object afterwards.
  g_object_unref (object);
}

gboolean
tvx_object_has_as_parent (TvxObject *object, TvxObject *parent) noexcept
{
  g_return_val_if_fail (TVX_IS_OBJECT (object), FALSE);
  g_return_val_if_fail (TVX_IS_OBJECT (parent), FALSE);
  tvx::ObjectLock guard (object);
  return object->parent == parent;
}

gboolean
tvx_object_has_as_ancestor (TvxObject *object, TvxObject *ancestor) noexcept
{
  g_return_val_if_fail (TVX_IS_OBJECT (object), FALSE);
  g_return_val_if_fail (TVX_IS_OBJECT (ancestor), FALSE);
  // The walk starts at the object itself, so an object counts as its own ancestor.
  tvx::RefPtr<TvxObject> cur = tvx::make_ref (object);
  while (cur) {
    if (cur.get () == ancestor)
      return TRUE;
    cur = tvx::take_ref (tvx_object_get_parent (cur.get ()));
  }
  return FALSE;
}

gchar *
tvx_object_get_path_string (TvxObject *object) noexcept
{
  g_return_val_if_fail (TVX_IS_OBJECT (object), nullptr);
  std::string path;
  tvx::RefPtr<TvxObject> cur = tvx::make_ref (object);
  while (cur) {
    tvx::CharPtr name = tvx::take_str (tvx_object_get_name (cur.get ()));
    tvx::RefPtr<TvxObject> parent = tvx::take_ref (tvx_object_get_parent (cur.get ()));
    /* each object's class says what stands before its name: "/" for elements, "." for pads */
    const char *sep = TVX_OBJECT_GET_CLASS (cur.get ())->path_string_separator;
    // Built from the leaf upwards by prepending: ".src", then "/fakesrc0.src", then
    // "/pipeline0/fakesrc0.src". Locks are taken one object at a time, so a concurrent rename or
    // reparenting can show up partway.
    path.insert (0, std::string (sep ? sep : "/") + tvx::to_string (name.get ()));
    cur = std::move (parent);
  }
  return g_strdup (path.c_str ());
}

/**
 * tvx_object_default_deep_notify:
 * @excluded_props: (array zero-terminated=1) (element-type utf8) (nullable)
 */
void
tvx_object_default_deep_notify (GObject *object, TvxObject *orig, GParamSpec *pspec,
                                gchar **excluded_props) noexcept
{
  g_return_if_fail (G_IS_OBJECT (object));
  g_return_if_fail (TVX_IS_OBJECT (orig));
  g_return_if_fail (pspec != nullptr);
  // Excluded names must match in full; a match ends the call with nothing printed.
  if (excluded_props)
    for (gchar **p = excluded_props; *p; p++)
      if (g_strcmp0 (pspec->name, *p) == 0)
        return;
  if (!(pspec->flags & G_PARAM_READABLE))
    return;
  tvx::Value value (pspec->value_type);
  // Read from the origin, not from the object that got the signal, and only now, so the text shows
  // the current value, which may be newer than the change reported.
  g_object_get_property (G_OBJECT (orig), pspec->name, &value);
  tvx::CharPtr path = tvx::take_str (tvx_object_get_path_string (orig));
  tvx::CharPtr text = tvx::take_str (g_strdup_value_contents (value.get ()));
  g_print ("%s: %s = %s\n", path.get (), pspec->name, text.get ());
}

} // extern "C"
