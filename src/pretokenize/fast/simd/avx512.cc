// The block scanners compiled for AVX-512 (F, BW, VL, with BMI1, BMI2, LZCNT and POPCNT): the
// 512-bit byte classification, one comparison per class straight into a 64-bit mask, then
// the shared kernels. Called only when avx512_scanner_available().
#include <immintrin.h>

#include "pretokenize/fast/simd/kernel_deps.h"

#if defined(__clang__)
#pragma clang attribute push(                                                           \
    __attribute__((target("avx512f,avx512bw,avx512vl,avx2,bmi,bmi2,lzcnt,popcnt"))), \
    apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512vl,avx2,bmi,bmi2,lzcnt,popcnt")
#endif

#include "pretokenize/fast/simd/block_classes.h"

namespace quorvel {
namespace {

// Bytes b with b + add <= limit (unsigned, wrapping).
QUORVEL_KERNEL_INLINE std::uint64_t in_range(__m512i bytes, char add, char limit) {
  return _mm512_cmple_epu8_mask(_mm512_add_epi8(bytes, _mm512_set1_epi8(add)),
                                _mm512_set1_epi8(limit));
}

QUORVEL_KERNEL_INLINE std::uint64_t equal(__m512i bytes, char value) {
  return _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8(value));
}

QUORVEL_KERNEL_INLINE AsciiMasks load_ascii_masks(const std::uint8_t* block) {
  const __m512i bytes = _mm512_loadu_si512(block);
  const std::uint64_t ascii_whitespace = in_range(bytes, static_cast<char>(0xF7), 0x04);
  const std::uint64_t newlines = equal(bytes, '\n') | equal(bytes, '\r');
  return AsciiMasks{
      .letters = in_range(_mm512_or_si512(bytes, _mm512_set1_epi8(0x20)),
                          static_cast<char>(0x9F), 0x19),
      .digits = in_range(bytes, static_cast<char>(0xD0), 0x09),
      .spaces = equal(bytes, ' '),
      .blanks = ascii_whitespace & ~newlines,
      .newlines = newlines,
      .non_ascii = _mm512_movepi8_mask(bytes),
      .apostrophes = equal(bytes, '\''),
  };
}

QUORVEL_KERNEL_INLINE Utf8Leads load_utf8_leads(const std::uint8_t* block) {
  const __m512i bytes = _mm512_loadu_si512(block);
  return Utf8Leads{
      .two = in_range(bytes, static_cast<char>(-0xC2), 0x1D),
      .three = in_range(bytes, static_cast<char>(-0xE0), 0x0F),
      .four = in_range(bytes, static_cast<char>(-0xF0), 0x0F),
  };
}

QUORVEL_KERNEL_INLINE CaseMasks load_case_masks(const std::uint8_t* block) {
  const __m512i bytes = _mm512_loadu_si512(block);
  return CaseMasks{
      .upper = in_range(bytes, static_cast<char>(-'A'), 25),
      .slashes = equal(bytes, '/'),
  };
}

}  // namespace
}  // namespace quorvel

#include "pretokenize/fast/simd/kernel_table.h"

namespace quorvel {

const BlockKernels kAvx512Kernels = kThisInstructionSet;

}  // namespace quorvel

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
