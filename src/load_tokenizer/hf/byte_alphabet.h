// The GPT-2 byte alphabet: how byte-level tokenizer.json files spell bytes as text.
//
// Every byte is spelled by one printable character: bytes 0x21-0x7E, 0xA1-0xAC and
// 0xAE-0xFF by the character with the same code point, the other 68 bytes (0x00-0x20,
// 0x7F-0xA0, 0xAD), in increasing order, by U+0100 to U+0143. So U+0120 is the space
// byte and U+010A the line feed.
#pragma once

#include <string>
#include <string_view>

namespace quorvel {

// The bytes spelled by `text` when every character of it is in the alphabet; otherwise
// (a character outside it, such as a CJK character or U+2581, or bytes that are not
// UTF-8) `text` itself, unchanged. The choice is made for the whole text, never per
// character. Allocates only the returned string.
std::string unicode_to_bytes(std::string_view text);

// The spelling of `bytes` in the alphabet, one character per byte, as UTF-8, which
// unicode_to_bytes reads back to `bytes` whatever they are. Allocates only the returned
// string.
std::string bytes_to_unicode(std::string_view bytes);

}  // namespace quorvel
