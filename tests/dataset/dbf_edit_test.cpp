// TDbf editing: edit, insert, append, post, cancel and delete through the dataset framework,
// record locks between processes, memo contents through blob streams, and what independent
// dBase readers see of what was written.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "dataset/dbf.h"
#include "dbf_test_support.h"
#include "fixtures/child_process.h"
#include "fixtures/corpus.h"
#include "fixtures/failing_stream.h"
#include "fixtures/run_command.h"
#include "index/index_check.h"
#include "index/index_file.h"
#include "index/table_indexes.h"
#include "platform/db/db.h"
#include "tablefile/byte_order.h"
#include "tablefile/dbf_errors.h"
#include "tablefile/dbf_file.h"

namespace {

using dbf::TDbf;
using platform::ftMemo;
using platform::ftString;
using testing_support::ReadFileBytes;
using testing_support::RunInChildProcess;
using testing_support::TChildProcess;
using testing_support::TempDir;
using testing_support::WriteFileBytes;
using Names = std::vector<std::string>;

// Builds a table whose layout depends on the flags: an optional auto-increment ID first, then NAME
// C(12), then an optional NOTES memo. Without ID or memo at level 4 a record is 13 bytes (one
// deletion flag plus twelve name bytes), which is the layout the byte check in the first edit test
// relies on.
void CreateTable(const std::string& file, int level, bool memo, bool autoInc = false) {
  TDbf dbf;
  dbf.SetTableName(file);
  dbf.SetTableLevel(level);
  if (autoInc) dbf.FieldDefs().Add("ID", platform::ftAutoInc);
  dbf.FieldDefs().Add("NAME", ftString, 12);
  if (memo) dbf.FieldDefs().Add("NOTES", ftMemo);
  dbf.CreateTable();
}

// Shared mode is the default so that child processes in the lock and append tests can open the
// same file at the same time.
void OpenTable(TDbf& dbf, const std::string& file, bool exclusive = false) {
  dbf.SetTableName(file);
  dbf.SetExclusive(exclusive);
  dbf.Open();
}

// Passing no notes leaves NOTES alone, so this also works on tables that have no memo field. After
// Post the appended record is the current one.
void AppendName(TDbf& dbf, const std::string& name, const std::string* notes = nullptr) {
  dbf.Append();
  dbf.FieldByName("NAME").SetAsString(name);
  if (notes) dbf.FieldByName("NOTES").SetAsString(*notes);
  dbf.Post();
}

std::string FieldText(TDbf& dbf, const std::string& field) {
  return dbf.FieldByName(field).AsString();
}

// Turns a thrown std::exception into its message so tests can compare messages with plain
// equality. The text "(no error)" means the action finished without throwing. Exceptions not
// derived from std::exception still propagate.
std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

// ---------------------------------------------------------------------------------------------
// The edit cycle

TEST(DbfEdit, AppendEditDeleteAndUndeleteReachTheFile) {
  TempDir dir;
  const std::string file = dir.File("t.dbf");
  // Created at level 4 without a memo, so each record is 13 bytes.
  CreateTable(file, 4, false);
  {
    TDbf dbf;
    OpenTable(dbf, file);
    EXPECT_TRUE(dbf.CanModify());
    AppendName(dbf, "Ann");
    AppendName(dbf, "Bob");
    EXPECT_EQ(FieldText(dbf, "NAME"), "Bob");  // the new record is the current one
    dbf.Insert();                              // inserted records go to the end of the file as well
    dbf.FieldByName("NAME").SetAsString("Cid");
    dbf.Post();
    dbf.First();
    dbf.Edit();
    dbf.FieldByName("NAME").SetAsString("Anna");
    dbf.Post();
    dbf.Next();
    // The cursor is on Bob here. With ShowDeleted off, the deleted record drops out of the walk
    // below.
    dbf.Delete();
    EXPECT_EQ(dbftest::Names(dbf), (Names{"Anna", "Cid"}));
    // Deleted records become visible, so First then Next land on Bob again.
    dbf.SetShowDeleted(true);
    dbf.First();
    dbf.Next();
    EXPECT_EQ(FieldText(dbf, "NAME"), "Bob");
    EXPECT_TRUE(dbf.IsDeleted());
    // Undelete and Delete are both exercised; the record ends deleted, which the reopened table
    // and the raw bytes confirm.
    dbf.Undelete();
    EXPECT_FALSE(dbf.IsDeleted());
    dbf.Delete();
  }
  TDbf reopened;
  OpenTable(reopened, file);
  EXPECT_EQ(dbftest::Names(reopened), (Names{"Anna", "Cid"}));
  reopened.Close();
  const std::string bytes = ReadFileBytes(file);
  // The header length is a little-endian 16-bit value at offset 8, and the record count a 32-bit
  // value at offset 4. The count is 3 because a deleted record stays in the file.
  const size_t header = dbf::GetLE16(bytes.data() + 8);
  EXPECT_EQ(dbf::GetLE32(bytes.data() + 4), 3u);
  // Each record is a flag byte (blank, or '*' for deleted) plus NAME padded to 12 bytes, and the
  // data ends with 0x1A.
  EXPECT_EQ(bytes.substr(header), " Anna        *Bob          Cid         \x1A");
}

TEST(DbfEdit, CancelledInsertAndEditTouchNothing) {
  TempDir dir;
  const std::string file = dir.File("t.dbf");
  CreateTable(file, 3, false);
  {
    // The scope closes this dataset, so the snapshot below includes Ann.
    TDbf dbf;
    OpenTable(dbf, file);
    AppendName(dbf, "Ann");
  }
  const std::string before = ReadFileBytes(file);
  TDbf dbf;
  OpenTable(dbf, file);
  dbf.Append();
  dbf.FieldByName("NAME").SetAsString("Nobody");
  dbf.Cancel();
  // After the cancelled append the cursor is back on Ann, the only record, and the edit applies to
  // her.
  dbf.Edit();
  dbf.FieldByName("NAME").SetAsString("Changed");
  dbf.Cancel();
  EXPECT_EQ(FieldText(dbf, "NAME"), "Ann");
  dbf.Close();
  // Identical bytes show that neither cancel wrote anything to the file, not even the header.
  EXPECT_EQ(ReadFileBytes(file), before);
}

TEST(DbfEdit, ReadOnlyDatasetsAndLinkedIndexesRefuseWritesClearly) {
  TempDir dir;
  const std::string file = dir.File("t.dbf");
  CreateTable(file, 4, false);
  {
    TDbf writer;
    OpenTable(writer, file);
    AppendName(writer, "Ann");
  }
  std::string bytes = ReadFileBytes(file);
  bytes[28] = 1;  // production index linked ...
  WriteFileBytes(file, bytes);
  WriteFileBytes(dir.File("t.mdx"), std::string(100, '\0'));  // ... present, and cut short
  TDbf dbf;
  OpenTable(dbf, file);
  // The table opens for reading; every change is refused with the reason.
  const std::string message = ErrorOf([&] { dbf.Append(); });
  // rfind with position 0 tests for a prefix: the message must begin with the corrupt index path.
  EXPECT_EQ(message.rfind("Index file \"" + dir.File("t.mdx") + "\" is corrupt", 0), 0u) << message;
  // The failed Append did not leave the dataset in insert state.
  EXPECT_EQ(dbf.State(), platform::dsBrowse);
  EXPECT_EQ(ErrorOf([&] { dbf.Edit(); }), message);
  EXPECT_EQ(ErrorOf([&] { dbf.Delete(); }), message);
  EXPECT_EQ(dbftest::Names(dbf), (Names{"Ann"}));
  dbf.Close();
  // The file still matches the patched bytes, including the index flag set above.
  EXPECT_EQ(ReadFileBytes(file), bytes);
}

// Appends, edits and deletes through the dataset reach its production index, whose order the
// dataset then walks; a duplicate distinct key is refused.
TEST(DbfEdit, EditsThroughTheDatasetKeepTheProductionIndex) {
  TempDir dir;
  const std::string file = dir.File("t.dbf");
  CreateTable(file, 4, false);
  {
    TDbf dbf;
    // Opened exclusively; the production index is created on this open dataset.
    OpenTable(dbf, file, true);
    dbf.Indexes()->CreateIndex("", "NAME", "NAME", dbf::ixPrimary);
    for (const char* name : {"Cid", "Ann", "Bob"}) AppendName(dbf, name);
    // The second "Ann" breaks the primary key, so Post throws with a message starting "Key
    // violation.". The dataset stays in insert mode, which is why Cancel follows.
    EXPECT_EQ(ErrorOf([&] { AppendName(dbf, "Ann"); }).rfind("Key violation.", 0), 0u);
    dbf.Cancel();
    // From here on First and Next follow NAME order rather than physical order.
    dbf.SetIndexName("NAME");
    EXPECT_EQ(dbftest::Names(dbf), (Names{"Ann", "Bob", "Cid"}));
    dbf.First();
    // First in index order is Ann (record 2). Renamed to Zoe, she moves to the end of the walk.
    dbf.Edit();
    dbf.FieldByName("NAME").SetAsString("Zoe");
    dbf.Post();
    EXPECT_EQ(dbftest::Names(dbf), (Names{"Bob", "Cid", "Zoe"}));
    dbf.First();
    // First is now Bob, physical record 3.
    dbf.Delete();
  }
  // Reopened at file level, without the dataset, so the index is inspected as stored.
  dbf::TDbfFile table;
  table.SetFileName(file);
  table.SetMode(dbf::pmReadOnly);
  table.OpenTable();
  dbf::TIndexFile index(&table);
  index.SetFileName(dir.File("t.mdx"));
  index.SetMode(dbf::pmReadOnly);
  index.Open();
  EXPECT_TRUE(dbf::TIndexIntegrityCheck(index).Run().Sound());
  std::vector<int32_t> recNos;
  // Walks the entries of the first tag in key order; returning true keeps the walk going. Cid is
  // record 1 and Zoe record 2, so keys Cid and Zoe give {1, 2}.
  index.ForEachEntry(0, [&](const uint8_t*, int32_t recNo) {
    recNos.push_back(recNo);
    return true;
  });
  EXPECT_EQ(recNos, (std::vector<int32_t>{1, 2}));  // Cid, Zoe; Bob deleted
}

// ---------------------------------------------------------------------------------------------
// Other processes

class DbfSharedEditTest : public ::testing::Test {
 protected:
  // Every test starts with two records, Ann (1) and Bob (2). The dataset closes at the end of
  // SetUp so that other processes see both.
  void SetUp() override {
    file_ = dir_.File("t.dbf");
    CreateTable(file_, 4, false);
    TDbf dbf;
    OpenTable(dbf, file_);
    AppendName(dbf, "Ann");
    AppendName(dbf, "Bob");
  }
  // Runs body in a child that holds record 1 locked for editing, until the body returns.
  void WhileLockedElsewhere(const std::function<void()>& body) {
    // The two empty files act as signals between the processes; both sides poll for them to exist.
    const std::string locked = dir_.File("locked");
    const std::string done = dir_.File("done");
    TChildProcess child([&] {
      TDbf other;
      OpenTable(other, file_);
      // Open leaves the child on the first record, so Edit takes the lock on record 1. The child
      // stays in edit state until "done" appears.
      other.Edit();
      // Written only after Edit has returned, so its existence proves the lock is held.
      WriteFileBytes(locked, "");
      while (!std::filesystem::exists(done)) std::this_thread::yield();
      return 0;
    });
    while (!std::filesystem::exists(locked)) std::this_thread::yield();
    body();
    WriteFileBytes(done, "");
    EXPECT_EQ(child.Wait(), 0);
    // The signal files are removed so a later call does not start from a leftover signal.
    std::filesystem::remove(locked);
    std::filesystem::remove(done);
  }
  TempDir dir_;
  std::string file_;
};

TEST_F(DbfSharedEditTest, ARecordLockedElsewhereGivesRecordLockedAndStaysAsItWas) {
  const std::string before = ReadFileBytes(file_);
  TDbf dbf;
  OpenTable(dbf, file_);
  WhileLockedElsewhere([&] {
    // Editing a record another process holds fails with exactly the record-locked text.
    EXPECT_EQ(ErrorOf([&] { dbf.Edit(); }), dbf::STRING_RECORD_LOCKED);
    EXPECT_EQ(dbf.State(), platform::dsBrowse);
    EXPECT_EQ(ErrorOf([&] { dbf.Delete(); }), dbf::STRING_RECORD_LOCKED);
    EXPECT_EQ(FieldText(dbf, "NAME"), "Ann");
    // Other records stay editable.
    dbf.Next();
    dbf.Edit();
    dbf.Cancel();
  });
  dbf.Close();
  // The refused Edit and Delete wrote nothing.
  EXPECT_EQ(ReadFileBytes(file_), before);
}

TEST_F(DbfSharedEditTest, CancelReleasesTheLockAndAnEditShowsNewerValues) {
  TDbf dbf;
  OpenTable(dbf, file_);
  EXPECT_EQ(FieldText(dbf, "NAME"), "Ann");
  // Our edit now holds record 1.
  dbf.Edit();
  // While we edit, the other process cannot; after cancel it can, and changes the record.
  const auto otherRenames = [&](const std::string& name) {
    return RunInChildProcess([&] {
      TDbf other;
      OpenTable(other, file_);
      try {
        other.Edit();
      } catch (const dbf::EDbfError& e) {
        return std::string(e.what()) == dbf::STRING_RECORD_LOCKED ? 1 : 2;
      }
      other.FieldByName("NAME").SetAsString(name);
      other.Post();
      return 0;
    });
  };
  EXPECT_EQ(otherRenames("Zoe"), 1);
  dbf.Cancel();
  EXPECT_EQ(otherRenames("Zoe"), 0);
  EXPECT_EQ(FieldText(dbf, "NAME"), "Ann");  // still the buffer shown before
  dbf.Edit();
  EXPECT_EQ(FieldText(dbf, "NAME"), "Zoe");  // the edit starts from the file
  // Writes Zoe back, which the newer value read at Edit already held.
  dbf.Post();
}

TEST(DbfSharedAppend, TwoProcessesAppendingAtOnceLoseNothing) {
  // Each child appends 2000 records, so 4000 in total are expected.
  constexpr int kPerProcess = 2000;
  TempDir dir;
  const std::string file = dir.File("t.dbf");
  // Level 7 with an auto-increment ID, so each append also draws a new ID.
  CreateTable(file, 7, false, true);
  const auto appender = [&](int id) {
    return [&, id] {
      TDbf dbf;
      OpenTable(dbf, file);
      // Each child announces itself and waits for the other, so the two append loops overlap
      // rather than run one after the other.
      WriteFileBytes(dir.File("ready" + std::to_string(id)), "");
      while (!std::filesystem::exists(dir.File("ready" + std::to_string(1 - id)))) {
        std::this_thread::yield();
      }
      for (int i = 0; i < kPerProcess; ++i) {
        AppendName(dbf, "P" + std::to_string(id) + "-" + std::to_string(i));
      }
      return 0;
    };
  };
  TChildProcess first(appender(0));
  TChildProcess second(appender(1));
  ASSERT_EQ(first.Wait(300), 0);
  ASSERT_EQ(second.Wait(300), 0);

  TDbf dbf;
  OpenTable(dbf, file);
  std::set<std::string> names;
  std::set<int> ids;
  int records = 0;
  for (dbf.First(); !dbf.Eof(); dbf.Next()) {
    ++records;
    names.insert(FieldText(dbf, "NAME"));
    ids.insert(dbf.FieldByName("ID").AsInteger());
  }
  EXPECT_EQ(records, 2 * kPerProcess);
  // 4000 distinct names across 4000 records means each name was written exactly once.
  EXPECT_EQ(names.size(), size_t(2 * kPerProcess));  // none lost, none torn, none twice
  for (int id = 0; id < 2; ++id) {
    // A step of 499 samples i = 0, 499, 998, 1497 and 1996 for each process.
    for (int i = 0; i < kPerProcess; i += 499) {
      EXPECT_TRUE(names.count("P" + std::to_string(id) + "-" + std::to_string(i)));
    }
  }
  // 4000 distinct IDs with smallest 0 and largest 3999 must be exactly 0 through 3999, with no gap
  // and no repeat.
  EXPECT_EQ(ids.size(), size_t(2 * kPerProcess));
  EXPECT_EQ(*ids.begin(), 0);
  EXPECT_EQ(*ids.rbegin(), 2 * kPerProcess - 1);
  dbf.Close();
  const std::string bytes = ReadFileBytes(file);
  // The header count agrees with the records walked, and the file still ends with the 0x1A marker.
  EXPECT_EQ(dbf::GetLE32(bytes.data() + 4), uint32_t(2 * kPerProcess));
  EXPECT_EQ(bytes.back(), '\x1A');
}

// ---------------------------------------------------------------------------------------------
// Memo fields

TEST(DbfMemo, WrittenTextIsStoredWholeWhateverReadersDidMeanwhile) {
  TempDir dir;
  const std::string file = dir.File("t.dbf");
  CreateTable(file, 4, true);
  // The 700-byte text is written through a blob stream, not SetAsString.
  const std::string longText(700, 'x');
  {
    TDbf dbf;
    OpenTable(dbf, file);
    dbf.Append();
    dbf.FieldByName("NAME").SetAsString("Ann");
    auto writer = dbf.CreateBlobStream(&dbf.FieldByName("NOTES"), platform::bmWrite);
    writer->WriteBuffer(longText.data(), int64_t(longText.size()));
    // A reader in between leaves its own position elsewhere.
    auto reader = dbf.CreateBlobStream(&dbf.FieldByName("NOTES"), platform::bmRead);
    char head[4];
    reader->ReadBuffer(head, 4);
    // The reader is released before the writer, so the writer's contents must survive a reader
    // that moved its own position.
    reader.reset();
    writer.reset();
    dbf.Post();
    EXPECT_EQ(FieldText(dbf, "NOTES"), longText);
    // A write request on a record with a memo starts from empty contents.
    dbf.Edit();
    dbf.FieldByName("NOTES").SetAsString("short");
    dbf.Post();
    // Once the post is done, asking for a write stream throws EDatabaseError.
    EXPECT_THROW(dbf.CreateBlobStream(&dbf.FieldByName("NOTES"), platform::bmWrite),
                 platform::EDatabaseError);
  }
  TDbf dbf;
  OpenTable(dbf, file);
  EXPECT_EQ(FieldText(dbf, "NOTES"), "short");
}

// Counts the field changes a bound control hears of.
class FieldChangeLink : public platform::TDataLink {
 public:
  // Field names in the order the link hears of them. Notifications with no field are ignored.
  std::vector<std::string> changes;
  void RecordChanged(platform::TField* field) override {
    if (field) changes.push_back(field->FieldName());
  }
};

TEST(DbfMemo, ReleasingWrittenContentsTellsBoundControlsOnce) {
  TempDir dir;
  const std::string file = dir.File("t.dbf");
  CreateTable(file, 4, true);
  TDbf dbf;
  OpenTable(dbf, file);
  const std::string notes = "first";
  AppendName(dbf, "Ann", &notes);
  // Binds the link to the dataset through a data source, the way a bound control would be bound.
  platform::TDataSource source(&dbf);
  FieldChangeLink link;
  link.SetDataSource(&source);
  dbf.Edit();
  platform::TField* field = &dbf.FieldByName("NOTES");
  {
    auto reader = dbf.CreateBlobStream(field, platform::bmRead);
    // The writer is opened while the reader is still open on the same field.
    auto writer = dbf.CreateBlobStream(field, platform::bmWrite);
    writer->WriteBuffer("second", 6);
    writer.reset();  // the reader still holds the contents: nothing yet
    EXPECT_TRUE(link.changes.empty());
  }
  EXPECT_EQ(link.changes, (std::vector<std::string>{"NOTES"}));
  dbf.Post();
  link.changes.clear();
  EXPECT_EQ(FieldText(dbf, "NOTES"), "second");  // reading clean contents tells nobody
  EXPECT_TRUE(link.changes.empty());
}

TEST(DbfMemo, TextIsTranslatedToTheTablesCodePageAndBack) {
  dbftest::CodePagePin pin(65001, 437);
  TempDir dir;
  const std::string file = dir.File("t.dbf");
  TDbf creator;
  creator.SetTableName(file);
  creator.SetTableLevel(4);
  creator.SetFileLanguageId(0xC9);  // Windows-1251
  creator.FieldDefs().Add("NAME", ftString, 12);
  creator.FieldDefs().Add("NOTES", ftMemo);
  creator.CreateTable();
  std::string text;
  // 300 repetitions of a Cyrillic word, as UTF-8 text.
  for (int i = 0; i < 300; ++i) text += "Привет ";  // longer than 512 bytes in either code page
  {
    TDbf dbf;
    OpenTable(dbf, file);
    AppendName(dbf, "x", &text);
  }
  // The raw .dbt memo file, read without going through the engine.
  const std::string memo = ReadFileBytes(dir.File("t.dbt"));
  EXPECT_NE(memo.find("\xCF\xF0\xE8\xE2\xE5\xF2 \xCF"), std::string::npos);  // 1251 bytes
  TDbf dbf;
  OpenTable(dbf, file);
  // Reading back gives the original UTF-8 text again, so the translation runs both ways.
  EXPECT_EQ(FieldText(dbf, "NOTES"), text);
}

// Every write of a memo post fails in turn: the post either completes or leaves the record
// and its memo as they were.
TEST(DbfMemo, AFailedMemoPostLeavesTheRecordAsItWas) {
  TempDir dir;
  const std::string file = dir.File("t.dbf");
  CreateTable(file, 4, true);
  const std::string oldText = "old memo";
  {
    TDbf dbf;
    OpenTable(dbf, file);
    AppendName(dbf, "Ann", &oldText);
    AppendName(dbf, "Bob");
  }
  const std::string table = ReadFileBytes(file);
  const std::string memo = ReadFileBytes(dir.File("t.dbt"));
  // 1500 bytes, much longer than the old memo, so the post has to write more than the record
  // itself.
  const std::string newText(1500, 'n');
  bool sawFailure = false;
  bool sawSuccess = false;
  // Run k fails the k-th write of the post. The loop stops at the first run in which no write
  // failed, which means the post needed fewer than k writes.
  for (int k = 1; k <= 20 && !sawSuccess; ++k) {
    SCOPED_TRACE("failing write " + std::to_string(k));
    // Both files are restored each run, so every attempt starts from the same old record and memo.
    WriteFileBytes(file, table);
    WriteFileBytes(dir.File("t.dbt"), memo);
    testing_support::FaultPlan plan;
    plan.failWriteNo = k;
    bool posted = false;
    {
      // The injection is active only inside this scope, while opening, editing and posting. The
      // check below reopens without it.
      testing_support::FaultInjection injection(plan);
      TDbf dbf;
      OpenTable(dbf, file);
      dbf.Edit();
      dbf.FieldByName("NAME").SetAsString("Anna");
      dbf.FieldByName("NOTES").SetAsString(newText);
      try {
        dbf.Post();
        posted = true;
      } catch (const dbf::EDbfWriteError&) {
        // A failed post leaves the dataset editing; Cancel drops the edit.
        dbf.Cancel();
      }
    }
    if (plan.failures == 0) sawSuccess = true;
    sawFailure = sawFailure || !posted;
    TDbf dbf;
    OpenTable(dbf, file);
    // Name and memo must be both new or both old; a mix would be a torn post.
    EXPECT_EQ(FieldText(dbf, "NAME"), posted ? "Anna" : "Ann");
    EXPECT_EQ(FieldText(dbf, "NOTES"), posted ? newText : oldText);
    dbf.Next();
    // The record next to the edited one must be unaffected in every run.
    EXPECT_EQ(FieldText(dbf, "NAME"), "Bob");
  }
  // At least one run must have failed somewhere and one must have completed, or the loop tested
  // nothing.
  EXPECT_TRUE(sawFailure);
  EXPECT_TRUE(sawSuccess);
}

// Independent readers (python3-dbf and python3-dbfread) read back what we wrote at every level.
struct PeerCase {
  // Used as the suffix of the test name.
  const char* title;
  // Passed to CreateTable as the table level.
  int level;
};

class DbfMemoPeers : public ::testing::TestWithParam<PeerCase> {};

TEST_P(DbfMemoPeers, ReadTheRecordsAndMemosWeWrote) {
  const std::string python = "/usr/bin/python3";
  // Both Python modules must import, or the test is skipped.
  if (testing_support::RunCommand(python + " -c 'import dbf, dbfread'").exitCode != 0) {
    GTEST_SKIP() << "python3-dbf and python3-dbfread are not installed: peer reading skipped";
  }
  TempDir dir;
  const std::string file = dir.File("peer.dbf");
  CreateTable(file, GetParam().level, true);
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"first", "a short memo"},
      {"second", std::string(600, 'm') + " end"},
      {"third", ""},
      {"fourth", "line one\r\nline two"}};
  {
    TDbf dbf;
    OpenTable(dbf, file);
    // Every row gets a memo, including the empty one for "third".
    for (const auto& [name, notes] : rows) AppendName(dbf, name, &notes);
    // One memo rewritten shorter, one longer.
    dbf.First();
    dbf.Edit();
    dbf.FieldByName("NOTES").SetAsString("rewritten");
    dbf.Post();
    dbf.Next();
    dbf.Edit();
    dbf.FieldByName("NOTES").SetAsString(std::string(1200, 'L'));
    dbf.Post();
  }
  // The script escapes CR and LF, so "fourth" expects a literal backslash-r backslash-n. The empty
  // memo prints as "third|".
  std::vector<std::string> expected = {"first|rewritten", "second|" + std::string(1200, 'L'),
                                       "third|", "fourth|line one\\r\\nline two"};
  // dbfread reads dBase III, IV and FoxPro tables, python3-dbf dBase III and FoxPro; neither
  // reads the 48-byte field descriptors of dBase 7.
  const int level = GetParam().level;
  // The skip comes after the writes, so the level 7 write path still runs and any exception there
  // fails the test.
  if (level == 7) {
    GTEST_SKIP() << "no installed independent reader understands dBase 7 tables";
  }
  // Levels 3 and 25 are read by both libraries; level 4 only by dbfread.
  const bool bothReaders = level == 3 || level == 25;
  const std::string script = dir.File("read.py");
  {
    std::ofstream out(script);
    // Script arguments: the table path, "both" or "one", then the level. The level decides whether
    // trailing blanks are stripped.
    out << "import sys, dbf, dbfread\n"
           "path = sys.argv[1]\n"
           "def show(name, notes):\n"
           "    notes = (notes or '').replace('\\r', '\\\\r').replace('\\n', '\\\\n')\n"
           "    print(name.strip() + '|' + notes)\n"
           "# dbfread hands out the 8 bytes after a dBase IV memo as part of it (it takes the\n"
           "# stored length, which counts the block header, as the data length); they are our\n"
           "# blank padding, and no text written here ends in blanks.\n"
           "for r in dbfread.DBF(path, encoding='cp1252'):\n"
           "    notes = r['NOTES']\n"
           "    if sys.argv[3] == '4' and notes: notes = notes.rstrip(' ')\n"
           "    show(r['NAME'], notes)\n"
           "if sys.argv[2] == 'both':\n"
           "    print('--')\n"
           "    t = dbf.Table(path, codepage='cp1252')\n"
           "    t.open(dbf.READ_ONLY)\n"
           "    for r in t:\n"
           "        show(r['name'], r['notes'])\n"
           "    t.close()\n";
  }
  const auto result =
      testing_support::RunCommand(python + " " + script + " " + file +
                                  (bothReaders ? " both " : " one ") + std::to_string(level));
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  std::string wanted;
  for (const auto& line : expected) wanted += line + "\n";
  // The expected block appears once, or twice with a "--" line between the two readers' outputs.
  EXPECT_EQ(result.output, bothReaders ? wanted + "--\n" + wanted : wanted);
}

// Four instances. Test names end in the case title, for example dBase7.
INSTANTIATE_TEST_SUITE_P(Levels, DbfMemoPeers,
                         ::testing::Values(PeerCase{"dBase3", 3}, PeerCase{"dBase4", 4},
                                           PeerCase{"dBase7", 7}, PeerCase{"FoxPro", 25}),
                         [](const auto& info) { return std::string(info.param.title); });

}  // namespace

namespace {

// A dBase 7 table with NAME C(6) and QTY N(5,0) and no records, followed by a field property
// area as docs/formats/dbf.md lays it out: NAME required, QTY defaulting to "   42".
std::string DBase7TableWithProperties() {
  // 68-byte level 7 file header. Byte 0 is set to 0x04; the record count at offset 4 stays zero
  // for an empty table.
  std::string header(68, '\0');
  header[0] = 0x04;
  header[1] = 126;  // 2026-12-17
  header[2] = 12;
  header[3] = 17;
  // Each level 7 field descriptor is 48 bytes: the name at 0, the type at 32 and the length at 33.
  std::string descriptors;
  const struct {
    const char* name;
    char type;
    uint8_t length;
  } fields[] = {{"NAME", 'C', 6}, {"QTY", 'N', 5}};
  for (const auto& f : fields) {
    std::string d(48, '\0');
    d.replace(0, std::strlen(f.name), f.name);
    d[32] = f.type;
    d[33] = char(f.length);
    descriptors += d;
  }
  std::string area = testing_support::HexBytes(
      "02 00 10 00 00 00 00 00 00 00 00 00 00 00 00 00"  // 2 entries from offset 16
      "00 00 01 00 01 00 00 00 00 00 00 00 00 00 00"     // field 1: required
      "00 00 02 00 02 00 00 00 00 00 00 2e 00 05 00"     // field 2: default at 46, 5 bytes
      "20 20 20 34 32");                                 // "   42"
  // 68 header bytes, 96 descriptor bytes (two of 48), one terminator and 51 area bytes make 216.
  // That is stored little-endian at 8–9: low byte 216, high byte 0.
  const int headerSize = int(header.size() + descriptors.size() + 1 + area.size());
  header[8] = char(headerSize & 0xFF);
  header[9] = char(headerSize >> 8);
  header[10] = 12;  // 1 + 6 + 5
  // The descriptors end with "\r", the property area follows, and 0x1A closes the file since there
  // are no records.
  return header + descriptors + "\r" + area + "\x1A";
}

}  // namespace

// dBase 7 field properties: a required field refuses a record without a value, and a field
// with a default value starts every new record with it.
TEST(DbfFieldProperties, DBase7RequiredFlagsAndDefaultValuesApplyToNewRecords) {
  TempDir dir;
  const std::string table = dir.File("props.dbf");
  WriteFileBytes(table, DBase7TableWithProperties());
  TDbf dbf;
  dbf.SetTableName(table);
  // No level is set here; the table is opened as it is on disk.
  dbf.Open();
  EXPECT_TRUE(dbf.FieldByName("NAME").Required());
  EXPECT_FALSE(dbf.FieldByName("QTY").Required());
  dbf.Append();
  // The new record starts with QTY's stored default "   42", which reads as 42.
  EXPECT_EQ(dbf.FieldByName("QTY").AsInteger(), 42);
  EXPECT_TRUE(dbf.FieldByName("NAME").IsNull());
  // NAME is still null, so the required flag makes Post fail.
  EXPECT_ANY_THROW(dbf.Post());
  dbf.FieldByName("NAME").SetAsString("Ann");
  dbf.Post();
  dbf.Close();
  const std::string bytes = ReadFileBytes(table);
  // Reads the header length the same way GetLE16 does, little-endian from bytes 8 and 9.
  const size_t headerSize = size_t(uint8_t(bytes[8])) | size_t(uint8_t(bytes[9])) << 8;
  ASSERT_GE(bytes.size(), headerSize + 12);
  // 12 bytes: the blank deletion flag, "Ann" padded to 6, and QTY's default "   42" in 5.
  EXPECT_EQ(bytes.substr(headerSize, 12), " Ann      42");
}

// The corpus's dBase 7 tables (some with only custom properties, which the engine leaves
// alone) open, and no field of theirs is required or has a default.
TEST(DbfFieldProperties, CorpusDBase7TablesOpenWithoutStandardProperties) {
  DBF_REQUIRE_CORPUS();
  for (const char* name : {"dbase7/rubydbf/dbase_8c.dbf", "dbase7/phpxbase/dBaseVII.dbf",
                           "dbase7/bde/BDE_TEST_7_64.dbf", "dbase7/ndbfreader/Seged7.dbf"}) {
    SCOPED_TRACE(name);
    dbf::TDbfFile file;
    file.SetFileName(testing_support::CorpusFile(name));
    // Opened as a file only, read-only, so the corpus files are not changed.
    file.SetMode(dbf::pmReadOnly);
    file.OpenTable();
    // Guards against a file with no fields passing the loop below without checking anything.
    ASSERT_GT(file.FieldDefs().Count(), 0);
    for (int i = 0; i < file.FieldDefs().Count(); ++i) {
      EXPECT_FALSE(file.FieldDefs()[i]->Required()) << file.FieldDefs()[i]->FieldName();
      EXPECT_FALSE(file.FieldDefs()[i]->HasDefault()) << file.FieldDefs()[i]->FieldName();
    }
    file.CloseTable();
  }
}
