#include "sentencepiece/batch.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sentencepiece/encoder.h"
#include "sentencepiece/testing/small_model.h"

namespace quorvel {
namespace {

SentencePieceBPE marker_model() {
  return testing_support::small_model(
      {.pieces = {"\u2581", "\u2581a", "ab"}, .merges = {{"\u2581", "a"}, {"a", "b"}},
       .norm_ops = {norm_op::Prepend{"\u2581"}, norm_op::Replace{" ", "\u2581"}}});
}

TEST(DescribeInvalidUtf8, NamesLengthAndIndexWithinTheDocument) {
  EXPECT_EQ(describe_invalid_utf8("valid \u00E9"), std::nullopt);
  EXPECT_EQ(describe_invalid_utf8("abcd\xFF"), "invalid utf-8 sequence of 1 bytes from index 4");
  EXPECT_EQ(describe_invalid_utf8("\u00E9\xE0\xA0x"), "invalid utf-8 sequence of 2 bytes from index 2");
  EXPECT_EQ(describe_invalid_utf8("ab\xF0\x9F\x98"), "incomplete utf-8 byte sequence from index 2");
}

TEST(GroupDocuments, ClosesAGroupOnceItReachesTheTarget) {
  const std::vector<std::string_view> docs = {"aaaa", "bb", "c", "", "ddddddddddd", "e"};
  using Groups = std::vector<std::pair<std::size_t, std::size_t>>;
  EXPECT_EQ(group_documents(docs, 5), (Groups{{0, 2}, {2, 5}, {5, 6}}));
  EXPECT_EQ(group_documents(docs, 100), (Groups{{0, 6}}));
  EXPECT_EQ(group_documents({}, 5), Groups{});
}

TEST(EncodeSlicesRagged, RowsEqualSingleDocumentEncoding) {
  const SentencePieceBPE model = marker_model();
  // Enough bytes for several groups at the smallest chunk target, so the pool runs them.
  std::vector<std::string> texts = {"", "ab a", std::string(700000, 'a'), "ba ab",
                                    std::string(900000, 'b'), "a b", std::string(1500000, ' ')};
  std::vector<std::string_view> docs(texts.begin(), texts.end());
  EncoderSlots encoders;
  // The second call runs on the encoders the first one warmed.
  for (int call = 0; call < 2; ++call) {
    Result<RaggedTokens> ragged = encode_slices_ragged(model, encoders, docs);
    ASSERT_TRUE(ragged.ok());
    ASSERT_EQ(ragged->counts.size(), docs.size());
    std::size_t offset = 0;
    for (std::size_t i = 0; i < docs.size(); ++i) {
      Encoder encoder;
      std::vector<TokenId> single;
      encode_raw_with(model, encoder, docs[i], single);
      ASSERT_EQ(ragged->counts[i], static_cast<std::int64_t>(single.size())) << call << " " << i;
      EXPECT_TRUE(std::equal(single.begin(), single.end(), ragged->tokens.begin() + offset))
          << call << " " << i;
      offset += single.size();
    }
    EXPECT_EQ(offset, ragged->tokens.size());
  }
}

// A slot's encoder outlives the batch: the next batch (and the next group) finds the
// units that earlier ones cached, and no call makes more encoders than there are slots.
TEST(EncodeSlicesRagged, SlotEncodersKeepTheirCachesAcrossCalls) {
  const SentencePieceBPE model = marker_model();
  EncoderSlots encoders;
  const std::vector<std::string_view> docs = {"ab a", "ba ab"};
  ASSERT_TRUE(encode_slices_ragged(model, encoders, docs).ok());
  ASSERT_TRUE(encode_slices_ragged(model, encoders, docs).ok());
  EXPECT_EQ(encoders.workers_made(), 1);  // one small group, on the calling thread
  // The group ran in lane 0, which takes slot 0.
  const std::size_t cached = encoders.with_worker(
      [] { return std::make_unique<Encoder>(); },
      [](Encoder& encoder) { return encoder.cached_units(); }, 0);
  EXPECT_GT(cached, 0u);
}

TEST(EncodeSlicesRagged, RefusesTheFirstInvalidDocument) {
  const SentencePieceBPE model = testing_support::small_model({});
  const std::vector<std::string_view> docs = {"fine", "also fine", "ab\xC3", "\xFF"};
  EncoderSlots encoders;
  Result<RaggedTokens> ragged = encode_slices_ragged(model, encoders, docs);
  ASSERT_FALSE(ragged.ok());
  EXPECT_FALSE(ragged.error().is_internal());
  EXPECT_EQ(ragged.error().text(),
            "invalid UTF-8 in document: incomplete utf-8 byte sequence from index 2");
  EXPECT_TRUE(encode_slices_ragged(model, encoders, {}).ok());
  EXPECT_EQ(encoders.workers_made(), 0);  // nothing was encoded
}

}  // namespace
}  // namespace quorvel
