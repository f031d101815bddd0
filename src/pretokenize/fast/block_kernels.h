// The block kernels of one instruction set, as one table of function pointers.
//
// Each instruction set's source file (simd/avx2.cc, simd/avx512.cc) compiles the shared
// kernels for its target and defines its table (simd/kernel_table.h); block_kernels()
// hands out the table of a scan path, and every block pipeline holds the pointer it got at
// construction, so choosing a kernel costs one indirect call per block and no branch on
// the processor. A new scheme adds its member here, its entry in kBlockMaskFunctions
// (block_mask_functions.h) and its line in simd/kernel_table.h (pretokenize/kind.h lists
// every place a scheme touches).
//
// Every mask function returns the masks of the block at text[offset, offset + 64) as in
// mask.h: `kUnresolvedBlock` when fewer than kBlockReadBytes bytes remain from `offset`.
// Blocks with non-ASCII bytes decode and classify each such character once. The functions
// are pure, and the tables of all instruction sets give identical masks.
#pragma once

#include <cstddef>
#include <string_view>

#include "pretokenize/fast/mask.h"

namespace quorvel {

struct BlockKernels {
  // The byte classes of the 64 bytes at text[offset, offset + 64), which must exist.
  AsciiMasks (*ascii_masks)(std::string_view text, std::size_t offset);
  // r50k (r50k.h).
  BlockMasks (*r50k)(std::string_view text, std::size_t offset);
  // The cl100k family (cl100k_family.h), digits grouped in threes or one by one, with
  // \p{L} letters (`class_of`) or with marks joining letters (`class_of_marks_join`).
  BlockMasks (*cl100k_family_letters)(std::string_view text, std::size_t offset,
                                      bool digits_in_threes);
  BlockMasks (*cl100k_family_marks_join)(std::string_view text, std::size_t offset,
                                         bool digits_in_threes);
  // o200k (o200k.h).
  BlockMasks (*o200k)(std::string_view text, std::size_t offset);
  // DeepSeek-V3 (deepseek_v3.h).
  BlockMasks (*deepseek_v3)(std::string_view text, std::size_t offset);
};

#if defined(__x86_64__)
// Defined by simd/avx2.cc and simd/avx512.cc, which are compiled for x86-64 only; each may
// run only where its processor check (mask.h) holds.
extern const BlockKernels kAvx2Kernels;
extern const BlockKernels kAvx512Kernels;
#endif

// The table of `path`: null for kScalar (no block kernels), and for every path off x86-64,
// where no processor check passes. The caller checks that the processor can run `path`, as
// block_scan_path() does.
constexpr const BlockKernels* block_kernels(BlockScanPath path) {
#if defined(__x86_64__)
  switch (path) {
    case BlockScanPath::kAvx2: return &kAvx2Kernels;
    case BlockScanPath::kAvx512: return &kAvx512Kernels;
    case BlockScanPath::kScalar: break;
  }
#endif
  return nullptr;
}

}  // namespace quorvel
