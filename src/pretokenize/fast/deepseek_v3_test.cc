#include "pretokenize/fast/deepseek_v3.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel {
namespace {

using Pieces = std::vector<std::string>;

Pieces pieces(std::string_view text) {
  Pieces out;
  FastDeepSeekV3Pretokenizer it(text);
  std::string_view piece;
  while (it.next(piece)) out.emplace_back(piece);
  return out;
}

struct Case {
  std::string text;
  Pieces expected;
};

void expect_splits(const std::vector<Case>& cases) {
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(pieces(text), expected) << "text: \"" << text << '"';
  }
}

TEST(DeepSeekV3Test, WordsPunctuationAndWhitespace) {
  expect_splits({
      {"", {}},
      {"  ", {"  "}},
      {"Hello world 12345 apples!!  \n\n  ok",
       {"Hello", " world", " ", "123", "45", " apples", "!!", "  \n\n", " ", " ok"}},
      {"hello, world!\n", {"hello", ",", " world", "!\n"}},
      {"x ,\r\n\r", {"x", " ,\r\n\r"}},
      {"a 。", {"a", " 。"}},
      {"..x", {"..", "x"}},
      {"\t\xC2\xA0" "ab", {"\t", "\xC2\xA0" "ab"}},
      {"\xE2\x80\xA8x", {"\xE2\x80\xA8x"}},  // U+2028 leads a letter run; CR and LF do not
      {"a\r\n 1", {"a", "\r\n", " ", "1"}},
      {"\xEA\xB0\x80\xEB\x82\x98 \xEB\x8B\xA4", {"\xEA\xB0\x80\xEB\x82\x98", " \xEB\x8B\xA4"}},
      {"안녕하세요 세계", {"안녕하세요", " 세계"}},
      // Marks join letters, and a lone mark run is a letter run too.
      {"a\xCC\x81" "b \xCC\x81\xCC\x81", {"a\xCC\x81" "b", " \xCC\x81\xCC\x81"}},
  });
}

// Only ASCII punctuation takes the ASCII letters after it; other punctuation and symbols
// stand alone before letters.
TEST(DeepSeekV3Test, AsciiPunctuationBeforeLetters) {
  expect_splits({
      {"it's", {"it", "'s"}},
      {"x.y", {"x", ".y"}},
      {"A.b.C", {"A", ".b", ".C"}},
      {"'sometimes", {"'sometimes"}},
      {"'s\xC3\xA9", {"'s", "\xC3\xA9"}},
      {" 's", {" '", "s"}},
      {"$100", {"$", "100"}},
      {"\xEF\xBC\x81" "abc", {"\xEF\xBC\x81", "abc"}},  // U+FF01 fullwidth exclamation
      {"`x~y", {"`x", "~y"}},
  });
}

TEST(DeepSeekV3Test, NumberGroupsAreSegments) {
  const std::string arabic_three = "\xD9\xA3";  // U+0663
  expect_splits({
      {"1234567", {"123", "456", "7"}},
      {"abc123def", {"abc", "123", "def"}},
      {"a  1", {"a", "  ", "1"}},
      {"a\n\n1\n", {"a", "\n\n", "1", "\n"}},
      {arabic_three + arabic_three + arabic_three + arabic_three,
       {arabic_three + arabic_three + arabic_three, arabic_three}},
      {"\xC2\xB2\xC2\xB2", {"\xC2\xB2\xC2\xB2"}},  // superscript two
      {"x\xE2\x85\xAB" "12y", {"x", "\xE2\x85\xAB" "12", "y"}},
  });
}

TEST(DeepSeekV3Test, CjkRangesAreSegments) {
  expect_splits({
      {"a 日本", {"a", " ", "日本"}},
      {"!日本", {"!", "日本"}},
      {"日本語のテキストです。", {"日本語のテキストです", "。"}},
      {"\xE3\x83\xBB\xE3\x83\xBC", {"\xE3\x83\xBB", "\xE3\x83\xBC"}},  // U+30FB U+30FC
      {"か\xE3\x82\x99", {"か\xE3\x82\x99"}},                          // U+3099 joins
      {"一龥龦", {"一龥", "龦"}},                                      // U+9FA6 is outside
      {"日\xCC\x81", {"日", "\xCC\x81"}},
      {"\xE3\x81\x80\xE3\x81\x81!", {"\xE3\x81\x80\xE3\x81\x81", "!"}},  // U+3040 U+3041
      // Punctuation inside the ranges cannot take the line breaks after it; outside it can.
      {"\xE3\x83\xBB\n", {"\xE3\x83\xBB", "\n"}},  // U+30FB
      {"\xE3\x80\x82\n", {"\xE3\x80\x82\n"}},      // U+3002
  });
}

// Characters that no alternative matches form the gaps between matches.
TEST(DeepSeekV3Test, LeftoverRuns) {
  expect_splits({
      {std::string("\0\0a", 3), {std::string("\0", 1), std::string("\0a", 2)}},
      {"\xE2\x80\x8B\xE2\x80\x8B ab", {"\xE2\x80\x8B\xE2\x80\x8B", " ab"}},  // U+200B
      {"a\xE2\x80\x8B" "1", {"a", "\xE2\x80\x8B", "1"}},
      {"\x01\x02\x03!", {"\x01\x02\x03", "!"}},
  });
}

}  // namespace
}  // namespace quorvel
