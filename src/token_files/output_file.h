// A file written front to back through a buffer of its own, under a temporary name beside
// the file it becomes, and renamed onto that file once complete.
//
// Errors name the target (what the user asked for: "out/p.bin: No space left on device"),
// not the temporary. Only the buffer is held in memory. Destroying an OutputFile closes it
// and leaves the temporary file as it is on disk: what is still buffered is dropped, as a
// killed process would drop it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "core/error.h"

namespace quorvel {

class OutputFile {
 public:
  // Large enough that write(2) calls are a small part of writing ids at memory speed.
  // Measured writing uint16 ids in documents of 1000 into the page cache (x86-64, 2 cores,
  // -O3): 64 KiB 2.2-2.4, 256 KiB and 1 MiB 2.3-2.6, 4 MiB 2.3 billion ids/s.
  static constexpr std::size_t kBufferSize = std::size_t{1} << 20;

  // Creates the temporary file, emptying one of that name, with the mode of any new file
  // (0666 less the umask).
  static Result<OutputFile> create(std::string target, std::string temporary);

  // Opens a temporary file an earlier writer left, cuts it back to `size` bytes and goes on
  // writing after them. Nothing when the file is missing or shorter than `size`.
  static Result<std::optional<OutputFile>> reopen(std::string target, std::string temporary,
                                                  std::uint64_t size);

  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;
  ~OutputFile();

  const std::string& target() const { return target_; }
  const std::string& temporary() const { return temporary_; }
  // Bytes written so far, buffered ones included.
  std::uint64_t size() const { return flushed_ + used_; }

  // Appends bytes of any size.
  Status write(std::span<const std::byte> bytes);

  // For writers that fill the buffer in place: the free bytes at the buffer's end, which
  // commit() then appends. `make_room` flushes the buffer when fewer than `bytes` (at most
  // kBufferSize) are free.
  std::byte* tail() { return buffer_.get() + used_; }
  std::size_t room() const { return kBufferSize - used_; }
  void commit(std::size_t bytes) { used_ += bytes; }
  Status make_room(std::size_t bytes) { return room() >= bytes ? Status(Ok{}) : flush(); }

  // Replaces bytes already written, starting at `offset` (flushes first).
  Status rewrite(std::uint64_t offset, std::span<const std::byte> bytes);
  // Reads back written bytes; fails if the file ends first (flush first).
  Status read(std::uint64_t offset, std::span<std::byte> into);

  // Hands the buffered bytes to the system.
  Status flush();
  // Flushes and makes the file durable (fsync).
  Status sync();

  // Syncs and closes the file under its temporary name, which stays.
  Status close();
  // Syncs and closes the file, then gives it its target's name (replacing a file there):
  // renamed, or with `keep_temporary` hard-linked, so that the temporary name stays as
  // well. Where the filesystem has no hard links it is renamed all the same. Returns
  // whether the temporary name stayed.
  Result<bool> publish(bool keep_temporary);
  // Closes the file and removes it.
  Status discard();

 private:
  OutputFile(int fd, std::string target, std::string temporary, std::uint64_t size);
  Error system_error(int error_number) const;
  Status write_all(const std::byte* bytes, std::size_t size, std::uint64_t offset);

  int fd_ = -1;
  std::string target_;
  std::string temporary_;
  std::unique_ptr<std::byte[]> buffer_;
  std::size_t used_ = 0;        // buffered bytes
  std::uint64_t flushed_ = 0;   // bytes in the file, where the buffer's start goes
};

}  // namespace quorvel
