// The block scanners compiled for AVX-512 (F, BW, VL, with BMI1, BMI2, LZCNT and POPCNT): the
// 512-bit byte classification, one comparison per class straight into a 64-bit mask, then
// the shared kernels. Called only when avx512_scanner_available(); the class lookups of
// non-ASCII characters also need VBMI, checked on each use.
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

QUORVEL_KERNEL_INLINE std::uint64_t load_controls(const std::uint8_t* block) {
  const __m512i bytes = _mm512_loadu_si512(block);
  return in_range(bytes, 0, 0x1F) | equal(bytes, 0x7F);
}

// Byte-permute lookups (VBMI) of the classes of a block's two-byte characters and of its
// three-byte characters in all-Letter ranges (vector_class_bits.h). Compiled for VBMI on
// their own and called only when the processor has it: the other kernels must run without it.
#define QUORVEL_VBMI_TARGET \
  gnu::target("avx512f,avx512bw,avx512vl,avx512vbmi,avx2,bmi,bmi2,lzcnt,popcnt")

// The bits of a 256-byte table at `index`: bit 7 of the index picks the half, bits 0-6 the
// byte within it; `bit_of` selects the bit of each byte.
[[QUORVEL_VBMI_TARGET]] inline std::uint64_t table_bits_256(const std::uint8_t* table,
                                                            __m512i index, __m512i bit_of) {
  const __m512i lower = _mm512_permutex2var_epi8(_mm512_load_si512(table), index,
                                                 _mm512_load_si512(table + 64));
  const __m512i upper = _mm512_permutex2var_epi8(_mm512_load_si512(table + 128), index,
                                                 _mm512_load_si512(table + 192));
  return _mm512_test_epi8_mask(_mm512_mask_blend_epi8(_mm512_movepi8_mask(index), lower, upper),
                               bit_of);
}

[[QUORVEL_VBMI_TARGET, gnu::noinline]] LookedUpClasses look_up_classes_vbmi(
    const std::uint8_t* block, const Utf8Leads& leads, const VectorClassBits& bits) {
  const __m512i first = _mm512_loadu_si512(block);
  const __m512i next = _mm512_loadu_si512(block + 1);
  const __m512i low7 = _mm512_set1_epi8(0x07);
  // Byte index of a character's bit: the lead's payload bits, then bits 3-5 of the next
  // byte; the 16-bit shifts move no set bit across a byte that the masks keep.
  const __m512i next_bits = _mm512_and_si512(_mm512_srli_epi16(next, 3), low7);
  const __m512i two_index = _mm512_or_si512(
      _mm512_slli_epi16(_mm512_and_si512(first, _mm512_set1_epi8(0x1F)), 3), next_bits);
  const __m512i three_index = _mm512_or_si512(
      _mm512_slli_epi16(_mm512_and_si512(first, _mm512_set1_epi8(0x0F)), 3), next_bits);
  const __m512i bit_of =
      _mm512_shuffle_epi8(_mm512_set4_epi32(0, 0, static_cast<int>(0x80402010), 0x08040201),
                          _mm512_and_si512(next, low7));
  // A 128-byte table: the index has seven bits.
  const __m512i three_ranges = _mm512_permutex2var_epi8(
      _mm512_load_si512(bits.three_letter_ranges), three_index,
      _mm512_load_si512(bits.three_letter_ranges + 64));
  const std::uint64_t three_letters = _mm512_test_epi8_mask(three_ranges, bit_of) & leads.three;
  return LookedUpClasses{
      .resolved = leads.two | three_letters,
      .low = table_bits_256(bits.two_low, two_index, bit_of) & leads.two,
      .high = table_bits_256(bits.two_high, two_index, bit_of) & leads.two,
  };
}

#undef QUORVEL_VBMI_TARGET

// Below this many non-ASCII characters in a block, classifying them one by one costs less
// than the lookups (o200k scan of man_de, a few accented letters a block: 5% slower with
// every block looked up; man_ru, some thirty letters a block: 35% faster).
constexpr int kLookUpMinChars = 4;

template <class ClassOf>
QUORVEL_KERNEL_INLINE LookedUpClasses look_up_classes(const std::uint8_t* block,
                                                      const Utf8Leads& leads) {
  if (std::popcount(leads.two | leads.three) < kLookUpMinChars || !avx512_vbmi_available()) {
    return {};
  }
  return look_up_classes_vbmi(block, leads, ClassOf::vector_bits());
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
