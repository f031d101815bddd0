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
// Non-ASCII characters are read with their case class (by lookups where the instruction
// set has them): cased letters (Latin with accents, Greek, Cyrillic, ...) and other
// characters follow the same rules, a character's continuation bytes taking its class.
// Caseless letters (CJK, kana, Hangul: in both case sets) continue either run of a word,
// so a capital after a word's small-letter run starts a word, and a run of capitals and
// caseless letters that no small letter follows is a word up to its last caseless letter
// (the expression backtracks to it), its capitals after that a word of their own. A block
// that holds, or follows, a mark, a non-ASCII digit or space, or a malformed byte is left
// to the scalar scanner whole, and so are a word continuing from a caseless letter before
// the block and a last word with caseless letters that goes on past the block. (Before
// non-ASCII characters were read here, every such block went to the scanner: man_ru was
// scanned at 144 MB/s, now 300; with caseless letters man_zh +27% and man_ko +34% in
// encoding.)
// Where the character before the block may belong to an other run's trailing slashes and
// line breaks or to a contraction, the first offsets of the block are left to it too. A
// whitespace run that goes on past the block follows the cl100k family's rules for it
// (settle_trailing_run: scan man_en and code_python +12-14% over leaving it whole to the
// scanner).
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
  bool caseless;  // a caseless letter: its word's phase is unknown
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
      .caseless = false,
      .other_start = other && !is_ascii_other(second) && second != ' ',
      .uncertain = is_line_break(last) || last == '/' || (other && second == '/') ||
                   last == '\'' || second == '\'' || before[-3] == '\'',
  };
}

// The non-ASCII characters of a block (none in an all-ASCII one): every byte of its cased
// letters and of its uppercase ones, and the first bytes of all its characters by length.
struct O200kWide {
  std::uint64_t letter = 0;
  std::uint64_t upper = 0;
  std::uint64_t caseless = 0;  // letters of neither case (Lm, Lo)
  Utf8Leads leads{};

  // The last bytes of the characters whose first bytes are `first`.
  std::uint64_t last_bytes(std::uint64_t first) const {
    return (first & ~(leads.two | leads.three | leads.four)) | ((first & leads.two) << 1) |
           ((first & leads.three) << 2) | ((first & leads.four) << 3);
  }
};

QUORVEL_KERNEL_INLINE BlockMasks o200k_bounds(const AsciiMasks& a, const CaseMasks& cases,
                                              const O200kWide& wide, const O200kCarry& in,
                                              bool lookahead_whitespace, bool lookahead_letter,
                                              const BlockText& t) {
  const std::uint8_t* block = t.block();
  const std::uint64_t letter = a.letters | wide.letter;
  const std::uint64_t upper = cases.upper | wide.upper;
  const std::uint64_t caseless = wide.caseless;
  const std::uint64_t lower = letter & ~upper & ~caseless;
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

  // Words: a run of capitals and caseless letters, then one of small and caseless letters.
  // A capital after the second run starts a word; a first run that no small letter follows
  // ends after its last caseless letter, and its capitals after that are a word.
  const std::uint64_t small_phase =
      fill_up(lower | (letter & ~upper & std::uint64_t{in.lower}), letter & ~upper);
  const std::uint64_t first_phase = letter & ~small_phase;
  const std::uint64_t before_non_letter =
      (~letter >> 1) | (lookahead_letter ? 0 : bit(63));
  const std::uint64_t first_to_end = fill_down(first_phase & before_non_letter, first_phase);
  const std::uint64_t last_capitals =
      fill_down(upper & first_to_end & before_non_letter, upper & first_to_end);
  const std::uint64_t after_caseless =
      last_capitals & ~(last_capitals << 1) & ((caseless & first_phase) << 1);
  const std::uint64_t prefix_whitespace = whitespace & ~line_break;
  const std::uint64_t letter_starts =
      (letter & ~shift_in(letter, in.letter) &
       ~shift_in(prefix_whitespace, in.whitespace && !in.line_break) &
       ~shift_in(wide.last_bytes(other_starts), in.other_start)) |
      (upper & shift_in(small_phase, in.lower)) | after_caseless;

  const std::uint64_t digit_run_starts = digit & ~shift_in(digit, in.digit);
  const std::uint64_t four = digit & (digit << 1) & (digit << 2) & (digit << 3);
  const std::uint64_t number_starts =
      four == 0 ? digit_run_starts : digit_group_starts(digit_run_starts, four);
  std::uint64_t unresolved = fill_up(digit & in.digit, digit);
  // A word continued from a caseless letter before the block (phase unknown), and a last
  // word with caseless letters that goes on past the block.
  unresolved |= fill_up(letter & std::uint64_t{in.caseless}, letter);
  if (lookahead_letter) {
    const std::uint64_t trailing = fill_down(letter & bit(63), letter);
    if ((trailing & caseless & first_phase) != 0) unresolved |= trailing;
  }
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
  if (lookahead_whitespace)
    settle_trailing_run(t, whitespace, line_break, run_starts, bounds, unresolved);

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

// A character as the o200k block rules read it: ASCII, or a non-ASCII one of a class
// they handle.
struct O200kChar {
  bool usable;  // false: a class (or a malformed byte) the block rules leave to the scanner
  std::uint8_t ascii;  // the byte of an ASCII character, else 0
  CaseClass cls;       // of a non-ASCII character: kUpper, kLower, kCaseless or kOther
  std::size_t lead;
  std::size_t end;
};

// The character that holds byte i - 1 (i > 0).
inline O200kChar o200k_char_before(const BlockText& t, std::size_t i, std::size_t size,
                                   const std::uint8_t* table) {
  const std::size_t lead = lead_of_char_before(t.block() - t.offset(), i);
  const std::uint8_t b = t.byte(lead);
  if (b < 0x80) return {true, b, CaseClass::kOther, lead, lead + 1};
  if (b < 0xC2) return {false, 0, CaseClass::kOther, lead, lead + 1};
  const DecodedChar c = decode_non_ascii(t.block() - t.offset(), size, lead);
  const CaseClass cls = case_class_of(table, c.code_point);
  const bool usable = cls == CaseClass::kUpper || cls == CaseClass::kLower ||
                      cls == CaseClass::kCaseless || cls == CaseClass::kOther;
  return {usable, 0, cls, lead, lead + c.len};
}

// The carry of the characters before a block that are not all ASCII. Sets `usable` false
// where the block rules cannot judge the block.
inline O200kCarry o200k_wide_carry(const BlockText& t, std::size_t size, const std::uint8_t* table,
                                   O200kChar& before, bool& usable) {
  const std::size_t offset = t.offset();
  before = o200k_char_before(t, offset, size, table);
  usable = before.usable && before.lead > 0;
  if (!usable) return {};
  const O200kChar second = o200k_char_before(t, before.lead, size, table);
  usable = second.usable;
  const auto other = [](const O200kChar& c) {
    return c.ascii != 0 ? kAsciiCharClass[c.ascii] == CharClass::kOther : c.cls == CaseClass::kOther;
  };
  const std::uint8_t b = before.ascii;
  const bool before_other = other(before);
  return O200kCarry{
      .letter = b != 0 ? kAsciiCharClass[b] == CharClass::kLetter : !before_other,
      .lower = b != 0 ? (b >= 'a' && b <= 'z') : before.cls == CaseClass::kLower,
      .digit = b != 0 && kAsciiCharClass[b] == CharClass::kNumber,
      .whitespace = b != 0 && kAsciiCharClass[b] == CharClass::kWhitespace,
      .space = b == ' ',
      .line_break = is_line_break(b),
      .other = before_other,
      .caseless = b == 0 && before.cls == CaseClass::kCaseless,
      .other_start = before_other && !other(second) && second.ascii != ' ',
      .uncertain = is_line_break(b) || b == '/' || (before_other && second.ascii == '/') ||
                   t.byte(offset - 1) == '\'' || t.byte(offset - 2) == '\'' ||
                   t.byte(offset - 3) == '\'',
  };
}

struct O200kCaseCodes {
  static const VectorClassBits& vector_bits() { return o200k_case_vector_bits(); }
};

// A block, or the characters around it, not all ASCII.
[[gnu::noinline]] BlockMasks o200k_wide_block_masks(std::string_view text, std::size_t offset,
                                                    const AsciiMasks& ascii) {
  if (offset != 0 && offset < 3) return kUnresolvedBlock;
  const BlockText t(text, offset);
  const std::size_t size = text.size();
  const std::uint8_t* block = t.block();
  const std::uint8_t* table = case_class_table();
  // The block's own characters first: in scripts the rules leave to the scanner (Chinese,
  // Japanese), the first of them usually ends the work.
  O200kWide wide;
  wide.leads = load_utf8_leads(block);
  const std::uint64_t firsts = wide.leads.two | wide.leads.three | wide.leads.four;
  // Contractions are matched ignoring case, and U+017F (long s) folds to s: an apostrophe
  // before a non-ASCII character is left to the scanner.
  if ((firsts & (ascii.apostrophes << 1)) != 0) return kUnresolvedBlock;
  // By lookup where the instruction set has it: two-byte small letters, capitals and other
  // characters (codes Letter, Number and Other; Whitespace: any other class, read one by
  // one) and three-byte characters of all-caseless ranges (CJK ideographs); the rest one
  // by one.
  const LookedUpClasses looked_up = look_up_classes<O200kCaseCodes>(block, wide.leads);
  const std::uint64_t looked_up_two =
      looked_up.resolved & wide.leads.two & ~(looked_up.high & ~looked_up.low);
  std::uint64_t upper_firsts = looked_up_two & looked_up.low & ~looked_up.high;
  std::uint64_t caseless_firsts = looked_up.resolved & wide.leads.three;
  std::uint64_t letter_firsts = (looked_up_two & ~looked_up.high) | caseless_firsts;
  for (std::uint64_t rest = firsts & ~(looked_up_two | caseless_firsts); rest != 0;
       rest &= rest - 1) {
    const int k = std::countr_zero(rest);
    const CaseClass cls =
        case_class_of(table, decode_non_ascii(block - offset, size, offset + k).code_point);
    if (cls == CaseClass::kUpper) {
      upper_firsts |= bit(k);
      letter_firsts |= bit(k);
    } else if (cls == CaseClass::kLower) {
      letter_firsts |= bit(k);
    } else if (cls == CaseClass::kCaseless) {
      caseless_firsts |= bit(k);
      letter_firsts |= bit(k);
    } else if (cls != CaseClass::kOther) {
      return kUnresolvedBlock;
    }
  }
  wide.letter = wide.leads.bytes_of(letter_firsts);
  wide.upper = wide.leads.bytes_of(upper_firsts);
  wide.caseless = wide.leads.bytes_of(caseless_firsts);

  O200kCarry in{};
  std::uint64_t straddle_bytes = 0;
  if (offset != 0) {
    O200kChar before;
    bool usable;
    in = o200k_wide_carry(t, size, table, before, usable);
    if (!usable) return kUnresolvedBlock;
    if (before.end > offset) {  // a character that crosses into the block: a letter's only
      if (before.ascii != 0 || before.cls == CaseClass::kOther) return kUnresolvedBlock;
      straddle_bytes = low_bits(before.end - offset);
      wide.letter |= straddle_bytes;
      if (before.cls == CaseClass::kUpper) wide.upper |= straddle_bytes;
      if (before.cls == CaseClass::kCaseless) wide.caseless |= straddle_bytes;
    }
  }
  if ((ascii.non_ascii & ~wide.leads.bytes_of(firsts) & ~straddle_bytes) != 0) {
    return kUnresolvedBlock;  // malformed bytes
  }

  // The character at offset 64 matters as whitespace and as a letter (one begun inside the
  // block counts as a letter: it may be one, and a word may go on past it).
  const std::uint8_t next = block[kBlockBytes];
  bool lookahead_whitespace = false;
  bool lookahead_letter = true;
  if (next < 0x80) {
    lookahead_whitespace = kAsciiCharClass[next] == CharClass::kWhitespace;
    lookahead_letter = kAsciiCharClass[next] == CharClass::kLetter;
  } else if (next >= 0xC0) {
    const CaseClass cls = case_class_of(
        table, decode_non_ascii(block - offset, size, offset + kBlockBytes).code_point);
    if (cls == CaseClass::kWhitespace) return kUnresolvedBlock;
    lookahead_letter = cls != CaseClass::kOther && cls != CaseClass::kNumber;
  }
  return o200k_bounds(ascii, load_case_masks(block), wide, in, lookahead_whitespace,
                      lookahead_letter, t);
}

QUORVEL_KERNEL_INLINE BlockMasks o200k_block_masks(std::string_view text, std::size_t offset) {
  if (offset > text.size() || text.size() - offset < kBlockReadBytes) return kUnresolvedBlock;
  const auto* block = reinterpret_cast<const std::uint8_t*>(text.data()) + offset;
  const AsciiMasks ascii = load_ascii_masks(block);
  const bool ascii_before =
      offset == 0 || (offset >= 3 && ((block[-1] | block[-2] | block[-3]) & 0x80) == 0);
  if (ascii.non_ascii != 0 || block[kBlockBytes] >= 0x80 || !ascii_before) {
    return o200k_wide_block_masks(text, offset, ascii);
  }
  const O200kCarry in = offset != 0 ? o200k_carry(block) : O200kCarry{};
  const CharClass lookahead = kAsciiCharClass[block[kBlockBytes]];
  return o200k_bounds(ascii, load_case_masks(block), O200kWide{}, in,
                      lookahead == CharClass::kWhitespace, lookahead == CharClass::kLetter,
                      BlockText(text, offset));
}

}  // namespace
}  // namespace quorvel
