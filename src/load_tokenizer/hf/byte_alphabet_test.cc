#include "load_tokenizer/hf/byte_alphabet.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "load_tokenizer/hf/gpt2_spelling_for_tests.h"

namespace quorvel {
namespace {

using testing_support::gpt2_spelling;

TEST(UnicodeToBytes, EveryByteRoundTrips) {
  std::string all_spellings;
  std::string all_bytes;
  for (unsigned byte = 0; byte < 256; ++byte) {
    SCOPED_TRACE(byte);
    EXPECT_EQ(unicode_to_bytes(gpt2_spelling(byte)), std::string(1, static_cast<char>(byte)));
    all_spellings += gpt2_spelling(byte);
    all_bytes += static_cast<char>(byte);
  }
  EXPECT_EQ(unicode_to_bytes(all_spellings), all_bytes);
}

TEST(UnicodeToBytes, DecidesForTheWholeText) {
  struct Case {
    std::string text;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"\u0120", " "},
      {"\u010A", "\n"},
      {"\u0120hello", " hello"},
      {"\u0100\u0143", std::string("\x00\xAD", 2)},  // first and last stand-ins
      {"\u00C3\u00A9", "\xC3\xA9"},                   // "é" spelled byte by byte
      // A character outside the alphabet keeps the whole text as it is.
      {"\u0120\u4F60", "\u0120\u4F60"},
      {"\u2581the", "\u2581the"},
      {"\u0144", "\u0144"},  // just past the stand-ins
      {"a b", "a b"},        // a raw space is not in the alphabet
      {"\n", "\n"},
      {"\u00AD", "\u00AD"},  // soft hyphen: its byte is spelled U+0143
      {"\u0120\x7F", "\u0120\x7F"},
      // Not UTF-8 at all: kept unchanged as well.
      {"\u0120\xC4", "\u0120\xC4"},
      {"\xC4\x20", "\xC4\x20"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(unicode_to_bytes(c.text), c.bytes);
  }
}

TEST(BytesToUnicode, SpellsEveryByteAndInvertsTheDecoding) {
  std::string all_spellings;
  std::string all_bytes;
  for (unsigned byte = 0; byte < 256; ++byte) {
    SCOPED_TRACE(byte);
    EXPECT_EQ(bytes_to_unicode(std::string(1, static_cast<char>(byte))), gpt2_spelling(byte));
    all_spellings += gpt2_spelling(byte);
    all_bytes += static_cast<char>(byte);
  }
  EXPECT_EQ(bytes_to_unicode(all_bytes), all_spellings);
  EXPECT_EQ(bytes_to_unicode(""), "");
  // Bytes that are UTF-8 of characters outside the alphabet are still spelled byte by byte.
  for (const std::string& bytes : {std::string("\u4F60\u2581"), std::string("\xFF\xC4 \x00", 4)}) {
    EXPECT_EQ(unicode_to_bytes(bytes_to_unicode(bytes)), bytes);
  }
}

}  // namespace
}  // namespace quorvel
