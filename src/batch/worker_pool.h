// WorkerPool: per-tokenizer slots of forks, so parallel tasks each encode on their own
// Tokenizer and every fork's pretoken cache survives from one call to the next.
//
// There are as many slots as the pool has threads (more are added when the pool grows;
// none are dropped). A task takes the first slot it can lock without waiting, and yields
// and rescans when all are busy, so overlapping calls on one tokenizer share the slots and
// never block on one lock. A slot whose task ended abnormally is poisoned: its fork is
// replaced before the slot is used again.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "bpe/tokenizer.h"

namespace quorvel {

class WorkerPool {
 public:
  WorkerPool() = default;
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs f(Tokenizer&) with exclusive use of one slot's fork of `main`, creating the fork
  // on the slot's first use. `main` is only read (forked). Exceptions from f propagate.
  template <class F>
  decltype(auto) with_worker(const Tokenizer& main, F&& f) {
    Slot* slot;
    while ((slot = lock_free_slot()) == nullptr) std::this_thread::yield();
    std::unique_lock lock(slot->mutex, std::adopt_lock);
    if (slot->poisoned || !slot->fork) {
      slot->fork.reset();
      slot->fork.emplace(main.fork());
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
    std::mutex mutex;
    std::optional<Tokenizer> fork;
    bool poisoned = false;
  };
  struct Poisoner {
    Slot& slot;
    bool armed = true;
    ~Poisoner() {
      if (armed) slot.poisoned = true;
    }
  };

  // One slot per pool thread at least (slots are never dropped).
  void add_slots_up_to(std::size_t count);
  // A slot whose mutex this call has locked, or null when all are busy.
  Slot* lock_free_slot();

  // Slots live behind pointers so that adding slots never moves one in use.
  mutable std::shared_mutex slots_mutex_;
  std::vector<std::unique_ptr<Slot>> slots_;
};

}  // namespace quorvel
