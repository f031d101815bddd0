// Masks of 64-byte blocks, and the processor checks that decide whether blocks are scanned.
//
// The block scanners (block_kernels.h) describe a 64-byte block of text by
// 64-bit masks, bit k standing for the byte at block offset k:
//   AsciiMasks  seven byte classes, computed with vector instructions;
//   BlockMasks  where pretokens start (`bounds`) and which offsets the block cannot judge
//               and leaves to the scalar scanner (`unresolved`; `bounds` is clear there).
// A block is judged only when the text holds `kBlockReadBytes` bytes from its start (the
// block, the character at offset 64 and the contraction tests).
//
// Which scanner a new pretokenizer uses is `block_scan_path()`: AVX-512 where the processor
// and the operating system offer it, else AVX2, else scalar only (always scalar off x86-64,
// where the vector kernels are not compiled). Detection runs once per
// process (thread-safe) on first use; later checks are a load. Tests and benchmarks can
// force a path with block_scan_override.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quorvel {

inline constexpr std::size_t kBlockBytes = 64;
inline constexpr std::size_t kBlockReadBytes = 70;

struct AsciiMasks {
  std::uint64_t letters;      // A-Z, a-z
  std::uint64_t digits;       // 0-9
  std::uint64_t spaces;       // 0x20
  std::uint64_t blanks;       // tab, vertical tab, form feed
  std::uint64_t newlines;     // LF, CR
  std::uint64_t non_ascii;    // 0x80-0xFF
  std::uint64_t apostrophes;  // 0x27

  friend bool operator==(const AsciiMasks&, const AsciiMasks&) = default;
};

struct BlockMasks {
  std::uint64_t bounds;      // bit k: a pretoken starts at offset k
  std::uint64_t unresolved;  // bit k: offset k is left to the scalar scanner

  friend bool operator==(const BlockMasks&, const BlockMasks&) = default;
};

// The masks of a block that cannot be judged: everything goes to the scalar scanner.
inline constexpr BlockMasks kUnresolvedBlock{0, ~std::uint64_t{0}};

// True iff the processor offers AVX2, BMI1, BMI2, LZCNT and POPCNT and the operating system
// saves the 256-bit registers.
bool avx2_scanner_available();

// True iff the processor offers AVX-512F, AVX-512BW, AVX-512VL, BMI1, BMI2, LZCNT and POPCNT
// and the operating system saves the 512-bit and mask registers.
bool avx512_scanner_available();

// Whether the AVX-512 scanner may also use the VBMI byte permutes (table lookups of
// non-ASCII character classes); without them it classifies those characters one by one.
bool avx512_vbmi_available();

enum class BlockScanPath : std::uint8_t {
  kScalar,  // every position goes to the scalar scanner
  kAvx2,
  kAvx512,
};

// Whether this processor can run `path` (kScalar always can).
bool block_scan_path_available(BlockScanPath path);

// The path that pretokenizers constructed now use: the forced one if a test or benchmark
// forced one, otherwise the best the processor offers.
BlockScanPath block_scan_path();

// "scalar", "avx2" or "avx512".
std::string_view block_scan_path_name(BlockScanPath path);

}  // namespace quorvel
