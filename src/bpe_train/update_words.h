// Applying one merge to the words that hold its pair, and reporting how pair counts change.
#pragma once

#include <cstdint>
#include <vector>

#include "bpe_train/words.h"

namespace quorvel {

// The signed change of one pair's count through one merge, summed over all words.
struct PairChange {
  std::uint32_t pair;  // id in the PairTable
  std::int64_t change;
};

// Replaces every occurrence of `merged` by `new_id` in the words that `pairs` lists for it,
// left to right without overlap (three equal tokens a, a, a become new_id, a). Each
// occurrence moves the counts of its neighbour pairs: (prev, left) and (right, next) lose
// the word's count, (prev, new_id) and (new_id, next) gain it, with the neighbours as they
// are at that moment. Words where a pair gains are added to that pair's set in `pairs`.
// Returns one entry per touched pair, in no particular order (a pair whose changes cancel
// out is listed with 0); pairs not seen before are added to `pairs`.
//
// The words are processed in parallel on the pool when the pair is listed for more than
// twice as many words as the pool has threads, in ascending order one by one otherwise;
// the result is the same. Allocates; cannot fail.
std::vector<PairChange> update_words(Words& words, PairTable& pairs, TokenPair merged,
                                     TokenId new_id);

}  // namespace quorvel
