// Index keys: the fixed-length byte strings index entries carry, how numbers and dates are
// encoded in them (NDX: little-endian doubles; MDX: a packed-decimal "BCD" form; dates in both
// formats: the Julian day number as a little-endian double) and how two keys compare, under
// the collation the index's language driver names or in byte order.
#pragma once

#include <bit>
#include <cstdint>
#include <string>

#include "expr/expr_items.h"
#include "platform/locale/locales.h"
#include "tablefile/byte_order.h"

namespace dbf {

constexpr int kMaxKeyLength = 100;
constexpr int kBcdKeyLength = 12;
constexpr int kDoubleKeyLength = 8;

enum TKeyKind : uint8_t {
  kkCharacter,      // text in the table's code page
  kkNumericBcd,     // MDX numbers
  kkNumericDouble,  // NDX numbers
  kkDate,           // Julian day as a double, in both formats
};

// 12-byte MDX number keys. Byte 0 is 0x34 + the decimal exponent E (value = 0.d1d2... x 10^E),
// byte 1 is 8 x ((digits + 1) / 2) + 1 with 0x80 for negative values, then the digits packed
// two per byte, high nibble first.
void EncodeBcdInteger(int64_t value, uint8_t* key);
void EncodeBcdFloat(double value, uint8_t* key);
// The exact decimal text of a BCD key ("-12.5", "0", "1000").
std::string BcdKeyText(const uint8_t* key);
// Numeric order: negatives, zero, positives; magnitudes by exponent, then digits.
int CompareBcdKeys(const uint8_t* a, const uint8_t* b);
int CompareDoubleKeys(const uint8_t* a, const uint8_t* b);

// How character keys compare: byte by byte, or by a Windows locale's collation (on ICU),
// reading the keys in the table's code page.
class TKeyCollation {
 public:
  static TKeyCollation Binary() { return TKeyCollation(); }
  static TKeyCollation Locale(platform::LCID lcid, int codePage);

  bool IsBinary() const { return binary_; }
  platform::LCID Lcid() const { return lcid_; }
  int CodePage() const { return codePage_; }
  // Read for every entry a search passes: the first differing byte is found a word at a time,
  // and there the collator's primary weights decide most pairs without collating.
  int Compare(const uint8_t* a, const uint8_t* b, int length) const {
    const size_t n = size_t(length);
    const size_t at = FirstDifference(a, b, n);
    if (at == n) return 0;  // equal bytes are equal keys in every collation
    if (!binary_) {
      if (primary_ != nullptr) {
        const uint32_t x = primary_[a[at]];
        const uint32_t y = primary_[b[at]];
        if (x != 0 && y != 0 && x != y) return x < y ? -1 : 1;
      }
      const int c = Collate(a, b, n);
      if (c != 0) return c;
      // Texts the locale calls equal but that differ in their bytes (characters the collation
      // ignores) are told apart by their bytes, so the order stays total and deterministic.
    }
    return a[at] < b[at] ? -1 : 1;
  }
  // The locale's collator over the code page, found once for the index; nullptr when binary.
  const platform::TTextCollator* TextCollator() const { return collator_; }

 private:
  // The offset of the first byte in which a and b differ; n when they are equal.
  static size_t FirstDifference(const uint8_t* a, const uint8_t* b, size_t n) {
    size_t at = 0;
    for (; at + 8 <= n; at += 8) {
      const uint64_t differ = GetLE64(a + at) ^ GetLE64(b + at);
      if (differ != 0) return at + size_t(std::countr_zero(differ)) / 8;
    }
    for (; at < n; ++at) {
      if (a[at] != b[at]) return at;
    }
    return n;
  }
  int Collate(const uint8_t* a, const uint8_t* b, size_t n) const;

  bool binary_ = true;
  platform::LCID lcid_ = 0;
  int codePage_ = 0;
  const platform::TTextCollator* collator_ = nullptr;
  const uint32_t* primary_ = nullptr;  // the collator's primary weights, when it has them
};

// The collation of an index whose keys were written under a language driver. The US drivers
// (sub-name US0) and ids without a locale order bytes; every other driver its locale.
TKeyCollation CollationForLanguage(uint8_t languageId, int dataCodePage);

// The shape of one index's keys: kind, length, order.
struct TIndexKeyFormat {
  TKeyKind kind = kkCharacter;
  int length = 0;
  bool descending = false;
  TKeyCollation collation;
  int textCodePage = 0;  // code page of character keys (the table's), for Text

  // <0, 0, >0 in index order (descending indexes reversed).
  int Compare(const uint8_t* a, const uint8_t* b) const {
    const int c = kind == kkCharacter ? collation.Compare(a, b, length) : CompareNumbers(a, b);
    return descending ? -c : c;
  }
  // The key in readable form: text converted to UTF-8 without trailing spaces, numbers in
  // decimal, dates as YYYY-MM-DD.
  std::string Text(const uint8_t* key) const;
  // Turns an expression result into this format's key (length bytes). Text is cut or padded
  // with spaces to the key length; numbers and dates are encoded.
  void BuildKey(ResultKind kind, const char* value, int valueLength, uint8_t* key) const;

 private:
  int CompareNumbers(const uint8_t* a, const uint8_t* b) const;
};

// Calendar date of a Julian day number as YYYY-MM-DD (empty for 0 and absurd values).
std::string JulianDayText(double julianDay);

}  // namespace dbf
