#include "pretokenize/fast/r50k.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/utf8.h"

namespace quorvel {
namespace {

std::vector<std::string> pieces(std::string_view text) {
  std::vector<std::string> out;
  FastR50kPretokenizer it(text);
  std::string_view piece;
  while (it.next(piece)) out.emplace_back(piece);
  return out;
}

// Checks the iterator contract on `text` and that every piece is the scalar scanner's.
void expect_contract(std::string_view text, bool valid_utf8) {
  FastR50kPretokenizer it(text);
  std::string_view piece;
  std::size_t pos = 0;
  while (it.next(piece)) {
    ASSERT_EQ(piece.data(), text.data() + pos) << "pieces are consecutive slices of the text";
    ASSERT_FALSE(piece.empty());
    ASSERT_EQ(pos + piece.size(), r50k_scalar_end(text, pos));
    pos += piece.size();
    ASSERT_LE(pos, text.size());
    if (valid_utf8 && pos < text.size()) {
      ASSERT_NE(static_cast<std::uint8_t>(text[pos]) & 0xC0, 0x80) << "split a character";
    }
  }
  EXPECT_EQ(pos, text.size());
  EXPECT_FALSE(it.next(piece)) << "stays at the end";
}

struct SplitCase {
  std::string text;
  std::vector<std::string> expected;
};

bool ends_in_whitespace(std::string_view text) {
  if (text.empty()) return false;
  std::size_t lead = text.size() - 1;
  while (lead > 0 && (static_cast<std::uint8_t>(text[lead]) & 0xC0) == 0x80) --lead;
  if (utf8_char_length(text, lead) != text.size() - lead) return false;
  std::size_t length = 0;
  return class_of(decode_char_at(text, lead, length)) == CharClass::kWhitespace;
}

// Short texts are scanned one character at a time, longer ones mostly a word at a time, so
// each case also runs with a tail that keeps every position away from the end and splits
// off on its own: a line feed (which never joins a non-whitespace run) and a letter word.
void expect_splits(const std::vector<SplitCase>& cases) {
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(pieces(text), expected) << "text: \"" << text << '"';
    if (ends_in_whitespace(text)) continue;
    std::vector<std::string> with_tail = expected;
    with_tail.insert(with_tail.end(), {"\n", "abcdefgh"});
    EXPECT_EQ(pieces(text + "\nabcdefgh"), with_tail) << "text: \"" << text << "\" + tail";
  }
}

TEST(R50kTest, WhitespaceRuns) {
  expect_splits({
      {"", {}},
      {"   ", {"   "}},
      {"a   ", {"a", "   "}},
      {"a ", {"a", " "}},
      {"a   b", {"a", "  ", " b"}},
      {"a\n\nb", {"a", "\n", "\n", "b"}},
      {"a\tb", {"a", "\t", "b"}},
      {"\r\n", {"\r\n"}},
      {" \n", {" \n"}},
      {"\n ", {"\n "}},
      {"x\n \n  y", {"x", "\n \n ", " y"}},
      // Only the space byte joins what follows; other whitespace stands alone.
      {"a\xE3\x80\x80" "b", {"a", "\xE3\x80\x80", "b"}},           // U+3000
      {" \xE3\x80\x80" "a", {" ", "\xE3\x80\x80", "a"}},
      {"a \xC2\xA0" "b", {"a", " ", "\xC2\xA0", "b"}},             // U+00A0
      {"x\xE2\x80\xA8\xE2\x80\xA9 y", {"x", "\xE2\x80\xA8\xE2\x80\xA9", " y"}},  // U+2028/9
      {"x \xE3\x80\x80", {"x", " \xE3\x80\x80"}},
      {"x\xC2\x85\xC2\x85", {"x", "\xC2\x85\xC2\x85"}},            // U+0085 at the end
      // U+001C-U+001F and U+200B are not whitespace.
      {"a\x1c" "b", {"a", "\x1c", "b"}},
      {"a \x1f", {"a", " \x1f"}},
      {"a\xE2\x80\x8B" "b", {"a", "\xE2\x80\x8B", "b"}},
  });
}

TEST(R50kTest, Contractions) {
  expect_splits({
      {"it's", {"it", "'s"}},
      {"'s'd'm't'll've're", {"'s", "'d", "'m", "'t", "'ll", "'ve", "'re"}},
      {"we'd've", {"we", "'d", "'ve"}},
      {"IT'S", {"IT", "'", "S"}},
      {"it'S", {"it", "'", "S"}},
      {"IT'LL", {"IT", "'", "LL"}},
      {"we'Ve", {"we", "'", "Ve"}},
      {"it'", {"it", "'"}},
      {"it'l", {"it", "'", "l"}},
      {"it'lx", {"it", "'", "lx"}},
      {"'", {"'"}},
      {"x 's", {"x", " '", "s"}},
      {"''s", {"''", "s"}},
      {"!!'s", {"!!'", "s"}},
      {"'\xE2\x82\xAC", {"'\xE2\x82\xAC"}},                       // apostrophe, euro sign
  });
}

TEST(R50kTest, LetterNumberAndOtherRuns) {
  expect_splits({
      {"Hello world, it's 12345 apples!!  \n\n  ok",
       {"Hello", " world", ",", " it", "'s", " 12345", " apples", "!!", "  \n\n ", " ok"}},
      // Letter runs longer than a word, ending at every offset inside the next one.
      {"abcdefghijklmnopqrstuvwxyzABCDEFGHIJ!", {"abcdefghijklmnopqrstuvwxyzABCDEFGHIJ", "!"}},
      {"abcdefg@[`{", {"abcdefg", "@[`{"}},
      {"abcdefgh\xC2\xBD", {"abcdefgh", "\xC2\xBD"}},
      // Non-ASCII letters continue an ASCII run, inside a word and at its edge.
      {"abcd\xC3\xA9" "fghijk lm", {"abcd\xC3\xA9" "fghijk", " lm"}},
      {"abcdefg\xC3\xA9", {"abcdefg\xC3\xA9"}},
      {"\xC3\xA9t\xC3\xA9 \xD0\xBC\xD0\xB8\xD1\x80", {"\xC3\xA9t\xC3\xA9", " \xD0\xBC\xD0\xB8\xD1\x80"}},
      {"\xF0\x9D\x90\x80\xF0\x9D\x90\x81x", {"\xF0\x9D\x90\x80\xF0\x9D\x90\x81x"}},  // U+1D400..
      // Non-letters end a letter run: ½ (No), Ⅻ (Nl), combining acute (Mn).
      {"abcdefg\xC2\xBDxyz", {"abcdefg", "\xC2\xBD", "xyz"}},
      {"abc\xE2\x85\xAB", {"abc", "\xE2\x85\xAB"}},
      {"a\xCC\x81" "b", {"a", "\xCC\x81", "b"}},
      {" \xCC\x81", {" \xCC\x81"}},
      // Numbers of any length and script, with a joined space.
      {"x 123abc", {"x", " 123", "abc"}},
      {"\xD9\xA3\xD9\xA4" "5 \xC2\xB2", {"\xD9\xA3\xD9\xA4" "5", " \xC2\xB2"}},
      {"12345678901234567890", {"12345678901234567890"}},
      // Other runs take ASCII punctuation and non-ASCII Other characters alike.
      {"a\xE2\x82\xAC!b", {"a", "\xE2\x82\xAC!", "b"}},
      {" !!?", {" !!?"}},
      {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80 x", {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80", " x"}},
      {"x\xE3\x80\x82\xE3\x80\x82", {"x", "\xE3\x80\x82\xE3\x80\x82"}},
  });
}

// A text mixing every class in ASCII and in 2-, 3- and 4-byte forms, with contractions,
// long whitespace runs and characters at every alignment to the eight-byte letter test.
std::string random_text(std::mt19937& rng, std::size_t chars) {
  static const char* const kAlphabet[] = {
      "a", "Z", "q", "0", "7", " ", " ", "  ", "\t", "\n", "\r\n", "'", "'s", "'ll", "'Re",
      "!", ",", "\x1c", "\x7f", "\xC3\xA9", "\xC2\xB2", "\xC2\xA0", "\xC2\x85", "\xCC\x81",
      "\xD9\xA3", "\xE2\x80\x83", "\xE3\x80\x80", "\xE2\x80\x8B", "\xE4\xB8\xAD", "\xE2\x85\xAB",
      "\xE2\x82\xAC", "\xEF\xBF\xBD", "\xF0\x9D\x90\x80", "\xF0\x9F\x98\x80", "\xF0\x9F\x9F\xB0",
      "hello", "WORLD",
  };
  std::uniform_int_distribution<std::size_t> pick(0, std::size(kAlphabet) - 1);
  std::string text;
  for (std::size_t i = 0; i < chars; ++i) text += kAlphabet[pick(rng)];
  return text;
}

TEST(R50kTest, IteratorContractOnMixedText) {
  std::mt19937 rng(12345);
  for (int round = 0; round < 200; ++round) {
    expect_contract(random_text(rng, round), /*valid_utf8=*/true);
  }
}

// Invalid UTF-8 has unspecified pieces, but the scanner must stay inside the text and the
// class table. Each text sits at the very end of its own allocation so that a sanitizer
// build sees any read past it.
TEST(R50kTest, InvalidUtf8StaysInBounds) {
  const std::string cases[] = {
      "\xC3", "a\xE2\x82", " \xF0\x9F\x98", "'\xF0", "abcdefg\xE3", " \xE3\x80", "\n\xE3",
      "\xFF\xFF\xFF\xFF", "\xF7\xBF\xBF\xBF" "a", "\x80\x80", "1\xC2", "!\xF4\x8F",
  };
  for (const std::string& c : cases) {
    auto buffer = std::make_unique<char[]>(c.size());
    std::copy(c.begin(), c.end(), buffer.get());
    expect_contract(std::string_view(buffer.get(), c.size()), /*valid_utf8=*/false);
  }
}

}  // namespace
}  // namespace quorvel
