/*
 * Compares the header with bytes written out by hand, then tries the longest length a uint64 can
 * state.
 */
#include "token_files/npy_header.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace quorvel {
namespace {

std::string text(const std::array<char, kNpyHeaderSize>& header) {
  return std::string(header.data(), header.size());
}

TEST(NpyHeaderTest, MatchesNumpysLayoutByteForByte) {
  const std::string dict = "{'descr': '<u2', 'fortran_order': False, 'shape': (3,), }";
  // 0x76 is 118, the 128 bytes less 8 of magic and version and 2 of this field; dict and spaces
  // fill 117, the line feed the last. The count 10 keeps the NULs.
  const std::string expected = std::string("\x93NUMPY\x01\x00\x76\x00", 10) + dict +
                               std::string(117 - dict.size(), ' ') + "\n";
  EXPECT_EQ(text(npy_header("<u2", 3)), expected);
}

TEST(NpyHeaderTest, LargestLengthStillFitsTheFixedSize) {
  const std::string header = text(npy_header("<i8", std::numeric_limits<std::uint64_t>::max()));
  EXPECT_NE(header.find("'shape': (18446744073709551615,), }"), std::string::npos);
  EXPECT_EQ(header.back(), '\n');
}

}  // namespace
}  // namespace quorvel
