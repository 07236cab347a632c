/* Variables and their substitution, expr(...) fields, path-derived
 * variables, clock times, enums and flags from text, string and structure
 * lists, and checked property setting with its messages. */
#include <gtest/gtest.h>
#include <tvx/validate/tvx-validate-utils.h>
#include <tvx/validate/tvx-validate-utils-private.hh>
#include <tvx/validate/tvx-validate-enum-types.h>
#include <tvx/tvx-element.h>
#include <tvx/tvx-element-factory.h>
#include <tvx/tvx-glue.hh>
#include <tvx/tvx-info.h>
#include <tvx/tvx-value.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Routes g_print output to standard error, the stream on which EXPECT_EXIT compares the child's
// text.
void
print_to_stderr (const char *text)
{
  fputs (text, stderr);
}


struct StructureDeleter {
  void operator() (TvxStructure *s) const noexcept { tvx_structure_free (s); }
};
using StructurePtr = std::unique_ptr<TvxStructure, StructureDeleter>;

// ASSERT cannot be used in a function that returns a value, so a text that does not parse is
// recorded as a failure and a null pointer is returned.
StructurePtr
parse (const char *text)
{
  TvxStructure *s = tvx_structure_new_from_string (text);
  EXPECT_NE (s, nullptr) << text;
  return StructurePtr (s);
}

// The serialized form spells out types and ends in a semicolon: "a, x=1" comes back as "a,
// x=(int)1;". Comparing it checks names, types, values and field order at once.
std::string
text_of (const TvxStructure *s)
{
  tvx::CharPtr t (tvx_structure_to_string (s));
  return t.get ();
}

/* Each test starts from a fresh global store. */
class Variables : public testing::Test {
protected:
  // Dropping the store makes the next use build it again, and that is when TVX_VALIDATE_LOGSDIR is
  // read. A test that needs a log directory must therefore set the variable before it first
  // touches the store.
  void SetUp () override
  {
    g_unsetenv ("TVX_VALIDATE_LOGSDIR");
    tvx::validate::utils_deinit ();
    GTEST_FLAG_SET (death_test_style, "fast");
  }
  // Repeats the cleaning so that tests outside this fixture do not find variables set in here.
  void TearDown () override
  {
    g_unsetenv ("TVX_VALIDATE_LOGSDIR");
    tvx::validate::utils_deinit ();
  }

  // Flags come in as an int so that cases can combine them with the or operator. A null result
  // turns into "<null>" and so differs from an empty string.
  std::string replace (TvxStructure *locals, const char *text, int flags = 0)
  {
    tvx::CharPtr out (tvx_validate_replace_variables_in_string (
        nullptr, locals, text, static_cast<TvxValidateStructureResolveVariablesFlags> (flags)));
    return out ? out.get () : "<null>";
  }
};

// Both directories are stored under an upper-case and a lower-case name. Backslashes are doubled
// on the way in, so C:\Logs is held as C:\\Logs.
TEST_F (Variables, GlobalStoreStartsWithTemporaryAndLogDirectories)
{
  g_setenv ("TVX_VALIDATE_LOGSDIR", "C:\\Logs", TRUE);
  TvxStructure *globals = tvx::validate::global_vars ();
  EXPECT_STREQ (tvx_structure_get_name (globals), "vars");
  EXPECT_STREQ (tvx_structure_get_string (globals, "LOGSDIR"), "C:\\\\Logs");
  EXPECT_STREQ (tvx_structure_get_string (globals, "logsdir"), "C:\\\\Logs");
  EXPECT_STREQ (tvx_structure_get_string (globals, "TMPDIR"), g_get_tmp_dir ());
  EXPECT_STREQ (tvx_structure_get_string (globals, "tmpdir"), g_get_tmp_dir ());
  EXPECT_EQ (replace (nullptr, "log=$(LOGSDIR)"), "log=C:\\\\Logs");

  // Setting globals merges into the existing store: the pointer fetched above stays valid, TMPDIR
  // is replaced and n is added. The integer is put into a text as "3".
  auto extra = parse ("x, TMPDIR=/elsewhere, n=(int)3");
  tvx_validate_set_globals (extra.get ());
  EXPECT_STREQ (tvx_structure_get_string (globals, "TMPDIR"), "/elsewhere");
  EXPECT_EQ (replace (nullptr, "$(n)-$(TMPDIR)"), "3-/elsewhere");
}

/* g_get_tmp_dir reads TMPDIR once per process: look at it in a child of its own. */
TEST (GlobalStore, TemporaryDirectoryIsStoredWithBackslashesDoubled)
{
  // The "threadsafe" style starts the test program afresh for the child, so g_get_tmp_dir is first
  // called after TMPDIR is set. A plain fork could inherit the value already cached in the parent.
  GTEST_FLAG_SET (death_test_style, "threadsafe");
  EXPECT_EXIT (
      {
        g_setenv ("TMPDIR", "C:\\Temp\\x", TRUE);
        tvx::CharPtr out (tvx_validate_replace_variables_in_string (nullptr, nullptr, "$(TMPDIR)/f",
                                                                    TVX_VALIDATE_STRUCTURE_RESOLVE_VARIABLES_ALL));
        fprintf (stderr, "%s", out.get ());
        exit (0);
      },
      testing::ExitedWithCode (0), testing::Eq ("C:\\\\Temp\\\\x/f"));
}

// A name found among the locals hides the global of the same name, and the globals are asked only
// for what the locals lack.
TEST_F (Variables, LocalBeforeGlobalAndLocalOnly)
{
  auto globals = parse ("g, name=global, only_global=gval");
  tvx_validate_set_globals (globals.get ());
  // The value of nested holds references itself, and these are resolved in turn to "4+local". A
  // double is not written out as a number: its bare name is left in the text, so "$(pos)*2"
  // becomes "pos*2".
  auto locals = parse ("l, name=local, pos=(double)1.5, count=(int)4, nested=\"$(count)+$(name)\"");
  // With LOCAL_ONLY a global counts as undefined. With NO_FAILURE one undefined name makes the
  // whole result null, even if the other names are known. Text that merely resembles a reference,
  // such as "$ (refs)" or an unclosed "$(", passes unchanged.
  struct {
    const char *text;
    int flags;
    const char *result;
  } cases[] = {
    { "$(name)", 0, "local" },
    { "$(only_global)", 0, "gval" },
    { "$(name)/$(name)", 0, "local/local" },
    { "$(pos)*2", 0, "pos*2" },
    { "$(count)", 0, "4" },
    { "$(nested)", 0, "4+local" },
    { "$(name)", TVX_VALIDATE_STRUCTURE_RESOLVE_VARIABLES_LOCAL_ONLY, "local" },
    { "$(only_global)", TVX_VALIDATE_STRUCTURE_RESOLVE_VARIABLES_LOCAL_ONLY | TVX_VALIDATE_STRUCTURE_RESOLVE_VARIABLES_NO_FAILURE,
      "<null>" },
    { "$(undefined) $(name)", TVX_VALIDATE_STRUCTURE_RESOLVE_VARIABLES_NO_FAILURE, "<null>" },
    { "no $ (refs) $(", 0, "no $ (refs) $(" },
  };
  for (const auto &c : cases)
    EXPECT_EQ (replace (locals.get (), c.text, c.flags), c.result) << c.text;
}

TEST_F (Variables, UndefinedVariableStopsWithTheStores)
{
  auto locals = parse ("locals, a=1");
  // The three metadata fields supply the place and the excerpt of the message. Here they are
  // written by hand, as no file is read.
  auto source = parse ("seek, start=\"$(nope)\", __lineno__=3, __filename__=/s/x.scenario, __debug__=\"     3 | seek\"");
  // The store contains the machine's temporary directory, so the expected text is taken from the
  // store itself.
  std::string globals = text_of (tvx::validate::global_vars ());
  EXPECT_EXIT (
      {
        g_set_print_handler (print_to_stderr);
        tvx_validate_structure_resolve_variables (nullptr, source.get (), locals.get (),
                                                  TVX_VALIDATE_STRUCTURE_RESOLVE_VARIABLES_ALL);
      },
      testing::ExitedWithCode (238),
      testing::Eq ("Bail out! ERROR: /s/x.scenario:3: Trying to use undefined variable `nope`.\n"
                   "  Available vars:\n    - locals: locals, a=(int)1;\n    - globals: " +
                   globals + "\n\n     3 | seek\n\n"));
  // Without locals the message prints (NULL). With LOCAL_ONLY it says that the globals are unused
  // instead of listing them, since they were not searched.
  EXPECT_EXIT (
      {
        g_set_print_handler (print_to_stderr);
        tvx_validate_replace_variables_in_string (source.get (), nullptr, "$(nope)",
                                                  TVX_VALIDATE_STRUCTURE_RESOLVE_VARIABLES_LOCAL_ONLY);
      },
      testing::ExitedWithCode (238),
      testing::Eq ("Bail out! ERROR: /s/x.scenario:3: Trying to use undefined variable `nope`.\n"
                   "  Available vars:\n    - locals: (NULL)\n    - globals: unused\n\n     3 | seek\n\n"));
}

// A variable counts as referring to itself when it turns up again while its own value is being
// resolved. Using one twice side by side, as fine does with b2, is allowed and gives "okok".
TEST_F (Variables, SelfReferenceStopsInsteadOfLooping)
{
  auto locals = parse ("locals, a=\"$(b)\", b=\"x$(a)\", self=\"$(self)\", fine=\"$(b2)$(b2)\", b2=ok");
  auto source = parse ("set, v=\"$(a)\", __lineno__=9, __filename__=/s/v.scenario, __debug__=\"     9 | set\"");
  EXPECT_EQ (replace (locals.get (), "$(fine)"), "okok");
  EXPECT_EXIT (
      {
        g_set_print_handler (print_to_stderr);
        tvx_validate_structure_resolve_variables (nullptr, source.get (), locals.get (),
                                                  TVX_VALIDATE_STRUCTURE_RESOLVE_VARIABLES_ALL);
      },
      testing::ExitedWithCode (238),
      testing::Eq ("Bail out! ERROR: /s/v.scenario:9: Variable `a` refers to itself: a -> b -> a\n\n     9 | set\n\n"));
  // NO_FAILURE forgives undefined variables but not a self-reference, which still ends the
  // process.
  EXPECT_EXIT (
      {
        g_set_print_handler (print_to_stderr);
        tvx_validate_replace_variables_in_string (source.get (), locals.get (), "$(self)",
                                                  TVX_VALIDATE_STRUCTURE_RESOLVE_VARIABLES_NO_FAILURE);
      },
      testing::ExitedWithCode (238),
      testing::Eq ("Bail out! ERROR: /s/v.scenario:9: Variable `self` refers to itself: self -> self\n\n     9 | set\n\n"));
  /* a reference put together from two values, over and over */
  auto glue = parse ("locals, open=\"$(\", close=\"loop)\", loop=\"$(open)$(close)\"");
  // Replacing $(loop) gives "$(open)$(close)", and these two put "$(" and "loop)" together into
  // $(loop) again. No single value names loop, so there is no chain of names to print, and the
  // message shows the text that keeps coming back.
  EXPECT_EXIT (
      {
        g_set_print_handler (print_to_stderr);
        tvx_validate_replace_variables_in_string (source.get (), glue.get (), "$(loop)",
                                                  TVX_VALIDATE_STRUCTURE_RESOLVE_VARIABLES_ALL);
      },
      testing::ExitedWithCode (238),
      testing::Eq ("Bail out! ERROR: /s/v.scenario:9: Variable substitution does not end in `$(loop)`\n\n     9 | set\n\n"));
}

// Variables are replaced before an expression is evaluated: "expr( $(d) / 2 )" becomes 8 / 2 and
// then the double 4. Blanks around the whole expression are allowed.
TEST_F (Variables, ResolvesListsNestedStructuresAndExpressions)
{
  auto locals = parse ("l, d=(int)8, word=hello");
  // Some texts must stay as they are: an empty expression, with or without a blank in it, and one
  // that has other text before it. Lists are walked even when nested, and so are structures inside
  // structures, but the array in < > is left alone. The reference in __debug__ stays too, because
  // an excerpt has to show the source.
  auto s = parse ("action, a=\"expr(2*(3+1))\", b=\"  expr( $(d) / 2 )  \", c=\"expr()\", e=\"x expr(1)\", "
                  "g=\"$(word)\", "
                  "list={ \"expr(1+1)\", \"$(word)\", { \"expr(3)\" } }, arr=< \"expr(1)\" >, "
                  "nested=[inner, v=\"expr(5*5)\", w=\"$(word)\", deeper=[x, y=\"expr(0.5)\"]], "
                  "__debug__=\"$(word)\", empty=\"expr( )\"");
  tvx_validate_structure_resolve_variables (nullptr, s.get (), locals.get (),
                                            TVX_VALIDATE_STRUCTURE_RESOLVE_VARIABLES_ALL);
  // The comparison also fixes the types: an expression yields a double even for a whole number, so
  // "expr(1+1)" becomes (double)2.
  EXPECT_EQ (text_of (s.get ()),
             R"x(action, a=(double)8, b=(double)4, c=(string)"expr()", e=(string)"x expr(1)", g=(string)hello, )x"
             R"x(list={ (double)2, (string)hello, (double){ 3 } }, arr=(string)< "expr(1)" >, )x"
             R"x(nested=(structure)"inner, v=(double)25, w=(string)hello, deeper=(structure)\"x, y=(double)0.5;\";", )x"
             R"x(__debug__=(string)"$(word)", empty=(string)"expr( )";)x")
      << text_of (s.get ());
}

// With this flag a field whose variable is undefined keeps its original text. Expressions are not
// evaluated either, not even a valid one like 1+1.
TEST_F (Variables, NoFailureLeavesTextsAndExpressionsAlone)
{
  auto s = parse ("action, a=\"$(missing)\", b=\"expr(1+1)\"");
  tvx_validate_structure_resolve_variables (nullptr, s.get (), nullptr,
                                            TVX_VALIDATE_STRUCTURE_RESOLVE_VARIABLES_NO_FAILURE);
  EXPECT_STREQ (tvx_structure_get_string (s.get (), "a"), "$(missing)");
  EXPECT_STREQ (tvx_structure_get_string (s.get (), "b"), "expr(1+1)");
}

// The right operand of the plus is absent. The message joins the expression without its expr( )
// wrapper and the parser's own complaint.
TEST_F (Variables, BadExpressionStops)
{
  auto s = parse ("action, a=\"expr(1+)\", __lineno__=2, __filename__=/s/e.scenario, __debug__=\"     2 | action\"");
  EXPECT_EXIT (
      {
        g_set_print_handler (print_to_stderr);
        tvx_validate_structure_resolve_variables (nullptr, s.get (), nullptr,
                                                  TVX_VALIDATE_STRUCTURE_RESOLVE_VARIABLES_ALL);
      },
      testing::ExitedWithCode (238),
      testing::Eq ("Bail out! ERROR: /s/e.scenario:2: Could not parse expression 1+: Failed to read real number\n"
                   "     2 | action\n\n"));
}

// The file's extension decides which names are set: .validatetest gives the test_ variables, other
// files the CONFIG_ ones.
TEST_F (Variables, DerivedFromTestAndConfigurationPaths)
{
  // Has to come before the first use of the store, because the results directory further down is
  // built from the log directory.
  g_setenv ("TVX_VALIDATE_LOGSDIR", "/logs", TRUE);
  // A null structure means that the variables go into the global store.
  tvx_validate_structure_set_variables_from_struct_file (nullptr, "/tests/video.seek.validatetest");
  TvxStructure *globals = tvx::validate::global_vars ();
  EXPECT_STREQ (tvx_structure_get_string (globals, "test_dir"), "/tests");
  // Just the last extension is cut, so video.seek.validatetest gives video.seek. For the directory
  // form the remaining dots become slashes: video/seek.
  EXPECT_STREQ (tvx_structure_get_string (globals, "test_name"), "video.seek");
  EXPECT_STREQ (tvx_structure_get_string (globals, "test_name_dir"), "video/seek");
  EXPECT_STREQ (tvx_structure_get_string (globals, "test_path"), "/tests/video.seek.validatetest");
  EXPECT_STREQ (tvx_structure_get_string (globals, "tvx_api_version"), "1.0");
  // The expectations directory lies beside the test file and keeps the dotted name, while the
  // results directory lies below the log directory and uses the form with slashes.
  EXPECT_STREQ (tvx_structure_get_string (globals, "validateflow"),
                "validateflow, expectations-dir=\"/tests/video.seek/flow-expectations\", "
                "actual-results-dir=\"/logs/video/seek\"");

  // The only dot of .hidden is its first character, so there is no extension to cut and the name
  // stays whole. Backslashes in the path are doubled here as well.
  auto local = parse ("vars");
  tvx_validate_structure_set_variables_from_struct_file (local.get (), "/c\\fg/.hidden");
  EXPECT_STREQ (tvx_structure_get_string (local.get (), "CONFIG_NAME"), ".hidden");
  EXPECT_STREQ (tvx_structure_get_string (local.get (), "CONFIG_DIR"), "/c\\\\fg");
  EXPECT_STREQ (tvx_structure_get_string (local.get (), "CONFIG_PATH"), "/c\\\\fg/.hidden");
  EXPECT_FALSE (tvx_structure_has_field (local.get (), "test_name"));
  EXPECT_TRUE (tvx_structure_has_field (local.get (), "CONFIG_DIR"));
  EXPECT_TRUE (tvx_structure_has_field (local.get (), "validateflow"));

  // Another count of dots: a.b.conf loses .conf, and the a.b that remains becomes a/b in the
  // directory form.
  auto other = parse ("vars");
  tvx_validate_structure_set_variables_from_struct_file (other.get (), "/etc/v/a.b.conf");
  EXPECT_STREQ (tvx_structure_get_string (other.get (), "CONFIG_DIR"), "/etc/v");
  EXPECT_STREQ (tvx_structure_get_string (other.get (), "CONFIG_NAME"), "a.b");
  EXPECT_STREQ (tvx_structure_get_string (other.get (), "CONFIG_NAME_DIR"), "a/b");
  // No file means nothing to derive from. Nothing is asserted afterwards; the call has to return.
  tvx_validate_structure_set_variables_from_struct_file (other.get (), nullptr);
}

/* ---- clock times ---- */

struct ClockCase {
  const char *structure;
  gboolean found;
  // TVX_CLOCK_TIME_NONE can go with found being TRUE, since -1 is an accepted way to write "no
  // time". The two fields are therefore checked separately.
  TvxClockTime time;
};

class ClockTime : public testing::TestWithParam<ClockCase> {};

TEST_P (ClockTime, ReadsField)
{
  auto s = parse (GetParam ().structure);
  // Starts from a value that no row expects, so a failed read that left the variable untouched
  // would be noticed.
  TvxClockTime t = 12345;
  EXPECT_EQ (tvx_validate_utils_get_clocktime (s.get (), "t", &t), GetParam ().found) << GetParam ().structure;
  EXPECT_EQ (t, GetParam ().time) << GetParam ().structure;
}

// In a text, the digits after the point are read as a count of nanoseconds: "0:00:01.5" is one
// second plus 5 ns. The point is required and text after the number is ignored. Doubles are
// seconds, and the tiny ones here are rounded up to a multiple of 4 ns: 1 gives 4 and 5 gives 8.
// Integers are nanoseconds. A signed -1 means no time, while the uint 4294967295 is an ordinary
// time. Other negative doubles and values out of range fail.
INSTANTIATE_TEST_SUITE_P (
    Table, ClockTime,
    testing::Values (ClockCase{ "c, t=\"0:00:01.5\"", TRUE, 1000000005 },
                     ClockCase{ "c, t=\"1:02:03.000000004 rest\"", TRUE, 3723000000004 },
                     ClockCase{ "c, t=\"0:00:01\"", FALSE, TVX_CLOCK_TIME_NONE },
                     ClockCase{ "c, t=\"soon\"", FALSE, TVX_CLOCK_TIME_NONE },
                     ClockCase{ "c, t=(double)1.5", TRUE, 1500000000 },
                     ClockCase{ "c, t=(double)0.3", TRUE, 300000000 },
                     ClockCase{ "c, t=(double)0.000000001", TRUE, 4 },
                     ClockCase{ "c, t=(double)0.000000005", TRUE, 8 },
                     ClockCase{ "c, t=(double)-1", TRUE, TVX_CLOCK_TIME_NONE },
                     ClockCase{ "c, t=(double)-2", FALSE, TVX_CLOCK_TIME_NONE },
                     ClockCase{ "c, t=(double)1e30", FALSE, TVX_CLOCK_TIME_NONE },
                     ClockCase{ "c, t=(int)-1", TRUE, TVX_CLOCK_TIME_NONE },
                     ClockCase{ "c, t=(int)7", TRUE, 7 }, ClockCase{ "c, t=(uint)4294967295", TRUE, 4294967295u },
                     ClockCase{ "c, t=(int64)-1", TRUE, TVX_CLOCK_TIME_NONE },
                     ClockCase{ "c, t=(uint64)18446744073709551615", TRUE, TVX_CLOCK_TIME_NONE },
                     ClockCase{ "c, t=(boolean)true", FALSE, TVX_CLOCK_TIME_NONE },
                     ClockCase{ "c, other=1", FALSE, TVX_CLOCK_TIME_NONE }));

// NaN compares false with every bound, so a range check built from comparisons alone could let it
// through. The value is set directly instead of being parsed from text.
TEST (ClockTimeNaN, IsNoTime)
{
  auto s = parse ("c");
  tvx_structure_set (s.get (), "t", G_TYPE_DOUBLE, std::nan (""), nullptr);
  TvxClockTime t = 0;
  EXPECT_FALSE (tvx_validate_utils_get_clocktime (s.get (), "t", &t));
  EXPECT_EQ (t, TVX_CLOCK_TIME_NONE);
}

/* ---- enums, flags and lists ---- */

TEST (FromText, EnumsAndFlags)
{
  // The start value 99 matches neither expected result, so each call has to store its own.
  guint level = 99;
  // An enum value can be given by its short nick or by its full name.
  EXPECT_TRUE (tvx_validate_utils_enum_from_str (TVX_TYPE_VALIDATE_REPORT_LEVEL, "warning", &level));
  EXPECT_EQ (level, 1u);
  EXPECT_TRUE (tvx_validate_utils_enum_from_str (TVX_TYPE_VALIDATE_REPORT_LEVEL,
                                                 "TVX_VALIDATE_REPORT_LEVEL_ISSUE", &level));
  EXPECT_EQ (level, 2u);
  GType flags = TVX_TYPE_VALIDATE_STRUCTURE_RESOLVE_VARIABLES_FLAGS;
  EXPECT_STREQ (g_type_name (flags), "TvxValidateStructureResolveVariablesFlags");
  // A plus sign joins flags, and their values are combined bit by bit.
  EXPECT_EQ (tvx_validate_utils_flags_from_str (flags, "local-only+no-failure"), 3u);
  EXPECT_EQ (tvx_validate_utils_flags_from_str (flags, "no-expression"), 2u);
  EXPECT_EQ (tvx_validate_utils_flags_from_str (TVX_TYPE_VALIDATE_OBJECT_SET_PROPERTY_FLAGS, "no-value-check"), 2u);
  EXPECT_STREQ (g_type_name (TVX_TYPE_VALIDATE_OBJECT_SET_PROPERTY_FLAGS), "TvxValidateObjectSetPropertyFlags");

  GTEST_FLAG_SET (death_test_style, "fast");
  EXPECT_EXIT (
      {
        g_set_print_handler (print_to_stderr);
        tvx_validate_utils_enum_from_str (TVX_TYPE_VALIDATE_REPORT_LEVEL, "loud", &level);
      },
      testing::ExitedWithCode (238), testing::Eq ("Bail out! Invalid enum: loud\n"));
  // One unknown name rejects the whole text, although local-only before it is valid. The message
  // repeats the text in full.
  EXPECT_EXIT (
      {
        g_set_print_handler (print_to_stderr);
        tvx_validate_utils_flags_from_str (flags, "local-only+nope");
      },
      testing::ExitedWithCode (238), testing::Eq ("Bail out! Invalid flags: local-only+nope\n"));
}

// An absent field gives a null array, which becomes an empty vector here. The test below therefore
// checks the null result on the function itself.
std::vector<std::string>
strv (TvxStructure *s, const char *field)
{
  tvx::StrvPtr v (tvx_validate_utils_get_strv (s, field));
  std::vector<std::string> out;
  for (char **p = v.get (); p && *p; p++)
    out.emplace_back (*p);
  return out;
}

// A single string counts as a list of one, so callers need not treat the two forms differently. An
// absent field is no error, but a field of another type ends the process, with the field's name
// worked into the example in the message.
TEST (Lists, Strings)
{
  auto s = parse ("s, one=word, many={ a, \"b c\" }, num=(int)3");
  EXPECT_EQ (strv (s.get (), "one"), (std::vector<std::string>{ "word" }));
  EXPECT_EQ (strv (s.get (), "many"), (std::vector<std::string>{ "a", "b c" }));
  EXPECT_EQ (tvx_validate_utils_get_strv (s.get (), "absent"), nullptr);
  GTEST_FLAG_SET (death_test_style, "fast");
  EXPECT_EXIT (
      {
        g_set_print_handler (print_to_stderr);
        tvx_validate_utils_get_strv (s.get (), "num");
      },
      testing::ExitedWithCode (238),
      testing::Eq ("Bail out! num must have type list of string (or a string), e.g. num={ val1, val2 }, got: \"3\" in " +
                   text_of (s.get ()) + "\n"));
}

// The caller owns both the list and the structures in it. They are turned into text first so that
// the list can be freed before returning.
std::vector<std::string>
structures (TvxStructure *s, const char *field)
{
  GList *list = tvx_validate_utils_get_structures (nullptr, s, field);
  std::vector<std::string> out;
  for (GList *l = list; l; l = l->next)
    out.push_back (text_of (static_cast<TvxStructure *> (l->data)));
  g_list_free_full (list, reinterpret_cast<GDestroyNotify> (tvx_structure_free));
  return out;
}

// A structure may be given directly or as text that is still to be parsed, and both kinds may
// stand in one list. An empty list and an absent field alike give an empty result.
TEST (Lists, Structures)
{
  auto s = parse ("s, str=\"a, x=1\", st=[b, y=2], list={ [c], \"d, z=3\" }, arr=< [e] >, none={ }, "
                  "bad=\"a, x=(int)q\", num=(int)1, mixed={ [c], 5 }");
  EXPECT_EQ (structures (s.get (), "str"), (std::vector<std::string>{ "a, x=(int)1;" }));
  EXPECT_EQ (structures (s.get (), "st"), (std::vector<std::string>{ "b, y=(int)2;" }));
  EXPECT_EQ (structures (s.get (), "list"), (std::vector<std::string>{ "c;", "d, z=(int)3;" }));
  EXPECT_EQ (structures (s.get (), "arr"), (std::vector<std::string>{ "e;" }));
  EXPECT_TRUE (structures (s.get (), "none").empty ());
  EXPECT_TRUE (structures (s.get (), "absent").empty ());
  GTEST_FLAG_SET (death_test_style, "fast");
  // This structure was not read from a file and has no metadata, so the message falls back to
  // "Unknown" and line -1.
  EXPECT_EXIT (
      {
        g_set_print_handler (print_to_stderr);
        tvx_validate_utils_get_structures (nullptr, s.get (), "bad");
      },
      testing::ExitedWithCode (238), testing::Eq ("Bail out! ERROR: Unknown:-1: Invalid structure: a, x=(int)q\n\n\n"));
  // One wrong element is enough: the valid [c] before the 5 does not save the list.
  EXPECT_EXIT (
      {
        g_set_print_handler (print_to_stderr);
        tvx_validate_utils_get_structures (nullptr, s.get (), "mixed");
      },
      testing::ExitedWithCode (238),
      testing::Eq ("Bail out! ERROR: Unknown:-1: Expected a string or a structure, got 5 instead\n\n\n"));
  // Here the field itself has the wrong type, which gives a different message from that for a
  // wrong element inside a list.
  EXPECT_EXIT (
      {
        g_set_print_handler (print_to_stderr);
        tvx_validate_utils_get_structures (nullptr, s.get (), "num");
      },
      testing::ExitedWithCode (238),
      testing::Eq ("Bail out! num must have type list of structure/string (or a string), e.g. "
                   "num={ [struct1, a=val1], [struct2, a=val2] }, got: \"1\" in " +
                   text_of (s.get ()) + "\n"));
}

// Strings come back without the quotes that a serialized structure would put around "a b". Other
// types are written as text, and an absent field gives null.
TEST (Lists, ValueAsString)
{
  auto s = parse ("s, str=\"a b\", n=(int)5, f=(double)0.5");
  auto as_string = [&] (const char *f) {
    tvx::CharPtr t (tvx_structure_get_value_as_string (s.get (), f));
    return t ? std::string (t.get ()) : std::string ("<null>");
  };
  EXPECT_EQ (as_string ("str"), "a b");
  EXPECT_EQ (as_string ("n"), "5");
  EXPECT_EQ (as_string ("f"), "0.5");
  EXPECT_EQ (as_string ("absent"), "<null>");
}

/* ---- property setting ---- */

struct Clamper {
  // Must stay the first member: GObject code and the casts below use one address for both the base
  // and the whole object.
  GObject parent;
  int level;
  // Owned by the object: replaced in the setter and freed in finalize.
  char *label;
};
struct ClamperClass {
  GObjectClass parent_class;
};
// Generates clamper_get_type and clamper_parent_class, and ties in the clamper_class_init and
// clamper_init functions defined below.
G_DEFINE_TYPE (Clamper, clamper, G_TYPE_OBJECT)

enum { PROP_0, PROP_LEVEL, PROP_LABEL };

// The level is capped at 10 while the property's declared range goes up to 100. A value of 50 thus
// passes GObject's own range check, is stored as 10, and lets the tests see a setter that does not
// keep what it was given.
void
clamper_set_property (GObject *object, guint id, const GValue *value, GParamSpec *)
{
  auto *self = reinterpret_cast<Clamper *> (object);
  if (id == PROP_LEVEL)
    self->level = std::min (g_value_get_int (value), 10); /* the element keeps what it can */
  else {
    // The old string is freed before the copy of the new one takes its place; g_free accepts the
    // initial null.
    g_free (self->label);
    self->label = g_value_dup_string (value);
  }
}

void
clamper_get_property (GObject *object, guint id, GValue *value, GParamSpec *)
{
  auto *self = reinterpret_cast<Clamper *> (object);
  if (id == PROP_LEVEL)
    g_value_set_int (value, self->level);
  else
    g_value_set_string (value, self->label);
}

// Own memory goes first, then the parent's finalize is called, which releases the instance itself.
void
clamper_finalize (GObject *object)
{
  g_free (reinterpret_cast<Clamper *> (object)->label);
  G_OBJECT_CLASS (clamper_parent_class)->finalize (object);
}

void
clamper_class_init (ClamperClass *klass)
{
  auto *oc = G_OBJECT_CLASS (klass);
  // The accessors have to be in place before the properties are installed, because GLib refuses a
  // readable or writable property whose class lacks the matching function.
  oc->set_property = clamper_set_property;
  oc->get_property = clamper_get_property;
  oc->finalize = clamper_finalize;
  g_object_class_install_property (oc, PROP_LEVEL, g_param_spec_int ("level", "", "", 0, 100, 0, G_PARAM_READWRITE));
  g_object_class_install_property (oc, PROP_LABEL, g_param_spec_string ("label", "", "", nullptr, G_PARAM_READWRITE));
}

// Nothing to do: GObject hands out zeroed instances, so level starts at 0 and label at null.
void
clamper_init (Clamper *)
{
}

// Global because the report hook is a plain function without a data argument. SetUp empties it for
// each test.
std::vector<std::string> reported;

// Stores each report as "issue: message", so the tests can compare all reports of a run with one
// vector.
void
record_report (TvxValidateReporter *, const char *issue, const char *message)
{
  reported.push_back (std::string (issue) + ": " + message);
}

// Reports go to a recording function instead of a real reporter, so the tests can tell a failure
// that was reported from one that was merely returned.
class SetProperty : public testing::Test {
protected:
  void SetUp () override
  {
    reported.clear ();
    tvx::validate::set_report_func (record_report);
    object_ = tvx::take_ref (G_OBJECT (g_object_new (clamper_get_type (), nullptr)));
    // The messages contain the object as the library formats it, so the expected name is produced
    // with the same format.
    tvx::CharPtr name (tvx_info_strdup_printf ("%" TVX_PTR_FORMAT, object_.get ()));
    name_ = name.get ();
  }
  // Takes the hook out again, so that later tests do not record into this vector.
  void TearDown () override { tvx::validate::set_report_func (nullptr); }

  TvxValidateActionReturn set (const char *property, const GValue *value, int flags = 0)
  {
    return tvx_validate_object_set_property_full (nullptr, object_.get (), property, value,
                                                  static_cast<TvxValidateObjectSetPropertyFlags> (flags));
  }

  tvx::RefPtr<GObject> object_;
  std::string name_;
};

// Three ways to reach the property's type: the string "7" is deserialized to an integer, the
// double 3.0 is transformed to one, and a string goes into a string property as it is.
TEST_F (SetProperty, FromStringsValuesAndTransforms)
{
  tvx::Value digits (G_TYPE_STRING);
  g_value_set_string (&digits, "7");
  EXPECT_EQ (set ("level", &digits), TVX_VALIDATE_EXECUTE_ACTION_OK);
  EXPECT_EQ (reinterpret_cast<Clamper *> (object_.get ())->level, 7);
  tvx::Value dbl (G_TYPE_DOUBLE);
  g_value_set_double (&dbl, 3.0);
  EXPECT_EQ (set ("level", &dbl), TVX_VALIDATE_EXECUTE_ACTION_OK);
  EXPECT_EQ (reinterpret_cast<Clamper *> (object_.get ())->level, 3);
  EXPECT_EQ (set ("label", &digits), TVX_VALIDATE_EXECUTE_ACTION_OK);
  EXPECT_STREQ (reinterpret_cast<Clamper *> (object_.get ())->label, "7");
  EXPECT_TRUE (reported.empty ());
}

// Failures are caught at three stages: a string that cannot be deserialized, a type without a
// conversion, and a value that reads back differently after it was set.
TEST_F (SetProperty, EachFailureHasItsMessage)
{
  tvx::Value word (G_TYPE_STRING);
  g_value_set_string (&word, "many");
  EXPECT_EQ (set ("level", &word), TVX_VALIDATE_EXECUTE_ACTION_ERROR_REPORTED);

  tvx::Value obj (G_TYPE_OBJECT);
  g_value_set_object (&obj, object_.get ());
  EXPECT_EQ (set ("level", &obj), TVX_VALIDATE_EXECUTE_ACTION_ERROR_REPORTED);

  tvx::Value big (G_TYPE_INT);
  g_value_set_int (&big, 50);
  // 50 is stored as 10, so reading the property back exposes the difference. With NO_VALUE_CHECK
  // the same call succeeds, because that comparison is left out.
  EXPECT_EQ (set ("level", &big), TVX_VALIDATE_EXECUTE_ACTION_ERROR_REPORTED);
  EXPECT_EQ (set ("level", &big, TVX_VALIDATE_OBJECT_SET_PROPERTY_FLAGS_NO_VALUE_CHECK), TVX_VALIDATE_EXECUTE_ACTION_OK);

  // Four calls were made but three reports are expected: the unchecked one adds none. The order is
  // that of the calls.
  EXPECT_EQ (reported, (std::vector<std::string>{
                           "scenario::execution-error: Could not set " + name_ +
                               "::level as value many could not be deserialize to GParamInt",
                           "scenario::execution-error: Could not set " + name_ +
                               " property level to type GObject (wanted type GParamInt)",
                           "scenario::execution-error: Setting value " + name_ +
                               "::level failed, expected value: 50 value after setting 10",
                       }));
}

// An optional property that does not exist counts as success. Otherwise the result is ERROR and
// not ERROR_REPORTED, which fits the empty list of reports: telling the user is left to the
// caller.
TEST_F (SetProperty, MissingProperty)
{
  tvx::Value v (G_TYPE_INT);
  EXPECT_EQ (set ("nothing", &v, TVX_VALIDATE_OBJECT_SET_PROPERTY_FLAGS_OPTIONAL), TVX_VALIDATE_EXECUTE_ACTION_OK);
  EXPECT_EQ (tvx_validate_object_set_property (nullptr, object_.get (), "nothing", &v, TRUE),
             TVX_VALIDATE_EXECUTE_ACTION_OK);
  EXPECT_EQ (tvx_validate_object_set_property (nullptr, object_.get (), "nothing", &v, FALSE),
             TVX_VALIDATE_EXECUTE_ACTION_ERROR);
  EXPECT_TRUE (reported.empty ());
}

/* ---- element matching ---- */

struct Decoder {
  TvxElement parent;
};
struct DecoderClass {
  TvxElementClass parent_class;
};
G_DEFINE_TYPE (Decoder, decoder, TVX_TYPE_ELEMENT)

void
decoder_class_init (DecoderClass *klass)
{
  // The class words set here are what the matching by klass looks at.
  tvx_element_class_set_static_metadata (TVX_ELEMENT_CLASS (klass), "Decoder", "Codec/Decoder/Video", "decodes",
                                         "tests");
}

void
decoder_init (Decoder *)
{
}

/* The same class, never registered: its elements have no factory. */
struct Unlisted {
  TvxElement parent;
};
struct UnlistedClass {
  TvxElementClass parent_class;
};
G_DEFINE_TYPE (Unlisted, unlisted, TVX_TYPE_ELEMENT)

void
unlisted_class_init (UnlistedClass *klass)
{
  // These are the same class words as for the decoder, so both elements match by klass and differ
  // only in having a factory.
  tvx_element_class_set_static_metadata (TVX_ELEMENT_CLASS (klass), "Unlisted", "Codec/Decoder/Video", "decodes",
                                         "tests");
}

void
unlisted_init (Unlisted *)
{
}

TEST (ElementMatch, ByNameClassOrFactory)
{
  // Registration is what gives the type a factory. The element below cannot be made without it,
  // hence the ASSERT.
  ASSERT_TRUE (tvx_element_register (nullptr, "testvideodec", TVX_RANK_NONE, decoder_get_type ()));
  auto made = tvx::sink_ref (tvx_element_factory_make ("testvideodec", "dec0"));
  ASSERT_TRUE (made);
  // Built with g_object_new and so without a factory: a target that asks for a factory name has to
  // be answered with no match.
  auto bare = tvx::sink_ref (TVX_ELEMENT (g_object_new (unlisted_get_type (), "name", "dec1", nullptr)));

  // The words between the slashes are compared without regard to their order, and each wanted word
  // must be present. "Decoder/Audio" fails because of Audio, although Decoder fits.
  EXPECT_TRUE (tvx_validate_element_has_klass (made.get (), "Decoder/Video"));
  EXPECT_TRUE (tvx_validate_element_has_klass (made.get (), "Video/Decoder"));
  EXPECT_FALSE (tvx_validate_element_has_klass (made.get (), "Decoder/Audio"));

  // The criteria are alternatives: one that fits is enough, as in the row with a wrong name and
  // the right factory. A target without any criterion matches nothing.
  struct {
    const char *target;
    gboolean made, bare;
  } cases[] = {
    { "t, target-element-name=dec0", TRUE, FALSE },
    { "t, target-element-klass=Video/Decoder", TRUE, TRUE },
    { "t, target-element-klass=Sink", FALSE, FALSE },
    { "t, target-element-factory-name=testvideodec", TRUE, FALSE },
    { "t, target-element-name=other, target-element-factory-name=testvideodec", TRUE, FALSE },
    { "t, target-element-name=other, target-element-klass=Audio", FALSE, FALSE },
    { "t, nothing=1", FALSE, FALSE },
  };
  for (const auto &c : cases) {
    auto s = parse (c.target);
    EXPECT_EQ (tvx_validate_element_matches_target (made.get (), s.get ()), c.made) << c.target;
    EXPECT_EQ (tvx_validate_element_matches_target (bare.get (), s.get ()), c.bare) << c.target;
  }
}

// No configuration is set up in this test, and the answer has to be false then. The second call
// has no result to check and just needs to return.
TEST (Misc, FailOnMissingPluginWithoutConfigurationIsFalse)
{
  EXPECT_FALSE (tvx_validate_fail_on_missing_plugin ());
  tvx_validate_spin_on_fault_signals ();
}

} // namespace
