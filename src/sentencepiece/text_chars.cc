#include "sentencepiece/text_chars.h"

namespace quorvel {

char32_t decode_char_at(std::string_view text, std::size_t pos, std::size_t& length) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + pos;
  length = utf8_char_length(text, pos);
  switch (length) {
    case 1:
      return p[0];
    case 2:
      return (char32_t{p[0]} & 0x1F) << 6 | (p[1] & 0x3F);
    case 3:
      return (char32_t{p[0]} & 0x0F) << 12 | (char32_t{p[1]} & 0x3F) << 6 | (p[2] & 0x3F);
    case 4:
      return (char32_t{p[0]} & 0x07) << 18 | (char32_t{p[1]} & 0x3F) << 12 |
             (char32_t{p[2]} & 0x3F) << 6 | (p[3] & 0x3F);
    default:
      length = 1;
      return 0xFFFD;
  }
}

std::size_t invalid_sequence_length(std::string_view text, std::size_t pos) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + pos;
  const std::size_t left = text.size() - pos;
  auto continuation = [](unsigned char byte) { return (byte & 0xC0) == 0x80; };
  const unsigned char lead = p[0];
  if (lead < 0xC2 || lead > 0xF4) return 1;
  if (left < 2) return 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead == 0xE0) low = 0xA0;   // overlong
  if (lead == 0xED) high = 0x9F;  // surrogates
  if (lead == 0xF0) low = 0x90;   // overlong
  if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  if (p[1] < low || p[1] > high) return 1;
  if (left < 3) return 0;
  if (!continuation(p[2])) return 2;
  if (left < 4) return 0;
  return continuation(p[3]) ? 1 : 3;  // the former cannot happen at an invalid position
}

std::size_t skip_white_space(std::string_view text, std::size_t pos) {
  while (pos < text.size()) {
    std::size_t length = 0;
    if (!is_white_space(decode_char_at(text, pos, length))) break;
    pos += length;
  }
  return pos;
}

std::string_view trim_white_space_end(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    // Step back to the start of the last character: at most three continuation bytes.
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 &&
           (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
      --start;
    }
    std::size_t length = 0;
    const char32_t c = decode_char_at(text, start, length);
    if (start + length != end) break;  // not a whole character: not white space either
    if (!is_white_space(c)) break;
    end = start;
  }
  return text.substr(0, end);
}

}  // namespace quorvel
