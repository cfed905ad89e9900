// TMutex, TMutexLock and TCondVar: std::mutex, a scoped lock and a condition variable with the
// thread safety annotations libstdc++ lacks, so clang checks that members GUARDED_BY a TMutex
// are touched only with it held.
#pragma once

#include <condition_variable>
#include <mutex>

#include "platform/os/thread_annotations.h"

namespace platform {

class CAPABILITY("mutex") TMutex {
 public:
  TMutex() = default;
  TMutex(const TMutex&) = delete;
  TMutex& operator=(const TMutex&) = delete;

  void Lock() ACQUIRE() { mutex_.lock(); }
  void Unlock() RELEASE() { mutex_.unlock(); }

 private:
  friend class TCondVar;
  std::mutex mutex_;
};

// Holds a TMutex for a scope; Unlock and Lock let go of it for a stretch inside the scope.
class SCOPED_CAPABILITY TMutexLock {
 public:
  explicit TMutexLock(TMutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.Lock(); }
  ~TMutexLock() RELEASE() {
    if (held_) mutex_.Unlock();
  }
  TMutexLock(const TMutexLock&) = delete;
  TMutexLock& operator=(const TMutexLock&) = delete;

  void Unlock() RELEASE() {
    held_ = false;
    mutex_.Unlock();
  }
  void Lock() ACQUIRE() {
    mutex_.Lock();
    held_ = true;
  }

 private:
  TMutex& mutex_;
  bool held_ = true;
};

class TCondVar {
 public:
  // Waits for a notification (or a spurious wake-up): the mutex is let go while waiting and
  // held again on return, so callers test their condition in a loop.
  void Wait(TMutex& mutex) REQUIRES(mutex) {
    std::unique_lock<std::mutex> held(mutex.mutex_, std::adopt_lock);
    changed_.wait(held);
    held.release();
  }
  void NotifyAll() { changed_.notify_all(); }

 private:
  std::condition_variable changed_;
};

}  // namespace platform
