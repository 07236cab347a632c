/* TvxCapsFeatures: the feature set of one caps structure ("memory:SystemMemory"). */
#pragma once

#include <tvx/tvx-types.h>

/* Declares an opaque set of named features that is built from names or text, queried, and then
   usually handed to a caps. Attaching it through the parent refcount ties its writability to that
   caps, and it has to be detached again before it can be freed. Two ready-made sets are shared by
   the whole process and can be neither changed, attached nor freed; a copy of one can. */
G_BEGIN_DECLS

typedef struct _TvxCapsFeatures TvxCapsFeatures;

#define TVX_TYPE_CAPS_FEATURES (tvx_caps_features_get_type ())
#define TVX_CAPS_FEATURE_MEMORY_SYSTEM_MEMORY "memory:SystemMemory"
/* The ANY feature set, which matches every other. */
#define TVX_CAPS_FEATURES_ANY (_tvx_caps_features_any)
#define TVX_CAPS_FEATURES_MEMORY_SYSTEM_MEMORY (_tvx_caps_features_memory_system_memory)

TVX_API extern TvxCapsFeatures *_tvx_caps_features_any;
/* Holds the one feature explicitly, yet compares equal to an empty set. */
TVX_API extern TvxCapsFeatures *_tvx_caps_features_memory_system_memory;

TVX_API GType tvx_caps_features_get_type (void);
TVX_API gboolean tvx_is_caps_features (gconstpointer obj) TVX_NOEXCEPT;
TVX_API TvxCapsFeatures *tvx_caps_features_new_empty (void) TVX_NOEXCEPT;
TVX_API TvxCapsFeatures *tvx_caps_features_new_any (void) TVX_NOEXCEPT;
TVX_API TvxCapsFeatures *tvx_caps_features_new_single (const gchar *feature) TVX_NOEXCEPT;
/* Reports and skips invalid names, whereas tvx_caps_features_new_single returns NULL for one. */
TVX_API TvxCapsFeatures *tvx_caps_features_new (const gchar *feature1, ...) TVX_NOEXCEPT G_GNUC_NULL_TERMINATED;
/* "memory:SystemMemory, meta:Foo" or "ANY"; NULL on bad text */
TVX_API TvxCapsFeatures *tvx_caps_features_from_string (const gchar *features) TVX_NOEXCEPT;
TVX_API gchar *tvx_caps_features_to_string (const TvxCapsFeatures *features) TVX_NOEXCEPT;
TVX_API TvxCapsFeatures *tvx_caps_features_copy (const TvxCapsFeatures *features) TVX_NOEXCEPT;
TVX_API void tvx_caps_features_free (TvxCapsFeatures *features) TVX_NOEXCEPT;
TVX_API gboolean tvx_caps_features_set_parent_refcount (TvxCapsFeatures *features, gint *refcount) TVX_NOEXCEPT;
TVX_API guint tvx_caps_features_get_size (const TvxCapsFeatures *features) TVX_NOEXCEPT;
TVX_API const gchar *tvx_caps_features_get_nth (const TvxCapsFeatures *features, guint i) TVX_NOEXCEPT;
TVX_API gboolean tvx_caps_features_contains (const TvxCapsFeatures *features, const gchar *feature) TVX_NOEXCEPT;
TVX_API gboolean tvx_caps_features_is_equal (const TvxCapsFeatures *features1, const TvxCapsFeatures *features2) TVX_NOEXCEPT;
TVX_API gboolean tvx_caps_features_is_any (const TvxCapsFeatures *features) TVX_NOEXCEPT;
TVX_API void tvx_caps_features_add (TvxCapsFeatures *features, const gchar *feature) TVX_NOEXCEPT;
TVX_API void tvx_caps_features_remove (TvxCapsFeatures *features, const gchar *feature) TVX_NOEXCEPT;

/* A g_autoptr variable must give up its pointer, for example with g_steal_pointer, once a caps has
   taken the set. */
G_DEFINE_AUTOPTR_CLEANUP_FUNC (TvxCapsFeatures, tvx_caps_features_free)

G_END_DECLS
