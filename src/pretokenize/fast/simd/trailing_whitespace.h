// A whitespace run that reaches the end of a block and goes on past it: what the block can
// settle of it by reading ahead (the rules of every scheme whose whitespace alternatives are
// `\s*[\r\n]+|\s+(?!\S)|\s+`).
// Kernel code, compiled per instruction set after its primitives: see block_classes.h.
#pragma once

#include "pretokenize/fast/simd/block_classes.h"

namespace quorvel {
namespace {

// How a whitespace run that goes on past the block (its character at offset 64 is
// whitespace) continues: whether a line break comes before its end, when its end lies in
// the next 64 bytes and nothing up to it is non-ASCII (a non-ASCII character could be
// whitespace); else unknown.
enum class RunContinuation { kUnknown, kWithLineBreak, kWithoutLineBreak };

QUORVEL_KERNEL_INLINE RunContinuation continuation_past_block(const BlockText& t) {
  if (t.readable() < 2 * kBlockBytes) return RunContinuation::kUnknown;
  const AsciiMasks next = load_ascii_masks(t.block() + kBlockBytes);
  const std::uint64_t whitespace = next.spaces | next.blanks | next.newlines;
  if (whitespace == kAllBits) return RunContinuation::kUnknown;
  const int end = std::countr_zero(~whitespace);
  if ((next.non_ascii & low_bits(end + 1)) != 0) return RunContinuation::kUnknown;
  return (next.newlines & low_bits(end)) != 0 ? RunContinuation::kWithLineBreak
                                               : RunContinuation::kWithoutLineBreak;
}

// The whitespace rules that the cl100k family, o200k and DeepSeek-V3 share for the run that
// reaches the block end and goes on past it (the character at offset 64 is whitespace),
// given `bounds` with run starts and the starts after a run's last line break marked (offset
// 63 counting as a run's end) and `run_starts` without the line breaks an other run takes.
//
// The start of a trailing run that begins inside the block is known all the same. With no
// line break from there to the block's end, the run has no boundary in the block whatever
// follows (the next one comes after its last line break or before its last character, both
// in a later block), so it is resolved and the next block, which knows the run goes on,
// carries on from its first offset. With one, the run's first pretoken ends after the last
// line break of the whole run: past the block when the rest of the run has one too (no
// boundary in the block then), else after the block's last one, which is marked already
// (that end falling at offset 64 is left unresolved: the next block does not mark it).
// Where the rest of the run is unknown, the scalar scanner takes over at the run's start;
// the rest of the run stays unresolved (it must not be empty: the next block would then be
// read from its first offset, which continues this run).
// (Indented man pages cross a block with such a run on about one line in eight: left to
// the scalar scanner, those without a line break were 4% of man_en's bytes and 6% of its
// encoding time with cl100k; reading ahead for those with one: encoding +3% on man_en,
// llama3 +5%, engine alone.)
QUORVEL_KERNEL_INLINE void settle_trailing_run(const BlockText& t, std::uint64_t whitespace,
                                               std::uint64_t line_break,
                                               std::uint64_t run_starts,
                                               std::uint64_t& bounds,
                                               std::uint64_t& unresolved) {
  const std::uint64_t trailing = trailing_run(whitespace);
  const std::uint64_t known_start = trailing & run_starts & ~(bit(0) | bit(63));
  if (known_start == 0) {
    unresolved |= trailing;
    return;
  }
  const std::uint64_t from_start = ~(known_start - 1);  // known_start is one bit
  const std::uint64_t breaks = trailing & line_break & from_start;
  if (breaks == 0) return;
  switch (continuation_past_block(t)) {
    case RunContinuation::kWithLineBreak:
      bounds &= ~(trailing & from_start & ~known_start);
      break;
    case RunContinuation::kWithoutLineBreak:
      if ((breaks & bit(63)) != 0) unresolved |= trailing & ~known_start;
      break;
    case RunContinuation::kUnknown:
      unresolved |= trailing & ~known_start;
      break;
  }
}

}  // namespace
}  // namespace quorvel
