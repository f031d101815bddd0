/*
 * Checks each normalization operation alone, then chains of them, through the form that returns an
 * owned string. The form with caller-supplied buffers is used where the identity of the returned
 * memory matters.
 */
#include "sentencepiece/norm_ops.h"

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sentencepiece/testing/charsmap_builder.h"

namespace quorvel {
namespace {

using namespace norm_op;

TEST(NormOps, EachOperationOnItsOwn) {
  struct Case {
    NormOp op;
    std::string text;
    std::string expected;
  };
  // Matches are taken from the left without overlap: in "aaa" the first two letters become "b" and
  // the third stays, giving "ba".
  const Case cases[] = {
      {Prepend{"\u2581"}, "", ""},
      {Prepend{"\u2581"}, "a", "\u2581a"},
      {Prepend{"\u2581"}, "\u2581a", "\u2581\u2581a"},
      {Replace{" ", "\u2581"}, "a b  c", "a\u2581b\u2581\u2581c"},
      {Replace{"aa", "b"}, "aaa", "ba"},
      {Replace{"xy", ""}, "axyxyb", "ab"},
      {Replace{"q", "r"}, "abc", "abc"},
      {ReplaceSpaceRuns{" "}, "a   b c", "a b c"},
      {ReplaceSpaceRuns{"\u2581"}, "  a  ", "\u2581a\u2581"},
      {ReplaceSpaceRuns{" "}, "a b", "a b"},
      {Strip{true, false}, " \t\n\u3000a b \n", "a b \n"},
      {Strip{false, true}, " a\u3000\u2028", " a"},
      {Strip{true, true}, "\u00A0 a \u205F", "a"},
      {Strip{true, true}, " \u200B ", "\u200B"},  // U+200B is not White_Space
  };
  for (const Case& c : cases) {
    EXPECT_EQ(apply_norm_ops({c.op}, c.text), c.expected) << c.text;
  }
}

TEST(NormOps, ChainsInOrderAndPassesUnchangedTextWithoutCopy) {
  // Order matters here: Strip gives "hi   there", the run becomes one space, the marker goes in
  // front, and the last step turns the remaining space into a marker.
  const std::vector<NormOp> ops = {Strip{true, true}, ReplaceSpaceRuns{" "},
                                   Prepend{"\u2581"}, Replace{" ", "\u2581"}};
  EXPECT_EQ(apply_norm_ops(ops, "  hi   there "), "\u2581hi\u2581there");

  const std::vector<NormOp> idle = {Replace{"zz", "z"}, ReplaceSpaceRuns{" "}, Strip{true, true}};
  NormBuffers buffers;
  const std::string_view text = "nothing to do";
  // Compares addresses, not contents, because an equal copy in a buffer would also read the same.
  EXPECT_EQ(apply_norm_ops(idle, text, buffers).data(), text.data());
}

TEST(NormOps, PrecompiledRunsInTheChain) {
  auto map = std::make_shared<const PrecompiledCharsmap>(std::move(
      *PrecompiledCharsmap::parse(testing_support::build_charsmap({{"\uFF21", "A"}}))));
  const std::vector<NormOp> ops = {Precompiled{map}, Replace{" ", "\u2581"}};
  EXPECT_EQ(apply_norm_ops(ops, "\uFF21 b"), "A\u2581b");
}

}  // namespace
}  // namespace quorvel
