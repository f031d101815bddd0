// tiktoken's named encodings: which splitting scheme and special tokens go with a rank file.
//
// A rank file holds only the mergeable tokens; the encodings published with it also fix the
// splitting rules and the special tokens with their ids. Loading a file under an encoding's
// name checks that the file is that encoding's own (by its SHA-256) and gives ids equal to
// that encoding's, special tokens included.
//
//   const TiktokenEncoding* cl100k = find_tiktoken_encoding("cl100k_base");
//   Result<Tokenizer> t = load_tiktoken_encoding("/path/cl100k_base.tiktoken", *cl100k);
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "bpe/tokenizer.h"
#include "core/error.h"
#include "core/token.h"
#include "pretokenize/kind.h"

namespace quorvel {

struct SpecialToken {
  std::string_view text;
  TokenId id;
};

struct TiktokenEncoding {
  std::string_view name;
  PretokenizerKind pretokenizer;
  std::string_view rank_file_sha256;  // lowercase hex, as tiktoken publishes it
  std::span<const SpecialToken> special_tokens;
  // Ids [first, last) that the encoding also names "<|reserved_{id}|>" (o200k_harmony).
  TokenId reserved_first = 0, reserved_last = 0;
};

// The encoding called `name`, or null when there is none of that name that this package
// can split.
const TiktokenEncoding* find_tiktoken_encoding(std::string_view name);

// The names of all known encodings, comma-separated, for messages.
std::string tiktoken_encoding_names();

// Reads the rank file at `path` as `encoding`'s: its SHA-256 must be the encoding's
// ("Rank file {path} is not the {name} rank file" otherwise, with both digests as the
// cause); the ranks may skip the ids of the encoding's special tokens (p50k keeps
// <|endoftext|> inside its ranks); the tokenizer splits with the encoding's scheme and
// knows its special tokens. File errors as for load_tiktoken.
Result<Tokenizer> load_tiktoken_encoding(const std::string& path, const TiktokenEncoding& encoding);

// The SHA-256 of `bytes` in lowercase hex.
std::string sha256_hex(std::string_view bytes);

}  // namespace quorvel
