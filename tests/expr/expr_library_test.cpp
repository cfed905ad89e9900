// The function library: STR widths and decimals, SUBSTR bounds, DTOS, case mapping, string
// comparisons by collation and the wildcard "=" in both letter-case modes.
#include "expr/expr_library.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "expr/expr_errors.h"
#include "expr/expr_parser.h"
#include "platform/locale/code_pages.h"

namespace dbf {
namespace {

class LibraryTest : public ::testing::Test {
 protected:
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

  std::string Text(const std::string& expression) {
    parser_.Parse(expression);
    EXPECT_EQ(parser_.GetResultKind(), rkString) << expression;
    parser_.RunSteps();
    return std::string(parser_.ResultText());
  }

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
  const struct {
    double value;
    const char* args;
    const char* expected;
  } cases[] = {
      {3.14159, ", 8, 2", "    3.14"},
      {3.14159, "", "3"},
      {2.5, "", "3"},  // rounds half away from zero as fixed-point formatting does
      {-2.5, ", 6, 1", "  -2.5"},
      {1234.5678, ", 3", "123"},  // cut after width characters
      {1234.5678, ", 9, 3", " 1234.568"},
      {-0.001, ", 5, 2", " 0.00"},
      {0.5, ", 4, 1", " 0.5"},
      {123456789012.0, "", "123456789012"},
      {1e17, ", 20, 2", "100000000000000000.0"},  // 18 significant digits, padded decimals
      {12.0, ", 0", ""},
      {12.0, ", -4", ""},
      {7.0, ", 3, -1", "  7"},
  };
  for (const auto& c : cases) {
    x_ = c.value;
    EXPECT_EQ(Text("STR(X" + std::string(c.args) + ")"), c.expected) << c.value << c.args;
  }
  // Without a width no more than 18 characters.
  x_ = 1e17;
  EXPECT_EQ(Text("STR(X, , 2)"), "100000000000000000");
  x_ = 123456789.0;
  EXPECT_EQ(Text("STR(X, 18, 15)").size(), 18u);
  x_ = std::numeric_limits<double>::infinity();
  EXPECT_EQ(Text("STR(X)"), "INF");
  x_ = 1e300;
  EXPECT_EQ(Text("STR(X)").size(), 18u);
  // Width from a variable is bounded.
  x_ = 1.0;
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
      {-5, "", "-5"},
      {-5, ", 3", " -5"},
      {-123, ", 3", "-23"},
      {-123, ", 4", "-123"},
      {0, "", "0"},
      {0, ", 0", ""},
      {7, ", 0, 2", ".00"},
      {std::numeric_limits<int32_t>::min(), "", "-2147483648"},
      {std::numeric_limits<int32_t>::min(), ", 4", "-648"},
      {std::numeric_limits<int32_t>::max(), ", 12", "  2147483647"},
  };
  for (const auto& c : cases) {
    n_ = c.value;
    EXPECT_EQ(Text("STR(N" + std::string(c.args) + ")"), c.expected) << c.value << c.args;
  }
  n_ = 1;
  k_ = 1 << 30;
  w_ = 1 << 30;
  EXPECT_EQ(Text("STR(N, W, K)").size(), size_t(2 * kMaxStrWidth + 1));
}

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
    EXPECT_EQ(Text("SUBSTR(V, N, K)"), c.expected) << c.start << "," << c.count;
    // The same with constants, folded at compile time.
    if (c.start == std::numeric_limits<int32_t>::min()) continue;  // no literal for it
    EXPECT_EQ(
        Text("SUBSTR('ABCDEF', " + std::to_string(c.start) + ", " + std::to_string(c.count) + ")"),
        c.expected);
  }
  value_ = "";
  n_ = 1;
  k_ = 1;
  EXPECT_EQ(Text("SUBSTR(V, N, K)"), "");
}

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
  EXPECT_EQ(Text("UPPER('x') + LOWER('Y') + UPPER(V)"),
            "XyCAF\xC9 STRA\xDF"
            "E");
}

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
  EXPECT_EQ(Text("LOWER('\xD0\x94"
                 "A')"),
            "\xD0\xB4"
            "a");
}

TEST_F(LibraryTest, StringComparisonsCollateLinguistically) {
  // By bytes "B" (66) sorts before "a" (97); by collation "a" comes first in both modes.
  EXPECT_TRUE(Boolean("'a' < 'B'"));
  parser_.SetIgnoreCase(false);
  EXPECT_TRUE(Boolean("'a' < 'B'"));
  EXPECT_FALSE(Boolean("'abc' = 'ABC'"));
  EXPECT_TRUE(Boolean("'abc' <> 'ABC'"));
  parser_.SetIgnoreCase(true);
  EXPECT_TRUE(Boolean("'abc' = 'ABC'"));
  EXPECT_FALSE(Boolean("'abc' <> 'ABC'"));
  EXPECT_TRUE(Boolean("'abc' <= 'ABD'"));
  EXPECT_TRUE(Boolean("'b' >= 'A'"));
  EXPECT_TRUE(Boolean("'b' > 'A'"));
}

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

TEST(ExprLibraryTest, SevenListsWithTheirWords) {
  const TExprLibrary& library = ExprLibrary();
  EXPECT_EQ(library.IgnoreCaseCompareWords.Count(), 5);
  EXPECT_EQ(library.CaseCompareWords.Count(), 5);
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
  EXPECT_EQ(order, "SS FF FI II IF LL LF LI FL IL ");
  index = words.IndexOf(words.Lookup("-"));
  order.clear();
  for (; index < words.Count() && words.Item(index)->Name() == "-"; ++index) {
    order += words.Item(index)->ArgTypes() + " ";
  }
  EXPECT_EQ(order, "FF FI IF II FL IL LF LL LI ");
  const TExprWord* str = words.Lookup("str");
  ASSERT_NE(str, nullptr);
  EXPECT_EQ(str->ArgTypes(), "FII");
  EXPECT_EQ(str->MinArgs(), 1);
  EXPECT_EQ(words.Lookup("SUBS"), words.Lookup("SUBSTR"));
  EXPECT_EQ(words.Lookup("substr")->MinArgs(), 3);
  EXPECT_GT(words.Lookup("+")->Precedence(), words.Lookup("*")->Precedence());
  EXPECT_LT(words.Lookup("+")->Precedence(), words.Lookup("=")->Precedence());
  EXPECT_LT(words.Lookup("=")->Precedence(), words.Lookup("NOT")->Precedence());
  EXPECT_LT(words.Lookup("NOT")->Precedence(), words.Lookup("AND")->Precedence());
  EXPECT_LT(words.Lookup("AND")->Precedence(), words.Lookup("OR")->Precedence());
}

}  // namespace
}  // namespace dbf
