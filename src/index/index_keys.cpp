// Key encodings and comparisons of NDX and MDX indexes.
#include "index/index_keys.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/db/date_time.h"
#include "platform/locale/code_pages.h"
#include "tablefile/byte_order.h"
#include "tablefile/dbf_lang.h"

namespace dbf {

namespace {

// The exponent byte is this bias plus the decimal exponent. PutBcd clamps the exponent so the byte
// stays within 0..255.
constexpr uint8_t kBcdExponentBias = 0x34;
constexpr uint8_t kBcdNegative = 0x80;
constexpr int kBcdDigitBytes = 10;  // bytes 2..11

// Writes a BCD key from decimal digits (no leading zeros), the exponent and the sign.
void PutBcd(const char* digits, int count, int exponent, bool negative, uint8_t* key) {
  // Unused digit bytes must be zero, because CompareBcdKeys runs memcmp over all ten of them.
  std::memset(key, 0, kBcdKeyLength);
  // Trailing zeros carry no value: 1000 is 0.1 x 10^4.
  while (count > 0 && digits[count - 1] == '0') --count;
  // Ten bytes hold at most 20 digits. Any further digits are dropped without rounding.
  count = std::min(count, 2 * kBcdDigitBytes);
  if (count == 0) {
    // Zero is the bias exponent with a digit-count byte of 1, meaning no digit bytes.
    key[0] = kBcdExponentBias;
    key[1] = 1;
    return;
  }
  exponent = std::clamp(exponent, -int(kBcdExponentBias), 0xFF - int(kBcdExponentBias));
  key[0] = uint8_t(kBcdExponentBias + exponent);
  // For digits "125", (3 + 1) / 2 = 2 bytes, so the byte is 8 * 2 + 1 = 17 (0x11), or 0x91 when
  // negative. An odd count pads the last low nibble with 0, giving 0x12 0x50.
  key[1] = uint8_t(8 * ((count + 1) / 2) + 1);
  if (negative) key[1] |= kBcdNegative;
  for (int i = 0; i < count; i += 2) {
    const int high = digits[i] - '0';
    const int low = i + 1 < count ? digits[i + 1] - '0' : 0;
    key[2 + i / 2] = uint8_t(high * 16 + low);
  }
}

int BcdDigitCount(const uint8_t* key) {
  // This inverts byte 1 with the sign bit masked off: 17 gives (17 - 1) / 8 = 2 bytes, which is 4
  // digit places. The cap of 20 keeps a damaged byte from reading past the key.
  return std::min(2 * (((key[1] & 0x7F) - 1) / 8), 2 * kBcdDigitBytes);
}

bool BcdIsZero(const uint8_t* key) {
  // A key counts as zero when it has no digits or all its digit bytes are 0, whatever its sign or
  // exponent, so a negative zero compares equal to zero.
  if (BcdDigitCount(key) <= 0) return true;
  for (int i = 2; i < kBcdKeyLength; ++i) {
    if (key[i] != 0) return false;
  }
  return true;
}

// The value is read from the expression result's bytes in native layout. Kinds not listed give 0.
double NumberOf(ResultKind kind, const char* value) {
  switch (kind) {
    case rkInteger: {
      int32_t v;
      std::memcpy(&v, value, sizeof v);
      return v;
    }
    case rkLargeInt: {
      int64_t v;
      std::memcpy(&v, value, sizeof v);
      return double(v);
    }
    case rkFloat:
    case rkDateTime: {
      double v;
      std::memcpy(&v, value, sizeof v);
      return v;
    }
    case rkBoolean:
      return value[0] ? 1 : 0;
    default:
      return 0;
  }
}

std::string NumberText(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.15g", value);
  return text;
}

}  // namespace

void EncodeBcdInteger(int64_t value, uint8_t* key) {
  // The magnitude as unsigned, so the most negative value has one too.
  const uint64_t magnitude = value < 0 ? uint64_t(0) - uint64_t(value) : uint64_t(value);
  char digits[24];
  const int count = magnitude == 0 ? 0
                                   : std::snprintf(digits, sizeof digits, "%llu",
                                                   static_cast<unsigned long long>(magnitude));
  // A value equals 0.digits x 10^count. For 1000 that is "1000" with exponent 4, which PutBcd
  // stores as digit 1: bytes 0x38 0x09 0x10.
  PutBcd(digits, count, count, value < 0, key);
}

void EncodeBcdFloat(double value, uint8_t* key) {
  // NaN and the infinities encode as zero.
  if (value == 0 || !std::isfinite(value)) {
    PutBcd("", 0, 0, false, key);
    return;
  }
  // Many exact digits, then rounded half up on the decimal string: at most 15 significant
  // digits and at most 15 after the decimal point.
  char text[64];
  // The %e form has one digit before the point and 25 after, then "e" and the exponent. The loop
  // collects those 26 digits, and the + 1 turns d.ddd x 10^e into 0.dddd x 10^(e+1).
  std::snprintf(text, sizeof text, "%.25e", std::fabs(value));
  char digits[32];
  int count = 0;
  for (const char* p = text; *p && *p != 'e'; ++p) {
    if (*p >= '0' && *p <= '9') digits[count++] = *p;
  }
  int exponent = std::atoi(std::strchr(text, 'e') + 1) + 1;
  // At most 15 significant digits are kept, and none past the 15th decimal place. For 0.000123 the
  // text is 1.23e-04, so the exponent is -3 and 15 - 3 = 12 digits are kept.
  const int keep = std::min(15, 15 + exponent);
  if (keep <= 0) {
    // Smaller than the last place kept: 0, or one unit of it when rounding up.
    if (keep == 0 && digits[0] >= '5') {
      // For 6e-16 the exponent is -15 and keep is 0, and the digit 6 rounds up to "1" with
      // exponent -14, which is 1e-15. The sign is kept only in this rounded-up case.
      PutBcd("1", 1, exponent + 1, value < 0, key);
    } else {
      PutBcd("", 0, 0, false, key);
    }
    return;
  }
  if (count > keep) {
    // Rounding is half up on the magnitude's digits, so negative values round away from zero.
    const bool up = digits[keep] >= '5';
    count = keep;
    if (up) {
      int i = count - 1;
      while (i >= 0 && digits[i] == '9') digits[i--] = '0';
      if (i >= 0) {
        ++digits[i];
      } else {
        // 999.. rounds to 1000..: one more place before the point.
        std::memmove(digits + 1, digits, size_t(count - 1));
        digits[0] = '1';
        ++exponent;
      }
    }
  }
  PutBcd(digits, count, exponent, value < 0, key);
}

std::string BcdKeyText(const uint8_t* key) {
  if (BcdIsZero(key)) return "0";
  const int count = BcdDigitCount(key);
  std::string digits;
  for (int i = 0; i < count; ++i) {
    const uint8_t byte = key[2 + i / 2];
    // Taking the nibble modulo 10 keeps damaged nibbles above 9 printing as digits.
    digits += char('0' + ((i % 2 == 0 ? byte >> 4 : byte & 0x0F) % 10));
  }
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  // For exponent byte 0x36 with digits "125" the exponent is 2, which gives "12.5". An exponent of
  // 0 or less gives "0." followed by leading zeros, and one past the digits gives trailing zeros.
  const int exponent = int(key[0]) - kBcdExponentBias;
  std::string text = (key[1] & kBcdNegative) ? "-" : "";
  if (exponent <= 0) {
    text += "0." + std::string(size_t(-exponent), '0') + digits;
  } else if (exponent >= int(digits.size())) {
    text += digits + std::string(size_t(exponent) - digits.size(), '0');
  } else {
    text += digits.substr(0, size_t(exponent)) + "." + digits.substr(size_t(exponent));
  }
  return text;
}

int CompareBcdKeys(const uint8_t* a, const uint8_t* b) {
  const bool zeroA = BcdIsZero(a);
  const bool zeroB = BcdIsZero(b);
  const bool negA = !zeroA && (a[1] & kBcdNegative);
  const bool negB = !zeroB && (b[1] & kBcdNegative);
  // Sign classes first: negative < zero < positive.
  const int classA = zeroA ? 0 : (negA ? -1 : 1);
  const int classB = zeroB ? 0 : (negB ? -1 : 1);
  if (classA != classB) return classA < classB ? -1 : 1;
  if (classA == 0) return 0;
  int result = 0;
  // PutBcd's digits start with a nonzero digit, so a larger exponent byte means a larger
  // magnitude.
  if (a[0] != b[0]) {
    result = a[0] < b[0] ? -1 : 1;
  } else {
    // Digits compare left to right; all ten digit bytes, so long integers order too.
    const int c = std::memcmp(a + 2, b + 2, kBcdDigitBytes);
    result = c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  // Among negatives the larger magnitude is the smaller value, so the result is reversed.
  return negA ? -result : result;
}

int CompareDoubleKeys(const uint8_t* a, const uint8_t* b) {
  const double x = GetLEDouble(a);
  const double y = GetLEDouble(b);
  if (x > y) return 1;
  if (x < y) return -1;
  // NaN, which no value gives but damaged bytes can, comes after every number: the order stays
  // total, so a walk can tell keys out of order.
  const bool nanX = std::isnan(x), nanY = std::isnan(y);
  return nanX == nanY ? 0 : (nanX ? 1 : -1);
}

TKeyCollation TKeyCollation::Locale(platform::LCID lcid, int codePage) {
  TKeyCollation c;
  c.binary_ = false;
  c.lcid_ = lcid;
  c.codePage_ = codePage;
  c.collator_ = &platform::TTextCollator::Get(lcid, false, codePage);
  c.primary_ = c.collator_->PrimaryWeights();
  return c;
}

int TKeyCollation::Collate(const uint8_t* a, const uint8_t* b, size_t n) const {
  return collator_->Compare(std::string_view(reinterpret_cast<const char*>(a), n),
                            std::string_view(reinterpret_cast<const char*>(b), n));
}

TKeyCollation CollationForLanguage(uint8_t languageId, int dataCodePage) {
  const uint32_t locale = LangIdToLocale(languageId);
  const uint32_t subName = LangIdToSubName(languageId);
  // The sub-name's low three bytes are compared with 'U', 'S', '0', first character lowest.
  const bool usDriver =
      (subName & 0xFFFFFF) == (uint32_t('U') | uint32_t('S') << 8 | uint32_t('0') << 16);
  if (languageId == 0 || locale == 0 || locale >= 0x10000 || usDriver) {
    return TKeyCollation::Binary();
  }
  // The table's data code page is preferred over the driver's own.
  int codePage = dataCodePage != 0 ? dataCodePage : LangIdToCodePage(languageId);
  return TKeyCollation::Locale(locale & 0xFFFF, codePage);
}

int TIndexKeyFormat::CompareNumbers(const uint8_t* a, const uint8_t* b) const {
  // Date keys (kkDate) also compare here as doubles.
  return kind == kkNumericBcd ? CompareBcdKeys(a, b) : CompareDoubleKeys(a, b);
}

std::string TIndexKeyFormat::Text(const uint8_t* key) const {
  switch (kind) {
    case kkCharacter: {
      std::string_view raw(reinterpret_cast<const char*>(key), size_t(length));
      while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\0')) raw.remove_suffix(1);
      const int codePage = textCodePage;
      std::string out;
      if (codePage != 0 && codePage != platform::kCodePageUtf8) {
        platform::AppendValidUtf8(platform::ConvertCodePage(raw, codePage, platform::kCodePageUtf8),
                                  out);
      } else {
        platform::AppendValidUtf8(raw, out);
      }
      return out;
    }
    case kkNumericBcd:
      return BcdKeyText(key);
    case kkNumericDouble:
      return NumberText(GetLEDouble(key));
    case kkDate:
      return JulianDayText(GetLEDouble(key));
  }
  return {};
}

void TIndexKeyFormat::BuildKey(ResultKind resultKind, const char* value, int valueLength,
                               uint8_t* key) const {
  switch (kind) {
    case kkCharacter: {
      // A negative length gives a key of spaces only, and a longer value is cut to the key length.
      const int n = std::clamp(valueLength, 0, length);
      std::memcpy(key, value, size_t(n));
      std::memset(key + n, ' ', size_t(length - n));
      return;
    }
    case kkNumericBcd:
      if (resultKind == rkInteger) {
        int32_t v;
        std::memcpy(&v, value, sizeof v);
        EncodeBcdInteger(v, key);
      } else if (resultKind == rkLargeInt) {
        int64_t v;
        std::memcpy(&v, value, sizeof v);
        EncodeBcdInteger(v, key);
      } else if (resultKind == rkDateTime) {
        // BCD date keys add the Julian day of date zero even when the value is 0, unlike the
        // double path below.
        EncodeBcdFloat(NumberOf(resultKind, value) + double(platform::JulianDayOfDateZero), key);
      } else {
        EncodeBcdFloat(NumberOf(resultKind, value), key);
      }
      return;
    case kkNumericDouble:
    case kkDate: {
      double v = NumberOf(resultKind, value);
      // Dates are keyed by Julian day; an empty date (0 from the expression) stays 0.
      if (resultKind == rkDateTime && v != 0) v += double(platform::JulianDayOfDateZero);
      PutLEDouble(key, v);
      return;
    }
  }
}

std::string JulianDayText(double julianDay) {
  if (!platform::IsCalendarJulianDay(julianDay)) {
    return julianDay == 0 ? std::string() : NumberText(julianDay);
  }
  int year, month, day;
  // floor drops the time-of-day fraction, and the subtraction rebases the day to the Unix epoch
  // for CivilFromDays.
  platform::CivilFromDays(int64_t(std::floor(julianDay)) - platform::JulianDayOfUnixEpoch, year,
                          month, day);
  std::string text;
  platform::AppendIsoDate(text, year, month, day);
  return text;
}

}  // namespace dbf
