#include "bpe/merge.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace quorvel {
namespace {

using Ids = std::vector<TokenId>;

// The merge contract written as directly as possible: rescan every pair for each merge.
template <class Find>
Ids naive_merge(Ids s, Find find) {
  for (;;) {
    std::size_t best_at = 0;
    std::uint32_t best_priority = kNoToken;
    TokenId best_merged = kNoToken;
    for (std::size_t i = 0; i + 1 < s.size(); ++i) {
      const auto [priority, merged] = find(s[i], s[i + 1]);
      if (priority < best_priority) {
        best_priority = priority;
        best_merged = merged;
        best_at = i;
      }
    }
    if (best_priority == kNoToken) return s;
    s[best_at] = best_merged;
    s.erase(s.begin() + static_cast<std::ptrdiff_t>(best_at) + 1);
  }
}

Ids naive_pair_merge(const Ids& s, const PairMergeTable& table) {
  return naive_merge(s, [&](TokenId l, TokenId r) -> std::pair<std::uint32_t, TokenId> {
    const auto it = table.find({l, r});
    if (it == table.end()) return {kNoToken, kNoToken};
    return {it->second, it->second};
  });
}

Ids naive_ranked_merge(const Ids& s, const RankedMergeTable& table) {
  return naive_merge(s, [&](TokenId l, TokenId r) -> std::pair<std::uint32_t, TokenId> {
    const auto it = table.find(ranked_merge_key(l, r));
    if (it == table.end()) return {kNoToken, kNoToken};
    return {it->second.rank, it->second.merged};
  });
}

Ids pair_merge(Ids s, const PairMergeTable& table) {
  MergeScratch scratch;
  bpe_merge_symbols_with_scratch(table, s, scratch);
  return s;
}

Ids ranked_merge(Ids s, const RankedMergeTable& table) {
  bpe_merge_symbols_ranked(table, s);
  return s;
}

// The same rules as a ranked table whose rank is the merged id.
RankedMergeTable as_ranked(const PairMergeTable& table) {
  RankedMergeTable ranked;
  for (const auto& [pair, merged] : table)
    ranked[ranked_merge_key(pair.left, pair.right)] = {merged, merged};
  return ranked;
}

Ids repeat(const Ids& pattern, std::size_t n) {
  Ids out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(pattern[i % pattern.size()]);
  return out;
}

constexpr TokenId a = 1, b = 2, c = 3, X = 10, Y = 11;

TEST(MergeTest, ContractExamples) {
  struct Case {
    const char* name;
    PairMergeTable table;
    Ids input;
    Ids expected;
  };
  const std::vector<Case> cases = {
      {"empty sequence", {{{a, a}, X}}, {}, {}},
      {"one symbol", {{{a, a}, X}}, {a}, {a}},
      {"empty table", {}, {a, a, b}, {a, a, b}},
      {"no pair has an entry", {{{b, b}, X}}, {a, b, a}, {a, b, a}},
      {"leftmost of equal pairs wins", {{{a, a}, X}}, {a, a, a}, {X, a}},
      {"merged symbols merge again", {{{a, a}, X}, {{X, X}, Y}}, {a, a, a, a}, {Y}},
      {"pair formed by a merge", {{{a, b}, X}, {{X, c}, Y}}, {a, b, c}, {Y}},
      {"lower priority on the right first", {{{a, b}, Y}, {{b, c}, X}}, {a, b, c}, {a, X}},
      {"equal priority from different pairs", {{{a, b}, X}, {{b, c}, X}}, {b, c, a, b}, {X, X}},
  };
  for (const Case& t : cases) {
    EXPECT_EQ(pair_merge(t.input, t.table), t.expected) << t.name;
    EXPECT_EQ(ranked_merge(t.input, as_ranked(t.table)), t.expected) << t.name;
  }
}

TEST(MergeTest, RankedUsesRankNotMergedId) {
  // The merged ids say (b, c) first; the ranks say (a, b) first.
  RankedMergeTable table;
  table[ranked_merge_key(a, b)] = {Y, 0};
  table[ranked_merge_key(b, c)] = {X, 1};
  EXPECT_EQ(ranked_merge({a, b, c}, table), (Ids{Y, c}));
}

// Sequences either side of the short/long threshold, built from repeated patterns that
// make long chains of merges.
TEST(MergeTest, StrategiesAgreeAroundThreshold) {
  const PairMergeTable table = {{{a, a}, X},   {{X, X}, Y},  {{a, b}, 12},
                                {{12, c}, 13}, {{Y, Y}, 14}, {{13, 13}, 15}};
  for (const Ids& pattern : {Ids{a}, Ids{a, b, c}, Ids{a, a, b, c}, Ids{c, a}}) {
    for (std::size_t n = 30; n <= 35; ++n) {
      const Ids input = repeat(pattern, n);
      EXPECT_EQ(pair_merge(input, table), naive_pair_merge(input, table)) << "n=" << n;
      EXPECT_EQ(ranked_merge(input, as_ranked(table)), naive_pair_merge(input, table)) << "n=" << n;
    }
  }
  // 32 copies of a: 16 X, then 8 Y, then 4 of id 14; the 33rd a stays alone.
  EXPECT_EQ(pair_merge(repeat({a}, 32), table), (Ids{14, 14, 14, 14}));
  EXPECT_EQ(pair_merge(repeat({a}, 33), table), (Ids{14, 14, 14, 14, a}));
}

// Random merge tables over a small alphabet, with repeated merged ids (equal
// priorities from different pairs) and ranks that disagree with the merged ids.
TEST(MergeTest, RandomTablesMatchNaiveMerge) {
  std::mt19937 rng(12345);
  MergeScratch shared_scratch;  // reused across calls like a tokenizer's
  for (int round = 0; round < 300; ++round) {
    const TokenId alphabet = 2 + rng() % 5;
    PairMergeTable pairs;
    RankedMergeTable ranked;
    TokenId next_id = alphabet;
    const int merge_count = static_cast<int>(rng() % 40);
    for (int m = 0; m < merge_count; ++m) {
      const TokenId left = rng() % next_id, right = rng() % next_id;
      const TokenId merged = (rng() % 4 == 0 && next_id > alphabet) ? next_id - 1 : next_id++;
      pairs[{left, right}] = merged;
      ranked[ranked_merge_key(left, right)] = {merged, static_cast<std::uint32_t>(rng() % 30)};
    }
    const std::size_t length = rng() % 90;
    Ids input(length);
    for (TokenId& id : input) id = rng() % alphabet;

    Ids merged = input;
    bpe_merge_symbols_with_scratch(pairs, merged, shared_scratch);
    ASSERT_EQ(merged, naive_pair_merge(input, pairs)) << "round " << round << " length " << length;
    ASSERT_EQ(ranked_merge(input, ranked), naive_ranked_merge(input, ranked))
        << "round " << round << " length " << length;
  }
}

}  // namespace
}  // namespace quorvel
