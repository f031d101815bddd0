/*
 * Checks the exact pieces that the four schemes cut from short texts and from runs longer than a
 * 64-byte block. Most tests are tables of cases passed to `expect_splits`, which drains each
 * scheme's iterator through `pieces` and compares the result where the case's scheme bits ask for
 * it. The long digit test builds its texts and expected pieces in loops instead. The scalar
 * scanner is not called directly, so whether block masks or scalar code produce a piece depends on
 * the processor.
 */
#include "pretokenize/fast/cl100k_family.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pretokenize/fast/cl100k.h"
#include "pretokenize/fast/olmo3.h"
#include "pretokenize/fast/qwen2.h"
#include "pretokenize/fast/qwen3_5.h"

namespace quorvel {
namespace {

using Pieces = std::vector<std::string>;

// Copies each slice into a string, so the result does not depend on `text` staying alive. An empty
// text gives an empty vector.
template <class Pretokenizer>
Pieces pieces(std::string_view text) {
  Pieces out;
  Pretokenizer it(text);
  std::string_view piece;
  while (it.next(piece)) out.emplace_back(piece);
  return out;
}

// Schemes as bits, so one case can name the schemes it holds for.
enum Scheme : unsigned {
  kCl100k = 1,
  kQwen2 = 2,
  kQwen3_5 = 4,
  kOlmo3 = 8,
  kAll = 15,
};

// A case without a mask must hold for all four schemes. Where they disagree, the same text is
// listed again with another expectation and the remaining bits.
struct Case {
  std::string text;
  Pieces expected;
  unsigned schemes = kAll;
};

void expect_splits(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const auto check = [&](Scheme scheme, const char* name, const Pieces& actual) {
      // Every scheme has already run on the text by now; the mask only decides whether its result
      // is compared.
      if (c.schemes & scheme) {
        EXPECT_EQ(actual, c.expected) << name << " on \"" << c.text << '"';
      }
    };
    check(kCl100k, "cl100k", pieces<FastCl100kPretokenizer>(c.text));
    check(kQwen2, "qwen2", pieces<FastQwen2Pretokenizer>(c.text));
    check(kQwen3_5, "qwen3_5", pieces<FastQwen3_5Pretokenizer>(c.text));
    check(kOlmo3, "olmo3", pieces<FastOlmo3Pretokenizer>(c.text));
  }
}

// Literals such as "\x80" "b" are written in two parts because a hex escape takes every hex digit
// that follows, and b would count as one.
TEST(Cl100kFamilyTest, LetterRunsAndTheirPrefix) {
  // In " !abc" the space takes "!" as an other run, so nothing is left to lead "abc". The long run
  // starts with 33 ASCII letters: after the first, the scalar scanner covers 32 in four steps and
  // stops exactly at the two-byte letter.
  expect_splits({
      {"", {}},
      {"!abc", {"!abc"}},
      {"!!abc", {"!!", "abc"}},
      {" !abc", {" !", "abc"}},
      {"\tabc", {"\tabc"}},
      {"\nabc", {"\n", "abc"}},
      {"\rabc", {"\r", "abc"}},
      {"  abc", {" ", " abc"}},
      {"abc 123", {"abc", " ", "123"}, kCl100k | kOlmo3},
      {"1abc", {"1", "abc"}},
      {"a\xE3\x80\x80" "b", {"a", "\xE3\x80\x80" "b"}},  // U+3000 leads a letter run
      {"x\xE2\x80\xA8y", {"x", "\xE2\x80\xA8y"}},        // so does U+2028
      {"\xF0\x9F\x98\x80" "abc", {"\xF0\x9F\x98\x80" "abc"}},
      // Runs cross the eight-byte steps and continue over non-ASCII letters.
      {"abcdefghijklmnopqrstuvwxyzABCDEFG\xC3\xA9hij!", {"abcdefghijklmnopqrstuvwxyzABCDEFG\xC3\xA9hij", "!"}},
      {"\xD0\xBC\xD0\xB8\xD1\x80 \xE4\xB8\xAD\xE6\x96\x87", {"\xD0\xBC\xD0\xB8\xD1\x80", " \xE4\xB8\xAD\xE6\x96\x87"}},
      // A combining mark is an other character, except where marks count as letters.
      {"a\xCC\x81" "b", {"a", "\xCC\x81" "b"}, kCl100k | kQwen2 | kOlmo3},
      {"a\xCC\x81" "b", {"a\xCC\x81" "b"}, kQwen3_5},
      {"a\xCC\x81\xCC\x81", {"a", "\xCC\x81\xCC\x81"}, kCl100k | kQwen2 | kOlmo3},
      {" \xCC\x81" "b!", {" \xCC\x81" "b", "!"}, kQwen3_5},
  });
}

TEST(Cl100kFamilyTest, Numbers) {
  // Two bytes per character, so four of them show that groups count characters and not bytes: the
  // first piece is six bytes long.
  const std::string arabic_three = "\xD9\xA3";  // U+0663
  expect_splits({
      {"12345678", {"123", "456", "78"}, kCl100k | kOlmo3},
      {"12345678", {"1", "2", "3", "4", "5", "6", "7", "8"}, kQwen2 | kQwen3_5},
      {"x 42", {"x", " ", "42"}, kCl100k | kOlmo3},
      {arabic_three + arabic_three + arabic_three + arabic_three,
       {arabic_three + arabic_three + arabic_three, arabic_three}, kCl100k | kOlmo3},
      {"1" + arabic_three + "\xC2\xB2" "4", {"1" + arabic_three + "\xC2\xB2", "4"}, kCl100k | kOlmo3},
      {"\xC2\xB2\xC2\xB2", {"\xC2\xB2", "\xC2\xB2"}, kQwen2 | kQwen3_5},
      {"\xE2\x85\xAB" "a", {"\xE2\x85\xAB", "a"}},  // Roman numeral twelve
  });
}

// Groups of three are counted from the start of each digit run, whatever precedes it.
TEST(Cl100kFamilyTest, LongDigitRunsGroupFromTheirStart) {
  // With the space added, the digits start at offsets 1 to 3 or 62 to 64, so some runs begin just
  // before a 64-byte boundary and some right on it.
  for (const std::size_t lead : {0, 1, 2, 61, 62, 63}) {
    // Each length leaves one digit over after the groups of three: 4 = 3 + 1, 64 = 63 + 1, 130 =
    // 129 + 1.
    for (const std::size_t digits : {4, 64, 130}) {
      const std::string text = std::string(lead, 'a') + " " + std::string(digits, '7') + "x";
      Pieces expected;
      // Pieces are never empty, so with no leading letters the space comes first.
      if (lead > 0) expected.push_back(std::string(lead, 'a'));
      expected.push_back(" ");
      for (std::size_t i = 0; i < digits; i += 3) {
        expected.push_back(std::string(std::min<std::size_t>(3, digits - i), '7'));
      }
      expected.push_back("x");
      EXPECT_EQ(pieces<FastCl100kPretokenizer>(text), expected) << text;
      EXPECT_EQ(pieces<FastOlmo3Pretokenizer>(text), expected) << text;
    }
  }
}

// An other run takes only the line breaks directly behind it: "!\n \n" gives "!\n", and the space
// starts a whitespace run that ends at its own line break.
TEST(Cl100kFamilyTest, OtherRunsTakeTheirLineBreaks) {
  expect_splits({
      {"ok.\r\n\r\nz", {"ok", ".\r\n\r\n", "z"}},
      {"a , b", {"a", " ,", " b"}},
      {"a  , b", {"a", " ", " ,", " b"}},
      {"a\t, b", {"a", "\t", ",", " b"}},  // only the space byte joins an other run
      {"x!?\xE2\x82\xAC\n", {"x", "!?\xE2\x82\xAC\n"}},
      {"x!\n \n", {"x", "!\n", " \n"}},
      {"x !", {"x", " !"}},
      {"{" + std::string(100, '\n') + "}", {"{" + std::string(100, '\n'), "}"}},
  });
}

// A contraction wins whatever follows it, hence "'ll" and "ama". It is tried only where a pretoken
// starts: in "x 's" the space has already taken the apostrophe, so "s" stands alone. The lone byte
// C5 is cut off by the end of the text and classified by its own value, U+00C5, a letter, so the
// apostrophe leads it.
TEST(Cl100kFamilyTest, Contractions) {
  expect_splits({
      {"it's", {"it", "'s"}},
      {"it'S", {"it", "'S"}},
      {"IT'LL", {"IT", "'LL"}},
      {"'lL", {"'lL"}},
      {"we'Re'vE'D'M'T", {"we", "'Re", "'vE", "'D", "'M", "'T"}},
      {"it'\xC5\xBF", {"it", "'\xC5\xBF"}},  // U+017F, long s
      {"it'\xC5\xBF" "x", {"it", "'\xC5\xBF", "x"}},
      {"'llama", {"'ll", "ama"}},
      {"'x", {"'x"}},
      {"'", {"'"}},
      {"it'", {"it", "'"}},
      {"it'l", {"it", "'l"}},
      {"it're", {"it", "'re"}},
      {"it'\xC5", {"it", "'\xC5"}},  // a truncated character after an apostrophe
      {"x 's", {"x", " '", "s"}},
      {"!'s", {"!'", "s"}},
      {"'\n", {"'\n"}},
  });
}

// Before a following character a run without line breaks gives up its last character: "a \t1"
// yields " ", then the tab alone, since it cannot lead a number. After U+0085 twice, the second
// one leads "b" instead.
TEST(Cl100kFamilyTest, WhitespaceRuns) {
  expect_splits({
      {"   ", {"   "}},
      {"a   b", {"a", "  ", " b"}},
      {"  \n\n  ok", {"  \n\n", " ", " ok"}},
      {"a\n\nb", {"a", "\n\n", "b"}},
      {"a\n \nb", {"a", "\n \n", "b"}},
      {"a \xE3\x80\x80\n\xC2\xA0 b", {"a", " \xE3\x80\x80\n", "\xC2\xA0", " b"}},
      {"a\xC2\x85\xC2\x85" "b", {"a", "\xC2\x85", "\xC2\x85" "b"}},  // U+0085 is no line break
      {"a \t1", {"a", " ", "\t", "1"}},
      {"a\t1", {"a", "\t", "1"}},
      {"x\n ", {"x", "\n "}, kCl100k},
      {"x\n ", {"x", "\n", " "}, kQwen2 | kQwen3_5 | kOlmo3},
      {"x\t\n  ", {"x", "\t\n  "}, kCl100k},
      {"x\t\n  ", {"x", "\t\n", "  "}, kQwen2 | kQwen3_5 | kOlmo3},
      {"ab" + std::string(200, ' '), {"ab", std::string(200, ' ')}},
      {"ab\n" + std::string(200, ' '), {"ab", "\n" + std::string(200, ' ')}, kCl100k},
      {"ab\n" + std::string(200, ' '), {"ab", "\n", std::string(200, ' ')},
       kQwen2 | kQwen3_5 | kOlmo3},
      {"\x1c\x1d", {"\x1c\x1d"}},  // information separators are not whitespace
  });
}

}  // namespace
}  // namespace quorvel
