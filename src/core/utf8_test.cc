#include "core/utf8.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace quorvel {
namespace {

TEST(Utf8Test, ValidPrefix) {
  struct Case {
    std::string text;
    std::size_t valid_end;
  };
  const Case cases[] = {
      {"", 0},
      {"plain ascii", 11},
      {"caf\xc3\xa9", 5},
      {"\xe6\x97\xa5\xe6\x9c\xac", 6},
      {"\xf0\x9f\x98\x80!", 5},  // U+1F600
      {"\xf4\x8f\xbf\xbf", 4},   // U+10FFFF
      {"ab\x80", 2},             // stray continuation
      {"ab\xc0\xaf", 2},         // overlong '/'
      {"\xe0\x9f\xbf", 0},       // overlong 3-byte
      {"\xed\xa0\x80", 0},       // surrogate U+D800
      {"\xed\x9f\xbf", 3},       // U+D7FF, just below
      {"\xf0\x8f\xbf\xbf", 0},   // overlong 4-byte
      {"\xf4\x90\x80\x80", 0},   // above U+10FFFF
      {"\xf5\x80\x80\x80", 0},
      {"ok\xe2\x82", 2},   // cut off at the end
      {"ok\xe2\x82z", 2},  // cut off by ASCII
      {"\xc3\xa9\xff\xc3\xa9", 2},
      {std::string(100, 'a') + "\xff", 100},  // after whole ASCII blocks
      {std::string(70, 'a') + "\xc3\xa9" + std::string(70, 'b'), 142},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(valid_utf8_end(c.text), c.valid_end) << c.text;
    EXPECT_EQ(is_valid_utf8(c.text), c.valid_end == c.text.size()) << c.text;
  }
}

TEST(Utf8Test, FirstNonAsciiInEveryPosition) {
  for (std::size_t length : {1u, 7u, 8u, 63u, 64u, 65u, 200u}) {
    for (std::size_t at = 0; at < length; ++at) {
      std::string text(length, 'x');
      text[at] = '\x80';
      ASSERT_EQ(first_non_ascii(text), at) << length;
      ASSERT_EQ(first_non_ascii(text, at + 1), length) << length;
    }
    EXPECT_EQ(first_non_ascii(std::string(length, 'x')), length);
  }
}

TEST(Utf8Test, ScalarAndVectorAgreeOnRandomBytes) {
  std::mt19937 rng(7);
  const char alphabet[] = {'a', '\x80', '\xBF', '\xC2', '\xE0', '\xED', '\xF0', '\xF4', '\xA0', '\x9F'};
  for (int round = 0; round < 20000; ++round) {
    std::string text(rng() % 80, 'x');
    for (char& c : text) c = alphabet[rng() % sizeof alphabet];
    EXPECT_EQ(is_valid_utf8(text), valid_utf8_end(text) == text.size());
  }
}

}  // namespace
}  // namespace quorvel
