/* TvxPlugin: loading shared-module plug-ins through GModule, built-in plug-ins,
 * and the description texts. Loads are serialised by one process-wide
 * recursive lock (a plug-in's init may load another); no registry lock is held
 * while an init function runs. */
#include "tvx-plugin.h"
#include "tvx-registry-private.hh"

#include <gmodule.h>

#include <cstdlib>
#include <mutex>
#include <vector>

struct _TvxPlugin {
  TvxObject parent;
};

/* The texts are fixed once the plug-in is made, so they are read without a lock. */
struct TvxPluginPrivate {
  tvx::CharPtr description, version, license, source, package, origin, release_datetime;
  tvx::CharPtr filename;  // null for a built-in plug-in
  GModule *module = nullptr;  // resident once loaded: types it registered stay valid
  GWeakRef registry;
};

G_DEFINE_TYPE_WITH_PRIVATE (TvxPlugin, tvx_plugin, TVX_TYPE_OBJECT)

static TvxPluginPrivate *
priv_of (TvxPlugin *self)
{
  return static_cast<TvxPluginPrivate *> (tvx_plugin_get_instance_private (self));
}

static void
tvx_plugin_init (TvxPlugin *self)
{
  new (priv_of (self)) TvxPluginPrivate ();
  g_weak_ref_init (&priv_of (self)->registry, nullptr);
}

static void
tvx_plugin_finalize (GObject *object) noexcept
{
  TvxPluginPrivate *priv = priv_of (TVX_PLUGIN (object));
  g_weak_ref_clear (&priv->registry);
  priv->~TvxPluginPrivate ();
  G_OBJECT_CLASS (tvx_plugin_parent_class)->finalize (object);
}

static void
tvx_plugin_class_init (TvxPluginClass *klass)
{
  G_OBJECT_CLASS (klass)->finalize = tvx_plugin_finalize;
}

namespace {

std::recursive_mutex load_lock;

bool
version_matches (gint major, gint minor) noexcept
{
  return major == TVX_PLUGIN_MAJOR_VERSION && minor >= 0 && minor <= TVX_PLUGIN_MINOR_VERSION;
}

/* A plug-in carrying copies of the texts of `desc`. (transfer full) */
tvx::RefPtr<TvxPlugin>
make_plugin (const TvxPluginDesc *desc, const char *filename) noexcept
{
  auto plugin = tvx::sink_ref (
      TVX_PLUGIN (g_object_new (TVX_TYPE_PLUGIN, "name", desc->name, nullptr)));
  TvxPluginPrivate *priv = priv_of (plugin.get ());
  priv->description = tvx::dup_str (desc->description);
  priv->version = tvx::dup_str (desc->version);
  priv->license = tvx::dup_str (desc->license);
  priv->source = tvx::dup_str (desc->source ? desc->source : desc->package);
  priv->package = tvx::dup_str (desc->package);
  priv->origin = tvx::dup_str (desc->origin);
  priv->release_datetime = tvx::dup_str (desc->release_datetime);
  priv->filename = tvx::dup_str (filename);
  return plugin;
}

/* Runs the plug-in's init with no lock of the registry held, then adds it;
 * a failed init takes back the features it registered. */
bool
init_and_add (TvxRegistry *registry, TvxPlugin *plugin, TvxPluginInitFunc init, GError **error) noexcept
{
  tvx::plugin_set_registry (plugin, registry);
  if (!init (plugin)) {
    tvx_registry_remove_plugin (registry, plugin);
    g_set_error (error, TVX_PLUGIN_ERROR, TVX_PLUGIN_ERROR_MODULE, "initialisation of plug-in '%s' failed",
                 TVX_OBJECT_NAME (plugin));
    return false;
  }
  /* the registry takes a reference of its own */
  if (!tvx_registry_add_plugin (registry, plugin)) {
    tvx_registry_remove_plugin (registry, plugin);
    g_set_error (error, TVX_PLUGIN_ERROR, TVX_PLUGIN_ERROR_NAME_MISMATCH,
                 "a plug-in named '%s' is already registered", TVX_OBJECT_NAME (plugin));
    return false;
  }
  return true;
}

/* The absolute, symlink-free form of a path, so that one file loads once. */
tvx::CharPtr
real_path (const char *filename) noexcept
{
  if (char *resolved = realpath (filename, nullptr)) {
    tvx::CharPtr copy = tvx::dup_str (resolved);
    free (resolved);
    return copy;
  }
  return tvx::take_str (g_canonicalize_filename (filename, nullptr));
}

/* A built-in plug-in, kept for the registries made after a tvx_deinit. */
struct StaticPlugin {
  gint major, minor;
  tvx::CharPtr name, description;
  TvxPluginInitFunc init;
  tvx::CharPtr version, license, source, package, origin;
};

std::vector<StaticPlugin> static_plugins;  // under load_lock

bool
register_static_into (TvxRegistry *registry, const StaticPlugin &p) noexcept
{
  if (auto taken = tvx::take_ref (tvx_registry_find_plugin (registry, p.name.get ())))
    return false;
  TvxPluginDesc desc = { p.major, p.minor, p.name.get (), p.description.get (), p.init,
                         p.version.get (), p.license.get (), p.source.get (), p.package.get (),
                         p.origin.get (), nullptr, { nullptr, nullptr, nullptr, nullptr } };
  tvx::RefPtr<TvxPlugin> plugin = make_plugin (&desc, nullptr);
  return init_and_add (registry, plugin.get (), p.init, nullptr);
}

} // namespace

namespace tvx {

void
plugin_register_static_again () noexcept
{
  std::scoped_lock guard (load_lock);
  TvxRegistry *registry = tvx_registry_get ();
  for (const StaticPlugin &p : static_plugins)
    register_static_into (registry, p);
}

RefPtr<TvxRegistry>
plugin_get_registry (TvxPlugin *plugin) noexcept
{
  return take_ref (static_cast<TvxRegistry *> (g_weak_ref_get (&priv_of (plugin)->registry)));
}

void
plugin_set_registry (TvxPlugin *plugin, TvxRegistry *registry) noexcept
{
  g_weak_ref_set (&priv_of (plugin)->registry, registry);
}

TvxPlugin *
plugin_load_file_into (TvxRegistry *registry, const char *filename, GError **error) noexcept
{
  std::scoped_lock guard (load_lock);
  CharPtr path = real_path (filename);
  if (TvxPlugin *existing = tvx_registry_lookup (registry, path.get ()))
    return existing;
  TVX_CAT_DEBUG_OBJECT (registry_debug (), registry, "loading %s", path.get ());

  GModule *module = g_module_open (path.get (), GModuleFlags (G_MODULE_BIND_LAZY | G_MODULE_BIND_LOCAL));
  if (!module) {
    g_set_error (error, TVX_PLUGIN_ERROR, TVX_PLUGIN_ERROR_MODULE, "opening module '%s' failed: %s",
                 path.get (), g_module_error ());
    return nullptr;
  }
  gpointer symbol = nullptr;
  if (!g_module_symbol (module, "tvx_plugin_desc", &symbol) || !symbol) {
    g_set_error (error, TVX_PLUGIN_ERROR, TVX_PLUGIN_ERROR_MODULE,
                 "file '%s' is not a plug-in: it exports no tvx_plugin_desc", path.get ());
    g_module_close (module);
    return nullptr;
  }
  auto *desc = static_cast<const TvxPluginDesc *> (symbol);
  if (!version_matches (desc->major_version, desc->minor_version)) {
    g_set_error (error, TVX_PLUGIN_ERROR, TVX_PLUGIN_ERROR_DEPENDENCIES,
                 "plug-in '%s' was built for framework version %d.%d, this is %d.%d", path.get (),
                 desc->major_version, desc->minor_version, TVX_PLUGIN_MAJOR_VERSION,
                 TVX_PLUGIN_MINOR_VERSION);
    g_module_close (module);
    return nullptr;
  }
  if (!desc->name || !desc->plugin_init) {
    g_set_error (error, TVX_PLUGIN_ERROR, TVX_PLUGIN_ERROR_MODULE,
                 "plug-in '%s' has no name or no init function", path.get ());
    g_module_close (module);
    return nullptr;
  }
  if (auto taken = take_ref (tvx_registry_find_plugin (registry, desc->name))) {
    const char *other = tvx_plugin_get_filename (taken.get ());
    g_set_error (error, TVX_PLUGIN_ERROR, TVX_PLUGIN_ERROR_NAME_MISMATCH,
                 "plug-in '%s' from '%s' is already registered from '%s'", desc->name, path.get (),
                 other ? other : "the program");
    g_module_close (module);
    return nullptr;
  }

  /* the init registers types that cannot be unregistered: never unload */
  g_module_make_resident (module);
  RefPtr<TvxPlugin> plugin = make_plugin (desc, path.get ());
  priv_of (plugin.get ())->module = module;
  if (!init_and_add (registry, plugin.get (), desc->plugin_init, error))
    return nullptr;
  TVX_CAT_INFO_OBJECT (registry_debug (), registry, "loaded plug-in '%s' from %s", desc->name, path.get ());
  return plugin.release ();
}

} // namespace tvx

extern "C" {

GQuark
tvx_plugin_error_quark (void) noexcept
{
  return g_quark_from_static_string ("tvx-plugin-error-quark");
}

/**
 * tvx_plugin_load_file:
 * Returns: (transfer full) (nullable): the plug-in, or NULL with `error` set
 */
TvxPlugin *
tvx_plugin_load_file (const gchar *filename, GError **error) noexcept
{
  g_return_val_if_fail (filename != nullptr, nullptr);
  g_return_val_if_fail (error == nullptr || *error == nullptr, nullptr);
  return tvx::plugin_load_file_into (tvx_registry_get (), filename, error);
}

/**
 * tvx_plugin_load_by_name:
 * Returns: (transfer full) (nullable): the registered plug-in called `name`
 */
TvxPlugin *
tvx_plugin_load_by_name (const gchar *name) noexcept
{
  g_return_val_if_fail (name != nullptr, nullptr);
  return tvx_registry_find_plugin (tvx_registry_get (), name);
}

/**
 * tvx_plugin_load:
 * Returns: (transfer full): `plugin`
 */
TvxPlugin *
tvx_plugin_load (TvxPlugin *plugin) noexcept
{
  g_return_val_if_fail (TVX_IS_PLUGIN (plugin), nullptr);
  return TVX_PLUGIN (g_object_ref (plugin));
}

/**
 * tvx_plugin_register_static:
 * @init_func: (scope forever)
 */
gboolean
tvx_plugin_register_static (gint major_version, gint minor_version, const gchar *name,
                            const gchar *description, TvxPluginInitFunc init_func, const gchar *version,
                            const gchar *license, const gchar *source, const gchar *package,
                            const gchar *origin) noexcept
{
  g_return_val_if_fail (name != nullptr && init_func != nullptr, FALSE);
  if (!version_matches (major_version, minor_version))
    return FALSE;
  std::scoped_lock guard (load_lock);
  StaticPlugin p{ major_version, minor_version, tvx::dup_str (name), tvx::dup_str (description), init_func,
                  tvx::dup_str (version), tvx::dup_str (license), tvx::dup_str (source),
                  tvx::dup_str (package), tvx::dup_str (origin) };
  if (!register_static_into (tvx_registry_get (), p))
    return FALSE;
  TVX_CAT_INFO (tvx::registry_debug (), "registered built-in plug-in '%s'", name);
  /* remembered so that the registry of the next tvx_init gets it too */
  static_plugins.push_back (std::move (p));
  return TRUE;
}

const gchar *
tvx_plugin_get_name (TvxPlugin *plugin) noexcept
{
  g_return_val_if_fail (TVX_IS_PLUGIN (plugin), nullptr);
  /* a plug-in is never renamed: it is registered under this name */
  return TVX_OBJECT_NAME (plugin);
}

#define TVX_PLUGIN_GETTER(field)                                                                  \
  const gchar *tvx_plugin_get_##field (TvxPlugin *plugin) noexcept                                \
  {                                                                                               \
    g_return_val_if_fail (TVX_IS_PLUGIN (plugin), nullptr);                                       \
    return priv_of (plugin)->field.get ();                                                        \
  }

TVX_PLUGIN_GETTER (description)
TVX_PLUGIN_GETTER (filename)
TVX_PLUGIN_GETTER (version)
TVX_PLUGIN_GETTER (license)
TVX_PLUGIN_GETTER (source)
TVX_PLUGIN_GETTER (package)
TVX_PLUGIN_GETTER (origin)

#undef TVX_PLUGIN_GETTER

const gchar *
tvx_plugin_get_release_date_string (TvxPlugin *plugin) noexcept
{
  g_return_val_if_fail (TVX_IS_PLUGIN (plugin), nullptr);
  return priv_of (plugin)->release_datetime.get ();
}

gboolean
tvx_plugin_is_loaded (TvxPlugin *plugin) noexcept
{
  g_return_val_if_fail (TVX_IS_PLUGIN (plugin), FALSE);
  /* plug-ins are loaded when they are registered; nothing is cached unloaded */
  return TRUE;
}

/**
 * tvx_plugin_list_free: (skip)
 * Bindings free the lists they are given themselves.
 */
void
tvx_plugin_list_free (GList *list) noexcept
{
  g_list_free_full (list, g_object_unref);
}

} // extern "C"
