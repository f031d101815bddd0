// WorkerSlots: a set of slots, each holding one worker (a tokenizer fork, an encoder) that
// parallel tasks use one at a time, so that every worker's caches survive from one task,
// and one call, to the next.
//
// There are as many slots as the pool has threads (more are added when the pool grows;
// none are dropped), numbered from 0 in the order they were made. A task takes the slot it
// prefers when that one is free, else the first slot it can lock without waiting; when all
// are busy (overlapping calls from several threads) it sleeps until one is released, never
// on one slot's lock. A slot whose task ended abnormally is poisoned: its worker is replaced
// before the slot is used again.
//
// Safe across fork(): the slot list is lock-free and each slot's lock is stamped with the
// fork generation (parallel/fork_generation.h). In a child, a slot that a parent's thread
// held at the fork reads as free; its worker may be half-updated, so it is set aside (never
// touched again) and replaced.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <utility>

namespace quorvel {

// A slot's lock, stamped with the holder's fork generation.
class SlotLock {
 public:
  enum class Taken {
    kNo,            // held by a thread of this process
    kYes,           // free and now held
    kFromAncestor,  // held by a thread the parent process had at a fork, now ours
  };
  Taken try_lock();
  void unlock();

 private:
  // The fork generation of the holder in the high half, 1 in the low half while held.
  std::atomic<std::uint64_t> word_{0};
};

// Sleeping until some slot is released.
class SlotRelease {
 public:
  // The number of releases so far: read before a scan that may find no free slot.
  std::uint32_t count() const { return count_.load(std::memory_order_acquire); }
  // Returns once the count differs from `seen`.
  void wait(std::uint32_t seen) const { count_.wait(seen, std::memory_order_acquire); }
  void announce();

 private:
  std::atomic<std::uint32_t> count_{0};
};

// The pool size, for the slot count (kept out of this header's includes).
int slots_wanted();

template <class Worker>
class WorkerSlots {
 public:
  WorkerSlots() = default;
  ~WorkerSlots() {
    for (Slot* slot = head_.load(); slot != nullptr;) delete std::exchange(slot, slot->next);
  }
  WorkerSlots(const WorkerSlots&) = delete;
  WorkerSlots& operator=(const WorkerSlots&) = delete;

  static constexpr std::size_t kAnySlot = static_cast<std::size_t>(-1);

  // Runs f(Worker&) with exclusive use of one slot's worker, slot number `preferred` when it
  // is free; make() returns a new one (a std::unique_ptr<Worker>) for a slot's first use or
  // after poisoning. Exceptions from f propagate.
  template <class Make, class F>
  decltype(auto) with_worker(Make&& make, F&& f, std::size_t preferred = kAnySlot) {
    Slot* slot = lock_slot_numbered(preferred);
    while (slot == nullptr) {
      const std::uint32_t seen = released_.count();
      if ((slot = lock_free_slot()) != nullptr) break;
      released_.wait(seen);
    }
    Unlocker unlock{*slot, released_};
    if (slot->poisoned || !slot->worker) {
      slot->worker = make();
      slot->poisoned = false;
    }
    Poisoner poison_on_throw{*slot};
    return f(*slot->worker);
  }

  // Number of slots holding a worker (for tests: workers are reused across calls).
  int workers_made() const {
    int made = 0;
    for (Slot* slot = head_.load(std::memory_order_acquire); slot != nullptr; slot = slot->next) {
      made += slot->worker != nullptr;
    }
    return made;
  }

 private:
  struct Slot {
    explicit Slot(std::size_t number) : number(number) {}
    const std::size_t number;
    SlotLock lock;
    std::unique_ptr<Worker> worker;
    bool poisoned = false;
    Slot* next = nullptr;  // the list is only ever pushed to at its head
  };
  // Poisons the slot when its task ends by an exception.
  struct Poisoner {
    Slot& slot;
    const int exceptions_before = std::uncaught_exceptions();
    ~Poisoner() {
      if (std::uncaught_exceptions() > exceptions_before) slot.poisoned = true;
    }
  };
  struct Unlocker {
    Slot& slot;
    SlotRelease& released;
    ~Unlocker() {
      slot.lock.unlock();
      released.announce();
    }
  };

  // One slot per pool thread at least (slots are never dropped).
  void add_slots_up_to(int count) {
    int have = slot_count_.load(std::memory_order_acquire);
    while (have < count) {
      if (!slot_count_.compare_exchange_weak(have, have + 1, std::memory_order_acq_rel)) continue;
      auto* slot = new Slot(static_cast<std::size_t>(have));
      slot->next = head_.load(std::memory_order_relaxed);
      while (!head_.compare_exchange_weak(slot->next, slot, std::memory_order_release)) {
      }
      ++have;
    }
  }

  // Slot `number`, now locked by this call, or null when it is busy or there is none.
  Slot* lock_slot_numbered(std::size_t number) {
    if (number == kAnySlot) return nullptr;
    add_slots_up_to(slots_wanted());
    for (Slot* slot = head_.load(std::memory_order_acquire); slot != nullptr; slot = slot->next) {
      if (slot->number == number) return try_lock(*slot) ? slot : nullptr;
    }
    return nullptr;
  }

  // A slot this call has locked, or null when all are busy.
  Slot* lock_free_slot() {
    add_slots_up_to(slots_wanted());
    for (Slot* slot = head_.load(std::memory_order_acquire); slot != nullptr; slot = slot->next) {
      if (try_lock(*slot)) return slot;
    }
    return nullptr;
  }

  bool try_lock(Slot& slot) {
    switch (slot.lock.try_lock()) {
      case SlotLock::Taken::kNo:
        return false;
      case SlotLock::Taken::kFromAncestor:
        // Its worker may have been mid-update. It is released without being destroyed,
        // since even its destructor could trip over that.
        static_cast<void>(slot.worker.release());
        slot.poisoned = true;
        return true;
      case SlotLock::Taken::kYes:
        return true;
    }
    return false;
  }

  std::atomic<Slot*> head_{nullptr};
  std::atomic<int> slot_count_{0};
  SlotRelease released_;
};

}  // namespace quorvel
