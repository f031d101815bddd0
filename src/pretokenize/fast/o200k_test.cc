/*
 * Checks the o200k splitter against texts paired with their expected pieces. Each test hands a
 * table of cases to one helper, which forces a scan path, runs the iterator to its end on every
 * text and compares the collected pieces in order. The tables are grouped by rule, from letter
 * case to whitespace.
 */
#include "pretokenize/fast/o200k.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pretokenize/fast/block_scan_override.h"

namespace quorvel {
namespace {

using Pieces = std::vector<std::string>;

struct Case {
  std::string text;
  Pieces expected;
};

// On every scan path this processor offers; block_scan_test.cc places such cases at every
// block offset.
void expect_splits(const std::vector<Case>& cases) {
  for (const BlockScanPath path :
       {BlockScanPath::kScalar, BlockScanPath::kAvx2, BlockScanPath::kAvx512}) {
    ScopedBlockScanPath forced(path);
    // A path that cannot be forced here is skipped without a failure.
    if (!forced.ok()) continue;
    for (const Case& c : cases) {
      Pieces actual;
      FastO200kPretokenizer it(c.text);
      std::string_view piece;
      while (it.next(piece)) actual.emplace_back(piece);
      EXPECT_EQ(actual, c.expected) << block_scan_path_name(path) << " on \"" << c.text << '"';
    }
  }
}

// The alternative ending in lowercase is tried first, and U+02B0 is in both case classes. Before
// AB it therefore matches alone, after backtracking from the longer uppercase run, and AB follows.
TEST(O200kTest, CaseClassesSplitWords) {
  expect_splits({
      {"camelCaseWord", {"camel", "Case", "Word"}},
      {"HTTPServer", {"HTTPServer"}},
      {"ALL CAPS", {"ALL", " CAPS"}},
      {"Title Case Words", {"Title", " Case", " Words"}},
      {"iPhone", {"i", "Phone"}},
      {"ABCdefGHI", {"ABCdef", "GHI"}},
      {"aBC", {"a", "BC"}},
      {"a\xC7\x85" "b", {"a", "\xC7\x85" "b"}},
      {"\xC7\x84\xC7\x85\xC7\x86", {"\xC7\x84\xC7\x85\xC7\x86"}},
      {"\xCE\x91\xCE\xB2\xCE\x93\xCE\xB4", {"\xCE\x91\xCE\xB2", "\xCE\x93\xCE\xB4"}},
      {"\xD0\x90\xD0\xB1\xD0\x92", {"\xD0\x90\xD0\xB1", "\xD0\x92"}},
      {"\xD4\xB1\xD5\xA1\xD4\xB2", {"\xD4\xB1\xD5\xA1", "\xD4\xB2"}},
      {"\xE1\x82\xA0\xE2\xB4\x80", {"\xE1\x82\xA0\xE2\xB4\x80"}},
      {"\xCA\xB0" "AB", {"\xCA\xB0", "AB"}},
      {"A\xCA\xB0" "B c", {"A\xCA\xB0", "B", " c"}},
      {"\xE4\xB8\xAD\xE6\x96\x87" "abc", {"\xE4\xB8\xAD\xE6\x96\x87" "abc"}},
  });
}

// A mark counts as a letter after one leading character, but a punctuation run takes marks too:
// two exclamation marks and U+0301 form one piece, and x starts the next.
TEST(O200kTest, MarksBelongToBothCases) {
  expect_splits({
      {"A\xCC\x81" "B", {"A\xCC\x81", "B"}},
      {"a\xCC\x81" "B", {"a\xCC\x81", "B"}},
      {"\xCC\x81" "AB", {"\xCC\x81", "AB"}},
      {"\xCC\x81" "ab", {"\xCC\x81" "ab"}},
      {"\xCC\x81's", {"\xCC\x81's"}},
      {" \xCC\x81!", {" \xCC\x81", "!"}},
      {"!\xCC\x81", {"!\xCC\x81"}},
      {"!!\xCC\x81x", {"!!\xCC\x81", "x"}},
  });
}

// At most one contraction joins a word, so in it's's the second apostrophe becomes the leading
// character of a new word.
TEST(O200kTest, ContractionsJoinTheWordBefore) {
  expect_splits({
      {"don't", {"don't"}},
      {"DON'T", {"DON'T"}},
      {"they're", {"they're"}},
      {"WE'LL", {"WE'LL"}},
      {"it's's", {"it's", "'s"}},
      {"x't'sa", {"x't", "'sa"}},
      {"'tis", {"'tis"}},
      {"'s", {"'s"}},
      {"it'\xC5\xBF", {"it'\xC5\xBF"}},
  });
}

TEST(O200kTest, PunctuationKeepsLineBreaksAndSlashes) {
  expect_splits({
      {"x!\n/\n/!abc", {"x", "!\n/\n/", "!abc"}},
      {"x!/\n//y", {"x", "!/\n//", "y"}},
      {"x.\n/ z", {"x", ".\n/", " z"}},
      {"a\n/b", {"a", "\n", "/b"}},
      {"a_b", {"a", "_b"}},
      {"__init__", {"__", "init", "__"}},
      {"Hello, World!\n", {"Hello", ",", " World", "!\n"}},
      {"!abc", {"!abc"}},
      {"!!abc", {"!!", "abc"}},
      {" !abc", {" !", "abc"}},
  });
}

// In the text with two line feeds, the run up to the last line feed is one piece; of the two
// spaces after it, the first stands alone and the second joins b.
TEST(O200kTest, NumbersAndWhitespace) {
  expect_splits({
      {"1234567", {"123", "456", "7"}},
      {" 123", {" ", "123"}},
      {"\xC2\xB2\xC2\xB2\xC2\xB2\xC2\xB2", {"\xC2\xB2\xC2\xB2\xC2\xB2", "\xC2\xB2"}},
      {"\tabc", {"\tabc"}},
      {"\nabc", {"\n", "abc"}},
      {"  abc", {" ", " abc"}},
      {"a  \n\n  b", {"a", "  \n\n", " ", " b"}},
      {"x\n ", {"x", "\n", " "}},
      {"x \n", {"x", " \n"}},
      {"a\xE3\x80\x80" "b", {"a", "\xE3\x80\x80" "b"}},
      {"", {}},
      {"  ", {"  "}},
  });
}


}  // namespace
}  // namespace quorvel
