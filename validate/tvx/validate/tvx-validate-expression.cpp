/* The expression evaluator of scenario fields: a recursive-descent reader
 * that computes a double while it reads. The first error ends the evaluation:
 * every rule returns at once when the parser holds an error. */
#include <tvx/validate/tvx-validate-utils.h>

#include <cmath>
#include <string>

namespace {

// Absolute tolerance for truth tests, == and !=. It does not scale with the operands, and the
// ordering comparisons do not use it.
constexpr double EPSILON = 1e-10;
/* Parentheses and exponents recurse; deeper input is refused before the
 * stack is at risk. */
constexpr int MAX_DEPTH = 256;

// Tiny rounding residues count as false: 1e-11 is false, 0.5 and -1 are true. NaN is false as
// well, since its comparison fails.
bool
is_true (double v) noexcept
{
  return std::fabs (v) >= EPSILON;
}

bool
is_name_start (char c) noexcept
{
  return g_ascii_isalpha (c) || c == '_' || c == '$';
}

// Neither "-" nor "." belongs to a name, so "a-b" reads as a subtraction of two variables.
bool
is_name_char (char c) noexcept
{
  return g_ascii_isalnum (c) || c == '_' || c == '$';
}

// Each grammar rule is a method that reads from pos_ and returns its value. Precedence follows
// from the calls: logical_or, logical_and, equality, comparison, expression, term, power, primary,
// with later ones binding tighter. After an error the returned numbers mean nothing, and run
// replaces them with -1.0. An instance evaluates once, as nothing resets pos_ or the error.
class MathParser {
public:
  // len_ includes the terminating NUL: "1+2" has len_ 4, and a complete read leaves pos_ at 3.
  MathParser (std::string text, TvxValidateParseVariableFunc func, gpointer user_data) noexcept
    : str_ (std::move (text)), len_ (static_cast<int> (str_.size ()) + 1), func_ (func), user_data_ (user_data)
  {
  }

  // Starts at expression, so comparisons and logical operators work only inside parentheses.
  // "(1<2)" gives 1, whereas "1<2" stops at "<" and fails the end-of-input test.
  double run () noexcept
  {
    double v = expression ();
    if (!failed () && pos_ < len_ - 1)
      fail ("Failed to reach end of input expression, likely malformed input");
    return failed () ? -1.0 : v;
  }

  const std::string &error () const noexcept { return error_; }
  bool failed () const noexcept { return has_error_; }

private:
  // Keeps the first message only, so follow-up failures while the rules unwind do not hide the
  // cause.
  void fail (std::string message) noexcept
  {
    if (!has_error_) {
      has_error_ = true;
      error_ = std::move (message);
    }
  }

  /* The terminator counts as a readable position, once. */
  char peek () noexcept
  {
    if (pos_ >= len_) {
      fail ("Tried to read past end of string!");
      return '\0';
    }
    return str_.c_str ()[pos_];
  }

  char next () noexcept
  {
    if (pos_ >= len_) {
      fail ("Tried to read past end of string!");
      return '\0';
    }
    return str_.c_str ()[pos_++];
  }

  /* The character after the next one, or NUL past the end. */
  char peek2 () const noexcept { return pos_ + 1 < len_ ? str_.c_str ()[pos_ + 1] : '\0'; }

  double expression () noexcept
  {
    double v;
    char c = peek ();
    if (failed ())
      return -1;
    // A leading sign covers the whole first term: "-2*3+1" computes 6, negates it to -6 and ends
    // at -5.
    if (c == '+' || c == '-') {
      next ();
      v = term ();
      if (c == '-')
        v = -v;
    } else {
      v = term ();
    }
    // Folding into v as it goes makes the operators left-associative: "8-3-2" is 5 - 2 = 3.
    while (!failed ()) {
      c = peek ();
      if (failed () || (c != '+' && c != '-'))
        break;
      next ();
      double rhs = term ();
      v = c == '+' ? v + rhs : v - rhs;
    }
    return v;
  }

  double term () noexcept
  {
    double v = power ();
    while (!failed ()) {
      char c = peek ();
      if (failed () || (c != '*' && c != '/'))
        break;
      next ();
      double rhs = power ();
      // A zero divisor is no parse error; floating-point division yields an infinity or NaN, which
      // is carried on.
      v = c == '*' ? v * rhs : v / rhs;
    }
    return v;
  }

  double power () noexcept
  {
    double v;
    char c = peek ();
    if (failed ())
      return -1;
    if (c == '!') {
      fail ("Expected '+' or '-' for unary expression, got '!'");
      return -1;
    } else if (c == '-' || c == '+') {
      // Accepts a sign after another operator: in "3--2" expression takes the first minus and this
      // one negates 2, giving 5.
      next ();
      v = peek () == '(' ? parenthesis () : primary ();
      if (c == '-')
        v = -v;
    } else if (c == '(') {
      v = parenthesis ();
    } else {
      v = primary ();
    }
    while (!failed ()) {
      c = peek ();
      if (failed () || c != '^')
        break;
      next ();
      double sign = 1.0;
      if (peek () == '-') {
        next ();
        sign = -1.0;
      }
      if (!enter ())
        break;
      // The exponent is read by power itself, so chains group from the right: "2^3^2" is 2^9 =
      // 512. A minus read above applies to the whole exponent, so "2^-1" is 0.5.
      double exponent = power ();
      depth_--;
      v = std::pow (v, exponent * sign);
    }
    return v;
  }

  // Parentheses and exponents share one counter. Level 256 still passes and level 257 fails. Each
  // successful call needs a matching depth_-- once the nested rule returns.
  bool enter () noexcept
  {
    if (++depth_ > MAX_DEPTH) {
      fail ("Expression nested too deeply");
      return false;
    }
    return true;
  }

  double parenthesis () noexcept
  {
    next ();
    if (!enter ())
      return -1;
    double v = logical_or ();
    depth_--;
    if (failed ())
      return -1;
    // For "(1" this reads the terminator, which is not ")", so the missing parenthesis is what
    // gets reported.
    if (next () != ')')
      fail ("Expected ')'!");
    return v;
  }

  double logical_or () noexcept
  {
    double v = logical_and ();
    while (!failed () && peek () == '|') {
      next ();
      if (next () != '|') {
        fail ("Expected '|' to follow '|' in logical or operation!");
        break;
      }
      // The right side is evaluated even when the left is already true, since evaluating is also
      // how the text is consumed. An unknown variable there is thus still an error. Without an
      // operator the value passes through unchanged: "(5)" is 5, "(5||0)" is 1.
      double rhs = logical_and ();
      v = (is_true (v) || is_true (rhs)) ? 1.0 : 0.0;
    }
    return v;
  }

  double logical_and () noexcept
  {
    double v = equality ();
    while (!failed () && peek () == '&') {
      next ();
      if (next () != '&') {
        fail ("Expected '&' to follow '&' in logical and operation!");
        break;
      }
      double rhs = equality ();
      v = (is_true (v) && is_true (rhs)) ? 1.0 : 0.0;
    }
    return v;
  }

  double equality () noexcept
  {
    double v = comparison ();
    if (failed ())
      return v;
    char c = peek ();
    if (c == '=') {
      next ();
      if (next () != '=') {
        fail ("Expected a '=' for boolean '==' operator!");
        return -1;
      }
      double rhs = comparison ();
      v = std::fabs (v - rhs) < EPSILON ? 1.0 : 0.0;
    } else if (c == '!' && peek2 () == '=') {
      next ();
      next ();
      double rhs = comparison ();
      v = std::fabs (v - rhs) > EPSILON ? 1.0 : 0.0;
    }
    return v;
  }

  double comparison () noexcept
  {
    double v = expression ();
    if (failed ())
      return v;
    char c = peek ();
    if (c == '<' || c == '>') {
      next ();
      bool or_equal = false;
      if (peek () == '=') {
        next ();
        or_equal = true;
      }
      double rhs = expression ();
      // Compares exactly, without EPSILON: "(0.1+0.2<=0.3)" gives 0 because the sum is slightly
      // above 0.3, while "(0.1+0.2==0.3)" gives 1.
      if (c == '<')
        v = (or_equal ? v <= rhs : v < rhs) ? 1.0 : 0.0;
      else
        v = (or_equal ? v >= rhs : v > rhs) ? 1.0 : 0.0;
    }
    return v;
  }

  double primary () noexcept
  {
    char c = peek ();
    if (failed ())
      return -1;
    if (is_name_start (c)) {
      std::string name;
      while (!failed () && is_name_char (peek ()))
        name += next ();
      if (failed ())
        return -1;
      // An opening parenthesis directly after the name makes it a function call, so the variable
      // callback is never asked about it.
      if (peek () == '(')
        return builtin (name);
      double value = 0;
      // With no callback every variable is an error. A name is looked up each time it occurs, and
      // the string passed is valid only during the call.
      if (!func_ || !func_ (name.c_str (), &value, user_data_)) {
        fail ("Could not look up value for variable " + name + "!");
        return -1;
      }
      return value;
    }
    return number ();
  }

  double builtin (const std::string &name) noexcept
  {
    next ();
    bool is_min = name == "min";
    if (!is_min && name != "max") {
      fail ("Tried to call unknown built-in function: " + name);
      return -1;
    }
    // Arguments are read by expression, so "max(3,1+4)" is 5, but a comparison needs parentheses
    // of its own. With only one argument the second read meets ")" and fails as a number.
    double a = argument ();
    double b = failed () ? -1 : argument ();
    if (failed ())
      return -1;
    if (next () != ')') {
      fail ("Expected ')' in built-in call!");
      return -1;
    }
    return is_min ? std::min (a, b) : std::max (a, b);
  }

  double argument () noexcept
  {
    double v = expression ();
    if (!failed () && peek () == ',')
      next ();
    return v;
  }

  void collect_digits (std::string &text) noexcept
  {
    while (!failed () && g_ascii_isdigit (peek ()))
      text += next ();
  }

  double number () noexcept
  {
    std::string text;
    char c = peek ();
    if (c == '+' || c == '-')
      text += next ();
    collect_digits (text);
    if (!failed () && peek () == '.')
      text += next ();
    // Digits are optional on either side of the point, so ".5" and "5." are both read; a lone "."
    // fails at the conversion below.
    collect_digits (text);
    if (!failed () && (peek () == 'e' || peek () == 'E')) {
      text += next ();
      c = peek ();
      if (c == '+' || c == '-')
        text += next ();
      collect_digits (text);
    }
    if (failed ())
      return -1;
    /* Only signs, digits, "." and exponents were collected, so the C-locale
     * conversion reads what a decimal input conversion would. */
    const char *start = text.c_str ();
    char *end = nullptr;
    double v = text.empty () ? 0 : g_ascii_strtod (start, &end);
    if (text.empty () || end == start) {
      fail ("Failed to read real number");
      return -1;
    }
    return v;
  }

  std::string str_;
  int len_;
  int pos_ = 0;
  int depth_ = 0;
  TvxValidateParseVariableFunc func_;
  gpointer user_data_;
  bool has_error_ = false;
  std::string error_;
};

} // namespace

extern "C" {

/**
 * tvx_validate_utils_parse_expression:
 * @variable_func: (scope call) (nullable): gives the values of variable names
 * @error: (out) (transfer full) (nullable): the message of the first error, or NULL
 *
 * Evaluates an arithmetic expression; spaces are removed first, other white
 * space is not. Returns: the value, -1.0 on error.
 */
gdouble
tvx_validate_utils_parse_expression (const gchar *expr, TvxValidateParseVariableFunc variable_func,
                                     gpointer user_data, gchar **error) noexcept
{
  // Cleared before the check on expr, so the caller never reads an uninitialised pointer, even
  // when that check returns early.
  if (error)
    *error = nullptr;
  g_return_val_if_fail (expr != NULL, -1.0);
  std::string text;
  // Removing spaces also joins what they separated: "1 2" evaluates as 12.
  for (const char *p = expr; *p; p++)
    if (*p != ' ')
      text += *p;
  MathParser parser (std::move (text), variable_func, user_data);
  double v = parser.run ();
  // The message is what tells a failure from a real result, as "1-2" also returns -1.0. The caller
  // owns the copy and frees it with g_free.
  if (parser.failed () && error)
    *error = g_strdup (parser.error ().c_str ());
  return v;
}

} // extern "C"
