/* TvxCaps: media type descriptions (structures with optional features) and
 * their algebra: intersect, subset, merge, normalise, simplify, fixate. */
#pragma once

#include <tvx/tvx-mini-object.h>
#include <tvx/tvx-structure.h>
#include <tvx/tvx-caps-features.h>

/* Opened after the includes, so the linkage it sets for C++ covers these declarations and not the
   headers above. C linkage rules out overloads, hence separate names such as the _full variants. */
G_BEGIN_DECLS

typedef struct _TvxCaps TvxCaps;

struct _TvxCaps {
  /* Keep this as the first member: a pointer to a TvxCaps is then also a valid pointer to its mini
     object, which the casts to the base type rely on. No list of structures is exposed here, so
     callers go through the functions below. */
  TvxMiniObject mini_object;
};

#define TVX_TYPE_CAPS (tvx_caps_get_type ())
/* A plain C cast with no runtime check, as is TVX_CAPS_CAST; a wrong pointer passes unnoticed. Use
   TVX_IS_CAPS where the type is in doubt. */
#define TVX_CAPS(obj) ((TvxCaps *) (obj))
#define TVX_CAPS_CAST(obj) ((TvxCaps *) (obj))
#define TVX_IS_CAPS(obj) (TVX_IS_MINI_OBJECT_TYPE ((obj), TVX_TYPE_CAPS))
#define TVX_CAPS_FLAGS(caps) TVX_MINI_OBJECT_FLAGS (caps)
/* Counts structures and says nothing about whether their fields are fixed; tvx_caps_is_fixed is
   the test for that. */
#define TVX_CAPS_IS_SIMPLE(caps) (tvx_caps_get_size (caps) == 1)

typedef enum {
  /* Starts at the base type's LAST flag so that it doesn't collide with the mini object's own
     flags. A further caps flag would take << 1. */
  TVX_CAPS_FLAG_ANY = (TVX_MINI_OBJECT_FLAG_LAST << 0)
} TvxCapsFlags;

typedef enum {
  TVX_CAPS_INTERSECT_ZIG_ZAG = 0,
  TVX_CAPS_INTERSECT_FIRST = 1
} TvxCapsIntersectMode;

/* A shared caps made once from a text, for templates. */
typedef struct _TvxStaticCaps {
  TvxCaps *caps;
  /* The initialiser stores just the pointer, so the text must live as long as this struct; a
     string literal does. */
  const char *string;
  /* Set to NULL by the initialiser. Instances are laid out in the user's own code, so the size
     matters to built callers: six pointers in all, 48 bytes where a pointer has 8. */
  gpointer _tvx_reserved[4];
} TvxStaticCaps;
/* Positional, so it must follow the field order above. The braces make it an initialiser for a
   definition, not a value to assign later. Don't define the variable const, since
   tvx_static_caps_get takes a non-const pointer. */
#define TVX_STATIC_CAPS(string) { NULL, string, { NULL } }
#define TVX_STATIC_CAPS_ANY TVX_STATIC_CAPS ("ANY")
#define TVX_STATIC_CAPS_NONE TVX_STATIC_CAPS ("EMPTY")

/* This and the next two callback types have the same signature, so the compiler can't tell when a
   function written for one is passed as another. */
typedef gboolean (*TvxCapsForeachFunc) (TvxCapsFeatures *features, TvxStructure *structure, gpointer user_data);
typedef gboolean (*TvxCapsMapFunc) (TvxCapsFeatures *features, TvxStructure *structure, gpointer user_data);
typedef gboolean (*TvxCapsFilterMapFunc) (TvxCapsFeatures *features, TvxStructure *structure, gpointer user_data);

TVX_API GType tvx_caps_get_type (void);
TVX_API GType tvx_static_caps_get_type (void);

TVX_API TvxCaps *tvx_caps_ref (TvxCaps *caps) TVX_NOEXCEPT;
TVX_API void tvx_caps_unref (TvxCaps *caps) TVX_NOEXCEPT;
TVX_API TvxCaps *tvx_caps_copy (const TvxCaps *caps) TVX_NOEXCEPT;
TVX_API gboolean tvx_caps_replace (TvxCaps **old_caps, TvxCaps *new_caps) TVX_NOEXCEPT;
TVX_API gboolean tvx_caps_take (TvxCaps **old_caps, TvxCaps *new_caps) TVX_NOEXCEPT;
#define tvx_caps_is_writable(caps) tvx_mini_object_is_writable (TVX_MINI_OBJECT_CAST (caps))
/* Store the result back, as in caps = tvx_caps_make_writable (caps), and drop the old pointer,
   since the result need not be the same object. */
#define tvx_caps_make_writable(caps) ((TvxCaps *) tvx_mini_object_make_writable (TVX_MINI_OBJECT_CAST (caps)))

TVX_API TvxCaps *tvx_caps_new_empty (void) TVX_NOEXCEPT;
TVX_API TvxCaps *tvx_caps_new_any (void) TVX_NOEXCEPT;
TVX_API TvxCaps *tvx_caps_new_empty_simple (const char *media_type) TVX_NOEXCEPT;
/* media type, then (field name, GType, value) triples ended by NULL */
TVX_API TvxCaps *tvx_caps_new_simple (const char *media_type, const char *fieldname, ...) TVX_NOEXCEPT G_GNUC_NULL_TERMINATED;
/* structures (transfer full) ended by NULL */
TVX_API TvxCaps *tvx_caps_new_full (TvxStructure *struct1, ...) TVX_NOEXCEPT G_GNUC_NULL_TERMINATED;
/* "video/x-raw(memory:SystemMemory), format=(string)I420; audio/x-raw", "ANY", "EMPTY"; NULL on bad text */
TVX_API TvxCaps *tvx_caps_from_string (const gchar *string) TVX_NOEXCEPT;
TVX_API gchar *tvx_caps_to_string (const TvxCaps *caps) TVX_NOEXCEPT;
TVX_API TvxCaps *tvx_static_caps_get (TvxStaticCaps *static_caps) TVX_NOEXCEPT;
TVX_API void tvx_static_caps_cleanup (TvxStaticCaps *static_caps) TVX_NOEXCEPT;

/* structure (transfer full) */
TVX_API void tvx_caps_append_structure (TvxCaps *caps, TvxStructure *structure) TVX_NOEXCEPT;
TVX_API void tvx_caps_append_structure_full (TvxCaps *caps, TvxStructure *structure, TvxCapsFeatures *features) TVX_NOEXCEPT;
/* When removing in a loop, go from the last index down so that the indexes still to visit stay
   valid. The index is unsigned, so test before decrementing: i = size; i-- > 0 visits 2, 1, 0 for
   size 3. */
TVX_API void tvx_caps_remove_structure (TvxCaps *caps, guint idx) TVX_NOEXCEPT;
/* caps2 (transfer full) */
TVX_API void tvx_caps_append (TvxCaps *caps1, TvxCaps *caps2) TVX_NOEXCEPT;
/* (transfer full) both; appends the structures of caps2 not already expressed by caps1 */
TVX_API TvxCaps *tvx_caps_merge (TvxCaps *caps1, TvxCaps *caps2) TVX_NOEXCEPT;
TVX_API TvxCaps *tvx_caps_merge_structure (TvxCaps *caps, TvxStructure *structure) TVX_NOEXCEPT;
TVX_API TvxCaps *tvx_caps_merge_structure_full (TvxCaps *caps, TvxStructure *structure, TvxCapsFeatures *features) TVX_NOEXCEPT;
TVX_API guint tvx_caps_get_size (const TvxCaps *caps) TVX_NOEXCEPT;
/* (transfer none) */
TVX_API TvxStructure *tvx_caps_get_structure (const TvxCaps *caps, guint index) TVX_NOEXCEPT;
TVX_API TvxStructure *tvx_caps_steal_structure (TvxCaps *caps, guint index) TVX_NOEXCEPT;
/* (transfer none): a structure without features of its own gives the shared,
 * read-only TVX_CAPS_FEATURES_MEMORY_SYSTEM_MEMORY */
TVX_API TvxCapsFeatures *tvx_caps_get_features (const TvxCaps *caps, guint index) TVX_NOEXCEPT;
/* Use this to give a structure other features; don't edit what tvx_caps_get_features returned,
   which may be the shared object. */
TVX_API void tvx_caps_set_features (TvxCaps *caps, guint index, TvxCapsFeatures *features) TVX_NOEXCEPT;
TVX_API void tvx_caps_set_features_simple (TvxCaps *caps, TvxCapsFeatures *features) TVX_NOEXCEPT;
TVX_API TvxCaps *tvx_caps_copy_nth (const TvxCaps *caps, guint nth) TVX_NOEXCEPT;
TVX_API void tvx_caps_set_value (TvxCaps *caps, const char *field, const GValue *value) TVX_NOEXCEPT;
/* The attribute lets the compiler warn about a missing final NULL, but the types of the values
   before it go unchecked. */
TVX_API void tvx_caps_set_simple (TvxCaps *caps, const char *field, ...) TVX_NOEXCEPT G_GNUC_NULL_TERMINATED;
/* The const on caps doesn't reach the callback, which gets a mutable structure. Changes belong in
   tvx_caps_map_in_place, which takes non-const caps. */
TVX_API gboolean tvx_caps_foreach (const TvxCaps *caps, TvxCapsForeachFunc func, gpointer user_data) TVX_NOEXCEPT;
TVX_API gboolean tvx_caps_map_in_place (TvxCaps *caps, TvxCapsMapFunc func, gpointer user_data) TVX_NOEXCEPT;
TVX_API void tvx_caps_filter_and_map_in_place (TvxCaps *caps, TvxCapsFilterMapFunc func, gpointer user_data) TVX_NOEXCEPT;

TVX_API gboolean tvx_caps_is_any (const TvxCaps *caps) TVX_NOEXCEPT;
TVX_API gboolean tvx_caps_is_empty (const TvxCaps *caps) TVX_NOEXCEPT;
TVX_API gboolean tvx_caps_is_fixed (const TvxCaps *caps) TVX_NOEXCEPT;
TVX_API gboolean tvx_caps_is_always_compatible (const TvxCaps *caps1, const TvxCaps *caps2) TVX_NOEXCEPT;
/* Order matters and a swap compiles silently: to ask whether "audio/x-raw" lies within
   "video/x-raw; audio/x-raw", pass the single one first. */
TVX_API gboolean tvx_caps_is_subset (const TvxCaps *subset, const TvxCaps *superset) TVX_NOEXCEPT;
TVX_API gboolean tvx_caps_is_subset_structure (const TvxCaps *caps, const TvxStructure *structure) TVX_NOEXCEPT;
TVX_API gboolean tvx_caps_is_subset_structure_full (const TvxCaps *caps, const TvxStructure *structure, const TvxCapsFeatures *features) TVX_NOEXCEPT;
TVX_API gboolean tvx_caps_is_equal (const TvxCaps *caps1, const TvxCaps *caps2) TVX_NOEXCEPT;
TVX_API gboolean tvx_caps_is_equal_fixed (const TvxCaps *caps1, const TvxCaps *caps2) TVX_NOEXCEPT;
TVX_API gboolean tvx_caps_is_strictly_equal (const TvxCaps *caps1, const TvxCaps *caps2) TVX_NOEXCEPT;
TVX_API gboolean tvx_caps_can_intersect (const TvxCaps *caps1, const TvxCaps *caps2) TVX_NOEXCEPT;
TVX_API TvxCaps *tvx_caps_intersect (TvxCaps *caps1, TvxCaps *caps2) TVX_NOEXCEPT;
TVX_API TvxCaps *tvx_caps_intersect_full (TvxCaps *caps1, TvxCaps *caps2, TvxCapsIntersectMode mode) TVX_NOEXCEPT;
TVX_API TvxCaps *tvx_caps_subtract (TvxCaps *minuend, TvxCaps *subtrahend) TVX_NOEXCEPT;
/* (transfer full) caps in, (transfer full) result */
TVX_API TvxCaps *tvx_caps_normalize (TvxCaps *caps) TVX_NOEXCEPT;
TVX_API TvxCaps *tvx_caps_simplify (TvxCaps *caps) TVX_NOEXCEPT;
TVX_API TvxCaps *tvx_caps_fixate (TvxCaps *caps) TVX_NOEXCEPT;
TVX_API TvxCaps *tvx_caps_truncate (TvxCaps *caps) TVX_NOEXCEPT;

/* Lets g_autoptr (TvxCaps) drop its reference at scope end, skipping NULL. When such a variable
   goes to a (transfer full) parameter, pass it through g_steal_pointer, or the same reference is
   dropped twice. */
G_DEFINE_AUTOPTR_CLEANUP_FUNC (TvxCaps, tvx_caps_unref)

G_END_DECLS
