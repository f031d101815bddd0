#include "input/document_chunks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "input/document_iter.h"
#include "input/file_range.h"

namespace quorvel {
namespace {

// Hands out `blocks` one read at a time (a block longer than the reader's buffer is split),
// then fails if `fails_at_end`, else ends.
class BlockStream final : public ByteStream {
 public:
  BlockStream(std::vector<std::string> blocks, bool fails_at_end)
      : blocks_(std::move(blocks)), fails_at_end_(fails_at_end) {}

  Result<std::size_t> read(std::span<char> into) override {
    while (next_ < blocks_.size() && offset_ == blocks_[next_].size()) {
      ++next_;
      offset_ = 0;
    }
    if (next_ == blocks_.size()) {
      if (fails_at_end_) return Error::report("stream: corrupt data");
      return std::size_t{0};
    }
    const std::string& block = blocks_[next_];
    const std::size_t n = std::min(into.size(), block.size() - offset_);
    std::memcpy(into.data(), block.data() + offset_, n);
    offset_ += n;
    return n;
  }

 private:
  std::vector<std::string> blocks_;
  bool fails_at_end_;
  std::size_t next_ = 0;
  std::size_t offset_ = 0;
};

struct Read {
  std::vector<std::string> docs;
  std::vector<std::size_t> chunk_sizes;
  std::string error;    // the read error, if any
  std::string invalid;  // "line {n}: {why}" of the first unreadable JSON Lines line
  std::size_t skipped = 0;
};

// The documents of `blocks` cut into chunks of `target` bytes, each chunk read on its own
// as the encoders read it.
Read read_chunks(std::vector<std::string> blocks, const DocFormat& format, std::size_t target,
                 bool fails_at_end = false) {
  DocumentChunks chunks(std::make_unique<BlockStream>(std::move(blocks), fails_at_end), format,
                        target);
  Read read;
  for (;;) {
    Result<std::optional<DocumentChunk>> chunk = chunks.next();
    if (!chunk) {
      read.error = chunk.error().text();
      return read;
    }
    if (!*chunk) break;
    read.chunk_sizes.push_back((*chunk)->size);
    LineTally tally;
    for_each_document(FileRange{(*chunk)->view(), &format, &tally},
                      [&](std::string_view doc) { read.docs.emplace_back(doc); });
    read.skipped += tally.skipped;
    if (tally.invalid && read.invalid.empty()) {
      read.invalid = "line " + std::to_string((*chunk)->first_line + tally.invalid->line + 1) +
                     ": " + tally.invalid->why;
    }
  }
  return read;
}

std::vector<std::string> split_into_blocks(const std::string& whole, std::size_t block) {
  std::vector<std::string> blocks;
  for (std::size_t at = 0; at < whole.size(); at += block) blocks.push_back(whole.substr(at, block));
  return blocks;
}

using Docs = std::vector<std::string>;

Docs separated(std::vector<std::string> blocks, std::optional<std::string> separator,
               bool fails_at_end = false) {
  const DocFormat format = TextFormat{std::move(separator)};
  Read read = read_chunks(std::move(blocks), format, 1 << 20, fails_at_end);
  EXPECT_EQ(read.error, fails_at_end ? "stream: corrupt data" : "");
  return read.docs;
}

Docs json_lines(std::vector<std::string> blocks, bool fails_at_end = false) {
  const DocFormat format = JsonlFormat{"text", true};
  Read read = read_chunks(std::move(blocks), format, 1 << 20, fails_at_end);
  EXPECT_EQ(read.error, fails_at_end ? "stream: corrupt data" : "");
  return read.docs;
}

TEST(DocumentChunksTest, SeparatedDocuments) {
  struct Case {
    std::vector<std::string> blocks;
    std::optional<std::string> separator;
    Docs docs;
  };
  const Case cases[] = {
      {{"a<|sep|>b<|sep|><|sep|>c<|sep|>d"}, "<|sep|>", {"a", "b", "c", "d"}},  // one block
      {{"a<|s", "ep|>b"}, "<|sep|>", {"a", "b"}},                 // split across two reads
      {{"a<", "|", "s", "e", "p", "|", ">b"}, "<|sep|>", {"a", "b"}},  // across many reads
      {{"<|sep|>a<|sep|>"}, "<|sep|>", {"a"}},
      {{"a<|se", "x"}, "<|sep|>", {"a<|sex"}},
      {{}, "<|sep|>", {}},  // an empty stream
      {{"", ""}, "\n", {}},
      {{"whole ", "stream"}, std::nullopt, {"whole stream"}},
      {{"whole"}, "", {"whole"}},
      {{}, std::nullopt, {""}},  // a file without a separator is one document, even empty
      {{}, "", {""}},
  };
  for (const Case& c : cases) EXPECT_EQ(separated(c.blocks, c.separator), c.docs);
}

// A stream that is one document, in pieces of the target: they join back to the stream,
// and only the last ends the document (empty when the stream ends at a cut).
TEST(DocumentChunksTest, OneDocumentInPieces) {
  const DocFormat format = TextFormat{};
  for (const std::size_t size : {0, 5, 700000, 600000, 1200000}) {
    std::string text(size, 'x');
    for (std::size_t i = 0; i < size; i += 997) text[i] = static_cast<char>('a' + i % 26);
    DocumentChunks chunks(std::make_unique<BlockStream>(split_into_blocks(text, 250000), false),
                          format, 300000, WholeDocuments::kInPieces);
    std::string joined;
    std::size_t pieces = 0;
    bool ended = false;
    for (;;) {
      Result<std::optional<DocumentChunk>> chunk = chunks.next();
      ASSERT_TRUE(chunk.ok());
      if (!*chunk) break;
      ASSERT_FALSE(ended) << "a piece after the last";
      EXPECT_EQ((*chunk)->continues_document, pieces > 0);
      EXPECT_LE((*chunk)->size, 300000u);
      joined += (*chunk)->view().bytes;
      ended = (*chunk)->ends_document;
      ++pieces;
    }
    EXPECT_TRUE(ended) << size;
    EXPECT_EQ(joined, text);
    EXPECT_EQ(pieces, size / 300000 + 1) << size;
  }
}

TEST(DocumentChunksTest, DocumentsLongerThanOneBlock) {
  const std::string big(600000, 'z');
  EXPECT_EQ(separated({big + "|" + big.substr(1), "|x"}, "|"), (Docs{big, big.substr(1), "x"}));
}

TEST(DocumentChunksTest, AReadErrorIsReported) {
  EXPECT_EQ(separated({"a|b|pend", "ing"}, "|", true), Docs{});
  EXPECT_EQ(separated({"whole"}, std::nullopt, true), Docs{});
  EXPECT_EQ(json_lines({"{\"text\": \"a\"}\n{\"text\": \"b\"}"}, true), Docs{});
}

// The chunk bytes of `bytes` read in one block.
std::vector<std::string> chunk_bytes(const std::string& bytes, const DocFormat& format,
                                     std::size_t target) {
  DocumentChunks chunks(std::make_unique<BlockStream>(std::vector{bytes}, false), format, target);
  std::vector<std::string> out;
  for (;;) {
    Result<std::optional<DocumentChunk>> chunk = chunks.next();
    EXPECT_TRUE(chunk);
    if (!chunk || !*chunk) return out;
    out.emplace_back((*chunk)->view().bytes);
  }
}

TEST(DocumentChunksTest, CutRules) {
  struct Case {
    std::string bytes;
    DocFormat format;
    std::size_t target;
    std::vector<std::string> chunks;
  };
  const Case cases[] = {
      {"", JsonlFormat{}, 4, {}},
      {"", TextFormat{"|"}, 4, {}},
      {"", TextFormat{}, 4, {""}},  // one document per file, even an empty one
      {"aa\nbbbbbb\ncc\n", JsonlFormat{}, 4, {"aa\nbbbbbb\n", "cc\n"}},
      {"aa\nbbbbbb\ncc", JsonlFormat{}, 4, {"aa\nbbbbbb\n", "cc"}},
      {"aaaaa\n", JsonlFormat{}, 4, {"aaaaa\n"}},  // the cut ends the file: no empty chunk
      {"aaaa\nb", JsonlFormat{}, 4, {"aaaa\n", "b"}},  // a line feed right at the target
      {"aaaaaaaa", JsonlFormat{}, 4, {"aaaaaaaa"}},    // no line feed after the target
      {"aa|bbbbbb|cc", TextFormat{"|"}, 4, {"aa|bbbbbb", "cc"}},
      {"aaaaa|", TextFormat{"|"}, 4, {"aaaaa"}},  // the cut ends the file
      {"aaaa|b", TextFormat{"|"}, 4, {"aaaa", "b"}},
      {"aaaaaaa", TextFormat{"|"}, 4, {"aaaaaaa"}},
      {"aaaa<|e", TextFormat{"<|e>"}, 4, {"aaaa<|e"}},  // fewer bytes left than the separator
      {"a<|e>bbbbb<|e>c", TextFormat{"<|e>"}, 4, {"a<|e>bbbbb", "c"}},
      // From 3, a pass from the start matches the line feeds at 2 and 3, then those at 4
      // and 5: the cut is there, leaving "\nb" (not "b") to the next chunk.
      {"aa\n\n\n\n\nb", TextFormat{"\n\n"}, 3, {"aa\n\n", "\nb"}},
      {"aa|bbbbbb|cc", TextFormat{""}, 4, {"aa|bbbbbb|cc"}},
      {"aa|bbbbbb|cc", TextFormat{}, 4, {"aa|bbbbbb|cc"}},
  };
  for (const Case& c : cases) EXPECT_EQ(chunk_bytes(c.bytes, c.format, c.target), c.chunks) << c.bytes;
}

// Random text: every chunk but the last ends just after a line feed and holds at least the
// target; with a separator, the chunks and the separators cut out between them join to the
// file.
TEST(DocumentChunksTest, ChunksJoinToTheFile) {
  std::mt19937 rng(11);
  std::string lines;
  while (lines.size() < (3u << 20)) {
    lines.append(rng() % 3000, 'x');
    lines += '\n';
  }
  const std::size_t target = 1 << 20;
  const std::vector<std::string> line_chunks = chunk_bytes(lines, JsonlFormat{}, target);
  ASSERT_GE(line_chunks.size(), 2u);
  std::string joined;
  for (std::size_t i = 0; i < line_chunks.size(); ++i) {
    if (i + 1 < line_chunks.size()) {
      EXPECT_EQ(line_chunks[i].back(), '\n');
      EXPECT_GE(line_chunks[i].size(), target);
    }
    joined += line_chunks[i];
  }
  EXPECT_EQ(joined, lines);

  const std::string separator = "<|endoftext|>";
  std::string file;
  while (file.size() < 200000) {
    file.append(rng() % 700, 'y');
    file += separator;
  }
  const std::vector<std::string> chunks = chunk_bytes(file, TextFormat{separator}, 10000);
  ASSERT_GE(chunks.size(), 10u);
  joined.clear();
  for (std::size_t i = 0; i < chunks.size(); ++i) joined += (i > 0 ? separator : "") + chunks[i];
  // Unless the last cut ended the file, its final separator is still in the last chunk.
  EXPECT_TRUE(joined == file || joined + separator == file);
}

// Chunks are cut at the first boundary `target` bytes in, whatever the reads: each ends
// after a line feed or at a separator occurrence (dropped), and together they hold the
// documents of reading the whole stream at once.
TEST(DocumentChunksTest, CutsAtDocumentBoundariesWhateverTheReads) {
  std::string lines, separated_text;
  for (int i = 0; i < 200; ++i) {
    lines += "{\"text\": \"doc " + std::to_string(i) + "\"}\n";
    separated_text += std::string(static_cast<std::size_t>(i % 7), 'x') + "<|sep|>";
  }
  const DocFormat jsonl = JsonlFormat{};
  const DocFormat text = TextFormat{"<|sep|>"};
  for (const auto& [whole, format] : {std::pair{lines, &jsonl}, {separated_text, &text}}) {
    const Read expected = read_chunks({whole}, *format, 1 << 20);
    ASSERT_EQ(expected.chunk_sizes.size(), 1u);
    for (std::size_t block : {1u, 5u, 64u, 100000u}) {
      for (std::size_t target : {1u, 10u, 333u}) {
        const Read read = read_chunks(split_into_blocks(whole, block), *format, target);
        EXPECT_EQ(read.docs, expected.docs) << block << " " << target;
        EXPECT_GT(read.chunk_sizes.size(), 1u);
        for (std::size_t i = 0; i + 1 < read.chunk_sizes.size(); ++i) {
          EXPECT_GE(read.chunk_sizes[i], target);
          EXPECT_LE(read.chunk_sizes[i], target + 30) << "cut at the first boundary";
        }
      }
    }
  }
}

// With a separator that overlaps itself, which occurrence splits "\n\n\n" depends on where
// a search starts; the documents must be those of splitting the whole text.
TEST(DocumentChunksTest, SelfOverlappingSeparatorGivesTheDocumentsOfTheWholeText) {
  std::string whole;
  for (int i = 0; i < 60; ++i) {
    whole += "d" + std::to_string(i) + std::string(static_cast<std::size_t>(i % 5), '\n');
  }
  Docs expected;
  DocumentIter all(whole, "\n\n");
  while (std::optional<std::string_view> doc = all.next()) expected.emplace_back(*doc);
  ASSERT_NE(std::find(expected.begin(), expected.end(), "\nd4"), expected.end());
  const DocFormat format = TextFormat{"\n\n"};
  for (std::size_t target = 1; target < 40; ++target) {
    for (std::size_t block : {1u, 3u, 1000u}) {
      EXPECT_EQ(read_chunks(split_into_blocks(whole, block), format, target).docs, expected)
          << target << " " << block;
    }
  }
}

TEST(DocumentChunksTest, JsonLines) {
  struct Case {
    std::vector<std::string> blocks;
    Docs docs;
  };
  const Case cases[] = {
      {{"{\"text\": \"a\"}\n{\"text\": \"b\"}\n"}, {"a", "b"}},
      {{"{\"text\": \"a\"}\n{\"te", "xt\": \"b\"}"}, {"a", "b"}},  // a line across two reads
      {{"\r\n\n\r\r\n{\"text\": \"a\"}\r\n"}, {"a"}},  // blank lines are skipped
      {{"{\"text\": \"a\"}\n7\n{\"text\": 7}\n{\"text\": \"d\"}\n"}, {"a", "d"}},
      {{"{\"text\": \"esc\\n\\t\"}"}, {"esc\n\t"}},
      {{"\xEF\xBB", "\xBF{\"text\": \"after a byte-order mark\"}\n"}, {"after a byte-order mark"}},
      {{}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(json_lines(c.blocks), c.docs);
  const std::string big(150000, 'q');
  EXPECT_EQ(json_lines({"{\"text\": \"" + big + "\"}\n{\"text\": \"b\"}"}), (Docs{big, "b"}));
}

// An unreadable line is reported with its line number in the file (blank lines count),
// wherever the chunks were cut; skipping counts every such line.
TEST(DocumentChunksTest, UnreadableLinesAreNumberedOrCounted) {
  std::string file;
  for (int i = 1; i <= 50; ++i) {
    file += i == 37   ? "{\"body\": \"x\"}\n"
            : i == 41 ? "null\n"
            : i % 10 == 0 ? "\n"
                          : "{\"text\": \"ok\"}\n";
  }
  const DocFormat strict = JsonlFormat{};
  const DocFormat skipping = JsonlFormat{"text", true};
  for (std::size_t target : {1u, 100u, 1u << 20}) {
    EXPECT_EQ(read_chunks({file}, strict, target).invalid, "line 37: no field \"text\"") << target;
    const Read skipped = read_chunks({file}, skipping, target);
    EXPECT_EQ(skipped.invalid, "");
    EXPECT_EQ(skipped.skipped, 2u);
    EXPECT_EQ(skipped.docs, Docs(43, "ok"));
  }
}

}  // namespace
}  // namespace quorvel
