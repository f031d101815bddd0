/*
 * Checks the byte ranks at both ends of each run of the GPT-2 alphabet, and that the option names
 * are matched exactly.
 */
#include "bpe_train/tie_breaking.h"

#include <gtest/gtest.h>

#include <set>

namespace quorvel {
namespace {

TEST(HfByteRank, PrintableBytesFirstThenTheStandIns) {
  const auto rank = build_byte_to_hf_rank();
  // Besides the run ends, 0x61 checks an inner value: 0x61 - 0x21 = 64.
  const struct {
    int byte;
    int rank;
  } cases[] = {{0x21, 0},   {0x7E, 93},  {0xA1, 94},  {0xAC, 105}, {0xAE, 106},
               {0xFF, 187}, {0x00, 188}, {0x20, 220}, {0x7F, 221}, {0xA0, 254},
               {0xAD, 255}, {0x61, 64}};
  for (const auto& c : cases) EXPECT_EQ(rank[c.byte], c.rank) << "byte " << c.byte;
  // Two bytes sharing a rank would leave fewer than 256 distinct values.
  EXPECT_EQ(std::set<int>(rank.begin(), rank.end()).size(), 256u) << "a permutation";
}

TEST(ParseTieBreaking, ExactNamesOnly) {
  EXPECT_EQ(parse_tie_breaking("huggingface"), TieBreaking::kHuggingface);
  EXPECT_EQ(parse_tie_breaking("raw_token_ids"), TieBreaking::kRawTokenIds);
  EXPECT_EQ(parse_tie_breaking("assembled_bytes"), TieBreaking::kAssembledBytes);
  // Covers wrong case, a trailing space, the empty name and a bare prefix.
  for (const char* wrong : {"HuggingFace", "huggingface ", "", "raw"}) {
    EXPECT_FALSE(parse_tie_breaking(wrong).has_value()) << wrong;
  }
}

}  // namespace
}  // namespace quorvel
