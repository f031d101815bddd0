/*
 * Scans, checks, decodes and encodes UTF-8 in place, keeping no state between calls. Control goes
 * from fast to exact: valid_utf8_end lets first_non_ascii skip ASCII in blocks, then has
 * utf8_char_length judge one character at a time. decode_char_at relies on that same check, so its
 * bit arithmetic only touches bytes known to be present and well formed. is_valid_utf8 goes
 * through simdjson instead, and the two routes must agree, because for_each_utf8_run tries one and
 * falls back to the other.
 */
#include "core/utf8.h"

#include <cstdint>
#include <cstring>

#include <simdjson.h>

namespace quorvel {
namespace {

constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

// Goes through memcpy because `p` may have any alignment; the caller guarantees eight readable
// bytes.
std::uint64_t load64(const char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

std::size_t first_non_ascii(std::string_view text, std::size_t pos) {
  const char* p = text.data();
  const std::size_t n = text.size();
  // Whole blocks: the OR of eight words vectorizes; the exact byte is found only once.
  for (; pos + 64 <= n; pos += 64) {
    std::uint64_t any = 0;
    for (int w = 0; w < 8; ++w) any |= load64(p + pos + 8 * w);
    // `pos` stays at the start of the block with the hit, and the word loop below rescans it.
    if ((any & kHighBits) != 0) break;
  }
  for (; pos + 8 <= n; pos += 8) {
    const std::uint64_t high = load64(p + pos) & kHighBits;
    // Counting from the low end finds the earliest byte only with little-endian loads. A first hit
    // at index 70 is bit 55 of the word loaded at 64, and 55 / 8 = 6 gives 70.
    if (high != 0) return pos + static_cast<std::size_t>(__builtin_ctzll(high)) / 8;
  }
  for (; pos < n; ++pos) {
    if (static_cast<unsigned char>(p[pos]) >= 0x80) return pos;
  }
  return n;
}

std::size_t utf8_char_length(std::string_view text, std::size_t pos) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + pos;
  const std::size_t left = text.size() - pos;
  const unsigned char lead = p[0];
  if (lead < 0x80) return 1;
  if (lead < 0xC2) return 0;  // continuation byte or overlong 2-byte lead
  // The length test comes before the continuation tests, here and in the longer forms, so no byte
  // past the end is read.
  if (lead < 0xE0) return left >= 2 && is_continuation(p[1]) ? 2 : 0;
  if (lead < 0xF0) {
    if (left < 3 || !is_continuation(p[1]) || !is_continuation(p[2])) return 0;
    if (lead == 0xE0 && p[1] < 0xA0) return 0;   // overlong
    if (lead == 0xED && p[1] >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (lead < 0xF5) {
    if (left < 4 || !is_continuation(p[1]) || !is_continuation(p[2]) || !is_continuation(p[3])) {
      return 0;
    }
    if (lead == 0xF0 && p[1] < 0x90) return 0;   // overlong
    if (lead == 0xF4 && p[1] >= 0x90) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

std::size_t valid_utf8_end(std::string_view text, std::size_t pos) {
  for (;;) {
    pos = first_non_ascii(text, pos);
    if (pos == text.size()) return pos;
    // Non-ASCII text tends to stay non-ASCII: decode characters until ASCII resumes.
    while (pos < text.size() && static_cast<unsigned char>(text[pos]) >= 0x80) {
      const std::size_t length = utf8_char_length(text, pos);
      if (length == 0) return pos;
      pos += length;
    }
  }
}

bool is_valid_utf8(std::string_view text) {
  return simdjson::validate_utf8(text.data(), text.size());
}

char32_t decode_char_at(std::string_view text, std::size_t pos, std::size_t& length) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + pos;
  length = utf8_char_length(text, pos);
  switch (length) {
    case 1:
      return p[0];
    case 2:
      return (char32_t{p[0]} & 0x1F) << 6 | (p[1] & 0x3F);
    case 3:
      // E2 96 81 gives 0x2000 | 0x580 | 0x01 = U+2581.
      return (char32_t{p[0]} & 0x0F) << 12 | (char32_t{p[1]} & 0x3F) << 6 | (p[2] & 0x3F);
    case 4:
      return (char32_t{p[0]} & 0x07) << 18 | (char32_t{p[1]} & 0x3F) << 12 |
             (char32_t{p[2]} & 0x3F) << 6 | (p[3] & 0x3F);
    default:
      // A length of 1, not 0, keeps a caller that steps by `length` moving.
      length = 1;
      return 0xFFFD;
  }
}

std::size_t encode_utf8(char32_t c, char* out) {
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | c >> 6);
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<char>(0xE0 | c >> 12);
    out[1] = static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | c >> 18);
  out[1] = static_cast<char>(0x80 | (c >> 12 & 0x3F));
  out[2] = static_cast<char>(0x80 | (c >> 6 & 0x3F));
  out[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

std::size_t invalid_sequence_length(std::string_view text, std::size_t pos) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + pos;
  const std::size_t left = text.size() - pos;
  const unsigned char lead = p[0];
  if (lead < 0xC2 || lead > 0xF4) return 1;
  if (left < 2) return 0;
  // Some leads narrow the range of the second byte, and one outside it is not part of the
  // sequence: ED A0 80 gives 1, while E0 A0 61 passes this test and gives 2 below.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead == 0xE0) low = 0xA0;   // overlong
  if (lead == 0xED) high = 0x9F;  // surrogates
  if (lead == 0xF0) low = 0x90;   // overlong
  if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  if (p[1] < low || p[1] > high) return 1;
  if (left < 3) return 0;
  if (!is_continuation(p[2])) return 2;
  // Only a four-byte lead gets here: a three-byte one with two acceptable continuation bytes would
  // be a well-formed character.
  if (left < 4) return 0;
  return is_continuation(p[3]) ? 1 : 3;  // the former cannot happen at an invalid position
}

}  // namespace quorvel
