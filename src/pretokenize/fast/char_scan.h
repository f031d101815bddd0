// Character-level reading shared by the scalar pretokenizer scanners.
//
// The scanners walk valid UTF-8 (a caller's precondition) but must never read outside the
// text or the class tables even when that precondition is broken, so decoding here clamps:
// a character cut off by the end of the text is shortened to the end, and code points
// above U+10FFFF are clamped to it.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "pretokenize/unicode.h"

namespace quorvel {

static_assert(std::endian::native == std::endian::little,
              "the word-wide letter test reads text bytes in order from the low end");

struct DecodedChar {
  char32_t code_point;
  std::size_t len;  // bytes, 1-4; never past the end of the text
};

// Decodes the character whose lead byte (>= 0x80) is at `i` < `size`, without validation.
inline DecodedChar decode_non_ascii(const std::uint8_t* bytes, std::size_t size, std::size_t i) {
  const std::uint8_t* p = bytes + i;
  const std::size_t available = size - i;
  const char32_t lead = p[0];
  if (lead < 0xE0) {
    if (available < 2) return {lead, available};
    return {((lead & 0x1F) << 6) | (p[1] & 0x3Fu), 2};
  }
  if (lead < 0xF0) {
    if (available < 3) return {lead, available};
    return {((lead & 0x0F) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu), 3};
  }
  if (available < 4) return {lead, available};
  const char32_t c = ((lead & 0x07) << 18) | ((p[1] & 0x3Fu) << 12) |
                     ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
  return {std::min(c, kMaxCodePoint), 4};
}

// The first byte of the character that holds byte i - 1 (0 < i <= size): up to three
// continuation bytes back. On invalid text it may be a continuation byte itself.
inline std::size_t lead_of_char_before(const std::uint8_t* bytes, std::size_t i) {
  std::size_t lead = i - 1;
  for (int steps = 0; steps < 3 && lead > 0 && (bytes[lead] & 0xC0) == 0x80; ++steps) --lead;
  return lead;
}

// `CharClass` of each ASCII byte (index < 0x80): letters A-Z a-z, digits, whitespace
// 0x09-0x0D and 0x20, everything else Other.
inline constexpr std::array<CharClass, 0x80> kAsciiCharClass = [] {
  std::array<CharClass, 0x80> classes{};
  for (int b = 0; b < 0x80; ++b) {
    CharClass c = CharClass::kOther;
    if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z')) c = CharClass::kLetter;
    if (b >= '0' && b <= '9') c = CharClass::kNumber;
    if ((b >= 0x09 && b <= 0x0D) || b == ' ') c = CharClass::kWhitespace;
    classes[b] = c;
  }
  return classes;
}();

constexpr bool is_line_break(std::uint8_t b) { return b == '\r' || b == '\n'; }

constexpr bool is_ascii_letter(std::uint8_t b) {
  return static_cast<std::uint8_t>((b | 0x20) - 'a') < 26;
}

// High bit of each byte of `word` that is an ASCII letter. Bytes up to and including the
// first byte >= 0x80 are exact; above it a carry out of that byte may corrupt the result,
// so callers read only up to the first byte that is not a letter.
inline std::uint64_t ascii_letter_bits(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHigh = 0x80 * kOnes;
  const std::uint64_t folded = word | (0x20 * kOnes);  // 'A'-'Z' onto 'a'-'z'
  const std::uint64_t at_least_a = folded + (0x80 - 'a') * kOnes;
  const std::uint64_t above_z = folded + (0x80 - 'z' - 1) * kOnes;
  return at_least_a & ~above_z & ~word & kHigh;
}

// First offset at or after `i` that is not an ASCII letter (or `size`), eight bytes a step:
// letter runs are the bulk of most text.
inline std::size_t skip_ascii_letters(const std::uint8_t* bytes, std::size_t size,
                                      std::size_t i) {
  constexpr std::uint64_t kHigh = 0x8080808080808080;
  while (i + 8 <= size) {
    std::uint64_t word;
    std::memcpy(&word, bytes + i, 8);
    const std::uint64_t non_letters = ~ascii_letter_bits(word) & kHigh;
    if (non_letters != 0) return i + std::countr_zero(non_letters) / 8;
    i += 8;
  }
  while (i < size && is_ascii_letter(bytes[i])) ++i;
  return i;
}

// The newline-aware whitespace alternatives of the cl100k family and o200k from `start`,
// which must be whitespace, in order: \s++$ (when `whole_run_at_end`: the whole run if it
// reaches the end of the text), \s*[\r\n]+ (up to the run's last line break), \s+(?!\S)
// (the whole run at the end of the text, else the run without its last character) and a
// lone \s. `whitespace_length(i)` is the length of the whitespace character at i, 0 when
// the character there is not whitespace.
template <class WhitespaceLength>
std::size_t whitespace_alternatives_end(const std::uint8_t* bytes, std::size_t size,
                                        std::size_t start, bool whole_run_at_end,
                                        const WhitespaceLength& whitespace_length) {
  std::size_t i = start;
  std::size_t last_char = start;
  std::size_t after_line_break = 0;
  while (i < size) {
    const std::size_t len = whitespace_length(i);
    if (len == 0) break;
    if (is_line_break(bytes[i])) after_line_break = i + 1;
    last_char = i;
    i += len;
  }
  if (i == size && whole_run_at_end) return i;
  if (after_line_break != 0) return after_line_break;
  if (i == size) return i;
  return last_char > start ? last_char : i;
}

}  // namespace quorvel
