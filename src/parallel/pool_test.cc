#include "parallel/pool.h"

#include "parallel/interruption.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <latch>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace quorvel {
namespace {

// Sets the pool size for one test and restores it afterwards.
class PoolSizeTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override { set_pool_size(GetParam()); }
  void TearDown() override { set_pool_size(saved_); }

 private:
  int saved_ = pool_size();
};

// A loop whose items all wait for each other: it ends only if `threads` threads run it at
// once, so it shows that the pool really has that many.
void run_on_all_threads(int threads) {
  std::latch all_inside(threads);
  parallel_for(static_cast<std::size_t>(threads), [&](std::size_t) { all_inside.arrive_and_wait(); });
}

TEST_P(PoolSizeTest, EveryItemRunsOnceOnAtMostPoolSizeThreads) {
  for (const std::size_t count : {0, 1, 2, 7, 1000}) {
    std::vector<std::atomic<int>> runs(count);
    std::mutex ids_mutex;
    std::set<std::thread::id> ids;
    parallel_for(count, [&](std::size_t i) {
      ++runs[i];
      std::lock_guard lock(ids_mutex);
      ids.insert(std::this_thread::get_id());
    });
    for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(runs[i].load(), 1) << count << " " << i;
    EXPECT_LE(ids.size(), static_cast<std::size_t>(GetParam()));
  }
  run_on_all_threads(GetParam());
}

TEST_P(PoolSizeTest, NestedLoopsAndConcurrentCallersFinish) {
  std::atomic<int> total{0};
  std::vector<std::thread> callers;
  for (int c = 0; c < 3; ++c) {
    callers.emplace_back([&] {
      parallel_for(20, [&](std::size_t) { parallel_for(50, [&](std::size_t) { ++total; }); });
    });
  }
  for (std::thread& caller : callers) caller.join();
  EXPECT_EQ(total.load(), 3 * 20 * 50);
}

// The other items take a moment each (100,000 of them a quarter of a second on four
// threads), so that the thread with item 0 throws long before they could all have run,
// even when the machine has fewer cores than the pool has threads and preempts it.
TEST_P(PoolSizeTest, FirstExceptionIsRethrownAndLaterItemsAreSkipped) {
  std::atomic<int> ran{0};
  EXPECT_THROW(parallel_for(100000,
                            [&](std::size_t i) {
                              ++ran;
                              if (i == 0) throw std::runtime_error("item 0");
                              std::this_thread::sleep_for(std::chrono::microseconds(10));
                            }),
               std::runtime_error);
  EXPECT_LT(ran.load(), 100000);
  // The pool is whole afterwards.
  run_on_all_threads(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Sizes, PoolSizeTest, ::testing::Values(1, 2, 4));

// Runs `child` in a forked process (killed after 30 s, so a hang fails instead of
// blocking the suite) and returns whether it exited with status 0.
template <class F>
bool succeeds_in_child(F child) {
  const pid_t pid = fork();
  if (pid == 0) {
    alarm(30);
    _exit(child() ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int os_threads() {
  const auto tasks = std::filesystem::directory_iterator("/proc/self/task");
  return static_cast<int>(std::distance(begin(tasks), end(tasks)));
}

TEST(PoolForkTest, ChildStartsItsOwnThreadsAndTheParentKeepsItsOwn) {
  set_pool_size(3);
  run_on_all_threads(3);
  const int before = os_threads();
  EXPECT_TRUE(succeeds_in_child([] {
    // Only the forking thread came along; the pool starts its workers on first use.
    if (os_threads() != 1) return false;
    run_on_all_threads(3);
    return pool_size() == 3;
  }));
  EXPECT_EQ(os_threads(), before);
  run_on_all_threads(3);
}

// A fork while another thread's loop is mid-way returns at once and neither process
// waits for the other: the loop's items block until the parent lets them go, after the
// child has run loops of its own. The fork waits until each of the pool's three threads is
// inside an item: a thread still starting up may hold a lock of AddressSanitizer's
// allocator, which does not guard fork, and the child would wait for it forever (one run
// in five did here, the child's threads stuck in the allocator).
TEST(PoolForkTest, ForkNeverWaitsForALoopRunningOnAnotherThread) {
  set_pool_size(3);
  std::atomic<bool> release{false};
  std::atomic<int> started{0}, done{0};
  std::thread busy([&] {
    parallel_for(6, [&](std::size_t) {
      ++started;
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ++done;
    });
  });
  while (started.load() < 3) std::this_thread::yield();
  EXPECT_TRUE(succeeds_in_child([&] {
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer cannot follow threads started in a child forked while other threads
    // ran: it still counts those as alive and trips over their reused ids. The child then
    // runs its loops on its own thread.
    set_pool_size(1);
#else
    run_on_all_threads(3);
#endif
    std::atomic<int> sum{0};
    parallel_for(100, [&](std::size_t i) { sum += static_cast<int>(i); });
    return done.load() == 0 && sum.load() == 4950;
  }));
  release = true;
  busy.join();
  EXPECT_EQ(done.load(), 6);
}

// Shrinking and growing the pool while a loop runs: nothing waits, and every item runs.
TEST(PoolSizeChangeTest, ResizingDuringALoopLosesNoItem) {
  set_pool_size(4);
  std::atomic<int> ran{0};
  std::thread busy([&] {
    parallel_for(2000, [&](std::size_t) {
      std::this_thread::sleep_for(std::chrono::microseconds(50));
      ++ran;
    });
  });
  for (int n : {1, 3, 2, 4}) set_pool_size(n);
  busy.join();
  EXPECT_EQ(ran.load(), 2000);
  run_on_all_threads(4);
}

// A poll that says "stop" after `after` polls, counting them.
struct StopAfter {
  int after;
  std::atomic<int> polls{0};
  static bool poll(void* self) {
    auto& stop = *static_cast<StopAfter*>(self);
    return ++stop.polls > stop.after;
  }
};

TEST(InterruptionTest, StoppedLoopsSkipTheirItemsOnEveryThread) {
  set_pool_size(3);
  struct Case {
    const char* name;
    bool nested;
  };
  for (const Case& c : {Case{"flat", false}, Case{"nested", true}}) {
    StopAfter stop{1};
    std::atomic<int> ran{0};
    InterruptionCheck check(&StopAfter::poll, &stop);
    EXPECT_THROW(parallel_for(1000,
                              [&](std::size_t) {
                                const auto item = [&](std::size_t) {
                                  std::this_thread::sleep_for(std::chrono::milliseconds(2));
                                  ++ran;
                                };
                                if (c.nested) {
                                  parallel_for(10, item);
                                } else {
                                  item(0);
                                }
                              }),
                 Interrupted)
        << c.name;
    // The first poll lets the loop start; the next one, about 100 ms later, stops it.
    EXPECT_LT(ran.load(), c.nested ? 10000 : 1000) << c.name;
    EXPECT_EQ(stop.polls.load(), 2) << c.name;
    // Once stopped, the call stays stopped without polling again.
    EXPECT_THROW(interruption_point(), Interrupted) << c.name;
    EXPECT_THROW(parallel_for(1, [](std::size_t) {}), Interrupted) << c.name;
    EXPECT_EQ(stop.polls.load(), 2) << c.name;
  }
  // Without a check, loops and interruption points run as usual.
  interruption_point();
  run_on_all_threads(3);
}

TEST(InterruptionTest, OnlyTheInstallingThreadPollsAndAnEndedCheckIsGone) {
  set_pool_size(4);
  StopAfter never{1 << 30};
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<bool> polled_elsewhere{false};
  struct Context {
    StopAfter& stop;
    std::thread::id caller;
    std::atomic<bool>& polled_elsewhere;
  } context{never, caller, polled_elsewhere};
  {
    InterruptionCheck check(
        [](void* raw) {
          auto& c = *static_cast<Context*>(raw);
          if (std::this_thread::get_id() != c.caller) c.polled_elsewhere = true;
          return StopAfter::poll(&c.stop);
        },
        &context);
    parallel_for(40, [](std::size_t) {
      interruption_point();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
  }
  EXPECT_FALSE(polled_elsewhere.load());
  EXPECT_GE(never.polls.load(), 1);
  EXPECT_EQ(current_interruption(), nullptr);
}

// A thread that polls while the interpreter shuts down is ended there by pthread_exit,
// which unwinds its stack by force. Its loop lives on that stack: the loop must stop, and
// the thread may only go once no helper runs its items any more; the pool goes on.
TEST(InterruptionTest, ACallerEndedByForceInAPollWithdrawsItsLoop) {
  set_pool_size(3);
  struct Shared {
    std::atomic<int> polls{0};
    std::atomic<int> ran{0};
    std::atomic<int> running{0};
  } shared;
  pthread_t caller;
  ASSERT_EQ(pthread_create(
                &caller, nullptr,
                [](void* raw) -> void* {
                  auto& s = *static_cast<Shared*>(raw);
                  InterruptionCheck check(
                      [](void* raw) {
                        // The first poll lets the loop start; the next one ends the thread.
                        if (++static_cast<Shared*>(raw)->polls > 1) pthread_exit(nullptr);
                        return false;
                      },
                      &s);
                  parallel_for(1000, [&](std::size_t) {
                    ++s.running;
                    interruption_point();
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                    ++s.ran;
                    --s.running;
                  });
                  ADD_FAILURE() << "the loop returned";
                  return nullptr;
                },
                &shared),
            0);
  ASSERT_EQ(pthread_join(caller, nullptr), 0);
  EXPECT_EQ(shared.polls.load(), 2);
  EXPECT_LT(shared.ran.load(), 1000);
  // Items that were running on the caller itself were unwound and never ended.
  EXPECT_LE(shared.running.load(), 1);
  const int running_at_end = shared.running.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(shared.running.load(), running_at_end) << "helpers ran on after the caller ended";
  run_on_all_threads(3);
  std::atomic<int> later{0};
  parallel_for(100, [&](std::size_t) { ++later; });
  EXPECT_EQ(later.load(), 100);
}

}  // namespace
}  // namespace quorvel
