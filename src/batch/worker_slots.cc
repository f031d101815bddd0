/*
 * Packs the holder's fork generation and a held bit into one atomic word, so a single
 * compare-exchange takes a slot.
 */
#include "batch/worker_slots.h"

#include "parallel/fork_generation.h"
#include "parallel/pool.h"

namespace quorvel {

SlotLock::Taken SlotLock::try_lock() {
  const std::uint64_t self = fork_generation();
  std::uint64_t word = word_.load(std::memory_order_relaxed);
  const bool held = (word & 1) != 0;
  if (held && (word >> 32) == self) return Taken::kNo;
  // A spurious failure here would report a free slot as busy, and the caller could sleep with no
  // release coming.
  if (!word_.compare_exchange_strong(word, (self << 32) | 1, std::memory_order_acquire)) {
    return Taken::kNo;
  }
  return held ? Taken::kFromAncestor : Taken::kYes;
}

void SlotLock::unlock() {
  word_.store(std::uint64_t{fork_generation()} << 32, std::memory_order_release);
}

void SlotRelease::announce() {
  count_.fetch_add(1, std::memory_order_release);
  count_.notify_one();
}

int slots_wanted() { return pool_size(); }

}  // namespace quorvel
