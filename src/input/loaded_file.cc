/*
 * Loads each input path into memory, choosing by compression between a read-only mapping and a
 * decompressed heap buffer. `load_files` runs one `load_file` per path on the pool, gathers
 * results by index and gives up on the whole batch once a failure is recorded. Both kinds of
 * storage end up in a `LoadedFile`, whose view reports how many readable bytes follow the
 * contents, which lets the JSON reader parse lines in place.
 */
#include "input/loaded_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <optional>
#include <utility>


#include "input/decompress.h"
#include "input/file_source.h"
#include "input/io_error.h"
#include "parallel/pool.h"

namespace quorvel {
namespace {

constexpr std::size_t kFirstBufferBytes = 1 << 20;

std::size_t page_size() {
  static const std::size_t size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return size;
}

// Reads `stream` to its end into one malloc'd buffer, grown by doubling (realloc moves
// large buffers by remapping pages, not by copying).
Result<LoadedFile> read_whole(ByteStream& stream) {
  std::size_t capacity = kFirstBufferBytes;
  LoadedFile::Buffer buffer(static_cast<char*>(std::malloc(capacity)));
  std::size_t size = 0;
  for (;;) {
    if (buffer == nullptr) return Error::internal("out of memory while decompressing");
    // Keeps room for at least one new byte plus the look-ahead. With 1048576 allocated and 1048512
    // used, 64 bytes are left, so the buffer doubles; otherwise the span below would be empty and
    // its zero-byte read would pass for the end of the stream.
    if (capacity - size < kJsonLookahead + 1) {
      capacity *= 2;
      char* grown = static_cast<char*>(std::realloc(buffer.get(), capacity));
      // A failed realloc leaves the old block alive, and `buffer` still frees it.
      if (grown == nullptr) return Error::internal("out of memory while decompressing");
      // realloc has already disposed of the old block, so ownership is dropped without freeing it
      // again.
      buffer.release();
      buffer.reset(grown);
    }
    Result<std::size_t> got =
        stream.read(std::span<char>(buffer.get() + size, capacity - size - kJsonLookahead));
    if (!got) return std::move(got).error();
    if (*got == 0) return LoadedFile(std::move(buffer), size, capacity - size);
    size += *got;
  }
}

Result<LoadedFile> load_file(const std::string& path) {
  const Compression compression = detect_format(path).compression;
  if (compression == Compression::kNone) {
    Result<MmappedFile> mapped = MmappedFile::open(path);
    if (!mapped) return std::move(mapped).error();
    return LoadedFile(std::move(*mapped));
  }
  Result<std::unique_ptr<ByteStream>> stream =
      compression == Compression::kGzip ? open_gzip(path) : open_zstd(path);
  if (!stream) return std::move(stream).error();
  return read_whole(**stream);
}

}  // namespace

Result<MmappedFile> MmappedFile::open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return io_error(path, errno);
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    // Saved first because close may overwrite errno.
    const int error = errno;
    ::close(fd);
    return io_error(path, error);
  }
  // Opening a directory read-only succeeds, so it has to be refused here.
  if (S_ISDIR(status.st_mode)) {
    ::close(fd);
    return io_error(path, EISDIR);
  }
  const auto size = static_cast<std::size_t>(status.st_size);
  // mmap rejects a length of zero, so an empty file is represented by a null pointer.
  if (size == 0) {
    ::close(fd);
    return MmappedFile(nullptr, 0);
  }
  void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  const int error = errno;
  ::close(fd);  // the mapping keeps the file open
  if (data == MAP_FAILED) return io_error(path, error);
  return MmappedFile(static_cast<const char*>(data), size);
}

MmappedFile::MmappedFile(MmappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MmappedFile::~MmappedFile() {
  if (data_ != nullptr) ::munmap(const_cast<char*>(data_), size_);
}

PaddedBytes MmappedFile::view() const {
  // With 4096-byte pages, a 10000-byte file has a tail of 1808 and a padding of 2288. A size that
  // is an exact multiple of the page gets none, since the next page is not part of the mapping.
  const std::size_t tail = size_ % page_size();
  return {std::string_view(data_, size_), tail == 0 ? 0 : page_size() - tail};
}

PaddedBytes LoadedFile::view() const {
  if (const auto* mapping = std::get_if<MmappedFile>(&storage_)) return mapping->view();
  const Owned& owned = std::get<Owned>(storage_);
  return {std::string_view(owned.buffer.get(), owned.size), owned.padding};
}

Result<std::vector<LoadedFile>> load_files(std::span<const std::string> paths) {
  // Each task fills only its own slot, so the slots need no lock and path order survives whatever
  // order tasks finish in.
  std::vector<std::optional<LoadedFile>> loaded(paths.size());
  std::atomic<bool> failed = false;
  std::mutex first_error_lock;
  std::optional<Error> first_error;
  parallel_for(paths.size(), [&](std::size_t i) {
    // Only a hint to skip work, so relaxed order is enough; the error itself is guarded by the
    // mutex.
    if (failed.load(std::memory_order_relaxed)) return;
    Result<LoadedFile> file = load_file(paths[i]);
    if (file) {
      loaded[i].emplace(std::move(*file));
      return;
    }
    std::lock_guard lock(first_error_lock);
    if (!first_error) first_error.emplace(std::move(file).error());
    failed = true;
  });
  // Read without the lock, which relies on `parallel_for` returning only after its tasks are done.
  if (first_error) return std::move(*first_error);
  std::vector<LoadedFile> files;
  files.reserve(paths.size());
  // Without an error no task returned early, so every slot holds a file.
  for (std::optional<LoadedFile>& file : loaded) files.push_back(std::move(*file));
  return files;
}

}  // namespace quorvel
