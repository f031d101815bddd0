// SentencePiece-style BPE models from tokenizer.json: BPE with `byte_fallback`, byte
// pieces written <0xHH>, a normalizer made of Strip / Prepend / Replace / Precompiled
// nodes and an optional Metaspace pre-tokenizer.
//
//   Result<TokenizerJson> json = read_tokenizer_json(path);
//   if (!json) return json.error();
//   Result<SentencePieceBPE> model = build_sentencepiece(*json);
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "load_tokenizer/hf/tokenizer_json.h"
#include "sentencepiece/model.h"

namespace quorvel {

// "<0xHH>" (six bytes, HH read as a base-16 number, either case, a leading "+" allowed)
// stands for that one byte; any other text for its own UTF-8 bytes.
std::string token_str_to_bytes(std::string_view text);

// Appends the operations of one normalizer node (a Sequence: of its children, in order)
// to `ops`. Fails with the unsupported-type message, a missing-field message, the
// unsupported Replace regex message, or a charsmap that cannot be decoded or parsed.
Status parse_sp_normalizer(const NormalizerJson& node, std::vector<NormOp>& ops);

// The settings of one Metaspace node. Fails for a replacement other than "▁" and for an
// unknown prepend_scheme.
Result<std::pair<Metaspace, PrependScheme>> from_metaspace(const PreTokenizerJson& node);

// Builds and finalizes the model, checking in this order: the model type ("Unsupported
// model type: {type} (expected BPE)"), byte_fallback ("Only byte_fallback tokenizers are
// supported"), the byte pieces ("byte_fallback is set but the vocab has no <0xHH> byte
// tokens"), the normalizer, then the pre-tokenizer ("Unsupported pre_tokenizer type for
// SentencePiece tokenizers: {type}"). Merges whose parts or result are not pieces are left
// out silently; of two merges of one pair the first counts; a merge's rank is its position
// in the file. Added tokens take free ids as their UTF-8 contents; those marked normalized
// are matched after normalization (an empty normalized content is left out).
Result<SentencePieceBPE> build_sentencepiece(const TokenizerJson& json);

}  // namespace quorvel
