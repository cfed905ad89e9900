#include "tablefile/background_reader.h"

#include "platform/os/file_services.h"
#include "platform/os/streams.h"

namespace dbf {

std::unique_ptr<TBackgroundReader> TBackgroundReader::Open(const std::string& fileName,
                                                           const platform::TFileStream& owner) {
  std::unique_ptr<platform::TStream> streams[2];
  for (auto& stream : streams) {
    try {
      stream = platform::OpenFileStream(fileName, platform::FileAccess::Read,
                                        platform::FileShare::DenyNone, false);
    } catch (const std::exception&) {
      return nullptr;
    }
    const auto* file = dynamic_cast<const platform::TFileStream*>(stream.get());
    if (file == nullptr || !file->IsSameFile(owner)) return nullptr;
  }
  return std::unique_ptr<TBackgroundReader>(
      new TBackgroundReader(std::move(streams[0]), std::move(streams[1])));
}

TBackgroundReader::TBackgroundReader(std::unique_ptr<platform::TStream> stream,
                                     std::unique_ptr<platform::TStream> ownerStream)
    : stream_(std::move(stream)),
      ownerStream_(std::move(ownerStream)),
      thread_([this] { Run(); }) {}

TBackgroundReader::~TBackgroundReader() {
  {
    std::lock_guard<std::mutex> held(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

size_t TBackgroundReader::Queued() {
  std::lock_guard<std::mutex> held(mutex_);
  return reads_.size();
}

void TBackgroundReader::Start(int64_t offset, int64_t length, LockSpan lock) {
  {
    std::lock_guard<std::mutex> held(mutex_);
    Read read;
    read.offset = offset;
    read.length = length;
    read.lock = lock;
    if (!spare_.empty()) {
      read.bytes = std::move(spare_.back());
      spare_.pop_back();
    }
    read.bytes.resize(size_t(length));
    reads_.push_back(std::move(read));
  }
  changed_.notify_all();
}

int64_t TBackgroundReader::Take(int64_t offset, std::vector<uint8_t>& window) {
  std::unique_lock<std::mutex> held(mutex_);
  if (reads_.empty()) return -1;
  if (reads_.front().offset != offset || reads_.front().bytes.size() != window.size()) {
    CancelLocked(held);
    return -1;
  }
  // Rather than wait, the owner reads the first read nobody has started: the one asked for, or
  // one after it while the thread is at the one asked for.
  while (!reads_.front().done) {
    Read* own = Unclaimed();
    if (own == nullptr) {
      changed_.wait(held);
      continue;
    }
    own->claimed = true;
    held.unlock();
    const int64_t result = ReadUnderLock(*ownerStream_, *own);
    held.lock();
    own->result = result;
    own->done = true;
  }
  Read& read = reads_.front();
  const int64_t result = read.result;
  if (result >= 0) window.swap(read.bytes);
  spare_.push_back(std::move(read.bytes));
  reads_.pop_front();
  return result;
}

void TBackgroundReader::Cancel() {
  std::unique_lock<std::mutex> held(mutex_);
  CancelLocked(held);
}

void TBackgroundReader::CancelLocked(std::unique_lock<std::mutex>& held) {
  changed_.wait(held, [this] { return !reading_; });
  for (Read& read : reads_) spare_.push_back(std::move(read.bytes));
  reads_.clear();
}

void TBackgroundReader::Run() {
  std::unique_lock<std::mutex> held(mutex_);
  for (;;) {
    // The first read nobody has claimed (reads before it wait to be taken or are being read
    // by the owner).
    changed_.wait(held, [this] { return stopping_ || Unclaimed() != nullptr; });
    if (stopping_) return;
    Read& read = *Unclaimed();
    read.claimed = true;
    reading_ = true;
    held.unlock();
    // Only the thread that claimed a read touches its bytes until it is done; the deque keeps
    // their place while other reads are added behind or taken before.
    const int64_t result = ReadUnderLock(*stream_, read);
    held.lock();
    read.result = result;
    read.done = true;
    reading_ = false;
    changed_.notify_all();
  }
}

TBackgroundReader::Read* TBackgroundReader::Unclaimed() {
  for (Read& read : reads_)
    if (!read.claimed) return &read;
  return nullptr;
}

// Reads as the owner does: under the lock when it can be had; a lock refused for a reason
// other than another holder is gone without, and the read itself tells what is wrong.
int64_t TBackgroundReader::ReadUnderLock(platform::TStream& stream, Read& read) {
  bool locked = false;
  if (read.lock.length > 0) {
    for (;;) {
      locked = stream.LockRange(read.lock.offset, read.lock.length);
      if (locked || platform::GetLastError() != platform::ERROR_LOCK_VIOLATION) break;
      {
        std::lock_guard<std::mutex> held(mutex_);
        if (stopping_) return -1;
      }
      platform::Sleep(kLockRetryMilliseconds);
    }
  }
  stream.SetPosition(read.offset);
  const int64_t result = stream.Read(read.bytes.data(), read.length);
  if (locked) stream.UnlockRange(read.lock.offset, read.lock.length);
  return result;
}

}  // namespace dbf
