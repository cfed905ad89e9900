// Step functions of the operators and functions, and the registration of the global word lists.
#include "expr/expr_library.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <span>
#include <string>
#include <type_traits>

#include "expr/expr_errors.h"
#include "platform/db/date_time.h"
#include "platform/locale/code_pages.h"
#include "platform/locale/locales.h"
#include "platform/os/file_services.h"

namespace dbf {

namespace {

// ---- reading arguments and writing results ----

template <typename T>
T GetArg(const ExprNode* node, int i) {
  T value;
  std::memcpy(&value, node->Arg(i), sizeof value);
  return value;
}

template <typename T>
void PutResult(ExprNode* node, T value) {
  node->Result.WriteFixed(&value, sizeof value);
}

void PutBoolean(ExprNode* node, bool value) {
  PutResult<uint8_t>(node, value ? 1 : 0);
}

// ---- arithmetic ----

enum class Arith { Add, Sub, Mul, Div };

template <typename A, typename B>
using ArithResult = std::conditional_t<
    std::is_same_v<A, double> || std::is_same_v<B, double>, double,
    std::conditional_t<std::is_same_v<A, int64_t> || std::is_same_v<B, int64_t>, int64_t, int32_t>>;

// Integer arithmetic wraps as two's complement: done on the unsigned type of the same width.
template <typename T>
T WrapArith(Arith op, T a, T b) {
  using U = std::make_unsigned_t<T>;
  switch (op) {
    case Arith::Add:
      return T(U(a) + U(b));
    case Arith::Sub:
      return T(U(a) - U(b));
    case Arith::Mul:
      return T(U(a) * U(b));
    case Arith::Div:
      if (b == 0) throw EDivByZero(STRING_DIVISION_BY_ZERO);
      // The one quotient that does not fit wraps to itself.
      if (a == std::numeric_limits<T>::min() && b == -1) return a;
      return T(a / b);
  }
  return 0;
}

double FloatArith(Arith op, double a, double b) {
  switch (op) {
    case Arith::Add:
      return a + b;
    case Arith::Sub:
      return a - b;
    case Arith::Mul:
      return a * b;
    case Arith::Div:
      if (b == 0.0) throw EZeroDivide(STRING_FLOAT_DIVISION_BY_ZERO);
      return a / b;
  }
  return 0;
}

template <Arith op, typename A, typename B>
void ArithStep(ExprNode* node) {
  using R = ArithResult<A, B>;
  const A a = GetArg<A>(node, 0);
  const B b = GetArg<B>(node, 1);
  if constexpr (std::is_same_v<R, double>) {
    PutResult<double>(node, FloatArith(op, double(a), double(b)));
  } else {
    PutResult<R>(node, WrapArith<R>(op, R(a), R(b)));
  }
}

template <typename T>
void NegateStep(ExprNode* node) {
  const T a = GetArg<T>(node, 0);
  if constexpr (std::is_same_v<T, double>) {
    PutResult<double>(node, -a);
  } else {
    PutResult<T>(node, WrapArith<T>(Arith::Sub, T(0), a));
  }
}

// The sign "+", and INT of a whole number.
template <typename T>
void IdentityStep(ExprNode* node) {
  PutResult<T>(node, GetArg<T>(node, 0));
}

// ---- comparisons ----

enum class Cmp { Eq, Lt, Gt, Le, Ge, Ne };

bool CmpHolds(Cmp op, int c) {
  switch (op) {
    case Cmp::Eq:
      return c == 0;
    case Cmp::Lt:
      return c < 0;
    case Cmp::Gt:
      return c > 0;
    case Cmp::Le:
      return c <= 0;
    case Cmp::Ge:
      return c >= 0;
    case Cmp::Ne:
      return c != 0;
  }
  return false;
}

template <Cmp op, typename A, typename B>
void CompareStep(ExprNode* node) {
  using C = ArithResult<A, B>;
  const C a = C(GetArg<A>(node, 0));
  const C b = C(GetArg<B>(node, 1));
  bool result;
  switch (op) {
    case Cmp::Eq:
      result = a == b;
      break;
    case Cmp::Lt:
      result = a < b;
      break;
    case Cmp::Gt:
      result = a > b;
      break;
    case Cmp::Le:
      result = a <= b;
      break;
    case Cmp::Ge:
      result = a >= b;
      break;
    default:
      result = a != b;
      break;
  }
  PutBoolean(node, result);
}

int Collate(const ExprNode* node, bool ignoreCase, std::string_view a, std::string_view b) {
  return platform::CompareStringA(node->Context->locale, ignoreCase, a, b, node->Context->codePage);
}

template <Cmp op, bool ignoreCase>
void StringCompareStep(ExprNode* node) {
  PutBoolean(node, CmpHolds(op, Collate(node, ignoreCase, node->ArgText(0), node->ArgText(1))));
}

// "=" with a leading and/or trailing "*" in the pattern (the right operand).
template <bool ignoreCase>
void WildcardEqualsStep(ExprNode* node) {
  const std::string_view value = node->ArgText(0);
  const std::string_view pattern = node->ArgText(1);
  const size_t n = pattern.size();
  const bool leading = n > 0 && pattern.front() == '*';
  const bool trailing = n > 0 && pattern.back() == '*';
  bool result;
  if (leading && trailing) {
    const std::string_view inner = n >= 2 ? pattern.substr(1, n - 2) : std::string_view();
    if (inner.empty()) {
      result = true;
    } else if (ignoreCase) {
      const int cp = node->Context->codePage;
      const platform::LCID lcid = node->Context->locale;
      result = platform::UpperCase(value, cp, lcid).find(platform::UpperCase(inner, cp, lcid)) !=
               std::string::npos;
    } else {
      result = value.find(inner) != std::string_view::npos;
    }
  } else if (leading) {
    result =
        value.size() >= n - 1 &&
        Collate(node, ignoreCase, value.substr(value.size() - (n - 1)), pattern.substr(1)) == 0;
  } else if (trailing) {
    result = value.size() >= n - 1 &&
             Collate(node, ignoreCase, value.substr(0, n - 1), pattern.substr(0, n - 1)) == 0;
  } else {
    result = Collate(node, ignoreCase, value, pattern) == 0;
  }
  PutBoolean(node, result);
}

// ---- logic ----

void NotStep(ExprNode* node) {
  PutBoolean(node, GetArg<uint8_t>(node, 0) == 0);
}
void AndStep(ExprNode* node) {
  PutBoolean(node, GetArg<uint8_t>(node, 0) != 0 && GetArg<uint8_t>(node, 1) != 0);
}
void OrStep(ExprNode* node) {
  PutBoolean(node, GetArg<uint8_t>(node, 0) != 0 || GetArg<uint8_t>(node, 1) != 0);
}

// ---- functions ----

int ClampWidth(int32_t value) {
  return std::clamp<int32_t>(value, 0, kMaxStrWidth);
}

// Fixed-point text of value with `decimals` digits after the point, rounded half away from
// zero to 18 significant digits as the runtime's fixed-point conversion does; values of 1e18
// and more are written in scientific form.
std::string FixedPointText(double value, int decimals) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
  char text[400];
  if (std::fabs(value) >= 1e18) {
    std::snprintf(text, sizeof text, "%.17E", value);
    return text;
  }
  // Below 1e18 a double's binary fraction ends within 60 decimal places for every value that
  // can sit exactly on a rounding tie, so this text is exact where rounding needs it to be.
  std::snprintf(text, sizeof text, "%.60f", std::fabs(value));
  std::string digits(text);
  const size_t point = digits.find('.');
  digits.erase(point, 1);
  size_t intLength = point;
  if (intLength == 1 && digits[0] == '0') {
    digits.erase(0, 1);
    intLength = 0;
  }
  const int shown = std::min(decimals, std::max(0, 18 - int(intLength)));
  size_t keep = intLength + size_t(shown);
  const bool roundUp = keep < digits.size() && digits[keep] >= '5';
  digits.resize(keep);
  if (roundUp) {
    size_t i = keep;
    while (i > 0 && digits[i - 1] == '9') digits[--i] = '0';
    if (i > 0) {
      ++digits[i - 1];
    } else {
      digits.insert(0, 1, '1');
      ++intLength;
      ++keep;
    }
  }
  std::string result = intLength > 0 ? digits.substr(0, intLength) : std::string("0");
  if (decimals > 0) {
    result += '.';
    result += digits.substr(intLength);
    result.append(size_t(decimals - shown), '0');
  }
  // A value that rounds to zero shows no sign.
  if (value < 0 && result.find_first_not_of("0.") != std::string::npos) result.insert(0, 1, '-');
  return result;
}

void StrFloatStep(ExprNode* node) {
  const double value = GetArg<double>(node, 0);
  const int width = node->ArgCount >= 2 ? ClampWidth(GetArg<int32_t>(node, 1)) : kDefaultStrWidth;
  const int decimals =
      node->ArgCount >= 3 ? std::clamp<int32_t>(GetArg<int32_t>(node, 2), 0, 18) : 0;
  std::string text = FixedPointText(value, decimals);
  // The point stays a point whatever the locale's separator.
  if (decimals > 0 && text.size() > size_t(decimals) && std::isfinite(value) &&
      std::fabs(value) < 1e18) {
    text[text.size() - size_t(decimals) - 1] = '.';
  }
  if (text.size() < size_t(width)) text.insert(0, size_t(width) - text.size(), ' ');
  if (text.size() > size_t(width)) text.resize(size_t(width));
  node->Result.AppendText(text.data(), text.size());
}

void StrIntegerStep(ExprNode* node) {
  const int32_t value = GetArg<int32_t>(node, 0);
  const bool negative = value < 0;
  const uint32_t magnitude = negative ? 0u - uint32_t(value) : uint32_t(value);
  char digits[16];
  const int count = std::snprintf(digits, sizeof digits, "%u", magnitude);
  char out[kMaxStrWidth * 2 + 2];
  size_t length = 0;
  {
    const int width = node->ArgCount >= 2 ? ClampWidth(GetArg<int32_t>(node, 1)) : kDefaultStrWidth;
    if (width >= 1) {
      // The lowest `width` digits, right-aligned; the sign before them, or in place of the
      // highest one when there is no room.
      const int kept = std::min(count, width);
      std::memset(out, ' ', size_t(width));
      std::memcpy(out + width - kept, digits + count - kept, size_t(kept));
      if (negative) out[kept < width ? width - kept - 1 : 0] = '-';
      length = size_t(width);
    }
    if (node->ArgCount >= 3) {
      const int decimals = ClampWidth(GetArg<int32_t>(node, 2));
      out[length++] = '.';
      std::memset(out + length, '0', size_t(decimals));
      length += size_t(decimals);
    }
  }
  node->Result.AppendText(out, length);
}

// The date of a date-time value (its integral part, truncated toward zero); false outside the
// years 1 to 9999 and for no number at all.
bool DateParts(double value, int& year, int& month, int& day) {
  platform::DecodeDate(value, year, month, day);
  return year != 0;
}

void DtosStep(ExprNode* node) {
  char out[16];  // room for any int the compiler imagines; 8 are used
  std::memset(out, ' ', 8);
  int y, m, d;
  if (DateParts(GetArg<double>(node, 0), y, m, d)) {
    std::snprintf(out, sizeof out, "%04d%02d%02d", y % 10000, m % 100, d % 100);
  }
  node->Result.AppendText(out, 8);
}

void SubstrStep(ExprNode* node) {
  const std::string_view text = node->ArgText(0);
  const int64_t start = GetArg<int32_t>(node, 1);
  const int64_t count = GetArg<int32_t>(node, 2);
  const int64_t length = int64_t(text.size());
  if (start < 1 || count <= 0 || start > length) {
    node->Result.AppendText("", 0);
    return;
  }
  const int64_t taken = std::min(count, length - (start - 1));
  node->Result.AppendText(text.data() + (start - 1), size_t(taken));
}

// Maps the case of `length` bytes where they lie and answers their new length, never more than
// before: a few characters map to longer ones (U+0149 to U+02BC N) and are cut at a whole
// character, so the key length measured at compile time holds. In a multi-byte code page the
// text is decoded before anything is written.
template <bool upper>
size_t MapCaseInPlace(char* text, size_t length, const ExprContext& context) {
  const int cp = context.codePage;
  if (platform::IsSingleByteCodePage(cp)) {
    if (upper) {
      platform::UpperCaseInPlace(text, length, cp, context.locale);
    } else {
      platform::LowerCaseInPlace(text, length, cp, context.locale);
    }
    return length;
  }
  const std::string_view source(text, length);
  return upper ? platform::UpperCaseTo(source, cp, context.locale, text, length)
               : platform::LowerCaseTo(source, cp, context.locale, text, length);
}

template <bool upper>
void CaseStep(ExprNode* node) {
  const std::string_view text = node->ArgText(0);
  ExprBuffer& out = *node->Result.Buffer();
  const int32_t start = out.pos;
  node->Result.AppendText(text.data(), text.size());
  out.pos =
      start + int32_t(MapCaseInPlace<upper>(out.Begin() + start, text.size(), *node->Context));
  out.Begin()[out.pos] = '\0';
}

// ---- text functions ----

std::string_view TrimRight(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

std::string_view TrimLeft(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  return text;
}

void AppendView(ExprNode* node, std::string_view text) {
  node->Result.AppendText(text.data(), text.size());
}

void TrimStep(ExprNode* node) {
  AppendView(node, TrimRight(node->ArgText(0)));
}
void LtrimStep(ExprNode* node) {
  AppendView(node, TrimLeft(node->ArgText(0)));
}
void AlltrimStep(ExprNode* node) {
  AppendView(node, TrimLeft(TrimRight(node->ArgText(0))));
}

// Bytes LEFT and RIGHT take: none for a count below 1, the whole text for one beyond it.
size_t CountArg(const ExprNode* node, std::string_view text) {
  const int32_t count = GetArg<int32_t>(node, 1);
  return count <= 0 ? 0 : std::min(size_t(count), text.size());
}

void LeftStep(ExprNode* node) {
  const std::string_view text = node->ArgText(0);
  AppendView(node, text.substr(0, CountArg(node, text)));
}

void RightStep(ExprNode* node) {
  const std::string_view text = node->ArgText(0);
  AppendView(node, text.substr(text.size() - CountArg(node, text)));
}

void LenStep(ExprNode* node) {
  PutResult<int32_t>(node, int32_t(node->ArgText(0).size()));
}

// Where `needle` first occurs in `haystack`; an empty needle occurs nowhere.
size_t FindText(std::string_view needle, std::string_view haystack) {
  return needle.empty() ? std::string_view::npos : haystack.find(needle);
}

// AT(needle, haystack): the position counted from 1, 0 when absent. Letter case counts.
void AtStep(ExprNode* node) {
  const size_t at = FindText(node->ArgText(0), node->ArgText(1));
  PutResult<int32_t>(node, at == std::string_view::npos ? 0 : int32_t(at + 1));
}

// An argument's text upper-cased where it lies: argument buffers are written anew at every
// evaluation, so they may serve as scratch space and nothing is allocated.
std::string_view UpperArgInPlace(ExprNode* node, int i) {
  ExprBuffer& arg = node->ArgBuffers[i];
  return {arg.Begin(), MapCaseInPlace<true>(arg.Begin(), size_t(arg.pos), *node->Context)};
}

// "$": the left text occurs in the right one.
template <bool ignoreCase>
void ContainedStep(ExprNode* node) {
  const std::string_view needle = ignoreCase ? UpperArgInPlace(node, 0) : node->ArgText(0);
  const std::string_view haystack = ignoreCase ? UpperArgInPlace(node, 1) : node->ArgText(1);
  PutBoolean(node, FindText(needle, haystack) != std::string_view::npos);
}

// VAL: the number the text starts with after leading blanks (a sign, digits, a point and
// digits), 0 when it starts with none. The point is always ".", whatever the locale.
void ValStep(ExprNode* node) {
  const std::string_view text = node->ArgText(0);
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  const bool negative = i < text.size() && text[i] == '-';
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
  const size_t first = i;
  bool digits = false;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, digits = true;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, digits = true;
  }
  double value = 0;
  if (digits)
    std::from_chars(text.data() + first, text.data() + i, value, std::chars_format::fixed);
  PutResult<double>(node, negative && value != 0 ? -value : value);
}

// SPACE(n): n spaces, at most kMaxStrWidth.
void SpaceStep(ExprNode* node) {
  node->Result.AppendRepeated(' ', size_t(ClampWidth(GetArg<int32_t>(node, 0))));
}

// REPLICATE(text, n): the text n times, as many whole times as fit in kMaxStrWidth bytes.
void ReplicateStep(ExprNode* node) {
  const std::string_view text = node->ArgText(0);
  const int32_t times = GetArg<int32_t>(node, 1);
  if (text.empty() || times <= 0) {
    node->Result.AppendText("", 0);
    return;
  }
  const size_t fit = std::min(size_t(times), size_t(kMaxStrWidth) / text.size());
  node->Result.AppendText("", 0);
  for (size_t n = 0; n < fit; ++n) AppendView(node, text);
}

// ---- dates ----

// DTOC: mm/dd/yy, dBase's default date form; blanks and slashes outside the years 1 to 9999.
void DtocStep(ExprNode* node) {
  char out[16] = "  /  /  ";
  int y, m, d;
  if (DateParts(GetArg<double>(node, 0), y, m, d)) {
    std::snprintf(out, sizeof out, "%02d/%02d/%02d", m % 100, d % 100, y % 100);
  }
  node->Result.AppendText(out, 8);
}

// CTOD: month, day and year separated by "/", "-" or "."; a year of one or two digits is in
// the 1900s. Anything else, or no such day, gives 0 (the value of an empty date field).
void CtodStep(ExprNode* node) {
  const std::string_view text = TrimLeft(TrimRight(node->ArgText(0)));
  int parts[3] = {};
  int digits[3] = {};
  size_t i = 0;
  bool valid = true;
  for (int part = 0; part < 3 && valid; ++part) {
    if (part > 0) {
      valid = i < text.size() && (text[i] == '/' || text[i] == '-' || text[i] == '.');
      ++i;
    }
    while (valid && i < text.size() && text[i] >= '0' && text[i] <= '9' && digits[part] < 4) {
      parts[part] = parts[part] * 10 + (text[i++] - '0');
      ++digits[part];
    }
    valid = valid && digits[part] > 0;
  }
  valid = valid && i == text.size() && digits[0] <= 2 && digits[1] <= 2;
  double value = 0;
  if (valid) {
    const int year = digits[2] <= 2 ? 1900 + parts[2] : parts[2];
    if (!platform::TryEncodeDate(year, parts[0], parts[1], value)) value = 0;
  }
  PutResult<double>(node, value);
}

// DATE(): today, without a time of day.
void TodayStep(ExprNode* node) {
  const platform::TSystemTime now = platform::GetLocalTime();
  double value = 0;
  if (!platform::TryEncodeDate(now.Year, now.Month, now.Day, value)) value = 0;
  PutResult<double>(node, value);
}

enum class DatePart { Year, Month, Day };

// YEAR, MONTH, DAY: 0 outside the years 1 to 9999.
template <DatePart part>
void DatePartStep(ExprNode* node) {
  int y = 0, m = 0, d = 0;
  DateParts(GetArg<double>(node, 0), y, m, d);
  PutResult<int32_t>(node, part == DatePart::Year ? y : part == DatePart::Month ? m : d);
}

// Day of the week from 1 (Sunday) to 7 (Saturday); 0 outside the years 1 to 9999.
int DayOfWeek(double value) {
  int y, m, d;
  if (!DateParts(value, y, m, d)) return 0;
  // Day 0, 1899-12-30, was a Saturday.
  const int64_t days = int64_t(std::trunc(value));
  return int(((days + 6) % 7 + 7) % 7) + 1;
}

void DowStep(ExprNode* node) {
  PutResult<int32_t>(node, DayOfWeek(GetArg<double>(node, 0)));
}

constexpr const char* kDayNames[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                     "Thursday", "Friday", "Saturday"};
constexpr int kLongestDayName = 9;  // Wednesday

// CDOW: the English name of the day; empty outside the years 1 to 9999.
void CdowStep(ExprNode* node) {
  const int dow = DayOfWeek(GetArg<double>(node, 0));
  AppendView(node, dow == 0 ? std::string_view() : std::string_view(kDayNames[dow - 1]));
}

// ---- the record ----

// DELETED(): the record's deletion flag is "*".
void DeletedStep(ExprNode* node) {
  const uint8_t* record = node->Context->record;
  PutBoolean(node, record != nullptr && record[0] == '*');
}

void RecnoStep(ExprNode* node) {
  PutResult<int32_t>(node, node->Context->recNo);
}

// ---- numbers ----

template <typename T>
void AbsStep(ExprNode* node) {
  const T a = GetArg<T>(node, 0);
  if constexpr (std::is_same_v<T, double>) {
    PutResult<double>(node, std::fabs(a));
  } else {
    PutResult<T>(node, a < 0 ? WrapArith<T>(Arith::Sub, T(0), a) : a);
  }
}

// INT of a float: the whole part, toward zero (a float, so no value is out of range).
void IntFloatStep(ExprNode* node) {
  PutResult<double>(node, std::trunc(GetArg<double>(node, 0)));
}

// Rounds half away from zero on the value's decimal digits (15 significant ones, as a double
// holds them), so 2.675 rounds to 2.68 as in dBase's decimal arithmetic, not to the 2.67 of
// the binary value just below it.
double RoundDecimal(double value, int decimals) {
  if (!std::isfinite(value) || value == 0) return value;
  char text[40];
  std::snprintf(text, sizeof text, "%.14e", std::fabs(value));  // d.dddddddddddddde+XX
  const int exponent = std::atoi(text + 17);
  // Digits kept: those whose place value is at least 10^-decimals.
  const int keep = exponent + 1 + decimals;
  if (keep >= 15) return value;
  if (keep < 0) return 0;
  int64_t mantissa = 0;
  for (int i = 0, taken = 0; taken < keep; ++i) {
    if (text[i] == '.') continue;
    mantissa = mantissa * 10 + (text[i] - '0');
    ++taken;
  }
  const char next = text[keep == 0 ? 0 : keep + 1];  // the first digit dropped
  if (next >= '5') ++mantissa;
  char rounded[48];
  std::snprintf(rounded, sizeof rounded, "%llde%d", static_cast<long long>(mantissa), -decimals);
  double result = 0;
  std::from_chars(rounded, rounded + std::strlen(rounded), result);
  return value < 0 ? -result : result;
}

// Decimals for ROUND: beyond 18 either way nothing changes or everything is 0.
int ClampDecimals(int32_t decimals) {
  return std::clamp<int32_t>(decimals, -19, 18);
}

void RoundFloatStep(ExprNode* node) {
  PutResult<double>(node,
                    RoundDecimal(GetArg<double>(node, 0), ClampDecimals(GetArg<int32_t>(node, 1))));
}

// ROUND of a whole number: to tens, hundreds ... for negative decimals, half away from zero;
// wraps like the other integer arithmetic.
template <typename T>
void RoundWholeStep(ExprNode* node) {
  const T value = GetArg<T>(node, 0);
  const int decimals = ClampDecimals(GetArg<int32_t>(node, 1));
  if (decimals >= 0) {
    PutResult<T>(node, value);
    return;
  }
  // At most 10^19 with a magnitude of at most 2^63: the sum stays inside 64 bits.
  uint64_t unit = 1;
  for (int i = 0; i < -decimals; ++i) unit *= 10;
  const bool negative = value < 0;
  const uint64_t magnitude = negative ? 0 - uint64_t(int64_t(value)) : uint64_t(int64_t(value));
  const uint64_t rounded = (magnitude + unit / 2) / unit * unit;
  PutResult<T>(node, T(int64_t(negative ? 0 - rounded : rounded)));
}

template <bool isMax, typename A, typename B>
void MaxMinStep(ExprNode* node) {
  using R = ArithResult<A, B>;
  const R a = R(GetArg<A>(node, 0));
  const R b = R(GetArg<B>(node, 1));
  PutResult<R>(node, (isMax ? a < b : b < a) ? b : a);
}

// DESCEND: a value that sorts the other way round: numbers negated (dates become negated day
// numbers), logicals inverted, and every byte b of a text replaced by 256 - b (a zero byte
// stays zero), which reverses the order of texts compared byte by byte.
template <typename T>
void DescendNumberStep(ExprNode* node) {
  NegateStep<T>(node);
}

void DescendTextStep(ExprNode* node) {
  const std::string_view text = node->ArgText(0);
  ExprBuffer& out = *node->Result.Buffer();
  const int32_t start = out.pos;
  node->Result.AppendText(text.data(), text.size());
  for (char& c : std::span(out.Begin() + start, text.size())) c = char(0 - uint8_t(c));
}

// EMPTY: a text of blanks (spaces, tabs, line ends) or none, a number 0, a date 0 (the value of
// an empty date field), a logical false.
void EmptyTextStep(ExprNode* node) {
  const std::string_view text = node->ArgText(0);
  PutBoolean(node, text.find_first_not_of(" \t\r\n") == std::string_view::npos);
}

template <typename T>
void EmptyValueStep(ExprNode* node) {
  PutBoolean(node, GetArg<T>(node, 0) == T(0));
}

// ---- choosing ----

// IIF(condition, a, b): runs the steps of the branch the condition takes, then copies its
// value; the other branch is not evaluated.
template <typename R, typename A, typename B>
void IifStep(ExprNode* node) {
  const bool first = GetArg<uint8_t>(node, 0) != 0;
  RunStepList(node->Branches[first ? 0 : 1]);
  PutResult<R>(node, first ? R(GetArg<A>(node, 1)) : R(GetArg<B>(node, 2)));
}

void IifTextStep(ExprNode* node) {
  const int taken = GetArg<uint8_t>(node, 0) != 0 ? 1 : 2;
  RunStepList(node->Branches[taken - 1]);
  AppendView(node, node->ArgText(taken));
}

// ---- static result lengths ----

// The value of an integer argument known at compile time (a constant after folding).
bool ConstantArg(const ExprNode& node, int i, int32_t& value) {
  if (i >= node.ArgCount || !node.Children[i]) return false;
  const auto* constant = dynamic_cast<const TIntegerConstant*>(node.Children[i]->Word);
  if (!constant) return false;
  value = constant->Value();
  return true;
}

int ConcatLength(const ExprNode& node, const int* lengths) {
  int64_t total = 0;
  for (int i = 0; i < node.ArgCount; ++i) {
    if (lengths[i] < 0) return -1;
    total += lengths[i];
  }
  return int(std::min<int64_t>(total, std::numeric_limits<int>::max()));
}

int StrFloatLength(const ExprNode& node, const int*) {
  if (node.ArgCount < 2) return kDefaultStrWidth;
  int32_t width = 0;
  return ConstantArg(node, 1, width) ? ClampWidth(width) : kMaxStrWidth;
}

int StrIntegerLength(const ExprNode& node, const int*) {
  if (node.ArgCount < 2) return kDefaultStrWidth;
  int32_t width = 0;
  int length = ConstantArg(node, 1, width) ? ClampWidth(width) : kMaxStrWidth;
  if (node.ArgCount >= 3) {
    int32_t decimals = 0;
    length += 1 + (ConstantArg(node, 2, decimals) ? ClampWidth(decimals) : kMaxStrWidth);
  }
  return length;
}

int EightLength(const ExprNode&, const int*) {
  return 8;  // DTOS, DTOC
}

int DayNameLength(const ExprNode&, const int*) {
  return kLongestDayName;
}

// LEFT and RIGHT: the count when it is a constant, at most the text's length.
int CountLength(const ExprNode& node, const int* lengths) {
  int32_t count = 0;
  if (!ConstantArg(node, 1, count)) return lengths[0];
  if (count <= 0) return 0;
  return lengths[0] >= 0 ? std::min<int>(count, lengths[0]) : count;
}

int SpaceLength(const ExprNode& node, const int*) {
  int32_t count = 0;
  return ConstantArg(node, 0, count) ? ClampWidth(count) : kMaxStrWidth;
}

int ReplicateLength(const ExprNode& node, const int* lengths) {
  int32_t times = 0;
  if (!ConstantArg(node, 1, times) || lengths[0] < 0) return kMaxStrWidth;
  return int(std::min<int64_t>(int64_t(ClampWidth(times)) * lengths[0], kMaxStrWidth));
}

// IIF: the longer branch; the shorter one's keys are padded to it.
int BranchLength(const ExprNode&, const int* lengths) {
  if (lengths[1] < 0 || lengths[2] < 0) return -1;
  return std::max(lengths[1], lengths[2]);
}

int SubstrLength(const ExprNode& node, const int* lengths) {
  int32_t count = 0;
  if (!ConstantArg(node, 2, count)) return lengths[0];
  if (count <= 0) return 0;
  return lengths[0] >= 0 ? std::min<int>(count, lengths[0]) : count;
}

int SameLength(const ExprNode&, const int* lengths) {
  return lengths[0];
}

// ---- registration ----

using Word = std::shared_ptr<TFunction>;

Word Operator(const char* name, const char* types, ResultKind kind, StepFunction step,
              int precedence, LengthFunction length = nullptr) {
  return std::make_shared<TFunction>(name, types, kind, step, precedence, length);
}

template <Arith op>
void RegisterArithmetic(TExpressList& list, const char* name, int precedence) {
  list.Insert(Operator(name, "FF", rkFloat, ArithStep<op, double, double>, precedence));
  list.Insert(Operator(name, "FI", rkFloat, ArithStep<op, double, int32_t>, precedence));
  list.Insert(Operator(name, "IF", rkFloat, ArithStep<op, int32_t, double>, precedence));
  list.Insert(Operator(name, "II", rkInteger, ArithStep<op, int32_t, int32_t>, precedence));
  list.Insert(Operator(name, "FL", rkFloat, ArithStep<op, double, int64_t>, precedence));
  list.Insert(Operator(name, "IL", rkLargeInt, ArithStep<op, int32_t, int64_t>, precedence));
  list.Insert(Operator(name, "LF", rkFloat, ArithStep<op, int64_t, double>, precedence));
  list.Insert(Operator(name, "LL", rkLargeInt, ArithStep<op, int64_t, int64_t>, precedence));
  list.Insert(Operator(name, "LI", rkLargeInt, ArithStep<op, int64_t, int32_t>, precedence));
}

// "#" and "!=" are dBase's other spellings of "<>": words of their own with the same steps.
constexpr const char* kNotEqualNames[] = {"<>", "#", "!="};

template <typename A, typename B>
void RegisterComparisons(TExpressList& list, const char* types) {
  list.Insert(Operator("=", types, rkBoolean, CompareStep<Cmp::Eq, A, B>, kPrecedenceCompare));
  list.Insert(Operator("<", types, rkBoolean, CompareStep<Cmp::Lt, A, B>, kPrecedenceCompare));
  list.Insert(Operator(">", types, rkBoolean, CompareStep<Cmp::Gt, A, B>, kPrecedenceCompare));
  list.Insert(Operator("<=", types, rkBoolean, CompareStep<Cmp::Le, A, B>, kPrecedenceCompare));
  list.Insert(Operator(">=", types, rkBoolean, CompareStep<Cmp::Ge, A, B>, kPrecedenceCompare));
  for (const char* name : kNotEqualNames) {
    list.Insert(Operator(name, types, rkBoolean, CompareStep<Cmp::Ne, A, B>, kPrecedenceCompare));
  }
}

template <bool ignoreCase>
void RegisterStringCompare(TExpressList& list) {
  const int p = kPrecedenceCompare;
  list.Insert(Operator("<", "SS", rkBoolean, StringCompareStep<Cmp::Lt, ignoreCase>, p));
  list.Insert(Operator(">", "SS", rkBoolean, StringCompareStep<Cmp::Gt, ignoreCase>, p));
  list.Insert(Operator("<=", "SS", rkBoolean, StringCompareStep<Cmp::Le, ignoreCase>, p));
  list.Insert(Operator(">=", "SS", rkBoolean, StringCompareStep<Cmp::Ge, ignoreCase>, p));
  for (const char* name : kNotEqualNames) {
    list.Insert(Operator(name, "SS", rkBoolean, StringCompareStep<Cmp::Ne, ignoreCase>, p));
  }
  list.Insert(Operator("$", "SS", rkBoolean, ContainedStep<ignoreCase>, p));
}

template <typename T>
constexpr ResultKind KindOf() {
  return std::is_same_v<T, double> ? rkFloat : std::is_same_v<T, int64_t> ? rkLargeInt : rkInteger;
}

// A named function taking all of its argument types; W is TFunction or a subclass.
template <typename W = TFunction>
void AddFunction(TExpressList& list, const char* name, const char* alias, const char* types,
                 ResultKind kind, StepFunction step, const char* description,
                 LengthFunction length = nullptr) {
  list.Insert(std::make_shared<W>(name, alias, types, -1, kind, step, description, length));
}

// IIF, MAX and MIN over two numbers of any kinds: the nine pairs of the arithmetic operators.
template <template <typename, typename> class Step>
void RegisterNumberPairs(TExpressList& list, const char* name, const char* prefix,
                         const char* description) {
  const auto add = [&]<typename A, typename B>(const char* pair) {
    const std::string types = std::string(prefix) + pair;
    AddFunction<std::conditional_t<Step<A, B>::kBranches, TBranchFunction, TFunction>>(
        list, name, "", types.c_str(), KindOf<ArithResult<A, B>>(), Step<A, B>::Run, description);
  };
  add.template operator()<double, double>("FF");
  add.template operator()<double, int32_t>("FI");
  add.template operator()<int32_t, double>("IF");
  add.template operator()<int32_t, int32_t>("II");
  add.template operator()<double, int64_t>("FL");
  add.template operator()<int32_t, int64_t>("IL");
  add.template operator()<int64_t, double>("LF");
  add.template operator()<int64_t, int64_t>("LL");
  add.template operator()<int64_t, int32_t>("LI");
}

template <typename A, typename B>
struct IifNumbers {
  static constexpr bool kBranches = true;
  static constexpr StepFunction Run = IifStep<ArithResult<A, B>, A, B>;
};
template <typename A, typename B>
struct MaxNumbers {
  static constexpr bool kBranches = false;
  static constexpr StepFunction Run = MaxMinStep<true, A, B>;
};
template <typename A, typename B>
struct MinNumbers {
  static constexpr bool kBranches = false;
  static constexpr StepFunction Run = MaxMinStep<false, A, B>;
};

// The functions dBase programs write in index keys and filters beyond the classic six.
void RegisterDBaseFunctions(TExpressList& list) {
  // Text.
  AddFunction(list, "TRIM", "RTRIM", "S", rkString, TrimStep, "Text without trailing blanks",
              SameLength);
  AddFunction(list, "LTRIM", "", "S", rkString, LtrimStep, "Text without leading blanks",
              SameLength);
  AddFunction(list, "ALLTRIM", "", "S", rkString, AlltrimStep,
              "Text without leading and trailing blanks", SameLength);
  AddFunction(list, "LEFT", "", "SI", rkString, LeftStep, "First characters", CountLength);
  AddFunction(list, "RIGHT", "", "SI", rkString, RightStep, "Last characters", CountLength);
  AddFunction(list, "LEN", "", "S", rkInteger, LenStep, "Length of a text");
  AddFunction(list, "AT", "", "SS", rkInteger, AtStep, "Position of a text in another");
  AddFunction(list, "VAL", "", "S", rkFloat, ValStep, "Number at the start of a text");
  AddFunction(list, "SPACE", "", "I", rkString, SpaceStep, "Spaces", SpaceLength);
  AddFunction(list, "REPLICATE", "", "SI", rkString, ReplicateStep, "Text repeated",
              ReplicateLength);
  // Dates.
  AddFunction(list, "DTOC", "", "D", rkString, DtocStep, "Date as mm/dd/yy", EightLength);
  AddFunction(list, "CTOD", "", "S", rkDateTime, CtodStep, "Date from mm/dd/yy text");
  AddFunction<TVaryingFunction>(list, "DATE", "", "", rkDateTime, TodayStep, "Today");
  AddFunction(list, "YEAR", "", "D", rkInteger, DatePartStep<DatePart::Year>, "Year of a date");
  AddFunction(list, "MONTH", "", "D", rkInteger, DatePartStep<DatePart::Month>, "Month of a date");
  AddFunction(list, "DAY", "", "D", rkInteger, DatePartStep<DatePart::Day>, "Day of a date");
  AddFunction(list, "DOW", "", "D", rkInteger, DowStep, "Day of the week, 1 for Sunday");
  AddFunction(list, "CDOW", "", "D", rkString, CdowStep, "Name of the day of the week",
              DayNameLength);
  // The record.
  AddFunction<TVaryingFunction>(list, "DELETED", "", "", rkBoolean, DeletedStep,
                                "The record is deleted");
  AddFunction<TVaryingFunction>(list, "RECNO", "", "", rkInteger, RecnoStep, "Record number");
  // Numbers.
  AddFunction(list, "ABS", "", "F", rkFloat, AbsStep<double>, "Absolute value");
  AddFunction(list, "ABS", "", "I", rkInteger, AbsStep<int32_t>, "Absolute value");
  AddFunction(list, "ABS", "", "L", rkLargeInt, AbsStep<int64_t>, "Absolute value");
  AddFunction(list, "INT", "", "F", rkFloat, IntFloatStep, "Whole part");
  AddFunction(list, "INT", "", "I", rkInteger, IdentityStep<int32_t>, "Whole part");
  AddFunction(list, "INT", "", "L", rkLargeInt, IdentityStep<int64_t>, "Whole part");
  AddFunction(list, "ROUND", "", "FI", rkFloat, RoundFloatStep, "Rounded to decimals");
  AddFunction(list, "ROUND", "", "II", rkInteger, RoundWholeStep<int32_t>, "Rounded to decimals");
  AddFunction(list, "ROUND", "", "LI", rkLargeInt, RoundWholeStep<int64_t>, "Rounded to decimals");
  RegisterNumberPairs<MaxNumbers>(list, "MAX", "", "The larger value");
  AddFunction(list, "MAX", "", "DD", rkDateTime, MaxMinStep<true, double, double>,
              "The later date");
  RegisterNumberPairs<MinNumbers>(list, "MIN", "", "The smaller value");
  AddFunction(list, "MIN", "", "DD", rkDateTime, MaxMinStep<false, double, double>,
              "The earlier date");
  // Any kind.
  RegisterNumberPairs<IifNumbers>(list, "IIF", "B", "One of two values by a condition");
  const char* iif = "One of two values by a condition";
  AddFunction<TBranchFunction>(list, "IIF", "", "BSS", rkString, IifTextStep, iif, BranchLength);
  AddFunction<TBranchFunction>(list, "IIF", "", "BDD", rkDateTime, IifStep<double, double, double>,
                               iif);
  AddFunction<TBranchFunction>(list, "IIF", "", "BBB", rkBoolean,
                               IifStep<uint8_t, uint8_t, uint8_t>, iif);
  const char* descend = "Value that sorts the other way round";
  AddFunction(list, "DESCEND", "", "S", rkString, DescendTextStep, descend, SameLength);
  AddFunction(list, "DESCEND", "", "F", rkFloat, DescendNumberStep<double>, descend);
  AddFunction(list, "DESCEND", "", "I", rkInteger, DescendNumberStep<int32_t>, descend);
  AddFunction(list, "DESCEND", "", "L", rkLargeInt, DescendNumberStep<int64_t>, descend);
  AddFunction(list, "DESCEND", "", "D", rkFloat, DescendNumberStep<double>, descend);
  AddFunction(list, "DESCEND", "", "B", rkBoolean, NotStep, descend);
  const char* empty = "The value is blank, zero or false";
  AddFunction(list, "EMPTY", "", "S", rkBoolean, EmptyTextStep, empty);
  AddFunction(list, "EMPTY", "", "F", rkBoolean, EmptyValueStep<double>, empty);
  AddFunction(list, "EMPTY", "", "I", rkBoolean, EmptyValueStep<int32_t>, empty);
  AddFunction(list, "EMPTY", "", "L", rkBoolean, EmptyValueStep<int64_t>, empty);
  AddFunction(list, "EMPTY", "", "D", rkBoolean, EmptyValueStep<double>, empty);
  AddFunction(list, "EMPTY", "", "B", rkBoolean, EmptyValueStep<uint8_t>, empty);
}

void RegisterGeneralWords(TExpressList& list) {
  list.Insert(std::make_shared<TLeftBracket>());
  list.Insert(std::make_shared<TRightBracket>());
  list.Insert(std::make_shared<TComma>());
  // String concatenation has no step: the compiler links both operands into its destination.
  list.Insert(Operator("+", "SS", rkString, nullptr, kPrecedenceAdd, ConcatLength));
  RegisterArithmetic<Arith::Add>(list, "+", kPrecedenceAdd);
  RegisterArithmetic<Arith::Sub>(list, "-", kPrecedenceAdd);
  RegisterArithmetic<Arith::Mul>(list, "*", kPrecedenceMultiply);
  RegisterArithmetic<Arith::Div>(list, "/", kPrecedenceMultiply);
  RegisterComparisons<double, double>(list, "FF");
  RegisterComparisons<double, int32_t>(list, "FI");
  RegisterComparisons<int32_t, int32_t>(list, "II");
  RegisterComparisons<int32_t, double>(list, "IF");
  RegisterComparisons<int64_t, int64_t>(list, "LL");
  RegisterComparisons<int64_t, double>(list, "LF");
  RegisterComparisons<int64_t, int32_t>(list, "LI");
  RegisterComparisons<double, int64_t>(list, "FL");
  RegisterComparisons<int32_t, int64_t>(list, "IL");
  // Dates and date-times as days: a text constant compared with one is read as a date when
  // compiling.
  RegisterComparisons<double, double>(list, "DD");
  // The dotted forms are dBase's own spelling.
  for (const char* name : {"NOT", ".NOT."})
    list.Insert(Operator(name, "B", rkBoolean, NotStep, kPrecedenceNot));
  for (const char* name : {"AND", ".AND."})
    list.Insert(Operator(name, "BB", rkBoolean, AndStep, kPrecedenceAnd));
  for (const char* name : {"OR", ".OR."})
    list.Insert(Operator(name, "BB", rkBoolean, OrStep, kPrecedenceOr));
  const auto function = [&list](const char* name, const char* alias, const char* types, int minArgs,
                                StepFunction step, const char* description, LengthFunction length) {
    list.Insert(std::make_shared<TFunction>(name, alias, types, minArgs, rkString, step,
                                            description, length));
  };
  function("STR", "", "FII", 1, StrFloatStep, "Converts a number to text", StrFloatLength);
  function("STR", "", "III", 1, StrIntegerStep, "Converts a number to text", StrIntegerLength);
  function("DTOS", "", "D", 1, DtosStep, "Converts a date to yyyymmdd text", EightLength);
  function("SUBSTR", "SUBS", "SII", 3, SubstrStep, "Part of a text", SubstrLength);
  function("UPPERCASE", "UPPER", "S", 1, CaseStep<true>, "Text in upper case", SameLength);
  function("LOWERCASE", "LOWER", "S", 1, CaseStep<false>, "Text in lower case", SameLength);
  // Signs before an operand.
  list.Insert(Operator(kNegateName, "F", rkFloat, NegateStep<double>, kPrecedenceSign));
  list.Insert(Operator(kNegateName, "I", rkInteger, NegateStep<int32_t>, kPrecedenceSign));
  list.Insert(Operator(kNegateName, "L", rkLargeInt, NegateStep<int64_t>, kPrecedenceSign));
  list.Insert(Operator(kPlusSignName, "F", rkFloat, IdentityStep<double>, kPrecedenceSign));
  list.Insert(Operator(kPlusSignName, "I", rkInteger, IdentityStep<int32_t>, kPrecedenceSign));
  list.Insert(Operator(kPlusSignName, "L", rkLargeInt, IdentityStep<int64_t>, kPrecedenceSign));
  RegisterDBaseFunctions(list);
}

}  // namespace

void TExprLibrary::InsertWordsFor(TExpressList& words, bool ignoreCase, bool wildcardEquals) const {
  words.InsertAll(GeneralWords);
  if (ignoreCase) {
    words.InsertAll(IgnoreCaseCompareWords);
    words.InsertAll(wildcardEquals ? IgnoreCaseWildcardEquals : IgnoreCaseExactEquals);
  } else {
    words.InsertAll(CaseCompareWords);
    words.InsertAll(wildcardEquals ? CaseWildcardEquals : CaseExactEquals);
  }
}

TExprLibrary::TExprLibrary() {
  RegisterGeneralWords(GeneralWords);
  RegisterStringCompare<true>(IgnoreCaseCompareWords);
  RegisterStringCompare<false>(CaseCompareWords);
  const int p = kPrecedenceCompare;
  IgnoreCaseExactEquals.Insert(Operator("=", "SS", rkBoolean, StringCompareStep<Cmp::Eq, true>, p));
  IgnoreCaseWildcardEquals.Insert(Operator("=", "SS", rkBoolean, WildcardEqualsStep<true>, p));
  CaseExactEquals.Insert(Operator("=", "SS", rkBoolean, StringCompareStep<Cmp::Eq, false>, p));
  CaseWildcardEquals.Insert(Operator("=", "SS", rkBoolean, WildcardEqualsStep<false>, p));
}

const TExprLibrary& ExprLibrary() {
  static const TExprLibrary library;
  return library;
}

}  // namespace dbf
