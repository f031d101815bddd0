/*
 * Builds small models from a few pieces, merges and normalization steps, then checks what is
 * derived from them and what they decode to. Ids 0 to 255 stand for the single bytes and the
 * listed pieces follow from 256 in the order given. Cases that edit fields call
 * finalize_speed_paths() again before reading the symbol tables, while decode() picks up such
 * edits without it.
 */
#include "sentencepiece/model.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sentencepiece/testing/small_model.h"

namespace quorvel {
namespace {

using testing_support::small_model;
using testing_support::SmallModelSpec;

const std::string kMarker = "\u2581";

TEST(FinalizeSpeedPaths, ChoosesTheUnitMode) {
  // The marker's place in the pieces decides: in "a▁b" it follows another character, so a cut
  // before the marker would split that piece.
  EXPECT_EQ(small_model({.pieces = {kMarker + "a"}, .metaspace = Metaspace{true}}).unit_mode,
            UnitMode::kEachMarker);
  EXPECT_EQ(small_model({.pieces = {"a" + kMarker + "b"}}).unit_mode, UnitMode::kWhole);
  EXPECT_EQ(small_model({.pieces = {kMarker + kMarker + "a", "ab"}}).unit_mode,
            UnitMode::kMarkerRuns);
  // A piece that is not UTF-8 cannot hold a marker.
  EXPECT_EQ(small_model({.pieces = {"\xFF" + kMarker}}).unit_mode, UnitMode::kMarkerRuns);
}

TEST(FinalizeSpeedPaths, NeedsTheNormalizingPathForWholeModeAndNormalizedTokens) {
  const std::vector<NormOp> llama = {norm_op::Prepend{kMarker}, norm_op::Replace{" ", kMarker}};
  EXPECT_EQ(small_model({.norm_ops = llama}).raw_prepend, RawPrepend::kAlways);
  EXPECT_EQ(small_model({.pieces = {"a" + kMarker}, .norm_ops = llama}).raw_prepend,
            RawPrepend::kNormalize);
  EXPECT_EQ(small_model({.norm_ops = llama, .normalized_added_tokens = {{"x", 300}}}).raw_prepend,
            RawPrepend::kNormalize);
}

TEST(FinalizeSpeedPaths, SpaceAndAsciiSymbols) {
  SentencePieceBPE with_marker = small_model({.pieces = {kMarker, "a"}});
  EXPECT_EQ(with_marker.space_symbols, std::vector<TokenId>{256});
  EXPECT_EQ(with_marker.ascii_symbols['a'], 257u);  // the ordinary piece, not <0x61>
  EXPECT_EQ(with_marker.ascii_symbols['b'], 'b');   // the byte fallback

  SentencePieceBPE without = small_model({});
  EXPECT_EQ(without.space_symbols, (std::vector<TokenId>{0xE2, 0x96, 0x81}));
  without.byte_fallback[0x96] = kNoToken;
  without.byte_fallback['b'] = kNoToken;
  // Either a piece entry or the byte fallback can supply the id of 'b', so both are removed.
  without.piece_ids.erase("b");
  without.finalize_speed_paths();
  EXPECT_EQ(without.space_symbols, (std::vector<TokenId>{0xE2, 0x81}));
  EXPECT_EQ(without.ascii_symbols['b'], kNoToken);
}

TEST(FinalizeSpeedPaths, SplitTableAllowsOnlyCutsNoPieceSpans) {
  const SentencePieceBPE model = small_model({.pieces = {"x.", "ab", ")"}});
  EXPECT_EQ(model.split_bytes[0], '.');
  // The piece "x." covers the boundary between 'x' and '.', so that cut is refused; no piece
  // contains "a.", so there it is allowed.
  EXPECT_FALSE(model.may_cut('x', '.'));
  EXPECT_TRUE(model.may_cut('a', '.'));
  EXPECT_TRUE(model.is_split_byte(')'));
  EXPECT_FALSE(model.is_split_byte('a'));
  // No split table at all in whole mode.
  const SentencePieceBPE whole = small_model({.pieces = {"a" + kMarker}});
  EXPECT_FALSE(whole.is_split_byte('.'));
}

TEST(SentencePieceBPE, MergeEntriesComeInRankOrder) {
  const SentencePieceBPE model = small_model(
      {.pieces = {"ab", "abc", "xy"}, .merges = {{"x", "y"}, {"a", "b"}, {"ab", "c"}}});
  std::vector<std::uint32_t> ranks;
  for (const auto& [key, merge] : model.merge_entries()) ranks.push_back(merge.rank);
  EXPECT_EQ(ranks, (std::vector<std::uint32_t>{0, 1, 2}));
  // By id "ab" (256) would come first, but the pair of 'x' and 'y' is listed first and has rank 0.
  // Byte ids equal byte values.
  EXPECT_EQ(model.merge_entries()[0].first, ranked_merge_key('x', 'y'));
  EXPECT_EQ(model.debug_string(), "SentencePieceBPE { vocab_size: 259, merges_count: 3 }");
}

TEST(SentencePieceBPE, Decode) {
  SentencePieceBPE model = small_model({.pieces = {kMarker + "Hello", kMarker + "world"},
                                        .metaspace = Metaspace{false},
                                        .prepend_scheme = PrependScheme::kAlways});
  EXPECT_EQ(model.decode(std::vector<TokenId>{256, 257}), "Hello world");
  // Two pieces end the vocabulary at id 257, so 258 and 100000 add nothing.
  EXPECT_EQ(model.decode(std::vector<TokenId>{256, 258, 100000}), "Hello");
  EXPECT_EQ(model.decode(std::vector<TokenId>{0xE4}), "\uFFFD");
  // E4 BD A0 joins into U+4F60, while the stray FF and the unfinished C3 each become one U+FFFD.
  EXPECT_EQ(model.decode(std::vector<TokenId>{0xE4, 0xBD, 0xA0, 'a', 0xFF, 'b', 0xC3}),
            "\u4F60a\uFFFDb\uFFFD");
  EXPECT_EQ(model.decode(std::vector<TokenId>{}), "");

  model.prepend_scheme = PrependScheme::kNever;
  EXPECT_EQ(model.decode(std::vector<TokenId>{256, 257}), " Hello world");
  // Without a metaspace, a Prepend step makes decode() drop the first space, whatever its content
  // and despite kNever.
  model.metaspace.reset();
  model.norm_ops = {norm_op::Prepend{"anything"}};
  EXPECT_EQ(model.decode(std::vector<TokenId>{256, 257}), "Hello world");
}

}  // namespace
}  // namespace quorvel
