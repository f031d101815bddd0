// For tests: a SentencePieceBPE stated as a list of pieces and merges, with a byte piece
// <0xHH> for every byte (ids 0-255) and the pieces from id 256 on, then finalized.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "sentencepiece/model.h"

namespace quorvel::testing_support {

// The pieces must include each merge's result besides its two sides; added tokens carry their own
// ids instead of taking the next free one.
struct SmallModelSpec {
  std::vector<std::string> pieces;                          // ids 256, 257, ...
  std::vector<std::pair<std::string, std::string>> merges;  // in rank order
  std::vector<NormOp> norm_ops;
  std::optional<Metaspace> metaspace;
  PrependScheme prepend_scheme = PrependScheme::kAlways;
  std::vector<AddedTokenSpec> raw_added_tokens;
  std::vector<AddedTokenSpec> normalized_added_tokens;
};

// Builds the vocabulary before the merges, which look up both sides and their concatenation with
// `at` and so throw when one is no piece. With piece "ab" and merge ("a", "b"), ids 97 and 98 join
// into 256 at rank 0.
inline SentencePieceBPE small_model(const SmallModelSpec& spec) {
  SentencePieceBPE model;
  for (unsigned byte = 0; byte < 256; ++byte) {
    model.vocab.emplace_back(1, static_cast<char>(byte));
    model.piece_ids.insert_or_assign(model.vocab.back(), byte);
    model.byte_fallback[byte] = byte;
  }
  for (const std::string& piece : spec.pieces) {
    // The id is the vocabulary's size before the push, so this line must come first.
    model.piece_ids.insert_or_assign(piece, static_cast<TokenId>(model.vocab.size()));
    model.vocab.push_back(piece);
  }
  for (std::size_t rank = 0; rank < spec.merges.size(); ++rank) {
    const auto& [left, right] = spec.merges[rank];
    // A pair listed twice keeps its first, lower rank.
    model.ranked_merges.try_emplace(
        ranked_merge_key(model.piece_ids.at(left), model.piece_ids.at(right)),
        RankedMerge{model.piece_ids.at(left + right), static_cast<std::uint32_t>(rank)});
  }
  model.norm_ops = spec.norm_ops;
  model.metaspace = spec.metaspace;
  model.prepend_scheme = spec.prepend_scheme;
  model.raw_added_tokens = spec.raw_added_tokens;
  model.normalized_added_tokens = spec.normalized_added_tokens;
  for (const AddedTokenSpec& token : spec.raw_added_tokens) {
    // An id past the end grows the vocabulary with empty entries. Content fills an empty slot
    // only, so a piece already at that id keeps its text.
    if (token.id >= model.vocab.size()) model.vocab.resize(token.id + 1);
    if (model.vocab[token.id].empty()) model.vocab[token.id] = token.content;
  }
  model.finalize_speed_paths();
  return model;
}

}  // namespace quorvel::testing_support
