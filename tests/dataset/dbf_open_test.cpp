// TDbf open, close and creation: file names, automatic creation and its refusal, memory
// tables, field definitions with unique names, table levels, and tables that are refused.
#include <gtest/gtest.h>

#include <filesystem>

#include "dbf_test_support.h"
#include "platform/db/db.h"
#include "tablefile/dbf_errors.h"
#include "tablefile/dbf_file.h"

namespace {

using dbf::TDbf;
using platform::EDatabaseError;
using testing_support::BuildDbf3;
using testing_support::ReadFileBytes;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

// Replaces the base directory of relative paths for one test.
class BasePathGuard {
 public:
  explicit BasePathGuard(std::string base) {
    dbf::SetBasePathProvider([base] { return base; });
  }
  // Back to the default, so later tests in the same process resolve names as a program does.
  ~BasePathGuard() { dbf::SetBasePathProvider(dbf::WorkingDirectory); }
};

void AddAddressFields(TDbf& dbf) {
  dbf.FieldDefs().Add("LastName", platform::ftString, 10);
  dbf.FieldDefs().Add("Age", platform::ftInteger);
}

std::string MessageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(nothing raised)";
}

// ---------------------------------------------------------------------------------------------
// File names

TEST(DbfFileNames, TableNameWithDirectorySetsBothPaths) {
  TDbf dbf;
  dbf.SetTableName("/data/addr.dbf");
  EXPECT_EQ(dbf.TableName(), "addr.dbf");
  EXPECT_EQ(dbf.FilePath(), "/data/");
  EXPECT_EQ(dbf.FilePathFull(), "/data/");
  EXPECT_EQ(dbf.TableFileName(), "/data/addr.dbf");
  // A bare name keeps the directory.
  dbf.SetTableName("other");
  EXPECT_EQ(dbf.TableName(), "other");
  EXPECT_EQ(dbf.FilePathFull(), "/data/");
  EXPECT_EQ(dbf.TableFileName(), "/data/other");
}

TEST(DbfFileNames, RelativePathsResolveAgainstTheBasePath) {
  BasePathGuard base("/base/dir");
  struct Case {
    std::string path, filePath, filePathFull;
  };
  const Case cases[] = {
      {"sub", "sub/", "/base/dir/sub/"},     {"sub/", "sub/", "/base/dir/sub/"},
      {"a/../b", "a/../b/", "/base/dir/b/"}, {"", "", "/base/dir/"},
      {"/abs/x", "/abs/x/", "/abs/x/"},      {"/abs/y/", "/abs/y/", "/abs/y/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    TDbf dbf;
    dbf.SetFilePath(c.path);
    EXPECT_EQ(dbf.FilePath(), c.filePath);
    EXPECT_EQ(dbf.FilePathFull(), c.filePathFull);
  }
  TDbf viaFull;
  viaFull.SetFilePathFull("rel");
  EXPECT_EQ(viaFull.FilePathFull(), "/base/dir/rel/");
}

// Relative names resolve as every POSIX program resolves them; the program's own directory
// stays available for a program that asks for it.
TEST(DbfFileNames, DefaultBaseIsTheWorkingDirectoryAndTheProgramsIsAtHand) {
  TempDir dir;
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  TDbf dbf;
  const std::string fullPath = dbf.FilePathFull();
  std::filesystem::current_path(before);
  EXPECT_EQ(fullPath, std::filesystem::canonical(dir.path()).string() + "/");
  EXPECT_EQ(dbf::ProgramDirectory(),
            std::filesystem::read_symlink("/proc/self/exe").parent_path().string() + "/");
}

TEST(DbfFileNames, PathsCannotChangeWhileOpen) {
  TempDir dir;
  TDbf dbf;
  WriteFileBytes(dir.File("t.dbf"), dbftest::NumberedTable(1));
  dbf.SetTableName(dir.File("t.dbf"));
  dbf.Open();
  const std::string active = "Operation cannot be performed on an active dataset";
  EXPECT_NE(MessageOf([&] { dbf.SetFilePath("/elsewhere"); }).find(active), std::string::npos);
  EXPECT_NE(MessageOf([&] { dbf.SetTableName("/elsewhere/t.dbf"); }).find(active),
            std::string::npos);
  EXPECT_EQ(dbf.FilePathFull(), dir.path().string() + "/");
  // A bare name may change; it takes effect at the next open.
  dbf.SetTableName("u.dbf");
  EXPECT_EQ(dbf.TableName(), "u.dbf");
  EXPECT_TRUE(dbf.Active());
}

TEST(DbfFileNames, NoExtensionIsAdded) {
  TempDir dir;
  TDbf dbf;
  dbf.SetTableName(dir.File("people"));
  AddAddressFields(dbf);
  dbf.CreateTable();
  EXPECT_TRUE(std::filesystem::exists(dir.File("people")));
  EXPECT_FALSE(std::filesystem::exists(dir.File("people.dbf")));
  dbf.Open();
  EXPECT_EQ(dbf.FieldCount(), 2);
}

// ---------------------------------------------------------------------------------------------
// Open, automatic creation, close

TEST(DbfOpen, MissingTableFailsWithoutCreatingIt) {
  TempDir dir;
  TDbf dbf;
  dbf.SetTableName(dir.File("missing.dbf"));
  AddAddressFields(dbf);
  const std::string message = MessageOf([&] { dbf.Open(); });
  EXPECT_NE(message.find("Open: file not found: \"" + dir.File("missing.dbf") + "\"."),
            std::string::npos)
      << message;
  EXPECT_FALSE(dbf.Active());
  EXPECT_FALSE(std::filesystem::exists(dir.File("missing.dbf")));
}

TEST(DbfOpen, AutoCreateModesCreateAMissingTableAndOpenAnExistingOne) {
  for (dbf::TDbfOpenMode mode : {dbf::omAutoCreate, dbf::omTemporary}) {
    SCOPED_TRACE(int(mode));
    TempDir dir;
    TDbf dbf;
    dbf.SetTableName(dir.File("new.dbf"));
    dbf.SetOpenMode(mode);
    AddAddressFields(dbf);
    int asked = 0;
    dbf.BeforeAutoCreate = [&](TDbf& sender, bool& doCreate) {
      EXPECT_EQ(&sender, &dbf);
      EXPECT_TRUE(doCreate);
      ++asked;
    };
    dbf.Open();
    EXPECT_EQ(asked, 1);
    ASSERT_TRUE(dbf.Active());
    EXPECT_TRUE(dbf.IsEmpty());
    ASSERT_EQ(dbf.FieldCount(), 2);
    EXPECT_EQ(dbf.Fields()[0].FieldName(), "LASTNAME");
    EXPECT_EQ(dbf.Fields()[0].Size(), 10);
    EXPECT_EQ(dbf.Fields()[1].FieldName(), "AGE");
    dbf.Close();

    // The file exists now: the same open reads it as it is and asks nothing.
    WriteFileBytes(dir.File("new.dbf"), dbftest::NumberedTable(2));
    dbf.FieldDefs().Clear();
    dbf.Open();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(dbftest::Names(dbf), (std::vector<std::string>{"R001", "R002"}));
  }
}

TEST(DbfOpen, RefusedAutoCreateLeavesTheDatasetClosed) {
  TempDir dir;
  TDbf dbf;
  dbf.SetTableName(dir.File("new.dbf"));
  dbf.SetOpenMode(dbf::omAutoCreate);
  AddAddressFields(dbf);
  bool afterOpen = false;
  dbf.AfterOpen = [&](platform::TDataSet&) { afterOpen = true; };
  dbf.BeforeAutoCreate = [](TDbf&, bool& doCreate) { doCreate = false; };
  dbf.Open();
  EXPECT_FALSE(dbf.Active());
  EXPECT_EQ(dbf.ActiveCursor(), nullptr);
  EXPECT_EQ(dbf.DbfFile(), nullptr);
  EXPECT_FALSE(afterOpen);
  EXPECT_FALSE(std::filesystem::exists(dir.File("new.dbf")));
  EXPECT_EQ(dbf.FieldCount(), 0);
}

TEST(DbfOpen, CloseReleasesTheFileAndTheDefaultFields) {
  TempDir dir;
  WriteFileBytes(dir.File("t.dbf"), dbftest::NumberedTable(3));
  TDbf dbf;
  dbf.SetTableName(dir.File("t.dbf"));
  dbf.SetExclusive(true);
  dbf.Open();
  EXPECT_EQ(dbf.FieldCount(), 1);
  // Exclusive: a second writer is refused while we hold the table.
  TDbf second;
  second.SetTableName(dir.File("t.dbf"));
  second.SetExclusive(true);
  EXPECT_THROW(second.Open(), platform::Exception);
  dbf.Close();
  EXPECT_EQ(dbf.FieldCount(), 0);
  EXPECT_EQ(dbf.DbfFile(), nullptr);
  second.Open();
  EXPECT_TRUE(second.Active());
}

TEST(DbfOpen, PersistentFieldsSurviveCloseAndMayBeNarrowerThanTheColumn) {
  TempDir dir;
  WriteFileBytes(dir.File("t.dbf"), BuildDbf3(0x03, 0, {{"NAME", 'C', 12}},
                                              {dbftest::Record(false, {"Konstantinova"}, {12})}));
  TDbf dbf;
  dbf.SetTableName(dir.File("t.dbf"));
  auto field = std::make_unique<platform::TStringField>(5);
  field->SetFieldName("NAME");
  dbf.AddField(std::move(field));
  dbf.Open();
  EXPECT_FALSE(dbf.DefaultFields());
  // The field holds five bytes; the column's twelve are never written into it.
  EXPECT_EQ(dbf.FieldByName("NAME").AsString(), "Konst");
  dbf.Close();
  EXPECT_EQ(dbf.FieldCount(), 1);
}

TEST(DbfOpen, ReadOnlyTablesCannotBeModified) {
  TempDir dir;
  WriteFileBytes(dir.File("t.dbf"), dbftest::NumberedTable(1));
  TDbf dbf;
  dbf.SetTableName(dir.File("t.dbf"));
  dbf.SetReadOnly(true);
  dbf.Open();
  EXPECT_FALSE(dbf.CanModify());
  EXPECT_EQ(dbf.DbfFile()->Mode(), dbf::pmReadOnly);
  EXPECT_THROW(dbf.Edit(), EDatabaseError);
  EXPECT_EQ(dbf.State(), platform::dsBrowse);
}

TEST(DbfOpen, MemoryTableSurvivesCloseAndReopen) {
  TDbf dbf;
  dbf.SetStorage(dbf::stoMemory);
  AddAddressFields(dbf);
  int created = 0;
  dbf.BeforeAutoCreate = [&](TDbf&, bool&) { ++created; };
  dbf.Open();
  EXPECT_EQ(created, 1);
  ASSERT_NE(dbf.StorageStream(), nullptr);
  // A record goes in through the table file (the dataset does not write records itself).
  dbf::TDbfFile& file = *dbf.DbfFile();
  std::vector<uint8_t> record(size_t(file.RecordSize()));
  file.InitNewRecord(record.data());
  file.SetFieldValue(0, platform::ftString, "Ivanova", record.data());
  const int32_t age = 41;
  file.SetFieldValue(1, platform::ftInteger, &age, record.data());
  file.WriteRecord(1, record.data());
  dbf.Close();
  EXPECT_GT(dbf.StorageStream()->Size(), 0);

  dbf.FieldDefs().Clear();
  dbf.Open();
  EXPECT_EQ(created, 1);
  EXPECT_EQ(dbf.RecordCount(), 1);
  EXPECT_EQ(dbf.FieldByName("LASTNAME").AsString(), "Ivanova");
  EXPECT_EQ(dbf.FieldByName("AGE").AsInteger(), 41);
}

TEST(DbfOpen, MemoryTableCreationCanBeRefused) {
  TDbf dbf;
  dbf.SetStorage(dbf::stoMemory);
  AddAddressFields(dbf);
  dbf.BeforeAutoCreate = [](TDbf&, bool& doCreate) { doCreate = false; };
  dbf.Open();
  EXPECT_FALSE(dbf.Active());
}

// ---------------------------------------------------------------------------------------------
// Field definitions

TEST(DbfFieldDefs, RepeatedNamesAreNumbered) {
  TempDir dir;
  WriteFileBytes(
      dir.File("dup.dbf"),
      BuildDbf3(0x03, 0,
                {{"A", 'C', 2}, {"A", 'C', 2}, {"A2", 'C', 2}, {"a", 'C', 2}, {"N", 'N', 5, 2}},
                {dbftest::Record(false, {"v1", "v2", "v3", "v4", " 1.50"}, {2, 2, 2, 2, 5})}));
  TDbf dbf;
  dbf.SetTableName(dir.File("dup.dbf"));
  // Closed: the definitions are read from the file opened for the time it takes.
  dbf.FieldDefs().Update();
  ASSERT_EQ(dbf.FieldDefs().Count(), 5);
  EXPECT_EQ(dbf.DbfFile(), nullptr);
  const std::vector<std::string> expected = {"A", "A2", "A22", "A3", "N"};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(dbf.FieldDefs()[i].Name(), expected[size_t(i)]);
  EXPECT_EQ(dbf.FieldDefs()[0].Size(), 2);
  EXPECT_EQ(dbf.FieldDefs()[4].DataType(), platform::ftFloat);
  EXPECT_EQ(dbf.FieldDefs()[4].Size(), 0);
  EXPECT_EQ(dbf.FieldDefs()[4].Precision(), 2);

  dbf.Open();
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(dbf.FieldByName(expected[size_t(i)]).AsString(), "v" + std::to_string(i + 1));
    // The unique name is the native definition's name too.
    EXPECT_EQ(dbf.DbfFile()->FieldDefs()[i]->FieldName(), expected[size_t(i)]);
  }
  EXPECT_DOUBLE_EQ(dbf.FieldByName("N").AsFloat(), 1.5);
}

// ---------------------------------------------------------------------------------------------
// Table levels and creation

TEST(DbfTableLevel, FollowsTheFileAndIgnoresUnknownLevels) {
  TempDir dir;
  WriteFileBytes(dir.File("t3.dbf"), dbftest::NumberedTable(1));
  TDbf dbf;
  dbf.SetTableName(dir.File("t3.dbf"));
  dbf.SetTableLevel(7);
  EXPECT_EQ(dbf.TableLevel(), 7);
  dbf.SetTableLevel(5);
  EXPECT_EQ(dbf.TableLevel(), 7);
  dbf.Open();
  EXPECT_EQ(dbf.TableLevel(), 3);
  dbf.SetTableLevel(5);  // ignored, even open
  dbf.SetTableLevel(3);  // unchanged
  EXPECT_THROW(dbf.SetTableLevel(4), EDatabaseError);
  EXPECT_EQ(dbf.TableLevel(), 3);
}

TEST(DbfCreate, EachLevelWritesItsFormat) {
  struct Case {
    int level;
    uint8_t versionByte;
    int levelAfterOpen;
  };
  // Every level keeps the language driver given. A dBase III table that names one and has no
  // memos holds the bytes of a dBase IV table without memos, and opens as one.
  const Case cases[] = {{3, 0x03, 4}, {4, 0x03, 4}, {7, 0x04, 7}, {25, 0x02, 25}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    TempDir dir;
    TDbf dbf;
    dbf.SetTableName(dir.File("t.dbf"));
    dbf.SetTableLevel(c.level);
    dbf.SetFileLanguageId(0x57);
    AddAddressFields(dbf);
    dbf.CreateTable();
    EXPECT_FALSE(dbf.Active());
    const std::string bytes = ReadFileBytes(dir.File("t.dbf"));
    ASSERT_GE(bytes.size(), 32u);
    EXPECT_EQ(uint8_t(bytes[0]), c.versionByte);
    dbf.SetTableLevel(c.level == 3 ? 4 : 3);
    dbf.FieldDefs().Clear();
    dbf.Open();
    EXPECT_EQ(dbf.TableLevel(), c.levelAfterOpen);
    EXPECT_EQ(dbf.FieldCount(), 2);
    EXPECT_EQ(dbf.FileLanguageId(), 0x57);
  }
}

TEST(DbfCreate, WithNativeDefinitionsAndWhileOpen) {
  TempDir dir;
  TDbf dbf;
  dbf.SetTableName(dir.File("t.dbf"));
  dbf::TDbfFieldDefs defs;
  defs.SetDbfVersion(dbf::tvDBase4);
  dbf::TDbfFieldDef* def = defs.AddDefinition();
  def->SetFieldName("code");
  def->SetNativeFieldType('N');
  def->SetSize(6);
  dbf.CreateTableWithDefs(&defs);
  EXPECT_EQ(defs.Count(), 1);  // the caller's definitions stay the caller's
  dbf.Open();
  ASSERT_EQ(dbf.FieldCount(), 1);
  EXPECT_EQ(dbf.Fields()[0].FieldName(), "CODE");
  EXPECT_NE(MessageOf([&] {
              dbf.CreateTable();
            }).find("Operation cannot be performed on an active dataset"),
            std::string::npos);
}

TEST(DbfCreate, FailureLeavesNoFileBehindButNeverTouchesAnotherTable) {
  TempDir dir;
  TDbf dbf;
  dbf.SetTableName(dir.File("t.dbf"));
  // No fields: the structure is refused and no file remains.
  EXPECT_THROW(dbf.CreateTable(), dbf::EDbfError);
  EXPECT_FALSE(std::filesystem::exists(dir.File("t.dbf")));

  // A table another dataset holds exclusively: creating over it fails, and the table keeps its
  // bytes and its place.
  const std::string original = dbftest::NumberedTable(2);
  WriteFileBytes(dir.File("held.dbf"), original);
  TDbf holder;
  holder.SetTableName(dir.File("held.dbf"));
  holder.SetExclusive(true);
  holder.Open();
  TDbf creator;
  creator.SetTableName(dir.File("held.dbf"));
  AddAddressFields(creator);
  EXPECT_ANY_THROW(creator.CreateTable());
  ASSERT_TRUE(std::filesystem::exists(dir.File("held.dbf")));
  EXPECT_EQ(ReadFileBytes(dir.File("held.dbf")), original);
}

// ---------------------------------------------------------------------------------------------
// Tables the dataset refuses

TEST(DbfRefused, TableWithoutHeaderOrRecordSizeIsClosedAndReported) {
  for (int zeroAt : {8, 10}) {
    SCOPED_TRACE(zeroAt);
    TempDir dir;
    std::string bytes = dbftest::NumberedTable(2);
    bytes[size_t(zeroAt)] = 0;
    bytes[size_t(zeroAt) + 1] = 0;
    WriteFileBytes(dir.File("bad.dbf"), bytes);
    TDbf dbf;
    dbf.SetTableName(dir.File("bad.dbf"));
    const std::string expected = dbf::Format(dbf::STRING_TABLE_MUST_CLOSE, {dir.File("bad.dbf")});
    try {
      dbf.Open();
      ADD_FAILURE() << "opened";
    } catch (const dbf::EDbfError& e) {
      EXPECT_EQ(std::string(e.what()), expected);
    }
    EXPECT_FALSE(dbf.Active());
    EXPECT_EQ(dbf.DbfFile(), nullptr);
    EXPECT_THROW(dbf.FieldDefs().Update(), dbf::EDbfError);
    // Nothing holds the file: an exclusive writer gets it.
    TDbf other;
    other.SetTableName(dir.File("bad.dbf"));
    other.SetExclusive(true);
    EXPECT_THROW(other.Open(), dbf::EDbfError);
  }
}

// A production index flagged in byte 28 but not beside the table (a dBase table's .mdx, a
// FoxPro table's structural .cdx, bit 0 of the byte): the link is dropped (and the header
// stored when the table may be written; a FoxPro table's other flags stay), unless
// OnIndexMissing keeps it, which refuses the table naming the missing file and writes nothing.
TEST(DbfRefused, MissingProductionIndexDropsTheLinkUnlessTheHandlerKeepsIt) {
  enum Answer { NoHandler, HandlerLeavesTrue, HandlerKeeps };
  struct Case {
    Answer answer;
    bool readOnly;
    bool opens;
    bool dropped;
  };
  const Case cases[] = {{NoHandler, false, true, true},
                        {HandlerLeavesTrue, false, true, true},
                        {HandlerKeeps, false, false, false},
                        {NoHandler, true, true, false}};
  struct Level {
    uint8_t version, linked, unlinked;
    const char* index;
  };
  for (const Level& level :
       {Level{0x03, 0x01, 0x00, "linked.mdx"}, Level{0x30, 0x05, 0x04, "linked.cdx"}})
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message()
                   << "answer " << c.answer << " read-only " << c.readOnly << " " << level.index);
      TempDir dir;
      std::string bytes = level.version == 0x30
                              ? testing_support::BuildDbf3(0x30, 0x00, {{"NAME", 'C', 4}},
                                                           {" R001", " R002"}, -1, 263)
                              : dbftest::NumberedTable(2);
      bytes[28] = char(level.linked);
      WriteFileBytes(dir.File("linked.dbf"), bytes);
      TDbf dbf;
      dbf.SetTableName(dir.File("linked.dbf"));
      dbf.SetReadOnly(c.readOnly);
      int asked = 0;
      if (c.answer != NoHandler) {
        dbf.OnIndexMissing = [&](bool& deleteLink) {
          ++asked;
          EXPECT_TRUE(deleteLink);
          if (c.answer == HandlerKeeps) deleteLink = false;
        };
      }
      const std::string error = MessageOf([&] { dbf.Open(); });
      EXPECT_EQ(asked, c.answer == NoHandler ? 0 : 1);
      if (c.opens) {
        EXPECT_EQ(error, "(nothing raised)");
        ASSERT_TRUE(dbf.Active());
        EXPECT_EQ(dbf.DbfFile()->HeaderBuffer()[28], level.unlinked);
        EXPECT_EQ(dbf.RecordCount(), 2);
        dbf.Close();
      } else {
        EXPECT_EQ(error, dbf::Format(dbf::STRING_PRODUCTION_INDEX_MISSING,
                                     {dir.File("linked.dbf"), dir.File(level.index)}));
        EXPECT_FALSE(dbf.Active());
      }
      std::string expected = bytes;
      expected[28] = char(c.dropped ? level.unlinked : level.linked);
      EXPECT_EQ(ReadFileBytes(dir.File("linked.dbf")), expected);
    }
}

TEST(DbfRefused, InvalidFilesRaiseTheTableFilesError) {
  TempDir dir;
  WriteFileBytes(dir.File("junk.dbf"), std::string(64, '\x7f'));
  TDbf dbf;
  dbf.SetTableName(dir.File("junk.dbf"));
  EXPECT_EQ(MessageOf([&] { dbf.Open(); }), dbf::STRING_INVALID_DBF_FILE);
  EXPECT_FALSE(dbf.Active());
}

TEST(DbfVersion, ReportsTheEngineVersion) {
  EXPECT_EQ(TDbf::Version(), "6.49");
}

}  // namespace
