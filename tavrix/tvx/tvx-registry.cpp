/* TvxRegistry: plug-ins and features by name, the default registry, directory
 * scans and the plug-in environment. One mutex per registry guards its tables;
 * it is never held while a signal handler or a plug-in's init runs. */
#include "tvx-registry.h"

#include <dlfcn.h>
#include "tvx-registry-private.hh"

#include <glib/gstdio.h>
#include <gmodule.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

struct _TvxRegistry {
  TvxObject parent;
};

struct TvxRegistryPrivate {
  std::mutex lock;
  std::vector<tvx::RefPtr<TvxPlugin>> plugins;                      // under lock, in order added
  std::map<std::string, tvx::RefPtr<TvxPluginFeature>> features;  // under lock, by name
  guint32 cookie = 0;                                              // under lock
};

enum { SIGNAL_PLUGIN_ADDED, SIGNAL_FEATURE_ADDED, N_SIGNALS };
static guint signals[N_SIGNALS];

G_DEFINE_TYPE_WITH_PRIVATE (TvxRegistry, tvx_registry, TVX_TYPE_OBJECT)

static TvxRegistryPrivate *
priv_of (TvxRegistry *self)
{
  return static_cast<TvxRegistryPrivate *> (tvx_registry_get_instance_private (self));
}

static void
tvx_registry_init (TvxRegistry *self)
{
  new (priv_of (self)) TvxRegistryPrivate ();
}

static void
tvx_registry_dispose (GObject *object) noexcept
{
  TvxRegistryPrivate *priv = priv_of (TVX_REGISTRY (object));
  std::vector<tvx::RefPtr<TvxPlugin>> plugins;
  std::map<std::string, tvx::RefPtr<TvxPluginFeature>> features;
  {
    std::scoped_lock guard (priv->lock);
    plugins.swap (priv->plugins);
    features.swap (priv->features);
  }
  G_OBJECT_CLASS (tvx_registry_parent_class)->dispose (object);
}

static void
tvx_registry_finalize (GObject *object) noexcept
{
  priv_of (TVX_REGISTRY (object))->~TvxRegistryPrivate ();
  G_OBJECT_CLASS (tvx_registry_parent_class)->finalize (object);
}

static void
tvx_registry_class_init (TvxRegistryClass *klass)
{
  GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
  gobject_class->dispose = tvx_registry_dispose;
  gobject_class->finalize = tvx_registry_finalize;

  signals[SIGNAL_PLUGIN_ADDED] = g_signal_new ("plugin-added", G_TYPE_FROM_CLASS (klass),
      G_SIGNAL_RUN_LAST, 0, nullptr, nullptr, nullptr, G_TYPE_NONE, 1, TVX_TYPE_PLUGIN);
  signals[SIGNAL_FEATURE_ADDED] = g_signal_new ("feature-added", G_TYPE_FROM_CLASS (klass),
      G_SIGNAL_RUN_LAST, 0, nullptr, nullptr, nullptr, G_TYPE_NONE, 1, TVX_TYPE_PLUGIN_FEATURE);
}

namespace {

std::mutex default_lock;
TvxRegistry *default_registry = nullptr;  // under default_lock, owned

std::atomic<bool> fork_enabled{ true };

/* The registry's features that `keep` accepts, referenced, by name. */
template <typename Pred>
GList *
collect_features (TvxRegistry *registry, Pred keep) noexcept
{
  TvxRegistryPrivate *priv = priv_of (registry);
  GList *result = nullptr;
  std::scoped_lock guard (priv->lock);
  for (auto &[name, feature] : priv->features)
    if (keep (feature.get ()))
      result = g_list_prepend (result, g_object_ref (feature.get ()));
  return g_list_reverse (result);
}

bool
is_module_file (const char *name) noexcept
{
  return g_str_has_suffix (name, "." G_MODULE_SUFFIX);
}

/* Loads the plug-ins under `dir`; `seen` holds the directories visited, so
 * that symbolic links cannot make the walk loop. */
bool
scan_dir (TvxRegistry *registry, const std::string &dir, std::set<std::pair<dev_t, ino_t>> &seen) noexcept
{
  GStatBuf st;
  if (g_stat (dir.c_str (), &st) != 0 || !S_ISDIR (st.st_mode))
    return false;
  if (!seen.insert ({ st.st_dev, st.st_ino }).second)
    return false;
  TVX_CAT_DEBUG_OBJECT (tvx::registry_debug (), registry, "scanning %s", dir.c_str ());
  GDir *d = g_dir_open (dir.c_str (), 0, nullptr);
  if (!d)
    return false;
  std::vector<std::string> names;
  while (const char *name = g_dir_read_name (d))
    if (name[0] != '.')
      names.emplace_back (name);
  g_dir_close (d);
  std::sort (names.begin (), names.end ());  // a stable load order

  bool changed = false;
  for (const auto &name : names) {
    std::string path = dir + G_DIR_SEPARATOR_S + name;
    if (g_stat (path.c_str (), &st) != 0)
      continue;
    if (S_ISDIR (st.st_mode)) {
      changed |= scan_dir (registry, path, seen);
      continue;
    }
    if (!S_ISREG (st.st_mode) || !is_module_file (name.c_str ()))
      continue;
    if (auto loaded = tvx::take_ref (tvx_registry_lookup (registry, path.c_str ())))
      continue;
    GError *error = nullptr;
    auto plugin = tvx::take_ref (tvx::plugin_load_file_into (registry, path.c_str (), &error));
    tvx::ErrorPtr owned_error (error);
    if (plugin) {
      changed = true;
    } else if (error && g_str_has_suffix (error->message, "exports no tvx_plugin_desc")) {
      TVX_CAT_DEBUG_OBJECT (tvx::registry_debug (), registry, "%s", error->message);
    } else if (error) {
      /* a module that is no plug-in is left alone; a broken plug-in is worth a word */
      g_warning ("%s", error->message);
    }
  }
  return changed;
}

void
scan_search_path (TvxRegistry *registry, const char *paths) noexcept
{
  tvx::StrvPtr dirs (g_strsplit (paths, G_SEARCHPATH_SEPARATOR_S, -1));
  for (char **dir = dirs.get (); *dir; dir++)
    if (**dir)
      tvx_registry_scan_path (registry, *dir);
}

/* Adds `feature` (transfer floating); a feature of the same name is replaced
 * when `replace`, else kept and answered. */
tvx::RefPtr<TvxPluginFeature>
add_feature (TvxRegistry *registry, TvxPluginFeature *feature, bool replace) noexcept
{
  auto owned = tvx::sink_ref (feature);
  TvxRegistryPrivate *priv = priv_of (registry);
  tvx::RefPtr<TvxPluginFeature> replaced;
  {
    std::scoped_lock guard (priv->lock);
    auto &slot = priv->features[TVX_OBJECT_NAME (feature)];
    if (slot && !replace)
      return tvx::make_ref (slot.get ());
    replaced = std::exchange (slot, tvx::make_ref (feature));
    priv->cookie++;
  }
  g_signal_emit (registry, signals[SIGNAL_FEATURE_ADDED], 0, feature);
  return nullptr;
}

} // namespace

namespace tvx {

/* Made when the library loads: a log macro tests the thresholds before it
 * evaluates its category, so a category made on first use would never be. */
static TvxDebugCategory *const registry_category =
    _tvx_debug_category_new ("tvxregistry", TVX_DEBUG_BOLD, "plug-in loading and the registry");

TvxDebugCategory *
registry_debug () noexcept
{
  return registry_category;
}

RefPtr<TvxPluginFeature>
registry_add_feature_if_absent (TvxRegistry *registry, TvxPluginFeature *feature) noexcept
{
  return add_feature (registry, feature, false);
}

RefPtr<TvxRegistry>
registry_for_plugin (TvxPlugin *plugin) noexcept
{
  if (plugin)
    if (auto registry = plugin_get_registry (plugin))
      return registry;
  return make_ref (tvx_registry_get ());
}

void
registry_release_default () noexcept
{
  TvxRegistry *registry;
  {
    std::scoped_lock guard (default_lock);
    registry = std::exchange (default_registry, nullptr);
  }
  if (registry)
    g_object_unref (registry);
}

/* The installed plug-in directory: "tavrix-1.0" beside this library, wherever
 * the tree was installed or moved to; the configured directory when the
 * library's own place cannot be found. */
std::string
installed_plugin_dir () noexcept
{
  Dl_info info;
  if (dladdr (reinterpret_cast<void *> (&tvx_registry_get), &info) && info.dli_fname) {
    tvx::CharPtr libdir = tvx::take_str (g_path_get_dirname (info.dli_fname));
    tvx::CharPtr dir = tvx::take_str (g_build_filename (libdir.get (), "tavrix-1.0", nullptr));
    return dir.get ();
  }
  return TVX_PLUGIN_DIR;
}

void
registry_scan_environment () noexcept
{
  TvxRegistry *registry = tvx_registry_get ();
  if (const char *paths = g_getenv ("TVX_PLUGIN_PATH"))
    scan_search_path (registry, paths);
  /* set, even empty, it replaces the installed directory */
  const char *system = g_getenv ("TVX_PLUGIN_SYSTEM_PATH");
  scan_search_path (registry, system ? system : installed_plugin_dir ().c_str ());
}

} // namespace tvx

extern "C" {

/**
 * tvx_registry_get:
 * Returns: (transfer none)
 */
TvxRegistry *
tvx_registry_get (void) noexcept
{
  std::scoped_lock guard (default_lock);
  if (!default_registry)
    default_registry = TVX_REGISTRY (g_object_ref_sink (g_object_new (TVX_TYPE_REGISTRY, "name", "registry0", nullptr)));
  return default_registry;
}

/**
 * tvx_registry_new:
 * Returns: (transfer full): an empty registry
 */
TvxRegistry *
tvx_registry_new (void) noexcept
{
  return TVX_REGISTRY (g_object_ref_sink (g_object_new (TVX_TYPE_REGISTRY, nullptr)));
}

gboolean
tvx_registry_add_plugin (TvxRegistry *registry, TvxPlugin *plugin) noexcept
{
  g_return_val_if_fail (TVX_IS_REGISTRY (registry), FALSE);
  g_return_val_if_fail (TVX_IS_PLUGIN (plugin), FALSE);
  auto owned = tvx::sink_ref (plugin);
  TvxRegistryPrivate *priv = priv_of (registry);
  {
    std::scoped_lock guard (priv->lock);
    for (auto &p : priv->plugins)
      if (p.get () == plugin || g_strcmp0 (tvx_plugin_get_name (p.get ()), tvx_plugin_get_name (plugin)) == 0)
        return FALSE;
    priv->plugins.push_back (tvx::make_ref (plugin));
    priv->cookie++;
  }
  tvx::plugin_set_registry (plugin, registry);
  g_signal_emit (registry, signals[SIGNAL_PLUGIN_ADDED], 0, plugin);
  return TRUE;
}

void
tvx_registry_remove_plugin (TvxRegistry *registry, TvxPlugin *plugin) noexcept
{
  g_return_if_fail (TVX_IS_REGISTRY (registry));
  g_return_if_fail (TVX_IS_PLUGIN (plugin));
  TvxRegistryPrivate *priv = priv_of (registry);
  /* released after the lock: finalizers may call back into the registry */
  std::vector<tvx::RefPtr<TvxPluginFeature>> removed_features;
  tvx::RefPtr<TvxPlugin> removed_plugin;
  std::scoped_lock guard (priv->lock);
  for (auto it = priv->features.begin (); it != priv->features.end ();) {
    auto owner = tvx::take_ref (tvx_plugin_feature_get_plugin (it->second.get ()));
    if (owner.get () == plugin) {
      removed_features.push_back (std::move (it->second));
      it = priv->features.erase (it);
    } else {
      ++it;
    }
  }
  auto it = std::find_if (priv->plugins.begin (), priv->plugins.end (),
                          [plugin] (const auto &p) { return p.get () == plugin; });
  if (it != priv->plugins.end ()) {
    removed_plugin = std::move (*it);
    priv->plugins.erase (it);
  }
  priv->cookie++;
  TVX_CAT_INFO_OBJECT (tvx::registry_debug (), registry, "removed plug-in '%s' and %u features",
                       tvx_plugin_get_name (plugin), guint (removed_features.size ()));
}

gboolean
tvx_registry_add_feature (TvxRegistry *registry, TvxPluginFeature *feature) noexcept
{
  g_return_val_if_fail (TVX_IS_REGISTRY (registry), FALSE);
  g_return_val_if_fail (TVX_IS_PLUGIN_FEATURE (feature), FALSE);
  g_return_val_if_fail (TVX_OBJECT_NAME (feature) != nullptr, FALSE);
  return add_feature (registry, feature, true) == nullptr;
}

void
tvx_registry_remove_feature (TvxRegistry *registry, TvxPluginFeature *feature) noexcept
{
  g_return_if_fail (TVX_IS_REGISTRY (registry));
  g_return_if_fail (TVX_IS_PLUGIN_FEATURE (feature));
  TvxRegistryPrivate *priv = priv_of (registry);
  tvx::RefPtr<TvxPluginFeature> removed;
  std::scoped_lock guard (priv->lock);
  auto it = priv->features.find (tvx::to_string (TVX_OBJECT_NAME (feature)));
  if (it != priv->features.end () && it->second.get () == feature) {
    removed = std::move (it->second);
    priv->features.erase (it);
    priv->cookie++;
  }
}

/**
 * tvx_registry_find_plugin:
 * Returns: (transfer full) (nullable): the plug-in called `name`
 */
TvxPlugin *
tvx_registry_find_plugin (TvxRegistry *registry, const gchar *name) noexcept
{
  g_return_val_if_fail (TVX_IS_REGISTRY (registry), nullptr);
  g_return_val_if_fail (name != nullptr, nullptr);
  TvxRegistryPrivate *priv = priv_of (registry);
  std::scoped_lock guard (priv->lock);
  for (auto &p : priv->plugins)
    if (g_strcmp0 (tvx_plugin_get_name (p.get ()), name) == 0)
      return TVX_PLUGIN (g_object_ref (p.get ()));
  return nullptr;
}

/**
 * tvx_registry_lookup:
 * Returns: (transfer full) (nullable): the plug-in loaded from `filename`
 */
TvxPlugin *
tvx_registry_lookup (TvxRegistry *registry, const gchar *filename) noexcept
{
  g_return_val_if_fail (TVX_IS_REGISTRY (registry), nullptr);
  g_return_val_if_fail (filename != nullptr, nullptr);
  /* plug-ins keep the resolved path of their file */
  char *resolved = realpath (filename, nullptr);
  std::string path = resolved ? resolved : filename;
  free (resolved);
  TvxRegistryPrivate *priv = priv_of (registry);
  std::scoped_lock guard (priv->lock);
  for (auto &p : priv->plugins)
    if (g_strcmp0 (tvx_plugin_get_filename (p.get ()), path.c_str ()) == 0)
      return TVX_PLUGIN (g_object_ref (p.get ()));
  return nullptr;
}

/**
 * tvx_registry_lookup_feature:
 * Returns: (transfer full) (nullable): the feature called `name`
 */
TvxPluginFeature *
tvx_registry_lookup_feature (TvxRegistry *registry, const gchar *name) noexcept
{
  g_return_val_if_fail (TVX_IS_REGISTRY (registry), nullptr);
  g_return_val_if_fail (name != nullptr, nullptr);
  TvxRegistryPrivate *priv = priv_of (registry);
  std::scoped_lock guard (priv->lock);
  auto it = priv->features.find (name);
  return it == priv->features.end () ? nullptr : TVX_PLUGIN_FEATURE (g_object_ref (it->second.get ()));
}

/**
 * tvx_registry_find_feature:
 * Returns: (transfer full) (nullable): the feature called `name` if it is a `type`
 */
TvxPluginFeature *
tvx_registry_find_feature (TvxRegistry *registry, const gchar *name, GType type) noexcept
{
  g_return_val_if_fail (g_type_is_a (type, TVX_TYPE_PLUGIN_FEATURE), nullptr);
  TvxPluginFeature *feature = tvx_registry_lookup_feature (registry, name);
  if (feature && !G_TYPE_CHECK_INSTANCE_TYPE (feature, type)) {
    g_object_unref (feature);
    return nullptr;
  }
  return feature;
}

/**
 * tvx_registry_get_plugin_list:
 * Returns: (transfer full) (element-type TvxPlugin): the plug-ins, in the order they were added
 */
GList *
tvx_registry_get_plugin_list (TvxRegistry *registry) noexcept
{
  g_return_val_if_fail (TVX_IS_REGISTRY (registry), nullptr);
  TvxRegistryPrivate *priv = priv_of (registry);
  GList *result = nullptr;
  std::scoped_lock guard (priv->lock);
  for (auto &p : priv->plugins)
    result = g_list_prepend (result, g_object_ref (p.get ()));
  return g_list_reverse (result);
}

/**
 * tvx_registry_get_feature_list:
 * Returns: (transfer full) (element-type TvxPluginFeature): the features that are a `type`, by name
 */
GList *
tvx_registry_get_feature_list (TvxRegistry *registry, GType type) noexcept
{
  g_return_val_if_fail (TVX_IS_REGISTRY (registry), nullptr);
  g_return_val_if_fail (g_type_is_a (type, TVX_TYPE_PLUGIN_FEATURE), nullptr);
  return collect_features (registry, [type] (TvxPluginFeature *f) {
    return G_TYPE_CHECK_INSTANCE_TYPE (f, type);
  });
}

/**
 * tvx_registry_get_feature_list_by_plugin:
 * Returns: (transfer full) (element-type TvxPluginFeature): the features the plug-in called `name` registered, by name
 */
GList *
tvx_registry_get_feature_list_by_plugin (TvxRegistry *registry, const gchar *name) noexcept
{
  g_return_val_if_fail (TVX_IS_REGISTRY (registry), nullptr);
  g_return_val_if_fail (name != nullptr, nullptr);
  return collect_features (registry, [name] (TvxPluginFeature *f) {
    return g_strcmp0 (tvx_plugin_feature_get_plugin_name (f), name) == 0;
  });
}

guint32
tvx_registry_get_feature_list_cookie (TvxRegistry *registry) noexcept
{
  g_return_val_if_fail (TVX_IS_REGISTRY (registry), 0);
  TvxRegistryPrivate *priv = priv_of (registry);
  std::scoped_lock guard (priv->lock);
  return priv->cookie;
}

gboolean
tvx_registry_scan_path (TvxRegistry *registry, const gchar *path) noexcept
{
  g_return_val_if_fail (TVX_IS_REGISTRY (registry), FALSE);
  g_return_val_if_fail (path != nullptr, FALSE);
  std::set<std::pair<dev_t, ino_t>> seen;
  return scan_dir (registry, path, seen);
}

gboolean
tvx_registry_fork_is_enabled (void) noexcept
{
  return fork_enabled.load ();
}

void
tvx_registry_fork_set_enabled (gboolean enabled) noexcept
{
  fork_enabled.store (enabled != FALSE);
}

} // extern "C"
