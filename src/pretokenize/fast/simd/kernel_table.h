// The kernel table of the instruction set being compiled: every scheme's block function
// (the *_bounds.h rules) over that set's primitives. simd/avx2.cc and simd/avx512.cc include
// it last, inside their target regions, and define their BlockKernels from it. A new
// scheme includes its rules and adds its line here.
#pragma once

#include "pretokenize/fast/simd/cl100k_family_bounds.h"
#include "pretokenize/fast/simd/deepseek_v3_bounds.h"
#include "pretokenize/fast/simd/o200k_bounds.h"
#include "pretokenize/fast/simd/r50k_bounds.h"

namespace quorvel {
namespace {

AsciiMasks ascii_masks(std::string_view text, std::size_t offset) {
  return load_ascii_masks(reinterpret_cast<const std::uint8_t*>(text.data()) + offset);
}

constexpr BlockKernels kThisInstructionSet{
    .ascii_masks = ascii_masks,
    .r50k = r50k_block_masks,
    .cl100k_family_letters = family_block_masks<LetterClasses>,
    .cl100k_family_marks_join = family_block_masks<MarksJoinClasses>,
    .o200k = o200k_block_masks,
    .deepseek_v3 = deepseek_v3_block_masks,
};

}  // namespace
}  // namespace quorvel
