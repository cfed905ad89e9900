/*
 * Tests how TDbfFile writes records into dBase tables: appends, edits under record locks, lock
 * stamps, auto-increment values, batch appends, and what happens when a write fails. Each test
 * builds its table bytes with the fixture builders in a temporary directory, opens it through the
 * small Open helper, and checks the file afterwards through a separate read-only handle or its raw
 * bytes. Child processes and second handles stand in for other users sharing the file. Fault
 * injection makes the k-th write to the .dbf fail, so the tests can check that an update either
 * completes or leaves the records as they were.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "fixtures/child_process.h"
#include "fixtures/failing_stream.h"
#include "fixtures/table_builder.h"
#include "fixtures/temp_dir.h"
#include "platform/os/file_services.h"
#include "tablefile/byte_order.h"
#include "tablefile/dbf_errors.h"
#include "tablefile/dbf_file.h"
#include "tablefile/engine_settings.h"
#include "tablefile/record_change_listener.h"

namespace dbf {
namespace {

using namespace testing_support;

// dBase IV table, one C(3) field, the given records (deletion flag and text).
std::string SmallTable(const std::vector<std::string>& records, int storedCount = -1) {
  // Each record is a deletion-flag byte plus the 3-character field, so every record string here is
  // 4 bytes; storedCount lets a test write a header count that differs from the records given, as
  // the opening test does with 1 for 2 records.
  return BuildDbf3(0x03, 0x57, {{"A", 'C', 3}}, records, storedCount);
}

// The name and mode are set before OpenTable, which opens the file with them; the table must later
// be closed with CloseTable by the caller.
void Open(TDbfFile& table, const std::string& file, PagedFileMode mode) {
  table.SetFileName(file);
  table.SetMode(mode);
  table.OpenTable();
}

// Reads through its own read-only handle, so the result shows what reached the file rather than
// what the caller's handle holds; record numbers run from 1 to RecordCount, and each string
// includes the deletion flag.
std::vector<std::string> Records(const std::string& file) {
  TDbfFile table;
  Open(table, file, pmReadOnly);
  std::vector<std::string> records;
  std::string record(size_t(table.RecordSize()), '\0');
  for (int64_t n = 1; n <= table.RecordCount(); ++n) {
    table.ReadRecord(n, record.data());
    records.push_back(record);
  }
  return records;
}

// Zeroes header bytes 1 to 3, the last-update date (year minus 1900 in byte 1, day in byte 3, as
// the append test checks), so comparisons ignore the date an update may write.
std::string WithoutDate(std::string bytes) {
  bytes.replace(1, 3, 3, '\0');
  return bytes;
}

// Gives the record APIs a byte pointer into the string's own buffer, so the string must outlive
// the call and already have the record's length.
uint8_t* Bytes(std::string& text) {
  return reinterpret_cast<uint8_t*>(text.data());
}

// Run over the two modes that open an existing table for writing.
class AppendInMode : public ::testing::TestWithParam<PagedFileMode> {};

TEST_P(AppendInMode, WritesTheRecordTheEndMarkAndTheCount) {
  TempDir dir;
  const std::string file = dir.File("t.dbf");
  WriteFileBytes(file, SmallTable({" abc"}));
  {
    TDbfFile table;
    Open(table, file, GetParam());
    std::string record = " xyz";
    EXPECT_EQ(table.AppendRecord(Bytes(record)), 2);
    record = " uvw";
    EXPECT_EQ(table.AppendRecord(Bytes(record)), 3);
    table.CloseTable();
  }
  // The header keeps its size as 16 bits little-endian at offset 8 and the record count as 32 bits
  // at offset 4; the records follow the header: here 3 records of 4 bytes make 12 bytes, then the
  // 0x1A end mark.
  const std::string bytes = ReadFileBytes(file);
  const size_t headerSize = GetLE16(bytes.data() + 8);
  EXPECT_EQ(GetLE32(bytes.data() + 4), 3u);
  EXPECT_EQ(bytes.substr(headerSize), " abc xyz uvw\x1A");
  const platform::TSystemTime today = platform::GetLocalTime();
  EXPECT_EQ(int(uint8_t(bytes[1])), today.Year - 1900);
  EXPECT_EQ(int(uint8_t(bytes[3])), today.Day);
}

INSTANTIATE_TEST_SUITE_P(Modes, AppendInMode,
                         ::testing::Values(pmExclusiveExisting, pmSharedExisting));

TEST(RecordUpdates, EditReadsTheRecordAsStoredAndPostWritesIt) {
  TempDir dir;
  const std::string file = dir.File("t.dbf");
  WriteFileBytes(file, SmallTable({" abc", " def"}));
  TDbfFile table;
  Open(table, file, pmSharedExisting);
  // Another process changes record 2 after we might have shown it.
  ASSERT_EQ(RunInChildProcess([&] {
              TDbfFile other;
              Open(other, file, pmSharedExisting);
              std::string record(4, ' ');
              other.LockRecordForEdit(2, Bytes(record));
              record = " new";
              other.PostRecordUpdate(2, Bytes(record));
              other.CloseTable();
              return 0;
            }),
            0);
  std::string record(4, '?');
  table.LockRecordForEdit(2, Bytes(record));
  EXPECT_EQ(record, " new");
  // A '*' in the first byte is the deletion flag, so posting this writes the record as deleted.
  record = "*new";
  table.PostRecordUpdate(2, Bytes(record));
  table.CloseTable();
  EXPECT_EQ(Records(file), (std::vector<std::string>{" abc", "*new"}));
}

TEST(RecordUpdates, ARecordLockedElsewhereRefusesTheEditUntilReleased) {
  TempDir dir;
  const std::string file = dir.File("t.dbf");
  WriteFileBytes(file, SmallTable({" abc"}));
  TDbfFile table;
  Open(table, file, pmSharedExisting);
  std::string record(4, ' ');
  table.LockRecordForEdit(1, Bytes(record));
  // The child reports 1 for the record-locked error, 2 for any other error and 0 when it could
  // lock; it returns before touching the record, so nothing is posted either way.
  auto tryEdit = [&] {
    return RunInChildProcess([&] {
      TDbfFile other;
      Open(other, file, pmSharedExisting);
      std::string mine(4, ' ');
      try {
        other.LockRecordForEdit(1, Bytes(mine));
      } catch (const EDbfError& e) {
        return std::string(e.what()) == STRING_RECORD_LOCKED ? 1 : 2;
      }
      return 0;
    });
  };
  EXPECT_EQ(tryEdit(), 1);
  // Unlocking without posting must leave the stored record unchanged, which the last check
  // confirms.
  table.UnlockPage(1);  // released without posting
  EXPECT_EQ(tryEdit(), 0);
  EXPECT_EQ(Records(file), (std::vector<std::string>{" abc"}));
}

TEST(RecordUpdates, LockStampCountsEveryLockAndNamesTheMachine) {
  TempDir dir;
  const std::string file = dir.File("t.dbf");
  // _DBASELOCK C(12): counter, time, date, then 4 characters of the machine name.
  std::string stampField(12, '\0');
  WriteFileBytes(file, BuildDbf3(0x03, 0x57, {{"_DBASELOCK", 'C', 12}, {"A", 'C', 2}},
                                 {" " + stampField + "ab"}));
  DbfGlobals().MachineName = "HOSTNAME";
  DbfGlobals().MachineNameLength = 8;
  TDbfFile table;
  Open(table, file, pmSharedExisting);
  // Twelve stamp bytes less the eight used by counter, time and date leave 4 for the name, so
  // "HOSTNAME" is cut to "HOST".
  ASSERT_EQ(table.LockUserLength(), 4);
  for (uint16_t expected = 1; expected <= 2; ++expected) {
    std::string record(15, ' ');
    table.LockRecordForEdit(1, Bytes(record));
    // The stamp is in the file as soon as the record is locked.
    const std::string stored = Records(file)[0];
    const platform::TSystemTime now = platform::GetLocalTime();
    EXPECT_EQ(GetLE16(stored.data() + 1), expected);
    EXPECT_EQ(int(uint8_t(stored[6])), now.Year - 1900);
    EXPECT_EQ(int(uint8_t(stored[7])), now.Month);
    EXPECT_EQ(int(uint8_t(stored[8])), now.Day);
    EXPECT_EQ(stored.substr(9, 4), "HOST");
    EXPECT_EQ(stored.substr(13), "ab");
    table.PostRecordUpdate(1, Bytes(record));
  }
  // Appended records are stamped too.
  std::string record = " " + std::string(12, '\0') + "cd";
  ASSERT_EQ(table.AppendRecord(Bytes(record)), 2);
  EXPECT_EQ(GetLE16(Records(file)[1].data() + 1), 1);
  // The machine name was set on the shared globals, so they are reset before other tests run.
  ResetDbfGlobals();
}

TEST(RecordUpdates, AutoIncrementValuesAreDistinctAcrossHandlesAndKeepTheCount) {
  TempDir dir;
  const std::string file = dir.File("t.dbf");
  {
    TDbfFieldDefs defs;
    defs.SetDbfVersion(tvDBase7);
    TDbfFieldDef* id = defs.AddDefinition();
    id->SetFieldName("ID");
    id->SetNativeFieldType('+');
    TDbfFile table;
    table.SetFileName(file);
    table.SetMode(pmExclusiveNew);
    table.SetTableVersionOf(tvDBase7);
    table.OpenTable();
    table.CreateStructure(defs, 512);
    table.CloseTable();
  }
  // Two handles on one shared file alternate appends, so each value must come from the counter in
  // the file's header rather than a copy kept by one handle.
  TDbfFile first;
  TDbfFile second;
  Open(first, file, pmSharedExisting);
  Open(second, file, pmSharedExisting);
  std::vector<int32_t> values;
  for (int i = 0; i < 4; ++i) {
    TDbfFile& table = i % 2 == 0 ? first : second;
    // Five bytes: the deletion flag plus the 4-byte integer field.
    std::string record(5, ' ');
    const int32_t recNo = table.AppendRecord(Bytes(record));
    EXPECT_EQ(recNo, i + 1);
    int32_t value = -1;
    ASSERT_TRUE(table.GetFieldValue(0, platform::ftInteger, Bytes(record), &value));
    values.push_back(value);
  }
  EXPECT_EQ(values, (std::vector<int32_t>{0, 1, 2, 3}));
  first.CloseTable();
  second.CloseTable();
  const std::string bytes = ReadFileBytes(file);
  EXPECT_EQ(GetLE32(bytes.data() + 4), 4u);        // record count
  // The header offset 68 + 42 is where the test reads field 0's next value: after four appends
  // numbered 0 to 3 it must hold 4.
  EXPECT_EQ(GetLE32(bytes.data() + 68 + 42), 4u);  // next value of field 0
  // The last record is the flag byte 0x20, the value 3 stored as 80000003 with the top bit set,
  // then the end mark.
  EXPECT_EQ(bytes.substr(bytes.size() - 6), HexBytes("20 80000003 1A"));
}

TEST(RecordUpdates, AWholeTableLockGivesTableLockedInsteadOfAWalk) {
  TempDir dir;
  const std::string file = dir.File("t.dbf");
  const std::string original = SmallTable({" abc"});
  WriteFileBytes(file, original);
  const std::string locked = dir.File("locked");
  const std::string done = dir.File("done");
  // The holder signals through marker files: "locked" once it holds the range and "done" when the
  // parent lets it exit; the yield loops wait on those files.
  TChildProcess holder([&] {
    auto stream = platform::OpenFileStream(file, platform::FileAccess::ReadWrite,
                                           platform::FileShare::DenyNone, false);
    // The whole range of virtual page locks, as a program locking the table takes it.
    if (!stream->LockRange(0xB46535FEu, 1000000002u)) return 1;
    WriteFileBytes(locked, "");
    while (!std::filesystem::exists(done)) std::this_thread::yield();
    return 0;
  });
  while (!std::filesystem::exists(locked)) std::this_thread::yield();
  TDbfFile table;
  Open(table, file, pmSharedExisting);
  std::string record = " xyz";
  try {
    table.AppendRecord(Bytes(record));
    ADD_FAILURE() << "appended into a locked table";
  } catch (const EDbfError& e) {
    // One refusal naming the table is expected, rather than an attempt on record after record; the
    // file must stay byte for byte as it was.
    EXPECT_EQ(std::string(e.what()), Format(STRING_TABLE_LOCKED, {file}));
  }
  WriteFileBytes(done, "");
  EXPECT_EQ(holder.Wait(), 0);
  table.CloseTable();
  EXPECT_EQ(ReadFileBytes(file), original);
}

struct OpenCase {
  const char* title;
  PagedFileMode mode;
};

class OpeningInMode : public ::testing::TestWithParam<OpenCase> {};

TEST_P(OpeningInMode, ChangesNoByteAndNoModificationTime) {
  TempDir dir;
  const std::string file = dir.File("t.dbf");
  // Stored count 1 of 2 records, a date long past.
  std::string bytes = SmallTable({" abc", " def"}, 1);
  bytes[1] = 99;
  WriteFileBytes(file, bytes);
  struct stat before {};
  ASSERT_EQ(stat(file.c_str(), &before), 0);
  {
    TDbfFile table;
    Open(table, file, GetParam().mode);
    EXPECT_EQ(table.RecordCount(), 2);
    std::string record(4, ' ');
    table.ReadRecord(2, record.data());
    table.CloseTable();
  }
  struct stat after {};
  ASSERT_EQ(stat(file.c_str(), &after), 0);
  EXPECT_EQ(ReadFileBytes(file), bytes);
  // Both seconds and nanoseconds of the modification time must match, so even a write of unchanged
  // bytes would fail the test.
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

INSTANTIATE_TEST_SUITE_P(Modes, OpeningInMode,
                         ::testing::Values(OpenCase{"ReadOnly", pmReadOnly},
                                           OpenCase{"Shared", pmSharedExisting},
                                           OpenCase{"Exclusive", pmExclusiveExisting}),
                         [](const auto& info) { return std::string(info.param.title); });

TEST(RecordUpdates, ALinkedProductionIndexKeepsTheTableReadOnly) {
  TempDir dir;
  const std::string file = dir.File("t.dbf");
  std::string bytes = SmallTable({" abc"});
  // Byte 28 set to 1 marks the table as having a production index, and t.mdx beside it is all
  // zeroes; appending and editing must both be refused with the same message, leaving the file
  // untouched.
  bytes[28] = 1;
  WriteFileBytes(file, bytes);
  WriteFileBytes(dir.File("t.mdx"), std::string(1024, '\0'));
  TDbfFile table;
  Open(table, file, pmExclusiveExisting);
  const std::string message = Format(STRING_INDEXES_NOT_MAINTAINED, {file});
  std::string record = " xyz";
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      if (attempt == 0) {
        table.AppendRecord(Bytes(record));
      } else {
        table.LockRecordForEdit(1, Bytes(record));
      }
      ADD_FAILURE() << "wrote a table whose index cannot follow";
    } catch (const EDbfError& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
  table.CloseTable();
  EXPECT_EQ(ReadFileBytes(file), bytes);
}

// Bulk appends gather records and write them in runs: a run reaches the file in one piece with
// its record count, so another reader never counts a record that is not there; a record number
// that another appender holds is stepped around.
TEST(AppendBatch, WritesRunsWithTheirCountAndStepsAroundANumberHeldElsewhere) {
  for (PagedFileMode mode : {pmExclusiveExisting, pmSharedExisting}) {
    SCOPED_TRACE(mode == pmSharedExisting ? "shared" : "exclusive");
    TempDir dir;
    const std::string file = dir.File("t.dbf");
    const std::string original = SmallTable({" abc"});
    WriteFileBytes(file, original);
    TDbfFile table;
    Open(table, file, mode);
    // Number of records in one run; while fewer are gathered nothing is written.
    const int64_t run = int64_t(TDbfFile::kAppendBatchBytes) / table.RecordSize();
    std::vector<std::string> expected = {" abc"};
    auto add = [&](int64_t n) {
      // 100 + n % 900 always lies between 100 and 999, so each record stays 4 bytes; for example n
      // = 950 gives " 150".
      std::string record = " " + std::to_string(100 + n % 900);
      table.AddToAppendBatch(Bytes(record));
      expected.push_back(record);
    };
    table.BeginAppendBatch();
    for (int64_t n = 0; n + 1 < run; ++n) add(n);
    EXPECT_EQ(table.AppendBatchWritten(), 0);
    EXPECT_EQ(ReadFileBytes(file), original);
    add(run - 1);  // fills the run, which is written
    EXPECT_EQ(table.AppendBatchWritten(), run);
    if (mode == pmSharedExisting) {
      const std::string bytes = ReadFileBytes(file);
      // In shared mode the count reaches the file together with the run: run records plus the
      // original one.
      EXPECT_EQ(GetLE32(bytes.data() + 4), uint32_t(run + 1));
      EXPECT_EQ(Records(file), expected);
    }
    add(run);
    table.EndAppendBatch();
    // EndAppendBatch writes the leftover partial run, so the written total is run + 1 and the
    // header count run + 2.
    EXPECT_EQ(table.AppendBatchWritten(), run + 1);
    table.CloseTable();
    const std::string bytes = ReadFileBytes(file);
    EXPECT_EQ(GetLE32(bytes.data() + 4), uint32_t(run + 2));
    EXPECT_EQ(bytes.substr(bytes.size() - 5), expected.back() + "\x1A");
    EXPECT_EQ(Records(file), expected);
  }

  TempDir dir;
  const std::string file = dir.File("t.dbf");
  WriteFileBytes(file, SmallTable({" abc"}));
  TDbfFile table;
  TDbfFile other;
  Open(table, file, pmSharedExisting);
  Open(other, file, pmSharedExisting);
  // The other handle has taken record 2 and is about to write it.
  ASSERT_EQ(other.LockPage(2, false), LockResult::Taken);
  table.BeginAppendBatch();
  for (std::string record : {" xyz", " uvw"}) table.AddToAppendBatch(Bytes(record));
  table.EndAppendBatch();
  EXPECT_EQ(table.AppendBatchWritten(), 2);
  std::string theirs = " mid";
  other.WriteRecord(2, Bytes(theirs));
  other.UnlockPage(2);
  table.CloseTable();
  other.CloseTable();
  EXPECT_EQ(Records(file), (std::vector<std::string>{" abc", " mid", " xyz", " uvw"}));
  EXPECT_EQ(GetLE32(ReadFileBytes(file).data() + 4), 4u);
}

// Every write of an update fails in turn: the update either reports success and its record is
// in the file, or raises EDbfWriteError naming the table and the table is as it was (date
// aside).
enum class Update { Append, AppendBatch, Post, Delete };

struct FaultCase {
  const char* title;
  Update update;
  PagedFileMode mode;
};

class FailedWrites : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FailedWrites, LeaveTheTableAsItWasOrTheUpdateComplete) {
  const FaultCase& c = GetParam();
  TempDir dir;
  const std::string file = dir.File("t.dbf");
  const std::string original = SmallTable({" abc", " def"});
  const std::vector<std::string> before = {" abc", " def"};
  std::vector<std::string> changed = before;
  if (c.update == Update::Append || c.update == Update::AppendBatch) changed.push_back(" new");
  if (c.update == Update::Post) changed[1] = " new";
  if (c.update == Update::Delete) changed[1] = "*def";
  bool sawFailure = false;
  bool sawSuccess = false;
  // The k-th write to the .dbf fails; once an update needs fewer than k writes no failure is
  // injected and the loop stops, while the bound of 12 keeps it finite.
  for (int k = 1; k <= 12 && !sawSuccess; ++k) {
    WriteFileBytes(file, original);
    FaultPlan plan;
    plan.fileSuffix = ".dbf";
    plan.failWriteNo = k;
    bool reported = false;
    {
      FaultInjection injection(plan);
      TDbfFile table;
      Open(table, file, c.mode);
      // An append starts from " new"; the edits start from blanks that LockRecordForEdit fills
      // from the file.
      std::string record = c.update == Update::Append ? " new" : std::string(4, ' ');
      try {
        if (c.update == Update::Append) {
          table.AppendRecord(Bytes(record));
        } else if (c.update == Update::AppendBatch) {
          table.BeginAppendBatch();
          record = " new";
          table.AddToAppendBatch(Bytes(record));
          table.EndAppendBatch();
        } else {
          table.LockRecordForEdit(2, Bytes(record));
          if (c.update == Update::Post) record = " new";
          if (c.update == Update::Delete) {
            record[0] = '*';
            table.NotifyRecordDeleted(2, Bytes(record));
          }
          try {
            table.PostRecordUpdate(2, Bytes(record));
          } catch (...) {
            table.UnlockPage(2);
            throw;
          }
        }
        reported = true;
      } catch (const EDbfWriteError& e) {
        EXPECT_EQ(std::string(e.what()), STRING_WRITE_ERROR);
        // It names the file and the write that failed.
        EXPECT_EQ(e.FileName(), file);
        // rfind with position 0 checks only that Reason starts with "writing ".
        EXPECT_EQ(e.Reason().rfind("writing ", 0), 0u) << e.Reason();
      }
      try {
        table.CloseTable();
      } catch (const EDbfWriteError&) {
        // The header store of an exclusive table at close; the records are what counts.
      }
    }
    SCOPED_TRACE("failing write " + std::to_string(k));
    // No injected failure means the k-th write never came, so every write of this update
    // succeeded.
    if (plan.failures == 0) sawSuccess = true;
    if (reported) {
      EXPECT_EQ(Records(file), changed);
    } else {
      sawFailure = true;
      EXPECT_EQ(Records(file), before);
      // A failed update may still have written the date, so the whole file is compared with the
      // date bytes zeroed.
      EXPECT_EQ(WithoutDate(ReadFileBytes(file)), WithoutDate(original));
    }
  }
  EXPECT_TRUE(sawFailure);
  EXPECT_TRUE(sawSuccess);
}

// An index that takes a record change and then cannot take it back: its failed write names
// its file.
class IndexStandIn : public TRecordChangeListener {
 public:
  IndexStandIn(std::string fileName, bool failChange)
      : fileName_(std::move(fileName)), failChange_(failChange) {}
  void CheckKeyViolation(int64_t, const uint8_t*) override {}
  void RecordAppended(int64_t, const uint8_t*) override { Change(); }
  void RecordUpdated(int64_t, const uint8_t*, const uint8_t*) override { Change(); }
  void RecordDeleted(int64_t, const uint8_t*) override {}
  void AppendRolledBack(int64_t, const uint8_t*) override { Change(); }

 private:
  // The first change goes in (unless all fail); every later one, its undoing too, fails.
  void Change() {
    if (failChange_ || changed_) {
      throw EDbfWriteError(STRING_WRITE_ERROR, fileName_,
                           "writing 512 bytes at offset 1024 failed");
    }
    changed_ = true;
  }
  std::string fileName_;
  bool failChange_;
  // Set by the first change that goes in, so any later call, its undo included, throws.
  bool changed_ = false;
};

TEST(FailedIndexWrites, AnUndoThatFailsNamesTheIndexFile) {
  for (const bool append : {true, false}) {
    SCOPED_TRACE(append ? "append" : "post");
    TempDir dir;
    const std::string file = dir.File("t.dbf");
    WriteFileBytes(file, SmallTable({" abc"}));
    TDbfFile table;
    Open(table, file, pmExclusiveExisting);
    // The first index takes the change, the second refuses it, the first cannot undo it.
    IndexStandIn first("first.mdx", false), second("second.mdx", true);
    // Listeners are called in the order they were added, so the first takes the change before the
    // second refuses it.
    table.AddRecordChangeListener(&first);
    table.AddRecordChangeListener(&second);
    std::string record = " new";
    try {
      if (append) {
        table.AppendRecord(Bytes(record));
      } else {
        std::string old(4, ' ');
        table.LockRecordForEdit(1, Bytes(old));
        table.PostRecordUpdate(1, Bytes(record));
      }
      ADD_FAILURE() << "no error";
    } catch (const EDbfWriteError& e) {
      EXPECT_STREQ(e.what(), STRING_WRITE_INDEX_ERROR);
      // The reported error is the one from undoing the first listener's change, carrying its file
      // name and reason, not the second listener's refusal.
      EXPECT_EQ(e.FileName(), "first.mdx");
      EXPECT_EQ(e.Reason(), "writing 512 bytes at offset 1024 failed");
    }
    // The listeners are declared after the table and are destroyed before it, so they are removed
    // first and the table is never left holding pointers to them.
    table.RemoveRecordChangeListener(&first);
    table.RemoveRecordChangeListener(&second);
  }
}

// Each title becomes the test's name suffix; deletion runs only on a shared table.
INSTANTIATE_TEST_SUITE_P(
    Updates, FailedWrites,
    ::testing::Values(FaultCase{"AppendShared", Update::Append, pmSharedExisting},
                      FaultCase{"AppendExclusive", Update::Append, pmExclusiveExisting},
                      FaultCase{"AppendBatchShared", Update::AppendBatch, pmSharedExisting},
                      FaultCase{"AppendBatchExclusive", Update::AppendBatch, pmExclusiveExisting},
                      FaultCase{"PostShared", Update::Post, pmSharedExisting},
                      FaultCase{"PostExclusive", Update::Post, pmExclusiveExisting},
                      FaultCase{"DeleteShared", Update::Delete, pmSharedExisting}),
    [](const auto& info) { return std::string(info.param.title); });

}  // namespace
}  // namespace dbf
