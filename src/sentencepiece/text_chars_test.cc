#include "sentencepiece/text_chars.h"

#include <string>

#include "gtest/gtest.h"

namespace quorvel {
namespace {

TEST(InvalidSequenceLength, CountsTheBytesADecoderRejectsTogether) {
  struct Case {
    std::string bytes;
    std::size_t length;  // 0: cut off by the end of the text
  };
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

TEST(WhiteSpace, SkipsAndTrimsUnicodeWhiteSpaceOnly) {
  const std::string text = " \t\n\u3000\u00A0x\u2003 \u200B";  // U+200B is not White_Space
  EXPECT_EQ(skip_white_space(text, 0), text.find('x'));
  EXPECT_EQ(trim_white_space_end("x\u3000 \n"), "x");
  EXPECT_EQ(trim_white_space_end(text), text);
  EXPECT_EQ(trim_white_space_end("  "), "");
  // A malformed tail byte is not white space and is kept; nothing is read before the text.
  EXPECT_EQ(trim_white_space_end("a \x85"), "a \x85");
  EXPECT_EQ(trim_white_space_end("\x85"), "\x85");
}

TEST(DecodeCharAt, ReadsAMalformedByteAsOneReplacementCharacter) {
  std::size_t length = 0;
  EXPECT_EQ(decode_char_at("\xE2\x96\x81", 0, length), U'\u2581');
  EXPECT_EQ(length, 3u);
  EXPECT_EQ(decode_char_at("\xE2\x96", 0, length), U'\uFFFD');
  EXPECT_EQ(length, 1u);
}

}  // namespace
}  // namespace quorvel
