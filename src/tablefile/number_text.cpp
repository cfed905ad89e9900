/*
 * Converts between integers or doubles and the fixed-width decimal text of dBase fields. Parsing
 * reads a bounded byte span with std::from_chars, so it needs no terminator and ignores the
 * locale. Formatting writes into the caller's buffer with no terminator, right-aligned and cut to
 * the field width.
 */
#include "tablefile/number_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace dbf {

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// Leading blanks are skipped but trailing ones are not: the digits must run to the end of the
// span, so "12 " or "1x" gives the default. A second sign also gives the default, since from_chars
// on an unsigned type accepts none.
template <typename Int>
Int IntegerFromText(const char* text, size_t n, Int defaultValue) {
  const char* p = text;
  const char* end = text + n;
  while (p < end && IsBlank(*p)) ++p;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) {
    negative = *p == '-';
    ++p;
  }
  if (p == end) return defaultValue;
  // Accumulate as unsigned so the most negative value parses without overflow.
  using U = std::make_unsigned_t<Int>;
  U magnitude = 0;
  const char* last = nullptr;
  auto [ptr, ec] = std::from_chars(p, end, magnitude);
  last = ptr;
  if (ec != std::errc() || last != end) return defaultValue;
  // The negative limit is one above max: for int32_t, "-2147483648" has magnitude 2147483648,
  // equal to the limit, and returns the minimum, while "2147483648" exceeds the positive limit and
  // gives the default.
  const U limit =
      negative ? U(std::numeric_limits<Int>::max()) + 1 : U(std::numeric_limits<Int>::max());
  if (magnitude > limit) return defaultValue;
  if (negative) return magnitude == limit ? std::numeric_limits<Int>::min() : -Int(magnitude);
  return Int(magnitude);
}

// Digits are made least significant first and stop at width, so higher digits drop: 12345 at width
// 3 gives "345". -5 at width 4 gives "-005" with fill '0' and "  -5" with fill ' '; -123 at width
// 3 with fill ' ' has no room and gives "-23".
template <typename Int>
void IntegerToFixedText(Int value, int width, char* dest, char fill) {
  if (width <= 0) return;
  using U = std::make_unsigned_t<Int>;
  const bool negative = value < 0;
  U magnitude = negative ? U(0) - U(value) : U(value);
  char digits[24];
  int k = 0;
  do {
    digits[k++] = char('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0 && k < width);
  int fillCount = width - k;
  std::memset(dest, fill, size_t(fillCount));
  int pos = fillCount;
  if (negative) {
    if (fill == '0') {
      dest[0] = '-';  // overwritten by the first digit when the digits fill the width
    } else if (fillCount > 0) {
      dest[fillCount - 1] = '-';
    } else {
      dest[0] = '-';  // no room: the most significant digit makes way for the sign
      --k;
      pos = 1;
    }
  }
  for (int i = k - 1; i >= 0; --i) dest[pos++] = digits[i];
}

// dest needs room for up to 10 digits for int32_t and 19 for int64_t.
template <typename Int>
int IntegerToText(Int value, char* dest) {
  using U = std::make_unsigned_t<Int>;
  U magnitude = value < 0 ? U(0) - U(value) : U(value);
  char digits[24];
  int k = 0;
  do {
    digits[k++] = char('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  for (int i = 0; i < k; ++i) dest[i] = digits[k - 1 - i];
  return k;
}

}  // namespace

int32_t IntFromText(const char* text, size_t n, int32_t defaultValue) {
  return IntegerFromText<int32_t>(text, n, defaultValue);
}

int64_t Int64FromText(const char* text, size_t n, int64_t defaultValue) {
  return IntegerFromText<int64_t>(text, n, defaultValue);
}

std::optional<double> ParseFloatText(const char* text, size_t n) {
  const char* p = text;
  const char* end = text + n;
  while (p < end && IsBlank(*p)) ++p;
  while (end > p && (IsBlank(end[-1]) || end[-1] == '\0')) --end;
  if (p < end && *p == '+') ++p;
  if (p == end) return std::nullopt;
  double value = 0;
  auto [ptr, ec] = std::from_chars(p, end, value, std::chars_format::general);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

double FloatFromText(const char* text, size_t n) {
  return ParseFloatText(text, n).value_or(0.0);
}

size_t FloatToFixedText(int size, int decimals, char* dest, double value) {
  if (size <= 0) return 0;
  if (decimals < 0) decimals = 0;
  char text[400];
  if (!std::isfinite(value)) value = 0;
  // Round to `size` significant digits first, then show `decimals` digits after the point.
  char scientific[64];
  // With size 5 and decimals 2, 3.14159 prints as "3.1416e+00", reads back as 3.1416, then prints
  // "3.14" (length 4) and is stored as " 3.14". With size 4, 123.456 becomes 123.5, prints
  // "123.50", is stored as "123." and returns 6.
  std::snprintf(scientific, sizeof scientific, "%.*e", size > 1 ? size - 1 : 0, value);
  const double rounded = std::strtod(scientific, nullptr);
  int length = std::snprintf(text, sizeof text, "%.*f", decimals > 300 ? 300 : decimals, rounded);
  if (length < 0) length = 0;
  if (length > int(sizeof text) - 1) length = int(sizeof text) - 1;
  if (length > 1 && text[0] == '-' && std::strspn(text + 1, "0.") == size_t(length - 1)) {
    std::memmove(text, text + 1, size_t(length));  // "-0.00" shows as "0.00"
    --length;
  }
  const int kept = length < size ? length : size;
  std::memset(dest, ' ', size_t(size - kept));
  std::memcpy(dest + (size - kept), text, size_t(kept));
  return size_t(length);
}

void IntToFixedText(int32_t value, int width, char* dest, char fill) {
  IntegerToFixedText<int32_t>(value, width, dest, fill);
}

void Int64ToFixedText(int64_t value, int width, char* dest, char fill) {
  IntegerToFixedText<int64_t>(value, width, dest, fill);
}

int IntToText(int32_t value, char* dest) {
  return IntegerToText<int32_t>(value, dest);
}
int Int64ToText(int64_t value, char* dest) {
  return IntegerToText<int64_t>(value, dest);
}

}  // namespace dbf
