/*
 * Maps numbered pages (records or memo blocks) onto byte offsets of a stream: a file opened here,
 * a stream the owner set, or a memory stream the object keeps. The header is cached in a buffer
 * and stored back lazily, or at once when locks are needed. The file size is cached too, and the
 * record count follows from it; with locks needed the size is asked again on each count. Record
 * reads go through the read-ahead window when it holds records, and writes update or drop it.
 * Locks are byte ranges: the pages' own bytes, virtual bytes counting down from a base, or page
 * I/O bytes far past the data. OpenStream must precede reads and writes; CloseStream stores the
 * header and reports a failed store after closing.
 */
#include "tablefile/paged_file.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <filesystem>

#include "platform/os/exceptions.h"
#include "platform/os/file_services.h"
#include "tablefile/dbf_errors.h"

namespace dbf {

namespace {
// Virtual page locks: one byte per page counting down from here, far beyond real data.
constexpr uint32_t kVirtualLockBase = 0xEFFFFFFEu;
// The range that holds the virtual lock bytes of all pages in use, and the whole-file range.
constexpr uint64_t kVirtualLockAllOffset = 0xB46535FEu;
constexpr uint64_t kVirtualLockAllLength = 1000000002u;
constexpr uint64_t kRealLockAllLength = 0x7FFFFFFFu;
// Page I/O locks: one byte per page from here, beyond the dBase lock ranges and any real data.
constexpr uint64_t kPageIoLockBase = uint64_t(1) << 40;

// Every failed write names its file (table, memo or index), so the user learns which one the
// full disk or the I/O error hit, and what was being written.
[[noreturn]] void RaiseWriteError(const std::string& fileName, const std::string& what) {
  throw EDbfWriteError(STRING_WRITE_ERROR, fileName, what);
}

// WriteFailure(1, 512) gives "writing 1 byte at offset 512 failed"; any other length takes
// "bytes".
std::string WriteFailure(int64_t length, int64_t offset) {
  return "writing " + std::to_string(length) + (length == 1 ? " byte" : " bytes") + " at offset " +
         std::to_string(offset) + " failed";
}

std::string SizeFailure(int64_t size) {
  return "setting its size to " + std::to_string(size) + " bytes failed";
}

constexpr const char* kNotOpen = "the file is not open";
}  // namespace

bool IsNewFileMode(PagedFileMode mode) {
  return mode == pmMemoryNew || mode == pmExclusiveNew || mode == pmSharedNew;
}

// pmReadOnly counts as shared, so it opens with DenyNone like the shared modes.
bool IsSharedMode(PagedFileMode mode) {
  return mode == pmSharedNew || mode == pmSharedExisting || mode == pmReadOnly;
}

TPagedFile::TPagedFile() = default;

// Locks are released before the close, while the handle still holds them. The base CloseStream is
// named explicitly, since derived parts are already destroyed here.
TPagedFile::~TPagedFile() {
  try {
    if (allPagesLocked_) UnlockAll();
    TPagedFile::CloseStream();
  } catch (...) {
    // A destructor must not throw; owners close explicitly to hear of a failed header write.
  }
}

// Pending header changes are stored at the old offset before the offset moves, so they land where
// they were read from.
void TPagedFile::SetHeaderOffset(int64_t offset) {
  SaveHeader();
  headerOffset_ = offset;
}

// Page size follows the record size, so pagesPerRecord_ becomes 1 (0 for size 0). An unchanged
// size returns early and keeps a page size that was set on its own.
void TPagedFile::SetRecordSize(int32_t size) {
  if (size == recordSize_) return;
  recordSize_ = size;
  SetPageSize(size);
}

void TPagedFile::SetPageSize(int32_t size) {
  pageSize_ = size;
  countStale_ = true;
  // Records of 1024 bytes over pages of 512 give 2 pages per record; a zero page size gives 0
  // rather than dividing.
  pagesPerRecord_ = pageSize_ == 0 ? 0 : recordSize_ / pageSize_;
}

void TPagedFile::SetHeaderSize(int32_t size) {
  if (size == headerSize_) return;
  // The old header is stored under its old size before the buffer is reallocated zeroed and
  // reloaded from the file; a negative size counts as 0.
  SaveHeader();
  headerSize_ = size < 0 ? 0 : size;
  header_.assign(size_t(headerSize_), 0);
  countStale_ = true;
  LoadHeader();
}

void TPagedFile::SetPagesAfterHeader(bool value) {
  pagesAfterHeader_ = value;
  countStale_ = true;
}

void TPagedFile::SetStream(platform::TStream* stream) {
  // Ignored while open, as is the name below: the open stream stays in use until CloseStream.
  if (!isOpen_) stream_ = stream;
}

void TPagedFile::SetFileName(const std::string& name) {
  if (!isOpen_) fileName_ = name;
}

// Without pagesAfterHeader_, page n starts at n * pageSize_, so page 0 overlaps the header. With
// it, page 1 is the first page after the header: headerOffset_ 0, headerSize_ 520 and pageSize_
// 100 put page 1 at 520, page 3 at 720, and any page 0 or below at 0.
int64_t TPagedFile::PageOffset(int64_t pageNo) const {
  if (!pagesAfterHeader_) return pageNo * pageSize_;
  if (pageNo <= 0) return 0;
  return headerOffset_ + headerSize_ + (pageNo - 1) * int64_t(pageSize_);
}

int64_t TPagedFile::RecordCount() {
  // With locks needed, the size is asked for on every count; otherwise the cached size is trusted.
  if (locksNeeded_ && isOpen_) {
    const int64_t size = stream_->Size();
    if (size != knownFileSize_) {
      knownFileSize_ = size;
      countStale_ = true;
    }
  }
  if (countStale_) {
    if (pageSize_ == 0 || !isOpen_) {
      recordCount_ = 0;
    } else {
      const int64_t base = pagesAfterHeader_ ? headerSize_ + headerOffset_ : 0;
      // Floor division drops a partial trailing page: a size of 1070 with base 520 and pages of
      // 100 gives 5.
      recordCount_ = std::max<int64_t>(0, (knownFileSize_ - base) / pageSize_);
    }
    countStale_ = false;
  }
  return recordCount_;
}

void TPagedFile::SetRecordCount(int64_t count) {
  if (count == RecordCount()) return;
  // Base 520, pages of 100 and a count of 3 give a size of 820; the window is dropped because the
  // bytes at the end change.
  knownFileSize_ =
      (pagesAfterHeader_ ? headerSize_ + headerOffset_ : 0) + int64_t(pageSize_) * count;
  recordCount_ = count;
  readAhead_.Forget();
  if (isOpen_ && !stream_->SetSize(knownFileSize_))
    RaiseWriteError(fileName_, SizeFailure(knownFileSize_));
}

void TPagedFile::SetFileSize(int64_t size) {
  readAhead_.Forget();
  if (!isOpen_) RaiseWriteError(fileName_, kNotOpen);
  if (!stream_->SetSize(size)) RaiseWriteError(fileName_, SizeFailure(size));
  knownFileSize_ = size;
  countStale_ = true;
}

bool TPagedFile::RecordExists(int64_t recordNo) {
  // In shared mode the count is refreshed only for a record past the last known count, so checks
  // inside the known range cost no size query; numbers 0 through the count pass.
  if (!IsShared() || recordNo > knownRecordCount_) knownRecordCount_ = RecordCount();
  return recordNo >= 0 && recordNo <= knownRecordCount_;
}

void TPagedFile::GrowKnownFileSize(int64_t position) {
  if (position > knownFileSize_) {
    knownFileSize_ = position;
    countStale_ = true;
  }
}

int64_t TPagedFile::ReadAt(void* buffer, int64_t length, int64_t offset) {
  if (!isOpen_ || length <= 0) return 0;
  stream_->SetPosition(offset);
  GrowKnownFileSize(offset);
  // POSIX locks never refuse a read, so a short read is the end of the data, returned as is.
  return stream_->Read(buffer, length);
}

void TPagedFile::WriteAt(const void* buffer, int64_t length, int64_t offset) {
  if (!isOpen_) RaiseWriteError(fileName_, kNotOpen);
  stream_->SetPosition(offset);
  GrowKnownFileSize(offset);
  // Any write that stores fewer bytes than asked has failed.
  const int64_t written = stream_->Write(buffer, length);
  // The known size grows by what was written even when the write falls short, and the window
  // learns of the failure before the error is raised.
  if (written > 0) GrowKnownFileSize(offset + written);
  if (written != length) {
    readAhead_.WriteFailed();
    RaiseWriteError(fileName_, WriteFailure(length, offset));
  }
  // On success the window takes the written bytes, so later reads from it see them.
  readAhead_.Written(buffer, length, offset);
}

int TPagedFile::ReadByte() {
  uint8_t value = 0;
  // Reads at the stream's current position; -1 when closed or at the end.
  if (!isOpen_ || stream_->Read(&value, 1) != 1) return -1;
  return value;
}

void TPagedFile::WriteByte(uint8_t value) {
  // The window is dropped first, since this write is not reported to it.
  readAhead_.Forget();
  if (!isOpen_) RaiseWriteError(fileName_, kNotOpen);
  const int64_t offset = stream_->Position();
  if (stream_->Write(&value, 1) != 1) RaiseWriteError(fileName_, WriteFailure(1, offset));
}

void TPagedFile::LoadHeader() {
  SaveHeader();
  if (headerSize_ == 0) return;
  // Zero-filled first, so a file shorter than the header leaves zeros in the part that was not
  // read.
  std::fill(header_.begin(), header_.end(), 0);
  ReadAt(header_.data(), headerSize_, headerOffset_);
}

void TPagedFile::SaveHeader() {
  if (!headerChanged_ || !isOpen_) return;
  // A failed store leaves the header marked changed, so a later store tries again.
  WriteAt(header_.data(), headerSize_, headerOffset_);
  headerChanged_ = false;
}

void TPagedFile::StoreHeader() {
  // With locks needed, the header is written at once; otherwise it waits for SaveHeader at close
  // or at the next header move or resize.
  headerChanged_ = true;
  if (locksNeeded_) SaveHeader();
}

void TPagedFile::SetReadAhead(int32_t bytes) {
  readAhead_.SetCapacity(bytes);
}

void TPagedFile::DropReadAhead() {
  readAhead_.Forget();
}

LockSpan TPagedFile::PageIoSpan(int64_t firstPage, int64_t pages) const {
  // No span, and so no lock, unless page I/O locking is on, locks are needed, the file is open and
  // the pages are valid; page n's byte lies at kPageIoLockBase + n.
  if (!pageIoLocking_ || !locksNeeded_ || !isOpen_ || firstPage < 0 || pages <= 0) return {};
  return {kPageIoLockBase + uint64_t(firstPage), uint64_t(pages)};
}

TPagedFile::TPageIoLock::TPageIoLock(TPagedFile& file, int64_t firstPage, int64_t pages,
                                     platform::LockKind kind) {
  const LockSpan span = file.PageIoSpan(firstPage, pages);
  if (span.length == 0) return;
  offset_ = span.offset;
  length_ = span.length;
  // file_ is set only when the lock was taken, so the destructor releases nothing that was not
  // taken.
  if (file.LockRange(offset_, length_, true, kind) == LockResult::Taken) file_ = &file;
}

TPagedFile::TPageIoLock::~TPageIoLock() {
  if (file_ != nullptr) file_->UnlockRange(offset_, length_);
}

int64_t TPagedFile::ReadRecord(int64_t pageNo, void* buffer) {
  // A window holding records answers alone; otherwise the read holds a shared page I/O lock while
  // it lasts.
  if (readAhead_.HoldsRecords()) return readAhead_.ReadRecord(pageNo, buffer);
  TPageIoLock ioLock(*this, pageNo, 1, platform::LockKind::Shared);
  return ReadAt(buffer, recordSize_, PageOffset(pageNo));
}

const uint8_t* TPagedFile::PeekRecord(int64_t pageNo) {
  int64_t count = 0;
  return PeekRecords(pageNo, count);
}

const uint8_t* TPagedFile::PeekRecords(int64_t pageNo, int64_t& count) {
  // Without a window holding records, the result is null and count stays 0.
  count = 0;
  return readAhead_.HoldsRecords() ? readAhead_.PeekRecords(pageNo, count) : nullptr;
}

void TPagedFile::WriteRecord(int64_t pageNo, const void* buffer) {
  {
    // The lock's scope closes before the bookkeeping below, so it is held only for the write
    // itself.
    TPageIoLock ioLock(*this, pageNo, 1, platform::LockKind::Exclusive);
    WriteAt(buffer, recordSize_, PageOffset(pageNo));
  }
  if (!isOpen_ || recordSize_ <= 0) return;
  const int64_t position = stream_->Position();
  // Adds one record, pagesPerRecord_ pages, per step while the stream position lies past the known
  // size.
  while (knownFileSize_ < position) {
    knownFileSize_ += recordSize_;
    recordCount_ += pagesPerRecord_;
  }
}

void TPagedFile::OpenStream() {
  if (isOpen_) return;
  // Every failure below restores mode_ from this, undoing any switch from an existing mode to a
  // new one.
  requestedMode_ = mode_;
  if (mode_ == pmMemoryNew || mode_ == pmMemoryExisting) {
    if (stream_ == nullptr) {
      // No stream from the owner: keep one of our own, alive until destruction so that a
      // close and reopen finds the same bytes.
      mode_ = pmMemoryNew;
      if (!memoryStream_) memoryStream_ = std::make_unique<platform::TMemoryStream>();
      stream_ = memoryStream_.get();
    }
    // pmMemoryNew, including the fallback above, starts with an empty stream.
    if (mode_ == pmMemoryNew) stream_->SetSize(0);
  } else {
    // A missing file with createIfMissing_ becomes a new one; pmReadOnly turns into pmSharedNew,
    // which opens for reading and writing.
    if (!platform::FileExists(fileName_) && createIfMissing_) {
      if (mode_ == pmExclusiveExisting) mode_ = pmExclusiveNew;
      if (mode_ == pmSharedExisting || mode_ == pmReadOnly) mode_ = pmSharedNew;
    }
    const bool create = IsNewFile();
    // A directory or a FIFO is said to be what it is (opening a FIFO would wait for a writer).
    std::error_code ec;
    const auto status = std::filesystem::status(fileName_, ec);
    if (!ec && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
      mode_ = requestedMode_;
      const char* what = std::filesystem::is_directory(status) ? "it is a directory"
                         : std::filesystem::is_fifo(status)    ? "it is a FIFO"
                                                               : "it is not a regular file";
      throw EDbfOpenError(TDbfErrorCode::IoError, Format(STRING_NOT_A_FILE, {fileName_, what}),
                          fileName_, what);
    }
    if (!create && !platform::FileExists(fileName_)) {
      mode_ = requestedMode_;
      throw EDbfOpenError(TDbfErrorCode::NotFound, Format(STRING_FILE_NOT_FOUND, {fileName_}),
                          fileName_, "no such file");
    }
    using platform::FileAccess;
    using platform::FileShare;
    // Only pmReadOnly opens for reading alone; exclusive modes deny others writing but not
    // reading, and shared ones deny nothing.
    const FileAccess access = mode_ == pmReadOnly ? FileAccess::Read : FileAccess::ReadWrite;
    const FileShare share = IsShared() ? FileShare::DenyNone : FileShare::DenyWrite;
    try {
      using platform::FileCreation;
      const FileCreation creation = !create          ? FileCreation::OpenExisting
                                    : createOnlyNew_ ? FileCreation::CreateNew
                                                     : FileCreation::CreateAlways;
      fileStream_ = platform::OpenFileStream(fileName_, access, share, creation);
    } catch (const platform::EFOpenError& e) {
      mode_ = requestedMode_;
      // Permission refused, in use by another program, ...: the stream's words as the reason.
      const std::string reason = e.Reason().empty() ? std::string(e.what()) : e.Reason();
      // A missing file reports NotFound and a sharing violation reports Locked, so callers can
      // tell them from other I/O errors.
      const TDbfErrorCode code =
          e.ErrorCode() == platform::ERROR_FILE_NOT_FOUND      ? TDbfErrorCode::NotFound
          : e.ErrorCode() == platform::ERROR_SHARING_VIOLATION ? TDbfErrorCode::Locked
                                                               : TDbfErrorCode::IoError;
      throw EDbfOpenError(code, Format(STRING_CANNOT_OPEN_FILE, {fileName_, reason}), fileName_,
                          reason);
    } catch (...) {
      mode_ = requestedMode_;
      throw;
    }
    stream_ = fileStream_.get();
  }
  knownFileSize_ = stream_->Size();
  countStale_ = true;
  // locksNeeded_ follows IsShared() for the mode as finally opened, after any switch to a new
  // mode.
  locksNeeded_ = IsShared();
  isOpen_ = true;
}

void TPagedFile::CloseStream() {
  if (!isOpen_) return;
  // The file is closed whether or not its header could be stored; the failure is reported.
  std::exception_ptr failure;
  try {
    SaveHeader();
  } catch (...) {
    failure = std::current_exception();
    // Clearing the flag keeps the failed header from being tried again later; its pending changes
    // are dropped.
    headerChanged_ = false;
  }
  readAhead_.Close();
  // Only a file stream is released; a memory stream or one set by the owner stays in stream_, so
  // reopening finds the same bytes.
  if (fileStream_) {
    fileStream_.reset();
    stream_ = nullptr;
  }
  // The mode returns to the one asked for, so a file created by this open is opened later in the
  // caller's mode.
  mode_ = requestedMode_;
  isOpen_ = false;
  knownRecordCount_ = 0;
  if (failure) std::rethrow_exception(failure);
}

LockResult TPagedFile::LockRange(uint64_t offset, uint64_t length, bool wait,
                                 platform::LockKind kind) {
  if (!isOpen_) return LockResult::IoError;
  for (;;) {
    // With wait set, the loop retries every kLockRetryMilliseconds for as long as another holder
    // keeps the range; any error other than a lock violation ends it as IoError.
    if (stream_->LockRange(offset, length, kind)) return LockResult::Taken;
    if (platform::GetLastError() != platform::ERROR_LOCK_VIOLATION) return LockResult::IoError;
    if (!wait) return LockResult::HeldByOther;
    platform::Sleep(kLockRetryMilliseconds);
  }
}

bool TPagedFile::UnlockRange(uint64_t offset, uint64_t length) {
  return isOpen_ && stream_->UnlockRange(offset, length);
}

LockResult TPagedFile::LockPage(int64_t pageNo, bool wait, platform::LockKind kind) {
  // Without locks needed, or with all pages locked, no page lock is taken and the result is Taken.
  if (!locksNeeded_ || allPagesLocked_) return LockResult::Taken;
  if (virtualLocking_)
    return LockRange(uint32_t(kVirtualLockBase - uint32_t(pageNo)), 1, wait, kind);
  return LockRange(uint64_t(PageOffset(pageNo)), uint64_t(recordSize_), wait, kind);
}

void TPagedFile::UnlockPage(int64_t pageNo) {
  if (!locksNeeded_ || allPagesLocked_) return;
  if (virtualLocking_) {
    UnlockRange(uint32_t(kVirtualLockBase - uint32_t(pageNo)), 1);
  } else {
    UnlockRange(uint64_t(PageOffset(pageNo)), uint64_t(recordSize_));
  }
}

// Page n's virtual lock byte lies at the base minus n, so consecutive pages have consecutive
// bytes, the last page's first.
LockResult TPagedFile::LockPages(int64_t firstPage, int64_t count, bool wait) {
  // Pages 3 to 6 (firstPage 3, count 4) lock 4 bytes starting at kVirtualLockBase - 6.
  if (!locksNeeded_ || allPagesLocked_ || count <= 0) return LockResult::Taken;
  if (virtualLocking_) {
    return LockRange(uint32_t(kVirtualLockBase - uint32_t(firstPage + count - 1)), uint64_t(count),
                     wait);
  }
  return LockRange(uint64_t(PageOffset(firstPage)), uint64_t(recordSize_) * uint64_t(count), wait);
}

void TPagedFile::UnlockPages(int64_t firstPage, int64_t count) {
  if (!locksNeeded_ || allPagesLocked_ || count <= 0) return;
  if (virtualLocking_) {
    UnlockRange(uint32_t(kVirtualLockBase - uint32_t(firstPage + count - 1)), uint64_t(count));
  } else {
    UnlockRange(uint64_t(PageOffset(firstPage)), uint64_t(recordSize_) * uint64_t(count));
  }
}

void TPagedFile::UnlockAll() {
  if (!locksNeeded_ || !allPagesLocked_) return;
  // allPagesLocked_ stays set if the unlock fails, so page locks are still treated as covered.
  const bool unlocked = virtualLocking_ ? UnlockRange(kVirtualLockAllOffset, kVirtualLockAllLength)
                                        : UnlockRange(0, kRealLockAllLength);
  if (unlocked) allPagesLocked_ = false;
}

void TPagedFile::RequireExclusive() const {
  if (IsShared()) throw EDbfError(STRING_NEED_EXCLUSIVE_ACCESS);
}

void TPagedFile::AcquireExclusive() {
  // Nothing happens when a switch is already pending or the file is not shared. A shared-new file
  // is remembered as shared-existing, so the return reopens it without creating it.
  if (savedSharedMode_ != pmNone || !IsShared()) return;
  savedSharedMode_ = mode_ == pmReadOnly ? pmReadOnly : pmSharedExisting;
  // Closing stores the header before the exclusive reopen; if the open is refused, the saved
  // shared mode is restored at once.
  CloseStream();
  mode_ = pmExclusiveExisting;
  try {
    OpenStream();
  } catch (const EDbfOpenError&) {
    // Another process has the file open: stay shared; callers test with RequireExclusive.
    ReleaseExclusive();
  }
}

void TPagedFile::ReleaseExclusive() {
  // Reopens in the shared mode saved by AcquireExclusive; with no switch pending it does nothing.
  if (savedSharedMode_ == pmNone) return;
  CloseStream();
  mode_ = savedSharedMode_;
  savedSharedMode_ = pmNone;
  OpenStream();
}

void TPagedFile::RemoveFile() {
  if (!isOpen_ && !fileName_.empty()) platform::DeleteFile(fileName_);
}

}  // namespace dbf
