// Writes that fail at every point of every kind of change: appends (one of them splitting
// index nodes), posts of keys and memo texts, deletes, recalls, tag creation and rebuilds.
// Each change runs once cleanly to count its writes, then once per write with that write
// failing (a passing fault: the writes after it succeed again), and with every write failing
// past a byte count (a full disk: nothing after it is written, not even the close). Every
// time the change must raise, and afterwards the table must hold every record as it was
// posted before, with sound indexes - or indexes that `dbftool check` reports and `dbftool
// index rebuild` mends.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fixtures/failing_stream.h"
#include "fixtures/run_command.h"
#include "fixtures/temp_dir.h"
#include "index/table_indexes.h"
#include "reliability/reliability_support.h"

namespace {

using namespace reliability;
using dbf::TDbf;
using testing_support::FaultInjection;
using testing_support::FaultPlan;
using testing_support::RunCommand;
using testing_support::ShellQuote;
using testing_support::Strace;
using testing_support::TempDir;

const char* const kTableFiles[] = {"stress.dbf", "stress.dbt", "stress.mdx"};

void CopyTable(const TempDir& from, const TempDir& to) {
  for (const char* name : kTableFiles) {
    std::filesystem::copy_file(from.File(name), to.File(name),
                               std::filesystem::copy_options::overwrite_existing);
  }
}

// A table of 120 records with ascending keys, every seventh deleted; states as posted.
struct BaseTable {
  TempDir dir;
  std::vector<RecordState> records;

  BaseTable() {
    CreateStressTable(dir.File("stress.dbf"));
    TDbf dbf;
    dbf.SetTableName(dir.File("stress.dbf"));
    dbf.SetExclusive(true);
    dbf.SetShowDeleted(true);
    dbf.Open();
    for (int i = 0; i < 120; ++i) Append(dbf, i);
  }
  void Append(TDbf& dbf, int i) {
    RecordState s;
    char key[16];
    std::snprintf(key, sizeof key, "K%04d", i);
    s.key = key;
    s.name = "N" + std::to_string(i % 50);
    s.version = 1;
    s.memoSeed = uint32_t(i);
    s.memoLength = (i * 37) % 900;
    dbf.Append();
    FillRecord(dbf, s);
    dbf.Post();
    s.recNo = dbf.PhysicalRecNo();
    if (i % 7 == 3) {
      dbf.Delete();
      s.deleted = true;
    }
    records.push_back(s);
  }
};

// One change on the open dataset. It answers the state it posts (recNo 0: a new record), or
// nothing when it changes no record.
using Change = std::function<std::optional<RecordState>(TDbf&, const std::vector<RecordState>&)>;

std::optional<RecordState> EditRecord(TDbf& dbf, RecordState next) {
  GotoRecord(dbf, next.recNo);
  dbf.Edit();
  FillRecord(dbf, next);
  dbf.Post();
  return next;
}

// A new version of record 24 (an 851-byte memo in two blocks) whose memo is rewritten through
// a read-write blob stream: the stream holds the old text, so the engine knows how many blocks
// it takes.
Change RewriteMemo(uint32_t seed, int32_t length) {
  return [seed, length](TDbf& dbf, const std::vector<RecordState>& base) {
    RecordState next = base[23];
    next.memoSeed = seed;
    next.memoLength = length;
    ++next.version;
    GotoRecord(dbf, next.recNo);
    dbf.Edit();
    dbf.FieldByName("VER").SetAsInteger(next.version);
    dbf.FieldByName("CHK").SetAsInteger(Checksum(next));
    const std::string text = MemoText(seed, length);
    {
      auto notes = dbf.CreateBlobStream(&dbf.FieldByName("NOTES"), platform::bmReadWrite);
      notes->SetSize(0);
      notes->WriteBuffer(text.data(), int64_t(text.size()));
    }
    dbf.Post();
    return std::optional<RecordState>(next);
  };
}

RecordState NewRecord(const std::string& key, int memoLength) {
  RecordState s;
  s.key = key;
  s.name = "NEW";
  s.version = 1;
  s.memoSeed = 4242;
  s.memoLength = memoLength;
  return s;
}

std::optional<RecordState> AppendRecord(TDbf& dbf, const RecordState& s) {
  dbf.Append();
  FillRecord(dbf, s);
  dbf.Post();
  return s;
}

struct FaultCase {
  const char* name;
  Change change;
};

const FaultCase kCases[] = {
    {"append with a memo",
     [](TDbf& dbf, const auto&) { return AppendRecord(dbf, NewRecord("K0500", 1200)); }},
    {"append that splits index nodes",
     [](TDbf& dbf, const auto&) { return AppendRecord(dbf, NewRecord("K9999", 10)); }},
    {"post of a new key and name",
     [](TDbf& dbf, const auto& base) {
       RecordState next = base[40];
       next.key = "K0040X";
       next.name = "RENAMED";
       ++next.version;
       return EditRecord(dbf, next);
     }},
    {"post of a memo text that fits its blocks",
     [](TDbf& dbf, const auto& base) {
       RecordState next = base[50];
       next.memoSeed = 777;
       ++next.version;
       return EditRecord(dbf, next);
     }},
    // Texts of another length that fit the old blocks, rewritten through a stream that read
    // the old text: written over it, a failed write would leave the old length over the new
    // bytes or the reverse.
    {"post of a shorter memo text", RewriteMemo(779, 400)},
    {"post of a longer memo text that fits its blocks", RewriteMemo(780, 1000)},
    {"post of a memo text that needs new blocks",
     [](TDbf& dbf, const auto& base) {
       RecordState next = base[51];
       next.memoSeed = 778;
       next.memoLength = 2900;
       ++next.version;
       return EditRecord(dbf, next);
     }},
    {"delete",
     [](TDbf& dbf, const auto& base) {
       GotoRecord(dbf, base[60].recNo);
       dbf.Delete();
       RecordState next = base[60];
       next.deleted = true;
       return std::optional<RecordState>(next);
     }},
    {"recall",
     [](TDbf& dbf, const auto& base) {
       GotoRecord(dbf, base[3].recNo);
       dbf.Undelete();
       RecordState next = base[3];
       next.deleted = false;
       return std::optional<RecordState>(next);
     }},
    {"tag creation",
     [](TDbf& dbf, const auto&) {
       dbf.Indexes()->CreateIndex("", "VERSION", "STR(VER,8)+KEY", 0);
       return std::optional<RecordState>();
     }},
    {"rebuild of every tag",
     [](TDbf& dbf, const auto&) {
       dbf.Indexes()->RebuildIndex("");
       return std::optional<RecordState>();
     }},
};

class WriteFaults : public testing::TestWithParam<FaultCase> {
 protected:
  static void SetUpTestSuite() {
    base_ = new BaseTable();
    // The split case needs a table whose last leaf is full: append ascending keys until the
    // index file grows, and keep the table as it was before that append.
    split_ = new BaseTable();
    TDbf dbf;
    dbf.SetTableName(split_->dir.File("stress.dbf"));
    dbf.SetExclusive(true);
    dbf.SetShowDeleted(true);
    dbf.Open();
    for (int i = 120; i < 400; ++i) {
      TempDir before;
      dbf.Close();
      CopyTable(split_->dir, before);
      const auto mdxSize = std::filesystem::file_size(split_->dir.File("stress.mdx"));
      dbf.Open();
      split_->Append(dbf, i);
      dbf.Close();
      if (std::filesystem::file_size(split_->dir.File("stress.mdx")) > mdxSize) {
        CopyTable(before, split_->dir);
        split_->records.pop_back();
        splitFound_ = true;
        break;
      }
      dbf.Open();
    }
  }
  static void TearDownTestSuite() {
    delete base_;
    delete split_;
  }

  const BaseTable& Base() const {
    return std::string(GetParam().name).find("split") != std::string::npos ? *split_ : *base_;
  }

  // Opens the work copy under the plan and runs the change. True when it completed.
  bool Run(const TempDir& work, FaultPlan& plan, bool diskStaysFull,
           std::optional<RecordState>& changed, std::string& error) {
    FaultInjection injection(plan);
    auto dbf = std::make_unique<TDbf>();
    dbf->SetTableName(work.File("stress.dbf"));
    dbf->SetShowDeleted(true);
    const bool structural = std::string(GetParam().name).find("tag") != std::string::npos ||
                            std::string(GetParam().name).find("rebuild") != std::string::npos;
    dbf->SetExclusive(structural);
    bool completed = false;
    try {
      dbf->Open();
      changed = GetParam().change(*dbf, Base().records);
      completed = true;
    } catch (const std::exception& e) {
      error = e.what();
    }
    if (!diskStaysFull) {
      // A passing fault: what follows is written again.
      plan.failWriteNo = 0;
    }
    try {
      if (dbf->Active() && !completed) dbf->Cancel();
      dbf->Close();
    } catch (const std::exception& e) {
      if (completed) error = std::string("close: ") + e.what();
    }
    dbf.reset();
    return completed;
  }

  // The table after a failed change: every record as posted before, the changed one old or
  // new; indexes sound, or reported by dbftool check and mended by dbftool index rebuild.
  void ExpectIntact(const TempDir& work, const std::optional<RecordState>& changed,
                    const std::string& when) {
    ExpectedTable expected;
    for (const RecordState& s : Base().records) expected.records[s.recNo] = s;
    if (changed) expected.unfinished.push_back(*changed);
    std::vector<std::string> problems = CompareTable(work.File("stress.dbf"), expected, 1);
    const bool indexProblem = std::any_of(problems.begin(), problems.end(), [](const auto& p) {
      return p.rfind("index", 0) == 0 || p.rfind("tag", 0) == 0;
    });
    if (indexProblem) {
      const std::string table = ShellQuote(work.File("stress.dbf"));
      const auto check = RunCommand(testing_support::DbfTool() + " check " + table);
      EXPECT_NE(check.exitCode, 0) << when << ": dbftool check missed a broken index";
      const auto rebuild = RunCommand(testing_support::DbfTool() + " index rebuild " + table);
      EXPECT_EQ(rebuild.exitCode, 0) << when << ": " << rebuild.errors;
      problems = CompareTable(work.File("stress.dbf"), expected, 1);
      ++rebuilds_;
    }
    std::string text;
    for (const std::string& p : problems) text += p + "\n";
    EXPECT_TRUE(problems.empty()) << when << ":\n" << text;
  }

  static BaseTable* base_;
  static BaseTable* split_;
  static bool splitFound_;
  int rebuilds_ = 0;
};

BaseTable* WriteFaults::base_ = nullptr;
BaseTable* WriteFaults::split_ = nullptr;
bool WriteFaults::splitFound_ = false;

TEST_P(WriteFaults, RaiseAndLeaveEveryPostedRecordIntact) {
  if (std::string(GetParam().name).find("split") != std::string::npos) {
    ASSERT_TRUE(splitFound_) << "no append grew the index file";
  }
  // A clean run counts the writes and bytes of the change.
  FaultPlan clean;
  int cleanWrites = 0;
  int64_t cleanBytes = 0;
  {
    TempDir work;
    CopyTable(Base().dir, work);
    std::optional<RecordState> changed;
    std::string error;
    ASSERT_TRUE(Run(work, clean, false, changed, error)) << error;
    cleanWrites = clean.writesSeen;
    cleanBytes = clean.bytesWritten;
    ASSERT_GT(cleanWrites, 0);
  }
  int faults = 0;
  for (int k = 1; k <= cleanWrites; ++k) {
    TempDir work;
    CopyTable(Base().dir, work);
    FaultPlan plan;
    plan.failWriteNo = k;
    std::optional<RecordState> changed;
    std::string error;
    const bool completed = Run(work, plan, false, changed, error);
    const std::string when = std::string(GetParam().name) + ", write " + std::to_string(k) +
                             " of " + std::to_string(cleanWrites) + " failing";
    if (plan.failures == 0) continue;  // the write was one of closing, after the change
    ++faults;
    EXPECT_FALSE(completed) << when << ": the change was reported done";
    ExpectIntact(work, changed, when);
  }
  // Full disks: nothing past byte n is written, in steps over the change's bytes.
  const int64_t step = std::max<int64_t>(1, cleanBytes / 12);
  for (int64_t n = 0; n < cleanBytes; n += step) {
    TempDir work;
    CopyTable(Base().dir, work);
    FaultPlan plan;
    plan.failAfterBytes = n;
    std::optional<RecordState> changed;
    std::string error;
    const bool completed = Run(work, plan, true, changed, error);
    const std::string when =
        std::string(GetParam().name) + ", disk full after " + std::to_string(n) + " bytes";
    if (plan.failures == 0) continue;
    ++faults;
    if (completed) {
      // Only the header store at close found the disk full: the change itself was written.
      EXPECT_GE(n, cleanBytes - 64) << when << ": the change was reported done";
    }
    EXPECT_NE(error.find("(Disk full?)"), std::string::npos) << when << ": " << error;
    ExpectIntact(work, changed, when);
  }
  std::cout << GetParam().name << ": " << cleanWrites << " writes, " << faults
            << " faults injected, " << rebuilds_ << " index rebuilds\n";
  EXPECT_GT(faults, 0);
}

INSTANTIATE_TEST_SUITE_P(Changes, WriteFaults, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<FaultCase>& info) {
                           return TestNameOf(info.param.name);
                         });

// A key change that fails, followed by a failing undo (two writes in a row refused with ENOSPC,
// injected by strace into dbftool), leaves keys the table does not match: the command exits
// non-zero, and the index file is marked as not completely written (a one-byte overwrite in its
// header, which the full disk lets through), so check names it and no search uses it; where the
// undo went through, the files are consistent.
TEST(WriteFaultsInTheTool, AFailedUndoLeavesTheIndexMarked) {
  if (RunCommand("strace -o /dev/null true").exitCode != 0) {
    GTEST_SKIP() << "strace is not installed or cannot trace here: failed writes not injected";
  }
  TempDir dir;
  const std::string table = ShellQuote(dir.File("t.dbf"));
  const auto tool = [](const std::string& args) {
    return RunCommand(testing_support::DbfTool() + " " + args);
  };
  ASSERT_EQ(tool("create " + table + " --level 4 K:C:10 N:N:8").exitCode, 0);
  ASSERT_EQ(tool("index create " + table + " --tag K --expr K").exitCode, 0);
  ASSERT_EQ(tool("index create " + table + " --tag N --expr N").exitCode, 0);
  std::string rows = "K,N\n";
  for (int i = 0; i < 300; ++i)
    rows += "K" + std::to_string(1000 + i) + "," + std::to_string(i) + "\n";
  testing_support::WriteFileBytes(dir.File("rows.csv"), rows);
  ASSERT_EQ(tool("append " + table + " --from " + ShellQuote(dir.File("rows.csv"))).exitCode, 0);
  testing_support::WriteFileBytes(dir.File("one.csv"), "K,N\nZ1,5\n");
  std::map<std::string, std::string> before;
  for (const char* name : {"t.dbf", "t.mdx"})
    before[name] = testing_support::ReadFileBytes(dir.File(name));
  int marked = 0;
  for (int n = 1; n <= 6; ++n) {
    const std::string when = "writes " + std::to_string(n) + " and " + std::to_string(n + 1);
    for (const auto& [name, bytes] : before) testing_support::WriteFileBytes(dir.File(name), bytes);
    const auto r = RunCommand(
        Strace() + "-f -qq -o /dev/null -e trace=pwrite64 -e inject=pwrite64:error=ENOSPC:when=" +
        std::to_string(n) + ".." + std::to_string(n + 1) + " " +
        ShellQuote(testing_support::DbfTool()) + " append " + table + " --from " +
        ShellQuote(dir.File("one.csv")));
    if (r.errors.find("Error while writing occurred") == std::string::npos) continue;
    EXPECT_NE(r.exitCode, 0) << when;
    const auto check = tool("check " + table);
    const bool isMarked = check.output.find("not completely written") != std::string::npos;
    marked += isMarked ? 1 : 0;
    EXPECT_TRUE(check.exitCode == 0 || isMarked) << when << ": " << r.errors << check.output;
    if (isMarked) {
      const auto seek = tool("seek " + table + " K1000 --tag K");
      EXPECT_NE(seek.exitCode, 0) << when << ": " << seek.output;
      EXPECT_NE(seek.errors.find("dbftool check --repair"), std::string::npos) << seek.errors;
      EXPECT_EQ(tool("check --repair " + table).exitCode, 0) << when;
    }
  }
  EXPECT_GT(marked, 0) << "no undo failed";
}

}  // namespace
