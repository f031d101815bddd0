// The DeepSeek-V3 boundary rules over an all-ASCII block (deepseek_v3.h has the scheme).
//
// In ASCII a character is a letter, a digit, whitespace (line breaks CR and LF among it),
// punctuation or a symbol (every printable character besides), or a control character
// (0x00-0x08, 0x0E-0x1F, 0x7F: none of the classes the expression names). No CJK character
// occurs, so digits alone end segments. A pretoken starts at:
//   - a digit run's first digit and every third digit after it, and the character after a
//     digit run (digits are segments of their own);
//   - punctuation not preceded by punctuation or by the space byte (a space before it leads
//     the run: " ?[\p{P}\p{S}]+"); a run takes the line breaks right after it, and a run's
//     first character takes the letters after it ("[!-~ punctuation][A-Za-z]+");
//   - a control character after a non-control one, or before a letter (it leads the run);
//   - a letter run's first letter, unless the character before it leads the run: whitespace
//     other than a line break always does, a control character always, punctuation when it
//     starts a pretoken;
//   - in a whitespace run not taken by punctuation: its first character, the one after its
//     last line break, and its last one unless that is a line break or the run is followed
//     by a digit (a run before a digit ends its segment, so "\s+(?!\S)" takes all of it).
// Blocks with non-ASCII bytes, or after one, go to the scalar scanner whole; so do the
// decisions that reach past the block: a digit run from before it, a trailing whitespace run
// that continues past it (or before a character the block cannot classify).
// Kernel code, compiled per instruction set after its primitives: see block_classes.h.
#pragma once

#include "pretokenize/fast/simd/block_classes.h"

namespace quorvel {
namespace {

// The character before the block, as the rules see it: bits shifted in at offset 0.
struct DeepSeekCarry {
  std::uint64_t letter = 0;
  std::uint64_t digit = 0;
  std::uint64_t whitespace = 0;
  std::uint64_t line_break = 0;
  std::uint64_t space = 0;
  std::uint64_t punct = 0;
  std::uint64_t control = 0;
  std::uint64_t punct_start = 0;  // punctuation that starts a pretoken
};

constexpr bool is_ascii_punct(std::uint8_t b) {
  return (b >= 0x21 && b <= 0x2F) || (b >= 0x3A && b <= 0x40) || (b >= 0x5B && b <= 0x60) ||
         (b >= 0x7B && b <= 0x7E);
}

constexpr bool is_ascii_whitespace(std::uint8_t b) { return (b >= 0x09 && b <= 0x0D) || b == ' '; }

// `before_last` may be 0 when `last` is the first byte of the text: a punctuation character
// there starts a pretoken.
constexpr DeepSeekCarry deepseek_carry(std::uint8_t before_last, std::uint8_t last,
                                       bool last_is_first) {
  const bool punct = is_ascii_punct(last);
  const bool whitespace = is_ascii_whitespace(last);
  return DeepSeekCarry{
      .letter = is_ascii_letter(last),
      .digit = last >= '0' && last <= '9',
      .whitespace = whitespace,
      .line_break = is_line_break(last),
      .space = last == ' ',
      .punct = punct,
      .control = !punct && !whitespace && (last < 0x20 || last == 0x7F),
      .punct_start = punct && (last_is_first || (!is_ascii_punct(before_last) && before_last != ' ')),
  };
}

QUORVEL_KERNEL_INLINE BlockMasks deepseek_v3_bounds(const AsciiMasks& a, std::uint64_t controls,
                                                    const DeepSeekCarry& in,
                                                    std::uint8_t lookahead) {
  const std::uint64_t letter = a.letters;
  const std::uint64_t digit = a.digits;
  const std::uint64_t line_break = a.newlines;
  const std::uint64_t whitespace = a.spaces | a.blanks | a.newlines;
  const std::uint64_t control = controls & ~whitespace;
  const std::uint64_t punct = ~(letter | digit | whitespace | control);
  const bool lookahead_known = lookahead < 0x80;
  const bool lookahead_letter = is_ascii_letter(lookahead);
  const bool lookahead_whitespace = is_ascii_whitespace(lookahead);
  const bool lookahead_digit = lookahead >= '0' && lookahead <= '9';

  // Digits in groups of three from each run start; a run from before the block is left to
  // the scalar scanner.
  const std::uint64_t after_digit = shift_in(digit, in.digit);
  const std::uint64_t digit_run_starts = digit & ~after_digit;
  const std::uint64_t four = digit & (digit << 1) & (digit << 2) & (digit << 3);
  const std::uint64_t digit_starts =
      four == 0 ? digit_run_starts : digit_group_starts(digit_run_starts, four);
  std::uint64_t unresolved = fill_up(digit & in.digit, digit);
  const std::uint64_t segment_starts = ~digit & after_digit;

  // Punctuation runs, control characters and letter runs.
  const std::uint64_t punct_starts =
      punct & ~shift_in(punct, in.punct) & ~shift_in(a.spaces, in.space);
  const std::uint64_t next_letter = (letter >> 1) | (std::uint64_t{lookahead_letter} << 63);
  const std::uint64_t after_control = shift_in(control, in.control);
  const std::uint64_t control_starts = control & (~after_control | next_letter);
  const std::uint64_t letter_starts =
      letter & ~shift_in(letter, in.letter) &
      ~shift_in(whitespace & ~line_break, in.whitespace & ~in.line_break) & ~after_control &
      ~shift_in(punct_starts, in.punct_start);

  // Whitespace runs, without the line breaks a punctuation run takes.
  const std::uint64_t absorbed = fill_up(line_break & shift_in(punct, in.punct), line_break);
  const std::uint64_t runs = whitespace & ~absorbed;
  const std::uint64_t run_starts = runs & ~shift_in(runs, in.whitespace);
  const std::uint64_t no_break = runs & ~line_break;
  const std::uint64_t to_run_end = fill_down(no_break & ((~whitespace >> 1) | bit(63)), no_break);
  const std::uint64_t after_last_break =
      no_break & shift_in(runs & line_break, in.line_break) & to_run_end;
  // The last character of a run, when a letter, punctuation or control character follows.
  const std::uint64_t ends_segment = whitespace | digit;
  const std::uint64_t last_before_more =
      no_break & ((~ends_segment >> 1) |
                  (std::uint64_t{lookahead_known && !lookahead_whitespace && !lookahead_digit}
                   << 63));

  const std::uint64_t bounds = digit_starts | segment_starts | punct_starts | control_starts |
                               letter_starts | run_starts | after_last_break | last_before_more;
  if (lookahead_whitespace || !lookahead_known) {
    // A trailing whitespace run's decisions wait for its end; its start, when inside the
    // block, is known. Something of it stays unresolved, so that the next block is not read
    // as if this run had ended.
    const std::uint64_t trailing = trailing_run(whitespace);
    const std::uint64_t known_start = trailing & run_starts & ~(bit(0) | bit(63));
    unresolved |= trailing & ~known_start;
  }
  if (!lookahead_known) unresolved |= control & bit(63);  // leads a letter or not
  return {bounds & ~unresolved, unresolved};
}

// The masks of the all-ASCII block at `offset` whose two bytes before it are ASCII too (or
// the start of the text); every other block is left whole to the scalar scanner.
QUORVEL_KERNEL_INLINE BlockMasks deepseek_v3_block_masks(std::string_view text,
                                                         std::size_t offset) {
  if (offset > text.size() || text.size() - offset < kBlockReadBytes) return kUnresolvedBlock;
  const auto* block = reinterpret_cast<const std::uint8_t*>(text.data()) + offset;
  const AsciiMasks ascii = load_ascii_masks(block);
  if (ascii.non_ascii != 0) return kUnresolvedBlock;
  DeepSeekCarry in;
  if (offset > 0) {
    const std::uint8_t last = block[-1];
    const std::uint8_t before_last = offset > 1 ? block[-2] : 0;
    if (((last | before_last) & 0x80) != 0) return kUnresolvedBlock;
    in = deepseek_carry(before_last, last, offset == 1);
  }
  return deepseek_v3_bounds(ascii, load_controls(block), in, block[kBlockBytes]);
}

}  // namespace
}  // namespace quorvel
