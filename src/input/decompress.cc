#include "input/decompress.h"

#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "input/file_source.h"
#include "input/io_error.h"
#include "input/raw_file.h"

namespace quorvel {
namespace {

// The compressed bytes handed to zlib at a time. Measured: a 95 MB .jsonl (the shared
// corpora's .jsonl files concatenated four times; gzip -6, 25 MB) read to the end through
// open_input, best of 3 passes in each of 3 rounds that take turns, machine load 4-5 on its
// 2 cores, CPU time: 0.391 s at 8 KiB, 0.379 s at 32 KiB, 0.368 s at 128 KiB, differences
// within the rounds' spread (0.379-0.495 s at 32 KiB); inflating is the cost, not the reads.
constexpr std::size_t kGzipInputBytes = 32768;

// The compressed bytes of a file, read in order into one reused buffer, with the count of
// bytes consumed so far for error messages.
class CompressedInput {
 public:
  CompressedInput(std::unique_ptr<ByteStream> file, std::string path, std::size_t buffer_bytes)
      : file_(std::move(file)), path_(std::move(path)), buffer_(buffer_bytes) {}

  // The next block (empty at the end of the file).
  Result<std::span<char>> next_block() {
    Result<std::size_t> got = file_->read(buffer_);
    if (!got) return std::move(got).error();
    read_ += *got;
    return std::span<char>(buffer_.data(), *got);
  }

  // An error at the compressed byte where `unused` bytes of the last block are still left.
  Error corrupt(std::string_view reason, std::size_t unused) const {
    return io_error(path_, std::string(reason) + " at compressed byte " +
                               std::to_string(read_ - unused));
  }
  const std::string& path() const { return path_; }

 private:
  std::unique_ptr<ByteStream> file_;
  std::string path_;
  std::vector<char> buffer_;
  std::size_t read_ = 0;
};

class GzipStream final : public ByteStream {
 public:
  explicit GzipStream(CompressedInput input) : input_(std::move(input)) {}
  GzipStream(const GzipStream&) = delete;
  GzipStream& operator=(const GzipStream&) = delete;
  ~GzipStream() override {
    if (initialised_) inflateEnd(&z_);
  }

  Status init() {
    // 16 + MAX_WBITS: a gzip header and trailer around the deflate data.
    if (inflateInit2(&z_, 16 + MAX_WBITS) != Z_OK) {
      return io_error(input_.path(), "cannot set up the gzip decoder");
    }
    initialised_ = true;
    return Ok{};
  }

  Result<std::size_t> read(std::span<char> into) override {
    if (finished_) return std::size_t{0};
    z_.next_out = reinterpret_cast<Bytef*>(into.data());
    z_.avail_out = static_cast<uInt>(std::min<std::size_t>(into.size(), 1u << 30));
    const uInt capacity = z_.avail_out;
    while (z_.avail_out == capacity) {
      if (z_.avail_in == 0) {
        Result<std::span<char>> block = input_.next_block();
        if (!block) return std::move(block).error();
        if (block->empty()) {
          finished_ = true;
          // Between members (or in a file of zero bytes) the data may end.
          if (!in_member_) break;
          return input_.corrupt("unexpected end of gzip data", 0);
        }
        z_.next_in = reinterpret_cast<Bytef*>(block->data());
        z_.avail_in = static_cast<uInt>(block->size());
      }
      if (!in_member_) {
        // Zero bytes after a member are padding (tape blocks, some writers) up to the
        // end, as gzip -d reads them; anything else after them is garbage.
        if (padded_ || (member_ended_ && *z_.next_in == 0)) {
          padded_ = true;
          Bytef* end = z_.next_in + z_.avail_in;
          Bytef* other = std::find_if(z_.next_in, end, [](Bytef b) { return b != 0; });
          z_.avail_in = static_cast<uInt>(end - other);
          z_.next_in = other;
          if (other != end) {
            finished_ = true;
            return input_.corrupt("trailing garbage after gzip data", z_.avail_in);
          }
          continue;
        }
        // Another member follows: decode it as zcat does.
        if (inflateReset(&z_) != Z_OK) return input_.corrupt("cannot restart the gzip decoder", z_.avail_in);
        in_member_ = true;
      }
      const int status = inflate(&z_, Z_NO_FLUSH);
      if (status == Z_STREAM_END) {
        in_member_ = false;
        member_ended_ = true;
        continue;
      }
      if (status != Z_OK && status != Z_BUF_ERROR) {
        finished_ = true;
        return input_.corrupt(z_.msg != nullptr ? z_.msg : "corrupt gzip data", z_.avail_in);
      }
    }
    return static_cast<std::size_t>(capacity - z_.avail_out);
  }

 private:
  CompressedInput input_;
  z_stream z_{};
  bool initialised_ = false;
  bool in_member_ = false;
  bool member_ended_ = false;  // a whole member has been decoded
  bool padded_ = false;        // zero padding after the last member has begun
  bool finished_ = false;
};

class ZstdStream final : public ByteStream {
 public:
  explicit ZstdStream(CompressedInput input)
      : input_(std::move(input)), stream_(ZSTD_createDStream()) {}
  ZstdStream(const ZstdStream&) = delete;
  ZstdStream& operator=(const ZstdStream&) = delete;
  ~ZstdStream() override { ZSTD_freeDStream(stream_); }

  Status init() {
    if (stream_ == nullptr || ZSTD_isError(ZSTD_initDStream(stream_))) {
      return io_error(input_.path(), "cannot set up the zstd decoder");
    }
    return Ok{};
  }

  Result<std::size_t> read(std::span<char> into) override {
    ZSTD_outBuffer out{into.data(), into.size(), 0};
    for (;;) {
      if (in_.pos == in_.size && !file_ended_) {
        Result<std::span<char>> block = input_.next_block();
        if (!block) return std::move(block).error();
        file_ended_ = block->empty();
        in_ = ZSTD_inBuffer{block->data(), block->size(), 0};
      }
      const std::size_t consumed_before = in_.pos;
      const std::size_t hint = ZSTD_decompressStream(stream_, &out, &in_);
      if (ZSTD_isError(hint)) {
        return input_.corrupt(ZSTD_getErrorName(hint), in_.size - in_.pos);
      }
      // 0: the frame is complete and flushed; anything else: it needs more input. A call
      // that did nothing (no input left) says nothing about the last frame.
      if (out.pos > 0 || in_.pos > consumed_before) frame_open_ = hint != 0;
      if (out.pos > 0) return out.pos;
      if (file_ended_ && in_.pos == in_.size) {
        if (frame_open_) return input_.corrupt("unexpected end of zstd data", 0);
        return std::size_t{0};
      }
    }
  }

 private:
  CompressedInput input_;
  ZSTD_DStream* stream_;
  ZSTD_inBuffer in_{nullptr, 0, 0};
  bool file_ended_ = false;
  bool frame_open_ = false;
};

template <class Stream>
Result<std::unique_ptr<ByteStream>> open_stream(const std::string& path,
                                                std::size_t buffer_bytes) {
  Result<std::unique_ptr<ByteStream>> file = open_raw_file(path);
  if (!file) return std::move(file).error();
  auto stream = std::make_unique<Stream>(CompressedInput(std::move(*file), path, buffer_bytes));
  if (Status ready = stream->init(); !ready) return std::move(ready).error();
  return std::unique_ptr<ByteStream>(std::move(stream));
}

}  // namespace

Result<std::unique_ptr<ByteStream>> open_gzip(const std::string& path) {
  return open_stream<GzipStream>(path, kGzipInputBytes);
}

Result<std::unique_ptr<ByteStream>> open_zstd(const std::string& path) {
  return open_stream<ZstdStream>(path, ZSTD_DStreamInSize());
}

Result<std::unique_ptr<ByteStream>> open_input(const std::string& path) {
  const DetectedFormat detected = detect_format(path);
  if (detected.kind == FileKind::kParquet) {
    // Read as text, a Parquet file's compressed pages would be tokenized as they lie.
    return Error::invalid_input(
        path + (detected.compression == Compression::kNone
                    ? ": a Parquet file is read by ParquetFileSource (or by passing its path), "
                      "not as text or JSON Lines"
                    : ": a compressed Parquet file cannot be read: Parquet compresses its "
                      "pages itself, so store it as .parquet"));
  }
  switch (detected.compression) {
    case Compression::kGzip:
      return open_gzip(path);
    case Compression::kZstd:
      return open_zstd(path);
    case Compression::kNone:
      break;
  }
  return open_raw_file(path);
}

}  // namespace quorvel
