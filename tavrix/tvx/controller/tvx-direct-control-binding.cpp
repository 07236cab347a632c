/* TvxDirectControlBinding: the control value, mapped onto the property's
 * range (or taken as it is when absolute), clamped to that range and
 * converted to the property's type; integers round to the nearest. The
 * property is set only when the converted value changes, so an unchanged
 * control does not notify on every buffer. */
#include "tvx-direct-control-binding.h"

#include "../tvx-glue.hh"

#include <cmath>
#include <mutex>

// Drives one property from a control source. value_at fetches the source's double and the
// property's spec, and convert turns them into a GValue of the property's type. Both class methods
// go through value_at: direct_sync_values then sets the property, while direct_get_value hands out
// a new GValue and leaves the remembered last value alone. The source and the absolute flag come
// in as construct-only properties, so the mutex covers just have_last and last. The struct has C++
// members inside memory that GObject allocates, so instance init constructs it in place and
// finalize destroys it by hand.
struct TvxDirectControlBindingPrivate {
  std::mutex lock;
  TvxControlSource *cs = nullptr; /* owned; set at construction */
  gboolean absolute = FALSE;
  /* under lock: the last value set, to skip repeats */
  bool have_last = false;
  // Holds convert's mapped number, which for an enum is the enum's value and not its index.
  double last = 0;
};

G_DEFINE_TYPE_WITH_PRIVATE (TvxDirectControlBinding, tvx_direct_control_binding, TVX_TYPE_CONTROL_BINDING)

namespace {

// GObject reserves property id 0, so props[0] stays null and real ids start at 1.
enum { PROP_0, PROP_CONTROL_SOURCE, PROP_ABSOLUTE, N_PROPS };
GParamSpec *props[N_PROPS];

TvxDirectControlBindingPrivate *
priv_of (TvxControlBinding *binding) noexcept
{
  return static_cast<TvxDirectControlBindingPrivate *> (
      tvx_direct_control_binding_get_instance_private (TVX_DIRECT_CONTROL_BINDING (binding)));
}

/* The range a property accepts, as doubles; false for a type we cannot set. */
bool
range_of (GParamSpec *pspec, double *min, double *max) noexcept
{
#define RANGE(TYPE, CAST)                                                                                      \
  if (G_IS_PARAM_SPEC_##TYPE (pspec)) {                                                                        \
    *min = double (CAST (pspec)->minimum);                                                                     \
    *max = double (CAST (pspec)->maximum);                                                                     \
    return true;                                                                                               \
  }
  RANGE (INT, G_PARAM_SPEC_INT)
  RANGE (UINT, G_PARAM_SPEC_UINT)
  RANGE (LONG, G_PARAM_SPEC_LONG)
  RANGE (ULONG, G_PARAM_SPEC_ULONG)
  RANGE (INT64, G_PARAM_SPEC_INT64)
  RANGE (UINT64, G_PARAM_SPEC_UINT64)
  RANGE (FLOAT, G_PARAM_SPEC_FLOAT)
  RANGE (DOUBLE, G_PARAM_SPEC_DOUBLE)
#undef RANGE
  if (G_IS_PARAM_SPEC_BOOLEAN (pspec)) {
    *min = 0;
    *max = 1;
    return true;
  }
  if (G_IS_PARAM_SPEC_ENUM (pspec)) {
    // The range of an enum is its indexes in the class's value table, not its values, which may
    // have gaps. The count is unsigned, so an empty class is caught before 1 is taken from it.
    GEnumClass *klass = G_PARAM_SPEC_ENUM (pspec)->enum_class;
    *min = 0;
    *max = double (klass->n_values ? klass->n_values - 1 : 0);
    return true;
  }
  // Types outside the list, such as strings, end here, and the binding then reports no value.
  return false;
}

/* The control value as the property's value; false when there is none or it does not fit. */
bool
convert (TvxDirectControlBindingPrivate *priv, GParamSpec *pspec, double v, GValue *out, double *mapped) noexcept
{
  // On a false return out must still be uninitialised, because direct_get_value frees it without
  // unsetting it.
  double min, max;
  // NaN has to stop here: it fails both comparisons in CLAMP and so would pass through, and
  // converting it to an integer is undefined.
  if (std::isnan (v) || !range_of (pspec, &min, &max))
    return false;
  bool is_enum = G_IS_PARAM_SPEC_ENUM (pspec);
  if (!priv->absolute || is_enum) {
    /* 0..1 spans the range; an absolute enum value is its index's value below */
    if (!priv->absolute)
      v = min + CLAMP (v, 0.0, 1.0) * (max - min);
  }
  if (is_enum) {
    GEnumClass *klass = G_PARAM_SPEC_ENUM (pspec)->enum_class;
    gint chosen;
    if (priv->absolute) {
      // An absolute enum control is matched by value, so a number the enum does not define gives
      // no value instead of a neighbouring one.
      GEnumValue *ev = g_enum_get_value (klass, gint (CLAMP (std::lrint (v), G_MININT, G_MAXINT)));
      if (!ev)
        return false;
      chosen = ev->value;
    } else {
      if (!klass->n_values)
        return false;
      // With three enum values the range is 0..2, so a control of 0.5 maps to 1 and picks the
      // second entry, whatever its numeric value. The earlier clamp to 0..1 keeps the index inside
      // the table.
      chosen = klass->values[guint (std::lrint (v))].value;
    }
    g_value_init (out, G_PARAM_SPEC_VALUE_TYPE (pspec));
    g_value_set_enum (out, chosen);
    *mapped = chosen;
    return true;
  }
  v = CLAMP (v, min, max);
  bool integral = !G_IS_PARAM_SPEC_FLOAT (pspec) && !G_IS_PARAM_SPEC_DOUBLE (pspec);
  // On a range of 0..10 a control of 0.26 gives 2.6 and becomes 3. Exact halves go to the even
  // neighbour in the default rounding mode, so 0.25 gives 2.5 and becomes 2. Without this step the
  // casts below would cut the fraction off.
  if (integral)
    v = std::nearbyint (v);
  g_value_init (out, G_PARAM_SPEC_VALUE_TYPE (pspec));
  // Switching on the fundamental type lets a property whose type derives from one of these use the
  // same case.
  GType fundamental = G_TYPE_FUNDAMENTAL (G_PARAM_SPEC_VALUE_TYPE (pspec));
  switch (fundamental) {
  case G_TYPE_INT: g_value_set_int (out, gint (v)); break;
  case G_TYPE_UINT: g_value_set_uint (out, guint (v)); break;
  /* the largest 64-bit values are not exact doubles: a maximum rounds up past them */
  case G_TYPE_LONG: g_value_set_long (out, v >= double (G_MAXLONG) ? G_MAXLONG : glong (v)); break;
  case G_TYPE_ULONG: g_value_set_ulong (out, v >= double (G_MAXULONG) ? G_MAXULONG : gulong (v)); break;
  case G_TYPE_INT64: g_value_set_int64 (out, v >= double (G_MAXINT64) ? G_MAXINT64 : gint64 (v)); break;
  case G_TYPE_UINT64: g_value_set_uint64 (out, v >= double (G_MAXUINT64) ? G_MAXUINT64 : guint64 (v)); break;
  case G_TYPE_FLOAT: g_value_set_float (out, float (v)); break;
  case G_TYPE_DOUBLE: g_value_set_double (out, v); break;
  // v has already been rounded to 0 or 1 here.
  case G_TYPE_BOOLEAN: g_value_set_boolean (out, v >= 0.5); break;
  default: g_value_unset (out); return false;
  }
  /* the property's own rules (float rounding, ranges) have the last word */
  g_param_value_validate (pspec, out);
  *mapped = v;
  return true;
}

bool
value_at (TvxControlBinding *binding, TvxClockTime timestamp, GValue *out, double *mapped) noexcept
{
  TvxDirectControlBindingPrivate *priv = priv_of (binding);
  GParamSpec *pspec = tvx_control_binding_get_pspec (binding);
  gdouble v;
  // The spec is null when the object has no such writable property, and the source is null once
  // dispose has run; both count as having no value.
  if (!pspec || !priv->cs || !tvx_control_source_get_value (priv->cs, timestamp, &v))
    return false;
  return convert (priv, pspec, v, out, mapped);
}

gboolean
direct_sync_values (TvxControlBinding *binding, TvxObject *object, TvxClockTime timestamp, TvxClockTime) noexcept
{
  TvxDirectControlBindingPrivate *priv = priv_of (binding);
  tvx::Value value;
  double mapped;
  if (!value_at (binding, timestamp, &value, &mapped))
    return FALSE;
  {
    // The lock is released before the property is set, because the setter and its notify handlers
    // can run code that syncs this binding again, and std::mutex is not recursive.
    std::scoped_lock guard (priv->lock);
    // have_last makes the first sync set the property even when the value is 0, the initial
    // content of last. The comparison is with what this binding set last, not with the property's
    // present value. A repeat still returns TRUE, since there was a value.
    if (priv->have_last && priv->last == mapped)
      return TRUE;
    priv->have_last = true;
    priv->last = mapped;
  }
  g_object_set_property (G_OBJECT (object), tvx_control_binding_get_pspec (binding)->name, &value);
  return TRUE;
}

GValue *
direct_get_value (TvxControlBinding *binding, TvxClockTime timestamp) noexcept
{
  // g_value_init needs a zero-filled GValue, hence g_new0.
  auto *value = g_new0 (GValue, 1);
  double mapped;
  if (!value_at (binding, timestamp, value, &mapped)) {
    g_free (value);
    return nullptr;
  }
  return value;
}

void
set_property (GObject *object, guint id, const GValue *value, GParamSpec *pspec) noexcept
{
  TvxDirectControlBindingPrivate *priv = priv_of (TVX_CONTROL_BINDING (object));
  switch (id) {
  case PROP_CONTROL_SOURCE: {
    auto *cs = static_cast<TvxControlSource *> (g_value_get_object (value));
    // Takes over a floating reference or adds a new one; dispose gives it back. Being
    // construct-only, the property is set once, so there is no earlier source to release.
    priv->cs = cs ? TVX_CONTROL_SOURCE (g_object_ref_sink (cs)) : nullptr;
    break;
  }
  case PROP_ABSOLUTE: priv->absolute = g_value_get_boolean (value); break;
  default: G_OBJECT_WARN_INVALID_PROPERTY_ID (object, id, pspec);
  }
}

void
get_property (GObject *object, guint id, GValue *value, GParamSpec *pspec) noexcept
{
  TvxDirectControlBindingPrivate *priv = priv_of (TVX_CONTROL_BINDING (object));
  switch (id) {
  case PROP_CONTROL_SOURCE: g_value_set_object (value, priv->cs); break;
  case PROP_ABSOLUTE: g_value_set_boolean (value, priv->absolute); break;
  default: G_OBJECT_WARN_INVALID_PROPERTY_ID (object, id, pspec);
  }
}

void
dispose (GObject *object) noexcept
{
  TvxDirectControlBindingPrivate *priv = priv_of (TVX_CONTROL_BINDING (object));
  // Dispose can run more than once; clearing the pointer makes a second run harmless.
  g_clear_object (&priv->cs);
  G_OBJECT_CLASS (tvx_direct_control_binding_parent_class)->dispose (object);
}

void
finalize (GObject *object) noexcept
{
  // Must come before the parent's finalize, the last step before GObject frees the instance
  // memory.
  priv_of (TVX_CONTROL_BINDING (object))->~TvxDirectControlBindingPrivate ();
  G_OBJECT_CLASS (tvx_direct_control_binding_parent_class)->finalize (object);
}

TvxControlBinding *
make (TvxObject *object, const gchar *property_name, TvxControlSource *cs, gboolean absolute) noexcept
{
  // "object" and "name" are not installed by this class but inherited; the name selects the
  // property to control.
  return TVX_CONTROL_BINDING (g_object_new (TVX_TYPE_DIRECT_CONTROL_BINDING, "object", object, "name", property_name,
                                            "control-source", cs, "absolute", absolute, nullptr));
}

} // namespace

static void
tvx_direct_control_binding_class_init (TvxDirectControlBindingClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  gobject_class->set_property = set_property;
  gobject_class->get_property = get_property;
  gobject_class->dispose = dispose;
  gobject_class->finalize = finalize;
  TvxControlBindingClass *binding_class = TVX_CONTROL_BINDING_CLASS (klass);
  // The array method is not replaced here and stays as inherited.
  binding_class->sync_values = direct_sync_values;
  binding_class->get_value = direct_get_value;
  // Construct-only keeps the mapping fixed for the binding's life, so convert can read absolute
  // without the lock.
  auto flags = GParamFlags (G_PARAM_READWRITE | G_PARAM_CONSTRUCT_ONLY | G_PARAM_STATIC_STRINGS);
  props[PROP_CONTROL_SOURCE] = g_param_spec_object ("control-source", "Control source", "Where the values come from",
                                                    TVX_TYPE_CONTROL_SOURCE, flags);
  props[PROP_ABSOLUTE] = g_param_spec_boolean ("absolute", "Absolute",
                                               "Use the control values as they are instead of 0..1 of the range",
                                               FALSE, flags);
  g_object_class_install_properties (gobject_class, N_PROPS, props);
}

static void
tvx_direct_control_binding_init (TvxDirectControlBinding *self)
{
  // Runs before the construct-only properties are set, so set_property finds a constructed struct.
  new (tvx_direct_control_binding_get_instance_private (self)) TvxDirectControlBindingPrivate ();
}

TvxControlBinding *
tvx_direct_control_binding_new (TvxObject *object, const gchar *property_name, TvxControlSource *cs) noexcept
{
  g_return_val_if_fail (TVX_IS_OBJECT (object), nullptr);
  g_return_val_if_fail (property_name != nullptr, nullptr);
  g_return_val_if_fail (TVX_IS_CONTROL_SOURCE (cs), nullptr);
  return make (object, property_name, cs, FALSE);
}

TvxControlBinding *
tvx_direct_control_binding_new_absolute (TvxObject *object, const gchar *property_name,
                                         TvxControlSource *cs) noexcept
{
  g_return_val_if_fail (TVX_IS_OBJECT (object), nullptr);
  g_return_val_if_fail (property_name != nullptr, nullptr);
  g_return_val_if_fail (TVX_IS_CONTROL_SOURCE (cs), nullptr);
  return make (object, property_name, cs, TRUE);
}
