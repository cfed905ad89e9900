// Number text conversions with a fixed '.' decimal point.
#include "platform/db/text_convert.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace platform {

namespace {

// Only these four ASCII blanks count, so Trim keeps a form feed or vertical tab and the parsers
// then reject the text.
bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Only a..z change: bytes from 0x80 up, including UTF-8 sequences, pass as they are, so non-ASCII
// letters still differ by case in SameText.
char FoldAscii(char c) {
  return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
}

}  // namespace

// The second loop stops at begin, so text that is all blanks gives an empty string.
std::string Trim(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

bool SameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

std::string UpperCase(const std::string& text) {
  std::string out = text;
  for (char& c : out) c = FoldAscii(c);
  return out;
}

std::string IntToStr(int64_t value) {
  return std::to_string(value);
}

std::string FloatToStr(double value, int precision) {
  if (std::isnan(value)) return "Nan";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  if (precision < 1) precision = 1;
  if (precision > 18) precision = 18;
  // Negative zero also equals 0, so it prints as "0" with no sign.
  if (value == 0) return "0";
  // %e gives the digits rounded to the precision and the decimal exponent after rounding.
  // to_chars, unlike printf, ignores the C locale's decimal point.
  char digits[64];
  // Asking for precision-1 fraction digits gives exactly precision significant digits, for example
  // 1234.5678 at 15 gives "1.23456780000000e+03".
  const auto written = std::to_chars(digits, digits + sizeof digits, value,
                                     std::chars_format::scientific, precision - 1);
  std::string text(digits, written.ptr);
  const size_t ePos = text.find('e');
  // The exponent is taken after rounding, so 9.9999999999999999 at 15 digits reads as
  // "1.00000000000000e+01" with exponent 1, not 0.
  const int exponent = std::atoi(text.c_str() + ePos + 1);
  std::string mantissa = text.substr(0, ePos);
  const bool negative = mantissa[0] == '-';
  if (negative) mantissa.erase(0, 1);
  std::string allDigits;
  for (char c : mantissa) {
    if (c != '.') allDigits += c;
  }
  while (allDigits.size() > 1 && allDigits.back() == '0') allDigits.pop_back();

  std::string out;
  // For example, 1.5e20 has exponent 20 >= 15 and gives "1.5E20", and 1e-5 has exponent -5 and
  // gives "1E-5". to_string writes no '+' before a positive exponent.
  if (exponent < -4 || exponent >= precision) {
    out = allDigits.substr(0, 1);
    if (allDigits.size() > 1) out.append(".").append(allDigits, 1, std::string::npos);
    out.append("E").append(std::to_string(exponent));
  } else if (exponent < 0) {
    // For example, exponent -3 with digits "25" gives "0." plus two zeros plus "25", which is
    // "0.0025".
    out.assign("0.").append(size_t(-exponent - 1), '0').append(allDigits);
  } else {
    // For example, exponent 3 with digits "12345678" gives "1234.5678", and with digits "12" it
    // pads to "1200".
    const size_t intDigits = size_t(exponent) + 1;
    if (allDigits.size() <= intDigits) {
      out.assign(allDigits).append(intDigits - allDigits.size(), '0');
    } else {
      out.assign(allDigits, 0, intDigits)
          .append(".")
          .append(allDigits, intDigits, std::string::npos);
    }
  }
  if (negative) out.insert(out.begin(), '-');
  return out;
}

bool TryStrToInt64(const std::string& text, int64_t& result) {
  const std::string t = Trim(text);
  if (t.empty()) return false;
  size_t i = 0;
  if (t[0] == '+' || t[0] == '-') i = 1;
  if (i == t.size()) return false;
  // The digit check comes first because strtoll alone would take blanks after the sign or a "0x"
  // prefix. A lone "+" or "-" already failed above.
  for (size_t k = i; k < t.size(); ++k) {
    if (t[k] < '0' || t[k] > '9') return false;
  }
  // strtoll sets errno only on failure, so it is cleared first. "9223372036854775808" gives ERANGE
  // and false, and result is left unchanged.
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(t.c_str(), &end, 10);
  if (errno == ERANGE || end != t.c_str() + t.size()) return false;
  result = value;
  return true;
}

bool TryStrToInt(const std::string& text, int32_t& result) {
  int64_t wide = 0;
  // The text is read as 64 bits and then range-checked, so "3000000000" parses but returns false
  // here.
  if (!TryStrToInt64(text, wide) || wide < INT32_MIN || wide > INT32_MAX) return false;
  result = int32_t(wide);
  return true;
}

bool TryStrToFloat(const std::string& text, double& result) {
  const std::string t = Trim(text);
  if (t.empty()) return false;
  // Only plain decimal notation: strtod alone would also take hex, "inf" and "nan".
  size_t i = 0;
  if (t[i] == '+' || t[i] == '-') ++i;
  size_t mantissaDigits = 0;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++mantissaDigits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++mantissaDigits;
  }
  // ".5" and "5." pass this check, while "." and "-" alone have no digit and fail.
  if (mantissaDigits == 0) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    size_t exponentDigits = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++exponentDigits;
    // "1e" and "1e+" have no exponent digits and fail.
    if (exponentDigits == 0) return false;
  }
  if (i != t.size()) return false;
  const char* first = t.c_str();
  // from_chars does not accept a leading '+', so it is skipped.
  if (*first == '+') ++first;
  double value = 0;
  const auto parsed = std::from_chars(first, t.c_str() + t.size(), value);
  if (parsed.ec == std::errc::result_out_of_range) {
    // Underflow reads as 0, overflow is no number. A tiny number has a negative exponent or
    // no significant digit before the point.
    const bool negativeExponent =
        t.find("e-") != std::string::npos || t.find("E-") != std::string::npos;
    const size_t firstSignificant = t.find_first_of("123456789");
    const size_t point = t.find('.');
    const bool hasExponent = t.find_first_of("eE") != std::string::npos;
    const bool belowOne = point != std::string::npos && firstSignificant > point;
    // For example, "1e-400" and a fraction with hundreds of zeros after the point underflow to 0,
    // while "1e400" or a 400-digit integer returns false. The sign of an underflowed value is
    // lost: "-1e-400" gives 0.
    if (!negativeExponent && (hasExponent || !belowOne)) return false;
    value = 0;
  } else if (parsed.ec != std::errc() || parsed.ptr != t.c_str() + t.size()) {
    return false;
  }
  result = value;
  return true;
}

}  // namespace platform
