// WorkerPool: per-tokenizer slots of forks, so parallel tasks each encode on their own
// Tokenizer and every fork's pretoken cache survives from one call to the next. The slots
// themselves (one per pool thread, taken without blocking, poisoned by a failed task, safe
// across fork()) are WorkerSlots (worker_slots.h).
#pragma once

#include <memory>
#include <utility>

#include "batch/worker_slots.h"
#include "bpe/tokenizer.h"

namespace quorvel {

class WorkerPool {
 public:
  // Runs f(Tokenizer&) with exclusive use of one slot's fork of `main` (slot number
  // `preferred` when it is free), creating the fork on the slot's first use. `main` is only
  // read (forked). Exceptions from f propagate.
  template <class F>
  decltype(auto) with_worker(const Tokenizer& main, F&& f,
                             std::size_t preferred = WorkerSlots<Tokenizer>::kAnySlot) {
    return slots_.with_worker([&] { return std::make_unique<Tokenizer>(main.fork()); },
                             std::forward<F>(f), preferred);
  }

  // Number of slots holding a fork (for tests: forks are reused across calls).
  int forks_made() const { return slots_.workers_made(); }

 private:
  WorkerSlots<Tokenizer> slots_;
};

}  // namespace quorvel
