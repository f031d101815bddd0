/*
 * Appends bytes to a file through one buffer, using system calls that state their own offset. The
 * buffer holds `used_` bytes that belong at file offset `flushed_`; flushes and large direct
 * writes move that offset on, while reads and rewrites elsewhere leave it alone. The endings build
 * on one another: publish closes, close syncs, sync flushes, and the target gets its name only
 * when all of these have succeeded. A descriptor of -1 marks a file that is closed or moved away,
 * which the destructor then leaves alone.
 */
#include "token_files/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>
#include <utility>

namespace quorvel {
namespace {

Error io_error(const std::string& path, int error_number) {
  // Unlike strerror, the category's message is safe to call from several threads.
  return Error::io(path, error_number, std::system_category().message(error_number));
}

}  // namespace

OutputFile::OutputFile(int fd, std::string target, std::string temporary, std::uint64_t size)
    : fd_(fd), target_(std::move(target)), temporary_(std::move(temporary)),
      buffer_(new std::byte[kBufferSize]), flushed_(size) {}

// The source is left without descriptor and buffer: it may be destroyed or assigned to, but not
// written.
OutputFile::OutputFile(OutputFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), target_(std::move(other.target_)),
      temporary_(std::move(other.temporary_)), buffer_(std::move(other.buffer_)),
      used_(std::exchange(other.used_, 0)), flushed_(other.flushed_) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    // The file held so far is closed as the destructor would do it, without flushing.
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    target_ = std::move(other.target_);
    temporary_ = std::move(other.temporary_);
    buffer_ = std::move(other.buffer_);
    used_ = std::exchange(other.used_, 0);
    flushed_ = other.flushed_;
  }
  return *this;
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<OutputFile> OutputFile::create(std::string target, std::string temporary) {
  // Opened for reading as well, because read() uses the same descriptor.
  const int fd = ::open(temporary.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return io_error(target, errno);
  return OutputFile(fd, std::move(target), std::move(temporary), 0);
}

Result<std::optional<OutputFile>> OutputFile::reopen(std::string target, std::string temporary,
                                                     std::uint64_t size) {
  const int fd = ::open(temporary.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<OutputFile>();
    return io_error(target, errno);
  }
  // Wrapped before the checks, so that each return below closes the descriptor.
  OutputFile file(fd, std::move(target), std::move(temporary), size);
  struct stat status {};
  if (::fstat(fd, &status) != 0) return file.system_error(errno);
  if (!S_ISREG(status.st_mode) || static_cast<std::uint64_t>(status.st_size) < size) {
    return std::optional<OutputFile>();
  }
  // Drops what was written after the recorded size; `flushed_` already equals `size`, so the next
  // write lands at the new end.
  if (::ftruncate(fd, static_cast<off_t>(size)) != 0) return file.system_error(errno);
  return std::optional<OutputFile>(std::move(file));
}

Error OutputFile::system_error(int error_number) const { return io_error(target_, error_number); }

Status OutputFile::write_all(const std::byte* bytes, std::size_t size, std::uint64_t offset) {
  while (size > 0) {
    // pwrite may take fewer bytes than asked, so the loop goes on from where it stopped; an
    // interrupted call is repeated unchanged.
    const ssize_t n = ::pwrite(fd_, bytes, size, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return system_error(errno);
    }
    bytes += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return Ok{};
}

Status OutputFile::flush() {
  if (used_ == 0) return Ok{};
  Status written = write_all(buffer_.get(), used_, flushed_);
  if (!written) return written;
  // Moved on only after success: after a failure the same bytes stay buffered for the same offset.
  flushed_ += used_;
  used_ = 0;
  return Ok{};
}

Status OutputFile::write(std::span<const std::byte> bytes) {
  // With 900 KiB of the 1 MiB buffer used, 100 KiB are just copied, 200 KiB are copied after a
  // flush, and 3 MiB go straight to the file after it.
  if (bytes.size() <= room()) {
    std::copy(bytes.begin(), bytes.end(), tail());
    used_ += bytes.size();
    return Ok{};
  }
  Status flushed = flush();
  if (!flushed) return flushed;
  if (bytes.size() < kBufferSize) {
    std::copy(bytes.begin(), bytes.end(), tail());
    used_ += bytes.size();
    return Ok{};
  }
  Status written = write_all(bytes.data(), bytes.size(), flushed_);
  if (!written) return written;
  flushed_ += bytes.size();
  return Ok{};
}

Status OutputFile::rewrite(std::uint64_t offset, std::span<const std::byte> bytes) {
  Status flushed = flush();
  if (!flushed) return flushed;
  // `flushed_` stays as it is, so the range must lie within the bytes already written; appending
  // then goes on at the old end.
  return write_all(bytes.data(), bytes.size(), offset);
}

Status OutputFile::read(std::uint64_t offset, std::span<std::byte> into) {
  std::byte* at = into.data();
  std::size_t left = into.size();
  while (left > 0) {
    const ssize_t n = ::pread(fd_, at, left, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return system_error(errno);
    }
    // pread returns 0 at the end of the file; without this return the loop would not end.
    if (n == 0) return Error::io(target_, 0, "the file ended before the bytes written to it");
    at += n;
    left -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return Ok{};
}

Status OutputFile::sync() {
  Status flushed = flush();
  if (!flushed) return flushed;
  if (::fsync(fd_) != 0) return system_error(errno);
  return Ok{};
}

Status OutputFile::close() {
  Status synced = sync();
  if (!synced) return synced;
  // Linux releases the descriptor even when close fails, so it is never retried.
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) return system_error(errno);
  return Ok{};
}

Result<bool> OutputFile::publish(bool keep_temporary) {
  Status closed = close();
  if (!closed) return std::move(closed).error();
  if (keep_temporary) {
    int linked = ::link(temporary_.c_str(), target_.c_str());
    if (linked != 0 && errno == EEXIST) {
      // A file of an earlier run: link() does not replace, so it goes first.
      if (::unlink(target_.c_str()) != 0 && errno != ENOENT) return system_error(errno);
      linked = ::link(temporary_.c_str(), target_.c_str());
    }
    if (linked == 0) return true;
    // Filesystems without hard links (FAT, some network and FUSE ones) refuse with these.
    if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK) {
      return system_error(errno);
    }
  }
  // Reached when the temporary name need not stay or links are refused; rename replaces an
  // existing target in one step.
  if (std::rename(temporary_.c_str(), target_.c_str()) != 0) return system_error(errno);
  return false;
}

Status OutputFile::discard() {
  // Buffered bytes are dropped, as the file goes anyway. A temporary already gone counts as
  // removed, so a second call succeeds.
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  used_ = 0;
  if (::unlink(temporary_.c_str()) != 0 && errno != ENOENT) return system_error(errno);
  return Ok{};
}

}  // namespace quorvel
