// A mutex whose locking clang's thread-safety analysis (-Wthread-safety) checks: state
// guarded by it says so with ABSL_GUARDED_BY, a function that needs it held with
// ABSL_EXCLUSIVE_LOCKS_REQUIRED, and every access is checked at compile time. libstdc++'s
// std::mutex and its locks carry no such annotations, hence this thin wrapper; gcc ignores
// the annotations, and the code is that of std::mutex and std::unique_lock.
//
//   Mutex mutex_;
//   int waiting_ ABSL_GUARDED_BY(mutex_) = 0;
//   ...
//   MutexLock lock(mutex_);
//   while (!ready_) lock.wait(changed_);  // a condition variable, with the lock held
//
// Conditions are written as loops around `wait` rather than as predicate lambdas, since
// the analysis checks a lambda's body without the lock its caller holds.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "absl/base/thread_annotations.h"

namespace quorvel {

class ABSL_LOCKABLE Mutex {
 public:
  void lock() ABSL_EXCLUSIVE_LOCK_FUNCTION() { mutex_.lock(); }
  void unlock() ABSL_UNLOCK_FUNCTION() { mutex_.unlock(); }

 private:
  friend class MutexLock;
  std::mutex mutex_;
};

// Holds a Mutex from construction to destruction (unless let go with `unlock` and not
// taken back), as std::unique_lock does.
class ABSL_SCOPED_LOCKABLE MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ABSL_EXCLUSIVE_LOCK_FUNCTION(mutex) : lock_(mutex.mutex_) {}
  ~MutexLock() ABSL_UNLOCK_FUNCTION() {}
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void unlock() ABSL_UNLOCK_FUNCTION() { lock_.unlock(); }
  void lock() ABSL_EXCLUSIVE_LOCK_FUNCTION() { lock_.lock(); }

  // Lets the mutex go until `cv` is notified (or wakes spuriously), then holds it again.
  void wait(std::condition_variable& cv) { cv.wait(lock_); }
  // The same for at most `timeout`.
  template <class Rep, class Period>
  void wait_for(std::condition_variable& cv, std::chrono::duration<Rep, Period> timeout) {
    cv.wait_for(lock_, timeout);
  }
  // Waits as std::condition_variable::wait_for does, until `done()` or `timeout`; returns
  // `done()`. Only for conditions on unguarded state (atomics): the analysis would reject
  // a `done` that reads guarded state, since it cannot see the lock held there.
  template <class Rep, class Period, class Done>
  bool wait_for(std::condition_variable& cv, std::chrono::duration<Rep, Period> timeout,
                Done done) {
    return cv.wait_for(lock_, timeout, done);
  }

 private:
  std::unique_lock<std::mutex> lock_;
};

}  // namespace quorvel
