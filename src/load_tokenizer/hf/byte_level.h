// Byte-level BPE tokenizers from tokenizer.json (GPT-2 style models without byte
// fallback).
//
//   Result<TokenizerJson> json = read_tokenizer_json(path);
//   if (!json) return json.error();
//   Result<Tokenizer> tokenizer = build_bpe(*json);
#pragma once

#include "bpe/tokenizer.h"
#include "core/error.h"
#include "load_tokenizer/hf/tokenizer_json.h"

namespace quorvel {

// Builds the tokenizer of a byte-level BPE model. Vocabulary and merge texts are read
// through the GPT-2 byte alphabet (unicode_to_bytes); added-token contents are taken as
// UTF-8 bytes. The vocabulary size is one more than the largest vocabulary or added-token
// id; an added token whose id already holds a vocabulary token decodes as that token.
// Of two merges of the same pair the first in the file wins; merges whose parts or
// result are not in the vocabulary are dropped. The pretokenizer comes from
// detect_pretokenizer_type, NFC from detect_nfc_normalizer; every added token is matched
// in the input, special or not.
//
// Fails, checking in this order, with "Unsupported model type: {type} (expected BPE)",
// "byte_fallback tokenizers should use load_hf_sentencepiece instead", the byte-remapping
// error (a byte without a single-byte token), then the errors of the pretokenizer and
// normalizer detection. Allocates tables sized from the vocabulary and merge counts.
Result<Tokenizer> build_bpe(const TokenizerJson& json);

}  // namespace quorvel
