// Every block function of the kernel tables (block_kernels.h) with its arguments fixed, by
// scheme instance: what the block-path tests and the fuzzer compare across instruction
// sets. Kept out of block_kernels.h, which the instruction sets' own source files include,
// so that these wrappers are never compiled for a processor other than the baseline.
#pragma once

#include <cstddef>
#include <string_view>

#include "pretokenize/fast/block_kernels.h"
#include "pretokenize/fast/mask.h"

namespace quorvel {

// One block function of a kernel table with its arguments fixed, by scheme instance: how
// the block-path tests and the fuzzer compare the instruction sets' tables.
struct BlockMaskFunction {
  std::string_view name;
  BlockMasks (*masks)(const BlockKernels& kernels, std::string_view text, std::size_t offset);
};

namespace block_kernels_internal {

template <auto kMember>
BlockMasks call(const BlockKernels& kernels, std::string_view text, std::size_t offset) {
  return (kernels.*kMember)(text, offset);
}
template <auto kMember, bool kDigitsInThrees>
BlockMasks call_family(const BlockKernels& kernels, std::string_view text, std::size_t offset) {
  return (kernels.*kMember)(text, offset, kDigitsInThrees);
}

}  // namespace block_kernels_internal

// Every block function of BlockKernels, with each setting the schemes use.
inline constexpr BlockMaskFunction kBlockMaskFunctions[] = {
    {"r50k", block_kernels_internal::call<&BlockKernels::r50k>},
    {"family, letters, threes",
     block_kernels_internal::call_family<&BlockKernels::cl100k_family_letters, true>},
    {"family, letters, single digits",
     block_kernels_internal::call_family<&BlockKernels::cl100k_family_letters, false>},
    {"family, marks join, threes",
     block_kernels_internal::call_family<&BlockKernels::cl100k_family_marks_join, true>},
    {"family, marks join, single digits",
     block_kernels_internal::call_family<&BlockKernels::cl100k_family_marks_join, false>},
    {"o200k", block_kernels_internal::call<&BlockKernels::o200k>},
    {"deepseek_v3", block_kernels_internal::call<&BlockKernels::deepseek_v3>},
};

}  // namespace quorvel
