// Values right through TDbf: numbers, dates and nulls as the bytes hold them, text of tables
// without a language driver, field names, memo text, definitions a level cannot store, relative
// names and the errors an embedding program meets.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "dbf_test_support.h"
#include "platform/db/db.h"
#include "platform/os/streams.h"
#include "tablefile/dbf_errors.h"
#include "tablefile/dbf_file.h"
#include "tablefile/memo_file.h"

namespace {

using dbf::TDbf;
using testing_support::BuildDbf3;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

void OpenReadOnly(TDbf& dbf, const std::string& file) {
  dbftest::Aim(dbf, file);
  dbf.SetReadOnly(true);
  dbf.Open();
}

// A Visual FoxPro table: NAME C(4) and QTY N(4) nullable, BORN D, then _NullFlags (bit 0:
// NAME, bit 1: QTY).
TEST(DbfValues, NumbersDatesAndNullFlagsReadAsTheBytesHoldThem) {
  TempDir dir;
  const std::string file = dir.File("v.dbf");
  WriteFileBytes(
      file,
      BuildDbf3(0x30, 0x03,
                {{"NAME", 'C', 4, 0, 0x02},
                 {"QTY", 'N', 4, 0, 0x02},
                 {"BORN", 'D', 8},
                 {"_NULLFLAGS", '0', 1, 0, 0x05}},
                {std::string(" abcd12.520230230") + '\0', std::string(" a   ****00000000") + '\x03',
                 std::string(" efgh 1.020240229") + '\0', std::string(" ijkl12abab cd ef") + '\0'},
                -1, 263));
  TDbf dbf;
  OpenReadOnly(dbf, file);
  EXPECT_EQ(dbf.Fields().Count(), 3);  // _NullFlags is bookkeeping, not a field
  EXPECT_EQ(dbf.FindField("_NULLFLAGS"), nullptr);
  struct Row {
    const char* name;  // nullptr: null
    bool hasQty;
    int qty;
    const char* qtyText;  // the exact value
    bool hasBorn;
  } rows[] = {
      // 12.5 in N(4,0): the nearest integer, or the exact value; 30 February: no date
      {"abcd", true, 13, "12.5", false},
      {nullptr, false, 0, "", false},  // both null by their flags, whatever the bytes hold
      {"efgh", true, 1, "1", true},
      {"ijkl", false, 0, "", false},  // text that holds no number or date is no value, not 0
  };
  int n = 0;
  for (dbf.First(); !dbf.Eof(); dbf.Next(), ++n) {
    SCOPED_TRACE(n);
    ASSERT_LT(n, 4);
    const Row& row = rows[n];
    platform::TField& name = dbf.FieldByName("NAME");
    EXPECT_EQ(name.IsNull(), row.name == nullptr);
    if (row.name) {
      EXPECT_EQ(name.AsString(), row.name);
    }
    platform::TField& qty = dbf.FieldByName("QTY");
    EXPECT_EQ(qty.IsNull(), !row.hasQty);
    if (row.hasQty) {
      EXPECT_EQ(qty.AsInteger(), row.qty);
      EXPECT_EQ(qty.AsFloat(), std::stod(row.qtyText));
    }
    EXPECT_EQ(qty.AsString(), row.qtyText);
    EXPECT_EQ(dbf.FieldByName("BORN").IsNull(), !row.hasBorn);
  }
  EXPECT_EQ(n, 4);
  dbf.First();
  dbf.Next();
  dbf.Next();
  EXPECT_EQ(dbf.FieldByName("BORN").AsDateTime(), platform::EncodeDate(2024, 2, 29));
}

// A fraction in a whole-number field reads as its nearest integer, not 0; integers of 19 digits
// and more are floats.
TEST(DbfValues, FractionsInWholeNumberFieldsAreNeverZero) {
  TempDir dir;
  const std::string file = dir.File("n.dbf");
  WriteFileBytes(file, BuildDbf3(0x03, 0, {{"N9", 'N', 9}, {"BIG", 'N', 20}},
                                 {"   123.45612345678901234567890"}));
  TDbf dbf;
  OpenReadOnly(dbf, file);
  EXPECT_EQ(dbf.FieldByName("N9").AsInteger(), 123);
  EXPECT_EQ(dbf.FieldByName("N9").AsString(), "123.456");
  EXPECT_DOUBLE_EQ(dbf.FieldByName("N9").AsFloat(), 123.456);
  EXPECT_EQ(dbf.FieldByName("BIG").DataType(), platform::ftFloat);  // may pass 64 bits
  EXPECT_DOUBLE_EQ(dbf.FieldByName("BIG").AsFloat(), 12345678901234567890.0);
}

// Language id 0: text in the system's code page (UTF-8 here) unless a .cpg file beside the
// table or the dataset's DefaultReadCodePage names another; never invalid UTF-8, never a lost
// byte.
TEST(DbfValues, TablesWithoutALanguageDriver) {
  dbftest::CodePagePin pin(platform::kCodePageUtf8, 437);
  TempDir dir;
  const std::string bytes = BuildDbf3(0x03, 0, {{"NAME", 'C', 6}},
                                      {" \xD1"
                                       "and\xFA "});
  const std::string file = dir.File("latin1.dbf");
  WriteFileBytes(file, bytes);
  {
    TDbf dbf;
    OpenReadOnly(dbf, file);
    EXPECT_EQ(dbf.FieldByName("NAME").AsString(),
              "\xEF\xBF\xBD"
              "and\xEF\xBF\xBD");
  }
  {
    TDbf dbf;
    dbf.SetDefaultReadCodePage(1252);
    OpenReadOnly(dbf, file);
    EXPECT_EQ(dbf.FieldByName("NAME").AsString(), "Ñandú");
  }
  WriteFileBytes(dir.File("latin1.cpg"), "1252\r\n");
  TDbf dbf;
  OpenReadOnly(dbf, file);
  EXPECT_EQ(dbf.DbfFile()->ActiveCodePage(), 1252);
  EXPECT_EQ(dbf.FieldByName("NAME").AsString(), "Ñandú");
}

// A text value read through a field ends where the table file's own decoder ends it: trailing
// spaces and NULs dropped, the text cut at its first NUL, empty but not null when a NUL comes
// first. Values of every length in fields of both sides of eight bytes, with the end of the
// text and the NUL at every position.
TEST(DbfValues, TextValuesEndWhereTheTableFileDecodesThem) {
  dbftest::CodePagePin pin(1252, 850);
  TempDir dir;
  for (const int width : {1, 7, 8, 9, 15, 16, 17, 30}) {
    std::vector<std::string> records;
    for (int k = 0; k <= width; ++k) {
      const std::string text(size_t(k), 'x');
      const std::string rest(size_t(width - k), 'y');
      records.push_back(dbftest::Record(false, {text}, {width}));  // padded with spaces
      records.push_back(" " + text + std::string(size_t(width - k), '\0'));
      if (k < width) {
        records.push_back(" " + text + '\0' + rest.substr(1));
        records.push_back(" " + text + ' ' + rest.substr(1));  // an inner blank stays
        records.push_back(" " + std::string(size_t(width - k), ' ') + text);
      }
    }
    const std::string file = dir.File("w" + std::to_string(width) + ".dbf");
    WriteFileBytes(file, BuildDbf3(0x03, 0x57, {{"TEXT", 'C', uint8_t(width)}}, records));

    dbf::TDbfFile table;
    table.SetFileName(file);
    table.SetMode(dbf::pmReadOnly);
    table.OpenTable();
    std::vector<uint8_t> image(size_t(table.RecordSize()));
    TDbf dbf;
    OpenReadOnly(dbf, file);
    platform::TField& field = dbf.FieldByName("TEXT");
    int32_t recNo = 0;
    for (dbf.First(); !dbf.Eof(); dbf.Next()) {
      ++recNo;
      table.ReadRecord(recNo, image.data());
      char decoded[32] = {};
      const bool hasValue = table.GetFieldValue(0, platform::ftString, image.data(), decoded);
      EXPECT_EQ(field.AsString(), std::string(decoded)) << width << " #" << recNo;
      EXPECT_EQ(field.IsNull(), !hasValue) << width << " #" << recNo;
    }
    EXPECT_EQ(size_t(recNo), records.size());
  }
}

TEST(DbfValues, FieldNamesArePresentedInTheSystemsCodePage) {
  dbftest::CodePagePin pin(platform::kCodePageUtf8, 437);
  TempDir dir;
  const std::string file = dir.File("gbk.dbf");
  // 名称 in GBK (code page 936, language id 0x4D).
  WriteFileBytes(file, BuildDbf3(0x03, 0x4D, {{"\xC3\xFB\xB3\xC6", 'C', 2}}, {" ab"}));
  TDbf dbf;
  OpenReadOnly(dbf, file);
  ASSERT_NE(dbf.FindField("名称"), nullptr);
  EXPECT_EQ(dbf.FieldByName("名称").AsString(), "ab");
}

TEST(DbfValues, MemoTextAndBlobBytesThroughTheBlobStream) {
  dbftest::CodePagePin pin(platform::kCodePageUtf8, 437);
  // Per record, the memo text in Windows-1251 and the blob's bytes as stored; the text as read.
  std::string longText, longRead, longBytes;
  for (int i = 0; i < 200; ++i) {
    longText += "\xCF\xF0\xE8\xE2\xE5\xF2 ";
    longRead += "Привет ";
    longBytes += std::string("\x00\x01\xFF", 3) + char(i);
  }
  const std::string stored[2][2] = {{longText, longBytes},
                                    {"\xC4\xE0", std::string("\x00\x02", 2)}};
  const std::string read[2] = {longRead, "Да"};
  TempDir dir;
  const std::string file = dir.File("m.dbf");
  {
    TDbf dbf;
    dbftest::Aim(dbf, file);
    dbf.SetTableLevel(4);
    dbf.SetFileLanguageId(0xC9);  // Windows-1251
    dbf.FieldDefs().Add("NOTE", platform::ftMemo);
    dbf.FieldDefs().Add("DATA", platform::ftBlob);
    dbf.CreateTable();
  }
  {
    dbf::TDbfFile table;
    table.SetFileName(file);
    table.SetMode(dbf::pmExclusiveExisting);
    table.OpenTable();
    std::vector<uint8_t> record(size_t(table.RecordSize()));
    for (int n = 1; n <= 2; ++n) {
      table.InitNewRecord(record.data());
      for (int i = 0; i < 2; ++i) {
        const std::string bytes = stored[n - 1][i];
        platform::TMemoryStream source;
        source.WriteBuffer(bytes.data(), int64_t(bytes.size()));
        int32_t block = 0;
        table.MemoFile()->WriteMemo(block, source);
        table.SetFieldValue(i, platform::ftInteger, &block, record.data());
      }
      table.WriteRecord(n, record.data());
    }
    table.StoreHeader();
  }
  // A long memo, then a short one, then the long one again: nothing of one shows in another.
  TDbf dbf;
  OpenReadOnly(dbf, file);
  for (const int n : {1, 2, 1}) {
    SCOPED_TRACE("record " + std::to_string(n));
    dbf.SetRecNo(n);
    EXPECT_EQ(dbf.FieldByName("NOTE").AsString(), read[n - 1]);
    EXPECT_EQ(dbf.FieldByName("DATA").AsString(), stored[n - 1][1]);
  }
}

TEST(DbfValues, CreateTableRefusesWhatTheLevelCannotStore) {
  TempDir dir;
  struct Case {
    int level;
    platform::TFieldType type;
    int size;
    int precision;
  } refused[] = {{4, platform::ftString, 300, 0},
                 {4, platform::ftFloat, 30, 5},
                 {4, platform::ftFloat, 10, 9}};
  for (const Case& c : refused) {
    TDbf dbf;
    dbftest::Aim(dbf, dir.File("r.dbf"));
    dbf.SetTableLevel(c.level);
    platform::TFieldDef& def = dbf.FieldDefs().Add("WIDE", c.type, c.size);
    def.SetPrecision(c.precision);
    try {
      dbf.CreateTable();
      ADD_FAILURE() << c.size << "," << c.precision << " was created";
    } catch (const dbf::EDbfError& e) {
      EXPECT_NE(std::string(e.what()).find("\"WIDE\""), std::string::npos) << e.what();
    }
    EXPECT_FALSE(std::filesystem::exists(dir.File("r.dbf")));
  }
  // A FoxPro blob is a memo-backed W field (Visual FoxPro 9), read back as a blob.
  TDbf fox;
  dbftest::Aim(fox, dir.File("fox.dbf"));
  fox.SetTableLevel(25);
  fox.FieldDefs().Add("PIC", platform::ftBlob);
  fox.CreateTable();
  fox.Open();
  EXPECT_EQ(fox.DbfFile()->FieldDefs()[0]->NativeFieldType(), 'W');
  EXPECT_EQ(fox.DbfFile()->HeaderBuffer()[0], 0x32);
  EXPECT_EQ(fox.FieldByName("PIC").DataType(), platform::ftBlob);
  // Its bytes, a NUL and bytes no code page maps among them, come back as they went in.
  const std::string picture("\x89PNG\x00\xFF\x1A\r\n", 9);
  fox.Append();
  fox.FieldByName("PIC").SetAsString(picture);
  fox.Post();
  fox.Close();
  fox.Open();
  fox.Last();
  EXPECT_EQ(fox.FieldByName("PIC").AsString(), picture);
}

TEST(DbfValues, RelativeNamesResolveAgainstTheWorkingDirectory) {
  TempDir dir;
  WriteFileBytes(dir.File("people.dbf"), dbftest::NumberedTable(2));
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  TDbf dbf;
  dbf.SetTableName("people.dbf");
  dbf.SetReadOnly(true);
  EXPECT_NO_THROW(dbf.Open());
  const std::string opened = dbf.TableFileName();
  dbf.Close();
  std::filesystem::current_path(before);
  EXPECT_EQ(opened, (std::filesystem::canonical(dir.path()) / "people.dbf").string());
}

TEST(DbfValues, ErrorsNameTheFileAndWhatItIs) {
  TempDir dir;
  ASSERT_EQ(mkfifo(dir.File("fifo.dbf").c_str(), 0600), 0);
  std::filesystem::create_directory(dir.File("dir.dbf"));
  WriteFileBytes(dir.File("one.dbf"), "\x03");
  struct Case {
    const char* name;
    const char* message;  // part of the message
  } cases[] = {{"fifo.dbf", "it is a FIFO"},
               {"dir.dbf", "it is a directory"},
               {"one.dbf", "Invalid DBF file."},
               {"missing.dbf", "Open: file not found"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TDbf dbf;
    dbftest::Aim(dbf, dir.File(c.name));
    dbf.SetReadOnly(true);
    try {
      dbf.Open();
      ADD_FAILURE() << "opened";
    } catch (const dbf::EDbfError& e) {  // one base class for every engine error
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      EXPECT_EQ(e.FileName(), dir.File(c.name));
      EXPECT_FALSE(e.Reason().empty());
    }
  }
}

}  // namespace
