/* The expression evaluator: results of well-formed expressions and the exact
 * messages of malformed ones. */
#include <gtest/gtest.h>
#include <tvx/validate/tvx-validate-utils.h>
#include <tvx/tvx-glue.hh>

#include <cmath>
#include <cstring>
#include <string>

namespace {

// Runs expression texts through tvx_validate_utils_parse_expression and compares the number or the
// error message. Two tables, one of good and one of bad texts, share this callback, which knows
// just two names, so any other name is an unknown variable. The single tests cover what a table
// row cannot: a missing callback, infinite results and very long or deep input. An error text
// belongs to the caller, so each test that expects one frees it.
gboolean
lookup_cb (const gchar *name, gdouble *value, gpointer)
{
  if (strcmp (name, "duration") == 0) {
    *value = 80;
    return TRUE;
  }
  if (strcmp (name, "$pos_1") == 0) {
    *value = 2.5;
    return TRUE;
  }
  return FALSE;
}

struct Good {
  const char *text;
  double value;
};

class ExpressionValue : public testing::TestWithParam<Good> {};

TEST_P (ExpressionValue, Computes)
{
  // Starts as a pointer that is neither null nor valid, so the check below proves that the parser
  // itself clears it on success.
  char *error = reinterpret_cast<char *> (0x1);
  double v = tvx_validate_utils_parse_expression (GetParam ().text, lookup_cb, nullptr, &error);
  tvx::CharPtr owned (error);
  EXPECT_EQ (error, nullptr) << error;
  EXPECT_DOUBLE_EQ (v, GetParam ().value) << GetParam ().text;
}

// Powers bind to the right and before a sign: 2^3^2 is 2^9 = 512 and -2^2 is -4. Minus binds to
// the left, so 10-4-3 is 3. With duration at 80, min(5.0, (duration/8)) compares 5 with 10.
// Equality has a tolerance: a difference of 0.00000000001 still counts as equal.
INSTANTIATE_TEST_SUITE_P (
    Table, ExpressionValue,
    testing::Values (Good{ "1 + 2 * 3", 7 }, Good{ "(1+2)*3", 9 }, Good{ "2^3^2", 512 }, Good{ "-2^2", -4 },
                     Good{ "2*-2^2", 8 }, Good{ "3*-2^2", 12 }, Good{ "2*--3", 6 }, Good{ "10/4", 2.5 },
                     Good{ "10-4-3", 3 }, Good{ "2^-1", 0.5 }, Good{ "+(2)", 2 }, Good{ "-(1+2)", -3 },
                     Good{ "min(5.0, (duration/8))", 5 }, Good{ "2*(duration/8)", 20 }, Good{ "max(1,2)", 2 },
                     Good{ "max(2(3))", 3 }, Good{ "min(max(1,2),3)", 2 }, Good{ "(1<2)", 1 }, Good{ "(2<=2)", 1 },
                     Good{ "(3>=4)", 0 }, Good{ "(3>2)", 1 }, Good{ "((1==1)&&(2!=2))", 0 },
                     Good{ "((1==2)||(2!=3))", 1 }, Good{ "(0.00000000001==0)", 1 }, Good{ "(1!=1.00000000001)", 0 },
                     Good{ ".5", 0.5 }, Good{ "5.", 5 }, Good{ "1e3", 1000 }, Good{ "1.5E-1", 0.15 },
                     Good{ "$pos_1 * 2", 5 }, Good{ "-1", -1 }));

// Division follows floating-point rules, giving infinity or NaN, and the error stays null.
TEST (Expression, DivisionByZeroIsNoError)
{
  char *error = nullptr;
  EXPECT_TRUE (std::isinf (tvx_validate_utils_parse_expression ("1/0", nullptr, nullptr, &error)));
  EXPECT_EQ (error, nullptr);
  EXPECT_TRUE (std::isnan (tvx_validate_utils_parse_expression ("0/0", nullptr, nullptr, &error)));
  EXPECT_EQ (error, nullptr);
}

struct Bad {
  const char *text;
  const char *message;
};

class ExpressionError : public testing::TestWithParam<Bad> {};

TEST_P (ExpressionError, FailsWithMessage)
{
  char *error = nullptr;
  double v = tvx_validate_utils_parse_expression (GetParam ().text, lookup_cb, nullptr, &error);
  tvx::CharPtr owned (error);
  // -1 is also the proper result of the text "-1" in the good table, so only the error tells a
  // failure from a value.
  EXPECT_EQ (v, -1.0);
  EXPECT_STREQ (error, GetParam ().message) << GetParam ().text;
}

// Given when a valid expression ends before the text does, as in "(1))", where one bracket is left
// over.
constexpr const char *not_at_end = "Failed to reach end of input expression, likely malformed input";

// Comparisons are read only inside brackets, and one to a pair: "1<2" stops after the 1, and
// "(1<2<3)" wants a bracket after the 2. A tab is not skipped as a space is. The last two rows
// show that the right side is looked up even when the left side already decides the result.
INSTANTIATE_TEST_SUITE_P (
    Table, ExpressionError,
    testing::Values (Bad{ "", "Failed to read real number" }, Bad{ "min(1 2)", "Failed to read real number" },
                     Bad{ "1+", "Failed to read real number" }, Bad{ "-", "Failed to read real number" },
                     Bad{ "(1<2<3)", "Expected ')'!" }, Bad{ "(1", "Expected ')'!" }, Bad{ "1<2", not_at_end },
                     Bad{ "1\t+2", not_at_end }, Bad{ "1.2.3", not_at_end }, Bad{ "(1))", not_at_end },
                     Bad{ "!1", "Expected '+' or '-' for unary expression, got '!'" },
                     Bad{ "foo(1)", "Tried to call unknown built-in function: foo" },
                     Bad{ "min(1,2,3)", "Expected ')' in built-in call!" },
                     Bad{ "bar", "Could not look up value for variable bar!" },
                     Bad{ "(1|2)", "Expected '|' to follow '|' in logical or operation!" },
                     Bad{ "(1&2)", "Expected '&' to follow '&' in logical and operation!" },
                     Bad{ "(1=2)", "Expected a '=' for boolean '==' operator!" },
                     Bad{ "((1==1)||unknown)", "Could not look up value for variable unknown!" },
                     Bad{ "((0==1)&&unknown)", "Could not look up value for variable unknown!" }));

TEST (Expression, VariablesNeedACallback)
{
  char *error = nullptr;
  EXPECT_EQ (tvx_validate_utils_parse_expression ("duration", nullptr, nullptr, &error), -1.0);
  EXPECT_STREQ (error, "Could not look up value for variable duration!");
  g_free (error);
}

// Brackets nest on the left and powers on the right, so both ways of recursing are driven to
// 100000 levels and must end in an error instead of using up the stack. 200 brackets still have to
// work.
TEST (Expression, DeepNestingIsRefusedNotOverflowed)
{
  std::string deep (100000, '(');
  char *error = nullptr;
  EXPECT_EQ (tvx_validate_utils_parse_expression (deep.c_str (), nullptr, nullptr, &error), -1.0);
  EXPECT_STREQ (error, "Expression nested too deeply");
  g_free (error);
  std::string tower = "2";
  for (int i = 0; i < 100000; i++)
    tower += "^2";
  EXPECT_EQ (tvx_validate_utils_parse_expression (tower.c_str (), nullptr, nullptr, &error), -1.0);
  EXPECT_STREQ (error, "Expression nested too deeply");
  g_free (error);
  std::string ok = std::string (200, '(') + "1" + std::string (200, ')');
  // The error argument may be null when the caller does not want the text.
  EXPECT_EQ (tvx_validate_utils_parse_expression (ok.c_str (), nullptr, nullptr, nullptr), 1.0);
}

// 400 characters are more than a small fixed buffer would hold. The leading zeros must not change
// 1.5, and the name must come back uncut in the message.
TEST (Expression, LongNamesAndNumbersAreRead)
{
  std::string number = std::string (400, '0') + "1.5";
  EXPECT_DOUBLE_EQ (tvx_validate_utils_parse_expression (number.c_str (), nullptr, nullptr, nullptr), 1.5);
  std::string name (400, 'x');
  char *error = nullptr;
  tvx_validate_utils_parse_expression (name.c_str (), nullptr, nullptr, &error);
  EXPECT_EQ (std::string (error), "Could not look up value for variable " + name + "!");
  g_free (error);
}

} // namespace
