/* TvxControlBinding: ties a control source to one property of an object;
 * tvx_object_sync_values makes every binding of an object set its property
 * for a stream time. The binding's object name is the property's name. Also
 * the controller functions of TvxObject. */
#pragma once

#include <tvx/tvx-object.h>
#include <tvx/tvx-clock.h>

G_BEGIN_DECLS

#define TVX_TYPE_CONTROL_BINDING (tvx_control_binding_get_type ())
TVX_API G_DECLARE_DERIVABLE_TYPE (TvxControlBinding, tvx_control_binding, TVX, CONTROL_BINDING, TvxObject)

struct _TvxControlBindingClass {
  TvxObjectClass parent_class;

  /* sets the property on object for timestamp; FALSE when there was no value */
  gboolean (*sync_values) (TvxControlBinding *binding, TvxObject *object, TvxClockTime timestamp,
                           TvxClockTime last_sync);
  /* (transfer full) (nullable) */
  GValue *(*get_value) (TvxControlBinding *binding, TvxClockTime timestamp);
  /* values: n_values GValues, uninitialised on entry */
  gboolean (*get_g_value_array) (TvxControlBinding *binding, TvxClockTime timestamp, TvxClockTime interval,
                                 guint n_values, GValue *values);

  gpointer padding[8];
};

/* (transfer none) (nullable) the property, NULL when the object has no such writable property */
TVX_API GParamSpec *tvx_control_binding_get_pspec (TvxControlBinding *binding) TVX_NOEXCEPT;
/* (transfer full) (nullable) the bound object, NULL once it is gone */
TVX_API TvxObject *tvx_control_binding_get_object (TvxControlBinding *binding) TVX_NOEXCEPT;
TVX_API gboolean tvx_control_binding_sync_values (TvxControlBinding *binding, TvxObject *object,
                                                  TvxClockTime timestamp, TvxClockTime last_sync) TVX_NOEXCEPT;
/* (transfer full) (nullable) a GValue of the property's type; free with g_value_unset + g_free */
TVX_API GValue *tvx_control_binding_get_value (TvxControlBinding *binding, TvxClockTime timestamp) TVX_NOEXCEPT;
TVX_API gboolean tvx_control_binding_get_g_value_array (TvxControlBinding *binding, TvxClockTime timestamp,
                                                        TvxClockTime interval, guint n_values,
                                                        GValue *values) TVX_NOEXCEPT;
TVX_API void tvx_control_binding_set_disabled (TvxControlBinding *binding, gboolean disabled) TVX_NOEXCEPT;
TVX_API gboolean tvx_control_binding_is_disabled (TvxControlBinding *binding) TVX_NOEXCEPT;

/* ---- the controller functions of TvxObject ---- */

/* binding (transfer floating): sunk and kept; it replaces a binding of the
 * same property. FALSE when the binding is for another object or for no
 * usable property. */
TVX_API gboolean tvx_object_add_control_binding (TvxObject *object, TvxControlBinding *binding) TVX_NOEXCEPT;
/* (transfer full) (nullable) */
TVX_API TvxControlBinding *tvx_object_get_control_binding (TvxObject *object,
                                                           const gchar *property_name) TVX_NOEXCEPT;
/* FALSE when the binding is not the object's. */
TVX_API gboolean tvx_object_remove_control_binding (TvxObject *object, TvxControlBinding *binding) TVX_NOEXCEPT;
/* Sets every enabled controlled property for stream time timestamp; FALSE
 * when a binding had no value. */
TVX_API gboolean tvx_object_sync_values (TvxObject *object, TvxClockTime timestamp) TVX_NOEXCEPT;
TVX_API gboolean tvx_object_has_active_control_bindings (TvxObject *object) TVX_NOEXCEPT;
TVX_API void tvx_object_set_control_bindings_disabled (TvxObject *object, gboolean disabled) TVX_NOEXCEPT;
TVX_API void tvx_object_set_control_binding_disabled (TvxObject *object, const gchar *property_name,
                                                      gboolean disabled) TVX_NOEXCEPT;
/* (transfer full) (nullable) the controlled value of the property at timestamp */
TVX_API GValue *tvx_object_get_value (TvxObject *object, const gchar *property_name,
                                      TvxClockTime timestamp) TVX_NOEXCEPT;
TVX_API TvxClockTime tvx_object_get_control_rate (TvxObject *object) TVX_NOEXCEPT;
TVX_API void tvx_object_set_control_rate (TvxObject *object, TvxClockTime control_rate) TVX_NOEXCEPT;

G_END_DECLS
