#include "input/decompress.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "input/io_error.h"

namespace quorvel {
namespace {

constexpr std::size_t kGzipInputBytes = 32768;

// A file opened read-only, read in order. A read that a signal interrupted is retried.
class FileReader {
 public:
  static Result<FileReader> open(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return io_error(path, errno);
    return FileReader(fd, path);
  }
  FileReader(FileReader&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}
  FileReader& operator=(FileReader&&) = delete;
  ~FileReader() {
    if (fd_ >= 0) ::close(fd_);
  }

  // Bytes read into `into`; 0 at the end of the file.
  Result<std::size_t> read(char* into, std::size_t size) {
    for (;;) {
      const ssize_t n = ::read(fd_, into, size);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return io_error(path_, errno);
    }
  }

  const std::string& path() const { return path_; }

 private:
  FileReader(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::string path_;
};

class GzipStream final : public ByteStream {
 public:
  explicit GzipStream(FileReader file) : file_(std::move(file)), input_(kGzipInputBytes) {}
  GzipStream(const GzipStream&) = delete;
  GzipStream& operator=(const GzipStream&) = delete;
  ~GzipStream() override {
    if (initialised_) inflateEnd(&z_);
  }

  Status init() {
    // 16 + MAX_WBITS: a gzip header and trailer around the deflate data, nothing else.
    if (inflateInit2(&z_, 16 + MAX_WBITS) != Z_OK) {
      return io_error(file_.path(), "cannot set up the gzip decoder");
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
        Result<std::size_t> got = file_.read(input_.data(), input_.size());
        if (!got) return std::move(got).error();
        if (*got == 0) {
          finished_ = true;
          if (z_.total_in == 0) return std::size_t{0};  // a file of zero bytes
          return io_error(file_.path(), "unexpected end of gzip data");
        }
        z_.next_in = reinterpret_cast<Bytef*>(input_.data());
        z_.avail_in = static_cast<uInt>(*got);
      }
      const int status = inflate(&z_, Z_NO_FLUSH);
      if (status == Z_STREAM_END) {
        finished_ = true;  // the first member ends here; the rest of the file is ignored
        break;
      }
      if (status != Z_OK && status != Z_BUF_ERROR) {
        finished_ = true;
        return io_error(file_.path(), z_.msg != nullptr ? z_.msg : "corrupt gzip data");
      }
    }
    return static_cast<std::size_t>(capacity - z_.avail_out);
  }

 private:
  FileReader file_;
  std::vector<char> input_;
  z_stream z_{};
  bool initialised_ = false;
  bool finished_ = false;
};

class ZstdStream final : public ByteStream {
 public:
  explicit ZstdStream(FileReader file)
      : file_(std::move(file)), input_(ZSTD_DStreamInSize()), stream_(ZSTD_createDStream()) {}
  ZstdStream(const ZstdStream&) = delete;
  ZstdStream& operator=(const ZstdStream&) = delete;
  ~ZstdStream() override { ZSTD_freeDStream(stream_); }

  Status init() {
    if (stream_ == nullptr || ZSTD_isError(ZSTD_initDStream(stream_))) {
      return io_error(file_.path(), "cannot set up the zstd decoder");
    }
    return Ok{};
  }

  Result<std::size_t> read(std::span<char> into) override {
    ZSTD_outBuffer out{into.data(), into.size(), 0};
    for (;;) {
      if (in_.pos == in_.size && !file_ended_) {
        Result<std::size_t> got = file_.read(input_.data(), input_.size());
        if (!got) return std::move(got).error();
        file_ended_ = *got == 0;
        in_ = ZSTD_inBuffer{input_.data(), *got, 0};
      }
      const std::size_t consumed_before = in_.pos;
      const std::size_t hint = ZSTD_decompressStream(stream_, &out, &in_);
      if (ZSTD_isError(hint)) return io_error(file_.path(), ZSTD_getErrorName(hint));
      // 0: the frame is complete and flushed; anything else: it needs more input. A call
      // that did nothing (no input left) says nothing about the last frame.
      if (out.pos > 0 || in_.pos > consumed_before) frame_open_ = hint != 0;
      if (out.pos > 0) return out.pos;
      if (file_ended_ && in_.pos == in_.size) {
        if (frame_open_) return io_error(file_.path(), "unexpected end of zstd data");
        return std::size_t{0};
      }
    }
  }

 private:
  FileReader file_;
  std::vector<char> input_;
  ZSTD_DStream* stream_;
  ZSTD_inBuffer in_{nullptr, 0, 0};
  bool file_ended_ = false;
  bool frame_open_ = false;
};

template <class Stream>
Result<std::unique_ptr<ByteStream>> open_stream(const std::string& path) {
  Result<FileReader> file = FileReader::open(path);
  if (!file) return std::move(file).error();
  auto stream = std::make_unique<Stream>(std::move(*file));
  if (Status ready = stream->init(); !ready) return std::move(ready).error();
  return std::unique_ptr<ByteStream>(std::move(stream));
}

}  // namespace

Result<std::unique_ptr<ByteStream>> open_gzip(const std::string& path) {
  return open_stream<GzipStream>(path);
}

Result<std::unique_ptr<ByteStream>> open_zstd(const std::string& path) {
  return open_stream<ZstdStream>(path);
}

}  // namespace quorvel
