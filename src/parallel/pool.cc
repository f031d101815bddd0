#include "parallel/pool.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace quorvel {
namespace {

int configured_size() {
  if (const char* value = std::getenv("QUORVEL_NUM_THREADS")) {
    int n = 0;
    const char* end = value + std::strlen(value);
    auto [ptr, ec] = std::from_chars(value, end, n);
    if (ec == std::errc() && ptr == end && n > 0) return std::min(n, kMaxPoolSize);
  }
  // Honours the process's CPU affinity mask (taskset, cgroup cpusets).
  cpu_set_t cpus;
  if (sched_getaffinity(0, sizeof(cpus), &cpus) == 0) {
    return std::clamp(CPU_COUNT(&cpus), 1, kMaxPoolSize);
  }
  return std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, kMaxPoolSize);
}

// One parallel loop. Its items are claimed through `next`. `helpers` counts the workers
// inside run(): it only grows under the pool's mutex while the loop is listed, and a
// worker touches the loop no more after taking itself off.
struct Loop {
  Loop(std::size_t count, void (*call)(void*, std::size_t), void* body)
      : count(count), call(call), body(body) {}

  const std::size_t count;
  void (*const call)(void*, std::size_t);
  void* const body;
  std::atomic<std::size_t> next{0};
  std::atomic<int> helpers{0};
  std::once_flag failed;
  std::exception_ptr failure;

  bool has_items() const { return next.load(std::memory_order_relaxed) < count; }

  void run() {
    for (;;) {
      const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= count) return;
      try {
        call(body, i);
      } catch (...) {
        std::call_once(failed, [&] { failure = std::current_exception(); });
        next.store(count, std::memory_order_relaxed);
      }
    }
  }
};

class Pool {
 public:
  int size() const { return size_.load(std::memory_order_relaxed); }

  void run(Loop& loop) {
    {
      std::lock_guard lock(mutex_);
      start_workers();
      loops_.push_back(&loop);
      open_loops_.fetch_add(1, std::memory_order_release);
      if (sleeping_ > 0) work_available_.notify_all();
    }
    loop.run();
    {
      std::lock_guard lock(mutex_);
      loops_.erase(std::find(loops_.begin(), loops_.end(), &loop));
      open_loops_.fetch_sub(1, std::memory_order_relaxed);
    }
    wait_for_helpers(loop);
  }

  // Joins every worker; they are idle, since callers only do this while work is paused.
  void stop_workers() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    work_available_.notify_all();
    for (std::thread& worker : workers_) worker.join();
    workers_.clear();
    stopping_ = false;
  }

  void set_size(int size) { size_.store(size, std::memory_order_relaxed); }

  // In a forked child: the workers were stopped before the fork, but the mutex and
  // condition variables are re-made so that no trace of other threads remains.
  void reset_after_fork() {
    new (&mutex_) std::mutex;
    new (&work_available_) std::condition_variable;
    new (&loop_left_) std::condition_variable;
    sleeping_ = 0;
    waiting_callers_ = 0;
  }

 private:
  void start_workers() {
    while (static_cast<int>(workers_.size()) < size() - 1) {
      workers_.emplace_back([this] { work(); });
    }
  }

  // The helpers are on their last items, usually for microseconds: spin a little before
  // sleeping. A helper that finds a waiting caller wakes it (see work()).
  void wait_for_helpers(const Loop& loop) {
    for (int spin = 0; spin < 2000; ++spin) {
      if (loop.helpers.load() == 0) return;
      std::this_thread::yield();
    }
    std::unique_lock lock(mutex_);
    ++waiting_callers_;
    loop_left_.wait(lock, [&] { return loop.helpers.load() == 0; });
    --waiting_callers_;
  }

  Loop* open_loop() const {
    for (auto it = loops_.rbegin(); it != loops_.rend(); ++it) {
      if ((*it)->has_items()) return *it;
    }
    return nullptr;
  }

  // Waits briefly for a new loop without sleeping: loops often follow each other closely
  // (the training loop starts one per merge), and waking a sleeping thread costs more.
  bool loop_appears_soon() const {
    for (int spin = 0; spin < 4000; ++spin) {
      if (open_loops_.load(std::memory_order_acquire) > 0) return true;
      std::this_thread::yield();
    }
    return false;
  }

  void work() {
    mark_thread_as_working();
    std::unique_lock lock(mutex_);
    bool waited = false;
    while (!stopping_) {
      if (Loop* loop = open_loop()) {
        loop->helpers.fetch_add(1);
        lock.unlock();
        loop->run();
        // The last touch of the loop: its caller may return as soon as it sees zero.
        const bool last = loop->helpers.fetch_sub(1) == 1;
        lock.lock();
        if (last && waiting_callers_ > 0) loop_left_.notify_all();
        waited = false;
      } else if (!waited) {
        lock.unlock();
        loop_appears_soon();
        lock.lock();
        waited = true;
      } else {
        ++sleeping_;
        work_available_.wait(lock);
        --sleeping_;
        waited = false;
      }
    }
  }

  std::atomic<int> size_{configured_size()};
  std::mutex mutex_;
  std::condition_variable work_available_;
  std::condition_variable loop_left_;
  std::vector<Loop*> loops_;
  std::atomic<int> open_loops_{0};
  std::vector<std::thread> workers_;
  int sleeping_ = 0;
  int waiting_callers_ = 0;
  bool stopping_ = false;
};

// Never destroyed: at process exit other threads may still be inside a loop.
Pool& pool() {
  static Pool* instance = new Pool;
  return *instance;
}

void before_fork() {
  pause_work();
  pool().stop_workers();
}
void after_fork_in_parent() { resume_work(); }
void after_fork_in_child() {
  reset_work_after_fork();
  pool().reset_after_fork();
}

// Installed when the library is loaded, so that no fork can come before them.
[[maybe_unused]] const bool fork_handlers_installed =
    pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child) == 0;

}  // namespace

int pool_size() { return pool().size(); }

void set_pool_size(int size) {
  pause_work();
  pool().stop_workers();
  pool().set_size(std::clamp(size, 1, kMaxPoolSize));
  resume_work();
}

namespace detail {

void run_parallel(std::size_t count, void (*call)(void*, std::size_t), void* body) {
  if (count == 0) return;
  WorkScope scope;
  if (count == 1 || pool_size() == 1) {
    for (std::size_t i = 0; i < count; ++i) call(body, i);
    return;
  }
  Loop loop{count, call, body};
  pool().run(loop);
  if (loop.failure) std::rethrow_exception(loop.failure);
}

}  // namespace detail
}  // namespace quorvel
