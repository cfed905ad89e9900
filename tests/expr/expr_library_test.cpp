// The function library: STR widths and decimals, SUBSTR bounds, DTOS, case mapping, string
// comparisons by collation and the wildcard "=" in both letter-case modes.
#include "expr/expr_library.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "expr/expr_errors.h"
#include "expr/expr_parser.h"
#include "expr_result_text.h"
#include "platform/db/date_time.h"
#include "platform/locale/code_pages.h"
#include "platform/os/file_services.h"

namespace dbf {
namespace {

// Fixture that binds its own fields as expression variables: strings V and P, integers N, W and K,
// float X and date-time D. A test only assigns a field and compiles again, and the next run reads
// the new value. Code page 1252 and US English are fixed, so case mapping and collation follow
// that code page.
class LibraryTest : public ::testing::Test {
 protected:
  // Registration passes addresses, not values, so the parser reads these members each time steps
  // run; any test that reassigns value_ or x_ sees the change without re-registering.
  LibraryTest() {
    parser_.SetCodePage(1252);
    parser_.SetLocale(platform::kLocaleUsEnglish);
    parser_.AddStringVariable("V", &value_);
    parser_.AddStringVariable("P", &pattern_);
    parser_.AddIntegerVariable("N", &n_);
    parser_.AddIntegerVariable("W", &w_);
    parser_.AddIntegerVariable("K", &k_);
    parser_.AddFloatVariable("X", &x_);
    parser_.AddDateTimeVariable("D", &d_);
  }

  // Checks the compiled kind before running. EXPECT is non-fatal, so a wrong kind still runs and
  // the failure message names the expression.
  std::string Text(const std::string& expression) {
    parser_.Parse(expression);
    EXPECT_EQ(parser_.GetResultKind(), rkString) << expression;
    parser_.RunSteps();
    return std::string(parser_.ResultText());
  }

  // The boolean counterpart of Text; it also checks the kind after Parse and before RunSteps.
  bool Boolean(const std::string& expression) {
    parser_.Parse(expression);
    EXPECT_EQ(parser_.GetResultKind(), rkBoolean) << expression;
    parser_.RunSteps();
    return parser_.ResultBoolean();
  }

  TExpressionParser parser_;
  const char* value_ = "";
  const char* pattern_ = "";
  int32_t n_ = 0, w_ = 0, k_ = 0;
  double x_ = 0;
  double d_ = 0;
};

TEST_F(LibraryTest, StrOfAFloat) {
  // Each row appends its args text to "STR(X", so an empty args string tests the one-argument form
  // with the default width.
  const struct {
    double value;
    const char* args;
    const char* expected;
  } cases[] = {
      {3.14159, ", 8, 2", "    3.14"},
      {3.14159, "", "         3"},  // width 10 when none is given
      {2.5, "", "         3"},      // rounds half away from zero as fixed-point formatting does
      {-2.5, ", 6, 1", "  -2.5"},
      {1234.5678, ", 3", "123"},  // cut after width characters
      {1234.5678, ", 9, 3", " 1234.568"},
      {-0.001, ", 5, 2", " 0.00"},
      {0.5, ", 4, 1", " 0.5"},
      {123456789012.0, "", "1234567890"},
      {123456789012.0, ", 12", "123456789012"},
      {1e17, ", 20, 2", "100000000000000000.0"},  // 18 significant digits, padded decimals
      {12.0, ", 0", ""},
      {12.0, ", -4", ""},
      {7.0, ", 3, -1", "  7"},
  };
  for (const auto& c : cases) {
    x_ = c.value;
    // Worked example: 3.14159 with ", 8, 2" is formatted to two decimals as "3.14" and padded on
    // the left to 8 characters; -0.001 at two decimals rounds to zero and the expected text
    // carries no minus sign.
    EXPECT_EQ(Text("STR(X" + std::string(c.args) + ")"), c.expected) << c.value << c.args;
  }
  // Without a width exactly 10 characters.
  x_ = 1e17;
  // The empty argument ends the argument list, so the 2 is not used: 1e17 at the default width of
  // 10 keeps its first ten digits.
  EXPECT_EQ(Text("STR(X, , 2)"), "1000000000");
  x_ = 123456789.0;
  // 123456789 with 15 decimals needs 9 + 1 + 15 = 25 characters, more than the width of 18, so
  // only the cut length is checked.
  EXPECT_EQ(Text("STR(X, 18, 15)").size(), 18u);
  x_ = std::numeric_limits<double>::infinity();
  // Infinity is written as the text INF, right-aligned in the default width of 10.
  EXPECT_EQ(Text("STR(X)"), "       INF");
  x_ = 1e300;
  // 1e300 has 301 digits in fixed form; the result is still cut to the 10-character default.
  EXPECT_EQ(Text("STR(X)").size(), 10u);
  // Width from a variable is bounded.
  x_ = 1.0;
  // A width of 2^30 read from a variable at run time is clamped to kMaxStrWidth.
  w_ = 1 << 30;
  EXPECT_EQ(Text("STR(X, W)").size(), size_t(kMaxStrWidth));
}

TEST_F(LibraryTest, StrOfAnInteger) {
  const struct {
    int32_t value;
    const char* args;
    const char* expected;
  } cases[] = {
      {42, ", 5", "   42"},
      {42, ", 5, 2", "   42.00"},
      {42, ", 5, 0", "   42."},
      {42, ", 5, -3", "   42."},
      {123456, ", 3", "456"},
      {-5, ", 1", "-"},
      {-5, "", "        -5"},  // width 10 when none is given
      {-5, ", 3", " -5"},
      {-123, ", 3", "-23"},
      {-123, ", 4", "-123"},
      {0, "", "         0"},
      {0, ", 0", ""},
      {7, ", 0, 2", ".00"},
      {std::numeric_limits<int32_t>::min(), "", "-147483648"},
      {std::numeric_limits<int32_t>::min(), ", 11", "-2147483648"},
      {std::numeric_limits<int32_t>::min(), ", 4", "-648"},
      {std::numeric_limits<int32_t>::max(), ", 12", "  2147483647"},
  };
  // Unlike the float form, a too-narrow integer keeps its minus sign followed by the lowest
  // digits: -123 at width 3 gives "-23", and INT_MIN at width 10 gives "-" and its last nine
  // digits. Decimals add a point and zeros after the width: 42 with ", 5, 2" is 5 + 1 + 2 = 8
  // characters, "   42.00". A zero or negative decimal count still writes the point.
  for (const auto& c : cases) {
    n_ = c.value;
    EXPECT_EQ(Text("STR(N" + std::string(c.args) + ")"), c.expected) << c.value << c.args;
  }
  n_ = 1;
  k_ = 1 << 30;
  w_ = 1 << 30;
  // Width and decimals are clamped separately, and the point sits between them, so the longest
  // result is 2 * kMaxStrWidth + 1.
  EXPECT_EQ(Text("STR(N, W, K)").size(), size_t(2 * kMaxStrWidth + 1));
}

// SUBSTR counts from 1. A start below 1 or past the end, or a count of zero or less, gives an
// empty text. A count that runs past the end keeps only the part that exists. Rows at the int32
// limits check that a huge start or count still gives these clamped results.
TEST_F(LibraryTest, SubstrStaysInsideTheText) {
  value_ = "ABCDEF";
  const struct {
    int32_t start;
    int32_t count;
    const char* expected;
  } cases[] = {
      {2, 3, "BCD"},
      {4, 3, "DEF"},
      {5, 3, "EF"},  // runs past the end: the part that exists
      {6, 1, "F"},
      {6, 5, "F"},
      {7, 1, ""},  // starts past the end
      {1, 0, ""},
      {0, 2, ""},
      {-1, 2, ""},
      {2, -1, ""},
      {1, 6, "ABCDEF"},
      {1, std::numeric_limits<int32_t>::max(), "ABCDEF"},
      {std::numeric_limits<int32_t>::max(), 5, ""},
      {std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), ""},
  };
  for (const auto& c : cases) {
    n_ = c.start;
    k_ = c.count;
    // Variable form: start and count are read at run time from N and K.
    EXPECT_EQ(Text("SUBSTR(V, N, K)"), c.expected) << c.start << "," << c.count;
    // The same with constants, folded at compile time.
    if (c.start == std::numeric_limits<int32_t>::min()) continue;  // no literal for it
    // The same bounds must hold when all three arguments are constants and the call is folded
    // during Parse.
    EXPECT_EQ(
        Text("SUBSTR('ABCDEF', " + std::to_string(c.start) + ", " + std::to_string(c.count) + ")"),
        c.expected);
  }
  // An empty source text with a valid start and count gives an empty result.
  value_ = "";
  n_ = 1;
  k_ = 1;
  EXPECT_EQ(Text("SUBSTR(V, N, K)"), "");
}

// Day 0 is 1899-12-30, and the fraction of a day is ignored, so 39083.75 prints the same as 39083.
// Days 60 and 61 are 1900-02-28 and 1900-03-01. The range runs from 00010101 to 99991231; anything
// outside it, including NaN, gives eight blanks.
TEST_F(LibraryTest, DtosWritesEightCharacters) {
  const struct {
    double value;
    const char* expected;
  } cases[] = {
      {0.0, "18991230"},          {39083.0, "20070101"},   {39083.75, "20070101"},
      {-1.0, "18991229"},         {2.0, "19000101"},       {60.0, "19000228"},
      {61.0, "19000301"},         {36585.0, "20000229"},   {2958465.0, "99991231"},
      {-693593.0, "00010101"},    {2958466.0, "        "}, {1e300, "        "},
      {std::nan(""), "        "},
  };
  for (const auto& c : cases) {
    d_ = c.value;
    EXPECT_EQ(Text("DTOS(D)"), c.expected) << c.value;
  }
}

// In code page 1252 the accented e maps to its capital and back, while the sharp s (0xDF) is left
// unchanged by both UPPER and LOWER.
TEST_F(LibraryTest, UpperAndLowerFollowTheCodePage) {
  value_ =
      "caf\xE9 Stra\xDF"
      "e";  // café Straße in Windows-1252
  EXPECT_EQ(Text("UPPER(V)"),
            "CAF\xC9 STRA\xDF"
            "E");
  EXPECT_EQ(Text("LOWER(V)"),
            "caf\xE9 stra\xDF"
            "e");
  // UPPER('x') and LOWER('Y') are constants folded during Parse, then joined to UPPER(V), which is
  // computed at run time.
  EXPECT_EQ(Text("UPPER('x') + LOWER('Y') + UPPER(V)"),
            "XyCAF\xC9 STRA\xDF"
            "E");
}

// In UTF-8 the sharp s becomes "SS", which takes the same two bytes, and the Cyrillic letters keep
// two bytes each, so this result is the same length as the input.
TEST_F(LibraryTest, CaseMappingInUtf8NeverOutgrowsTheText) {
  parser_.SetCodePage(platform::kCodePageUtf8);
  value_ =
      "stra\xC3\x9F"
      "e \xD0\xB4\xD0\xB0";  // straße да
  EXPECT_EQ(Text("UPPER(V)"), "STRASSE \xD0\x94\xD0\x90");
  // U+0149 upper-cases to two characters, three bytes: cut to whole characters in two bytes.
  value_ = "\xC5\x89";
  const std::string upper = Text("UPPER(V)");
  EXPECT_LE(upper.size(), 2u);
  // LOWER works on a mixed Cyrillic and ASCII constant, each character keeping its byte length.
  EXPECT_EQ(Text("LOWER('\xD0\x94"
                 "A')"),
            "\xD0\xB4"
            "a");
}

TEST_F(LibraryTest, StringComparisonsCollateLinguistically) {
  // By bytes "B" (66) sorts before "a" (97); by collation "a" comes first in both modes.
  EXPECT_TRUE(Boolean("'a' < 'B'"));
  parser_.SetIgnoreCase(false);
  // Ordering by collation does not depend on the letter-case option; only equality does.
  EXPECT_TRUE(Boolean("'a' < 'B'"));
  EXPECT_FALSE(Boolean("'abc' = 'ABC'"));
  EXPECT_TRUE(Boolean("'abc' <> 'ABC'"));
  // Ignoring case, "abc" and "ABC" are equal, and the ordering operators compare by letter before
  // letter case.
  parser_.SetIgnoreCase(true);
  EXPECT_TRUE(Boolean("'abc' = 'ABC'"));
  EXPECT_FALSE(Boolean("'abc' <> 'ABC'"));
  EXPECT_TRUE(Boolean("'abc' <= 'ABD'"));
  EXPECT_TRUE(Boolean("'b' >= 'A'"));
  EXPECT_TRUE(Boolean("'b' > 'A'"));
}

// With wildcard equals on, only a leading or trailing "*" matches any run of characters, including
// none: "*ABC*" matches "ABC", but "*ABCD*" does not. The two flag columns give the expected
// answer in each letter-case mode.
TEST_F(LibraryTest, WildcardEqualsInBothLetterCaseModes) {
  const struct {
    const char* value;
    const char* pattern;
    bool ignoringCase;
    bool caseSensitive;
  } cases[] = {
      {"smith", "SM*", true, false},
      {"Smithson", "*son", true, true},
      {"Smithson", "*SON", true, false},
      {"ABC", "*", true, true},
      {"ABC", "**", true, true},
      {"ABC", "*B*", true, true},
      {"ABC", "*b*", true, false},
      {"ABC", "*ABC*", true, true},
      {"ABC", "*ABCD*", false, false},
      {"ABC", "A*", true, true},
      {"ABC", "ABC*", true, true},
      {"AB", "ABC*", false, false},
      {"ABC", "*ABCD", false, false},
      {"ABC", "A?C", false, false},  // "?" is an ordinary character
      {"ABC", "A*C", false, false},  // so is an inner "*"
      {"A*C", "A*C", true, true},
      {"ABC", "", false, false},
      {"", "", true, true},
      {"", "*", true, true},
      {"abc", "ABC", true, false},
  };
  // The same table runs twice, once per letter-case mode; the expected flag comes from the column
  // that matches the mode.
  parser_.SetWildcardEquals(true);
  for (bool ignoreCase : {true, false}) {
    parser_.SetIgnoreCase(ignoreCase);
    for (const auto& c : cases) {
      value_ = c.value;
      pattern_ = c.pattern;
      EXPECT_EQ(Boolean("V = P"), ignoreCase ? c.ignoringCase : c.caseSensitive)
          << c.value << " = " << c.pattern << (ignoreCase ? " ignoring case" : "");
    }
  }
  // Without wildcards "*" is an ordinary character.
  parser_.SetWildcardEquals(false);
  value_ = "ABC";
  pattern_ = "A*";
  EXPECT_FALSE(Boolean("V = P"));
  pattern_ = "*";
  EXPECT_FALSE(Boolean("V = P"));
}

// The dBase functions and operators beyond the classic six, over variables: integers A=10,
// Z=0, MINI; float X=-2.675; large integer L=-3; texts N ("  Smith  ") and R (10 raw bytes
// "Smith     "); dates D (2007-01-01, a Monday), D0 (0, 1899-12-30) and DX (out of range);
// boolean T.
class FunctionTest : public ::testing::Test {
 protected:
  // R is registered with length 10, so it is read as exactly 10 bytes: LEN(R) is 10, and its
  // trailing blanks count as characters.
  FunctionTest() {
    parser_.SetCodePage(1252);
    parser_.SetLocale(platform::kLocaleUsEnglish);
    parser_.AddIntegerVariable("A", &a_);
    parser_.AddIntegerVariable("Z", &z_);
    parser_.AddIntegerVariable("MINI", &mini_);
    parser_.AddFloatVariable("X", &x_);
    parser_.AddLargeIntVariable("L", &l_);
    parser_.AddStringVariable("N", &n_);
    parser_.AddStringVariable("R", &r_, 10);
    parser_.AddDateTimeVariable("D", &d_);
    parser_.AddDateTimeVariable("D0", &d0_);
    parser_.AddDateTimeVariable("DX", &dx_);
    parser_.AddBooleanVariable("T", &t_);
  }

  // The value as "<kind letter>:<value>", or the compile error's message.
  std::string Eval(const std::string& text) {
    try {
      parser_.Parse(text);
    } catch (const EParserException& e) {
      return e.what();
    }
    parser_.RunSteps();
    return ShowResult(parser_);
  }

  TExpressionParser parser_;
  int32_t a_ = 10, z_ = 0, mini_ = std::numeric_limits<int32_t>::min();
  double x_ = -2.675;
  int64_t l_ = -3;
  const char* n_ = "  Smith  ";
  const char* r_ = "Smith     ";
  // dx_ at 1e300 is outside the date range, so date functions on DX give their blank or zero
  // results.
  double d_ = 39083.0, d0_ = 0.0, dx_ = 1e300;
  // Booleans are held as a byte, where 1 reads as true.
  uint8_t t_ = 1;
};

TEST_F(FunctionTest, ValuesAndErrors) {
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      // Text.
      {"TRIM(N)", "S:[  Smith]"},
      {"RTRIM(N)", "S:[  Smith]"},
      {"LTRIM(N)", "S:[Smith  ]"},
      {"ALLTRIM(N)", "S:[Smith]"},
      {"ALLTRIM('   ')", "S:[]"},
      {"TRIM(R) + '|'", "S:[Smith|]"},
      {"LEFT('abcdef', 3)", "S:[abc]"},
      {"LEFT('abc', 10)", "S:[abc]"},
      {"LEFT('abc', 0)", "S:[]"},
      {"LEFT('abc', -1)", "S:[]"},
      {"RIGHT('abcdef', 2)", "S:[ef]"},
      {"RIGHT('abc', 5)", "S:[abc]"},
      {"RIGHT(R, 6)", "S:[h     ]"},  // trailing blanks are characters too
      {"RIGHT(R, MINI)", "S:[]"},
      {"LEN(N)", "I:9"},
      {"LEN(R)", "I:10"},
      {"LEN(TRIM(R))", "I:5"},
      {"LEN('')", "I:0"},
      {"AT('b', 'abcb')", "I:2"},
      {"AT('x', 'abc')", "I:0"},
      {"AT('', 'abc')", "I:0"},
      {"AT('B', 'abc')", "I:0"},  // letter case counts
      {"VAL('  12.5abc')", "F:12.5"},
      {"VAL('-3')", "F:-3"},
      {"VAL('+.5')", "F:0.5"},
      {"VAL('1e3')", "F:1"},
      {"VAL('abc')", "F:0"},
      {"VAL('-')", "F:0"},
      {"VAL('')", "F:0"},
      {"STR(A)", "S:[        10]"},
      {"STR(X)", "S:[        -3]"},
      {"SPACE(3) + '|'", "S:[   |]"},
      {"SPACE(-1)", "S:[]"},
      {"REPLICATE('ab', 3)", "S:[ababab]"},
      {"REPLICATE('ab', 0)", "S:[]"},
      {"REPLICATE('', 5)", "S:[]"},
      // Dates.
      {"DTOC(D)", "S:[01/01/07]"},
      {"DTOC(DX)", "S:[  /  /  ]"},
      {"DTOC(CTOD('12/31/1999'))", "S:[12/31/99]"},
      {"DTOS(CTOD('2/29/2000'))", "S:[20000229]"},
      {"DTOS(CTOD(' 1-2-99 '))", "S:[19990102]"},  // two-digit years are in the 1900s
      {"DTOS(CTOD('1.2.2003'))", "S:[20030102]"},
      {"CTOD('2/30/2000')", "D:0"},
      {"CTOD('13/01/2000')", "D:0"},
      {"CTOD('1/2')", "D:0"},
      {"CTOD('1/2/2003x')", "D:0"},
      {"CTOD('')", "D:0"},
      {"YEAR(D)", "I:2007"},
      {"MONTH(D)", "I:1"},
      {"DAY(D)", "I:1"},
      {"YEAR(D0)", "I:1899"},
      {"YEAR(DX)", "I:0"},
      {"DOW(D)", "I:2"},
      {"CDOW(D)", "S:[Monday]"},
      {"DOW(D0)", "I:7"},
      {"CDOW(D0)", "S:[Saturday]"},
      {"CDOW(CTOD('1/3/2007'))", "S:[Wednesday]"},
      {"CDOW(DX)", "S:[]"},
      // The record: none given.
      {"DELETED()", "B:F"},
      {"RECNO()", "I:0"},
      // Numbers.
      {"ABS(-A)", "I:10"},
      {"ABS(X)", "F:2.675"},
      {"ABS(L)", "L:3"},
      {"ABS(MINI)", "I:-2147483648"},  // wraps like the other integer arithmetic
      {"INT(X)", "F:-2"},
      {"INT(2.9)", "F:2"},
      {"INT(7 / 2)", "I:3"},
      {"INT(L)", "L:-3"},
      {"ROUND(X, 2)", "F:-2.68"},  // on the decimal digits, not the binary value below them
      {"ROUND(2.5, 0)", "F:3"},
      {"ROUND(0.4, 0)", "F:0"},
      {"ROUND(0.6, 0)", "F:1"},
      {"ROUND(9.995, 2)", "F:10"},
      {"ROUND(1234.5, -2)", "F:1200"},
      {"ROUND(1250, -2)", "I:1300"},
      {"ROUND(-1250, -2)", "I:-1300"},
      {"ROUND(A, 1)", "I:10"},
      {"ROUND(L, -1)", "L:0"},
      {"MAX(A, 3)", "I:10"},
      {"MIN(A, 3)", "I:3"},
      {"MAX(A, X)", "F:10"},
      {"MIN(L, A)", "L:-3"},
      {"MAX(D, D0)", "D:39083"},
      {"MIN(D, D0)", "D:0"},
      // Any kind.
      {"IIF(T, 'yes', 'no')", "S:[yes]"},
      {"IIF(NOT T, 'yes', 'no')", "S:[no]"},
      {"IIF(A > 5, A, X)", "F:10"},
      {"IIF(Z = 0, 0, A / Z)", "I:0"},  // the branch not taken is not evaluated
      {"IIF(Z <> 0, A / Z, -1)", "I:-1"},
      {"IIF(T, D, D0)", "D:39083"},
      {"IIF(T, T, NOT T)", "B:T"},
      {"IIF(T, IIF(NOT T, 'a', 'b'), 'c') + 'd'", "S:[bd]"},
      {"DESCEND(A)", "I:-10"},
      {"DESCEND(X)", "F:2.675"},
      {"DESCEND(D)", "F:-39083"},
      {"DESCEND(T)", "B:F"},
      {"DESCEND('ab') = '\x9F\x9E'", "B:T"},
      {"EMPTY('  ')", "B:T"},
      {"EMPTY(N)", "B:F"},
      {"EMPTY(Z)", "B:T"},
      {"EMPTY(0.0)", "B:T"},
      {"EMPTY(L)", "B:F"},
      {"EMPTY(D0)", "B:T"},
      {"EMPTY(D)", "B:F"},
      {"EMPTY(.F.)", "B:T"},
      // Operators.
      {"A # 5", "B:T"},
      {"A != 10", "B:F"},
      {"'a' # 'b'", "B:T"},
      {"'bc' $ 'abcd'", "B:T"},
      {"'x' $ 'abc'", "B:F"},
      {"'' $ 'abc'", "B:F"},
      {"'mi'$N", "B:T"},  // after an operand "$" is the operator, not a hexadecimal number
      {".T. .AND. .F.", "B:F"},
      {".t. .or. .f.", "B:T"},
      {".NOT. .F.", "B:T"},
      {"A=10.AND.Z=0", "B:T"},  // the point before AND is not the number's
      {"A = 1.OR.T", "B:T"},
      {"NOT T .OR. A > 5 .AND. Z # 0", "B:F"},
      // Errors.
      {"DATE(1)", "Function or operand has too many arguments"},
      {"TRIM()", "Function or operand has too few arguments"},
      {"LEFT('a')", "Function or operand has too few arguments"},
      {"IIF(A, 1, 2)", "Argument type mismatch"},
      {"IIF(T, 1, 'x')", "Argument type mismatch"},
      {"A $ 'abc'", "Argument type mismatch"},
      {"MAX('a', 'b')", "Argument type mismatch"},
      {"YEAR(A)", "Argument type mismatch"},
      {"ROUND(X, 1.5)", "Argument type mismatch"},
      {".X.", "Unknown variable '.X.' found."},
      {"A + ()", "Empty brackets ()"},
  };
  // Points the table relies on: TRIM and RTRIM both drop only trailing blanks. AT counts from 1
  // and gives 0 for no match or an empty search text. VAL stops at the first character it cannot
  // use, so '1e3' gives 1. DOW counts Sunday as 1, so Monday is 2 and Saturday is 7. Functions
  // over D0 and DX give the blank forms.
  for (const auto& c : cases) EXPECT_EQ(Eval(c.text), c.expected) << c.text;
}

// The dBase spellings "$", "#" and "!=" follow the ignore-case option, as "<>" does: 'BC' $ 'abcd'
// holds only when case is ignored.
TEST_F(FunctionTest, ComparisonsSpelledTheDBaseWayFollowTheLetterCaseOption) {
  const struct {
    const char* text;
    bool ignoringCase;
    bool caseSensitive;
  } cases[] = {
      {"'BC' $ 'abcd'", true, false}, {"'bc' $ 'abcd'", true, true}, {"'a' # 'A'", false, true},
      {"'a' != 'A'", false, true},    {"'a' <> 'b'", true, true},
  };
  for (bool ignoreCase : {true, false}) {
    parser_.SetIgnoreCase(ignoreCase);
    for (const auto& c : cases) {
      EXPECT_EQ(Eval(c.text), (ignoreCase ? c.ignoringCase : c.caseSensitive) ? "B:T" : "B:F")
          << c.text << (ignoreCase ? " ignoring case" : "");
    }
  }
}

// MaxResultLength is a bound fixed at compile time from kinds and constants, not from values.
// Trimming keeps the source length. LEFT with a variable count keeps R's 10. SPACE with a variable
// count gets 255. REPLICATE is capped at 255. CDOW allows 9 characters. An IIF with an unbounded
// branch, the zero-terminated N, has no bound and gives -1.
TEST_F(FunctionTest, KeyLengthsOfTheNewFunctions) {
  const struct {
    const char* text;
    int length;
  } cases[] = {
      {"TRIM(R)", 10},
      {"LTRIM(R)", 10},
      {"ALLTRIM(R)", 10},
      {"LEFT(R, 3)", 3},
      {"RIGHT(R, 30)", 10},
      {"LEFT(R, A)", 10},
      {"DTOC(D)", 8},
      {"CDOW(D)", 9},
      {"STR(A)", 10},
      {"STR(X)", 10},
      {"SPACE(5)", 5},
      {"SPACE(A)", 255},
      {"REPLICATE(R, 3)", 30},
      {"REPLICATE(R, 100)", 255},
      {"REPLICATE('ab', 1000)", 254},  // folded: the constant's own length
      {"DESCEND(R)", 10},
      {"IIF(T, R, 'abc')", 10},
      {"IIF(T, 'a', R + R)", 20},
      {"IIF(T, N, R)", -1},
  };
  for (const auto& c : cases) {
    parser_.Parse(c.text);
    EXPECT_EQ(parser_.MaxResultLength(), c.length) << c.text;
  }
  // Lengths hold for the widest values: bounded ones are cut to whole repetitions.
  a_ = 1000;
  EXPECT_EQ(Eval("LEN(SPACE(A))"), "I:255");
  EXPECT_EQ(Eval("LEN(REPLICATE('abc', A))"), "I:255");
  EXPECT_EQ(Eval("LEN(REPLICATE('abcd', A))"), "I:252");
}

TEST_F(FunctionTest, TodayAndTheRecordAreNeverFolded) {
  // Builds today's date the same way DATE() is expected to, from the local clock.
  const auto today = [] {
    const platform::TSystemTime now = platform::GetLocalTime();
    return platform::EncodeDate(now.Year, now.Month, now.Day);
  };
  // Reading the date before and after running lets the test pass even if midnight falls between
  // the two reads.
  const double before = today();
  parser_.Parse("DATE()");
  parser_.RunSteps();
  const double value = parser_.ResultFloat();
  EXPECT_TRUE(value == before || value == today()) << value;
  EXPECT_EQ(parser_.GetResultKind(), rkDateTime);
  parser_.Parse("YEAR(DATE())");
  // DATE() is not folded into a constant, so YEAR over it also stays a run-time step.
  EXPECT_EQ(parser_.StepCount(), 2u);  // DATE and YEAR stay steps
  // Reloading the words for other options keeps the caller's variables, and DATE once.
  const int words = parser_.Words().Count();
  // Each option change reloads the word list and recompiles the current text. An equal word count
  // shows that the variables were kept and DATE was not registered twice.
  parser_.SetIgnoreCase(false);
  parser_.SetIgnoreCase(true);
  EXPECT_EQ(parser_.Words().Count(), words);
  // These steps are the recompiled YEAR(DATE()) from before the option changes.
  parser_.RunSteps();
  EXPECT_EQ(parser_.ResultInteger(), platform::GetLocalTime().Year);

  // The first byte of a record is the deletion flag: a blank for a live record, '*' for a deleted
  // one.
  const uint8_t live[] = {' ', 'x'};
  const uint8_t deleted[] = {'*', 'x'};
  // The second argument becomes RECNO(), so STR(RECNO(), 3) gives "  7".
  parser_.SetRecord(live, 7);
  EXPECT_EQ(Eval("IIF(DELETED(), 'del', STR(RECNO(), 3))"), "S:[  7]");
  parser_.SetRecord(deleted, 8);
  EXPECT_EQ(Eval("IIF(DELETED(), 'del', STR(RECNO(), 3))"), "S:[del]");
}

// Checks the shared library's word lists directly, without a parser.
TEST(ExprLibraryTest, SevenListsWithTheirWords) {
  const TExprLibrary& library = ExprLibrary();
  // <, >, <=, >=, the three spellings of "not equal", and "$".
  EXPECT_EQ(library.IgnoreCaseCompareWords.Count(), 8);
  EXPECT_EQ(library.CaseCompareWords.Count(), 8);
  // Each equals list holds a single string-to-string "=", so the letter-case and wildcard modes
  // differ only in which list is loaded.
  for (const TExpressList* list :
       {&library.IgnoreCaseExactEquals, &library.IgnoreCaseWildcardEquals, &library.CaseExactEquals,
        &library.CaseWildcardEquals}) {
    ASSERT_EQ(list->Count(), 1);
    EXPECT_EQ(list->Item(0)->Name(), "=");
    EXPECT_EQ(list->Item(0)->ArgTypes(), "SS");
  }
  // Variants in a parser's list come in registration order, string comparison first.
  TExpressionParser parser;
  const TExpressList& words = parser.Words();
  int index = words.IndexOf(words.Lookup("<>"));
  ASSERT_GE(index, 0);
  std::string order;
  for (; index < words.Count() && words.Item(index)->Name() == "<>"; ++index) {
    order += words.Item(index)->ArgTypes() + " ";
  }
  EXPECT_EQ(order, "SS FF FI II IF LL LF LI FL IL DD ");
  index = words.IndexOf(words.Lookup("-"));
  order.clear();
  for (; index < words.Count() && words.Item(index)->Name() == "-"; ++index) {
    order += words.Item(index)->ArgTypes() + " ";
  }
  EXPECT_EQ(order, "FF FI IF II FL IL LF LL LI ");
  // Lookup ignores ASCII case. STR takes a float, then two integers, but needs only its first
  // argument.
  const TExprWord* str = words.Lookup("str");
  ASSERT_NE(str, nullptr);
  EXPECT_EQ(str->ArgTypes(), "FII");
  EXPECT_EQ(str->MinArgs(), 1);
  EXPECT_EQ(words.Lookup("SUBS"), words.Lookup("SUBSTR"));
  EXPECT_EQ(words.Lookup("substr")->MinArgs(), 3);
  // A larger precedence number binds more loosely, so from tightest to loosest the order is "*",
  // "+", "=", NOT, AND, OR.
  EXPECT_GT(words.Lookup("+")->Precedence(), words.Lookup("*")->Precedence());
  EXPECT_LT(words.Lookup("+")->Precedence(), words.Lookup("=")->Precedence());
  EXPECT_LT(words.Lookup("=")->Precedence(), words.Lookup("NOT")->Precedence());
  EXPECT_LT(words.Lookup("NOT")->Precedence(), words.Lookup("AND")->Precedence());
  EXPECT_LT(words.Lookup("AND")->Precedence(), words.Lookup("OR")->Precedence());
}

}  // namespace
}  // namespace dbf
