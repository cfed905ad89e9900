// TTableIndexes: a table's indexes kept in step with its records. A random run of appends,
// key edits, deletes and recalls on a table with plain, distinct, descending and FOR
// tags against a model of the records, with the integrity check after every batch; bulk
// rebuilds on a table deep enough for inner levels; the exclusivity and unusable-tag rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "fixtures/child_process.h"
#include "fixtures/corpus.h"
#include "fixtures/run_command.h"
#include "fixtures/table_builder.h"
#include "fixtures/temp_dir.h"
#include "index/dbf_idxfile.h"
#include "index/index_check.h"
#include "index/table_indexes.h"
#include "platform/os/exceptions.h"
#include "tablefile/dbf_file.h"
#include "tablefile/dbf_str.h"

namespace {

using namespace dbf;
using testing_support::BuildDbf3;
using testing_support::ReadFileBytes;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

constexpr int kName = 0, kCode = 1, kAmount = 2;

struct ModelRecord {
  std::string name, code;
  int amount = 0;
  bool deleted = false;
};

std::string TablePath(const TempDir& dir, const std::vector<std::string>& records = {}) {
  const std::string path = dir.File("people.dbf");
  WriteFileBytes(
      path,
      BuildDbf3(0x03, 0x57, {{"NAME", 'C', 10}, {"CODE", 'C', 6}, {"AMOUNT", 'N', 8}}, records));
  return path;
}

void OpenTable(TDbfFile& table, const std::string& path, PagedFileMode mode) {
  table.SetFileName(path);
  table.SetMode(mode);
  table.OpenTable();
}

void Fill(TDbfFile& table, const ModelRecord& m, uint8_t* record) {
  record[0] = m.deleted ? kRecordDeleted : kRecordLive;
  table.SetFieldValue(kName, platform::ftString, m.name.c_str(), record);
  table.SetFieldValue(kCode, platform::ftString, m.code.c_str(), record);
  const int32_t amount = m.amount;
  table.SetFieldValue(kAmount, platform::ftInteger, &amount, record);
}

void ExpectSound(TIndexFile& file, const std::string& when) {
  const TIndexCheckResult result = TIndexIntegrityCheck(file).Run();
  std::string text;
  for (const TIndexProblem& p : result.problems) {
    text += p.tag + " page " + std::to_string(p.page) + " record " + std::to_string(p.recNo) +
            ": " + p.text + "\n";
  }
  EXPECT_TRUE(result.Sound()) << when << "\n" << text;
}

std::vector<int32_t> Walk(TIndexFile& file, const std::string& tag) {
  std::vector<int32_t> recNos;
  file.ForEachEntry(file.IndexOf(tag), [&](const uint8_t*, int32_t recNo) {
    recNos.push_back(recNo);
    return true;
  });
  return recNos;
}

bool IsKeyViolation(const std::exception& e) {
  return std::string(e.what()).rfind("Key violation.", 0) == 0;
}

class IndexedTable {
 public:
  explicit IndexedTable(const std::string& path, PagedFileMode mode = pmExclusiveExisting) {
    OpenTable(table, path, mode);
    indexes = std::make_unique<TTableIndexes>(table);
    indexes->OpenProductionIndex();
    record.resize(size_t(table.RecordSize()));
  }
  ~IndexedTable() {
    indexes.reset();
    table.CloseTable();
  }
  TIndexFile& Mdx() { return *indexes->ProductionIndex(); }

  TDbfFile table;
  std::unique_ptr<TTableIndexes> indexes;
  std::vector<uint8_t> record;
};

// The model's view of each tag: which records it holds.
void ExpectModel(IndexedTable& t, const std::map<int32_t, ModelRecord>& model,
                 const std::string& when) {
  ExpectSound(t.Mdx(), when);
  std::set<int32_t> all, live, rich;
  for (const auto& [recNo, m] : model) {
    all.insert(recNo);
    if (!m.deleted) live.insert(recNo);
    if (m.amount > 500) rich.insert(recNo);
  }
  const auto asSet = [](const std::vector<int32_t>& v) {
    return std::set<int32_t>(v.begin(), v.end());
  };
  EXPECT_EQ(asSet(Walk(t.Mdx(), "NAME")), all) << when;
  EXPECT_EQ(asSet(Walk(t.Mdx(), "CODE")), live) << when;
  EXPECT_EQ(asSet(Walk(t.Mdx(), "RICH")), rich) << when;
  const std::vector<int32_t> byAmount = Walk(t.Mdx(), "AMT");
  EXPECT_EQ(byAmount.size(), model.size()) << when;
  for (size_t i = 1; i < byAmount.size(); ++i) {
    EXPECT_GE(model.at(byAmount[i - 1]).amount, model.at(byAmount[i]).amount) << when;
  }
}

TEST(TableIndexesTest, RandomChangesKeepEveryTagInStepWithTheRecords) {
  TempDir dir;
  const std::string path = TablePath(dir);
  std::map<int32_t, ModelRecord> model;
  {
    IndexedTable t(path);
    t.indexes->CreateIndex("", "NAME", "NAME", 0);
    t.indexes->CreateIndex("", "CODE", "CODE", ixPrimary);
    t.indexes->CreateIndex("", "AMT", "AMOUNT", ixDescending);
    t.indexes->CreateIndex("", "RICH", "NAME", 0, "AMOUNT > 500");
    ASSERT_EQ(t.Mdx().TagCount(), 4);

    std::mt19937 random(11);
    const auto pick = [&](int n) { return int(random() % unsigned(n)); };
    const auto liveWithCode = [&](const std::string& code, int32_t except) {
      for (const auto& [recNo, m] : model) {
        if (recNo != except && !m.deleted && m.code == code) return true;
      }
      return false;
    };
    int violations = 0;
    for (int step = 1; step <= 600; ++step) {
      const int op = model.empty() ? 0 : pick(10);
      if (op < 5) {
        ModelRecord m{"N" + std::to_string(pick(25)), "C" + std::to_string(pick(400)), pick(1000)};
        t.table.InitNewRecord(t.record.data());
        Fill(t.table, m, t.record.data());
        const int64_t before = t.table.RecordCount();
        if (liveWithCode(m.code, 0)) {
          try {
            t.table.AppendRecord(t.record.data());
            ADD_FAILURE() << "duplicate code " << m.code << " appended";
          } catch (const EDbfError& e) {
            EXPECT_TRUE(IsKeyViolation(e)) << e.what();
            ++violations;
          }
          EXPECT_EQ(t.table.RecordCount(), before);
        } else {
          const int32_t recNo = t.table.AppendRecord(t.record.data());
          EXPECT_EQ(recNo, before + 1);
          model[recNo] = m;
        }
        continue;
      }
      auto it = model.begin();
      std::advance(it, pick(int(model.size())));
      const int32_t recNo = it->first;
      ModelRecord changed = it->second;
      if (op < 8) {
        if (pick(2)) changed.name = "N" + std::to_string(pick(25));
        if (pick(2)) changed.amount = pick(1000);
        if (pick(3) == 0) changed.code = "C" + std::to_string(pick(400));
      } else {
        changed.deleted = !changed.deleted;
      }
      t.table.LockRecordForEdit(recNo, t.record.data());
      Fill(t.table, changed, t.record.data());
      if (changed.deleted && !it->second.deleted) {
        t.table.NotifyRecordDeleted(recNo, t.record.data());
      }
      if (!changed.deleted && liveWithCode(changed.code, recNo)) {
        try {
          t.table.PostRecordUpdate(recNo, t.record.data());
          ADD_FAILURE() << "duplicate code " << changed.code << " posted";
        } catch (const EDbfError& e) {
          EXPECT_TRUE(IsKeyViolation(e)) << e.what();
          ++violations;
        }
        t.table.UnlockPage(recNo);
      } else {
        t.table.PostRecordUpdate(recNo, t.record.data());
        it->second = changed;
      }
      if (step % 50 == 0) ExpectModel(t, model, "after step " + std::to_string(step));
      if (HasFailure()) return;
    }
    EXPECT_GT(violations, 5);
  }
  // What was written is what a fresh open reads, and a bulk rebuild gives the same tags.
  IndexedTable reopened(path);
  ExpectModel(reopened, model, "after reopening");
  reopened.indexes->RebuildIndex("");
  ExpectModel(reopened, model, "after rebuilding");
}

TEST(TableIndexesTest, BulkBuildFillsSeveralLevelsInKeyOrder) {
  TempDir dir;
  std::vector<std::string> records;
  std::mt19937 random(5);
  for (int i = 0; i < 6000; ++i) {
    char line[64];
    std::snprintf(line, sizeof line, " %-10s%-6s%8d",
                  ("K" + std::to_string(random() % 3000)).c_str(),
                  ("C" + std::to_string(i)).c_str(), int(random() % 100000));
    records.push_back(line);
  }
  const std::string path = TablePath(dir, records);
  IndexedTable t(path);
  t.indexes->CreateIndex("", "NAME", "NAME", 0);
  t.indexes->CreateIndex("", "AMT", "AMOUNT", ixDescending);
  t.indexes->CreateIndex("people.ndx", "", "CODE", 0);
  ExpectSound(t.Mdx(), "MDX after the bulk build");
  TIndexFile* ndx = t.indexes->FindIndexFile("people.ndx");
  ASSERT_NE(ndx, nullptr);
  ExpectSound(*ndx, "NDX after the bulk build");
  EXPECT_EQ(Walk(t.Mdx(), "NAME").size(), 6000u);
  // Equal keys keep record order, as one insert after another leaves them.
  std::vector<std::pair<std::string, int32_t>> expected;
  for (size_t i = 0; i < records.size(); ++i) {
    expected.emplace_back(records[i].substr(1, 10), int32_t(i + 1));
  }
  std::stable_sort(expected.begin(), expected.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<int32_t> expectedOrder;
  for (const auto& e : expected) expectedOrder.push_back(e.second);
  EXPECT_EQ(Walk(t.Mdx(), "NAME"), expectedOrder);
  // The independent reader walks the bulk-built trees in our order.
  if (testing_support::RunCommand("perl -MXBase::Index -e 1").exitCode == 0) {
    for (const auto& [file, tag] : std::vector<std::pair<std::string, std::string>>{
             {dir.File("people.mdx"), "NAME"}, {dir.File("people.ndx"), ""}}) {
      const std::string script = "my $i = XBase::Index->new($ARGV[0]" +
                                 std::string(tag.empty() ? "" : ", tag => $ARGV[1]") +
                                 ") or die XBase::Index->errstr; $i->prepare_select; "
                                 "while (my ($k, $v) = $i->fetch) { print \"$v\\n\" }";
      t.Mdx().Flush();
      ndx->Flush();
      const testing_support::CommandResult peer = testing_support::RunCommand(
          "perl -MXBase::Index -e " + testing_support::ShellQuote(script) + " " +
          testing_support::ShellQuote(file) + " " + tag);
      ASSERT_EQ(peer.exitCode, 0) << peer.errors;
      std::string ours;
      for (int32_t r : Walk(tag.empty() ? *ndx : t.Mdx(), tag.empty() ? "people.ndx" : tag)) {
        ours += std::to_string(r) + "\n";
      }
      EXPECT_EQ(peer.output, ours) << file;
    }
  }
  // Appends go on into the bulk-built trees.
  for (int i = 0; i < 300; ++i) {
    t.table.InitNewRecord(t.record.data());
    Fill(t.table, ModelRecord{"K" + std::to_string(i * 7), "X" + std::to_string(i), i},
         t.record.data());
    t.table.AppendRecord(t.record.data());
  }
  ExpectSound(t.Mdx(), "MDX after appends");
  ExpectSound(*ndx, "NDX after appends");
}

TEST(TableIndexesTest, RefusedIndexesLeaveTheFilesAsTheyWere) {
  TempDir dir;
  const std::string path =
      TablePath(dir, {" ANNA      A1           1", " BERT      A1           2"});
  {
    IndexedTable t(path);
    t.indexes->CreateIndex("", "NAME", "NAME", 0);
    const std::string before = ReadFileBytes(dir.File("people.mdx"));
    // A distinct tag over duplicate codes: refused, the file untouched.
    EXPECT_THROW(t.indexes->CreateIndex("", "CODE", "CODE", ixPrimary), EDbfError);
    EXPECT_EQ(t.Mdx().IndexOf("CODE"), -1);
    EXPECT_TRUE(ReadFileBytes(dir.File("people.mdx")) == before);
    // Expressions the engine refuses never reach the disk.
    EXPECT_THROW(t.indexes->CreateIndex("", "BAD", "NOSUCHFIELD", 0), platform::Exception);
    EXPECT_THROW(t.indexes->CreateIndex("x.ndx", "", "NAME", 0, "AMOUNT > 1"), EDbfError);
    EXPECT_FALSE(std::filesystem::exists(dir.File("x.ndx")));
    EXPECT_TRUE(ReadFileBytes(dir.File("people.mdx")) == before);
  }
  // Shared and another handle open: no exclusive access, nothing created or changed.
  TDbfFile other;
  OpenTable(other, path, pmSharedExisting);
  IndexedTable shared(path, pmSharedExisting);
  const std::string before = ReadFileBytes(dir.File("people.mdx"));
  try {
    shared.indexes->CreateIndex("", "AMT", "AMOUNT", 0);
    ADD_FAILURE() << "created while shared";
  } catch (const EDbfError& e) {
    EXPECT_STREQ(e.what(), "Exclusive access is required for this operation.");
  }
  EXPECT_THROW(shared.indexes->CreateIndex("n.ndx", "", "AMOUNT", 0), EDbfError);
  EXPECT_FALSE(std::filesystem::exists(dir.File("n.ndx")));
  EXPECT_TRUE(ReadFileBytes(dir.File("people.mdx")) == before);
  other.CloseTable();
}

TEST(TableIndexesTest, ATagTheEngineCannotComputeLeavesTheTableReadable) {
  TempDir dir;
  const std::string path = TablePath(dir, {" ANNA      A1           1"});
  {
    IndexedTable t(path);
    t.indexes->CreateIndex("", "NAME", "NAME", 0);
    t.indexes->CreateIndex("", "ODD", "UPPER(NAME)", 0);
  }
  // Another program's function in the key expression.
  std::string mdx = ReadFileBytes(dir.File("people.mdx"));
  const size_t at = mdx.find("UPPER(NAME)");
  ASSERT_NE(at, std::string::npos);
  mdx.replace(at, 11, "XYZZY(NAME)");
  WriteFileBytes(dir.File("people.mdx"), mdx);

  IndexedTable t(path);
  EXPECT_TRUE(t.table.IndexesNotMaintained());
  EXPECT_EQ(Walk(t.Mdx(), "NAME").size(), 1u);
  t.table.InitNewRecord(t.record.data());
  try {
    t.table.AppendRecord(t.record.data());
    ADD_FAILURE() << "appended with an unusable tag";
  } catch (const EDbfError& e) {
    EXPECT_NE(std::string(e.what()).find("\"ODD\""), std::string::npos) << e.what();
  }
  EXPECT_EQ(t.table.RecordCount(), 1);
  // Deleting the tag makes the table writable again.
  t.indexes->DeleteIndex("odd");
  EXPECT_FALSE(t.table.IndexesNotMaintained());
  t.table.AppendRecord(t.record.data());
  ExpectSound(t.Mdx(), "after the unusable tag went");
}

// Two processes append and edit one shared table with a production MDX at the same time:
// afterwards every tag verifies and holds every record once, and a distinct key both raced
// for went to exactly one record.
TEST(TableIndexesTest, TwoProcessesAppendAndEditASharedTable) {
  TempDir dir;
  const std::string path = TablePath(dir);
  {
    IndexedTable t(path);
    t.indexes->CreateIndex("", "NAME", "NAME", 0);
    t.indexes->CreateIndex("", "CODE", "CODE", ixPrimary);
  }
  constexpr int kPerProcess = 150;
  const auto process = [&](int p) {
    return [&, p] {
      IndexedTable t(path, pmSharedExisting);
      for (int i = 0; i < kPerProcess; ++i) {
        t.table.InitNewRecord(t.record.data());
        // Every tenth code is the same in both processes: one of them must be refused.
        const std::string code = i % 10 == 0 ? "R" + std::to_string(i)
                                             : "P" + std::to_string(p) + "_" + std::to_string(i);
        Fill(t.table, ModelRecord{"N" + std::to_string(i % 17), code, i}, t.record.data());
        int32_t recNo = 0;
        try {
          recNo = t.table.AppendRecord(t.record.data());
        } catch (const EDbfError& e) {
          if (!IsKeyViolation(e)) throw;
          continue;
        }
        if (i % 3 == 0) {
          try {
            t.table.LockRecordForEdit(recNo, t.record.data());
          } catch (const EDbfError&) {
            continue;  // the other process holds it
          }
          Fill(t.table, ModelRecord{"E" + std::to_string(i % 7), code, i + 1}, t.record.data());
          t.table.PostRecordUpdate(recNo, t.record.data());
        }
      }
      return 0;
    };
  };
  testing_support::TChildProcess first(process(0));
  testing_support::TChildProcess second(process(1));
  EXPECT_EQ(first.Wait(120), 0);
  EXPECT_EQ(second.Wait(120), 0);
  IndexedTable t(path);
  ExpectSound(t.Mdx(), "after two processes");
  // An append refused in the race may leave a gap (no deletion flag) that is no record.
  int64_t records = 0;
  for (int32_t r = 1; r <= t.table.RecordCount(); ++r) {
    t.table.ReadRecord(r, t.record.data());
    if (t.record[0] == kRecordLive || t.record[0] == kRecordDeleted) ++records;
  }
  // 135 codes of each process's own and one record for each of the 15 raced codes.
  EXPECT_EQ(records, 2 * (kPerProcess - kPerProcess / 10) + kPerProcess / 10);
  EXPECT_EQ(int64_t(Walk(t.Mdx(), "NAME").size()), records);
  EXPECT_EQ(int64_t(Walk(t.Mdx(), "CODE").size()), records);
}

// Another program's MDX copied aside, records appended and edited through the engine: it still
// verifies and the independent reader still walks it, in our order.
TEST(TableIndexesTest, APeerMdxStaysSoundThroughOurEdits) {
  DBF_REQUIRE_CORPUS();
  TempDir dir;
  for (const char* name : {"TEST.DBF", "TEST.MDX"}) {
    WriteFileBytes(
        dir.File(name),
        ReadFileBytes(testing_support::CorpusFile(std::string("mdx/jdbfdriver/") + name)));
  }
  IndexedTable t(dir.File("TEST.DBF"));
  ASSERT_NE(t.indexes->ProductionIndex(), nullptr);
  EXPECT_FALSE(t.table.IndexesNotMaintained());
  for (int i = 0; i < 200; ++i) {
    t.table.InitNewRecord(t.record.data());
    const std::string text = "peer " + std::to_string(i * 37 % 101);
    const int32_t number = i * 13 % 97;
    t.table.SetFieldValue(0, platform::ftString, text.c_str(), t.record.data());
    t.table.SetFieldValue(1, platform::ftInteger, &number, t.record.data());
    const int32_t recNo = t.table.AppendRecord(t.record.data());
    if (i % 4 == 0) {
      t.table.LockRecordForEdit(recNo, t.record.data());
      const int32_t changed = -number;
      t.table.SetFieldValue(1, platform::ftInteger, &changed, t.record.data());
      t.table.PostRecordUpdate(recNo, t.record.data());
    }
  }
  ExpectSound(t.Mdx(), "after our edits of a peer MDX");
  t.Mdx().Flush();
  if (testing_support::RunCommand("perl -MXBase::Index -e 1").exitCode != 0) return;
  for (const char* tag : {"TEST1", "TEST2"}) {
    const std::string script =
        "my $i = XBase::Index->new($ARGV[0], tag => $ARGV[1]) or die XBase::Index->errstr; "
        "$i->prepare_select; while (my ($k, $v) = $i->fetch) { print \"$v\\n\" }";
    const testing_support::CommandResult peer = testing_support::RunCommand(
        "perl -MXBase::Index -e " + testing_support::ShellQuote(script) + " " +
        testing_support::ShellQuote(dir.File("TEST.MDX")) + " " + tag);
    ASSERT_EQ(peer.exitCode, 0) << peer.errors;
    std::string ours;
    for (int32_t r : Walk(t.Mdx(), tag)) ours += std::to_string(r) + "\n";
    EXPECT_EQ(peer.output, ours) << tag;
  }
}

}  // namespace
