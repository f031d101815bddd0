/*
 * Feeds both readers from an in-memory stream whose read boundaries and final error are chosen by
 * each test, then compares the complete list of documents. Small helpers build a reader over that
 * stream and drain it. The cases place separators and lines across reads, exceed the 64 KiB block,
 * and fail the stream after its last block.
 */
#include "input/streaming_readers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace quorvel {
namespace {

// Hands out `blocks` one read at a time (a block longer than the reader's buffer is split),
// then fails if `fails_at_end`, else ends.
class BlockStream final : public ByteStream {
 public:
  BlockStream(std::vector<std::string> blocks, bool fails_at_end)
      : blocks_(std::move(blocks)), fails_at_end_(fails_at_end) {}

  Result<std::size_t> read(std::span<char> into) override {
    // Finished and empty blocks are skipped here because returning zero bytes would tell the
    // reader that the stream has ended.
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

// Collects documents until next() returns nothing, then calls it once more, since a finished
// reader must stay finished.
template <class Reader>
std::vector<std::string> drain(Reader& reader) {
  std::vector<std::string> docs;
  while (std::optional<std::string> doc = reader.next()) docs.push_back(std::move(*doc));
  EXPECT_FALSE(reader.next());
  return docs;
}

std::vector<std::string> separated(std::vector<std::string> blocks,
                                   std::optional<std::string> separator,
                                   bool fails_at_end = false) {
  SeparatorReader reader(std::make_unique<BlockStream>(std::move(blocks), fails_at_end),
                         std::move(separator));
  return drain(reader);
}

std::vector<std::string> json_lines(std::vector<std::string> blocks, bool fails_at_end = false) {
  JsonLinesReader reader(std::make_unique<BlockStream>(std::move(blocks), fails_at_end), "text");
  return drain(reader);
}

using Docs = std::vector<std::string>;

TEST(SeparatorReaderTest, Documents) {
  struct Case {
    std::vector<std::string> blocks;
    std::optional<std::string> separator;
    Docs docs;
  };
  // In the "a<|se", "x" case the five bytes are kept as a possible start of the separator. The
  // next read makes them "a<|sex", which does not match, so the whole text comes out as one
  // document at the end.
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
      {{}, std::nullopt, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(separated(c.blocks, c.separator), c.docs);
}

TEST(SeparatorReaderTest, DocumentsLongerThanOneBlock) {
  // At 200000 bytes the first document needs four reads of 65536 bytes before its separator is
  // seen.
  const std::string big(200000, 'z');
  // The second document is one byte shorter, so a repeated or swapped document would show. Its
  // separator opens the next stream block.
  EXPECT_EQ(separated({big + "|" + big.substr(1), "|x"}, "|"), (Docs{big, big.substr(1), "x"}));
}

TEST(SeparatorReaderTest, AReadErrorEndsTheDocumentsAndDropsPendingBytes) {
  // "a" and "b" are complete within the first read. "pend" still waits for a separator or the end
  // when the stream fails, so neither it nor "ing" comes out.
  EXPECT_EQ(separated({"a|b|pend", "ing"}, "|", true), (Docs{"a", "b"}));
  EXPECT_EQ(separated({"whole"}, std::nullopt, true), Docs{});
}

TEST(JsonLinesReaderTest, Documents) {
  struct Case {
    std::vector<std::string> blocks;
    Docs docs;
  };
  const Case cases[] = {
      {{"{\"text\": \"a\"}\n{\"text\": \"b\"}\n"}, {"a", "b"}},
      {{"{\"text\": \"a\"}\n{\"te", "xt\": \"b\"}"}, {"a", "b"}},  // a line across two reads
      {{"\r\n\n\r\r\n{\"text\": \"a\"}\r\n"}, {"a"}},  // lines of only CR and LF are skipped
      {{"{\"text\": \"a\"}\n7\n{\"text\": 7}\n{\"text\": \"d\"}\n"}, {"a", "d"}},
      {{"{\"text\": \"esc\\n\\t\"}"}, {"esc\n\t"}},
      {{}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(json_lines(c.blocks), c.docs);
}

TEST(JsonLinesReaderTest, LongLinesAndReadErrors) {
  // This line is longer than two blocks, so read_line() has to join pieces from three reads.
  const std::string big(150000, 'q');
  EXPECT_EQ(json_lines({"{\"text\": \"" + big + "\"}\n{\"text\": \"b\"}"}), (Docs{big, "b"}));
  // The last line has no line feed. It counts as a document when the stream ends cleanly, as
  // above, but is dropped when the stream fails.
  EXPECT_EQ(json_lines({"{\"text\": \"a\"}\n{\"text\": \"b\"}"}, true), Docs{"a"});
}

}  // namespace
}  // namespace quorvel
