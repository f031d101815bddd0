// SentencePieceBPE: a SentencePiece-style BPE model with byte fallback (the engine behind
// the Python SentencePieceTokenizer), as a tokenizer.json with `byte_fallback` describes it.
//
// A loader fills the first group of fields and then calls `finalize_speed_paths`, which
// derives the tables that let encoding skip normalization (the raw path), cut text into
// independently mergeable units, and start every character from a precomputed symbol.
// After that the model is immutable and shared by every thread; all mutable encoding
// state (caches, buffers) lives in an Encoder (encoder.h).
//
//   SentencePieceBPE model;
//   model.vocab = ...; model.piece_ids = ...; model.ranked_merges = ...; ...
//   model.finalize_speed_paths();
//   std::string text = model.decode(ids);
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "bpe/hash_mix.h"
#include "bpe/merge.h"
#include "bpe/multi_pattern.h"
#include "core/token.h"
#include "sentencepiece/metaspace.h"
#include "sentencepiece/norm_ops.h"

namespace quorvel {

// An added token as the model matches it.
struct AddedTokenSpec {
  std::string content;
  TokenId id = 0;
  bool lstrip = false;  // white space before an occurrence is dropped
  bool rstrip = false;  // white space after an occurrence is dropped
};

// How a piece of text is cut into units, each merged (and cached) on its own. A marker is
// "▁", and on the raw path also the U+0020 space.
enum class UnitMode {
  kWhole,        // a piece may hold "▁" after another character: merge whole sections
  kEachMarker,   // every marker starts a unit (a Metaspace that splits)
  kMarkerRuns,   // a marker starts a unit unless it continues a run of markers
};

using PieceIds = absl::flat_hash_map<std::string, TokenId, BytesHash, BytesEq>;

struct SentencePieceBPE {
  // Filled by the loader.

  // Piece bytes by id; byte-fallback pieces hold their one byte, ids without a piece "".
  std::vector<std::string> vocab;
  // Piece bytes -> id. Byte-fallback pieces are entered first, so an ordinary piece with
  // the same bytes owns the key.
  PieceIds piece_ids;
  RankedMergeTable ranked_merges;
  // The id of the piece <0xHH> for each byte, or kNoToken.
  std::array<TokenId, 256> byte_fallback = filled(kNoToken);
  std::vector<NormOp> norm_ops;
  std::optional<Metaspace> metaspace;
  PrependScheme prepend_scheme = PrependScheme::kAlways;
  // Matched on the raw text, before normalization.
  std::vector<AddedTokenSpec> raw_added_tokens;
  // Matched on normalized text; their contents are already normalized.
  std::vector<AddedTokenSpec> normalized_added_tokens;

  // Derived by finalize_speed_paths.

  // The initial symbols of one "▁": its piece, or the byte fallbacks of E2 96 81.
  std::vector<TokenId> space_symbols;
  // The initial symbol of each ASCII character, or kNoToken.
  std::array<TokenId, 128> ascii_symbols = filled<128>(kNoToken);
  // Over the contents of raw_added_tokens (pattern i = entry i); absent when there are none.
  std::optional<MultiPatternMatcher> added_matcher;
  UnitMode unit_mode = UnitMode::kWhole;
  RawPrepend raw_prepend = RawPrepend::kNormalize;
  // Punctuation bytes at which a unit may be cut (0x00: slot not taken) and, per byte e,
  // the bytes j such that a cut between j and e is safe (bit j of row e).
  std::array<std::uint8_t, 8> split_bytes{};
  std::array<std::array<std::uint64_t, 4>, 256> split_table{};
  // The bytes of split_bytes as a set, so the unit scan tests a byte with one lookup.
  std::array<bool, 256> is_split{};

  // Derives the second group of fields from the first. Call once, after loading.
  void finalize_speed_paths();

  // A copy that matches no added tokens: their text is encoded as ordinary text.
  SentencePieceBPE without_added_tokens() const;

  std::size_t vocab_size() const { return vocab.size(); }

  // Whether a cut between bytes `before` and `split` is safe (split is a split byte).
  bool may_cut(unsigned char before, unsigned char split) const {
    return (split_table[split][before >> 6] >> (before & 63) & 1) != 0;
  }
  bool is_split_byte(unsigned char byte) const { return is_split[byte]; }

  // The merges as (left id << 32 | right id, merge) in ascending rank. Allocates the list.
  std::vector<std::pair<std::uint64_t, RankedMerge>> merge_entries() const;

  // The text of `ids` as UTF-8: the pieces' bytes (ids at or beyond the vocabulary size
  // are skipped), invalid UTF-8 replaced by U+FFFD, every "▁" turned into a space, and one
  // leading space removed when the model prepends a "▁". Never fails.
  std::string decode(std::span<const TokenId> ids) const;

  // "SentencePieceBPE { vocab_size: N, merges_count: M }".
  std::string debug_string() const;

 private:
  template <std::size_t N = 256>
  static std::array<TokenId, N> filled(TokenId value) {
    std::array<TokenId, N> out;
    out.fill(value);
    return out;
  }
};

// Appends `bytes` to `out` as UTF-8, each maximal invalid subsequence replaced by U+FFFD.
void append_utf8_lossy(std::string_view bytes, std::string& out);

}  // namespace quorvel
