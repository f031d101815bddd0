#include "bpe/pretoken_cache.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

namespace quorvel {
namespace {

// The key layout spelled out byte by byte: the bytes, zeros, the length in the last byte.
template <std::size_t kWords>
PretokenWords<kWords> reference_key(std::string_view bytes) {
  unsigned char key[8 * kWords] = {};
  for (std::size_t i = 0; i < bytes.size(); ++i) key[i] = static_cast<unsigned char>(bytes[i]);
  key[8 * kWords - 1] = static_cast<unsigned char>(bytes.size());
  PretokenWords<kWords> out;
  std::memcpy(out.w, key, sizeof key);
  return out;
}

// Both ways of making a key (`of`, and `from_words` with whole loads past the pretoken)
// give the layout, for every length of both key sizes.
template <std::size_t kWords>
void check_key_layout() {
  using Key = PretokenWords<kWords>;
  std::mt19937 rng(7);
  for (std::size_t length = Key::kMinLength; length <= Key::kMaxLength; ++length) {
    for (int round = 0; round < 50; ++round) {
      // The pretoken sits inside a larger buffer whose other bytes must not leak in.
      std::string buffer(80, '\xAA');
      for (std::size_t i = 0; i < length; ++i) buffer[8 + i] = static_cast<char>(rng());
      const std::string_view pretoken(buffer.data() + 8, length);
      const Key expected = reference_key<kWords>(pretoken);
      ASSERT_TRUE(Key::of(pretoken) == expected) << "length " << length;
      ASSERT_TRUE(Key::from_words(pretoken) == expected) << "length " << length;
    }
  }
}

TEST(ShortPretokenKeyTest, MatchesLayoutForEveryLength) {
  check_key_layout<2>();
  check_key_layout<4>();
}

TEST(ShortPretokenKeyTest, TrailingZeroBytesMakeDistinctKeys) {
  using namespace std::string_view_literals;
  EXPECT_FALSE(ShortPretokenKey::of("a"sv) == ShortPretokenKey::of("a\0"sv));
  EXPECT_FALSE(ShortPretokenKey::of("abcdefgh"sv) == ShortPretokenKey::of("abcdefgh\0"sv));
  EXPECT_FALSE(ShortPretokenKey::of(""sv) == ShortPretokenKey::of("\0"sv));
}

// `out` followed by the cached ids of `pretoken`; false when it is not cached.
bool append_cached(PretokenCache& cache, std::string_view pretoken, std::vector<TokenId>& out) {
  std::vector<TokenId> ids(pretoken.size() + PretokenCache::kWriteSlack);
  const TokenId* end = cache.write_cached(pretoken, ids.data());
  if (end == nullptr) return false;
  out.insert(out.end(), ids.data(), ids.data() + (end - ids.data()));
  return true;
}

TEST(PretokenCacheTest, ShortAndLongEntries) {
  PretokenCache cache;
  const std::string fifteen(15, 'x');
  const std::string sixteen(16, 'x');
  const std::vector<TokenId> one = {7};
  const std::vector<TokenId> three = {1, 2, 3};
  cache.insert(fifteen, three);
  cache.insert(sixteen, one);
  cache.insert(std::string(15, 'y'), one);

  std::vector<TokenId> out = {99};
  EXPECT_TRUE(append_cached(cache, fifteen, out));
  EXPECT_TRUE(append_cached(cache, sixteen, out));
  EXPECT_EQ(out, (std::vector<TokenId>{99, 1, 2, 3, 7}));
  EXPECT_FALSE(append_cached(cache, std::string(14, 'x'), out));
  EXPECT_FALSE(append_cached(cache, std::string(17, 'x'), out));
  EXPECT_EQ(out.size(), 5u);
  EXPECT_EQ(cache.size(), 3u);
}

// Lookups as encoding makes them, with the text readable past each pretoken, so that every
// first-level table is used: pretokens of every length up to 40 bytes, with one to twelve
// ids, answered first from the maps and then (refilled) from the first level.
TEST(PretokenCacheTest, LookupsInTextAnswerEveryLength) {
  std::mt19937 rng(11);
  std::string text;
  std::vector<std::pair<std::size_t, std::size_t>> spans;  // (start, length)
  std::vector<std::vector<TokenId>> results;
  std::set<std::string> seen;
  for (std::size_t length = 1; length <= 40; ++length) {
    for (int variant = 0; variant < 3; ++variant) {
      std::string pretoken;
      do {  // distinct pretokens, so that each has its own result
        pretoken.clear();
        for (std::size_t i = 0; i < length; ++i) pretoken.push_back(static_cast<char>('a' + rng() % 26));
      } while (!seen.insert(pretoken).second);
      spans.emplace_back(text.size(), length);
      text += pretoken;
      std::vector<TokenId> ids(1 + rng() % std::min<std::size_t>(length, 12));
      for (TokenId& id : ids) id = static_cast<TokenId>(rng() % 100000);
      results.push_back(std::move(ids));
    }
  }
  PretokenCache cache;
  const char* const text_end = text.data() + text.size();
  for (std::size_t i = 0; i < spans.size(); ++i) {
    const std::string_view pretoken(text.data() + spans[i].first, spans[i].second);
    std::vector<TokenId> out(pretoken.size() + PretokenCache::kWriteSlack);
    if (cache.finish_lookup(cache.start_lookup(pretoken, text_end), out.data()) == nullptr)
      cache.insert(pretoken, results[i]);
  }
  for (int pass = 0; pass < 2; ++pass) {
    for (std::size_t i = 0; i < spans.size(); ++i) {
      const std::string_view pretoken(text.data() + spans[i].first, spans[i].second);
      std::vector<TokenId> out(pretoken.size() + PretokenCache::kWriteSlack);
      TokenId* end = cache.finish_lookup(cache.start_lookup(pretoken, text_end), out.data());
      ASSERT_NE(end, nullptr) << pretoken;
      ASSERT_EQ(std::vector<TokenId>(out.data(), end), results[i]) << pretoken;
    }
  }
}

TEST(PretokenCacheTest, StopsInsertingAtTokenLimit) {
  PretokenCache cache(kDefaultCacheBudgetBytes, /*token_limit=*/5);
  cache.insert("ab", std::vector<TokenId>{1, 2, 3});
  cache.insert("cd", std::vector<TokenId>{4, 5, 6});  // would make 6 ids
  cache.insert("ef", std::vector<TokenId>{7, 8});     // exactly reaches 5
  std::vector<TokenId> out;
  EXPECT_TRUE(append_cached(cache, "ab", out));
  EXPECT_FALSE(append_cached(cache, "cd", out));
  EXPECT_TRUE(append_cached(cache, "ef", out));
  EXPECT_EQ(out, (std::vector<TokenId>{1, 2, 3, 7, 8}));
}

// Many distinct pretokens, short and long, of one to four ids, under caps from none at
// all to more than they need: the cache never holds more memory than its cap, stops
// taking entries once full, and whatever it answers is what was inserted (with more
// short keys than first-level slots, so slots are shared and replaced).
TEST(PretokenCacheTest, StaysWithinItsCapAndAnswersWhatWasInserted) {
  std::mt19937 rng(3);
  std::vector<std::pair<std::string, std::vector<TokenId>>> entries;
  for (int i = 0; i < 60000; ++i) {
    std::string pretoken = std::to_string(i) + "-" + std::to_string(rng());
    if (i % 10 == 0) pretoken += std::string(12, 'z');  // a long key
    std::vector<TokenId> ids(1 + rng() % 4);
    for (TokenId& id : ids) id = static_cast<TokenId>(rng() % 200000);
    entries.emplace_back(std::move(pretoken), std::move(ids));
  }
  for (const std::size_t cap : {std::size_t{0}, std::size_t{64} << 10, std::size_t{4} << 20,
                                std::size_t{64} << 20}) {
    PretokenCache cache(cap);
    std::size_t inserted = 0;
    for (const auto& [pretoken, ids] : entries) {
      std::vector<TokenId> out;
      ASSERT_FALSE(append_cached(cache, pretoken, out));
      const std::size_t before = cache.size();
      cache.insert(pretoken, ids);
      inserted += cache.size() - before;
      ASSERT_LE(cache.memory_bytes(), cap) << "cap " << cap;
    }
    EXPECT_EQ(cache.size(), inserted);
    if (cap < (std::size_t{4} << 20)) {
      EXPECT_LT(inserted, entries.size()) << "cap " << cap;
    }
    if (cap == (std::size_t{64} << 20)) {
      EXPECT_EQ(inserted, entries.size());
    }
    std::size_t found = 0;
    for (int pass = 0; pass < 2; ++pass) {  // the second pass reads refilled slots
      for (const auto& [pretoken, ids] : entries) {
        std::vector<TokenId> out = {1};
        if (!append_cached(cache, pretoken, out)) continue;
        found += pass;
        ASSERT_EQ(std::vector<TokenId>(out.begin() + 1, out.end()), ids) << pretoken;
      }
    }
    EXPECT_EQ(found, inserted) << "cap " << cap;
  }
}

// Under a cap too small for the full first level (12 MiB), the tables halve until they
// take at most a quarter of it, so that a modest cap keeps its fast path.
TEST(PretokenCacheTest, FirstLevelShrinksToFitItsCap) {
  for (const std::size_t cap :
       {std::size_t{40} << 20, std::size_t{16} << 20, std::size_t{2} << 20}) {
    PretokenCache cache(cap);
    cache.insert("word", std::vector<TokenId>{7});
    EXPECT_GT(cache.memory_bytes(), cap / 8) << "cap " << cap;
    EXPECT_LE(cache.memory_bytes(), cap / 4 + 4096) << "cap " << cap;
    std::vector<TokenId> out;
    ASSERT_TRUE(append_cached(cache, "word", out));
    EXPECT_EQ(out, std::vector<TokenId>{7});
  }
}

}  // namespace
}  // namespace quorvel
