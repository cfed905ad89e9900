// TBackgroundReader: reads the next stretches of a file on a thread of its own while its owner
// works on the stretch before, for long sequential scans by a handle that only reads. It has
// its own handle on the file (refused unless it is the owner's very file) and holds the lock
// range its owner names over each read, as the owner's own reads hold the page I/O lock. Reads
// are started in the order asked for, a few at most waiting; an owner that would wait for one
// starts the next one nobody has started itself (on a handle of its own), so the reading is
// shared between the two when the owner's work is the lighter. Their bytes reach the owner only
// when asked for at the offset they were read from, so a read ahead of the scan is never wrong,
// only early: it shows the file as it was when read, as a window read by the owner would.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tablefile/lock_span.h"

namespace platform {
class TStream;
class TFileStream;
}  // namespace platform

namespace dbf {

class TBackgroundReader {
 public:
  // A reader of the file `owner` has open, or nullptr when it cannot open the file again as
  // the same file (the caller then reads for itself).
  static std::unique_ptr<TBackgroundReader> Open(const std::string& fileName,
                                                 const platform::TFileStream& owner);
  ~TBackgroundReader();
  TBackgroundReader(const TBackgroundReader&) = delete;
  TBackgroundReader& operator=(const TBackgroundReader&) = delete;

  // Reads asked for and not yet taken.
  size_t Queued();
  // Asks for `length` bytes from offset, after the reads already asked for.
  void Start(int64_t offset, int64_t length, LockSpan lock);
  // The first read asked for, when it was asked for at offset: waits for it (doing reads nobody
  // has started meanwhile) and swaps its bytes into window, which must be as large as the read,
  // and answers how many were read. -1 when it was asked for elsewhere (every read is then
  // given up) or failed.
  int64_t Take(int64_t offset, std::vector<uint8_t>& window);
  // Gives up every read asked for (waits until the thread is done with the one it is at).
  void Cancel();

 private:
  TBackgroundReader(std::unique_ptr<platform::TStream> stream,
                    std::unique_ptr<platform::TStream> ownerStream);
  struct Read {
    int64_t offset = 0;
    int64_t length = 0;
    LockSpan lock;
    std::vector<uint8_t> bytes;
    int64_t result = -1;
    bool claimed = false;  // a thread is reading it or has read it
    bool done = false;
  };
  void Run();
  // The first read nobody has claimed, or nullptr.
  Read* Unclaimed();
  int64_t ReadUnderLock(platform::TStream& stream, Read& read);
  // Waits (mutex held) until the thread is at no read, and drops them all.
  void CancelLocked(std::unique_lock<std::mutex>& held);

  std::unique_ptr<platform::TStream> stream_;       // the thread's
  std::unique_ptr<platform::TStream> ownerStream_;  // for the reads the owner does itself
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Read> reads_;                   // asked for, in order
  std::vector<std::vector<uint8_t>> spare_;  // buffers for later reads
  bool reading_ = false;                     // the thread is at a read
  bool stopping_ = false;
  std::thread thread_;  // started last, after everything it uses
};

}  // namespace dbf
