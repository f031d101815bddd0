// The process-wide work-stealing thread pool that runs all parallel work.
//
// Its size N is read once, at first use: QUORVEL_NUM_THREADS when it holds a positive
// integer, else the number of CPUs this process may run on. Parallel algorithms run inside
// the pool's arena, so they use exactly N threads (the calling thread included).
//
//   run_in_pool([&] { tbb::parallel_for(0, n, [&](int i) { work(i); }); });
#pragma once

#include <utility>

#include <oneapi/tbb/task_arena.h>

namespace quorvel {

// N, the number of threads of the pool (at least 1).
int pool_size();

// The pool's arena, created on first use.
tbb::task_arena& pool_arena();

// Runs `f` on the calling thread inside the pool's arena and returns its result.
template <class F>
decltype(auto) run_in_pool(F&& f) {
  return pool_arena().execute(std::forward<F>(f));
}

}  // namespace quorvel
