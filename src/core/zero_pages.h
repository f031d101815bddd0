// Zeroed memory straight from the kernel, for large tables that fill sparsely.
//
// A block is mapped anonymously, so no page of it is written or resident until a slot on
// it is. A block of 2 MiB or more starts on a 2 MiB boundary and is advised to use
// transparent huge pages: a direct-mapped cache table is probed at random across its whole
// size, and with 4 KiB pages its 2,048+ pages are more than the TLB holds. Measured through
// Python, 15 alternating passes, the first-level tables on huge pages against calloc'd
// ones, in two sessions of runs: gpt2 encode_batch on 2 threads +3-9% (man_uk, man_ru,
// man_zh, man_en, code_python; man_ko -2% and +9%, +16% in an earlier build), cl100k
// encode_batch +2-18% (man_ko, man_uk, man_ru, man_zh, code_python); per document gpt2
// +4-9% (the same corpora), llama2 on unseen text +7% (man_en, man_ru). The two threads
// of a batch slow each other down on this 2-core machine: a random read per iteration in
// an 8 MiB table of each thread's own ran 15-35% slower while the other thread did the
// same, not at all with 2 MiB tables.
// The cost: a table's pages become resident 2 MiB at a time, so a cache in use holds its
// first level's whole size (12 MiB by default) where it held the pages of its slots in use.
#pragma once

#include <cstddef>

namespace quorvel {

class ZeroPages {
 public:
  ZeroPages() = default;
  // At least `bytes` zeroed bytes, page-aligned. Throws std::bad_alloc when the mapping fails.
  explicit ZeroPages(std::size_t bytes);
  ZeroPages(ZeroPages&& other) noexcept;
  ZeroPages& operator=(ZeroPages&& other) noexcept;
  ZeroPages(const ZeroPages&) = delete;
  ZeroPages& operator=(const ZeroPages&) = delete;
  ~ZeroPages();

  void* data() const { return data_; }

 private:
  void* data_ = nullptr;
  std::size_t mapped_ = 0;
};

}  // namespace quorvel
