#include "batch/safe_split.h"

#include <algorithm>
#include <cstring>

namespace quorvel {
namespace {

bool is_ascii_letter(unsigned char c) { return ((c | 0x20) >= 'a') && ((c | 0x20) <= 'z'); }
bool is_ascii_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// True when an occurrence of a guard token spans `pos` (starts before it, ends after it).
bool inside_guard_token(std::string_view doc, std::size_t pos,
                        const std::vector<std::string_view>& guards, std::size_t longest) {
  const std::size_t lo = pos >= longest - 1 ? pos - (longest - 1) : 0;
  const std::size_t hi = std::min(pos + longest - 1, doc.size());
  const std::string_view window = doc.substr(lo, hi - lo);
  for (std::string_view guard : guards) {
    for (std::size_t at = window.find(guard); at != std::string_view::npos;
         at = window.find(guard, at + guard.size())) {
      const std::size_t start = lo + at;
      if (start < pos && pos < start + guard.size()) return true;
    }
  }
  return false;
}

}  // namespace

std::vector<std::pair<std::size_t, std::size_t>> safe_split_ranges(
    std::string_view doc, std::size_t target, const std::vector<std::string_view>& guard_tokens) {
  std::size_t longest = 0;
  for (std::string_view g : guard_tokens) longest = std::max(longest, g.size());
  const auto* bytes = reinterpret_cast<const unsigned char*>(doc.data());
  const std::size_t n = doc.size();

  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  std::size_t start = 0;
  while (start + target + 1 < n) {
    std::size_t cut = 0;
    for (std::size_t pos = start + target; pos + 1 < n; ++pos) {
      // memchr-speed search for the next space; most bytes are not candidates.
      const void* space = std::memchr(bytes + pos, ' ', n - 1 - pos);
      if (space == nullptr) break;
      pos = static_cast<const unsigned char*>(space) - bytes;
      if (pos == 0 || !(is_ascii_letter(bytes[pos - 1]) || is_ascii_digit(bytes[pos - 1])) ||
          !is_ascii_letter(bytes[pos + 1])) {
        continue;
      }
      if (longest > 0 && inside_guard_token(doc, pos, guard_tokens, longest)) continue;
      cut = pos;
      break;
    }
    if (cut == 0) break;
    ranges.emplace_back(start, cut);
    start = cut;
  }
  ranges.emplace_back(start, n);
  return ranges;
}

std::size_t last_safe_cut(std::string_view prefix, std::size_t target,
                          const std::vector<std::string_view>& guard_tokens) {
  std::size_t longest = 0;
  for (std::string_view g : guard_tokens) longest = std::max(longest, g.size());
  const auto ranges = safe_split_ranges(prefix, target, guard_tokens);
  // Every range's end but the last is a cut; a cut nearer the end than the longest guard
  // token was judged without the bytes an occurrence across it would need.
  for (std::size_t i = ranges.size() - 1; i-- > 0;) {
    if (ranges[i].second + longest <= prefix.size()) return ranges[i].second;
  }
  return 0;
}

}  // namespace quorvel
