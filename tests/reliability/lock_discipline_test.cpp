// The lock protocol between handles and processes sharing a table: an edit of a record another
// handle edits is refused at once; an append waits for the header lock, a memo store for the
// memo file's lock and an index change for its tag's lock, until the holder lets go; readers
// never wait for each other, while a change waits for them; locks of a process that dies are
// released; a reader never sees a record half written.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/child_process.h"
#include "fixtures/failing_stream.h"
#include "fixtures/temp_dir.h"
#include "index/index_file.h"
#include "index/table_indexes.h"
#include "reliability/reliability_support.h"
#include "tablefile/dbf_file.h"
#include "tablefile/memo_file.h"

namespace {

using namespace reliability;
using dbf::LockResult;
using dbf::TDbf;
using testing_support::TChildProcess;
using testing_support::TempDir;

// A table with two records, opened shared through the dataset.
class SharedTable {
 public:
  explicit SharedTable(const std::string& path) {
    dbf.SetTableName(path);
    dbf.SetShowDeleted(true);
    dbf.Open();
  }
  dbf::TDbfFile& File() { return *dbf.DbfFile(); }
  dbf::TIndexFile& Mdx() { return *dbf.Indexes()->ProductionIndex(); }
  int32_t KeyTagPage() { return Mdx().Tag(Mdx().IndexOf("KEY")).headerPageNo; }
  TDbf dbf;
};

std::string MakeTable(const TempDir& dir) {
  const std::string path = dir.File("stress.dbf");
  CreateStressTable(path);
  SharedTable t(path);
  for (int i = 1; i <= 2; ++i) {
    RecordState s{0, "K" + std::to_string(i), "N", 1, false, uint32_t(i), 100};
    t.dbf.Append();
    FillRecord(t.dbf, s);
    t.dbf.Post();
  }
  return path;
}

void WaitForFile(const std::string& path) {
  while (!std::filesystem::exists(path)) std::this_thread::yield();
}

TEST(LockDiscipline, TwoHandlesInOneProcessRefuseEachOthersRecord) {
  TempDir dir;
  const std::string path = MakeTable(dir);
  SharedTable first(path), second(path);
  GotoRecord(first.dbf, 1);
  first.dbf.Edit();
  GotoRecord(second.dbf, 1);
  try {
    second.dbf.Edit();
    ADD_FAILURE() << "a record edited through one handle was locked through another";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Record locked.");
  }
  // The other record, the header, the memo file and the index stay free meanwhile.
  GotoRecord(second.dbf, 2);
  second.dbf.Edit();
  second.dbf.Cancel();
  EXPECT_EQ(second.File().LockPage(0, false), LockResult::Taken);
  second.File().UnlockPage(0);
  first.dbf.Post();
  GotoRecord(second.dbf, 1);
  second.dbf.Edit();
  second.dbf.Cancel();
}

// Each change waits while another process holds the lock it needs, and goes on once the holder
// lets go: the holder writes a marker just before it unlocks, which the change must find when
// it is done.
struct WaitCase {
  const char* name;
  std::function<int64_t(SharedTable&)> lockPage;  // the page whose lock the holder takes
  std::function<dbf::TPagedFile&(SharedTable&)> file;
  std::function<void(SharedTable&)> change;
};

const WaitCase kWaitCases[] = {
    {"append waits for the header lock", [](SharedTable&) { return int64_t(0); },
     [](SharedTable& t) -> dbf::TPagedFile& { return t.File(); },
     [](SharedTable& t) {
       t.dbf.Append();
       FillRecord(t.dbf, RecordState{0, "NEW", "N", 1, false, 5, 10});
       t.dbf.Post();
     }},
    {"memo store waits for the memo lock", [](SharedTable&) { return int64_t(0); },
     [](SharedTable& t) -> dbf::TPagedFile& { return *t.File().MemoFile(); },
     [](SharedTable& t) {
       GotoRecord(t.dbf, 2);
       t.dbf.Edit();
       FillRecord(t.dbf, RecordState{0, "K2", "N", 2, false, 6, 1500});
       t.dbf.Post();
     }},
    {"index change waits for the tag lock", [](SharedTable& t) { return t.KeyTagPage(); },
     [](SharedTable& t) -> dbf::TPagedFile& { return t.Mdx(); },
     [](SharedTable& t) {
       GotoRecord(t.dbf, 1);
       t.dbf.Edit();
       FillRecord(t.dbf, RecordState{0, "K1NEW", "N", 2, false, 1, 100});
       t.dbf.Post();
     }},
};

class LockWaits : public testing::TestWithParam<WaitCase> {};

TEST_P(LockWaits, UntilTheHolderLetsGo) {
  TempDir dir;
  const std::string path = MakeTable(dir);
  const std::string held = dir.File("held"), releasing = dir.File("releasing");
  TChildProcess holder([&] {
    SharedTable t(path);
    dbf::TPagedFile& file = GetParam().file(t);
    if (file.LockPage(GetParam().lockPage(t), true) != LockResult::Taken) return 1;
    testing_support::WriteFileBytes(held, "");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    testing_support::WriteFileBytes(releasing, "");
    file.UnlockPage(GetParam().lockPage(t));
    return 0;
  });
  WaitForFile(held);
  SharedTable t(path);
  GetParam().change(t);
  EXPECT_TRUE(std::filesystem::exists(releasing)) << "the change did not wait for the lock";
  EXPECT_EQ(holder.Wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(Changes, LockWaits, testing::ValuesIn(kWaitCases),
                         [](const testing::TestParamInfo<WaitCase>& info) {
                           return TestNameOf(info.param.name);
                         });

// A reader in another process holds its locks over one slow read (its disk answers after
// kSlowRead); meanwhile this process reads the same page, or changes it. Readers take their
// locks shared, so a read goes on at once; a change needs them exclusive, so it waits until the
// slow read is over.
constexpr auto kSlowRead = std::chrono::milliseconds(1200);

struct ShareCase {
  const char* name;
  const char* slowFile;                        // the file whose reads are slow in the holder
  std::function<void(SharedTable&)> slowRead;  // the holder's read
  std::function<void(SharedTable&)> act;       // timed, here, while the holder reads
  bool waits;
};

void ReadRecordOne(SharedTable& t) {
  std::vector<uint8_t> record(size_t(t.File().RecordSize()));
  if (t.File().ReadRecord(1, record.data()) != int64_t(record.size()))
    throw std::runtime_error("record 1 was not read");
}

void ChangeRecordOne(SharedTable& t, const std::string& key) {
  GotoRecord(t.dbf, 1);
  t.dbf.Edit();
  FillRecord(t.dbf, RecordState{0, key, "CHANGED", 3, false, 1, 100});
  t.dbf.Post();
}

// A search of the KEY tag (whether it finds the key does not matter).
void SearchKey(SharedTable& t) {
  const std::vector<uint8_t> key(dbf::kMaxKeyLength + 1, ' ');
  t.Mdx().FindKey(t.Mdx().IndexOf("KEY"), key.data(), -1);
}

const ShareCase kShareCases[] = {
    {"a record read beside another read", ".dbf", ReadRecordOne, ReadRecordOne, false},
    {"a record write waits for a read", ".dbf", ReadRecordOne,
     [](SharedTable& t) { ChangeRecordOne(t, "K1"); }, true},
    {"an index search beside another search", ".mdx", SearchKey, SearchKey, false},
    {"an index change waits for a search", ".mdx", SearchKey,
     [](SharedTable& t) { ChangeRecordOne(t, "K0"); }, true},
};

class ReadersShare : public testing::TestWithParam<ShareCase> {};

TEST_P(ReadersShare, AndChangesWaitForThem) {
  const ShareCase& c = GetParam();
  TempDir dir;
  const std::string path = MakeTable(dir);
  const std::string reading = dir.File("reading");
  TChildProcess holder([&] {
    testing_support::FaultPlan plan;
    plan.fileSuffix = c.slowFile;
    testing_support::FaultInjection slowDisk(plan);
    SharedTable t(path);
    plan.readDelayMilliseconds = int(kSlowRead.count());
    testing_support::WriteFileBytes(reading, "");
    c.slowRead(t);
    return 0;
  });
  SharedTable t(path);
  WaitForFile(reading);
  // The holder is inside its first slow read by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  const auto start = std::chrono::steady_clock::now();
  c.act(t);
  const auto took = std::chrono::steady_clock::now() - start;
  if (c.waits) {
    EXPECT_GE(took, kSlowRead / 2) << "the change did not wait for the reader's lock";
  } else {
    EXPECT_LT(took, kSlowRead / 2) << "the read waited for another reader's lock";
  }
  EXPECT_EQ(holder.Wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(Locks, ReadersShare, testing::ValuesIn(kShareCases),
                         [](const testing::TestParamInfo<ShareCase>& info) {
                           return TestNameOf(info.param.name);
                         });

// A read that holds a tag's lock over many steps keeps it through the searches it runs (each of
// them takes the lock shared as well): another process cannot take it to change the tag until
// the read is over, and can at once after.
TEST(LockDiscipline, SearchesInsideAHeldReadKeepItsLock) {
  TempDir dir;
  const std::string path = MakeTable(dir);
  // Whether another process finds the KEY tag's lock free to take for a change.
  const auto lockFree = [&] {
    return testing_support::RunInChildProcess([&] {
      SharedTable other(path);
      const LockResult result = other.Mdx().LockPage(other.KeyTagPage(), false);
      return result == LockResult::Taken ? 0 : result == LockResult::HeldByOther ? 1 : 2;
    });
  };
  SharedTable t(path);
  int duringRead = -1;
  t.Mdx().ReadUnderTagLock(t.Mdx().IndexOf("KEY"), [&] {
    SearchKey(t);
    duringRead = lockFree();
  });
  EXPECT_EQ(duringRead, 1) << "0: the search gave the read's lock up";
  EXPECT_EQ(lockFree(), 0);
}

TEST(LockDiscipline, AProcessThatDiesReleasesItsLocks) {
  TempDir dir;
  const std::string path = MakeTable(dir);
  const std::string held = dir.File("held");
  TChildProcess holder([&] {
    SharedTable t(path);
    GotoRecord(t.dbf, 1);
    t.dbf.Edit();  // record 1
    if (t.File().LockPage(0, true) != LockResult::Taken ||
        t.File().MemoFile()->LockPage(0, true) != LockResult::Taken ||
        t.Mdx().LockPage(t.KeyTagPage(), true) != LockResult::Taken) {
      return 1;
    }
    testing_support::WriteFileBytes(held, "");
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  });
  WaitForFile(held);
  SharedTable t(path);
  EXPECT_EQ(t.File().LockPage(1, false), LockResult::HeldByOther);
  EXPECT_EQ(t.File().LockPage(0, false), LockResult::HeldByOther);
  ASSERT_TRUE(holder.Kill());
  EXPECT_EQ(t.File().LockPage(1, false), LockResult::Taken);
  EXPECT_EQ(t.File().LockPage(0, false), LockResult::Taken);
  EXPECT_EQ(t.File().MemoFile()->LockPage(0, false), LockResult::Taken);
  EXPECT_EQ(t.Mdx().LockPage(t.KeyTagPage(), false), LockResult::Taken);
}

// A writer posts a record over and over, every text byte the same letter and the letter
// changing each time; a reader in this process reads it as fast as it can. Every read is one
// letter throughout. The table's records are 1500 bytes, so some cross a page of the cache.
TEST(LockDiscipline, AReaderNeverSeesATornRecord) {
  TempDir dir;
  const std::string path = dir.File("wide.dbf");
  {
    TDbf dbf;
    dbf.SetTableName(path);
    dbf.SetTableLevel(4);
    for (int f = 0; f < 6; ++f)
      dbf.FieldDefs().Add("T" + std::to_string(f), platform::ftString, 250);
    dbf.CreateTable();
    dbf.Open();
    for (int r = 0; r < 4; ++r) {
      dbf.Append();
      for (int f = 0; f < 6; ++f) dbf.Fields()[f].SetAsString(std::string(250, 'A'));
      dbf.Post();
    }
  }
  const std::string started = dir.File("started");
  const double seconds = StressSeconds(1.5);
  TChildProcess writer([&] {
    TDbf dbf;
    dbf.SetTableName(path);
    dbf.Open();
    testing_support::WriteFileBytes(started, "");
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (int i = 0; std::chrono::steady_clock::now() < end; ++i) {
      GotoRecord(dbf, 1 + i % 4);
      dbf.Edit();
      for (int f = 0; f < 6; ++f) {
        dbf.Fields()[f].SetAsString(std::string(250, char('A' + i % 26)));
      }
      dbf.Post();
    }
    return 0;
  });
  WaitForFile(started);
  dbf::TDbfFile table;
  table.SetFileName(path);
  table.SetMode(dbf::pmSharedExisting);
  table.OpenTable();
  std::vector<uint8_t> record(static_cast<size_t>(table.RecordSize()));
  int64_t reads = 0, torn = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    for (int r = 1; r <= 4; ++r) {
      ASSERT_EQ(table.ReadRecord(r, record.data()), int64_t(record.size()));
      ++reads;
      for (size_t i = 2; i < record.size(); ++i) {
        if (record[i] != record[1]) {
          ++torn;
          break;
        }
      }
    }
  }
  EXPECT_EQ(writer.Wait(), 0);
  std::cout << reads << " reads while the record was rewritten\n";
  EXPECT_EQ(torn, 0) << "of " << reads << " reads";
}

}  // namespace
