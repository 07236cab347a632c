/* TvxRegistry: the plug-ins and features known to the process; the default
 * registry is filled from the plug-in directories at tvx_init. */
#pragma once

#include <tvx/tvx-plugin-feature.h>

G_BEGIN_DECLS

#define TVX_TYPE_REGISTRY (tvx_registry_get_type ())
TVX_API G_DECLARE_FINAL_TYPE (TvxRegistry, tvx_registry, TVX, REGISTRY, TvxObject)

/* (transfer none) the default registry, made on first use; tvx_deinit releases it */
TVX_API TvxRegistry *tvx_registry_get (void) TVX_NOEXCEPT;
/* (transfer full) an empty extra registry */
TVX_API TvxRegistry *tvx_registry_new (void) TVX_NOEXCEPT;

/* `plugin` (transfer floating). FALSE when a plug-in of that name is present. */
TVX_API gboolean tvx_registry_add_plugin (TvxRegistry *registry, TvxPlugin *plugin) TVX_NOEXCEPT;
/* Removes the plug-in and every feature it registered. */
TVX_API void tvx_registry_remove_plugin (TvxRegistry *registry, TvxPlugin *plugin) TVX_NOEXCEPT;
/* `feature` (transfer floating); replaces a feature of the same name. */
TVX_API gboolean tvx_registry_add_feature (TvxRegistry *registry, TvxPluginFeature *feature) TVX_NOEXCEPT;
TVX_API void tvx_registry_remove_feature (TvxRegistry *registry, TvxPluginFeature *feature) TVX_NOEXCEPT;

/* (transfer full) (nullable) */
TVX_API TvxPlugin *tvx_registry_find_plugin (TvxRegistry *registry, const gchar *name) TVX_NOEXCEPT;
/* (transfer full) (nullable) the feature called `name` when it is a `type` */
TVX_API TvxPluginFeature *tvx_registry_find_feature (TvxRegistry *registry, const gchar *name,
                                                     GType type) TVX_NOEXCEPT;
/* (transfer full) (nullable) the feature called `name`, of any type */
TVX_API TvxPluginFeature *tvx_registry_lookup_feature (TvxRegistry *registry, const gchar *name) TVX_NOEXCEPT;
/* (transfer full) (nullable) the plug-in loaded from `filename` */
TVX_API TvxPlugin *tvx_registry_lookup (TvxRegistry *registry, const gchar *filename) TVX_NOEXCEPT;

/* The lists are (transfer full): free them with tvx_plugin_list_free or
 * tvx_plugin_feature_list_free. Features come sorted by name. */
TVX_API GList *tvx_registry_get_plugin_list (TvxRegistry *registry) TVX_NOEXCEPT;
TVX_API GList *tvx_registry_get_feature_list (TvxRegistry *registry, GType type) TVX_NOEXCEPT;
TVX_API GList *tvx_registry_get_feature_list_by_plugin (TvxRegistry *registry, const gchar *name) TVX_NOEXCEPT;
/* Changes whenever a plug-in or feature is added or removed. */
TVX_API guint32 tvx_registry_get_feature_list_cookie (TvxRegistry *registry) TVX_NOEXCEPT;

/* Loads every shared module under `path` (recursively) that exports
 * tvx_plugin_desc, skipping files already loaded. TRUE when a plug-in was added. */
TVX_API gboolean tvx_registry_scan_path (TvxRegistry *registry, const gchar *path) TVX_NOEXCEPT;

/* Kept for programs that switch it; scanning happens in-process either way. */
TVX_API gboolean tvx_registry_fork_is_enabled (void) TVX_NOEXCEPT;
TVX_API void tvx_registry_fork_set_enabled (gboolean enabled) TVX_NOEXCEPT;

G_END_DECLS
