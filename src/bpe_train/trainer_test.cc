/*
 * Runs train_bpe on small corpora with known merges, then on random ones against a slow reference
 * that recounts all pairs before each merge. Merges are compared as pairs of byte strings in the
 * order made, so both the choice of pair and the sequence must match. The cases cover ties under
 * the three orders, the place of special tokens, and the two ways training ends: a full vocabulary
 * or no pair left.
 */
#include "bpe_train/trainer.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bpe_train/pretoken_counts.h"

namespace quorvel {
namespace {

using Counts = std::vector<std::pair<std::string, std::uint64_t>>;
using MergedBytes = std::vector<std::pair<std::string, std::string>>;

TrainedVocabulary train(const Counts& counts, std::uint32_t vocab_size, TieBreaking order,
                        const std::vector<std::string>& specials = {}) {
  OwnedPretokenCounts map(counts.begin(), counts.end());
  return train_bpe(map, vocab_size, specials, order);
}

// The ids index the vocabulary of the same result, so this must not mix two trainings.
MergedBytes merged_bytes(const TrainedVocabulary& trained) {
  MergedBytes out;
  for (const TokenPair& m : trained.merges) {
    out.emplace_back(trained.vocab[m.left], trained.vocab[m.right]);
  }
  return out;
}

constexpr TieBreaking kAllOrders[] = {TieBreaking::kHuggingface, TieBreaking::kRawTokenIds,
                                      TieBreaking::kAssembledBytes};

TEST(TrainBpe, MergesTheMostFrequentPair) {
  // Size 257 leaves room for exactly one merge after the 256 bytes.
  const TrainedVocabulary t = train({{"ab", 3}, {"bc", 2}}, 257, TieBreaking::kHuggingface);
  EXPECT_EQ(merged_bytes(t), (MergedBytes{{"a", "b"}}));
  ASSERT_EQ(t.vocab.size(), 257u);
  EXPECT_EQ(t.vocab[256], "ab");
  for (int b = 0; b < 256; ++b) EXPECT_EQ(t.vocab[b], std::string(1, static_cast<char>(b)));
}

TEST(TrainBpe, TieBreakingOrders) {
  // In the last case (a, b) occurs 3 + 2 * 2 = 7 times and wins without a tie; size 258 leaves one
  // more merge, which the tie at 3 decides.
  const struct {
    Counts counts;
    std::uint32_t vocab_size;
    MergedBytes huggingface, raw_token_ids, assembled_bytes;
  } cases[] = {
      // Both single-byte pairs printable: every order picks (a, b).
      {{{"ab", 5}, {"cd", 5}}, 257, {{"a", "b"}}, {{"a", "b"}}, {{"a", "b"}}},
      // A space ranks after every printable byte in the GPT-2 alphabet, not by its value.
      {{{" a", 4}, {"ab", 4}}, 257, {{"a", "b"}}, {{" ", "a"}}, {{" ", "a"}}},
      // After ab (id 256), (ab, z) and (c, d) tie at 3: ids put the single bytes first,
      // bytes compare "ab" with "c" and choose (ab, z).
      {{{"abz", 3}, {"cd", 3}, {"abab", 2}}, 258,
       {{"a", "b"}, {"c", "d"}}, {{"a", "b"}, {"c", "d"}}, {{"a", "b"}, {"ab", "z"}}},
  };
  for (const auto& c : cases) {
    auto merges = [&](TieBreaking order) {
      return merged_bytes(train(c.counts, c.vocab_size, order));
    };
    EXPECT_EQ(merges(TieBreaking::kHuggingface), c.huggingface);
    EXPECT_EQ(merges(TieBreaking::kRawTokenIds), c.raw_token_ids);
    EXPECT_EQ(merges(TieBreaking::kAssembledBytes), c.assembled_bytes);
  }
}

TEST(TrainBpe, SpecialTokensFollowTheBytes) {
  const std::vector<std::string> specials = {"<|endoftext|>", "<|pad|>"};
  // 256 bytes and two specials fill ids 0 to 257, so size 259 allows one merge, with id 258.
  const TrainedVocabulary t = train({{"ab", 3}}, 259, TieBreaking::kHuggingface, specials);
  ASSERT_EQ(t.vocab.size(), 259u);
  EXPECT_EQ(t.vocab[256], "<|endoftext|>");
  EXPECT_EQ(t.vocab[257], "<|pad|>");
  EXPECT_EQ(t.vocab[258], "ab");
  EXPECT_EQ(t.merges.size(), 1u);
}

TEST(TrainBpe, NoMergesWhenTheVocabularyIsAlreadyFull) {
  // The bytes and one special token already make 257 entries; a smaller requested size does not
  // cut them down.
  for (std::uint32_t size : {0u, 100u, 256u, 257u}) {
    const TrainedVocabulary t = train({{"ab", 3}}, size, TieBreaking::kHuggingface, {"<|s|>"});
    EXPECT_EQ(t.vocab.size(), 257u) << size;
    EXPECT_TRUE(t.merges.empty()) << size;
  }
}

TEST(TrainBpe, EmptyCorpusStopsWhenTheQueueRunsEmpty) {
  const TrainedVocabulary t = train({}, 300, TieBreaking::kHuggingface);
  EXPECT_EQ(t.vocab.size(), 256u);
  EXPECT_TRUE(t.merges.empty());
}

// Once no pair occurs any more training stops, although pairs whose count fell to zero or
// below are still queued: merging them would only repeat tokens.
TEST(TrainBpe, StopsWhenNoPairOccurs) {
  struct Case {
    Counts counts;
    MergedBytes merges;
  };
  // In the second case (a,a) and (b,b) both start at 2. Once (a,a) is merged, (aa,a) counts only
  // 1, so (b,b) comes before it.
  const Case cases[] = {
      // aaaa: (a,a) -> N, then (N,N) +1, (N,a) 0, (a,a) -1 are left in the queue.
      {{{"aaaa", 1}}, {{"a", "a"}, {"aa", "aa"}}},
      // aaa: (a,a) -> aa, then (aa,a) -> aaa; (a,a) stays queued with -1.
      {{{"aaa", 1}, {"bbb", 1}}, {{"a", "a"}, {"b", "b"}, {"aa", "a"}, {"bb", "b"}}},
      {{{"a", 5}}, {}},
  };
  for (const Case& c : cases) {
    for (TieBreaking order : kAllOrders) {
      // Size 1000 is out of reach for these words, so only the lack of pairs can end the run.
      const TrainedVocabulary t = train(c.counts, 1000, order);
      EXPECT_EQ(merged_bytes(t), c.merges);
      EXPECT_EQ(t.vocab.size(), 256u + c.merges.size());
    }
  }
}

// A slow trainer that recounts every pair before each merge, until no pair occurs.
MergedBytes naive_merges(const Counts& counts, TieBreaking order) {
  std::vector<std::pair<std::vector<TokenId>, std::int64_t>> words;
  for (const auto& [bytes, count] : counts) {
    words.emplace_back(std::vector<TokenId>(bytes.begin(), bytes.end()), count);
    // Where char is signed, a byte such as 0xC3 converts to a huge id; the mask brings it back to
    // 0-255.
    for (TokenId& s : words.back().first) s &= 0xFF;
  }
  std::vector<std::string> vocab;
  for (int b = 0; b < 256; ++b) vocab.emplace_back(1, static_cast<char>(b));
  const auto hf_rank = build_byte_to_hf_rank();
  // Keys are strings so that one comparison serves all three orders, left token first.
  auto key = [&](TokenPair p) -> std::pair<std::string, std::string> {
    auto one = [&](TokenId id) {
      switch (order) {
        case TieBreaking::kHuggingface:
          // Adding 1000000 gives every number seven digits, so text order equals numeric order;
          // otherwise "100" would sort before "99".
          return std::to_string(1000000 + (id < 256 ? hf_rank[id] : id));
        case TieBreaking::kRawTokenIds: return std::to_string(1000000 + id);
        case TieBreaking::kAssembledBytes: return vocab[id];
      }
      return std::string();
    };
    return {one(p.left), one(p.right)};
  };
  MergedBytes merges;
  while (true) {
    std::map<PairKey, std::int64_t> pair_counts;
    for (const auto& [s, count] : words) {
      // Overlapping pairs count separately: aaa holds (a,a) twice. Writing i + 1 < size keeps an
      // empty word from wrapping around.
      for (std::size_t i = 0; i + 1 < s.size(); ++i) {
        pair_counts[pair_key({s[i], s[i + 1]})] += count;
      }
    }
    TokenPair best{};
    std::int64_t best_count = 0;
    for (const auto& [k, count] : pair_counts) {
      const TokenPair pair = pair_of(k);
      // The map runs in ascending pair key order and the comparison is strict, so of two pairs
      // with equal count and equal key the smaller pair of ids stays, as in the trainer's last
      // rule. Every count is at least 1, so the first pair replaces the empty best before any tie
      // is compared.
      if (count > best_count || (count == best_count && key(pair) < key(best))) {
        best = pair;
        best_count = count;
      }
    }
    // Only pairs that occur are in the fresh map, so zero means no word has two tokens left.
    if (best_count == 0) return merges;
    const auto new_id = static_cast<TokenId>(vocab.size());
    merges.emplace_back(vocab[best.left], vocab[best.right]);
    vocab.push_back(vocab[best.left] + vocab[best.right]);
    for (auto& [s, count] : words) {
      std::vector<TokenId> out;
      for (std::size_t i = 0; i < s.size(); ++i) {
        // Replaces from left to right without overlap: aaa becomes (aa, a), never (a, aa). The
        // extra increment skips the right half of the merged pair.
        if (i + 1 < s.size() && s[i] == best.left && s[i + 1] == best.right) {
          out.push_back(new_id);
          ++i;
        } else {
          out.push_back(s[i]);
        }
      }
      s = std::move(out);
    }
  }
}

TEST(TrainBpe, AgreesWithRecountingEveryStepOnRandomCorpora) {
  std::mt19937 random(3);
  for (int round = 0; round < 6; ++round) {
    Counts counts;
    std::map<std::string, std::uint64_t> unique;
    for (int i = 0; i < 400; ++i) {
      std::string word;
      for (int k = 0, len = 1 + static_cast<int>(random() % 8); k < len; ++k) {
        // The literal holds ten bytes, so the index never reaches its terminating zero. C3 and A9
        // are drawn separately, which also yields words that are not valid UTF-8.
        word.push_back(" abcdefg\xC3\xA9"[random() % 10]);
      }
      // A word drawn again adds to its count, so each word appears once; the small counts make
      // ties frequent.
      unique[word] += 1 + random() % 4;
    }
    counts.assign(unique.begin(), unique.end());
    for (TieBreaking order : kAllOrders) {
      const MergedBytes expected = naive_merges(counts, order);
      // Each merge shortens some word by at least one token, so 400 words of at most 8 bytes allow
      // at most 400 * 7 = 2800 merges, and size 100000 never stops the trainer early.
      EXPECT_EQ(merged_bytes(train(counts, 100000, order)), expected)
          << "round " << round << " order " << static_cast<int>(order);
    }
  }
}

}  // namespace
}  // namespace quorvel
