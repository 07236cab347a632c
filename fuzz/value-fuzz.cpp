/* Single-value fuzzing: read the bytes as several types, print what was read, and run
 * compare, intersect, union, subtract and fixate on pairs of the results. */
#include <tvx/tvx-structure.h>
#include <tvx/tvx-value.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

GType
type_at (int i)
{
  switch (i) {
  case 0: return G_TYPE_INVALID;  // guessed from the text
  case 1: return G_TYPE_INT;
  case 2: return G_TYPE_UINT64;
  case 3: return G_TYPE_DOUBLE;
  case 4: return G_TYPE_STRING;
  case 5: return G_TYPE_BOOLEAN;
  case 6: return TVX_TYPE_FRACTION;
  case 7: return TVX_TYPE_INT_RANGE;
  case 8: return TVX_TYPE_FRACTION_RANGE;
  case 9: return TVX_TYPE_LIST;
  case 10: return TVX_TYPE_ARRAY;
  case 11: return TVX_TYPE_BITMASK;
  case 12: return TVX_TYPE_FLAG_SET;
  case 13: return G_TYPE_DATE_TIME;
  case 14: return TVX_TYPE_STRUCTURE;
  default: return G_TYPE_INVALID;
  }
}

void
check_pair (const GValue *a, const GValue *b)
{
  int c = tvx_value_compare (a, b);
  if (c < TVX_VALUE_LESS_THAN || c > TVX_VALUE_UNORDERED)
    abort ();
  GValue r = G_VALUE_INIT;
  /* NaN equals nothing, itself included, so no set holds it: the subset checks need values
   * equal to themselves */
  bool sane = tvx_value_compare (a, a) == TVX_VALUE_EQUAL && tvx_value_compare (b, b) == TVX_VALUE_EQUAL;
  bool can = tvx_value_intersect (nullptr, a, b);
  if (tvx_value_intersect (&r, a, b) != can)
    abort ();
  if (can) {
    /* the intersection lies in both */
    if (sane && (!tvx_value_is_subset (&r, a) || !tvx_value_is_subset (&r, b)))
      abort ();
    g_free (tvx_value_serialize (&r));
    g_value_unset (&r);
  }
  if (tvx_value_union (&r, a, b)) {
    /* the union holds both */
    if (sane && (!tvx_value_is_subset (a, &r) || !tvx_value_is_subset (b, &r)))
      abort ();
    g_free (tvx_value_serialize (&r));
    g_value_unset (&r);
  }
  if (tvx_value_subtract (&r, a, b))
    g_value_unset (&r);
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  /* first byte: how to split; the rest: one or two texts separated by a NUL */
  std::string all (reinterpret_cast<const char *> (data), size);
  std::string first = all.c_str ();
  std::string second = first.size () < all.size () ? std::string (all.c_str () + first.size () + 1) : first;
  std::vector<GValue> values;
  for (const std::string *text : { &first, &second }) {
    for (int i = 0; i < 15; i++) {
      GValue v = G_VALUE_INIT;
      if (type_at (i))
        g_value_init (&v, type_at (i));
      if (!tvx_value_deserialize (&v, text->c_str ())) {
        if (G_IS_VALUE (&v))
          g_value_unset (&v);
        continue;
      }
      char *s = tvx_value_serialize (&v);
      if (s && i == 0) {
        /* a guessed value's text reads back to an equal value */
        GValue back = G_VALUE_INIT;
        g_value_init (&back, G_VALUE_TYPE (&v));
        if (!tvx_value_deserialize (&back, s))
          abort ();
        if (tvx_value_compare (&v, &back) == TVX_VALUE_UNORDERED && tvx_value_compare (&v, &v) == TVX_VALUE_EQUAL)
          abort ();
        g_value_unset (&back);
      }
      g_free (s);
      GValue fixed = G_VALUE_INIT;
      if (tvx_value_fixate (&fixed, &v)) {
        if (!tvx_value_is_fixed (&fixed))
          abort ();
        g_value_unset (&fixed);
      }
      values.push_back (v);
    }
  }
  for (size_t i = 0; i < values.size (); i++)
    for (size_t j = 0; j < values.size (); j++)
      check_pair (&values[i], &values[j]);
  for (auto &v : values)
    g_value_unset (&v);
  return 0;
}
