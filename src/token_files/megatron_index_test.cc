/*
 * Checks the index by storing offsets in a temporary file, building the index from them and
 * decoding the result at positions worked out from the layout. The fixture gives each test a fresh
 * directory, and its helper returns either the whole index as bytes or the error. One test crosses
 * the boundaries between read-back pieces, the other stands on both sides of the length limit.
 */
#include "token_files/megatron_index.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace quorvel {
namespace {

namespace fs = std::filesystem;

class MegatronIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "quorvel-megatron-XXXXXX").string();
    // mkdtemp writes the final name over the X's, so the pattern must be a mutable string and is
    // copied to `dir_` afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Writes the index of documents whose offsets are `entries` (after 16 bytes of header
  // that the index must skip) and returns its bytes, or the error.
  Result<std::string> index_of(const std::vector<std::int64_t>& entries, std::size_t width) {
    Result<OutputFile> offsets = OutputFile::create(path("o"), path(".o.tmp"));
    Result<OutputFile> index = OutputFile::create(path("i"), path(".i.tmp"));
    EXPECT_TRUE(offsets && index);
    const std::string header(16, 'h');
    EXPECT_TRUE(offsets->write(std::as_bytes(std::span(header))));
    EXPECT_TRUE(offsets->write(std::as_bytes(std::span(entries))));
    // N + 1 entries describe N documents, so `entries` needs at least its leading 0.
    Status written = write_megatron_index(*offsets, 16, entries.size() - 1, kMegatronInt32,
                                          width, *index);
    if (!written) return std::move(written).error();
    // The index is not published here, so it is read under its temporary name, and only after a
    // flush has moved the buffered bytes there.
    EXPECT_TRUE(index->flush());
    std::ifstream in(path(".i.tmp"), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  fs::path dir_;
};

template <class T>
T at(const std::string& bytes, std::size_t offset) {
  T value;
  // Copied rather than cast, because the fields are not aligned: the nine-byte magic puts the
  // first u64 at byte 9.
  std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return value;
}

TEST_F(MegatronIndexTest, ManyDocumentsAcrossReadPieces) {
  // More documents than one piece of read-back offsets holds, lengths 0..6.
  constexpr std::size_t kDocuments = 150'001;
  std::vector<std::int64_t> entries{0};
  for (std::size_t i = 0; i < kDocuments; ++i) {
    // 7919 leaves 2 when divided by 7, so the lengths run 0, 2, 4, 6, 1, 3, 5 and repeat, which
    // puts empty documents in the middle too.
    entries.push_back(entries.back() + static_cast<std::int64_t>(i * 7919 % 7));
  }
  Result<std::string> index = index_of(entries, 4);
  ASSERT_TRUE(index) << index.error().text();
  const std::string& bytes = *index;
  // 34 bytes, with the two counts at 18 and 26.
  constexpr std::size_t kHeader = 9 + 8 + 1 + 8 + 8;
  ASSERT_EQ(bytes.size(), kHeader + kDocuments * (4 + 8) + (kDocuments + 1) * 8);
  EXPECT_EQ(at<std::uint64_t>(bytes, 18), kDocuments);
  EXPECT_EQ(at<std::uint64_t>(bytes, 26), kDocuments + 1);
  const std::size_t pointers = kHeader + kDocuments * 4;
  const std::size_t document_index = pointers + kDocuments * 8;
  for (std::size_t i = 0; i < kDocuments; ++i) {
    ASSERT_EQ(at<std::int32_t>(bytes, kHeader + i * 4), entries[i + 1] - entries[i]) << i;
    ASSERT_EQ(at<std::int64_t>(bytes, pointers + i * 8), entries[i] * 4) << i;
  }
  for (std::size_t i = 0; i <= kDocuments; ++i) {
    ASSERT_EQ(at<std::int64_t>(bytes, document_index + i * 8), static_cast<std::int64_t>(i));
  }
}

TEST_F(MegatronIndexTest, LengthLimitIsInt32) {
  constexpr std::int64_t kLimit = 2'147'483'647;
  // Only offsets are stored, no ids, so a document of this length costs one entry.
  Result<std::string> fits = index_of({0, 5, 5 + kLimit}, 2);
  ASSERT_TRUE(fits) << fits.error().text();
  EXPECT_EQ(at<std::int32_t>(*fits, 34 + 4), kLimit);
  EXPECT_EQ(at<std::int64_t>(*fits, 34 + 8 + 8), 10);  // second sequence's byte offset

  // 6 + kLimit - 5 is 2,147,483,648, the smallest length refused.
  Result<std::string> too_long = index_of({0, 5, 6 + kLimit}, 2);
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().kind(), Error::Kind::kInvalidInput);
  EXPECT_EQ(too_long.error().message(),
            path("i") + ": document 1 has 2147483648 ids; megatron files hold at most "
                        "2147483647 ids per document");
}

}  // namespace
}  // namespace quorvel
