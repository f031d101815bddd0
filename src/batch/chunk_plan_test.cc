#include "batch/chunk_plan.h"

#include <gtest/gtest.h>

#include <string>

#include "batch/safe_split.h"

namespace quorvel {
namespace {

std::vector<std::string> cut(std::string_view doc, std::size_t target,
                             std::vector<std::string_view> guards = {}) {
  std::vector<std::string> pieces;
  for (auto [begin, end] : safe_split_ranges(doc, target, guards)) {
    pieces.emplace_back(doc.substr(begin, end - begin));
  }
  return pieces;
}

TEST(SafeSplitTest, CutsOnlyAtSpaceBetweenAlphanumericAndLetter) {
  using Pieces = std::vector<std::string>;
  EXPECT_EQ(cut("aaaa bbbb cccc", 3), (Pieces{"aaaa", " bbbb", " cccc"}));
  EXPECT_EQ(cut("aaaa  bb 1 9x c", 3), (Pieces{"aaaa  bb 1 9x", " c"}));
  EXPECT_EQ(cut("1234567890", 2), (Pieces{"1234567890"}));  // no cut point: whole
  EXPECT_EQ(cut("ab cd", 10), (Pieces{"ab cd"}));           // shorter than the target
  EXPECT_EQ(cut("", 1), (Pieces{""}));
}

TEST(SafeSplitTest, NeverCutsInsideGuardToken) {
  // "x a b" holds the guard "a b" around the first candidate space.
  using Pieces = std::vector<std::string>;
  EXPECT_EQ(cut("xxa bxx yy", 2, {"a b"}), (Pieces{"xxa bxx", " yy"}));
  EXPECT_EQ(cut("xxa bxx yy", 2), (Pieces{"xxa", " bxx", " yy"}));
}

// The last cut of a document's known start that no byte after it could make unsafe.
TEST(SafeSplitTest, LastCutOfAPrefix) {
  EXPECT_EQ(last_safe_cut("aaaa bbbb cccc dd", 3, {}), 14u);
  EXPECT_EQ(last_safe_cut("aaaa bbbb", 3, {}), 4u);       // " b" ends it: not yet a cut
  EXPECT_EQ(last_safe_cut("aaaaaaaaa", 3, {}), 0u);       // no cut at all
  // "c d" may be completing a guard "c d e" whose "e" has not been read: the cut before
  // " d" is too near the end to trust, the one before it is not.
  EXPECT_EQ(last_safe_cut("aaaa bbbb c dd", 3, {"c d e"}), 9u);
}

TEST(ChunkPlanTest, TargetHasFloorAndSixteenChunksPerThread) {
  EXPECT_EQ(chunk_target(0, 4), MIN_CHUNK_BYTES);
  EXPECT_EQ(chunk_target(640u << 20, 4), 10u << 20);
}

TEST(ChunkPlanTest, GroupsSmallDocsAndCutsHugeOnes) {
  const std::size_t target = 100;
  const std::string small(10, 'a');
  std::string huge;
  while (huge.size() < 500) huge += "word ";
  const std::string exactly_two_targets(2 * target, 'b');
  const std::vector<std::string_view> docs = {small, small, huge, huge, exactly_two_targets};

  const std::vector<EncodeChunk> plan = plan_chunks(docs, target, {});
  ASSERT_TRUE(std::holds_alternative<DocsChunk>(plan.front()));
  EXPECT_EQ(std::get<DocsChunk>(plan.front()).first, 0u);
  EXPECT_EQ(std::get<DocsChunk>(plan.front()).end, 2u);

  // Each huge document: pieces in order, only its first flagged, joined back exactly.
  std::size_t firsts = 0;
  std::string joined;
  for (const EncodeChunk& chunk : plan) {
    if (const auto* piece = std::get_if<PieceChunk>(&chunk)) {
      firsts += piece->first;
      joined += piece->text;
    }
  }
  EXPECT_EQ(firsts, 2u);
  EXPECT_EQ(joined, huge + huge);
  // A document of exactly twice the target stays whole, in a group of its own.
  ASSERT_TRUE(std::holds_alternative<DocsChunk>(plan.back()));
  EXPECT_EQ(std::get<DocsChunk>(plan.back()).first, 4u);
  EXPECT_EQ(std::get<DocsChunk>(plan.back()).end, 5u);
}

TEST(ChunkPlanTest, ClosesGroupsAtTheTarget) {
  const std::string doc(40, 'a');
  const std::vector<std::string_view> docs(10, doc);
  const std::vector<EncodeChunk> plan = plan_chunks(docs, 100, {});
  ASSERT_EQ(plan.size(), 4u);  // 3 + 3 + 3 + 1 documents
  EXPECT_EQ(std::get<DocsChunk>(plan[3]).first, 9u);
  EXPECT_TRUE(plan_chunks({}, 100, {}).empty());
}

}  // namespace
}  // namespace quorvel
