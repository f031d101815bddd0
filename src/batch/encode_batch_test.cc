#include "batch/encode_batch.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace quorvel {
namespace {

// 256 single bytes plus a few merges, and "a b" as an added token containing a space.
Tokenizer small_tokenizer() {
  std::vector<std::string> ranks;
  for (int b = 0; b < 256; ++b) ranks.emplace_back(1, static_cast<char>(b));
  for (const char* token : {"wo", "rd", "word", " word", "12", " a"}) ranks.emplace_back(token);
  Result<Tokenizer> built = Tokenizer::from_ranks(std::move(ranks));
  EXPECT_TRUE(built.ok());
  built->add_special_token("a b", static_cast<TokenId>(built->vocab_size()));
  return std::move(built).value();
}

std::string words(std::size_t bytes, unsigned seed) {
  std::mt19937 rng(seed);
  const char* pieces[] = {"word ", "a b ", "12 ", "words\n", "x,y ", "  a"};
  std::string out;
  while (out.size() < bytes) out += pieces[rng() % 6];
  return out;
}

void expect_rows_equal_single_encodes(std::span<const std::string_view> docs) {
  Tokenizer main = small_tokenizer();
  WorkerPool workers;
  Result<RaggedTokens> ragged = encode_slices_ragged(main, workers, docs);
  ASSERT_TRUE(ragged.ok());
  ASSERT_EQ(ragged->counts.size(), docs.size());
  std::size_t offset = 0;
  for (std::size_t i = 0; i < docs.size(); ++i) {
    std::vector<TokenId> expected;
    main.encode_with_added_tokens(docs[i], expected);
    ASSERT_EQ(ragged->counts[i], static_cast<std::int64_t>(expected.size())) << "doc " << i;
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), ragged->tokens.begin() + offset))
        << "doc " << i;
    offset += expected.size();
  }
  EXPECT_EQ(offset, ragged->tokens.size());
}

TEST(EncodeBatchTest, RowsEqualSingleEncodes) {
  const std::string a = words(300, 1), b = words(5000, 2);
  const std::vector<std::string_view> docs = {a, "", b, a};
  expect_rows_equal_single_encodes(docs);
  expect_rows_equal_single_encodes({});
}

TEST(EncodeBatchTest, HugeDocumentsAreCutAndJoinedBack) {
  // Two consecutive documents above twice the 1 MiB floor: each is cut into pieces, and
  // the first piece of the second one starts a new row.
  const std::string first = words(5 << 20, 3), second = words(3 << 20, 4);
  const std::string digits(3 << 20, '7');  // no cut point: stays one piece
  const std::vector<std::string_view> docs = {first, second, "tail", digits};
  expect_rows_equal_single_encodes(docs);
}

TEST(AssembleRaggedTest, JoinsContinuationsAndRejectsOrphans) {
  std::vector<ChunkTokens> chunks(3);
  chunks[0] = {{1, 2}, {2}, false};
  chunks[1] = {{3}, {1, 0}, true};  // continues document 0, then an empty document
  chunks[2] = {{}, {}, true};       // nothing to continue with
  Result<RaggedTokens> ragged = assemble_ragged(std::move(chunks));
  ASSERT_TRUE(ragged.ok());
  EXPECT_EQ(ragged->tokens, (std::vector<TokenId>{1, 2, 3}));
  EXPECT_EQ(ragged->counts, (std::vector<std::int64_t>{3, 0}));

  std::vector<ChunkTokens> orphan(1);
  orphan[0] = {{5}, {1}, true};
  Result<RaggedTokens> failed = assemble_ragged(std::move(orphan));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "continuation fragment before any document");
}

}  // namespace
}  // namespace quorvel
