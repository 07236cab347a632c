/* TvxTracerFactory: registering tracer types by name. */
#include "tvx-tracer-factory.h"
#include "tvx-tracer.h"
#include "tvx-registry-private.hh"

// Ties a tracer's name to its GType through a registry feature. tvx_tracer_register makes a
// factory, stores the type and the plugin in it, and then hands it to the registry. The type is
// written without a lock, so it must be set before that hand-over. Lookups go the other way: a
// factory found in the registry gives its type back, and the caller makes the tracer from it.
struct _TvxTracerFactory {
  TvxPluginFeature parent;
};

struct TvxTracerFactoryPrivate {
  GType type = G_TYPE_INVALID;  // set at registration, before the factory is shared
};

G_DEFINE_TYPE_WITH_PRIVATE (TvxTracerFactory, tvx_tracer_factory, TVX_TYPE_PLUGIN_FEATURE)

static TvxTracerFactoryPrivate *
priv_of (TvxTracerFactory *self)
{
  return static_cast<TvxTracerFactoryPrivate *> (tvx_tracer_factory_get_instance_private (self));
}

static void
tvx_tracer_factory_init (TvxTracerFactory *self)
{
  // GObject hands over zeroed memory and runs no C++ constructor, so the private struct is built
  // in place. No finalize matches it because a GType needs no destructor; a member that owns
  // something would need one.
  new (priv_of (self)) TvxTracerFactoryPrivate ();
}

static void
tvx_tracer_factory_class_init (TvxTracerFactoryClass *)
{
}

extern "C" {

/**
 * tvx_tracer_register:
 * @plugin: (nullable)
 */
gboolean
tvx_tracer_register (TvxPlugin *plugin, const gchar *name, GType type) noexcept
{
  g_return_val_if_fail (plugin == nullptr || TVX_IS_PLUGIN (plugin), FALSE);
  g_return_val_if_fail (name != nullptr, FALSE);
  g_return_val_if_fail (g_type_is_a (type, TVX_TYPE_TRACER), FALSE);
  tvx::RefPtr<TvxRegistry> registry = tvx::registry_for_plugin (plugin);
  auto factory = tvx::sink_ref (
      TVX_TRACER_FACTORY (g_object_new (TVX_TYPE_TRACER_FACTORY, "name", name, nullptr)));
  priv_of (factory.get ())->type = type;
  tvx::plugin_feature_set_plugin (TVX_PLUGIN_FEATURE (factory.get ()), plugin);
  // A feature that comes back counts as success only if it is a tracer factory holding the same
  // type.
  auto existing = tvx::registry_add_feature_if_absent (registry.get (), TVX_PLUGIN_FEATURE (factory.get ()));
  /* registering the same name and type again is harmless */
  return !existing || (TVX_IS_TRACER_FACTORY (existing.get ()) &&
                       priv_of (TVX_TRACER_FACTORY (existing.get ()))->type == type);
}

/**
 * tvx_tracer_factory_get_list:
 * Returns: (transfer full) (element-type TvxTracerFactory): the tracer factories, by name
 */
GList *
tvx_tracer_factory_get_list (void) noexcept
{
  return tvx_registry_get_feature_list (tvx_registry_get (), TVX_TYPE_TRACER_FACTORY);
}

GType
tvx_tracer_factory_get_tracer_type (TvxTracerFactory *factory) noexcept
{
  g_return_val_if_fail (TVX_IS_TRACER_FACTORY (factory), G_TYPE_INVALID);
  return priv_of (factory)->type;
}

} // extern "C"
