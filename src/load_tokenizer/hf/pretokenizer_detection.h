// Choosing the hand-written pretokenizer for a byte-level tokenizer.json.
//
// The file's Split regular expressions are never compiled: they are compared character
// for character with the published expressions each hand-written pretokenizer
// reproduces, and a file whose expressions match none of them is refused.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "load_tokenizer/hf/tokenizer_json.h"
#include "pretokenize/kind.h"

namespace quorvel {

// The `Regex` strings of every "Split" node of the tree, depth first, each node before
// its children, children in order. Split nodes with only a `String` pattern and nodes of
// other types contribute nothing (their children are still visited).
std::vector<std::string> collect_split_regexes(const PreTokenizerJson& pre_tokenizer);

// The kind whose scanner reproduces the single splitting expression `regex`, compared
// character for character: also how a rank file's splitting pattern (tiktoken's pattern
// strings, such as that of o200k) chooses its scanner. None for any other expression.
std::optional<PretokenizerKind> kind_of_expression(std::string_view regex);

// The pretokenizer kind for `pre_tokenizer`:
//   - absent, or no Split expression under a top-level "ByteLevel" node: r50k;
//   - no Split expression otherwise: "Unsupported pre_tokenizer type: {type} (no Split
//     regex found)";
//   - exactly the one expression of a kind, or the three DeepSeek-V3 expressions in
//     their order: that kind, when each Split node's "behavior" and "invert" keep the
//     matches as pieces of their own (absent: "Isolated", false); otherwise
//     "Unsupported pre_tokenizer Split "behavior": "{behavior}"...", saying why and what
//     is supported;
//   - anything else: "Unknown pre_tokenizer Split regexes, no fast pretokenizer for:
//     [...]", listing the collected expressions quoted.
Result<PretokenizerKind> detect_pretokenizer_type(
    const std::optional<PreTokenizerJson>& pre_tokenizer);

// The Split expressions that detect_pretokenizer_type maps to `kind`, each the content of
// one Split node in order: the three of DeepSeek-V3, otherwise one (for cl100k the
// 114-character spelling). They live as long as the program.
std::span<const std::string_view> split_expressions(PretokenizerKind kind);

// How the published files of a kind keep the matches of its Split nodes. Both forms give
// the same pieces, because every expression matches the whole text piece by piece.
enum class SplitMatches : std::uint8_t {
  kIsolated,         // "behavior": "Isolated", "invert": false
  kRemovedInverted,  // "behavior": "Removed", "invert": true (o200k)
};
SplitMatches split_matches(PretokenizerKind kind);

}  // namespace quorvel
