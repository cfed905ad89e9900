#include "platform/locale/locales.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "platform/locale/code_pages.h"

namespace platform {
namespace {

// Text given in UTF-8 in the test, stored in codePage.
std::string In(int codePage, const std::string& utf8) {
  return ConvertCodePage(utf8, kCodePageUtf8, codePage);
}

TEST(LocaleIds, MapToIcuLocalesAndBack) {
  struct {
    LCID lcid;
    const char* icu;
  } cases[] = {{0x0419, "ru_RU"}, {0x0409, "en_US"}, {0x0809, "en_GB"},
               {0x041F, "tr_TR"}, {0x0C0A, "es_ES"}, {0x0402, "bg_BG"}};
  for (const auto& c : cases) {
    EXPECT_EQ(IcuLocaleName(c.lcid), c.icu) << std::hex << c.lcid;
    EXPECT_EQ(LcidFromIcuLocale(c.icu), c.lcid) << c.icu;
  }
  // Sort-order bits choose ICU collations: German phone book order, traditional Spanish.
  EXPECT_NE(IcuLocaleName(0x10407).find("phonebook"), std::string::npos);
  EXPECT_NE(IcuLocaleName(0x040A).find("traditional"), std::string::npos);
  // Neutral and empty ids have no locale; unknown names have no id.
  EXPECT_EQ(IcuLocaleName(0), "");
  EXPECT_EQ(IcuLocaleName(0x10000), "");
  EXPECT_EQ(LcidFromIcuLocale("xx_YY"), 0u);
  EXPECT_EQ(LcidFromPosixLocale("ru_RU.UTF-8"), 0x0419u);
  EXPECT_EQ(LcidFromPosixLocale("ru"), 0x0419u);
  EXPECT_EQ(LcidFromPosixLocale("POSIX"), kLocaleUsEnglish);
}

TEST(LocaleIds, InstalledList) {
  const auto& list = EnumSystemLocales();
  EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
  for (LCID lcid : {0x0409u, 0x0419u, 0x0407u, 0x0415u, 0x041Fu, 0x0411u}) {
    EXPECT_TRUE(IsLocaleInstalled(lcid)) << std::hex << lcid;
  }
  EXPECT_TRUE(IsLocaleInstalled(0x10407));
  EXPECT_FALSE(IsLocaleInstalled(0));
  EXPECT_FALSE(IsLocaleInstalled(0x7FFF));
}

TEST(CompareStrings, RussianOrderInDosAndWindowsPages) {
  // Byte order would put Ё after Я in both pages, and upper case before lower in 1251.
  const std::vector<std::string> sorted = {"абрикос", "Борщ", "еда", "ёж", "жук", "Яблоко"};
  for (int cp : {866, 1251, kCodePageUtf8}) {
    SCOPED_TRACE(cp);
    std::vector<std::string> words;
    for (auto it = sorted.rbegin(); it != sorted.rend(); ++it) words.push_back(In(cp, *it));
    std::sort(words.begin(), words.end(), [cp](const std::string& a, const std::string& b) {
      return CompareStringA(0x0419, false, a, b, cp) < 0;
    });
    for (size_t i = 0; i < sorted.size(); ++i) EXPECT_EQ(words[i], In(cp, sorted[i])) << i;
  }
}

TEST(CompareStrings, IgnoringCase) {
  struct {
    const char* a;
    const char* b;
    int codePage;
    int caseSensitive;  // sign of the result
    int ignoringCase;
  } cases[] = {
      {"привет", "ПРИВЕТ", 1251, -1, 0},
      {"привет", "ПРИВЕТ", 866, -1, 0},
      {"résumé", "RÉSUMÉ", 1252, -1, 0},
      // Accents still count when case is ignored.
      {"résumé", "RESUME", 1252, 1, 1},
      {"еж", "ёж", 1251, -1, -1},
      {"abc", "abd", 1252, -1, -1},
  };
  auto sign = [](int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    LCID lcid = c.codePage == 1252 ? 0x0409 : 0x0419;
    std::string a = In(c.codePage, c.a);
    std::string b = In(c.codePage, c.b);
    EXPECT_EQ(sign(CompareStringA(lcid, false, a, b, c.codePage)), c.caseSensitive);
    EXPECT_EQ(sign(CompareStringA(lcid, true, a, b, c.codePage)), c.ignoringCase);
    EXPECT_EQ(sign(CompareStringA(lcid, true, b, a, c.codePage)), -c.ignoringCase);
  }
}

TEST(CompareStrings, DecodeWithTheTextsOwnCodePage) {
  // 0xF1 is "ё" in 866 but "с" in 1251; 0xA6 is "ж" in 866 but a broken bar in 1251.
  EXPECT_LT(CompareStringA(0x0419, false, "\xF1", "\xA6", 866), 0);
  EXPECT_GT(CompareStringA(0x0419, false, "\xF1", "\xA6", 1251), 0);
}

TEST(CompareStrings, LongTextsAndEmptyTexts) {
  std::string a(1000, 'x');
  std::string b = a;
  a += 'a';
  b += 'b';
  EXPECT_LT(CompareStringA(0x0409, false, a, b, 1252), 0);
  EXPECT_GT(CompareStringA(0x0409, true, b, a, 1252), 0);
  EXPECT_EQ(CompareStringA(0x0409, false, "", "", 1252), 0);
  EXPECT_LT(CompareStringA(0x0409, false, "", "a", 1252), 0);
}

int Sign(int v) {
  return v < 0 ? -1 : (v > 0 ? 1 : 0);
}

std::string Hex(const std::string& text) {
  std::string out;
  char byte[4];
  for (unsigned char c : text) {
    std::snprintf(byte, sizeof byte, "%02X ", c);
    out += byte;
  }
  return out;
}

// A prepared collator answers as CompareStringA for any bytes of its code page, through its
// fast path (primary weights of single bytes) where the collation allows one and ICU where it
// does not (Czech "ch"), and its sort keys order as CompareStringA does.
TEST(TextCollator, OrdersAsCompareStringAAndSortKeysAgree) {
  struct Case {
    LCID lcid;
    int codePage;
    bool ignoreCase;
  };
  const Case cases[] = {{0x0419, 866, false},  {0x0419, 1251, false}, {0x0407, 437, false},
                        {0x0405, 852, false},  {0x041D, 850, false},  {0x041F, 857, false},
                        {0x0408, 737, false},  {0x040D, 862, false},  {0x0407, 1252, true},
                        {0x0419, 65001, false}};
  std::mt19937 random(17);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.lcid) + " in " + std::to_string(c.codePage));
    const TTextCollator& collator = TTextCollator::Get(c.lcid, c.ignoreCase, c.codePage);
    // Texts of a few bytes from a small alphabet (so they share prefixes and often differ in
    // one place only) and from every byte.
    std::vector<std::string> texts;
    const std::string alphabet = "aAbcChHzZ -.'09\x80\x81\xa0\xa5\xe0\xf0\xf1\x84\x8e";
    for (int i = 0; i < 400; ++i) {
      std::string text;
      const int length = 1 + int(random() % 6);
      for (int k = 0; k < length; ++k) {
        text += i % 2 ? char(random() % 256) : alphabet[random() % alphabet.size()];
      }
      if (c.codePage == 65001 && !IsValidUtf8(text)) continue;
      text.resize(6, ' ');
      texts.push_back(text);
    }
    std::vector<std::vector<uint8_t>> keys;
    for (const std::string& text : texts) {
      std::vector<uint8_t> key(collator.SortKey(text, nullptr, 0));
      ASSERT_EQ(collator.SortKey(text, key.data(), key.size()), key.size());
      keys.push_back(key);
    }
    for (size_t i = 0; i < texts.size(); ++i) {
      for (size_t j = 0; j < texts.size(); ++j) {
        const int expected =
            Sign(CompareStringA(c.lcid, c.ignoreCase, texts[i], texts[j], c.codePage));
        ASSERT_EQ(Sign(collator.Compare(texts[i], texts[j])), expected)
            << Hex(texts[i]) << "vs " << Hex(texts[j]);
        ASSERT_EQ(Sign(std::lexicographical_compare(keys[i].begin(), keys[i].end(), keys[j].begin(),
                                                    keys[j].end())
                           ? -1
                           : (keys[i] == keys[j] ? 0 : 1)),
                  expected)
            << Hex(texts[i]) << "vs " << Hex(texts[j]);
      }
    }
  }
}

TEST(CaseMapping, FollowsTheCodePageAndLanguage) {
  struct {
    const char* text;
    int codePage;
    LCID lcid;
    const char* upper;
  } cases[] = {
      {"привет ёж", 1251, 0x0419, "ПРИВЕТ ЁЖ"},
      {"привет ёж", 866, 0x0419, "ПРИВЕТ ЁЖ"},
      {"привет ёж", kCodePageUtf8, 0x0419, "ПРИВЕТ ЁЖ"},
      {"éÿ", 1252, 0x0409, "ÉŸ"},
      // ß has no single upper-case letter in the page: it stays.
      {"straße", 1252, 0x0407, "STRAßE"},
      {"istanbul", 1254, 0x041F, "İSTANBUL"},
      {"istanbul", 1254, 0x0409, "ISTANBUL"},
      {"istanbul", kCodePageUtf8, 0x041F, "İSTANBUL"},
      {"ąłż", 620, 0x0415, "ĄŁŻ"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string text = In(c.codePage, c.text);
    const std::string upper = In(c.codePage, c.upper);
    EXPECT_EQ(UpperCase(text, c.codePage, c.lcid), upper);
    if (IsSingleByteCodePage(c.codePage)) {
      std::string inPlace = text;
      UpperCaseInPlace(inPlace.data(), inPlace.size(), c.codePage, c.lcid);
      EXPECT_EQ(inPlace, upper);
    }
  }
  EXPECT_EQ(LowerCase(In(1251, "ПРИВЕТ Ё"), 1251, 0x0419), In(1251, "привет ё"));
  EXPECT_EQ(LowerCase(In(1254, "I"), 1254, 0x041F), In(1254, "ı"));
  // Bytes of an unknown code page: only ASCII letters change.
  EXPECT_EQ(UpperCase("ab\xE0", 12345, 0x0409), "AB\xE0");
}

TEST(CaseMapping, IntoABufferCutAtWholeCharacters) {
  struct Case {
    std::string text;
    int codePage;
    LCID lcid;
    size_t capacity;
    std::string expected;
  } cases[] = {
      {"привет", kCodePageUtf8, 0x0419, 64, "ПРИВЕТ"},
      {"привет", kCodePageUtf8, 0x0419, 5, "ПР"},  // 5 bytes hold two letters, not half a third
      {"istanbul", kCodePageUtf8, 0x041F, 64, "\xC4\xB0STANBUL"},
      {"istanbul", kCodePageUtf8, 0x041F, 8, "\xC4\xB0STANBU"},
      {"\xEF\xAC\x80", kCodePageUtf8, 0x0409, 3, "FF"},   // the ligature ff: one letter, two
      {"\xEF\xF0\xE8", 1251, 0x0419, 3, "\xCF\xD0\xC8"},  // Cyrillic in Windows-1251
  };
  for (const Case& c : cases) {
    char buffer[64];
    const size_t n = UpperCaseTo(c.text, c.codePage, c.lcid, buffer, c.capacity);
    EXPECT_EQ(std::string(buffer, n), c.expected) << c.text << " into " << c.capacity;
  }
  // In place, over the text itself.
  std::string text = "сибирь";
  text.resize(UpperCaseTo(text, kCodePageUtf8, 0x0419, text.data(), text.size()));
  EXPECT_EQ(text, "СИБИРЬ");
}

TEST(CaseMapping, IdentifiersUpperCaseTheSameEverywhere) {
  SetUserDefaultLCID(0x041F);  // Turkish
  const char* previous = std::setlocale(LC_ALL, nullptr);
  std::string saved = previous ? previous : "C";
  std::setlocale(LC_ALL, "tr_TR.UTF-8");  // where installed
  EXPECT_EQ(AsciiUpper("index_fields.title"), "INDEX_FIELDS.TITLE");
  EXPECT_EQ(AsciiUpper('i'), 'I');
  // Bytes above ASCII stay whatever they mean.
  EXPECT_EQ(AsciiUpper("\xE9i\xFD"), "\xE9I\xFD");
  std::setlocale(LC_ALL, saved.c_str());
  SetUserDefaultLCID(0);
}

}  // namespace
}  // namespace platform
