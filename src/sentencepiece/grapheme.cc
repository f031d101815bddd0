/*
 * Finds where a grapheme cluster ends by decoding one character at a time and asking utf8proc
 * whether a break lies between each neighbouring pair.
 */
#include "sentencepiece/grapheme.h"

#include <utf8proc.h>

#include "sentencepiece/text_chars.h"

namespace quorvel {

std::size_t grapheme_end(std::string_view text, std::size_t pos) {
  std::size_t length = 0;
  char32_t previous = decode_char_at(text, pos, length);
  if (utf8_char_length(text, pos) == 0) return pos + 1;
  pos += length;
  // Carries context from pair to pair: without it, a run of flag emoji could not be split after
  // every second regional indicator.
  utf8proc_int32_t state = 0;
  while (pos < text.size()) {
    if (utf8_char_length(text, pos) == 0) break;
    const char32_t next = decode_char_at(text, pos, length);
    if (utf8proc_grapheme_break_stateful(static_cast<utf8proc_int32_t>(previous),
                                         static_cast<utf8proc_int32_t>(next), &state)) {
      break;
    }
    previous = next;
    pos += length;
  }
  return pos;
}

}  // namespace quorvel
