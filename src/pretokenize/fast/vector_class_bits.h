// Character classes as bitmaps small enough for in-register table lookups (AVX-512 VBMI
// byte permutes), so that a block kernel classifies the common non-ASCII characters of a
// block in a few vector instructions instead of decoding them one at a time.
//
// Characters are indexed by the value the block kernels decode without validation
// (decode_non_ascii): a two-byte character by ((lead & 0x1F) << 6) | (next & 0x3F), a
// three-byte one's 64-code-point range by ((lead & 0x0F) << 6) | (next & 0x3F). Every byte
// pair has an entry, so malformed text looks up the same class the decoder would give it.
#pragma once

#include <cstdint>

namespace quorvel {

// A scheme's classes as CharClass codes.
struct VectorClassBits {
  // Two-byte characters c (0 to 0x7FF): bit c & 7 of byte c >> 3 is bit 0 (`two_low`) or
  // bit 1 (`two_high`) of c's code.
  alignas(64) std::uint8_t two_low[256];
  alignas(64) std::uint8_t two_high[256];
  // Three-byte characters by range r = c >> 6 (0 to 0x3FF): bit r & 7 of byte r >> 3 is set
  // when all 64 code points of the range have the code Letter (CJK ideographs, Hangul
  // syllables...).
  alignas(64) std::uint8_t three_letter_ranges[128];
};

// Built on first use, valid for the rest of the process: from class_table() (the r50k /
// cl100k classes), from ds_class_table() with marks counted as letters, and for the
// DeepSeek-V3 kernel, whose codes are Letter for a letter or mark (for three-byte characters:
// of the CJK ranges, deepseek_v3.h), Other for punctuation or a symbol, and Number for any
// other character (which the kernel leaves to its scalar scanner).
const VectorClassBits& letter_vector_bits();
const VectorClassBits& marks_join_vector_bits();
const VectorClassBits& deepseek_vector_bits();
// For the o200k kernel, from case_class_table(): for two-byte characters Letter for a small
// letter, Number for a capital (uppercase or titlecase), Other for an other character,
// Whitespace for any other class (which the kernel reads one by one); the
// three-byte ranges marked are those of caseless letters (Lm, Lo) only.
const VectorClassBits& o200k_case_vector_bits();

}  // namespace quorvel
