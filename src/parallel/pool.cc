#include "parallel/pool.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

#include <oneapi/tbb/info.h>

namespace quorvel {
namespace {

int configured_size() {
  if (const char* value = std::getenv("QUORVEL_NUM_THREADS")) {
    int n = 0;
    const char* end = value + std::strlen(value);
    auto [ptr, ec] = std::from_chars(value, end, n);
    if (ec == std::errc() && ptr == end && n > 0) return n;
  }
  // Honours the process's CPU affinity mask (taskset, cgroup cpusets).
  return tbb::info::default_concurrency();
}

}  // namespace

int pool_size() {
  static const int size = configured_size();
  return size;
}

tbb::task_arena& pool_arena() {
  static tbb::task_arena arena(pool_size());
  return arena;
}

}  // namespace quorvel
