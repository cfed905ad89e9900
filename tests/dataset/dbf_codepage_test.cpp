// TDbf and code pages: how the table's code page relates to the system's (four modes), what
// OnLanguageWarning can choose, and text read and written through string fields: Cyrillic
// tables read on a UTF-8 system, multi-byte tables whose values are never cut inside a
// character, and a translation handler of the program's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "dbf_test_support.h"
#include "fixtures/corpus.h"
#include "platform/db/db.h"
#include "tablefile/dbf_file.h"

namespace {

using dbf::TDbf;
using testing_support::BuildDbf3;
using testing_support::CorpusFile;
using testing_support::CorpusRoot;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

// "Привет" in the two Russian code pages.
const std::string kPrivet866 = "\x8F\xE0\xA8\xA2\xA5\xE2";
const std::string kPrivet1251 = "\xCF\xF0\xE8\xE2\xE5\xF2";
const std::string kPrivetUtf8 = "Привет";

// A table with one C(width) field TEXT holding value, in the language of languageId.
std::string TextTable(uint8_t languageId, const std::string& value, int width = 10) {
  return BuildDbf3(0x03, languageId, {{"TEXT", 'C', uint8_t(width)}},
                   {dbftest::Record(false, {value}, {width})});
}

class DbfCodePageTest : public ::testing::Test {
 protected:
  TDbf& OpenText(uint8_t languageId, const std::string& value, int width = 10) {
    WriteFileBytes(dir_.File("t.dbf"), TextTable(languageId, value, width));
    dbf_.SetTableName(dir_.File("t.dbf"));
    dbf_.Open();
    return dbf_;
  }
  platform::TField& Text() { return dbf_.FieldByName("TEXT"); }

  TempDir dir_;
  TDbf dbf_;
};

struct ModeCase {
  uint8_t languageId;
  int tableCodePage;
  dbf::CodePageMode mode;
  bool canModify;
  std::string stored;    // the value's bytes in the table's code page
  std::string expected;  // what AsString shows on a Windows-1251 system
};

TEST_F(DbfCodePageTest, FourModesFromTheTablesCodePage) {
  dbftest::CodePagePin pin(1251, 866);
  // 1250 is made unavailable for this test: it stands for a code page the system cannot convert.
  auto& installed = dbf::DbfGlobals().InstalledCodePages;
  installed.erase(std::remove(installed.begin(), installed.end(), 1250), installed.end());
  const ModeCase cases[] = {
      {0xC9, 1251, dbf::cpmNoneNeeded, true, kPrivet1251, kPrivet1251},
      {0x65, 866, dbf::cpmOemAnsi, true, kPrivet866, kPrivet1251},
      {0x57, 1252, dbf::cpmInstalled, true, "caf\xE9", "caf?"},  // Windows-1251 has no é
      {0xC8, 1250, dbf::cpmUnavailable, false, "\x8A\xE8", "(not compared)"},
  };
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(c.tableCodePage);
    TempDir dir;
    WriteFileBytes(dir.File("t.dbf"), TextTable(c.languageId, c.stored));
    TDbf dbf;
    dbf.SetTableName(dir.File("t.dbf"));
    int warnings = 0;
    dbf.OnLanguageWarning = [&](TDbf&, dbf::TDbfLanguageAction& action) {
      EXPECT_EQ(action, dbf::laReadOnly);
      ++warnings;
    };
    dbf.Open();
    EXPECT_EQ(dbf.DbfFile()->ActiveCodePage(), c.tableCodePage);
    EXPECT_EQ(dbf.GetCodePageMode(), c.mode);
    EXPECT_EQ(dbf.CanModify(), c.canModify);
    EXPECT_EQ(warnings, c.mode == dbf::cpmUnavailable ? 1 : 0);
    if (c.mode != dbf::cpmUnavailable) {
      EXPECT_EQ(dbf.FieldByName("TEXT").AsString(), c.expected);
    }
  }
}

TEST_F(DbfCodePageTest, LanguageWarningChoosesTheCodePage) {
  dbftest::CodePagePin pin(1251, 866);
  struct Case {
    dbf::TDbfLanguageAction action;
    int codePage;
    dbf::CodePageMode mode;
    bool canModify;
  };
  const Case cases[] = {
      {dbf::laReadOnly, 1250, dbf::cpmUnavailable, false},
      {dbf::laUseOemCodePage, 866, dbf::cpmOemAnsi, true},
      {dbf::laUseAnsiCodePage, 1251, dbf::cpmNoneNeeded, true},
      {dbf::laUseDefaultCodePage, 1252, dbf::cpmInstalled, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.action));
    auto& globals = dbf::DbfGlobals();
    globals.InstalledCodePages.erase(
        std::remove(globals.InstalledCodePages.begin(), globals.InstalledCodePages.end(), 1250),
        globals.InstalledCodePages.end());
    globals.DefaultReadCodePage = 1252;
    TempDir dir;
    WriteFileBytes(dir.File("t.dbf"), TextTable(0xC8, kPrivet866));
    TDbf dbf;
    dbf.SetTableName(dir.File("t.dbf"));
    dbf.OnLanguageWarning = [&](TDbf&, dbf::TDbfLanguageAction& action) { action = c.action; };
    dbf.Open();
    EXPECT_EQ(dbf.DbfFile()->ActiveCodePage(), c.codePage);
    EXPECT_EQ(dbf.GetCodePageMode(), c.mode);
    EXPECT_EQ(dbf.CanModify(), c.canModify);
    if (c.action == dbf::laUseOemCodePage) {
      EXPECT_EQ(dbf.FieldByName("TEXT").AsString(), kPrivet1251);
    }
  }
  // Without a handler the table opens read-only.
  auto& globals = dbf::DbfGlobals();
  globals.InstalledCodePages.erase(
      std::remove(globals.InstalledCodePages.begin(), globals.InstalledCodePages.end(), 1250),
      globals.InstalledCodePages.end());
  OpenText(0xC8, "x");
  EXPECT_EQ(dbf_.GetCodePageMode(), dbf::cpmUnavailable);
  EXPECT_FALSE(dbf_.CanModify());
  EXPECT_THROW(dbf_.Insert(), platform::EDatabaseError);
}

// ---------------------------------------------------------------------------------------------
// Cyrillic on a UTF-8 system

TEST_F(DbfCodePageTest, CyrillicTablesReadAsUtf8) {
  dbftest::CodePagePin pin(platform::kCodePageUtf8, 866);
  OpenText(0x65, kPrivet866);
  EXPECT_EQ(dbf_.GetCodePageMode(), dbf::cpmOemAnsi);
  EXPECT_EQ(Text().AsString(), kPrivetUtf8);
  dbf_.Close();
  dbf_.FieldDefs().Clear();
  OpenText(0xC9, kPrivet1251);
  EXPECT_EQ(dbf_.GetCodePageMode(), dbf::cpmInstalled);
  EXPECT_EQ(Text().AsString(), kPrivetUtf8);
  dbf_.Close();
}

TEST(DbfCodePageCorpus, CyrillicTablesOfOtherProgramsReadAsUtf8) {
  DBF_REQUIRE_CORPUS();
  dbftest::CodePagePin pin(platform::kCodePageUtf8, 866);
  // A Visual FoxPro table in Windows-1251 written by another program.
  TDbf fox;
  fox.SetTableName(CorpusFile("codepage/rubydbf/cp1251.dbf"));
  fox.SetReadOnly(true);
  fox.Open();
  std::vector<std::string> names = dbftest::Names(fox);
  EXPECT_EQ(names, (std::vector<std::string>{"амбулаторно-поликлиническое", "больничное", "НИИ",
                                             "образовательное медицинское учреждение"}));
  // A dBase table in UTF-8 whose header names no code page: read as the system's.
  TDbf utf8;
  utf8.SetTableName(CorpusFile("codepage/rubydbf/dbase_03_cyrillic.dbf"));
  utf8.SetReadOnly(true);
  utf8.Open();
  EXPECT_EQ(utf8.GetCodePageMode(), dbf::cpmNoneNeeded);
  ASSERT_NE(utf8.FindField("ШАР"), nullptr);
  EXPECT_EQ(dbftest::Names(utf8, "ШАР"), (std::vector<std::string>{"Номер", "Культ"}));
}

TEST_F(DbfCodePageTest, FullCyrillicFieldIsNotCutWhenItGrowsInUtf8) {
  dbftest::CodePagePin pin(platform::kCodePageUtf8, 866);
  const std::string ten1251 = "\xC0\xE1\xE2\xE3\xE4\xE5\xB8\xE6\xE7\xE8";  // Абвгдеёжзи
  OpenText(0xC9, ten1251);
  EXPECT_EQ(Text().Size(), 10);
  EXPECT_EQ(Text().AsString(), "Абвгдеёжзи");
  // Written: ten letters fit, an eleventh does not; what is kept reads back whole.
  dbf_.Insert();
  Text().SetAsString("Абвгдеёжзи");
  EXPECT_EQ(Text().AsString(), "Абвгдеёжзи");
  Text().SetAsString("Абвгдеёжзий");
  EXPECT_EQ(Text().AsString(), "Абвгдеёжзи");
  Text().SetAsString("Дом");
  EXPECT_EQ(Text().AsString(), "Дом");
  dbf_.Cancel();
}

// ---------------------------------------------------------------------------------------------
// Multi-byte table code pages: whole characters only

TEST_F(DbfCodePageTest, Utf8TableValuesEndOnCharacterBoundaries) {
  dbftest::CodePagePin pin(platform::kCodePageUtf8, 437);
  // Language byte 0: the table is read in the system's code page, UTF-8. The stored value was
  // cut by its writer inside the last character: that byte shows as U+FFFD, as dump shows it.
  OpenText(0x00, "ab\xD0\xB1\xD0", 5);
  EXPECT_EQ(dbf_.GetCodePageMode(), dbf::cpmNoneNeeded);
  EXPECT_EQ(Text().AsString(), "abб\xEF\xBF\xBD");
  dbf_.Insert();
  struct Case {
    std::string written, kept;
  };
  const Case cases[] = {
      {"abбвг", "abб"},  // в would straddle byte 5
      {"aбвг", "aбв"},   // exactly five bytes
      {"€€", "€"},       // three-byte characters
      {"a😀b", "a😀"},     // a four-byte character fills the field after 'a'
      {"ab😀", "ab"},    {"абв", "аб"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    Text().SetAsString(c.written);
    EXPECT_EQ(Text().AsString(), c.kept);
  }
  dbf_.Cancel();
}

TEST_F(DbfCodePageTest, DoubleByteTableValuesEndOnCharacterBoundaries) {
  dbftest::CodePagePin pin(platform::kCodePageUtf8, 437);
  // 中文 and the lead byte of 字 in GBK (code page 936): five bytes, the last half a character.
  OpenText(0x4D, "\xD6\xD0\xCE\xC4\xD7", 5);
  EXPECT_EQ(dbf_.DbfFile()->ActiveCodePage(), 936);
  EXPECT_EQ(Text().AsString(), "中文");
  dbf_.Insert();
  Text().SetAsString("中文字");
  EXPECT_EQ(Text().AsString(), "中文");
  Text().SetAsString("a中文字");
  EXPECT_EQ(Text().AsString(), "a中文");
  dbf_.Cancel();
}

TEST(DbfCodePageCorpus, DoubleByteTableOfAnotherProgram) {
  DBF_REQUIRE_CORPUS();
  dbftest::CodePagePin pin(platform::kCodePageUtf8, 437);
  TDbf other;
  other.SetTableName(CorpusFile("codepage/dbasers/cp936.dbf"));
  other.SetReadOnly(true);
  other.Open();
  EXPECT_EQ(other.FieldByName("TEST").AsString(), "测试中文");
}

// ---------------------------------------------------------------------------------------------
// Translation

TEST_F(DbfCodePageTest, TranslateConvertsBetweenTableAndSystem) {
  dbftest::CodePagePin pin(1251, 866);
  OpenText(0x65, kPrivet866);
  char out[64];
  EXPECT_EQ(dbf_.Translate(kPrivet866.c_str(), out, false), 6);
  EXPECT_EQ(std::string(out), kPrivet1251);
  EXPECT_EQ(dbf_.Translate(kPrivet1251.c_str(), out, true), 6);
  EXPECT_EQ(std::string(out), kPrivet866);
  EXPECT_EQ(dbf_.Translate(nullptr, out, true), 0);
  EXPECT_EQ(dbf_.Translate("x", nullptr, true), 0);
}

TEST_F(DbfCodePageTest, TranslateHandlerReplacesTheBuiltInConversion) {
  OpenText(0x00, "abc");
  std::vector<bool> directions;
  dbf_.OnTranslate = [&](TDbf&, const char* src, char* dest, bool toOem) -> int {
    directions.push_back(toOem);
    std::string text = std::string("<") + src + ">";
    std::copy(text.begin(), text.end(), dest);
    dest[text.size()] = '\0';
    return -1;  // "use the length of what I wrote"
  };
  char out[32];
  EXPECT_EQ(dbf_.Translate("hey", out, true), 5);
  EXPECT_EQ(std::string(out), "<hey>");
  EXPECT_EQ(Text().AsString(), "<abc>");
  EXPECT_EQ(directions, (std::vector<bool>{true, false}));
}

// A TDbf whose Translate is a derived class's: its string fields go the two steps (GetData into
// the field's buffer, then Translate), the way the built-in one-step read must match.
class TwoStepDbf : public TDbf {};

// Every text value of every record as AsString gives it, one string per record.
std::vector<std::string> AllText(TDbf& dataset, const std::string& file) {
  std::vector<std::string> rows;
  dataset.SetTableName(file);
  dataset.SetReadOnly(true);
  try {
    dataset.Open();
  } catch (const std::exception& e) {
    return {std::string("refused: ") + e.what()};
  }
  for (dataset.First(); !dataset.Eof(); dataset.Next()) {
    std::string row;
    for (int i = 0; i < dataset.Fields().Count(); ++i) {
      const platform::TField& field = dataset.Fields()[i];
      if (field.DataType() == platform::ftString) row += field.AsString() + '|';
    }
    rows.push_back(row);
  }
  dataset.Close();
  return rows;
}

TEST_F(DbfCodePageTest, TextReadInOneStepEqualsGetDataThenTranslate) {
  struct Case {
    int ansi;
    uint8_t languageId;
    std::string stored;
    int width;
  };
  const Case cases[] = {
      {platform::kCodePageUtf8, 0xC9, kPrivet1251, 10},              // single-byte to UTF-8
      {platform::kCodePageUtf8, 0xC9, kPrivet1251 + "ab", 6},        // cut to the field's size
      {1251, 0x65, kPrivet866, 10},                                  // single-byte to single-byte
      {platform::kCodePageUtf8, 0x00, "abc\xFF\xFEz", 10},           // no driver: not UTF-8 bytes
      {platform::kCodePageUtf8, 0xC9, std::string("ab\0cd", 5), 8},  // ends at an inner NUL
      {platform::kCodePageUtf8, 0xC9, std::string("\0\0xy", 4), 8},  // empty, though not blank
      {1252, 0x57, "   ", 4},                                        // blank
      {1252, 0x57, "  lead", 8},                                     // leading blanks kept
  };
  for (const Case& c : cases) {
    dbftest::CodePagePin pin(c.ansi, 866);
    WriteFileBytes(dir_.File("t.dbf"), TextTable(c.languageId, c.stored, c.width));
    TDbf oneStep;
    TwoStepDbf twoSteps;
    const std::vector<std::string> expected = AllText(twoSteps, dir_.File("t.dbf"));
    EXPECT_EQ(AllText(oneStep, dir_.File("t.dbf")), expected) << int(c.languageId);
    ASSERT_EQ(expected.size(), 1u);
    EXPECT_NE(expected[0].rfind("refused", 0), 0u) << expected[0];
  }
}

TEST(DbfCodePageCorpus, TextReadInOneStepEqualsGetDataThenTranslate) {
  DBF_REQUIRE_CORPUS();
  for (const int ansi : {platform::kCodePageUtf8, 1251, 1252}) {
    dbftest::CodePagePin pin(ansi, 866);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(CorpusRoot())) {
      std::string extension = entry.path().extension().string();
      for (char& ch : extension) ch = char(std::tolower(static_cast<unsigned char>(ch)));
      if (extension != ".dbf") continue;
      TDbf oneStep;
      TwoStepDbf twoSteps;
      EXPECT_EQ(AllText(oneStep, entry.path().string()), AllText(twoSteps, entry.path().string()))
          << entry.path() << " read on code page " << ansi;
    }
  }
}

}  // namespace
