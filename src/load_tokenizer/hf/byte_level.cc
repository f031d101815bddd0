#include "load_tokenizer/hf/byte_level.h"

#include <algorithm>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "bpe/merge.h"
#include "load_tokenizer/hf/byte_alphabet.h"
#include "load_tokenizer/hf/normalizer_detection.h"
#include "load_tokenizer/hf/pretokenizer_detection.h"
#include "load_tokenizer/hf/vocabulary_checks.h"

namespace quorvel {
namespace {

using VocabMap = TokenIdsByBytes;

// Fills `decoder` (token bytes by id, placeholders where no token) from the vocabulary
// and returns the map from token bytes to id that the merges are resolved with.
VocabMap decode_vocab(const std::vector<VocabEntry>& vocab, std::vector<std::string>& decoder) {
  TokenId largest_id = 0;
  for (const VocabEntry& entry : vocab) largest_id = std::max(largest_id, entry.id);
  decoder.assign(static_cast<std::size_t>(largest_id) + 1, std::string());
  VocabMap ids;
  ids.reserve(vocab.size());
  for (const VocabEntry& entry : vocab) {
    std::string bytes = unicode_to_bytes(entry.token);
    decoder[entry.id] = bytes;
    ids.insert_or_assign(std::move(bytes), entry.id);
  }
  return ids;
}

// Added tokens take free ids as their UTF-8 contents; an id held by a vocabulary token
// keeps that token.
void add_token_bytes(const std::vector<AddedToken>& added_tokens,
                     std::vector<std::string>& decoder) {
  for (const AddedToken& token : added_tokens) {
    if (token.id >= decoder.size()) decoder.resize(static_cast<std::size_t>(token.id) + 1);
    if (decoder[token.id].empty()) decoder[token.id] = token.content;
  }
}

// The merge table, and the merges' list positions when the list is not in merged-id order
// (empty otherwise, so that the merged id stays the priority). A pair listed twice takes
// its merged id from its first entry and its rank from its last, as HF tokenizers does.
std::pair<PairMergeTable, RankedMergeTable> resolve_merges(const std::vector<Merge>& merges,
                                                           const VocabMap& ids) {
  PairMergeTable table;
  table.reserve(merges.size());
  RankedMergeTable ranks;
  ranks.reserve(merges.size());
  std::string merged;
  for (std::size_t position = 0; position < merges.size(); ++position) {
    const Merge& merge = merges[position];
    const std::string left = unicode_to_bytes(merge.left);
    const auto left_id = ids.find(left);
    if (left_id == ids.end()) continue;
    const std::string right = unicode_to_bytes(merge.right);
    const auto right_id = ids.find(right);
    if (right_id == ids.end()) continue;
    merged.assign(left).append(right);
    const auto merged_id = ids.find(merged);
    if (merged_id == ids.end()) continue;
    // try_emplace keeps an existing entry: the earlier merge of a pair wins.
    const auto [entry, inserted] =
        table.try_emplace(TokenPair{left_id->second, right_id->second}, merged_id->second);
    ranks.insert_or_assign(ranked_merge_key(left_id->second, right_id->second),
                           RankedMerge{entry->second, static_cast<std::uint32_t>(position)});
  }

  std::vector<RankedMerge> by_rank;
  by_rank.reserve(ranks.size());
  for (const auto& [key, merge] : ranks) by_rank.push_back(merge);
  std::sort(by_rank.begin(), by_rank.end(),
            [](const RankedMerge& a, const RankedMerge& b) { return a.rank < b.rank; });
  const bool merged_id_order =
      std::adjacent_find(by_rank.begin(), by_rank.end(), [](const auto& a, const auto& b) {
        return a.merged >= b.merged;
      }) == by_rank.end();
  if (merged_id_order) ranks.clear();
  return {std::move(table), std::move(ranks)};
}

}  // namespace

Result<Tokenizer> build_bpe(const TokenizerJson& json) {
  if (json.model.type != "BPE") {
    return Error::report("Unsupported model type: " + json.model.type + " (expected BPE)");
  }
  if (json.model.byte_fallback) {
    return Error::report("byte_fallback tokenizers should use load_hf_sentencepiece instead");
  }

  Result<std::vector<AddedToken>> added_tokens = check_vocabulary(json, &unicode_to_bytes);
  if (!added_tokens) return std::move(added_tokens).error();
  std::vector<std::string> decoder;
  PairMergeTable merges;
  RankedMergeTable merge_ranks;
  VocabMap ids = decode_vocab(json.model.vocab, decoder);
  std::tie(merges, merge_ranks) = resolve_merges(json.model.merges, ids);
  add_token_bytes(*added_tokens, decoder);

  Result<PretokenizerKind> kind = detect_pretokenizer_type(json.pre_tokenizer);
  Result<bool> nfc = detect_nfc_normalizer(json.normalizer);
  Result<Tokenizer> tokenizer =
      Tokenizer::from_parts(std::move(decoder), std::move(merges),
                            kind ? *kind : PretokenizerKind::kR50k, nfc ? *nfc : false);
  // A byte without a single-byte token is reported before the splitting rules and the
  // normalizer are.
  if (!tokenizer) return tokenizer;
  if (!kind) return std::move(kind).error();
  if (!nfc) return std::move(nfc).error();

  if (!merge_ranks.empty()) tokenizer->set_merge_ranks(std::move(merge_ranks));
  // HF looks a whole pretoken up in the model's vocabulary, added tokens aside.
  if (json.model.ignore_merges) tokenizer->set_whole_pretoken_vocab(std::move(ids));

  std::vector<std::pair<std::string, TokenId>> added;
  added.reserve(added_tokens->size());
  for (const AddedToken& token : *added_tokens) added.emplace_back(token.content, token.id);
  tokenizer->set_added_tokens(std::move(added));
  return tokenizer;
}

}  // namespace quorvel
