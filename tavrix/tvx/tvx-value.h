/* Value types with text forms and their operations: fractions, ranges, lists,
 * arrays, bitmasks, flag sets; compare, intersect, union, subtract, fixate. */
#pragma once

#include <tvx/tvx-types.h>

/* C linkage when included from C++ rules out overloading, so each value type has setters and
   getters under its own name. */
G_BEGIN_DECLS

TVX_API GType tvx_fraction_get_type (void);
/* GTypes are runtime values handed out by these getters, not compile-time constants. The TVX_TYPE_
   macros below expand to the calls, so they work in an if chain but not as case labels in a
   switch. */
TVX_API GType tvx_int_range_get_type (void);
TVX_API GType tvx_int64_range_get_type (void);
TVX_API GType tvx_double_range_get_type (void);
TVX_API GType tvx_fraction_range_get_type (void);
TVX_API GType tvx_value_list_get_type (void);
TVX_API GType tvx_value_array_get_type (void);
TVX_API GType tvx_bitmask_get_type (void);
TVX_API GType tvx_flagset_get_type (void);

#define TVX_TYPE_FRACTION (tvx_fraction_get_type ())
#define TVX_TYPE_INT_RANGE (tvx_int_range_get_type ())
#define TVX_TYPE_INT64_RANGE (tvx_int64_range_get_type ())
#define TVX_TYPE_DOUBLE_RANGE (tvx_double_range_get_type ())
#define TVX_TYPE_FRACTION_RANGE (tvx_fraction_range_get_type ())
#define TVX_TYPE_LIST (tvx_value_list_get_type ())
#define TVX_TYPE_ARRAY (tvx_value_array_get_type ())
#define TVX_TYPE_BITMASK (tvx_bitmask_get_type ())
#define TVX_TYPE_FLAG_SET (tvx_flagset_get_type ())

/* G_VALUE_HOLDS accepts the named type and types derived from it. Test with these macros before
   calling a getter, which expects a value of its own type. */
#define TVX_VALUE_HOLDS_FRACTION(x) (G_VALUE_HOLDS ((x), TVX_TYPE_FRACTION))
#define TVX_VALUE_HOLDS_INT_RANGE(x) (G_VALUE_HOLDS ((x), TVX_TYPE_INT_RANGE))
#define TVX_VALUE_HOLDS_INT64_RANGE(x) (G_VALUE_HOLDS ((x), TVX_TYPE_INT64_RANGE))
#define TVX_VALUE_HOLDS_DOUBLE_RANGE(x) (G_VALUE_HOLDS ((x), TVX_TYPE_DOUBLE_RANGE))
#define TVX_VALUE_HOLDS_FRACTION_RANGE(x) (G_VALUE_HOLDS ((x), TVX_TYPE_FRACTION_RANGE))
#define TVX_VALUE_HOLDS_LIST(x) (G_VALUE_HOLDS ((x), TVX_TYPE_LIST))
#define TVX_VALUE_HOLDS_ARRAY(x) (G_VALUE_HOLDS ((x), TVX_TYPE_ARRAY))
#define TVX_VALUE_HOLDS_BITMASK(x) (G_VALUE_HOLDS ((x), TVX_TYPE_BITMASK))
#define TVX_VALUE_HOLDS_FLAG_SET(x) (G_VALUE_HOLDS ((x), TVX_TYPE_FLAG_SET))
/* TVX_TYPE_CAPS and TVX_TYPE_STRUCTURE are not defined in this header. A macro body is looked up
   only where it is used, so code using these two needs a definition in scope there. */
#define TVX_VALUE_HOLDS_CAPS(x) (G_VALUE_HOLDS ((x), TVX_TYPE_CAPS))
#define TVX_VALUE_HOLDS_STRUCTURE(x) (G_VALUE_HOLDS ((x), TVX_TYPE_STRUCTURE))

/* Flag set "any" mask: every bit matters. */
#define TVX_FLAG_SET_MASK_EXACT ((guint) 0xffffffff)

/* Results of tvx_value_compare. */
#define TVX_VALUE_LESS_THAN (-1)
#define TVX_VALUE_EQUAL 0
#define TVX_VALUE_GREATER_THAN 1
/* Being positive, this result would pass a "> 0" test as if it were greater. Compare against the
   named constants: unordered is neither less, equal nor greater. */
#define TVX_VALUE_UNORDERED 2

/* Fractions (reduced on set; denominator never 0). */
TVX_API void tvx_value_set_fraction (GValue *value, gint numerator, gint denominator) TVX_NOEXCEPT;
/* Because of the reduction, the parts read back may differ from those set: 50/100 reads as 1 and
   2. Compare fractions as values, not against the numbers once passed in. */
TVX_API gint tvx_value_get_fraction_numerator (const GValue *value) TVX_NOEXCEPT;
TVX_API gint tvx_value_get_fraction_denominator (const GValue *value) TVX_NOEXCEPT;
TVX_API gboolean tvx_value_fraction_multiply (GValue *product, const GValue *factor1, const GValue *factor2) TVX_NOEXCEPT;
TVX_API gboolean tvx_value_fraction_subtract (GValue *dest, const GValue *minuend, const GValue *subtrahend) TVX_NOEXCEPT;

/* Ranges: start < end; step > 0 (1 when not given). */
TVX_API void tvx_value_set_int_range (GValue *value, gint start, gint end) TVX_NOEXCEPT;
/* A single value is no range, since start must lie strictly below end: 5 to 5 is not allowed, and
   belongs in a plain int instead. */
TVX_API void tvx_value_set_int_range_step (GValue *value, gint start, gint end, gint step) TVX_NOEXCEPT;
TVX_API gint tvx_value_get_int_range_min (const GValue *value) TVX_NOEXCEPT;
TVX_API gint tvx_value_get_int_range_max (const GValue *value) TVX_NOEXCEPT;
TVX_API gint tvx_value_get_int_range_step (const GValue *value) TVX_NOEXCEPT;
/* The 64-bit ranges are a separate type, so TVX_VALUE_HOLDS_INT_RANGE does not match them even
   when both bounds would fit in a gint. */
TVX_API void tvx_value_set_int64_range (GValue *value, gint64 start, gint64 end) TVX_NOEXCEPT;
TVX_API void tvx_value_set_int64_range_step (GValue *value, gint64 start, gint64 end, gint64 step) TVX_NOEXCEPT;
TVX_API gint64 tvx_value_get_int64_range_min (const GValue *value) TVX_NOEXCEPT;
TVX_API gint64 tvx_value_get_int64_range_max (const GValue *value) TVX_NOEXCEPT;
TVX_API gint64 tvx_value_get_int64_range_step (const GValue *value) TVX_NOEXCEPT;
TVX_API void tvx_value_set_double_range (GValue *value, gdouble start, gdouble end) TVX_NOEXCEPT;
TVX_API gdouble tvx_value_get_double_range_min (const GValue *value) TVX_NOEXCEPT;
TVX_API gdouble tvx_value_get_double_range_max (const GValue *value) TVX_NOEXCEPT;
TVX_API void tvx_value_set_fraction_range (GValue *value, const GValue *start, const GValue *end) TVX_NOEXCEPT;
/* Takes each bound as a numerator and denominator pair, start first: 1/1 to 30/1 is passed as 1,
   1, 30, 1. The form above needs two GValues already holding fractions. */
TVX_API void tvx_value_set_fraction_range_full (GValue *value, gint numerator_start, gint denominator_start,
                                                gint numerator_end, gint denominator_end) TVX_NOEXCEPT;
/* (transfer none) fraction GValues */
TVX_API const GValue *tvx_value_get_fraction_range_min (const GValue *value) TVX_NOEXCEPT;
/* The bound belongs to the range value, so don't unset it, and copy it with
   tvx_value_init_and_copy if it must outlive that value. */
TVX_API const GValue *tvx_value_get_fraction_range_max (const GValue *value) TVX_NOEXCEPT;

/* Lists {} (a choice of values) and arrays <> (an ordered sequence). */
TVX_API void tvx_value_list_append_value (GValue *value, const GValue *append_value) TVX_NOEXCEPT;
/* The appended value is not const here because its contents pass to the list. The caller must not
   unset or reuse them afterwards; the plain append leaves the caller's value alone. */
TVX_API void tvx_value_list_append_and_take_value (GValue *value, GValue *append_value) TVX_NOEXCEPT;
TVX_API void tvx_value_list_prepend_value (GValue *value, const GValue *prepend_value) TVX_NOEXCEPT;
TVX_API void tvx_value_list_concat (GValue *dest, const GValue *value1, const GValue *value2) TVX_NOEXCEPT;
TVX_API void tvx_value_list_merge (GValue *dest, const GValue *value1, const GValue *value2) TVX_NOEXCEPT;
TVX_API guint tvx_value_list_get_size (const GValue *value) TVX_NOEXCEPT;
/* Valid indexes run from 0 to size - 1, so an empty list has none. Loop with "i < size": the size
   is unsigned, and 0 - 1 would wrap to 4294967295. */
TVX_API const GValue *tvx_value_list_get_value (const GValue *value, guint index) TVX_NOEXCEPT;
TVX_API void tvx_value_array_append_value (GValue *value, const GValue *append_value) TVX_NOEXCEPT;
TVX_API void tvx_value_array_append_and_take_value (GValue *value, GValue *append_value) TVX_NOEXCEPT;
TVX_API void tvx_value_array_prepend_value (GValue *value, const GValue *prepend_value) TVX_NOEXCEPT;
TVX_API guint tvx_value_array_get_size (const GValue *value) TVX_NOEXCEPT;
TVX_API const GValue *tvx_value_array_get_value (const GValue *value, guint index) TVX_NOEXCEPT;

/* The mask has 64 bits, so build high bits from a 64-bit one: G_GUINT64_CONSTANT (1) << 40, since
   shifting a plain int that far is undefined. */
TVX_API void tvx_value_set_bitmask (GValue *value, guint64 bitmask) TVX_NOEXCEPT;
TVX_API guint64 tvx_value_get_bitmask (const GValue *value) TVX_NOEXCEPT;
/* The mask picks the bits that matter and flags gives their state. With flags 0x5 and mask 0xd,
   bits 0 and 2 are set, bit 3 is clear and bit 1 is left open. */
TVX_API void tvx_value_set_flagset (GValue *value, guint flags, guint mask) TVX_NOEXCEPT;
TVX_API guint tvx_value_get_flagset_flags (const GValue *value) TVX_NOEXCEPT;
TVX_API guint tvx_value_get_flagset_mask (const GValue *value) TVX_NOEXCEPT;

/* Caps and structures held in GValues (the boxed types of TvxCaps and TvxStructure). */
typedef struct _TvxCaps TvxCaps;
/* Forward declarations suffice as only pointers are passed here. They are needed because tvx.h
   includes this header before those for structures and caps. */
typedef struct _TvxStructure TvxStructure;
TVX_API void tvx_value_set_caps (GValue *value, const TvxCaps *caps) TVX_NOEXCEPT;
TVX_API const TvxCaps *tvx_value_get_caps (const GValue *value) TVX_NOEXCEPT;
TVX_API void tvx_value_set_structure (GValue *value, const TvxStructure *structure) TVX_NOEXCEPT;
TVX_API const TvxStructure *tvx_value_get_structure (const GValue *value) TVX_NOEXCEPT;

/* Text forms. serialize gives the value part alone, without a "(type)" prefix for
 * scalars; deserialize reads an untyped value by guessing (int, double, fraction,
 * boolean, string) unless value is already initialised to a type. */
TVX_API gchar *tvx_value_serialize (const GValue *value) TVX_NOEXCEPT;
/* Text alone can lose the type: a gint64 of 30 gives "30", which is guessed back as an int.
   Initialise dest to the wanted type first when it matters. */
TVX_API gboolean tvx_value_deserialize (GValue *dest, const gchar *src) TVX_NOEXCEPT;
/* The type name used in texts: "int", "string", "fraction", "TvxFormat", ...; NULL for none. */
TVX_API const gchar *tvx_value_type_to_name (GType type) TVX_NOEXCEPT;
/* Takes the names used in texts, so G_TYPE_INT goes by "int" here, while g_type_name calls it
   "gint". */
TVX_API GType tvx_value_type_from_name (const gchar *name) TVX_NOEXCEPT;

/* Tells beforehand whether tvx_value_fixate has work to do. FALSE from that call means src was
   already fixed, not an error: go on using src, and don't unset the dest that was never
   initialised. */
TVX_API gboolean tvx_value_is_fixed (const GValue *value) TVX_NOEXCEPT;
/* dest is initialised by the call when src is not fixed; FALSE (dest untouched) when it is. */
TVX_API gboolean tvx_value_fixate (GValue *dest, const GValue *src) TVX_NOEXCEPT;
TVX_API gboolean tvx_value_can_compare (const GValue *value1, const GValue *value2) TVX_NOEXCEPT;
TVX_API gint tvx_value_compare (const GValue *value1, const GValue *value2) TVX_NOEXCEPT;
/* For the intersection itself, pass NULL as dest to learn only whether the two values overlap. As
   sets, 1 to 10 and 5 to 20 share 5 to 10. */
TVX_API gboolean tvx_value_can_intersect (const GValue *value1, const GValue *value2) TVX_NOEXCEPT;
/* dest (nullable, out): set to the intersection when there is one */
TVX_API gboolean tvx_value_intersect (GValue *dest, const GValue *value1, const GValue *value2) TVX_NOEXCEPT;
TVX_API gboolean tvx_value_can_union (const GValue *value1, const GValue *value2) TVX_NOEXCEPT;
TVX_API gboolean tvx_value_union (GValue *dest, const GValue *value1, const GValue *value2) TVX_NOEXCEPT;
TVX_API gboolean tvx_value_can_subtract (const GValue *minuend, const GValue *subtrahend) TVX_NOEXCEPT;
/* The order of operands matters: as sets of ints, 1 to 10 minus 5 to 20 leaves 1 to 4, while the
   reverse leaves 11 to 20. */
TVX_API gboolean tvx_value_subtract (GValue *dest, const GValue *minuend, const GValue *subtrahend) TVX_NOEXCEPT;
TVX_API gboolean tvx_value_is_subset (const GValue *value1, const GValue *value2) TVX_NOEXCEPT;
/* Pass dest as G_VALUE_INIT: the call initialises it to the type of src, and a GValue that already
   has a type can't be initialised again. */
TVX_API void tvx_value_init_and_copy (GValue *dest, const GValue *src) TVX_NOEXCEPT;

G_END_DECLS
