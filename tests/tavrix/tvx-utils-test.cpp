/* Utilities: 64-bit scaling (overflow and rounding), double to fraction,
 * fraction arithmetic, sequence numbers and group ids, timestamps, dumps. */
#include <gtest/gtest.h>
#include <tvx/tvx.h>
#include <tvx/tvx-enum-types.h>
#include <tvx/tvx-utils.h>
#include <tvx/tvx-value.h>
#include <tvx/tvx-glue.hh>

#include <cmath>
#include <set>
#include <thread>
#include <vector>

namespace {

// One row of the scaling table: val * num / denom, then the result rounded down, to nearest and
// up. 10 * 2 / 3 is 6.67, so its row ends 6, 7, 7; 5 * 1 / 2 is exactly 2.5, and the 3 under
// nearest shows that a tie goes up.
struct ScaleCase {
  guint64 val, num, denom;
  guint64 down, nearest, up;
};

class Scale : public testing::TestWithParam<ScaleCase> {};

} // namespace

TEST_P (Scale, MatchesExactArithmetic)
{
  const auto &c = GetParam ();
  EXPECT_EQ (tvx_util_uint64_scale (c.val, c.num, c.denom), c.down);
  EXPECT_EQ (tvx_util_uint64_scale_round (c.val, c.num, c.denom), c.nearest);
  EXPECT_EQ (tvx_util_uint64_scale_ceil (c.val, c.num, c.denom), c.up);
  // The int variants take num and denom as gint, so only rows where both fit are run through them;
  // a larger value would change in the cast.
  if (c.num <= G_MAXINT && c.denom <= G_MAXINT) {
    EXPECT_EQ (tvx_util_uint64_scale_int (c.val, (gint) c.num, (gint) c.denom), c.down);
    EXPECT_EQ (tvx_util_uint64_scale_int_round (c.val, (gint) c.num, (gint) c.denom), c.nearest);
    EXPECT_EQ (tvx_util_uint64_scale_int_ceil (c.val, (gint) c.num, (gint) c.denom), c.up);
  }
}

// 1000 * 30000 / 1001 is 29970.03, so only the upward rounding reaches 29971. In the last row 2^40
// * 2^40 is 2^80, and all three roundings give G_MAXUINT64 instead of the low 64 bits.
INSTANTIATE_TEST_SUITE_P (
    Table, Scale,
    testing::Values (
        ScaleCase{ 0, 5, 7, 0, 0, 0 }, ScaleCase{ 10, 1, 3, 3, 3, 4 }, ScaleCase{ 10, 2, 3, 6, 7, 7 },
        ScaleCase{ 5, 1, 2, 2, 3, 3 }, ScaleCase{ 1000, 30000, 1001, 29970, 29970, 29971 },
        /* one second of 48 kHz samples in ns */
        ScaleCase{ 48000, 1000000000, 48000, 1000000000, 1000000000, 1000000000 },
        /* products beyond 64 bits, results that fit */
        ScaleCase{ G_MAXUINT64, G_MAXUINT64, G_MAXUINT64, G_MAXUINT64, G_MAXUINT64, G_MAXUINT64 },
        ScaleCase{ G_MAXUINT64, 1000000000, 1000000001, 18446744055262807559ull, 18446744055262807560ull,
                   18446744055262807560ull },
        ScaleCase{ 1ull << 63, 1ull << 62, 1ull << 63, 1ull << 62, 1ull << 62, 1ull << 62 },
        ScaleCase{ 12345678901234567ull, 987654321, 123456789, 98765432109876536ull, 98765432109876536ull,
                   98765432109876537ull },
        /* results beyond 64 bits saturate */
        ScaleCase{ G_MAXUINT64, 2, 1, G_MAXUINT64, G_MAXUINT64, G_MAXUINT64 },
        ScaleCase{ 1ull << 40, 1ull << 40, 1, G_MAXUINT64, G_MAXUINT64, G_MAXUINT64 }));

// Expected fractions are in lowest terms with the sign on the numerator, so -0.25 gives -1/4. The
// tiny 1e-12 becomes 0/1, 3e10 lies beyond gint and is held at G_MAXINT/1, and NaN gives 0/1.
TEST (Fraction, DoubleToFraction)
{
  struct {
    double src;
    gint n, d;
  } rows[] = {
    { 0.0, 0, 1 },         { 1.0, 1, 1 },         { 0.5, 1, 2 },     { -0.25, -1, 4 },
    { 29.97, 2997, 100 },  { 30000.0 / 1001.0, 30000, 1001 },        { 24000.0 / 1001.0, 24000, 1001 },
    { 1.0 / 3.0, 1, 3 },   { 0.125, 1, 8 },  { 2.5, 5, 2 },  { 25.0, 25, 1 },
    { 1e-12, 0, 1 },       { 3e10, G_MAXINT, 1 }, { -3e10, -G_MAXINT, 1 }, { NAN, 0, 1 },
  };
  for (auto &r : rows) {
    // -7 is in no row, so an output the call left unwritten fails the comparison.
    gint n = -7, d = -7;
    tvx_util_double_to_fraction (r.src, &n, &d);
    EXPECT_EQ (n, r.n) << r.src;
    EXPECT_EQ (d, r.d) << r.src;
  }
  /* what comes out converts back closely for arbitrary values */
  for (double v : { 3.14159265358979, 0.333333333, 0.0001234, 1234.5678, 2.0 / 7.0 }) {
    gint n, d;
    tvx_util_double_to_fraction (v, &n, &d);
    // The tolerance is relative: for 0.0001234 it is about 1.2e-13. It is scaled by v itself, so
    // the values in the list have to be positive. The cast makes the division a floating-point
    // one.
    EXPECT_NEAR ((double) n / d, v, 1e-9 * v) << v;
  }
}

// Results come back reduced and with a positive denominator, and a result that does not fit a gint
// is reported by FALSE. ASSERT_TRUE guards the calls whose outputs are read next, since n and d
// start uninitialized.
TEST (Fraction, Arithmetic)
{
  gint n, d;
  ASSERT_TRUE (tvx_util_fraction_multiply (2, 3, 9, 4, &n, &d));
  EXPECT_EQ (n, 3);
  EXPECT_EQ (d, 2);
  ASSERT_TRUE (tvx_util_fraction_multiply (1, -2, 1, 3, &n, &d));
  EXPECT_EQ (n, -1);
  EXPECT_EQ (d, 6);
  ASSERT_TRUE (tvx_util_fraction_multiply (0, 5, 7, 3, &n, &d));
  EXPECT_EQ (n, 0);
  EXPECT_EQ (d, 1);
  EXPECT_FALSE (tvx_util_fraction_multiply (G_MAXINT, 1, 3, 1, &n, &d)) << "too large for a gint";
  // Both raw products are 3 * G_MAXINT, too large for a gint, yet the reduced result is 1/1. The
  // range check therefore has to apply to the reduced fraction, not to the plain products.
  ASSERT_TRUE (tvx_util_fraction_multiply (G_MAXINT, 3, 3, G_MAXINT, &n, &d));
  EXPECT_EQ (n, 1);
  EXPECT_EQ (d, 1);
  ASSERT_TRUE (tvx_util_fraction_add (1, 6, 1, 3, &n, &d));
  EXPECT_EQ (n, 1);
  EXPECT_EQ (d, 2);
  ASSERT_TRUE (tvx_util_fraction_add (1, 2, -1, 2, &n, &d));
  EXPECT_EQ (n, 0);
  EXPECT_EQ (d, 1);
  EXPECT_FALSE (tvx_util_fraction_add (G_MAXINT, 1, G_MAXINT, 1, &n, &d));
  EXPECT_EQ (tvx_util_fraction_compare (1, 3, 2, 6), 0);
  EXPECT_EQ (tvx_util_fraction_compare (1, 3, 1, 2), -1);
  // -1/-2 counts as 1/2, so a negative denominator must not flip the order.
  EXPECT_EQ (tvx_util_fraction_compare (-1, -2, 1, 3), 1);
  EXPECT_EQ (tvx_util_fraction_compare (G_MAXINT, 1, G_MAXINT - 1, 1), 1);
  EXPECT_EQ (tvx_util_greatest_common_divisor (-12, 18), 6);
  EXPECT_EQ (tvx_util_greatest_common_divisor (0, 7), 7);
  EXPECT_EQ (tvx_util_greatest_common_divisor_int64 (G_GINT64_CONSTANT (1) << 40, 1 << 20), 1 << 20);
}

// Four threads draw 5000 numbers each; merged into a set they must still count 20000, since a
// number handed out twice would collapse into one entry.
TEST (Seqnum, NeverZeroAndUniqueAcrossThreads)
{
  std::vector<std::vector<guint32>> got (4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++)
    threads.emplace_back ([&got, t] () {
      // Each thread appends only to its own inner vector, and the outer one has its four elements
      // from the start, so the recording needs no lock.
      for (int i = 0; i < 5000; i++)
        got[t].push_back (tvx_util_seqnum_next ());
    });
  for (auto &th : threads)
    th.join ();
  std::set<guint32> all;
  for (auto &v : got)
    all.insert (v.begin (), v.end ());
  EXPECT_EQ (all.size (), 20000u);
  EXPECT_EQ (all.count (0), 0u);
  EXPECT_NE (tvx_util_group_id_next (), 0u);
  EXPECT_NE (tvx_util_group_id_next (), tvx_util_group_id_next ());
  EXPECT_LT (tvx_util_seqnum_compare (1, 2), 0);
  // Numerically 2 is smaller, but counting up from G_MAXUINT32 wraps and reaches it three steps
  // on, so it is the later number. A plain less-than would say the opposite.
  EXPECT_GT (tvx_util_seqnum_compare (2, G_MAXUINT32), 0) << "after wrap-around";
  EXPECT_EQ (tvx_util_seqnum_compare (7, 7), 0);
}

TEST (Timestamp, MonotonicNanoseconds)
{
  TvxClockTime a = tvx_util_get_timestamp ();
  // 2000 microseconds are 2 ms, the lower bound checked below. The upper bound of 10 s is loose so
  // that a busy machine does not fail the test.
  g_usleep (2000);
  TvxClockTime b = tvx_util_get_timestamp ();
  EXPECT_GE (b - a, 2 * TVX_MSECOND);
  EXPECT_LT (b - a, 10 * TVX_SECOND);
}

TEST (DumpMem, HexAndText)
{
  // The last hex escape ends at z, which is no hex digit. The 18 passed below leaves out the
  // terminating zero: 16 bytes fill the first row, two go to the second, and its hex column is
  // padded so that the text lines up.
  const guchar data[] = "Hello, tavrix!\x01\x02zz";
  tvx::CharPtr s = tvx::take_str (tvx_util_dump_mem_to_string (data, 18));
  EXPECT_STREQ (s.get (),
                "00000000: 48 65 6c 6c 6f 2c 20 74 61 76 72 69 78 21 01 02  Hello, tavrix!..\n"
                "00000010: 7a 7a                                            zz\n");
}

namespace {

/* An object with a property of each kind tvx_util_set_object_arg reads. */
struct ArgObj {
  // Must stay the first member: GObject treats the instance as a GObject, and the casts below rely
  // on both sharing one address.
  GObject parent;
  gint i;
  guint64 u64;
  gdouble d;
  gboolean b;
  gchar *s;
  gint format;
  guint seek_flags;
  TvxStructure *st;
};
struct ArgObjClass {
  GObjectClass parent_class;
};
G_DEFINE_TYPE (ArgObj, arg_obj, G_TYPE_OBJECT)

enum { PROP_0, PROP_I, PROP_U64, PROP_D, PROP_B, PROP_S, PROP_FORMAT, PROP_FLAGS, PROP_ST, PROP_RO };

void
arg_obj_set (GObject *o, guint id, const GValue *v, GParamSpec *)
{
  auto *self = reinterpret_cast<ArgObj *> (o);
  switch (id) {
  case PROP_I: self->i = g_value_get_int (v); break;
  case PROP_U64: self->u64 = g_value_get_uint64 (v); break;
  case PROP_D: self->d = g_value_get_double (v); break;
  case PROP_B: self->b = g_value_get_boolean (v); break;
  case PROP_S: g_free (self->s); self->s = g_value_dup_string (v); break;
  case PROP_FORMAT: self->format = g_value_get_enum (v); break;
  case PROP_FLAGS: self->seek_flags = g_value_get_flags (v); break;
  case PROP_ST:
    if (self->st)
      tvx_structure_free (self->st);
    // Takes a copy of its own, so the structure outlives the GValue. A null boxed value gives null
    // here, hence the test before freeing.
    self->st = static_cast<TvxStructure *> (g_value_dup_boxed (v));
    break;
  default: break;
  }
}

void
arg_obj_get (GObject *o, guint id, GValue *v, GParamSpec *)
{
  auto *self = reinterpret_cast<ArgObj *> (o);
  switch (id) {
  case PROP_I: g_value_set_int (v, self->i); break;
  case PROP_U64: g_value_set_uint64 (v, self->u64); break;
  case PROP_D: g_value_set_double (v, self->d); break;
  case PROP_B: g_value_set_boolean (v, self->b); break;
  case PROP_S: g_value_set_string (v, self->s); break;
  case PROP_FORMAT: g_value_set_enum (v, self->format); break;
  case PROP_FLAGS: g_value_set_flags (v, self->seek_flags); break;
  case PROP_ST: g_value_set_boxed (v, self->st); break;
  case PROP_RO: g_value_set_int (v, 1); break;
  default: break;
  }
}

void
arg_obj_finalize (GObject *o)
{
  auto *self = reinterpret_cast<ArgObj *> (o);
  g_free (self->s);
  if (self->st)
    tvx_structure_free (self->st);
  // Chaining up comes last, after the object's own members are released; leaving it out would skip
  // the base class teardown.
  G_OBJECT_CLASS (arg_obj_parent_class)->finalize (o);
}

void
arg_obj_class_init (ArgObjClass *klass)
{
  auto *oc = G_OBJECT_CLASS (klass);
  oc->set_property = arg_obj_set;
  oc->get_property = arg_obj_get;
  oc->finalize = arg_obj_finalize;
  auto rw = GParamFlags (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
  g_object_class_install_property (oc, PROP_I, g_param_spec_int ("i", "", "", -100, 100, 0, rw));
  g_object_class_install_property (oc, PROP_U64, g_param_spec_uint64 ("u64", "", "", 0, G_MAXUINT64, 0, rw));
  g_object_class_install_property (oc, PROP_D, g_param_spec_double ("d", "", "", -1e9, 1e9, 0, rw));
  g_object_class_install_property (oc, PROP_B, g_param_spec_boolean ("b", "", "", FALSE, rw));
  g_object_class_install_property (oc, PROP_S, g_param_spec_string ("s", "", "", nullptr, rw));
  g_object_class_install_property (
      oc, PROP_FORMAT, g_param_spec_enum ("format", "", "", TVX_TYPE_FORMAT, TVX_FORMAT_BYTES, rw));
  g_object_class_install_property (
      oc, PROP_FLAGS, g_param_spec_flags ("flags", "", "", TVX_TYPE_SEEK_FLAGS, 0, rw));
  g_object_class_install_property (oc, PROP_ST, g_param_spec_boxed ("st", "", "", TVX_TYPE_STRUCTURE, rw));
  // Readable only, so writing 2 is refused although it lies within 0 to 10.
  g_object_class_install_property (
      oc, PROP_RO, g_param_spec_int ("ro", "", "", 0, 10, 1, GParamFlags (G_PARAM_READABLE | G_PARAM_STATIC_STRINGS)));
}

// Nothing to do: GObject hands out zeroed instance memory, so s and st start null, as the setter
// and finalize expect.
void arg_obj_init (ArgObj *) {}

} // namespace

TEST (SetObjectArg, ReadsEveryPropertyKind)
{
  struct {
    const char *prop, *text;
    const char *read_back;  // serialized property value after the call; nullptr: refused
  } rows[] = {
    { "i", "42", "42" },
    { "i", " -7 ", "-7" },
    { "i", "0x10", "16" },
    { "i", "500", nullptr },
    { "i", "abc", nullptr },
    { "u64", "18446744073709551615", "18446744073709551615" },
    { "d", "0.5", "0.5" },
    { "b", "true", "true" },
    { "b", "no", "false" },
    { "b", "maybe", nullptr },
    { "s", "hello world", "\"hello world\"" },
    { "s", "\"quoted \\\"text\\\"\"", "\"quoted \\\"text\\\"\"" },
    { "format", "time", "time" },
    { "format", "TVX_FORMAT_BUFFERS", "buffers" },
    { "format", "nonsense", nullptr },
    { "format", "3", "time" },
    { "flags", "6", "accurate+key-unit" },
    { "flags", "flush+accurate", "flush+accurate" },
    { "flags", "key-unit", "key-unit" },
    { "st", "s, a=(int)1", "s, a=(int)1;" },
    { "nosuch", "1", nullptr },
    { "ro", "2", nullptr },
  };
  for (auto &r : rows) {
    tvx::RefPtr<GObject> obj (G_OBJECT (g_object_new (arg_obj_get_type (), nullptr)));
    gboolean set = tvx_util_set_object_arg (obj.get (), r.prop, r.text);
    EXPECT_EQ (set, r.read_back != nullptr) << r.prop << "=" << r.text;
    // The property nosuch has no GParamSpec, so refused rows must leave before the lookup, whose
    // result is dereferenced.
    if (!set || !r.read_back)
      continue;
    GParamSpec *pspec = g_object_class_find_property (G_OBJECT_GET_CLASS (obj.get ()), r.prop);
    tvx::Value v (pspec->value_type);
    g_object_get_property (obj.get (), r.prop, &v);
    // Reading back through the serializer checks the stored value, not the input spelling: 0x10
    // returns as 16, and format 3 as time.
    tvx::CharPtr text = tvx::take_str (tvx_value_serialize (&v));
    EXPECT_STREQ (text.get (), r.read_back) << r.prop << "=" << r.text;
  }
}
