#include "tablefile/background_reader.h"

#include "platform/os/file_services.h"
#include "platform/os/streams.h"

namespace dbf {

namespace {
// How long the thread sleeps before asking again for a lock another handle holds (as the
// owner's own reads wait).
constexpr unsigned kLockRetryMilliseconds = 10;
}  // namespace

std::unique_ptr<TBackgroundReader> TBackgroundReader::Open(const std::string& fileName,
                                                           const platform::TFileStream& owner) {
  std::unique_ptr<platform::TStream> stream;
  try {
    stream = platform::OpenFileStream(fileName, platform::FileAccess::Read,
                                      platform::FileShare::DenyNone, false);
  } catch (const std::exception&) {
    return nullptr;
  }
  const auto* file = dynamic_cast<const platform::TFileStream*>(stream.get());
  if (file == nullptr || !file->IsSameFile(owner)) return nullptr;
  return std::unique_ptr<TBackgroundReader>(new TBackgroundReader(std::move(stream)));
}

TBackgroundReader::TBackgroundReader(std::unique_ptr<platform::TStream> stream)
    : stream_(std::move(stream)), thread_([this] { Run(); }) {}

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
  changed_.wait(held, [this] { return reads_.front().done; });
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
    // The first read not yet done (reads before it wait to be taken).
    changed_.wait(held, [this] {
      if (stopping_) return true;
      for (const Read& read : reads_)
        if (!read.done) return true;
      return false;
    });
    if (stopping_) return;
    auto next = reads_.begin();
    while (next->done) ++next;
    Read& read = *next;
    reading_ = true;
    held.unlock();
    // Only this thread touches an undone read's bytes; the deque keeps their place while
    // other reads are added behind or taken before.
    const int64_t result = ReadUnderLock(read);
    held.lock();
    read.result = result;
    read.done = true;
    reading_ = false;
    changed_.notify_all();
  }
}

// Reads as the owner does: under the lock when it can be had; a lock refused for a reason
// other than another holder is gone without, and the read itself tells what is wrong.
int64_t TBackgroundReader::ReadUnderLock(Read& read) {
  bool locked = false;
  if (read.lock.length > 0) {
    for (;;) {
      locked = stream_->LockRange(read.lock.offset, read.lock.length);
      if (locked || platform::GetLastError() != platform::ERROR_LOCK_VIOLATION) break;
      {
        std::lock_guard<std::mutex> held(mutex_);
        if (stopping_) return -1;
      }
      platform::Sleep(kLockRetryMilliseconds);
    }
  }
  stream_->SetPosition(read.offset);
  const int64_t result = stream_->Read(read.bytes.data(), read.length);
  if (locked) stream_->UnlockRange(read.lock.offset, read.lock.length);
  return result;
}

}  // namespace dbf
