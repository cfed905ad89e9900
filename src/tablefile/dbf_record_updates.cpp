// Record updates of TDbfFile: appending, locking a record for editing, posting it, deletion
// notices, autoincrement values and lock stamps. Every update runs the same steps - lock,
// re-read, encode, write, notify, unlock - and every way out releases the locks it took.
//
// Lock protocol shared with other programs (page locks of the paged file, one virtual byte per
// page in shared modes):
//  - a record is locked while it is edited (never waiting: a held lock is "Record locked.")
//    and while it is appended;
//  - an appender locks the first record number beyond the records in the file, or the next
//    free one, so concurrent appenders get different numbers;
//  - the header (page 0) is locked, waiting, while autoincrement counters are taken and while
//    an appended record, the end mark and the new record count are written.
#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/os/file_services.h"
#include "tablefile/byte_order.h"
#include "tablefile/dbf_errors.h"
#include "tablefile/dbf_file.h"
#include "tablefile/dbf_header_layout.h"
#include "tablefile/engine_settings.h"

namespace dbf {

namespace {

// Lock stamp layout in the _DBASELOCK field.
constexpr int kStampCounter = 0;
constexpr int kStampHour = 2;
constexpr int kStampMinute = 3;
constexpr int kStampSecond = 4;
constexpr int kStampYear = 5;
constexpr int kStampMonth = 6;
constexpr int kStampDay = 7;
constexpr int kStampUser = 8;

// Finding a free record number: this many numbers beyond the last record are tried, then the
// file is looked at again after a pause; a table that stays locked throughout is locked as a
// whole by another program.
constexpr int kFreeRecordProbes = 32;
constexpr int kFreeRecordRounds = 100;
constexpr unsigned kFreeRecordPauseMilliseconds = 10;

// Inside a catch block, for a key change of an index that could not be undone: the indexes no
// longer match the table. The error names the index file and the write that failed where the
// caught error does.
EDbfWriteError IndexesCorrupted() {
  try {
    throw;
  } catch (const EDbfError& e) {
    return EDbfWriteError(STRING_WRITE_INDEX_ERROR, e.FileName(), e.Reason());
  } catch (...) {
    return EDbfWriteError(STRING_WRITE_INDEX_ERROR);
  }
}

}  // namespace

void TDbfFile::CheckWritable() const {
  if (indexesNotMaintained_) {
    if (!notMaintainedReason_.empty())
      throw EDbfError(TDbfErrorCode::ReadOnly, notMaintainedReason_, FileName());
    throw EDbfError(Format(STRING_INDEXES_NOT_MAINTAINED, {FileName()}), FileName());
  }
  if (Mode() == pmReadOnly)
    throw EDbfError(Format(STRING_TABLE_READ_ONLY, {FileName()}), FileName());
}

void TDbfFile::AddRecordChangeListener(TRecordChangeListener* listener) {
  if (listener && std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end())
    listeners_.push_back(listener);
}

void TDbfFile::RemoveRecordChangeListener(TRecordChangeListener* listener) {
  listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
}

// ---- appending

int64_t TDbfFile::LockFreeRecord(TPageLock& lock) {
  if (!LocksNeeded()) return RecordCount() + 1;
  for (int round = 0; round < kFreeRecordRounds; ++round) {
    const int64_t first = RecordCount() + 1;
    for (int64_t candidate = first; candidate < first + kFreeRecordProbes; ++candidate) {
      lock = TPageLock(*this, candidate, false);
      if (lock.Result() == LockResult::IoError) {
        throw EDbfError(Format(STRING_LOCK_FAILED, {FileName()}));
      }
      if (!lock.Held()) continue;  // another appender is writing this one
      if (RecordCount() < candidate) return candidate;
      // The file reaches past the number: either its appender wrote it and let go of the lock
      // (its deletion flag is there), or a later record was written first and this one is a
      // gap whose appender gave up. A gap is ours to fill.
      std::vector<uint8_t> record(static_cast<size_t>(RecordSize()));
      if (ReadAt(record.data(), RecordSize(), PageOffset(candidate)) == RecordSize() &&
          IsRecordGap(record.data(), RecordSize())) {
        return candidate;
      }
      lock.Unlock();
    }
    platform::Sleep(kFreeRecordPauseMilliseconds);
  }
  throw EDbfError(Format(STRING_TABLE_LOCKED, {FileName()}));
}

int32_t TDbfFile::AppendRecord(uint8_t* record) {
  CheckWritable();
  TPageLock recordLock;
  const int64_t recNo = LockFreeRecord(recordLock);
  // Record numbers are 32-bit signed in indexes, bookmarks and the dataset.
  if (recNo > INT32_MAX) throw EDbfError(Format(STRING_TABLE_FULL, {FileName()}));
  AssignAutoIncValues(record);
  WriteAnnouncedRecord(recNo, record, bool(lockField_));
  return int32_t(recNo);
}

void TDbfFile::WriteAnnouncedRecord(int64_t recNo, uint8_t* record, bool stamp) {
  for (TRecordChangeListener* listener : listeners_) listener->CheckKeyViolation(recNo, record);
  size_t announced = 0;
  try {
    for (; announced < listeners_.size(); ++announced) {
      listeners_[announced]->RecordAppended(recNo, record);
    }
    if (stamp) StampLockField(record);
    WriteAppendedRecord(recNo, record);
  } catch (...) {
    // The keys already announced go again; when that fails too, the indexes no longer match.
    RollBackAnnounced(announced, [&](TRecordChangeListener& listener) {
      listener.AppendRolledBack(recNo, record);
    });
    throw;
  }
}

void TDbfFile::RollBackAnnounced(size_t announced,
                                 const std::function<void(TRecordChangeListener&)>& rollBack) {
  std::optional<EDbfWriteError> indexesCorrupted;
  for (size_t i = 0; i < announced; ++i) {
    try {
      rollBack(*listeners_[i]);
    } catch (...) {
      indexesCorrupted = IndexesCorrupted();
    }
  }
  if (indexesCorrupted) throw *indexesCorrupted;
}

// Writes one record at a free number: under the header lock in shared use, so no other
// appender's record and no end mark cross ours.
void TDbfFile::WriteAppendedRecord(int64_t recNo, const uint8_t* record) {
  TPageLock headerLock;
  if (LocksNeeded()) {
    headerLock = TPageLock(*this, 0, true);
    if (!headerLock.Held()) throw EDbfError(Format(STRING_LOCK_FAILED, {FileName()}));
  }
  appendBuffer_.resize(size_t(RecordSize()) + 1);
  std::memcpy(appendBuffer_.data(), record, size_t(RecordSize()));
  WriteAppendedRun(recNo, 1, appendBuffer_.data());
}

// Writes `count` records from firstRecNo in one piece, followed by the end mark when they end
// the file (records holds one byte beyond them for it), then the new record count and date.
// The caller holds the header lock in shared use. Anything that fails cuts the file back to
// where it ended.
void TDbfFile::WriteAppendedRun(int64_t firstRecNo, int64_t count, uint8_t* records) {
  const int64_t offset = PageOffset(firstRecNo);
  const int64_t runLength = int64_t(RecordSize()) * count;
  const int64_t sizeBefore = LocksNeeded() ? Stream()->Size() : KnownFileSize();
  const bool endsFile = sizeBefore <= offset + runLength + 1;
  records[runLength] = kEndOfFileMark;
  const int64_t lastRecNo = firstRecNo + count - 1;

  uint8_t* header = HeaderBuffer();
  uint8_t previousHeader[kMainHeaderSize];
  std::memcpy(previousHeader, header, kMainHeaderSize);
  try {
    {
      TPageIoLock ioLock(*this, firstRecNo, count, platform::LockKind::Exclusive);
      WriteAt(records, runLength + (endsFile ? 1 : 0), offset);
    }
    uint32_t storedCount = GetLE32(header + kHdrRecordCount);
    uint8_t stored[kMainHeaderSize];
    if (LocksNeeded() && ReadAt(stored, kMainHeaderSize, HeaderOffset()) == kMainHeaderSize) {
      storedCount = GetLE32(stored + kHdrRecordCount);
    }
    PutLE32(header + kHdrRecordCount, std::max(storedCount, uint32_t(lastRecNo)));
    StampUpdateDate();
    if (LocksNeeded()) {
      // Only the first 32 bytes: descriptors (autoincrement counters) are written on their own.
      WriteAt(header, kMainHeaderSize, HeaderOffset());
    } else {
      KeepCountInMemory();
    }
  } catch (...) {
    std::memcpy(header, previousHeader, kMainHeaderSize);
    if (endsFile) {
      try {
        SetFileSize(sizeBefore);
        if (sizeBefore == offset + 1) {
          const uint8_t mark = kEndOfFileMark;
          WriteAt(&mark, 1, offset);
        }
      } catch (...) {
        // The append failure is what the caller hears of; the bytes past the count are no
        // record of the table either way.
      }
    }
    throw;
  }
}

// ---- bulk appends

void TDbfFile::BeginAppendBatch() {
  CheckWritable();
  batchCapacity_ = std::max<int64_t>(1, int64_t(kAppendBatchBytes) / std::max(RecordSize(), 1));
  batchBuffer_.assign(size_t(batchCapacity_ * RecordSize()) + 1, 0);
  batchPending_ = 0;
  batchWritten_ = 0;
  batchActive_ = true;
}

bool TDbfFile::ListenersTakeRuns() const {
  for (const TRecordChangeListener* listener : listeners_) {
    if (!listener->TakesAppendRuns()) return false;
  }
  return true;
}

void TDbfFile::AddToAppendBatch(uint8_t* record) {
  if (!batchActive_ || !ListenersTakeRuns()) {
    // The index layer hears of each record with its number: no gathering.
    AppendRecord(record);
    if (batchActive_) ++batchWritten_;
    return;
  }
  CheckWritable();
  AssignAutoIncValues(record);
  if (lockField_) StampLockField(record);
  std::memcpy(batchBuffer_.data() + batchPending_ * RecordSize(), record, size_t(RecordSize()));
  if (++batchPending_ == batchCapacity_) FlushAppendBatch();
}

void TDbfFile::FlushAppendBatch() {
  const int64_t count = batchPending_;
  if (count == 0) return;
  // Written or dropped, the gathered records are no longer waiting.
  batchPending_ = 0;
  const int64_t recordSize = RecordSize();
  TPageLock headerLock;
  if (LocksNeeded()) {
    headerLock = TPageLock(*this, 0, true);
    if (!headerLock.Held()) throw EDbfError(Format(STRING_LOCK_FAILED, {FileName()}));
  }
  const int64_t first = RecordCount() + 1;
  if (first + count - 1 > INT32_MAX) throw EDbfError(Format(STRING_TABLE_FULL, {FileName()}));
  if (LocksNeeded()) {
    // The run's numbers must be free: another appender may hold one it is about to write.
    const LockResult run = LockPages(first, count, false);
    if (run == LockResult::IoError) throw EDbfError(Format(STRING_LOCK_FAILED, {FileName()}));
    if (run == LockResult::HeldByOther || RecordCount() + 1 != first) {
      if (run == LockResult::Taken) UnlockPages(first, count);
      headerLock.Unlock();
      // The records go one by one, each to the next free number, as single appends do.
      for (int64_t i = 0; i < count; ++i) {
        TPageLock recordLock;
        const int64_t recNo = LockFreeRecord(recordLock);
        if (recNo > INT32_MAX) throw EDbfError(Format(STRING_TABLE_FULL, {FileName()}));
        WriteAnnouncedRecord(recNo, batchBuffer_.data() + i * recordSize, false);
        ++batchWritten_;
      }
      return;
    }
  }
  // The run's keys go into the indexes before the run reaches the file, as a record's do.
  size_t announced = 0;
  try {
    for (; announced < listeners_.size(); ++announced) {
      listeners_[announced]->RecordsAppended(first, count, batchBuffer_.data(),
                                             int32_t(recordSize));
    }
    WriteAppendedRun(first, count, batchBuffer_.data());
  } catch (...) {
    UnlockPages(first, count);
    RollBackAnnounced(announced, [&](TRecordChangeListener& listener) {
      listener.RunRolledBack(first, count, batchBuffer_.data(), int32_t(recordSize));
    });
    throw;
  }
  UnlockPages(first, count);
  batchWritten_ += count;
}

void TDbfFile::EndAppendBatch() {
  if (!batchActive_) return;
  try {
    FlushAppendBatch();
  } catch (...) {
    batchActive_ = false;
    throw;
  }
  batchActive_ = false;
}

// ---- autoincrement

void TDbfFile::AssignAutoIncValues(uint8_t* record) {
  if (!hasAutoInc_) return;
  TPageLock headerLock;
  if (LocksNeeded()) {
    headerLock = TPageLock(*this, 0, true);
    if (!headerLock.Held()) throw EDbfError(Format(STRING_LOCK_FAILED, {FileName()}));
  }
  for (int i = 0; i < fieldDefs_.Count(); ++i) {
    TDbfFieldDef& def = *fieldDefs_[i];
    if (def.NativeFieldType() != '+') continue;
    const int64_t offset = kFixedHeaderSize7 + int64_t(kDescriptorSize7) * i + kDesc7AutoIncNext;
    if (offset + 4 > HeaderSize()) continue;
    uint32_t next = def.AutoIncNext();
    if (LocksNeeded()) {
      // Another process may have taken values since: the counter in the file is the truth.
      uint8_t stored[4];
      if (ReadAt(stored, 4, HeaderOffset() + offset) == 4) next = GetLE32(stored);
    }
    const int32_t value = int32_t(next);
    SetFieldValueByDef(def, platform::ftInteger, &value, record);
    uint8_t counter[4];
    PutLE32(counter, next + 1);
    // Only the counter is written: in shared use the rest of our header copy may be older than
    // the file's. Exclusive use writes it at once too (unlike the count): a counter left behind
    // by a crash would hand out a value a record already has.
    const bool memory = Mode() == pmMemoryNew || Mode() == pmMemoryExisting;
    if (!memory) WriteAt(counter, 4, HeaderOffset() + offset);
    if (!LocksNeeded()) SetHeaderChanged(true);
    std::memcpy(HeaderBuffer() + offset, counter, 4);
    def.SetAutoIncNext(next + 1);
  }
}

// ---- editing

void TDbfFile::LockRecordForEdit(int32_t recNo, uint8_t* record) {
  CheckWritable();
  TPageLock lock(*this, recNo, false);
  if (lock.Result() == LockResult::HeldByOther) throw EDbfError(STRING_RECORD_LOCKED);
  if (!lock.Held()) throw EDbfError(Format(STRING_LOCK_FAILED, {FileName()}));
  // The record as it is in the file now, not as it was when it was shown.
  DropReadAhead();
  if (recNo <= 0 || ReadRecord(recNo, record) < RecordSize()) {
    throw EDbfError(Format(STRING_RECORD_NOT_FOUND, {recNo, FileName()}));
  }
  std::memcpy(previousRecord_.data(), record, size_t(RecordSize()));
  if (lockField_) {
    StampLockField(record);
    try {
      WriteRecord(recNo, record);
    } catch (...) {
      std::memcpy(record, previousRecord_.data(), size_t(RecordSize()));
      throw;
    }
    std::memcpy(previousRecord_.data(), record, size_t(RecordSize()));
  }
  lock.Keep();
}

void TDbfFile::PostRecordUpdate(int32_t recNo, const uint8_t* record) {
  // Every unique key is checked before any index changes.
  for (TRecordChangeListener* listener : listeners_) listener->CheckKeyViolation(recNo, record);
  size_t announced = 0;
  try {
    for (; announced < listeners_.size(); ++announced) {
      listeners_[announced]->RecordUpdated(recNo, previousRecord_.data(), record);
    }
    StoreUpdateDate();
    WriteRecord(recNo, record);
  } catch (...) {
    std::optional<EDbfWriteError> indexesCorrupted;
    for (size_t i = 0; i < announced; ++i) {
      try {
        listeners_[i]->RecordUpdated(recNo, record, previousRecord_.data());
      } catch (...) {
        indexesCorrupted = IndexesCorrupted();
      }
    }
    if (indexesCorrupted) throw *indexesCorrupted;
    throw;
  }
  std::memcpy(previousRecord_.data(), record, size_t(RecordSize()));
  UnlockPage(recNo);
}

void TDbfFile::NotifyRecordDeleted(int32_t recNo, const uint8_t* record) {
  for (TRecordChangeListener* listener : listeners_) listener->RecordDeleted(recNo, record);
}

// ---- date of last update and lock stamps

void TDbfFile::StampUpdateDate() {
  const platform::TSystemTime now = platform::GetLocalTime();
  uint8_t* header = HeaderBuffer();
  header[kHdrYear] = uint8_t(now.Year - 1900);
  header[kHdrMonth] = uint8_t(now.Month);
  header[kHdrDay] = uint8_t(now.Day);
}

// The date moves when records change; a header that already says today is left alone.
void TDbfFile::StoreUpdateDate() {
  uint8_t* header = HeaderBuffer();
  const uint8_t before[3] = {header[kHdrYear], header[kHdrMonth], header[kHdrDay]};
  StampUpdateDate();
  if (std::memcmp(before, header + kHdrYear, 3) == 0) return;
  if (LocksNeeded()) {
    try {
      StoreSharedHeader();
    } catch (...) {
      std::memcpy(header + kHdrYear, before, 3);
      throw;
    }
  } else {
    SetHeaderChanged(true);
  }
}

void TDbfFile::StampLockField(uint8_t* record) const {
  if (!lockField_) return;
  const int size = lockField_->Size();
  uint8_t stamp[kStampUser] = {};
  uint8_t* field = record + lockField_->Offset();
  uint16_t counter = size >= 2 ? uint16_t(GetLE16(field)) : 0;
  PutLE16(stamp + kStampCounter, uint16_t(counter + 1));
  const platform::TSystemTime now = platform::GetLocalTime();
  stamp[kStampHour] = uint8_t(now.Hour);
  stamp[kStampMinute] = uint8_t(now.Minute);
  stamp[kStampSecond] = uint8_t(now.Second);
  stamp[kStampYear] = uint8_t(now.Year - 1900);
  stamp[kStampMonth] = uint8_t(now.Month);
  stamp[kStampDay] = uint8_t(now.Day);
  std::memcpy(field, stamp, size_t(std::min(size, kStampUser)));
  if (size <= kStampUser) return;
  std::memset(field + kStampUser, ' ', size_t(size - kStampUser));
  const std::string& machine = DbfGlobals().MachineName;
  const size_t user =
      std::min<size_t>({size_t(lockUserLength_), machine.size(), size_t(size - kStampUser)});
  std::memcpy(field + kStampUser, machine.data(), user);
}

}  // namespace dbf
