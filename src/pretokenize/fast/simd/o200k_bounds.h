// The o200k boundary rules over one all-ASCII block (o200k.h names the expression).
//
// In ASCII a word is a run of capitals then a run of small letters, so a pretoken starts at:
//   - the first letter of a letter run and every capital after a small letter, unless the
//     character before the run leads it: a whitespace character other than a line break
//     always does, an other character does when it starts a pretoken itself;
//   - the first character of an other run, unless a space before it joins it; the line
//     breaks and slashes right after an other run belong to it, and a character after
//     such a slash starts a pretoken even when it is an other character;
//   - the first digit of a run and every third digit after it;
//   - in a whitespace run not taken by an other run: its first character, the character
//     after its last line break, and its last character unless that is a line break;
//   - after a contraction: an apostrophe after a word's last letter followed by s, t, m,
//     d, re, ve or ll (either case) joins the word with those letters.
// A block whose bytes, or the three before it or the one after it, are not all ASCII is
// left to the scalar scanner whole: case classes of other scripts need a decoded table
// lookup per character and their runs backtrack to the last caseless letter or mark.
// Where the character before the block may belong to an other run's trailing slashes and
// line breaks or to a contraction, the first offsets of the block are left to it too.
// Kernel code, compiled per instruction set after its primitives: see block_classes.h.
#pragma once

#include "pretokenize/fast/simd/cl100k_family_bounds.h"

namespace quorvel {
namespace {

constexpr bool is_ascii_other(std::uint8_t b) {
  return b < 0x80 && kAsciiCharClass[b] == CharClass::kOther;
}

// What the rules read from the bytes before an all-ASCII block (offset >= 64).
struct O200kCarry {
  bool letter, lower, digit, whitespace, space, line_break, other;
  bool other_start;  // an other character that starts a pretoken
  // The first offsets of the block depend on more than these bytes tell.
  bool uncertain;
};

QUORVEL_KERNEL_INLINE O200kCarry o200k_carry(const std::uint8_t* before) {
  const std::uint8_t last = before[-1];
  const std::uint8_t second = before[-2];
  const CharClass cls = kAsciiCharClass[last];
  const bool other = cls == CharClass::kOther;
  return O200kCarry{
      .letter = cls == CharClass::kLetter,
      .lower = last >= 'a' && last <= 'z',
      .digit = cls == CharClass::kNumber,
      .whitespace = cls == CharClass::kWhitespace,
      .space = last == ' ',
      .line_break = is_line_break(last),
      .other = other,
      .other_start = other && !is_ascii_other(second) && second != ' ',
      .uncertain = is_line_break(last) || last == '/' || (other && second == '/') ||
                   last == '\'' || second == '\'' || before[-3] == '\'',
  };
}

QUORVEL_KERNEL_INLINE BlockMasks o200k_bounds(const AsciiMasks& a, const CaseMasks& cases,
                                              const O200kCarry& in, bool lookahead_whitespace,
                                              const std::uint8_t* block) {
  const std::uint64_t letter = a.letters;
  const std::uint64_t upper = cases.upper;
  const std::uint64_t lower = letter & ~upper;
  const std::uint64_t digit = a.digits;
  const std::uint64_t line_break = a.newlines;
  const std::uint64_t whitespace = a.spaces | a.blanks | a.newlines;
  const std::uint64_t other = ~(letter | digit | whitespace);

  // Line breaks and slashes after an other run, and the other characters still in runs.
  const std::uint64_t tail = line_break | cases.slashes;
  const std::uint64_t absorbed = fill_up(line_break & shift_in(other, in.other), tail);
  const std::uint64_t live_other = other & ~absorbed;
  const std::uint64_t other_starts = live_other & ~shift_in(live_other, in.other) &
                                     ~shift_in(a.spaces, in.space);

  const std::uint64_t prefix_whitespace = whitespace & ~line_break;
  const std::uint64_t letter_starts =
      (letter & ~shift_in(letter, in.letter) &
       ~shift_in(prefix_whitespace, in.whitespace && !in.line_break) &
       ~shift_in(other_starts, in.other_start)) |
      (upper & shift_in(lower, in.lower));

  const std::uint64_t digit_run_starts = digit & ~shift_in(digit, in.digit);
  const std::uint64_t four = digit & (digit << 1) & (digit << 2) & (digit << 3);
  const std::uint64_t number_starts =
      four == 0 ? digit_run_starts : digit_group_starts(digit_run_starts, four);
  std::uint64_t unresolved = fill_up(digit & in.digit, digit);
  if (in.uncertain) {
    const std::uint64_t lead = fill_up(tail & 1, tail);
    unresolved |= lead | (lead << 1) | (lead << 2) | low_bits(6);
  }

  const std::uint64_t runs = whitespace & ~absorbed;
  const std::uint64_t run_starts = runs & ~shift_in(runs, in.whitespace);
  const std::uint64_t no_break = runs & ~line_break;
  const std::uint64_t to_run_end = fill_down(no_break & ((~whitespace >> 1) | bit(63)), no_break);
  const std::uint64_t after_last_break = no_break & ((runs & line_break) << 1) & to_run_end;
  const std::uint64_t before_non_whitespace =
      (~whitespace >> 1) | (lookahead_whitespace ? 0 : bit(63));
  const std::uint64_t last_chars = no_break & before_non_whitespace;

  std::uint64_t bounds =
      other_starts | letter_starts | number_starts | run_starts | after_last_break | last_chars;
  if (lookahead_whitespace) {
    const std::uint64_t trailing = trailing_run(whitespace);
    const std::uint64_t known_start = trailing & run_starts & ~(bit(0) | bit(63));
    unresolved |= trailing & ~known_start;
  }

  // Contractions, lowest first. One that follows another contraction's letters is not
  // one: those letters end no word, so the apostrophe starts a pretoken as usual. Such
  // chains reach back to their first apostrophe: where that is before the block, each link
  // is left to the scalar scanner.
  std::uint64_t contraction_letters = 0;
  std::uint64_t unknown_letters = in.uncertain ? low_bits(6) : 0;
  for (std::uint64_t rest = a.apostrophes & shift_in(letter, in.letter); rest != 0;
       rest &= rest - 1) {
    const int k = std::countr_zero(rest);
    if (k > 60) {
      unresolved |= kAllBits << k;
      break;
    }
    if (k == 0 ? in.uncertain : (unknown_letters & bit(k - 1)) != 0) {
      unresolved |= std::uint64_t{0xF} << k;
      unknown_letters |= std::uint64_t{6} << k;
      continue;
    }
    if (k > 0 && (contraction_letters & bit(k - 1)) != 0) continue;
    const std::uint8_t first = block[k + 1];
    const std::uint8_t lower_first = first | 0x20;
    int length = 0;
    if (lower_first == 's' || lower_first == 't' || lower_first == 'm' || lower_first == 'd') {
      length = 2;
    } else {
      const std::uint8_t upper_second = block[k + 2] & 0xDF;
      if (((lower_first == 'r' || lower_first == 'v') && upper_second == 'E') ||
          (lower_first == 'l' && upper_second == 'L')) {
        length = 3;
      }
    }
    if (length == 0) continue;
    const std::uint64_t taken = low_bits(k + length) & ~low_bits(k);
    bounds = (bounds & ~taken) | bit(k + length);
    contraction_letters |= taken & ~bit(k);
  }
  return {bounds & ~unresolved, unresolved};
}

QUORVEL_KERNEL_INLINE BlockMasks o200k_block_masks(std::string_view text, std::size_t offset) {
  if (offset > text.size() || text.size() - offset < kBlockReadBytes) return kUnresolvedBlock;
  const auto* block = reinterpret_cast<const std::uint8_t*>(text.data()) + offset;
  const AsciiMasks ascii = load_ascii_masks(block);
  if (ascii.non_ascii != 0 || block[kBlockBytes] >= 0x80) return kUnresolvedBlock;
  O200kCarry in{};
  if (offset != 0) {
    if (offset < 3 || ((block[-1] | block[-2] | block[-3]) & 0x80) != 0) {
      return kUnresolvedBlock;
    }
    in = o200k_carry(block);
  }
  const bool lookahead_whitespace = kAsciiCharClass[block[kBlockBytes]] == CharClass::kWhitespace;
  return o200k_bounds(ascii, load_case_masks(block), in, lookahead_whitespace, block);
}

}  // namespace
}  // namespace quorvel
