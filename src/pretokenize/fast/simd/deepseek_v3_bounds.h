// The DeepSeek-V3 boundary rules over the characters of one block (deepseek_v3.h has the
// scheme).
//
// The block kernel tells apart: letters and marks (ASCII letters among them), ASCII digits,
// ASCII whitespace (line breaks CR and LF, the space byte), punctuation and symbols (the
// ASCII ones among them), ASCII control characters, letters and marks of the CJK ranges,
// and unknown characters: non-ASCII numbers, whitespace and other characters, CJK-range
// characters that are not letters or marks, stray bytes. A pretoken starts at:
//   - a digit run's first digit and every third digit after it, and the character after a
//     digit run (digits are segments of their own); likewise a run of CJK letters is one
//     pretoken and a segment of its own;
//   - punctuation not preceded by punctuation or by the space byte (a space before it leads
//     the run: " ?[\p{P}\p{S}]+"); a run takes the line breaks right after it, and ASCII
//     punctuation that starts a pretoken takes the ASCII letters after it
//     ("[!-~ punctuation][A-Za-z]+"), so a non-ASCII letter right after those starts one;
//   - a control character after a non-control one, or before a letter (it leads the run);
//   - a letter run's first character, unless the character before it leads the run:
//     whitespace other than a line break always does, a control character always, ASCII
//     punctuation that starts a pretoken when the letter is ASCII;
//   - in a whitespace run not taken by punctuation: its first character, the one after its
//     last line break, and its last one unless that is a line break or the run ends its
//     segment (before a digit or a CJK letter "\s+(?!\S)" takes all of it).
// Unknown characters, their neighbours and whitespace runs touching them are left to the
// scalar scanner; so are the decisions that reach past the block: a digit run from before it
// or after an unknown character, a non-ASCII letter after an ASCII letter run from before
// the block (taken by punctuation or not), a trailing whitespace run before a character the
// block cannot classify, or one going on past the block whose rest the next 64 bytes do not
// settle (trailing_whitespace.h).
// Kernel code, compiled per instruction set after its primitives: see block_classes.h.
#pragma once

#include "pretokenize/fast/simd/block_classes.h"
#include "pretokenize/fast/simd/trailing_whitespace.h"

namespace quorvel {
namespace {

// The classes the rules read; each mask has every byte of its characters.
struct DeepSeekClasses {
  std::uint64_t letter;        // letters and marks outside the CJK ranges
  std::uint64_t ascii_letter;  // A-Z, a-z
  std::uint64_t digit;         // 0-9
  std::uint64_t whitespace;    // ASCII whitespace
  std::uint64_t line_break;    // CR, LF
  std::uint64_t space;         // 0x20
  std::uint64_t punct;         // punctuation and symbols
  std::uint64_t ascii_punct;
  std::uint64_t control;       // ASCII controls that are not whitespace
  std::uint64_t cjk;           // letters and marks of the CJK ranges
  std::uint64_t unknown;
  std::uint64_t continuation;  // every byte of a character but its first
};

// What the rules need of the character before the block, as bits to shift in.
struct DeepSeekCarry {
  std::uint64_t letter = 0;
  std::uint64_t ascii_letter = 0;
  std::uint64_t digit = 0;
  std::uint64_t whitespace = 0;
  std::uint64_t line_break = 0;
  std::uint64_t space = 0;
  std::uint64_t punct = 0;
  std::uint64_t control = 0;
  std::uint64_t cjk = 0;
  std::uint64_t unknown = 0;
  std::uint64_t ascii_punct_start = 0;  // ASCII punctuation that starts a pretoken
};

// The character that ends at byte `end` - 1 (end > 0): its kind, first byte and end (past
// `end` when it crosses it). A stray continuation byte is an unknown character of its own.
struct DeepSeekChar {
  DeepSeekKind kind;
  std::size_t lead;
  std::size_t end;
};

inline DeepSeekChar deepseek_char_before(const std::uint8_t* bytes, std::size_t size,
                                         std::size_t end, const std::uint8_t* ds_table) {
  const std::size_t lead = lead_of_char_before(bytes, end);
  const std::uint8_t b = bytes[lead];
  if (b < 0x80) return {ascii_deepseek_kind(b), lead, lead + 1};
  if (b < 0xC0) return {DeepSeekKind::kUnknown, end - 1, end};
  const DecodedChar c = decode_non_ascii(bytes, size, lead);
  return {non_ascii_deepseek_kind(ds_table, c.code_point), lead, lead + c.len};
}

// The codes of this scheme's class lookups (deepseek_vector_bits).
struct DeepSeekLookupCodes {
  static const VectorClassBits& vector_bits() { return deepseek_vector_bits(); }
};

// The carry of `before` (the character before the block) and its bytes inside the block.
inline DeepSeekCarry deepseek_carry(const DeepSeekChar& before, bool punct_starts) {
  const DeepSeekKind k = before.kind;
  const bool letter = k == DeepSeekKind::kAsciiLetter || k == DeepSeekKind::kLetter;
  const bool line_break = k == DeepSeekKind::kLineBreak;
  const bool space = k == DeepSeekKind::kSpace;
  const bool punct = k == DeepSeekKind::kAsciiPunct || k == DeepSeekKind::kPunct;
  return DeepSeekCarry{
      .letter = letter,
      .ascii_letter = k == DeepSeekKind::kAsciiLetter,
      .digit = k == DeepSeekKind::kDigit,
      .whitespace = k == DeepSeekKind::kWhitespace || line_break || space,
      .line_break = line_break,
      .space = space,
      .punct = punct,
      .control = k == DeepSeekKind::kControl,
      .cjk = k == DeepSeekKind::kCjk,
      .unknown = k == DeepSeekKind::kUnknown,
      .ascii_punct_start = k == DeepSeekKind::kAsciiPunct && punct_starts,
  };
}

// The classes of an all-ASCII block.
QUORVEL_KERNEL_INLINE DeepSeekClasses ascii_deepseek_classes(const AsciiMasks& a,
                                                             std::uint64_t controls) {
  const std::uint64_t whitespace = a.spaces | a.blanks | a.newlines;
  const std::uint64_t control = controls & ~whitespace;
  const std::uint64_t punct = ~(a.letters | a.digits | whitespace | control | a.non_ascii);
  return DeepSeekClasses{
      .letter = a.letters,
      .ascii_letter = a.letters,
      .digit = a.digits,
      .whitespace = whitespace,
      .line_break = a.newlines,
      .space = a.spaces,
      .punct = punct,
      .ascii_punct = punct,
      .control = control,
      .cjk = 0,
      .unknown = 0,
      .continuation = 0,
  };
}

// Adds the block's non-ASCII characters to `c`: `straddle_bytes` (the bytes of the character
// crossing the block start, of kind `straddle`), then every character whose first byte is one
// of `leads`, classified by table lookups where the instruction set has them, else decoded.
[[gnu::noinline]] void add_deepseek_non_ascii(DeepSeekClasses& c, const std::uint8_t* block,
                                              std::size_t offset, std::size_t size,
                                              std::uint64_t non_ascii, const Utf8Leads& leads,
                                              std::uint64_t straddle_bytes,
                                              DeepSeekKind straddle) {
  const std::uint8_t* const bytes = block - offset;
  const std::uint8_t* const ds_table = ds_class_table();
  const LookedUpClasses looked_up = look_up_classes<DeepSeekLookupCodes>(block, leads);
  // First bytes by kind; the lookups' codes: 0 letter or mark, 1 unknown, 3 punctuation (two
  // bytes), 0 CJK letter (three bytes).
  const std::uint64_t two = looked_up.resolved & leads.two;
  std::uint64_t letter = two & ~looked_up.low & ~looked_up.high;
  std::uint64_t punct = two & looked_up.low & looked_up.high;
  std::uint64_t unknown = two & looked_up.low & ~looked_up.high;
  std::uint64_t cjk = looked_up.resolved & leads.three;
  const std::uint64_t firsts = leads.two | leads.three | leads.four;
  for (std::uint64_t rest = firsts & ~looked_up.resolved; rest != 0; rest &= rest - 1) {
    const int k = std::countr_zero(rest);
    const char32_t cp = decode_non_ascii(bytes, size, offset + k).code_point;
    switch (non_ascii_deepseek_kind(ds_table, cp)) {
      case DeepSeekKind::kLetter: letter |= bit(k); break;
      case DeepSeekKind::kPunct: punct |= bit(k); break;
      case DeepSeekKind::kCjk: cjk |= bit(k); break;
      default: unknown |= bit(k); break;
    }
  }
  const std::uint64_t covered = leads.bytes_of(firsts);
  c.letter |= leads.bytes_of(letter);
  c.punct |= leads.bytes_of(punct);
  c.cjk |= leads.bytes_of(cjk);
  // Bytes no character claims: 0x80-0xC1 where a character should start (invalid text).
  c.unknown |= leads.bytes_of(unknown) | (non_ascii & ~covered & ~straddle_bytes);
  c.continuation |= (covered & ~firsts) | straddle_bytes;
  switch (straddle) {
    case DeepSeekKind::kLetter: c.letter |= straddle_bytes; break;
    case DeepSeekKind::kPunct: c.punct |= straddle_bytes; break;
    case DeepSeekKind::kCjk: c.cjk |= straddle_bytes; break;
    default: c.unknown |= straddle_bytes; break;
  }
}

QUORVEL_KERNEL_INLINE BlockMasks deepseek_v3_bounds(const DeepSeekClasses& c,
                                                    const DeepSeekCarry& in,
                                                    DeepSeekKind lookahead,
                                                    const BlockText& t) {
  const std::uint64_t starts = ~c.continuation;
  const std::uint64_t letter = c.letter;
  const std::uint64_t digit = c.digit;
  const std::uint64_t whitespace = c.whitespace;
  const std::uint64_t line_break = c.line_break;
  const std::uint64_t punct = c.punct;
  const std::uint64_t control = c.control;
  const std::uint64_t unknown = c.unknown;
  const bool lookahead_known = lookahead != DeepSeekKind::kUnknown;
  const bool lookahead_letter =
      lookahead == DeepSeekKind::kAsciiLetter || lookahead == DeepSeekKind::kLetter;
  const bool lookahead_whitespace = lookahead == DeepSeekKind::kWhitespace ||
                                    lookahead == DeepSeekKind::kLineBreak ||
                                    lookahead == DeepSeekKind::kSpace;
  // The next segment's: "\s+(?!\S)" takes a whitespace run before it whole.
  const bool lookahead_ends_segment =
      lookahead == DeepSeekKind::kDigit || lookahead == DeepSeekKind::kCjk;
  const std::uint64_t after_unknown = shift_in(unknown, in.unknown);

  // Unknown characters and their neighbours; whitespace runs that touch one.
  std::uint64_t unresolved = unknown | after_unknown | (unknown >> 1);
  const std::uint64_t touching = whitespace & (after_unknown | (unknown >> 1));
  unresolved |= fill_up(touching, whitespace) | fill_down(touching, whitespace);

  // Digits in groups of three from each run start; a run from before the block or after an
  // unknown character (perhaps a number) is left to the scalar scanner.
  const std::uint64_t after_digit = shift_in(digit, in.digit);
  const std::uint64_t digit_run_starts = digit & ~after_digit;
  const std::uint64_t four = digit & (digit << 1) & (digit << 2) & (digit << 3);
  const std::uint64_t digit_starts =
      four == 0 ? digit_run_starts : digit_group_starts(digit_run_starts, four);
  unresolved |= fill_up(digit & (in.digit | after_unknown), digit);
  // (The character after a CJK run starts a pretoken by its own rule below.)
  const std::uint64_t segment_starts =
      starts & ((~digit & after_digit) | (c.cjk & ~shift_in(c.cjk, in.cjk)));

  // Punctuation runs, control characters and letter runs.
  const std::uint64_t punct_starts =
      punct & starts & ~shift_in(punct, in.punct) & ~shift_in(c.space, in.space);
  const std::uint64_t led = c.ascii_letter &
                            shift_in(punct_starts & c.ascii_punct, in.ascii_punct_start);
  const std::uint64_t letter_starts =
      letter & starts & ~shift_in(letter, in.letter) &
      ~shift_in(whitespace & ~line_break, in.whitespace & ~in.line_break) &
      ~shift_in(control, in.control) & ~led;
  // A non-ASCII letter right after the ASCII letters that punctuation took starts a pretoken;
  // after an ASCII run from before the block nobody knows.
  const std::uint64_t non_ascii_letter_starts = letter & ~c.ascii_letter & starts;
  const std::uint64_t led_run = fill_up(led, c.ascii_letter);
  const std::uint64_t run_from_before = fill_up(c.ascii_letter & in.ascii_letter, c.ascii_letter);
  const std::uint64_t after_led = non_ascii_letter_starts & (led_run << 1);
  unresolved |= non_ascii_letter_starts & shift_in(run_from_before, in.ascii_letter);
  const std::uint64_t next_letter =
      ((letter & starts) >> 1) | (std::uint64_t{lookahead_letter} << 63);
  const std::uint64_t control_starts =
      control & (~shift_in(control, in.control) | next_letter);

  // Whitespace runs, without the line breaks a punctuation run takes.
  const std::uint64_t absorbed = fill_up(line_break & shift_in(punct, in.punct), line_break);
  const std::uint64_t runs = whitespace & ~absorbed;
  const std::uint64_t run_starts = runs & ~shift_in(runs, in.whitespace);
  const std::uint64_t no_break = runs & ~line_break;
  const std::uint64_t to_run_end = fill_down(no_break & ((~whitespace >> 1) | bit(63)), no_break);
  const std::uint64_t after_last_break =
      no_break & shift_in(runs & line_break, in.line_break) & to_run_end;
  // The last character of a run, when a character of its segment follows.
  const std::uint64_t ends_segment = whitespace | digit | c.cjk | unknown;
  const std::uint64_t last_before_more =
      no_break & ((~ends_segment >> 1) |
                  (std::uint64_t{lookahead_known && !lookahead_whitespace && !lookahead_ends_segment}
                   << 63));

  std::uint64_t bounds = digit_starts | segment_starts | punct_starts | control_starts |
                         letter_starts | after_led | run_starts | after_last_break |
                         last_before_more;
  if (lookahead_whitespace) {
    // Whatever ends the run past the block (a letter, punctuation, a digit or CJK letter
    // ending the segment), its boundaries there fall after its last line break or near its
    // end, as in the cl100k family.
    settle_trailing_run(t, whitespace, line_break, run_starts, bounds, unresolved);
  } else if (!lookahead_known) {
    // The trailing run's last character may lead what comes next or not; its start, when
    // inside the block, is known. Something of it stays unresolved, so that the next block
    // is not read as if this run had ended.
    const std::uint64_t trailing = trailing_run(whitespace);
    const std::uint64_t known_start = trailing & run_starts & ~(bit(0) | bit(63));
    unresolved |= trailing & ~known_start;
  }
  if (!lookahead_known) unresolved |= control & bit(63);  // leads a letter or not
  return {bounds & ~unresolved, unresolved};
}

QUORVEL_KERNEL_INLINE BlockMasks deepseek_v3_block_masks(std::string_view text,
                                                         std::size_t offset) {
  if (offset > text.size() || text.size() - offset < kBlockReadBytes) return kUnresolvedBlock;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::uint8_t* block = bytes + offset;
  const AsciiMasks ascii = load_ascii_masks(block);
  DeepSeekClasses classes = ascii_deepseek_classes(ascii, load_controls(block));
  DeepSeekCarry in;
  std::uint64_t straddle_bytes = 0;  // of the character crossing the block start
  DeepSeekKind straddle = DeepSeekKind::kUnknown;
  if (offset > 0) {
    const std::uint8_t* const ds_table = ds_class_table();
    const DeepSeekChar before = deepseek_char_before(bytes, text.size(), offset, ds_table);
    bool punct_starts = true;
    if (before.kind == DeepSeekKind::kAsciiPunct && before.lead > 0) {
      const DeepSeekKind k = deepseek_char_before(bytes, text.size(), before.lead, ds_table).kind;
      punct_starts = k != DeepSeekKind::kAsciiPunct && k != DeepSeekKind::kPunct &&
                     k != DeepSeekKind::kSpace;
    }
    in = deepseek_carry(before, punct_starts);
    if (before.end > offset) {
      straddle_bytes = low_bits(before.end - offset);
      straddle = before.kind;
    }
  }
  if (ascii.non_ascii != 0) {
    add_deepseek_non_ascii(classes, block, offset, text.size(), ascii.non_ascii,
                           load_utf8_leads(block), straddle_bytes, straddle);
  }
  // The character at offset 64, when one starts there (else the one crossing the block end,
  // which is no ASCII character: the rules that read offset 64 then find nothing to judge).
  const std::uint8_t next = block[kBlockBytes];
  DeepSeekKind lookahead = DeepSeekKind::kUnknown;
  if (next < 0x80) {
    lookahead = ascii_deepseek_kind(next);
  } else if (next >= 0xC0) {
    lookahead = non_ascii_deepseek_kind(
        ds_class_table(), decode_non_ascii(bytes, text.size(), offset + kBlockBytes).code_point);
  }
  return deepseek_v3_bounds(classes, in, lookahead, BlockText(text, offset));
}

}  // namespace
}  // namespace quorvel
