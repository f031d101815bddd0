#include "batch/worker_pool.h"

#include "parallel/pool.h"

namespace quorvel {

void WorkerPool::create_slots() {
  size_ = pool_size();
  slots_ = std::make_unique<Slot[]>(size_);
}

int WorkerPool::forks_made() const {
  int made = 0;
  for (int i = 0; i < size_; ++i) made += slots_[i].fork.has_value();
  return made;
}

}  // namespace quorvel
