// Reading tiktoken rank files: one "<base64 token> <rank>" line per token, in rank order.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "bpe/tokenizer.h"
#include "core/error.h"

namespace quorvel {

// Parses rank-file text into token byte strings (position = rank). A malformed line is
// an internal error naming the failed check.
Result<std::vector<std::string>> parse_tiktoken_ranks(std::string_view contents);

// Reads the file at `path` and builds a tokenizer with Tokenizer::from_ranks. A file that
// cannot be opened gives "Failed to read {path}" with the system's error as its cause.
Result<Tokenizer> load_tiktoken(const std::string& path);

}  // namespace quorvel
