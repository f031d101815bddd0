// Per-object borrow states: many shared users, or one exclusive user, never waiting.
//
// Calls that mutate engine state (e.g. `encode`, which grows the pretoken cache) take the
// object exclusively; all others share it. A conflicting call fails at once with
// RuntimeError "Already borrowed" / "Already mutably borrowed" instead of blocking, which
// matters because batch calls hold a shared borrow while the interpreter lock is released.
#pragma once

#include <atomic>
#include <cstdint>

#include "binding/python.h"

namespace quorvel::binding {

class BorrowState {
 public:
  bool try_share() {
    std::int64_t n = count_.load(std::memory_order_relaxed);
    do {
      if (n < 0) return false;
    } while (!count_.compare_exchange_weak(n, n + 1, std::memory_order_acquire));
    return true;
  }
  void unshare() { count_.fetch_sub(1, std::memory_order_release); }

  bool try_take() {
    std::int64_t expected = 0;
    return count_.compare_exchange_strong(expected, kExclusive, std::memory_order_acquire);
  }
  void give_back() { count_.store(0, std::memory_order_release); }

 private:
  static constexpr std::int64_t kExclusive = -1;
  std::atomic<std::int64_t> count_{0};
};

// RAII guards. Test `ok()`; when false, the Python exception is already set.
class SharedBorrow {
 public:
  explicit SharedBorrow(BorrowState& state) : state_(state), ok_(state.try_share()) {
    if (!ok_) PyErr_SetString(PyExc_RuntimeError, "Already mutably borrowed");
  }
  ~SharedBorrow() {
    if (ok_) state_.unshare();
  }
  SharedBorrow(const SharedBorrow&) = delete;
  SharedBorrow& operator=(const SharedBorrow&) = delete;
  bool ok() const { return ok_; }

 private:
  BorrowState& state_;
  bool ok_;
};

class ExclusiveBorrow {
 public:
  explicit ExclusiveBorrow(BorrowState& state) : state_(state), ok_(state.try_take()) {
    if (!ok_) PyErr_SetString(PyExc_RuntimeError, "Already borrowed");
  }
  ~ExclusiveBorrow() {
    if (ok_) state_.give_back();
  }
  ExclusiveBorrow(const ExclusiveBorrow&) = delete;
  ExclusiveBorrow& operator=(const ExclusiveBorrow&) = delete;
  bool ok() const { return ok_; }

 private:
  BorrowState& state_;
  bool ok_;
};

}  // namespace quorvel::binding
