#include "tablefile/background_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <random>

#include "fixtures/table_builder.h"
#include "fixtures/temp_dir.h"
#include "platform/os/streams.h"
#include "tablefile/dbf_file.h"

namespace dbf {
namespace {

using namespace testing_support;

// Record n of the test tables: the deletion flag and a C(3) field.
std::string Record(int n) {
  char text[8];
  std::snprintf(text, sizeof text, " %03d", n % 1000);
  return text;
}

std::string MakeTable(const TempDir& dir, const std::string& name, int count, int first = 1) {
  std::vector<std::string> records;
  for (int n = first; n < first + count; ++n) records.push_back(Record(n));
  const std::string file = dir.File(name);
  WriteFileBytes(file, BuildDbf3(0x03, 0, {{"A", 'C', 3}}, records));
  return file;
}

// A read-only handle that scans with windows read on a thread of their own.
void OpenForScan(TDbfFile& table, const std::string& file, int32_t window) {
  table.SetFileName(file);
  table.SetMode(pmReadOnly);
  table.OpenTable();
  table.SetReadAhead(window);
  table.SetBackgroundReadAhead(true);
}

// A point one thread reaches and another waits for. The wait is bounded only so that a point
// never reached fails the test instead of hanging it.
class Latch {
 public:
  void Reach() {
    {
      std::lock_guard<std::mutex> held(mutex_);
      reached_ = true;
    }
    changed_.notify_all();
  }
  bool Wait() {
    std::unique_lock<std::mutex> held(mutex_);
    return changed_.wait_for(held, std::chrono::seconds(30), [this] { return reached_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool reached_ = false;
};

using TPoint = TBackgroundReader::TPoint;

std::string Peek(TDbfFile& table, int n) {
  const uint8_t* bytes = table.PeekRecord(n);
  return bytes ? std::string(reinterpret_cast<const char*>(bytes), 4) : "(none)";
}

TEST(BackgroundReadAhead, ScansAndJumpsReadEveryRecordAsStored) {
  TempDir dir;
  constexpr int kCount = 3000;
  const std::string file = MakeTable(dir, "t.dbf", kCount);
  std::mt19937 random(5);
  // Windows that end inside a record, of a few records, of many.
  for (const int32_t window : {10, 64, 4096}) {
    SCOPED_TRACE("window " + std::to_string(window));
    TDbfFile table;
    OpenForScan(table, file, window);
    for (int n = 1; n <= kCount; ++n) ASSERT_EQ(Peek(table, n), Record(n)) << n;
    // Jumps give up what was read ahead of the scan.
    std::vector<int> order(kCount);
    for (int n = 1; n <= kCount; ++n) order[size_t(n - 1)] = n;
    std::shuffle(order.begin(), order.end(), random);
    order.resize(300);
    char buffer[4];
    for (const int n : order) {
      ASSERT_EQ(table.ReadRecord(n, buffer), 4) << n;
      ASSERT_EQ(std::string(buffer, 4), Record(n)) << n;
    }
    table.DropReadAhead();
    for (int n = kCount / 2; n <= kCount; ++n) ASSERT_EQ(Peek(table, n), Record(n)) << n;
  }
}

// The last windows were read ahead while the table ended; records appended then are still
// reached, read from the file when asked for.
TEST(BackgroundReadAhead, RecordsAppendedDuringAScanAreReached) {
  TempDir dir;
  constexpr int kCount = 300, kAdded = 50;
  const std::string file = MakeTable(dir, "t.dbf", kCount);
  TDbfFile scan;
  OpenForScan(scan, file, 40);
  TDbfFile writer;
  writer.SetFileName(file);
  writer.SetMode(pmSharedExisting);
  writer.OpenTable();
  int n = 1;
  for (; scan.RecordExists(n); ++n) {
    ASSERT_EQ(Peek(scan, n), Record(n)) << n;
    if (n == kCount - 5) {
      for (int k = kCount + 1; k <= kCount + kAdded; ++k) {
        std::string record = Record(k);
        writer.AppendRecord(reinterpret_cast<uint8_t*>(record.data()));
      }
    }
  }
  EXPECT_EQ(n - 1, kCount + kAdded);
}

// Windows read ahead before another handle changed a record are dropped with the window: the
// next scan sees the change. (Without the drop giving up the background reads, record 21 comes
// from the window the thread read before the change.)
TEST(BackgroundReadAhead, AChangeBeforeADropIsSeenAfterIt) {
  TempDir dir;
  const std::string file = MakeTable(dir, "t.dbf", 100);
  TDbfFile scan;
  OpenForScan(scan, file, 40);  // ten records a window
  Latch windowRead;
  const int64_t record21 = scan.PageOffset(21);
  TBackgroundReaderTesting::SetHook(scan, [&](TPoint point, int64_t offset) {
    if (point == TPoint::ThreadRead && offset == record21) windowRead.Reach();
  });
  ASSERT_EQ(Peek(scan, 1), Record(1));
  ASSERT_EQ(Peek(scan, 11), Record(11));  // a second window in a row: the next are read ahead
  ASSERT_TRUE(windowRead.Wait()) << "the thread never read the window of records 21 to 30";
  TDbfFile writer;
  writer.SetFileName(file);
  writer.SetMode(pmSharedExisting);
  writer.OpenTable();
  writer.WriteRecord(21, "*new");
  scan.DropReadAhead();
  EXPECT_EQ(Peek(scan, 21), "*new");
  EXPECT_EQ(Peek(scan, 31), Record(31));
}

// A table whose name comes to mean another file is still read from the file it opened.
TEST(BackgroundReadAhead, AReplacedFileIsNotReadInItsPlace) {
  TempDir dir;
  const std::string file = MakeTable(dir, "t.dbf", 500);
  const std::string other = MakeTable(dir, "other.dbf", 500, 501);
  TDbfFile scan;
  OpenForScan(scan, file, 40);
  std::filesystem::rename(other, file);
  for (int n = 1; n <= 500; ++n) ASSERT_EQ(Peek(scan, n), Record(n)) << n;
}

struct ReaderFixture {
  TempDir dir;
  std::string file = MakeTable(dir, "t.dbf", 20);
  platform::TFileStream owner{file, platform::FileAccess::Read, platform::FileShare::DenyNone};
  std::unique_ptr<TBackgroundReader> reader = TBackgroundReader::Open(file, owner);
};

TEST(BackgroundReader, GivesBytesOnlyAtTheOffsetTheyWereReadFrom) {
  ReaderFixture f;
  ASSERT_NE(f.reader, nullptr);
  std::vector<uint8_t> window(8);
  EXPECT_EQ(f.reader->Take(0, window), -1);  // nothing asked for
  f.reader->Start(0, 8, {});
  f.reader->Start(8, 8, {});
  EXPECT_EQ(f.reader->Queued(), 2u);
  EXPECT_EQ(f.reader->Take(8, window), -1);  // not the first: both are given up
  EXPECT_EQ(f.reader->Queued(), 0u);
  EXPECT_EQ(f.reader->Take(0, window), -1);

  f.reader->Start(16, 8, {});
  ASSERT_EQ(f.reader->Take(16, window), 8);
  std::vector<uint8_t> expected(8);
  f.owner.SetPosition(16);
  ASSERT_EQ(f.owner.Read(expected.data(), 8), 8);
  EXPECT_EQ(window, expected);

  f.reader->Start(std::filesystem::file_size(f.file) - 3, 8, {});
  EXPECT_EQ(f.reader->Take(std::filesystem::file_size(f.file) - 3, window), 3);
  std::vector<uint8_t> small(4);
  f.reader->Start(0, 8, {});
  EXPECT_EQ(f.reader->Take(0, small), -1);  // a window of another size
}

// The read is refused the lock while another handle holds it, and goes on once it is given up
// (by the hook, at the first refusal). A read that takes no lock is never refused.
TEST(BackgroundReader, ReadsWaitForALockAnotherHandleHolds) {
  ReaderFixture f;
  ASSERT_NE(f.reader, nullptr);
  constexpr uint64_t kLockAt = uint64_t(1) << 40;
  platform::TFileStream holder(f.file, platform::FileAccess::ReadWrite,
                               platform::FileShare::DenyNone);
  ASSERT_TRUE(holder.LockRange(kLockAt, 4));
  std::atomic<bool> released{false};
  TBackgroundReaderTesting::SetHook(*f.reader, [&](TPoint point, int64_t) {
    if (point != TPoint::ThreadLockRefused && point != TPoint::OwnerLockRefused) return;
    if (!released.exchange(true)) holder.UnlockRange(kLockAt, 4);
  });
  f.reader->Start(0, 8, {kLockAt + 2, 4});
  std::vector<uint8_t> window(8);
  EXPECT_EQ(f.reader->Take(0, window), 8);
  EXPECT_TRUE(released) << "the read was never refused the lock";
}

// While the thread waits for a lock, the owner reads the read after it itself: before a change
// made meanwhile when that read needs no lock, after it when the change is made under its lock.
// The change and the first lock's release come when the owner refuses to wait any longer, so a
// scan that never reads for itself reads the second read after the change, by the thread; the
// change comes at the owner's first refusal of the second lock, so a scan reading for itself
// without that lock reads before it.
TEST(BackgroundReader, TheOwnerReadsALaterReadItselfUnderItsLock) {
  for (const bool secondLocked : {false, true}) {
    SCOPED_TRACE(secondLocked ? "second read locked" : "second read free");
    ReaderFixture f;
    ASSERT_NE(f.reader, nullptr);
    constexpr uint64_t kFirstLock = uint64_t(1) << 40, kSecondLock = kFirstLock + 100;
    platform::TFileStream holder(f.file, platform::FileAccess::ReadWrite,
                                 platform::FileShare::DenyNone);
    ASSERT_TRUE(holder.LockRange(kFirstLock, 1));
    ASSERT_TRUE(holder.LockRange(kSecondLock, 1));
    std::vector<uint8_t> before(8);
    holder.SetPosition(8);
    ASSERT_EQ(holder.Read(before.data(), 8), 8);
    const std::vector<uint8_t> changed(8, 'X');

    // The hook runs on the owner's thread at the points that change the file, so only it
    // touches the holder until the reads are taken.
    std::atomic<bool> changeMade{false}, firstReleased{false}, ownerReadSecond{false};
    std::atomic<int> ownerRefusals{0};
    auto change = [&] {
      if (changeMade.exchange(true)) return;
      holder.SetPosition(8);
      holder.Write(changed.data(), 8);
      holder.UnlockRange(kSecondLock, 1);
    };
    Latch threadAtFirst;
    TBackgroundReaderTesting::SetHook(*f.reader, [&](TPoint point, int64_t offset) {
      switch (point) {
        case TPoint::ThreadClaimed:
          if (offset == 0) threadAtFirst.Reach();
          break;
        case TPoint::OwnerClaimed:
          if (offset == 8) ownerReadSecond = true;
          break;
        case TPoint::OwnerLockRefused:
          ++ownerRefusals;
          change();
          break;
        case TPoint::OwnerWaits:
          change();
          if (!firstReleased.exchange(true)) holder.UnlockRange(kFirstLock, 1);
          break;
        default:
          break;
      }
    });

    f.reader->Start(0, 8, {kFirstLock, 1});
    ASSERT_TRUE(threadAtFirst.Wait()) << "the thread never started the first read";
    f.reader->Start(8, 8, {secondLocked ? kSecondLock : 0, secondLocked ? 1u : 0u});
    std::vector<uint8_t> window(8);
    EXPECT_EQ(f.reader->Take(0, window), 8);
    ASSERT_EQ(f.reader->Take(8, window), 8);
    EXPECT_TRUE(ownerReadSecond) << "the owner waited instead of reading the second read";
    EXPECT_EQ(ownerRefusals > 0, secondLocked);
    EXPECT_EQ(window, secondLocked ? changed : before);
  }
}

TEST(BackgroundReader, RefusesAFileThatIsNoLongerTheOwners) {
  ReaderFixture f;
  const std::string other = MakeTable(f.dir, "other.dbf", 5);
  std::filesystem::rename(other, f.file);
  EXPECT_EQ(TBackgroundReader::Open(f.file, f.owner), nullptr);
  std::filesystem::remove(f.file);
  EXPECT_EQ(TBackgroundReader::Open(f.file, f.owner), nullptr);
}

}  // namespace
}  // namespace dbf
