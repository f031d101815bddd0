// The state of BPE training: the corpus's distinct pretokens as words of token ids, and
// every adjacent pair of tokens with the words it occurs in.
//
// A word starts as its pretoken's bytes (byte b is token id b) and shrinks as merges
// replace pairs of tokens by one new token; words are never removed or reordered, so a
// word's index is stable. All symbols live back to back in one array.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "bpe/merge.h"  // TokenPair, the pair the merge core uses too
#include "core/token.h"

namespace quorvel {

// A pair packed into one integer: left in the high half, so integer order is pair order.
using PairKey = std::uint64_t;
inline PairKey pair_key(TokenPair pair) {
  return (static_cast<PairKey>(pair.left) << 32) | pair.right;
}
inline TokenPair pair_of(PairKey key) {
  return {static_cast<TokenId>(key >> 32), static_cast<TokenId>(key)};
}

struct Words {
  std::vector<TokenId> symbols;      // every word's symbols, back to back
  std::vector<std::size_t> start;    // where word i's symbols begin
  std::vector<std::uint32_t> length; // how many symbols word i has now
  std::vector<std::uint64_t> count;  // how often word i occurs in the corpus

  std::size_t size() const { return count.size(); }

  std::span<const TokenId> symbols_of(std::uint32_t word) const {
    return {symbols.data() + start[word], length[word]};
  }

  void add(std::string_view bytes, std::uint64_t occurrences) {
    start.push_back(symbols.size());
    length.push_back(static_cast<std::uint32_t>(bytes.size()));
    count.push_back(occurrences);
    for (char byte : bytes) symbols.push_back(static_cast<unsigned char>(byte));
  }

  // One word per entry of a count map, in the map's iteration order.
  template <class Counts>
  static Words from_counts(const Counts& counts) {
    Words words;
    std::size_t total = 0;
    for (const auto& entry : counts) total += entry.first.size();
    words.symbols.reserve(total);
    words.start.reserve(counts.size());
    words.length.reserve(counts.size());
    words.count.reserve(counts.size());
    for (const auto& [bytes, occurrences] : counts) words.add(bytes, occurrences);
    return words;
  }
};

// Every pair ever seen, under a dense id, with the ascending, duplicate-free indices of
// the words that contain it or once contained it (an index is never removed).
class PairTable {
 public:
  // Finds or adds the pair. May allocate.
  std::uint32_t id_of(TokenPair pair);
  const std::uint32_t* find(TokenPair pair) const;

  std::size_t size() const { return pairs_.size(); }
  TokenPair pair(std::uint32_t id) const { return pairs_[id]; }
  const std::vector<std::uint32_t>& words(std::uint32_t id) const { return words_[id]; }

  // Adds ascending, duplicate-free word indices to the pair's set, keeping it sorted.
  void add_words(std::uint32_t id, std::span<const std::uint32_t> ascending);

 private:
  absl::flat_hash_map<PairKey, std::uint32_t> ids_;
  std::vector<TokenPair> pairs_;
  std::vector<std::vector<std::uint32_t>> words_;
};

// The table of every adjacent pair of the initial words with the words holding it.
PairTable index_pairs(const Words& words);

// For every adjacent pair, the sum of `count` over its occurrences in all words (a word
// holding the pair twice contributes twice).
absl::flat_hash_map<PairKey, std::int64_t> count_pairs(const Words& words);

}  // namespace quorvel
