/*
 * Checks file loading against real files written to a temporary directory: plain, gzip and zstd,
 * whole, empty, truncated and mislabelled. Most tests go through `load_files` and compare
 * contents, padding or the exact error text, while the last one drives the decompression streams
 * directly with a tiny buffer. The fixture's writers return the path they wrote, so their calls
 * can be placed straight into path lists.
 */
#include "input/loaded_file.h"

#include <gtest/gtest.h>
#include <zlib.h>
#include <zstd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "input/decompress.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

// Gives each test a fresh directory, removed with everything in it afterwards.
class LoadFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "quorvel-input-XXXXXX").string();
    // mkdtemp replaces the X's inside `pattern` itself, so the string holds the real directory
    // name from here on.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string write(const std::string& name, std::string_view bytes) {
    const std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  // Each text becomes one gzip member, the members back to back.
  std::string write_gzip(const std::string& name, std::vector<std::string> members) {
    const std::string path = (dir_ / name).string();
    for (std::size_t i = 0; i < members.size(); ++i) {
      // The first pass truncates or creates the file; later passes append, and each open and close
      // pair produces a complete gzip member.
      gzFile file = gzopen(path.c_str(), i == 0 ? "wb" : "ab");
      gzwrite(file, members[i].data(), static_cast<unsigned>(members[i].size()));
      gzclose(file);
    }
    return path;
  }
  std::string write_zstd(const std::string& name, std::string_view text) {
    // Sized for the worst case, then cut down to the length ZSTD_compress returns.
    std::string compressed(ZSTD_compressBound(text.size()), '\0');
    compressed.resize(
        ZSTD_compress(compressed.data(), compressed.size(), text.data(), text.size(), 3));
    return write(name, compressed);
  }

  fs::path dir_;
};

// The same seed gives the same text, so failures can be reproduced. The 11 characters include line
// feeds, quotes and braces.
std::string random_text(std::size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string text(size, ' ');
  for (char& c : text) c = "abc \n{}\"xyz"[rng() % 11];
  return text;
}

TEST_F(LoadFilesTest, LoadsEveryKindInPathOrder) {
  // At 3145728 bytes this outgrows the initial 1 MiB buffer twice, ending at 4 MiB.
  const std::string big = random_text(3 << 20, 1);  // several decompression buffers
  // The names ending in "empty" hold valid compressed data for an empty text, or a plain file of
  // no bytes, while the "zero-bytes" files lack even a compression header and must still load as
  // empty.
  const std::vector<std::string> paths = {
      write("plain.txt", "plain text"),       write("empty.txt", ""),
      write_gzip("a.jsonl.gz", {big}),        write_gzip("empty.gz", {""}),
      write_zstd("b.zst", "zstd text"),       write_zstd("c.txt.zstd", big),
      write_zstd("empty.zst", ""),            write("zero-bytes.gz", ""),
      write("zero-bytes.zst", ""),
  };
  Result<std::vector<LoadedFile>> files = load_files(paths);
  ASSERT_TRUE(files) << files.error().text();
  const std::vector<std::string> expected = {
      "plain text", "", big, "", "zstd text", big, "", "", ""};
  ASSERT_EQ(files->size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ((*files)[i].bytes(), expected[i]) << paths[i];
    // "plain text" fills 10 bytes of its page, so some padding must follow it. Empty files are
    // asked for none, because an empty mapping has no memory behind it.
    EXPECT_GE((*files)[i].view().padding, expected[i].empty() ? 0u : 1u) << paths[i];
  }
  // A decompressed buffer carries the JSON reader's whole look-ahead.
  EXPECT_GE((*files)[2].view().padding, 64u);
}

// Data after the first member is dropped without an error, so the load succeeds with the first
// text alone.
TEST_F(LoadFilesTest, GzipReadsTheFirstMemberOnly) {
  Result<std::vector<LoadedFile>> files =
      load_files(std::vector{write_gzip("two.txt.gz", {"first member", "second member"})});
  ASSERT_TRUE(files);
  EXPECT_EQ((*files)[0].bytes(), "first member");
}

TEST_F(LoadFilesTest, FailuresNameThePathAndReturnNothing) {
  const std::string good = write("good.txt", "fine");
  // Long random text keeps the compressed file large enough that cutting it in half lands inside
  // the data, not in the header.
  const std::string gzip = write_gzip("whole.gz", {random_text(100000, 2)});
  std::string cut;
  {
    std::ifstream in(gzip, std::ios::binary);
    cut.assign(std::istreambuf_iterator<char>(in), {});
  }
  const std::string zstd = write_zstd("whole.zst", random_text(100000, 3));
  std::string zstd_bytes;
  {
    std::ifstream in(zstd, std::ios::binary);
    zstd_bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  struct Case {
    std::string path;
    std::string reason;  // the text after "{path}: "
  };
  // The cases cover failures to open, a directory, data that stops early and data whose header
  // does not match the file name.
  const Case cases[] = {
      {(dir_ / "missing.txt").string(), "No such file or directory"},
      {(dir_ / "missing.jsonl.gz").string(), "No such file or directory"},
      {dir_.string(), "Is a directory"},
      {write("truncated.gz", cut.substr(0, cut.size() / 2)), "unexpected end of gzip data"},
      {write("not-gzip.gz", "plain text, not gzip"), "incorrect header check"},
      {write("truncated.zst", zstd_bytes.substr(0, zstd_bytes.size() / 2)),
       "unexpected end of zstd data"},
      {write("not-zstd.zst", "plain text, not zstd"), "Unknown frame descriptor"},
  };
  for (const Case& c : cases) {
    // The bad path sits between two good ones, so the error must name the path that failed rather
    // than the first or last. With a single bad path the expected text does not depend on task
    // timing.
    Result<std::vector<LoadedFile>> files = load_files(std::vector{good, c.path, good});
    ASSERT_FALSE(files) << c.path;
    EXPECT_EQ(files.error().text(), c.path + ": " + c.reason);
  }
}

// No paths is a success with no files, not an error.
TEST_F(LoadFilesTest, EmptyPathList) {
  Result<std::vector<LoadedFile>> files = load_files(std::vector<std::string>{});
  ASSERT_TRUE(files);
  EXPECT_TRUE(files->empty());
}

// The streams hand out decoded bytes in whatever pieces the caller asks for.
TEST_F(LoadFilesTest, StreamsDecodeInSmallReads) {
  // At 7 bytes a call this takes at least 10000 reads, so decoder state must carry over from one
  // call to the next.
  const std::string text = random_text(70000, 4);
  for (const std::string& path :
       {write_gzip("s.gz", {text, "ignored"}), write_zstd("s.zst", text)}) {
    Result<std::unique_ptr<ByteStream>> stream =
        path.ends_with(".gz") ? open_gzip(path) : open_zstd(path);
    ASSERT_TRUE(stream);
    std::string decoded;
    char small[7];
    for (;;) {
      Result<std::size_t> got = (*stream)->read(small);
      ASSERT_TRUE(got);
      if (*got == 0) break;
      // A read may fill less than the array, so only the reported count is taken.
      decoded.append(small, *got);
    }
    EXPECT_EQ(decoded, text) << path;
  }
}

}  // namespace
}  // namespace quorvel
