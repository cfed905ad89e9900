/*
 * Unit tests for the dbf text/number conversions: bounded-span parsing of integers and floats with
 * a fallback value, fixed-width right-aligned output for writing fields, and message formatting
 * that fills directives from an argument list in order. Each test feeds a conversion literal
 * inputs and compares the result against expected values or strings.
 */
#include "tablefile/number_text.h"
#include "tablefile/table_version.h"

#include <gtest/gtest.h>

#include <string>

#include "tablefile/dbf_errors.h"

namespace dbf {
namespace {

// Every rejected input here (blank, trailing letters, an inner space, empty, or one past
// INT32_MAX) yields the fallback -7, a value that no valid case in the table produces.
TEST(TextToNumber, IntegersParseABoundedSpanOnly) {
  struct Case {
    std::string text;
    int32_t expected;
  } cases[] = {{"   ", -7},
               {"12a", -7},
               {"  42", 42},
               {"-12", -12},
               {"+5", 5},
               {"2147483647", 2147483647},
               {"-2147483648", INT32_MIN},
               {"2147483648", -7},
               {"", -7},
               {"4 2", -7}};
  for (const auto& c : cases)
    EXPECT_EQ(IntFromText(c.text.data(), c.text.size(), -7), c.expected) << c.text;
  // The span ends before the digits that follow: "1234" read as 2 bytes is 12.
  const char record[] = {'1', '2', '3', '4'};
  EXPECT_EQ(IntFromText(record, 2, 0), 12);
  EXPECT_EQ(Int64FromText("9223372036854775807", 19, 0), INT64_MAX);
}

// Leading and trailing blanks are accepted. Unparseable text gives 0.0 from FloatFromText, while
// ParseFloatText reports an all-blank field as having no value.
TEST(TextToNumber, FloatsUseAPointWhateverTheLocale) {
  EXPECT_DOUBLE_EQ(FloatFromText("3.25", 4), 3.25);
  EXPECT_DOUBLE_EQ(FloatFromText("  -1.5 ", 7), -1.5);
  EXPECT_DOUBLE_EQ(FloatFromText("abc", 3), 0.0);
  EXPECT_FALSE(ParseFloatText("   ", 3).has_value());
}

TEST(NumberToText, FixedPointIsRightAligned) {
  char out[8] = {};
  // The return value is the formatted length: "1.50" is 4 characters, padded on the left to width
  // 6.
  EXPECT_EQ(FloatToFixedText(6, 2, out, 1.5), 4u);
  EXPECT_EQ(std::string(out, 6), "  1.50");
  // Rounded to two places, -0.001 prints without a minus sign.
  FloatToFixedText(6, 2, out, -0.001);
  EXPECT_EQ(std::string(out, 6), "  0.00");
  FloatToFixedText(5, 0, out, 2.5);  // rounds half away as printf does for exact halves: to even
  EXPECT_EQ(std::string(out, 5), "    2");
  // A value wider than the field reports its full length so callers can refuse it.
  EXPECT_GT(FloatToFixedText(4, 0, out, 12345), 4u);
}

TEST(NumberToText, IntToFixedTextPlacesSignAndFill) {
  struct Case {
    int32_t value;
    int width;
    char fill;
    std::string expected;
  } cases[] = {{42, 5, ' ', "   42"}, {-12, 4, ' ', " -12"},   {-12, 4, '0', "-012"},
               {-123, 3, ' ', "-23"}, {12345, 4, ' ', "2345"}, {0, 3, '0', "000"},
               {-123, 3, '0', "123"}};
  for (const auto& c : cases) {
    char out[16] = {};
    IntToFixedText(c.value, c.width, out, c.fill);
    EXPECT_EQ(std::string(out, size_t(c.width)), c.expected) << c.value;
  }
  char out[24];
  EXPECT_EQ(std::string(out, size_t(Int64ToText(INT64_MIN, out))), "9223372036854775808");
}

TEST(Messages, FormatFillsDirectivesInOrder) {
  EXPECT_EQ(Format(STRING_INVALID_FIELD_TYPE, {"PRICE", 7}),
            "Cannot create field \"PRICE\", VCL field type 7 not supported by DBF.");
  // The second argument is printed in hexadecimal: 0x1F prints as 1F, and 7 prints as 7.
  EXPECT_EQ(Format(STRING_INVALID_FIELD_TYPE, {"X", 0x1F}),
            "Cannot create field \"X\", VCL field type 1F not supported by DBF.");
  EXPECT_EQ(Format(STRING_KEY_VIOLATION, {"LASTNAME", 3, "SMITH"}),
            "Key violation. (Key already present in file).\r\nIndex: LASTNAME\r\nRecord=3 "
            "Key='SMITH'.");
}

}  // namespace
}  // namespace dbf
