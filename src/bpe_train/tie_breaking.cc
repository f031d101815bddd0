/*
 * Maps option names to tie orders and ranks the 256 bytes by the code point of their GPT-2
 * character. The ranking builds the byte-to-character table, sorts the bytes by it, then inverts
 * the sorted list.
 */
#include "bpe_train/tie_breaking.h"

#include <algorithm>
#include <numeric>

namespace quorvel {
namespace {

// The GPT-2 byte alphabet: printable Latin-1 bytes stand for themselves, the other 68
// bytes take U+0100 onwards in byte order.
std::array<char32_t, 256> gpt2_characters() {
  std::array<char32_t, 256> character{};
  char32_t next_stand_in = 0x100;
  for (int byte = 0; byte < 256; ++byte) {
    const bool printable = (byte >= 0x21 && byte <= 0x7E) || (byte >= 0xA1 && byte <= 0xAC) ||
                           (byte >= 0xAE && byte <= 0xFF);
    // The counter advances only for bytes that are not printable: 0x00 gets U+0100, 0x20 U+0120
    // and 0x7F U+0121.
    character[static_cast<std::size_t>(byte)] =
        printable ? static_cast<char32_t>(byte) : next_stand_in++;
  }
  return character;
}

}  // namespace

std::optional<TieBreaking> parse_tie_breaking(std::string_view name) {
  if (name == "huggingface") return TieBreaking::kHuggingface;
  if (name == "raw_token_ids") return TieBreaking::kRawTokenIds;
  if (name == "assembled_bytes") return TieBreaking::kAssembledBytes;
  return std::nullopt;
}

std::array<std::uint16_t, 256> build_byte_to_hf_rank() {
  const std::array<char32_t, 256> character = gpt2_characters();
  std::array<int, 256> by_character;
  std::iota(by_character.begin(), by_character.end(), 0);
  // No two bytes share a character, so the unstable sort still has one possible result.
  std::sort(by_character.begin(), by_character.end(), [&](int a, int b) {
    return character[static_cast<std::size_t>(a)] < character[static_cast<std::size_t>(b)];
  });
  std::array<std::uint16_t, 256> rank{};
  for (int position = 0; position < 256; ++position) {
    // Inverts the list: 0x21 is sorted first, so rank[0x21] is 0.
    rank[static_cast<std::size_t>(by_character[position])] = static_cast<std::uint16_t>(position);
  }
  return rank;
}

}  // namespace quorvel
