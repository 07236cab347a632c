/* Value types (fractions, ranges, lists, arrays, bitmasks, flag sets), their
 * accessors, the value-type table other modules register into, type names and the
 * text of single values. Set operations live in tvx-value-ops.cpp, the value
 * grammar (lists, ranges, nested structures) in tvx-structure.cpp. */
#include "tvx-value.h"
#include "tvx-structure.h"
#include "tvx-glue.hh"
#include "tvx-structure-private.hh"
#include "tvx-value-private.hh"

#include <gobject/gvaluecollector.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

/* ---- storage ---------------------------------------------------------------------------
 * Fraction: data[0].v_int numerator, data[1].v_int denominator (> 0, reduced).
 * IntRange: data[0].v_uint64 packs start (high 32 bits) and end, data[1].v_int the step.
 * Int64Range: data[0].v_pointer to gint64[3] (start, end, step).
 * DoubleRange: data[0].v_double, data[1].v_double.
 * FractionRange: data[0].v_pointer to GValue[2] holding fractions.
 * List, Array: data[0].v_pointer to a GArray of GValue, null while empty.
 * Bitmask: data[0].v_uint64. FlagSet: data[0].v_uint flags, data[1].v_uint mask. */

gint64
gcd64 (gint64 a, gint64 b) noexcept
{
  // Negation would overflow for G_MININT64. The callers here cannot produce it: they pass gint
  // values, products of two of them, or a difference of two such products, which stays below 2^63.
  a = a < 0 ? -a : a;
  b = b < 0 ? -b : b;
  // Euclid's algorithm: for 12 and 18 the pair goes (12, 18), (18, 12), (12, 6), (6, 0) and the
  // result is 6. When one argument is 0 the result is the other one, and 0 with 0 gives 0, so
  // callers test for a result above 1 before dividing by it.
  while (b) {
    gint64 t = a % b;
    a = b;
    b = t;
  }
  return a;
}

/* Reduces n/d with d > 0; FALSE when the result does not fit in gint. */
bool
reduce_fraction (gint64 n, gint64 d, gint *rn, gint *rd) noexcept
{
  if (d == 0)
    return false;
  // The sign moves to the numerator, since the stored form needs a denominator above 0: 6/-4
  // becomes -6/4 here and -3/2 after the division below.
  if (d < 0) {
    n = -n;
    d = -d;
  }
  gint64 g = gcd64 (n, d);
  if (g > 1) {
    n /= g;
    d /= g;
  }
  if (n == 0)
    d = 1;
  // The range check comes after reduction, so a large pair passes if its lowest terms fit.
  // G_MININT/-1 is refused because its numerator becomes 2147483648. On failure the outputs are
  // left unwritten, so a caller may pass the destination's own fields.
  if (n < G_MININT || n > G_MAXINT || d > G_MAXINT)
    return false;
  *rn = (gint) n;
  *rd = (gint) d;
  return true;
}

// Starts at 0/1 and not at all zero bits, so that a fraction nobody has set yet still keeps the
// rule of a denominator above 0.
void
fraction_init (GValue *v) noexcept
{
  v->data[0].v_int = 0;
  v->data[1].v_int = 1;
}

// Copies both data slots whole, whichever union member is in use. That suits the types which keep
// everything inline and own no memory. It leaves g_type alone, so the fraction range setter also
// uses it to fill the two already initialised fractions of a pair.
void
two_slot_copy (const GValue *src, GValue *dest) noexcept
{
  dest->data[0] = src->data[0];
  dest->data[1] = src->data[1];
}

// Reads two ints from a varargs call and stores them reduced, so 50, 2 is kept as 25/1. As with
// the other collect and lcopy functions, a null return means success and a returned string is a
// newly allocated error message.
gchar *
fraction_collect (GValue *v, guint, GTypeCValue *cv, guint) noexcept
{
  if (cv[1].v_int == 0)
    return g_strdup ("fraction with a zero denominator");
  if (!reduce_fraction (cv[0].v_int, cv[1].v_int, &v->data[0].v_int, &v->data[1].v_int))
    return g_strdup ("fraction out of range");
  return nullptr;
}

gchar *
fraction_lcopy (const GValue *v, guint, GTypeCValue *cv, guint) noexcept
{
  auto *n = static_cast<gint *> (cv[0].v_pointer);
  auto *d = static_cast<gint *> (cv[1].v_pointer);
  // Both locations are checked before either is written, so a failed call leaves the caller's
  // variables as they were.
  if (!n || !d)
    return g_strdup ("fraction storage missing");
  *n = v->data[0].v_int;
  *d = v->data[1].v_int;
  return nullptr;
}

// Each half goes through guint32 first; otherwise the sign bits of a negative end would spread
// over the start. For start -1 and end 5 the result is 0xffffffff00000005, and the two readers
// below cast their half back to gint to recover the sign.
guint64
pack_int_range (gint start, gint end) noexcept
{
  return ((guint64) (guint32) start << 32) | (guint32) end;
}

gint
int_range_start (const GValue *v) noexcept
{
  return (gint) (guint32) (v->data[0].v_uint64 >> 32);
}

gint
int_range_end (const GValue *v) noexcept
{
  return (gint) (guint32) (v->data[0].v_uint64 & 0xffffffffu);
}

void
int_range_init (GValue *v) noexcept
{
  v->data[0].v_uint64 = pack_int_range (0, 0);
  v->data[1].v_int = 1;
}

// Collected ranges have step 1, as the varargs form has no place for a step; another step needs
// tvx_value_set_int_range_step. Equal bounds are refused as well as reversed ones.
gchar *
int_range_collect (GValue *v, guint, GTypeCValue *cv, guint) noexcept
{
  if (cv[0].v_int >= cv[1].v_int)
    return g_strdup ("range start must be below its end");
  v->data[0].v_uint64 = pack_int_range (cv[0].v_int, cv[1].v_int);
  v->data[1].v_int = 1;
  return nullptr;
}

gchar *
int_range_lcopy (const GValue *v, guint, GTypeCValue *cv, guint) noexcept
{
  auto *a = static_cast<gint *> (cv[0].v_pointer);
  auto *b = static_cast<gint *> (cv[1].v_pointer);
  if (!a || !b)
    return g_strdup ("range storage missing");
  *a = int_range_start (v);
  *b = int_range_end (v);
  return nullptr;
}

// The three numbers do not fit into the two data slots, so they live in a block owned by the
// GValue. The setter and getters follow the pointer without a null check and rely on the block
// made here.
void
int64_range_init (GValue *v) noexcept
{
  auto *r = g_new (gint64, 3);
  r[0] = r[1] = 0;
  r[2] = 1;
  v->data[0].v_pointer = r;
}

void
pointer_free (GValue *v) noexcept
{
  g_free (v->data[0].v_pointer);
}

// The copy gets its own block. Sharing the pointer would make both values free the same memory and
// let a change to one show up in the other.
void
int64_range_copy (const GValue *src, GValue *dest) noexcept
{
  dest->data[0].v_pointer = g_memdup2 (src->data[0].v_pointer, 3 * sizeof (gint64));
}

// Serves g_value_peek_pointer for the types whose first slot is a pointer. The result still
// belongs to the GValue; for lists and arrays it is null while they are empty.
gpointer
peek_pointer (const GValue *v) noexcept
{
  return v->data[0].v_pointer;
}

gchar *
int64_range_collect (GValue *v, guint, GTypeCValue *cv, guint) noexcept
{
  if (cv[0].v_int64 >= cv[1].v_int64)
    return g_strdup ("range start must be below its end");
  auto *r = static_cast<gint64 *> (v->data[0].v_pointer);
  r[0] = cv[0].v_int64;
  r[1] = cv[1].v_int64;
  r[2] = 1;
  return nullptr;
}

gchar *
int64_range_lcopy (const GValue *v, guint, GTypeCValue *cv, guint) noexcept
{
  auto *a = static_cast<gint64 *> (cv[0].v_pointer);
  auto *b = static_cast<gint64 *> (cv[1].v_pointer);
  if (!a || !b)
    return g_strdup ("range storage missing");
  auto *r = static_cast<const gint64 *> (v->data[0].v_pointer);
  *a = r[0];
  *b = r[1];
  return nullptr;
}

void
double_range_init (GValue *v) noexcept
{
  v->data[0].v_double = 0;
  v->data[1].v_double = 0;
}

gchar *
double_range_collect (GValue *v, guint, GTypeCValue *cv, guint) noexcept
{
  // Written as a negated less-than so that NaN is refused too: a comparison with NaN is false,
  // while a test for start >= end would let it through.
  if (!(cv[0].v_double < cv[1].v_double))
    return g_strdup ("range start must be below its end");
  v->data[0].v_double = cv[0].v_double;
  v->data[1].v_double = cv[1].v_double;
  return nullptr;
}

gchar *
double_range_lcopy (const GValue *v, guint, GTypeCValue *cv, guint) noexcept
{
  auto *a = static_cast<gdouble *> (cv[0].v_pointer);
  auto *b = static_cast<gdouble *> (cv[1].v_pointer);
  if (!a || !b)
    return g_strdup ("range storage missing");
  *a = v->data[0].v_double;
  *b = v->data[1].v_double;
  return nullptr;
}

GValue *
fraction_range_pair (const GValue *v) noexcept
{
  return static_cast<GValue *> (v->data[0].v_pointer);
}

// The pair has to be zero-filled, because g_value_init accepts a GValue only while its type is 0.
// Both ends start as 0/1, so a new range has equal bounds until it is set.
void
fraction_range_init (GValue *v) noexcept
{
  auto *pair = g_new0 (GValue, 2);
  g_value_init (&pair[0], TVX_TYPE_FRACTION);
  g_value_init (&pair[1], TVX_TYPE_FRACTION);
  v->data[0].v_pointer = pair;
}

void
fraction_range_free (GValue *v) noexcept
{
  g_free (v->data[0].v_pointer);  // fractions hold nothing to free
}

// A byte copy is enough, since it carries the type tags along and fractions keep their numbers
// inline. If the ends ever owned memory, this function and the free function above would both have
// to change.
void
fraction_range_copy (const GValue *src, GValue *dest) noexcept
{
  dest->data[0].v_pointer = g_memdup2 (src->data[0].v_pointer, 2 * sizeof (GValue));
}

gchar *
fraction_range_collect (GValue *v, guint, GTypeCValue *cv, guint) noexcept
{
  GValue *pair = fraction_range_pair (v);
  if (cv[1].v_int == 0 || cv[3].v_int == 0)
    return g_strdup ("fraction with a zero denominator");
  if (!reduce_fraction (cv[0].v_int, cv[1].v_int, &pair[0].data[0].v_int, &pair[0].data[1].v_int) ||
      !reduce_fraction (cv[2].v_int, cv[3].v_int, &pair[1].data[0].v_int, &pair[1].data[1].v_int))
    return g_strdup ("fraction out of range");
  return nullptr;
}

gchar *
fraction_range_lcopy (const GValue *v, guint, GTypeCValue *cv, guint) noexcept
{
  const GValue *pair = fraction_range_pair (v);
  // All four pointers are tested before the first write, so an error leaves no half-filled result
  // behind.
  for (int i = 0; i < 4; i++)
    if (!cv[i].v_pointer)
      return g_strdup ("range storage missing");
  *static_cast<gint *> (cv[0].v_pointer) = pair[0].data[0].v_int;
  *static_cast<gint *> (cv[1].v_pointer) = pair[0].data[1].v_int;
  *static_cast<gint *> (cv[2].v_pointer) = pair[1].data[0].v_int;
  *static_cast<gint *> (cv[3].v_pointer) = pair[1].data[1].v_int;
  return nullptr;
}

// Returns null for a list or array that has not had an item added, so callers must handle null as
// well as a length of 0.
GArray *
items_of (const GValue *v) noexcept
{
  return static_cast<GArray *> (v->data[0].v_pointer);
}

// Creates the array on first use, which keeps empty lists free of allocations. Code that adds
// items goes through here; code that reads uses items_of and leaves an empty value unallocated.
GArray *
items_make (GValue *v) noexcept
{
  if (!v->data[0].v_pointer) {
    // The second argument asks for zero-filled new elements. items_copy depends on it, as it grows
    // the array first and then initialises the elements in place.
    GArray *a = g_array_new (FALSE, TRUE, sizeof (GValue));
    // The array owns its items: with this clear function, releasing the array also unsets the
    // GValues in it, including nested lists.
    g_array_set_clear_func (a, reinterpret_cast<GDestroyNotify> (g_value_unset));
    v->data[0].v_pointer = a;
  }
  return items_of (v);
}

void
items_init (GValue *v) noexcept
{
  v->data[0].v_pointer = nullptr;
}

void
items_free (GValue *v) noexcept
{
  if (GArray *a = items_of (v))
    g_array_unref (a);
}

// Makes a deep copy. The items are copied through tvx_value_init_and_copy, which comes back here
// for nested lists, so source and copy share no array. An empty source leaves the destination
// null.
void
items_copy (const GValue *src, GValue *dest) noexcept
{
  // The old pointer is overwritten without being released, so the destination must not own an
  // array when it gets here.
  dest->data[0].v_pointer = nullptr;
  GArray *from = items_of (src);
  if (!from || from->len == 0)
    return;
  GArray *to = items_make (dest);
  g_array_set_size (to, from->len);
  for (guint i = 0; i < from->len; i++)
    tvx_value_init_and_copy (&g_array_index (to, GValue, i), &g_array_index (from, GValue, i));
}

/* Lists and arrays collect a pointer to a GValue of the same type to copy, or NULL for an
 * empty one; they have no lcopy (read them with tvx_structure_get_list / _get_array). */
gchar *
items_collect (GValue *v, guint, GTypeCValue *cv, guint) noexcept
{
  auto *src = static_cast<const GValue *> (cv[0].v_pointer);
  if (!src)
    return nullptr;
  // Lists and arrays share one value table, so the exact type has to be compared here; otherwise
  // an array could be collected into a list.
  if (!G_IS_VALUE (src) || G_VALUE_TYPE (src) != G_VALUE_TYPE (v))
    return g_strdup ("expected a pointer to a GValue of the same list or array type");
  items_copy (src, v);
  return nullptr;
}

// Writes a full copy through the caller's GValue pointer. That GValue must be zero-filled and not
// initialised, because the copy initialises it itself.
gchar *
items_lcopy (const GValue *v, guint, GTypeCValue *cv, guint) noexcept
{
  auto *dest = static_cast<GValue *> (cv[0].v_pointer);
  if (!dest)
    return g_strdup ("storage missing");
  tvx_value_init_and_copy (dest, v);
  return nullptr;
}

void
one_slot_init (GValue *v) noexcept
{
  v->data[0].v_uint64 = 0;
  v->data[1].v_uint64 = 0;
}

// The varargs slot is a signed 64-bit integer, so callers have to pass a 64-bit argument. The cast
// keeps the bits, and a mask with the top bit set arrives unchanged.
gchar *
bitmask_collect (GValue *v, guint, GTypeCValue *cv, guint) noexcept
{
  v->data[0].v_uint64 = (guint64) cv[0].v_int64;
  return nullptr;
}

gchar *
bitmask_lcopy (const GValue *v, guint, GTypeCValue *cv, guint) noexcept
{
  auto *p = static_cast<guint64 *> (cv[0].v_pointer);
  if (!p)
    return g_strdup ("bitmask storage missing");
  *p = v->data[0].v_uint64;
  return nullptr;
}

void
flagset_init (GValue *v) noexcept
{
  v->data[0].v_uint = 0;
  v->data[1].v_uint = 0;
}

gchar *
flagset_collect (GValue *v, guint, GTypeCValue *cv, guint) noexcept
{
  v->data[0].v_uint = (guint) cv[0].v_int;
  v->data[1].v_uint = (guint) cv[1].v_int;
  return nullptr;
}

gchar *
flagset_lcopy (const GValue *v, guint, GTypeCValue *cv, guint) noexcept
{
  auto *f = static_cast<guint *> (cv[0].v_pointer);
  auto *m = static_cast<guint *> (cv[1].v_pointer);
  if (!f || !m)
    return g_strdup ("flag set storage missing");
  *f = v->data[0].v_uint;
  *m = v->data[1].v_uint;
  return nullptr;
}

// Runs when a GValue of one of these types is transformed to a string. The serializer returns
// newly allocated text and the destination takes it over, so nothing is freed here.
void
to_string_cb (const GValue *src, GValue *dest) noexcept
{
  g_value_take_string (dest, tvx_value_serialize (src));
}

// Registers a new fundamental type together with its transform to string. The type number comes
// from g_type_fundamental_next at run time, so it depends on registration order and must not be
// stored or used as a case label.
GType
register_value_type (const char *name, const GTypeValueTable *table) noexcept
{
  GTypeInfo info = {};
  info.value_table = table;
  const GTypeFundamentalInfo finfo = { G_TYPE_FLAG_DERIVABLE };
  GType type = g_type_register_fundamental (g_type_fundamental_next (), name, &info, &finfo, GTypeFlags (0));
  g_value_register_transform_func (type, G_TYPE_STRING, to_string_cb);
  return type;
}

// The fields are init, free, copy, peek pointer, collect format and function, then lcopy format
// and function. A format letter stands for one varargs slot: i for int, q for 64-bit integer, d
// for double, p for pointer. The letter count must match the cv entries the function reads. A null
// free marks a type that owns no memory.
const GTypeValueTable fraction_table = { fraction_init, nullptr, two_slot_copy, nullptr,
                                         "ii", fraction_collect, "pp", fraction_lcopy };
const GTypeValueTable int_range_table = { int_range_init, nullptr, two_slot_copy, nullptr,
                                          "ii", int_range_collect, "pp", int_range_lcopy };
const GTypeValueTable int64_range_table = { int64_range_init, pointer_free, int64_range_copy, peek_pointer,
                                            "qq", int64_range_collect, "pp", int64_range_lcopy };
const GTypeValueTable double_range_table = { double_range_init, nullptr, two_slot_copy, nullptr,
                                             "dd", double_range_collect, "pp", double_range_lcopy };
const GTypeValueTable fraction_range_table = { fraction_range_init, fraction_range_free, fraction_range_copy,
                                               peek_pointer, "iiii", fraction_range_collect,
                                               "pppp", fraction_range_lcopy };
// Used for both lists and arrays. They store items the same way and differ in their GType alone,
// so code that must tell them apart has to compare types.
const GTypeValueTable items_table = { items_init, items_free, items_copy, peek_pointer,
                                      "p", items_collect, "p", items_lcopy };
const GTypeValueTable bitmask_table = { one_slot_init, nullptr, two_slot_copy, nullptr,
                                        "q", bitmask_collect, "p", bitmask_lcopy };
const GTypeValueTable flagset_table = { flagset_init, nullptr, two_slot_copy, nullptr,
                                        "ii", flagset_collect, "pp", flagset_lcopy };

} // namespace

// Expands to a get_type function that registers on the first call. g_once_init_enter lets one
// thread register while others wait for the result, so a name is not registered twice. The type
// number doubles as the done marker, which works because a registered type is not 0.
#define TVX_DEFINE_VALUE_TYPE(func, name, table)                                               \
  GType func (void)                                                                           \
  {                                                                                           \
    static gsize once = 0;                                                                    \
    if (g_once_init_enter (&once))                                                            \
      g_once_init_leave (&once, register_value_type (name, &table));                          \
    return (GType) once;                                                                      \
  }

extern "C" {

TVX_DEFINE_VALUE_TYPE (tvx_fraction_get_type, "TvxFraction", fraction_table)
TVX_DEFINE_VALUE_TYPE (tvx_int_range_get_type, "TvxIntRange", int_range_table)
TVX_DEFINE_VALUE_TYPE (tvx_int64_range_get_type, "TvxInt64Range", int64_range_table)
TVX_DEFINE_VALUE_TYPE (tvx_double_range_get_type, "TvxDoubleRange", double_range_table)
TVX_DEFINE_VALUE_TYPE (tvx_fraction_range_get_type, "TvxFractionRange", fraction_range_table)
TVX_DEFINE_VALUE_TYPE (tvx_value_list_get_type, "TvxValueList", items_table)
TVX_DEFINE_VALUE_TYPE (tvx_value_array_get_type, "TvxValueArray", items_table)
TVX_DEFINE_VALUE_TYPE (tvx_bitmask_get_type, "TvxBitmask", bitmask_table)
TVX_DEFINE_VALUE_TYPE (tvx_flagset_get_type, "TvxFlagSet", flagset_table)

/* ---- fractions ------------------------------------------------------------------------ */

void
tvx_value_set_fraction (GValue *value, gint numerator, gint denominator) noexcept
{
  // A failed check here, as in the other setters, logs a critical message and returns with the old
  // value still in place.
  g_return_if_fail (TVX_VALUE_HOLDS_FRACTION (value));
  g_return_if_fail (denominator != 0);
  gint n, d;
  g_return_if_fail (reduce_fraction (numerator, denominator, &n, &d));
  value->data[0].v_int = n;
  value->data[1].v_int = d;
}

gint
tvx_value_get_fraction_numerator (const GValue *value) noexcept
{
  g_return_val_if_fail (TVX_VALUE_HOLDS_FRACTION (value), 0);
  return value->data[0].v_int;
}

// The fallback for a wrong type is 1 and not 0, so a caller that divides by the result does not
// divide by zero.
gint
tvx_value_get_fraction_denominator (const GValue *value) noexcept
{
  g_return_val_if_fail (TVX_VALUE_HOLDS_FRACTION (value), 1);
  return value->data[1].v_int;
}

/**
 * tvx_value_fraction_multiply:
 * @product: (out caller-allocates)
 */
gboolean
tvx_value_fraction_multiply (GValue *product, const GValue *factor1, const GValue *factor2) noexcept
{
  g_return_val_if_fail (TVX_VALUE_HOLDS_FRACTION (product), FALSE);
  g_return_val_if_fail (TVX_VALUE_HOLDS_FRACTION (factor1), FALSE);
  g_return_val_if_fail (TVX_VALUE_HOLDS_FRACTION (factor2), FALSE);
  /* cross-reduce first so that products that fit after reduction do not overflow */
  gint64 n1 = factor1->data[0].v_int, d1 = factor1->data[1].v_int;
  gint64 n2 = factor2->data[0].v_int, d2 = factor2->data[1].v_int;
  // Each numerator is reduced against the other fraction's denominator. For 4/9 times 3/8, g1 =
  // gcd(4, 8) = 4 gives 1 and 2, g2 = gcd(3, 9) = 3 gives 1 and 3, and the result is 1/6.
  gint64 g1 = gcd64 (n1, d2), g2 = gcd64 (n2, d1);
  if (g1 > 1) {
    n1 /= g1;
    d2 /= g1;
  }
  if (g2 > 1) {
    n2 /= g2;
    d1 /= g2;
  }
  gint n, d;
  if (!reduce_fraction (n1 * n2, d1 * d2, &n, &d))
    return FALSE;
  // The product is written after the factors have been read, and only on success. It may therefore
  // be the same GValue as one of the factors, and it keeps its old value when the result does not
  // fit.
  product->data[0].v_int = n;
  product->data[1].v_int = d;
  return TRUE;
}

/**
 * tvx_value_fraction_subtract:
 * @dest: (out caller-allocates)
 */
gboolean
tvx_value_fraction_subtract (GValue *dest, const GValue *minuend, const GValue *subtrahend) noexcept
{
  g_return_val_if_fail (TVX_VALUE_HOLDS_FRACTION (dest), FALSE);
  g_return_val_if_fail (TVX_VALUE_HOLDS_FRACTION (minuend), FALSE);
  g_return_val_if_fail (TVX_VALUE_HOLDS_FRACTION (subtrahend), FALSE);
  gint64 n1 = minuend->data[0].v_int, d1 = minuend->data[1].v_int;
  gint64 n2 = subtrahend->data[0].v_int, d2 = subtrahend->data[1].v_int;
  /* |n| < 2^31 and d < 2^31, so each product fits in 62 bits and the difference in 63 */
  gint n, d;
  // Brings both to the common denominator d1 * d2 and reduces afterwards: 1/2 - 1/3 gives (3 -
  // 2)/6 = 1/6. FALSE means the reduced result does not fit in gint, and dest is then unchanged.
  if (!reduce_fraction (n1 * d2 - n2 * d1, d1 * d2, &n, &d))
    return FALSE;
  dest->data[0].v_int = n;
  dest->data[1].v_int = d;
  return TRUE;
}

/* ---- ranges --------------------------------------------------------------------------- */

void
tvx_value_set_int_range (GValue *value, gint start, gint end) noexcept
{
  tvx_value_set_int_range_step (value, start, end, 1);
}

// The range must not be empty, and both ends must be multiples of the step. With step 25, 0 to 100
// is accepted, while 0 to 90 is refused because 90 % 25 is 15. With step 1 the two modulo checks
// always pass.
void
tvx_value_set_int_range_step (GValue *value, gint start, gint end, gint step) noexcept
{
  g_return_if_fail (TVX_VALUE_HOLDS_INT_RANGE (value));
  g_return_if_fail (start < end);
  // Has to come before the modulo checks, which would divide by zero for a step of 0.
  g_return_if_fail (step > 0);
  g_return_if_fail (start % step == 0);
  g_return_if_fail (end % step == 0);
  value->data[0].v_uint64 = pack_int_range (start, end);
  value->data[1].v_int = step;
}

gint
tvx_value_get_int_range_min (const GValue *value) noexcept
{
  g_return_val_if_fail (TVX_VALUE_HOLDS_INT_RANGE (value), 0);
  return int_range_start (value);
}

gint
tvx_value_get_int_range_max (const GValue *value) noexcept
{
  g_return_val_if_fail (TVX_VALUE_HOLDS_INT_RANGE (value), 0);
  return int_range_end (value);
}

gint
tvx_value_get_int_range_step (const GValue *value) noexcept
{
  g_return_val_if_fail (TVX_VALUE_HOLDS_INT_RANGE (value), 1);
  return value->data[1].v_int;
}

void
tvx_value_set_int64_range (GValue *value, gint64 start, gint64 end) noexcept
{
  tvx_value_set_int64_range_step (value, start, end, 1);
}

void
tvx_value_set_int64_range_step (GValue *value, gint64 start, gint64 end, gint64 step) noexcept
{
  g_return_if_fail (TVX_VALUE_HOLDS_INT64_RANGE (value));
  g_return_if_fail (start < end);
  g_return_if_fail (step > 0);
  g_return_if_fail (start % step == 0);
  g_return_if_fail (end % step == 0);
  // Writes into the block that the type's init function allocated, so setting a range again does
  // not allocate.
  auto *r = static_cast<gint64 *> (value->data[0].v_pointer);
  r[0] = start;
  r[1] = end;
  r[2] = step;
}

gint64
tvx_value_get_int64_range_min (const GValue *value) noexcept
{
  g_return_val_if_fail (TVX_VALUE_HOLDS_INT64_RANGE (value), 0);
  return static_cast<const gint64 *> (value->data[0].v_pointer)[0];
}

gint64
tvx_value_get_int64_range_max (const GValue *value) noexcept
{
  g_return_val_if_fail (TVX_VALUE_HOLDS_INT64_RANGE (value), 0);
  return static_cast<const gint64 *> (value->data[0].v_pointer)[1];
}

gint64
tvx_value_get_int64_range_step (const GValue *value) noexcept
{
  g_return_val_if_fail (TVX_VALUE_HOLDS_INT64_RANGE (value), 1);
  return static_cast<const gint64 *> (value->data[0].v_pointer)[2];
}

void
tvx_value_set_double_range (GValue *value, gdouble start, gdouble end) noexcept
{
  g_return_if_fail (TVX_VALUE_HOLDS_DOUBLE_RANGE (value));
  // Also refuses NaN on either side, because the comparison is then false.
  g_return_if_fail (start < end);
  value->data[0].v_double = start;
  value->data[1].v_double = end;
}

gdouble
tvx_value_get_double_range_min (const GValue *value) noexcept
{
  g_return_val_if_fail (TVX_VALUE_HOLDS_DOUBLE_RANGE (value), 0);
  return value->data[0].v_double;
}

gdouble
tvx_value_get_double_range_max (const GValue *value) noexcept
{
  g_return_val_if_fail (TVX_VALUE_HOLDS_DOUBLE_RANGE (value), 0);
  return value->data[1].v_double;
}

void
tvx_value_set_fraction_range (GValue *value, const GValue *start, const GValue *end) noexcept
{
  g_return_if_fail (TVX_VALUE_HOLDS_FRACTION_RANGE (value));
  g_return_if_fail (TVX_VALUE_HOLDS_FRACTION (start));
  g_return_if_fail (TVX_VALUE_HOLDS_FRACTION (end));
  // Requires a result of exactly less-than, so equal ends are refused like reversed ones.
  g_return_if_fail (tvx_value_compare (start, end) == TVX_VALUE_LESS_THAN);
  GValue *pair = fraction_range_pair (value);
  // The pair already carries its type tags from the init function, so copying the data slots is
  // enough. The caller keeps its two fractions.
  two_slot_copy (start, &pair[0]);
  two_slot_copy (end, &pair[1]);
}

void
tvx_value_set_fraction_range_full (GValue *value, gint numerator_start, gint denominator_start,
                                   gint numerator_end, gint denominator_end) noexcept
{
  g_return_if_fail (TVX_VALUE_HOLDS_FRACTION_RANGE (value));
  g_return_if_fail (denominator_start != 0 && denominator_end != 0);
  // Temporary fractions let the two setters below do the reduction, so 50/2 arrives as 25/1 before
  // the ends are compared. The order of the ends is checked by tvx_value_set_fraction_range.
  tvx::Value start (TVX_TYPE_FRACTION), end (TVX_TYPE_FRACTION);
  tvx_value_set_fraction (&start, numerator_start, denominator_start);
  tvx_value_set_fraction (&end, numerator_end, denominator_end);
  tvx_value_set_fraction_range (value, &start, &end);
}

// The returned fraction is a part of the range and not a copy. It must not be freed, and it
// follows later changes to the range until the range is unset.
const GValue *
tvx_value_get_fraction_range_min (const GValue *value) noexcept
{
  g_return_val_if_fail (TVX_VALUE_HOLDS_FRACTION_RANGE (value), nullptr);
  return &fraction_range_pair (value)[0];
}

const GValue *
tvx_value_get_fraction_range_max (const GValue *value) noexcept
{
  g_return_val_if_fail (TVX_VALUE_HOLDS_FRACTION_RANGE (value), nullptr);
  return &fraction_range_pair (value)[1];
}

/* ---- lists and arrays ----------------------------------------------------------------- */

#define HOLDS_ITEMS(v) (TVX_VALUE_HOLDS_LIST (v) || TVX_VALUE_HOLDS_ARRAY (v))

// The common path for adding to lists and arrays. With take set, the bytes of the item move into
// the array and the caller must clear its own GValue afterwards; otherwise the item is
// deep-copied. The public wrappers have already checked the types.
static void
items_insert (GValue *value, const GValue *item, bool take, bool prepend) noexcept
{
  GArray *a = items_make (value);
  GValue copy = G_VALUE_INIT;
  if (take)
    copy = *item;  // the GValue's content moves; the caller's GValue is cleared below
  else
    tvx_value_init_and_copy (&copy, item);
  if (prepend)
    g_array_prepend_val (a, copy);
  else
    g_array_append_val (a, copy);
}

void
tvx_value_list_append_value (GValue *value, const GValue *append_value) noexcept
{
  g_return_if_fail (TVX_VALUE_HOLDS_LIST (value));
  g_return_if_fail (G_IS_VALUE (append_value));
  items_insert (value, append_value, false, false);
}

void
tvx_value_list_append_and_take_value (GValue *value, GValue *append_value) noexcept
{
  g_return_if_fail (TVX_VALUE_HOLDS_LIST (value));
  g_return_if_fail (G_IS_VALUE (append_value));
  items_insert (value, append_value, true, false);
  // After the move both GValues point to the same content. Zeroing the caller's one leaves the
  // list as sole owner and turns the caller's into an empty GValue that can be initialised again.
  // Unsetting it here would free what the list now holds.
  memset (append_value, 0, sizeof (GValue));
}

void
tvx_value_list_prepend_value (GValue *value, const GValue *prepend_value) noexcept
{
  g_return_if_fail (TVX_VALUE_HOLDS_LIST (value));
  g_return_if_fail (G_IS_VALUE (prepend_value));
  items_insert (value, prepend_value, false, true);
}

// Adds a value to dest, replacing a list by its items at whatever depth it is nested. With
// duplicates skipped, {1, 2} merged with {2, {3, 1}} gives {1, 2, 3}. Arrays are not opened and
// count as single items.
static void
list_add_flat (GValue *dest, const GValue *v, bool skip_duplicates) noexcept
{
  if (TVX_VALUE_HOLDS_LIST (v)) {
    guint n = tvx_value_list_get_size (v);
    for (guint i = 0; i < n; i++)
      list_add_flat (dest, tvx_value_list_get_value (v, i), skip_duplicates);
    return;
  }
  // A linear search per added item, so merging long lists takes quadratic time. Items already in
  // dest are compared too, which means repeats inside the first input also collapse to their first
  // occurrence.
  if (skip_duplicates) {
    guint n = tvx_value_list_get_size (dest);
    for (guint i = 0; i < n; i++)
      if (tvx_value_compare (tvx_value_list_get_value (dest, i), v) == TVX_VALUE_EQUAL)
        return;
  }
  items_insert (dest, v, false, false);
}

/**
 * tvx_value_list_concat:
 * @dest: (out caller-allocates)
 */
void
tvx_value_list_concat (GValue *dest, const GValue *value1, const GValue *value2) noexcept
{
  // dest must be zero-filled and not initialised, which also means it cannot be one of the two
  // inputs.
  g_return_if_fail (dest != nullptr && !G_IS_VALUE (dest));
  g_return_if_fail (G_IS_VALUE (value1) && G_IS_VALUE (value2));
  g_value_init (dest, TVX_TYPE_LIST);
  list_add_flat (dest, value1, false);
  list_add_flat (dest, value2, false);
}

/**
 * tvx_value_list_merge:
 * @dest: (out caller-allocates)
 */
void
tvx_value_list_merge (GValue *dest, const GValue *value1, const GValue *value2) noexcept
{
  g_return_if_fail (dest != nullptr && !G_IS_VALUE (dest));
  g_return_if_fail (G_IS_VALUE (value1) && G_IS_VALUE (value2));
  // The result is a list even when both inputs are single values or just one item is left: 5
  // merged with 5 gives {5}.
  g_value_init (dest, TVX_TYPE_LIST);
  list_add_flat (dest, value1, true);
  list_add_flat (dest, value2, true);
}

// Accepts arrays as well as lists, which is why the array functions below can simply forward to
// this one.
guint
tvx_value_list_get_size (const GValue *value) noexcept
{
  g_return_val_if_fail (HOLDS_ITEMS (value), 0);
  GArray *a = items_of (value);
  return a ? a->len : 0;
}

// The pointer refers to the item inside the list. Adding another item may move the storage, so the
// pointer must not be used after that; copy the item if it has to last. An index past the end, or
// an empty list, logs a critical message and gives null.
const GValue *
tvx_value_list_get_value (const GValue *value, guint index) noexcept
{
  g_return_val_if_fail (HOLDS_ITEMS (value), nullptr);
  GArray *a = items_of (value);
  g_return_val_if_fail (a && index < a->len, nullptr);
  return &g_array_index (a, GValue, index);
}

void
tvx_value_array_append_value (GValue *value, const GValue *append_value) noexcept
{
  g_return_if_fail (TVX_VALUE_HOLDS_ARRAY (value));
  g_return_if_fail (G_IS_VALUE (append_value));
  items_insert (value, append_value, false, false);
}

void
tvx_value_array_append_and_take_value (GValue *value, GValue *append_value) noexcept
{
  g_return_if_fail (TVX_VALUE_HOLDS_ARRAY (value));
  g_return_if_fail (G_IS_VALUE (append_value));
  items_insert (value, append_value, true, false);
  memset (append_value, 0, sizeof (GValue));
}

void
tvx_value_array_prepend_value (GValue *value, const GValue *prepend_value) noexcept
{
  g_return_if_fail (TVX_VALUE_HOLDS_ARRAY (value));
  g_return_if_fail (G_IS_VALUE (prepend_value));
  items_insert (value, prepend_value, false, true);
}

guint
tvx_value_array_get_size (const GValue *value) noexcept
{
  return tvx_value_list_get_size (value);
}

const GValue *
tvx_value_array_get_value (const GValue *value, guint index) noexcept
{
  return tvx_value_list_get_value (value, index);
}

/* ---- bitmasks, flag sets, caps, structures --------------------------------------------- */

void
tvx_value_set_bitmask (GValue *value, guint64 bitmask) noexcept
{
  g_return_if_fail (TVX_VALUE_HOLDS_BITMASK (value));
  value->data[0].v_uint64 = bitmask;
}

guint64
tvx_value_get_bitmask (const GValue *value) noexcept
{
  g_return_val_if_fail (TVX_VALUE_HOLDS_BITMASK (value), 0);
  return value->data[0].v_uint64;
}

// Stores the flags masked: flags 0x5 with mask 0x3 are kept as 0x1, because bit 0x4 lies outside
// the mask.
void
tvx_value_set_flagset (GValue *value, guint flags, guint mask) noexcept
{
  g_return_if_fail (TVX_VALUE_HOLDS_FLAG_SET (value));
  /* bits outside the mask carry no meaning; keep them cleared so equal sets look equal */
  value->data[0].v_uint = flags & mask;
  value->data[1].v_uint = mask;
}

guint
tvx_value_get_flagset_flags (const GValue *value) noexcept
{
  g_return_val_if_fail (TVX_VALUE_HOLDS_FLAG_SET (value), 0);
  return value->data[0].v_uint;
}

guint
tvx_value_get_flagset_mask (const GValue *value) noexcept
{
  g_return_val_if_fail (TVX_VALUE_HOLDS_FLAG_SET (value), 0);
  return value->data[1].v_uint;
}

/* The caps type is the one the caps module registered under the short name "caps". */
void
tvx_value_set_caps (GValue *value, const TvxCaps *caps) noexcept
{
  g_return_if_fail (G_IS_VALUE (value));
  // Looked up by name on each call, since this code has no compile-time link to the caps type.
  // Until that type is registered the lookup gives 0, and the check below rejects the call.
  GType caps_type = tvx::value_type_from_short_name ("caps");
  g_return_if_fail (caps_type != 0 && G_VALUE_HOLDS (value, caps_type));
  // A boxed set makes the value hold its own copy or reference through the boxed type's copy
  // function; the caller keeps what it passed in.
  g_value_set_boxed (value, caps);
}

// The result is borrowed from the value and stays valid as long as the value keeps its content. It
// may be null for a value that was initialised but not set.
const TvxCaps *
tvx_value_get_caps (const GValue *value) noexcept
{
  g_return_val_if_fail (G_IS_VALUE (value), nullptr);
  GType caps_type = tvx::value_type_from_short_name ("caps");
  g_return_val_if_fail (caps_type != 0 && G_VALUE_HOLDS (value, caps_type), nullptr);
  return static_cast<const TvxCaps *> (g_value_get_boxed (value));
}

// The value takes a copy through the boxed type, so the caller still owns the structure it passed.
void
tvx_value_set_structure (GValue *value, const TvxStructure *structure) noexcept
{
  g_return_if_fail (TVX_VALUE_HOLDS_STRUCTURE (value));
  g_value_set_boxed (value, structure);
}

const TvxStructure *
tvx_value_get_structure (const GValue *value) noexcept
{
  g_return_val_if_fail (TVX_VALUE_HOLDS_STRUCTURE (value), nullptr);
  return static_cast<const TvxStructure *> (g_value_get_boxed (value));
}

/**
 * tvx_value_init_and_copy:
 * @dest: (out caller-allocates)
 */
void
tvx_value_init_and_copy (GValue *dest, const GValue *src) noexcept
{
  g_return_if_fail (dest != nullptr);
  g_return_if_fail (G_IS_VALUE (src));
  // g_value_init needs a zero-filled GValue. An initialised destination is refused by GLib, so
  // callers reusing a GValue must unset it first.
  g_value_init (dest, G_VALUE_TYPE (src));
  g_value_copy (src, dest);
}

} // extern "C"

/* ---- the value-type table --------------------------------------------------------------
 * Registration is rare (type registration), lookups happen on the streaming path: readers
 * load an immutable snapshot with one atomic load; writers copy it under a mutex, change
 * the copy and publish it. Old snapshots stay alive since a reader may still use one. */

namespace {

// Orders the set functions by operation, then first type, then second. The order of the types is
// part of the key: a function stored for (A, B) is not found when asking for (B, A), so a caller
// that wants both directions must look up both.
struct SetKey {
  tvx::SetOp op;
  GType type1, type2;
  bool operator< (const SetKey &o) const noexcept
  {
    if (op != o.op)
      return op < o.op;
    if (type1 != o.type1)
      return type1 < o.type1;
    return type2 < o.type2;
  }
};

// One complete state of the registry. It is filled in before being published and not changed
// afterwards, which is what lets readers walk these containers without a lock.
struct Snapshot {
  std::vector<tvx::ValueTable> tables;
  std::vector<std::pair<std::string, GType>> names;
  std::map<SetKey, tvx::ValueSetFunc> set_funcs;
};

// Serialises writers so that two registrations at the same time cannot both copy the same old
// state and lose one of the changes. Readers do not take it.
std::mutex registry_lock;
// Null until the first registration, so the lookups below have to handle a missing snapshot.
std::atomic<const Snapshot *> registry_current{ nullptr };
std::vector<const Snapshot *> *registry_retired = nullptr;  // under registry_lock, never freed

// The acquire load pairs with the release store in registry_update: a reader that sees the new
// pointer also sees the finished contents behind it.
const Snapshot *
registry_snapshot () noexcept
{
  return registry_current.load (std::memory_order_acquire);
}

// Copies the current state, lets the callback change the copy, then publishes it. The callback
// runs with the mutex held, so it must not register anything itself; the mutex is not recursive
// and the thread would deadlock.
template <typename F>
void
registry_update (F &&change) noexcept
{
  std::scoped_lock guard (registry_lock);
  // Relaxed order is enough here, since the pointer is stored under the same mutex and the lock
  // already orders the writers.
  const Snapshot *old = registry_current.load (std::memory_order_relaxed);
  auto *next = old ? new Snapshot (*old) : new Snapshot ();
  change (*next);
  // Must stay after the change. Publishing earlier would let readers walk containers that are
  // still being modified.
  registry_current.store (next, std::memory_order_release);
  if (old) {
    if (!registry_retired)
      registry_retired = new std::vector<const Snapshot *> ();
    // Keeps replaced snapshots reachable. Lookups hand out pointers into them, such as a
    // ValueTable or the characters of a name, so deleting one here could leave a caller with a
    // dangling pointer.
    registry_retired->push_back (old);
  }
}

} // namespace

namespace tvx {

// One entry is kept per type: registering a type again replaces its functions. A pointer obtained
// earlier from value_find still shows the old entry, as that one lives in the older snapshot.
void
value_register (const ValueTable &table) noexcept
{
  g_return_if_fail (table.type != 0);
  registry_update ([&] (Snapshot &s) {
    for (auto &t : s.tables)
      if (t.type == table.type) {
        t = table;
        return;
      }
    s.tables.push_back (table);
  });
}

// A name refers to one type, and registering it again redirects it. A type may have several names;
// value_short_name_of then gives the one that was added first.
void
value_register_type_name (const char *short_name, GType type) noexcept
{
  g_return_if_fail (short_name != nullptr && type != 0);
  registry_update ([&] (Snapshot &s) {
    for (auto &n : s.names)
      if (n.first == short_name) {
        n.second = type;
        return;
      }
    s.names.emplace_back (short_name, type);
  });
}

// The shared end of the three register functions. A second registration for the same operation and
// type pair replaces the first, and a null function is refused, so null from the lookup can mean
// that there is no entry.
static void
register_set_func (SetOp op, GType type1, GType type2, ValueSetFunc func) noexcept
{
  g_return_if_fail (type1 != 0 && type2 != 0 && func != nullptr);
  registry_update ([&] (Snapshot &s) { s.set_funcs[SetKey{ op, type1, type2 }] = func; });
}

void
value_register_intersect (GType type1, GType type2, ValueSetFunc func) noexcept
{
  register_set_func (SetOp::INTERSECT, type1, type2, func);
}

void
value_register_union (GType type1, GType type2, ValueSetFunc func) noexcept
{
  register_set_func (SetOp::UNION, type1, type2, func);
}

void
value_register_subtract (GType minuend_type, GType subtrahend_type, ValueSetFunc func) noexcept
{
  register_set_func (SetOp::SUBTRACT, minuend_type, subtrahend_type, func);
}

// Searches the type itself first, then its parents one level at a time, so a derived type uses the
// nearest ancestor's entry unless it has its own. The pointer stays valid after later
// registrations because old snapshots are kept.
const ValueTable *
value_find (GType type) noexcept
{
  const Snapshot *s = registry_snapshot ();
  if (!s)
    return nullptr;
  for (GType t = type; t != 0; t = g_type_parent (t))
    for (const auto &table : s->tables)
      if (table.type == t)
        return &table;
  return nullptr;
}

// Matches the two types exactly, unlike value_find: parent types are not tried, and neither is the
// swapped pair.
ValueSetFunc
value_find_set_func (SetOp op, GType type1, GType type2) noexcept
{
  const Snapshot *s = registry_snapshot ();
  if (!s || s->set_funcs.empty ())
    return nullptr;
  auto it = s->set_funcs.find (SetKey{ op, type1, type2 });
  return it == s->set_funcs.end () ? nullptr : it->second;
}

GType
value_type_from_short_name (const char *short_name) noexcept
{
  const Snapshot *s = registry_snapshot ();
  if (!s || !short_name)
    return 0;
  for (const auto &n : s->names)
    if (n.first == short_name)
      return n.second;
  return 0;
}

// The returned text belongs to a snapshot and must not be freed; it stays readable after the name
// table changes.
const char *
value_short_name_of (GType type) noexcept
{
  const Snapshot *s = registry_snapshot ();
  if (!s)
    return nullptr;
  for (const auto &n : s->names)
    if (n.second == type)
      return n.first.c_str ();
  return nullptr;
}

} // namespace tvx

/* ---- type names ------------------------------------------------------------------------ */

namespace {

// Holds a function and not a GType, because several of these types get their number at run time
// when first asked for. A table of numbers would have to be filled during start-up.
struct TypeName {
  const char *name;
  GType (*type) () noexcept;
};

GType type_int () noexcept { return G_TYPE_INT; }
GType type_uint () noexcept { return G_TYPE_UINT; }
GType type_int64 () noexcept { return G_TYPE_INT64; }
GType type_uint64 () noexcept { return G_TYPE_UINT64; }
GType type_double () noexcept { return G_TYPE_DOUBLE; }
GType type_float () noexcept { return G_TYPE_FLOAT; }
GType type_boolean () noexcept { return G_TYPE_BOOLEAN; }
GType type_string () noexcept { return G_TYPE_STRING; }
GType type_fraction () noexcept { return TVX_TYPE_FRACTION; }
GType type_bitmask () noexcept { return TVX_TYPE_BITMASK; }
GType type_flagset () noexcept { return TVX_TYPE_FLAG_SET; }
GType type_structure () noexcept { return TVX_TYPE_STRUCTURE; }
GType type_datetime () noexcept { return G_TYPE_DATE_TIME; }

/* The names texts print, first; then the short forms also read. */
const TypeName type_names[] = {
  { "int", type_int },       { "uint", type_uint },         { "int64", type_int64 },
  { "uint64", type_uint64 }, { "double", type_double },     { "float", type_float },
  { "boolean", type_boolean }, { "string", type_string },   { "fraction", type_fraction },
  { "bitmask", type_bitmask }, { "flagset", type_flagset }, { "structure", type_structure },
  { "datetime", type_datetime },
  /* read only */
  { "i", type_int }, { "u", type_uint }, { "d", type_double }, { "f", type_float },
  { "b", type_boolean }, { "bool", type_boolean }, { "s", type_string }, { "str", type_string },
};
// Counts the leading entries whose names are printed. A new printable name has to go before the
// read-only ones and raise this number, or type_to_name will not find it.
constexpr size_t n_printed_type_names = 13;

} // namespace

extern "C" {

// Looks in three places: the built-in names, the registered short names, then the GType name. The
// first two give texts that tvx_value_type_from_name also reads. The result is not newly allocated
// and must not be freed.
const gchar *
tvx_value_type_to_name (GType type) noexcept
{
  g_return_val_if_fail (type != 0, nullptr);
  switch (type) {  // the common ones first, without a search
  case G_TYPE_INT:
    return "int";
  case G_TYPE_UINT:
    return "uint";
  case G_TYPE_INT64:
    return "int64";
  case G_TYPE_UINT64:
    return "uint64";
  case G_TYPE_DOUBLE:
    return "double";
  case G_TYPE_FLOAT:
    return "float";
  case G_TYPE_BOOLEAN:
    return "boolean";
  case G_TYPE_STRING:
    return "string";
  default:
    break;
  }
  // Starts at 8 because the first eight entries, int to string, were handled by the switch. The
  // rest have run-time type numbers, which cannot be case labels. Reordering the table means
  // checking this index too.
  for (size_t i = 8; i < n_printed_type_names; i++)
    if (type_names[i].type () == type)
      return type_names[i].name;
  if (const char *short_name = tvx::value_short_name_of (type))
    return short_name;
  return g_type_name (type);
}

GType
tvx_value_type_from_name (const gchar *name) noexcept
{
  g_return_val_if_fail (name != nullptr, 0);
  // Built-in names win over registered ones, so a module that registers the short name "s" would
  // not change what "s" means here.
  for (const auto &t : type_names)
    if (strcmp (t.name, name) == 0)
      return t.type ();
  if (GType t = tvx::value_type_from_short_name (name))
    return t;
  /* "TvxIntRange" and the like name types that exist once registered */
  static const bool registered = [] {
    // GLib finds a type by name only after it has been registered, and these types register when
    // their get_type function is first called. Without this step, "TvxIntRange" in a text read
    // early on would come back as unknown. The static makes it run once, also with several
    // threads.
    GType (*const types[]) () = { tvx_int_range_get_type, tvx_int64_range_get_type, tvx_double_range_get_type,
                                  tvx_fraction_range_get_type, tvx_value_list_get_type, tvx_value_array_get_type };
    for (auto get_type : types)
      g_type_ensure (get_type ());
    return true;
  }();
  (void) registered;
  // Gives 0 for a name that GLib does not know, which callers have to treat as a failure.
  return g_type_from_name (name);
}

} // extern "C"

/* ---- text of single values -------------------------------------------------------------- */

namespace {

// A fixed set of characters, so the result does not change with the locale and bytes above 0x7f do
// not count as space.
bool
is_space (char c) noexcept
{
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

/* Decimal or 0x hex with an optional sign, the whole text. */
bool
parse_integer (const char *text, gint64 min, guint64 max, guint64 *magnitude, bool *negative) noexcept
{
  const char *p = text;
  bool neg = false;
  if (*p == '+' || *p == '-') {
    neg = *p == '-';
    p++;
  }
  int base = 10;
  // Only the 0x prefix selects hex. A leading zero alone does not mean octal: "010" is read as
  // ten.
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    base = 16;
    p += 2;
  }
  // Rejects a text with nothing after the sign or prefix, such as "", "-" or "0x".
  if (!*p)
    return false;
  guint64 v = 0;
  // Reading into an unsigned type makes from_chars refuse a second sign, so "--5" fails. Overflow
  // past 64 bits is reported through ec, and the test for the closing NUL rejects trailing text as
  // in "12abc".
  auto [ptr, ec] = std::from_chars (p, p + strlen (p), v, base);
  if (ec != std::errc () || *ptr != '\0')
    return false;
  if (neg) {
    // Works out the size of min without negating it directly, which would overflow for G_MININT64.
    // For G_MININT, -(min + 1) is 2147483647 and adding 1 as unsigned gives 2147483648, so
    // "-2147483648" is accepted. With a min of 0, "-0" is the one negative text that passes.
    if (min >= 0 ? v != 0 : v > (guint64) (-(min + 1)) + 1)
      return false;
  } else if (v > max) {
    return false;
  }
  *magnitude = v;
  *negative = neg && v != 0;
  return true;
}

// The value is rebuilt with unsigned subtraction, so that G_MININT64, whose magnitude 2^63 has no
// positive gint64, comes out right. Hex is held to the same limits: "0xffffffff" does not fit a
// gint and is refused here.
bool
parse_signed (const char *text, gint64 min, gint64 max, gint64 *out) noexcept
{
  guint64 mag;
  bool neg;
  if (!parse_integer (text, min, (guint64) max, &mag, &neg))
    return false;
  *out = neg ? (gint64) (0 - mag) : (gint64) mag;
  return true;
}

bool
parse_unsigned (const char *text, guint64 max, guint64 *out) noexcept
{
  bool neg;
  return parse_integer (text, 0, max, out, &neg);
}

// from_chars ignores the locale, so the decimal separator is a point whatever the user's settings.
// It does not accept a leading plus, which is why that is skipped by hand. Numbers out of range,
// such as "1e400", and trailing text make it fail.
bool
parse_double (const char *text, double *out) noexcept
{
  const char *p = text[0] == '+' ? text + 1 : text;
  if (!*p || *p == '+')
    return false;
  auto [ptr, ec] = std::from_chars (p, p + strlen (p), *out);
  return ec == std::errc () && *ptr == '\0';
}

// Reads straight into a float. Going through double first would round twice and could end on a
// neighbouring float.
bool
parse_float (const char *text, float *out) noexcept
{
  const char *p = text[0] == '+' ? text + 1 : text;
  if (!*p || *p == '+')
    return false;
  auto [ptr, ec] = std::from_chars (p, p + strlen (p), *out);
  return ec == std::errc () && *ptr == '\0';
}

// Compares whole words without regard to ASCII case. Other numbers, such as "2", are not taken as
// true, and the output is written only on success.
bool
parse_boolean (const char *text, gboolean *out) noexcept
{
  static const char *const yes[] = { "true", "yes", "t", "1" };
  static const char *const no[] = { "false", "no", "f", "0" };
  for (const char *w : yes)
    if (g_ascii_strcasecmp (text, w) == 0) {
      *out = TRUE;
      return true;
    }
  for (const char *w : no)
    if (g_ascii_strcasecmp (text, w) == 0) {
      *out = FALSE;
      return true;
    }
  return false;
}

// A number without a slash gets the denominator 1. "4/-6" becomes -2/3, while "1/" and "/2" fail
// because one side is empty, and "1/0" is refused by reduce_fraction. Spaces around the slash are
// not accepted.
bool
parse_fraction (const char *text, gint *n, gint *d) noexcept
{
  const char *slash = strchr (text, '/');
  gint64 num, den = 1;
  if (slash) {
    std::string head (text, slash - text);
    if (!parse_signed (head.c_str (), G_MININT, G_MAXINT, &num) ||
        !parse_signed (slash + 1, G_MININT, G_MAXINT, &den))
      return false;
  } else if (!parse_signed (text, G_MININT, G_MAXINT, &num)) {
    return false;
  }
  return reduce_fraction (num, den, n, d);
}

GTypeClass *
class_of (GType type) noexcept
{
  /* classes of static enum and flags types stay alive once referenced; keep the ref */
  gpointer klass = g_type_class_peek (type);
  return static_cast<GTypeClass *> (klass ? klass : g_type_class_ref (type));
}

// Tries the nick, then the full name, then a number. Numbers are not checked against the enum's
// values, so what the serializer prints as a plain number for an unknown value can be read back.
bool
parse_enum (GType type, const char *text, gint *out) noexcept
{
  auto *klass = reinterpret_cast<GEnumClass *> (class_of (type));
  if (GEnumValue *ev = g_enum_get_value_by_nick (klass, text)) {
    *out = ev->value;
    return true;
  }
  if (GEnumValue *ev = g_enum_get_value_by_name (klass, text)) {
    *out = ev->value;
    return true;
  }
  gint64 v;
  if (parse_signed (text, G_MININT, G_MAXINT, &v)) {
    *out = (gint) v;
    return true;
  }
  guint64 u;
  // Covers texts between G_MAXINT and G_MAXUINT by keeping the bits: "0xffffffff" gives -1.
  if (parse_unsigned (text, G_MAXUINT, &u)) {  // 0x hex above G_MAXINT
    *out = (gint) (guint) u;
    return true;
  }
  return false;
}

// Splits at '+' or '|' and combines the parts; a part may be a nick, a full name or a number. The
// closing NUL is handled like a separator, so the last word takes the same path as the others.
// "a+0x10" gives the value of a with bit 0x10 added.
bool
parse_flags (GType type, const char *text, guint *out) noexcept
{
  auto *klass = reinterpret_cast<GFlagsClass *> (class_of (type));
  guint flags = 0;
  std::string word;
  for (const char *p = text;; p++) {
    if (*p != '\0' && *p != '+' && *p != '|') {
      word += *p;
      continue;
    }
    // Refuses an empty text and stray separators, as in "a+", "+a" or "a||b". A set without flags
    // is written as "0" or as the nick of a zero value.
    if (word.empty ())
      return false;
    if (GFlagsValue *fv = g_flags_get_value_by_nick (klass, word.c_str ()))
      flags |= fv->value;
    else if (GFlagsValue *fv2 = g_flags_get_value_by_name (klass, word.c_str ()))
      flags |= fv2->value;
    else {
      guint64 u;
      if (!parse_unsigned (word.c_str (), G_MAXUINT, &u))
        return false;
      flags |= (guint) u;
    }
    word.clear ();
    if (*p == '\0')
      break;
  }
  *out = flags;
  return true;
}

// Writes the form parse_flags reads. With a = 1, b = 2 and flags 0x13, a and b take their bits and
// 0x10 is left over, so the text is "a+b+0x10" and no bit is lost.
char *
flags_to_text (GType type, guint flags) noexcept
{
  auto *klass = reinterpret_cast<GFlagsClass *> (class_of (type));
  // The loop further down skips zero values, so an empty set needs its own case; without it the
  // text would be empty and could not be read back.
  if (flags == 0) {
    for (guint i = 0; i < klass->n_values; i++)
      if (klass->values[i].value == 0)
        return g_strdup (klass->values[i].value_nick);
    return g_strdup ("0");
  }
  tvx::StringPtr out (g_string_new (nullptr));
  guint rest = flags;
  /* greedy in the type's value order: each value whose bits are all still set takes them */
  for (guint i = 0; i < klass->n_values && rest; i++) {
    // The order of the values decides the text. With a = 1, ab = 3, b = 2 and flags 3, a takes bit
    // 1, ab no longer matches, and b takes the rest: "a+b". If ab came first, the text would be
    // "ab".
    guint v = klass->values[i].value;
    if (v != 0 && (rest & v) == v) {
      if (out->len)
        g_string_append_c (out.get (), '+');
      g_string_append (out.get (), klass->values[i].value_nick);
      rest &= ~v;
    }
  }
  if (rest) {
    if (out->len)
      g_string_append_c (out.get (), '+');
    g_string_append_printf (out.get (), "0x%x", rest);
  }
  return tvx::string_steal (std::move (out));
}

// Gives the shortest digits that read back as exactly the same number, independent of the locale.
// T matters: the float 0.1 prints as "0.1", while the same number widened to double would need
// many more digits. One byte of the buffer is held back for the NUL.
template <typename T>
char *
shortest (T v) noexcept
{
  char buf[64];
  auto [ptr, ec] = std::to_chars (buf, buf + sizeof (buf) - 1, v);
  if (ec != std::errc ())
    return g_strdup ("0");
  *ptr = '\0';
  return g_strdup (buf);
}

// Created once and kept for the life of the process; callers borrow it and must not unref it.
GTimeZone *
utc_zone () noexcept
{
  static GTimeZone *utc = g_time_zone_new_utc ();
  return utc;
}

} // namespace

namespace tvx {

// Writes a string bare where possible and in quotes otherwise; read_quoted undoes the quoted form.
// A null pointer becomes NULL without quotes.
void
append_string_text (GString *out, const char *s) noexcept
{
  if (!s) {
    g_string_append (out, "NULL");
    return;
  }
  // An empty string does not count as bare, so it is written as "" and remains visible in the
  // output.
  bool bare = *s != '\0';
  for (const char *p = s; *p && bare; p++)
    bare = is_bare_char (*p);
  if (bare) {
    g_string_append (out, s);
    return;
  }
  g_string_append_c (out, '"');
  // Goes through unsigned char so that bytes from 0x80 up are not seen as negative and escaped as
  // control characters. UTF-8 text therefore passes through unchanged.
  for (const unsigned char *p = reinterpret_cast<const unsigned char *> (s); *p; p++) {
    if (*p == '"' || *p == '\\') {
      g_string_append_c (out, '\\');
      g_string_append_c (out, (char) *p);
    } else if (*p < 0x20 || *p == 0x7f) {
      // Always three octal digits, since the reader expects exactly three. A newline followed by
      // the digit 5 becomes \0125, which reads back as \012 and then 5.
      g_string_append_printf (out, "\\%03o", *p);
    } else {
      g_string_append_c (out, (char) *p);
    }
  }
  g_string_append_c (out, '"');
}

// p must point at the opening quote. Returns the position after the closing quote, or null with
// error_at set: to the opening quote if the text ends too early, to the backslash for an escaped
// NUL. out may hold a partial text after a failure.
const char *
read_quoted (const char *p, std::string &out, const char **error_at) noexcept
{
  const char *open = p;
  out.clear ();
  p++;
  while (*p != '"') {
    if (*p == '\0') {
      *error_at = open;
      return nullptr;
    }
    if (*p != '\\') {
      out += *p++;
      continue;
    }
    const char *esc = p++;
    if (*p == '\0') {
      *error_at = open;
      return nullptr;
    }
    // The first digit stops at 3, which limits the value to one byte, \377 being 255. The tests
    // run left to right and stop at the closing NUL, so they do not read past the end of the text.
    // \012 gives 0 * 64 + 1 * 8 + 2 = 10.
    if (p[0] >= '0' && p[0] <= '3' && p[1] >= '0' && p[1] <= '7' && p[2] >= '0' && p[2] <= '7') {
      int c = (p[0] - '0') * 64 + (p[1] - '0') * 8 + (p[2] - '0');
      if (c == 0) {  // a NUL would silently cut the text short
        *error_at = esc;
        return nullptr;
      }
      out += (char) c;
      p += 3;
    } else {
      // Any other escaped character stands for itself, so \n is the letter n and not a newline.
      // Newlines are written in octal.
      out += *p++;
    }
  }
  return p + 1;
}

// Reads the unquoted text of a single value. dest must be an empty GValue. The branches that parse
// here initialise it after the text has been accepted, so a refusal leaves it empty and the caller
// has nothing to unset.
bool
value_deserialize_scalar (GType type, const char *text, GValue *dest) noexcept
{
  gint64 i;
  guint64 u;
  // The switch uses the fundamental type so that concrete enum and flags types reach their branch,
  // while the GValue is initialised with the exact type asked for.
  GType fundamental = G_TYPE_FUNDAMENTAL (type);
  switch (fundamental) {
  case G_TYPE_INT:
    if (!parse_signed (text, G_MININT, G_MAXINT, &i))
      return false;
    g_value_init (dest, type);
    g_value_set_int (dest, (gint) i);
    return true;
  case G_TYPE_UINT:
    if (!parse_unsigned (text, G_MAXUINT, &u))
      return false;
    g_value_init (dest, type);
    g_value_set_uint (dest, (guint) u);
    return true;
  case G_TYPE_LONG:
    if (!parse_signed (text, G_MINLONG, G_MAXLONG, &i))
      return false;
    g_value_init (dest, type);
    g_value_set_long (dest, (glong) i);
    return true;
  case G_TYPE_ULONG:
    if (!parse_unsigned (text, G_MAXULONG, &u))
      return false;
    g_value_init (dest, type);
    g_value_set_ulong (dest, (gulong) u);
    return true;
  case G_TYPE_INT64:
    if (!parse_signed (text, G_MININT64, G_MAXINT64, &i))
      return false;
    g_value_init (dest, type);
    g_value_set_int64 (dest, i);
    return true;
  case G_TYPE_UINT64:
    if (!parse_unsigned (text, G_MAXUINT64, &u))
      return false;
    g_value_init (dest, type);
    g_value_set_uint64 (dest, u);
    return true;
  case G_TYPE_CHAR:
    if (!parse_signed (text, G_MININT8, G_MAXINT8, &i))
      return false;
    g_value_init (dest, type);
    g_value_set_schar (dest, (gint8) i);
    return true;
  case G_TYPE_UCHAR:
    if (!parse_unsigned (text, G_MAXUINT8, &u))
      return false;
    g_value_init (dest, type);
    g_value_set_uchar (dest, (guchar) u);
    return true;
  case G_TYPE_DOUBLE: {
    double d;
    if (!parse_double (text, &d))
      return false;
    g_value_init (dest, type);
    g_value_set_double (dest, d);
    return true;
  }
  case G_TYPE_FLOAT: {
    float f;
    if (!parse_float (text, &f))
      return false;
    g_value_init (dest, type);
    g_value_set_float (dest, f);
    return true;
  }
  case G_TYPE_BOOLEAN: {
    gboolean b;
    if (!parse_boolean (text, &b))
      return false;
    g_value_init (dest, type);
    g_value_set_boolean (dest, b);
    return true;
  }
  // Takes any text as it is. Quotes and escapes have been resolved by the caller before this
  // point.
  case G_TYPE_STRING:
    g_value_init (dest, type);
    g_value_set_string (dest, text);
    return true;
  case G_TYPE_ENUM: {
    gint e;
    if (!parse_enum (type, text, &e))
      return false;
    g_value_init (dest, type);
    g_value_set_enum (dest, e);
    return true;
  }
  case G_TYPE_FLAGS: {
    guint f;
    if (!parse_flags (type, text, &f))
      return false;
    g_value_init (dest, type);
    g_value_set_flags (dest, f);
    return true;
  }
  default:
    break;
  }
  if (type == TVX_TYPE_FRACTION) {
    gint n, d;
    if (!parse_fraction (text, &n, &d))
      return false;
    g_value_init (dest, type);
    dest->data[0].v_int = n;
    dest->data[1].v_int = d;
    return true;
  }
  // Without the 0x prefix the digits are read as decimal, unlike in the flag set branch below. The
  // serializer writes the prefix.
  if (type == TVX_TYPE_BITMASK) {
    if (!parse_unsigned (text, G_MAXUINT64, &u))
      return false;
    g_value_init (dest, type);
    dest->data[0].v_uint64 = u;
    return true;
  }
  if (type == TVX_TYPE_FLAG_SET) {
    /* flags:mask in hex, 0x optional; a lone flags value means every bit matters */
    const char *colon = strchr (text, ':');
    std::string flags_text = colon ? std::string (text, colon - text) : std::string (text);
    std::string mask_text = colon ? std::string (colon + 1) : std::string ("0xffffffff");
    // Adds the missing 0x so that parse_unsigned reads the digits as hex: "10" means 16 here. An
    // empty side turns into a lone "0x" and is refused, so "4:" and ":4" fail. "7:3" is read as
    // flags 7 and mask 3, and the setter then stores flags 3.
    auto hex = [] (std::string &s, guint64 *out) {
      if (!(s.size () > 1 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')))
        s = "0x" + s;
      return parse_unsigned (s.c_str (), G_MAXUINT, out);
    };
    guint64 f, m;
    if (!hex (flags_text, &f) || !hex (mask_text, &m))
      return false;
    g_value_init (dest, type);
    tvx_value_set_flagset (dest, (guint) f, (guint) m);
    return true;
  }
  if (type == G_TYPE_DATE_TIME) {
    GDateTime *dt = g_date_time_new_from_iso8601 (text, utc_zone ());
    if (!dt) {
      /* a date alone means its midnight in UTC */
      std::string with_time = std::string (text) + "T00:00:00Z";
      if (strchr (text, 'T') == nullptr)
        dt = g_date_time_new_from_iso8601 (with_time.c_str (), utc_zone ());
    }
    if (!dt)
      return false;
    g_value_init (dest, type);
    // The value takes over the new date-time, so it must not be unreferenced here.
    g_value_take_boxed (dest, dt);
    return true;
  }
  if (type == TVX_TYPE_STRUCTURE)
    return structure_value_deserialize (dest, text);
  if (type == G_TYPE_GTYPE) {
    // Finds types that are already registered; a name whose type has not been used yet in this
    // process is refused.
    GType named = g_type_from_name (text);
    if (!named)
      return false;
    g_value_init (dest, type);
    g_value_set_gtype (dest, named);
    return true;
  }
  // Comes after the built-in types, so an entry in the table does not replace their parsing.
  if (const ValueTable *table = value_find (type)) {
    if (!table->deserialize)
      return false;
    // The registered function fills a temporary that already has its type. If it fails, whatever
    // it stored is released with the temporary, and dest stays empty.
    GValue tmp = G_VALUE_INIT;
    g_value_init (&tmp, type);
    if (!table->deserialize (&tmp, text)) {
      g_value_unset (&tmp);
      return false;
    }
    *dest = tmp;
    return true;
  }
  return false;
}

// Returns newly allocated text that the caller frees, or null if the value has no text form, for
// instance a null date or a registered type without a serialize function.
char *
value_serialize_scalar (const GValue *value) noexcept
{
  GType type = G_VALUE_TYPE (value);
  switch (G_TYPE_FUNDAMENTAL (type)) {
  case G_TYPE_INT:
    return g_strdup_printf ("%d", g_value_get_int (value));
  case G_TYPE_UINT:
    return g_strdup_printf ("%u", g_value_get_uint (value));
  case G_TYPE_LONG:
    return g_strdup_printf ("%ld", g_value_get_long (value));
  case G_TYPE_ULONG:
    return g_strdup_printf ("%lu", g_value_get_ulong (value));
  case G_TYPE_INT64:
    return g_strdup_printf ("%" G_GINT64_FORMAT, g_value_get_int64 (value));
  case G_TYPE_UINT64:
    return g_strdup_printf ("%" G_GUINT64_FORMAT, g_value_get_uint64 (value));
  case G_TYPE_CHAR:
    return g_strdup_printf ("%d", (int) g_value_get_schar (value));
  case G_TYPE_UCHAR:
    return g_strdup_printf ("%u", (unsigned) g_value_get_uchar (value));
  case G_TYPE_DOUBLE:
    return shortest (g_value_get_double (value));
  case G_TYPE_FLOAT:
    return shortest (g_value_get_float (value));
  case G_TYPE_BOOLEAN:
    return g_strdup (g_value_get_boolean (value) ? "true" : "false");
  case G_TYPE_STRING: {
    StringPtr out (g_string_new (nullptr));
    append_string_text (out.get (), g_value_get_string (value));
    return string_steal (std::move (out));
  }
  case G_TYPE_ENUM: {
    auto *klass = reinterpret_cast<GEnumClass *> (class_of (type));
    gint v = g_value_get_enum (value);
    // Writes the nick if the enum has this value and the plain number if not; parse_enum reads
    // both.
    if (GEnumValue *ev = g_enum_get_value (klass, v))
      return g_strdup (ev->value_nick);
    return g_strdup_printf ("%d", v);
  }
  case G_TYPE_FLAGS:
    return flags_to_text (type, g_value_get_flags (value));
  default:
    break;
  }
  if (type == TVX_TYPE_FRACTION)
    return g_strdup_printf ("%d/%d", value->data[0].v_int, value->data[1].v_int);
  if (type == TVX_TYPE_BITMASK)
    return g_strdup_printf ("0x%016" G_GINT64_MODIFIER "x", value->data[0].v_uint64);
  if (type == TVX_TYPE_FLAG_SET)
    return g_strdup_printf ("%08x:%08x", value->data[0].v_uint, value->data[1].v_uint);
  if (type == G_TYPE_DATE_TIME) {
    auto *dt = static_cast<GDateTime *> (g_value_get_boxed (value));
    if (!dt)
      return nullptr;
    /* 2026-12-22T16:24:48Z, 2026-12-22T16:24:48.500000+01:00: a four-digit year,
     * microseconds when not 0, Z for UTC, else the offset with its colon */
    CharPtr main = take_str (g_strdup_printf ("%04d-%02d-%02dT%02d:%02d:%02d", g_date_time_get_year (dt),
                                              g_date_time_get_month (dt), g_date_time_get_day_of_month (dt),
                                              g_date_time_get_hour (dt), g_date_time_get_minute (dt),
                                              g_date_time_get_second (dt)));
    if (int usec = g_date_time_get_microsecond (dt)) {
      CharPtr with_usec = take_str (g_strdup_printf ("%s.%06d", main.get (), usec));
      main = std::move (with_usec);
    }
    // Tests the offset and not the name of the zone, so a local time that happens to be at offset
    // 0 is also written with Z.
    if (g_date_time_get_utc_offset (dt) == 0)
      return g_strconcat (main.get (), "Z", nullptr);
    CharPtr zone = take_str (g_date_time_format (dt, "%:z"));
    return g_strconcat (main.get (), zone.get (), nullptr);
  }
  if (type == TVX_TYPE_STRUCTURE)
    return structure_value_serialize (value);
  // Asked before the object branch, so an object type with its own entry is written by its own
  // function and not as a name with an address.
  if (const ValueTable *table = value_find (type))
    return table->serialize ? table->serialize (value) : nullptr;
  if (type == G_TYPE_GTYPE)
    return g_strdup (g_type_name (g_value_get_gtype (value)));
  if (G_TYPE_FUNDAMENTAL (type) == G_TYPE_OBJECT) {
    /* not readable back, but says what the value holds */
    GObject *obj = static_cast<GObject *> (g_value_get_object (value));
    return obj ? g_strdup_printf ("<%s@%p>", G_OBJECT_TYPE_NAME (obj), (void *) obj) : nullptr;
  }
  return nullptr;
}

} // namespace tvx

extern "C" {

// Sends lists, arrays and ranges through the typed writer and the rest through the scalar one. The
// caller frees the result, which can be null when the scalar writer has no text for the type.
gchar *
tvx_value_serialize (const GValue *value) noexcept
{
  g_return_val_if_fail (G_IS_VALUE (value), nullptr);
  GType type = G_VALUE_TYPE (value);
  if (type == TVX_TYPE_LIST || type == TVX_TYPE_ARRAY || type == TVX_TYPE_INT_RANGE ||
      type == TVX_TYPE_INT64_RANGE || type == TVX_TYPE_DOUBLE_RANGE || type == TVX_TYPE_FRACTION_RANGE) {
    /* containers carry their element types: "(int){ 1, 2 }", "(int)[ 1, 10 ]" */
    tvx::StringPtr out (g_string_new (nullptr));
    tvx::value_append_typed (out.get (), value);
    return tvx::string_steal (std::move (out));
  }
  return tvx::value_serialize_scalar (value);
}

// The type already set in dest decides how src is read; a zero-filled dest lets the text decide.
// dest must therefore be either initialised or zeroed. On failure it keeps its previous value.
gboolean
tvx_value_deserialize (GValue *dest, const gchar *src) noexcept
{
  g_return_val_if_fail (dest != nullptr, FALSE);
  g_return_val_if_fail (src != nullptr, FALSE);
  GType type = G_VALUE_TYPE (dest);
  // Gives the parser the element type of a range, so that the bounds in "[ 1, 10 ]" are read as
  // the type that dest needs. It stays 0 for lists, arrays and an open type, which pass no such
  // hint.
  GType context = 0;
  if (type == TVX_TYPE_INT_RANGE)
    context = G_TYPE_INT;
  else if (type == TVX_TYPE_INT64_RANGE)
    context = G_TYPE_INT64;
  else if (type == TVX_TYPE_DOUBLE_RANGE)
    context = G_TYPE_DOUBLE;
  else if (type == TVX_TYPE_FRACTION_RANGE)
    context = TVX_TYPE_FRACTION;
  // Scalars skip the grammar on purpose: a plain string may contain brackets or commas that the
  // grammar would take as syntax.
  bool grammar = type == 0 || context != 0 || type == TVX_TYPE_LIST || type == TVX_TYPE_ARRAY;
  GValue result = G_VALUE_INIT;
  if (grammar) {
    const char *end = nullptr;
    if (!tvx::value_parse (src, context, &result, &end, nullptr))
      return FALSE;
    while (is_space (*end))
      end++;
    // The parser may stop early, so text left after the value is refused here. The type must match
    // exactly: a list text for an array is an error, and the parsed result has to be released.
    if (*end != '\0' || (type != 0 && G_VALUE_TYPE (&result) != type)) {
      g_value_unset (&result);
      return FALSE;
    }
  } else {
    std::string text;
    const char *p = src;
    // Leading spaces belong to a string and are kept, so a string counts as quoted only if the
    // quote is its very first character. For the other types spaces on both sides are dropped.
    if (type != G_TYPE_STRING)
      while (is_space (*p))
        p++;
    if (*p == '"') {
      const char *error_at;
      const char *after = tvx::read_quoted (p, text, &error_at);
      if (!after)
        return FALSE;
      while (is_space (*after))
        after++;
      // After the closing quote only spaces may follow; a text such as "a" b is refused as a
      // whole.
      if (*after != '\0')
        return FALSE;
    } else {
      /* a string given bare is taken as it is, spaces included */
      text = p;
      if (type != G_TYPE_STRING)
        while (!text.empty () && is_space (text.back ()))
          text.pop_back ();
    }
    if (!tvx::value_deserialize_scalar (type, text.c_str (), &result))
      return FALSE;
  }
  // The old content is released only now that the new value is complete. The result is then moved
  // into dest byte by byte, so the local one must not be unset afterwards.
  if (G_IS_VALUE (dest))
    g_value_unset (dest);
  *dest = result;
  return TRUE;
}

} // extern "C"
