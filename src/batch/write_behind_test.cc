#include "batch/write_behind.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace quorvel {
namespace {

namespace fs = std::filesystem;

ChunkTokens chunk(std::vector<TokenId> ids, std::vector<std::int64_t> lens, bool continues) {
  ChunkTokens out;
  out.tokens.resize_for_overwrite(ids.size());
  std::copy(ids.begin(), ids.end(), out.tokens.begin());
  out.doc_lens = std::move(lens);
  out.continues = continues;
  return out;
}

template <class T>
std::vector<T> read_array(const fs::path& path, std::size_t header) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), {}};
  std::vector<T> out((bytes.size() - header) / sizeof(T));
  std::memcpy(out.data(), bytes.data() + header, out.size() * sizeof(T));
  return out;
}

class WriteBehindTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) / ("write_behind_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  TokenFileOptions options(TokenDtype dtype) const {
    TokenFileOptions options;
    options.prefix = (dir_ / "out").string();
    options.format = TokenFileFormat::kBin;
    options.dtype = dtype;
    options.eos = 9;
    return options;
  }

  fs::path dir_;
};

// A chunk that continues a document (a cut one) goes on with the previous chunk's last
// row, across batches too; eos ends each whole document once.
TEST_F(WriteBehindTest, PiecesOfACutDocumentBecomeOneDocument) {
  auto writer = TokenFileWriter::create(options(TokenDtype::kUint32));
  ASSERT_TRUE(writer.ok());
  {
    WriteBehind behind(**writer);
    std::vector<ChunkTokens> first;
    first.push_back(chunk({1, 2}, {1, 1}, false));
    first.push_back(chunk({3, 4}, {2}, true));
    ASSERT_TRUE(behind.push(std::move(first)).ok());
    std::vector<ChunkTokens> second;
    second.push_back(chunk({}, {0}, false));        // an empty document
    second.push_back(chunk({5}, {1}, false));
    ASSERT_TRUE(behind.sink()(std::move(second)).ok());
    ASSERT_TRUE(behind.finish().ok());
  }
  ASSERT_TRUE((*writer)->finish().ok());
  EXPECT_EQ(read_array<std::uint32_t>(dir_ / "out.bin", 0),
            (std::vector<std::uint32_t>{1, 9, 2, 3, 4, 9, 9, 5, 9}));
  EXPECT_EQ(read_array<std::int64_t>(dir_ / "out.offsets.npy", 128),
            (std::vector<std::int64_t>{0, 2, 6, 7, 9}));
}

// A failed write is returned by the next push or by finish, and nothing after it is
// written.
TEST_F(WriteBehindTest, AFailedWriteIsReported) {
  auto writer = TokenFileWriter::create(options(TokenDtype::kUint16));
  ASSERT_TRUE(writer.ok());
  WriteBehind behind(**writer);
  std::vector<ChunkTokens> batch;
  batch.push_back(chunk({70000}, {1}, false));  // does not fit uint16
  ASSERT_TRUE(behind.push(std::move(batch)).ok());
  Status last = Ok{};
  for (int i = 0; i < 3 && last.ok(); ++i) {
    std::vector<ChunkTokens> more;
    more.push_back(chunk({1}, {1}, false));
    last = behind.push(std::move(more));
  }
  Status finished = behind.finish();
  ASSERT_FALSE(finished.ok());
  EXPECT_EQ(finished.error().kind(), Error::Kind::kInvalidInput);
  EXPECT_EQ((*writer)->documents_written(), 0u);
}

// Destroying it while batches wait (a failed or interrupted call) neither hangs nor
// writes what was waiting after the one in progress.
TEST_F(WriteBehindTest, DestroyedWithBatchesWaiting) {
  auto writer = TokenFileWriter::create(options(TokenDtype::kUint32));
  ASSERT_TRUE(writer.ok());
  {
    WriteBehind behind(**writer);
    for (int i = 0; i < 3; ++i) {
      std::vector<ChunkTokens> batch;
      batch.push_back(chunk(std::vector<TokenId>(100000, 1), {100000}, false));
      ASSERT_TRUE(behind.push(std::move(batch)).ok());
    }
  }
  EXPECT_GE((*writer)->documents_written(), 1u);
  EXPECT_LE((*writer)->documents_written(), 3u);
}

}  // namespace
}  // namespace quorvel
