// Quoting texts from a tokenizer.json inside error messages.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace quorvel {

// `text` between double quotes, with quotes and backslashes escaped by a backslash and
// control characters written as escapes (\0 \t \r \n by name, the others as \u{hex}), so
// that invisible characters stay visible in a message. `text` must be valid UTF-8.
std::string quoted(std::string_view text);

// The quoted texts as a bracketed list: ["a", "b"].
std::string quoted_list(std::span<const std::string> texts);

}  // namespace quorvel
