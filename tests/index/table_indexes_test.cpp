// TTableIndexes: a table's indexes kept in step with its records. A random run of appends,
// key edits, deletes and recalls on a table with plain, distinct, descending and FOR
// tags against a model of the records, with the integrity check after every batch; bulk
// rebuilds on a table deep enough for inner levels; the exclusivity and unusable-tag rules.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "expr/dbf_parser.h"
#include "fixtures/child_process.h"
#include "fixtures/corpus.h"
#include "fixtures/failing_stream.h"
#include "fixtures/run_command.h"
#include "fixtures/table_builder.h"
#include "fixtures/temp_dir.h"
#include "index/index_check.h"
#include "index/index_file.h"
#include "index/table_indexes.h"
#include "platform/os/exceptions.h"
#include "platform/os/streams.h"
#include "tablefile/dbf_errors.h"
#include "tablefile/dbf_fields.h"
#include "tablefile/dbf_file.h"
#include "tablefile/table_pack.h"

namespace {

using namespace dbf;
using testing_support::BuildDbf3;
using testing_support::HexBytes;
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

// The record line of the people table for a model record (not deleted).
std::string Line(const ModelRecord& m) {
  char line[64];
  std::snprintf(line, sizeof line, " %-10s%-6s%8d", m.name.c_str(), m.code.c_str(), m.amount);
  return line;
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
    const std::string name = "K" + std::to_string(random() % 3000);
    records.push_back(Line(ModelRecord{name, "C" + std::to_string(i), int(random() % 100000)}));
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
    // Texts longer than their 219 bytes in the header would be cut into another expression
    // (here still one that compiles): refused, nothing written.
    const std::string longText = "'" + std::string(230, 'z') + "'";
    struct TooLong {
      std::string file, expression, forExpression, message;
    };
    for (const TooLong& c : std::vector<TooLong>{
             {"", "NAME", "NAME <> " + longText, "FOR condition \"NAME <> 'zzz"},
             {"", "LEFT(NAME + " + longText + ", 10)", "", "Index expression \"LEFT(NAME + 'zzz"},
             {"x.ndx", "LEFT(NAME + " + longText + ", 10)", "",
              "Index expression \"LEFT(NAME + 'zzz"},
         }) {
      try {
        t.indexes->CreateIndex(c.file, "LONG", c.expression, 0, c.forExpression);
        ADD_FAILURE() << c.message << ": created";
      } catch (const EDbfError& e) {
        EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
        EXPECT_NE(std::string(e.what()).find("too long for an index, >219 characters"),
                  std::string::npos)
            << e.what();
      }
      EXPECT_EQ(t.Mdx().IndexOf("LONG"), -1);
      EXPECT_FALSE(std::filesystem::exists(dir.File("x.ndx")));
      EXPECT_TRUE(ReadFileBytes(dir.File("people.mdx")) == before) << c.message;
    }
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

// An append stopped by a failed write at any point (the one write fails, the ones after it
// go through) takes back every key it had inserted: no index names a record the table does
// not have, and every record is found under its key. Its key goes to the end of every index,
// or into the middle of full leaves that split; into MDX tags and an NDX file.
// The people table of 126 records, whose NAME keys a bulk build lays into two leaves of 63
// ten-byte keys, full to the brim.
std::string FullLeavesTable(const TempDir& dir) {
  std::vector<std::string> records;
  for (int i = 0; i < 126; ++i) {
    records.push_back(
        Line(ModelRecord{"N" + std::to_string(1000 + 2 * i), "C" + std::to_string(1000 + i), i}));
  }
  return TablePath(dir, records);
}

// The bytes of the people table and its index files.
std::map<std::string, std::string> PeopleFiles(const TempDir& dir) {
  std::map<std::string, std::string> files;
  for (const char* name : {"people.dbf", "people.mdx", "people.ndx"}) {
    files[name] = ReadFileBytes(dir.File(name));
  }
  return files;
}

// Every tag of the production MDX and of `ndx` names only records of the table, each once, and
// finds every record under its key.
void ExpectIndexesInStep(const std::string& path, const std::string& ndx, const std::string& when) {
  IndexedTable t(path, pmReadOnly);
  t.indexes->OpenIndexFile(ndx);
  const int64_t count = t.table.RecordCount();
  for (int f = 0; f < t.indexes->FileCount(); ++f) {
    TIndexFile& file = t.indexes->File(f);
    for (int tag = 0; tag < file.TagCount(); ++tag) {
      std::set<int32_t> named;
      file.ForEachEntry(tag, [&](const uint8_t*, int32_t recNo) {
        EXPECT_TRUE(recNo >= 1 && recNo <= count)
            << when << ": " << file.Tag(tag).name << " names record " << recNo << " of " << count;
        named.insert(recNo);
        return true;
      });
      std::vector<uint8_t> key(size_t(file.Tag(tag).keyFormat.length) + 1);
      for (int32_t r = 1; r <= count; ++r) {
        t.table.ReadRecord(r, t.record.data());
        file.ExtractKey(tag, t.record.data(), key.data(), r);
        EXPECT_TRUE(file.FindKey(tag, key.data(), r))
            << when << ": " << file.Tag(tag).name << " misses record " << r;
      }
      EXPECT_EQ(named.size(), size_t(count)) << when << ": " << file.Tag(tag).name;
    }
  }
}

TEST(TableIndexesTest, AnAppendStoppedByAFailedWriteTakesBackItsKeys) {
  TempDir dir;
  const std::string path = FullLeavesTable(dir);
  {
    IndexedTable t(path);
    t.indexes->CreateIndex("", "NAME", "NAME", 0);
    t.indexes->CreateIndex("", "CODE", "CODE", ixPrimary);
    t.indexes->CreateIndex("people.ndx", "", "AMOUNT", 0);
  }
  const std::map<std::string, std::string> before = PeopleFiles(dir);
  const auto restore = [&] {
    for (const auto& [name, bytes] : before) WriteFileBytes(dir.File(name), bytes);
  };
  // Appends with every index open, the table shared so that each write reaches the file.
  const auto append = [&](const ModelRecord& m) {
    IndexedTable t(path, pmSharedExisting);
    t.indexes->OpenIndexFile("people.ndx");
    t.table.InitNewRecord(t.record.data());
    Fill(t.table, m, t.record.data());
    t.table.AppendRecord(t.record.data());
  };
  const auto expectInStep = [&](const std::string& when) {
    ExpectIndexesInStep(path, "people.ndx", when);
  };
  struct Case {
    const char* name;
    ModelRecord record;
  };
  for (const Case& c : std::vector<Case>{
           {"keys at the end", {"N9999", "C9999", 9999}},
           {"keys into full leaves", {"N1101", "C1050A", 50}},
       }) {
    restore();
    testing_support::FaultPlan clean;
    {
      testing_support::FaultInjection injection(clean);
      append(c.record);
    }
    ASSERT_GT(clean.writesSeen, 3) << c.name;
    for (int k = 1; k <= clean.writesSeen; ++k) {
      const std::string when = std::string(c.name) + ", write " + std::to_string(k) + " of " +
                               std::to_string(clean.writesSeen) + " failing";
      restore();
      testing_support::FaultPlan plan;
      plan.failWriteNo = k;
      bool appended = true;
      {
        testing_support::FaultInjection injection(plan);
        try {
          append(c.record);
        } catch (const EDbfError& e) {
          appended = false;
          EXPECT_EQ(std::string(e.what()), STRING_WRITE_ERROR) << when;
        }
      }
      if (!appended) {
        TDbfFile table;
        OpenTable(table, path, pmReadOnly);
        EXPECT_EQ(table.RecordCount(), 126) << when;
      }
      expectInStep(when);
    }
  }
}

// A bulk append hands each run's records to the indexes together: every tag, FOR conditions,
// descending and unique ones among them, ends as a rebuild over the records lays it out, over
// a full run and a part of one, in exclusive and shared use.
TEST(TableIndexesTest, BulkAppendRunsLeaveEveryTagAsARebuildWould) {
  for (PagedFileMode mode : {pmExclusiveExisting, pmSharedExisting}) {
    SCOPED_TRACE(mode == pmSharedExisting ? "shared" : "exclusive");
    TempDir dir;
    const std::string path = TablePath(dir, {Line({"N500", "C1", 7})});
    const std::vector<std::string> tags = {"NAME", "AMT", "RICH", "CODE"};
    {
      IndexedTable t(path);
      t.indexes->CreateIndex("", "NAME", "NAME", 0);
      t.indexes->CreateIndex("", "AMT", "AMOUNT", ixDescending);
      t.indexes->CreateIndex("", "RICH", "NAME", 0, "AMOUNT > 500");
      t.indexes->CreateIndex("", "CODE", "CODE", ixUnique);
    }
    std::vector<std::vector<int32_t>> appended;
    {
      IndexedTable t(path, mode);
      const int64_t run = int64_t(TDbfFile::kAppendBatchBytes) / t.table.RecordSize();
      t.table.BeginAppendBatch();
      for (int64_t i = 0; i < run + 7; ++i) {
        // Names in no order, repeating across runs; codes repeating within a run and with the
        // record already there.
        const int n = int(i * 7919 % 1000);
        t.table.InitNewRecord(t.record.data());
        Fill(t.table, ModelRecord{"N" + std::to_string(n), "C" + std::to_string(i % 50), n},
             t.record.data());
        t.table.AddToAppendBatch(t.record.data());
      }
      t.table.EndAppendBatch();
      EXPECT_EQ(t.table.AppendBatchWritten(), run + 7);
      for (const std::string& tag : tags) appended.push_back(Walk(t.Mdx(), tag));
    }
    IndexedTable t(path);
    ExpectSound(t.Mdx(), "after the bulk append");
    t.indexes->RebuildIndex("");
    for (size_t i = 0; i < tags.size(); ++i)
      EXPECT_EQ(appended[i], Walk(t.Mdx(), tags[i])) << tags[i];
  }
}

// A bulk append's run failing at any write, its keys inserted into full leaves or past the
// last key: the run is not in the table and no tag keeps a key of it, or all of it is there
// with every key; every record before it stays findable.
TEST(TableIndexesTest, ABulkAppendRunStoppedByAFailedWriteTakesBackItsKeys) {
  TempDir dir;
  const std::string path = FullLeavesTable(dir);
  {
    IndexedTable t(path);
    t.indexes->CreateIndex("", "NAME", "NAME", 0);
    t.indexes->CreateIndex("people.ndx", "", "AMOUNT", 0);
  }
  const std::map<std::string, std::string> before = PeopleFiles(dir);
  // One run of six records, the table shared so that each write reaches the file.
  const auto append = [&](int firstName) {
    IndexedTable t(path, pmSharedExisting);
    t.indexes->OpenIndexFile("people.ndx");
    t.table.BeginAppendBatch();
    for (int i = 0; i < 6; ++i) {
      t.table.InitNewRecord(t.record.data());
      Fill(t.table, ModelRecord{"N" + std::to_string(firstName + 20 * i), "X", 5000 - i},
           t.record.data());
      t.table.AddToAppendBatch(t.record.data());
    }
    t.table.EndAppendBatch();
  };
  struct Case {
    const char* name;
    int firstName;
  };
  for (const Case& c : {Case{"keys at the end", 9000}, Case{"keys into full leaves", 1001}}) {
    for (const auto& [name, bytes] : before) WriteFileBytes(dir.File(name), bytes);
    testing_support::FaultPlan clean;
    {
      testing_support::FaultInjection injection(clean);
      append(c.firstName);
    }
    ExpectIndexesInStep(path, "people.ndx", std::string(c.name) + ", no write failing");
    ASSERT_GT(clean.writesSeen, 6) << c.name;
    for (int k = 1; k <= clean.writesSeen; ++k) {
      const std::string when = std::string(c.name) + ", write " + std::to_string(k) + " of " +
                               std::to_string(clean.writesSeen) + " failing";
      for (const auto& [name, bytes] : before) WriteFileBytes(dir.File(name), bytes);
      testing_support::FaultPlan plan;
      plan.failWriteNo = k;
      bool appended = true;
      {
        testing_support::FaultInjection injection(plan);
        try {
          append(c.firstName);
        } catch (const EDbfError& e) {
          appended = false;
          EXPECT_EQ(std::string(e.what()), STRING_WRITE_ERROR) << when;
        }
      }
      TDbfFile table;
      OpenTable(table, path, pmReadOnly);
      EXPECT_EQ(table.RecordCount(), appended ? 132 : 126) << when;
      table.CloseTable();
      ExpectIndexesInStep(path, "people.ndx", when);
    }
  }
}

// A new index stores its expressions with names in upper case, as dBase does, but its text
// constants and numbers as written: its keys are what the expression gives when evaluated.
TEST(TableIndexesTest, KeyExpressionsKeepTheirTextConstantsAsWritten) {
  TempDir dir;
  const std::string path = TablePath(dir, {" Anna      A1          12"});
  IndexedTable t(path);
  struct Case {
    std::string typed, forTyped, stored, forStored;
  };
  for (const Case& c : std::vector<Case>{
           {"trim(name)+'x'", "", "TRIM(NAME)+'x'", ""},
           {"Code + \"-Lower\" + name", "name <> 'Bert'", "CODE + \"-Lower\" + NAME",
            "NAME <> 'Bert'"},
           {"str(amount*1.5e2, 8)", ".not. deleted()", "STR(AMOUNT*1.5e2, 8)", ".NOT. DELETED()"},
       }) {
    t.indexes->CreateIndex("", "KEY", c.typed, 0, c.forTyped);
    TIndexTagSlot& tag = t.Mdx().Tag(t.Mdx().IndexOf("KEY"));
    EXPECT_EQ(tag.Header().Expression(), c.stored);
    EXPECT_EQ(tag.Header().ForExpression(), c.forStored);
    TDbfParser parser(&t.table);
    parser.Parse(c.typed);
    t.table.ReadRecord(1, t.record.data());
    const std::string evaluated(parser.EvaluateRecord(t.record.data(), 1),
                                size_t(parser.ResultLength()));
    std::string stored;
    t.Mdx().ForEachEntry(t.Mdx().IndexOf("KEY"), [&](const uint8_t* key, int32_t) {
      stored.assign(reinterpret_cast<const char*>(key), size_t(tag.keyFormat.length));
      return false;
    });
    EXPECT_EQ(stored, evaluated) << c.typed;
    t.indexes->DeleteIndex("KEY");
  }
}

// A tag made on a shared table is built while the files are taken exclusively, when nodes are
// kept in memory; given back to sharing, every change of another opener must be seen.
TEST(TableIndexesTest, NodesKeptWhileExclusiveGiveWayToOtherOpenersChanges) {
  TempDir dir;
  std::vector<std::string> records;
  for (int i = 0; i < 400; ++i) {
    records.push_back(Line(ModelRecord{"N" + std::to_string(i * 7 % 400), "C", i}));
  }
  const std::string path = TablePath(dir, records);
  IndexedTable first(path, pmSharedExisting);
  first.indexes->CreateIndex("", "NAME", "NAME", 0);
  first.indexes->CreateIndex("", "AMT", "AMOUNT", 0);
  IndexedTable second(path, pmSharedExisting);
  ASSERT_NE(second.indexes->ProductionIndex(), nullptr);
  std::map<int32_t, ModelRecord> model;
  for (int i = 0; i < 400; ++i)
    model[i + 1] = ModelRecord{records[size_t(i)].substr(1, 10), "C", i};
  // Turn by turn, each opener appends into leaves the other has just split.
  for (int i = 0; i < 300; ++i) {
    IndexedTable& by = i % 2 ? first : second;
    const ModelRecord m{"N" + std::to_string(i * 13 % 400), "D", 1000 + i};
    by.table.InitNewRecord(by.record.data());
    Fill(by.table, m, by.record.data());
    model[by.table.AppendRecord(by.record.data())] = m;
  }
  for (IndexedTable* t : {&first, &second}) {
    ExpectSound(t->Mdx(), "after appends by both openers");
    EXPECT_EQ(Walk(t->Mdx(), "NAME").size(), model.size());
    const std::vector<int32_t> byAmount = Walk(t->Mdx(), "AMT");
    ASSERT_EQ(byAmount.size(), model.size());
    for (size_t i = 1; i < byAmount.size(); ++i) {
      EXPECT_LE(model.at(byAmount[i - 1]).amount, model.at(byAmount[i]).amount);
    }
  }
}

// A writer with the table exclusively keeps changed nodes and the record count in memory:
// killed before it flushes them, it leaves an MDX whose tag lacks keys of records the table
// holds, and a header whose count is behind. Both files say so, in marks set before the first
// change kept back (MDX byte 47, table byte 24), and the production index it had just made is
// linked at once (byte 28). A read-only open refuses to search through the index, naming
// check --repair, and check reports both marks; an open that may write rebuilds the index and
// stores the count.
TEST(TableIndexesTest, AWriterKilledWithChangesInMemoryLeavesMarksNeverAStaleIndex) {
  TempDir dir;
  const std::string original = TablePath(dir);
  constexpr int kRecords = 300;
  const std::string ready = dir.File("ready");
  {
    testing_support::TChildProcess writer([&] {
      IndexedTable t(original);
      t.indexes->CreateIndex("", "NAME", "NAME", 0);
      for (int i = 0; i < kRecords; ++i) {
        t.table.InitNewRecord(t.record.data());
        Fill(t.table, ModelRecord{"N" + std::to_string(i * 7 % kRecords), "C", i}, t.record.data());
        t.table.AppendRecord(t.record.data());
      }
      WriteFileBytes(ready, "1");
      for (;;) pause();
      return 0;
    });
    for (int i = 0; i < 3000 && !std::filesystem::exists(ready); ++i) usleep(10000);
    ASSERT_TRUE(std::filesystem::exists(ready)) << "the writer did not finish its appends";
    ASSERT_TRUE(writer.Kill());
  }
  const std::string killedTable = ReadFileBytes(original);
  EXPECT_EQ(killedTable[28], char(1)) << "the production index is not linked";
  EXPECT_EQ(killedTable[24], char(1)) << "the unstored count is not marked";
  EXPECT_EQ(ReadFileBytes(dir.File("people.mdx"))[47], char(1)) << "the index is not marked";

  const struct {
    const char* name;
    PagedFileMode mode;
  } opens[] = {
      {"read-only", pmReadOnly}, {"shared", pmSharedExisting}, {"exclusive", pmExclusiveExisting}};
  for (const auto& open : opens) {
    SCOPED_TRACE(open.name);
    const std::filesystem::path folder = dir.File(open.name);
    std::filesystem::create_directory(folder);
    for (const char* file : {"people.dbf", "people.mdx"}) {
      std::filesystem::copy_file(dir.File(file), folder / file);
    }
    const std::string path = (folder / "people.dbf").string();
    if (open.mode == pmReadOnly) {
      IndexedTable t(path, open.mode);
      ASSERT_NE(t.indexes->ProductionIndex(), nullptr);
      try {
        Walk(t.Mdx(), "NAME");
        ADD_FAILURE() << "a search went through the marked index";
      } catch (const EDbfError& e) {
        EXPECT_NE(std::string(e.what()).find("dbftool check --repair"), std::string::npos)
            << e.what();
      }
      const auto check = testing_support::RunCommand(testing_support::DbfTool() + " check " +
                                                     testing_support::ShellQuote(path));
      EXPECT_NE(check.exitCode, 0) << check.output;
      EXPECT_NE(check.output.find("not completely written"), std::string::npos) << check.output;
      EXPECT_NE(check.output.find("(byte 24)"), std::string::npos) << check.output;
      continue;
    }
    {
      IndexedTable t(path, open.mode);
      ASSERT_NE(t.indexes->ProductionIndex(), nullptr);
      EXPECT_EQ(t.table.RecordCount(), kRecords);
      EXPECT_EQ(Walk(t.Mdx(), "NAME").size(), size_t(kRecords));
      ExpectSound(t.Mdx(), "after the open that rebuilt it");
    }
    const std::string table = ReadFileBytes(path);
    EXPECT_EQ(table.substr(4, 4), HexBytes("2c 01 00 00")) << "the count of 300 is not stored";
    EXPECT_EQ(table[24], char(0));
    EXPECT_EQ(ReadFileBytes((folder / "people.mdx").string())[47], char(0));
  }
}

// A rebuild of a whole file (MDX, NDX, CDX) writes it anew beside the old one and renames it in:
// a file that earlier in-place rebuilds had grown shrinks back to the size of a fresh build, and a
// failed write at any point of the rebuild an open runs on a marked file leaves either the old
// file, byte for byte and still marked, or the complete new one, with every tag definition.
TEST(TableIndexesTest, ARebuildFailingAtAnyWriteLeavesTheMarkedOldFileOrTheCompleteNewOne) {
  TempDir dir;
  std::vector<std::string> records;
  std::mt19937 random(3);
  constexpr int kRecords = 2000;
  for (int i = 0; i < kRecords; ++i) {
    records.push_back(Line(ModelRecord{"K" + std::to_string(random() % 900),
                                       "C" + std::to_string(i), int(random() % 10000)}));
  }
  const std::string path = TablePath(dir, records);
  // The same records in a FoxPro table, whose structural index is a CDX.
  const std::string foxPath = dir.File("fox.dbf");
  WriteFileBytes(foxPath,
                 BuildDbf3(0x30, 0, {{"NAME", 'C', 10}, {"CODE", 'C', 6}, {"AMOUNT", 'N', 8}},
                           records, -1, 263));
  const struct {
    const char* file;  // the index file, beside the table
    int markOffset;
    std::vector<std::string> tags;
    const std::string& table;
  } cases[] = {{"people.mdx", 47, {"NAME", "AMT"}, path},
               {"people.ndx", 22, {"people.ndx"}, path},
               // A CDX lists its tags in the order of their names.
               {"fox.cdx", 16, {"AMT", "NAME"}, foxPath}};
  for (const std::string& table : {path, foxPath}) {
    IndexedTable t(table);
    t.indexes->CreateIndex("", "NAME", "NAME", 0);
    t.indexes->CreateIndex("", "AMT", "AMOUNT", ixDescending);
    if (table == path) t.indexes->CreateIndex("people.ndx", "", "CODE", 0);
  }
  std::map<std::string, size_t> cleanSize;
  for (const auto& c : cases) cleanSize[c.file] = ReadFileBytes(dir.File(c.file)).size();
  for (const std::string& table : {path, foxPath}) {
    // In-place rebuilds of one tag leave old trees behind in the MDX and the CDX.
    IndexedTable t(table);
    for (int i = 0; i < 3; ++i) t.indexes->RebuildIndex("NAME");
  }
  ASSERT_GT(ReadFileBytes(dir.File("people.mdx")).size(), cleanSize["people.mdx"]);
  ASSERT_GT(ReadFileBytes(dir.File("fox.cdx")).size(), cleanSize["fox.cdx"]);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string file = dir.File(c.file);
    std::string marked = ReadFileBytes(file);
    marked[size_t(c.markOffset)] = 1;
    const auto open = [&](IndexedTable& t) -> TIndexFile& {
      return c.tags.size() > 1 ? t.Mdx() : t.indexes->OpenIndexFile(c.file);
    };
    bool completed = false;
    for (int writeNo = 1; writeNo < 200 && !completed; ++writeNo) {
      SCOPED_TRACE("write " + std::to_string(writeNo) + " fails");
      WriteFileBytes(file, marked);
      testing_support::FaultPlan plan;
      plan.fileSuffix = std::filesystem::path(c.file).extension().string();
      plan.failWriteNo = writeNo;
      {
        testing_support::FaultInjection faults(plan);
        try {
          IndexedTable t(c.table);
          open(t);
        } catch (const EDbfError&) {
          // A failed write while the files close: what is on disk is judged below.
        }
      }
      completed = plan.failures == 0;
      const std::string after = ReadFileBytes(file);
      if (after[size_t(c.markOffset)] == 1) {
        EXPECT_EQ(after, marked) << "the old file was changed";
        continue;
      }
      EXPECT_LE(after.size(), cleanSize[c.file]) << "the rebuilt file keeps old trees";
      IndexedTable t(c.table, pmReadOnly);
      TIndexFile& index = open(t);
      ASSERT_EQ(index.TagCount(), int(c.tags.size()));
      std::vector<uint8_t> record(size_t(t.table.RecordSize()));
      std::vector<uint8_t> key(100);
      for (int tag = 0; tag < index.TagCount(); ++tag) {
        EXPECT_EQ(index.IndexOf(c.tags[size_t(tag)]), tag);
        EXPECT_EQ(Walk(index, c.tags[size_t(tag)]).size(), size_t(kRecords));
        for (int32_t recNo = 1; recNo <= kRecords; ++recNo) {
          t.table.ReadRecord(recNo, record.data());
          index.ExtractKey(tag, record.data(), key.data(), recNo);
          EXPECT_TRUE(index.FindKey(tag, key.data(), recNo)) << "record " << recNo;
        }
      }
      ExpectSound(index, "after the rebuild");
    }
    EXPECT_TRUE(completed) << "no run got through every write";
    EXPECT_FALSE(std::filesystem::exists(PackTemporaryName(file))) << "a temporary stays behind";
  }
}

// The rebuild an open runs on a marked file reports its progress to the callback its owner set
// on the indexes: keys collected, growing to all of them.
TEST(TableIndexesTest, TheRebuildAtOpenReportsProgressToTheCallbackSet) {
  TempDir dir;
  std::vector<std::string> records;
  for (int i = 0; i < 5000; ++i) {
    records.push_back(Line(ModelRecord{"N" + std::to_string(i % 77), "C", i}));
  }
  const std::string path = TablePath(dir, records);
  {
    IndexedTable t(path);
    t.indexes->CreateIndex("", "NAME", "NAME", 0);
    t.indexes->CreateIndex("", "AMT", "AMOUNT", 0);
  }
  std::string mdx = ReadFileBytes(dir.File("people.mdx"));
  for (const bool marked : {false, true}) {
    SCOPED_TRACE(marked ? "marked" : "not marked");
    mdx[47] = marked ? 1 : 0;
    WriteFileBytes(dir.File("people.mdx"), mdx);
    std::vector<std::pair<int64_t, int64_t>> calls;
    TDbfFile table;
    OpenTable(table, path, pmExclusiveExisting);
    TTableIndexes indexes(table);
    indexes.SetRebuildProgress(
        [&calls](int64_t done, int64_t total) { calls.emplace_back(done, total); });
    indexes.OpenProductionIndex();
    ASSERT_NE(indexes.ProductionIndex(), nullptr);
    EXPECT_FALSE(indexes.ProductionIndex()->Incomplete());
    if (!marked) {
      EXPECT_TRUE(calls.empty());
      continue;
    }
    ASSERT_FALSE(calls.empty());
    for (size_t i = 1; i < calls.size(); ++i) {
      EXPECT_GT(calls[i].first, calls[i - 1].first);
      EXPECT_EQ(calls[i].second, calls[0].second);
    }
    EXPECT_EQ(calls.back().first, 2 * 5000);
    EXPECT_EQ(calls.back().second, 2 * 5000);
  }
}

// A dBase 7 table, made through the table file: NAME C(10), AMOUNT N(8), BORN D.
std::string CreateDBase7Table(const TempDir& dir, const std::vector<ModelRecord>& records) {
  const std::string path = dir.File("seven.dbf");
  TDbfFieldDefs defs;
  defs.SetDbfVersion(tvDBase7);
  const struct {
    const char* name;
    char type;
    int size;
  } fields[] = {{"NAME", 'C', 10}, {"AMOUNT", 'N', 8}, {"BORN", 'D', 8}};
  for (const auto& f : fields) {
    TDbfFieldDef* def = defs.AddDefinition();
    def->SetFieldName(f.name);
    def->SetNativeFieldType(f.type);
    def->SetSize(f.size);
  }
  TDbfFile table;
  table.SetFileName(path);
  table.SetMode(pmExclusiveNew);
  table.SetTableVersionOf(tvDBase7);
  table.SetFileLanguageId(0x57);
  table.OpenTable();
  table.CreateStructure(defs, 512);
  std::vector<uint8_t> record(size_t(table.RecordSize()));
  for (const ModelRecord& m : records) {
    table.InitNewRecord(record.data());
    table.SetFieldValue(0, platform::ftString, m.name.c_str(), record.data());
    const int32_t amount = m.amount;
    table.SetFieldValue(1, platform::ftInteger, &amount, record.data());
    // The code holds the birth date as YYYYMMDD.
    std::memcpy(record.data() + 1 + 10 + 8, m.code.data(), 8);
    table.AppendRecord(record.data());
  }
  table.CloseTable();
  return path;
}

// A dBase 7 table's production MDX is made in the dBase 7 layout: version byte 3 and tag
// entries of 48 bytes, whose names keep up to 32 characters. Perl's XBase::Index cannot be the
// peer here: it looks for tag entries at 544 + n x (entry size), which only holds for entries of
// 32 bytes, so the layout is checked byte by byte and read back by our reader.
TEST(TableIndexesTest, ADBase7TableGetsItsMdxInTheDBase7Layout) {
  TempDir dir;
  std::mt19937 random(11);
  std::vector<ModelRecord> records;
  for (int i = 0; i < 700; ++i) {
    char born[16];
    std::snprintf(born, sizeof born, "19%02d%02d%02d", int(random() % 100), int(1 + random() % 12),
                  int(1 + random() % 28));
    records.push_back(
        ModelRecord{"N" + std::to_string(random() % 300), born, int(random() % 20000) - 10000});
  }
  const std::string path = CreateDBase7Table(dir, records);
  {
    IndexedTable t(path);
    t.indexes->CreateIndex("", "CUSTOMER_LAST_NAME", "NAME", 0);
    t.indexes->CreateIndex("", "amount_down", "AMOUNT", ixDescending);
    t.indexes->CreateIndex("", "BORN", "BORN", 0);
  }
  const std::string bytes = ReadFileBytes(dir.File("seven.mdx"));
  EXPECT_EQ(uint8_t(bytes[0]), 3);
  // Pages per block 2, block size 1024, production 1, 32 slots of 48 bytes, 3 tags.
  EXPECT_EQ(bytes.substr(20, 10), HexBytes("0200 0004 01 20 30 00 0300"));
  // Tag entries at 560, 608 and 656: header page, name up to byte 36, key format 0x10, three
  // thread bytes, 2 and the key type at 42.
  EXPECT_EQ(bytes.substr(560, 48),
            HexBytes("04000000 435553544f4d45525f4c4153545f4e414d45 000000000000000000000000000000"
                     "10 000000 02 43 0000000000"));
  EXPECT_EQ(bytes.substr(608 + 4, 12), std::string("AMOUNT_DOWN") + '\0');
  EXPECT_EQ(bytes.substr(608 + 37, 6), HexBytes("10 000000 02 4e"));
  EXPECT_EQ(bytes.substr(656 + 4, 5), std::string("BORN") + '\0');
  EXPECT_EQ(bytes.substr(656 + 42, 1), "D");
  EXPECT_EQ(bytes.substr(704, 2048 - 704), std::string(2048 - 704, '\0'));

  // Read back: full names, every record in key order, sound through appends and edits.
  IndexedTable t(path);
  ASSERT_NE(t.indexes->ProductionIndex(), nullptr);
  EXPECT_EQ(t.Mdx().IndexVersion(), ivDBase7);
  ASSERT_EQ(t.Mdx().TagCount(), 3);
  EXPECT_EQ(t.Mdx().Tag(0).name, "CUSTOMER_LAST_NAME");
  EXPECT_EQ(t.Mdx().Tag(1).name, "AMOUNT_DOWN");
  std::vector<int32_t> byName(records.size()), byAmount(records.size()), byBorn(records.size());
  for (size_t i = 0; i < records.size(); ++i) byName[i] = byAmount[i] = byBorn[i] = int32_t(i + 1);
  const auto& r = records;
  std::stable_sort(byName.begin(), byName.end(), [&](int32_t a, int32_t b) {
    return r[size_t(a - 1)].name < r[size_t(b - 1)].name;
  });
  std::stable_sort(byAmount.begin(), byAmount.end(), [&](int32_t a, int32_t b) {
    return r[size_t(a - 1)].amount > r[size_t(b - 1)].amount;
  });
  std::stable_sort(byBorn.begin(), byBorn.end(), [&](int32_t a, int32_t b) {
    return r[size_t(a - 1)].code < r[size_t(b - 1)].code;
  });
  EXPECT_EQ(Walk(t.Mdx(), "customer_last_name"), byName);
  EXPECT_EQ(Walk(t.Mdx(), "AMOUNT_DOWN"), byAmount);
  EXPECT_EQ(Walk(t.Mdx(), "BORN"), byBorn);
  ExpectSound(t.Mdx(), "dBase 7 MDX after the build");
  for (int i = 0; i < 200; ++i) {
    t.table.InitNewRecord(t.record.data());
    t.table.SetFieldValue(0, platform::ftString, ("M" + std::to_string(i % 50)).c_str(),
                          t.record.data());
    const int32_t recNo = t.table.AppendRecord(t.record.data());
    if (i % 3 == 0) {
      t.table.LockRecordForEdit(recNo - 300, t.record.data());
      const int32_t amount = i;
      t.table.SetFieldValue(1, platform::ftInteger, &amount, t.record.data());
      t.table.PostRecordUpdate(recNo - 300, t.record.data());
    }
  }
  ExpectSound(t.Mdx(), "dBase 7 MDX after appends and edits");

  // The 48-byte entries leave room for 31 tags; the 32nd is refused with nothing changed.
  for (int i = 3; i < 31; ++i) t.indexes->CreateIndex("", "T" + std::to_string(i), "NAME", 0);
  EXPECT_EQ(t.Mdx().TagCount(), 31);
  try {
    t.indexes->CreateIndex("", "ONE_TOO_MANY", "NAME", 0);
    ADD_FAILURE() << "a 32nd tag";
  } catch (const EDbfError& e) {
    EXPECT_STREQ(e.what(), STRING_TOO_MANY_INDEXES);
  }
  EXPECT_EQ(t.Mdx().TagCount(), 31);
  ExpectSound(t.Mdx(), "dBase 7 MDX with 31 tags");
}

// A memory table gets indexes of its own in memory: MDX tags (one with a FOR condition) and an
// NDX, kept in step with its records. Nothing on disk is read, written or removed, even where
// files of the names given exist, and the table's header links no production index.
TEST(TableIndexesTest, AMemoryTableKeepsItsIndexesInMemory) {
  TempDir dir;
  const std::string sentinel = "not an index of the memory table";
  WriteFileBytes(dir.File("codes.ndx"), sentinel);
  platform::TMemoryStream memory;
  TDbfFile table;
  table.SetFileName(dir.File("people.dbf"));
  table.SetStream(&memory);
  table.SetMode(pmMemoryNew);
  table.SetTableVersionOf(tvDBase4);
  table.SetFileLanguageId(0x57);
  table.OpenTable();
  {
    TDbfFile layout;  // the structure of the table file the other tests use
    OpenTable(layout, TablePath(dir), pmReadOnly);
    table.CreateStructure(layout.FieldDefs(), 512);
    layout.CloseTable();
    std::filesystem::remove(dir.File("people.dbf"));
  }
  std::vector<uint8_t> record(size_t(table.RecordSize()));
  std::map<int32_t, ModelRecord> model;
  auto append = [&](const ModelRecord& m) {
    table.InitNewRecord(record.data());
    Fill(table, m, record.data());
    model[table.AppendRecord(record.data())] = m;
  };
  for (int i = 0; i < 300; ++i) {
    append(ModelRecord{"P" + std::to_string(i * 17 % 120), "C" + std::to_string(i), i * 7 % 1000});
  }
  TTableIndexes indexes(table);
  indexes.CreateIndex("", "NAME", "NAME", 0);
  indexes.CreateIndex("", "RICH", "NAME", 0, "AMOUNT > 500");
  indexes.CreateIndex("codes.ndx", "", "CODE", ixUnique);
  ASSERT_NE(indexes.ProductionIndex(), nullptr);
  TIndexFile* ndx = indexes.FindIndexFile("codes.ndx");
  ASSERT_NE(ndx, nullptr);
  for (int i = 0; i < 300; ++i) {
    append(ModelRecord{"Q" + std::to_string(i % 40), "D" + std::to_string(i), i * 11 % 1000});
    if (i % 5 == 0) {
      const int32_t recNo = 1 + i;
      table.LockRecordForEdit(recNo, record.data());
      model[recNo].amount = 999 - model[recNo].amount;
      Fill(table, model[recNo], record.data());
      table.PostRecordUpdate(recNo, record.data());
    }
  }
  TIndexFile& mdx = *indexes.ProductionIndex();
  ExpectSound(mdx, "memory MDX");
  ExpectSound(*ndx, "memory NDX");
  std::vector<int32_t> byName, rich;
  for (const auto& [recNo, m] : model) {
    byName.push_back(recNo);
    if (m.amount > 500) rich.push_back(recNo);
  }
  const auto nameOrder = [&](int32_t a, int32_t b) { return model[a].name < model[b].name; };
  std::stable_sort(byName.begin(), byName.end(), nameOrder);
  std::stable_sort(rich.begin(), rich.end(), nameOrder);
  EXPECT_EQ(Walk(mdx, "NAME"), byName);
  EXPECT_EQ(Walk(mdx, "RICH"), rich);
  EXPECT_EQ(Walk(*ndx, "codes.ndx").size(), model.size());
  indexes.RebuildIndex("");
  EXPECT_EQ(Walk(mdx, "NAME"), byName);
  indexes.DeleteIndex("codes.ndx");
  EXPECT_EQ(indexes.FindIndexFile("codes.ndx"), nullptr);
  EXPECT_THROW(indexes.OpenIndexFile("codes.ndx"), EDbfError);

  EXPECT_EQ(table.HeaderBuffer()[28], 0);
  EXPECT_EQ(ReadFileBytes(dir.File("codes.ndx")), sentinel);
  EXPECT_FALSE(std::filesystem::exists(dir.File("people.mdx")));
  EXPECT_FALSE(std::filesystem::exists(dir.File("people.dbf")));
  indexes.Close();
  table.CloseTable();
}

// RECNO() in a key expression or a FOR condition is the number of the record being indexed,
// in bulk builds, appends, edits and the integrity check alike.
TEST(TableIndexesTest, RecnoInKeysAndForConditionsIsTheRecordsNumber) {
  TempDir dir;
  std::vector<std::string> records;
  for (int i = 0; i < 300; ++i)
    records.push_back(Line(ModelRecord{"N" + std::to_string(i % 7), "C", i}));
  IndexedTable t(TablePath(dir, records));
  t.indexes->CreateIndex("", "BACKWARDS", "RECNO()", ixDescending);
  t.indexes->CreateIndex("", "LATE", "NAME", 0, "RECNO() > 250");
  for (int i = 0; i < 100; ++i) {
    t.table.InitNewRecord(t.record.data());
    Fill(t.table, ModelRecord{"M" + std::to_string(i % 3), "D", i}, t.record.data());
    t.table.AppendRecord(t.record.data());
  }
  // An edit of record 260 keeps it in LATE under its new name.
  t.table.LockRecordForEdit(260, t.record.data());
  Fill(t.table, ModelRecord{"A", "C", 1}, t.record.data());
  t.table.PostRecordUpdate(260, t.record.data());
  ExpectSound(t.Mdx(), "tags on RECNO()");
  std::vector<int32_t> backwards(400);
  for (int i = 0; i < 400; ++i) backwards[size_t(i)] = 400 - i;
  EXPECT_EQ(Walk(t.Mdx(), "BACKWARDS"), backwards);
  const std::vector<int32_t> late = Walk(t.Mdx(), "LATE");
  EXPECT_EQ(late.size(), 150u);
  EXPECT_EQ(late.front(), 260);  // "A" comes first
  EXPECT_TRUE(std::all_of(late.begin(), late.end(), [](int32_t r) { return r > 250; }));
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
