// TPagedFile: the common base of table, memo and index files. A file is a header area, kept
// whole in memory, followed by numbered pages of one size; the base opens the stream in one of
// eight modes, reads and writes pages, derives the page count from the file size, raises
// EDbfWriteError naming the file for every write that does not store all its bytes, and takes
// the byte-range locks that sharing a file with other programs needs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/os/streams.h"
#include "tablefile/lock_span.h"
#include "tablefile/read_ahead_windows.h"

namespace dbf {

enum PagedFileMode : uint8_t {
  pmNone,               // marks that no shared mode is saved
  pmMemoryNew,          // new memory stream
  pmMemoryExisting,     // memory stream supplied by the owner
  pmExclusiveNew,       // file read/write; other processes may only read
  pmExclusiveExisting,  // as above, existing file
  pmSharedNew,          // file read/write; others may read and write
  pmSharedExisting,     // as above, existing file
  pmReadOnly,           // file read only; others may read and write
};

bool IsNewFileMode(PagedFileMode mode);
bool IsSharedMode(PagedFileMode mode);

// The answer of a lock request: taken, refused because another handle holds the range, or
// refused for another reason (the system's error code is in GetLastError).
enum class LockResult { Taken, HeldByOther, IoError };

class TPagedFile {
 public:
  TPagedFile();
  virtual ~TPagedFile();
  TPagedFile(const TPagedFile&) = delete;
  TPagedFile& operator=(const TPagedFile&) = delete;

  // --- virtual operations, in the order subclasses override them
  virtual void SetHeaderOffset(int64_t offset);
  virtual void SetRecordSize(int32_t size);
  virtual void SetHeaderSize(int32_t size);
  virtual void SetPagesAfterHeader(bool value);
  // Exclusive for changes; shared where the handle only reads under the lock, so readers do
  // not wait for each other.
  virtual LockResult LockRange(uint64_t offset, uint64_t length, bool wait,
                               platform::LockKind kind = platform::LockKind::Exclusive);
  virtual bool UnlockRange(uint64_t offset, uint64_t length);
  virtual void CloseStream();
  virtual void OpenStream();
  virtual void AcquireExclusive();
  virtual void ReleaseExclusive();
  // Reads RecordSize bytes of page n; returns the bytes read.
  virtual int64_t ReadRecord(int64_t pageNo, void* buffer);
  virtual void WriteRecord(int64_t pageNo, const void* buffer);
  virtual void StoreHeader();
  virtual void Flush() {}

  // --- pages and counts
  int64_t PageOffset(int64_t pageNo) const;
  int64_t RecordCount();
  void SetRecordCount(int64_t count);
  void SetPageSize(int32_t size);
  bool RecordExists(int64_t recordNo);

  // Sequential scans: ReadRecord serves pages from a read-ahead window of this many bytes (0,
  // the default, reads every page from the file). Writes update the window where they meet it;
  // a failed write, a change of size and a close drop it. In shared use a scan sees other
  // processes' changes only window by window, so only scans that accept that switch it on.
  // Memo files serve every read through the same window (ReadThroughWindow).
  virtual void SetReadAhead(int32_t bytes);
  // A record's bytes where they lie in the read-ahead window (read into it when needed), for
  // scans that only look at each record: valid until the next read or write of this file.
  // nullptr when there is no window or the file ends inside the record.
  const uint8_t* PeekRecord(int64_t pageNo);
  // The same, with how many whole records lie in the window from that one on (1 when records
  // are not one page each).
  const uint8_t* PeekRecords(int64_t pageNo, int64_t& count);
  // Long scans of a file this handle only reads (pmReadOnly) may have the next windows read on
  // a thread of its own while the current one is used: from the second whole window in a row
  // on, so jumps read no more than before. A window read so is taken only by the read that
  // asks for its first record, and dropped with the window.
  void SetBackgroundReadAhead(bool value) { readAhead_.SetBackgroundWanted(value); }
  // Forgets the window, so the next read comes from the file.
  virtual void DropReadAhead();

  // --- raw access
  int64_t ReadAt(void* buffer, int64_t length, int64_t offset);
  // Raises EDbfWriteError unless all bytes are stored.
  void WriteAt(const void* buffer, int64_t length, int64_t offset);
  int ReadByte();  // -1 at the end of the data
  void WriteByte(uint8_t value);
  // Cuts or extends the file; raises EDbfWriteError when the size cannot be set.
  void SetFileSize(int64_t size);

  // --- header
  void LoadHeader();
  void SaveHeader();

  // --- locks
  // Files nobody else can open (exclusive and memory modes) answer Taken without locking.
  LockResult LockPage(int64_t pageNo, bool wait,
                      platform::LockKind kind = platform::LockKind::Exclusive);
  void UnlockPage(int64_t pageNo);
  // The locks of `count` consecutive pages from firstPage, taken or given up in one request.
  LockResult LockPages(int64_t firstPage, int64_t count, bool wait);
  void UnlockPages(int64_t firstPage, int64_t count);
  void UnlockAll();
  void RequireExclusive() const;

  void RemoveFile();

  // --- settings and state
  bool IsNewFile() const { return IsNewFileMode(mode_); }
  bool IsShared() const { return IsSharedMode(mode_); }
  // The owner's memory stream for the memory modes (ignored while open); not owned.
  void SetStream(platform::TStream* stream);
  platform::TStream* Stream() const { return stream_; }
  void SetFileName(const std::string& name);
  const std::string& FileName() const { return fileName_; }
  void SetMode(PagedFileMode mode) { mode_ = mode; }
  PagedFileMode Mode() const { return mode_; }
  PagedFileMode RequestedMode() const { return requestedMode_; }
  void SetCreateIfMissing(bool value) { createIfMissing_ = value; }
  bool CreateIfMissing() const { return createIfMissing_; }
  // A new file is made only where nothing of its name exists, not even a link (a pack's
  // temporary files), instead of emptying what is there.
  void SetCreateOnlyNew(bool value) { createOnlyNew_ = value; }
  void SetVirtualLocking(bool value) { virtualLocking_ = value; }
  bool VirtualLocking() const { return virtualLocking_; }
  void SetAllPagesLocked(bool value) { allPagesLocked_ = value; }
  // Tables switch this on: in shared use every read and write of pages then holds, for the one
  // system call, a lock on the pages' bytes in a range far past any file's data. The operating
  // system copies a write into its cache while a reader may copy the same bytes out, so
  // without it a reader could see a record half old, half new.
  void SetPageIoLocking(bool value) { pageIoLocking_ = value; }

  // Holds the page I/O lock of `pages` pages from firstPage for a scope (nothing when the file
  // needs no locks or has page I/O locking off): shared over a read, so readers of a page run
  // side by side, exclusive over a write. A lock that cannot be taken for a reason other than
  // another holder is gone without: the I/O itself reports what is wrong with the file.
  class TPageIoLock {
   public:
    TPageIoLock(TPagedFile& file, int64_t firstPage, int64_t pages, platform::LockKind kind);
    ~TPageIoLock();
    TPageIoLock(const TPageIoLock&) = delete;
    TPageIoLock& operator=(const TPageIoLock&) = delete;

   private:
    TPagedFile* file_ = nullptr;
    uint64_t offset_ = 0;
    uint64_t length_ = 0;
  };
  bool AllPagesLocked() const { return allPagesLocked_; }

  int64_t HeaderOffset() const { return headerOffset_; }
  int32_t HeaderSize() const { return headerSize_; }
  int32_t RecordSize() const { return recordSize_; }
  int32_t PageSize() const { return pageSize_; }
  int32_t PagesPerRecord() const { return pagesPerRecord_; }
  bool PagesAfterHeader() const { return pagesAfterHeader_; }
  int64_t KnownFileSize() const { return knownFileSize_; }
  uint8_t* HeaderBuffer() { return header_.data(); }
  const uint8_t* HeaderBuffer() const { return header_.data(); }
  bool IsOpen() const { return isOpen_; }
  bool HeaderChanged() const { return headerChanged_; }
  void SetHeaderChanged(bool value) { headerChanged_ = value; }
  bool LocksNeeded() const { return locksNeeded_; }
  PagedFileMode SavedSharedMode() const { return savedSharedMode_; }

 protected:
  // Files opened on behalf of another file (a table's memo file) take over its saved mode, so
  // they return to shared access together.
  void SetSavedSharedMode(PagedFileMode mode) { savedSharedMode_ = mode; }
  void MarkCountStale() { countStale_ = true; }
  void GrowKnownFileSize(int64_t position);
  // ReadAt through the read-ahead window: a read inside it is copied from it, one that is not
  // refills it from its offset; without a window, or for a read larger than it, the file.
  int64_t ReadThroughWindow(void* buffer, int64_t length, int64_t offset) {
    return readAhead_.ReadThrough(buffer, length, offset);
  }

 private:
  friend class TReadAheadWindows;
  friend class TBackgroundReaderTesting;

  // The page I/O lock bytes of `pages` pages from firstPage (none when the file needs none).
  LockSpan PageIoSpan(int64_t firstPage, int64_t pages) const;

  platform::TStream* stream_ = nullptr;
  std::unique_ptr<platform::TStream> fileStream_;    // the open file, owned
  std::unique_ptr<platform::TStream> memoryStream_;  // made when no memory stream was supplied
  int64_t headerOffset_ = 0;
  int32_t headerSize_ = 0;
  int32_t recordSize_ = 0;
  int32_t pageSize_ = 0;
  int64_t recordCount_ = 0;
  int32_t pagesPerRecord_ = 0;
  int64_t knownFileSize_ = 0;
  int64_t knownRecordCount_ = 0;
  std::vector<uint8_t> header_;
  bool isOpen_ = false;
  bool countStale_ = false;
  bool headerChanged_ = false;
  bool pagesAfterHeader_ = true;
  PagedFileMode mode_ = pmReadOnly;
  PagedFileMode savedSharedMode_ = pmNone;
  PagedFileMode requestedMode_ = pmReadOnly;
  bool createOnlyNew_ = false;
  bool createIfMissing_ = false;
  bool locksNeeded_ = false;
  bool virtualLocking_ = true;
  bool allPagesLocked_ = false;
  bool pageIoLocking_ = false;
  std::string fileName_;
  TReadAheadWindows readAhead_{*this};
};

// Holds one page lock for a scope: tables lock records and their header, memo files their
// header block, index files their pages. Released on every way out unless Release is called.
class TPageLock {
 public:
  TPageLock() = default;
  // Takes the lock; the result tells whether it is held.
  TPageLock(TPagedFile& file, int64_t pageNo, bool wait,
            platform::LockKind kind = platform::LockKind::Exclusive)
      : file_(&file), pageNo_(pageNo), result_(file.LockPage(pageNo, wait, kind)) {
    if (result_ != LockResult::Taken) file_ = nullptr;
  }
  ~TPageLock() { Unlock(); }
  TPageLock(TPageLock&& other) noexcept { *this = std::move(other); }
  TPageLock& operator=(TPageLock&& other) noexcept {
    if (this != &other) {
      Unlock();
      file_ = other.file_;
      pageNo_ = other.pageNo_;
      result_ = other.result_;
      other.file_ = nullptr;
    }
    return *this;
  }

  bool Held() const { return file_ != nullptr; }
  LockResult Result() const { return result_; }
  int64_t PageNo() const { return pageNo_; }
  // Gives the lock up now.
  void Unlock() {
    if (file_ != nullptr) file_->UnlockPage(pageNo_);
    file_ = nullptr;
  }
  // Keeps the lock beyond this guard (the caller releases it with UnlockPage).
  void Keep() { file_ = nullptr; }

 private:
  TPagedFile* file_ = nullptr;
  int64_t pageNo_ = 0;
  LockResult result_ = LockResult::IoError;
};

}  // namespace dbf
