/*
 * Keeps a linked list of slots that threads claim without blocking: lock_free_slot grows the list
 * to the pool size, then walks it and takes the first slot try_lock wins. Slots are pushed at the
 * head and freed only by the destructor, so a walk needs no list lock.
 */
#include "batch/worker_pool.h"

#include <utility>

#include "parallel/fork_generation.h"
#include "parallel/pool.h"

namespace quorvel {

WorkerPool::~WorkerPool() {
  for (Slot* slot = head_.load(); slot != nullptr;) delete std::exchange(slot, slot->next);
}

WorkerPool::Unlocker::~Unlocker() {
  slot.lock.store(std::uint64_t{fork_generation()} << 32, std::memory_order_release);
}

void WorkerPool::add_slots_up_to(int count) {
  int have = slot_count_.load(std::memory_order_acquire);
  while (have < count) {
    // Counting the slot before allocating it keeps racing threads from overshooting `count`; a
    // failed exchange reloads `have`.
    if (!slot_count_.compare_exchange_weak(have, have + 1, std::memory_order_acq_rel)) continue;
    auto* slot = new Slot;
    slot->next = head_.load(std::memory_order_relaxed);
    while (!head_.compare_exchange_weak(slot->next, slot, std::memory_order_release)) {
    }
    ++have;
  }
}

bool WorkerPool::try_lock(Slot& slot) {
  const std::uint64_t self = fork_generation();
  std::uint64_t word = slot.lock.load(std::memory_order_relaxed);
  const bool held = (word & 1) != 0;
  // A word of (3 << 32) | 1 is refused at generation 3, but at generation 4 its holder does not
  // exist in this process, so the slot is taken over.
  if (held && (word >> 32) == self) return false;
  if (!slot.lock.compare_exchange_strong(word, (self << 32) | 1, std::memory_order_acquire)) {
    return false;
  }
  // Held by a thread of an ancestor process: its fork may have been mid-update. It is
  // released without being destroyed, since even its destructor could trip over that.
  if (held) {
    static_cast<void>(slot.fork.release());
    slot.poisoned = true;
  }
  return true;
}

WorkerPool::Slot* WorkerPool::lock_free_slot() {
  add_slots_up_to(pool_size());
  for (Slot* slot = head_.load(std::memory_order_acquire); slot != nullptr; slot = slot->next) {
    if (try_lock(*slot)) return slot;
  }
  // Null when each slot was held or lost to a race at the moment it was tried.
  return nullptr;
}

int WorkerPool::forks_made() const {
  int made = 0;
  for (Slot* slot = head_.load(std::memory_order_acquire); slot != nullptr; slot = slot->next) {
    made += slot->fork != nullptr;
  }
  return made;
}

}  // namespace quorvel
