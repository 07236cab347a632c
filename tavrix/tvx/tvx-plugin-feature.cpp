/* TvxPluginFeature: rank, providing plug-in, list helpers shared by every kind
 * of feature. */
#include "tvx-plugin-feature.h"
#include "tvx-registry-private.hh"

#include <atomic>

// Holds what features of every kind share: a rank for choosing between them and a link to the
// plug-in that registered them. plugin_feature_set_plugin fills in the link before the feature is
// shared, so the name is read without a lock, while the rank may change at any time and is atomic.
// The list helpers copy, free and sort lists of features by these values.
struct TvxPluginFeaturePrivate {
  std::atomic<guint> rank{ 0 };
  tvx::CharPtr plugin_name;  // set once at registration, before the feature is shared
  // Weak, so a feature does not keep its plug-in alive. The name is stored separately and stays
  // readable after the plug-in is gone.
  GWeakRef plugin;
};

G_DEFINE_ABSTRACT_TYPE_WITH_PRIVATE (TvxPluginFeature, tvx_plugin_feature, TVX_TYPE_OBJECT)

static TvxPluginFeaturePrivate *
priv_of (TvxPluginFeature *self)
{
  return static_cast<TvxPluginFeaturePrivate *> (tvx_plugin_feature_get_instance_private (self));
}

static void
tvx_plugin_feature_init (TvxPluginFeature *self)
{
  new (priv_of (self)) TvxPluginFeaturePrivate ();
  // Done in place once the struct has been constructed: GLib tracks a weak reference by its
  // address, so it must not be moved or copied.
  g_weak_ref_init (&priv_of (self)->plugin, nullptr);
}

static void
tvx_plugin_feature_finalize (GObject *object) noexcept
{
  TvxPluginFeaturePrivate *priv = priv_of (TVX_PLUGIN_FEATURE (object));
  // Must precede the destructor and the freeing of the instance, or GLib would later write to the
  // dead location when the plug-in goes away.
  g_weak_ref_clear (&priv->plugin);
  priv->~TvxPluginFeaturePrivate ();
  G_OBJECT_CLASS (tvx_plugin_feature_parent_class)->finalize (object);
}

static void
tvx_plugin_feature_class_init (TvxPluginFeatureClass *klass)
{
  G_OBJECT_CLASS (klass)->finalize = tvx_plugin_feature_finalize;
}

namespace tvx {

// A null plug-in clears both the name and the link.
void
plugin_feature_set_plugin (TvxPluginFeature *feature, TvxPlugin *plugin) noexcept
{
  TvxPluginFeaturePrivate *priv = priv_of (feature);
  priv->plugin_name = dup_str (plugin ? tvx_plugin_get_name (plugin) : nullptr);
  g_weak_ref_set (&priv->plugin, plugin);
}

} // namespace tvx

extern "C" {

void
tvx_plugin_feature_set_rank (TvxPluginFeature *feature, guint rank) noexcept
{
  g_return_if_fail (TVX_IS_PLUGIN_FEATURE (feature));
  // Relaxed order is enough, as the rank stands alone and publishes no other data.
  priv_of (feature)->rank.store (rank, std::memory_order_relaxed);
}

guint
tvx_plugin_feature_get_rank (TvxPluginFeature *feature) noexcept
{
  g_return_val_if_fail (TVX_IS_PLUGIN_FEATURE (feature), TVX_RANK_NONE);
  return priv_of (feature)->rank.load (std::memory_order_relaxed);
}

const gchar *
tvx_plugin_feature_get_plugin_name (TvxPluginFeature *feature) noexcept
{
  g_return_val_if_fail (TVX_IS_PLUGIN_FEATURE (feature), nullptr);
  return priv_of (feature)->plugin_name.get ();
}

/**
 * tvx_plugin_feature_get_plugin:
 * Returns: (transfer full) (nullable): the plug-in that registered the feature
 */
TvxPlugin *
tvx_plugin_feature_get_plugin (TvxPluginFeature *feature) noexcept
{
  g_return_val_if_fail (TVX_IS_PLUGIN_FEATURE (feature), nullptr);
  // Gives a strong reference, or null once the plug-in has been destroyed or if none was set.
  return static_cast<TvxPlugin *> (g_weak_ref_get (&priv_of (feature)->plugin));
}

/**
 * tvx_plugin_feature_load:
 * Returns: (transfer full) (nullable): the feature, ready to use
 */
TvxPluginFeature *
tvx_plugin_feature_load (TvxPluginFeature *feature) noexcept
{
  g_return_val_if_fail (TVX_IS_PLUGIN_FEATURE (feature), nullptr);
  // Returns the same object with one more reference, so the caller releases it separately from the
  // one passed in.
  return TVX_PLUGIN_FEATURE (g_object_ref (feature));
}

/**
 * tvx_plugin_feature_list_copy:
 * @list: (transfer none) (element-type TvxPluginFeature)
 * Returns: (transfer full) (element-type TvxPluginFeature): a new list holding a reference to each feature
 */
GList *
tvx_plugin_feature_list_copy (GList *list) noexcept
{
  return g_list_copy_deep (list, [] (gconstpointer src, gpointer) noexcept -> gpointer {
    return g_object_ref (const_cast<gpointer> (src));
  }, nullptr);
}

/**
 * tvx_plugin_feature_list_free: (skip)
 * Bindings free the lists they are given themselves.
 */
void
tvx_plugin_feature_list_free (GList *list) noexcept
{
  // Counterpart of tvx_plugin_feature_list_copy: drops one reference per entry along with the list
  // itself.
  g_list_free_full (list, g_object_unref);
}

gint
tvx_plugin_feature_rank_compare_func (gconstpointer p1, gconstpointer p2) noexcept
{
  auto *f1 = static_cast<TvxPluginFeature *> (const_cast<gpointer> (p1));
  auto *f2 = static_cast<TvxPluginFeature *> (const_cast<gpointer> (p2));
  // Each rank is read once, so a concurrent change can not split the test from the result.
  guint r1 = tvx_plugin_feature_get_rank (f1), r2 = tvx_plugin_feature_get_rank (f2);
  // Higher ranks sort first: 256 against 128 gives -1. Equal ranks fall back to the name, which
  // keeps the order repeatable.
  if (r1 != r2)
    return r1 > r2 ? -1 : 1;
  /* feature names are fixed at registration */
  return g_strcmp0 (TVX_OBJECT_NAME (f1), TVX_OBJECT_NAME (f2));
}

} // extern "C"
