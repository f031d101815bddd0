#include "sentencepiece/precompiled_charsmap.h"

#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "sentencepiece/testing/charsmap_builder.h"

namespace quorvel {
namespace {

using testing_support::build_charsmap;
using testing_support::build_charsmap_parts;
using Entries = std::vector<std::pair<std::string, std::string>>;

PrecompiledCharsmap make_map(const Entries& entries) {
  Result<PrecompiledCharsmap> map = PrecompiledCharsmap::parse(build_charsmap(entries));
  EXPECT_TRUE(map.ok());
  return std::move(*map);
}

std::string applied(const PrecompiledCharsmap& map, std::string_view text) {
  std::string out;
  return map.apply(text, out) ? out : std::string(text);
}

std::string normalized(const PrecompiledCharsmap& map, std::string_view text) {
  std::string out;
  map.normalize(text, out);
  return out;
}

// A map in the spirit of NFKC maps: ligature and full-width letters, a decomposed "é", a
// control character removed, CR LF and tab made spaces.
const Entries kNfkcLike = {
    {"\uFB01", "fi"}, {"\uFF21", "A"}, {"e\u0301", "\u00E9"}, {"\x01", ""},
    {"\r", " "},      {"\t", " "},     {"\u2460", "1"},      {"\u00E9\u0301", "X"},
    {"\u0301", ""},
};

TEST(PrecompiledCharsmap, LookupFindsTheShortestKeyPrefix) {
  const PrecompiledCharsmap map = make_map({{"ab", "1"}, {"abc", "2"}, {"b", "3"}});
  EXPECT_EQ(map.lookup("abcd"), "1");
  EXPECT_EQ(map.lookup("ab"), "1");
  EXPECT_EQ(map.lookup("a"), std::nullopt);
  EXPECT_EQ(map.lookup("b"), "3");
  EXPECT_EQ(map.lookup("c"), std::nullopt);
  EXPECT_EQ(map.lookup(std::string_view("\0b", 2)), std::nullopt);  // the walk stops at NUL
  EXPECT_EQ(map.lookup(""), std::nullopt);
}

TEST(PrecompiledCharsmap, DerivesTheAsciiTables) {
  EXPECT_TRUE(make_map(kNfkcLike).ascii_fast());
  EXPECT_FALSE(make_map({{"A", "a"}}).ascii_fast());
  // A control character with a replacement leaves the fast path on.
  EXPECT_TRUE(make_map({{"\x01", ""}}).ascii_fast());
  // Mapping a printable character to itself is no replacement.
  EXPECT_TRUE(make_map({{"A", "A"}}).ascii_fast());
}

TEST(PrecompiledCharsmap, NormalizesClustersThenCharacters) {
  const PrecompiledCharsmap map = make_map(kNfkcLike);
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"abc", "abc"},
      {"\uFB01le", "file"},
      {"cafe\u0301!", "caf\u00E9!"},            // "e" + U+0301 is one cluster
      {"\u00E9\u0301", "X"},                     // a cluster looked up whole
      {"\uFF21\u0301", "A"},                     // the shortest key prefix replaces the cluster
      {"a\u0301", "a"},                         // no key for the cluster: per character
      {"\u2460\u200D", "1\u200D"},               // a cluster over 5 bytes: per character
      {"a\x01" "b\tc", "ab c"},                   // control characters one by one
      {"x\r\ny", "x y"},                          // CR LF: the shortest key, "\r", decides
      {"\u2460\u2460\u2460", "111"},
      {"\u00E9\u0301\u0301\u0301", "\u00E9"},  // over 5 bytes, though "é◌́" is a key
  };
  for (const Case& c : cases) {
    EXPECT_EQ(applied(map, c.text), c.expected) << c.text;
    EXPECT_EQ(normalized(map, c.text), c.expected) << c.text;  // the fast path agrees
  }
}

TEST(PrecompiledCharsmap, FastPathLeavesPrintableAsciiUntouched) {
  const PrecompiledCharsmap map = make_map(kNfkcLike);
  std::string out = "unchanged";
  EXPECT_FALSE(map.apply("plain ASCII text, long enough for a vector block", out));
  EXPECT_EQ(out, "unchanged");
}

TEST(PrecompiledCharsmap, CrLfUsesItsOwnLookupOnTheFastPath) {
  const PrecompiledCharsmap crlf = make_map({{"\r\n", "<nl>"}, {"\n", "N"}});
  EXPECT_EQ(applied(crlf, "a\r\nb\nc"), "a<nl>bNc");
  // Neither "\r" nor "\r\n" is a key: the pair is copied as it is, even though "\n" alone
  // would be replaced (the fast path treats CR LF as one unit, like a grapheme cluster).
  const PrecompiledCharsmap lf = make_map({{"\n", "N"}});
  EXPECT_EQ(applied(lf, "a\r\nb\n"), "a\r\nbN");
}

TEST(PrecompiledCharsmap, SlowPathWhenPrintableAsciiIsMapped) {
  const PrecompiledCharsmap map = make_map({{"A", "a"}, {"\uFF21", "a"}});
  EXPECT_EQ(applied(map, "AB\uFF21"), "aBa");
}

TEST(PrecompiledCharsmap, ParseRefusesTruncatedOrNonUtf8Data) {
  const std::string good = build_charsmap(kNfkcLike);
  EXPECT_TRUE(PrecompiledCharsmap::parse(good).ok());
  for (const std::string& bad : {std::string("\x04\0\0", 3), good.substr(0, 9),
                                 std::string("\x08\0\0\0\0\0\0\0", 8), good + "\xFF"}) {
    Result<PrecompiledCharsmap> map = PrecompiledCharsmap::parse(bad);
    ASSERT_FALSE(map.ok());
    EXPECT_EQ(map.error().message(), "Cannot parse precompiled_charsmap");
  }
  // A size that is not a multiple of four counts whole units only.
  std::string odd = good;
  odd[0] = static_cast<char>(odd[0] + 3);
  EXPECT_TRUE(PrecompiledCharsmap::parse(odd).ok());
}

TEST(PrecompiledCharsmap, MalformedTriesYieldNoMatchInsteadOfReadingOutside) {
  testing_support::CharsmapParts parts = build_charsmap_parts({{"a", "x"}, {"b", "y"}});
  // An empty trie, a root offset pointing far away, a value beyond the block and a value
  // inside a multi-byte character.
  EXPECT_EQ(PrecompiledCharsmap({}, "").lookup("a"), std::nullopt);
  EXPECT_EQ(PrecompiledCharsmap({0xFFFFFC00u}, "").lookup("a"), std::nullopt);
  std::vector<std::uint32_t> units = parts.units;
  for (std::uint32_t& unit : units) {
    if (unit >> 31) unit = 0x80000000u | 1000;
  }
  EXPECT_EQ(PrecompiledCharsmap(units, parts.replacements).lookup("a"), std::nullopt);
  // "a" points at offset 0, "b" at offset 2: here inside "é". A replacement without a NUL
  // runs to the end of the block.
  EXPECT_EQ(PrecompiledCharsmap(parts.units, "x\u00E9").lookup("a"), "x\u00E9");
  EXPECT_EQ(PrecompiledCharsmap(parts.units, "x\u00E9").lookup("b"), std::nullopt);
}

}  // namespace
}  // namespace quorvel
