// Learning a byte-level BPE vocabulary from pretoken counts.
//
// An incremental trainer: pair counts are computed once and then kept up to date after
// every merge from the words that hold the merged pair only. Each step merges the most
// frequent pair, ties going to the pair that `TieBreaking` orders first.
//
//   PretokenCounts counts = pretokenize_par_bytes(corpus, "<|endoftext|>");
//   TrainedVocabulary trained = train_bpe(counts, 50000, {"<|endoftext|>"},
//                                         TieBreaking::kHuggingface);
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bpe_train/tie_breaking.h"
#include "bpe_train/words.h"
#include "core/token.h"

namespace quorvel {

struct TrainedVocabulary {
  // Token bytes by id: the 256 single bytes, the special tokens in order, then one entry
  // per merge.
  std::vector<std::string> vocab;
  // The merges in the order made; merge k joined vocab[left] and vocab[right] into id
  // 256 + (number of special tokens) + k.
  std::vector<TokenPair> merges;
};

// Trains on `words` until the vocabulary holds `vocab_size` entries or no pair occurs any
// more (then the vocabulary is shorter, and a line on standard error says so). With
// `vocab_size` at most 256 plus the special tokens, nothing is merged. Prints
// "{n} unique words" and "Starting merges" on standard output and draws a progress bar on
// a terminal's standard error. Allocates; cannot fail.
TrainedVocabulary train_bpe(Words words, std::uint32_t vocab_size,
                            const std::vector<std::string>& special_tokens, TieBreaking order);

// The same from a count map (view- or string-keyed): one word per distinct pretoken.
template <class Counts>
TrainedVocabulary train_bpe(const Counts& counts, std::uint32_t vocab_size,
                            const std::vector<std::string>& special_tokens, TieBreaking order) {
  return train_bpe(Words::from_counts(counts), vocab_size, special_tokens, order);
}

}  // namespace quorvel
