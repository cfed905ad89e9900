// The small conversions between numbers and the fixed-width text the dBase formats store.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace dbf {

// Text-to-number conversions of a bounded span of bytes: leading blanks and a sign are
// accepted; anything else that is no number gives the default. They read only the n bytes
// given and never write into them.
int32_t IntFromText(const char* text, size_t n, int32_t defaultValue);
int64_t Int64FromText(const char* text, size_t n, int64_t defaultValue);
// Blanks around the number are accepted; '.' is the decimal point whatever the locale; 0 when
// the text is no number.
double FloatFromText(const char* text, size_t n);
// The same, telling a text that is no number apart from 0.
std::optional<double> ParseFloatText(const char* text, size_t n);

// Formats value with `decimals` digits after the point (rounded to at most `size` significant
// digits, as fixed-point formatting does), keeps the leftmost `size` characters and writes them
// right-aligned into `size` bytes at dest, filled on the left with spaces. Returns the length
// of the formatted text before cutting, so callers can tell a value that does not fit.
size_t FloatToFixedText(int size, int decimals, char* dest, double value);

// The `width` least significant decimal digits of value, right-aligned after `fill`
// characters; a negative value gets a '-' (see the .cpp for where it goes).
void IntToFixedText(int32_t value, int width, char* dest, char fill);
void Int64ToFixedText(int64_t value, int width, char* dest, char fill);

// The decimal digits of |value| without sign or fill; returns how many were written.
int IntToText(int32_t value, char* dest);
int Int64ToText(int64_t value, char* dest);

}  // namespace dbf
