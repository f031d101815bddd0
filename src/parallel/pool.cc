#include "parallel/pool.h"

#include <cxxabi.h>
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
#include <thread>
#include <vector>

#include "parallel/interruption.h"
#include "parallel/mutex.h"
#include "parallel/spin.h"

namespace quorvel {
namespace {

}  // namespace

int usable_cpus() {
  // Honours the process's CPU affinity mask (taskset, cgroup cpusets).
  cpu_set_t cpus;
  if (sched_getaffinity(0, sizeof(cpus), &cpus) == 0) {
    return std::clamp(CPU_COUNT(&cpus), 1, kMaxPoolSize);
  }
  return std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, kMaxPoolSize);
}

namespace {

// One parallel loop. Its items are claimed through `next`. `helpers` counts the workers
// inside run(): it only grows under the pool's mutex while the loop is listed, and a
// worker touches the loop no more after taking itself off.
struct Loop {
  Loop(std::size_t count, void (*call)(void*, std::size_t), void* body,
       Interruption* interruption)
      : count(count), call(call), body(body), interruption(interruption) {}

  const std::size_t count;
  void (*const call)(void*, std::size_t);
  void* const body;
  Interruption* const interruption;  // of the caller's call, or null
  std::atomic<std::size_t> next{0};
  std::atomic<int> helpers{0};
  std::once_flag failed;
  std::exception_ptr failure;

  bool has_items() const { return next.load(std::memory_order_relaxed) < count; }

  bool interrupted() const { return interruption != nullptr && interruption->stopped(); }

  void run() {
    WorkingFor working_for(interruption);
    for (;;) {
      if (interrupted()) {
        next.store(count, std::memory_order_relaxed);
        return;
      }
      const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= count) return;
      try {
        call(body, i);
      } catch (const abi::__forced_unwind&) {
        throw;  // the caller's thread is being ended: Pool::run's Withdraw takes over
      } catch (...) {
        std::call_once(failed, [&] { failure = std::current_exception(); });
        next.store(count, std::memory_order_relaxed);
      }
    }
  }
};

// Workers are detached and never joined: nothing ever waits for a worker to end, so a
// fork or a change of size never waits for running work. A worker ends by itself when
// there are more workers than the size asks for.
class Pool {
 public:
  int size() const { return size_.load(std::memory_order_relaxed); }

  void set_size(int size) {
    MutexLock lock(mutex_);
    size_.store(size, std::memory_order_relaxed);
    // Surplus workers wake up to end.
    work_available_.notify_all();
  }

  void run(Loop& loop) {
    {
      MutexLock lock(mutex_);
      start_workers();
      loops_.push_back(&loop);
      open_loops_.fetch_add(1, std::memory_order_release);
      if (sleeping_ > 0) work_available_.notify_all();
    }
    // The caller's thread may be ended by force in the middle of this (a thread that
    // polls for signals while the interpreter shuts down is unwound by pthread_exit). The
    // loop lives on that thread's stack and helpers may be running its items, so on that
    // way out the loop is stopped and unlisted, and its helpers are waited for without
    // polling again (a poll would try to end the thread a second time).
    struct Withdraw {
      Pool& pool;
      Loop& loop;
      bool done = false;
      ~Withdraw() {
        if (done) return;
        if (loop.interruption != nullptr) loop.interruption->stop();
        loop.next.store(loop.count, std::memory_order_relaxed);
        pool.unlist(loop);
        pool.wait_for_helpers(loop, /*poll=*/false);
      }
    } withdraw{*this, loop};
    loop.run();
    unlist(loop);
    wait_for_helpers(loop, /*poll=*/true);
    withdraw.done = true;
  }

 private:
  void start_workers() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_) {
    for (; workers_ < size() - 1; ++workers_) std::thread([this] { work(); }).detach();
  }

  // The helpers are on their last items, often for microseconds only: spin briefly
  // before sleeping. A helper that finds a waiting caller wakes it (see work()). While
  // asleep the caller still polls its call's interruption, so that a stop reaches the
  // helpers' nested loops. The caller is counted as waiting only while it sleeps, so
  // that the count stays right when a poll ends its thread.
  void wait_for_helpers(const Loop& loop, bool poll) {
    if (spin_until([&] { return loop.helpers.load() == 0; })) return;
    MutexLock lock(mutex_);
    for (;;) {
      ++waiting_callers_;
      const bool left =
          lock.wait_for(loop_left_, kPollInterval, [&] { return loop.helpers.load() == 0; });
      --waiting_callers_;
      if (left) return;
      if (!poll || loop.interruption == nullptr) continue;
      lock.unlock();
      loop.interruption->poll_now();
      lock.lock();
    }
  }

  // Takes the loop off the list, if it is still on it.
  void unlist(Loop& loop) {
    MutexLock lock(mutex_);
    const auto listed = std::find(loops_.begin(), loops_.end(), &loop);
    if (listed == loops_.end()) return;
    loops_.erase(listed);
    open_loops_.fetch_sub(1, std::memory_order_relaxed);
  }

  Loop* open_loop() const ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_) {
    for (auto it = loops_.rbegin(); it != loops_.rend(); ++it) {
      if ((*it)->has_items()) return *it;
    }
    return nullptr;
  }

  // Loops often follow each other closely (the training loop starts one per merge), and
  // waking a sleeping thread costs more than spinning for a moment.
  bool loop_appears_soon() const {
    return spin_until([&] { return open_loops_.load(std::memory_order_acquire) > 0; });
  }

  void work() {
    MutexLock lock(mutex_);
    bool waited = false;
    while (workers_ <= size() - 1) {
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
        lock.wait(work_available_);
        --sleeping_;
        waited = false;
      }
    }
    --workers_;
  }

  std::atomic<int> size_{configured_pool_size().size};
  Mutex mutex_;
  std::condition_variable work_available_;
  std::condition_variable loop_left_;
  std::vector<Loop*> loops_ ABSL_GUARDED_BY(mutex_);
  std::atomic<int> open_loops_{0};
  int workers_ ABSL_GUARDED_BY(mutex_) = 0;
  int sleeping_ ABSL_GUARDED_BY(mutex_) = 0;
  int waiting_callers_ ABSL_GUARDED_BY(mutex_) = 0;
};

// Never destroyed: at process exit other threads may still be inside a loop.
std::atomic<Pool*> instance{nullptr};

Pool& pool() {
  Pool* current = instance.load(std::memory_order_acquire);
  if (current != nullptr) return *current;
  static Pool* first = [] {
    auto* made = new Pool;
    instance.store(made, std::memory_order_release);
    return made;
  }();
  return *first;
}

// In a forked child only the forking thread exists. The parent's pool may be in any
// state (its mutex held, loops of other threads listed), so the child leaves it alone
// and starts from a fresh pool of the same size, whose workers start on first use. The
// parent's side needs nothing: its workers and loops simply carry on.
void after_fork_in_child() {
  Pool* inherited = instance.load(std::memory_order_relaxed);
  if (inherited == nullptr) return;
  auto* fresh = new Pool;
  fresh->set_size(inherited->size());
  instance.store(fresh, std::memory_order_release);
}

// Installed when the library is loaded, so that no fork can come before it.
[[maybe_unused]] const bool fork_handler_installed =
    pthread_atfork(nullptr, nullptr, after_fork_in_child) == 0;

}  // namespace

ConfiguredPoolSize configured_pool_size() {
  const int cpus = usable_cpus();
  const char* value = std::getenv("QUORVEL_NUM_THREADS");
  if (value == nullptr || *value == '\0') return {cpus, ConfiguredPoolSize::kDefault};
  int n = 0;
  const char* end = value + std::strlen(value);
  auto [ptr, ec] = std::from_chars(value, end, n);
  const bool positive = (ec == std::errc() && ptr == end && n > 0) ||
                        (ec == std::errc::result_out_of_range && ptr == end && *value != '-');
  if (!positive) return {cpus, ConfiguredPoolSize::kInvalid};
  if (ec == std::errc::result_out_of_range || n > cpus) {
    return {cpus, ConfiguredPoolSize::kCapped};
  }
  return {n, ConfiguredPoolSize::kFromEnvironment};
}

int pool_size() { return pool().size(); }

void set_pool_size(int size) { pool().set_size(std::clamp(size, 1, kMaxPoolSize)); }

namespace detail {

void run_parallel(std::size_t count, void (*call)(void*, std::size_t), void* body) {
  Interruption* interruption = current_interruption();
  if (interruption != nullptr && interruption->stopped()) throw Interrupted();
  if (count == 0) return;
  Loop loop{count, call, body, interruption};
  if (count == 1 || pool_size() == 1) {
    loop.run();
  } else {
    pool().run(loop);
  }
  if (loop.failure) std::rethrow_exception(loop.failure);
  if (interruption != nullptr && interruption->stopped()) throw Interrupted();
}

}  // namespace detail
}  // namespace quorvel
