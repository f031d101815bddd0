#include "load_tokenizer/hf/vocabulary_checks.h"

#include <string>
#include <string_view>

#include "absl/container/flat_hash_set.h"
#include "load_tokenizer/hf/quoted.h"

namespace quorvel {

Status check_merges(const Model& model) {
  absl::flat_hash_set<std::string_view> tokens;
  tokens.reserve(model.vocab.size());
  for (const VocabEntry& entry : model.vocab) tokens.insert(entry.token);
  std::string merged;
  for (std::size_t i = 0; i < model.merges.size(); ++i) {
    const Merge& merge = model.merges[i];
    merged.assign(merge.left).append(merge.right);
    for (const std::string_view token : {std::string_view(merge.left),
                                         std::string_view(merge.right), std::string_view(merged)}) {
      if (tokens.contains(token)) continue;
      return Error::report("merge " + std::to_string(i) + " (" + quoted(merge.left) + " " +
                           quoted(merge.right) + "): " + quoted(token) +
                           " is not in the vocabulary");
    }
  }
  return Ok{};
}

}  // namespace quorvel
