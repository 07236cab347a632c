/* TvxStructure: a name and an ordered list of typed fields, with the text form
 * every file and message of the project agrees on. */
#pragma once

#include <tvx/tvx-types.h>
#include <stdarg.h>

G_BEGIN_DECLS

#define TVX_TYPE_STRUCTURE (tvx_structure_get_type ())
#define TVX_STRUCTURE(obj) ((TvxStructure *) (obj))
#define TVX_STRUCTURE_CAST(obj) ((TvxStructure *) (obj))
#define TVX_IS_STRUCTURE(obj) ((obj) != NULL && ((TvxStructure *) (obj))->type == TVX_TYPE_STRUCTURE)

typedef struct _TvxStructure TvxStructure;

/* The public part; fields live behind it. A structure belongs to at most one
 * parent (caps, event, message, query...) whose refcount it then follows. */
struct _TvxStructure {
  GType type;
  GQuark name;
};

typedef gboolean (*TvxStructureForeachFunc) (GQuark field_id, const GValue *value, gpointer user_data);
typedef gboolean (*TvxStructureMapFunc) (GQuark field_id, GValue *value, gpointer user_data);
/* Return FALSE to remove the field. */
typedef gboolean (*TvxStructureFilterMapFunc) (GQuark field_id, GValue *value, gpointer user_data);

TVX_API GType tvx_structure_get_type (void);

TVX_API TvxStructure *tvx_structure_new_empty (const gchar *name) TVX_NOEXCEPT;
TVX_API TvxStructure *tvx_structure_new_id_empty (GQuark quark) TVX_NOEXCEPT;
/* name, then (field name, GType, value) triples ended by NULL */
TVX_API TvxStructure *tvx_structure_new (const gchar *name, const gchar *firstfield, ...) TVX_NOEXCEPT G_GNUC_NULL_TERMINATED;
TVX_API TvxStructure *tvx_structure_new_valist (const gchar *name, const gchar *firstfield, va_list varargs) TVX_NOEXCEPT;
TVX_API TvxStructure *tvx_structure_new_id (GQuark name_quark, GQuark field_quark, ...) TVX_NOEXCEPT;
/* NULL and no error on bad input; see tvx_structure_from_string for the offset. */
TVX_API TvxStructure *tvx_structure_new_from_string (const gchar *string) TVX_NOEXCEPT;
/* end (nullable): set to the first character not consumed; on error, to where parsing stopped. */
TVX_API TvxStructure *tvx_structure_from_string (const gchar *string, gchar **end) TVX_NOEXCEPT;
/* As tvx_structure_from_string, with a GError in TVX_STRUCTURE_ERROR naming the offset. */
TVX_API TvxStructure *tvx_structure_from_string_full (const gchar *string, gchar **end, GError **error) TVX_NOEXCEPT;

TVX_API TvxStructure *tvx_structure_copy (const TvxStructure *structure) TVX_NOEXCEPT;
TVX_API void tvx_structure_free (TvxStructure *structure) TVX_NOEXCEPT;
/* Replaces *old_str_ptr with new_str (taking it), freeing the old one. */
TVX_API void tvx_structure_take (TvxStructure **old_str_ptr, TvxStructure *new_str) TVX_NOEXCEPT;

/* The parent refcount lets a structure inside a record know whether it may be changed. */
TVX_API gboolean tvx_structure_set_parent_refcount (TvxStructure *structure, gint *refcount) TVX_NOEXCEPT;
TVX_API gboolean tvx_structure_is_writable (const TvxStructure *structure) TVX_NOEXCEPT;

TVX_API const gchar *tvx_structure_get_name (const TvxStructure *structure) TVX_NOEXCEPT;
TVX_API GQuark tvx_structure_get_name_id (const TvxStructure *structure) TVX_NOEXCEPT;
TVX_API gboolean tvx_structure_has_name (const TvxStructure *structure, const gchar *name) TVX_NOEXCEPT;
TVX_API void tvx_structure_set_name (TvxStructure *structure, const gchar *name) TVX_NOEXCEPT;

/* Setting an existing field replaces its value in place; new fields go last. */
TVX_API void tvx_structure_set_value (TvxStructure *structure, const gchar *fieldname, const GValue *value) TVX_NOEXCEPT;
TVX_API void tvx_structure_id_set_value (TvxStructure *structure, GQuark field, const GValue *value) TVX_NOEXCEPT;
/* value (transfer full): the GValue's content is taken and the GValue left unset */
TVX_API void tvx_structure_take_value (TvxStructure *structure, const gchar *fieldname, GValue *value) TVX_NOEXCEPT;
TVX_API void tvx_structure_id_take_value (TvxStructure *structure, GQuark field, GValue *value) TVX_NOEXCEPT;
/* (field name, GType, value) triples ended by NULL */
TVX_API void tvx_structure_set (TvxStructure *structure, const gchar *fieldname, ...) TVX_NOEXCEPT G_GNUC_NULL_TERMINATED;
TVX_API void tvx_structure_set_valist (TvxStructure *structure, const gchar *fieldname, va_list varargs) TVX_NOEXCEPT;
TVX_API void tvx_structure_id_set (TvxStructure *structure, GQuark fieldname, ...) TVX_NOEXCEPT;

/* (transfer none) */
TVX_API const GValue *tvx_structure_get_value (const TvxStructure *structure, const gchar *fieldname) TVX_NOEXCEPT;
TVX_API const GValue *tvx_structure_id_get_value (const TvxStructure *structure, GQuark field) TVX_NOEXCEPT;
/* (field name, GType, pointer to storage) triples ended by NULL; strings, boxed
 * and objects come out as copies / new references. */
TVX_API gboolean tvx_structure_get (const TvxStructure *structure, const gchar *first_fieldname, ...) TVX_NOEXCEPT G_GNUC_NULL_TERMINATED;
TVX_API gboolean tvx_structure_get_valist (const TvxStructure *structure, const gchar *first_fieldname, va_list args) TVX_NOEXCEPT;
TVX_API gboolean tvx_structure_id_get (const TvxStructure *structure, GQuark first_field_id, ...) TVX_NOEXCEPT;

TVX_API void tvx_structure_remove_field (TvxStructure *structure, const gchar *fieldname) TVX_NOEXCEPT;
TVX_API void tvx_structure_remove_fields (TvxStructure *structure, const gchar *fieldname, ...) TVX_NOEXCEPT G_GNUC_NULL_TERMINATED;
TVX_API void tvx_structure_remove_all_fields (TvxStructure *structure) TVX_NOEXCEPT;

TVX_API GType tvx_structure_get_field_type (const TvxStructure *structure, const gchar *fieldname) TVX_NOEXCEPT;
TVX_API gint tvx_structure_n_fields (const TvxStructure *structure) TVX_NOEXCEPT;
TVX_API const gchar *tvx_structure_nth_field_name (const TvxStructure *structure, guint index) TVX_NOEXCEPT;
TVX_API gboolean tvx_structure_has_field (const TvxStructure *structure, const gchar *fieldname) TVX_NOEXCEPT;
TVX_API gboolean tvx_structure_has_field_typed (const TvxStructure *structure, const gchar *fieldname, GType type) TVX_NOEXCEPT;
TVX_API gboolean tvx_structure_id_has_field (const TvxStructure *structure, GQuark field) TVX_NOEXCEPT;

/* Stops at the first FALSE and returns FALSE then. */
TVX_API gboolean tvx_structure_foreach (const TvxStructure *structure, TvxStructureForeachFunc func, gpointer user_data) TVX_NOEXCEPT;
TVX_API gboolean tvx_structure_map_in_place (TvxStructure *structure, TvxStructureMapFunc func, gpointer user_data) TVX_NOEXCEPT;
TVX_API void tvx_structure_filter_and_map_in_place (TvxStructure *structure, TvxStructureFilterMapFunc func, gpointer user_data) TVX_NOEXCEPT;

/* Typed getters: FALSE when the field is missing or of another type. */
TVX_API gboolean tvx_structure_get_boolean (const TvxStructure *structure, const gchar *fieldname, gboolean *value) TVX_NOEXCEPT;
TVX_API gboolean tvx_structure_get_int (const TvxStructure *structure, const gchar *fieldname, gint *value) TVX_NOEXCEPT;
TVX_API gboolean tvx_structure_get_uint (const TvxStructure *structure, const gchar *fieldname, guint *value) TVX_NOEXCEPT;
TVX_API gboolean tvx_structure_get_int64 (const TvxStructure *structure, const gchar *fieldname, gint64 *value) TVX_NOEXCEPT;
TVX_API gboolean tvx_structure_get_uint64 (const TvxStructure *structure, const gchar *fieldname, guint64 *value) TVX_NOEXCEPT;
TVX_API gboolean tvx_structure_get_double (const TvxStructure *structure, const gchar *fieldname, gdouble *value) TVX_NOEXCEPT;
TVX_API gboolean tvx_structure_get_date_time (const TvxStructure *structure, const gchar *fieldname, GDateTime **value) TVX_NOEXCEPT;
TVX_API gboolean tvx_structure_get_clock_time (const TvxStructure *structure, const gchar *fieldname, TvxClockTime *value) TVX_NOEXCEPT;
/* (transfer none) */
TVX_API const gchar *tvx_structure_get_string (const TvxStructure *structure, const gchar *fieldname) TVX_NOEXCEPT;
TVX_API gboolean tvx_structure_get_enum (const TvxStructure *structure, const gchar *fieldname, GType enumtype, gint *value) TVX_NOEXCEPT;
TVX_API gboolean tvx_structure_get_flags (const TvxStructure *structure, const gchar *fieldname, GType flags_type, guint *value) TVX_NOEXCEPT;
TVX_API gboolean tvx_structure_get_fraction (const TvxStructure *structure, const gchar *fieldname, gint *value_numerator, gint *value_denominator) TVX_NOEXCEPT;
TVX_API gboolean tvx_structure_get_flagset (const TvxStructure *structure, const gchar *fieldname, guint *value_flags, guint *value_mask) TVX_NOEXCEPT;
/* (transfer full) copies of list and array fields as GValueArray-free GValues */
TVX_API gboolean tvx_structure_get_list (const TvxStructure *structure, const gchar *fieldname, GValue *list) TVX_NOEXCEPT;
TVX_API gboolean tvx_structure_get_array (const TvxStructure *structure, const gchar *fieldname, GValue *array) TVX_NOEXCEPT;

/* Equal names and equal fields whatever their order. */
TVX_API gboolean tvx_structure_is_equal (const TvxStructure *structure1, const TvxStructure *structure2) TVX_NOEXCEPT;
/* Every field of superset is in subset and each subset value is a subset of it. */
TVX_API gboolean tvx_structure_is_subset (const TvxStructure *subset, const TvxStructure *superset) TVX_NOEXCEPT;
TVX_API gboolean tvx_structure_can_intersect (const TvxStructure *struct1, const TvxStructure *struct2) TVX_NOEXCEPT;
TVX_API TvxStructure *tvx_structure_intersect (const TvxStructure *struct1, const TvxStructure *struct2) TVX_NOEXCEPT;
TVX_API void tvx_structure_fixate (TvxStructure *structure) TVX_NOEXCEPT;
TVX_API gboolean tvx_structure_fixate_field (TvxStructure *structure, const gchar *field_name) TVX_NOEXCEPT;
TVX_API gboolean tvx_structure_fixate_field_nearest_int (TvxStructure *structure, const char *field_name, int target) TVX_NOEXCEPT;
TVX_API gboolean tvx_structure_fixate_field_nearest_double (TvxStructure *structure, const char *field_name, double target) TVX_NOEXCEPT;
TVX_API gboolean tvx_structure_fixate_field_nearest_fraction (TvxStructure *structure, const char *field_name, const gint target_numerator, const gint target_denominator) TVX_NOEXCEPT;
TVX_API gboolean tvx_structure_fixate_field_boolean (TvxStructure *structure, const char *field_name, gboolean target) TVX_NOEXCEPT;
TVX_API gboolean tvx_structure_fixate_field_string (TvxStructure *structure, const char *field_name, const gchar *target) TVX_NOEXCEPT;

/* "name, field=(type)value;" with types and the closing ';' */
TVX_API gchar *tvx_structure_to_string (const TvxStructure *structure) TVX_NOEXCEPT;
/* The same text without the closing ';' (as used inside caps). */
TVX_API gchar *tvx_structure_serialize_no_semicolon (const TvxStructure *structure) TVX_NOEXCEPT;

#define TVX_STRUCTURE_ERROR (tvx_structure_error_quark ())
TVX_API GQuark tvx_structure_error_quark (void) TVX_NOEXCEPT;
typedef enum {
  TVX_STRUCTURE_ERROR_SYNTAX,
  TVX_STRUCTURE_ERROR_TYPE,
  TVX_STRUCTURE_ERROR_VALUE
} TvxStructureError;

G_DEFINE_AUTOPTR_CLEANUP_FUNC (TvxStructure, tvx_structure_free)

G_END_DECLS
