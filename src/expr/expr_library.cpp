// Step functions of the operators and functions, and the registration of the global word lists.
#include "expr/expr_library.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>

#include "expr/expr_errors.h"
#include "platform/locale/code_pages.h"
#include "platform/locale/locales.h"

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

template <typename T>
void PlusSignStep(ExprNode* node) {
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
  return platform::CompareStringA(node->Settings->locale, ignoreCase, a, b,
                                  node->Settings->codePage);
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
      const int cp = node->Settings->codePage;
      const platform::LCID lcid = node->Settings->locale;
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
  const bool hasWidth = node->ArgCount >= 2;
  const int width = hasWidth ? ClampWidth(GetArg<int32_t>(node, 1)) : kDefaultStrWidth;
  const int decimals =
      node->ArgCount >= 3 ? std::clamp<int32_t>(GetArg<int32_t>(node, 2), 0, 18) : 0;
  std::string text = FixedPointText(value, decimals);
  // The point stays a point whatever the locale's separator.
  if (decimals > 0 && text.size() > size_t(decimals) && std::isfinite(value) &&
      std::fabs(value) < 1e18) {
    text[text.size() - size_t(decimals) - 1] = '.';
  }
  if (hasWidth && text.size() < size_t(width)) text.insert(0, size_t(width) - text.size(), ' ');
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
  if (node->ArgCount >= 2) {
    const int width = ClampWidth(GetArg<int32_t>(node, 1));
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
  } else {
    if (negative) out[length++] = '-';
    std::memcpy(out + length, digits, size_t(count));
    length += size_t(count);
  }
  node->Result.AppendText(out, length);
}

// Proleptic Gregorian date of a day number counted from 1970-01-01.
void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = unsigned(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = int64_t(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
}

void DtosStep(ExprNode* node) {
  const double value = GetArg<double>(node, 0);
  char out[16];  // room for any int the compiler imagines; 8 are used
  std::memset(out, ' ', 8);
  // Days 1 January 0001 .. 31 December 9999 relative to 1899-12-30.
  if (std::isfinite(value) && value > -693594.0 && value < 2958466.0) {
    int64_t y;
    unsigned m, d;
    CivilFromDays(int64_t(std::trunc(value)) - 25569, y, m, d);
    if (y >= 1 && y <= 9999) {
      std::snprintf(out, sizeof out, "%04d%02u%02u", int(y), m, d);
    }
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

template <bool upper>
void CaseStep(ExprNode* node) {
  const std::string_view text = node->ArgText(0);
  const int cp = node->Settings->codePage;
  const platform::LCID lcid = node->Settings->locale;
  if (platform::IsSingleByteCodePage(cp)) {
    const int32_t start = node->Result.Buffer()->pos;
    node->Result.AppendText(text.data(), text.size());
    char* copied = node->Result.Buffer()->Begin() + start;
    if (upper) {
      platform::UpperCaseInPlace(copied, text.size(), cp, lcid);
    } else {
      platform::LowerCaseInPlace(copied, text.size(), cp, lcid);
    }
  } else {
    // A few characters map to longer ones (U+0149 to U+02BC N); the result keeps at most the
    // length of the text so that the key length measured at compile time holds, ending on a
    // whole character. Mapped in place: the text is decoded before anything is written.
    const int32_t start = node->Result.Buffer()->pos;
    node->Result.AppendText(text.data(), text.size());
    char* copied = node->Result.Buffer()->Begin() + start;
    const std::string_view source(copied, text.size());
    const size_t length = upper ? platform::UpperCaseTo(source, cp, lcid, copied, text.size())
                                : platform::LowerCaseTo(source, cp, lcid, copied, text.size());
    node->Result.Buffer()->pos = start + int32_t(length);
  }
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
  if (node.ArgCount < 2) return 11;  // "-2147483648"
  int32_t width = 0;
  int length = ConstantArg(node, 1, width) ? ClampWidth(width) : kMaxStrWidth;
  if (node.ArgCount >= 3) {
    int32_t decimals = 0;
    length += 1 + (ConstantArg(node, 2, decimals) ? ClampWidth(decimals) : kMaxStrWidth);
  }
  return length;
}

int DtosLength(const ExprNode&, const int*) {
  return 8;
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

template <typename A, typename B>
void RegisterComparisons(TExpressList& list, const char* types) {
  list.Insert(Operator("=", types, rkBoolean, CompareStep<Cmp::Eq, A, B>, kPrecedenceCompare));
  list.Insert(Operator("<", types, rkBoolean, CompareStep<Cmp::Lt, A, B>, kPrecedenceCompare));
  list.Insert(Operator(">", types, rkBoolean, CompareStep<Cmp::Gt, A, B>, kPrecedenceCompare));
  list.Insert(Operator("<=", types, rkBoolean, CompareStep<Cmp::Le, A, B>, kPrecedenceCompare));
  list.Insert(Operator(">=", types, rkBoolean, CompareStep<Cmp::Ge, A, B>, kPrecedenceCompare));
  list.Insert(Operator("<>", types, rkBoolean, CompareStep<Cmp::Ne, A, B>, kPrecedenceCompare));
}

template <bool ignoreCase>
void RegisterStringCompare(TExpressList& list) {
  const int p = kPrecedenceCompare;
  list.Insert(Operator("<", "SS", rkBoolean, StringCompareStep<Cmp::Lt, ignoreCase>, p));
  list.Insert(Operator(">", "SS", rkBoolean, StringCompareStep<Cmp::Gt, ignoreCase>, p));
  list.Insert(Operator("<=", "SS", rkBoolean, StringCompareStep<Cmp::Le, ignoreCase>, p));
  list.Insert(Operator(">=", "SS", rkBoolean, StringCompareStep<Cmp::Ge, ignoreCase>, p));
  list.Insert(Operator("<>", "SS", rkBoolean, StringCompareStep<Cmp::Ne, ignoreCase>, p));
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
  list.Insert(Operator("NOT", "B", rkBoolean, NotStep, kPrecedenceNot));
  list.Insert(Operator("AND", "BB", rkBoolean, AndStep, kPrecedenceAnd));
  list.Insert(Operator("OR", "BB", rkBoolean, OrStep, kPrecedenceOr));
  const auto function = [&list](const char* name, const char* alias, const char* types, int minArgs,
                                StepFunction step, const char* description, LengthFunction length) {
    list.Insert(std::make_shared<TFunction>(name, alias, types, minArgs, rkString, step,
                                            description, length));
  };
  function("STR", "", "FII", 1, StrFloatStep, "Converts a number to text", StrFloatLength);
  function("STR", "", "III", 1, StrIntegerStep, "Converts a number to text", StrIntegerLength);
  function("DTOS", "", "D", 1, DtosStep, "Converts a date to yyyymmdd text", DtosLength);
  function("SUBSTR", "SUBS", "SII", 3, SubstrStep, "Part of a text", SubstrLength);
  function("UPPERCASE", "UPPER", "S", 1, CaseStep<true>, "Text in upper case", SameLength);
  function("LOWERCASE", "LOWER", "S", 1, CaseStep<false>, "Text in lower case", SameLength);
  // Signs before an operand.
  list.Insert(Operator(kNegateName, "F", rkFloat, NegateStep<double>, kPrecedenceSign));
  list.Insert(Operator(kNegateName, "I", rkInteger, NegateStep<int32_t>, kPrecedenceSign));
  list.Insert(Operator(kNegateName, "L", rkLargeInt, NegateStep<int64_t>, kPrecedenceSign));
  list.Insert(Operator(kPlusSignName, "F", rkFloat, PlusSignStep<double>, kPrecedenceSign));
  list.Insert(Operator(kPlusSignName, "I", rkInteger, PlusSignStep<int32_t>, kPrecedenceSign));
  list.Insert(Operator(kPlusSignName, "L", rkLargeInt, PlusSignStep<int64_t>, kPrecedenceSign));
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
