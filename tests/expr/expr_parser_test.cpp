// Compiling and evaluating expressions: precedence and grouping, signs, the variant chosen for
// mixed kinds, literals, folding, result lengths and every compile error text.
#include "expr/expr_parser.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <string>

#include "expr/expr_errors.h"
#include "expr_result_text.h"
#include "platform/db/db_error.h"

namespace dbf {
namespace {

// A parser with a fixed set of variables: integers A=10, B=5, C=2, Z=0, MAXI, MINI; float F=2.5,
// FZ=0.0; large integer L=3, MAXL; string S (zero-terminated "abc"), R (fixed 10 bytes
// "Smith     "); date D; boolean T; dates BORN (1990-05-01) and NODATE (blank, as an empty date
// field reads), date-time STAMP (1990-05-01 12:00).
class ExprTest : public ::testing::Test {
 protected:
  // The variables are bound by address to the members below, so a test may assign a member and run
  // again without compiling again.
  ExprTest() {
    parser_.SetCodePage(1252);
    parser_.SetLocale(platform::kLocaleUsEnglish);
    parser_.AddIntegerVariable("A", &a_);
    parser_.AddIntegerVariable("B", &b_);
    parser_.AddIntegerVariable("C", &c_);
    parser_.AddIntegerVariable("Z", &z_);
    parser_.AddIntegerVariable("MAXI", &maxi_);
    parser_.AddIntegerVariable("MINI", &mini_);
    parser_.AddFloatVariable("F", &f_);
    parser_.AddFloatVariable("FZ", &fz_);
    parser_.AddLargeIntVariable("L", &l_);
    parser_.AddLargeIntVariable("MAXL", &maxl_);
    parser_.AddStringVariable("S", &s_);
    parser_.AddStringVariable("R", &r_, 10);
    parser_.AddDateTimeVariable("D", &d_);
    parser_.AddBooleanVariable("T", &t_);
    parser_.AddDateTimeVariable("BORN", &born_);
    parser_.AddDateTimeVariable("NODATE", &noDate_);
    parser_.AddDateTimeVariable("STAMP", &stamp_);
  }

  // Compiles and runs text; the value as "<kind letter>:<value>".
  std::string Eval(const std::string& text) {
    // Compile errors are not caught here; cases that expect one use CompileError instead.
    parser_.Parse(text);
    parser_.RunSteps();
    return Show();
  }

  std::string Show() const { return ShowResult(parser_); }

  // The message of the error compiling text raises, or "" when it compiles.
  std::string CompileError(const std::string& text) {
    try {
      parser_.Parse(text);
    } catch (const EParserException& e) {
      EXPECT_FALSE(parser_.HasSteps()) << text;
      return e.what();
    }
    return "";
  }

  TExpressionParser parser_;
  int32_t a_ = 10, b_ = 5, c_ = 2, z_ = 0, maxi_ = INT_MAX, mini_ = INT_MIN;
  double f_ = 2.5, fz_ = 0.0;
  int64_t l_ = 3, maxl_ = INT64_MAX;
  const char* s_ = "abc";
  const char* r_ = "Smith     ";
  double d_ = 39083.0;  // 2007-01-01
  uint8_t t_ = 1;
  double born_ = 32994.0;   // 1990-05-01
  double noDate_ = 0.0;     // blank
  double stamp_ = 32994.5;  // 1990-05-01 12:00
};

struct Case {
  const char* text;
  const char* expected;
};

TEST_F(ExprTest, ArithmeticPrecedenceAndLeftToRightGrouping) {
  // Operators of equal precedence group from the left: "8 / 4 / 2" is (8 / 4) / 2 = 1, not 8 / (4
  // / 2) = 4. "A - B * C / C" is 10 - ((5 * 2) / 2) = 5. Tabs count as blanks, and lower-case
  // names find A and B.
  const Case cases[] = {
      {"A - B - C", "I:3"},      {"2 * 3 + 1", "I:7"},     {"1 + 2 * 3", "I:7"},
      {"8 / 4 / 2", "I:1"},      {"100 / 10 * 2", "I:20"}, {"A - B + C", "I:7"},
      {"A * B - C * C", "I:46"}, {"A - B * C / C", "I:5"}, {"(A + B) * C", "I:30"},
      {"A * (B - C)", "I:30"},   {"((A))", "I:10"},        {"(A - B) - (C - 1)", "I:4"},
      {"a\t-\tb", "I:5"},        {"A+B*C-8/4", "I:18"},
  };
  for (const auto& c : cases) EXPECT_EQ(Eval(c.text), c.expected) << c.text;
}

TEST_F(ExprTest, SignsBeforeOperands) {
  // A sign binds more tightly than "*", so "A + -2 * 3" is 10 + (-6) = 4. Negating INT_MIN wraps
  // back to INT_MIN, and "-5 < -A" is -5 < -10, which is false.
  const Case cases[] = {
      {"-A", "I:-10"},       {"+A", "I:10"},
      {"-2 * 3", "I:-6"},    {"A * -B", "I:-50"},
      {"A - -B", "I:15"},    {"- -A", "I:10"},
      {"-(A + B)", "I:-15"}, {"-F", "F:-2.5"},
      {"-L", "L:-3"},        {"STR(-A)", "S:[       -10]"},
      {"A + -2 * 3", "I:4"}, {"-A - B", "I:-15"},
      {"-5 < -A", "B:F"},    {"-MINI", "I:-2147483648"},
      {"-1.5 + F", "F:1"},
  };
  for (const auto& c : cases) EXPECT_EQ(Eval(c.text), c.expected) << c.text;
  // No sign variant exists for strings or booleans, so these fail while compiling.
  EXPECT_EQ(CompileError("-S"), "Argument type mismatch");
  EXPECT_EQ(CompileError("-T"), "Argument type mismatch");
}

TEST_F(ExprTest, ComparisonsAndLogicKeepTheirOrder) {
  // NOT binds more loosely than comparisons but more tightly than AND. "NOT A = B" is NOT (10 =
  // 5), which is true. "NOT A > B AND B > C" is (NOT (A > B)) AND (B > C), which is false.
  const Case cases[] = {
      {"A > B AND B > C", "B:T"},          {"A < B OR B > C", "B:T"},
      {"A < B OR B < C", "B:F"},           {"NOT A = B", "B:T"},
      {"NOT A > B AND B > C", "B:F"},      {"NOT NOT T", "B:T"},
      {"A > B AND NOT B > C OR T", "B:T"}, {"A + 1 > B * 2", "B:T"},
      {"A + 1 = B * 2 + 1", "B:T"},
  };
  for (const auto& c : cases) EXPECT_EQ(Eval(c.text), c.expected) << c.text;
}

TEST_F(ExprTest, VariantChosenForMixedKinds) {
  // An integer mixed with a float gives a float, an integer mixed with a large integer gives a
  // large integer, and a large integer mixed with a float gives a float. "/" on two integers
  // truncates toward zero, so -7 / 2 is -3.
  const Case cases[] = {
      {"A + F", "F:12.5"}, {"F + A", "F:12.5"}, {"A + L", "L:13"},    {"L + A", "L:13"},
      {"L + F", "F:5.5"},  {"F * L", "F:7.5"},  {"L * L", "L:9"},     {"A / 2", "I:5"},
      {"7 / 2", "I:3"},    {"-7 / 2", "I:-3"},  {"7.0 / 2", "F:3.5"}, {"7 / 2.0", "F:3.5"},
      {"L / 2", "L:1"},    {"A / L", "L:3"},    {"F > A", "B:F"},     {"L <> F", "B:T"},
      {"A = 10.0", "B:T"}, {"L = 3", "B:T"},    {"3 = L", "B:T"},     {"L < F", "B:F"},
      {"F >= 2.5", "B:T"}, {"A <= L", "B:F"},
  };
  for (const auto& c : cases) EXPECT_EQ(Eval(c.text), c.expected) << c.text;
  // Kinds no word accepts.
  for (const char* text : {"A = 'x'", "D = 1", "T AND A", "STR(L)", "T = T", "S + A", "D + 1"}) {
    // Each of these pairs has no registered variant, so the compile fails rather than converting.
    EXPECT_EQ(CompileError(text), "Argument type mismatch") << text;
  }
}

// A date compared with a date, or with a text constant holding a date in either form typed to
// dbftool, on either side of every comparison operator.
TEST_F(ExprTest, DatesCompareWithDatesAndDateConstantsInEitherForm) {
  // Each constant with its order against BORN (1990-05-01).
  const struct {
    const char* literal;
    int order;
  } constants[] = {
      {"'1990-04-30'", -1}, {"\"19900430\"", -1}, {"'1990-05-01'", 0},
      {"\"19900501\"", 0},  {"' 19900501 '", 0},  {"'1990-05-02'", 1},
      {"\"19900502\"", 1},  {"'1989-12-31'", -1}, {"'20000101'", 1},
  };
  const struct {
    const char* name;
    const char* mirrored;  // the same test with the operands swapped
    bool (*holds)(int);
  } operators[] = {
      {"=", "=", [](int o) { return o == 0; }}, {"<>", "<>", [](int o) { return o != 0; }},
      {"#", "#", [](int o) { return o != 0; }}, {"!=", "!=", [](int o) { return o != 0; }},
      {"<", ">", [](int o) { return o < 0; }},  {"<=", ">=", [](int o) { return o <= 0; }},
      {">", "<", [](int o) { return o > 0; }},  {">=", "<=", [](int o) { return o >= 0; }},
  };
  for (const auto& c : constants) {
    for (const auto& op : operators) {
      // holds() takes the order of the left operand to the right one: BORN's to the constant.
      const std::string expected = op.holds(-c.order) ? "B:T" : "B:F";
      const std::string left = std::string("BORN ") + op.name + " " + c.literal;
      const std::string right = std::string(c.literal) + " " + op.mirrored + " BORN";
      EXPECT_EQ(Eval(left), expected) << left;
      EXPECT_EQ(Eval(right), expected) << right;
    }
  }
  // A date-only constant reads as midnight, so STAMP at noon is later than '1990-05-01'. Once both
  // sides are text, as with DTOS, the comparison stays textual, so '19900501' and '1990-05-01'
  // differ.
  const Case cases[] = {
      // Two dates, a date and a date-time.
      {"BORN = BORN", "B:T"},
      {"BORN > D", "B:F"},
      {"D >= BORN", "B:T"},
      {"STAMP > BORN", "B:T"},
      {"STAMP = '1990-05-01 12:00'", "B:T"},
      {"STAMP < '19900501T12:00:01'", "B:T"},
      {"STAMP > '1990-05-01'", "B:T"},
      // A blank date is the blank date, earlier than every real one; "" names it.
      {"NODATE = ''", "B:T"},
      {"NODATE = '  '", "B:T"},
      {"'' = NODATE", "B:T"},
      {"NODATE <> ''", "B:F"},
      {"BORN = ''", "B:F"},
      {"BORN <> \"\"", "B:T"},
      {"NODATE = '1990-05-01'", "B:F"},
      {"NODATE = BORN", "B:F"},
      {"NODATE < BORN", "B:T"},
      {"EMPTY(NODATE)", "B:T"},
      // Within larger expressions, and what already compared text stays as it was.
      {"BORN >= '1990-01-01' AND BORN < '19910101'", "B:T"},
      {"NOT BORN = '19900501'", "B:F"},
      {"IIF(BORN > '1990-04-30', BORN, D) = '1990-05-01'", "B:T"},
      {"BORN = CTOD('5/1/1990')", "B:T"},
      {"DTOS(BORN) >= '19900501'", "B:T"},
      {"DTOS(BORN) = '1990-05-01'", "B:F"},
      {"'19900501' = '1990-05-01'", "B:F"},
  };
  for (const auto& c : cases) EXPECT_EQ(Eval(c.text), c.expected) << c.text;
}

// A text constant compared with a date that holds no date is refused when compiling, naming the
// text and the forms; only constants are read as dates.
TEST_F(ExprTest, TextThatIsNoDateIsRefusedWhenComparedWithADate) {
  // Only a literal is read as a date: a string variable or a folded concatenation such as '1990' +
  // '0501' gives a type mismatch instead of the date message.
  const Case cases[] = {
      {"BORN = '1990-13-01'", "'1990-13-01' is not a valid date (yyyy-mm-dd or yyyymmdd)"},
      {"'hello' < BORN", "'hello' is not a valid date (yyyy-mm-dd or yyyymmdd)"},
      {"BORN >= '1990-02-30'", "'1990-02-30' is not a valid date (yyyy-mm-dd or yyyymmdd)"},
      {"BORN <> \"19900501x\"", "'19900501x' is not a valid date (yyyy-mm-dd or yyyymmdd)"},
      {"BORN > '12:00'", "'12:00' is not a valid date (yyyy-mm-dd or yyyymmdd)"},
      {"BORN = '1990-05-01' AND D > '2007-01-32'",
       "'2007-01-32' is not a valid date (yyyy-mm-dd or yyyymmdd)"},
      {"BORN = S", "Argument type mismatch"},
      {"BORN = '1990' + '0501'", "Argument type mismatch"},
      {"BORN = 19900501", "Argument type mismatch"},
      {"BORN $ '19900501'", "Argument type mismatch"},
      {"BORN + '1'", "Argument type mismatch"},
  };
  for (const auto& c : cases) EXPECT_EQ(CompileError(c.text), c.expected) << c.text;
}

TEST_F(ExprTest, IntegerOverflowWrapsAndDivisionByZeroIsAnError) {
  // Integer arithmetic wraps in two's complement. MAXI * 2 is 2^32 - 2, which wraps to -2. MAXL *
  // 10 wraps to -10. INT_MIN / -1 stays INT_MIN.
  const Case cases[] = {
      {"MAXI + 1", "I:-2147483648"},
      {"MINI - 1", "I:2147483647"},
      {"MAXI * 2", "I:-2"},
      {"MINI / -1", "I:-2147483648"},
      {"MAXL + 1", "L:-9223372036854775808"},
      {"MAXL * A", "L:-10"},
      {"2147483647 + 1", "I:-2147483648"},  // folded at compile time the same way
  };
  for (const auto& c : cases) EXPECT_EQ(Eval(c.text), c.expected) << c.text;

  // Integer and large-integer division by zero raise EDivByZero. Any division with a float operand
  // raises EZeroDivide, even when the dividend is an integer.
  parser_.Parse("A / Z");
  EXPECT_THROW(parser_.RunSteps(), EDivByZero);
  parser_.Parse("L / Z");
  EXPECT_THROW(parser_.RunSteps(), EDivByZero);
  parser_.Parse("F / FZ");
  EXPECT_THROW(parser_.RunSteps(), EZeroDivide);
  parser_.Parse("A / FZ");
  EXPECT_THROW(parser_.RunSteps(), EZeroDivide);
  // The parser stays usable after the fault.
  z_ = 5;
  parser_.Parse("A / Z");
  parser_.RunSteps();
  EXPECT_EQ(parser_.ResultInteger(), 2);
  // A constant division by zero fails while folding, leaving nothing compiled.
  EXPECT_THROW(parser_.Parse("1 / 0"), EDivByZero);
  EXPECT_FALSE(parser_.HasSteps());
  EXPECT_THROW(parser_.Parse("1.0 / 0"), EZeroDivide);
}

TEST_F(ExprTest, NumericLiterals) {
  // "$" starts a hexadecimal integer, and $FFFFFFFF wraps to -1. An exponent is accepted only
  // after a decimal point, so "1e5" fails. Literals beyond int32 range, such as 2147483648 or nine
  // hex digits, are refused.
  const Case cases[] = {
      {"1.5e3", "F:1500"},
      {"$1F", "I:31"},
      {"$ff + 1", "I:256"},
      {"$FFFFFFFF", "I:-1"},
      {".5 + 1", "F:1.5"},
      {"2.5e-1", "F:0.25"},
      {"2147483647", "I:2147483647"},
      {"007", "I:7"},
      {"5.", "F:5"},
  };
  for (const auto& c : cases) EXPECT_EQ(Eval(c.text), c.expected) << c.text;
  for (const char* bad :
       {"1e5", "2147483648", "99999999999999999999", "1.0e999", "$100000000", "."}) {
    EXPECT_THROW(parser_.Parse(bad), EParserException) << bad;
    EXPECT_FALSE(parser_.HasSteps()) << bad;
  }
  // An upper-case E ends the number; "$" before letters that are no digits starts a name.
  EXPECT_EQ(CompileError("1.5E3"), "Unknown variable 'E3' found.");
  EXPECT_EQ(CompileError("$ZZ"), "Unknown variable '$ZZ' found.");
  // Once "$X" is registered, "$x" finds it, because "$" followed by a letter that is no hex digit
  // reads as a name.
  parser_.AddIntegerVariable("$X", &b_);
  EXPECT_EQ(Eval("$x * 2"), "I:10");
}

TEST_F(ExprTest, StringLiteralsAndConcatenation) {
  // A quote with no closing partner is not an error: the text from that quote onward becomes the
  // literal, quote included.
  const Case cases[] = {
      {"'abc'", "S:[abc]"},
      {"\"it's\"", "S:[it's]"},
      {"'' + 'ab' + 'cd'", "S:[abcd]"},
      {"S + '-' + S", "S:[abc-abc]"},
      {"R + S", "S:[Smith     abc]"},
      {"'unterminated", "S:['unterminated]"},
      {"S + 'x", "S:[abc'x]"},
      {"''", "S:[]"},
  };
  for (const auto& c : cases) EXPECT_EQ(Eval(c.text), c.expected) << c.text;
  // A doubled quote is not an escape; it yields two adjacent literals, each named in the message
  // together with its quotes.
  EXPECT_EQ(CompileError("'a''b'"), "Missing operator between ''a'' and ''b''");
}

TEST_F(ExprTest, NamesIgnoreAsciiCaseAndAliasesFindTheirFunction) {
  // Names of functions and variables match regardless of ASCII case, and UPPERCASE and SUBS are
  // aliases of UPPER and SUBSTR.
  const Case cases[] = {
      {"upper(s)", "S:[ABC]"},     {"Upper(S)", "S:[ABC]"},    {"UPPERCASE(s)", "S:[ABC]"},
      {"lower('AbC')", "S:[abc]"}, {"subs(S, 2, 1)", "S:[b]"}, {"SubStr(S, 1, 2)", "S:[ab]"},
      {"a + b", "I:15"},           {"t and not t", "B:F"},
  };
  for (const auto& c : cases) EXPECT_EQ(Eval(c.text), c.expected) << c.text;
}

TEST_F(ExprTest, EveryCompileErrorText) {
  // The exact message for each kind of compile failure. Names are quoted in upper case, as with
  // 'A' for "a 12". An unknown operator such as "==" or "^" is reported as an unknown variable.
  const Case cases[] = {
      {"(A + B", "Unequal brackets"},
      {"A + B)", "Unequal brackets"},
      {"(A)(B)", "Missing operator between )("},
      {"A (B)", "Missing operator between constant/variable and ("},
      {"(A) B", "Missing operator between ) and constant/variable"},
      {"(A) 5", "Missing operator between ) and constant/variable"},
      {"A B", "Missing operator between 'A' and 'B'"},
      {"a 12", "Missing operator between 'A' and '12'"},
      {"()", "Empty brackets ()"},
      {"A + ()", "Empty brackets ()"},
      {"A + (", "Unequal brackets"},
      {"NOT", "Function or operand has too few arguments"},
      {"A +", "Function or operand has too few arguments"},
      {"* A", "Function or operand has too few arguments"},
      {"T AND", "Function or operand has too few arguments"},
      {"SUBSTR(S, 1)", "Function or operand has too few arguments"},
      {"UPPER", "Function or operand has too few arguments"},
      {"STR('x')", "Argument type mismatch"},
      {"SUBSTR(S, 1, 2, 3)", "Function or operand has too many arguments"},
      {"STR(1, 2, 3, 4, 5, 6, 7)", "Function or operand has too many arguments"},
      {"T NOT T", "Function or operand has too many arguments"},
      {"A, B", "Operator/function missing"},
      {",", "Operator/function missing"},
      {"(,)", "Operator/function missing"},
      {"5 STR(1)", "Operator/function missing"},
      {"UPPER(S) UPPER(S)", "Operator/function missing"},
      {"UPPER S", "Operator/function missing"},
      {"XYZ", "Unknown variable 'XYZ' found."},
      {"A ? B", "Unknown variable '?' found."},
      {"A == B", "Unknown variable '==' found."},
      {"A ^ 2", "Unknown variable '^' found."},
      {"\xC0\xC1", "Unknown variable '\xC0' found."},
  };
  for (const auto& c : cases) EXPECT_EQ(CompileError(c.text), c.expected) << c.text;
}

TEST_F(ExprTest, EmptyArgumentEndsTheArgumentList) {
  // The empty argument ends the list, so the decimals count of 2 is dropped and STR uses its
  // default width with no point.
  EXPECT_EQ(Eval("STR(42, , 2)"), "S:[        42]");
  EXPECT_EQ(Eval("STR(A, , 2)"), "S:[        10]");
  // A leading empty argument leaves STR with no arguments at all.
  EXPECT_EQ(CompileError("STR(, 5)"), "Function or operand has too few arguments");
}

TEST_F(ExprTest, DeepOrHugeInputFailsWithAnError) {
  // Brackets around a single name are stripped without recursion.
  EXPECT_EQ(Eval(std::string(100000, '(') + "A" + std::string(100000, ')')), "I:10");
  EXPECT_EQ(parser_.StepCount(), 1u);
  // Signs, nested calls, long "+" chains and nested brackets are each refused past the nesting
  // limit with one message, instead of recursing without end.
  EXPECT_EQ(CompileError(std::string(5000, '-') + "A"), "Expression nested too deeply");
  std::string calls;
  for (int i = 0; i < 1000; ++i) calls += "UPPER(";
  calls += "S" + std::string(1000, ')');
  EXPECT_EQ(CompileError(calls), "Expression nested too deeply");
  std::string chain = "A";
  for (int i = 0; i < 5000; ++i) chain += "+A";
  EXPECT_EQ(CompileError(chain), "Expression nested too deeply");
  std::string nested = "A";
  for (int i = 0; i < 2000; ++i) nested = "(" + nested + "+1)";
  EXPECT_EQ(CompileError(nested), "Expression nested too deeply");
  // Within the limit a long chain still computes.
  std::string sum = "1";
  for (int i = 0; i < 200; ++i) sum += "+A";
  EXPECT_EQ(Eval(sum), "I:2001");
}

TEST_F(ExprTest, EmptyTextCompilesToNothing) {
  // Blanks, line breaks and control bytes alone compile to no steps, with an unknown result kind.
  for (const char* text : {"", "   ", "\t\r\n ", "\x01\x02"}) {
    parser_.Parse(text);
    EXPECT_FALSE(parser_.HasSteps()) << text;
    EXPECT_EQ(parser_.GetResultKind(), rkUnknown);
  }
}

TEST_F(ExprTest, ConstantSubexpressionsAreFolded) {
  const struct {
    const char* text;
    size_t steps;
    const char* expected;
  } cases[] = {
      {"1.5 + 2.5 < F", 3, "B:F"},        // constant, variable, comparison
      {"'ab' + 'cd'", 1, "S:[abcd]"},     // one string constant
      {"STR(5)", 1, "S:[         5]"},    // optional arguments untouched
      {"A", 1, "I:10"},                   //
      {"(((A)))", 1, "I:10"},             //
      {"2 * 3 + A", 3, "I:16"},           // 6, A, +
      {"UPPER('x') + S", 2, "S:[Xabc]"},  // both write into the result
      {"NOT (1 > 2)", 1, "B:T"},          //
      {"$10 * 2", 1, "I:32"},             //
      {"L * (2 + 3)", 3, "L:15"},         //
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Eval(c.text), c.expected) << c.text;
    EXPECT_EQ(parser_.StepCount(), c.steps) << c.text;
  }
}

TEST_F(ExprTest, MaxResultLengthDoesNotDependOnValues) {
  // Worked examples: an integer is 4 bytes, a large integer 8 and a boolean 1. STR(A, 5, 2) is 5 +
  // 1 + 2 = 8. A width from a variable allows 255. A negative width gives 0. 1000 decimals are
  // capped at 255, so 2 + 1 + 255 = 258.
  const struct {
    const char* text;
    int length;
  } cases[] = {
      {"STR(A)", 10},
      {"STR(A, 5)", 5},
      {"STR(A, 5, 2)", 8},
      {"STR(F)", 10},
      {"STR(F, 10, 2)", 10},
      {"DTOS(D)", 8},
      {"SUBSTR(R, 2, 3)", 3},
      {"SUBSTR(R, 2, 30)", 10},
      {"SUBSTR(R, 2, C)", 10},
      {"UPPER(R) + 'x'", 11},
      {"R", 10},
      {"S", -1},
      {"UPPER(S)", -1},
      {"SUBSTR(S, 1, 4)", 4},
      {"A", 4},
      {"A > B", 1},
      {"L", 8},
      {"STR(A, B)", 255},
      {"STR(A, -3)", 0},
      {"'abc' + R", 13},
      {"STR(A, 2, 1000)", 258},
  };
  for (const auto& c : cases) {
    parser_.Parse(c.text);
    EXPECT_EQ(parser_.MaxResultLength(), c.length) << c.text;
  }
}

TEST_F(ExprTest, PaddedCopyNeverKeepsBytesOfAnEarlierValue) {
  parser_.Parse("ALLTRIM(STR(A, 11))");
  const size_t length = size_t(parser_.MaxResultLength());
  ASSERT_EQ(length, 11u);
  // The key is prefilled with '#', so any byte not overwritten by the result or its blank padding
  // would show up in the comparison.
  std::string key(length, '#');
  // The values go from the widest, INT_MIN at 11 characters, to one digit, so a shorter value
  // follows a longer one.
  for (int32_t value : {INT_MIN, -12345, 5, 0, INT_MAX, 7}) {
    a_ = value;
    parser_.RunSteps();
    parser_.CopyResultPadded(key.data(), length);
    std::string expected = std::to_string(value);
    expected.resize(length, ' ');
    EXPECT_EQ(key, expected);
  }
  // A longer result is cut to the key length.
  parser_.Parse("S + S + S + S");
  std::string cut(5, '#');
  parser_.RunSteps();
  parser_.CopyResultPadded(cut.data(), cut.size());
  EXPECT_EQ(cut, "abcab");
}

TEST_F(ExprTest, VariablesAreReadAtEveryRun) {
  // Compiled once and run several times, so both the string pointer and the integer are read anew
  // on each run.
  parser_.Parse("UPPER(S) + STR(A, 3)");
  const char* values[] = {"first", "", "a much longer text than before"};
  for (const char* value : values) {
    s_ = value;
    a_ = int32_t(std::string(value).size());
    parser_.RunSteps();
    std::string expected = value;
    for (char& ch : expected) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    char number[8];
    std::snprintf(number, sizeof number, "%3d", a_);
    EXPECT_EQ(parser_.ResultText(), expected + number);
  }
  // With a null S, UPPER(S) is empty and the result is STR(A, 3) with A still 30 from the last
  // loop pass, " 30", which starts with a blank.
  s_ = nullptr;  // a null text reads as empty
  parser_.RunSteps();
  EXPECT_EQ(parser_.ResultText().substr(0, 1), " ");
}

TEST_F(ExprTest, OptionChangeRecompilesTheCurrentText) {
  // Changing an option recompiles the current text under the new setting, so the same text flips
  // from true to false.
  parser_.Parse("'abc' = 'ABC'");
  parser_.RunSteps();
  EXPECT_TRUE(parser_.ResultBoolean());
  parser_.SetIgnoreCase(false);
  ASSERT_TRUE(parser_.HasSteps());
  EXPECT_EQ(parser_.CurrentText(), "'abc' = 'ABC'");
  parser_.RunSteps();
  EXPECT_FALSE(parser_.ResultBoolean());
  // Variables survive the reload.
  EXPECT_EQ(Eval("A + B"), "I:15");
}

TEST_F(ExprTest, FailedCompileLeavesNoStepsAndTheParserReusable) {
  // A failed Parse discards the steps of the earlier "A + B", and running with nothing compiled
  // does nothing.
  parser_.Parse("A + B");
  EXPECT_THROW(parser_.Parse("A +"), EParserException);
  EXPECT_FALSE(parser_.HasSteps());
  EXPECT_EQ(parser_.GetResultKind(), rkUnknown);
  parser_.RunSteps();  // nothing to run
  EXPECT_EQ(Eval("A * B"), "I:50");
}

}  // namespace
}  // namespace dbf

namespace dbf {
namespace {

// Binds names on demand as the table-bound parser binds fields: names starting with "FLD" become
// integer variables; any other unknown name is refused with the binder's own error.
class BindingParser : public TExpressionParser {
 public:
  int resolved = 0;
  int32_t storage[4] = {1, 2, 3, 4};

 protected:
  // Called for each name the parser does not know. It accepts FLD0 to FLD3 in any ASCII case and
  // registers each one as an integer variable, so later occurrences in the same text find the
  // registration.
  void ResolveUnknownWord(const std::string& name) override {
    const std::string upper = platform::AsciiUpper(name);
    // Checks the prefix, then the length of 4, then a final digit from 0 to 3; any failure throws
    // the binder's own error.
    if (upper.rfind("FLD", 0) != 0 || upper.size() != 4 || upper[3] < '0' || upper[3] > '3') {
      throw platform::EDatabaseError("no field " + name);
    }
    ++resolved;
    // The digit picks the storage slot, so FLD1 binds storage[1], which starts at 2.
    AddIntegerVariable(name, &storage[upper[3] - '0']);
  }
};

TEST(UnknownWordTest, HookBindsEachNameOnceAndItsErrorsPassThrough) {
  BindingParser parser;
  // Fld1 and fld1 name one field, so the hook runs 3 times for 4 occurrences.
  parser.Parse("fld1 * FLD2 + Fld1 - fld3");
  EXPECT_EQ(parser.resolved, 3);
  parser.RunSteps();
  // With FLD1 = 2, FLD2 = 3 and FLD3 = 4 this is 2 * 3 + 2 - 4 = 4.
  EXPECT_EQ(parser.ResultInteger(), 2 * 3 + 2 - 4);
  // Each bound variable points into storage, so a changed slot shows on the next run.
  parser.storage[1] = 10;
  parser.RunSteps();
  EXPECT_EQ(parser.ResultInteger(), 10 * 3 + 10 - 4);
  // The binder's EDatabaseError reaches the caller unchanged, not wrapped in a parser exception.
  try {
    parser.Parse("FLD1 + CITY");
    FAIL() << "unknown name accepted";
  } catch (const platform::EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "no field CITY");
  }
  EXPECT_FALSE(parser.HasSteps());
  // A library word wins over a binding of the same name.
  parser.Parse("UPPER('a')");
  EXPECT_EQ(parser.GetResultKind(), rkString);
}

}  // namespace
}  // namespace dbf
