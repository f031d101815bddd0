#include "batch/worker_pool.h"

#include "parallel/pool.h"

namespace quorvel {

void WorkerPool::add_slots_up_to(std::size_t count) {
  {
    std::shared_lock lock(slots_mutex_);
    if (slots_.size() >= count) return;
  }
  std::unique_lock lock(slots_mutex_);
  while (slots_.size() < count) slots_.push_back(std::make_unique<Slot>());
}

WorkerPool::Slot* WorkerPool::lock_free_slot() {
  add_slots_up_to(static_cast<std::size_t>(pool_size()));
  std::shared_lock lock(slots_mutex_);
  for (const std::unique_ptr<Slot>& slot : slots_) {
    if (slot->mutex.try_lock()) return slot.get();
  }
  return nullptr;
}

int WorkerPool::forks_made() const {
  std::shared_lock lock(slots_mutex_);
  int made = 0;
  for (const std::unique_ptr<Slot>& slot : slots_) made += slot->fork.has_value();
  return made;
}

}  // namespace quorvel
