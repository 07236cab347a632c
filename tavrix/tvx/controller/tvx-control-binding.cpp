/* TvxControlBinding and the controller functions of TvxObject. A binding
 * holds its object weakly (the object holds the binding in its
 * control_bindings list, under its object lock). Syncing copies that list
 * under the lock and sets the properties outside it, since property setters
 * take the object lock themselves. */
#include "tvx-control-binding.h"

#include "../tvx-glue.hh"

#include <atomic>
#include <vector>

// Resolves, once at construction, which property of the target a binding drives, then routes sync
// and value requests to the hooks a subclass fills in its class struct. The resolved pspec decides
// the rest: a binding without one is refused by tvx_object_add_control_binding, does nothing when
// synced and yields no values. The object functions look bindings up by that pspec's name, so the
// list holds at most one per property. A sync runs from tvx_object_sync_values through
// tvx_control_binding_sync_values to the subclass, and last_sync moves on only after the whole
// pass. The disabled flag is atomic because it is set without a lock.
struct TvxControlBindingPrivate {
  GWeakRef object;
  GParamSpec *pspec = nullptr; /* set once at construction; owned by the object's class */
  std::atomic<bool> disabled{ false };
};

G_DEFINE_ABSTRACT_TYPE_WITH_PRIVATE (TvxControlBinding, tvx_control_binding, TVX_TYPE_OBJECT)

namespace {

enum { PROP_0, PROP_OBJECT, N_PROPS };
GParamSpec *props[N_PROPS];

TvxControlBindingPrivate *
priv_of (TvxControlBinding *binding) noexcept
{
  return static_cast<TvxControlBindingPrivate *> (tvx_control_binding_get_instance_private (binding));
}

// Runs after the construct-only "object" property is set, so the target is already known. The
// binding's own name is looked up as a property name on the target's class; renaming the binding
// later does not change pspec. With no target, no name or no usable property, pspec stays null and
// construction still succeeds.
void
constructed (GObject *object) noexcept
{
  G_OBJECT_CLASS (tvx_control_binding_parent_class)->constructed (object);
  auto *binding = TVX_CONTROL_BINDING (object);
  TvxControlBindingPrivate *priv = priv_of (binding);
  tvx::RefPtr<GObject> target (static_cast<GObject *> (g_weak_ref_get (&priv->object)));
  tvx::CharPtr name (tvx_object_get_name (TVX_OBJECT (binding)));
  if (!target || !name)
    return;
  GParamSpec *pspec = g_object_class_find_property (G_OBJECT_GET_CLASS (target.get ()), name.get ());
  /* only a property that can be set while the object lives can follow a control source */
  if (pspec && (pspec->flags & G_PARAM_WRITABLE) && !(pspec->flags & G_PARAM_CONSTRUCT_ONLY))
    priv->pspec = pspec;
}

void
set_property (GObject *object, guint id, const GValue *value, GParamSpec *pspec) noexcept
{
  auto *binding = TVX_CONTROL_BINDING (object);
  switch (id) {
  // Takes no strong reference: the object's list already owns the binding, and a reference back
  // would form a cycle that keeps both alive.
  case PROP_OBJECT: g_weak_ref_set (&priv_of (binding)->object, g_value_get_object (value)); break;
  default: G_OBJECT_WARN_INVALID_PROPERTY_ID (object, id, pspec);
  }
}

void
get_property (GObject *object, guint id, GValue *value, GParamSpec *pspec) noexcept
{
  auto *binding = TVX_CONTROL_BINDING (object);
  switch (id) {
  // g_weak_ref_get returns a new strong reference, or NULL once the object is gone.
  // g_value_take_object hands that reference to the value, where g_value_set_object would add a
  // second one and leak the first.
  case PROP_OBJECT: g_value_take_object (value, g_weak_ref_get (&priv_of (binding)->object)); break;
  default: G_OBJECT_WARN_INVALID_PROPERTY_ID (object, id, pspec);
  }
}

void
finalize (GObject *object) noexcept
{
  TvxControlBindingPrivate *priv = priv_of (TVX_CONTROL_BINDING (object));
  g_weak_ref_clear (&priv->object);
  // The private struct was built with placement new, so its destructor is called by hand. This
  // must come before chaining up, since the instance memory is released after the parent
  // finalizers.
  priv->~TvxControlBindingPrivate ();
  G_OBJECT_CLASS (tvx_control_binding_parent_class)->finalize (object);
}

/* The bindings of an object, each with a reference, copied under its lock. */
std::vector<tvx::RefPtr<TvxControlBinding>>
bindings_of (TvxObject *object) noexcept
{
  // The references keep each binding alive after the lock is dropped, even if another thread
  // removes it meanwhile. New bindings are prepended to the list, so the copy runs from the newest
  // to the oldest.
  std::vector<tvx::RefPtr<TvxControlBinding>> out;
  tvx::ObjectLock guard (object);
  for (GList *l = object->control_bindings; l; l = l->next)
    out.push_back (tvx::make_ref (TVX_CONTROL_BINDING (l->data)));
  return out;
}

/* Under the object lock: the binding of a property, or NULL. */
GList *
find_locked (TvxObject *object, const char *property_name) noexcept
{
  // The link is returned rather than the binding so that a caller can delete it without a second
  // search. It is valid only while the caller keeps the object lock.
  for (GList *l = object->control_bindings; l; l = l->next) {
    GParamSpec *pspec = priv_of (TVX_CONTROL_BINDING (l->data))->pspec;
    if (pspec && g_str_equal (pspec->name, property_name))
      return l;
  }
  return nullptr;
}

} // namespace

static void
tvx_control_binding_class_init (TvxControlBindingClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  gobject_class->constructed = constructed;
  gobject_class->set_property = set_property;
  gobject_class->get_property = get_property;
  gobject_class->finalize = finalize;
  props[PROP_OBJECT] = g_param_spec_object ("object", "Object", "The object whose property is controlled",
                                            TVX_TYPE_OBJECT,
                                            GParamFlags (G_PARAM_READWRITE | G_PARAM_CONSTRUCT_ONLY |
                                                         G_PARAM_STATIC_STRINGS));
  g_object_class_install_properties (gobject_class, N_PROPS, props);
}

static void
tvx_control_binding_init (TvxControlBinding *self)
{
  // GObject hands out zeroed memory without running C++ constructors, so the struct is constructed
  // here. The weak reference must be initialised before set_property stores the target in it.
  TvxControlBindingPrivate *priv = new (priv_of (self)) TvxControlBindingPrivate ();
  g_weak_ref_init (&priv->object, nullptr);
}

/**
 * tvx_control_binding_get_pspec:
 * Returns: (transfer none)
 */
GParamSpec *
tvx_control_binding_get_pspec (TvxControlBinding *binding) noexcept
{
  g_return_val_if_fail (TVX_IS_CONTROL_BINDING (binding), nullptr);
  return priv_of (binding)->pspec;
}

/**
 * tvx_control_binding_get_object:
 * Returns: (transfer full) (nullable)
 */
TvxObject *
tvx_control_binding_get_object (TvxControlBinding *binding) noexcept
{
  g_return_val_if_fail (TVX_IS_CONTROL_BINDING (binding), nullptr);
  return static_cast<TvxObject *> (g_weak_ref_get (&priv_of (binding)->object));
}

gboolean
tvx_control_binding_sync_values (TvxControlBinding *binding, TvxObject *object, TvxClockTime timestamp,
                                 TvxClockTime last_sync) noexcept
{
  g_return_val_if_fail (TVX_IS_CONTROL_BINDING (binding), FALSE);
  g_return_val_if_fail (TVX_IS_OBJECT (object), FALSE);
  TvxControlBindingClass *klass = TVX_CONTROL_BINDING_GET_CLASS (binding);
  // A disabled binding, one without a property or one whose class has no sync hook counts as
  // success, so it does not turn the result of tvx_object_sync_values to FALSE.
  if (priv_of (binding)->disabled.load () || !priv_of (binding)->pspec || !klass->sync_values)
    return TRUE;
  return klass->sync_values (binding, object, timestamp, last_sync);
}

/**
 * tvx_control_binding_get_value:
 * Returns: (transfer full) (nullable)
 */
GValue *
tvx_control_binding_get_value (TvxControlBinding *binding, TvxClockTime timestamp) noexcept
{
  g_return_val_if_fail (TVX_IS_CONTROL_BINDING (binding), nullptr);
  TvxControlBindingClass *klass = TVX_CONTROL_BINDING_GET_CLASS (binding);
  // The disabled flag is not looked at here: disabling stops a binding from setting its property,
  // but its values can still be queried.
  if (!priv_of (binding)->pspec || !klass->get_value || !TVX_CLOCK_TIME_IS_VALID (timestamp))
    return nullptr;
  return klass->get_value (binding, timestamp);
}

// It is all or nothing in the fallback: either each of the n_values entries is initialised and the
// caller must unset them, or FALSE is returned and none is left initialised. Zero values give TRUE
// there.
gboolean
tvx_control_binding_get_g_value_array (TvxControlBinding *binding, TvxClockTime timestamp, TvxClockTime interval,
                                       guint n_values, GValue *values) noexcept
{
  g_return_val_if_fail (TVX_IS_CONTROL_BINDING (binding), FALSE);
  g_return_val_if_fail (values != nullptr || n_values == 0, FALSE);
  TvxControlBindingClass *klass = TVX_CONTROL_BINDING_GET_CLASS (binding);
  if (!priv_of (binding)->pspec || !TVX_CLOCK_TIME_IS_VALID (timestamp))
    return FALSE;
  if (klass->get_g_value_array)
    return klass->get_g_value_array (binding, timestamp, interval, n_values, values);
  /* without its own, one value at a time */
  for (guint i = 0; i < n_values; i++) {
    // Sample i lies at timestamp + i * interval: with timestamp 1000, interval 10 and three
    // values, the times are 1000, 1010 and 1020.
    GValue *v = tvx_control_binding_get_value (binding, timestamp + guint64 (i) * interval);
    if (!v) {
      // Entries before i already hold values. If the third sample fails, i is 2 and entries 0 and
      // 1 are unset, so the caller has nothing to free.
      for (guint j = 0; j < i; j++)
        g_value_unset (&values[j]);
      return FALSE;
    }
    // The array arrives uninitialised, and g_value_init accepts only a zeroed GValue.
    values[i] = G_VALUE_INIT;
    g_value_init (&values[i], G_VALUE_TYPE (v));
    g_value_copy (v, &values[i]);
    tvx::ValueDeleter () (v);
  }
  return TRUE;
}

void
tvx_control_binding_set_disabled (TvxControlBinding *binding, gboolean disabled) noexcept
{
  g_return_if_fail (TVX_IS_CONTROL_BINDING (binding));
  priv_of (binding)->disabled.store (disabled != FALSE);
}

gboolean
tvx_control_binding_is_disabled (TvxControlBinding *binding) noexcept
{
  g_return_val_if_fail (TVX_IS_CONTROL_BINDING (binding), TRUE);
  return priv_of (binding)->disabled.load ();
}

/* ---- TvxObject ---- */

gboolean
tvx_object_add_control_binding (TvxObject *object, TvxControlBinding *binding) noexcept
{
  g_return_val_if_fail (TVX_IS_OBJECT (object), FALSE);
  g_return_val_if_fail (TVX_IS_CONTROL_BINDING (binding), FALSE);
  // Takes the reference before any check, so a floating binding that is then refused is released
  // on return instead of leaking.
  auto owned = tvx::sink_ref (binding);
  TvxControlBindingPrivate *priv = priv_of (binding);
  tvx::RefPtr<TvxObject> bound (tvx_control_binding_get_object (binding));
  if (bound.get () != object || !priv->pspec)
    return FALSE;
  TvxControlBinding *replaced = nullptr;
  {
    tvx::ObjectLock guard (object);
    GList *old = find_locked (object, priv->pspec->name);
    // Adding the same binding twice changes nothing. The list keeps its one reference, and owned
    // gives up the extra one after the lock is released, as it is declared outside this block.
    if (old && old->data == binding)
      return TRUE;
    if (old) {
      replaced = TVX_CONTROL_BINDING (old->data);
      object->control_bindings = g_list_delete_link (object->control_bindings, old);
    }
    // The reference held by owned passes to the list here, so owned no longer drops it at the end.
    object->control_bindings = g_list_prepend (object->control_bindings, owned.release ());
  }
  // Dropped outside the lock because this may be the last reference, and finalizing the old
  // binding runs code that should not execute with the object locked.
  if (replaced)
    g_object_unref (replaced);
  return TRUE;
}

/**
 * tvx_object_get_control_binding:
 * Returns: (transfer full) (nullable)
 */
TvxControlBinding *
tvx_object_get_control_binding (TvxObject *object, const gchar *property_name) noexcept
{
  g_return_val_if_fail (TVX_IS_OBJECT (object), nullptr);
  g_return_val_if_fail (property_name != nullptr, nullptr);
  // The reference is taken while the lock is held; otherwise another thread could remove and free
  // the binding between the lookup and the ref.
  tvx::ObjectLock guard (object);
  GList *l = find_locked (object, property_name);
  return l ? TVX_CONTROL_BINDING (g_object_ref (l->data)) : nullptr;
}

gboolean
tvx_object_remove_control_binding (TvxObject *object, TvxControlBinding *binding) noexcept
{
  g_return_val_if_fail (TVX_IS_OBJECT (object), FALSE);
  g_return_val_if_fail (TVX_IS_CONTROL_BINDING (binding), FALSE);
  {
    tvx::ObjectLock guard (object);
    GList *l = g_list_find (object->control_bindings, binding);
    if (!l)
      return FALSE;
    object->control_bindings = g_list_delete_link (object->control_bindings, l);
  }
  // Gives up the list's reference, after unlocking for the same reason as in
  // tvx_object_add_control_binding. A caller that wants to use the binding afterwards needs a
  // reference of its own.
  g_object_unref (binding);
  return TRUE;
}

gboolean
tvx_object_sync_values (TvxObject *object, TvxClockTime timestamp) noexcept
{
  g_return_val_if_fail (TVX_IS_OBJECT (object), FALSE);
  g_return_val_if_fail (TVX_CLOCK_TIME_IS_VALID (timestamp), FALSE);
  TvxClockTime last_sync;
  {
    tvx::ObjectLock guard (object);
    /* the common case, every buffer of every element: no list to copy */
    if (!object->control_bindings)
      return TRUE;
    last_sync = object->last_sync;
  }
  gboolean ok = TRUE;
  // The sync call stands left of && so that it runs even when ok is already FALSE: one binding
  // without a value does not keep the later ones from being set. All of them get the same
  // last_sync.
  for (auto &binding : bindings_of (object))
    ok = tvx_control_binding_sync_values (binding.get (), object, timestamp, last_sync) && ok;
  tvx::ObjectLock guard (object);
  // Recorded even when a binding failed. An object without bindings returned earlier and keeps its
  // old last_sync.
  object->last_sync = timestamp;
  return ok;
}

gboolean
tvx_object_has_active_control_bindings (TvxObject *object) noexcept
{
  g_return_val_if_fail (TVX_IS_OBJECT (object), FALSE);
  tvx::ObjectLock guard (object);
  // Reads only the flag, so an enabled binding counts as active whether or not its source has a
  // value. An empty list gives FALSE.
  for (GList *l = object->control_bindings; l; l = l->next)
    if (!priv_of (TVX_CONTROL_BINDING (l->data))->disabled.load ())
      return TRUE;
  return FALSE;
}

void
tvx_object_set_control_bindings_disabled (TvxObject *object, gboolean disabled) noexcept
{
  g_return_if_fail (TVX_IS_OBJECT (object));
  // Works on a copy, so a binding added while this runs keeps its own flag.
  for (auto &binding : bindings_of (object))
    tvx_control_binding_set_disabled (binding.get (), disabled);
}

void
tvx_object_set_control_binding_disabled (TvxObject *object, const gchar *property_name, gboolean disabled) noexcept
{
  g_return_if_fail (TVX_IS_OBJECT (object));
  g_return_if_fail (property_name != nullptr);
  tvx::RefPtr<TvxControlBinding> binding (tvx_object_get_control_binding (object, property_name));
  if (binding)
    tvx_control_binding_set_disabled (binding.get (), disabled);
}

/**
 * tvx_object_get_value:
 * Returns: (transfer full) (nullable)
 */
GValue *
tvx_object_get_value (TvxObject *object, const gchar *property_name, TvxClockTime timestamp) noexcept
{
  g_return_val_if_fail (TVX_IS_OBJECT (object), nullptr);
  g_return_val_if_fail (property_name != nullptr, nullptr);
  tvx::RefPtr<TvxControlBinding> binding (tvx_object_get_control_binding (object, property_name));
  return binding ? tvx_control_binding_get_value (binding.get (), timestamp) : nullptr;
}

TvxClockTime
tvx_object_get_control_rate (TvxObject *object) noexcept
{
  g_return_val_if_fail (TVX_IS_OBJECT (object), TVX_CLOCK_TIME_NONE);
  tvx::ObjectLock guard (object);
  return object->control_rate;
}

void
tvx_object_set_control_rate (TvxObject *object, TvxClockTime control_rate) noexcept
{
  g_return_if_fail (TVX_IS_OBJECT (object));
  tvx::ObjectLock guard (object);
  object->control_rate = control_rate;
}
