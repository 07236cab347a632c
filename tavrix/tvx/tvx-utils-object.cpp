/* tvx_util_set_object_arg: a property set from its text form, as element
 * descriptions and configuration files give them. */
#include "tvx-debug.h"
#include "tvx-utils.h"
#include "tvx-value.h"
#include "tvx-glue.hh"

namespace {
TvxDebugCategory *utils_category = nullptr;

// Called only from the warnings below, so a run in which each property text is accepted does not
// come through here.
TvxDebugCategory *
category () noexcept
{
  TVX_DEBUG_CATEGORY_INIT (utils_category, "tvxutils", 0, "utility functions");
  return utils_category;
}
} // namespace

extern "C" {

gboolean
tvx_util_set_object_arg (GObject *object, const gchar *name, const gchar *value) noexcept
{
  g_return_val_if_fail (G_IS_OBJECT (object), FALSE);
  g_return_val_if_fail (name != nullptr, FALSE);
  g_return_val_if_fail (value != nullptr, FALSE);
  GParamSpec *pspec = g_object_class_find_property (G_OBJECT_GET_CLASS (object), name);
  if (!pspec) {
    TVX_CAT_WARNING_OBJECT (category (), object, "unknown property '%s'", name);
    return FALSE;
  }
  // Construct-only properties are writable by flag, yet GObject refuses them once the object
  // exists, so they are turned away together with the read-only ones.
  if (!(pspec->flags & G_PARAM_WRITABLE) || (pspec->flags & G_PARAM_CONSTRUCT_ONLY)) {
    TVX_CAT_WARNING_OBJECT (category (), object, "property '%s' can not be set", name);
    return FALSE;
  }
  // The value takes the property's own type, which decides how the text is read: "5" becomes a
  // number for an int property and stays text for a string one.
  tvx::Value v (pspec->value_type);
  if (!tvx_value_deserialize (&v, value)) {
    TVX_CAT_WARNING_OBJECT (category (), object, "could not read '%s' as a %s for property '%s'", value,
                            g_type_name (pspec->value_type), name);
    return FALSE;
  }
  // The call returns TRUE when it had to change v to make it fit.
  if (g_param_value_validate (pspec, &v)) {
    /* out of the property's range: GObject would only complain */
    TVX_CAT_WARNING_OBJECT (category (), object, "value '%s' is out of range for property '%s'", value, name);
    return FALSE;
  }
  g_object_set_property (object, name, &v);
  return TRUE;
}

} // extern "C"
