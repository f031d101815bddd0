#include "bpe_train/pretokenize_files.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "input/jsonl.h"

namespace quorvel {
namespace {

TEST(DebugFormat, SpellsTheFormatLikeTheProgressLines) {
  EXPECT_EQ(debug_format(TextFormat{}), "Text { separator: None }");
  EXPECT_EQ(debug_format(TextFormat{"\n\n"}), "Text { separator: Some([10, 10]) }");
  EXPECT_EQ(debug_format(TextFormat{""}), "Text { separator: Some([]) }");
  EXPECT_EQ(debug_format(TextFormat{"\xff"}), "Text { separator: Some([255]) }");
  EXPECT_EQ(debug_format(JsonlFormat{"text"}), "Jsonl { field: \"text\" }");
  EXPECT_EQ(debug_format(JsonlFormat{"a\"b"}), "Jsonl { field: \"a\\\"b\" }");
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
