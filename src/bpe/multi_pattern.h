// MultiPatternMatcher: finds any of a set of byte strings in a text, leftmost-longest.
//
// Built once over a list of patterns (pattern i is list entry i), then searched from many
// threads at once. A search reports the occurrence that starts first; among those
// starting there, the longest; among patterns with identical bytes, the lowest index.
// It is an Aho-Corasick automaton compiled to a dense transition table over byte
// classes (bytes that no pattern tells apart share a column), with a prefilter that
// jumps over text that cannot start a pattern. Used for added tokens, which are matched
// in the raw text before anything else.
//
//   MultiPatternMatcher matcher(std::vector<std::string_view>{"<|a|>", "<|a|>x"});
//   MatchIterator matches(matcher, text);
//   MultiPatternMatcher::Match m;
//   while (matches.next(m)) use(m.start, m.end, m.pattern);
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace quorvel {

class MultiPatternMatcher {
 public:
  struct Match {
    std::size_t start;
    std::size_t end;  // one past the last byte
    std::uint32_t pattern;
  };

  // Builds the automaton; allocates a table of (total pattern bytes + 1) states times the
  // number of distinct pattern bytes. Empty patterns never match.
  explicit MultiPatternMatcher(std::span<const std::string_view> patterns);

  // The leftmost-longest occurrence starting at or after `from`, or nullopt. Allocates
  // nothing; reads only `text`.
  std::optional<Match> find(std::string_view text, std::size_t from) const;

 private:
  enum class Prefilter : std::uint8_t { kNone, kOneByte, kFewBytes, kTable };

  // First position at or after `pos` whose byte starts some pattern, or text.size().
  std::size_t next_candidate(std::string_view text, std::size_t pos) const;

  std::uint32_t class_count_ = 1;
  std::array<std::uint8_t, 256> byte_class_{};
  // transitions_[state * class_count_ + class] is the next state; state 0 is the root.
  std::vector<std::uint32_t> transitions_;
  std::vector<std::uint32_t> depth_;          // length of the string a state stands for
  std::vector<std::uint32_t> match_length_;   // longest pattern ending at this state, 0: none
  std::vector<std::uint32_t> match_pattern_;  // the index of that pattern
  Prefilter prefilter_ = Prefilter::kNone;
  std::array<std::uint8_t, 3> first_bytes_{};  // kOneByte / kFewBytes (repeats pad to 3)
  std::array<bool, 256> is_first_byte_{};
};

// Walks the non-overlapping leftmost-longest matches of a text in order.
class MatchIterator {
 public:
  MatchIterator(const MultiPatternMatcher& matcher, std::string_view text)
      : matcher_(matcher), text_(text) {}

  // Stores the next match in `out` and returns true, or returns false at the end.
  bool next(MultiPatternMatcher::Match& out) {
    if (pos_ > text_.size()) return false;
    const std::optional<MultiPatternMatcher::Match> found = matcher_.find(text_, pos_);
    if (!found) {
      pos_ = text_.size() + 1;
      return false;
    }
    out = *found;
    pos_ = found->end;
    return true;
  }

 private:
  const MultiPatternMatcher& matcher_;
  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace quorvel
