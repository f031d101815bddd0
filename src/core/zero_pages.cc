/*
 * Reserves whole pages with mmap and releases them with munmap when the owner is destroyed.
 * `mapped_` keeps the rounded size that munmap needs. A null `data_` owns nothing, so a moved-from
 * block is destroyed without a call.
 */
#include "core/zero_pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <new>
#include <utility>

namespace quorvel {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

std::size_t round_up(std::size_t bytes, std::size_t unit) { return (bytes + unit - 1) / unit * unit; }

}  // namespace

ZeroPages::ZeroPages(std::size_t bytes) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  // mmap rejects a length of zero, so an empty request still gets one page.
  const std::size_t size = round_up(bytes == 0 ? 1 : bytes, page);
  const std::size_t alignment = size >= kHugePage ? kHugePage : page;
  // Over-map by the alignment, then give back the head and tail around the aligned block.
  const std::size_t span = size + alignment - page;
  // A page-aligned start needs at most `alignment - page` bytes skipped: 3 MiB on 4 KiB pages maps
  // 5 MiB less 4 KiB, and blocks below 2 MiB get no slack.
  void* mapped = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<std::uintptr_t>(mapped);
  const std::uintptr_t aligned = round_up(start, alignment);
  if (aligned > start) munmap(mapped, aligned - start);
  if (const std::size_t tail = start + span - (aligned + size); tail > 0) {
    munmap(reinterpret_cast<void*>(aligned + size), tail);
  }
  data_ = reinterpret_cast<void*>(aligned);
  mapped_ = size;
#ifdef MADV_HUGEPAGE
  // Advice only: where huge pages are off, the block keeps small pages.
  if (alignment == kHugePage) madvise(data_, size, MADV_HUGEPAGE);
#endif
}

ZeroPages::ZeroPages(ZeroPages&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), mapped_(std::exchange(other.mapped_, 0)) {}

// The old block passes to `other`, which unmaps it when destroyed.
ZeroPages& ZeroPages::operator=(ZeroPages&& other) noexcept {
  std::swap(data_, other.data_);
  std::swap(mapped_, other.mapped_);
  return *this;
}

ZeroPages::~ZeroPages() {
  if (data_ != nullptr) munmap(data_, mapped_);
}

}  // namespace quorvel
