#include "load_tokenizer/hf/byte_alphabet.h"

#include <array>
#include <cstdint>

namespace quorvel {
namespace {

constexpr int kNotInAlphabet = -1;
// Every character of the alphabet lies below U+0144.
constexpr char32_t kAlphabetEnd = 0x144;

constexpr bool spelled_by_itself(unsigned byte) {
  return (byte >= 0x21 && byte <= 0x7E) || (byte >= 0xA1 && byte <= 0xAC) || byte >= 0xAE;
}

// Code point -> the byte it spells, or kNotInAlphabet.
constexpr std::array<std::int16_t, kAlphabetEnd> make_byte_of_char() {
  std::array<std::int16_t, kAlphabetEnd> table{};
  table.fill(kNotInAlphabet);
  char32_t next_stand_in = 0x100;
  for (unsigned byte = 0; byte < 256; ++byte) {
    table[spelled_by_itself(byte) ? byte : next_stand_in++] = static_cast<std::int16_t>(byte);
  }
  return table;
}

constexpr std::array<std::int16_t, kAlphabetEnd> kByteOfChar = make_byte_of_char();

}  // namespace

std::string unicode_to_bytes(std::string_view text) {
  // Each character yields one byte, so the bytes never outgrow the text.
  std::string bytes(text.size(), '\0');
  std::size_t length = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    char32_t code_point = lead;
    // Characters of the alphabet take one or two bytes in UTF-8; a lead byte of 0xC5 or
    // less with a continuation byte is the only two-byte form that can reach U+0143.
    if (lead >= 0x80) {
      if (lead < 0xC2 || lead > 0xC5 || i + 1 == text.size()) return std::string(text);
      const auto continuation = static_cast<unsigned char>(text[++i]);
      if ((continuation & 0xC0) != 0x80) return std::string(text);
      code_point = (lead & 0x1Fu) << 6 | (continuation & 0x3Fu);
    }
    const int byte = code_point < kAlphabetEnd ? kByteOfChar[code_point] : kNotInAlphabet;
    if (byte == kNotInAlphabet) return std::string(text);
    bytes[length++] = static_cast<char>(byte);
  }
  bytes.resize(length);
  return bytes;
}

}  // namespace quorvel
