// NormOp: one normalization operation of a SentencePiece-style model, and the chain of them
// that runs before merging (the translation of a tokenizer.json "normalizer").
//
// Every operation takes UTF-8 text and gives UTF-8 text, and first checks whether it applies
// at all (pattern present, two adjacent spaces present, ...): when it does not, the text is
// passed on without a copy, so a chain over text it leaves alone costs only the checks.
//
//   std::vector<NormOp> ops = {norm_op::Prepend{"▁"}, norm_op::Replace{" ", "▁"}};
//   NormBuffers buffers;
//   std::string_view normalized = apply_norm_ops(ops, "hi there", buffers);  // "▁hi▁there"
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "sentencepiece/precompiled_charsmap.h"

namespace quorvel {
namespace norm_op {

// `content` before a non-empty text; an empty text stays empty.
struct Prepend {
  std::string content;
};

// Every non-overlapping occurrence of `pattern` (scanning from the left) becomes `content`.
struct Replace {
  std::string pattern;
  std::string content;
};

// Every run of two or more U+0020 spaces becomes `content`; single spaces stay.
struct ReplaceSpaceRuns {
  std::string content;
};

// Removes Unicode White_Space at the start (left) and/or the end (right).
struct Strip {
  bool left;
  bool right;
};

// Rewrites the text by a precompiled character map (shared: models are copied cheaply).
struct Precompiled {
  std::shared_ptr<const PrecompiledCharsmap> charsmap;
};

}  // namespace norm_op

using NormOp = std::variant<norm_op::Prepend, norm_op::Replace, norm_op::ReplaceSpaceRuns,
                            norm_op::Strip, norm_op::Precompiled>;

// Two alternating buffers, reused from call to call so a long-lived caller stops
// allocating once they have grown.
struct NormBuffers {
  std::string a;
  std::string b;
};

// Applies `ops` in order, each to the result of the one before. Returns `text` itself when
// no operation changed it, otherwise a view of one of `buffers` (valid until their next
// use). Never fails.
std::string_view apply_norm_ops(const std::vector<NormOp>& ops, std::string_view text,
                                NormBuffers& buffers);

// Convenience form that returns an owned string.
std::string apply_norm_ops(const std::vector<NormOp>& ops, std::string_view text);

}  // namespace quorvel
