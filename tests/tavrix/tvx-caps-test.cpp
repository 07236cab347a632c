/* Caps and caps features: text form, intersection orders, subset and equality,
 * merge, normalise, simplify, fixate, subtract, features, value glue, ownership. */
#include <gtest/gtest.h>
#include <tvx/tvx-init.h>
#include <tvx/tvx-caps.h>
#include <tvx/tvx-structure.h>
#include <tvx/tvx-value.h>
#include <tvx/tvx-glue.hh>

#include <string>
#include <thread>
#include <vector>

// Tells the glue how to take and drop a reference on TvxCaps, which CapsPtr below relies on. It
// stands outside the unnamed namespace and before the first use of CapsPtr.
TVX_DEFINE_REF_OPS (TvxCaps, tvx_caps_ref, tvx_caps_unref);

namespace {

using CapsPtr = tvx::RefPtr<TvxCaps>;

// gtest runs this SetUp once, before the first test, so the plain TEST cases below need no fixture
// to initialise the library.
class TvxEnvironment : public testing::Environment {
public:
  void SetUp () override
  {
    tvx_init (nullptr, nullptr);
    /* registers the "caps" field type; to go once tvx_init registers the core types */
    tvx_caps_get_type ();
  }
};
// The variable exists so that registration happens during static initialisation, before the tests
// are run. gtest owns the object, so it must not be deleted here.
const testing::Environment *const tvx_env = testing::AddGlobalTestEnvironment (new TvxEnvironment ());

// Gives a null pointer when the text is rejected. The text tests use that as a result, and other
// tests check for it before going on.
CapsPtr
parse (const char *text)
{
  return tvx::take_ref (tvx_caps_from_string (text));
}

// Accepts null so that failure messages can print whatever they were given.
std::string
text_of (const TvxCaps *caps)
{
  if (!caps)
    return "(null caps)";
  // Holds the allocated string until it has been copied into the returned std::string, then frees
  // it.
  tvx::CharPtr s = tvx::take_str (tvx_caps_to_string (caps));
  return s.get ();
}

/* Same structures in the same order, field order aside. */
testing::AssertionResult
caps_are (const TvxCaps *result, const char *expected)
{
  CapsPtr want = parse (expected);
  if (!want)
    return testing::AssertionFailure () << "bad expected text " << expected;
  if (!result)
    return testing::AssertionFailure () << "no caps, expected " << text_of (want.get ());
  // ANY is compared on its own as well, so that ANY cannot pass for EMPTY even where neither has a
  // structure to compare.
  if (tvx_caps_is_strictly_equal (result, want.get ()) && tvx_caps_is_any (result) == tvx_caps_is_any (want.get ()))
    return testing::AssertionSuccess ();
  return testing::AssertionFailure () << "got " << text_of (result) << ", expected " << text_of (want.get ());
}

/* ---- text form ---- */

struct PrintCase {
  const char *text, *printed; /* printed == nullptr: rejected */
};
class CapsText : public testing::TestWithParam<PrintCase> {};

// Text is parsed, printed, parsed and printed again. The second print must equal the first, so the
// printed form is stable even where the input was written differently, for example without types.
TEST_P (CapsText, PrintsBackAndReparses)
{
  CapsPtr caps = parse (GetParam ().text);
  if (!GetParam ().printed) {
    // Only rejected texts get here; text_of shows what the parser made of one that it wrongly
    // accepted.
    EXPECT_EQ (caps, nullptr) << "accepted as " << text_of (caps.get ());
    return;
  }
  ASSERT_NE (caps, nullptr);
  std::string printed = text_of (caps.get ());
  EXPECT_EQ (printed, GetParam ().printed);
  CapsPtr again = parse (printed.c_str ());
  ASSERT_NE (again, nullptr);
  EXPECT_TRUE (tvx_caps_is_strictly_equal (caps.get (), again.get ()));
  EXPECT_EQ (text_of (again.get ()), printed);
}

// Printing adds the types the parser chose, so width=320 comes back as (int)320, and drops a
// feature set that is just system memory. NONE, an empty text and blanks all read as EMPTY. One
// semicolon may end the list, but an empty structure between two or a lone semicolon is refused,
// and ANY must stand alone. A range with a third number of 0 is refused too.
INSTANTIATE_TEST_SUITE_P (
    Table, CapsText,
    testing::Values (
        PrintCase{ "video/x-raw", "video/x-raw" },
        PrintCase{ "video/x-raw, format=I420, width=320",
                   "video/x-raw, format=(string)I420, width=(int)320" },
        PrintCase{ "video/x-raw(memory:SystemMemory), format=(string)I420", "video/x-raw, format=(string)I420" },
        PrintCase{ "video/x-raw(memory:GLMemory), format=RGBA", "video/x-raw(memory:GLMemory), format=(string)RGBA" },
        PrintCase{ "video/x-raw(ANY)", "video/x-raw(ANY)" },
        PrintCase{ "video/x-raw(memory:GLMemory,meta:Overlay), width=1",
                   "video/x-raw(memory:GLMemory, meta:Overlay), width=(int)1" },
        PrintCase{ "  video/x-raw ( memory:GLMemory ) ,\r\n width = 320 ; audio/x-raw ;",
                   "video/x-raw(memory:GLMemory), width=(int)320; audio/x-raw" },
        PrintCase{ "video/x-raw, width=(int)[ 1, 100 ], framerate=(fraction){ 30/1, 25/1 }; audio/x-raw, rate=44100",
                   "video/x-raw, width=(int)[ 1, 100 ], framerate=(fraction){ 30/1, 25/1 }; "
                   "audio/x-raw, rate=(int)44100" },
        PrintCase{ "ANY", "ANY" }, PrintCase{ " ANY\n", "ANY" }, PrintCase{ "EMPTY", "EMPTY" },
        PrintCase{ "NONE", "EMPTY" }, PrintCase{ "", "EMPTY" }, PrintCase{ "  ", "EMPTY" },
        /* malformed */
        PrintCase{ "video/x-raw(memory:GLMemory", nullptr }, PrintCase{ "video/x-raw(nocolon)", nullptr },
        PrintCase{ "video/x-raw(memory:GL)(memory:GL)", nullptr }, PrintCase{ "video/x-raw,width=(int)x", nullptr },
        PrintCase{ "video/x-raw audio/x-raw", nullptr }, PrintCase{ "video/x-raw;;audio/x-raw", nullptr },
        PrintCase{ ";", nullptr }, PrintCase{ "ANY; video/x-raw", nullptr }, PrintCase{ "ANY, a=1", nullptr },
        PrintCase{ "1video", nullptr }, PrintCase{ "video/x-raw(ANY", nullptr },
        PrintCase{ "video/x-raw, width=(int)[ 1, 10, 0 ]", nullptr }, PrintCase{ "video/x-raw, width=", nullptr }));

/* ---- intersection ---- */

struct IntersectCase {
  // The last two are the expected results of the two modes; they differ only in the order of their
  // structures.
  const char *a, *b, *zig_zag, *first;
};
class CapsIntersect : public testing::TestWithParam<IntersectCase> {};

// Runs both modes on one pair and checks the shorter calls against them: the plain intersect must
// equal zig-zag, and can_intersect must say yes, in both directions, exactly when the zig-zag
// result is not empty.
TEST_P (CapsIntersect, BothModesAndCanIntersect)
{
  const auto &c = GetParam ();
  CapsPtr a = parse (c.a), b = parse (c.b);
  ASSERT_TRUE (a && b);
  CapsPtr zz = tvx::take_ref (tvx_caps_intersect_full (a.get (), b.get (), TVX_CAPS_INTERSECT_ZIG_ZAG));
  CapsPtr first = tvx::take_ref (tvx_caps_intersect_full (a.get (), b.get (), TVX_CAPS_INTERSECT_FIRST));
  CapsPtr plain = tvx::take_ref (tvx_caps_intersect (a.get (), b.get ()));
  EXPECT_TRUE (caps_are (zz.get (), c.zig_zag));
  EXPECT_TRUE (caps_are (first.get (), c.first));
  EXPECT_TRUE (tvx_caps_is_strictly_equal (plain.get (), zz.get ()));
  EXPECT_EQ (tvx_caps_can_intersect (a.get (), b.get ()), !tvx_caps_is_empty (zz.get ()));
  EXPECT_EQ (tvx_caps_can_intersect (b.get (), a.get ()), !tvx_caps_is_empty (zz.get ()));
  /* the inputs stay as they were */
  EXPECT_TRUE (caps_are (a.get (), c.a));
  EXPECT_TRUE (caps_are (b.get (), c.b));
}

// Zig-zag walks the pairs by diagonals, with the higher caps1 index first. For f=1; f=2; f=3
// against f=3; f=[1,2] the pairs that meet come as (0,1), (2,0), (1,1), giving 1, 3, 2. First mode
// finishes one caps1 structure before the next and gives 1, 2, 3. Lists keep caps1's order:
// {I420,YV12,NV12} with {NV12,I420} gives {I420,NV12}.
INSTANTIATE_TEST_SUITE_P (
    Table, CapsIntersect,
    testing::Values (
        IntersectCase{ "video/x-raw, width=[1,100]", "video/x-raw, width=50", "video/x-raw, width=50",
                       "video/x-raw, width=50" },
        IntersectCase{ "video/x-raw, format={I420,YV12,NV12}", "video/x-raw, format={NV12,I420}, width=320",
                       "video/x-raw, format={I420,NV12}, width=320", "video/x-raw, format={I420,NV12}, width=320" },
        /* zig-zag: (0,0) (1,0) (0,1); first: caps1's order */
        IntersectCase{ "a; b", "b; a", "b; a", "a; b" },
        IntersectCase{ "a; b; c", "c; b; a", "c; b; a", "a; b; c" },
        IntersectCase{ "x, f=1; x, f=2; x, f=3", "x, f=3; x, f=[1,2]", "x, f=1; x, f=3; x, f=2",
                       "x, f=1; x, f=2; x, f=3" },
        /* a result inside an earlier one is left out */
        IntersectCase{ "x, f=[1,10]; x, f=[1,5]", "x, f=[1,3]", "x, f=[1,3]", "x, f=[1,3]" },
        IntersectCase{ "audio/x-raw", "video/x-raw", "EMPTY", "EMPTY" },
        IntersectCase{ "video/x-raw, width=320", "video/x-raw, width=640", "EMPTY", "EMPTY" },
        /* features: none means system memory; different sets never meet; ANY meets all */
        IntersectCase{ "video/x-raw(memory:SystemMemory)", "video/x-raw", "video/x-raw", "video/x-raw" },
        IntersectCase{ "video/x-raw(memory:GLMemory)", "video/x-raw", "EMPTY", "EMPTY" },
        IntersectCase{ "video/x-raw(memory:GLMemory)", "video/x-raw(memory:DMABuf)", "EMPTY", "EMPTY" },
        IntersectCase{ "video/x-raw(memory:GLMemory, meta:A)", "video/x-raw(meta:A, memory:GLMemory), width=2",
                       "video/x-raw(memory:GLMemory, meta:A), width=2", "video/x-raw(memory:GLMemory, meta:A), width=2" },
        IntersectCase{ "video/x-raw(ANY), width=320", "video/x-raw(memory:GLMemory), format=RGBA",
                       "video/x-raw(memory:GLMemory), width=320, format=RGBA",
                       "video/x-raw(memory:GLMemory), width=320, format=RGBA" },
        IntersectCase{ "video/x-raw(ANY)", "video/x-raw", "video/x-raw", "video/x-raw" },
        IntersectCase{ "video/x-raw(ANY)", "video/x-raw(ANY)", "video/x-raw(ANY)", "video/x-raw(ANY)" },
        /* ANY and EMPTY */
        IntersectCase{ "ANY", "video/x-raw, width=1", "video/x-raw, width=1", "video/x-raw, width=1" },
        IntersectCase{ "video/x-raw, width=1", "ANY", "video/x-raw, width=1", "video/x-raw, width=1" },
        IntersectCase{ "ANY", "ANY", "ANY", "ANY" }, IntersectCase{ "ANY", "EMPTY", "EMPTY", "EMPTY" },
        IntersectCase{ "EMPTY", "ANY", "EMPTY", "EMPTY" },
        IntersectCase{ "EMPTY", "video/x-raw", "EMPTY", "EMPTY" },
        IntersectCase{ "video/x-raw", "EMPTY", "EMPTY", "EMPTY" }));

/* ---- subset and equality ---- */

struct RelationCase {
  const char *a, *b;
  // Whether a is a subset of b and b of a. Equality has no column because it must hold exactly
  // when both are true.
  bool a_in_b, b_in_a;
};
class CapsRelation : public testing::TestWithParam<RelationCase> {};

// Derives the expected answer of every relation call from the two flags. The results are compared
// as integers, so a call must return exactly TRUE or FALSE, not just some nonzero value.
TEST_P (CapsRelation, SubsetAndEqual)
{
  const auto &c = GetParam ();
  CapsPtr a = parse (c.a), b = parse (c.b);
  ASSERT_TRUE (a && b);
  EXPECT_EQ (tvx_caps_is_subset (a.get (), b.get ()), c.a_in_b);
  EXPECT_EQ (tvx_caps_is_subset (b.get (), a.get ()), c.b_in_a);
  EXPECT_EQ (tvx_caps_is_always_compatible (a.get (), b.get ()), c.a_in_b);
  EXPECT_EQ (tvx_caps_is_equal (a.get (), b.get ()), c.a_in_b && c.b_in_a);
  EXPECT_EQ (tvx_caps_is_equal (b.get (), a.get ()), c.a_in_b && c.b_in_a);
  // The fixed comparison is meant for fixed caps alone, so rows with ranges, lists or several
  // structures skip it.
  if (tvx_caps_is_fixed (a.get ()) && tvx_caps_is_fixed (b.get ())) {
    EXPECT_EQ (tvx_caps_is_equal_fixed (a.get (), b.get ()), c.a_in_b && c.b_in_a);
  }
  // Structure 0 exists only when there is one: EMPTY has size 0, and ANY is left out by its own
  // test. The caps that should contain the structure come first in the call, so b is tested for
  // holding a.
  if (tvx_caps_get_size (a.get ()) == 1 && !tvx_caps_is_any (a.get ())) {
    EXPECT_EQ (tvx_caps_is_subset_structure_full (b.get (), tvx_caps_get_structure (a.get (), 0),
                                                  tvx_caps_get_features (a.get (), 0)),
               c.a_in_b);
  }
}

// Coverage may be shared between structures: [1,10] is inside [1,5] plus [6,10], as no integer
// lies between 5 and 6. In the row with two formats, YV12 with widths 5 to 10 is covered by
// nothing, so a is not in b, while both structures of b are in a. EMPTY is inside everything, and
// a plain structure is inside one with ANY features but not the other way round.
INSTANTIATE_TEST_SUITE_P (
    Table, CapsRelation,
    testing::Values (
        RelationCase{ "video/x-raw, width=320, height=240", "video/x-raw, height=240, width=320", true, true },
        RelationCase{ "video/x-raw, width=320", "video/x-raw, width=321", false, false },
        RelationCase{ "video/x-raw, width=320", "video/x-raw, width=[1,1000]", true, false },
        RelationCase{ "video/x-raw, width=320", "video/x-raw", true, false },
        RelationCase{ "video/x-raw, width=320", "audio/x-raw", false, false },
        RelationCase{ "a; b", "b; a", true, true },
        /* only the union of several structures covers the other side */
        RelationCase{ "video/x-raw, width=[1,10]", "video/x-raw, width=[1,5]; video/x-raw, width=[6,10]", true, true },
        RelationCase{ "video/x-raw, format={I420,YV12}", "video/x-raw, format=YV12; video/x-raw, format=I420", true,
                      true },
        RelationCase{ "video/x-raw, format={I420,YV12}, width=[1,10]",
                      "video/x-raw, format=I420, width=[1,10]; video/x-raw, format=YV12, width=[1,4]", false, true },
        RelationCase{ "x, f=1; x, f=2", "x, f={1,2,3}", true, false },
        /* features */
        RelationCase{ "video/x-raw(memory:SystemMemory)", "video/x-raw", true, true },
        RelationCase{ "video/x-raw(memory:GLMemory)", "video/x-raw", false, false },
        RelationCase{ "video/x-raw(memory:GLMemory)", "video/x-raw(ANY)", true, false },
        RelationCase{ "video/x-raw", "video/x-raw(ANY)", true, false },
        RelationCase{ "video/x-raw(meta:A, memory:GLMemory)", "video/x-raw(memory:GLMemory, meta:A)", true, true },
        /* ANY and EMPTY */
        RelationCase{ "ANY", "ANY", true, true }, RelationCase{ "EMPTY", "EMPTY", true, true },
        RelationCase{ "EMPTY", "ANY", true, false }, RelationCase{ "video/x-raw", "ANY", true, false },
        RelationCase{ "EMPTY", "video/x-raw", true, false }));

/* ---- merge, append ---- */

struct CombineCase {
  const char *a, *b, *merged, *appended;
};
class CapsCombine : public testing::TestWithParam<CombineCase> {};

// Merge skips a structure that the first caps already contain, while append adds each one as it
// is. Both results come from the same row, so the difference is easy to compare.
TEST_P (CapsCombine, MergeAndAppend)
{
  const auto &c = GetParam ();
  // Merge takes over both references, hence the release calls; the inputs may not be used
  // afterwards.
  CapsPtr merged = tvx::take_ref (tvx_caps_merge (parse (c.a).release (), parse (c.b).release ()));
  EXPECT_TRUE (caps_are (merged.get (), c.merged));
  // Parsed anew because merge used up the first one. Append changes its target in place, so the
  // target must not be shared, and takes over just the second caps.
  CapsPtr appended = parse (c.a);
  tvx_caps_append (appended.get (), parse (c.b).release ());
  EXPECT_TRUE (caps_are (appended.get (), c.appended));
}

// The check looks one way: 5 is dropped after [1,10], but [1,10] stays after 5 although it
// contains 5. Equal structures collapse in merge and are doubled by append. ANY takes in whatever
// is combined with it, and EMPTY adds nothing.
INSTANTIATE_TEST_SUITE_P (
    Table, CapsCombine,
    testing::Values (CombineCase{ "x, f=1", "x, f=2", "x, f=1; x, f=2", "x, f=1; x, f=2" },
                     CombineCase{ "x, f=[1,10]", "x, f=5", "x, f=[1,10]", "x, f=[1,10]; x, f=5" },
                     /* merge keeps caps1 whole, even what caps2 then contains */
                     CombineCase{ "x, f=5", "x, f=[1,10]", "x, f=5; x, f=[1,10]", "x, f=5; x, f=[1,10]" },
                     CombineCase{ "x, f=1", "x, f=1", "x, f=1", "x, f=1; x, f=1" },
                     CombineCase{ "x(memory:GLMemory)", "x", "x(memory:GLMemory); x", "x(memory:GLMemory); x" },
                     CombineCase{ "x", "x(ANY)", "x; x(ANY)", "x; x(ANY)" },
                     CombineCase{ "x(ANY)", "x", "x(ANY)", "x(ANY); x" },
                     CombineCase{ "ANY", "x", "ANY", "ANY" }, CombineCase{ "x", "ANY", "ANY", "ANY" },
                     CombineCase{ "EMPTY", "x", "x", "x" }, CombineCase{ "x", "EMPTY", "x", "x" },
                     CombineCase{ "EMPTY", "EMPTY", "EMPTY", "EMPTY" }, CombineCase{ "ANY", "EMPTY", "ANY", "ANY" }));

/* ---- normalise, simplify, fixate, subtract: one input, one expected result ---- */

using CapsTransform = TvxCaps *(*) (TvxCaps *);
struct TransformCase {
  const char *name;
  // Takes over the reference it is given and returns one that the caller owns, whether or not that
  // is the same object.
  CapsTransform op;
  const char *in, *out;
};
class CapsTransformTest : public testing::TestWithParam<TransformCase> {};

// Puts one input through one operation while a second reference to it is held, then checks the
// result, the untouched input and the property that the operation promises.
TEST_P (CapsTransformTest, Result)
{
  const auto &c = GetParam ();
  CapsPtr in = parse (c.in);
  ASSERT_NE (in, nullptr);
  CapsPtr keep = tvx::make_ref (in.get ()); /* a shared input must come back untouched */
  // The input is shared at this point, so an operation that edits in place has to make its own
  // copy first.
  CapsPtr out = tvx::take_ref (c.op (in.release ()));
  EXPECT_TRUE (caps_are (out.get (), c.out)) << c.name;
  EXPECT_TRUE (caps_are (keep.get (), c.in)) << c.name;
  // Normalise and simplify only rewrite the caps, so the result must still equal the input. Fixate
  // and truncate throw formats away, so they are exempt.
  if (c.op != tvx_caps_fixate && c.op != tvx_caps_truncate) { /* the others keep the set of formats */
    EXPECT_TRUE (tvx_caps_is_equal (out.get (), keep.get ())) << c.name << ": " << text_of (out.get ());
  } else if (c.op == tvx_caps_fixate && !tvx_caps_is_any (out.get ()) && !tvx_caps_is_empty (out.get ())) {
    EXPECT_TRUE (tvx_caps_is_fixed (out.get ())) << text_of (out.get ());
  }
}

// Normalise expands lists with the first field changing slowest, but leaves ranges whole. Simplify
// joins structures that differ in one field: f=1 and f=3 become {1,3}. With f=1,g=1 and f=2,g=2 it
// must not, because joining both fields would also admit f=1,g=2. Fixate keeps the first
// structure, then the low end of a range or the first entry of a list: [320,640] gives 320 and
// {I420,YV12} gives I420.
INSTANTIATE_TEST_SUITE_P (
    Table, CapsTransformTest,
    testing::Values (
        TransformCase{ "normalize", tvx_caps_normalize, "x, a={1,2}, b={c,d}",
                       "x, a=1, b=c; x, a=1, b=d; x, a=2, b=c; x, a=2, b=d" },
        TransformCase{ "normalize", tvx_caps_normalize, "x(memory:GLMemory), a={1,2}, b=[1,5]; y",
                       "x(memory:GLMemory), a=1, b=[1,5]; x(memory:GLMemory), a=2, b=[1,5]; y" },
        TransformCase{ "normalize", tvx_caps_normalize, "x, a=1", "x, a=1" },
        TransformCase{ "normalize", tvx_caps_normalize, "ANY", "ANY" },
        TransformCase{ "normalize", tvx_caps_normalize, "EMPTY", "EMPTY" },
        TransformCase{ "simplify", tvx_caps_simplify, "x, f=a, g=1; x, f=b, g=1", "x, f=(string){ a, b }, g=1" },
        TransformCase{ "simplify", tvx_caps_simplify, "x, f=1; x, s=a; x, f=3", "x, f=(int){ 1, 3 }; x, s=a" },
        TransformCase{ "simplify", tvx_caps_simplify, "x, f=[1,5], s=a; x, f=[3,9], s=a", "x, f=[1,9], s=a" },
        TransformCase{ "simplify", tvx_caps_simplify, "x, f=[1,10]; x, f=5", "x, f=[1,10]" },
        TransformCase{ "simplify", tvx_caps_simplify, "x, f=5; x, f=[1,10]", "x, f=[1,10]" },
        TransformCase{ "simplify", tvx_caps_simplify, "x, f=1, g=1; x, f=2, g=2", "x, f=1, g=1; x, f=2, g=2" },
        TransformCase{ "simplify", tvx_caps_simplify, "a; b; a", "a; b" },
        TransformCase{ "simplify", tvx_caps_simplify, "x(memory:GLMemory), f=1; x, f=2", "x(memory:GLMemory), f=1; x, f=2" },
        TransformCase{ "simplify", tvx_caps_simplify, "ANY", "ANY" },
        TransformCase{ "simplify", tvx_caps_simplify, "EMPTY", "EMPTY" },
        TransformCase{ "fixate", tvx_caps_fixate, "video/x-raw, width=[320,640], format={I420,YV12}; audio/x-raw",
                       "video/x-raw, width=320, format=I420" },
        TransformCase{ "fixate", tvx_caps_fixate, "x, r=(double)[0.5,2], s=(int)[4,12,4]", "x, r=(double)0.5, s=4" },
        TransformCase{ "fixate", tvx_caps_fixate, "video/x-raw(ANY), width=320", "video/x-raw, width=320" },
        /* a field with no value to pick (an empty set) cannot stay in fixed caps */
        TransformCase{ "fixate", tvx_caps_fixate, "video/x-raw, a=(int)< { } >, width=320", "video/x-raw, width=320" },
        TransformCase{ "fixate", tvx_caps_fixate, "video/x-raw(memory:GLMemory), width={1,2}",
                       "video/x-raw(memory:GLMemory), width=1" },
        TransformCase{ "fixate", tvx_caps_fixate, "ANY", "ANY" },
        TransformCase{ "fixate", tvx_caps_fixate, "EMPTY", "EMPTY" },
        TransformCase{ "truncate", tvx_caps_truncate, "a; b; c", "a" }),
    [] (const testing::TestParamInfo<TransformCase> &info) {
      // Names repeat in the table and gtest needs unique ones, so the row index is added: the
      // first row is normalize0 and the first simplify row is simplify5.
      return std::string (info.param.name) + std::to_string (info.index);
    });

// Shows the order to use when certain values are preferred: settle those fields first, then let
// fixate pick the rest. Fixate alone would take the low end of the width range, 320.
TEST (CapsFixate, NearestTargetsThenRest)
{
  CapsPtr caps = parse ("video/x-raw, width=[320,1920], framerate=(fraction)[1/1, 60/1], format={YV12,I420}");
  ASSERT_NE (caps, nullptr);
  // Borrowed from caps and edited in place. That works while caps has a single reference, and s
  // must not be used once caps has been given to fixate.
  TvxStructure *s = tvx_caps_get_structure (caps.get (), 0);
  // 1280 lies inside [320,1920], so the nearest value is the target itself; the same holds for
  // 30/1 in its range.
  ASSERT_TRUE (tvx_structure_fixate_field_nearest_int (s, "width", 1280));
  ASSERT_TRUE (tvx_structure_fixate_field_nearest_fraction (s, "framerate", 30, 1));
  CapsPtr fixed = tvx::take_ref (tvx_caps_fixate (caps.release ()));
  EXPECT_TRUE (caps_are (fixed.get (), "video/x-raw, width=1280, framerate=30/1, format=YV12"));
}

struct SubtractCase {
  // The expected result is a with everything in b taken out, so the order of the first two
  // matters.
  const char *a, *b, *out;
};
class CapsSubtract : public testing::TestWithParam<SubtractCase> {};

TEST_P (CapsSubtract, Result)
{
  CapsPtr a = parse (GetParam ().a), b = parse (GetParam ().b);
  ASSERT_TRUE (a && b);
  // Subtract only borrows its inputs, unlike merge, so both are still released by their own
  // pointers.
  CapsPtr out = tvx::take_ref (tvx_caps_subtract (a.get (), b.get ()));
  EXPECT_TRUE (caps_are (out.get (), GetParam ().out));
}

// Integer ranges are cut exactly: [1,10] without [1,5] leaves [6,10]. What cannot be written as
// caps is left whole, so the result may contain more than the true difference, as with ANY minus
// x. Feature sets count as well: x in GLMemory is untouched by plain x but removed by x(ANY).
INSTANTIATE_TEST_SUITE_P (
    Table, CapsSubtract,
    testing::Values (SubtractCase{ "x, f=[1,10]", "x, f=[1,5]", "x, f=[6,10]" },
                     SubtractCase{ "x, f={1,2,3}", "x, f=2", "x, f={1,3}" },
                     SubtractCase{ "x, f=1", "x", "EMPTY" },
                     /* no form for "x without f=1": x stays */
                     SubtractCase{ "x", "x, f=1", "x" }, SubtractCase{ "x; y", "y", "x" },
                     SubtractCase{ "x(memory:GLMemory)", "x", "x(memory:GLMemory)" },
                     SubtractCase{ "x(memory:GLMemory)", "x(ANY)", "EMPTY" },
                     SubtractCase{ "x", "ANY", "EMPTY" }, SubtractCase{ "x", "EMPTY", "x" },
                     SubtractCase{ "EMPTY", "x", "EMPTY" }, SubtractCase{ "ANY", "x", "ANY" }));

/* ---- fixedness ---- */

TEST (CapsFixed, Table)
{
  // Fixed means exactly one structure, no range or list in its fields, and features that are not
  // ANY. A structure without fields qualifies, while ANY and EMPTY do not.
  const struct {
    const char *text;
    bool fixed;
  } cases[] = { { "x, f=1, s=abc", true }, { "x", true },       { "x, f=[1,2]", false }, { "x, f={1,2}", false },
                { "x; y", false },         { "ANY", false },    { "EMPTY", false },      { "x(ANY), f=1", false },
                { "x(memory:GLMemory), f=1", true } };
  for (const auto &c : cases) {
    CapsPtr caps = parse (c.text);
    ASSERT_NE (caps, nullptr) << c.text;
    EXPECT_EQ (tvx_caps_is_fixed (caps.get ()), c.fixed) << c.text;
  }
  // ANY and EMPTY must exclude each other, since either could otherwise be taken for caps with no
  // structure.
  CapsPtr any = tvx::take_ref (tvx_caps_new_any ()), empty = tvx::take_ref (tvx_caps_new_empty ());
  EXPECT_TRUE (tvx_caps_is_any (any.get ()));
  EXPECT_FALSE (tvx_caps_is_empty (any.get ()));
  EXPECT_TRUE (tvx_caps_is_empty (empty.get ()));
  EXPECT_FALSE (tvx_caps_is_any (empty.get ()));
}

/* ---- features ---- */

TEST (CapsFeatures, TextEqualityAndMatching)
{
  // A null second text means rejected. A name needs one colon with text on both sides. Blanks
  // around names are dropped, a repeated name is kept once, and a trailing comma is an error, yet
  // the empty text is valid and gives an empty set.
  const struct {
    const char *text, *printed;
  } cases[] = { { "memory:SystemMemory", "memory:SystemMemory" },
                { " memory:GLMemory ,meta:Foo.Bar ", "memory:GLMemory, meta:Foo.Bar" },
                { "meta:A, meta:A", "meta:A" },
                { "ANY", "ANY" },
                { "", "" },
                { "nocolon", nullptr },
                { "memory:", nullptr },
                { ":x", nullptr },
                { "a:b:c", nullptr },
                { "memory:GL, ", nullptr },
                { "memory:G)L", nullptr } };
  for (const auto &c : cases) {
    // Freed at the end of each pass, also when continue leaves it early.
    g_autoptr (TvxCapsFeatures) f = tvx_caps_features_from_string (c.text);
    if (!c.printed) {
      EXPECT_EQ (f, nullptr) << c.text;
      continue;
    }
    ASSERT_NE (f, nullptr) << c.text;
    g_autofree char *s = tvx_caps_features_to_string (f);
    EXPECT_STREQ (s, c.printed);
  }

  // The names end with a null pointer. The same two are given in the other order below, so the
  // equality check shows that order does not count.
  g_autoptr (TvxCapsFeatures) ab = tvx_caps_features_new ("meta:A", "memory:B", nullptr);
  g_autoptr (TvxCapsFeatures) ba = tvx_caps_features_from_string ("memory:B, meta:A");
  g_autoptr (TvxCapsFeatures) empty = tvx_caps_features_new_empty ();
  g_autoptr (TvxCapsFeatures) any = tvx_caps_features_new_any ();
  EXPECT_TRUE (tvx_caps_features_is_equal (ab, ba));
  EXPECT_FALSE (tvx_caps_features_is_equal (ab, any));
  EXPECT_TRUE (tvx_caps_features_is_equal (any, TVX_CAPS_FEATURES_ANY));
  /* no feature at all means system memory, as no features on a structure does */
  EXPECT_TRUE (tvx_caps_features_is_equal (empty, TVX_CAPS_FEATURES_MEMORY_SYSTEM_MEMORY));
  EXPECT_TRUE (tvx_caps_features_contains (ab, "meta:A"));
  EXPECT_FALSE (tvx_caps_features_contains (ab, "meta:C"));
  // ANY claims to contain every feature, even one that was not named anywhere.
  EXPECT_TRUE (tvx_caps_features_contains (any, "meta:C"));
  EXPECT_EQ (tvx_caps_features_get_size (ab), 2u);
  // Comparison ignores order, but the set keeps it, so index 1 is the second name given.
  EXPECT_STREQ (tvx_caps_features_get_nth (ab, 1), "memory:B");
  tvx_caps_features_remove (ab, "meta:A");
  tvx_caps_features_add (ab, "meta:Z");
  g_autofree char *s = tvx_caps_features_to_string (ab);
  // Removing the first name moves the other one up and the new one goes to the end.
  EXPECT_STREQ (s, "memory:B, meta:Z");
  EXPECT_TRUE (tvx_is_caps_features (ab));
  // The type check must accept null and answer FALSE.
  EXPECT_FALSE (tvx_is_caps_features (nullptr));
}

TEST (CapsFeatures, StructureWithoutFeaturesIsSystemMemory)
{
  CapsPtr caps = parse ("video/x-raw; video/x-raw(memory:GLMemory)");
  ASSERT_NE (caps, nullptr);
  // Never null here, though the text names no features for this structure: callers get the system
  // memory set instead. The set belongs to the caps and is not freed.
  TvxCapsFeatures *f0 = tvx_caps_get_features (caps.get (), 0);
  ASSERT_NE (f0, nullptr);
  EXPECT_TRUE (tvx_caps_features_contains (f0, TVX_CAPS_FEATURE_MEMORY_SYSTEM_MEMORY));
  EXPECT_TRUE (tvx_caps_features_contains (tvx_caps_get_features (caps.get (), 1), "memory:GLMemory"));

  /* a set given to a structure prints unless it is plain system memory */
  tvx_caps_set_features (caps.get (), 0, tvx_caps_features_new ("memory:SystemMemory", "meta:Overlay", nullptr));
  tvx_caps_set_features (caps.get (), 1, tvx_caps_features_new_single (TVX_CAPS_FEATURE_MEMORY_SYSTEM_MEMORY));
  EXPECT_EQ (text_of (caps.get ()), "video/x-raw(memory:SystemMemory, meta:Overlay); video/x-raw");
  // One set goes in, yet both structures end up with ANY features, so each must get its own.
  tvx_caps_set_features_simple (caps.get (), tvx_caps_features_new_any ());
  EXPECT_EQ (text_of (caps.get ()), "video/x-raw(ANY); video/x-raw(ANY)");
  // Null removes the set, which takes the structure back to plain system memory.
  tvx_caps_set_features (caps.get (), 1, nullptr);
  EXPECT_EQ (text_of (caps.get ()), "video/x-raw(ANY); video/x-raw");
}

/* ---- construction and ownership ---- */

TEST (CapsOwnership, SharedCapsAreReadOnlyAndCopiesAreDeep)
{
  CapsPtr caps = tvx::take_ref (
      tvx_caps_new_simple ("video/x-raw", "width", G_TYPE_INT, 320, "format", G_TYPE_STRING, "I420", nullptr));
  ASSERT_NE (caps, nullptr);
  EXPECT_EQ (text_of (caps.get ()), "video/x-raw, width=(int)320, format=(string)I420");
  // Borrowed from caps. Its writability follows the reference count of its parent, so the answers
  // below change although s itself is not touched.
  TvxStructure *s = tvx_caps_get_structure (caps.get (), 0);
  EXPECT_TRUE (tvx_caps_is_writable (caps.get ()));
  EXPECT_TRUE (tvx_structure_is_writable (s));

  CapsPtr second = tvx::make_ref (caps.get ());
  EXPECT_FALSE (tvx_caps_is_writable (caps.get ()));
  EXPECT_FALSE (tvx_structure_is_writable (s));

  /* make_writable copies a shared caps; the copy's structures are its own */
  TvxCaps *w = tvx_caps_make_writable (second.release ());
  CapsPtr writable = tvx::take_ref (w);
  EXPECT_NE (w, caps.get ());
  EXPECT_TRUE (tvx_structure_is_writable (s));
  tvx_caps_set_simple (w, "width", G_TYPE_INT, 640, nullptr);
  EXPECT_EQ (text_of (w), "video/x-raw, width=(int)640, format=(string)I420");
  EXPECT_EQ (text_of (caps.get ()), "video/x-raw, width=(int)320, format=(string)I420");

  /* a stolen structure leaves the caps and is the caller's */
  TvxStructure *stolen = tvx_caps_steal_structure (w, 0);
  EXPECT_EQ (tvx_caps_get_size (w), 0u);
  EXPECT_TRUE (tvx_caps_is_empty (w));
  tvx_structure_free (stolen);
}

// Goes through the editing calls in turn on one caps, so each step starts from the result of the
// one before.
TEST (CapsOwnership, BuildAndEditStructures)
{
  // The caps take over the structures passed in, up to the closing null pointer.
  CapsPtr caps = tvx::take_ref (tvx_caps_new_full (tvx_structure_new_empty ("a"), tvx_structure_new_empty ("b"),
                                                   tvx_structure_new_empty ("c"), nullptr));
  EXPECT_EQ (text_of (caps.get ()), "a; b; c");
  // Indexes move down after a removal: "c" was 2 and is now 1.
  tvx_caps_remove_structure (caps.get (), 1);
  EXPECT_EQ (text_of (caps.get ()), "a; c");
  tvx::Value v (G_TYPE_INT);
  g_value_set_int (&v, 7);
  // Sets the field on every structure, so both "a" and "c" get n=7. The value stays the test's
  // own.
  tvx_caps_set_value (caps.get (), "n", &v);
  EXPECT_EQ (text_of (caps.get ()), "a, n=(int)7; c, n=(int)7");

  /* filter: drop "a", rename nothing, keep "c" */
  tvx_caps_filter_and_map_in_place (
      caps.get (),
      [] (TvxCapsFeatures *f, TvxStructure *s, gpointer) -> gboolean {
        EXPECT_NE (f, nullptr);
        // FALSE removes the structure and TRUE keeps it, so "a" goes.
        return !tvx_structure_has_name (s, "a");
      },
      nullptr);
  EXPECT_EQ (text_of (caps.get ()), "c, n=(int)7");

  int seen = 0;
  // The callback's TRUE means go on, and the call itself returns TRUE when no callback stopped it.
  // The counter shows that the one remaining structure was visited once.
  EXPECT_TRUE (tvx_caps_foreach (
      caps.get (),
      [] (TvxCapsFeatures *f, TvxStructure *, gpointer data) -> gboolean {
        EXPECT_TRUE (tvx_caps_features_contains (f, TVX_CAPS_FEATURE_MEMORY_SYSTEM_MEMORY));
        ++*static_cast<int *> (data);
        return TRUE;
      },
      &seen));
  EXPECT_EQ (seen, 1);

  CapsPtr nth = tvx::take_ref (tvx_caps_copy_nth (caps.get (), 0));
  EXPECT_TRUE (tvx_caps_is_equal (nth.get (), caps.get ()));
  CapsPtr simple = tvx::take_ref (tvx_caps_new_empty_simple ("audio/x-raw"));
  EXPECT_EQ (text_of (simple.get ()), "audio/x-raw");

  /* appending to ANY keeps ANY */
  CapsPtr any = tvx::take_ref (tvx_caps_new_any ());
  // The structure is taken over even though ANY has no use for it, so it must not be freed here.
  tvx_caps_append_structure (any.get (), tvx_structure_new_empty ("x"));
  EXPECT_EQ (text_of (any.get ()), "ANY");
  // 3 lies within [1,5], so the merged structure adds nothing and is dropped.
  CapsPtr merged = tvx::take_ref (tvx_caps_merge_structure (parse ("x, f=[1,5]").release (),
                                                           tvx_structure_new_from_string ("x, f=3")));
  EXPECT_EQ (text_of (merged.get ()), "x, f=(int)[ 1, 5 ]");
}

TEST (CapsOwnership, StaticCapsParseOnce)
{
  // The static caps store the parsed result in themselves, so the object has to live as long as
  // anyone may fetch it.
  static TvxStaticCaps templ = TVX_STATIC_CAPS ("video/x-raw, width=(int)[ 1, 100 ]");
  CapsPtr a = tvx::take_ref (tvx_static_caps_get (&templ));
  CapsPtr b = tvx::take_ref (tvx_static_caps_get (&templ));
  // The same pointer shows that the second fetch returned the stored caps and did not parse the
  // text again.
  EXPECT_EQ (a.get (), b.get ());
  EXPECT_EQ (text_of (a.get ()), "video/x-raw, width=(int)[ 1, 100 ]");
  // Each fetch gave a reference of its own. Both are dropped first, and cleanup then gives up the
  // one that templ holds and clears the field.
  a.reset ();
  b.reset ();
  tvx_static_caps_cleanup (&templ);
  EXPECT_EQ (templ.caps, nullptr);
}

/* A shared caps is read from several threads at once, and a static caps is first
 * fetched by all of them together: every thread sees the same caps and results. */
TEST (CapsOwnership, SharedCapsAcrossThreads)
{
  // Fresh to this test, so that no earlier fetch has filled it and the threads compete for the
  // first parse.
  static TvxStaticCaps templ = TVX_STATIC_CAPS ("video/x-raw, format={I420,NV12}, width=[1,4096]");
  CapsPtr fixed = parse ("video/x-raw, format=NV12, width=1920");
  // One slot for each thread. No two threads write the same one and the main thread reads them
  // after the joins, so no lock is needed.
  TvxCaps *seen[4] = {};
  std::vector<std::thread> threads;
  for (auto &slot : seen) {
    threads.emplace_back ([&fixed, &slot] {
      slot = tvx_static_caps_get (&templ);
      for (int i = 0; i < 200; i++) {
        // NV12 is in the template's list and 1920 lies in [1,4096], so the intersection must equal
        // fixed in each of the 200 rounds.
        CapsPtr r = tvx::take_ref (tvx_caps_intersect (slot, fixed.get ()));
        EXPECT_TRUE (tvx_caps_is_equal (r.get (), fixed.get ()));
        // Reads the features and the text of the shared caps in one go. If the features came back
        // null, text_of would return "(null caps)" and the comparison would fail.
        EXPECT_EQ (text_of (tvx_caps_get_features (slot, 0) ? slot : nullptr),
                   "video/x-raw, format=(string){ I420, NV12 }, width=(int)[ 1, 4096 ]");
      }
    });
  }
  for (auto &t : threads)
    t.join ();
  for (TvxCaps *c : seen) {
    // Threads that parsed separately would show up here as different pointers. The four references
    // are returned before cleanup drops the template's own.
    EXPECT_EQ (c, seen[0]);
    tvx_caps_unref (c);
  }
  tvx_static_caps_cleanup (&templ);
}

/* ---- caps inside values and structures ---- */

TEST (CapsValue, FieldTextCompareAndIntersect)
{
  // The caps text is quoted because its own commas would otherwise end the field.
  g_autoptr (TvxStructure) s = tvx_structure_new_from_string ("test, c=(caps)\"video/x-raw, width=(int)320\"");
  ASSERT_NE (s, nullptr);
  // Lent by the structure, so v is valid only as long as s is and must not be unset.
  const GValue *v = tvx_structure_get_value (s, "c");
  ASSERT_TRUE (TVX_VALUE_HOLDS_CAPS (v));
  EXPECT_EQ (text_of (tvx_value_get_caps (v)), "video/x-raw, width=(int)320");
  // Printing must quote the nested caps again in a way the parser can read, which the parse and
  // comparison below check.
  g_autofree char *text = tvx_structure_to_string (s);
  g_autoptr (TvxStructure) again = tvx_structure_new_from_string (text);
  ASSERT_NE (again, nullptr) << text;
  EXPECT_TRUE (tvx_structure_is_equal (s, again)) << text;

  // a and b differ only in field order, which must not affect the comparison; r is wider and has
  // no height.
  CapsPtr a = parse ("video/x-raw, width=320, height=240"), b = parse ("video/x-raw, height=240, width=320"),
          r = parse ("video/x-raw, width=[1,400]");
  tvx::Value va (TVX_TYPE_CAPS), vb (TVX_TYPE_CAPS), vr (TVX_TYPE_CAPS);
  tvx_value_set_caps (&va, a.get ());
  tvx_value_set_caps (&vb, b.get ());
  tvx_value_set_caps (&vr, r.get ());
  // The value hands back the same caps object, not a copy.
  EXPECT_EQ (tvx_value_get_caps (&va), a.get ());
  EXPECT_EQ (tvx_value_compare (&va, &vb), TVX_VALUE_EQUAL);
  EXPECT_NE (tvx_value_compare (&va, &vr), TVX_VALUE_EQUAL);
  // Left without a type on purpose of the call below, which sets it up itself when the
  // intersection is not empty.
  tvx::Value inter;
  ASSERT_TRUE (tvx_value_intersect (&inter, &vr, &va));
  // The width comes from 320 meeting [1,400], and the height is carried over from the side that
  // has it.
  EXPECT_TRUE (caps_are (tvx_value_get_caps (&inter), "video/x-raw, width=320, height=240"));
  EXPECT_TRUE (tvx_value_is_subset (&va, &vr));
  g_autofree char *ser = tvx_value_serialize (&va);
  EXPECT_NE (ser, nullptr);
}

} // namespace
