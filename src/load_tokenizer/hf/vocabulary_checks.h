// What both tokenizer.json builders (byte-level and SentencePiece-style BPE) check in the
// vocabulary and merges before building: what HuggingFace `tokenizers` refuses to load
// is refused too, naming the entry.
#pragma once

#include "core/error.h"
#include "load_tokenizer/hf/tokenizer_json.h"

namespace quorvel {

// Refuses a merge whose parts or result are no vocabulary entry, as HuggingFace does:
// 'merge N ("left" "right"): "token" is not in the vocabulary'.
Status check_merges(const Model& model);

}  // namespace quorvel
