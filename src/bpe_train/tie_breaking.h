// The orders that decide between equally frequent pairs in training.
//
//   kHuggingface     single bytes by their GPT-2 alphabet character (code point order),
//                    every byte before every longer token, longer tokens by creation;
//   kRawTokenIds     the token ids themselves;
//   kAssembledBytes  the tokens' bytes, compared as unsigned byte strings.
// A pair is compared by its left token first, then by its right one; the smaller wins.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvel {

enum class TieBreaking { kHuggingface, kRawTokenIds, kAssembledBytes };

// "huggingface", "raw_token_ids" or "assembled_bytes" (exact, case-sensitive); none else.
std::optional<TieBreaking> parse_tie_breaking(std::string_view name);

// For each byte, the position of its GPT-2 alphabet character among all 256 characters
// sorted by code point: 0x21-0x7E get 0-93, 0xA1-0xAC 94-105, 0xAE-0xFF 106-187,
// 0x00-0x20 188-220, 0x7F-0xA0 221-254 and 0xAD 255.
std::array<std::uint16_t, 256> build_byte_to_hf_rank();

}  // namespace quorvel
