/* TvxPlugin: a shared module (or built-in code) that registers features such as
 * element and tracer factories, described by a TvxPluginDesc. */
#pragma once

#include <tvx/tvx-object.h>

G_BEGIN_DECLS

#define TVX_TYPE_PLUGIN (tvx_plugin_get_type ())
TVX_API G_DECLARE_FINAL_TYPE (TvxPlugin, tvx_plugin, TVX, PLUGIN, TvxObject)

#define TVX_PLUGIN_ERROR (tvx_plugin_error_quark ())
typedef enum {
  TVX_PLUGIN_ERROR_MODULE,       /* the file could not be opened or is not a plug-in */
  TVX_PLUGIN_ERROR_DEPENDENCIES, /* the plug-in was built for another framework version */
  TVX_PLUGIN_ERROR_NAME_MISMATCH /* a plug-in of that name is already registered */
} TvxPluginError;

/* Registers the plug-in's features; FALSE when it cannot work here. */
typedef gboolean (*TvxPluginInitFunc) (TvxPlugin *plugin);

typedef struct _TvxPluginDesc {
  gint major_version;
  gint minor_version;
  const gchar *name;
  const gchar *description;
  TvxPluginInitFunc plugin_init;
  const gchar *version;
  const gchar *license;
  const gchar *source;
  const gchar *package;
  const gchar *origin;
  const gchar *release_datetime;
  gpointer _tvx_reserved[4];
} TvxPluginDesc;

/* The framework version plug-ins are built against. */
#define TVX_PLUGIN_MAJOR_VERSION 1
#define TVX_PLUGIN_MINOR_VERSION 0

/* Optional build definitions a plug-in may set before including this header. */
#ifndef TVX_PLUGIN_SOURCE
#define TVX_PLUGIN_SOURCE NULL
#endif
#ifndef TVX_PLUGIN_RELEASE_DATETIME
#define TVX_PLUGIN_RELEASE_DATETIME NULL
#endif

#define TVX_PLUGIN_EXPORT __attribute__ ((visibility ("default")))

/* Exports the description of a shared-module plug-in. `name` is a bare word
 * (TVX_PLUGIN_DEFINE (1, 0, coreelements, ...)); a NULL TVX_PLUGIN_SOURCE
 * reports the package as the source. */
#define TVX_PLUGIN_DEFINE(major, minor, name, description, init, version, license, package, origin) \
  G_BEGIN_DECLS                                                                                 \
  TVX_PLUGIN_EXPORT extern const TvxPluginDesc tvx_plugin_desc;                                 \
  const TvxPluginDesc tvx_plugin_desc = {                                                       \
    major, minor, G_STRINGIFY (name), description, init, version, license, TVX_PLUGIN_SOURCE,   \
    package, origin, TVX_PLUGIN_RELEASE_DATETIME, { NULL, NULL, NULL, NULL }                    \
  };                                                                                            \
  G_END_DECLS

TVX_API GQuark tvx_plugin_error_quark (void) TVX_NOEXCEPT;

/* Loads a shared module plug-in into the default registry, or answers the
 * plug-in already loaded from that file. (transfer full) (nullable) */
TVX_API TvxPlugin *tvx_plugin_load_file (const gchar *filename, GError **error) TVX_NOEXCEPT;
/* (transfer full) (nullable) the registered plug-in called `name` */
TVX_API TvxPlugin *tvx_plugin_load_by_name (const gchar *name) TVX_NOEXCEPT;
/* (transfer full) the plug-in itself: every registered plug-in is loaded */
TVX_API TvxPlugin *tvx_plugin_load (TvxPlugin *plugin) TVX_NOEXCEPT;

/* A plug-in built into the program: runs `init` and adds the plug-in to the
 * default registry. FALSE when the version does not match, the name is taken
 * or `init` fails. */
TVX_API gboolean tvx_plugin_register_static (gint major_version, gint minor_version, const gchar *name,
                                             const gchar *description, TvxPluginInitFunc init_func,
                                             const gchar *version, const gchar *license,
                                             const gchar *source, const gchar *package,
                                             const gchar *origin) TVX_NOEXCEPT;

/* The texts of the description; they live as long as the plug-in. */
TVX_API const gchar *tvx_plugin_get_name (TvxPlugin *plugin) TVX_NOEXCEPT;
TVX_API const gchar *tvx_plugin_get_description (TvxPlugin *plugin) TVX_NOEXCEPT;
/* NULL for a built-in plug-in */
TVX_API const gchar *tvx_plugin_get_filename (TvxPlugin *plugin) TVX_NOEXCEPT;
TVX_API const gchar *tvx_plugin_get_version (TvxPlugin *plugin) TVX_NOEXCEPT;
TVX_API const gchar *tvx_plugin_get_license (TvxPlugin *plugin) TVX_NOEXCEPT;
TVX_API const gchar *tvx_plugin_get_source (TvxPlugin *plugin) TVX_NOEXCEPT;
TVX_API const gchar *tvx_plugin_get_package (TvxPlugin *plugin) TVX_NOEXCEPT;
TVX_API const gchar *tvx_plugin_get_origin (TvxPlugin *plugin) TVX_NOEXCEPT;
TVX_API const gchar *tvx_plugin_get_release_date_string (TvxPlugin *plugin) TVX_NOEXCEPT;
TVX_API gboolean tvx_plugin_is_loaded (TvxPlugin *plugin) TVX_NOEXCEPT;

/* Frees a list of plug-ins and drops their references. */
TVX_API void tvx_plugin_list_free (GList *list) TVX_NOEXCEPT;

G_END_DECLS
