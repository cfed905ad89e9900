// Key encodings and key order: MDX BCD numbers and NDX/date doubles against literal bytes, the
// numeric order of BCD keys, and character order in byte order and under a locale.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fixtures/table_builder.h"
#include "index/index_keys.h"
#include "platform/locale/code_pages.h"

namespace {

using namespace dbf;
using testing_support::HexBytes;

std::string Bcd(double value) {
  uint8_t key[kBcdKeyLength];
  EncodeBcdFloat(value, key);
  return std::string(reinterpret_cast<char*>(key), sizeof key);
}

std::string BcdInt(int64_t value) {
  uint8_t key[kBcdKeyLength];
  EncodeBcdInteger(value, key);
  return std::string(reinterpret_cast<char*>(key), sizeof key);
}

TEST(BcdKeyTest, EncodesNumbersAsTheMdxFormatLaysThemOut) {
  struct Case {
    double value;
    const char* hex;
    const char* text;
  };
  const Case cases[] = {
      {1234, "38 11 12 34 00 00 00 00 00 00 00 00", "1234"},
      {1000, "38 09 10 00 00 00 00 00 00 00 00 00", "1000"},
      {-5, "35 89 50 00 00 00 00 00 00 00 00 00", "-5"},
      {0.05, "33 09 50 00 00 00 00 00 00 00 00 00", "0.05"},
      {123.45, "37 19 12 34 50 00 00 00 00 00 00 00", "123.45"},
      {0, "34 01 00 00 00 00 00 00 00 00 00 00", "0"},
      {-9898.51, "38 99 98 98 51 00 00 00 00 00 00 00", "-9898.51"},
      // 15 significant digits, rounded half up: 2/3 and 1e20.
      {2.0 / 3, "34 41 66 66 66 66 66 66 66 70 00 00", "0.666666666666667"},
      {1e20, "49 09 10 00 00 00 00 00 00 00 00 00", "100000000000000000000"},
      {0.1 + 0.2, "34 09 30 00 00 00 00 00 00 00 00 00", "0.3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string key = Bcd(c.value);
    EXPECT_EQ(key, HexBytes(c.hex));
    EXPECT_EQ(BcdKeyText(reinterpret_cast<const uint8_t*>(key.data())), c.text);
  }
  // Integers keep every digit, beyond 16 into bytes 10 and 11, and the most negative value.
  EXPECT_EQ(BcdInt(1234), HexBytes("38 11 12 34 00 00 00 00 00 00 00 00"));
  EXPECT_EQ(BcdInt(12345678901234567), HexBytes("45 49 12 34 56 78 90 12 34 56 70 00"));
  EXPECT_EQ(BcdInt(INT64_MIN), HexBytes("47 d1 92 23 37 20 36 85 47 75 80 80"));
}

TEST(BcdKeyTest, OrdersNumerically) {
  const std::vector<double> ascending = {-1e6, -10, -2, -0.5, 0, 0.05, 0.5, 3, 1000, 1234.5, 1e12};
  for (size_t i = 0; i < ascending.size(); ++i) {
    for (size_t j = 0; j < ascending.size(); ++j) {
      const std::string a = Bcd(ascending[i]);
      const std::string b = Bcd(ascending[j]);
      const int c = CompareBcdKeys(reinterpret_cast<const uint8_t*>(a.data()),
                                   reinterpret_cast<const uint8_t*>(b.data()));
      EXPECT_EQ(c < 0, i < j) << ascending[i] << " vs " << ascending[j];
      EXPECT_EQ(c == 0, i == j) << ascending[i] << " vs " << ascending[j];
    }
  }
  // Long integers differ only in bytes 10 and 11.
  const std::string big = BcdInt(12345678901234567);
  const std::string bigger = BcdInt(12345678901234568);
  EXPECT_LT(CompareBcdKeys(reinterpret_cast<const uint8_t*>(big.data()),
                           reinterpret_cast<const uint8_t*>(bigger.data())),
            0);
}

TEST(IndexKeyFormatTest, BuildsNdxAndDateKeysAsLittleEndianDoubles) {
  TIndexKeyFormat ndx;
  ndx.kind = kkNumericDouble;
  ndx.length = 8;
  uint8_t key[8];
  const int32_t value = -2;
  ndx.BuildKey(rkInteger, reinterpret_cast<const char*>(&value), 4, key);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(key), 8), HexBytes("00 00 00 00 00 00 00 c0"));
  EXPECT_EQ(ndx.Text(key), "-2");
  // NDX numbers are IEEE doubles, least significant byte first, whatever their size and sign.
  const struct {
    double value;
    const char* hex;
  } doubles[] = {
      {0, "00 00 00 00 00 00 00 00"},        {12.5, "00 00 00 00 00 00 29 40"},
      {-9898.51, "7b 14 ae 47 41 55 c3 c0"}, {0.05, "9a 99 99 99 99 99 a9 3f"},
      {1e20, "40 8c b5 78 1d af 15 44"},     {123.45, "cd cc cc cc cc dc 5e 40"},
      {-0.00001, "f1 68 e3 88 b5 f8 e4 be"},
  };
  for (const auto& d : doubles) {
    SCOPED_TRACE(d.value);
    ndx.BuildKey(rkFloat, reinterpret_cast<const char*>(&d.value), 8, key);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(key), 8), HexBytes(d.hex));
  }

  // 2000-01-01 is day 36526 of the expression engine and Julian day 2451545.
  TIndexKeyFormat date;
  date.kind = kkDate;
  date.length = 8;
  const double day = 36526;
  date.BuildKey(rkDateTime, reinterpret_cast<const char*>(&day), 8, key);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(key), 8), HexBytes("00 00 00 80 2c b4 42 41"));
  EXPECT_EQ(date.Text(key), "2000-01-01");
  EXPECT_EQ(JulianDayText(2415019), "1899-12-30");
  EXPECT_EQ(JulianDayText(2460676), "2024-12-31");

  // Descending formats reverse every comparison.
  uint8_t one[8], two[8];
  const double a = 1, b = 2;
  ndx.BuildKey(rkFloat, reinterpret_cast<const char*>(&a), 8, one);
  ndx.BuildKey(rkFloat, reinterpret_cast<const char*>(&b), 8, two);
  EXPECT_LT(ndx.Compare(one, two), 0);
  ndx.descending = true;
  EXPECT_GT(ndx.Compare(one, two), 0);
}

TEST(IndexKeyFormatTest, CharacterKeysArePaddedAndCollated) {
  TIndexKeyFormat text;
  text.kind = kkCharacter;
  text.length = 6;
  uint8_t key[6];
  text.BuildKey(rkString, "abc", 3, key);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(key), 6), "abc   ");
  text.BuildKey(rkString, "abcdefgh", 8, key);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(key), 6), "abcdef");
  // Shown readably: from the table's code page to UTF-8, without the padding.
  text.textCodePage = 1251;
  text.BuildKey(rkString, "\xcf\xf0\xe8", 3, key);
  EXPECT_EQ(text.Text(key), "\u041f\u0440\u0438");

  auto compare = [&](const char* a, const char* b) {
    return text.Compare(reinterpret_cast<const uint8_t*>(a), reinterpret_cast<const uint8_t*>(b));
  };
  // Byte order: every capital before every small letter.
  text.collation = TKeyCollation::Binary();
  EXPECT_GT(compare("apple ", "Banana"), 0);
  // The German driver (DB437DE0, id 0x0F) collates as its locale: letters before case,
  // umlauts beside their base letter.
  text.collation = CollationForLanguage(0x0F, 437);
  EXPECT_FALSE(text.collation.IsBinary());
  EXPECT_LT(compare("apple ", "Banana"), 0);
  EXPECT_LT(compare("\x84rger ", "Bauer "), 0);  // "ärger" (cp437 0x84 = ä) before "Bauer"
  EXPECT_NE(compare("abc   ", "ABC   "), 0);     // never equal when the bytes differ
  // US drivers and tables without a driver order bytes.
  EXPECT_TRUE(CollationForLanguage(0x1B, 437).IsBinary());
  EXPECT_TRUE(CollationForLanguage(0x57, 1252).IsBinary());
  EXPECT_TRUE(CollationForLanguage(0x00, 1252).IsBinary());
}

// The order ICU gives for the locales the language drivers name (written down in
// docs/formats/index.md): each pair is in ascending order under the driver's collation.
TEST(IndexKeyFormatTest, LanguageDriverCollationsOrderAsDocumented) {
  struct Case {
    uint8_t languageId;
    int codePage;
    const char* lower;  // UTF-8
    const char* higher;
  };
  const Case cases[] = {
      {0x0F, 437, "a", "A"},                 // German: small before capital
      {0x0F, 437, "A", "b"},                 // ... but letters first
      {0x0F, 437, "\u00e4rger", "Bauer"},    // ä sorts with a
      {0x0F, 437, "Muller", "M\u00fcller"},  // ... and after plain u on a tie
      {0x15, 437, "zebra", "\u00e4rlig"},    // Swedish: å ä ö after z
      {0x17, 865, "zulu", "\u00e5r"},        // Norwegian: æ ø å after z
      {0x08, 865, "zulu", "\u00e6ble"},      // Danish
      {0x14, 850, "nzz", "\u00f1a"},         // Spanish: ñ after n
      {0x1F, 852, "hz", "cha"},              // Czech: ch after h
      {0x1F, 852, "cz", "\u010da"},          // ... č after c
      {0x26, 866, "\u044f", "a"},            // Russian: Cyrillic (я) before Latin
      {0x26, 866, "\u0435", "\u0451"},       // е before ё
      {0x0F, 437, "co-op", "coop"},          // punctuation counts (it sorts before letters)
      {0x0F, 437, "10", "9"},                // digits one by one, not as numbers
      {0x0F, 437, " z", "a"},                // a leading space first
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.lower) + " < " + c.higher);
    TIndexKeyFormat text;
    text.kind = kkCharacter;
    text.collation = CollationForLanguage(c.languageId, c.codePage);
    ASSERT_FALSE(text.collation.IsBinary());
    std::string a = platform::ConvertCodePage(c.lower, platform::kCodePageUtf8, c.codePage);
    std::string b = platform::ConvertCodePage(c.higher, platform::kCodePageUtf8, c.codePage);
    text.length = int(std::max(a.size(), b.size()));
    a.resize(size_t(text.length), ' ');
    b.resize(size_t(text.length), ' ');
    EXPECT_LT(text.Compare(reinterpret_cast<const uint8_t*>(a.data()),
                           reinterpret_cast<const uint8_t*>(b.data())),
              0);
  }
}

// Keys of every length around a word, differing from a shared prefix on in one byte or more,
// order as the locale's collator (through ICU alone) orders them, ties by their bytes; in byte
// order as memcmp.
TEST(IndexKeyFormatTest, CharacterKeysOrderAsTheCollatorThenTheirBytes) {
  struct Driver {
    uint8_t languageId;
    int codePage;
  };
  const Driver drivers[] = {{0x26, 866}, {0x0F, 437}, {0x1F, 852}, {0x14, 850}, {0x57, 1252}};
  uint32_t seed = 99;
  const auto next = [&seed](uint32_t below) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % below;
  };
  const auto sign = [](int c) { return c < 0 ? -1 : (c > 0 ? 1 : 0); };
  for (const Driver& d : drivers) {
    TIndexKeyFormat text;
    text.kind = kkCharacter;
    text.collation = CollationForLanguage(d.languageId, d.codePage);
    for (const int length : {1, 7, 8, 9, 16, 17, 20}) {
      text.length = length;
      for (int pair = 0; pair < 400; ++pair) {
        std::string a(size_t(length), ' ');
        // Letters, digits and blanks mostly, high bytes (accents, Cyrillic) often, and now and
        // then any byte.
        for (char& ch : a) {
          const uint32_t kind = next(8);
          ch = char(kind < 3   ? 'A' + next(58)
                    : kind < 6 ? 0x80 + next(128)
                    : kind < 7 ? ' '
                               : next(256));
        }
        std::string b = a;
        const size_t from = next(uint32_t(length));
        for (size_t i = from; i < b.size(); ++i) {
          if (i == from || next(3) == 0)
            b[i] = char(next(4) == 0 ? next(256) : a[i] ^ (1 + next(32)));
        }
        int expected;
        if (text.collation.IsBinary()) {
          expected = sign(std::memcmp(a.data(), b.data(), a.size()));
        } else {
          expected = platform::CompareStringA(text.collation.Lcid(), false, a, b, d.codePage);
          if (expected == 0) expected = sign(std::memcmp(a.data(), b.data(), a.size()));
        }
        const auto* x = reinterpret_cast<const uint8_t*>(a.data());
        const auto* y = reinterpret_cast<const uint8_t*>(b.data());
        ASSERT_EQ(sign(text.Compare(x, y)), expected)
            << "driver 0x" << std::hex << int(d.languageId) << std::dec << ", length " << length
            << ", pair " << pair;
        ASSERT_EQ(sign(text.Compare(y, x)), -expected);
        ASSERT_EQ(text.Compare(x, x), 0);
      }
    }
  }
}

}  // namespace
