// Reading tiktoken rank files: one "<base64 token> <rank>" line per token, in rank order.
//
//   Result<Tokenizer> t = load_tiktoken("/path/r50k_base.tiktoken");
//   if (t) t->add_special_token("<|endoftext|>", static_cast<TokenId>(t->vocab_size()));
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bpe/tokenizer.h"
#include "core/error.h"

namespace quorvel {

// Parses rank-file text into token byte strings (position = rank). Lines end at "\n"
// (a "\r" before it is dropped); a final newline starts no further line. Per line, in
// this order: a space must separate token and rank; the rank (Unicode whitespace around
// it trimmed, an optional "+") must be an unsigned 32-bit decimal; it must equal the
// 0-based index it takes in the result; the token must be canonical base64. The first
// failure is an input-invariant error at its line, "line {n}: malformed rank-file line:
// {check}" (load_tiktoken adds the file). A rank may skip ahead
// over ids listed in `reserved` (sorted), which become placeholders (empty entries): the ids
// an encoding gives its special tokens inside the ranks.
Result<std::vector<std::string>> parse_tiktoken_ranks(std::string_view contents,
                                                      std::span<const TokenId> reserved = {});

// The contents of a rank file. A file that cannot be opened gives "Failed to read {path}"
// with the system's error as its cause; a read failure or contents that are not valid UTF-8
// give a report of that alone.
Result<std::string> read_rank_file(const std::string& path);

// Reads the file at `path` (read_rank_file) and builds a tokenizer with
// Tokenizer::from_ranks.
Result<Tokenizer> load_tiktoken(const std::string& path);

// The default vocabulary: "data/tokenizers/r50k_base.tiktoken" under the home directory,
// which is $HOME when set and non-empty, else the current user's entry in the account
// database. An internal error when neither gives a directory.
Result<std::string> default_rank_file_path();

}  // namespace quorvel
