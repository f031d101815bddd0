/*
 * Turns an environment setting into a byte cap, which cache_budget_bytes keeps in a static after
 * its first call.
 */
#include "core/cache_budget.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace quorvel {

ConfiguredCacheBudget configured_cache_budget() {
  const char* value = std::getenv("QUORVEL_CACHE_MB");
  if (value == nullptr || *value == '\0') return {kDefaultCacheBudgetBytes, true};
  std::size_t mebibytes = 0;
  const char* end = value + std::strlen(value);
  auto [ptr, ec] = std::from_chars(value, end, mebibytes);
  // An overflowing number still has all its digits consumed, so "12x" and "-1" stop here while a
  // huge value goes on to the saturated cap.
  if (ptr == value || ptr != end) return {kDefaultCacheBudgetBytes, false};
  constexpr std::size_t kMaxMebibytes = std::numeric_limits<std::size_t>::max() >> 20;
  if (ec == std::errc::result_out_of_range || mebibytes > kMaxMebibytes) {
    return {std::numeric_limits<std::size_t>::max(), true};
  }
  return {mebibytes << 20, true};
}

std::size_t cache_budget_bytes() {
  static const std::size_t bytes = configured_cache_budget().bytes;
  return bytes;
}

}  // namespace quorvel
