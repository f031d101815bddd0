// The process-wide thread pool that runs all parallel work.
//
// Its size N counts the calling thread: a parallel loop runs on the caller and N - 1
// worker threads. N is QUORVEL_NUM_THREADS when that holds a positive integer no larger
// than the number of CPUs this process may run on, else that number of CPUs (an empty
// value counts as unset); `set_pool_size` changes it for the loops that start afterwards.
//
//   parallel_for(items.size(), [&](std::size_t i) { work(items[i]); });
//
// Items are handed out one at a time, in increasing order, to whichever thread is free,
// so a few large items balance as well as many small ones; a loop over tiny items should
// group them into about N * 16 items first. Loops may nest, and several threads may run
// loops at once: they share the workers. A loop whose call is interrupted stops early
// (interruption.h).
//
// An idle worker, and a caller waiting for its helpers' last items, check for news for a
// few microseconds at most (spin.h) and then sleep: an idle pool costs no CPU.
//
// Nothing ever waits for running work: not a change of size (surplus workers end after
// their item) and not a fork. A forked child starts with a fresh pool of the same size
// and no workers; they start on its first loop. The parent carries on untouched. The one
// wait is for a caller whose thread is ended by force (pthread_exit unwinding it, as at
// interpreter shutdown): its loop lives on that thread's stack, so on the way out it
// stops the loop and waits for the items its helpers are running.
#pragma once

#include <cstddef>
#include <memory>
#include <type_traits>

namespace quorvel {

// The largest N: beyond any machine's useful parallelism, small enough that a typo cannot
// ask for a million threads.
inline constexpr int kMaxPoolSize = 4096;

// The size the pool starts with, and where it came from, so that the binding can warn
// about a malformed QUORVEL_NUM_THREADS and a capped one.
struct ConfiguredPoolSize {
  enum Source { kDefault, kFromEnvironment, kCapped, kInvalid };
  int size;  // the number of CPUs unless kFromEnvironment
  Source source;
};
ConfiguredPoolSize configured_pool_size();

// The number of CPUs this process may run on (its affinity mask): more threads than that
// only compete for them, each with its own working memory, so settings are capped there.
int usable_cpus();

// N, the number of threads of the pool (1 to kMaxPoolSize).
int pool_size();

// Sets N (clamped to 1 .. kMaxPoolSize) for the loops that start afterwards; loops that
// are running keep their items and go on with the workers that remain.
void set_pool_size(int size);

namespace detail {
void run_parallel(std::size_t count, void (*call)(void* body, std::size_t i), void* body);
}

// Runs body(i) for every i in [0, count) on the pool and returns when all have ended.
// When a call of body throws, items not yet begun are skipped, and the first exception
// is rethrown once the running ones have ended. When the caller's call is interrupted,
// the same happens and Interrupted is thrown.
template <class Body>
void parallel_for(std::size_t count, Body&& body) {
  using Stored = std::remove_reference_t<Body>;
  detail::run_parallel(
      count, [](void* stored, std::size_t i) { (*static_cast<Stored*>(stored))(i); },
      const_cast<void*>(static_cast<const void*>(std::addressof(body))));
}

}  // namespace quorvel
