/*
 * Pins the wording of describe_reading for the format and compression pairs below; no file is
 * opened.
 */
#include "bpe_train/pretokenize_files.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvel {
namespace {

TEST(DescribeReading, SaysWhatAFileHoldsAndHowItIsCompressed) {
  EXPECT_EQ(describe_reading(TextFormat{}, Compression::kNone), "text, one document, uncompressed");
  EXPECT_EQ(describe_reading(TextFormat{"\n\n"}, Compression::kGzip),
            "text split at \"\\n\\n\", gzip");
  // The lone byte 0xFF is not UTF-8, so the quoted form shows U+FFFD (EF BF BD) in its place.
  EXPECT_EQ(describe_reading(TextFormat{"\xff"}, Compression::kNone),
            "text split at \"\xEF\xBF\xBD\", uncompressed");
  EXPECT_EQ(describe_reading(JsonlFormat{"a\"b"}, Compression::kZstd),
            "JSON Lines, field \"a\\\"b\", zstd");
}

}  // namespace
}  // namespace quorvel
