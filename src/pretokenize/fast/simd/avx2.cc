// The block scanners compiled for AVX2 (with BMI1, BMI2, LZCNT and POPCNT): the 256-bit
// byte classification, then the shared kernels. Called only when avx2_scanner_available().
#include <immintrin.h>

#include "pretokenize/fast/simd/kernel_deps.h"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,bmi,bmi2,lzcnt,popcnt"))), \
                             apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,bmi,bmi2,lzcnt,popcnt")
#endif

#include "pretokenize/fast/simd/block_classes.h"

namespace quorvel {
namespace {

// Bit k of each mask describes byte k of a 32-byte half block. ASCII punctuation other than the
// apostrophe sets no bit, and neither do control bytes outside 09-0D.
struct HalfMasks {
  std::uint32_t letters, digits, spaces, blanks, newlines, non_ascii, apostrophes;
};

QUORVEL_KERNEL_INLINE std::uint32_t to_bits(__m256i byte_flags) {
  // The instruction takes the top bit of each byte, so comparison results (00 or FF) and raw text
  // bytes both work as input.
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(byte_flags));
}

// Bytes b with b + add <= limit (unsigned, wrapping): a range test in two operations.
QUORVEL_KERNEL_INLINE __m256i in_range(__m256i bytes, char add, char limit) {
  // For digits, add is 0xD0: '5' (0x35) wraps to 0x05 and passes the limit 0x09, while '/' (0x2F)
  // becomes 0xFF and fails.
  const __m256i shifted = _mm256_add_epi8(bytes, _mm256_set1_epi8(add));
  // AVX2 orders bytes only as signed values, so the unsigned test is written as min(shifted,
  // limit) == shifted.
  return _mm256_cmpeq_epi8(_mm256_min_epu8(shifted, _mm256_set1_epi8(limit)), shifted);
}

QUORVEL_KERNEL_INLINE HalfMasks classify_half(const std::uint8_t* half) {
  const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(half));
  // Setting bit 0x20 folds uppercase onto lowercase: 'A' becomes 0x61, then 0x00 after the
  // addition, and 'Z' ends at 0x19. The neighbours '@' and '[' land on 0xFF and 0x1A, outside the
  // limit.
  const __m256i letters =
      in_range(_mm256_or_si256(bytes, _mm256_set1_epi8(0x20)), static_cast<char>(0x9F), 0x19);
  const __m256i digits = in_range(bytes, static_cast<char>(0xD0), 0x09);
  const __m256i ascii_whitespace = in_range(bytes, static_cast<char>(0xF7), 0x04);  // 09-0D
  const __m256i newlines = _mm256_or_si256(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('\n')),
                                           _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('\r')));
  // Line breaks are taken out of blanks, which leaves 09, 0B and 0C; the space byte has its own
  // mask, so the three do not overlap.
  return HalfMasks{
      .letters = to_bits(letters),
      .digits = to_bits(digits),
      .spaces = to_bits(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(' '))),
      .blanks = to_bits(_mm256_andnot_si256(newlines, ascii_whitespace)),
      .newlines = to_bits(newlines),
      .non_ascii = to_bits(bytes),
      .apostrophes = to_bits(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('\''))),
  };
}

QUORVEL_KERNEL_INLINE AsciiMasks load_ascii_masks(const std::uint8_t* block) {
  const HalfMasks low = classify_half(block);
  const HalfMasks high = classify_half(block + 32);
  const auto join = [](std::uint32_t lo, std::uint32_t hi) {
    // Widening comes before the shift, because shifting a 32-bit value by 32 is undefined.
    return std::uint64_t{lo} | (std::uint64_t{hi} << 32);
  };
  return AsciiMasks{
      .letters = join(low.letters, high.letters),
      .digits = join(low.digits, high.digits),
      .spaces = join(low.spaces, high.spaces),
      .blanks = join(low.blanks, high.blanks),
      .newlines = join(low.newlines, high.newlines),
      .non_ascii = join(low.non_ascii, high.non_ascii),
      .apostrophes = join(low.apostrophes, high.apostrophes),
  };
}

QUORVEL_KERNEL_INLINE Utf8Leads load_utf8_leads(const std::uint8_t* block) {
  const auto leads = [](const std::uint8_t* half, char first, char count) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(half));
    // Adding -first moves the first lead byte to zero, and the limit is inclusive, hence count -
    // 1: for 0xC2 and 0x1E the bytes C2-DF pass. Continuation bytes and C0-C1 fall in none of the
    // three ranges.
    return std::uint64_t{to_bits(in_range(bytes, static_cast<char>(-first), count - 1))};
  };
  const auto join = [&](char first, char count) {
    return leads(block, first, count) | (leads(block + 32, first, count) << 32);
  };
  return Utf8Leads{
      .two = join(static_cast<char>(0xC2), 0x1E),
      .three = join(static_cast<char>(0xE0), 0x10),
      .four = join(static_cast<char>(0xF0), 0x10),
  };
}

QUORVEL_KERNEL_INLINE std::uint64_t load_controls(const std::uint8_t* block) {
  const auto half = [](const std::uint8_t* p) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    // 0x7F lies apart from the range 00-1F and needs its own comparison. Tab and the line breaks
    // are set here as well as in the whitespace masks.
    return std::uint64_t{to_bits(_mm256_or_si256(
        in_range(bytes, 0, 0x1F), _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(0x7F))))};
  };
  return half(block) | (half(block + 32) << 32);
}

// No byte permutes across a whole block in AVX2: every non-ASCII character is classified
// one by one.
template <class ClassOf>
QUORVEL_KERNEL_INLINE LookedUpClasses look_up_classes(const std::uint8_t*, const Utf8Leads&) {
  return {};
}

QUORVEL_KERNEL_INLINE CaseMasks load_case_masks(const std::uint8_t* block) {
  const auto half = [](const std::uint8_t* p) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    // Case is not folded here, unlike in the letter test: 'a' gives 0x20, above the limit 25, so
    // only A-Z pass.
    return std::pair{to_bits(in_range(bytes, static_cast<char>(-'A'), 25)),
                     to_bits(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('/')))};
  };
  const auto [low_upper, low_slashes] = half(block);
  const auto [high_upper, high_slashes] = half(block + 32);
  return CaseMasks{
      .upper = std::uint64_t{low_upper} | (std::uint64_t{high_upper} << 32),
      .slashes = std::uint64_t{low_slashes} | (std::uint64_t{high_slashes} << 32),
  };
}

}  // namespace
}  // namespace quorvel

#include "pretokenize/fast/simd/kernel_table.h"

namespace quorvel {

const BlockKernels kAvx2Kernels = kThisInstructionSet;

}  // namespace quorvel

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
