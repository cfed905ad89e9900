// TDbf's pack and zap: the live records renumbered with their memos, every open index refilled
// and sound, what a peer reads of the result, the refusals, and what a failed write or a kill
// at any point of the swap leaves behind.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <sstream>

#include "dataset/dbf.h"
#include "dbf_test_support.h"
#include "fixtures/child_process.h"
#include "fixtures/failing_stream.h"
#include "fixtures/run_command.h"
#include "index/index_check.h"
#include "index/index_file.h"
#include "index/table_indexes.h"
#include "tablefile/dbf_errors.h"
#include "tablefile/dbf_file.h"
#include "tablefile/table_pack.h"

namespace {

using dbf::TDbf;
using testing_support::ReadFileBytes;
using testing_support::RunCommand;
using testing_support::RunInChildProcess;
using testing_support::ShellQuote;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

struct Row {
  std::string name;
  std::string note;
  bool operator==(const Row&) const = default;
};
using Rows = std::vector<Row>;

std::ostream& operator<<(std::ostream& out, const Row& row) {
  return out << row.name << "/" << row.note.size();
}

// Record i of the sample: some without a memo, the others of lengths that end inside the first
// block, span several and fill one exactly; every text says whose it is.
Row SampleRow(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "N%03d", i);
  if (i % 5 == 0) return {name, ""};
  const int lengths[] = {10, 700, 1100, 504, 2000, 63};
  std::string note = std::string(name) + ":";
  note.resize(size_t(lengths[i % 6]), char('a' + i % 26));
  return {name, note};
}

// A table of `count` sample rows at `level` (3, 4, 7: with a production MDX tag on NAME;
// 25: with an NDX file on NAME), records whose number is a multiple of `deleteEvery` deleted.
// Answers the rows the table shows, the deleted ones left out.
Rows BuildSample(const std::string& file, int level, int count, int deleteEvery) {
  {
    TDbf dbf;
    dbf.SetTableName(file);
    dbf.SetTableLevel(level);
    dbf.FieldDefs().Add("NAME", platform::ftString, 10);
    dbf.FieldDefs().Add("NOTE", platform::ftMemo);
    dbf.CreateTable();
  }
  TDbf dbf;
  dbf.SetTableName(file);
  dbf.SetExclusive(true);
  dbf.Open();
  Rows live;
  for (int i = 1; i <= count; ++i) {
    const Row row = SampleRow(i);
    dbf.Append();
    dbf.FieldByName("NAME").SetAsString(row.name);
    if (!row.note.empty()) dbf.FieldByName("NOTE").SetAsString(row.note);
    dbf.Post();
    if (i % deleteEvery == 0) {
      dbf.Delete();
    } else {
      live.push_back(row);
    }
  }
  // Indexes made last: they must hold the deleted records too, as dBase indexes do.
  if (level == 25) {
    dbf.Indexes()->CreateIndex("names.ndx", "", "NAME", 0);
  } else {
    dbf.Indexes()->CreateIndex("", "NAME", "NAME", 0);
    dbf.Indexes()->CreateIndex("", "NAMEDOWN", "NAME", dbf::ixDescending);
  }
  return live;
}

void OpenExclusive(TDbf& dbf, const std::string& file, const std::string& ndx = {}) {
  dbf.SetTableName(file);
  dbf.SetExclusive(true);
  dbf.Open();
  if (!ndx.empty()) dbf.Indexes()->OpenIndexFile(ndx);
}

Rows Contents(TDbf& dbf) {
  Rows rows;
  for (dbf.First(); !dbf.Eof(); dbf.Next()) {
    rows.push_back({dbf.FieldByName("NAME").AsString(), dbf.FieldByName("NOTE").AsString()});
  }
  return rows;
}

// Every record, deleted ones included, as a fresh open shows them.
Rows AllRows(const std::string& file) {
  TDbf dbf;
  OpenExclusive(dbf, file);
  dbf.SetShowDeleted(true);
  return Contents(dbf);
}

std::string IndexFileOf(const std::string& table, int level) {
  return std::filesystem::path(table).replace_filename(level == 25 ? "names.ndx" : "t.mdx");
}

using TagEntries = std::vector<std::pair<std::string, int32_t>>;

// Every tag of the index file sound against the table, and its entries (key bytes, record
// number) per tag.
std::vector<TagEntries> VerifiedEntries(const std::string& table, const std::string& indexFile) {
  dbf::TDbfFile file;
  file.SetFileName(table);
  file.SetMode(dbf::pmReadOnly);
  file.OpenTable();
  dbf::TIndexFile index(&file);
  index.SetFileName(indexFile);
  index.SetMode(dbf::pmReadOnly);
  index.Open();
  const dbf::TIndexCheckResult result = dbf::TIndexIntegrityCheck(index).Run();
  for (const auto& problem : result.problems) ADD_FAILURE() << indexFile << ": " << problem.text;
  std::vector<TagEntries> tags;
  for (int t = 0; t < index.TagCount(); ++t) {
    const size_t length = size_t(index.Tag(t).keyFormat.length);
    TagEntries& entries = tags.emplace_back();
    index.ForEachEntry(t, [&](const uint8_t* key, int32_t recNo) {
      entries.emplace_back(std::string(reinterpret_cast<const char*>(key), length), recNo);
      return true;
    });
  }
  return tags;
}

// Every tag of the index file sound against the table, and its entry count per tag.
std::vector<int64_t> VerifyIndex(const std::string& table, const std::string& indexFile) {
  std::vector<int64_t> counts;
  for (const TagEntries& entries : VerifiedEntries(table, indexFile))
    counts.push_back(int64_t(entries.size()));
  return counts;
}

// The files of a table's folder, with their bytes.
std::map<std::string, std::string> FolderFiles(const std::filesystem::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    files[entry.path().filename().string()] = ReadFileBytes(entry.path().string());
  }
  return files;
}

// ---------------------------------------------------------------------------------------------

struct PackCase {
  int level;
  bool compactMemo;
};

class DbfPack : public testing::TestWithParam<PackCase> {};

TEST_P(DbfPack, KeepsLiveRecordsInOrderWithTheirMemosAndSoundIndexes) {
  const PackCase c = GetParam();
  TempDir dir;
  const std::string file = dir.File("t.dbf");
  const Rows live = BuildSample(file, c.level, 60, 3);
  const std::string memoFile = dir.File(c.level == 25 ? "t.fpt" : "t.dbt");
  const std::string memoBefore = ReadFileBytes(memoFile);
  {
    TDbf dbf;
    OpenExclusive(dbf, file, c.level == 25 ? dir.File("names.ndx") : "");
    // Packed while in index order: the dataset walks the refilled index afterwards.
    dbf.SetIndexName(c.level == 25 ? "names.ndx" : "NAMEDOWN");
    // Progress only moves forward, to its total, with the records and then the keys.
    std::vector<std::pair<int64_t, int64_t>> steps;
    dbf.Pack(c.compactMemo, [&](int64_t done, int64_t total) { steps.emplace_back(done, total); });
    ASSERT_FALSE(steps.empty());
    for (size_t i = 1; i < steps.size(); ++i) {
      EXPECT_LE(steps[i - 1].first, steps[i].first);
      EXPECT_EQ(steps[i - 1].second, steps[i].second);
    }
    EXPECT_EQ(steps.back().first, steps.back().second);
    EXPECT_EQ(dbf.DbfFile()->RecordCount(), int64_t(live.size()));
    // Names were appended in key order.
    EXPECT_EQ(Contents(dbf), c.level == 25 ? live : Rows(live.rbegin(), live.rend()));
    dbf.SetIndexName("");
    EXPECT_EQ(Contents(dbf), live);
  }
  const std::vector<int64_t> entries = VerifyIndex(file, IndexFileOf(file, c.level));
  for (int64_t n : entries) EXPECT_EQ(n, int64_t(live.size()));
  const std::string memoAfter = ReadFileBytes(memoFile);
  if (c.compactMemo) {
    EXPECT_LT(memoAfter.size(), memoBefore.size());
  } else {
    EXPECT_EQ(memoAfter, memoBefore);
  }
  // Reopened, the table reads the same; nothing of the pack is left beside it.
  TDbf dbf;
  OpenExclusive(dbf, file);
  EXPECT_EQ(Contents(dbf), live);
  for (const auto& [name, bytes] : FolderFiles(dir.path())) {
    EXPECT_EQ(name.find("~pack"), std::string::npos) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, DbfPack,
                         testing::Values(PackCase{3, false}, PackCase{3, true}, PackCase{4, false},
                                         PackCase{4, true}, PackCase{7, true}, PackCase{25, false},
                                         PackCase{25, true}),
                         [](const auto& info) {
                           return "Level" + std::to_string(info.param.level) +
                                  (info.param.compactMemo ? "Memo" : "");
                         });

struct PackedTagCase {
  const char* name;
  const char* expression;
  dbf::TIndexOptions options;
  const char* forExpression;
  // The table's record 5 changed behind the index's back: its entry holds the old key.
  bool staleEntry;
};

void PrintTo(const PackedTagCase& c, std::ostream* out) {
  *out << c.name;
}

class DbfPackTags : public testing::TestWithParam<PackedTagCase> {};

// Whatever the old tree holds, the packed index file is byte for byte the one a rebuild over
// the packed records writes: the kept records' keys, renumbered, in order, with nothing of the
// old trees left in the file.
TEST_P(DbfPackTags, ThePackedIndexIsTheFileARebuildWrites) {
  const PackedTagCase c = GetParam();
  TempDir dir;
  const std::string file = dir.File("t.dbf");
  {
    TDbf dbf;
    dbf.SetTableName(file);
    dbf.SetTableLevel(4);
    dbf.FieldDefs().Add("NAME", platform::ftString, 10);
    dbf.CreateTable();
  }
  {
    TDbf dbf;
    OpenExclusive(dbf, file);
    // Names repeat every seventh record; every third record is deleted, among them record 3,
    // the first of its name.
    for (int i = 1; i <= 60; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "N%02d", (i * 5) % 7);
      dbf.Append();
      dbf.FieldByName("NAME").SetAsString(name);
      dbf.Post();
      if (i % 3 == 0) dbf.Delete();
    }
    dbf.Indexes()->CreateIndex("", "T", c.expression, c.options, c.forExpression);
  }
  if (c.staleEntry) {
    std::string bytes = ReadFileBytes(file);
    const size_t headerSize = uint8_t(bytes[8]) | size_t(uint8_t(bytes[9])) << 8;
    const size_t recordSize = uint8_t(bytes[10]) | size_t(uint8_t(bytes[11])) << 8;
    bytes.replace(headerSize + 4 * recordSize + 1, 3, "M99");
    WriteFileBytes(file, bytes);
  }
  {
    TDbf dbf;
    OpenExclusive(dbf, file);
    dbf.Pack(false);
  }
  const std::string packed = ReadFileBytes(dir.File("t.mdx"));
  const auto entries = VerifiedEntries(file, dir.File("t.mdx"));
  {
    TDbf dbf;
    OpenExclusive(dbf, file);
    dbf.Indexes()->RebuildIndex("");
  }
  EXPECT_EQ(VerifiedEntries(file, dir.File("t.mdx")), entries);
  EXPECT_EQ(ReadFileBytes(dir.File("t.mdx")), packed);
}

INSTANTIATE_TEST_SUITE_P(
    Tags, DbfPackTags,
    testing::Values(PackedTagCase{"Plain", "NAME", 0, "", false},
                    PackedTagCase{"Descending", "NAME", dbf::ixDescending, "", false},
                    PackedTagCase{"ForCondition", "NAME", 0, "NAME > 'N02'", false},
                    PackedTagCase{"RecordNumberInKey", "STR(RECNO(), 3) + NAME", 0, "", false},
                    PackedTagCase{"RecordNumberInCondition", "NAME", 0, "RECNO() > 20", false},
                    PackedTagCase{"Unique", "NAME", dbf::ixUnique, "", false},
                    PackedTagCase{"Distinct", "STR(RECNO(), 3)", dbf::ixPrimary, "", false},
                    PackedTagCase{"StaleEntry", "NAME", 0, "", true}),
    [](const auto& info) { return std::string(info.param.name); });

// python3-dbfread reads the packed table and its compacted memo file as we do. (Its dBase IV
// memo reader takes the stored length, which counts the 8-byte block header, as the data
// length, so it reads 8 bytes past every such memo, whoever wrote it: not compared here.)
TEST(DbfPackPeer, DbfreadReadsThePackedTableAndMemos) {
  if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "python3 is not installed";
  for (int level : {3, 25}) {
    TempDir dir;
    const std::string file = dir.File("t.dbf");
    const Rows live = BuildSample(file, level, 40, 4);
    {
      TDbf dbf;
      OpenExclusive(dbf, file);
      dbf.Pack(true);
    }
    const char* script =
        "import sys, dbfread\n"
        "t = dbfread.DBF(sys.argv[1], load=True, encoding='latin-1')\n"
        "for r in t.records: print(r['NAME'] + '|' + (r['NOTE'] or ''))\n";
    const auto result =
        RunCommand("/usr/bin/python3 -c " + ShellQuote(script) + " " + ShellQuote(file) + " 2>&1");
    if (result.output.find("No module named") != std::string::npos) {
      GTEST_SKIP() << "python3-dbfread is not installed";
    }
    ASSERT_EQ(result.exitCode, 0) << result.output;
    std::ostringstream expected;
    for (const Row& row : live) expected << row.name << "|" << row.note << "\n";
    EXPECT_EQ(result.output, expected.str()) << "level " << level;
  }
}

TEST(DbfZap, EmptiesTableMemoAndIndexesWhichThenTakeNewRecords) {
  TempDir dir;
  const std::string file = dir.File("t.dbf");
  BuildSample(file, 4, 30, 7);
  TDbf dbf;
  OpenExclusive(dbf, file);
  dbf.Zap();
  EXPECT_TRUE(dbf.Eof());
  EXPECT_EQ(dbf.DbfFile()->RecordCount(), 0);
  // The memo file keeps its 512-byte header only, naming block 1 as the next free one.
  const std::string memo = ReadFileBytes(dir.File("t.dbt"));
  ASSERT_EQ(memo.size(), 512u);
  EXPECT_EQ(memo.substr(0, 4), std::string("\x01\x00\x00\x00", 4));
  for (const char* name : {"Zed", "Amy"}) {
    dbf.Append();
    dbf.FieldByName("NAME").SetAsString(name);
    dbf.FieldByName("NOTE").SetAsString(std::string("note of ") + name);
    dbf.Post();
  }
  dbf.SetIndexName("NAME");
  EXPECT_EQ(Contents(dbf), (Rows{{"Amy", "note of Amy"}, {"Zed", "note of Zed"}}));
  dbf.Close();
  EXPECT_EQ(VerifyIndex(file, dir.File("t.mdx")), (std::vector<int64_t>{2, 2}));
}

// A pack needs the table to itself and writable; refused, nothing changes.
TEST(DbfPackRefusal, SharedReadOnlyAndMemoryTablesAreRefusedUntouched) {
  TempDir dir;
  const std::string file = dir.File("t.dbf");
  const Rows live = BuildSample(file, 4, 12, 3);
  const auto before = FolderFiles(dir.path());
  struct Case {
    const char* what;
    bool exclusive;
    bool readOnly;
    std::string message;
  };
  const Case cases[] = {
      {"shared", false, false, std::string(dbf::STRING_NEED_EXCLUSIVE_ACCESS)},
      {"read-only", true, true, dbf::Format(dbf::STRING_TABLE_READ_ONLY, {file})},
  };
  for (const Case& c : cases) {
    TDbf dbf;
    dbf.SetTableName(file);
    dbf.SetExclusive(c.exclusive);
    dbf.SetReadOnly(c.readOnly);
    dbf.Open();
    dbf.Next();
    EXPECT_EQ(dbftest::ErrorOf([&] { dbf.Pack(); }), c.message) << c.what;
    EXPECT_EQ(dbftest::ErrorOf([&] { dbf.Zap(); }), c.message) << c.what;
    EXPECT_EQ(dbf.FieldByName("NAME").AsString(), live[1].name) << c.what << ": position kept";
    dbf.Close();
    EXPECT_EQ(FolderFiles(dir.path()), before) << c.what;
  }
  TDbf memory;
  memory.SetStorage(dbf::stoMemory);
  memory.FieldDefs().Add("NAME", platform::ftString, 10);
  memory.CreateTable();
  memory.Open();
  EXPECT_EQ(dbftest::ErrorOf([&] { memory.Pack(); }),
            dbf::Format(dbf::STRING_DATASET_FEATURE_UNAVAILABLE, {"Packing a memory table"}));
}

// Every write of a pack failing in turn: each failure is reported and leaves the table's files
// exactly as they were, with nothing beside them, and the dataset usable.
TEST(DbfPackFaults, EveryFailedWriteLeavesTheOriginalFiles) {
  TempDir dir;
  const std::string file = dir.File("t.dbf");
  const Rows live = BuildSample(file, 4, 40, 3);
  const auto before = FolderFiles(dir.path());
  const Rows all = AllRows(file);
  int failedPoints = 0;
  for (int k = 1; k < 1000; ++k) {
    // The plan outlives the dataset, whose files reopened after the pack write through it.
    testing_support::FaultPlan plan;
    plan.failWriteNo = k;
    TDbf dbf;
    OpenExclusive(dbf, file);
    std::string error;
    {
      testing_support::FaultInjection faults(plan);
      error = dbftest::ErrorOf([&] { dbf.Pack(true); });
    }
    if (plan.failures == 0) {
      EXPECT_EQ(error, "(no error)");
      EXPECT_EQ(Contents(dbf), live);
      break;
    }
    ++failedPoints;
    EXPECT_EQ(error, dbf::STRING_WRITE_ERROR) << "write " << k;
    EXPECT_EQ(FolderFiles(dir.path()), before) << "write " << k;
    dbf.SetShowDeleted(true);
    EXPECT_EQ(Contents(dbf), all) << "write " << k;
  }
  // Table, memo, both tags, the journal: many distinct points were made to fail.
  EXPECT_GT(failedPoints, 5);
  EXPECT_EQ(VerifyIndex(file, dir.File("t.mdx")),
            (std::vector<int64_t>{int64_t(live.size()), int64_t(live.size())}));
}

// A pack killed at every point: half-way through writing, after writing, after the journal,
// between the renames of memo, index and table. Opening the table afterwards shows either the
// old table or the packed one, whole, with its own memos and a sound index.
TEST(DbfPackKill, AKillAtAnyPointLeavesTheOldOrThePackedTable) {
  TempDir dir;
  const std::string file = dir.File("t.dbf");
  const Rows live = BuildSample(file, 4, 300, 4);
  const auto original = FolderFiles(dir.path());
  const Rows all = AllRows(file);
  // Kill point 0: half-way (while the indexes are filled); n > 0: at the n-th stage reported.
  bool finished = false;
  for (int killAt = 0; !finished && killAt < 20; ++killAt) {
    for (const auto& [name, bytes] : original) WriteFileBytes(dir.File(name), bytes);
    const int status = RunInChildProcess([&] {
      int stages = 0;
      dbf::SetPackStageHook([&](dbf::TPackStage) {
        if (++stages == killAt) std::raise(SIGKILL);
      });
      TDbf dbf;
      OpenExclusive(dbf, file);
      dbf.Pack(true, [&](int64_t done, int64_t total) {
        if (killAt == 0 && done * 2 >= total) std::raise(SIGKILL);
      });
      return 0;
    });
    finished = status == 0;
    if (!finished) {
      ASSERT_EQ(status, 255) << "kill point " << killAt;
    }
    // Stage 1 is "files written": killed there or before, the journal was not yet written.
    const bool packed = killAt >= 2;
    TDbf dbf;
    OpenExclusive(dbf, file);
    dbf.SetShowDeleted(true);
    EXPECT_EQ(Contents(dbf), packed ? live : all) << "kill point " << killAt;
    dbf.Close();
    const int64_t records = int64_t(packed ? live.size() : all.size());
    EXPECT_EQ(VerifyIndex(file, dir.File("t.mdx")), (std::vector<int64_t>{records, records}))
        << "kill point " << killAt;
    EXPECT_FALSE(std::filesystem::exists(dbf::PackJournalName(file))) << "kill point " << killAt;
    if (packed) {
      for (const auto& [name, bytes] : FolderFiles(dir.path())) {
        EXPECT_EQ(name.find("~pack"), std::string::npos) << name << ", kill point " << killAt;
      }
    }
  }
  EXPECT_TRUE(finished);
}

// The journal is read as untrusted input: one a pack did not write stops the open with the
// reason and renames nothing.
TEST(DbfPackJournal, AForeignJournalIsRefusedAndNothingRenamed) {
  TempDir dir;
  const std::string file = dir.File("t.dbf");
  BuildSample(file, 4, 5, 2);
  WriteFileBytes(dir.File("t~pack.dbf"), "not a table");
  const std::string journal = dbf::PackJournalName(file);
  for (const std::string& text :
       {std::string("rename everything\n") + file + "\n",
        std::string("dbf pack journal 1\n") + file, std::string("dbf pack journal 1\n\0\n", 21)}) {
    WriteFileBytes(journal, text);
    const auto before = FolderFiles(dir.path());
    TDbf dbf;
    dbf.SetTableName(file);
    const std::string error = dbftest::ErrorOf([&] { dbf.Open(); });
    EXPECT_EQ(
        error.rfind("Table \"" + file + "\" was being packed and the pack cannot be finished", 0),
        0u)
        << error;
    EXPECT_EQ(FolderFiles(dir.path()), before);
  }
}

}  // namespace
