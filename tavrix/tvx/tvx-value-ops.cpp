/* Value comparison and set operations: compare, intersect, union, subtract, subset,
 * is_fixed, fixate, between scalars, ranges (with steps), lists and arrays; other
 * modules' types go through the value-type table. */
#include "tvx-glue.hh"
#include "tvx-structure-private.hh"
#include "tvx-structure.h"
#include "tvx-value-private.hh"
#include "tvx-value.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// The shared three-way comparison behind every ordered type here. It uses only < and >, so
// operands that are neither come out equal. A NaN would land there, which is why the
// floating-point callers test for NaN first.
template <typename T>
int
order (T a, T b) noexcept
{
  return a < b ? TVX_VALUE_LESS_THAN : (a > b ? TVX_VALUE_GREATER_THAN : TVX_VALUE_EQUAL);
}

// Compares n1/d1 with n2/d2 by cross-multiplying in 64 bits, so nothing is rounded: 1/3 against
// 2/6 compares 6 with 6 and is equal. The sign of the answer holds only while both denominators
// are positive. Callers test the result against 0, so they rely on TVX_VALUE_EQUAL being 0,
// TVX_VALUE_LESS_THAN negative and TVX_VALUE_GREATER_THAN positive.
int
fraction_order (gint n1, gint d1, gint n2, gint d2) noexcept
{
  return order ((gint64) n1 * d2, (gint64) n2 * d1);
}

int
fraction_compare (const GValue *a, const GValue *b) noexcept
{
  return fraction_order (a->data[0].v_int, a->data[1].v_int, b->data[0].v_int, b->data[1].v_int);
}

/* Each element of a matches a distinct equal element of b (same sizes). */
bool
lists_equal (const GValue *a, const GValue *b) noexcept
{
  guint n = tvx_value_list_get_size (a);
  if (n != tvx_value_list_get_size (b))
    return false;
  // Marks the elements of b already paired off, so duplicates are counted: {1, 1, 2} does not
  // equal {1, 2, 2}, because the second 1 finds no unused partner. Order plays no part, so {1, 2}
  // equals {2, 1}. The search is quadratic in the list size.
  std::vector<bool> used (n, false);
  for (guint i = 0; i < n; i++) {
    const GValue *x = tvx_value_list_get_value (a, i);
    bool found = false;
    for (guint j = 0; j < n && !found; j++)
      if (!used[j] && tvx_value_compare (x, tvx_value_list_get_value (b, j)) == TVX_VALUE_EQUAL)
        used[j] = found = true;
    if (!found)
      return false;
  }
  return true;
}

// Unlike lists, arrays are positional: element i is compared with element i only, so the same
// elements in another order are not equal. Two empty arrays are equal.
bool
arrays_equal (const GValue *a, const GValue *b) noexcept
{
  guint n = tvx_value_array_get_size (a);
  if (n != tvx_value_array_get_size (b))
    return false;
  for (guint i = 0; i < n; i++)
    if (tvx_value_compare (tvx_value_array_get_value (a, i), tvx_value_array_get_value (b, i)) != TVX_VALUE_EQUAL)
      return false;
  return true;
}

// For types that have equality but no meaningful order. A difference is reported as unordered, so
// a caller cannot take it for "less" or "greater".
int
equal_or_unordered (bool equal) noexcept
{
  return equal ? TVX_VALUE_EQUAL : TVX_VALUE_UNORDERED;
}

/* Answer of builtin_compare for types it does not know. */
constexpr int no_builtin_compare = 100;

// Expects both values to have the same type, since only the type of a is looked at;
// tvx_value_compare and tvx_value_can_compare check this before calling. Plain GLib types are
// chosen by fundamental type, so that each registered enum or flags type reaches its case, while
// the module's own types are matched exactly further down.
int
builtin_compare (const GValue *a, const GValue *b) noexcept
{
  GType t = G_VALUE_TYPE (a);
  switch (G_TYPE_FUNDAMENTAL (t)) {
  case G_TYPE_INT:
    return order (g_value_get_int (a), g_value_get_int (b));
  case G_TYPE_UINT:
    return order (g_value_get_uint (a), g_value_get_uint (b));
  case G_TYPE_LONG:
    return order (g_value_get_long (a), g_value_get_long (b));
  case G_TYPE_ULONG:
    return order (g_value_get_ulong (a), g_value_get_ulong (b));
  case G_TYPE_INT64:
    return order (g_value_get_int64 (a), g_value_get_int64 (b));
  case G_TYPE_UINT64:
    return order (g_value_get_uint64 (a), g_value_get_uint64 (b));
  case G_TYPE_CHAR:
    return order (g_value_get_schar (a), g_value_get_schar (b));
  case G_TYPE_UCHAR:
    return order (g_value_get_uchar (a), g_value_get_uchar (b));
  case G_TYPE_DOUBLE: {
    double x = g_value_get_double (a), y = g_value_get_double (b);
    // NaN is unordered even against itself, so a NaN double never equals its own copy.
    // Intersecting or subtracting such values therefore finds no match.
    return std::isnan (x) || std::isnan (y) ? TVX_VALUE_UNORDERED : order (x, y);
  }
  case G_TYPE_FLOAT: {
    float x = g_value_get_float (a), y = g_value_get_float (b);
    return std::isnan (x) || std::isnan (y) ? TVX_VALUE_UNORDERED : order (x, y);
  }
  case G_TYPE_BOOLEAN:
    // Both sides are negated so that any two nonzero booleans count as equal, whatever their bits.
    return equal_or_unordered (!g_value_get_boolean (a) == !g_value_get_boolean (b));
  case G_TYPE_STRING: {
    const char *x = g_value_get_string (a), *y = g_value_get_string (b);
    // Two NULL strings are equal. NULL against a real string, even an empty one, is unordered, and
    // strcmp is never given a NULL.
    if (!x || !y)
      return equal_or_unordered (x == y);
    int c = strcmp (x, y);
    return c < 0 ? TVX_VALUE_LESS_THAN : (c > 0 ? TVX_VALUE_GREATER_THAN : TVX_VALUE_EQUAL);
  }
  case G_TYPE_ENUM:
    return order (g_value_get_enum (a), g_value_get_enum (b));
  case G_TYPE_FLAGS:
    return equal_or_unordered (g_value_get_flags (a) == g_value_get_flags (b));
  default:
    break;
  }
  if (t == TVX_TYPE_FRACTION)
    return fraction_compare (a, b);
  // Ranges are equal only when the bounds and, for integers, the step all agree. Overlapping or
  // nested ranges are unordered, not less or greater.
  if (t == TVX_TYPE_INT_RANGE)
    return equal_or_unordered (tvx_value_get_int_range_min (a) == tvx_value_get_int_range_min (b) &&
                               tvx_value_get_int_range_max (a) == tvx_value_get_int_range_max (b) &&
                               tvx_value_get_int_range_step (a) == tvx_value_get_int_range_step (b));
  if (t == TVX_TYPE_INT64_RANGE)
    return equal_or_unordered (tvx_value_get_int64_range_min (a) == tvx_value_get_int64_range_min (b) &&
                               tvx_value_get_int64_range_max (a) == tvx_value_get_int64_range_max (b) &&
                               tvx_value_get_int64_range_step (a) == tvx_value_get_int64_range_step (b));
  if (t == TVX_TYPE_DOUBLE_RANGE)
    return equal_or_unordered (tvx_value_get_double_range_min (a) == tvx_value_get_double_range_min (b) &&
                               tvx_value_get_double_range_max (a) == tvx_value_get_double_range_max (b));
  if (t == TVX_TYPE_FRACTION_RANGE)
    return equal_or_unordered (
        fraction_compare (tvx_value_get_fraction_range_min (a), tvx_value_get_fraction_range_min (b)) == 0 &&
        fraction_compare (tvx_value_get_fraction_range_max (a), tvx_value_get_fraction_range_max (b)) == 0);
  if (t == TVX_TYPE_LIST)
    return equal_or_unordered (lists_equal (a, b));
  if (t == TVX_TYPE_ARRAY)
    return equal_or_unordered (arrays_equal (a, b));
  if (t == TVX_TYPE_BITMASK)
    return equal_or_unordered (tvx_value_get_bitmask (a) == tvx_value_get_bitmask (b));
  if (t == TVX_TYPE_FLAG_SET)
    return equal_or_unordered (tvx_value_get_flagset_flags (a) == tvx_value_get_flagset_flags (b) &&
                               tvx_value_get_flagset_mask (a) == tvx_value_get_flagset_mask (b));
  if (t == G_TYPE_DATE_TIME) {
    auto *x = static_cast<GDateTime *> (g_value_get_boxed (a));
    auto *y = static_cast<GDateTime *> (g_value_get_boxed (b));
    if (!x || !y)
      return equal_or_unordered (x == y);
    int c = g_date_time_compare (x, y);
    return c < 0 ? TVX_VALUE_LESS_THAN : (c > 0 ? TVX_VALUE_GREATER_THAN : TVX_VALUE_EQUAL);
  }
  if (t == TVX_TYPE_STRUCTURE)
    return tvx::structure_value_compare (a, b);
  return no_builtin_compare;
}

/* ---- integer ranges, scalars as one-point ranges ----------------------------------------- */

struct IntSet {
  // Inclusive bounds and a step of at least 1, held in 64 bits for both the int and the int64
  // family. A single value is lo == hi with step 1, whatever grid it was taken from.
  gint64 lo, hi, step;
};

/* Reads an int, int range, int64 or int64 range; *wide says which family. */
bool
int_set_of (const GValue *v, IntSet *out, bool *wide) noexcept
{
  if (G_VALUE_HOLDS_INT (v)) {
    *out = { g_value_get_int (v), g_value_get_int (v), 1 };
    *wide = false;
  } else if (TVX_VALUE_HOLDS_INT_RANGE (v)) {
    *out = { tvx_value_get_int_range_min (v), tvx_value_get_int_range_max (v), tvx_value_get_int_range_step (v) };
    *wide = false;
  } else if (G_VALUE_HOLDS_INT64 (v)) {
    *out = { g_value_get_int64 (v), g_value_get_int64 (v), 1 };
    *wide = true;
  } else if (TVX_VALUE_HOLDS_INT64_RANGE (v)) {
    *out = { tvx_value_get_int64_range_min (v), tvx_value_get_int64_range_max (v),
             tvx_value_get_int64_range_step (v) };
    *wide = true;
  } else {
    return false;
  }
  return true;
}

// Writes a set back in its simplest form: a single value becomes a plain integer, so a range never
// stands for one number. The narrowing casts rely on the caller having kept the set within the
// family that wide names. A null dest means that only the yes or no answer is wanted.
void
int_set_emit (GValue *dest, const IntSet &s, bool wide) noexcept
{
  if (!dest)
    return;
  if (s.lo == s.hi) {
    g_value_init (dest, wide ? G_TYPE_INT64 : G_TYPE_INT);
    if (wide)
      g_value_set_int64 (dest, s.lo);
    else
      g_value_set_int (dest, (gint) s.lo);
  } else if (wide) {
    g_value_init (dest, TVX_TYPE_INT64_RANGE);
    tvx_value_set_int64_range_step (dest, s.lo, s.hi, s.step);
  } else {
    g_value_init (dest, TVX_TYPE_INT_RANGE);
    tvx_value_set_int_range_step (dest, (gint) s.lo, (gint) s.hi, (gint) s.step);
  }
}

using Wide = __int128;

// Division rounding down, for b > 0. C++ division truncates toward zero, so negative inexact
// quotients need a correction: -7 / 2 gives -3 with remainder -1, and this returns -4.
Wide
floor_div (Wide a, Wide b) noexcept
{
  Wide q = a / b;
  return (a % b != 0 && a < 0) ? q - 1 : q;
}

// The counterpart rounding up, also for b > 0: 7 / 2 gives 3 with a remainder and becomes 4, while
// -7 / 2 truncates to -3, which is already the ceiling.
Wide
ceil_div (Wide a, Wide b) noexcept
{
  Wide q = a / b;
  return (a % b != 0 && a > 0) ? q + 1 : q;
}

Wide
gcd_wide (Wide a, Wide b) noexcept
{
  while (b) {
    Wide t = a % b;
    a = b;
    b = t;
  }
  return a;
}

/* Values of a set are the multiples of step in [lo, hi] (bounds are multiples of it). */
bool
int_set_contains (const IntSet &s, Wide x) noexcept
{
  return x >= s.lo && x <= s.hi && x % s.step == 0;
}

/* The multiples of step in [lo, hi], if any. */
bool
int_set_make (Wide lo, Wide hi, Wide step, IntSet *out) noexcept
{
  // Pulls both bounds inward onto the grid: 3 to 10 with step 4 gives 4 to 8, while 5 to 7 gives
  // first 8 and last 4, so nothing. An input with lo > hi also ends with first > last, so callers
  // may pass empty spans unchecked. The arithmetic is 128-bit because the bounds may lie one past
  // the 64-bit limits.
  Wide first = ceil_div (lo, step) * step;
  Wide last = floor_div (hi, step) * step;
  if (first > last)
    return false;
  *out = { (gint64) first, (gint64) last, first == last ? 1 : (gint64) step };
  return true;
}

bool
int_sets_intersect (GValue *dest, const IntSet &a, const IntSet &b, bool wide) noexcept
{
  // The common values of two grids are the multiples of the least common multiple of their steps.
  // [4, 40] step 4 with [6, 60] step 6 has l = 12 and bounds 6 to 40, which gives [12, 36] step
  // 12. Dividing before multiplying keeps the product small. A point has step 1 and so takes on
  // the other set's step: 7 against step 2 finds no multiple and is empty.
  Wide l = (Wide) a.step / gcd_wide (a.step, b.step) * b.step;
  Wide lo = MAX (a.lo, b.lo), hi = MIN (a.hi, b.hi);
  IntSet r;
  if (l > G_MAXINT64 || !int_set_make (lo, hi, l, &r))
    return false;
  if (!wide && r.step > G_MAXINT)
    return false;  // cannot happen: a range holding two multiples of step spans more than step
  int_set_emit (dest, r, wide);
  return true;
}

// Returns true only when the union is exactly one range or value. On false dest is untouched, and
// tvx_value_union falls back to a list of both operands.
bool
int_sets_union (GValue *dest, const IntSet &a, const IntSet &b, bool wide) noexcept
{
  /* one contains the other */
  if (b.step % a.step == 0 && b.lo >= a.lo && b.hi <= a.hi && b.lo % a.step == 0) {
    int_set_emit (dest, a, wide);
    return true;
  }
  if (a.step % b.step == 0 && a.lo >= b.lo && a.hi <= b.hi && a.lo % b.step == 0) {
    int_set_emit (dest, b, wide);
    return true;
  }
  /* a point next to a range, or two ranges of one step that overlap or touch */
  gint64 step;
  // A point carries step 1 only as a placeholder, so it takes the step of the other operand. Two
  // real ranges must share their step, since otherwise the merged range would include values that
  // neither had.
  if (a.lo == a.hi)
    step = b.step;
  else if (b.lo == b.hi || a.step == b.step)
    step = a.step;
  else
    return false;
  if (a.lo % step != 0 || b.lo % step != 0)
    return false;
  // Neighbours on the grid count as touching: [0, 8] step 2 and 10 merge into [0, 10], because 10
  // is not above 8 + 2, while 12 leaves a gap at 10 and is refused. The sums are widened so that a
  // bound near the 64-bit limit cannot overflow.
  if ((Wide) b.lo > (Wide) a.hi + step || (Wide) a.lo > (Wide) b.hi + step)
    return false;
  IntSet r = { MIN (a.lo, b.lo), MAX (a.hi, b.hi), step };
  if (r.lo == r.hi)
    r.step = 1;
  int_set_emit (dest, r, wide);
  return true;
}

/* Collects result pieces; FALSE when nothing is left. */
class Pieces {
public:
  // Releases pieces that finish did not hand over, as when the caller passed no dest or returned
  // early.
  ~Pieces ()
  {
    for (auto &v : values_)
      g_value_unset (&v);
  }
  // Returns an unset slot that the caller must fill. The pointer is good only until the next add,
  // which may move the vector's storage.
  GValue *add () noexcept
  {
    values_.push_back (G_VALUE_INIT);
    return &values_.back ();
  }
  // Moves the pieces into dest: one piece becomes dest itself, several become a list. Without a
  // dest it only tells whether there are pieces, and they stay owned here.
  bool finish (GValue *dest) noexcept
  {
    if (values_.empty ())
      return false;
    if (!dest)
      return true;
    if (values_.size () == 1) {
      *dest = values_[0];
    } else {
      g_value_init (dest, TVX_TYPE_LIST);
      for (auto &v : values_)
        tvx_value_list_append_and_take_value (dest, &v);
    }
    // The contents now belong to dest, so the vector is emptied without unsetting them; otherwise
    // the destructor would release them a second time.
    values_.clear ();
    return true;
  }

private:
  std::vector<GValue> values_;
};

/* How many values of the minuend's grid in an overlap are listed one by one when the
 * subtrahend's step does not divide the minuend's; larger overlaps are kept whole. */
constexpr Wide max_listed_values = 64;

// Cuts the minuend into the part below the subtrahend, what survives inside the overlap, and the
// part above. [0, 12] step 2 minus [4, 8] step 4 gives [0, 2] from below, 6 from the overlap,
// since 4 and 8 are removed, and [10, 12] from above. The result is false when no piece remains.
bool
int_sets_subtract (GValue *dest, const IntSet &m, const IntSet &s, bool wide) noexcept
{
  Pieces pieces;
  IntSet piece;
  Wide lo = MAX (m.lo, s.lo), hi = MIN (m.hi, s.hi);
  auto emit = [&] (const IntSet &p) { int_set_emit (pieces.add (), p, wide); };
  // With no overlap the minuend stays whole. Past this point the subtrahend begins no later than
  // the minuend ends and ends no earlier than it begins, so the outer pieces below need no further
  // clamping to the minuend.
  if (lo > hi) {
    int_set_emit (pieces.add (), m, wide);
    return pieces.finish (dest);
  }
  // The bound is widened before 1 is taken away, because s.lo may be the smallest 64-bit integer;
  // the same goes for s.hi + 1 further down.
  if (int_set_make (m.lo, (Wide) s.lo - 1, m.step, &piece))
    emit (piece);
  /* when the subtrahend's step divides the minuend's, it holds every minuend value of the
   * overlap; otherwise some stay */
  if (m.step % s.step != 0) {
    IntSet overlap;
    if (int_set_make (lo, hi, m.step, &overlap)) {
      // The number of minuend values in the overlap: 4 to 8 with step 2 gives 4 / 2 + 1 = 3. When
      // it is above the limit the result still holds values of the subtrahend. The yes or no
      // answer stays right, because two neighbouring minuend values cannot both lie on a grid
      // whose step does not divide theirs, so something does remain.
      Wide count = ((Wide) overlap.hi - overlap.lo) / m.step + 1;
      if (count > max_listed_values) {
        emit (overlap);
      } else {
        for (Wide x = overlap.lo; x <= overlap.hi; x += m.step)
          if (!int_set_contains (s, x))
            emit (IntSet{ (gint64) x, (gint64) x, 1 });
      }
    }
  }
  if (int_set_make ((Wide) s.hi + 1, m.hi, m.step, &piece))
    emit (piece);
  return pieces.finish (dest);
}

/* ---- double and fraction intervals ------------------------------------------------------ */

struct Interval {
  double lo, hi;
};

// Reads a double as a one-point interval or a range as its bounds. NaN is refused, which makes
// numeric_op report no built-in function, so NaN never enters the interval comparisons.
bool
interval_of (const GValue *v, Interval *out) noexcept
{
  if (G_VALUE_HOLDS_DOUBLE (v))
    *out = { g_value_get_double (v), g_value_get_double (v) };
  else if (TVX_VALUE_HOLDS_DOUBLE_RANGE (v))
    *out = { tvx_value_get_double_range_min (v), tvx_value_get_double_range_max (v) };
  else
    return false;
  return !std::isnan (out->lo) && !std::isnan (out->hi);
}

void
interval_emit (GValue *dest, const Interval &i) noexcept
{
  if (!dest)
    return;
  if (i.lo == i.hi) {
    g_value_init (dest, G_TYPE_DOUBLE);
    g_value_set_double (dest, i.lo);
  } else {
    g_value_init (dest, TVX_TYPE_DOUBLE_RANGE);
    tvx_value_set_double_range (dest, i.lo, i.hi);
  }
}

struct Frac {
  gint n, d;
};

int
frac_cmp (Frac a, Frac b) noexcept
{
  return fraction_order (a.n, a.d, b.n, b.d);
}

// Closed on both ends, with lo and hi the same fraction for a single value. Comparisons go through
// frac_cmp, so 1/2 and 2/4 count as the same bound.
struct FracInterval {
  Frac lo, hi;
};

bool
frac_interval_of (const GValue *v, FracInterval *out) noexcept
{
  if (TVX_VALUE_HOLDS_FRACTION (v)) {
    Frac f = { tvx_value_get_fraction_numerator (v), tvx_value_get_fraction_denominator (v) };
    *out = { f, f };
  } else if (TVX_VALUE_HOLDS_FRACTION_RANGE (v)) {
    const GValue *lo = tvx_value_get_fraction_range_min (v), *hi = tvx_value_get_fraction_range_max (v);
    *out = { { tvx_value_get_fraction_numerator (lo), tvx_value_get_fraction_denominator (lo) },
             { tvx_value_get_fraction_numerator (hi), tvx_value_get_fraction_denominator (hi) } };
  } else {
    return false;
  }
  return true;
}

void
frac_interval_emit (GValue *dest, const FracInterval &i) noexcept
{
  if (!dest)
    return;
  if (frac_cmp (i.lo, i.hi) == 0) {
    g_value_init (dest, TVX_TYPE_FRACTION);
    tvx_value_set_fraction (dest, i.lo.n, i.lo.d);
  } else {
    g_value_init (dest, TVX_TYPE_FRACTION_RANGE);
    tvx_value_set_fraction_range_full (dest, i.lo.n, i.lo.d, i.hi.n, i.hi.d);
  }
}

/* One algorithm for doubles and fractions: closed intervals, points as degenerate ones.
 * A point cannot be cut out of a continuous range, so range minus point keeps the range. */
template <typename T, typename I, typename Cmp, typename Emit>
struct IntervalOps {
  // Only the sign of the result is used, so both the TVX_VALUE_ codes from frac_cmp and the plain
  // -1, 0 and 1 from double_cmp will do.
  Cmp cmp;
  Emit emit;
  bool intersect (GValue *dest, const I &a, const I &b) const noexcept
  {
    // The higher of the low ends and the lower of the high ends. Ranges that merely touch share
    // that point: [1, 2] and [2, 3] give the single value 2.
    I r = { cmp (a.lo, b.lo) >= 0 ? a.lo : b.lo, cmp (a.hi, b.hi) <= 0 ? a.hi : b.hi };
    if (cmp (r.lo, r.hi) > 0)
      return false;
    emit (dest, r);
    return true;
  }
  bool unite (GValue *dest, const I &a, const I &b) const noexcept
  {
    // Closed intervals merge when they overlap or share an end: [1, 2] and [2, 3] become [1, 3].
    // Any gap, as between 2 and 2.5, gives false, since one range would then cover values that
    // neither had.
    if (cmp (b.lo, a.hi) > 0 || cmp (a.lo, b.hi) > 0)
      return false;
    emit (dest, I{ cmp (a.lo, b.lo) <= 0 ? a.lo : b.lo, cmp (a.hi, b.hi) >= 0 ? a.hi : b.hi });
    return true;
  }
  bool subtract (GValue *dest, const I &m, const I &s) const noexcept
  {
    bool m_point = cmp (m.lo, m.hi) == 0;
    if (cmp (s.lo, m.hi) > 0 || cmp (m.lo, s.hi) > 0 || (!m_point && cmp (s.lo, s.hi) == 0)) {
      emit (dest, m);
      return true;
    }
    // The remainders keep the cut points, as there is no type for an open end: [0, 10] minus [3,
    // 5] gives [0, 3] and [5, 10]. A minuend that lies within the subtrahend, a point included,
    // yields no piece and so false.
    Pieces pieces;
    if (cmp (m.lo, s.lo) < 0)
      emit (pieces.add (), I{ m.lo, s.lo });
    if (cmp (s.hi, m.hi) < 0)
      emit (pieces.add (), I{ s.hi, m.hi });
    return pieces.finish (dest);
  }
};

int
double_cmp (double a, double b) noexcept
{
  return a < b ? -1 : (a > b ? 1 : 0);
}

auto double_ops = IntervalOps<double, Interval, decltype (&double_cmp), decltype (&interval_emit)>{
  double_cmp, interval_emit
};
auto frac_ops = IntervalOps<Frac, FracInterval, decltype (&frac_cmp), decltype (&frac_interval_emit)>{
  frac_cmp, frac_interval_emit
};

/* ---- the built-in set functions ----------------------------------------------------------- */

enum class Op { INTERSECT, UNION, SUBTRACT };

/* -1: no built-in function for these types; else the result. */
int
numeric_op (Op op, GValue *dest, const GValue *a, const GValue *b) noexcept
{
  IntSet ia, ib;
  bool wa, wb;
  if (int_set_of (a, &ia, &wa) && int_set_of (b, &ib, &wb)) {
    // The int and int64 families do not mix: an int 5 and an int64 5 have no built-in operation,
    // just as tvx_value_compare calls them unordered.
    if (wa != wb)
      return -1;
    switch (op) {
    case Op::INTERSECT:
      return int_sets_intersect (dest, ia, ib, wa);
    case Op::UNION:
      return int_sets_union (dest, ia, ib, wa);
    case Op::SUBTRACT:
      return int_sets_subtract (dest, ia, ib, wa);
    }
  }
  Interval da, db;
  if (interval_of (a, &da) && interval_of (b, &db)) {
    switch (op) {
    case Op::INTERSECT:
      return double_ops.intersect (dest, da, db);
    case Op::UNION:
      return double_ops.unite (dest, da, db);
    case Op::SUBTRACT:
      return double_ops.subtract (dest, da, db);
    }
  }
  FracInterval fa, fb;
  if (frac_interval_of (a, &fa) && frac_interval_of (b, &fb)) {
    switch (op) {
    case Op::INTERSECT:
      return frac_ops.intersect (dest, fa, fb);
    case Op::UNION:
      return frac_ops.unite (dest, fa, fb);
    case Op::SUBTRACT:
      return frac_ops.subtract (dest, fa, fb);
    }
  }
  return -1;
}

bool
is_numeric_range (const GValue *v) noexcept
{
  return TVX_VALUE_HOLDS_INT_RANGE (v) || TVX_VALUE_HOLDS_INT64_RANGE (v) || TVX_VALUE_HOLDS_DOUBLE_RANGE (v) ||
         TVX_VALUE_HOLDS_FRACTION_RANGE (v);
}

bool
copy_to (GValue *dest, const GValue *v) noexcept
{
  if (dest)
    tvx_value_init_and_copy (dest, v);
  return true;
}

bool value_intersect (GValue *dest, const GValue *a, const GValue *b) noexcept;
bool value_subtract (GValue *dest, const GValue *m, const GValue *s) noexcept;

/* Intersection with a list: every element's intersection, flattened. */
bool
list_intersect (GValue *dest, const GValue *list, const GValue *other) noexcept
{
  // Results follow the order of the list. When both operands are lists, value_intersect unpacks
  // the first one first, so {1, 2, 3} with {3, 1} gives {1, 3}. The order matters later, because
  // tvx_value_fixate takes the first usable element.
  Pieces pieces;
  guint n = tvx_value_list_get_size (list);
  for (guint i = 0; i < n; i++) {
    GValue r = G_VALUE_INIT;
    if (!value_intersect (&r, tvx_value_list_get_value (list, i), other))
      continue;
    // When only the answer is wanted, the first common element settles it.
    if (!dest)
      return (g_value_unset (&r), true);
    // An intersection may itself be a list when other is one. Its elements are copied out singly,
    // so the result does not gain a nested level from it.
    if (TVX_VALUE_HOLDS_LIST (&r)) {
      for (guint j = 0; j < tvx_value_list_get_size (&r); j++)
        tvx_value_init_and_copy (pieces.add (), tvx_value_list_get_value (&r, j));
      g_value_unset (&r);
    } else {
      *pieces.add () = r;
    }
  }
  return pieces.finish (dest);
}

// Intersects position by position. One pair without a common value, or a different size, makes the
// whole result empty, and the elements gathered so far are released with out. Two empty arrays
// intersect to an empty array.
bool
array_intersect (GValue *dest, const GValue *a, const GValue *b) noexcept
{
  guint n = tvx_value_array_get_size (a);
  if (n != tvx_value_array_get_size (b))
    return false;
  tvx::Value out (TVX_TYPE_ARRAY);
  for (guint i = 0; i < n; i++) {
    GValue r = G_VALUE_INIT;
    if (!value_intersect (dest ? &r : nullptr, tvx_value_array_get_value (a, i), tvx_value_array_get_value (b, i)))
      return false;
    if (dest)
      tvx_value_array_append_and_take_value (&out, &r);
  }
  if (dest) {
    *dest = *out.get ();
    // The array was handed to dest bit by bit, so the source is zeroed to keep its destructor from
    // releasing the same contents.
    memset (out.get (), 0, sizeof (GValue));
  }
  return true;
}

// Lists are unpacked first, so the rules below see no list at the top level of either operand. The
// number families and other built-in types come next, then functions registered for the type pair,
// and last plain equality, which serves types such as strings.
bool
value_intersect (GValue *dest, const GValue *a, const GValue *b) noexcept
{
  if (TVX_VALUE_HOLDS_LIST (a))
    return list_intersect (dest, a, b);
  if (TVX_VALUE_HOLDS_LIST (b))
    return list_intersect (dest, b, a);
  GType ta = G_VALUE_TYPE (a), tb = G_VALUE_TYPE (b);
  int r = numeric_op (Op::INTERSECT, dest, a, b);
  if (r >= 0)
    return r;
  if (ta == TVX_TYPE_ARRAY && tb == TVX_TYPE_ARRAY)
    return array_intersect (dest, a, b);
  if (ta == TVX_TYPE_BITMASK && tb == TVX_TYPE_BITMASK) {
    if (dest) {
      g_value_init (dest, TVX_TYPE_BITMASK);
      // Bitmasks intersect successfully even when no bit is shared, leaving a mask of 0.
      // Subtraction differs and reports an empty mask as nothing left.
      tvx_value_set_bitmask (dest, tvx_value_get_bitmask (a) & tvx_value_get_bitmask (b));
    }
    return true;
  }
  if (ta == TVX_TYPE_FLAG_SET && tb == TVX_TYPE_FLAG_SET) {
    guint fa = tvx_value_get_flagset_flags (a), ma = tvx_value_get_flagset_mask (a);
    guint fb = tvx_value_get_flagset_flags (b), mb = tvx_value_get_flagset_mask (b);
    // The mask names the bits a flag set cares about. Two sets conflict only where both care and
    // differ. Flags 001 with mask 011 and flags 100 with mask 110 agree on the one shared bit, so
    // the result is flags 101 with mask 111.
    if ((fa ^ fb) & ma & mb)
      return false;
    if (dest) {
      g_value_init (dest, TVX_TYPE_FLAG_SET);
      tvx_value_set_flagset (dest, (fa & ma) | (fb & mb), ma | mb);
    }
    return true;
  }
  if (ta == TVX_TYPE_STRUCTURE && tb == TVX_TYPE_STRUCTURE) {
    auto *sa = static_cast<const TvxStructure *> (g_value_get_boxed (a));
    auto *sb = static_cast<const TvxStructure *> (g_value_get_boxed (b));
    // A structure value may hold NULL, which intersects only with another NULL.
    if (!sa || !sb)
      return sa == sb && copy_to (dest, a);
    TvxStructure *s = tvx_structure_intersect (sa, sb);
    if (!s)
      return false;
    if (dest) {
      g_value_init (dest, TVX_TYPE_STRUCTURE);
      g_value_take_boxed (dest, s);
    } else {
      tvx_structure_free (s);
    }
    return true;
  }
  // Functions are registered for an ordered pair of types. Intersection is symmetric, so the
  // reverse pair is tried too, with the operands swapped to match what the function expects. The
  // first function found decides, even when it answers false.
  if (tvx::ValueSetFunc f = tvx::value_find_set_func (tvx::SetOp::INTERSECT, ta, tb))
    return f (dest, a, b);
  if (tvx::ValueSetFunc f = tvx::value_find_set_func (tvx::SetOp::INTERSECT, tb, ta))
    return f (dest, b, a);
  if (ta == tb && tvx_value_compare (a, b) == TVX_VALUE_EQUAL)
    return copy_to (dest, a);
  return false;
}

bool
value_subtract (GValue *dest, const GValue *m, const GValue *s) noexcept
{
  // Subtracts s from each element and keeps what is left of it. An empty minuend list has nothing
  // left and gives false. Without a dest, the first element with a remainder ends the search.
  if (TVX_VALUE_HOLDS_LIST (m)) {
    Pieces pieces;
    for (guint i = 0; i < tvx_value_list_get_size (m); i++) {
      GValue r = G_VALUE_INIT;
      if (value_subtract (&r, tvx_value_list_get_value (m, i), s)) {
        if (!dest)
          return (g_value_unset (&r), true);
        *pieces.add () = r;
      }
    }
    if (!dest)
      return false;
    tvx::Value flat;
    if (!pieces.finish (&flat))
      return false;
    if (TVX_VALUE_HOLDS_LIST (&flat)) {
      /* pieces of elements may be lists themselves: keep one level */
      g_value_init (dest, TVX_TYPE_LIST);
      // Cutting 5 out of {[0, 10], 20} leaves a list {[0, 4], [6, 10]} for the first element and
      // 20 for the second; this loop turns them into {[0, 4], [6, 10], 20}.
      for (guint i = 0; i < tvx_value_list_get_size (&flat); i++) {
        const GValue *item = tvx_value_list_get_value (&flat, i);
        if (TVX_VALUE_HOLDS_LIST (item))
          for (guint j = 0; j < tvx_value_list_get_size (item); j++)
            tvx_value_list_append_value (dest, tvx_value_list_get_value (item, j));
        else
          tvx_value_list_append_value (dest, item);
      }
    } else {
      *dest = *flat.get ();
      memset (flat.get (), 0, sizeof (GValue));
    }
    return true;
  }
  if (TVX_VALUE_HOLDS_LIST (s)) {
    // Takes the elements away one after another, each from what the previous one left: [0, 10]
    // minus {2, 5} goes through {[0, 1], [3, 10]} to {[0, 1], [3, 4], [6, 10]}. The remainder may
    // turn into a list midway, which the recursion handles above. An empty subtrahend list leaves
    // m as it is.
    tvx::Value rest;
    tvx_value_init_and_copy (&rest, m);
    for (guint i = 0; i < tvx_value_list_get_size (s); i++) {
      tvx::Value next;
      if (!value_subtract (&next, &rest, tvx_value_list_get_value (s, i)))
        return false;
      // The old remainder was still being read by the subtraction, so it is released only now,
      // before its storage is overwritten.
      rest.reset ();
      *rest.get () = *next.get ();
      memset (next.get (), 0, sizeof (GValue));
    }
    if (dest) {
      *dest = *rest.get ();
      memset (rest.get (), 0, sizeof (GValue));
    }
    return true;
  }
  GType tm = G_VALUE_TYPE (m), ts = G_VALUE_TYPE (s);
  int r = numeric_op (Op::SUBTRACT, dest, m, s);
  if (r >= 0)
    return r;
  if (tm == TVX_TYPE_BITMASK && ts == TVX_TYPE_BITMASK) {
    guint64 rest = tvx_value_get_bitmask (m) & ~tvx_value_get_bitmask (s);
    if (rest == 0)
      return false;
    if (dest) {
      g_value_init (dest, TVX_TYPE_BITMASK);
      tvx_value_set_bitmask (dest, rest);
    }
    return true;
  }
  // Only this order of types is looked up, because subtraction is not symmetric.
  if (tvx::ValueSetFunc f = tvx::value_find_set_func (tvx::SetOp::SUBTRACT, tm, ts))
    return f (dest, m, s);
  if (tm == ts && tvx_value_compare (m, s) == TVX_VALUE_EQUAL)
    return false;
  // A value that is not equal and has no rule of its own takes nothing away, so the minuend
  // survives whole; this also holds for unrelated types.
  return copy_to (dest, m);
}

// Answers from the types, apart from refusing NaN, without running the operation. The locals are
// scratch space: both operands are read into the same variable because only success and the
// integer family matter. For a union at least one operand must be a range, matching the rule in
// tvx_value_union that two plain numbers are not merged.
bool
has_dedicated_set_op (Op op, const GValue *a, const GValue *b) noexcept
{
  IntSet i;
  bool w1, w2;
  Interval d;
  FracInterval f;
  if (((int_set_of (a, &i, &w1) && int_set_of (b, &i, &w2) && w1 == w2) ||
       (interval_of (a, &d) && interval_of (b, &d)) || (frac_interval_of (a, &f) && frac_interval_of (b, &f))) &&
      (op != Op::UNION || is_numeric_range (a) || is_numeric_range (b)))
    return true;
  GType ta = G_VALUE_TYPE (a), tb = G_VALUE_TYPE (b);
  if (ta == TVX_TYPE_BITMASK && tb == TVX_TYPE_BITMASK)
    return true;
  if (op == Op::INTERSECT && ta == tb && (ta == TVX_TYPE_ARRAY || ta == TVX_TYPE_FLAG_SET || ta == TVX_TYPE_STRUCTURE))
    return true;
  tvx::SetOp sop = op == Op::INTERSECT ? tvx::SetOp::INTERSECT : op == Op::UNION ? tvx::SetOp::UNION : tvx::SetOp::SUBTRACT;
  return tvx::value_find_set_func (sop, ta, tb) || (op != Op::SUBTRACT && tvx::value_find_set_func (sop, tb, ta));
}

/* `dest` = the fixed form of `src` (a copy when already fixed); FALSE, with
 * `dest` untouched, when it has none (an empty set, or holds one). */
bool
fixate_or_copy (GValue *dest, const GValue *src) noexcept
{
  if (tvx_value_is_fixed (src)) {
    tvx_value_init_and_copy (dest, src);
    return true;
  }
  return tvx_value_fixate (dest, src);
}

} // namespace

extern "C" {

gboolean
tvx_value_can_compare (const GValue *value1, const GValue *value2) noexcept
{
  g_return_val_if_fail (G_IS_VALUE (value1), FALSE);
  g_return_val_if_fail (G_IS_VALUE (value2), FALSE);
  if (G_VALUE_TYPE (value1) != G_VALUE_TYPE (value2))
    return FALSE;
  // This runs the real comparison just to see whether the type is known, so for lists, arrays and
  // structures it costs as much as comparing them.
  if (builtin_compare (value1, value2) != no_builtin_compare)
    return TRUE;
  const tvx::ValueTable *table = tvx::value_find (G_VALUE_TYPE (value1));
  return table && table->compare;
}

// Values of different types are unordered without any conversion. The set operations use this
// function as their test for "the same value", so a type whose registered compare never reports
// equality would not intersect even with itself.
gint
tvx_value_compare (const GValue *value1, const GValue *value2) noexcept
{
  g_return_val_if_fail (G_IS_VALUE (value1), TVX_VALUE_LESS_THAN);
  g_return_val_if_fail (G_IS_VALUE (value2), TVX_VALUE_GREATER_THAN);
  if (G_VALUE_TYPE (value1) != G_VALUE_TYPE (value2))
    return TVX_VALUE_UNORDERED;
  int r = builtin_compare (value1, value2);
  if (r != no_builtin_compare)
    return r;
  if (const tvx::ValueTable *table = tvx::value_find (G_VALUE_TYPE (value1)))
    if (table->compare)
      return table->compare (value1, value2);
  /* no comparison: only the same content (pointer or bits) compares equal */
  return equal_or_unordered (memcmp (value1->data, value2->data, sizeof (value1->data)) == 0);
}

// Tells whether an intersection is possible for these types, not whether it is non-empty: two ints
// pass here though 1 and 2 have nothing in common.
gboolean
tvx_value_can_intersect (const GValue *value1, const GValue *value2) noexcept
{
  g_return_val_if_fail (G_IS_VALUE (value1), FALSE);
  g_return_val_if_fail (G_IS_VALUE (value2), FALSE);
  if (TVX_VALUE_HOLDS_LIST (value1) || TVX_VALUE_HOLDS_LIST (value2))
    return TRUE;
  return G_VALUE_TYPE (value1) == G_VALUE_TYPE (value2) || has_dedicated_set_op (Op::INTERSECT, value1, value2);
}

/**
 * tvx_value_intersect:
 * @dest: (out caller-allocates) (optional)
 */
gboolean
tvx_value_intersect (GValue *dest, const GValue *value1, const GValue *value2) noexcept
{
  // dest must be unset memory such as G_VALUE_INIT, since the result is initialised into it and an
  // old value would leak. NULL asks only whether the operands overlap.
  g_return_val_if_fail (dest == nullptr || !G_IS_VALUE (dest), FALSE);
  g_return_val_if_fail (G_IS_VALUE (value1), FALSE);
  g_return_val_if_fail (G_IS_VALUE (value2), FALSE);
  return value_intersect (dest, value1, value2);
}

gboolean
tvx_value_can_union (const GValue *value1, const GValue *value2) noexcept
{
  g_return_val_if_fail (G_IS_VALUE (value1), FALSE);
  g_return_val_if_fail (G_IS_VALUE (value2), FALSE);
  if (TVX_VALUE_HOLDS_LIST (value1) || TVX_VALUE_HOLDS_LIST (value2))
    return TRUE;
  return has_dedicated_set_op (Op::UNION, value1, value2);
}

/* A union always has a result: without a dedicated way to merge the values into one,
 * it is the list of both (duplicates dropped). */
/**
 * tvx_value_union:
 * @dest: (out caller-allocates)
 */
gboolean
tvx_value_union (GValue *dest, const GValue *value1, const GValue *value2) noexcept
{
  g_return_val_if_fail (dest != nullptr && !G_IS_VALUE (dest), FALSE);
  g_return_val_if_fail (G_IS_VALUE (value1), FALSE);
  g_return_val_if_fail (G_IS_VALUE (value2), FALSE);
  if (!TVX_VALUE_HOLDS_LIST (value1) && !TVX_VALUE_HOLDS_LIST (value2)) {
    if (G_VALUE_TYPE (value1) == G_VALUE_TYPE (value2) && tvx_value_compare (value1, value2) == TVX_VALUE_EQUAL)
      return copy_to (dest, value1);
    /* two numbers stay a list of both: only ranges grow */
    if ((is_numeric_range (value1) || is_numeric_range (value2)) && numeric_op (Op::UNION, dest, value1, value2) > 0)
      return TRUE;
    GType t1 = G_VALUE_TYPE (value1), t2 = G_VALUE_TYPE (value2);
    if (t1 == TVX_TYPE_BITMASK && t2 == TVX_TYPE_BITMASK) {
      g_value_init (dest, TVX_TYPE_BITMASK);
      tvx_value_set_bitmask (dest, tvx_value_get_bitmask (value1) | tvx_value_get_bitmask (value2));
      return TRUE;
    }
    // A registered function may decline with false, and then the next way is tried with the same
    // dest. This works only if such a function leaves dest unset when it declines.
    if (tvx::ValueSetFunc f = tvx::value_find_set_func (tvx::SetOp::UNION, t1, t2))
      if (f (dest, value1, value2))
        return TRUE;
    if (tvx::ValueSetFunc f = tvx::value_find_set_func (tvx::SetOp::UNION, t2, t1))
      if (f (dest, value2, value1))
        return TRUE;
  }
  tvx_value_list_merge (dest, value1, value2);
  return TRUE;
}

gboolean
tvx_value_can_subtract (const GValue *minuend, const GValue *subtrahend) noexcept
{
  g_return_val_if_fail (G_IS_VALUE (minuend), FALSE);
  g_return_val_if_fail (G_IS_VALUE (subtrahend), FALSE);
  if (TVX_VALUE_HOLDS_LIST (minuend) || TVX_VALUE_HOLDS_LIST (subtrahend))
    return TRUE;
  return G_VALUE_TYPE (minuend) == G_VALUE_TYPE (subtrahend) ||
         has_dedicated_set_op (Op::SUBTRACT, minuend, subtrahend);
}

/* FALSE when nothing is left (dest untouched); dest may be null to ask only that. */
/**
 * tvx_value_subtract:
 * @dest: (out caller-allocates) (optional)
 */
gboolean
tvx_value_subtract (GValue *dest, const GValue *minuend, const GValue *subtrahend) noexcept
{
  g_return_val_if_fail (dest == nullptr || !G_IS_VALUE (dest), FALSE);
  g_return_val_if_fail (G_IS_VALUE (minuend), FALSE);
  g_return_val_if_fail (G_IS_VALUE (subtrahend), FALSE);
  return value_subtract (dest, minuend, subtrahend);
}

// For most types this means that subtracting value2 leaves nothing. [2, 4] is a subset of {[1, 3],
// 4}, as the first element leaves 4 and the second removes it. Arrays, flag sets and structures
// are handled apart, because subtraction compares them only as wholes unless a function is
// registered. An empty list is a subset of anything.
gboolean
tvx_value_is_subset (const GValue *value1, const GValue *value2) noexcept
{
  g_return_val_if_fail (G_IS_VALUE (value1), FALSE);
  g_return_val_if_fail (G_IS_VALUE (value2), FALSE);
  if (TVX_VALUE_HOLDS_LIST (value1)) {
    for (guint i = 0; i < tvx_value_list_get_size (value1); i++)
      if (!tvx_value_is_subset (tvx_value_list_get_value (value1, i), value2))
        return FALSE;
    return TRUE;
  }
  GType t1 = G_VALUE_TYPE (value1), t2 = G_VALUE_TYPE (value2);
  if (t1 == TVX_TYPE_ARRAY && t2 == TVX_TYPE_ARRAY) {
    guint n = tvx_value_array_get_size (value1);
    if (n != tvx_value_array_get_size (value2))
      return FALSE;
    for (guint i = 0; i < n; i++)
      if (!tvx_value_is_subset (tvx_value_array_get_value (value1, i), tvx_value_array_get_value (value2, i)))
        return FALSE;
    return TRUE;
  }
  if (t1 == TVX_TYPE_FLAG_SET && t2 == TVX_TYPE_FLAG_SET) {
    /* value1 pins at least the bits value2 pins, to the same values */
    guint f1 = tvx_value_get_flagset_flags (value1), m1 = tvx_value_get_flagset_mask (value1);
    guint f2 = tvx_value_get_flagset_flags (value2), m2 = tvx_value_get_flagset_mask (value2);
    // The narrower set is the one that pins more bits: flags 01 with mask 11 is a subset of flags
    // 01 with mask 01, but not the other way round, since mask bit 10 would be missing.
    return (m2 & ~m1) == 0 && ((f1 ^ f2) & m2) == 0;
  }
  if (t1 == TVX_TYPE_STRUCTURE && t2 == TVX_TYPE_STRUCTURE) {
    auto *s1 = static_cast<const TvxStructure *> (g_value_get_boxed (value1));
    auto *s2 = static_cast<const TvxStructure *> (g_value_get_boxed (value2));
    if (!s1 || !s2)
      return s1 == s2;
    return tvx_structure_is_subset (s1, s2);
  }
  return !value_subtract (nullptr, value1, value2);
}

// A list is never fixed, even with a single element, and a range is not either. An array is fixed
// when its elements are, so an empty array is. Other types count as fixed by type alone; the
// fields of a structure are not looked into.
gboolean
tvx_value_is_fixed (const GValue *value) noexcept
{
  g_return_val_if_fail (G_IS_VALUE (value), FALSE);
  GType t = G_VALUE_TYPE (value);
  if (t == TVX_TYPE_LIST || is_numeric_range (value))
    return FALSE;
  if (t == TVX_TYPE_ARRAY) {
    for (guint i = 0; i < tvx_value_array_get_size (value); i++)
      if (!tvx_value_is_fixed (tvx_value_array_get_value (value, i)))
        return FALSE;
    return TRUE;
  }
  if (t == TVX_TYPE_FLAG_SET)
    return tvx_value_get_flagset_mask (value) == TVX_FLAG_SET_MASK_EXACT;
  return TRUE;
}

/**
 * tvx_value_fixate:
 * @dest: (out caller-allocates)
 *
 * Returns: TRUE when `dest` holds a fixed value made from the unfixed
 * `src`; FALSE when `src` is fixed already or has no fixed value (an empty
 * list, or a list or array of such), `dest` left unset.
 */
gboolean
tvx_value_fixate (GValue *dest, const GValue *src) noexcept
{
  g_return_val_if_fail (dest != nullptr && !G_IS_VALUE (dest), FALSE);
  g_return_val_if_fail (G_IS_VALUE (src), FALSE);
  if (tvx_value_is_fixed (src))
    return FALSE;
  GType t = G_VALUE_TYPE (src);
  if (t == TVX_TYPE_INT_RANGE) {
    g_value_init (dest, G_TYPE_INT);
    // Ranges fixate to their minimum, which for a stepped range lies on its grid.
    g_value_set_int (dest, tvx_value_get_int_range_min (src));
  } else if (t == TVX_TYPE_INT64_RANGE) {
    g_value_init (dest, G_TYPE_INT64);
    g_value_set_int64 (dest, tvx_value_get_int64_range_min (src));
  } else if (t == TVX_TYPE_DOUBLE_RANGE) {
    g_value_init (dest, G_TYPE_DOUBLE);
    g_value_set_double (dest, tvx_value_get_double_range_min (src));
  } else if (t == TVX_TYPE_FRACTION_RANGE) {
    tvx_value_init_and_copy (dest, tvx_value_get_fraction_range_min (src));
  } else if (t == TVX_TYPE_LIST) {
    /* the first element that has a fixed value: an empty set has none */
    for (guint i = 0; i < tvx_value_list_get_size (src); i++)
      if (fixate_or_copy (dest, tvx_value_list_get_value (src, i)))
        return TRUE;
    return FALSE;
  } else if (t == TVX_TYPE_ARRAY) {
    /* every element fixed, or there is no fixed array */
    GValue array = G_VALUE_INIT;
    g_value_init (&array, TVX_TYPE_ARRAY);
    for (guint i = 0; i < tvx_value_array_get_size (src); i++) {
      GValue fixed = G_VALUE_INIT;
      // Elements already fixed are copied, the rest fixated. If one has no fixed value, the partly
      // built array is released and dest has not been touched, so a surrounding list can try its
      // next element with the same dest.
      if (!fixate_or_copy (&fixed, tvx_value_array_get_value (src, i))) {
        g_value_unset (&array);
        return FALSE;
      }
      tvx_value_array_append_and_take_value (&array, &fixed);
    }
    *dest = array;
  } else if (t == TVX_TYPE_FLAG_SET) {
    /* bits nobody cares about become 0 */
    g_value_init (dest, TVX_TYPE_FLAG_SET);
    tvx_value_set_flagset (dest, tvx_value_get_flagset_flags (src), TVX_FLAG_SET_MASK_EXACT);
  } else {
    return FALSE;
  }
  return TRUE;
}

} // extern "C"
