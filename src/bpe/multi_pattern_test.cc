/*
 * Checks the leftmost-longest search against hand-written results and against a slow search that
 * compares patterns at one start after another. One helper drains a MatchIterator, the other runs
 * the slow search, and both return the same list type, so tests compare whole match lists, order
 * included. A separate test calls find directly with offsets.
 */
#include "bpe/multi_pattern.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace quorvel {
namespace {

// Has the fields of Match, which declares no equality operator, so lists of matches can be
// compared and printed.
struct Found {
  std::size_t start;
  std::size_t end;
  std::uint32_t pattern;
  friend bool operator==(const Found&, const Found&) = default;
};

std::ostream& operator<<(std::ostream& os, const Found& f) {
  return os << "[" << f.start << "," << f.end << ")#" << f.pattern;
}

std::vector<Found> all_matches(const std::vector<std::string_view>& patterns,
                               std::string_view text) {
  const MultiPatternMatcher matcher(patterns);
  // The iterator keeps a reference to the matcher and a view of the text, so both must outlive it.
  MatchIterator it(matcher, text);
  std::vector<Found> out;
  MultiPatternMatcher::Match m;
  while (it.next(m)) out.push_back({m.start, m.end, m.pattern});
  // The failed search moved the position past the end of the text, so this call returns without
  // searching.
  EXPECT_FALSE(it.next(m));  // stays at the end
  return out;
}

// Leftmost start, then longest, then lowest index, then continue after the match.
std::vector<Found> naive_matches(const std::vector<std::string_view>& patterns,
                                 std::string_view text) {
  std::vector<Found> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    bool found = false;
    for (std::size_t start = pos; start < text.size() && !found; ++start) {
      for (std::uint32_t i = 0; i < patterns.size(); ++i) {
        const std::string_view p = patterns[i];
        // substr clamps to the end of the text, so a pattern longer than what is left compares
        // unequal.
        if (p.empty() || text.substr(start, p.size()) != p) continue;
        // out.back() is this start's best so far, read only once found is set. The strict
        // comparison keeps the lower index when two patterns have equal bytes.
        if (!found || p.size() > out.back().end - out.back().start) {
          if (found) out.pop_back();
          out.push_back({start, start + p.size(), i});
          found = true;
        }
      }
    }
    if (!found) break;
    pos = out.back().end;
  }
  return out;
}

TEST(MultiPatternTest, LeftmostLongestExamples) {
  struct Case {
    const char* name;
    std::vector<std::string_view> patterns;
    std::string_view text;
    std::vector<Found> expected;
  };
  // In xabcd, bc ends first, at 4 with start 2; abcd then ends at 5 with start 1 and replaces it.
  // In xabce, abcd never completes, so bc stands.
  const std::vector<Case> cases = {
      {"longest at the leftmost start", {"<|a|>", "<|a|>x"}, "<|a|>xy", {{0, 6, 1}}},
      {"leftmost beats a later overlap", {"ab", "bc"}, "abc", {{0, 2, 0}}},
      {"leftmost ends after a shorter one", {"bc", "abcd"}, "xabcd", {{1, 5, 1}}},
      {"shorter one when the long fails", {"bc", "abcd"}, "xabce", {{2, 4, 0}}},
      {"identical bytes: lowest index", {"ab", "ab"}, "ab", {{0, 2, 0}}},
      {"non-overlapping repeats", {"aa"}, "aaaaa", {{0, 2, 0}, {2, 4, 0}}},
      {"back to back", {"<s>", "</s>"}, "<s></s><s>", {{0, 3, 0}, {3, 7, 1}, {7, 10, 0}}},
      {"at start and end",
       {"<|endoftext|>"},
       "<|endoftext|>a<|endoftext|>",
       {{0, 13, 0}, {14, 27, 0}}},
      {"prefix of a pattern at the end", {"<|endoftext|>"}, "a<|endoftext", {}},
      {"empty pattern never matches", {"", "b"}, "abc", {{1, 2, 1}}},
      {"no patterns", {}, "abc", {}},
      {"empty text", {"a"}, "", {}},
      {"pattern bytes beyond ASCII",
       {"\xe2\x96\x81", "\xff"},
       "a\xe2\x96\x81\xff",
       {{1, 4, 0}, {4, 5, 1}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(all_matches(c.patterns, c.text), c.expected) << c.name;
  }
}

TEST(MultiPatternTest, FindStartsAtOffset) {
  const std::vector<std::string_view> patterns = {"ab"};
  const MultiPatternMatcher matcher(patterns);
  // The ab at 0 starts before the offset, and the result still counts from the start of the text.
  EXPECT_EQ(matcher.find("abab", 1)->start, 2u);
  EXPECT_FALSE(matcher.find("abab", 3).has_value());
  EXPECT_FALSE(matcher.find("abab", 4).has_value());
}

// Random pattern sets over small alphabets (so patterns overlap and share prefixes),
// with 1 to 12 distinct first bytes to run every prefilter, in text that also holds
// bytes no pattern uses.
TEST(MultiPatternTest, RandomAgainstNaive) {
  std::mt19937 rng(2024);
  for (int round = 0; round < 2000; ++round) {
    const int alphabet = 1 + static_cast<int>(rng() % 12);
    auto random_string = [&](std::size_t max_length, int letters) {
      std::string s(1 + rng() % max_length, 'a');
      for (char& ch : s) ch = static_cast<char>('a' + rng() % letters);
      return s;
    };
    std::vector<std::string> owned;
    const int pattern_count = 1 + static_cast<int>(rng() % 8);
    for (int i = 0; i < pattern_count; ++i) owned.push_back(random_string(5, alphabet));
    const std::string text = random_string(60, alphabet + 2);
    // Views are taken only once owned is full, since growing the vector can move the bytes of
    // short strings.
    const std::vector<std::string_view> patterns(owned.begin(), owned.end());
    ASSERT_EQ(all_matches(patterns, text), naive_matches(patterns, text)) << "round " << round;
  }
}

TEST(MultiPatternTest, ManyPatterns) {
  std::vector<std::string> owned;
  for (int i = 0; i < 1000; ++i) owned.push_back("<|reserved_" + std::to_string(i) + "|>");
  owned.push_back("<|reserved_1");  // a prefix of many others
  const std::vector<std::string_view> patterns(owned.begin(), owned.end());
  // Indexes 12 and 999 match whole. No pattern holds 1000 as its number, so there only the 12-byte
  // prefix matches, which has index 1000, and it matches again at the end: four in all.
  const std::string text = "x<|reserved_12|><|reserved_999|>y<|reserved_1000|><|reserved_1";
  EXPECT_EQ(all_matches(patterns, text), naive_matches(patterns, text));
  EXPECT_EQ(all_matches(patterns, text).size(), 4u);
}

}  // namespace
}  // namespace quorvel
