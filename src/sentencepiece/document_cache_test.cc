#include "sentencepiece/document_cache.h"

#include <string>
#include <vector>

#include "bpe/hash_mix.h"
#include "gtest/gtest.h"
#include "sentencepiece/encoder.h"
#include "sentencepiece/testing/small_model.h"

namespace quorvel {
namespace {

using testing_support::small_model;
using testing_support::SmallModelSpec;

const std::string kMarker = "\u2581";

TEST(DocumentCache, StoresOnSecondSightingAndAnswersOnlyTheSameText) {
  DocumentCache cache(std::size_t{1} << 20);
  const std::string text(100, 'a');
  const std::uint64_t hash = hash_bytes(text);
  EXPECT_FALSE(cache.seen_before(hash));
  EXPECT_TRUE(cache.seen_before(hash));
  const std::vector<TokenId> ids = {3, 1, 4};
  cache.insert(text, hash, ids);
  const auto found = cache.find(text, hash);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(std::vector<TokenId>(found->begin(), found->end()), ids);
  // Another text under the same hash is neither answered nor stored over the first.
  const std::string other(100, 'b');
  EXPECT_FALSE(cache.find(other, hash).has_value());
  cache.insert(other, hash, std::vector<TokenId>{9});
  EXPECT_FALSE(cache.find(other, hash).has_value());
  EXPECT_EQ(cache.size(), 1u);
}

TEST(DocumentCache, StopsAtItsCap) {
  constexpr std::size_t kCap = 16 << 10;
  DocumentCache cache(kCap);
  std::size_t stored_when_full = 0;
  for (int i = 0; i < 200; ++i) {
    const std::string text = std::to_string(i) + std::string(200, 'x');
    const std::uint64_t hash = hash_bytes(text);
    cache.seen_before(hash);
    cache.insert(text, hash, std::vector<TokenId>(50, 1));
    ASSERT_LE(cache.memory_bytes(), kCap);
    if (i == 150) stored_when_full = cache.size();
  }
  EXPECT_GT(stored_when_full, 0u);
  EXPECT_EQ(cache.size(), stored_when_full);
}

// Texts read again through an encoder: stored on their second reading, answered from the
// cache on the third, always with the ids of an encoder that caches nothing, appended after
// ids already in the output. Short texts stay out of it.
TEST(DocumentCache, EncoderAnswersRepeatedTextsWithTheSameIds) {
  const std::string m = kMarker;
  SmallModelSpec spec;
  spec.pieces = {m, "a", "b", "ab", m + "a", m + "ab", "b.", "\u00E9"};
  spec.merges = {{"a", "b"}, {m, "ab"}, {m, "a"}, {"b", "."}};
  spec.norm_ops = {norm_op::Prepend{m}, norm_op::Replace{" ", m}};
  spec.raw_added_tokens = {{"<s>", 300}};
  const SentencePieceBPE model = small_model(spec);
  const std::vector<std::string> texts = {
      "ab ab. a\u00E9 b<s>ab ab " + std::string(80, 'a'),
      std::string(70, 'b') + " ab.ab",
      "ab ab",  // short
  };
  Encoder uncached;
  uncached.set_cache_budget(0);
  Encoder encoder;
  for (int reading = 1; reading <= 3; ++reading) {
    for (const std::string& text : texts) {
      std::vector<TokenId> expected;
      encode_raw_with(model, uncached, text, expected);
      TokenBuffer ids{7};
      encode_raw_with(model, encoder, text, ids);
      ASSERT_EQ(std::vector<TokenId>(ids.begin() + 1, ids.end()), expected)
          << "reading " << reading << ": " << text;
    }
    EXPECT_EQ(encoder.cached_documents(), reading == 1 ? 0u : 2u);
  }
  EXPECT_EQ(uncached.cache_memory_bytes(), 0u);
}

}  // namespace
}  // namespace quorvel
