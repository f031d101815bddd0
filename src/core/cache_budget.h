// The memory cap of a tokenizer's caches of merge results.
//
// Caches only save work: ids never depend on them. Each tokenizer copy (every pool
// slot's fork included) may hold up to `cache_budget_bytes()` in its caches, after
// which they stop growing. The cap is QUORVEL_CACHE_MB mebibytes when that holds a
// non-negative integer (0 turns caching off), else kDefaultCacheBudgetBytes (an empty
// value counts as unset), sized so that a laptop running a fork per core keeps a few GiB
// at most.
#pragma once

#include <cstddef>

namespace quorvel {

inline constexpr std::size_t kDefaultCacheBudgetMebibytes = 256;
inline constexpr std::size_t kDefaultCacheBudgetBytes = kDefaultCacheBudgetMebibytes << 20;

struct ConfiguredCacheBudget {
  std::size_t bytes;
  bool valid;  // false when QUORVEL_CACHE_MB is set but not a non-negative integer
};

// Reads QUORVEL_CACHE_MB now; an invalid value yields the default with valid = false.
ConfiguredCacheBudget configured_cache_budget();

// The cap in force, read from the environment once per process.
std::size_t cache_budget_bytes();

}  // namespace quorvel
