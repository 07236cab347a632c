/* TvxStructure: the text form (parse and print back), errors with offsets, field order,
 * writability under a parent, typed access and the structure algebra. */
#include <gtest/gtest.h>
#include <tvx/tvx-structure.h>
#include <tvx/tvx-value.h>

#include <string>

namespace {

/* Test-local enum and flags types, registered before any text names them. */
GType
test_format_get_type ()
{
  // GLib finds the end of the table by the all-null last entry. The value 1 is left out on purpose
  // of the cases below: "time" is number 3 although it stands at index 2, so a reader that mixed
  // up positions and values would fail. The table is static because GLib keeps the pointer it is
  // given.
  static const GEnumValue values[] = {
    { 0, "TEST_FORMAT_UNDEFINED", "undefined" },
    { 2, "TEST_FORMAT_BYTES", "bytes" },
    { 3, "TEST_FORMAT_TIME", "time" },
    { 0, nullptr, nullptr },
  };
  // A function-local static registers the type on the first call only and hands the same GType to
  // later callers. GLib refuses a second registration under a name that is already taken.
  static GType type = g_enum_register_static ("TestFormat", values);
  return type;
}

GType
test_seek_flags_get_type ()
{
  // The entry for 96 is the sum of 32 and 64. It overlaps two single-bit entries, and the table
  // below expects 96 to print as "snap-before+snap-after" rather than by the combined nick.
  static const GFlagsValue values[] = {
    { 0, "TEST_SEEK_FLAG_NONE", "none" },
    { 1, "TEST_SEEK_FLAG_FLUSH", "flush" },
    { 2, "TEST_SEEK_FLAG_ACCURATE", "accurate" },
    { 4, "TEST_SEEK_FLAG_KEY_UNIT", "key-unit" },
    { 32, "TEST_SEEK_FLAG_SNAP_BEFORE", "snap-before" },
    { 64, "TEST_SEEK_FLAG_SNAP_AFTER", "snap-after" },
    { 96, "TEST_SEEK_FLAG_SNAP_NEAREST", "snap-nearest" },
    { 0, nullptr, nullptr },
  };
  static GType type = g_flags_register_static ("TestSeekFlags", values);
  return type;
}

/* Flags without a value for 0. */
GType
test_bits_get_type ()
{
  // With no entry for 0, an empty set has no nick to print, so (TestBits)0 is expected back as the
  // number 0, while (TestSeekFlags)0 prints as "none".
  static const GFlagsValue values[] = {
    { 1, "TEST_BIT_A", "a" },
    { 2, "TEST_BIT_B", "b" },
    { 0, nullptr, nullptr },
  };
  static GType type = g_flags_register_static ("TestBits", values);
  return type;
}

void
register_test_types ()
{
  // The returned types are dropped, since the calls are made for their effect: afterwards the type
  // names can be found when a text says "(TestFormat)". Calling this again from another suite or
  // test does nothing more.
  test_format_get_type ();
  test_seek_flags_get_type ();
  test_bits_get_type ();
}

std::string
print (const TvxStructure *s)
{
  // The caller owns the string that to_string returns. It is copied into the std::string result
  // before g_autofree releases it, so users of this helper have nothing to free.
  g_autofree char *text = tvx_structure_to_string (s);
  return text;
}

// One row gives an input and the exact text it must print as. The expected text must itself be
// stable, because the test parses it again and wants the same text back.
struct TextCase {
  const char *text;
  const char *printed;
};

class StructureText : public testing::TestWithParam<TextCase> {
protected:
  // This runs before the first test of the suite, so the type names are known even when a filter
  // selects this suite alone.
  static void SetUpTestSuite () { register_test_types (); }
};

// Each row goes through parse, print, parse and print. For example "g=60/2" prints as
// "(fraction)30/1", and that text must print as itself.
TEST_P (StructureText, PrintsBackInThePinnedForm)
{
  g_autoptr (GError) error = nullptr;
  // The variant with a GError is used so that a row that fails to parse reports the parser's own
  // message and offset.
  g_autoptr (TvxStructure) s = tvx_structure_from_string_full (GetParam ().text, nullptr, &error);
  ASSERT_NE (s, nullptr) << GetParam ().text << ": " << (error ? error->message : "");
  std::string printed = print (s);
  EXPECT_EQ (printed, GetParam ().printed);
  /* the printed text reads back to the same structure and text */
  g_autoptr (TvxStructure) again = tvx_structure_new_from_string (printed.c_str ());
  ASSERT_NE (again, nullptr) << printed;
  EXPECT_EQ (print (again), printed);
  // Comparing the text alone is not enough: a double printed with too few digits would read back
  // to a different value and still print the same. Comparing the structures catches such a loss.
  EXPECT_TRUE (tvx_structure_is_equal (s, again)) << printed;
}

// Untyped values take the first type that fits. 3000000000 is above the int maximum of 2147483647
// and so becomes the double 3e+09, while "1e" and "1.2.3" are not numbers and stay strings. Flag
// bits without a nick are printed as a hex rest: 7 in TestBits is a and b, which make 3, plus 0x4.
// Each level of nesting escapes the text inside it again, so a quote two structures deep carries
// three backslashes. A range step of 1 is the default and is not printed.
INSTANTIATE_TEST_SUITE_P (
    Table, StructureText,
    testing::Values (
        TextCase{ "name", "name;" }, TextCase{ "video/x-raw;", "video/x-raw;" },
        TextCase{ "s, a=(int)1, b=(string)hello;", "s, a=(int)1, b=(string)hello;" },
        /* untyped values: int (decimal, hex), double, fraction, boolean, string */
        TextCase{ "s, i=-5, h=0x10, d=0.5, e=1e20, f=30/1, g=60/2, b=true, y=YES, n=No, t=t, w=word",
                  "s, i=(int)-5, h=(int)16, d=(double)0.5, e=(double)1e+20, f=(fraction)30/1, g=(fraction)30/1, "
                  "b=(boolean)true, y=(boolean)true, n=(boolean)false, t=(boolean)true, w=(string)word;" },
        TextCase{ "s, big=3000000000, x=1e, v=1.2.3", "s, big=(double)3e+09, x=(string)1e, v=(string)1.2.3;" },
        TextCase{ "s, u=(uint)4000000000, a=(int64)-9000000000, b=(uint64)18446744073709551615",
                  "s, u=(uint)4000000000, a=(int64)-9000000000, b=(uint64)18446744073709551615;" },
        TextCase{ "s, d=(double)1, e=(double)0.1, f=(float)0.1, g=(double)-2.5e-300",
                  "s, d=(double)1, e=(double)0.1, f=(float)0.1, g=(double)-2.5e-300;" },
        TextCase{ "s, b=(boolean)FALSE, c=(boolean)f, d=(bool)Yes",
                  "s, b=(boolean)false, c=(boolean)false, d=(boolean)true;" },
        /* strings that need quotes and escapes */
        TextCase{ "s, a=\"hello world\", b=\"q\\\"x\", c=\"back\\\\slash\", d=\"line\\012break\", e=\"\"",
                  "s, a=(string)\"hello world\", b=(string)\"q\\\"x\", c=(string)\"back\\\\slash\", "
                  "d=(string)\"line\\012break\", e=(string)\"\";" },
        TextCase{ "s, a=(string)\"5\", b=\"plain\", c=\"$(x)\", d=\"a;b,c\"",
                  "s, a=(string)5, b=(string)plain, c=(string)\"$(x)\", d=(string)\"a;b,c\";" },
        TextCase{ "s, p=/tmp/a-b_c+d:e.f", "s, p=(string)/tmp/a-b_c+d:e.f;" },
        /* lists and arrays: a shared type once, mixed ones per element */
        TextCase{ "s, l={1,2,3}, m={ 1, \"a b\" }, n={ }, o=(string){ a, b }",
                  "s, l=(int){ 1, 2, 3 }, m={ (int)1, (string)\"a b\" }, n={ }, o=(string){ a, b };" },
        TextCase{ "s, a=<1,2>, b=< (double)1, 2 >, c={ {1,2}, {3} }, d={ {1}, {x} }",
                  "s, a=(int)< 1, 2 >, b=< (double)1, (int)2 >, c=(int){ { 1, 2 }, { 3 } }, "
                  "d={ (int){ 1 }, (string){ x } };" },
        TextCase{ "s, l=(int){ [1,5], 8 }", "s, l=(int){ [ 1, 5 ], 8 };" },
        /* ranges with and without step */
        TextCase{ "s, r=[1,10], q=(int)[0,10,2], o=(int)[0,10,1], d=[0.0,1], f=[0/1,60/1], g=(fraction)[1,30000/1001]",
                  "s, r=(int)[ 1, 10 ], q=(int)[ 0, 10, 2 ], o=(int)[ 0, 10 ], d=(double)[ 0, 1 ], "
                  "f=(fraction)[ 0/1, 60/1 ], g=(fraction)[ 1/1, 30000/1001 ];" },
        TextCase{ "s, r=(int64)[ -10000000000, 10000000000, 5 ]",
                  "s, r=(int64)[ -10000000000, 10000000000, 5 ];" },
        /* nested structures, bracketed or quoted */
        TextCase{ "s, n=[inner, a=1]", "s, n=(structure)\"inner, a=(int)1;\";" },
        TextCase{ "s, n=(structure)\"inner, a=(int)1;\"", "s, n=(structure)\"inner, a=(int)1;\";" },
        TextCase{ "s, n=[a, m=[b, x=\"q r\"]]",
                  "s, n=(structure)\"a, m=(structure)\\\"b, x=(string)\\\\\\\"q r\\\\\\\";\\\";\";" },
        TextCase{ "s, n=(structure)[a;]", "s, n=(structure)\"a;\";" },
        /* enums and flags by nick; reading also takes names and numbers */
        TextCase{ "s, f=(TestFormat)time, g=(TestFormat)TEST_FORMAT_BYTES, h=(TestFormat)0, i=(TestFormat)9",
                  "s, f=(TestFormat)time, g=(TestFormat)bytes, h=(TestFormat)undefined, i=(TestFormat)9;" },
        TextCase{ "s, a=(TestSeekFlags)accurate+flush, b=(TestSeekFlags)0, c=(TestSeekFlags)96, "
                  "d=(TestSeekFlags)TEST_SEEK_FLAG_FLUSH+0x4, e=(TestBits)0, f=(TestBits)7",
                  "s, a=(TestSeekFlags)flush+accurate, b=(TestSeekFlags)none, c=(TestSeekFlags)snap-before+snap-after, "
                  "d=(TestSeekFlags)flush+key-unit, e=(TestBits)0, f=(TestBits)a+b+0x4;" },
        /* other value types */
        TextCase{ "s, t=(datetime)2026-12-22T16:24:48Z, u=(datetime)2026-12-22T16:24:48.5+01:00, v=(datetime)2026-01-02",
                  "s, t=(datetime)2026-12-22T16:24:48Z, u=(datetime)2026-12-22T16:24:48.500000+01:00, "
                  "v=(datetime)2026-01-02T00:00:00Z;" },
        TextCase{ "s, m=(bitmask)0xff, f=(flagset)5:f, g=(flagset)0x1:0x3",
                  "s, m=(bitmask)0x00000000000000ff, f=(flagset)00000005:0000000f, g=(flagset)00000001:00000003;" },
        /* field order kept; a repeated field replaces the first in place */
        TextCase{ "s, b=1, a=2, b=3", "s, b=(int)3, a=(int)2;" }, TextCase{ "s, 3d=1", "s, 3d=(int)1;" },
        /* white space, CR included, around every token */
        TextCase{ "  s \r\n,\ta = ( int ) 1 ,\r\n b = { 1 , 2 } , c = [ 1 , 4 ] , d = < a > ; \r\n",
                  "s, a=(int)1, b=(int){ 1, 2 }, c=(int)[ 1, 4 ], d=(string)< a >;" }));

// The offset counts bytes from the start of the text. In "s, a=(int)abc" the bracket opens at 5,
// the type name starts at 6 and the value at 10, so a bad value gives 10 and an unknown type name
// gives 6.
struct BadCase {
  const char *text;
  long offset;  // where parsing stopped; -1: not checked
};

class StructureBadText : public testing::TestWithParam<BadCase> {
protected:
  // The row with "(TestFormat)nope" needs the registered type. Without it the type name would
  // already fail at offset 6 and the nick at offset 17 would not be reached.
  static void SetUpTestSuite () { register_test_types (); }
};

// The three parsing functions are run on the same text and must agree: each returns null, and the
// offset in the error message must equal the end pointer.
TEST_P (StructureBadText, GivesNullAndTheOffset)
{
  const char *text = GetParam ().text;
  EXPECT_EQ (tvx_structure_new_from_string (text), nullptr);
  char *end = nullptr;
  EXPECT_EQ (tvx_structure_from_string (text, &end), nullptr);
  // The end pointer has to be set on failure too. The two range checks after it allow the
  // terminating null as a position, which is where a text that stops too early ends up.
  ASSERT_NE (end, nullptr);
  EXPECT_GE (end, text);
  EXPECT_LE (end, text + strlen (text));
  if (GetParam ().offset >= 0) {
    EXPECT_EQ (end - text, GetParam ().offset) << text;
  }
  g_autoptr (GError) error = nullptr;
  EXPECT_EQ (tvx_structure_from_string_full (text, nullptr, &error), nullptr);
  ASSERT_NE (error, nullptr);
  // The error's own code is passed in, so this checks the error domain only and accepts each code
  // within it.
  EXPECT_TRUE (g_error_matches (error, TVX_STRUCTURE_ERROR, error->code));
  // Searching backwards from position 0 can match only at the start of the message, which makes
  // this a prefix test. A message without the prefix gives npos instead of 0.
  std::string expected = "offset " + std::to_string (end - text) + ":";
  EXPECT_EQ (std::string (error->message).rfind (expected, 0), 0u) << error->message;
}

// The offset names the start of the value when the value as a whole is wrong: "[0,9,2]" fails at 5
// because 9 is not a multiple of the step, and "[5,1]" because its bounds are reversed. It names
// the exact place when a token is missing, as in "[1]", where a comma was due at 7. 0x80000000 is
// 2147483648, one more than an int holds. An error inside a quoted structure is reported at its
// opening quote, here 16.
INSTANTIATE_TEST_SUITE_P (
    Table, StructureBadText,
    testing::Values (BadCase{ "", 0 }, BadCase{ "1name", 0 }, BadCase{ "s, a=\"unclosed", 5 },
                     BadCase{ "s, a=\"bad\\", 5 }, BadCase{ "s, a=(string)\"\\000\"", 14 },
                     BadCase{ "s, a=(nosuchtype)1", 6 }, BadCase{ "s, a=(int", 9 },
                     BadCase{ "s, a=(int)abc", 10 }, BadCase{ "s, a=(int)0x80000000", 10 },
                     BadCase{ "s, a=(int)[0,10,0]", 10 }, BadCase{ "s, a=(int)[0,10,-2]", 10 },
                     BadCase{ "s, a=[0,9,2]", 5 }, BadCase{ "s, a=[5,1]", 5 }, BadCase{ "s, a=[1]", 7 },
                     BadCase{ "s, a=[0.5,1,2]", 5 }, BadCase{ "s, a=(string)[1,2]", 13 }, BadCase{ "s, a=(int)[ (int64)1, 5 ]", 10 },
                     BadCase{ "s, a=1 b=2", 7 }, BadCase{ "s, a=1 }", 7 },
                     BadCase{ "s, a=$(x)", 5 }, BadCase{ "s, a=(string)$(x)", 13 }, BadCase{ "s, a=1, b=$x", 10 },
                     BadCase{ "s, =1", 3 }, BadCase{ "s, a", 4 }, BadCase{ "s, a=", 5 },
                     BadCase{ "s, a={1, 2", 10 }, BadCase{ "s, a={1 2}", 8 }, BadCase{ "s, a=<1,>", 8 },
                     BadCase{ "s, a=[b, c=1", 12 }, BadCase{ "s, a=(TestFormat)nope", 17 },
                     BadCase{ "s, a=(structure)\"bad text,\"", 16 }, BadCase{ "s, a=(int){ 1, x }", 15 },
                     BadCase{ "s a=1", 2 }, BadCase{ "s, a=é", 5 }));

TEST (Structure, DeepNestingIsRefusedNotACrash)
{
  // A parser that recursed once per brace with no limit would use up the stack on 100000 of them.
  // Refusing the text with null is the expected result.
  std::string lists (100000, '{');
  EXPECT_EQ (tvx_structure_new_from_string (("s, a=" + lists).c_str ()), nullptr);
  std::string nested = "s, a=1";
  // Each pass wraps the text in one more structure, so the result is 21 structures deep. Unlike
  // the braces above, this text is complete and well formed, so only its depth can be the reason
  // to refuse it.
  for (int i = 0; i < 20; i++)
    nested = "s, a=[" + nested + "]";
  EXPECT_EQ (tvx_structure_new_from_string (nested.c_str ()), nullptr);
}

TEST (Structure, FromStringStopsAfterTheSemicolon)
{
  const char *text = "a, x=1; b, y=2";
  char *end = nullptr;
  // Parsing ends behind the semicolon and the white space after it, so end points at the "b" of
  // the next structure and can be passed on directly.
  g_autoptr (TvxStructure) first = tvx_structure_from_string (text, &end);
  ASSERT_NE (first, nullptr);
  EXPECT_EQ (print (first), "a, x=(int)1;");
  EXPECT_STREQ (end, "b, y=2");
  // The same variable serves as input and output. This works because the start pointer is passed
  // by value before the call stores the new end. The second structure has no semicolon and ends
  // with the text.
  g_autoptr (TvxStructure) second = tvx_structure_from_string (end, &end);
  ASSERT_NE (second, nullptr);
  EXPECT_EQ (*end, '\0');
  EXPECT_EQ (tvx_structure_new_from_string (text), nullptr) << "one structure only";
}

TEST (Structure, SetReplacesInPlaceAndKeepsOrder)
{
  // The arguments come as name, type and value, with a null name to end them. A fraction takes two
  // ints for its value, so 30000 and 1001 belong together.
  g_autoptr (TvxStructure) s = tvx_structure_new ("s", "b", G_TYPE_INT, 1, "a", G_TYPE_STRING, "x", "f",
                                                  TVX_TYPE_FRACTION, 30000, 1001, nullptr);
  // Field b keeps its first place although its type changes from int to double, while the new
  // field c goes to the end.
  tvx_structure_set (s, "b", G_TYPE_DOUBLE, 2.5, "c", G_TYPE_BOOLEAN, TRUE, nullptr);
  EXPECT_EQ (print (s), "s, b=(double)2.5, a=(string)x, f=(fraction)30000/1001, c=(boolean)true;");
  gint n = 0, d = 0;
  gdouble b = 0;
  char *a = nullptr;
  EXPECT_TRUE (tvx_structure_get (s, "b", G_TYPE_DOUBLE, &b, "a", G_TYPE_STRING, &a, "f", TVX_TYPE_FRACTION, &n,
                                  &d, nullptr));
  // The string getter hands out a copy that belongs to the caller, and this second pointer only
  // takes care of freeing it. The checks below still read it through a.
  g_autofree char *owned = a;
  EXPECT_EQ (b, 2.5);
  EXPECT_STREQ (a, "x");
  EXPECT_EQ (n, 30000);
  EXPECT_EQ (d, 1001);
  // The getter does not convert: b now holds a double, so asking for an int fails even though a
  // number is there.
  EXPECT_FALSE (tvx_structure_get (s, "b", G_TYPE_INT, &n, nullptr)) << "wrong type";
  EXPECT_FALSE (tvx_structure_get_int (s, "missing", &n));
  tvx_structure_remove_field (s, "a");
  EXPECT_EQ (tvx_structure_n_fields (s), 3);
  // With a removed, the fields are b, f and c, so index 1 has moved on to f.
  EXPECT_STREQ (tvx_structure_nth_field_name (s, 1), "f");
}

TEST (Structure, SharedParentMakesItReadOnly)
{
  g_autoptr (TvxStructure) s = tvx_structure_new_from_string ("s, a=1");
  gint refcount = 1;
  // The structure keeps the address of the counter, not its value. That is why the plain
  // assignments below change the answer of is_writable with no further call.
  ASSERT_TRUE (tvx_structure_set_parent_refcount (s, &refcount));
  EXPECT_TRUE (tvx_structure_is_writable (s));
  refcount = 2;
  EXPECT_FALSE (tvx_structure_is_writable (s));
  refcount = 1;
  EXPECT_TRUE (tvx_structure_is_writable (s));
  // The parent is detached before the test ends because the counter is declared after s and so
  // goes out of scope first, which would leave the structure with a stale address.
  EXPECT_TRUE (tvx_structure_set_parent_refcount (s, nullptr));
}

TEST (StructureDeathTest, SetterOnSharedStructureIsRefused)
{
  // In this style the child process starts the test program anew instead of going on from a plain
  // fork, which matters when other threads may be running.
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  // A count of 2 means that the parent is shared, so the setter must refuse. Criticals are made
  // fatal inside the child only, which turns the refusal into the death this macro waits for and
  // leaves the other tests alone.
  EXPECT_DEATH (
      {
        g_log_set_always_fatal (GLogLevelFlags (G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_ERROR));
        TvxStructure *s = tvx_structure_new_from_string ("s, a=1");
        gint refcount = 2;
        tvx_structure_set_parent_refcount (s, &refcount);
        tvx_structure_set (s, "a", G_TYPE_INT, 5, nullptr);
      },
      "");
}

TEST (Structure, TypedGettersCheckTheType)
{
  // A plain TEST has no suite setup of its own here, so the types are registered before the text
  // below names them.
  register_test_types ();
  g_autoptr (TvxStructure) s = tvx_structure_new_from_string (
      "s, f=(TestFormat)time, g=(TestSeekFlags)flush+accurate, t=(uint64)1000, d=(datetime)2026-12-22T16:24:48Z, "
      "r=30000/1001, fs=(flagset)5:f, l={ 1, 2 }, a=< x >, b=yes, str=text");
  ASSERT_NE (s, nullptr);
  gint e = 0;
  guint flags = 0, mask = 0;
  EXPECT_TRUE (tvx_structure_get_enum (s, "f", test_format_get_type (), &e));
  EXPECT_EQ (e, 3);
  EXPECT_FALSE (tvx_structure_get_enum (s, "t", test_format_get_type (), &e));
  EXPECT_TRUE (tvx_structure_get_flags (s, "g", test_seek_flags_get_type (), &flags));
  // The value is the sum of flush, 1, and accurate, 2.
  EXPECT_EQ (flags, 3u);
  TvxClockTime t = 0;
  EXPECT_TRUE (tvx_structure_get_clock_time (s, "t", &t));
  EXPECT_EQ (t, 1000u);
  GDateTime *dt = nullptr;
  // The getter gives the caller a reference, released below. ASSERT stops the test on failure, so
  // the year is not read from a null pointer.
  ASSERT_TRUE (tvx_structure_get_date_time (s, "d", &dt));
  EXPECT_EQ (g_date_time_get_year (dt), 2026);
  g_date_time_unref (dt);
  gint n = 0, d = 0;
  EXPECT_TRUE (tvx_structure_get_fraction (s, "r", &n, &d));
  // Cross-multiplying compares the ratio, so the check does not depend on how the fraction is
  // reduced. Both products are 30030000 and fit an int.
  EXPECT_EQ (n * 1001, d * 30000);
  EXPECT_TRUE (tvx_structure_get_flagset (s, "fs", &flags, &mask));
  EXPECT_EQ (flags, 5u);
  EXPECT_EQ (mask, 15u);
  GValue list = G_VALUE_INIT;
  ASSERT_TRUE (tvx_structure_get_list (s, "l", &list));
  EXPECT_EQ (tvx_value_list_get_size (&list), 2u);
  // The value must be unset to free the copied list, and also to make the variable empty again for
  // the next call.
  g_value_unset (&list);
  EXPECT_FALSE (tvx_structure_get_list (s, "a", &list)) << "an array is not a list";
  gboolean b = FALSE;
  EXPECT_TRUE (tvx_structure_get_boolean (s, "b", &b));
  EXPECT_TRUE (b);
  EXPECT_STREQ (tvx_structure_get_string (s, "str"), "text");
  EXPECT_EQ (tvx_structure_get_string (s, "b"), nullptr);
  EXPECT_EQ (tvx_structure_get_field_type (s, "r"), TVX_TYPE_FRACTION);
  EXPECT_TRUE (tvx_structure_has_field_typed (s, "a", TVX_TYPE_ARRAY));
}

TEST (Structure, FilterAndMapKeepsOrder)
{
  g_autoptr (TvxStructure) s = tvx_structure_new_from_string ("s, a=1, b=x, c=3, d=y");
  // The callback decides on each field: FALSE drops it and TRUE keeps it with whatever was written
  // into the value. Here the strings b and d go, and the ints 1 and 3 become 10 and 30 in their
  // old order.
  tvx_structure_filter_and_map_in_place (
      s,
      [] (GQuark, GValue *value, gpointer) -> gboolean {
        if (!G_VALUE_HOLDS_INT (value))
          return FALSE;
        g_value_set_int (value, g_value_get_int (value) * 10);
        return TRUE;
      },
      nullptr);
  EXPECT_EQ (print (s), "s, a=(int)10, c=(int)30;");
  int seen = 0;
  // The callback counts before it compares, so the first call gives 1 < 1, which is FALSE. Two
  // fields are left at this point, so a foreach that went on would leave seen at 2.
  EXPECT_FALSE (tvx_structure_foreach (
      s, [] (GQuark, const GValue *, gpointer data) -> gboolean { return ++*static_cast<int *> (data) < 1; },
      &seen));
  EXPECT_EQ (seen, 1) << "foreach stops at the first FALSE";
}

TEST (Structure, EqualityIgnoresFieldOrder)
{
  g_autoptr (TvxStructure) a = tvx_structure_new_from_string ("s, x=1, y={ 1, 2 }");
  // Not only the fields are swapped here but also the list elements. A list counts as a set of
  // choices, so { 1, 2 } and { 2, 1 } are equal.
  g_autoptr (TvxStructure) b = tvx_structure_new_from_string ("s, y={ 2, 1 }, x=1");
  g_autoptr (TvxStructure) c = tvx_structure_new_from_string ("s, x=1");
  EXPECT_TRUE (tvx_structure_is_equal (a, b));
  EXPECT_FALSE (tvx_structure_is_equal (a, c));
  g_autoptr (TvxStructure) copy = tvx_structure_copy (a);
  EXPECT_TRUE (tvx_structure_is_equal (a, copy));
}

// The intersection is given as printed text, so it also fixes the field order. The subset flag
// speaks for one direction only, a within b.
struct AlgebraCase {
  const char *a, *b;
  const char *intersection;  // nullptr: none
  bool a_subset_of_b;
};

class StructureAlgebra : public testing::TestWithParam<AlgebraCase> {};

TEST_P (StructureAlgebra, IntersectAndSubset)
{
  g_autoptr (TvxStructure) a = tvx_structure_new_from_string (GetParam ().a);
  g_autoptr (TvxStructure) b = tvx_structure_new_from_string (GetParam ().b);
  ASSERT_TRUE (a && b);
  g_autoptr (TvxStructure) i = tvx_structure_intersect (a, b);
  // The quick yes-or-no check must give the same answer as building the intersection.
  EXPECT_EQ (tvx_structure_can_intersect (a, b), i != nullptr);
  if (GetParam ().intersection)
    EXPECT_EQ (i ? print (i) : "(none)", GetParam ().intersection);
  else
    EXPECT_EQ (i, nullptr);
  EXPECT_EQ (tvx_structure_is_subset (a, b), GetParam ().a_subset_of_b);
}

// A field that only one side has passes into the result, a's fields first. A list and a range meet
// in their common values, so { 50, 200 } and [1,100] leave the plain int 50. More fields make a
// structure narrower: "w=50, h=5" is a subset of "w=[1,100]", but the first row is not one, since
// its a lacks h. Different names give no intersection at all.
INSTANTIATE_TEST_SUITE_P (
    Table, StructureAlgebra,
    testing::Values (
        AlgebraCase{ "v, w=[1,100], f=rgb", "v, w=(int){ 50, 200 }, h=5", "v, w=(int)50, f=(string)rgb, h=(int)5;",
                     false },
        AlgebraCase{ "v, w=50, h=5", "v, w=[1,100]", "v, w=(int)50, h=(int)5;", true },
        AlgebraCase{ "v, w=500", "v, w=[1,100]", nullptr, false },
        AlgebraCase{ "v, w=1", "a, w=1", nullptr, false },
        AlgebraCase{ "v, w={ 1, 2 }", "v, w=[0,10]", "v, w=(int){ 1, 2 };", true }));

TEST (Structure, FixateNearest)
{
  g_autoptr (TvxStructure) s = tvx_structure_new_from_string (
      "v, w=(int)[ 0, 96, 8 ], h={ 100, 480, 1080 }, r=(fraction)[ 1/1, 60/1 ], d=(double)[ 0, 1 ], "
      "b={ false, true }, f={ I420, RGB }, x=(int)5");
  ASSERT_NE (s, nullptr);
  // The step of 8 offers 24 and 32 around 30, and 32 is closer. For h, 480 is 20 away from 500 and
  // wins over 100 and 1080.
  EXPECT_TRUE (tvx_structure_fixate_field_nearest_int (s, "w", 30));
  EXPECT_TRUE (tvx_structure_fixate_field_nearest_int (s, "h", 500));
  // The target 120/1 lies above the range, so its upper bound 60/1 is taken.
  EXPECT_TRUE (tvx_structure_fixate_field_nearest_fraction (s, "r", 120, 1));
  EXPECT_TRUE (tvx_structure_fixate_field_nearest_double (s, "d", 0.25));
  EXPECT_TRUE (tvx_structure_fixate_field_boolean (s, "b", TRUE));
  EXPECT_TRUE (tvx_structure_fixate_field_string (s, "f", "RGB"));
  EXPECT_FALSE (tvx_structure_fixate_field_nearest_int (s, "x", 7)) << "already fixed";
  EXPECT_EQ (print (s), "v, w=(int)32, h=(int)480, r=(fraction)60/1, d=(double)0.25, b=(boolean)true, "
                        "f=(string)RGB, x=(int)5;");
  g_autoptr (TvxStructure) t = tvx_structure_new_from_string ("v, a=[ 2, 9 ], b={ x, y }, c=< [ 1, 3 ], 4 >");
  // Without a target, a range gives its lower bound and a list its first item. An array is a value
  // with several parts and not a choice, so it keeps both elements and only the range inside it is
  // reduced, to 1.
  tvx_structure_fixate (t);
  EXPECT_EQ (print (t), "v, a=(int)2, b=(string)x, c=(int)< 1, 4 >;");
}

} // namespace
