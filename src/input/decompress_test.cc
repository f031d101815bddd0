#include "input/decompress.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "input/raw_file.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

class InputStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "quorvel-input-XXXXXX").string();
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
      gzFile file = gzopen(path.c_str(), i == 0 ? "wb" : "ab");
      gzwrite(file, members[i].data(), static_cast<unsigned>(members[i].size()));
      gzclose(file);
    }
    return path;
  }
  std::string write_zstd(const std::string& name, std::string_view text) {
    std::string compressed(ZSTD_compressBound(text.size()), '\0');
    compressed.resize(
        ZSTD_compress(compressed.data(), compressed.size(), text.data(), text.size(), 3));
    return write(name, compressed);
  }

  fs::path dir_;
};

std::string random_text(std::size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string text(size, ' ');
  for (char& c : text) c = "abc \n{}\"xyz"[rng() % 11];
  return text;
}

// Everything `stream` gives, read `piece` bytes at a time; the error text on failure.
std::string drain(ByteStream& stream, std::size_t piece, std::string* error = nullptr) {
  std::string decoded;
  std::string buffer(piece, '\0');
  for (;;) {
    Result<std::size_t> got = stream.read(buffer);
    if (!got) {
      if (error != nullptr) *error = got.error().text();
      return decoded;
    }
    if (*got == 0) return decoded;
    decoded.append(buffer.data(), *got);
  }
}

// The decoded bytes of `path` read through open_input, checked to be the same in small and
// large reads.
std::string read_input(const std::string& path) {
  std::string whole;
  for (std::size_t piece : {7u, 1u << 20}) {
    Result<std::unique_ptr<ByteStream>> stream = open_input(path);
    EXPECT_TRUE(stream) << stream.error().text();
    if (!stream) return {};
    std::string error;
    const std::string decoded = drain(**stream, piece, &error);
    EXPECT_EQ(error, "") << path;
    if (piece == 7) whole = decoded;
    EXPECT_EQ(decoded, whole) << path;
  }
  return whole;
}

TEST_F(InputStreamTest, ReadsEveryKind) {
  const std::string big = random_text(3 << 20, 1);  // several decompression buffers
  struct Case {
    std::string path;
    std::string bytes;
  };
  const Case cases[] = {
      {write("plain.txt", "plain text"), "plain text"},
      {write("empty.txt", ""), ""},
      {write("big.jsonl", big), big},
      {write_gzip("a.jsonl.gz", {big}), big},
      {write_gzip("empty.gz", {""}), ""},
      {write_zstd("b.zst", "zstd text"), "zstd text"},
      {write_zstd("c.txt.zstd", big), big},
      {write_zstd("empty.zst", ""), ""},
      {write("zero-bytes.gz", ""), ""},
      {write("zero-bytes.zst", ""), ""},
      // Every gzip member and every zstd frame, as zcat and zstdcat give them.
      {write_gzip("members.txt.gz", {"first member", "", " and", big}), "first member and" + big},
  };
  for (const Case& c : cases) EXPECT_EQ(read_input(c.path), c.bytes) << c.path;

  std::string frames;
  for (const char* text : {"frame one, ", "frame two"}) {
    std::ifstream in(write_zstd("frame.zst", text), std::ios::binary);
    frames.append(std::istreambuf_iterator<char>(in), {});
  }
  EXPECT_EQ(read_input(write("frames.zst", frames)), "frame one, frame two");

  // Zero bytes after the last member are padding, as tape blocks and some writers leave.
  std::string padded;
  {
    std::ifstream in(write_gzip("padded.gz", {"first", big}), std::ios::binary);
    padded.assign(std::istreambuf_iterator<char>(in), {});
  }
  EXPECT_EQ(read_input(write("padded.gz", padded + std::string(100000, '\0'))), "first" + big);
}

// Files without a size are read to their end: procfs, a FIFO fed by another thread.
TEST_F(InputStreamTest, SizelessFilesAndPipes) {
  // A procfs file whose size says 0 but whose content stays the same between reads.
  const std::string cmdline = read_input("/proc/self/cmdline");
  EXPECT_NE(cmdline.find("input_tests"), std::string::npos);

  const std::string fifo = (dir_ / "fifo.jsonl").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string text = random_text(300000, 5);
  std::thread writer([&] { std::ofstream(fifo, std::ios::binary) << text; });
  Result<std::unique_ptr<ByteStream>> stream = open_input(fifo);
  ASSERT_TRUE(stream);
  EXPECT_EQ(drain(**stream, 4096), text);
  writer.join();
}

// A file that shrinks or is rewritten while read fails the read, naming it.
TEST_F(InputStreamTest, AFileChangedWhileReadFails) {
  const std::string text = random_text(100000, 6);
  struct Case {
    const char* change;
    std::string reason;
  };
  for (const Case& c : {Case{"truncate", "the file shrank while being read (4096 of 100000 bytes read)"},
                        Case{"rewrite", "the file changed while being read"}}) {
    const std::string path = write("changing.txt", text);
    Result<std::unique_ptr<ByteStream>> stream = open_raw_file(path);
    ASSERT_TRUE(stream);
    std::string buffer(4096, '\0');
    ASSERT_EQ(*(*stream)->read(buffer), 4096u);
    if (std::string(c.change) == "truncate") {
      ASSERT_EQ(truncate(path.c_str(), 10), 0);
    } else {
      const int fd = ::open(path.c_str(), O_WRONLY);
      ASSERT_EQ(pwrite(fd, "x", 1, 0), 1);
      const struct timespec times[2] = {{0, UTIME_OMIT}, {1, 0}};  // a new modification time
      ASSERT_EQ(futimens(fd, times), 0);
      ::close(fd);
    }
    std::string error;
    drain(**stream, 4096, &error);
    EXPECT_EQ(error, path + ": " + c.reason);
  }
}

TEST_F(InputStreamTest, FailuresNameThePath) {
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
  const Case cases[] = {
      {(dir_ / "missing.txt").string(), "No such file or directory"},
      {(dir_ / "missing.jsonl.gz").string(), "No such file or directory"},
      {dir_.string(), "Is a directory"},
      {write("truncated.gz", cut.substr(0, cut.size() / 2)),
       "unexpected end of gzip data at compressed byte " + std::to_string(cut.size() / 2)},
      // zlib rejects a header once it has read its first two bytes.
      {write("not-gzip.gz", "plain text, not gzip"), "incorrect header check at compressed byte 2"},
      {write("garbage-after.gz", cut + "garbage"),
       "incorrect header check at compressed byte " + std::to_string(cut.size() + 2)},
      // After zero padding only more padding may follow, as gzip -d reads it.
      {write("garbage-after-padding.gz", cut + std::string(70000, '\0') + "x"),
       "trailing garbage after gzip data at compressed byte " + std::to_string(cut.size() + 70000)},
      {write("padded-member.gz", cut + std::string(10, '\0') + cut),
       "trailing garbage after gzip data at compressed byte " + std::to_string(cut.size() + 10)},
      {write("zeros.gz", std::string(100, '\0')), "incorrect header check at compressed byte 2"},
      // Parquet compresses its pages itself; as text its bytes would be tokenized as they lie.
      {write("table.parquet", "PAR1"),
       "a Parquet file is read by ParquetFileSource (or by passing its path), not as text or "
       "JSON Lines"},
      {write("table.PARQUET.gz", cut),
       "a compressed Parquet file cannot be read: Parquet compresses its pages itself, so "
       "store it as .parquet"},
      {write("truncated.zst", zstd_bytes.substr(0, zstd_bytes.size() / 2)),
       "unexpected end of zstd data at compressed byte " + std::to_string(zstd_bytes.size() / 2)},
      {write("not-zstd.zst", "plain text, not zstd"), "Unknown frame descriptor at compressed byte 0"},
  };
  for (const Case& c : cases) {
    Result<std::unique_ptr<ByteStream>> stream = open_input(c.path);
    std::string error;
    if (stream) drain(**stream, 1 << 16, &error);
    else error = stream.error().text();
    EXPECT_EQ(error, c.path + ": " + c.reason);
  }
}

}  // namespace
}  // namespace quorvel
