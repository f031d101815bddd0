// Character-level helpers for SentencePiece normalization and encoding.
//
// The SentencePiece engine works on UTF-8 text, but file input reaches it unvalidated, so
// every helper here treats a byte that does not start a well-formed character as a
// one-byte character of its own: nothing ever reads past the end of the text.
#pragma once

#include <cstddef>
#include <string_view>

#include "core/utf8.h"

namespace quorvel {

// The UTF-8 of "▁" (U+2581), the marker that stands for a space.
inline constexpr std::string_view kMarker = "\xE2\x96\x81";

// Length of the character at `pos` (1 for a malformed byte). Requires pos < text.size().
inline std::size_t char_length_at(std::string_view text, std::size_t pos) {
  const std::size_t length = utf8_char_length(text, pos);
  return length == 0 ? 1 : length;
}

// The Unicode White_Space property (25 code points).
constexpr bool is_white_space(char32_t c) {
  if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
  if (c < 0x85) return false;
  return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
         c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The position after the white space that starts at `pos`.
std::size_t skip_white_space(std::string_view text, std::size_t pos);

// `text` without its trailing white space.
std::string_view trim_white_space_end(std::string_view text);

inline bool starts_with_marker_or_space(std::string_view text) {
  return text.starts_with(kMarker) || text.starts_with(' ');
}

}  // namespace quorvel
