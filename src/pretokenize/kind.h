// Which hand-written splitting scheme a byte-level tokenizer uses.
#pragma once

#include <cstdint>

namespace quorvel {

// Numbered as stored and reported; never renumber.
enum class PretokenizerKind : std::uint8_t {
  kR50k = 0,
  kCl100k = 1,
  kQwen2 = 2,
  kQwen3_5 = 3,
  kOlmo3 = 4,
  kDeepseekV3 = 5,
  kO200k = 6,
};

}  // namespace quorvel
