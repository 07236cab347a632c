/* TvxPluginFeature: the abstract base of what plug-ins register (element,
 * tracer, type-find factories): a name, a rank and the providing plug-in. */
#pragma once

#include <tvx/tvx-plugin.h>

G_BEGIN_DECLS

#define TVX_TYPE_PLUGIN_FEATURE (tvx_plugin_feature_get_type ())
TVX_API G_DECLARE_DERIVABLE_TYPE (TvxPluginFeature, tvx_plugin_feature, TVX, PLUGIN_FEATURE, TvxObject)

struct _TvxPluginFeatureClass {
  TvxObjectClass parent_class;
  gpointer padding[8];
};

/* The name is the object's name (tvx_object_get_name); this borrows it. */
#define TVX_PLUGIN_FEATURE_NAME(feature) (TVX_OBJECT_NAME (feature))

TVX_API void tvx_plugin_feature_set_rank (TvxPluginFeature *feature, guint rank) TVX_NOEXCEPT;
TVX_API guint tvx_plugin_feature_get_rank (TvxPluginFeature *feature) TVX_NOEXCEPT;
/* (nullable) the name of the providing plug-in; NULL for a feature of no plug-in */
TVX_API const gchar *tvx_plugin_feature_get_plugin_name (TvxPluginFeature *feature) TVX_NOEXCEPT;
/* (transfer full) (nullable) the providing plug-in, while it exists */
TVX_API TvxPlugin *tvx_plugin_feature_get_plugin (TvxPluginFeature *feature) TVX_NOEXCEPT;
/* (transfer full) (nullable) the feature ready for use: plug-ins are loaded when
 * registered, so this answers the feature itself */
TVX_API TvxPluginFeature *tvx_plugin_feature_load (TvxPluginFeature *feature) TVX_NOEXCEPT;
/* (transfer full) a copy of a list of features, each referenced */
TVX_API GList *tvx_plugin_feature_list_copy (GList *list) TVX_NOEXCEPT;
TVX_API void tvx_plugin_feature_list_free (GList *list) TVX_NOEXCEPT;
/* For g_list_sort: higher rank first, then by name. */
TVX_API gint tvx_plugin_feature_rank_compare_func (gconstpointer p1, gconstpointer p2) TVX_NOEXCEPT;

G_END_DECLS
