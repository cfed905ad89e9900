#include "tablefile/background_reader.h"

#include <cassert>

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
    // Read-only handles take read locks, which never refuse each other.
    assert(!file->Writable());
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
  assert(OnOwnerThread());
  {
    platform::TMutexLock held(mutex_);
    stopping_ = true;
  }
  changed_.NotifyAll();
  thread_.join();
}

size_t TBackgroundReader::Queued() {
  assert(OnOwnerThread());
  platform::TMutexLock held(mutex_);
  return reads_.size();
}

void TBackgroundReader::Start(int64_t offset, int64_t length, LockSpan lock) {
  assert(OnOwnerThread());
  assert(length >= 0);
  {
    platform::TMutexLock held(mutex_);
    assert(reads_.size() < kMaxReads);
    started_ = true;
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
  changed_.NotifyAll();
}

int64_t TBackgroundReader::Take(int64_t offset, std::vector<uint8_t>& window) {
  assert(OnOwnerThread());
  platform::TMutexLock held(mutex_);
  if (reads_.empty()) return -1;
  if (reads_.front().offset != offset || reads_.front().bytes.size() != window.size()) {
    CancelLocked();
    return -1;
  }
  // Rather than wait, the owner reads the first read nobody has started: the one asked for, or
  // one after it while the thread is at the one asked for.
  while (!reads_.front().done) {
    Read* own = Unclaimed();
    if (own == nullptr) {
      Reached(TPoint::OwnerWaits, reads_.front().offset);
      changed_.Wait(mutex_);
      continue;
    }
    own->claimed = true;
    held.Unlock();
    Reached(TPoint::OwnerClaimed, own->offset);
    const int64_t result = ReadUnderLock(*ownerStream_, *own, true);
    held.Lock();
    own->result = result;
    own->done = true;
  }
  Read& read = reads_.front();
  // Only a read no thread is still at leaves the queue.
  assert(read.claimed && read.done);
  const int64_t result = read.result;
  if (result >= 0) window.swap(read.bytes);
  spare_.push_back(std::move(read.bytes));
  reads_.pop_front();
  return result;
}

void TBackgroundReader::Cancel() {
  assert(OnOwnerThread());
  platform::TMutexLock held(mutex_);
  CancelLocked();
}

void TBackgroundReader::CancelLocked() {
  while (reading_) changed_.Wait(mutex_);
  for (Read& read : reads_) {
    // The owner's own reads end inside Take, the thread's before reading_ is cleared.
    assert(!read.claimed || read.done);
    spare_.push_back(std::move(read.bytes));
  }
  reads_.clear();
}

void TBackgroundReader::Run() {
  assert(!OnOwnerThread());
  platform::TMutexLock held(mutex_);
  for (;;) {
    // The first read nobody has claimed (reads before it wait to be taken or are being read
    // by the owner).
    while (!stopping_ && Unclaimed() == nullptr) changed_.Wait(mutex_);
    if (stopping_) return;
    assert(!reading_);
    Read& read = *Unclaimed();
    read.claimed = true;
    reading_ = true;
    held.Unlock();
    // Only the thread that claimed a read touches its bytes until it is done; the deque keeps
    // their place while other reads are added behind or taken before.
    Reached(TPoint::ThreadClaimed, read.offset);
    const int64_t result = ReadUnderLock(*stream_, read, false);
    Reached(TPoint::ThreadRead, read.offset);
    held.Lock();
    read.result = result;
    read.done = true;
    reading_ = false;
    changed_.NotifyAll();
  }
}

TBackgroundReader::Read* TBackgroundReader::Unclaimed() {
  for (Read& read : reads_)
    if (!read.claimed) return &read;
  return nullptr;
}

// Reads as the owner does: under the lock when it can be had; a lock refused for a reason
// other than another holder is gone without, and the read itself tells what is wrong.
int64_t TBackgroundReader::ReadUnderLock(platform::TStream& stream, Read& read, bool byOwner) {
  assert(read.claimed && !read.done);
  bool locked = false;
  if (read.lock.length > 0) {
    for (;;) {
      locked = stream.LockRange(read.lock.offset, read.lock.length, platform::LockKind::Shared);
      if (locked || platform::GetLastError() != platform::ERROR_LOCK_VIOLATION) break;
      {
        platform::TMutexLock held(mutex_);
        if (stopping_) return -1;
      }
      Reached(byOwner ? TPoint::OwnerLockRefused : TPoint::ThreadLockRefused, read.offset);
      platform::Sleep(kLockRetryMilliseconds);
    }
  }
  stream.SetPosition(read.offset);
  const int64_t result = stream.Read(read.bytes.data(), read.length);
  if (locked) stream.UnlockRange(read.lock.offset, read.lock.length);
  return result;
}

void TBackgroundReaderTesting::SetHook(TBackgroundReader& reader, TBackgroundReader::THook hook) {
  {
    platform::TMutexLock held(reader.mutex_);
    assert(!reader.started_);
  }
  reader.hook_ = std::move(hook);
}

}  // namespace dbf
