// WorkerPool: per-tokenizer slots of forks, so parallel tasks each encode on their own
// Tokenizer and every fork's pretoken cache survives from one call to the next.
//
// There are as many slots as the pool has threads (more are added when the pool grows;
// none are dropped). A task takes the first slot it can lock without waiting, and yields
// and rescans when all are busy, so overlapping calls on one tokenizer (from any number
// of threads) share the slots and never block on one lock. A slot whose task ended
// abnormally is poisoned: its fork is replaced before the slot is used again.
//
// Safe across fork(): the slot list is lock-free and each slot's lock is stamped with the
// fork generation (parallel/fork_generation.h). In a child, a slot that a parent's thread
// held at the fork reads as free; its fork may be half-updated, so it is set aside (never
// touched again) and replaced.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "bpe/tokenizer.h"

namespace quorvel {

class WorkerPool {
 public:
  WorkerPool() = default;
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs f(Tokenizer&) with exclusive use of one slot's fork of `main`, creating the fork
  // on the slot's first use. `main` is only read (forked). Exceptions from f propagate.
  template <class F>
  decltype(auto) with_worker(const Tokenizer& main, F&& f) {
    Slot* slot;
    while ((slot = lock_free_slot()) == nullptr) std::this_thread::yield();
    Unlocker unlock{*slot};
    if (slot->poisoned || !slot->fork) {
      slot->fork = std::make_unique<Tokenizer>(main.fork());
      slot->poisoned = false;
    }
    Poisoner poison_on_throw{*slot};
    decltype(auto) result = f(*slot->fork);
    poison_on_throw.armed = false;
    return result;
  }

  // Number of slots holding a fork (for tests: forks are reused across calls).
  int forks_made() const;

 private:
  struct Slot {
    // The fork generation of the holder in the high half, 1 in the low half while held.
    std::atomic<std::uint64_t> lock{0};
    std::unique_ptr<Tokenizer> fork;
    bool poisoned = false;
    Slot* next = nullptr;  // the list is only ever pushed to at its head
  };
  struct Poisoner {
    Slot& slot;
    bool armed = true;
    ~Poisoner() {
      if (armed) slot.poisoned = true;
    }
  };
  struct Unlocker {
    Slot& slot;
    ~Unlocker();
  };

  // One slot per pool thread at least (slots are never dropped).
  void add_slots_up_to(int count);
  // A slot this call has locked, or null when all are busy.
  Slot* lock_free_slot();
  static bool try_lock(Slot& slot);

  std::atomic<Slot*> head_{nullptr};
  std::atomic<int> slot_count_{0};
};

}  // namespace quorvel
