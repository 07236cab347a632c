/* TvxDirectControlBinding: sets a numeric, boolean or enum property from a
 * control source. By default the source's 0..1 spans the property's range;
 * an absolute binding uses the source's value as it is. Values are clamped
 * to the property's range either way. */
#pragma once

#include <tvx/controller/tvx-control-binding.h>
#include <tvx/controller/tvx-control-source.h>

G_BEGIN_DECLS

#define TVX_TYPE_DIRECT_CONTROL_BINDING (tvx_direct_control_binding_get_type ())
TVX_API G_DECLARE_DERIVABLE_TYPE (TvxDirectControlBinding, tvx_direct_control_binding, TVX,
                                  DIRECT_CONTROL_BINDING, TvxControlBinding)

struct _TvxDirectControlBindingClass {
  TvxControlBindingClass parent_class;
  gpointer padding[8];
};

/* (transfer floating) cs (transfer none) */
TVX_API TvxControlBinding *tvx_direct_control_binding_new (TvxObject *object, const gchar *property_name,
                                                           TvxControlSource *cs) TVX_NOEXCEPT;
TVX_API TvxControlBinding *tvx_direct_control_binding_new_absolute (TvxObject *object, const gchar *property_name,
                                                                    TvxControlSource *cs) TVX_NOEXCEPT;

G_END_DECLS
