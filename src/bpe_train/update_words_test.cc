#include "bpe_train/update_words.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace quorvel {
namespace {

Words words_of(const std::vector<std::pair<std::string, std::uint64_t>>& entries) {
  Words words;
  for (const auto& [bytes, count] : entries) words.add(bytes, count);
  return words;
}

using Changes = std::map<PairKey, std::int64_t>;

// The changes of one merge keyed by pair; each pair listed once.
Changes update(Words& words, PairTable& pairs, TokenPair merged, TokenId new_id) {
  Changes out;
  for (const PairChange& c : update_words(words, pairs, merged, new_id)) {
    EXPECT_TRUE(out.emplace(pair_key(pairs.pair(c.pair)), c.change).second);
  }
  return out;
}

std::vector<TokenId> symbols(const Words& words, std::uint32_t w) {
  const auto s = words.symbols_of(w);
  return {s.begin(), s.end()};
}

TEST(UpdateWords, RepeatedTokenMergesLeftToRightWithoutOverlap) {
  Words words = words_of({{"aaaa", 1}, {"aaa", 2}});
  PairTable pairs = index_pairs(words);
  const TokenId a = 'a', n = 256;
  const Changes changes = update(words, pairs, {a, a}, n);
  EXPECT_EQ(symbols(words, 0), (std::vector<TokenId>{n, n}));
  EXPECT_EQ(symbols(words, 1), (std::vector<TokenId>{n, a}));
  // aaaa: (a,a) -1, (N,a) +1 -1, (N,N) +1; aaa: (a,a) -2, (N,a) +2.
  EXPECT_EQ(changes.at(pair_key({a, a})), -3);
  EXPECT_EQ(changes.at(pair_key({n, a})), 2);
  EXPECT_EQ(changes.at(pair_key({n, n})), 1);
  EXPECT_EQ(changes.size(), 3u);
  // A pair that gained and lost again in a word still lists it.
  EXPECT_EQ(pairs.words(*pairs.find({n, a})), (std::vector<std::uint32_t>{0, 1}));
  EXPECT_EQ(pairs.words(*pairs.find({n, n})), (std::vector<std::uint32_t>{0}));
}

TEST(UpdateWords, NeighboursAreReadAsTheyAreAtThatMoment) {
  Words words = words_of({{"xabab", 3}});
  PairTable pairs = index_pairs(words);
  const TokenId n = 256;
  const Changes changes = update(words, pairs, {'a', 'b'}, n);
  EXPECT_EQ(symbols(words, 0), (std::vector<TokenId>{'x', n, n}));
  const std::vector<std::pair<TokenPair, std::int64_t>> expected = {
      {{'x', 'a'}, -3}, {{'x', n}, 3}, {{'b', 'a'}, -3}, {{n, 'a'}, 0}, {{n, n}, 3}};
  for (const auto& [pair, change] : expected) EXPECT_EQ(changes.at(pair_key(pair)), change);
  EXPECT_EQ(changes.size(), expected.size());
}

// For a merge of two different tokens the changes are exactly the difference of the pair
// counts before and after (the merged pair itself aside), whichever path ran; and every
// word holding a pair afterwards is listed for it. Enough words to take the parallel path.
TEST(UpdateWords, ChangesEqualRecountedDifferencesOnRandomWords) {
  std::mt19937 random(11);
  std::vector<std::pair<std::string, std::uint64_t>> entries;
  for (int i = 0; i < 3000; ++i) {
    std::string word;
    for (int k = 0, len = 1 + static_cast<int>(random() % 9); k < len; ++k) {
      word.push_back("abcab"[random() % 5]);
    }
    entries.emplace_back(word, 1 + random() % 5);
  }
  Words words = words_of(entries);
  PairTable pairs = index_pairs(words);
  TokenId next = 256;
  for (const TokenPair merged : {TokenPair{'a', 'b'}, TokenPair{'c', 256}, TokenPair{256, 'a'},
                                 TokenPair{'b', 'c'}}) {
    const auto before = count_pairs(words);
    const Changes changes = update(words, pairs, merged, next++);
    const auto after = count_pairs(words);
    for (const auto& [key, count] : after) {
      if (key == pair_key(merged)) continue;
      const auto was = before.contains(key) ? before.at(key) : 0;
      const auto change = changes.contains(key) ? changes.at(key) : 0;
      EXPECT_EQ(change, count - was) << "pair " << (key >> 32) << "," << (key & 0xFFFFFFFF);
    }
    for (const auto& [key, change] : changes) {
      if (key == pair_key(merged) || after.contains(key)) continue;
      EXPECT_EQ(change, -before.at(key)) << "pair that vanished";
    }
    for (std::uint32_t w = 0; w < words.size(); ++w) {
      const auto s = words.symbols_of(w);
      for (std::size_t i = 0; i + 1 < s.size(); ++i) {
        const auto& set = pairs.words(*pairs.find({s[i], s[i + 1]}));
        ASSERT_TRUE(std::binary_search(set.begin(), set.end(), w));
      }
    }
  }
}

}  // namespace
}  // namespace quorvel
