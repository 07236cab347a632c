/* Utilities: 64-bit scaling through 128-bit intermediates, fractions by
 * continued fractions, sequence numbers, timestamps, memory dumps. Setting
 * properties from text lives in tvx-utils-object.cpp with the value module. */
#include "tvx-utils.h"
#include "tvx-glue.hh"

#include <atomic>
#include <cmath>
#include <ctime>

namespace {

using u128 = unsigned __int128;

// How the remainder of a division is treated; scale turns each choice into an offset added before
// it divides.
enum class Rounding { DOWN, NEAREST, UP };

// Multiplies at full width, adds the rounding offset, then divides once. For 7 * 3 / 4 the product
// is 21: DOWN gives 21 / 4 = 5, NEAREST (21 + 2) / 4 = 5 and UP (21 + 3) / 4 = 6. The callers have
// already ruled out a zero denom.
guint64
scale (guint64 val, guint64 num, guint64 denom, Rounding rounding) noexcept
{
  // The cast must come before the multiplication, or the product would wrap at 64 bits. Even the
  // largest product leaves room for the offset added below.
  u128 product = static_cast<u128> (val) * num;
  switch (rounding) {
  case Rounding::DOWN:
    break;
  case Rounding::NEAREST:
    product += denom / 2;
    break;
  case Rounding::UP:
    product += denom - 1;
    break;
  }
  u128 result = product / denom;
  return result > G_MAXUINT64 ? G_MAXUINT64 : static_cast<guint64> (result);
}

// Both counters start at 0 and are incremented before use, so the first number handed out is 1.
std::atomic<guint32> seqnum_counter{ 0 };
std::atomic<guint> group_id_counter{ 0 };

// Euclid's algorithm on magnitudes: 48 and -36 go through 12 and end at 12. With one zero the
// result is the other's magnitude, and two zeros give 0, which must not be used as a divisor.
gint64
gcd64 (gint64 a, gint64 b) noexcept
{
  /* unsigned magnitudes: |G_MININT64| does not fit a gint64 */
  guint64 x = a < 0 ? -static_cast<guint64> (a) : static_cast<guint64> (a);
  guint64 y = b < 0 ? -static_cast<guint64> (b) : static_cast<guint64> (b);
  while (y) {
    guint64 t = x % y;
    x = y;
    y = t;
  }
  // Only a divisor of 2^63 gets clamped, as for G_MININT64 and 0.
  return x > static_cast<guint64> (G_MAXINT64) ? G_MAXINT64 : static_cast<gint64> (x);
}

/* Reduces n/d (d != 0) to a gint fraction with a positive denominator. */
gboolean
store_fraction (gint64 n, gint64 d, gint *res_n, gint *res_d) noexcept
{
  // The sign moves to the numerator first: 6/-8 becomes -6/8 and then, divided by 2, -3/4.
  if (d < 0) {
    n = -n;
    d = -d;
  }
  if (n == 0) {
    *res_n = 0;
    *res_d = 1;
    return TRUE;
  }
  gint64 g = gcd64 (n, d);
  n /= g;
  d /= g;
  // The range check follows the reduction, so 100000/3 * 3/100000 passes as 1/1 although both
  // products are 300000. The lower bound is -G_MAXINT, so a stored numerator can be negated. On
  // FALSE the outputs keep their old contents.
  if (n > G_MAXINT || n < -G_MAXINT || d > G_MAXINT)
    return FALSE;
  *res_n = static_cast<gint> (n);
  *res_d = static_cast<gint> (d);
  return TRUE;
}

} // namespace

extern "C" {

guint64
tvx_util_uint64_scale (guint64 val, guint64 num, guint64 denom) noexcept
{
  // The failure value equals the saturated result, so a caller can't tell the two apart by the
  // number alone.
  g_return_val_if_fail (denom != 0, G_MAXUINT64);
  return scale (val, num, denom, Rounding::DOWN);
}

guint64
tvx_util_uint64_scale_round (guint64 val, guint64 num, guint64 denom) noexcept
{
  g_return_val_if_fail (denom != 0, G_MAXUINT64);
  return scale (val, num, denom, Rounding::NEAREST);
}

guint64
tvx_util_uint64_scale_ceil (guint64 val, guint64 num, guint64 denom) noexcept
{
  g_return_val_if_fail (denom != 0, G_MAXUINT64);
  return scale (val, num, denom, Rounding::UP);
}

guint64
tvx_util_uint64_scale_int (guint64 val, gint num, gint denom) noexcept
{
  // The signs are checked before scale takes its unsigned parameters; a negative num would turn
  // into a huge multiplier there.
  g_return_val_if_fail (denom > 0, G_MAXUINT64);
  g_return_val_if_fail (num >= 0, G_MAXUINT64);
  return scale (val, num, denom, Rounding::DOWN);
}

guint64
tvx_util_uint64_scale_int_round (guint64 val, gint num, gint denom) noexcept
{
  g_return_val_if_fail (denom > 0, G_MAXUINT64);
  g_return_val_if_fail (num >= 0, G_MAXUINT64);
  return scale (val, num, denom, Rounding::NEAREST);
}

guint64
tvx_util_uint64_scale_int_ceil (guint64 val, gint num, gint denom) noexcept
{
  g_return_val_if_fail (denom > 0, G_MAXUINT64);
  g_return_val_if_fail (num >= 0, G_MAXUINT64);
  return scale (val, num, denom, Rounding::UP);
}

/**
 * tvx_util_double_to_fraction:
 * @dest_n: (out) (optional)
 * @dest_d: (out) (optional)
 */
void
tvx_util_double_to_fraction (gdouble src, gint *dest_n, gint *dest_d) noexcept
{
  g_return_if_fail (dest_n != nullptr);
  g_return_if_fail (dest_d != nullptr);
  /* Continued fractions: stop after 30 terms, when the remainder is below 1e-10
   * (the next term would be huge) or the approximation is within 1e-20, or when
   * the next convergent no longer fits a gint. */
  const int max_terms = 30;
  const double min_remainder = 1.0e-10;
  const double max_error = 1.0e-20;
  if (std::isnan (src)) {
    *dest_n = 0;
    *dest_d = 1;
    return;
  }
  // The expansion runs on the magnitude and the sign is put back at the end, because floor rounds
  // a negative number away from zero.
  bool negative = src < 0;
  double v = std::fabs (src);
  // Infinity ends here too, before the loop could take its floor.
  if (v >= static_cast<double> (G_MAXINT)) {
    *dest_n = negative ? -G_MAXINT : G_MAXINT;
    *dest_d = 1;
    return;
  }
  // These seeds make the first step give floor(v)/1. For 0.5 the convergents are 0/1, then with
  // the term 2 (2*0 + 1)/(2*1 + 0) = 1/2.
  gint64 n1 = 1, d1 = 0;  // the last convergent
  gint64 n2 = 0, d2 = 1;  // the one before
  /* the remainders lose precision with each term: keep them in long double */
  long double f = v;
  for (int i = 0; i < max_terms; i++) {
    long double a_d = std::floor (f);
    if (a_d > static_cast<long double> (G_MAXINT))
      break;
    gint64 a = static_cast<gint64> (a_d);
    gint64 n = a * n1 + n2;
    gint64 d = a * d1 + d2;
    // Tested before the convergents are shifted, so n1/d1 still holds the last pair that fits. For
    // 29.97 the pairs start with 29/1, 30/1 and 989/33.
    if (n > G_MAXINT || d > G_MAXINT)
      break;
    n2 = n1;
    d2 = d1;
    n1 = n;
    d1 = d;
    f -= a_d;
    if (f < min_remainder || std::fabs (v - static_cast<double> (n) / static_cast<double> (d)) < max_error)
      break;
    // The break above has removed remainders near zero, so this doesn't divide by zero.
    f = 1.0L / f;
  }
  if (d1 == 0) {
    /* not even the integer part fitted */
    n1 = G_MAXINT;
    d1 = 1;
  }
  gint64 g = gcd64 (n1, d1);
  if (g > 1) {
    n1 /= g;
    d1 /= g;
  }
  if (n1 == 0)
    d1 = 1;
  *dest_n = static_cast<gint> (negative ? -n1 : n1);
  *dest_d = static_cast<gint> (d1);
}

/**
 * tvx_util_fraction_to_double:
 * @dest: (out) (optional)
 */
void
tvx_util_fraction_to_double (gint src_n, gint src_d, gdouble *dest) noexcept
{
  g_return_if_fail (dest != nullptr);
  g_return_if_fail (src_d != 0);
  *dest = static_cast<gdouble> (src_n) / static_cast<gdouble> (src_d);
}

gint
tvx_util_greatest_common_divisor (gint a, gint b) noexcept
{
  // Two gints can have a divisor of 2^31, as G_MININT and 0 do, hence the clamp.
  gint64 g = gcd64 (a, b);
  return g > G_MAXINT ? G_MAXINT : static_cast<gint> (g);
}

gint64
tvx_util_greatest_common_divisor_int64 (gint64 a, gint64 b) noexcept
{
  return gcd64 (a, b);
}

/**
 * tvx_util_fraction_multiply:
 * @res_n: (out) (optional)
 * @res_d: (out) (optional)
 */
gboolean
tvx_util_fraction_multiply (gint a_n, gint a_d, gint b_n, gint b_d, gint *res_n, gint *res_d) noexcept
{
  g_return_val_if_fail (res_n != nullptr, FALSE);
  g_return_val_if_fail (res_d != nullptr, FALSE);
  g_return_val_if_fail (a_d != 0, FALSE);
  g_return_val_if_fail (b_d != 0, FALSE);
  // Widening one factor first keeps each product within 2^62, so nothing is lost before
  // store_fraction reduces it.
  return store_fraction (static_cast<gint64> (a_n) * b_n, static_cast<gint64> (a_d) * b_d, res_n, res_d);
}

/**
 * tvx_util_fraction_add:
 * @res_n: (out) (optional)
 * @res_d: (out) (optional)
 */
gboolean
tvx_util_fraction_add (gint a_n, gint a_d, gint b_n, gint b_d, gint *res_n, gint *res_d) noexcept
{
  g_return_val_if_fail (res_n != nullptr, FALSE);
  g_return_val_if_fail (res_d != nullptr, FALSE);
  g_return_val_if_fail (a_d != 0, FALSE);
  g_return_val_if_fail (b_d != 0, FALSE);
  /* each product is below 2^62, so the sum fits a gint64 */
  gint64 n = static_cast<gint64> (a_n) * b_d + static_cast<gint64> (b_n) * a_d;
  return store_fraction (n, static_cast<gint64> (a_d) * b_d, res_n, res_d);
}

gint
tvx_util_fraction_compare (gint a_n, gint a_d, gint b_n, gint b_d) noexcept
{
  g_return_val_if_fail (a_d != 0 && b_d != 0, 0);
  /* a/b against c/d is a*d against c*b once both denominators are positive */
  gint64 an = a_d < 0 ? -static_cast<gint64> (a_n) : a_n;
  gint64 ad = a_d < 0 ? -static_cast<gint64> (a_d) : a_d;
  gint64 bn = b_d < 0 ? -static_cast<gint64> (b_n) : b_n;
  gint64 bd = b_d < 0 ? -static_cast<gint64> (b_d) : b_d;
  gint64 l = an * bd, r = bn * ad;
  return l < r ? -1 : (l > r ? 1 : 0);
}

guint32
tvx_util_seqnum_next (void) noexcept
{
  guint32 v;
  // The second pass happens only when the counter wraps to 0. Relaxed order is enough, because
  // only the uniqueness of the number matters and no other data is published with it.
  do
    v = seqnum_counter.fetch_add (1, std::memory_order_relaxed) + 1;
  while (G_UNLIKELY (v == 0));
  return v;
}

gint32
tvx_util_seqnum_compare (guint32 s1, guint32 s2) noexcept
{
  // The unsigned difference wraps and its sign gives the order: 1 against 4294967295 gives 2, so 1
  // counts as later. This holds while the two are less than 2^31 apart.
  return static_cast<gint32> (s1 - s2);
}

guint
tvx_util_group_id_next (void) noexcept
{
  guint v;
  do
    v = group_id_counter.fetch_add (1, std::memory_order_relaxed) + 1;
  while (G_UNLIKELY (v == 0));
  return v;
}

TvxClockTime
tvx_util_get_timestamp (void) noexcept
{
  struct timespec ts;
  clock_gettime (CLOCK_MONOTONIC, &ts);
  return static_cast<TvxClockTime> (ts.tv_sec) * TVX_SECOND + static_cast<TvxClockTime> (ts.tv_nsec);
}

/**
 * tvx_util_dump_mem_to_string:
 * @mem: (array length=size)
 */
gchar *
tvx_util_dump_mem_to_string (const guchar *mem, guint size) noexcept
{
  g_return_val_if_fail (mem != nullptr || size == 0, nullptr);
  GString *s = g_string_new (nullptr);
  for (guint off = 0; off < size; off += 16) {
    g_string_append_printf (s, "%08x: ", off);
    for (guint i = 0; i < 16; i++) {
      // A short last line is padded with blanks, three per missing byte, so that its text column
      // lines up with the lines above.
      if (off + i < size)
        g_string_append_printf (s, "%02x ", mem[off + i]);
      else
        g_string_append (s, "   ");
    }
    g_string_append_c (s, ' ');
    for (guint i = 0; i < 16 && off + i < size; i++) {
      guchar c = mem[off + i];
      g_string_append_c (s, g_ascii_isprint (c) ? static_cast<char> (c) : '.');
    }
    g_string_append_c (s, '\n');
  }
  return g_string_free (s, FALSE);
}

/**
 * tvx_util_dump_mem:
 * @mem: (array length=size)
 */
void
tvx_util_dump_mem (const guchar *mem, guint size) noexcept
{
  g_return_if_fail (mem != nullptr || size == 0);
  // The holder frees the string when the function returns.
  tvx::CharPtr s = tvx::take_str (tvx_util_dump_mem_to_string (mem, size));
  g_print ("%s", s.get ());
}

} // extern "C"
