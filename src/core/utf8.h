// UTF-8 checks.
//
// Byte-level encoding accepts any bytes, but the pretokenizers and NFC only take valid
// UTF-8, so every piece of text is checked first. ASCII (the common case) is recognised
// a 64-byte block at a time.
#pragma once

#include <cstddef>
#include <string_view>

namespace quorvel {

// The index of the first byte >= 0x80 at or after `pos`, or text.size().
std::size_t first_non_ascii(std::string_view text, std::size_t pos = 0);

// The length (1-4) of the well-formed UTF-8 character that starts at `pos`, or 0 when
// none does (stray continuation byte, overlong form, surrogate, value above U+10FFFF,
// or a sequence cut off by the end of the text). Requires pos < text.size().
std::size_t utf8_char_length(std::string_view text, std::size_t pos);

// The end of the longest well-formed UTF-8 prefix of text[pos..].
std::size_t valid_utf8_end(std::string_view text, std::size_t pos = 0);

// True when the whole text is well-formed UTF-8. Vectorized; for whole documents.
bool is_valid_utf8(std::string_view text);

}  // namespace quorvel
