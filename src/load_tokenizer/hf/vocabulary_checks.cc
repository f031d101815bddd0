/*
 * Checks that merges, vocabulary entries and added tokens agree with each other, and settles the
 * ids of the added tokens. A map from token to id serves the merge check and later the added
 * tokens; a second map, from id to holder, is filled by the vocabulary first and then by added
 * tokens, so a clash names the earlier holder.
 */
#include "load_tokenizer/hf/vocabulary_checks.h"

#include <string>
#include <string_view>

#include "absl/container/flat_hash_map.h"
#include "load_tokenizer/hf/quoted.h"

namespace quorvel {
namespace {

using TokenIds = absl::flat_hash_map<std::string_view, TokenId>;

// For the merge "a" "b" the vocabulary must hold "a", "b" and "ab"; the first one absent, in that
// order, is named in the error.
Status check_merges(const Model& model, const TokenIds& ids) {
  std::string merged;
  for (std::size_t i = 0; i < model.merges.size(); ++i) {
    const Merge& merge = model.merges[i];
    merged.assign(merge.left).append(merge.right);
    for (const std::string_view token : {std::string_view(merge.left),
                                         std::string_view(merge.right), std::string_view(merged)}) {
      if (ids.contains(token)) continue;
      return Error::report("merge " + std::to_string(i) + " (" + quoted(merge.left) + " " +
                           quoted(merge.right) + "): " + quoted(token) +
                           " is not in the vocabulary");
    }
  }
  return Ok{};
}

}  // namespace

Result<std::vector<AddedToken>> check_vocabulary(const TokenizerJson& json,
                                                 std::string (*token_bytes)(std::string_view)) {
  TokenIds ids;
  ids.reserve(json.model.vocab.size());
  // The keys are views into `json`, which outlives the map. A token listed twice keeps its first
  // id.
  for (const VocabEntry& entry : json.model.vocab) ids.emplace(entry.token, entry.id);
  if (Status checked = check_merges(json.model, ids); !checked) return std::move(checked).error();

  // Who holds each id: its first vocabulary entry, or an added token that is none.
  struct Holder {
    std::string_view name;
    std::string bytes;
    bool added;
  };
  absl::flat_hash_map<TokenId, Holder> holders;
  holders.reserve(json.model.vocab.size() + json.added_tokens.size());
  for (const VocabEntry& entry : json.model.vocab) {
    std::string bytes = token_bytes(entry.token);
    // An existing holder is left in place. `bytes` is copied into the candidate because the next
    // line still compares it.
    auto [held, inserted] = holders.try_emplace(entry.id, Holder{entry.token, bytes, false});
    if (inserted || held->second.bytes == bytes) continue;
    return Error::report("vocabulary entries " + quoted(held->second.name) + " and " +
                         quoted(entry.token) + " share id " + std::to_string(entry.id));
  }

  std::vector<AddedToken> added = json.added_tokens;
  for (AddedToken& token : added) {
    // With "a" at id 3 in the vocabulary, an added "a" stating id 9 is returned with 3 and does
    // not claim 9.
    if (auto in_vocab = ids.find(token.content); in_vocab != ids.end()) {
      token.id = in_vocab->second;
      continue;
    }
    // Added tokens are matched in the text as they are written.
    auto [held, inserted] =
        holders.try_emplace(token.id, Holder{token.content, token.content, true});
    // Two added tokens "x" on id 7 pass and are both returned; "x" and "y" on id 7 are refused.
    if (inserted || held->second.bytes == token.content) continue;
    return Error::report("added token " + quoted(token.content) + " has id " +
                         std::to_string(token.id) + ", the id of " +
                         (held->second.added ? "added token " : "vocabulary entry ") +
                         quoted(held->second.name));
  }
  return added;
}

}  // namespace quorvel
