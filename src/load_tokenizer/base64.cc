/*
 * Decodes base64 by checking everything before producing output. Trailing padding is counted
 * first, then every other byte must be in the alphabet, then the length must be a multiple of
 * four. Only after that are groups of four symbols packed into 24 bits and split into three bytes,
 * with a padded last group handled separately. Because of this order, the decoding steps never see
 * the table's invalid marker.
 */
#include "load_tokenizer/base64.h"

#include <array>
#include <cstdint>
#include <cstdio>

namespace quorvel {
namespace {

// Symbol values run from 0 to 63, so 0xFF cannot be mistaken for one.
constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> make_decode_table() {
  std::array<std::uint8_t, 256> table{};
  for (auto& v : table) v = kInvalid;
  constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::uint8_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
  return table;
}

constexpr std::array<std::uint8_t, 256> kDecode = make_decode_table();

// "byte 0x2a ('*')" for printable bytes, "byte 0x0a" otherwise.
std::string describe_byte(unsigned char byte) {
  char text[32];
  if (byte >= 0x20 && byte < 0x7F) {
    std::snprintf(text, sizeof text, "byte 0x%02x ('%c')", byte, byte);
  } else {
    std::snprintf(text, sizeof text, "byte 0x%02x", byte);
  }
  return text;
}

Error invalid_byte(std::size_t offset, unsigned char byte) {
  return Error::report("Invalid base64 " + describe_byte(byte) + " at offset " +
                       std::to_string(offset));
}

}  // namespace

Result<std::string> base64_decode(std::string_view encoded) {
  const std::size_t n = encoded.size();
  const auto* p = reinterpret_cast<const unsigned char*>(encoded.data());

  // Padding may only close the last group of four.
  std::size_t padding = 0;
  if (n >= 4 && n % 4 == 0) {
    // At most two "=" count as padding. In "Y===" the first one remains among the symbols and is
    // refused at offset 1.
    if (p[n - 1] == '=') padding = p[n - 2] == '=' ? 2 : 1;
  }
  const std::size_t symbols = n - padding;
  for (std::size_t i = 0; i < symbols; ++i) {
    if (kDecode[p[i]] == kInvalid) return invalid_byte(i, p[i]);
  }
  // Checked after the bytes, so "YWJj" followed by a line feed reports the byte at offset 4, not
  // the length 5.
  if (n % 4 != 0) {
    return Error::report("Invalid base64 length " + std::to_string(n) +
                         ": not a multiple of 4 (missing or extra padding)");
  }

  std::string out;
  out.reserve(n / 4 * 3);
  std::size_t i = 0;
  // "YWJj" has the values 24, 22, 9 and 35, which pack to 0x616263, or "abc". The casts keep the
  // low eight bits of each shift.
  for (; i + 4 <= symbols; i += 4) {
    const std::uint32_t group = std::uint32_t{kDecode[p[i]]} << 18 |
                                std::uint32_t{kDecode[p[i + 1]]} << 12 |
                                std::uint32_t{kDecode[p[i + 2]]} << 6 | kDecode[p[i + 3]];
    out.push_back(static_cast<char>(group >> 16));
    out.push_back(static_cast<char>(group >> 8));
    out.push_back(static_cast<char>(group));
  }
  if (padding != 0) {
    // Two symbols carry one byte (4 bits left over), three carry two (2 bits left over).
    const std::size_t last = symbols - 1;
    const std::uint32_t leftover_mask = padding == 2 ? 0x0F : 0x03;
    // In "YR==" R is 17, and 17 & 0x0F is 1, so it is refused; Q is 16 and passes. Without this
    // check both would decode to "a".
    if ((kDecode[p[last]] & leftover_mask) != 0) {
      return Error::report("Invalid base64 last symbol " + describe_byte(p[last]) + " at offset " +
                           std::to_string(last) + ": its unused bits are not zero");
    }
    // The loop above stopped at the padded group, so i is its first symbol.
    std::uint32_t group = std::uint32_t{kDecode[p[i]]} << 18 | std::uint32_t{kDecode[p[i + 1]]}
                                                                   << 12;
    if (padding == 1) group |= std::uint32_t{kDecode[p[i + 2]]} << 6;
    out.push_back(static_cast<char>(group >> 16));
    if (padding == 1) out.push_back(static_cast<char>(group >> 8));
  }
  return out;
}

}  // namespace quorvel
