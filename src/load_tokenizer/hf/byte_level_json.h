// Writing a byte-level tokenizer as HuggingFace tokenizer.json text: the way back from
// build_bpe, so that any byte-level tokenizer (a tiktoken rank file included) can be
// saved, sent to another process, or handed to the HuggingFace library.
//
//   Result<std::string> text = write_byte_level_json(tokenizer);
//   if (!text) return text.error();
//   // build_bpe(*parse_tokenizer_json(*text)) encodes exactly as `tokenizer` does.
#pragma once

#include <string>

#include "bpe/tokenizer.h"
#include "core/error.h"

namespace quorvel {

// The tokenizer.json text of `tokenizer`. build_bpe builds from it the same token bytes
// by id (so the same vocab_size), merge rules with their priorities, added tokens in
// their order, splitting scheme and NFC setting; the HuggingFace library loads it too.
//
// Every id but placeholders is in the vocabulary, keyed by its bytes spelled in the GPT-2
// byte alphabet; an id that holds the content of its added token is keyed by that content
// as it is, since that is where the HuggingFace library looks for an added token's id
// (unless a merge uses the id or the content reads as spelled bytes). Merges are
// [left, right] pairs, spelled, in ascending merged id, which is their priority. Added
// tokens are written in the tokenizer's order, as special and not normalized; when the
// largest id is a placeholder, an added token with empty content keeps the vocabulary size.
//
// Requires every added-token id to be below vocab_size() and every merged token to hold
// the bytes of its two parts, as the tokenizer constructors ensure. An added token on an id
// that holds other bytes (which no loader makes) is written, but refused when read back. Fails with a report
// when an added token's content is not UTF-8 (JSON text cannot hold it) or when two ids
// with the same bytes both take part in merges (the loader finds merge parts by bytes).
// Takes well under a second for a vocabulary of 200,000 tokens.
Result<std::string> write_byte_level_json(const Tokenizer& tokenizer);

}  // namespace quorvel
