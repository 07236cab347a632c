/* Hooks between plug-ins, features and registries, private to the core library. */
#pragma once

#include "tvx-debug.h"
#include "tvx-registry.h"
#include "tvx-glue.hh"

namespace tvx {

/* The "tvxregistry" log category: plug-in loading, registries, factories. */
TvxDebugCategory *registry_debug () noexcept;

/* The registry a plug-in belongs to, or is being loaded into; NULL until then.
 * Features a plug-in registers during its init go there. (transfer full) */
RefPtr<TvxRegistry> plugin_get_registry (TvxPlugin *plugin) noexcept;
void plugin_set_registry (TvxPlugin *plugin, TvxRegistry *registry) noexcept;

/* Loads a shared module plug-in into `registry`. (transfer full) (nullable) */
TvxPlugin *plugin_load_file_into (TvxRegistry *registry, const char *filename, GError **error) noexcept;

/* Registers the built-in plug-ins of earlier tvx_plugin_register_static calls
 * that the default registry lacks (it is new after a tvx_deinit). */
void plugin_register_static_again () noexcept;

/* Records the providing plug-in (nullable) of a feature being registered. */
void plugin_feature_set_plugin (TvxPluginFeature *feature, TvxPlugin *plugin) noexcept;

/* Adds `feature` (transfer floating) unless a feature of that name exists;
 * answers the existing one then. Registration uses it so that two threads
 * registering one name agree on a single feature. */
RefPtr<TvxPluginFeature> registry_add_feature_if_absent (TvxRegistry *registry,
                                                         TvxPluginFeature *feature) noexcept;

/* Reads an element class's metadata; set by the element module. The text lives
 * as long as the type. Element factories consult it for keys not set on them. */
using ElementClassMetadataFunc = const char *(*) (GType type, const char *key) noexcept;
void set_element_class_metadata_func (ElementClassMetadataFunc func) noexcept;

/* Appends to `out` (full references to TvxCaps) the caps of the element
 * class's pad templates of `direction`; set by the element module. */
using ElementClassTemplateCapsFunc = void (*) (GType type, TvxPadDirection direction, GPtrArray *out) noexcept;
void set_element_class_template_caps_func (ElementClassTemplateCapsFunc func) noexcept;

/* The registry features of `plugin` (nullable) go to. */
RefPtr<TvxRegistry> registry_for_plugin (TvxPlugin *plugin) noexcept;

/* Drops the default registry; the next tvx_registry_get makes a new one. */
void registry_release_default () noexcept;

/* Scans TVX_PLUGIN_PATH, then TVX_PLUGIN_SYSTEM_PATH or the installed directory. */
void registry_scan_environment () noexcept;

} // namespace tvx
