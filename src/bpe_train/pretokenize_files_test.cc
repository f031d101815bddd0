#include "bpe_train/pretokenize_files.h"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace quorvel
