// The token id type shared by every engine.
#pragma once

#include <cstdint>

namespace quorvel {

// An unsigned 32-bit token identifier; ids leave the system as uint32.
using TokenId = std::uint32_t;

// Never names a token: marks "no merge" inside the merge core.
inline constexpr TokenId kNoToken = 0xFFFFFFFFu;

}  // namespace quorvel
