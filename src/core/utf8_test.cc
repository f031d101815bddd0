/*
 * Pins the UTF-8 helpers down with tables of boundary cases, sweeps over positions and lengths,
 * and random bytes. The scalar scan and the simdjson check are held to the same answer, both on
 * the table and on random input. Encoding is tested through the decoder, so a round trip covers
 * both directions. The last test records the runs that for_each_utf8_run reports, in order and
 * with their kind.
 */
#include "core/utf8.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace quorvel {
namespace {

TEST(Utf8Test, ValidPrefix) {
  struct Case {
    std::string text;
    std::size_t valid_end;
  };
  // The last case crosses every scanning step: a clean block, a hit at 70 in the second block, a
  // two-byte character, then from 72 another clean block and a six-byte tail, ending at 142.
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
    // A text is valid exactly when its valid prefix is all of it, so one expected number tests
    // both functions.
    EXPECT_EQ(is_valid_utf8(c.text), c.valid_end == c.text.size()) << c.text;
  }
}

TEST(Utf8Test, FirstNonAsciiInEveryPosition) {
  // The lengths fall below, on and just past the 8-byte and 64-byte steps; 200 is three blocks
  // plus one word.
  for (std::size_t length : {1u, 7u, 8u, 63u, 64u, 65u, 200u}) {
    for (std::size_t at = 0; at < length; ++at) {
      std::string text(length, 'x');
      text[at] = '\x80';
      ASSERT_EQ(first_non_ascii(text), at) << length;
      // Starting just past the only hit must find nothing; for the last position this also tests a
      // start equal to the length.
      ASSERT_EQ(first_non_ascii(text, at + 1), length) << length;
    }
    EXPECT_EQ(first_non_ascii(std::string(length, 'x')), length);
  }
}

TEST(Utf8Test, ScalarAndVectorAgreeOnRandomBytes) {
  std::mt19937 rng(7);
  // Uniform bytes would seldom form long characters. These are leads with their own second-byte
  // limits, plus continuation bytes on both sides of those limits: E0 takes A0 but not 9F, ED the
  // reverse.
  const char alphabet[] = {'a', '\x80', '\xBF', '\xC2', '\xE0', '\xED', '\xF0', '\xF4', '\xA0', '\x9F'};
  for (int round = 0; round < 20000; ++round) {
    std::string text(rng() % 80, 'x');
    for (char& c : text) c = alphabet[rng() % sizeof alphabet];
    EXPECT_EQ(is_valid_utf8(text), valid_utf8_end(text) == text.size());
  }
}

TEST(InvalidSequenceLength, CountsTheBytesADecoderRejectsTogether) {
  struct Case {
    std::string bytes;
    std::size_t length;  // 0: cut off by the end of the text
  };
  // Literals are split before "a" because a hex escape would otherwise take it as one more digit.
  const Case cases[] = {
      {"\xFF", 1},          {"\x80", 1},          {"\xC0\x80", 1},      {"\xC3", 0},
      {"\xC3" "a", 1},      {"\xE0\x80\x80", 1},  {"\xE0\xA0", 0},      {"\xE0\xA0" "a", 2},
      {"\xED\xA0\x80", 1},  {"\xE2\x96", 0},      {"\xF0\x8F", 1},      {"\xF0\x90\x80", 0},
      {"\xF0\x90\x80" "a", 3}, {"\xF4\x90\x80\x80", 1}, {"\xF5\x80", 1}, {"\xF1\x80" "a", 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(invalid_sequence_length(c.bytes, 0), c.length) << testing::PrintToString(c.bytes);
  }
}

TEST(DecodeCharAt, ReadsAMalformedByteAsOneReplacementCharacter) {
  std::size_t length = 0;
  EXPECT_EQ(decode_char_at("\xE2\x96\x81", 0, length), U'\u2581');
  EXPECT_EQ(length, 3u);
  // A cut-off sequence still counts as one malformed byte here, although invalid_sequence_length
  // returns 0 for the same bytes.
  EXPECT_EQ(decode_char_at("\xE2\x96", 0, length), U'\uFFFD');
  EXPECT_EQ(length, 1u);
}

// Every scalar value at the edges of each length round-trips through the decoder.
TEST(EncodeUtf8, RoundTripsThroughTheDecoder) {
  for (const char32_t c : {0x00, 0x7F, 0x80, 0x7FF, 0x800, 0xD7FF, 0xE000, 0xFFFF, 0x10000,
                           0x10FFFF}) {
    char bytes[4];
    const std::size_t length = encode_utf8(c, bytes);
    std::size_t decoded_length = 0;
    // The view needs its explicit length: U+0000 encodes to a single zero byte, which a C string
    // would read as empty.
    EXPECT_EQ(decode_char_at(std::string_view(bytes, length), 0, decoded_length), c);
    EXPECT_EQ(decoded_length, length);
  }
}

TEST(ForEachUtf8Run, CutsAtEveryStretchOfMalformedBytes) {
  struct Case {
    std::string text;
    std::vector<std::string> runs;  // invalid runs in brackets
  };
  // An invalid run joins neighbouring bytes that start no character, so ED A0 80 is one run of
  // three even though invalid_sequence_length gives 1 at its start.
  const Case cases[] = {
      {"", {""}},
      {"caf\xC3\xA9", {"caf\xC3\xA9"}},
      {"caf\xE9 au lait", {"caf", "[\xE9]", " au lait"}},
      {"\xFF\xFE" "ab\xE2\x82", {"[\xFF\xFE]", "ab", "[\xE2\x82]"}},
      {"a\xED\xA0\x80\xC3\xA9", {"a", "[\xED\xA0\x80]", "\xC3\xA9"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> runs;
    for_each_utf8_run(
        c.text, [&](std::string_view run) { runs.emplace_back(run); },
        [&](std::string_view run) { runs.push_back("[" + std::string(run) + "]"); });
    EXPECT_EQ(runs, c.runs) << testing::PrintToString(c.text);
  }
}

}  // namespace
}  // namespace quorvel
