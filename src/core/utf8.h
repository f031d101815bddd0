// UTF-8 checks and decoding: the one place that decides what well-formed UTF-8 is.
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

// The code point at `pos`, U+FFFD for a malformed byte; stores its byte length in `length`
// (1 for a malformed byte). Requires pos < text.size().
char32_t decode_char_at(std::string_view text, std::size_t pos, std::size_t& length);

// Writes the UTF-8 form of `c` (a Unicode scalar value: no surrogate, at most U+10FFFF) to
// `out`, which has room for 4 bytes, and returns its length.
std::size_t encode_utf8(char32_t c, char* out);

// At a position where no well-formed character starts: the length (1-3) of the invalid
// sequence there, the way UTF-8 decoders report it (the lead byte and the continuation bytes
// that were still acceptable), or 0 when the text ends inside a sequence that was valid so far.
std::size_t invalid_sequence_length(std::string_view text, std::size_t pos);

// Cuts `text` into its maximal well-formed runs and the runs of bytes between them where
// no well-formed character starts, in order: `on_valid(run)` for the former (never empty,
// except for an empty text, which gives one empty valid run) and `on_invalid(run)` for the
// latter. Byte-level encoding and pretoken counting both split this way, so that training
// sees exactly the pieces encoding produces.
template <class OnValid, class OnInvalid>
void for_each_utf8_run(std::string_view text, OnValid&& on_valid, OnInvalid&& on_invalid) {
  if (is_valid_utf8(text)) {  // vectorized: the common case costs one fast pass
    on_valid(text);
    return;
  }
  std::size_t valid_end = valid_utf8_end(text, 0);
  std::size_t pos = 0;
  for (;;) {
    if (valid_end > pos) on_valid(text.substr(pos, valid_end - pos));
    if (valid_end == text.size()) return;
    pos = valid_end;
    while (pos < text.size() && utf8_char_length(text, pos) == 0) ++pos;
    on_invalid(text.substr(valid_end, pos - valid_end));
    valid_end = valid_utf8_end(text, pos);
  }
}

}  // namespace quorvel
