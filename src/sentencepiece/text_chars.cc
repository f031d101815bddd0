#include "sentencepiece/text_chars.h"

namespace quorvel {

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
