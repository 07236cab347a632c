/* Values: compare, intersect, union, subtract, subset, is_fixed and fixate over scalars,
 * ranges with steps, fraction ranges, lists and arrays; single-value texts; the
 * value-type table other modules register into. */
#include <gtest/gtest.h>
#include <tvx/tvx-glue.hh>
#include <tvx/tvx-structure.h>
#include <tvx/tvx-value.h>

#include "../../tavrix/tvx/tvx-value-private.hh"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

/* A value from its typed text: "(int)5", "(int)[ 1, 10 ]", "{ 1, (string)a }". */
void
parse (GValue *v, const char *text)
{
  // A fatal assertion needs a void function and leaves only parse, not the calling test. With an
  // unset v the type comes from the text; the tests below pass fresh values.
  ASSERT_TRUE (tvx_value_deserialize (v, text)) << text;
}

/* The typed text of a value, as structures print it. */
std::string
typed (const GValue *v)
{
  // The buffer is freed on return; returning body builds the std::string copy before that happens.
  g_autofree char *body = tvx_value_serialize (v);
  GType t = G_VALUE_TYPE (v);
  // The serialized form of these types already names the type of its contents, for example "(int)[
  // 1, 3 ]", so a prefix would double it. A plain int 5 gives only "5" and becomes "(int)5" below.
  if (t == TVX_TYPE_LIST || t == TVX_TYPE_ARRAY || t == TVX_TYPE_INT_RANGE || t == TVX_TYPE_INT64_RANGE ||
      t == TVX_TYPE_DOUBLE_RANGE || t == TVX_TYPE_FRACTION_RANGE)
    return body;
  return std::string ("(") + tvx_value_type_to_name (t) + ")" + (body ? body : "NULL");
}

struct CompareCase {
  const char *a, *b;
  // One of the TVX_VALUE_ constants, for a compared with b; the test derives the answer for b
  // compared with a.
  int result;
};

class ValueCompare : public testing::TestWithParam<CompareCase> {};

TEST_P (ValueCompare, Orders)
{
  tvx::Value a, b;
  parse (&a, GetParam ().a);
  parse (&b, GetParam ().b);
  EXPECT_EQ (tvx_value_compare (&a, &b), GetParam ().result) << GetParam ().a << " vs " << GetParam ().b;
  // Swapping the operands turns less into greater and back, while equal and unordered stay. For 1
  // and 2 the table says less, so 2 against 1 must say greater.
  int mirrored = GetParam ().result == TVX_VALUE_LESS_THAN      ? TVX_VALUE_GREATER_THAN
                 : GetParam ().result == TVX_VALUE_GREATER_THAN ? TVX_VALUE_LESS_THAN
                                                                : GetParam ().result;
  EXPECT_EQ (tvx_value_compare (&b, &a), mirrored);
}

// The large fractions have cross products n*n - 1 and n*n with n = 2147483646, a difference of 1
// that a double would lose. "{ 1, 1, 2 }" and "{ 1, 2, 2 }" have the same members but in different
// numbers, so lists compare with their counts. 01:00 at +02:00 is 23:00 UTC the day before, which
// makes the first datetime the later one. Unequal booleans, flagsets and ranges are unordered, not
// less or greater.
INSTANTIATE_TEST_SUITE_P (
    Table, ValueCompare,
    testing::Values (CompareCase{ "(int)1", "(int)2", TVX_VALUE_LESS_THAN },
                     CompareCase{ "(int)2", "(int)2", TVX_VALUE_EQUAL },
                     CompareCase{ "(int)1", "(double)1", TVX_VALUE_UNORDERED },
                     CompareCase{ "(uint64)18446744073709551615", "(uint64)1", TVX_VALUE_GREATER_THAN },
                     CompareCase{ "(double)0.5", "(double)0.25", TVX_VALUE_GREATER_THAN },
                     CompareCase{ "(double)nan", "(double)nan", TVX_VALUE_UNORDERED },
                     CompareCase{ "(string)abc", "(string)abd", TVX_VALUE_LESS_THAN },
                     CompareCase{ "(boolean)true", "(boolean)false", TVX_VALUE_UNORDERED },
                     CompareCase{ "(fraction)1/3", "(fraction)2/6", TVX_VALUE_EQUAL },
                     CompareCase{ "(fraction)-1/2", "(fraction)1/3", TVX_VALUE_LESS_THAN },
                     CompareCase{ "(fraction)2147483647/2147483646", "(fraction)2147483646/2147483645",
                                  TVX_VALUE_LESS_THAN },
                     CompareCase{ "(int)[ 1, 10 ]", "(int)[ 1, 10 ]", TVX_VALUE_EQUAL },
                     CompareCase{ "(int)[ 0, 10, 2 ]", "(int)[ 0, 10 ]", TVX_VALUE_UNORDERED },
                     CompareCase{ "(fraction)[ 1/2, 2/1 ]", "(fraction)[ 2/4, 4/2 ]", TVX_VALUE_EQUAL },
                     CompareCase{ "{ 1, 2, 3 }", "{ 3, 1, 2 }", TVX_VALUE_EQUAL },
                     CompareCase{ "{ 1, 1, 2 }", "{ 1, 2, 2 }", TVX_VALUE_UNORDERED },
                     CompareCase{ "< 1, 2 >", "< 2, 1 >", TVX_VALUE_UNORDERED },
                     CompareCase{ "< 1, 2 >", "< 1, 2 >", TVX_VALUE_EQUAL },
                     CompareCase{ "(datetime)2026-01-01T00:00:00Z", "(datetime)2026-01-01T01:00:00+02:00",
                                  TVX_VALUE_GREATER_THAN },
                     CompareCase{ "(bitmask)0x3", "(bitmask)0x3", TVX_VALUE_EQUAL },
                     CompareCase{ "(flagset)1:3", "(flagset)1:7", TVX_VALUE_UNORDERED },
                     CompareCase{ "(structure)\"a, x=(int)1;\"", "(structure)\"a, x=(int)1;\"", TVX_VALUE_EQUAL }));

/* result == nullptr: the operation has no result (empty set). */
struct SetCase {
  // Texts for parse. The result is parsed too and compared as a value, so its spelling and list
  // order need not match the output. ValueUnion parses result without a null check, so its rows
  // must have one.
  const char *a, *b, *result;
};

class ValueIntersect : public testing::TestWithParam<SetCase> {};

// Intersection must not depend on operand order, so each row runs twice with the sides exchanged.
TEST_P (ValueIntersect, BothOrders)
{
  tvx::Value a, b;
  parse (&a, GetParam ().a);
  parse (&b, GetParam ().b);
  for (int swap = 0; swap < 2; swap++) {
    const GValue *x = swap ? &b : &a, *y = swap ? &a : &b;
    // Tested in one direction only: a row with an empty intersection makes no claim about
    // can_intersect, which is asked about the pair and not about a result.
    if (GetParam ().result) {
      EXPECT_TRUE (tvx_value_can_intersect (x, y));
    }
    tvx::Value r;
    bool has = tvx_value_intersect (&r, x, y);
    // A null destination asks only whether there is a result, and the answer must agree with the
    // call that stores one.
    EXPECT_EQ (tvx_value_intersect (nullptr, x, y), has);
    if (!GetParam ().result) {
      EXPECT_FALSE (has) << typed (x) << " & " << typed (y) << " gave " << (has ? typed (&r) : "");
      // Not a return, so the swapped order is still checked.
      continue;
    }
    ASSERT_TRUE (has) << typed (x) << " & " << typed (y);
    tvx::Value expected;
    parse (&expected, GetParam ().result);
    /* list results keep the order of the list side; compare as sets */
    EXPECT_EQ (tvx_value_compare (&r, &expected), TVX_VALUE_EQUAL)
        << typed (x) << " & " << typed (y) << " = " << typed (&r);
  }
}

// Stepped ranges meet on the common multiple of their steps: 4 and 6 give 12, hence "[ 0, 96, 12
// ]". Steps 2 and 3 give 6, and between 2 and 9 only 6 itself is left, so the result is a plain
// int instead of a range. A flagset is value:mask: 1:3 and 4:4 fix different bits and join to 5:7,
// while 1:3 and 0:1 disagree on bit 0 and have no result. 61/2 is 30.5, just above 30/1.
INSTANTIATE_TEST_SUITE_P (
    Table, ValueIntersect,
    testing::Values (
        SetCase{ "(int)5", "(int)5", "(int)5" }, SetCase{ "(int)5", "(int)6", nullptr },
        SetCase{ "(int)5", "(double)5", nullptr }, SetCase{ "(string)a", "(string)a", "(string)a" },
        SetCase{ "(int)5", "(int)[ 1, 10 ]", "(int)5" }, SetCase{ "(int)11", "(int)[ 1, 10 ]", nullptr },
        SetCase{ "(int)5", "(int)[ 0, 10, 2 ]", nullptr }, SetCase{ "(int)6", "(int)[ 0, 10, 2 ]", "(int)6" },
        SetCase{ "(int)[ 1, 10 ]", "(int)[ 5, 20 ]", "(int)[ 5, 10 ]" },
        SetCase{ "(int)[ 1, 10 ]", "(int)[ 10, 20 ]", "(int)10" },
        SetCase{ "(int)[ 1, 10 ]", "(int)[ 11, 20 ]", nullptr },
        SetCase{ "(int)[ 0, 100, 4 ]", "(int)[ 0, 96, 6 ]", "(int)[ 0, 96, 12 ]" },
        SetCase{ "(int)[ 2, 10, 2 ]", "(int)[ -9, 9, 3 ]", "(int)6" },
        SetCase{ "(int)[ -20, -2, 2 ]", "(int)[ -9, 9, 3 ]", "(int)-6" },
        SetCase{ "(int64)[ 0, 10000000000 ]", "(int64)20", "(int64)20" },
        SetCase{ "(int64)[ 0, 10000000000 ]", "(int)20", nullptr },
        SetCase{ "(double)[ 0, 1 ]", "(double)0.5", "(double)0.5" },
        SetCase{ "(double)[ 0, 1 ]", "(double)[ 0.5, 2 ]", "(double)[ 0.5, 1 ]" },
        SetCase{ "(double)[ 0, 1 ]", "(double)[ 1, 2 ]", "(double)1" },
        SetCase{ "(double)[ 0, 1 ]", "(double)2", nullptr },
        SetCase{ "(fraction)[ 0/1, 60/1 ]", "(fraction)30/1", "(fraction)30/1" },
        SetCase{ "(fraction)[ 0/1, 30/1 ]", "(fraction)[ 25/1, 60/1 ]", "(fraction)[ 25/1, 30/1 ]" },
        SetCase{ "(fraction)[ 0/1, 30/1 ]", "(fraction)[ 30/1, 60/1 ]", "(fraction)30/1" },
        SetCase{ "(fraction)[ 0/1, 30/1 ]", "(fraction)61/2", nullptr },
        /* lists on either side: every element's intersection */
        SetCase{ "(int){ 1, 5, 20 }", "(int)[ 2, 30 ]", "(int){ 5, 20 }" },
        SetCase{ "(int){ 1, 5, 20 }", "(int)[ 2, 10 ]", "(int)5" },
        SetCase{ "(int){ 1, 2 }", "(int){ 3, 4 }", nullptr },
        SetCase{ "(string){ I420, RGB, NV12 }", "(string){ NV12, RGB }", "(string){ RGB, NV12 }" },
        SetCase{ "{ (int)[ 1, 5 ], (int)[ 10, 15 ] }", "(int)[ 4, 11 ]", "(int){ [ 4, 5 ], [ 10, 11 ] }" },
        /* arrays element-wise */
        SetCase{ "< (int)[ 1, 5 ], (string)a >", "< 3, (string){ a, b } >", "< (int)3, (string)a >" },
        SetCase{ "(int)< 1, 2 >", "(int)< 1, 2, 3 >", nullptr },
        SetCase{ "(int)< 1, 2 >", "(int)< 1, 3 >", nullptr },
        SetCase{ "(bitmask)0x3", "(bitmask)0x6", "(bitmask)0x2" },
        SetCase{ "(flagset)1:3", "(flagset)4:4", "(flagset)5:7" },
        SetCase{ "(flagset)1:3", "(flagset)0:1", nullptr },
        SetCase{ "(structure)\"a, x=(int)[ 1, 5 ];\"", "(structure)\"a, x=(int)3, y=(int)1;\"",
                 "(structure)\"a, x=(int)3, y=(int)1;\"" }));

class ValueUnion : public testing::TestWithParam<SetCase> {};

// The union of two values must exist in either order, so a false return is fatal here, where the
// intersect test treats it as a possible answer.
TEST_P (ValueUnion, BothOrders)
{
  tvx::Value a, b;
  parse (&a, GetParam ().a);
  parse (&b, GetParam ().b);
  tvx::Value expected;
  parse (&expected, GetParam ().result);
  for (int swap = 0; swap < 2; swap++) {
    const GValue *x = swap ? &b : &a, *y = swap ? &a : &b;
    tvx::Value r;
    ASSERT_TRUE (tvx_value_union (&r, x, y));
    EXPECT_EQ (tvx_value_compare (&r, &expected), TVX_VALUE_EQUAL)
        << typed (x) << " | " << typed (y) << " = " << typed (&r);
  }
}

// A value next to a range extends it if it fits the step: 12 turns "[ 0, 10, 2 ]" into "[ 0, 12, 2
// ]", but 11 is off the step and ends up beside it in a list. Ranges 1-5 and 6-10 touch and merge;
// 1-5 and 7-10 miss 6 and stay apart. Two neighbouring plain ints, 5 and 6, remain a list and do
// not become a range. Values of different types can still be joined in a list.
INSTANTIATE_TEST_SUITE_P (
    Table, ValueUnion,
    testing::Values (SetCase{ "(int)5", "(int)5", "(int)5" }, SetCase{ "(int)5", "(int)7", "(int){ 5, 7 }" },
                     SetCase{ "(int)5", "(int)6", "(int){ 5, 6 }" },
                     SetCase{ "(int)5", "(int)[ 1, 10 ]", "(int)[ 1, 10 ]" },
                     SetCase{ "(int)11", "(int)[ 1, 10 ]", "(int)[ 1, 11 ]" },
                     SetCase{ "(int)12", "(int)[ 0, 10, 2 ]", "(int)[ 0, 12, 2 ]" },
                     SetCase{ "(int)11", "(int)[ 0, 10, 2 ]", "{ (int)11, (int)[ 0, 10, 2 ] }" },
                     SetCase{ "(int)[ 1, 5 ]", "(int)[ 6, 10 ]", "(int)[ 1, 10 ]" },
                     SetCase{ "(int)[ 1, 5 ]", "(int)[ 7, 10 ]", "(int){ [ 1, 5 ], [ 7, 10 ] }" },
                     SetCase{ "(int)[ 0, 20 ]", "(int)[ 4, 8, 4 ]", "(int)[ 0, 20 ]" },
                     SetCase{ "(double)[ 0, 1 ]", "(double)[ 0.5, 2 ]", "(double)[ 0, 2 ]" },
                     SetCase{ "(double)[ 0, 1 ]", "(double)0.5", "(double)[ 0, 1 ]" },
                     SetCase{ "(fraction)[ 0/1, 30/1 ]", "(fraction)[ 30/1, 60/1 ]", "(fraction)[ 0/1, 60/1 ]" },
                     SetCase{ "(int){ 1, 2 }", "(int){ 2, 3 }", "(int){ 1, 2, 3 }" },
                     SetCase{ "(string)a", "(int)1", "{ (string)a, (int)1 }" },
                     SetCase{ "(bitmask)0x3", "(bitmask)0x4", "(bitmask)0x7" }));

class ValueSubtract : public testing::TestWithParam<SetCase> {};

// Subtraction depends on the order, so unlike the two suites above each row runs one way only.
TEST_P (ValueSubtract, LeavesTheRest)
{
  tvx::Value a, b;
  parse (&a, GetParam ().a);
  parse (&b, GetParam ().b);
  // can_subtract is checked only for operands of equal type; rows that mix types, such as a range
  // minus an int, make no claim about it.
  if (G_VALUE_TYPE (&a) == G_VALUE_TYPE (&b)) {
    EXPECT_TRUE (tvx_value_can_subtract (&a, &b));
  }
  tvx::Value r;
  bool has = tvx_value_subtract (&r, &a, &b);
  // As with intersect, a null destination must give the same answer without storing anything.
  EXPECT_EQ (tvx_value_subtract (nullptr, &a, &b), has);
  if (!GetParam ().result) {
    EXPECT_FALSE (has) << typed (&a) << " - " << typed (&b) << " gave " << (has ? typed (&r) : "");
    return;
  }
  ASSERT_TRUE (has) << typed (&a) << " - " << typed (&b);
  tvx::Value expected;
  parse (&expected, GetParam ().result);
  EXPECT_EQ (tvx_value_compare (&r, &expected), TVX_VALUE_EQUAL)
      << typed (&a) << " - " << typed (&b) << " = " << typed (&r);
}

// Taking 4 out of "[ 0, 10, 2 ]" leaves two ranges that keep the step, 0-2 and 6-10. Taking the
// even numbers out of 0-12 leaves the odd ones as single values. Double and fraction ranges
// include their ends, so "[ 0, 1 ]" minus "[ 0.5, 2 ]" keeps 0.5, and removing the single point
// 0.5 changes nothing. A list on the right is removed member by member: 1-10 without 1 and 10 is
// 2-9.
INSTANTIATE_TEST_SUITE_P (
    Table, ValueSubtract,
    testing::Values (SetCase{ "(int)5", "(int)5", nullptr }, SetCase{ "(int)5", "(int)6", "(int)5" },
                     SetCase{ "(int)5", "(int)[ 1, 10 ]", nullptr }, SetCase{ "(int)5", "(int)[ 0, 10, 2 ]", "(int)5" },
                     SetCase{ "(int)[ 1, 10 ]", "(int)5", "(int){ [ 1, 4 ], [ 6, 10 ] }" },
                     SetCase{ "(int)[ 1, 10 ]", "(int)1", "(int)[ 2, 10 ]" },
                     SetCase{ "(int)[ 1, 2 ]", "(int)1", "(int)2" },
                     SetCase{ "(int)[ 0, 10, 2 ]", "(int)4", "(int){ [ 0, 2, 2 ], [ 6, 10, 2 ] }" },
                     SetCase{ "(int)[ 1, 10 ]", "(int)[ 3, 20 ]", "(int)[ 1, 2 ]" },
                     SetCase{ "(int)[ 1, 10 ]", "(int)[ 0, 20 ]", nullptr },
                     SetCase{ "(int)[ 0, 12 ]", "(int)[ 0, 12, 2 ]", "(int){ 1, 3, 5, 7, 9, 11 }" },
                     SetCase{ "(int)[ 0, 12, 4 ]", "(int)[ 0, 12, 2 ]", nullptr },
                     SetCase{ "(double)[ 0, 1 ]", "(double)[ 0.5, 2 ]", "(double)[ 0, 0.5 ]" },
                     SetCase{ "(double)[ 0, 1 ]", "(double)0.5", "(double)[ 0, 1 ]" },
                     SetCase{ "(double)0.5", "(double)[ 0, 1 ]", nullptr },
                     SetCase{ "(fraction)[ 0/1, 60/1 ]", "(fraction)[ 10/1, 20/1 ]",
                              "(fraction){ [ 0/1, 10/1 ], [ 20/1, 60/1 ] }" },
                     SetCase{ "(int){ 1, 2, 3 }", "(int)2", "(int){ 1, 3 }" },
                     SetCase{ "(int){ 1, 2 }", "(int){ 1, 2 }", nullptr },
                     SetCase{ "(int)[ 1, 10 ]", "(int){ 1, 10 }", "(int)[ 2, 9 ]" },
                     SetCase{ "(string)a", "(int)1", "(string)a" },
                     SetCase{ "(bitmask)0x7", "(bitmask)0x2", "(bitmask)0x5" }));

struct SubsetCase {
  const char *a, *b;
  // True when everything a allows is also allowed by b; the reverse is not implied, so some rows
  // appear in both directions.
  bool subset;
};

class ValueSubset : public testing::TestWithParam<SubsetCase> {};

TEST_P (ValueSubset, Answers)
{
  tvx::Value a, b;
  parse (&a, GetParam ().a);
  parse (&b, GetParam ().b);
  EXPECT_EQ (tvx_value_is_subset (&a, &b), GetParam ().subset) << GetParam ().a << " in " << GetParam ().b;
}

// 2-4 holds 3, which is not in the even range, while "[ 4, 8, 4 ]" holds only 4 and 8, which are.
// 1-5 fits in no single member of "{ [ 1, 3 ], [ 4, 5 ] }" but is covered by both together, so the
// members must be considered jointly. Flagset 5:7 fixes the same two low bits as 1:3 and one more,
// so it is the narrower one; the other way round, bit 2 is left open and the answer is false.
INSTANTIATE_TEST_SUITE_P (
    Table, ValueSubset,
    testing::Values (SubsetCase{ "(int)5", "(int)[ 1, 10 ]", true }, SubsetCase{ "(int)[ 1, 10 ]", "(int)5", false },
                     SubsetCase{ "(int)[ 2, 4 ]", "(int)[ 0, 10, 2 ]", false },
                     SubsetCase{ "(int)[ 4, 8, 4 ]", "(int)[ 0, 10, 2 ]", true },
                     SubsetCase{ "(int)[ 1, 5 ]", "(int){ [ 1, 3 ], [ 4, 5 ] }", true },
                     SubsetCase{ "(int){ 1, 2 }", "(int)[ 0, 5 ]", true },
                     SubsetCase{ "(int){ 1, 7 }", "(int)[ 0, 5 ]", false },
                     SubsetCase{ "(double)[ 0.25, 0.5 ]", "(double)[ 0, 1 ]", true },
                     SubsetCase{ "(fraction)30/1", "(fraction)[ 0/1, 60/1 ]", true },
                     SubsetCase{ "(string)a", "(string){ a, b }", true },
                     SubsetCase{ "(int)< 1, 2 >", "< (int)[ 0, 3 ], (int){ 2, 4 } >", true },
                     SubsetCase{ "(flagset)5:7", "(flagset)1:3", true },
                     SubsetCase{ "(flagset)1:3", "(flagset)5:7", false }));

struct FixateCase {
  const char *value;
  const char *fixated;  // nullptr: already fixed; "": it has no fixed value (an empty set)
};

class ValueFixate : public testing::TestWithParam<FixateCase> {};

// Covers three outcomes: an already fixed value and an empty set both return false, and only a
// value with something to pick returns true. is_fixed separates the first two, being true for the
// fixed value and false for the empty set.
TEST_P (ValueFixate, PicksTheFirstValue)
{
  tvx::Value v;
  parse (&v, GetParam ().value);
  EXPECT_EQ (tvx_value_is_fixed (&v), GetParam ().fixated == nullptr) << GetParam ().value;
  tvx::Value f;
  bool changed = tvx_value_fixate (&f, &v);
  // Needs a fixated text that is neither null nor empty, which is the one case where a choice is
  // made.
  EXPECT_EQ (changed, GetParam ().fixated != nullptr && *GetParam ().fixated) << GetParam ().value;
  // f starts unset, so its being a value afterwards shows that fixate wrote to it; on a false
  // return it must not have.
  EXPECT_EQ (G_IS_VALUE (&f), changed) << "set only when fixated";
  if (changed) {
    // Compares text, not values, so the type prefix and the exact notation count, as in the eight
    // hex digits of the flagset row.
    EXPECT_EQ (typed (&f), GetParam ().fixated);
    EXPECT_TRUE (tvx_value_is_fixed (&f));
  }
}

// "{ b, a }" gives b: the first in list order, not the smallest. If the first member is itself a
// range, its low end is taken, so "{ (int)[ 3, 9 ], 1 }" gives 3. An array keeps its length and
// has each member fixated, hence "< 3, 1 >"; one member without a value therefore spoils the
// array, whereas a list skips an empty member and moves on to 4. A flagset keeps its value 5 and
// gets the full mask.
INSTANTIATE_TEST_SUITE_P (
    Table, ValueFixate,
    testing::Values (FixateCase{ "(int)5", nullptr }, FixateCase{ "(string)a", nullptr },
                     FixateCase{ "(int)< 1, 2 >", nullptr }, FixateCase{ "(flagset)1:ffffffff", nullptr },
                     FixateCase{ "(int)[ 2, 10 ]", "(int)2" }, FixateCase{ "(int64)[ 4, 10, 2 ]", "(int64)4" },
                     FixateCase{ "(double)[ 0.5, 1 ]", "(double)0.5" },
                     FixateCase{ "(fraction)[ 1/2, 60/1 ]", "(fraction)1/2" },
                     FixateCase{ "(string){ b, a }", "(string)b" }, FixateCase{ "{ (int)[ 3, 9 ], 1 }", "(int)3" },
                     FixateCase{ "< (int)[ 3, 9 ], 1 >", "(int)< 3, 1 >" },
                     FixateCase{ "(flagset)5:7", "(flagset)00000005:ffffffff" },
                     /* nothing to pick from an empty set, at any depth */
                     FixateCase{ "(int){ }", "" }, FixateCase{ "<(int){ }>", "" },
                     FixateCase{ "< 1, (int){ } >", "" }, FixateCase{ "{ (int){ }, 4 }", "(int)4" }));

struct TextCase {
  // A function and not a GType, so the type is asked for when the test runs and not while the
  // static table is being built.
  GType (*type) ();
  const char *text, *serialized;  // serialized == nullptr: refused
};

// G_TYPE_INVALID is 0, which the test takes as the sign to leave the value unset, so that the text
// alone decides the type.
GType type_none () { return G_TYPE_INVALID; }
GType type_int () { return G_TYPE_INT; }
GType type_uint () { return G_TYPE_UINT; }
GType type_string () { return G_TYPE_STRING; }
GType type_double () { return G_TYPE_DOUBLE; }
GType type_boolean () { return G_TYPE_BOOLEAN; }
GType type_fraction () { return TVX_TYPE_FRACTION; }
GType type_int_range () { return TVX_TYPE_INT_RANGE; }
GType type_list () { return TVX_TYPE_LIST; }

class ValueText : public testing::TestWithParam<TextCase> {};

TEST_P (ValueText, DeserializesAndSerializes)
{
  tvx::Value v;
  GType type = GetParam ().type ();
  // With a type set beforehand the text is read as that type; "two words" is then accepted for a
  // string, though it is refused for an unset value.
  if (type)
    g_value_init (&v, type);
  bool ok = tvx_value_deserialize (&v, GetParam ().text);
  EXPECT_EQ (ok, GetParam ().serialized != nullptr) << GetParam ().text;
  if (!ok) {
    // Holds for the unset case too: the type of an unset GValue is 0, the same as G_TYPE_INVALID.
    EXPECT_EQ (G_VALUE_TYPE (&v), type) << "a refused text leaves the value as it was";
    return;
  }
  g_autofree char *s = tvx_value_serialize (&v);
  EXPECT_STREQ (s, GetParam ().serialized);
  /* our types' GValue transform to string gives the same text */
  if (g_str_has_prefix (G_VALUE_TYPE_NAME (&v), "Tvx")) {
    // g_value_transform needs a destination already initialised to the target type, and returns
    // false if no transform to it is registered.
    tvx::Value str (G_TYPE_STRING);
    ASSERT_TRUE (g_value_transform (&v, &str));
    EXPECT_STREQ (g_value_get_string (&str), GetParam ().serialized);
  }
}

// Output is in normal form: " 0x7f " loses its spaces and becomes 127, -6/4 is reduced to -3/2, 25
// as a fraction becomes 25/1, and a string with a space gains quotes. Refused are texts that do
// not fit the type given: 1.5 for an int, -1 for a uint, a zero denominator, a double range for an
// int range, and array brackets for a list. Members of an untyped list get their types one by one,
// as in "{ a, 1 }".
INSTANTIATE_TEST_SUITE_P (
    Table, ValueText,
    testing::Values (TextCase{ type_none, "5", "5" }, TextCase{ type_none, "5.5", "5.5" },
                     TextCase{ type_none, "word", "word" }, TextCase{ type_none, "\"two words\"", "\"two words\"" },
                     TextCase{ type_none, "two words", nullptr }, TextCase{ type_none, "{ 1, 2 }", "(int){ 1, 2 }" },
                     TextCase{ type_none, "(int)[ 0, 10, 5 ]", "(int)[ 0, 10, 5 ]" },
                     TextCase{ type_int, " 0x7f ", "127" }, TextCase{ type_int, "1.5", nullptr },
                     TextCase{ type_uint, "-1", nullptr }, TextCase{ type_string, "two words", "\"two words\"" },
                     TextCase{ type_string, "\"q\\\"\"", "\"q\\\"\"" }, TextCase{ type_double, "1e300", "1e+300" },
                     TextCase{ type_double, "0.1", "0.1" }, TextCase{ type_double, "x", nullptr },
                     TextCase{ type_boolean, "No", "false" }, TextCase{ type_fraction, "-6/4", "-3/2" },
                     TextCase{ type_fraction, "1/0", nullptr }, TextCase{ type_fraction, "25", "25/1" },
                     TextCase{ type_int_range, "[ 1, 3 ]", "(int)[ 1, 3 ]" },
                     TextCase{ type_int_range, "(double)[ 1, 3 ]", nullptr },
                     TextCase{ type_list, "{ a, 1 }", "{ (string)a, (int)1 }" },
                     TextCase{ type_list, "< a >", nullptr }));

TEST (Value, FractionArithmetic)
{
  tvx::Value a (TVX_TYPE_FRACTION), b (TVX_TYPE_FRACTION), r (TVX_TYPE_FRACTION);
  tvx_value_set_fraction (&a, 30000, 1001);
  tvx_value_set_fraction (&b, 1001, 60000);
  // 30000/1001 times 1001/60000 is 30000/60000, stored reduced as 1/2.
  ASSERT_TRUE (tvx_value_fraction_multiply (&r, &a, &b));
  EXPECT_EQ (tvx_value_get_fraction_numerator (&r), 1);
  EXPECT_EQ (tvx_value_get_fraction_denominator (&r), 2);
  ASSERT_TRUE (tvx_value_fraction_subtract (&r, &a, &b));
  // 30000 * 60000 - 1001 * 1001 = 1800000000 - 1002001 = 1798997999, over 1001 * 60000 = 60060000.
  // Both still fit a gint, close to its limit of 2147483647.
  EXPECT_EQ (tvx_value_get_fraction_numerator (&r), 1798997999);
  EXPECT_EQ (tvx_value_get_fraction_denominator (&r), 60060000);
  tvx_value_set_fraction (&a, G_MAXINT, 1);
  EXPECT_FALSE (tvx_value_fraction_multiply (&r, &a, &a)) << "overflow is refused, not wrapped";
  // The sign moves to the numerator and the fraction is reduced on setting, so 3/-6 reads back as
  // -1/2.
  tvx_value_set_fraction (&a, 3, -6);
  EXPECT_EQ (tvx_value_get_fraction_numerator (&a), -1);
  EXPECT_EQ (tvx_value_get_fraction_denominator (&a), 2);
}

TEST (Value, ListsCopyAndTake)
{
  tvx::Value list (TVX_TYPE_LIST), item (G_TYPE_STRING);
  g_value_set_string (&item, "a");
  // This append copies, so item still holds "a" and can be handed over by the next call.
  tvx_value_list_append_value (&list, &item);
  tvx_value_list_append_and_take_value (&list, &item);
  EXPECT_FALSE (G_IS_VALUE (&item)) << "the taken GValue is left unset";
  tvx::Value copy;
  tvx_value_init_and_copy (&copy, &list);
  EXPECT_EQ (tvx_value_list_get_size (&copy), 2u);
  EXPECT_STREQ (g_value_get_string (tvx_value_list_get_value (&copy, 1)), "a");
  tvx::Value merged;
  // Both inputs are { a, a }, so four equal items shrink to one. The duplicates within a single
  // input go as well, not just those shared by the two.
  tvx_value_list_merge (&merged, &list, &copy);
  EXPECT_EQ (tvx_value_list_get_size (&merged), 1u) << "merge drops duplicates";
}

TEST (Value, TypeNames)
{
  EXPECT_STREQ (tvx_value_type_to_name (G_TYPE_INT), "int");
  EXPECT_STREQ (tvx_value_type_to_name (TVX_TYPE_FRACTION), "fraction");
  EXPECT_STREQ (tvx_value_type_to_name (G_TYPE_DATE_TIME), "datetime");
  EXPECT_STREQ (tvx_value_type_to_name (TVX_TYPE_STRUCTURE), "structure");
  EXPECT_EQ (tvx_value_type_from_name ("fraction"), TVX_TYPE_FRACTION);
  // Besides the short names used in texts, the registered GType name is accepted. An unknown name
  // gives G_TYPE_INVALID instead of an error.
  EXPECT_EQ (tvx_value_type_from_name ("TvxIntRange"), TVX_TYPE_INT_RANGE);
  EXPECT_EQ (tvx_value_type_from_name ("nosuchtype"), G_TYPE_INVALID);
  // The type name is not formed from the macro name. ValueText relies on the "Tvx" prefix of these
  // names to choose which values get the transform check.
  EXPECT_STREQ (g_type_name (TVX_TYPE_LIST), "TvxValueList");
  EXPECT_STREQ (g_type_name (TVX_TYPE_FLAG_SET), "TvxFlagSet");
}

/* ---- a module's own type through the value-type table ---- */

struct Thing {
  // Owned by the Thing: allocated with g_strdup, released by thing_free.
  char *text;
};

// A deep copy, since GObject calls it whenever a GValue holding a Thing is copied; sharing text
// would free it twice.
Thing *
thing_copy (const Thing *t)
{
  return new Thing{ g_strdup (t->text) };
}

void
thing_free (Thing *t)
{
  // The string goes first, as it is reached through t. g_free pairs with g_strdup and delete with
  // the new in thing_copy and thing_deserialize.
  g_free (t->text);
  delete t;
}

// Defines test_thing_get_type, which registers the boxed type on its first call and returns the
// same GType afterwards, so both ValueTable tests can call it.
G_DEFINE_BOXED_TYPE (Thing, test_thing, thing_copy, thing_free)

int
thing_compare (const GValue *a, const GValue *b) noexcept
{
  // Borrowed pointers that stay owned by the GValues, so nothing is freed here.
  auto *x = static_cast<Thing *> (g_value_get_boxed (a));
  auto *y = static_cast<Thing *> (g_value_get_boxed (b));
  // Things have no order, so different texts are unordered and never less or greater.
  return g_strcmp0 (x->text, y->text) == 0 ? TVX_VALUE_EQUAL : TVX_VALUE_UNORDERED;
}

char *
thing_serialize (const GValue *v) noexcept
{
  // Returns a new string for the caller to free, prefix included, so that thing_deserialize can
  // read it back.
  return g_strdup (static_cast<Thing *> (g_value_get_boxed (v))->text);
}

gboolean
thing_deserialize (GValue *dest, const char *text) noexcept
{
  // Refuses before touching dest, in line with the rule ValueText checks, that a refused text
  // leaves the value as it was.
  if (!g_str_has_prefix (text, "thing "))
    return FALSE;
  // Hands the new Thing over without a copy, so the value frees it later. dest must already be
  // initialised to the Thing type.
  g_value_take_boxed (dest, new Thing{ g_strdup (text) });
  return TRUE;
}

/* Things intersect when they share their first 7 characters; the result is the first. */
gboolean
thing_intersect (GValue *dest, const GValue *a, const GValue *b) noexcept
{
  auto *x = static_cast<Thing *> (g_value_get_boxed (a));
  auto *y = static_cast<Thing *> (g_value_get_boxed (b));
  // Seven characters are "thing " and one more: "thing one" and "thing oNE" share "thing o" and
  // intersect, while "thing two" has "thing t" and does not.
  if (strncmp (x->text, y->text, 7) != 0)
    return FALSE;
  // dest is null when only the answer is wanted. Otherwise it arrives unset and is initialised as
  // a copy of a, so the result depends on the operand order.
  if (dest)
    tvx_value_init_and_copy (dest, a);
  return TRUE;
}

TEST (ValueTable, RegisteredTypeGoesThroughTextAndOperations)
{
  GType type = test_thing_get_type ();
  // The entry lists the functions in the order compare, serialize, deserialize. Name and
  // intersection are registered separately, and the checks below use all of them through the
  // public calls only.
  tvx::value_register ({ type, thing_compare, thing_serialize, thing_deserialize });
  tvx::value_register_type_name ("thing", type);
  tvx::value_register_intersect (type, type, thing_intersect);
  EXPECT_STREQ (tvx_value_type_to_name (type), "thing");
  EXPECT_EQ (tvx_value_type_from_name ("thing"), type);

  // The short name in parentheses leads through the name table to thing_deserialize, so the name
  // has to be registered before this line.
  g_autoptr (TvxStructure) s = tvx_structure_new_from_string ("s, a=(thing)\"thing one\", b=(thing)\"thing oNE\"");
  ASSERT_NE (s, nullptr);
  g_autofree char *text = tvx_structure_to_string (s);
  EXPECT_STREQ (text, "s, a=(thing)\"thing one\", b=(thing)\"thing oNE\";");
  // A single refused field makes the whole structure fail; no structure without the field is
  // returned.
  EXPECT_EQ (tvx_structure_new_from_string ("s, a=(thing)\"not a thing\""), nullptr);

  // Borrowed from s, which must outlive a and b; g_autoptr keeps it until the end of the test.
  const GValue *a = tvx_structure_get_value (s, "a"), *b = tvx_structure_get_value (s, "b");
  EXPECT_EQ (tvx_value_compare (a, b), TVX_VALUE_UNORDERED);
  tvx::Value r;
  // The two differ, yet share the first seven characters, so there is an intersection, equal to
  // the first operand a.
  ASSERT_TRUE (tvx_value_intersect (&r, a, b));
  EXPECT_EQ (tvx_value_compare (&r, a), TVX_VALUE_EQUAL);
  g_autoptr (TvxStructure) other = tvx_structure_new_from_string ("s, a=(thing)\"thing two\"");
  ASSERT_NE (other, nullptr);
  EXPECT_FALSE (tvx_value_intersect (nullptr, a, tvx_structure_get_value (other, "a")));
}

} // namespace

namespace {

/* Registration publishes a new table while other threads keep reading the old one. */
TEST (ValueTable, LookupsDuringRegistration)
{
  // Registers everything it needs again, so it can run alone or after the test above; registering
  // the same type repeatedly is part of what is exercised.
  GType type = test_thing_get_type ();
  tvx::value_register ({ type, thing_compare, thing_serialize, thing_deserialize });
  tvx::value_register_type_name ("thing", type);
  std::atomic<bool> stop{ false };
  std::atomic<int> failures{ 0 };
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; t++)
    readers.emplace_back ([&] {
      // Each thread has its own values, so the value table is what the readers share with the
      // registering thread.
      tvx::Value a (type), b (type);
      g_value_take_boxed (&a, new Thing{ g_strdup ("thing x") });
      g_value_take_boxed (&b, new Thing{ g_strdup ("thing x") });
      // Comparison goes through the registered entry and the name lookup through the name table,
      // so a reader that meets a missing or half-written entry in either counts a failure. The
      // counter is atomic because four threads add to it.
      while (!stop.load ())
        if (tvx_value_compare (&a, &b) != TVX_VALUE_EQUAL || tvx_value_type_from_name ("thing") != type)
          failures++;
    });
  // Each turn changes the table twice: a new alias makes it grow, and the Thing entry is
  // registered over the one the readers are using at that moment.
  for (int i = 0; i < 200; i++) {
    g_autofree char *name = g_strdup_printf ("alias%d", i);
    tvx::value_register_type_name (name, G_TYPE_INT);
    tvx::value_register ({ type, thing_compare, thing_serialize, thing_deserialize });
  }
  // Must come before the joins, as the readers loop until they see it. The joins in turn must come
  // before the locals captured by reference go away, and destroying an unjoined std::thread would
  // terminate the program.
  stop = true;
  for (auto &r : readers)
    r.join ();
  // Read after all the joins, so no reader can still add to it.
  EXPECT_EQ (failures.load (), 0);
}

} // namespace
