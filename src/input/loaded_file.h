// Input files held in memory for encoding: memory-mapped when uncompressed, decompressed
// whole into a buffer when gzip or zstd, so that every file can be cut into ranges and read
// by several threads at once.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.h"
#include "input/padded_bytes.h"

namespace quorvel {

// A read-only mapping of a whole file. An empty file has no mapping and zero bytes.
class MmappedFile {
 public:
  // Fails with "{path}: {system error}" (a directory fails as such).
  static Result<MmappedFile> open(const std::string& path);

  MmappedFile(MmappedFile&& other) noexcept;
  MmappedFile& operator=(MmappedFile&&) = delete;
  ~MmappedFile();

  // The file's bytes; the padding is the rest of the last mapped page.
  PaddedBytes view() const;

 private:
  MmappedFile(const char* data, std::size_t size) : data_(data), size_(size) {}
  const char* data_;
  std::size_t size_;
};

// The bytes of one input file: a mapping, or a buffer owning the decompressed contents.
class LoadedFile {
 public:
  struct FreeDeleter {
    void operator()(char* p) const { std::free(p); }
  };
  using Buffer = std::unique_ptr<char, FreeDeleter>;

  explicit LoadedFile(MmappedFile mapping) : storage_(std::move(mapping)) {}
  // `buffer` holds `size` bytes followed by at least `padding` allocated bytes.
  LoadedFile(Buffer buffer, std::size_t size, std::size_t padding)
      : storage_(Owned{std::move(buffer), size, padding}) {}

  PaddedBytes view() const;
  std::string_view bytes() const { return view().bytes; }

 private:
  struct Owned {
    Buffer buffer;
    std::size_t size;
    std::size_t padding;
  };
  std::variant<MmappedFile, Owned> storage_;
};

// Loads every path, in parallel on the pool (one task per path): the compression comes from
// the file name (`detect_format`). Returns the files in path order, or the first failure
// recorded ("{path}: {reason}"), in which case nothing loaded is kept and paths not yet
// started are skipped.
Result<std::vector<LoadedFile>> load_files(std::span<const std::string> paths);

}  // namespace quorvel
