#include "platform/locale/code_pages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/locale/locales.h"

namespace platform {
namespace {

// Sets the locale variables for one test and puts the old values back.
class LocaleEnvironment {
 public:
  explicit LocaleEnvironment(const char* lang, const char* lcAll = nullptr) {
    for (const char* var : kVars) {
      const char* old = std::getenv(var);
      saved_.push_back(old ? std::optional<std::string>(old) : std::nullopt);
      unsetenv(var);
    }
    if (lang) setenv("LANG", lang, 1);
    if (lcAll) setenv("LC_ALL", lcAll, 1);
    SetSystemCodePages(0, 0);
    SetUserDefaultLCID(0);
  }
  ~LocaleEnvironment() {
    for (size_t i = 0; i < 3; ++i) {
      if (saved_[i]) {
        setenv(kVars[i], saved_[i]->c_str(), 1);
      } else {
        unsetenv(kVars[i]);
      }
    }
    SetSystemCodePages(0, 0);
    SetUserDefaultLCID(0);
  }

 private:
  static constexpr const char* kVars[3] = {"LC_ALL", "LC_CTYPE", "LANG"};
  std::vector<std::optional<std::string>> saved_;
};

struct ConversionCase {
  int codePage;
  std::string bytes;  // in codePage
  std::string utf8;
};

// The same texts written out byte by byte in each code page and in UTF-8.
const ConversionCase kConversions[] = {
    // "Привет, Ёё" in the Russian DOS page.
    {866, "\x8F\xE0\xA8\xA2\xA5\xE2, \xF0\xF1",
     "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, \xD0\x81\xD1\x91"},
    // The same in the Russian Windows page.
    {1251, "\xCF\xF0\xE8\xE2\xE5\xF2, \xA8\xB8",
     "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, \xD0\x81\xD1\x91"},
    // "éñ─ßπ": accents, box drawing and Greek of the US DOS page.
    {437, "\x82\xA4\xC4\xE1\xE3", "\xC3\xA9\xC3\xB1\xE2\x94\x80\xC3\x9F\xCF\x80"},
    // "éñØ¤ß" of the Western European DOS page.
    {850, "\x82\xA4\x9D\xCF\xE1", "\xC3\xA9\xC3\xB1\xC3\x98\xC2\xA4\xC3\x9F"},
    // "ŁĆ¬" of the Central European DOS page (ICU's table lacks the not sign).
    {852, "\x9D\x8F\xAA", "\xC5\x81\xC4\x86\xC2\xAC"},
    // "€éŒü" of the Western Windows page.
    {1252, "\x80\xE9\x8C\xFC", "\xE2\x82\xAC\xC3\xA9\xC5\x92\xC3\xBC"},
    // "ąŁ" in Mazovia, and "Čř" in Kamenicky (both as 867 and as 895).
    {620, "\x86\x9C", "\xC4\x85\xC5\x81"},
    {867, "\x80\xA9", "\xC4\x8C\xC5\x99"},
    {895, "\x80\xA9", "\xC4\x8C\xC5\x99"},
    // "中文" in simplified Chinese, "日本" in Japanese.
    {936, "\xD6\xD0\xCE\xC4", "\xE4\xB8\xAD\xE6\x96\x87"},
    {932, "\x93\xFA\x96\x7B", "\xE6\x97\xA5\xE6\x9C\xAC"},
    // ASCII controls stay themselves (IBM's tables would swap 0x1A, 0x1C and 0x7F).
    {437, std::string("\x1A\x1C\x7F\x00", 4), std::string("\x1A\x1C\x7F\x00", 4)},
};

TEST(CodePageConversion, ToAndFromUtf8ByLiteralBytes) {
  for (const auto& c : kConversions) {
    SCOPED_TRACE(c.codePage);
    EXPECT_EQ(ConvertCodePage(c.bytes, c.codePage, kCodePageUtf8), c.utf8);
    EXPECT_EQ(ConvertCodePage(c.utf8, kCodePageUtf8, c.codePage), c.bytes);
    EXPECT_EQ(FromUtf16(ToUtf16(c.bytes, c.codePage), c.codePage), c.bytes);
  }
}

TEST(CodePageConversion, BetweenSingleByteAndMultiBytePages) {
  // Russian DOS to Russian Windows and back, byte for byte.
  const std::string dos = "\x8F\xE0\xA8\xA2\xA5\xE2, \xF0\xF1";
  const std::string win = "\xCF\xF0\xE8\xE2\xE5\xF2, \xA8\xB8";
  EXPECT_EQ(ConvertCodePage(dos, 866, 1251), win);
  EXPECT_EQ(ConvertCodePage(win, 1251, 866), dos);
  // Characters a page lacks become '?': the euro sign and "中" in the Russian DOS page.
  EXPECT_EQ(ConvertCodePage("\x80"
                            "a",
                            1252, 866),
            "?a");
  EXPECT_EQ(ConvertCodePage("\xD6\xD0"
                            "b",
                            936, 866),
            "?b");
  // Simplified Chinese to the Russian Windows page and the other way.
  EXPECT_EQ(ConvertCodePage("\xCF\xF0", 1251, 936), "\xA7\xB1\xA7\xE2");  // "Пр" in GBK
  EXPECT_EQ(ConvertCodePage("\xA7\xB1\xA7\xE2", 936, 1251), "\xCF\xF0");
}

TEST(CodePageConversion, UndecodableBytesBecomeReplacementCharacters) {
  const std::string replacement = "\xEF\xBF\xBD";
  // A broken UTF-8 sequence, a lone continuation byte and a cut-off sequence at the end.
  EXPECT_EQ(ConvertCodePage("a\xC3(b\x80"
                            "c\xE2\x82",
                            kCodePageUtf8, 1252),
            "a?(b?c?");
  EXPECT_EQ(ToUtf16("a\xC3(", kCodePageUtf8), std::u16string(u"a\uFFFD("));
  // 0xD2 has no character in the Greek Windows page; translated onwards it becomes '?'.
  EXPECT_EQ(ConvertCodePage("x\xD2y", 1253, kCodePageUtf8), "x" + replacement + "y");
  EXPECT_EQ(ConvertCodePage("x\xD2y", 1253, 1251), "x?y");
  // A lead byte without its trail byte in the Japanese page.
  EXPECT_EQ(ConvertCodePage("a\x93", 932, kCodePageUtf8), "a" + replacement);
  // Same code page: bytes are copied as they are, broken or not.
  EXPECT_EQ(ConvertCodePage("a\xC3(", kCodePageUtf8, kCodePageUtf8), "a\xC3(");
}

TEST(CodePageConversion, LongTextsConvertWhole) {
  std::string win;
  std::string utf8;
  std::string dos;
  for (int i = 0; i < 3000; ++i) {
    win += "\xCF\xF0";  // "Пр"
    utf8 += "\xD0\x9F\xD1\x80";
    dos += "\x8F\xE0";
  }
  EXPECT_EQ(ConvertCodePage(win, 1251, kCodePageUtf8), utf8);
  EXPECT_EQ(ConvertCodePage(utf8, kCodePageUtf8, 866), dos);
  EXPECT_EQ(ConvertCodePage(ConvertCodePage(win, 1251, 936), 936, 1251), win);
  std::string out = "prefix:";
  ConvertCodePage(dos, 866, 1251, out);
  EXPECT_EQ(out, "prefix:" + win);
  // Appended to a text, and ending in ASCII part way through the converter's steps.
  out = "prefix:";
  ConvertCodePage(win + "xyz", 1251, kCodePageUtf8, out);
  EXPECT_EQ(out, "prefix:" + utf8 + "xyz");
}

// Single-byte pages convert to UTF-8 through a byte table, short texts (field values) on a path
// of their own: every length around the words it reads, ASCII, mixed and three-byte forms last,
// appended to an empty and a filled string, agree with decoding to UTF-16 and encoding that.
TEST(CodePageConversion, SingleByteTextsOfEveryLengthToUtf8) {
  uint32_t seed = 12345;
  const auto nextByte = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return char(seed >> 16 & 0xFF);
  };
  for (const int codePage : {866, 1251, 437, 1252, 850}) {
    for (size_t length = 0; length <= 40; ++length) {
      for (int variant = 0; variant < 24; ++variant) {
        std::string text;
        for (size_t i = 0; i < length; ++i) {
          const char random = nextByte();
          // Some texts ASCII throughout, some with a high byte only at one end.
          if (variant % 4 == 0) {
            text += char(random & 0x7F);
          } else if (variant % 4 == 1) {
            text += i + 1 == length ? char(random | 0x80) : char(random & 0x7F);
          } else {
            text += random;
          }
        }
        const std::string expected = FromUtf16(ToUtf16(text, codePage), kCodePageUtf8);
        ASSERT_EQ(ConvertCodePage(text, codePage, kCodePageUtf8), expected)
            << "code page " << codePage << ", length " << length;
        std::string out = "prefix:";
        ConvertCodePage(text, codePage, kCodePageUtf8, out);
        ASSERT_EQ(out, "prefix:" + expected) << "code page " << codePage << ", length " << length;
        ASSERT_EQ(out.c_str()[out.size()], '\0');  // nothing written past the text
      }
    }
  }
}

TEST(CodePageConversion, UnknownCodePagesLeaveTextUnchanged) {
  EXPECT_EQ(ConvertCodePage("\xCF\xF0", 1251, 12345), "\xCF\xF0");
  EXPECT_EQ(ConvertCodePage("\xCF\xF0", 0, 866), "\xCF\xF0");
  // Read as ISO 8859-1 when decoded.
  EXPECT_EQ(ToUtf16("\xE9", 0), std::u16string(u"\u00E9"));
}

TEST(CodePageConversion, SingleBytePairsConvertInPlace) {
  std::string text = "\x8F\xE0\xA8\xA2\xA5\xE2";
  ASSERT_TRUE(ConvertSingleByteInPlace(text.data(), text.size(), 866, 1251));
  EXPECT_EQ(text, "\xCF\xF0\xE8\xE2\xE5\xF2");
  EXPECT_FALSE(ConvertSingleByteInPlace(text.data(), text.size(), 1251, kCodePageUtf8));
  EXPECT_EQ(text, "\xCF\xF0\xE8\xE2\xE5\xF2");
}

TEST(CodePageList, HoldsWhatIcuConvertsAndUtf8) {
  const auto& list = EnumSystemCodePages();
  EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
  for (int cp : {437,  620,  737,  850,  852,  857,  860,   861,   862,   863,   865,
                 866,  867,  874,  895,  932,  936,  949,   950,   1250,  1251,  1252,
                 1253, 1254, 1255, 1256, 1257, 1258, 10000, 10006, 10007, 10029, 65001}) {
    EXPECT_TRUE(IsCodePageInstalled(cp)) << cp;
  }
  // 868 of the Bulgarian driver has no known table (ICU's 868 is Urdu); 0 is no code page.
  EXPECT_FALSE(IsCodePageInstalled(868));
  EXPECT_FALSE(IsCodePageInstalled(0));
  EXPECT_TRUE(IsSingleByteCodePage(866));
  EXPECT_TRUE(IsSingleByteCodePage(10007));
  EXPECT_FALSE(IsSingleByteCodePage(932));
  EXPECT_FALSE(IsSingleByteCodePage(kCodePageUtf8));
}

TEST(CodePageText, CharacterBoundaryNeverSplitsACharacter) {
  const std::string utf8 = "\xD0\x9F\xD1\x80\xD0\xB8";  // "При"
  EXPECT_EQ(CharacterBoundary(utf8, 3, kCodePageUtf8), 2u);
  EXPECT_EQ(CharacterBoundary(utf8, 4, kCodePageUtf8), 4u);
  EXPECT_EQ(CharacterBoundary(utf8, 10, kCodePageUtf8), 6u);
  EXPECT_EQ(CharacterBoundary("a\xD6\xD0"
                              "b",
                              2, 936),
            1u);
  EXPECT_EQ(CharacterBoundary("a\xD6\xD0"
                              "b",
                              3, 936),
            3u);
  EXPECT_EQ(CharacterBoundary("\xCF\xF0\xE8", 2, 1251), 2u);
  // Continuation bytes without a lead byte: cut where asked.
  EXPECT_EQ(CharacterBoundary("\x80\x80\x80\x80\x80", 4, kCodePageUtf8), 4u);
}

TEST(CodePageText, CharsetNames) {
  struct {
    const char* name;
    int codePage;
  } cases[] = {{"UTF-8", 65001},      {"utf8", 65001},      {"CP1251", 1251}, {"KOI8-R", 20866},
               {"ISO-8859-1", 28591}, {"iso885915", 28605}, {"GBK", 936},     {"latin9", 0}};
  for (const auto& c : cases) EXPECT_EQ(CodePageFromCharsetName(c.name), c.codePage) << c.name;
}

TEST(SystemCodePages, FollowTheLocaleVariables) {
  struct {
    const char* lang;
    const char* lcAll;
    int ansi;
    int oem;
    LCID lcid;
  } cases[] = {
      {"ru_RU.UTF-8", nullptr, 65001, 866, 0x0419},
      {"ru_RU.CP1251", nullptr, 1251, 866, 0x0419},
      {"ru_RU", nullptr, 1251, 866, 0x0419},
      {"en_US.UTF-8", nullptr, 65001, 437, 0x0409},
      {"de_DE.ISO-8859-1", nullptr, 28591, 850, 0x0407},
      {"de_DE@euro", nullptr, 1252, 850, 0x0407},
      {"pl_PL", nullptr, 1250, 852, 0x0415},
      {"C", nullptr, 1252, 437, 0x0409},
      {nullptr, nullptr, 1252, 437, 0x0409},
      {"C.UTF-8", nullptr, 65001, 437, 0x0409},
      // LC_ALL wins over LANG.
      {"en_US.UTF-8", "tr_TR.ISO-8859-9", 28599, 857, 0x041F},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lang ? c.lang : "(unset)");
    LocaleEnvironment env(c.lang, c.lcAll);
    EXPECT_EQ(GetACP(), c.ansi);
    EXPECT_EQ(GetOEMCP(), c.oem);
    EXPECT_EQ(GetUserDefaultLCID(), c.lcid);
  }
}

TEST(SystemCodePages, CanBePinned) {
  LocaleEnvironment env("en_US.UTF-8");
  SetSystemCodePages(1251, 866);
  EXPECT_EQ(GetACP(), 1251);
  EXPECT_EQ(GetOEMCP(), 866);
  SetSystemCodePages(0, 0);
  EXPECT_EQ(GetACP(), 65001);
  EXPECT_EQ(GetOEMCP(), 437);
  // A pinned locale id without a character set in the environment chooses its code pages.
  LocaleEnvironment plain("C");
  SetUserDefaultLCID(0x0419);
  EXPECT_EQ(GetACP(), 1251);
  EXPECT_EQ(GetOEMCP(), 866);
}

}  // namespace
}  // namespace platform
