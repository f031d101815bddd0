// The classes of every byte of one 64-byte block, the context the block is read in, and the
// mask operations the boundary rules are written with (r50k_bounds.h,
// cl100k_family_bounds.h, o200k_bounds.h). Bit k of every mask stands for the byte at block offset k.
//
// Kernel code: written once, compiled once per instruction set. simd/avx2.cc and
// simd/avx512.cc include it inside their target regions, then define the two primitives
// that differ between them, which the boundary rules use:
//   AsciiMasks load_ascii_masks(const std::uint8_t* block);
//   Utf8Leads load_utf8_leads(const std::uint8_t* block);
//   CaseMasks load_case_masks(const std::uint8_t* block);
//   std::uint64_t load_controls(const std::uint8_t* block);  // 0x00-0x1F and 0x7F
//   template <class ClassOf>
//   LookedUpClasses look_up_classes(const std::uint8_t* block, const Utf8Leads& leads);
// Everything here sits in an unnamed namespace so that each instruction set's copy stays
// its own.
#pragma once

#include "pretokenize/fast/simd/kernel_deps.h"

namespace quorvel {
namespace {

constexpr std::uint64_t kAllBits = ~std::uint64_t{0};

constexpr std::uint64_t bit(std::size_t k) { return std::uint64_t{1} << k; }

// The bits below position n (n <= 64).
constexpr std::uint64_t low_bits(std::size_t n) { return n >= 64 ? kAllBits : bit(n) - 1; }

// X moved up one position with `carry` (0 or 1) entering at position 0: bit k of the
// result says "the byte before offset k has the property", the byte before offset 0 being
// the last byte before the block.
constexpr std::uint64_t shift_in(std::uint64_t x, std::uint64_t carry) { return (x << 1) | carry; }

// X with the neighbours one position below and above each of its bits.
constexpr std::uint64_t widen(std::uint64_t x) { return x | (x << 1) | (x >> 1); }

// The positions of `mask` from a bit of `seed` (a subset of `mask`) up to the end of the
// seed's run in `mask`. One addition carries every seed to the end of its run; where a run
// holds several seeds the carry stops at the higher ones, which `| seed` puts back.
constexpr std::uint64_t fill_up(std::uint64_t seed, std::uint64_t mask) {
  return (mask & ~(mask + seed)) | seed;
}

// The positions of `mask` from which the run of `mask` leads, upward and without a gap, to a
// bit of `seed` (a subset of `mask`). Carries run only upward, so this takes doubling
// shifts instead: after the step of `s`, gaps of up to 2s - 1 positions are bridged.
constexpr std::uint64_t fill_down(std::uint64_t seed, std::uint64_t mask) {
  std::uint64_t x = seed;
  std::uint64_t m = mask;
  for (int s = 1; s < 64; s *= 2) {
    x |= (x >> s) & m;
    m &= m >> s;
  }
  return x;
}

// The class functions a scheme reads non-ASCII characters with (ASCII bytes are classified
// by value, identically under both). Constructing one fetches its table, so blocks that
// need no table never construct one.
struct LetterClasses {
  const std::uint8_t* table = class_table();
  CharClass operator()(char32_t c) const { return class_of(table, c); }
  static const VectorClassBits& vector_bits() { return letter_vector_bits(); }
};

struct MarksJoinClasses {
  const std::uint8_t* table = ds_class_table();
  CharClass operator()(char32_t c) const { return class_of_marks_join(table, c); }
  static const VectorClassBits& vector_bits() { return marks_join_vector_bits(); }
};

// The bytes the o200k rules tell apart beyond AsciiMasks.
struct CaseMasks {
  std::uint64_t upper;    // A-Z
  std::uint64_t slashes;  // 0x2F
};

constexpr int index_of(CharClass cls) { return static_cast<int>(cls); }

// The first bytes of the multi-byte characters of a block, by length, from the lead byte
// alone: 0xC2-0xDF two bytes, 0xE0-0xEF three, 0xF0-0xFF four.
struct Utf8Leads {
  std::uint64_t two;
  std::uint64_t three;
  std::uint64_t four;

  // Every byte (cut at offset 63) of the characters whose first bytes are `first`.
  std::uint64_t bytes_of(std::uint64_t first) const {
    return first | (first << 1) | ((first & (three | four)) << 2) | ((first & four) << 3);
  }

  // The first bytes of the characters that cross the block end.
  std::uint64_t crossing_end() const {
    return (two & bit(63)) | (three & (std::uint64_t{3} << 62)) | (four & (std::uint64_t{7} << 61));
  }
};

// The classes that a block's table lookups (look_up_classes) found: `resolved` holds the
// first bytes of the characters looked up, `low` and `high` the two bits of their CharClass
// at those bytes. Characters left out are decoded and classified one by one.
struct LookedUpClasses {
  std::uint64_t resolved = 0;
  std::uint64_t low = 0;
  std::uint64_t high = 0;
};

struct BlockClasses {
  std::uint64_t of[4];         // by CharClass: every byte of each character of the class
  std::uint64_t continuation;  // every byte of a character but its first
  std::uint64_t space;         // 0x20
  std::uint64_t line_break;    // CR, LF
  std::uint64_t apostrophe;    // 0x27
  std::uint64_t whitespace2;   // first byte of a 2-byte whitespace character
  std::uint64_t whitespace3;   // first byte of a 3-byte whitespace character
  std::uint64_t non_ascii_number;  // every byte of a non-ASCII Number character
  // Bytes the masks cannot judge: 0x80-0xC1 where a character should start, and every byte
  // of a whitespace character that crosses the block start or the block end.
  std::uint64_t undecidable;

  std::uint64_t letter() const { return of[index_of(CharClass::kLetter)]; }
  std::uint64_t number() const { return of[index_of(CharClass::kNumber)]; }
  std::uint64_t whitespace() const { return of[index_of(CharClass::kWhitespace)]; }
  std::uint64_t other() const { return of[index_of(CharClass::kOther)]; }
};

// The classes of an all-ASCII block, straight from its byte masks.
QUORVEL_KERNEL_INLINE BlockClasses ascii_block_classes(const AsciiMasks& a) {
  const std::uint64_t whitespace = a.spaces | a.blanks | a.newlines;
  const std::uint64_t other = ~(a.letters | a.digits | whitespace | a.non_ascii);
  return BlockClasses{
      .of = {a.letters, a.digits, whitespace, other},
      .continuation = 0,
      .space = a.spaces,
      .line_break = a.newlines,
      .apostrophe = a.apostrophes,
      .whitespace2 = 0,
      .whitespace3 = 0,
      .non_ascii_number = 0,
      .undecidable = 0,
  };
}

// Characters around one block: text[offset, offset + kBlockReadBytes) must exist.
class BlockText {
 public:
  BlockText(std::string_view text, std::size_t offset)
      : bytes_(reinterpret_cast<const std::uint8_t*>(text.data())),
        size_(text.size()),
        offset_(offset) {}

  const std::uint8_t* block() const { return bytes_ + offset_; }
  std::size_t offset() const { return offset_; }
  // The bytes that can be read from the block's start.
  std::size_t readable() const { return size_ - offset_; }
  std::uint8_t byte(std::size_t i) const { return bytes_[i]; }

  // The character that holds byte i - 1 (i > 0): found by stepping back over at most three
  // continuation bytes. On invalid text it may end before i - 1; that is harmless.
  struct Char {
    CharClass cls;
    std::size_t lead;
    std::size_t end;
  };
  template <class ClassOf>
  Char char_before(std::size_t i, const ClassOf& class_of) const {
    const std::size_t lead = lead_of_char_before(bytes_, i);
    const std::uint8_t b = bytes_[lead];
    if (b < 0x80) return {kAsciiCharClass[b], lead, lead + 1};
    if (b < 0xC0) return {CharClass::kOther, lead, lead + 1};  // a stray continuation byte
    const DecodedChar c = decode_non_ascii(bytes_, size_, lead);
    return {class_of(c.code_point), lead, lead + c.len};
  }

  // Whether the character that holds byte i is whitespace. For a continuation byte that is
  // the character begun before it: a whitespace run that crosses the block end with a
  // multi-byte character continues past the block just as one whose next character is
  // whitespace.
  template <class ClassOf>
  bool whitespace_at(std::size_t i, const ClassOf& class_of) const {
    const std::uint8_t b = bytes_[i];
    if (b < 0x80) return kAsciiCharClass[b] == CharClass::kWhitespace;
    if (b < 0xC0) return char_before(i + 1, class_of).cls == CharClass::kWhitespace;
    if (b < 0xC2) return false;
    return class_of(decode_non_ascii(bytes_, size_, i).code_point) == CharClass::kWhitespace;
  }

  // Adds the non-ASCII characters of the block to `c`: `straddle` is the character that
  // crosses the block start (its bytes at offsets 0.. carry its class and never start a
  // pretoken), then every character whose first byte is one of `leads`. Characters are
  // classified by table lookups where the instruction set has them, the rest decoded and
  // classified once each; the class is spread over each character's bytes with masks, so
  // the characters do not wait for one another.
  template <class ClassOf>
  void add_non_ascii(BlockClasses& c, const Char& straddle, std::uint64_t non_ascii,
                     const Utf8Leads& leads, const ClassOf& class_of) const {
    std::uint64_t straddle_bytes = 0;
    if (straddle.end > offset_) {
      straddle_bytes = low_bits(straddle.end - offset_);
      c.of[index_of(straddle.cls)] |= straddle_bytes;
      c.continuation |= straddle_bytes;
      if (straddle.cls == CharClass::kNumber) c.non_ascii_number |= straddle_bytes;
      if (straddle.cls == CharClass::kWhitespace) c.undecidable |= straddle_bytes;
    }
    // The two bits of each character's class, at its first byte.
    const std::uint64_t firsts = leads.two | leads.three | leads.four;
    const LookedUpClasses looked_up = look_up_classes<ClassOf>(block(), leads);
    std::uint64_t class_low = looked_up.low;
    std::uint64_t class_high = looked_up.high;
    for (std::uint64_t rest = firsts & ~looked_up.resolved; rest != 0; rest &= rest - 1) {
      const int k = std::countr_zero(rest);
      const auto cls = static_cast<unsigned>(
          class_of(decode_non_ascii(bytes_, size_, offset_ + k).code_point));
      class_low |= std::uint64_t{cls & 1} << k;
      class_high |= std::uint64_t{cls >> 1} << k;
    }
    const std::uint64_t letter = firsts & ~class_high & ~class_low;
    const std::uint64_t number = firsts & ~class_high & class_low;
    const std::uint64_t whitespace = firsts & class_high & ~class_low;
    const std::uint64_t other = firsts & class_high & class_low;
    static_assert(index_of(CharClass::kLetter) == 0 && index_of(CharClass::kNumber) == 1 &&
                  index_of(CharClass::kWhitespace) == 2 && index_of(CharClass::kOther) == 3);
    c.of[index_of(CharClass::kLetter)] |= leads.bytes_of(letter);
    c.of[index_of(CharClass::kNumber)] |= leads.bytes_of(number);
    c.of[index_of(CharClass::kWhitespace)] |= leads.bytes_of(whitespace);
    c.of[index_of(CharClass::kOther)] |= leads.bytes_of(other);
    const std::uint64_t covered = leads.bytes_of(firsts);
    c.continuation |= covered & ~firsts;
    c.non_ascii_number |= leads.bytes_of(number);
    c.whitespace2 |= whitespace & leads.two;
    c.whitespace3 |= whitespace & leads.three;
    c.undecidable |= leads.bytes_of(whitespace & leads.crossing_end());
    // Bytes no character claims: 0x80-0xC1 where a character should start (invalid text).
    const std::uint64_t stray = non_ascii & ~covered & ~straddle_bytes;
    c.of[index_of(CharClass::kOther)] |= stray;
    c.undecidable |= stray;
  }

 private:
  const std::uint8_t* bytes_;
  std::size_t size_;
  std::size_t offset_;
};

// The group starts of digit runs, three digits a group counted from each run start: a
// group start g is followed by one at g + 3 when g .. g + 3 are all digits. `four` marks
// the positions that end four consecutive digits; each step doubles the distance covered.
QUORVEL_KERNEL_INLINE std::uint64_t digit_group_starts(std::uint64_t run_starts,
                                                      std::uint64_t four) {
  std::uint64_t groups = run_starts;
  std::uint64_t reach = four;
  for (int shift = 3; shift < 64; shift *= 2) {
    groups |= (groups << shift) & reach;
    reach &= reach << shift;
  }
  return groups;
}

// The whitespace run that ends at offset 63 (all of it when the block is whitespace only).
QUORVEL_KERNEL_INLINE std::uint64_t trailing_run(std::uint64_t whitespace) {
  const std::uint64_t non_whitespace = ~whitespace;
  if (non_whitespace == 0) return kAllBits;
  return (kAllBits << 1) << (63 - std::countl_zero(non_whitespace));
}

// The character before the block as the rules see it, shifted in at position 0. Nothing
// at the start of the text.
struct CarryIn {
  bool exists;
  CharClass cls;
  bool space;       // it is the space byte
  bool line_break;  // it is CR or LF
  // It is an Other character that starts a pretoken: the character before it is neither
  // Other nor the space byte (the cl100k family's letter-prefix rule).
  bool other_start;

  // 1 when the character has class `c`, else 0: the bit to shift in.
  std::uint64_t is(CharClass c) const { return exists && cls == c; }
};

// Everything a block's boundary rules read besides its own bytes.
struct BlockContext {
  CarryIn in;
  // Where the character holding the byte before the block ends: past the block start when
  // it crosses into the block.
  std::size_t before_end;
  bool lookahead_whitespace;  // the character that holds offset 64 is whitespace
};

// The context of any block: characters before the block and at offset 64 are decoded and
// classified as needed.
template <class ClassOf>
[[gnu::noinline]] BlockContext block_context_decoding(const BlockText& t) {
  const ClassOf class_of;
  BlockContext context{};
  const std::size_t offset = t.offset();
  context.lookahead_whitespace = t.whitespace_at(offset + kBlockBytes, class_of);
  context.before_end = offset;
  if (offset == 0) return context;
  const BlockText::Char before = t.char_before(offset, class_of);
  const std::uint8_t last = t.byte(offset - 1);
  context.before_end = before.end;
  context.in = CarryIn{
      .exists = true,
      .cls = before.cls,
      .space = last == ' ',
      .line_break = is_line_break(last),
      .other_start = before.cls == CharClass::kOther &&
                     (before.lead == 0 || (t.char_before(before.lead, class_of).cls !=
                                               CharClass::kOther &&
                                           t.byte(before.lead - 1) != ' ')),
  };
  return context;
}

// The context of a block, read straight from the bytes when the two before the block and
// the one after it are ASCII (the common case), else decoded.
template <class ClassOf>
QUORVEL_KERNEL_INLINE BlockContext block_context(const BlockText& t) {
  const std::size_t offset = t.offset();
  if (offset < 2) return block_context_decoding<ClassOf>(t);
  const std::uint8_t before_last = t.byte(offset - 2);
  const std::uint8_t last = t.byte(offset - 1);
  const std::uint8_t lookahead = t.byte(offset + kBlockBytes);
  if (((before_last | last | lookahead) & 0x80) != 0) return block_context_decoding<ClassOf>(t);
  const CharClass cls = kAsciiCharClass[last];
  return BlockContext{
      .in =
          CarryIn{
              .exists = true,
              .cls = cls,
              .space = last == ' ',
              .line_break = is_line_break(last),
              .other_start = cls == CharClass::kOther &&
                             kAsciiCharClass[before_last] != CharClass::kOther &&
                             before_last != ' ',
          },
      .before_end = offset,
      .lookahead_whitespace = kAsciiCharClass[lookahead] == CharClass::kWhitespace,
  };
}

// The classes of a block with non-ASCII bytes: every non-ASCII character decoded and
// classified once.
template <class ClassOf>
BlockClasses non_ascii_block_classes(const BlockText& t, const BlockContext& context,
                                     const AsciiMasks& a, const Utf8Leads& leads) {
  BlockClasses c = ascii_block_classes(a);
  const BlockText::Char straddle{context.in.cls, 0, context.before_end};
  t.add_non_ascii(c, straddle, a.non_ascii, leads, ClassOf{});
  return c;
}

// The whitespace characters of the block that are followed by a non-whitespace character:
// their first bytes. The character after one that starts at k begins at k + its length; the
// one after a character that ends at offset 63 is the look-ahead character.
QUORVEL_KERNEL_INLINE std::uint64_t whitespace_before_non_whitespace(const BlockClasses& c,
                                                                    bool lookahead_whitespace) {
  const std::uint64_t non_whitespace = ~c.whitespace();
  const std::uint64_t lookahead = lookahead_whitespace ? 0 : 1;
  const std::uint64_t first_bytes = c.whitespace() & ~c.continuation;
  const std::uint64_t one_byte = first_bytes & ~(c.whitespace2 | c.whitespace3);
  return (one_byte & ((non_whitespace >> 1) | (lookahead << 63))) |
         (c.whitespace2 & ((non_whitespace >> 2) | (lookahead << 62))) |
         (c.whitespace3 & ((non_whitespace >> 3) | (lookahead << 61)));
}

}  // namespace
}  // namespace quorvel
