// The GPT-2 spelling of each byte, written out independently of byte_alphabet.cc so that
// tests can build byte-level vocabularies and check the decoding against it.
#pragma once

#include <string>

namespace quorvel::testing_support {

// The UTF-8 text of the character that spells `byte`.
inline std::string gpt2_spelling(unsigned byte) {
  auto printable = [](unsigned b) {
    return (b >= '!' && b <= '~') || (b >= 0xA1 && b <= 0xAC) || (b >= 0xAE && b <= 0xFF);
  };
  unsigned code_point = byte;
  if (!printable(byte)) {
    // The other bytes, counted in increasing order, are spelled from U+0100 on.
    code_point = 0x100;
    for (unsigned b = 0; b < byte; ++b) code_point += printable(b) ? 0 : 1;
  }
  std::string text;
  if (code_point < 0x80) {
    text += static_cast<char>(code_point);
  } else {
    text += static_cast<char>(0xC0 | code_point >> 6);
    text += static_cast<char>(0x80 | (code_point & 0x3F));
  }
  return text;
}

}  // namespace quorvel::testing_support
