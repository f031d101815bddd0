#include "input/byte_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

namespace quorvel {
namespace {

// Every length around the sixteen-byte blocks and past the 255 blocks a lane's byte counter
// holds, with the byte sparse, dense and everywhere, at every start offset of the text.
TEST(CountByteTest, EqualsCountingByteByByte) {
  std::mt19937 rng(7);
  for (const unsigned percent : {0u, 3u, 50u, 100u}) {
    std::string text(255 * 16 * 2 + 40, 'x');
    for (char& c : text) {
      if (rng() % 100 < percent) c = '\n';
    }
    for (const std::size_t length : {std::size_t{0}, std::size_t{1}, std::size_t{15},
                                     std::size_t{16}, std::size_t{17}, std::size_t{255 * 16},
                                     std::size_t{255 * 16 + 1}, text.size() - 3}) {
      for (std::size_t start = 0; start < 3; ++start) {
        const std::string_view piece = std::string_view(text).substr(start, length);
        EXPECT_EQ(count_byte(piece, '\n'),
                  static_cast<std::size_t>(std::count(piece.begin(), piece.end(), '\n')))
            << percent << "% " << length << " from " << start;
      }
    }
  }
  EXPECT_EQ(count_byte("\xFF\xFF\x7F", '\xFF'), 2u);  // a byte above 0x7F
}

}  // namespace
}  // namespace quorvel
