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

// Byte -> the code point that spells it.
constexpr std::array<char16_t, 256> make_char_of_byte() {
  std::array<char16_t, 256> table{};
  char16_t next_stand_in = 0x100;
  for (unsigned byte = 0; byte < 256; ++byte) {
    table[byte] = spelled_by_itself(byte) ? static_cast<char16_t>(byte) : next_stand_in++;
  }
  return table;
}

constexpr std::array<char16_t, 256> kCharOfByte = make_char_of_byte();

// Code point -> the byte it spells, or kNotInAlphabet.
constexpr std::array<std::int16_t, kAlphabetEnd> make_byte_of_char() {
  std::array<std::int16_t, kAlphabetEnd> table{};
  table.fill(kNotInAlphabet);
  for (unsigned byte = 0; byte < 256; ++byte) {
    table[kCharOfByte[byte]] = static_cast<std::int16_t>(byte);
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

std::string bytes_to_unicode(std::string_view bytes) {
  std::string text;
  // Every character of the alphabet takes at most two bytes in UTF-8.
  text.reserve(2 * bytes.size());
  for (unsigned char byte : bytes) {
    const char16_t code_point = kCharOfByte[byte];
    if (code_point < 0x80) {
      text += static_cast<char>(code_point);
    } else {
      text += static_cast<char>(0xC0 | code_point >> 6);
      text += static_cast<char>(0x80 | (code_point & 0x3F));
    }
  }
  return text;
}

}  // namespace quorvel
