// The metaspace step of a SentencePiece-style model (the translation of a tokenizer.json
// "Metaspace" pre-tokenizer): spaces become "▁" and one "▁" is prepended under a scheme.
// Also: when normalization and metaspace can be skipped altogether and applied on the fly
// during encoding instead (the raw path), and which prepend rule that path follows.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sentencepiece/norm_ops.h"

namespace quorvel {

enum class PrependScheme { kNever, kAlways, kFirst };

// A Metaspace pre-tokenizer; its replacement is always "▁". `split` tells whether every
// "▁" starts a new word (it shapes unit splitting, not the rewrite itself).
struct Metaspace {
  bool split = true;
};

// Returns the text with every U+0020 space replaced by "▁", and one "▁" prepended when
// the text is not empty, does not already begin with "▁", and the scheme is always, or
// first with `is_first` set (the text is the input's first section). Without a metaspace
// the text comes back unchanged. The result views `text` or `buffer`.
std::string_view apply_metaspace(const std::optional<Metaspace>& metaspace, PrependScheme scheme,
                                 std::string_view text, bool is_first, std::string& buffer);

// How the raw path (no normalization copy; spaces read as "▁") prepends a "▁" to a
// section, or kNormalize when the model's configuration needs the normalizing path.
enum class RawPrepend {
  kNormalize,
  kNever,
  kUnlessStarted,           // unless the section begins with "▁" or a space
  kUnlessStartedFirstOnly,  // the same, on the input's first section only
  kAlways,
};

// The raw rule for a normalizer chain and metaspace, evaluated once when a model is built.
// Only these configurations qualify: no operations or only Replace(" " -> "▁") with a
// metaspace (rule from the scheme); only Replace(" " -> "▁") without one (never);
// Prepend("▁") then Replace(" " -> "▁") without a metaspace or with split off (always).
RawPrepend compute_raw_prepend(const std::vector<NormOp>& ops,
                               const std::optional<Metaspace>& metaspace, PrependScheme scheme);

}  // namespace quorvel
