// Whether a byte-level tokenizer.json asks for NFC normalization.
//
// Byte-level models support no normalizer but NFC, possibly wrapped in Sequences.
#pragma once

#include <optional>

#include "core/error.h"
#include "load_tokenizer/hf/tokenizer_json.h"

namespace quorvel {

// False without a normalizer. Otherwise: an "NFC" node is true, a "Sequence" is the "or"
// of its children (false when empty), and any other type, at any depth, fails with
// "Unsupported normalizer type: {type}" for the first such node in child order.
Result<bool> detect_nfc_normalizer(const std::optional<NormalizerJson>& normalizer);

}  // namespace quorvel
