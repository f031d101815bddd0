// The cl100k family's boundary rules over the classes of one block (block_classes.h).
//
// A pretoken starts at:
//   - the first character of an other run, unless a space before it joins it (the space is
//     then the start); line breaks right after an other run belong to it;
//   - the first letter of a letter run, unless the character before it leads the run: a
//     whitespace character other than a line break always does, an other character does
//     when it starts a pretoken itself;
//   - the first digit of a run and, with digits in threes, every third digit after it;
//     otherwise every digit;
//   - in a whitespace run that is not taken by an other run: its first character, the
//     character after its last line break, and its last character unless that is a line
//     break (inside a block every decided run is followed by a non-whitespace character);
//   - after a contraction: an apostrophe that starts a pretoken followed by s, t, m, d, re,
//     ve or ll (either case) takes those letters.
// Some family decisions reach further back than the previous character (where a line-break
// run began, how far a digit run has come), or further ahead than the next one, so the
// block leaves them to the scalar scanner wherever it cannot see that far: a trailing
// whitespace run with a line break in it whose rest, past the block, is not all ASCII
// within the next 64 bytes (without a line break the run has no boundary in the block), a
// digit run that continues from before the block or from a non-ASCII digit, an apostrophe
// too close to the block end.
// Kernel code, compiled per instruction set after its primitives: see block_classes.h.
#pragma once

#include "pretokenize/fast/simd/block_classes.h"
#include "pretokenize/fast/simd/trailing_whitespace.h"

namespace quorvel {
namespace {

// The contraction rule over the apostrophes that start a pretoken, lowest first. Needs the
// bytes up to k + 3 inside the block; a non-ASCII character after the apostrophe (the long
// s counts as s) is left to the scalar scanner.
QUORVEL_KERNEL_INLINE void apply_family_contractions(std::uint64_t apostrophe_starts,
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
    if (first >= 0x80) {
      unresolved |= std::uint64_t{7} << k;
      continue;
    }
    const std::uint8_t lower = first | 0x20;
    if (lower == 's' || lower == 't' || lower == 'm' || lower == 'd') {
      bounds = (bounds & ~bit(k + 1)) | bit(k + 2);
      continue;
    }
    const std::uint8_t upper = block[k + 2] & 0xDF;
    if (((lower == 'r' || lower == 'v') && upper == 'E') || (lower == 'l' && upper == 'L')) {
      bounds = (bounds & ~(bit(k + 1) | bit(k + 2))) | bit(k + 3);
    }
  }
}

QUORVEL_KERNEL_INLINE BlockMasks family_bounds(const BlockClasses& c,
                                               const BlockContext& context,
                                               const BlockText& t,
                                               bool digits_in_threes) {
  const CarryIn& in = context.in;
  const std::uint64_t letter = c.letter();
  const std::uint64_t number = c.number();
  const std::uint64_t whitespace = c.whitespace();
  const std::uint64_t other = c.other();
  const std::uint64_t line_break = c.line_break;
  const std::uint64_t char_starts = ~c.continuation;
  const std::uint64_t after_other = shift_in(other, in.is(CharClass::kOther));

  // Other runs. A character that starts one may lead a letter run, so its continuation
  // bytes are marked too (and those of the character crossing the block start).
  const std::uint64_t other_starts =
      other & char_starts & ~after_other & ~shift_in(c.space, in.space);
  const std::uint64_t crossing_start = c.continuation & ((char_starts & -char_starts) - 1);
  std::uint64_t other_start_bytes = other_starts | (in.other_start ? crossing_start : 0);
  for (int i = 0; i < 3; ++i) other_start_bytes |= (other_start_bytes << 1) & c.continuation;

  // Letter runs.
  const std::uint64_t prefix_whitespace = whitespace & ~line_break;
  const std::uint64_t letter_starts =
      letter & char_starts & ~shift_in(letter, in.is(CharClass::kLetter)) &
      ~shift_in(prefix_whitespace, in.is(CharClass::kWhitespace) & !in.line_break) &
      ~shift_in(other_start_bytes, in.other_start);

  // Numbers.
  std::uint64_t number_starts = number & char_starts;
  std::uint64_t unresolved = widen(c.undecidable | c.non_ascii_number);
  if (digits_in_threes) {
    const std::uint64_t run_starts = number & ~shift_in(number, in.is(CharClass::kNumber));
    const std::uint64_t four = number & (number << 1) & (number << 2) & (number << 3);
    // Runs of up to three digits are one group each: most blocks need no doubling.
    number_starts = four == 0 ? run_starts : digit_group_starts(run_starts, four);
    unresolved |= fill_up((number & in.is(CharClass::kNumber)) | c.non_ascii_number, number);
  }

  // Whitespace runs, without the line breaks that an other run takes.
  const std::uint64_t absorbed = fill_up(line_break & after_other, line_break);
  const std::uint64_t runs = whitespace & ~absorbed;
  const std::uint64_t run_starts =
      runs & char_starts & ~shift_in(runs, in.is(CharClass::kWhitespace));
  const std::uint64_t no_break = runs & ~line_break;
  // Non-break whitespace that reaches the end of its run (past offset 63 counts as the end:
  // a run that continues there is settled below).
  const std::uint64_t to_run_end = fill_down(no_break & ((~whitespace >> 1) | bit(63)), no_break);
  const std::uint64_t after_last_break = no_break & ((runs & line_break) << 1) & to_run_end;
  const std::uint64_t last_chars =
      whitespace_before_non_whitespace(c, context.lookahead_whitespace) & no_break;

  std::uint64_t bounds =
      other_starts | letter_starts | number_starts | run_starts | after_last_break | last_chars;
  if (context.lookahead_whitespace)
    settle_trailing_run(t, whitespace, line_break, run_starts, bounds, unresolved);
  apply_family_contractions(c.apostrophe & other_starts, t.block(), bounds, unresolved);
  return {bounds & ~unresolved, unresolved};
}

// The family masks of a block with non-ASCII bytes: each non-ASCII character is decoded and
// classified once with the scheme's class function, then the same rules apply.
template <class ClassOf>
[[gnu::noinline]] BlockMasks family_extended_masks(const BlockText& t,
                                                   const BlockContext& context,
                                                   const AsciiMasks& ascii,
                                                   bool digits_in_threes) {
  return family_bounds(
      non_ascii_block_classes<ClassOf>(t, context, ascii, load_utf8_leads(t.block())), context,
      t, digits_in_threes);
}

template <class ClassOf>
QUORVEL_KERNEL_INLINE BlockMasks family_block_masks(std::string_view text, std::size_t offset,
                                                    bool digits_in_threes) {
  if (offset > text.size() || text.size() - offset < kBlockReadBytes) return kUnresolvedBlock;
  const BlockText t(text, offset);
  const AsciiMasks ascii = load_ascii_masks(t.block());
  const BlockContext context = block_context<ClassOf>(t);
  if (ascii.non_ascii != 0) {
    return family_extended_masks<ClassOf>(t, context, ascii, digits_in_threes);
  }
  return family_bounds(ascii_block_classes(ascii), context, t, digits_in_threes);
}

}  // namespace
}  // namespace quorvel
