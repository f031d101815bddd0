#include "sentencepiece/text_chars.h"

#include <string>

#include "gtest/gtest.h"

namespace quorvel {
namespace {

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

}  // namespace
}  // namespace quorvel
