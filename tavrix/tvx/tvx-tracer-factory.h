/* TvxTracerFactory: the registry feature that makes tracers of one type. */
#pragma once

#include <tvx/tvx-plugin-feature.h>

G_BEGIN_DECLS

#define TVX_TYPE_TRACER_FACTORY (tvx_tracer_factory_get_type ())
TVX_API G_DECLARE_FINAL_TYPE (TvxTracerFactory, tvx_tracer_factory, TVX, TRACER_FACTORY, TvxPluginFeature)

/* (transfer full) the tracer factories of the default registry, by name */
TVX_API GList *tvx_tracer_factory_get_list (void) TVX_NOEXCEPT;
TVX_API GType tvx_tracer_factory_get_tracer_type (TvxTracerFactory *factory) TVX_NOEXCEPT;

G_END_DECLS
