#include "bpe/multi_pattern.h"

#include <cstring>
#include <deque>

namespace quorvel {
namespace {

constexpr std::uint32_t kRoot = 0;
constexpr std::uint32_t kAbsent = 0xFFFFFFFFu;
constexpr std::size_t kNoStart = static_cast<std::size_t>(-1);

constexpr std::uint64_t kLowBits = 0x0101010101010101ULL;
constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

// The lowest set bit marks the first zero byte of `word` exactly; bits above it may be
// false positives from borrows, which only the lowest one is ever read past.
std::uint64_t zero_bytes(std::uint64_t word) { return (word - kLowBits) & ~word & kHighBits; }

}  // namespace

MultiPatternMatcher::MultiPatternMatcher(std::span<const std::string_view> patterns) {
  std::array<bool, 256> used{};
  for (std::string_view pattern : patterns) {
    for (unsigned char byte : pattern) used[byte] = true;
    if (!pattern.empty()) is_first_byte_[static_cast<unsigned char>(pattern[0])] = true;
  }
  // Bytes in no pattern share class 0; every pattern byte has a class of its own.
  std::uint32_t used_count = 0;
  for (bool u : used) used_count += u;
  const std::uint32_t first_class = used_count == 256 ? 0 : 1;
  class_count_ = first_class;
  for (unsigned byte = 0; byte < 256; ++byte) {
    if (used[byte]) byte_class_[byte] = static_cast<std::uint8_t>(class_count_++);
  }

  // The trie.
  auto add_state = [&](std::uint32_t depth) {
    transitions_.resize(transitions_.size() + class_count_, kAbsent);
    depth_.push_back(depth);
    match_length_.push_back(0);
    match_pattern_.push_back(0);
    return static_cast<std::uint32_t>(depth_.size() - 1);
  };
  add_state(0);
  for (std::uint32_t index = 0; index < patterns.size(); ++index) {
    const std::string_view pattern = patterns[index];
    if (pattern.empty()) continue;
    std::uint32_t state = kRoot;
    for (unsigned char byte : pattern) {
      const std::size_t slot = std::size_t{state} * class_count_ + byte_class_[byte];
      if (transitions_[slot] == kAbsent) {
        const std::uint32_t child = add_state(depth_[state] + 1);
        transitions_[slot] = child;
      }
      state = transitions_[slot];
    }
    if (match_length_[state] == 0) {  // identical bytes: the lowest index stays
      match_length_[state] = static_cast<std::uint32_t>(pattern.size());
      match_pattern_[state] = index;
    }
  }

  // Failure links folded into the table, breadth first so a state's fallback is complete
  // before the state itself. A state without a pattern of its own reports the longest
  // pattern that is a suffix of its string, which its fallback already knows.
  std::vector<std::uint32_t> fallback(depth_.size(), kRoot);
  std::deque<std::uint32_t> queue;
  for (std::uint32_t c = 0; c < class_count_; ++c) {
    std::uint32_t& next = transitions_[c];
    if (next == kAbsent) {
      next = kRoot;
    } else {
      queue.push_back(next);
    }
  }
  while (!queue.empty()) {
    const std::uint32_t state = queue.front();
    queue.pop_front();
    const std::uint32_t back = fallback[state];
    if (match_length_[state] == 0) {
      match_length_[state] = match_length_[back];
      match_pattern_[state] = match_pattern_[back];
    }
    for (std::uint32_t c = 0; c < class_count_; ++c) {
      std::uint32_t& next = transitions_[std::size_t{state} * class_count_ + c];
      const std::uint32_t back_next = transitions_[std::size_t{back} * class_count_ + c];
      if (next == kAbsent) {
        next = back_next;
      } else {
        fallback[next] = back_next;
        queue.push_back(next);
      }
    }
  }

  std::uint32_t first_count = 0;
  for (unsigned byte = 0; byte < 256; ++byte) {
    if (!is_first_byte_[byte]) continue;
    if (first_count < first_bytes_.size())
      first_bytes_[first_count] = static_cast<std::uint8_t>(byte);
    ++first_count;
  }
  if (first_count == 0) {
    prefilter_ = Prefilter::kNone;
  } else if (first_count == 1) {
    prefilter_ = Prefilter::kOneByte;
  } else if (first_count <= first_bytes_.size()) {
    prefilter_ = Prefilter::kFewBytes;
    for (std::uint32_t i = first_count; i < first_bytes_.size(); ++i)
      first_bytes_[i] = first_bytes_[0];
  } else {
    prefilter_ = Prefilter::kTable;
  }
}

std::size_t MultiPatternMatcher::next_candidate(std::string_view text, std::size_t pos) const {
  const std::size_t n = text.size();
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
  switch (prefilter_) {
    case Prefilter::kNone:
      return n;
    case Prefilter::kOneByte: {
      const void* hit = std::memchr(p + pos, first_bytes_[0], n - pos);
      return hit == nullptr ? n
                            : static_cast<std::size_t>(static_cast<const unsigned char*>(hit) - p);
    }
    case Prefilter::kFewBytes: {
      const std::uint64_t b0 = first_bytes_[0] * kLowBits;
      const std::uint64_t b1 = first_bytes_[1] * kLowBits;
      const std::uint64_t b2 = first_bytes_[2] * kLowBits;
      for (; pos + 8 <= n; pos += 8) {
        std::uint64_t word;
        std::memcpy(&word, p + pos, 8);
        const std::uint64_t hits =
            zero_bytes(word ^ b0) | zero_bytes(word ^ b1) | zero_bytes(word ^ b2);
        if (hits != 0) return pos + static_cast<std::size_t>(__builtin_ctzll(hits)) / 8;
      }
      for (; pos < n; ++pos) {
        if (is_first_byte_[p[pos]]) return pos;
      }
      return n;
    }
    case Prefilter::kTable:
      for (; pos < n; ++pos) {
        if (is_first_byte_[p[pos]]) return pos;
      }
      return n;
  }
  return n;
}

std::optional<MultiPatternMatcher::Match> MultiPatternMatcher::find(std::string_view text,
                                                                    std::size_t from) const {
  const std::size_t n = text.size();
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t best_start = kNoStart;
  std::uint32_t best_length = 0;
  std::uint32_t best_pattern = 0;

  std::size_t pos = from;
  while (pos < n) {
    pos = next_candidate(text, pos);
    std::uint32_t state = kRoot;
    while (pos < n) {
      state = transitions_[std::size_t{state} * class_count_ + byte_class_[p[pos]]];
      ++pos;
      if (match_length_[state] != 0 && pos - match_length_[state] <= best_start) {
        // Later ends are visited in order, so an equal start here is a longer match.
        best_start = pos - match_length_[state];
        best_length = match_length_[state];
        best_pattern = match_pattern_[state];
      }
      if (best_start != kNoStart) {
        // A match starting at or before best_start would still have to be in progress:
        // the text it has consumed so far is a suffix the current state covers.
        if (pos - depth_[state] > best_start) break;
      } else if (state == kRoot) {
        break;  // nothing in progress: back to the prefilter
      }
    }
    if (best_start != kNoStart) break;
  }
  if (best_start == kNoStart) return std::nullopt;
  return Match{best_start, best_start + best_length, best_pattern};
}

}  // namespace quorvel
