#include "bpe_train/trainer.h"

#include <array>
#include <string>
#include <string_view>

#include "bpe_train/changeable_priority_queue.h"
#include "bpe_train/console.h"
#include "bpe_train/progress_bar.h"
#include "bpe_train/update_words.h"
#include "parallel/interruption.h"

namespace quorvel {
namespace {

// Decides which of two queued pairs is merged first: the higher count, then the smaller
// tie-breaking key, then (only for two different pairs with equal keys, possible when
// distinct ids carry the same bytes) the smaller pair of ids. Because the order is total,
// the queue's top is exactly the winner among all pairs sharing the top count, and the
// outcome never depends on the heap's layout or on the order pairs were first seen.
class Outranks {
 public:
  Outranks(TieBreaking order, const PairTable& pairs, const std::vector<std::string>& vocab)
      : order_(order), pairs_(&pairs), vocab_(&vocab), hf_rank_(build_byte_to_hf_rank()) {}

  bool operator()(const QueueEntry& a, const QueueEntry& b) const {
    if (a.priority != b.priority) return a.priority > b.priority;
    const TokenPair x = pairs_->pair(a.item);
    const TokenPair y = pairs_->pair(b.item);
    switch (order_) {
      case TieBreaking::kHuggingface:
        if (hf_key(x.left) != hf_key(y.left)) return hf_key(x.left) < hf_key(y.left);
        return hf_key(x.right) < hf_key(y.right);
      case TieBreaking::kRawTokenIds:
        break;
      case TieBreaking::kAssembledBytes:
        if (const int c = bytes(x.left).compare(bytes(y.left)); c != 0) return c < 0;
        if (const int c = bytes(x.right).compare(bytes(y.right)); c != 0) return c < 0;
        break;
    }
    return pair_key(x) < pair_key(y);
  }

 private:
  // Single bytes by their GPT-2 character, before every longer token (ids >= 256).
  std::uint32_t hf_key(TokenId id) const { return id < 256 ? hf_rank_[id] : id; }
  // std::string compares its bytes as unsigned values, a proper prefix first.
  const std::string& bytes(TokenId id) const { return (*vocab_)[id]; }

  TieBreaking order_;
  const PairTable* pairs_;
  const std::vector<std::string>* vocab_;
  std::array<std::uint16_t, 256> hf_rank_;
};

std::vector<std::string> initial_vocab(const std::vector<std::string>& special_tokens) {
  std::vector<std::string> vocab;
  vocab.reserve(256 + special_tokens.size());
  for (int byte = 0; byte < 256; ++byte) vocab.emplace_back(1, static_cast<char>(byte));
  vocab.insert(vocab.end(), special_tokens.begin(), special_tokens.end());
  return vocab;
}

}  // namespace

TrainedVocabulary train_bpe(Words words, std::uint32_t vocab_size,
                            const std::vector<std::string>& special_tokens, TieBreaking order) {
  PairTable pairs = index_pairs(words);
  print_stdout_line(std::to_string(words.size()) + " unique words");

  TrainedVocabulary result{initial_vocab(special_tokens), {}};
  std::vector<std::string>& vocab = result.vocab;
  ChangeablePriorityQueue queue(Outranks(order, pairs, vocab));
  for (const auto& [key, count] : count_pairs(words)) queue.push(pairs.id_of(pair_of(key)), count);

  print_stdout_line("Starting merges");
  ProgressBar progress(vocab_size);
  while (vocab.size() < vocab_size) {
    interruption_point();  // most merges are too small for the pool
    // Pairs whose count fell to zero stay queued; merging them would only repeat tokens.
    if (queue.empty() || queue.top().priority < 1) break;
    progress.set_position(vocab.size());
    const TokenPair winner = pairs.pair(queue.pop().item);
    const auto new_id = static_cast<TokenId>(vocab.size());
    std::string joined = vocab[winner.left] + vocab[winner.right];
    vocab.push_back(std::move(joined));
    result.merges.push_back(winner);

    for (const PairChange& c : update_words(words, pairs, winner, new_id)) {
      if (queue.contains(c.pair)) {
        queue.add_to_priority(c.pair, c.change);
      } else {
        queue.push(c.pair, c.change);
      }
    }
  }
  progress.set_position(vocab.size());
  progress.finish();
  if (vocab.size() < vocab_size) {
    print_stderr_line("Training stopped at a vocabulary of " + std::to_string(vocab.size()) +
                      " of the " + std::to_string(vocab_size) +
                      " requested: no pair of tokens occurs any more");
  }
  return result;
}

}  // namespace quorvel
