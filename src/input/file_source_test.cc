/*
 * Pins down the file name rules and the exact text shown for sources, quoted strings and
 * compression names. Each behaviour with many edge cases has a table of inputs and expected
 * results, run through one loop, so a new case is usually just a new row. Nothing touches the file
 * system: the paths are only strings.
 */
#include "input/file_source.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(DetectFormatTest, ReadsSuffixesOfTheLastComponent) {
  struct Case {
    const char* path;
    FileKind kind;
    Compression compression;
  };
  constexpr FileKind kText = FileKind::kText;
  constexpr FileKind kJsonl = FileKind::kJsonLines;
  constexpr FileKind kParquet = FileKind::kParquet;
  // Some rows depend on the order of the checks. ".gz" just meets the three-byte minimum and
  // leaves an empty remainder, hence text with Gzip. The name with the byte \xff carries two known
  // suffixes, yet gets neither, because the UTF-8 check comes before any suffix is read.
  const Case cases[] = {
      {"data/a.jsonl", kJsonl, Compression::kNone},
      {"a.jsonl.gz", kJsonl, Compression::kGzip},
      {"a.jsonl.zst", kJsonl, Compression::kZstd},
      {"a.jsonl.zstd", kJsonl, Compression::kZstd},
      {".jsonl", kJsonl, Compression::kNone},
      {"a.txt", kText, Compression::kNone},
      {"a.txt.gz", kText, Compression::kGzip},
      {"a.gz", kText, Compression::kGzip},
      {".gz", kText, Compression::kGzip},
      {"a.zst", kText, Compression::kZstd},
      {"a.JSONL", kJsonl, Compression::kNone},  // any case
      {"a.jsonl.GZ", kJsonl, Compression::kGzip},
      {"UPPER.TXT.GZ", kText, Compression::kGzip},
      {"a.Jsonl.ZsTd", kJsonl, Compression::kZstd},
      {"a.parquet", kParquet, Compression::kNone},
      {"a.PARQUET", kParquet, Compression::kNone},
      {"a.parquet.gz", kParquet, Compression::kGzip},
      {"a.parquet.zst", kParquet, Compression::kZstd},
      {"a.parquet.txt", kText, Compression::kNone},
      {".parquet", kText, Compression::kNone},  // a hidden file
      {"a.jsonl.gz.zst", kText, Compression::kZstd},  // one suffix at most
      {"a.json", kText, Compression::kNone},
      {"gz", kText, Compression::kNone},  // shorter than three bytes
      {"dir.jsonl/a", kText, Compression::kNone},
      {"dir/a.jsonl/", kJsonl, Compression::kNone},  // trailing slash
      {"dir/a.jsonl/.", kJsonl, Compression::kNone},
      {"a.jsonl/..", kText, Compression::kNone},
      {"/", kText, Compression::kNone},
      {"", kText, Compression::kNone},
      {".", kText, Compression::kNone},
      {"dir/\xff.jsonl.gz", kText, Compression::kNone},  // not UTF-8
  };
  for (const Case& c : cases) {
    const DetectedFormat detected = detect_format(c.path);
    // The path is printed on failure because the loop gives every row the same source line.
    EXPECT_EQ(detected.kind, c.kind) << c.path;
    EXPECT_EQ(detected.compression, c.compression) << c.path;
  }
}

TEST(DescribeTest, ShowsCountAndQuotedParameters) {
  struct Case {
    FileSourceSpec spec;
    std::string text;
  };
  // TextFormat{} has no separator and TextFormat{""} has an empty one, and the two must stay
  // distinguishable in the output. The raw literals show the backslashes exactly as they are
  // printed.
  const Case cases[] = {
      {{{"a"}, TextFormat{}}, "TextFileSource(paths=[1 files])"},
      {{{}, TextFormat{}}, "TextFileSource(paths=[0 files])"},
      {{{"a", "b"}, TextFormat{"\n\n"}}, R"(TextFileSource(paths=[2 files], separator="\n\n"))"},
      {{{"a"}, TextFormat{""}}, R"(TextFileSource(paths=[1 files], separator=""))"},
      {{{"a", "b", "c"}, JsonlFormat{"text"}}, R"(JsonlFileSource(paths=[3 files], field="text"))"},
      {{{"a"}, JsonlFormat{"say \"hi\"\\"}},
       R"(JsonlFileSource(paths=[1 files], field="say \"hi\"\\"))"},
  };
  for (const Case& c : cases) EXPECT_EQ(describe(c.spec), c.text);
}

TEST(DebugQuotedTest, EscapesAndReplaces) {
  struct Case {
    // A std::string rather than a C string, since one row starts with a zero byte and needs its
    // length of three given explicitly.
    std::string text;
    std::string quoted;
  };
  const Case cases[] = {
      {"<|endoftext|>", R"("<|endoftext|>")"},
      {"tab\there\r\n", R"("tab\there\r\n")"},
      {std::string("\0\x1b\x7f", 3), R"("\u{0}\u{1b}\u{7f}")"},
      {"caf\xc3\xa9 \xe6\x9d\xb1", "\"caf\xc3\xa9 \xe6\x9d\xb1\""},  // printable non-ASCII stays
      {"\xc2\xa0|\xe2\x80\x8b|\xe2\x80\xa8", R"("\u{a0}|\u{200b}|\u{2028}")"},
      {"a\xff" "b", "\"a\xef\xbf\xbd" "b\""},
      // One U+FFFD per maximal invalid sequence: a cut-off 3-byte character is one,
      // a surrogate's three bytes are three.
      {"\xe6\x9d|", "\"\xef\xbf\xbd|\""},
      {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
      {"\xf0\x9f\x98", "\"\xef\xbf\xbd\""},
  };
  for (const Case& c : cases) EXPECT_EQ(debug_quoted(c.text), c.quoted);
}

// The comparison is exact, so the capital first letter is part of what is fixed here.
TEST(CompressionNameTest, DebugNames) {
  EXPECT_EQ(compression_name(Compression::kNone), "None");
  EXPECT_EQ(compression_name(Compression::kGzip), "Gzip");
  EXPECT_EQ(compression_name(Compression::kZstd), "Zstd");
}

}  // namespace
}  // namespace quorvel
