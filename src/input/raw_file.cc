/*
 * Reads a file's bytes unchanged through the `ByteStream` interface, and turns a file modified
 * during the read into an error. `open_raw_file` records the file's status, and a regular
 * non-empty file is then read up to that size and compared with the record at the end. Anything
 * else, such as a pipe, is read until the system reports the end.
 */
#include "input/raw_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "input/io_error.h"

namespace quorvel {
namespace {

bool same_version(const struct stat& a, const struct stat& b) {
  return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

class RawFile final : public ByteStream {
 public:
  // Takes ownership of `fd`. A reported size of zero is not relied on, since some special files
  // report zero yet have contents.
  RawFile(int fd, std::string path, const struct stat& opened)
      : fd_(fd), path_(std::move(path)), opened_(opened),
        sized_(S_ISREG(opened.st_mode) && opened.st_size > 0) {}
  // A copy would close the same descriptor twice.
  RawFile(const RawFile&) = delete;
  RawFile& operator=(const RawFile&) = delete;
  ~RawFile() override { ::close(fd_); }

  Result<std::size_t> read(std::span<char> into) override {
    return sized_ ? read_sized(into) : read_to_end(into);
  }

 private:
  // Up to the size seen at opening; the file must still have it, unchanged, at the end.
  Result<std::size_t> read_sized(std::span<char> into) {
    const auto size = static_cast<std::size_t>(opened_.st_size);
    if (offset_ == size) return check_unchanged();
    // Never asks beyond the recorded size: with 10 bytes recorded and 8 read, a 4-byte span gets
    // 2. `into` must not be empty here, as a zero-byte result is taken for a shrunken file.
    const std::size_t wanted = std::min(into.size(), size - offset_);
    for (;;) {
      const ssize_t n = ::pread(fd_, into.data(), wanted, static_cast<off_t>(offset_));
      if (n > 0) {
        offset_ += static_cast<std::size_t>(n);
        return static_cast<std::size_t>(n);
      }
      if (n == 0) {
        return io_error(path_, "the file shrank while being read (" + std::to_string(offset_) +
                                   " of " + std::to_string(size) + " bytes read)");
      }
      // A call interrupted by a signal is simply repeated.
      if (errno != EINTR) return io_error(path_, errno);
    }
  }

  Result<std::size_t> check_unchanged() {
    struct stat now {};
    if (::fstat(fd_, &now) != 0) return io_error(path_, errno);
    // Shrinking is tested first to get its own message; growth or a new modification time falls to
    // the next check.
    if (now.st_size < opened_.st_size) {
      return io_error(path_, "the file shrank while being read");
    }
    if (!same_version(now, opened_)) return io_error(path_, "the file changed while being read");
    // Zero bytes tells the caller that the stream has ended.
    return std::size_t{0};
  }

  Result<std::size_t> read_to_end(std::span<char> into) {
    for (;;) {
      const ssize_t n = ::read(fd_, into.data(), into.size());
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return io_error(path_, errno);
    }
  }

  int fd_;
  std::string path_;
  struct stat opened_;
  bool sized_;
  std::size_t offset_ = 0;
};

}  // namespace

Result<std::unique_ptr<ByteStream>> open_raw_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return io_error(path, errno);
  struct stat opened {};
  if (::fstat(fd, &opened) != 0) {
    const int error = errno;
    ::close(fd);
    return io_error(path, error);
  }
  if (S_ISDIR(opened.st_mode)) {
    ::close(fd);
    return io_error(path, EISDIR);
  }
  // From here the stream owns the descriptor and closes it when destroyed.
  return std::unique_ptr<ByteStream>(std::make_unique<RawFile>(fd, path, opened));
}

}  // namespace quorvel
