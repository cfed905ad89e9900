#include "tablefile/dbf_lang.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/locale/code_pages.h"
#include "platform/locale/locales.h"
#include "tablefile/engine_settings.h"

namespace dbf {
namespace {

TEST(LanguageTable, ColumnsByIdAndGroups) {
  struct {
    uint8_t id;
    uint16_t codePage;
    uint32_t locale;
  } cases[] = {{0x00, 0, 0x10000},   {0x01, 437, 0x0409},  {0x26, 866, 0x0419},
               {0x57, 1252, 0x0000}, {0x7A, 936, 0x21004}, {0xC9, 1251, 0x0419},
               {0x8E, 868, 0x0402},  {0xFF, 0, 0},         {0x05, 0, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(LangIdToCodePage(c.id), c.codePage) << int(c.id);
    EXPECT_EQ(LangIdToLocale(c.id), c.locale) << int(c.id);
  }
  EXPECT_EQ(LangIdToSubName(0x00), kSubNameEmptyName);
  EXPECT_EQ(LangIdToSubName(0x8E), kSubNameBulgarian);
  EXPECT_EQ(LangIdToSubName(0x9B), 0u);
  EXPECT_EQ(LangIdToSubName(0x5E), uint32_t('D' | 'E' << 8));
  EXPECT_EQ(LangIdToSubName(0x1B), uint32_t('U' | 'S' << 8 | '0' << 16));
  for (int id : {0x00, 0x05, 0x26, 0x5D}) EXPECT_TRUE(IsDBaseLanguageId(uint8_t(id))) << id;
  for (int id : {0x01, 0x04, 0x5E, 0xC9, 0xFF}) EXPECT_FALSE(IsDBaseLanguageId(uint8_t(id))) << id;
}

TEST(LanguageTable, FindByLocale) {
  struct {
    int codePage;
    uint32_t locale;
    bool preferFoxPro;
    uint8_t id;
  } cases[] = {
      {437, 0x0409, false, 0x1B},  // the last dBase id with that code page and locale
      {437, 0x0409, true, 0x01},
      {1252, 0x0409, false, 0x37},  // nothing with 1252: then any code page
      {1252, 0x0409, true, 0x01},
      {1252, 0x0000, false, 0x57},
      {1251, 0x0419, false, 0xC9},  // only a FoxPro id matches
      {866, 0x0419, false, 0x26},
      {866, 0x0419, true, 0x65},
      {866, 0x00010419, false, 0x26},  // sort-order bits are not part of the key
      {1250, 0x0405, false, 0xC8},
      {1257, 0x0426, false, 0x00},  // Latvian: no row
      {0, 0x0419, false, 0x26},
      {936, 0x21004, false, 0x7A},  // the table's locale carries sort-order bits
      {936, 0x0804, false, 0x4D},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FindLanguageIdByLocale(c.codePage, c.locale, c.preferFoxPro), c.id)
        << c.codePage << " " << std::hex << c.locale << " " << c.preferFoxPro;
  }
}

TEST(LanguageNames, IdFromName) {
  struct {
    const char* name;
    uint8_t id;
  } cases[] = {
      {"DBWINUS0", 0x57},
      {"FOXDE437", 0x5E},
      {"DB437US0", 0x1B},
      {"DB866RU0", 0x26},
      {"DB852HDC", 0x22},
      {"db852hdc", 0x22},  // BDE writes some in lower case
      {"DB1251RU0", 0xC9},
      {"DBWINWE0", 0x58},
      {"FOXNOWIN", 0x62},
      {"FOXNO850", 0x60},
      {"DBHEBREW", 0x7D},
      {"BGDB868", 0x8E},
      {"DB850", 0x9C},
      // Names that do not parse, or match nothing, give 0 rather than an error.
      {"", 0},
      {"DB", 0},
      {"DBXYZUS0", 0},
      {"DB0RU0", 0},
      {"FOX", 0},
      {"FOXDEABC", 0},
      {"DB437ZZ0", 0},
      {"DB9999999US0", 0},
      {"ENGLISH", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(LanguageIdFromName(c.name), c.id) << c.name;
  // The name as stored in a header: NUL-padded to its field.
  EXPECT_EQ(LanguageIdFromName(std::string("DB866RU0\0\0\0\0", 12)), 0x26);
}

TEST(LanguageNames, NameForCodePageAndLocale) {
  struct {
    int codePage;
    uint32_t locale;
    bool foxPro;
    const char* name;
  } cases[] = {
      {1252, 0x0000, false, "DBWINUS0"},
      {1251, 0x0419, false, "DB1251RU0"},
      {866, 0x0419, false, "DB866RU0"},
      {437, 0x0407, true, "FOXDE437"},
      {1252, 0x0414, true, "FOXNOWIN"},
      {1255, 0x040D, false, "DBHEBREW"},
      {868, 0x0402, false, "BGDB868"},
      {868, 0x0402, true, "BGDB868"},
      // A three-letter sub-name cannot follow FOX: the dBase form is used.
      {866, 0x0419, true, "DB866RU0"},
      // Code page 0 or one without a row: the name carries the found id's code page.
      {0, 0x0419, false, "DB866RU0"},
      {1257, 0x0419, false, "DB866RU0"},
      // No row for the locale at all: no name.
      {1257, 0x0426, false, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LanguageNameFor(c.codePage, c.locale, c.foxPro), c.name)
        << c.codePage << " " << std::hex << c.locale << " " << c.foxPro;
  }
}

TEST(LanguageNames, EveryIdsNameReadsBackToAnIdOfTheSameCodePageAndLocale) {
  for (int id = 1; id < 256; ++id) {
    const int codePage = LangIdToCodePage(uint8_t(id));
    if (codePage == 0) continue;
    const uint32_t locale = LangIdToLocale(uint8_t(id));
    for (bool foxPro : {false, true}) {
      SCOPED_TRACE(testing::Message() << "id " << std::hex << id << " fox " << foxPro);
      const std::string name = LanguageNameFor(codePage, locale, foxPro);
      ASSERT_FALSE(name.empty());
      const uint8_t back = LanguageIdFromName(name);
      ASSERT_NE(back, 0) << name;
      EXPECT_EQ(LangIdToCodePage(back), codePage) << name;
      EXPECT_EQ(LangIdToLocale(back) & 0xFFFF, locale & 0xFFFF) << name;
      // Reading the name again and naming that id gives the same name: stable across opens.
      EXPECT_EQ(LanguageNameFor(LangIdToCodePage(back), LangIdToLocale(back), false),
                LanguageNameFor(codePage, locale, false));
    }
  }
}

TEST(TranslateText, ToAndFromUtf8) {
  const std::string dos = "\x8F\xE0\xA8\xA2\xA5\xE2";  // "Привет" in 866
  const std::string win = "\xCF\xF0\xE8\xE2\xE5\xF2";  // and in 1251
  const std::string utf8 = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";
  std::string out = "old content";
  EXPECT_EQ(TranslateText(866, 65001, dos.data(), dos.size(), out), utf8.size());
  EXPECT_EQ(out, utf8);
  EXPECT_EQ(TranslateText(65001, 1251, utf8), win);
  EXPECT_EQ(TranslateText(1251, 866, win), dos);
  EXPECT_EQ(TranslateText(437, 65001, std::string("\x82\xE1")), "\xC3\xA9\xC3\x9F");
  EXPECT_EQ(TranslateText(65001, 850, std::string("\xC3\x98\xC2\xA4")), "\x9D\xCF");
  EXPECT_EQ(TranslateText(65001, 1252, std::string("\xE2\x82\xAC")), "\x80");
  // Empty text assigns an empty result.
  EXPECT_EQ(TranslateText(866, 65001, dos.data(), 0, out), 0u);
  EXPECT_TRUE(out.empty());
}

TEST(TranslateText, LongTextsTranslateWhole) {
  std::string win;
  std::string utf8;
  for (int i = 0; i < 2500; ++i) {
    win += "\xCF\xF0 ";
    utf8 += "\xD0\x9F\xD1\x80 ";
  }
  ASSERT_GT(win.size(), 1024u);
  EXPECT_EQ(TranslateText(1251, 65001, win), utf8);
  EXPECT_EQ(TranslateText(65001, 1251, utf8), win);
  std::string buffer = win;
  EXPECT_EQ(TranslateText(1251, 866, buffer.data(), buffer.data(), buffer.size(), buffer.size()),
            win.size());
  EXPECT_EQ(TranslateText(866, 1251, buffer), win);
}

TEST(TranslateText, UndecodableBytesBecomeReplacementCharacters) {
  EXPECT_EQ(TranslateText(65001, 1251,
                          std::string("a\xFF"
                                      "b")),
            "a?b");
  EXPECT_EQ(TranslateText(1253, 65001,
                          std::string("a\xD2"
                                      "b")),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(TranslateText(932, 65001, std::string("\x93")), "\xEF\xBF\xBD");
}

TEST(TranslateText, FixedBuffersAndInPlace) {
  // Equal code pages with the same buffer: nothing changes.
  std::string text = "\xCF\xF0\xE8";
  EXPECT_EQ(TranslateText(1251, 1251, text.data(), text.data(), text.size(), text.size()), 3u);
  EXPECT_EQ(text, "\xCF\xF0\xE8");
  // Single-byte pairs in place.
  ASSERT_TRUE(TranslateTextInPlace(1251, 866, text.data(), text.size()));
  EXPECT_EQ(text, "\x8F\xE0\xA8");
  EXPECT_FALSE(TranslateTextInPlace(866, 65001, text.data(), text.size()));
  EXPECT_EQ(text, "\x8F\xE0\xA8");
  // Into UTF-8 with a buffer too small: cut before the character that does not fit.
  char dest[5] = {'x', 'x', 'x', 'x', 'x'};
  EXPECT_EQ(TranslateText(866, 65001, text.data(), dest, text.size(), sizeof dest), 4u);
  EXPECT_EQ(std::string(dest, 4), "\xD0\x9F\xD1\x80");
  EXPECT_EQ(dest[4], 'x');
  // From UTF-8 to a single-byte page through the same buffer: shorter, all kept.
  std::string utf8 = "\xD0\x9F\xD1\x80";
  EXPECT_EQ(TranslateText(65001, 1251, utf8.data(), utf8.data(), utf8.size(), utf8.size()), 2u);
  EXPECT_EQ(utf8.substr(0, 2), "\xCF\xF0");
}

TEST(TranslateText, OemAndAnsiAreTheSystemsCodePages) {
  platform::SetSystemCodePages(1251, 866);
  const int oem = platform::GetOEMCP();
  const int ansi = platform::GetACP();
  EXPECT_EQ(TranslateText(oem, ansi, std::string("\x8F\xE0")), "\xCF\xF0");
  EXPECT_EQ(TranslateText(ansi, oem, std::string("\xCF\xF0")), "\x8F\xE0");
  platform::SetSystemCodePages(0, 0);
}

TEST(Globals, DefaultsFollowTheSystem) {
  platform::SetSystemCodePages(1251, 866);
  platform::SetUserDefaultLCID(0x0419);
  ResetDbfGlobals();
  TDbfGlobals& globals = DbfGlobals();
  EXPECT_EQ(&globals, &DbfGlobals());
  EXPECT_EQ(globals.DefaultReadCodePage, 1251);
  EXPECT_EQ(globals.DefaultNewLanguageId, 0xC9);
  EXPECT_TRUE(globals.CurrencyAsDecimal);
  EXPECT_TRUE(globals.CodePageInstalled(866));
  EXPECT_TRUE(globals.CodePageInstalled(65001));
  EXPECT_FALSE(globals.CodePageInstalled(868));
  EXPECT_LE(globals.MachineName.size(), 16u);
  EXPECT_EQ(globals.MachineNameLength, globals.MachineName.size());
  EXPECT_EQ(globals.MachineName.find('.'), std::string::npos);
  globals.SetDefaultNewCodePage(866);
  EXPECT_EQ(globals.DefaultNewLanguageId, 0x26);
  globals.SetDefaultNewCodePage(1252);  // no Russian row with 1252: the Russian DOS id
  EXPECT_EQ(globals.DefaultNewLanguageId, 0x26);
  platform::SetUserDefaultLCID(0x0409);
  globals.SetDefaultNewCodePage(1252);
  EXPECT_EQ(globals.DefaultNewLanguageId, 0x37);
  platform::SetSystemCodePages(0, 0);
  platform::SetUserDefaultLCID(0);
  ResetDbfGlobals();
}

}  // namespace
}  // namespace dbf
