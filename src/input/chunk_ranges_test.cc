#include "input/chunk_ranges.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace quorvel {
namespace {

TEST(ChunkRangesTest, SmallCases) {
  struct Case {
    std::string bytes;
    DocFormat format;
    std::size_t target;
    std::vector<ByteRange> ranges;
  };
  const Case cases[] = {
      {"", JsonlFormat{}, 4, {{0, 0}}},
      {"", TextFormat{"|"}, 4, {{0, 0}}},
      {"", TextFormat{}, 4, {{0, 0}}},
      {"aa\nbbbbbb\ncc\n", JsonlFormat{}, 4, {{0, 10}, {10, 13}}},
      {"aa\nbbbbbb\ncc", JsonlFormat{}, 4, {{0, 10}, {10, 12}}},
      {"aaaaa\n", JsonlFormat{}, 4, {{0, 6}}},  // the cut ends the file: no empty range
      {"aaaa\nb", JsonlFormat{}, 4, {{0, 5}, {5, 6}}},  // a line feed right at the target
      {"aaaaaaaa", JsonlFormat{}, 4, {{0, 8}}},          // no line feed after the target
      {"aa|bbbbbb|cc", TextFormat{"|"}, 4, {{0, 9}, {10, 12}}},
      {"aaaaa|", TextFormat{"|"}, 4, {{0, 5}}},  // the cut ends the file
      {"aaaa|b", TextFormat{"|"}, 4, {{0, 4}, {5, 6}}},
      {"aaaaaaa", TextFormat{"|"}, 4, {{0, 7}}},
      {"aaaa<|e", TextFormat{"<|e>"}, 4, {{0, 7}}},  // fewer bytes left than the separator
      {"a<|e>bbbbb<|e>c", TextFormat{"<|e>"}, 4, {{0, 10}, {14, 15}}},
      {"aa|bbbbbb|cc", TextFormat{""}, 4, {{0, 12}}},
      {"aa|bbbbbb|cc", TextFormat{}, 4, {{0, 12}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(chunk_ranges(c.bytes, c.format, c.target), c.ranges) << c.bytes;
  }
}

// Random JSON-Lines-like text: every range but the last ends just after a line feed, every
// range but the last holds at least the target, and the ranges join to the file.
TEST(ChunkRangesTest, LinesCoverTheFile) {
  std::mt19937 rng(11);
  std::string file;
  while (file.size() < (3u << 20)) {
    file.append(rng() % 3000, 'x');
    file += '\n';
  }
  const std::size_t target = 1 << 20;
  const std::vector<ByteRange> ranges = chunk_ranges(file, JsonlFormat{}, target);
  ASSERT_GE(ranges.size(), 2u);
  std::size_t expected_begin = 0;
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    const auto [begin, end] = ranges[i];
    EXPECT_EQ(begin, expected_begin);
    if (i + 1 < ranges.size()) {
      EXPECT_EQ(file[end - 1], '\n');
      EXPECT_GE(end - begin, target);
    }
    expected_begin = end;
  }
  EXPECT_EQ(expected_begin, file.size());
}

// With a separator, the ranges and the separators cut out between them join to the file.
TEST(ChunkRangesTest, SeparatedRangesAndCutSeparatorsJoinToTheFile) {
  std::mt19937 rng(12);
  const std::string separator = "<|endoftext|>";
  std::string file;
  while (file.size() < 200000) {
    file.append(rng() % 700, 'y');
    file += separator;
  }
  const std::vector<ByteRange> ranges = chunk_ranges(file, TextFormat{separator}, 10000);
  ASSERT_GE(ranges.size(), 10u);
  std::string joined;
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    if (i > 0) joined += separator;
    joined += file.substr(ranges[i].first, ranges[i].second - ranges[i].first);
  }
  if (ranges.back().second == file.size()) {
    EXPECT_EQ(joined, file);
  } else {
    EXPECT_EQ(joined + separator, file);  // the last cut ended the file
  }
}

}  // namespace
}  // namespace quorvel
