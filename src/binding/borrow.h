// Per-object borrow states: many shared users, or one exclusive user, never waiting.
//
// Calls that mutate engine state (e.g. `encode`, which grows the pretoken cache) take the
// object exclusively; all others share it. A conflicting call fails at once with
// RuntimeError "Already borrowed" / "Already mutably borrowed" instead of blocking, which
// matters because batch calls hold a shared borrow while the interpreter lock is released.
// A call that can work on a copy when the object is shared (BPETokenizer.encode, on a
// pooled fork) takes an ExclusiveOrSharedBorrow and fails only against an exclusive holder.
#pragma once

#include <atomic>
#include <cstdint>

#include "binding/python.h"
#include "parallel/fork_generation.h"

namespace quorvel::binding {

// The count lives in one atomic word beside the fork generation of the process that set
// it. After a fork, borrows recorded by the parent belong to threads the child does not
// have, so the child reads a state of another generation as free instead of "borrowed"
// forever.
class BorrowState {
 public:
  bool try_share() {
    const std::uint32_t self = fork_generation();
    std::uint64_t word = word_.load(std::memory_order_relaxed);
    for (;;) {
      const std::int32_t count = count_in(word, self);
      if (count < 0) return false;
      if (word_.compare_exchange_weak(word, pack(self, count + 1), std::memory_order_acquire)) {
        return true;
      }
    }
  }
  void unshare() {
    const std::uint32_t self = fork_generation();
    std::uint64_t word = word_.load(std::memory_order_relaxed);
    while (generation_of(word) == self &&
           !word_.compare_exchange_weak(word, pack(self, count_in(word, self) - 1),
                                        std::memory_order_release)) {
    }
  }

  bool try_take() {
    const std::uint32_t self = fork_generation();
    std::uint64_t word = word_.load(std::memory_order_relaxed);
    for (;;) {
      if (count_in(word, self) != 0) return false;
      if (word_.compare_exchange_weak(word, pack(self, kExclusive), std::memory_order_acquire)) {
        return true;
      }
    }
  }
  void give_back() { word_.store(pack(fork_generation(), 0), std::memory_order_release); }

 private:
  static constexpr std::int32_t kExclusive = -1;

  static std::uint64_t pack(std::uint32_t generation, std::int32_t count) {
    return (std::uint64_t{generation} << 32) | static_cast<std::uint32_t>(count);
  }
  static std::uint32_t generation_of(std::uint64_t word) {
    return static_cast<std::uint32_t>(word >> 32);
  }
  // The count as seen by `self`: zero when another generation set it.
  static std::int32_t count_in(std::uint64_t word, std::uint32_t self) {
    return generation_of(word) == self ? static_cast<std::int32_t>(word & 0xFFFFFFFFu) : 0;
  }

  std::atomic<std::uint64_t> word_{0};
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

class ExclusiveOrSharedBorrow {
 public:
  explicit ExclusiveOrSharedBorrow(BorrowState& state)
      : state_(state), exclusive_(state.try_take()), ok_(exclusive_ || state.try_share()) {
    if (!ok_) PyErr_SetString(PyExc_RuntimeError, "Already borrowed");
  }
  ~ExclusiveOrSharedBorrow() {
    if (exclusive_) {
      state_.give_back();
    } else if (ok_) {
      state_.unshare();
    }
  }
  ExclusiveOrSharedBorrow(const ExclusiveOrSharedBorrow&) = delete;
  ExclusiveOrSharedBorrow& operator=(const ExclusiveOrSharedBorrow&) = delete;
  bool ok() const { return ok_; }
  bool exclusive() const { return exclusive_; }

 private:
  BorrowState& state_;
  const bool exclusive_;
  const bool ok_;
};

}  // namespace quorvel::binding
