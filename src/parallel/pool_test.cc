#include "parallel/pool.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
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

TEST_P(PoolSizeTest, FirstExceptionIsRethrownAndLaterItemsAreSkipped) {
  std::atomic<int> ran{0};
  EXPECT_THROW(parallel_for(100000,
                            [&](std::size_t i) {
                              ++ran;
                              if (i == 0) throw std::runtime_error("item 0");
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

TEST(PoolForkTest, ParentAndChildKeepAllTheirThreads) {
  set_pool_size(2);
  run_on_all_threads(2);  // a first thread, and with it any helper thread of the runtime
  set_pool_size(3);       // stops the workers
  const int without_workers = os_threads();
  run_on_all_threads(3);
  EXPECT_EQ(os_threads(), without_workers + 2);
  EXPECT_TRUE(succeeds_in_child([] {
    run_on_all_threads(3);
    return true;
  }));
  // None of the pool's threads is left across the fork (Python 3.12 warns about a fork
  // with other threads running); they come back with the next loop.
  EXPECT_EQ(os_threads(), without_workers);
  run_on_all_threads(3);
}

TEST(PoolForkTest, ForkWaitsForALoopRunningOnAnotherThread) {
  set_pool_size(3);
  std::atomic<bool> started{false};
  std::atomic<int> done{0};
  std::thread busy([&] {
    parallel_for(300, [&](std::size_t) {
      started = true;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      ++done;
    });
  });
  while (!started) std::this_thread::yield();
  // The child sees the loop either not begun or finished, never half done.
  EXPECT_TRUE(succeeds_in_child([&] {
    run_on_all_threads(3);
    return done.load() == 300;
  }));
  busy.join();
  EXPECT_EQ(done.load(), 300);
}

}  // namespace
}  // namespace quorvel
