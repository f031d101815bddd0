#include "parallel/work_scope.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>

namespace quorvel {
namespace {

struct WorkState {
  std::mutex mutex;
  std::condition_variable resumed;
  std::condition_variable idle;
  int open_scopes = 0;
  bool paused = false;
};

// Never destroyed: scopes may still close on other threads while the process exits.
WorkState& state() {
  static WorkState* work = new WorkState;
  return *work;
}

thread_local int scope_depth = 0;

std::atomic<std::uint32_t> generation{0};

}  // namespace

WorkScope::WorkScope() {
  if (scope_depth++ > 0) return;
  WorkState& work = state();
  std::unique_lock lock(work.mutex);
  work.resumed.wait(lock, [&] { return !work.paused; });
  ++work.open_scopes;
}

WorkScope::~WorkScope() {
  if (--scope_depth > 0) return;
  WorkState& work = state();
  std::lock_guard lock(work.mutex);
  if (--work.open_scopes == 0) work.idle.notify_all();
}

void pause_work() {
  WorkState& work = state();
  std::unique_lock lock(work.mutex);
  work.resumed.wait(lock, [&] { return !work.paused; });
  work.paused = true;
  work.idle.wait(lock, [&] { return work.open_scopes == 0; });
}

void resume_work() {
  WorkState& work = state();
  {
    std::lock_guard lock(work.mutex);
    work.paused = false;
  }
  work.resumed.notify_all();
}

void reset_work_after_fork() {
  // The old mutex and condition variables may record threads that the child does not
  // have; fresh objects record none.
  WorkState& work = state();
  new (&work.mutex) std::mutex;
  new (&work.resumed) std::condition_variable;
  new (&work.idle) std::condition_variable;
  work.open_scopes = 0;
  work.paused = false;
  generation.fetch_add(1, std::memory_order_relaxed);
}

std::uint32_t fork_generation() { return generation.load(std::memory_order_relaxed); }

void mark_thread_as_working() { scope_depth = 1; }

}  // namespace quorvel
