// The header of a .npy file holding a 1-D little-endian array: format version 1.0, padded
// to a fixed 128 bytes so that it can be reserved before the array's length is known and
// rewritten in place once it is.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quorvel {

inline constexpr std::size_t kNpyHeaderSize = 128;

// The magic "\x93NUMPY", version 1.0, the dict's length (u16) and the dict
// "{'descr': DESCR, 'fortran_order': False, 'shape': (LENGTH,), }" padded with spaces and
// closed by a line feed. `descr` is a numpy type string such as "<u2" or "<i8"; any
// uint64 length fits.
std::array<char, kNpyHeaderSize> npy_header(std::string_view descr, std::uint64_t length);

}  // namespace quorvel
