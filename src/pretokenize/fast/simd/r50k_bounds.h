// The r50k boundary rules over the classes of one block (block_classes.h).
//
// Every r50k decision depends only on the previous character, the character itself and the
// next one, so the rules are exact from offset 0 given the character before the block:
//   1. a byte that is not whitespace starts a pretoken unless it continues a character, the
//      byte before it is a space (which joins it), or it continues a run of its own class;
//   2. a whitespace character starts one unless it follows whitespace and is followed by
//      whitespace (a run leaves its last character to what follows);
//   3. an apostrophe that starts a pretoken and is followed by s, d, m, t, ll, ve or re
//      (lowercase) takes those letters, and the pretoken after them starts there.
// Kernel code, compiled per instruction set after its primitives: see block_classes.h.
#pragma once

#include "pretokenize/fast/simd/block_classes.h"

namespace quorvel {
namespace {

// Rule 3, over the apostrophes that start a pretoken, lowest first. A contraction needs the
// bytes up to k + 3 inside the block, so from an apostrophe above offset 60 on the block
// leaves everything to the scalar scanner.
QUORVEL_KERNEL_INLINE void apply_r50k_contractions(std::uint64_t apostrophe_starts,
                                                   const std::uint8_t* block,
                                                   std::uint64_t& bounds,
                                                   std::uint64_t& unresolved) {
  for (; apostrophe_starts != 0; apostrophe_starts &= apostrophe_starts - 1) {
    const int k = std::countr_zero(apostrophe_starts);
    if (k > 60) {
      unresolved |= kAllBits << k;
      return;
    }
    const std::uint8_t first = block[k + 1];
    const std::uint8_t second = block[k + 2];
    if (first == 's' || first == 'd' || first == 'm' || first == 't') {
      bounds = (bounds & ~bit(k + 1)) | bit(k + 2);
    } else if ((first == 'l' && second == 'l') || (first == 'v' && second == 'e') ||
               (first == 'r' && second == 'e')) {
      bounds = (bounds & ~bit(k + 1)) | bit(k + 3);
    }
  }
}

QUORVEL_KERNEL_INLINE BlockMasks r50k_bounds(const BlockClasses& c,
                                             const BlockContext& context,
                                             const std::uint8_t* block) {
  const CarryIn& in = context.in;
  const std::uint64_t letter = c.letter();
  const std::uint64_t number = c.number();
  const std::uint64_t whitespace = c.whitespace();
  const std::uint64_t other = c.other();
  const std::uint64_t continues_run =
      (letter & shift_in(letter, in.is(CharClass::kLetter))) |
      (number & shift_in(number, in.is(CharClass::kNumber))) |
      (other & shift_in(other, in.is(CharClass::kOther)));
  const std::uint64_t non_whitespace_starts =
      ~whitespace & ~c.continuation & ~shift_in(c.space, in.space) & ~continues_run;
  const std::uint64_t whitespace_starts =
      whitespace & ~c.continuation &
      (~shift_in(whitespace, in.is(CharClass::kWhitespace)) |
       whitespace_before_non_whitespace(c, context.lookahead_whitespace));
  std::uint64_t bounds = non_whitespace_starts | whitespace_starts;
  std::uint64_t unresolved = widen(c.undecidable);
  apply_r50k_contractions(c.apostrophe & bounds, block, bounds, unresolved);
  return {bounds & ~unresolved, unresolved};
}

// The r50k masks of a block with non-ASCII bytes: each non-ASCII character is decoded and
// classified once, then the same rules apply.
[[gnu::noinline]] BlockMasks extended_masks(const BlockText& t, const BlockContext& context,
                                            const AsciiMasks& ascii) {
  return r50k_bounds(
      non_ascii_block_classes<LetterClasses>(t, context, ascii, load_utf8_leads(t.block())),
      context, t.block());
}

QUORVEL_KERNEL_INLINE BlockMasks r50k_block_masks(std::string_view text, std::size_t offset) {
  if (offset > text.size() || text.size() - offset < kBlockReadBytes) return kUnresolvedBlock;
  const BlockText t(text, offset);
  const AsciiMasks ascii = load_ascii_masks(t.block());
  const BlockContext context = block_context<LetterClasses>(t);
  if (ascii.non_ascii != 0) return extended_masks(t, context, ascii);
  return r50k_bounds(ascii_block_classes(ascii), context, t.block());
}

}  // namespace
}  // namespace quorvel
