// TBackgroundReader: reads the next stretches of a file on a thread of its own while its owner
// works on the stretch before, for long sequential scans by a handle that only reads. It has
// its own handle on the file (refused unless it is the owner's very file) and holds the lock
// range its owner names over each read, as the owner's own reads hold the page I/O lock. Reads
// are started in the order asked for, a few at most waiting; an owner that would wait for one
// starts the next one nobody has started itself (on a handle of its own), so the reading is
// shared between the two when the owner's work is the lighter. Their bytes reach the owner only
// when asked for at the offset they were read from, so a read ahead of the scan is never wrong,
// only early: it shows the file as it was when read, as a window read by the owner would.
//
// Threads: the owner is the thread that opened the reader; every public function is called on
// it alone (asserted). The reader's thread only claims reads, reads them and marks them done.
// Both handles are opened for reading only, as is the handle of the table that owns the reader,
// so the page I/O locks all three hold are read locks: their spans may overlap without one
// refusing another, while a writer's write lock still keeps them all from a half-written page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/mutex.h"
#include "tablefile/lock_span.h"

namespace platform {
class TStream;
class TFileStream;
}  // namespace platform

namespace dbf {

class TBackgroundReaderTesting;
class TPagedFile;

class TBackgroundReader {
 public:
  // Reads asked for and not yet taken, at most.
  static constexpr size_t kMaxReads = 4;

  // A reader of the file `owner` has open, or nullptr when it cannot open the file again as
  // the same file (the caller then reads for itself). The calling thread becomes its owner.
  static std::unique_ptr<TBackgroundReader> Open(const std::string& fileName,
                                                 const platform::TFileStream& owner);
  // REQUIRES: called on the owner's thread.
  ~TBackgroundReader();
  TBackgroundReader(const TBackgroundReader&) = delete;
  TBackgroundReader& operator=(const TBackgroundReader&) = delete;

  // Reads asked for and not yet taken.
  // REQUIRES: called on the owner's thread.
  size_t Queued() EXCLUDES(mutex_);
  // Asks for `length` bytes from offset, after the reads already asked for.
  // REQUIRES: called on the owner's thread; Queued() < kMaxReads; length >= 0.
  void Start(int64_t offset, int64_t length, LockSpan lock) EXCLUDES(mutex_);
  // The first read asked for, when it was asked for at offset: waits for it (doing reads nobody
  // has started meanwhile) and swaps its bytes into window, which must be as large as the read,
  // and answers how many were read. -1 when it was asked for elsewhere (every read is then
  // given up) or failed.
  // REQUIRES: called on the owner's thread.
  int64_t Take(int64_t offset, std::vector<uint8_t>& window) EXCLUDES(mutex_);
  // Gives up every read asked for (waits until the thread is done with the one it is at).
  // REQUIRES: called on the owner's thread.
  void Cancel() EXCLUDES(mutex_);

  // Where a test may watch or steer the interleaving of the two threads (see
  // TBackgroundReaderTesting); each point is reached with the offset of the read it concerns.
  enum class TPoint {
    ThreadClaimed,      // the thread took a read, before its lock and its bytes
    ThreadRead,         // the thread has read a read's bytes, before marking it done
    OwnerClaimed,       // the owner took a read nobody had started, before its lock and bytes
    ThreadLockRefused,  // the thread found a read's lock held by another handle; it retries
    OwnerLockRefused,   // the owner found a read's lock held by another handle; it retries
    OwnerWaits,         // the owner waits for the thread: the mutex is held, so only watch
  };
  using THook = std::function<void(TPoint point, int64_t offset)>;

 private:
  friend class TBackgroundReaderTesting;

  TBackgroundReader(std::unique_ptr<platform::TStream> stream,
                    std::unique_ptr<platform::TStream> ownerStream);
  // A read stays in reads_ from Start until the owner takes or cancels it, and only the owner
  // removes reads, so a thread that claimed one keeps a valid reference to it with the mutex
  // let go. Its bytes and result belong to the thread that claimed it until it is done.
  struct Read {
    int64_t offset = 0;
    int64_t length = 0;
    LockSpan lock;
    std::vector<uint8_t> bytes;
    int64_t result = -1;
    bool claimed = false;  // a thread is reading it or has read it
    bool done = false;
  };
  void Run() EXCLUDES(mutex_);
  // The first read nobody has claimed, or nullptr.
  Read* Unclaimed() REQUIRES(mutex_);
  // REQUIRES: `read` claimed by the calling thread and not done.
  int64_t ReadUnderLock(platform::TStream& stream, Read& read, bool byOwner) EXCLUDES(mutex_);
  // Waits until the thread is at no read, and drops them all.
  void CancelLocked() REQUIRES(mutex_);
  bool OnOwnerThread() const { return std::this_thread::get_id() == ownerThread_; }
  void Reached(TPoint point, int64_t offset) const {
    if (hook_) hook_(point, offset);
  }

  const std::thread::id ownerThread_ = std::this_thread::get_id();
  std::unique_ptr<platform::TStream> stream_;       // the thread's
  std::unique_ptr<platform::TStream> ownerStream_;  // for the reads the owner does itself
  // Set by tests before the first Start only (asserted), so the thread reads it unguarded:
  // the mutex taken by Start orders the two.
  THook hook_;
  platform::TMutex mutex_;
  platform::TCondVar changed_;
  std::deque<Read> reads_ GUARDED_BY(mutex_);                   // asked for, in order
  std::vector<std::vector<uint8_t>> spare_ GUARDED_BY(mutex_);  // buffers for later reads
  bool reading_ GUARDED_BY(mutex_) = false;                     // the thread is at a read
  bool stopping_ GUARDED_BY(mutex_) = false;
  bool started_ GUARDED_BY(mutex_) = false;  // a read was ever asked for
  std::thread thread_;                       // started last, after everything it uses
};

// The test interface of the reader's hook: a hook is called on whichever thread reaches the
// point, so it must be safe to call from both.
class TBackgroundReaderTesting {
 public:
  // REQUIRES: nothing was ever asked of the reader.
  static void SetHook(TBackgroundReader& reader, TBackgroundReader::THook hook);
  // The hook of every reader the file opens for its read-ahead windows from now on.
  static void SetHook(TPagedFile& file, TBackgroundReader::THook hook);
};

}  // namespace dbf
