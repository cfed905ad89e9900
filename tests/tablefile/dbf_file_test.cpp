/*
 * Tests TDbfFile, which creates, opens, checks, reads and writes dBase and FoxPro table files.
 * Most tests do one of two things. Some build a table through CreateTable, which fills a
 * TDbfFieldDefs and then runs SetFileName, SetMode, the version and language setters, OpenTable,
 * CreateStructure and CloseTable in that order. Others write hand-made bytes with BuildDbf3 and
 * check what OpenTable accepts, refuses, repairs or flags. Sharing tests run lambdas in child
 * processes through RunInChildProcess, so that open modes and page locks meet across processes.
 * The Visual FoxPro test also has python3 with dbfread read the same file, and is skipped when
 * that module is absent.
 */
#include "tablefile/dbf_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "fixtures/child_process.h"
#include "fixtures/run_command.h"
#include "fixtures/table_builder.h"
#include "fixtures/temp_dir.h"
#include "platform/os/exceptions.h"
#include "platform/os/file_services.h"
#include "tablefile/byte_order.h"
#include "tablefile/dbf_errors.h"
#include "tablefile/memo_file.h"

namespace dbf {
namespace {

using namespace testing_support;

// One field to create: its name, native type letter, size, and the decimals passed to
// SetPrecision.
struct FieldSpec {
  std::string name;
  char letter;
  int size;
  int decimals;
};

// Builds a table file with the given fields and closes it again. The version is set on the
// definitions before any field is added, and on the table before OpenTable; CreateStructure runs
// between OpenTable and CloseTable. The default mode pmExclusiveNew opens an existing file as
// empty (see TableModes), so each call starts from zero bytes.
void CreateTable(const std::string& file, TableVersion version,
                 const std::vector<FieldSpec>& fields, uint8_t languageId,
                 PagedFileMode mode = pmExclusiveNew) {
  TDbfFieldDefs defs;
  defs.SetDbfVersion(version);
  for (const FieldSpec& f : fields) {
    TDbfFieldDef* def = defs.AddDefinition();
    def->SetFieldName(f.name);
    def->SetSize(f.size);
    def->SetPrecision(f.decimals);
    def->SetNativeFieldType(f.letter);
  }
  TDbfFile table;
  table.SetFileName(file);
  table.SetMode(mode);
  table.SetTableVersionOf(version);
  table.SetFileLanguageId(languageId);
  table.OpenTable();
  table.CreateStructure(defs, 512);
  table.CloseTable();
}

// Zeroes bytes 1 to 3, where the header keeps the date of the last change, so that a fixed hex
// string can be compared; the caller checks the date separately. The argument is a copy, so the
// caller's bytes keep the real date.
std::string WithoutDate(std::string bytes) {
  bytes.replace(1, 3, 3, '\0');
  return bytes;
}

// One byte-for-byte layout expectation: the fields and language byte handed to CreateTable, and
// the whole file expected back.
struct LayoutCase {
  const char* title;
  TableVersion version;
  std::vector<FieldSpec> fields;
  uint8_t languageId;
  std::string expectedHex;  // date bytes 1..3 given as 00
};

TEST(TableCreation, WritesHeaderDescriptorsTerminatorAndEndMarkByteForByte) {
  // Thirteen zero bytes written as 26 hex digits. They complete each 32-byte descriptor: 11 name
  // bytes, the type, a 4-byte offset, size, decimals and one more zero byte, then these 13, make
  // 32.
  const std::string zeros13(26, '0');
  // Header sizes follow from the field counts. dBase III and IV: 32 + 2 × 32 + 1 = 97 (0x61).
  // FoxPro adds 263 zero bytes after the terminator, giving 360 (0x168). dBase 7 uses 48-byte
  // descriptors: 68 + 2 × 48 + 1 = 165 (0xA5). Record sizes include the deletion byte: 1 + 10 + 6
  // = 17, 1 + 300 + 8 = 309 (0x135) and 1 + 10 + 4 = 15. The 300-byte FoxPro field (0x12C) stores
  // 0x2C in its size byte and 0x01 in its decimals byte.
  const LayoutCase cases[] = {
      {"dBase III, keeping the language driver given",
       tvDBase3,
       {{"name", 'C', 10, 0}, {"QTY", 'N', 6, 2}},
       0x57,
       "03 000000 00000000 6100 1100 00000000000000000000000000000000 00 57 0000"
       "4e414d45 00000000000000 43 00000000 0a 00 00" +
           zeros13 + "515459 0000000000000000 4e 00000000 06 02 00" + zeros13 + "0d 1a"},
      {"dBase IV",
       tvDBase4,
       {{"NAME", 'C', 10, 0}, {"QTY", 'N', 6, 2}},
       0x57,
       "03 000000 00000000 6100 1100 00000000000000000000000000000000 00 57 0000"
       "4e414d45 00000000000000 43 00000000 0a 00 00" +
           zeros13 + "515459 0000000000000000 4e 00000000 06 02 00" + zeros13 + "0d 1a"},
      {"FoxPro with a long text and a date-time",
       tvFoxPro,
       {{"NAME", 'C', 300, 0}, {"WHEN", 'T', 8, 0}},
       0x03,
       "30 000000 00000000 6801 3501 00000000000000000000000000000000 00 03 0000"
       "4e414d45 00000000000000 43 01000000 2c 01 00" +
           zeros13 + "5748454e 00000000000000 54 2d010000 08 00 00" + zeros13 + "0d" +
           std::string(263 * 2, '0') + "1a"},
      {"dBase 7",
       tvDBase7,
       {{"NAME", 'C', 10, 0}, {"N", 'I', 4, 0}},
       0x57,
       "04 000000 00000000 a500 0f00 00000000000000000000000000000000 00 00 0000"
       "444257494e5553300000000000000000 00000000000000000000000000000000 00000000"
       "4e414d45" +
           std::string(28 * 2, '0') +
           " 43 0a 00 00000000000000 00000000 0000"
           "4e 00000000000000000000000000000000000000000000000000000000000000 49 04 00"
           " 00000000000000 00000000 0000"
           "0d 1a"},
  };
  for (const LayoutCase& c : cases) {
    TempDir dir;
    const std::string file = dir.File("t.dbf");
    // The first case's lower-case name comes back upper-cased. In the dBase 7 case the language id
    // 0x57 is not written to byte 29, which stays 0, while the 32 bytes from offset 32 hold a
    // driver name.
    CreateTable(file, c.version, c.fields, c.languageId);
    const std::string bytes = ReadFileBytes(file);
    EXPECT_EQ(WithoutDate(bytes), HexBytes(c.expectedHex)) << c.title;
    // Only the year, stored as year − 1900 (so 2024 is 124), and the month are checked; the day in
    // byte 3 is not.
    const platform::TSystemTime today = platform::GetLocalTime();
    EXPECT_EQ(uint8_t(bytes[1]), today.Year - 1900) << c.title;
    EXPECT_EQ(uint8_t(bytes[2]), today.Month) << c.title;
  }
}

// The FoxPro version byte is picked from the field types. Plain characters give 0x02 and a 10-byte
// memo gives 0xF5. A 'T' field with a 4-byte memo, or a 'Y' field, gives 0x30, and a '+' field
// gives 0x31.
TEST(TableCreation, FoxProVersionByteFollowsTheFieldTypes) {
  struct Case {
    std::vector<FieldSpec> fields;
    uint8_t expected;
  } cases[] = {
      {{{"A", 'C', 5, 0}}, 0x02},
      {{{"A", 'C', 5, 0}, {"M", 'M', 10, 0}}, 0xF5},  // FoxPro 2: 10-digit memo numbers
      {{{"A", 'T', 8, 0}, {"M", 'M', 4, 0}}, 0x30},
      {{{"A", 'Y', 8, 4}}, 0x30},
      {{{"ID", '+', 4, 0}}, 0x31},
  };
  for (const Case& c : cases) {
    TempDir dir;
    CreateTable(dir.File("f.dbf"), tvFoxPro, c.fields, 0x03);
    EXPECT_EQ(uint8_t(ReadFileBytes(dir.File("f.dbf"))[0]), c.expected);
  }
}

// Each bad structure must throw EDbfError with the given text in its message and leave no file
// behind. The duplicate case has two 13-letter names differing only in their last letter, so they
// clash once cut to the 10 characters a dBase IV descriptor keeps. The FoxPro case needs 1 + 65535
// + 10 bytes per record.
TEST(TableCreation, RefusesStructuresTheFormatCannotHoldAndLeavesNoFile) {
  struct Case {
    TableVersion version;
    std::vector<FieldSpec> fields;
    std::string messagePart;
  } cases[] = {
      {tvDBase4, {}, "without fields"},
      {tvDBase4,
       {{"CUSTOMERNAME1", 'C', 5, 0}, {"CUSTOMERNAME2", 'C', 5, 0}},
       "Duplicate field name"},
      {tvDBase4, {{"A", 'C', 250, 0}, {"B", 'C', 250, 0}, {"C", 'C', 250, 0}}, ""},
      {tvFoxPro, {{"A", 'C', 65535, 0}, {"B", 'C', 10, 0}}, "Record size"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string file = dir.File("bad.dbf");
    // An empty message part marks the control case: 1 + 3 × 250 = 751 bytes, which must create the
    // file.
    if (c.messagePart.empty()) {
      // 751 bytes is a legal record: the control case.
      CreateTable(file, c.version, c.fields, 0x57);
      EXPECT_TRUE(platform::FileExists(file));
      continue;
    }
    try {
      CreateTable(file, c.version, c.fields, 0x57);
      // Reached only if CreateTable returned without throwing.
      ADD_FAILURE() << "created " << c.messagePart;
    } catch (const EDbfError& e) {
      EXPECT_NE(std::string(e.what()).find(c.messagePart), std::string::npos) << e.what();
    }
    // Checked after both outcomes, so a refused create that still left a file behind also fails.
    EXPECT_FALSE(platform::FileExists(file)) << c.messagePart;
  }
}

// A FoxPro table read back. The name comes back upper-cased, and size 300 is rebuilt from the size
// and decimals bytes. Offsets are 1, 1 + 300 = 301 and 301 + 8 = 309, and the record size is 309 +
// 10 = 319. Language id 0x03 maps to code page 1252.
TEST(TableOpening, ReadsDescriptorsOfEveryVersionBack) {
  TempDir dir;
  const std::string file = dir.File("t.dbf");
  CreateTable(file, tvFoxPro, {{"name", 'C', 300, 0}, {"Born", 'D', 8, 0}, {"PRICE", 'N', 10, 2}},
              0x03);
  TDbfFile table;
  table.SetFileName(file);
  table.SetMode(pmExclusiveExisting);
  table.OpenTable();
  ASSERT_EQ(table.FieldDefs().Count(), 3);
  EXPECT_EQ(table.TableVersionOf(), tvFoxPro);
  const TDbfFieldDef& name = *table.FieldDefs()[0];
  EXPECT_EQ(name.FieldName(), "NAME");
  EXPECT_EQ(name.Size(), 300);
  EXPECT_EQ(name.Precision(), 0);
  EXPECT_EQ(name.FieldType(), platform::ftString);
  EXPECT_EQ(table.FieldDefs()[1]->Offset(), 301);
  EXPECT_EQ(table.FieldDefs()[2]->FieldType(), platform::ftFloat);
  EXPECT_EQ(table.FieldDefs()[2]->Offset(), 309);
  EXPECT_EQ(table.RecordSize(), 319);
  EXPECT_EQ(table.FileCodePage(), 1252);
}

// Each case writes a one-field dBase III-style file with the given version and language bytes and
// opens it read-only. The version byte alone does not decide the reported version: 0x03 and 0xFB
// become dBase IV once a language byte is set. Bytes 0x00, 0x01, 0x06 and 0x07 must be refused.
TEST(TableOpening, VersionByteTable) {
  struct Case {
    uint8_t versionByte;
    uint8_t languageId;
    int expected;  // -1: "Invalid DBF file."
  } cases[] = {
      // With memos the byte decides (0x83 dBase III, 0x8B and 0xCB dBase IV); without, a
      // language byte makes a 0x03 table dBase IV.
      {0x03, 0x00, tvDBase3}, {0x03, 0x57, tvDBase4}, {0x83, 0x00, tvDBase3},
      {0x83, 0x57, tvDBase3}, {0x8B, 0x57, tvDBase4}, {0x8B, 0x00, tvDBase4},
      {0xCB, 0x00, tvDBase4}, {0xFB, 0x00, tvDBase3}, {0xFB, 0x26, tvDBase4},
      {0xF5, 0x03, tvFoxPro}, {0x30, 0x03, tvFoxPro}, {0x31, 0x03, tvFoxPro},
      {0x02, 0x00, tvFoxPro}, {0x43, 0x00, tvDBase3}, {0x00, 0x00, -1},
      {0x01, 0x00, -1},       {0x06, 0x00, -1},       {0x07, 0x00, -1},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string file = dir.File("v.dbf");
    WriteFileBytes(file, BuildDbf3(c.versionByte, c.languageId, {{"A", 'C', 3}}, {" abc"}));
    TDbfFile table;
    table.SetFileName(file);
    table.SetMode(pmReadOnly);
    if (c.expected < 0) {
      try {
        table.OpenTable();
        ADD_FAILURE() << "opened version byte " << int(c.versionByte);
      } catch (const EDbfError& e) {
        EXPECT_STREQ(e.what(), "Invalid DBF file.");
      }
      continue;
    }
    table.OpenTable();
    EXPECT_EQ(table.TableVersionOf(), c.expected) << "version byte " << int(c.versionByte);
  }
}

// Opening reports the 2 records the file holds, not the stored 7. Of the header bytes, it writes
// back only the version byte, changed from 0x83 to 0x03 because the table has no memo field.
TEST(TableOpening, OpenStoresOnlyTheMemoBitThatMustChange) {
  TempDir dir;
  const std::string file = dir.File("t.dbf");
  // Stored count 7 for 2 records, memo bit set without memo fields, no end mark.
  std::string bytes = BuildDbf3(0x83, 0, {{"A", 'C', 2}}, {" ab", "*cd"}, 7);
  // BuildDbf3 ends the file with the end mark; dropping the last byte removes it.
  bytes.pop_back();
  WriteFileBytes(file, bytes);
  {
    // The table closes when it leaves scope at the brace, before the file is read back.
    TDbfFile table;
    table.SetFileName(file);
    table.SetMode(pmExclusiveExisting);
    table.OpenTable();
    EXPECT_EQ(table.RecordCount(), 2);
  }
  // The count, the date and the missing end mark change when records do, not on open.
  std::string expected = bytes;
  // The expected file is the input with only byte 0 changed.
  expected[0] = 0x03;
  EXPECT_EQ(ReadFileBytes(file), expected);
}

// A dBase IV table (0x03 with a language byte) whose memo fields have no memo mark yet gets
// dBase IV's (0x8B), so it stays a table of dBase IV memos.
TEST(TableOpening, ADBaseIVTableWithMemosGetsTheDBaseIVMemoMark) {
  TempDir dir;
  const std::string file = dir.File("t.dbf");
  // One 10-byte memo field and one blank record, language byte 0x57, no memo bit in the version
  // byte.
  WriteFileBytes(file, BuildDbf3(0x03, 0x57, {{"NOTES", 'M', 10}}, {"           "}));
  {
    TDbfFile table;
    table.SetFileName(file);
    table.SetMode(pmExclusiveExisting);
    table.OpenTable();
    EXPECT_EQ(table.TableVersionOf(), tvDBase4);
  }
  // After close the stored byte is 0x8B. A read-only reopen reports dBase IV from it, as 0x8B does
  // in VersionByteTable with or without a language byte.
  EXPECT_EQ(uint8_t(ReadFileBytes(file)[0]), 0x8B);
  TDbfFile reopened;
  reopened.SetFileName(file);
  reopened.SetMode(pmReadOnly);
  reopened.OpenTable();
  EXPECT_EQ(reopened.TableVersionOf(), tvDBase4);
}

// Stored count 5 for one record: a read-only open reports the 1 record the file holds, and closing
// leaves every byte as it was.
TEST(TableOpening, ReadOnlyOpenOfAnUnderCountedTableWritesNothing) {
  TempDir dir;
  const std::string file = dir.File("t.dbf");
  const std::string bytes = BuildDbf3(0x03, 0x57, {{"A", 'C', 2}}, {" ab"}, 5);
  WriteFileBytes(file, bytes);
  TDbfFile table;
  table.SetFileName(file);
  table.SetMode(pmReadOnly);
  table.OpenTable();
  EXPECT_EQ(table.RecordCount(), 1);
  table.CloseTable();
  EXPECT_EQ(ReadFileBytes(file), bytes);
}

// Each case writes a bad file and opens it read-only. A refusal must throw EDbfError with exactly
// the given message and the file name. A null error means the open must succeed, with MustClose
// telling whether the table was flagged for closing.
TEST(TableOpening, MalformedFilesAreRefusedOrMarkedForClosing) {
  using F = RawField;
  struct Case {
    const char* title;
    std::string bytes;
    const char* error;  // nullptr: opens; "" with mustClose
    bool mustClose = false;
  };
  std::string zeroHeaderSize = BuildDbf3(0x03, 0, {{"A", 'C', 2}}, {" ab"});
  // Bytes 8 and 9 hold the header size, little-endian; zeroing both makes it 0.
  zeroHeaderSize[8] = zeroHeaderSize[9] = 0;
  std::string zeroRecordSize = BuildDbf3(0x03, 0, {{"A", 'C', 2}}, {" ab"});
  // Bytes 10 and 11 hold the record size; zeroing both makes it 0.
  zeroRecordSize[10] = zeroRecordSize[11] = 0;
  // The real record size is 1 + 2 + 4 + 1 = 8, so the fields sit at offsets 1, 3 and 7; the size
  // of 4 set below puts B's start at 3 inside it and C's at 7 beyond it.
  std::string recordTooShort =
      BuildDbf3(0x03, 0, {{"A", 'C', 2}, {"B", 'C', 4}, {"C", 'C', 1}}, {" ab1234x"});
  recordTooShort[10] = 4;  // B starts inside the record, C past it
  std::string headerTooSmall = BuildDbf3(0x03, 0, {{"A", 'C', 2}}, {" ab"});
  // 40 bytes leave only 8 after the 32-byte header, less than one 32-byte descriptor, so the field
  // count found is 0 and the message reports it.
  headerTooSmall[8] = 40;
  // 0xC1 is 193 = 32 + 5 × 32 + 1 bytes of header.
  std::string cutDescriptors = BuildDbf3(0x03, 0, {{"A", 'C', 2}}, {});
  cutDescriptors[8] = char(0xC1);  // header claims 5 descriptors, the file ends after one
  cutDescriptors.resize(60);
  // Header size 64 of a two-field table: one descriptor, and the second would be records.
  std::string cutByHeaderSize =
      BuildDbf3(0x03, 0, {{"A", 'C', 2}, {"B", 'C', 3}}, {" ab123", " cd456"});
  cutByHeaderSize[8] = 64;
  cutByHeaderSize[9] = 0;
  std::string noTerminator = BuildDbf3(0x03, 0, {{"A", 'C', 2}}, {" ab"});
  // With one field the terminator sits at 32 + 32 = 64.
  noTerminator[64] = ' ';  // the terminator byte is now something else; the count ends the loop
  // The header-size-0 and record-size-0 files open but are flagged by MustClose; the Visual FoxPro
  // 'V' field, the odd terminator and the lower-case type letter all open normally.
  const Case cases[] = {
      {"shorter than a header", std::string(20, '\x03'), "Invalid DBF file."},
      {"header size 0", zeroHeaderSize, nullptr, true},
      {"record size 0", zeroRecordSize, nullptr, true},
      {"a field starting beyond the record", recordTooShort, "Invalid DBF file."},
      {"header too small for a descriptor", headerTooSmall,
       "Invalid field count: 0 (must be between 1 and 4095)."},
      {"descriptor area cut by the end of the file", cutDescriptors, "Invalid DBF file."},
      {"empty field name", BuildDbf3(0x03, 0, {{"", 'C', 2}}, {" ab"}), "Invalid DBF file."},
      {"unknown type letter", BuildDbf3(0x32, 3, {{"NAME", 'X', 2}}, {" ab"}),
       "Unsupported field type 'X' in field NAME"},
      {"header size cutting through the descriptors", cutByHeaderSize, "Invalid DBF file."},
      {"Visual FoxPro varchar", BuildDbf3(0x32, 3, {{"V", 'V', 2}}, {" ab"}), nullptr},
      {"odd terminator", noTerminator, nullptr},
      {"lower-case type letter", BuildDbf3(0x03, 0, {F{"A", 'c', 2}}, {" ab"}), nullptr},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string file = dir.File("m.dbf");
    WriteFileBytes(file, c.bytes);
    TDbfFile table;
    table.SetFileName(file);
    table.SetMode(pmReadOnly);
    try {
      table.OpenTable();
      EXPECT_EQ(c.error, nullptr) << c.title;
      EXPECT_EQ(table.MustClose(), c.mustClose) << c.title;
    } catch (const EDbfError& e) {
      // An unexpected refusal stops the whole test here, so later cases are not run.
      ASSERT_NE(c.error, nullptr) << c.title << ": " << e.what();
      EXPECT_STREQ(e.what(), c.error) << c.title;
      // Every refusal names the file and says why.
      EXPECT_EQ(e.FileName(), file) << c.title;
      // The reason is checked only for the generic message.
      if (std::string(c.error) == "Invalid DBF file.") {
        EXPECT_FALSE(e.Reason().empty()) << c.title;
      }
    }
  }
}

// Nine one-byte character fields carry flag byte 0x02, and the one-byte '0' field _NullFlags
// carries 0x05. The nullable fields take the bits of that byte in field order.
TEST(TableOpening, FoxProNullableFieldsNeedBitsOfTheNullFlagsField) {
  TempDir dir;
  const std::string file = dir.File("n.dbf");
  std::vector<RawField> fields;
  for (int i = 0; i < 9; ++i) fields.push_back({"F" + std::to_string(i), 'C', 1, 0, 0x02});
  fields.push_back({"_NullFlags", '0', 1, 0, 0x05});
  // Writes the table with version byte 0x30 and no records.
  WriteFileBytes(file, BuildDbf3(0x30, 3, fields, {}, -1, 263));
  TDbfFile table;
  table.SetFileName(file);
  table.SetMode(pmReadOnly);
  table.OpenTable();
  ASSERT_NE(table.NullFlagsField(), nullptr);
  EXPECT_EQ(table.FieldDefs()[0]->NullPosition(), 0);
  EXPECT_EQ(table.FieldDefs()[7]->NullPosition(), 7);
  // One byte of flags holds eight fields; the ninth is not nullable.
  EXPECT_EQ(table.FieldDefs()[8]->NullPosition(), -1);
  EXPECT_EQ(table.FieldDefs()[9]->NullPosition(), -1);
}

// CreateStructure upper-cases the name in the in-memory definitions and keeps all 12 letters,
// while the descriptor stores only 10, so reopening the same object reads the cut name.
TEST(TableOpening, LongNamesAreCutInTheFileOnly) {
  TempDir dir;
  const std::string file = dir.File("t.dbf");
  TDbfFieldDefs defs;
  TDbfFieldDef* def = defs.AddDefinition();
  def->SetFieldName("customername");
  def->SetSize(5);
  def->SetNativeFieldType('C');
  TDbfFile table;
  table.SetFileName(file);
  table.SetMode(pmExclusiveNew);
  table.SetTableVersionOf(tvDBase4);
  table.SetFileLanguageId(0x57);
  table.OpenTable();
  table.CreateStructure(defs, 512);
  EXPECT_EQ(table.FieldDefs()[0]->FieldName(), "CUSTOMERNAME");
  table.CloseTable();
  // The same TDbfFile is reused after CloseTable with a new mode.
  table.SetMode(pmReadOnly);
  table.OpenTable();
  EXPECT_EQ(table.FieldDefs()[0]->FieldName(), "CUSTOMERNA");
}

// Records are numbered from 1. Each is the deletion byte plus the 3-byte field, 4 bytes in all,
// with '*' marking a deleted one. ReadRecord returns the number of bytes it got.
TEST(TableRecords, AreWrittenAndReadByNumber) {
  TempDir dir;
  const std::string file = dir.File("t.dbf");
  CreateTable(file, tvDBase4, {{"A", 'C', 3, 0}}, 0x57);
  {
    TDbfFile table;
    table.SetFileName(file);
    table.SetMode(pmExclusiveExisting);
    table.OpenTable();
    EXPECT_EQ(table.RecordCount(), 0);
    for (const char* text : {" one", " two", "*thr"}) {
      std::string record = text;
      // Each AppendRecord call adds one record, taking the count from 0 to 3.
      table.AppendRecord(reinterpret_cast<uint8_t*>(record.data()));
    }
    EXPECT_EQ(table.RecordCount(), 3);
    char buffer[4];
    EXPECT_EQ(table.ReadRecord(2, buffer), 4);
    EXPECT_EQ(std::string(buffer, 4), " two");
    // Overwrites record 2 in place; the count stays 3.
    table.WriteRecord(2, " TWO");
    EXPECT_EQ(table.ReadRecord(2, buffer), 4);
    EXPECT_EQ(std::string(buffer, 4), " TWO");
  }
  TDbfFile table;
  table.SetFileName(file);
  table.SetMode(pmReadOnly);
  table.OpenTable();
  // After close, both the count taken from the file and the count stored in the header are 3, so
  // the appends reached the header.
  EXPECT_EQ(table.RecordCount(), 3);
  EXPECT_EQ(table.HeaderRecordCount(), 3u);
  char buffer[4];
  EXPECT_EQ(table.ReadRecord(3, buffer), 4);
  EXPECT_EQ(std::string(buffer, 4), "*thr");
  EXPECT_EQ(table.ReadRecord(4, buffer), 1);  // only the end mark is left
}

TEST(TableOpening, FieldSizesNeverReachPastTheStoredLengthOrTheRecord) {
  TempDir dir;
  const std::string file = dir.File("t.dbf");
  // A date-time in a dBase III table is 8 bytes, where the letter alone would say 14; the last
  // field runs one byte past a record size that forgot the deletion flag.
  std::string bytes =
      BuildDbf3(0x03, 0, {{"T", 'T', 8}, {"I", 'I', 2}, {"NAME", 'C', 5}}, {std::string(16, ' ')});
  // Byte 10 is the record size: 1 + 8 + 2 + 5 = 16, cut to 15.
  bytes[10] = 15;
  WriteFileBytes(file, bytes);
  TDbfFile table;
  table.SetFileName(file);
  table.SetMode(pmReadOnly);
  table.OpenTable();
  // The date-time keeps its stored 8 and the 'I' field its stored 2.
  EXPECT_EQ(table.FieldDefs()[0]->Size(), 8);
  EXPECT_EQ(table.FieldDefs()[1]->Size(), 2);
  // NAME starts at 1 + 8 + 2 = 11 and is cut to 15 − 11 = 4 bytes, so it ends where the record
  // ends.
  EXPECT_EQ(table.FieldDefs()[2]->Offset(), 11);
  EXPECT_EQ(table.FieldDefs()[2]->Size(), 4);
}

TEST(TableRecords, ReadAheadServesScansAndWritesDropTheWindow) {
  TempDir dir;
  const std::string file = dir.File("t.dbf");
  CreateTable(file, tvDBase4, {{"A", 'C', 3, 0}}, 0x57);
  TDbfFile table;
  table.SetFileName(file);
  table.SetMode(pmExclusiveExisting);
  table.OpenTable();
  // Writing numbers 1 to 5 into an empty table extends it record by record.
  for (int n = 1; n <= 5; ++n) table.WriteRecord(n, (" r" + std::to_string(n) + " ").c_str());
  table.SetReadAhead(10);  // two records and a bit: windows end inside a record
  char buffer[4];
  for (int n = 1; n <= 5; ++n) {
    ASSERT_EQ(table.ReadRecord(n, buffer), 4) << n;
    EXPECT_EQ(std::string(buffer, 4), " r" + std::to_string(n) + " ");
  }
  // The next read of record 4 must show these bytes, not the ones read ahead before the write.
  table.WriteRecord(4, "*r4 ");
  ASSERT_EQ(table.ReadRecord(4, buffer), 4);
  EXPECT_EQ(std::string(buffer, 4), "*r4 ");
  EXPECT_EQ(table.ReadRecord(2, buffer), 4);  // backwards too
  EXPECT_EQ(std::string(buffer, 4), " r2 ");
  EXPECT_EQ(table.ReadRecord(6, buffer), 0);  // nothing but the end mark
}

// The table's read-ahead switch carries to its memo file. A window shows another program's
// change of a memo only once it is dropped; without one (how shared tables are read) every
// read sees the file as it is.
TEST(TableRecords, ReadAheadCarriesToTheMemoFile) {
  TempDir dir;
  const std::string file = dir.File("t.dbf");
  WriteFileBytes(file, BuildDbf3(0x83, 0, {{"NOTE", 'M', 10}}, {"          1"}));
  // The memo file has a 512-byte first block whose first four bytes hold 3, little-endian. Block 1
  // at 512 holds "old text" closed by two 0x1A bytes, block 2 at 1024 holds "next memo", and
  // spaces pad the file to 1536.
  std::string dbt(512, '\0');
  PutLE32(dbt.data(), 3);
  dbt += "old text\x1A\x1A";
  dbt.resize(1024, ' ');
  dbt += "next memo\x1A\x1A";
  dbt.resize(1536, ' ');
  const std::string memoPath = dir.File("t.dbt");
  WriteFileBytes(memoPath, dbt);
  // Overwrites block 1 in place through a second handle, as another program would.
  const auto rewrite = [&](const std::string& text) {
    std::fstream out(memoPath, std::ios::in | std::ios::out | std::ios::binary);
    out.seekp(512);
    out.write(text.data(), std::streamsize(text.size()));
  };
  TDbfFile table;
  table.SetFileName(file);
  table.SetMode(pmSharedExisting);
  table.OpenTable();
  ASSERT_NE(table.MemoFile(), nullptr);
  const auto read = [&](int32_t block) {
    platform::TMemoryStream memo;
    table.MemoFile()->ReadMemo(block, memo);
    return std::string(memo.Bytes().begin(), memo.Bytes().end());
  };
  ASSERT_EQ(read(1), "old text");
  rewrite("new text\x1A\x1A");
  EXPECT_EQ(read(1), "new text");  // no window: read afresh
  // From here, reads fill a window of up to 4096 bytes, enough to cover the whole 1536-byte memo
  // file.
  table.SetReadAhead(4096);
  EXPECT_EQ(read(1), "new text");
  EXPECT_EQ(read(2), "next memo");
  rewrite("3rd text\x1A\x1A");
  EXPECT_EQ(read(1), "new text");  // served from the window
  table.DropReadAhead();
  EXPECT_EQ(read(1), "3rd text");
  // 0 turns read-ahead off, so the next rewrite is seen at once.
  table.SetReadAhead(0);
  rewrite("4th text\x1A\x1A");
  EXPECT_EQ(read(1), "4th text");
}

// The date field stores size 10 and is reported as 8, yet B still starts at the stored offset 1 +
// 10 = 11, not at 1 + 8 = 9.
TEST(TableRecords, DateOfLengthTenKeepsTheStoredOffsets) {
  TempDir dir;
  const std::string file = dir.File("d.dbf");
  WriteFileBytes(file, BuildDbf3(0x03, 0, {{"D", 'D', 10}, {"B", 'C', 1}}, {" 20240101  x"}));
  TDbfFile table;
  table.SetFileName(file);
  table.SetMode(pmReadOnly);
  table.OpenTable();
  EXPECT_EQ(table.FieldDefs()[0]->Size(), 8);
  EXPECT_EQ(table.FieldDefs()[1]->Offset(), 11);
}

// pmExclusiveNew opens an existing table as empty, with a 0-byte stream. A read-only open of a
// missing file throws platform::Exception naming the path. With SetCreateIfMissing the same open
// creates the file, runs as pmSharedNew while open, and returns to the requested pmReadOnly after
// CloseTable.
TEST(TableModes, NewFileModesEmptyAndMissingFilesFollowCreateIfMissing) {
  TempDir dir;
  const std::string file = dir.File("t.dbf");
  WriteFileBytes(file, BuildDbf3(0x03, 0x57, {{"A", 'C', 2}}, {" ab"}));
  {
    TDbfFile table;
    table.SetFileName(file);
    table.SetMode(pmExclusiveNew);
    table.OpenTable();
    EXPECT_EQ(table.Stream()->Size(), 0);
  }
  const std::string missing = dir.File("missing.dbf");
  {
    TDbfFile table;
    table.SetFileName(missing);
    table.SetMode(pmReadOnly);
    try {
      table.OpenTable();
      ADD_FAILURE() << "opened a missing file";
    } catch (const platform::Exception& e) {
      EXPECT_EQ(std::string(e.what()), "Open: file not found: \"" + missing + "\".");
    }
    table.SetCreateIfMissing(true);
    table.OpenTable();
    EXPECT_EQ(table.Mode(), pmSharedNew);
    table.CloseTable();
    EXPECT_EQ(table.Mode(), pmReadOnly);
    EXPECT_TRUE(platform::FileExists(missing));
  }
}

// A table can live in a TMemoryStream given by SetStream instead of a file name. StoreHeader is
// called before CloseTable, and pmMemoryExisting then reopens the same stream with its record and
// field.
TEST(TableModes, MemoryTablesSurviveCloseAndReopen) {
  platform::TMemoryStream memory;
  TDbfFieldDefs defs;
  TDbfFieldDef* def = defs.AddDefinition();
  def->SetFieldName("A");
  def->SetSize(2);
  def->SetNativeFieldType('C');
  TDbfFile table;
  table.SetStream(&memory);
  table.SetMode(pmMemoryNew);
  table.SetTableVersionOf(tvDBase4);
  table.SetFileLanguageId(0x57);
  table.OpenTable();
  table.CreateStructure(defs, 512);
  table.WriteRecord(1, " xy");
  table.StoreHeader();
  table.CloseTable();
  table.SetMode(pmMemoryExisting);
  table.OpenTable();
  EXPECT_EQ(table.RecordCount(), 1);
  EXPECT_EQ(table.FieldDefs()[0]->FieldName(), "A");
  EXPECT_EQ(table.LockPage(1, false), LockResult::Taken);  // nothing to lock in memory
}

// CompanionFileName swaps the extension and takes its case from the table's. All upper gives
// upper, all lower gives lower, and a mixed one such as "Dbf" gives lower.
TEST(TableModes, CompanionFilesTakeTheCaseOfTheTableExtension) {
  TDbfFile table;
  table.SetFileName("/data/ADDR.DBF");
  EXPECT_EQ(table.CompanionFileName(".dbt"), "/data/ADDR.DBT");
  table.SetFileName("/data/addr.dbf");
  EXPECT_EQ(table.CompanionFileName(".mdx"), "/data/addr.mdx");
  table.SetFileName("/data/Addr.Dbf");
  EXPECT_EQ(table.CompanionFileName(".dbt"), "/data/Addr.dbt");
}

// ---- sharing between processes

TDbfFile* OpenShared(TDbfFile& table, const std::string& file,
                     PagedFileMode mode = pmSharedExisting) {
  // Opens the file in the given mode (shared existing by default) and returns the address of the
  // table it was given.
  table.SetFileName(file);
  table.SetMode(mode);
  table.OpenTable();
  return &table;
}

// An exclusive holder shuts out shared and exclusive opens from another process but not read-only
// ones; a shared holder lets shared opens in and keeps exclusive ones out.
TEST(TableSharing, ExclusiveAndSharedOpensExcludeEachOtherAcrossProcesses) {
  TempDir dir;
  const std::string file = dir.File("t.dbf");
  CreateTable(file, tvDBase4, {{"A", 'C', 2, 0}}, 0x57);
  // Runs the open in a child process and returns what the child returned: 1 when the open worked,
  // 0 on EDbfOpenError.
  auto tryOpen = [&](PagedFileMode mode) {
    return RunInChildProcess([&] {
      try {
        TDbfFile other;
        OpenShared(other, file, mode);
        return 1;
      } catch (const dbf::EDbfOpenError&) {
        return 0;
      }
    });
  };
  {
    TDbfFile holder;
    OpenShared(holder, file, pmExclusiveExisting);
    EXPECT_EQ(tryOpen(pmSharedExisting), 0);
    EXPECT_EQ(tryOpen(pmExclusiveExisting), 0);
    EXPECT_EQ(tryOpen(pmReadOnly), 1);
  }
  {
    TDbfFile holder;
    OpenShared(holder, file);
    EXPECT_EQ(tryOpen(pmSharedExisting), 1);
    EXPECT_EQ(tryOpen(pmExclusiveExisting), 0);
    // Exclusive access cannot be had while another process has the file: it stays shared.
    const int stayedShared = RunInChildProcess([&] {
      TDbfFile other;
      OpenShared(other, file);
      holder.CloseTable();  // (the parent's copy in the child; the parent still holds it)
      // RequireExclusive throws when exclusive access was not had. The child returns 1 if the
      // table still reports shared, 2 if not, and 0 if exclusive access was granted.
      other.AcquireExclusive();
      try {
        other.RequireExclusive();
        return 0;
      } catch (const EDbfError&) {
        return other.IsShared() ? 1 : 2;
      }
    });
    EXPECT_EQ(stayedShared, 1);
  }
}

// a and b are two handles in one process. a's lock on page 5 turns b away with HeldByOther, while
// b can take page 6.
TEST(TableSharing, PageLocksConflictAcrossProcessesAndHandles) {
  TempDir dir;
  const std::string file = dir.File("t.dbf");
  CreateTable(file, tvDBase4, {{"A", 'C', 2, 0}}, 0x57);
  TDbfFile a;
  TDbfFile b;
  OpenShared(a, file);
  OpenShared(b, file);
  ASSERT_EQ(a.LockPage(5, false), LockResult::Taken);
  EXPECT_EQ(b.LockPage(5, false), LockResult::HeldByOther);
  EXPECT_EQ(b.LockPage(6, false), LockResult::Taken);
  // The child sums 1 if it takes page 5 and 2 if it takes page 7; expecting 2 means page 5 is
  // still held and page 7 is free.
  EXPECT_EQ(RunInChildProcess([&] {
              TDbfFile c;
              OpenShared(c, file);
              return (c.LockPage(5, false) == LockResult::Taken ? 1 : 0) +
                     (c.LockPage(7, false) == LockResult::Taken ? 2 : 0);
            }),
            2);
  a.UnlockPage(5);
  // Once a unlocks page 5, b can take it.
  EXPECT_EQ(b.LockPage(5, false), LockResult::Taken);
}

TEST(TableSharing, RecordCountFollowsAnotherProcessAndIsNeverOverwrittenWithAStaleOne) {
  TempDir dir;
  const std::string file = dir.File("t.dbf");
  CreateTable(file, tvDBase4, {{"A", 'C', 2, 0}}, 0x57);
  TDbfFile mine;
  OpenShared(mine, file);
  EXPECT_EQ(mine.RecordCount(), 0);
  // The child writes two records and stores count 2 in header bytes 4 to 7; the parent's
  // RecordCount then reads 2 from the file.
  ASSERT_EQ(RunInChildProcess([&] {
              TDbfFile other;
              OpenShared(other, file);
              other.WriteRecord(1, " aa");
              other.WriteRecord(2, " bb");
              PutLE32(other.HeaderBuffer() + 4, 2);
              other.StoreHeader();
              return 0;
            }),
            0);
  EXPECT_EQ(mine.RecordCount(), 2);
  // Our header copy still says 0 records; storing it keeps the newer count.
  PutLE32(mine.HeaderBuffer() + 4, 0);
  mine.StoreHeader();
  mine.CloseTable();
  const std::string bytes = ReadFileBytes(file);
  EXPECT_EQ(GetLE32(bytes.data() + 4), 2u);
  EXPECT_EQ(bytes.back(), char(0x1A));
  // 65 + 2 × 3 + 1 = 72 bytes: the 32-byte header, one descriptor, the terminator, two 3-byte
  // records and the end mark.
  EXPECT_EQ(bytes.size(), size_t(65 + 2 * 3 + 1));
}

// A new Visual FoxPro 9 table with varchar, varbinary and blob fields: written as 0x32 with a
// _NullFlags field for the varlength bits, read back by us, and by python3-dbfread (which reads
// V as plain characters and knows neither Q nor W: it is given parsers for those).
TEST(VisualFoxPro9Tables, VarcharVarbinaryAndBlobRoundTripAndReadInAnIndependentReader) {
  TempDir dir;
  const std::string file = dir.File("v.dbf");
  CreateTable(file, tvFoxPro,
              {{"NAME", 'V', 10, 0}, {"RAW", 'Q', 6, 0}, {"PIC", 'W', 4, 0}, {"NOTE", 'M', 4, 0}},
              0x03);
  const std::string blob("\x89PNG\0\x01\xFF", 7);
  {
    TDbfFile table;
    table.SetFileName(file);
    table.SetMode(pmExclusiveExisting);
    table.OpenTable();
    // CreateTable's four fields plus the added _NULLFLAGS field make 5.
    ASSERT_EQ(table.FieldDefs().Count(), 5);
    EXPECT_EQ(table.FieldDefs()[3]->Size(), 4);  // Visual FoxPro: binary memo block numbers
    ASSERT_NE(table.MemoFile(), nullptr);
    std::vector<uint8_t> record(size_t(table.RecordSize()));
    const char* names[] = {"full-width", "ab "};
    for (int n = 1; n <= 2; ++n) {
      // Each record starts from InitNewRecord, and field values are set into the buffer by index.
      // The blob and note go to the memo file first, so that WriteMemo can fill in the block
      // numbers that fields 2 and 3 then store.
      table.InitNewRecord(record.data());
      table.SetFieldValue(0, platform::ftString, names[n - 1], record.data());
      const uint8_t raw[] = {3, 0, 0x00, 0x7F, 0xFF};
      table.SetFieldValue(1, platform::ftVarBytes, raw, record.data());
      platform::TMemoryStream source;
      source.WriteBuffer(blob.data(), int64_t(blob.size()));
      int32_t block = 0;
      table.MemoFile()->WriteMemo(block, source);
      table.SetFieldValue(2, platform::ftInteger, &block, record.data());
      platform::TMemoryStream note;
      note.WriteBuffer("memo", 4);
      int32_t noteBlock = 0;
      table.MemoFile()->WriteMemo(noteBlock, note);
      table.SetFieldValue(3, platform::ftInteger, &noteBlock, record.data());
      table.WriteRecord(n, record.data());
    }
    // Stores the header before the table leaves scope.
    table.StoreHeader();
  }
  TDbfFile table;
  table.SetFileName(file);
  table.SetMode(pmReadOnly);
  table.OpenTable();
  EXPECT_EQ(table.HeaderBuffer()[0], 0x32);
  EXPECT_EQ(table.FieldDefs()[4]->FieldName(), "_NULLFLAGS");
  std::vector<uint8_t> record(size_t(table.RecordSize()));
  char text[16];
  // Record 2 holds the shorter name, "ab ".
  table.ReadRecord(2, record.data());
  ASSERT_TRUE(table.GetFieldValue(0, platform::ftString, record.data(), text));
  EXPECT_STREQ(text, "ab ");
  uint8_t bytes[8] = {};
  ASSERT_TRUE(table.GetFieldValue(1, platform::ftVarBytes, record.data(), bytes));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 5), std::string("\x03\x00\x00\x7F\xFF", 5));
  int32_t block = 0;
  ASSERT_TRUE(table.GetFieldValue(2, platform::ftInteger, record.data(), &block));
  platform::TMemoryStream memo;
  table.MemoFile()->ReadMemo(block, memo);
  EXPECT_EQ(std::string(memo.Bytes().begin(), memo.Bytes().end()), blob);

  // The script gives dbfread parsers for 'Q' (the bytes as stored) and 'W' (the memo its block
  // number points at). It prints the version byte, then for each record the name, the first three
  // RAW bytes, the blob in hex and the note.
  const char* script =
      "import sys, dbfread\n"
      "class P(dbfread.FieldParser):\n"
      "    def parseQ(self, field, data): return data\n"
      "    def parseW(self, field, data):\n"
      "        m = self.get_memo(self._parse_memo_index(data))\n"
      "        return b'' if m is None else bytes(m)\n"
      "t = dbfread.DBF(sys.argv[1], parserclass=P, load=True, encoding='latin-1')\n"
      "print(hex(t.header.dbversion))\n"
      "for r in t.records: print(repr(r['NAME']), r['RAW'][:3].hex(), r['PIC'].hex(), r['NOTE'])\n";
  const CommandResult peer =
      RunCommand("/usr/bin/python3 -c " + ShellQuote(script) + " " + ShellQuote(file));
  // Skips only when python cannot find a module; any other failure fails the test.
  if (peer.exitCode != 0 && peer.errors.find("No module named") != std::string::npos)
    GTEST_SKIP() << "python3-dbfread is not installed";
  ASSERT_EQ(peer.exitCode, 0) << peer.errors;
  // A full varchar reads the same; a shorter one is its text then the room dbfread does not
  // know to cut (the length in the last byte).
  EXPECT_EQ(peer.output,
            "0x32\n"
            "'full-width' 007fff 89504e470001ff memo\n"
            "'ab       \\x03' 007fff 89504e470001ff memo\n");
}

}  // namespace
// dBase 7 language driver names are written in either case; the code page follows the name
// whatever its case.
TEST(TableOpening, DBase7DriverNamesInAnyCase) {
  TempDir dir;
  const std::string file = dir.File("d7.dbf");
  CreateTable(file, tvDBase7, {{"A", 'C', 2, 0}}, 0);
  struct Case {
    const char* name;
    int codePage;
  } cases[] = {{"db852hdc", 852}, {"DB852HDC", 852}, {"dbwinus0", 1252}, {"foxwin", 0}};
  for (const Case& c : cases) {
    // Each case rewrites the 32-byte driver name at offset 32 of the same file, padded with NUL
    // bytes, then reopens it read-only.
    std::string bytes = ReadFileBytes(file);
    std::string name(c.name);
    name.resize(32, '\0');
    bytes.replace(32, 32, name);
    WriteFileBytes(file, bytes);
    TDbfFile table;
    table.SetFileName(file);
    table.SetMode(pmReadOnly);
    table.OpenTable();
    // The name foxwin gives code page 0.
    EXPECT_EQ(table.FileCodePage(), c.codePage) << c.name;
  }
}

// A new dBase 7 table keeps its fields' properties in the area after the terminator: a 16-byte
// header (entry count, first-entry offset), 15-byte entries (field number at 2, type at 4:
// 1 required, 2 default; data offset at 11 and length at 13, from the area's start), then the
// default values. Reading the table back gives the same properties.
TEST(TableCreation, DBase7FieldPropertiesAreWrittenAfterTheTerminatorAndReadBack) {
  TempDir dir;
  const std::string file = dir.File("props.dbf");
  {
    TDbfFieldDefs defs;
    defs.SetDbfVersion(tvDBase7);
    const FieldSpec specs[] = {{"NAME", 'C', 6, 0}, {"QTY", 'N', 5, 0}, {"AMT", 'N', 4, 0}};
    for (const FieldSpec& f : specs) {
      TDbfFieldDef* def = defs.AddDefinition();
      def->SetFieldName(f.name);
      def->SetSize(f.size);
      def->SetNativeFieldType(f.letter);
    }
    // Only NAME is required and only QTY has a default; AMT has neither, so it gets no entry in
    // the area.
    defs[0]->SetRequired(true);
    // The buffer is allocated before the bytes are copied into it; the 5 bytes match QTY's size.
    defs[1]->AllocDefaultBuffer();
    std::memcpy(defs[1]->DefaultBuffer(), "   42", 5);
    defs[1]->SetHasDefault(true);
    TDbfFile table;
    table.SetFileName(file);
    table.SetMode(pmExclusiveNew);
    table.SetTableVersionOf(tvDBase7);
    table.SetFileLanguageId(0x57);
    table.OpenTable();
    table.CreateStructure(defs, 512);
    table.CloseTable();
  }
  const std::string bytes = ReadFileBytes(file);
  // The 68-byte header, three 48-byte descriptors and the terminator: 68 + 144 + 1 = 213.
  const size_t areaStart = 68 + 3 * 48 + 1;
  // The 16-byte area header, two 15-byte entries and 5 default bytes make 51. The default's data
  // offset 0x2E = 46 = 16 + 2 × 15.
  const std::string area = HexBytes(
      "02 00 10 00 00 00 00 00 00 00 00 00 00 00 00 00"
      "00 00 01 00 01 00 00 00 00 00 00 00 00 00 00"
      "00 00 02 00 02 00 00 00 00 00 00 2e 00 05 00"
      "20 20 20 34 32");
  ASSERT_GE(bytes.size(), areaStart + area.size());
  EXPECT_EQ(uint8_t(bytes[areaStart - 1]), 0x0D);
  EXPECT_EQ(bytes.substr(areaStart, area.size()), area);
  // The header size in bytes 8 and 9 covers the area too: 213 + 51 = 264.
  EXPECT_EQ(GetLE16(reinterpret_cast<const uint8_t*>(bytes.data()) + 8), areaStart + area.size());

  TDbfFile table;
  table.SetFileName(file);
  table.SetMode(pmReadOnly);
  table.OpenTable();
  ASSERT_EQ(table.FieldDefs().Count(), 3);
  EXPECT_TRUE(table.FieldDefs()[0]->Required());
  EXPECT_FALSE(table.FieldDefs()[1]->Required());
  ASSERT_TRUE(table.FieldDefs()[1]->HasDefault());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(table.FieldDefs()[1]->DefaultBuffer()), 5),
            "   42");
  EXPECT_FALSE(table.FieldDefs()[2]->Required());
  EXPECT_FALSE(table.FieldDefs()[2]->HasDefault());
}

}  // namespace dbf
