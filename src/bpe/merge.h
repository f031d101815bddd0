// The BPE merge core: turns the symbols of one pretoken into its final token ids.
//
// Both engines end here. The byte-level tokenizer uses a pair table whose merged id is
// also the merge's priority (a token's id is its rank); the SentencePiece engine uses a
// ranked table with an explicit rank per merge. The contract, for either table:
//   repeatedly take the adjacent pair with a table entry of the smallest priority (the
//   leftmost one on ties), replace it by the merged id, and stop when no adjacent pair
//   has an entry.
// Sequences of up to 32 symbols are merged in fixed stack arrays (no allocation); longer
// ones use a lazily pruned min-heap, so each merge costs a logarithmic queue operation.
//
//   PairMergeTable merges = ...;
//   MergeScratch scratch;              // one per tokenizer instance, reused
//   std::vector<TokenId> symbols = {104, 101, 108, 108, 111};
//   bpe_merge_symbols_with_scratch(merges, symbols, scratch);
#pragma once

#include <cstdint>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "bpe/hash_mix.h"
#include "core/token.h"

namespace quorvel {

// An ordered pair of adjacent symbols.
struct TokenPair {
  TokenId left;
  TokenId right;

  friend bool operator==(TokenPair, TokenPair) = default;
};

struct TokenPairHash {
  std::size_t operator()(TokenPair pair) const {
    return hash_u64(static_cast<std::uint64_t>(pair.left) << 32 | pair.right);
  }
};

// (left, right) -> merged id; the merged id is the priority (smaller merges first).
using PairMergeTable = absl::flat_hash_map<TokenPair, TokenId, TokenPairHash>;

// The key of a ranked merge table: left id in the high 32 bits, right id in the low ones.
inline std::uint64_t ranked_merge_key(TokenId left, TokenId right) {
  return static_cast<std::uint64_t>(left) << 32 | right;
}

struct RankedMerge {
  TokenId merged;
  std::uint32_t rank;  // smaller merges first
};

struct RankedMergeKeyHash {
  std::size_t operator()(std::uint64_t key) const { return hash_u64(key); }
};

using RankedMergeTable = absl::flat_hash_map<std::uint64_t, RankedMerge, RankedMergeKeyHash>;

// Working memory of the long-sequence merge, kept by one tokenizer instance so that its
// capacity survives between calls. Contents on entry are irrelevant. Never shared
// between threads.
struct MergeScratch {
  std::vector<std::uint32_t> next;  // position of the right neighbour
  std::vector<std::uint32_t> prev;  // position of the left neighbour
  std::vector<std::uint64_t> heap;  // merged id << 32 | position
};

// Merges `symbols` in place under `merges`. Allocates nothing for up to 32 symbols and
// otherwise only grows `scratch`. Makes no table lookup when the table is empty.
void bpe_merge_symbols_with_scratch(const PairMergeTable& merges, std::vector<TokenId>& symbols,
                                    MergeScratch& scratch);

// Merges `symbols` in place under `merges`, ordered by rank. Allocates its working
// memory per call for sequences longer than 32 symbols.
void bpe_merge_symbols_ranked(const RankedMergeTable& merges, std::vector<TokenId>& symbols);
// The same, growing `scratch` instead of allocating.
void bpe_merge_symbols_ranked(const RankedMergeTable& merges, std::vector<TokenId>& symbols,
                              MergeScratch& scratch);

}  // namespace quorvel
