#include "bpe_train/pretokenize_bytes.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

#include "input/document_iter.h"

namespace quorvel {
namespace {

std::map<std::string, std::uint64_t> sorted(const PretokenCounts& counts) {
  std::map<std::string, std::uint64_t> out;
  for (const auto& [piece, count] : counts) out.emplace(piece, count);
  return out;
}

TEST(SeparatorCuts, CutsJustAfterTheNextSeparatorOccurrence) {
  const struct {
    std::string bytes, separator;
    std::size_t parts;
    std::vector<std::size_t> cuts;
  } cases[] = {
      {"aa|bb|cc|dd", "|", 2, {0, 6, 11}},        // from 5: the | at 5
      {"aa|bb|cc|dd", "|", 4, {0, 3, 6, 9, 11}},  // from 2, 4, 6
      {"aaaa|b", "|", 4, {0, 5, 6}},              // later starts find the same | : merged
      {"aaaaaaa|", "|", 2, {0, 8}},               // a cut at the end is the end
      {"aaaaaaaa", "|", 4, {0, 8}},               // no separator: one range
      {"ab<>cd<>ef", "<>", 3, {0, 8, 10}},        // from 3: <> at 2 straddles, next at 6
      // From 2: a pass from the start matches the line feeds at 1 and 2, so the one at 2
      // and 3 splits nothing; the next occurrence is at 5.
      {"a\n\n\nb\n\nc", "\n\n", 4, {0, 7, 8}},
      {"abcdef", "", 4, {0, 6}},                  // empty separator: one document
      {"", "|", 4, {0}},                          // nothing to count
      {"a|b|c|d", "|", 1, {0, 7}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(separator_cuts(c.bytes, c.separator, c.parts), c.cuts) << c.bytes << " / " << c.parts;
  }
}

TEST(PretokenizeParBytes, CountsEveryDocumentAndNeverTheSeparator) {
  const std::string text = "hello world<|endoftext|>hello";
  EXPECT_EQ(sorted(pretokenize_par_bytes(text, "<|endoftext|>")),
            (std::map<std::string, std::uint64_t>{{"hello", 2}, {" world", 1}}));
  // As one document the pretokens run across the would-be separator.
  EXPECT_EQ(sorted(pretokenize_par_bytes(text, "")),
            (std::map<std::string, std::uint64_t>{
                {"hello", 2}, {" world", 1}, {"<|", 1}, {"endoftext", 1}, {"|>", 1}}));
  EXPECT_TRUE(pretokenize_par_bytes("", "<|endoftext|>").empty());
}

// Encoding pretokenizes each well-formed run alone and takes each run of malformed bytes
// as one pretoken; counting must see the same pieces.
TEST(PretokenizeParBytes, SplitsAtMalformedUtf8AsEncodingDoes) {
  using Map = std::map<std::string, std::uint64_t>;
  const struct {
    std::string text;
    Map counts;
  } cases[] = {
      {"caf\xE9 au lait", {{"caf", 1}, {"\xE9", 1}, {" au", 1}, {" lait", 1}}},
      {"a\xFF\xFE b\xFF\xFE", {{"a", 1}, {"\xFF\xFE", 2}, {" b", 1}}},
      {"\xE2\x82", {{"\xE2\x82", 1}}},
      {"x\xC3\xA9 \xED\xA0\x80!", {{"x\xC3\xA9", 1}, {" ", 1}, {"\xED\xA0\x80", 1}, {"!", 1}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sorted(pretokenize_par_bytes(c.text, "")), c.counts)
        << testing::PrintToString(c.text);
  }
}

TEST(PretokenizeParBytes, EqualsOneSequentialPassAndKeysPointIntoTheBuffer) {
  std::mt19937 random(5);
  const char* pieces[] = {"the", " cat", "'s", "  ", "\n", "42", "!!", " \xC3\xA9t\xC3\xA9",
                          "<|endoftext|>", "\xE4\xB8\xAD\xE6\x96\x87"};
  std::string text;
  for (int i = 0; i < 20000; ++i) text += pieces[random() % 10];
  PretokenCounts expected;
  DocumentIter documents(text, "<|endoftext|>");
  while (std::optional<std::string_view> document = documents.next()) {
    count_pretokens(*document, expected);
  }
  const PretokenCounts got = pretokenize_par_bytes(text, "<|endoftext|>");
  EXPECT_EQ(sorted(got), sorted(expected));
  for (const auto& [piece, count] : got) {
    ASSERT_GE(piece.data(), text.data());
    ASSERT_LE(piece.data() + piece.size(), text.data() + text.size());
  }
}

// Separate documents count as the same documents joined by a separator would.
TEST(PretokenizeParDocuments, EqualsTheDocumentsJoinedBySeparator) {
  std::mt19937 random(7);
  const char* pieces[] = {"the", " cat", "'s", "  ", "\n", "42", " \xC3\xA9t\xC3\xA9", "\xFF"};
  std::vector<std::string> owned(3000);
  std::string joined;
  for (std::string& document : owned) {
    for (int i = random() % 6; i > 0; --i) document += pieces[random() % 8];
    joined += document + "<|endoftext|>";
  }
  const std::vector<std::string_view> documents(owned.begin(), owned.end());
  EXPECT_EQ(sorted(pretokenize_par_documents(documents)),
            sorted(pretokenize_par_bytes(joined, "<|endoftext|>")));
  EXPECT_TRUE(pretokenize_par_documents({}).empty());
}

}  // namespace
}  // namespace quorvel
