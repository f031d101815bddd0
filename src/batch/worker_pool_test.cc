#include "batch/worker_pool.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "parallel/pool.h"

#include <atomic>
#include <chrono>
#include <latch>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quorvel {
namespace {

Tokenizer byte_tokenizer() {
  std::vector<std::string> ranks;
  for (int b = 0; b < 256; ++b) ranks.emplace_back(1, static_cast<char>(b));
  ranks.emplace_back("ab");
  return std::move(Tokenizer::from_ranks(std::move(ranks))).value();
}

// Many threads at once: each slot's fork is used by one task at a time, forks are made
// once per slot and reused, and every task encodes correctly.
TEST(WorkerPoolTest, SlotsAreExclusiveAndForksReused) {
  const Tokenizer main = byte_tokenizer();
  WorkerPool workers;
  std::atomic<int> inside{0}, most_inside{0}, wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < 200; ++round) {
        workers.with_worker(main, [&](Tokenizer& fork) {
          const int now = ++inside;
          int seen = most_inside.load();
          while (now > seen && !most_inside.compare_exchange_weak(seen, now)) {
          }
          std::vector<TokenId> ids;
          fork.encode_with_added_tokens("abab c", ids);
          if (ids != std::vector<TokenId>{256, 256, ' ', 'c'}) ++wrong;
          --inside;
          return 0;
        });
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_LE(most_inside.load(), workers.forks_made());
  EXPECT_GE(workers.forks_made(), 1);
}

TEST(WorkerPoolTest, FailedTaskPoisonsItsSlotOnce) {
  const Tokenizer main = byte_tokenizer();
  WorkerPool workers;
  EXPECT_THROW(workers.with_worker(main, [](Tokenizer&) -> int { throw std::runtime_error("x"); }),
               std::runtime_error);
  // The slot is usable again, with a fresh fork that encodes correctly.
  const std::size_t cached = workers.with_worker(main, [](Tokenizer& fork) {
    std::vector<TokenId> ids;
    fork.encode_with_added_tokens("ab", ids);
    return fork.cached_pretoken_count();
  });
  EXPECT_EQ(cached, 1u);
}

// A task gets the slot it asks for while that one is free (the same fork each time, and a
// different one for another number), and any other slot while it is busy.
TEST(WorkerPoolTest, PreferredSlotIsTakenWhileFree) {
  const int saved = pool_size();
  set_pool_size(2);
  const Tokenizer main = byte_tokenizer();
  WorkerPool workers;
  const auto fork_in = [&](std::size_t slot) {
    return workers.with_worker(main, [](Tokenizer& fork) { return &fork; }, slot);
  };
  const Tokenizer* first = fork_in(1);
  EXPECT_EQ(fork_in(1), first);
  EXPECT_NE(fork_in(0), first);
  const Tokenizer* nested = workers.with_worker(main, [&](Tokenizer& outer) {
    EXPECT_EQ(&outer, first);
    return fork_in(1);  // slot 1 is held: another slot, not a wait for it
  }, 1);
  EXPECT_NE(nested, first);
  set_pool_size(saved);
}

// A pool made larger after the first call gets a slot per thread: three tasks that wait
// for each other inside their slots can only finish if there are three slots.
TEST(WorkerPoolTest, SlotsAreAddedWhenThePoolGrows) {
  const int saved = pool_size();
  const Tokenizer main = byte_tokenizer();
  WorkerPool workers;
  set_pool_size(1);
  workers.with_worker(main, [](Tokenizer&) { return 0; });
  EXPECT_EQ(workers.forks_made(), 1);
  set_pool_size(3);
  std::latch all_inside(3);
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&] {
      workers.with_worker(main, [&](Tokenizer&) {
        all_inside.arrive_and_wait();
        return 0;
      });
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(workers.forks_made(), 3);
  set_pool_size(saved);
}

// Every slot is held by another thread when the process forks: in the child those
// threads do not exist, so every slot is free there, and its fork (which could have been
// mid-update) is replaced by a fresh one.
TEST(WorkerPoolTest, SlotsHeldByOtherThreadsAreFreeInAForkedChild) {
  const int saved = pool_size();
  set_pool_size(2);
  const Tokenizer main = byte_tokenizer();
  WorkerPool workers;
  std::latch all_inside(3);
  std::atomic<bool> release{false};
  std::vector<std::thread> holders;
  for (int t = 0; t < 2; ++t) {
    holders.emplace_back([&] {
      workers.with_worker(main, [&](Tokenizer& fork) {
        std::vector<TokenId> ids;
        fork.encode_with_added_tokens("ab", ids);  // the fork caches a pretoken
        all_inside.count_down();
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return 0;
      });
    });
  }
  all_inside.arrive_and_wait();
  const pid_t pid = fork();
  if (pid == 0) {
    alarm(30);
    const auto fresh_and_right = [](Tokenizer& fork) {
      const bool fresh = fork.cached_pretoken_count() == 0;
      std::vector<TokenId> ids;
      fork.encode_with_added_tokens("abab c", ids);
      return fresh && ids == std::vector<TokenId>{256, 256, ' ', 'c'};
    };
    // Both slots at once: the second is taken while the first is held.
    const bool ok = workers.with_worker(main, [&](Tokenizer& fork) {
      return fresh_and_right(fork) && workers.with_worker(main, fresh_and_right);
    });
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  release = true;
  for (std::thread& t : holders) t.join();
  set_pool_size(saved);
}

}  // namespace
}  // namespace quorvel
