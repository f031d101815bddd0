#include "bpe_train/pretokenize_files.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "input/jsonl.h"

namespace quorvel {
namespace {

TEST(DescribeReading, SaysWhatAFileHoldsAndHowItIsCompressed) {
  EXPECT_EQ(describe_reading(TextFormat{}, Compression::kNone), "text, one document, uncompressed");
  EXPECT_EQ(describe_reading(TextFormat{"\n\n"}, Compression::kGzip),
            "text split at \"\\n\\n\", gzip");
  EXPECT_EQ(describe_reading(TextFormat{"\xff"}, Compression::kNone),
            "text split at \"\xEF\xBF\xBD\", uncompressed");
  EXPECT_EQ(describe_reading(JsonlFormat{"a\"b"}, Compression::kZstd),
            "JSON Lines, field \"a\\\"b\", zstd");
}

TEST(PretokenizeJsonlPar, WindowsCountLikeOneSequentialPass) {
  std::string file;
  for (int i = 0; i < 3000; ++i) {
    file += "{\"text\": \"line " + std::to_string(i % 97) + " it's\\nhere\", \"n\": " +
            std::to_string(i) + "}\n";
    if (i % 500 == 0) file += "\n";  // empty lines are skipped
  }
  file.append(64, ' ');  // readable padding for the JSON reader
  const PaddedBytes bytes{std::string_view(file).substr(0, file.size() - 64), 64};

  OwnedPretokenCounts expected;
  JsonLinesSlice documents(bytes, "text");
  while (std::optional<std::string_view> document = documents.next()) {
    count_pretokens(*document, expected);
  }
  const OwnedPretokenCounts got = pretokenize_jsonl_par(bytes, "text");
  using Sorted = std::map<std::string, std::uint64_t>;
  EXPECT_EQ(Sorted(got.begin(), got.end()), Sorted(expected.begin(), expected.end()));
  EXPECT_EQ(got.at(" it"), 3000u);
  EXPECT_TRUE(pretokenize_jsonl_par({std::string_view(file).substr(0, 0), 64}, "text").empty());
}

}  // namespace
}  // namespace quorvel
