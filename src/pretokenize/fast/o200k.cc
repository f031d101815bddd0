#include "pretokenize/fast/o200k.h"

#include <array>
#include <bit>
#include <cstring>

#include "pretokenize/fast/char_scan.h"

namespace quorvel {
namespace {

// `CaseClass` of each ASCII byte.
constexpr std::array<CaseClass, 0x80> kAsciiCaseClass = [] {
  std::array<CaseClass, 0x80> classes{};
  for (int b = 0; b < 0x80; ++b) {
    CaseClass c = CaseClass::kOther;
    if (b >= 'A' && b <= 'Z') c = CaseClass::kUpper;
    if (b >= 'a' && b <= 'z') c = CaseClass::kLower;
    if (b >= '0' && b <= '9') c = CaseClass::kNumber;
    if ((b >= 0x09 && b <= 0x0D) || b == ' ') c = CaseClass::kWhitespace;
    classes[b] = c;
  }
  return classes;
}();

constexpr bool is_ascii_lower(std::uint8_t b) { return static_cast<std::uint8_t>(b - 'a') < 26; }
constexpr bool is_ascii_upper(std::uint8_t b) { return static_cast<std::uint8_t>(b - 'A') < 26; }

// First offset at or after `i` that is not a-z (or `size`), eight bytes a step, as
// skip_ascii_letters does for both cases: the small letters of a word are most of the text.
// A carry out of a byte >= 0x80 may corrupt the bytes above it, which the first non-letter
// at or below that byte makes irrelevant.
inline std::size_t skip_ascii_lower(const std::uint8_t* bytes, std::size_t size, std::size_t i) {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHigh = 0x80 * kOnes;
  while (i + 8 <= size) {
    std::uint64_t word;
    std::memcpy(&word, bytes + i, 8);
    const std::uint64_t at_least_a = word + (0x80 - 'a') * kOnes;
    const std::uint64_t above_z = word + (0x80 - 'z' - 1) * kOnes;
    const std::uint64_t non_lower = ~(at_least_a & ~above_z & ~word) & kHigh;
    if (non_lower != 0) return i + std::countr_zero(non_lower) / 8;
    i += 8;
  }
  while (i < size && is_ascii_lower(bytes[i])) ++i;
  return i;
}

class O200kScanner {
 public:
  O200kScanner(const std::uint8_t* table, std::string_view text)
      : bytes_(reinterpret_cast<const std::uint8_t*>(text.data())),
        size_(text.size()),
        table_(table) {}

  // The alternatives in expression order; the first that matches at `pos` is the pretoken.
  std::size_t end(std::size_t pos) const {
    const std::uint8_t b = bytes_[pos];
    if (is_ascii_lower(b)) return contraction_end(lower_run_end(pos + 1));
    const Classified c = classify(pos);
    const std::size_t next = pos + c.len;
    switch (c.cls) {
      case CaseClass::kUpper:
      case CaseClass::kLower:
      case CaseClass::kCaseless:
        return contraction_end(word(pos).end);
      case CaseClass::kNumber:
        return number_group_end(next);
      case CaseClass::kMark:
      case CaseClass::kOther:
        if (const std::size_t end = prefixed_word_end(c.cls, next)) return end;
        return slashes_and_line_breaks_end(other_run_end(next));
      case CaseClass::kWhitespace:
        if (is_line_break(b)) break;
        if (const std::size_t end = prefixed_word_end(c.cls, next)) return end;
        if (b == ' ' && next < size_) {
          const Classified n = classify(next);
          if (n.cls == CaseClass::kOther) {
            return slashes_and_line_breaks_end(other_run_end(next + n.len));
          }
        }
        break;
    }
    return whitespace_end(pos);
  }

 private:
  struct Classified {
    CaseClass cls;
    std::size_t len;
  };

  // Where a word starting at `start` ends (`start` itself when none starts there), and
  // whether only its uppercase alternative matched (the word is uppercase letters alone,
  // with no caseless letter or mark).
  struct Word {
    std::size_t end;
    bool uppercase_only;
  };

  Classified classify(std::size_t i) const {
    const std::uint8_t b = bytes_[i];
    if (b < 0x80) return {kAsciiCaseClass[b], 1};
    const DecodedChar c = decode_non_ascii(bytes_, size_, i);
    return {case_class_of(table_, c.code_point), c.len};
  }

  static constexpr bool in_both(CaseClass c) {
    return c == CaseClass::kCaseless || c == CaseClass::kMark;
  }

  // The two letter alternatives without their prefix, from `start`. The first one,
  // [Lu Lt Lm Lo M]*[Ll Lm Lo M]+, takes the run of the uppercase set and the run of the
  // lowercase set after it; with no lowercase letter after the run it backtracks to the
  // last caseless letter or mark of the run. Failing that (the run holds uppercase letters
  // only), the second, [Lu Lt Lm Lo M]+[Ll Lm Lo M]*, takes the whole run.
  Word word(std::size_t start) const {
    std::size_t i = start;
    std::size_t after_last_both = 0;
    while (i < size_) {
      const std::uint8_t b = bytes_[i];
      if (is_ascii_upper(b)) {
        ++i;
        continue;
      }
      if (b < 0x80) break;
      const Classified c = classify(i);
      if (c.cls != CaseClass::kUpper && !in_both(c.cls)) break;
      i += c.len;
      if (c.cls != CaseClass::kUpper) after_last_both = i;
    }
    if (i < size_) {
      const std::uint8_t b = bytes_[i];
      if (is_ascii_lower(b)) return {lower_run_end(i + 1), false};
      if (b >= 0x80) {
        const Classified c = classify(i);
        if (c.cls == CaseClass::kLower) return {lower_run_end(i + c.len), false};
      }
    }
    if (after_last_both != 0) return {after_last_both, false};
    return {i, true};
  }

  // The run of the lowercase set from `i`.
  std::size_t lower_run_end(std::size_t i) const {
    for (;;) {
      i = skip_ascii_lower(bytes_, size_, i);
      if (i >= size_ || bytes_[i] < 0x80) return i;
      const Classified c = classify(i);
      if (c.cls != CaseClass::kLower && !in_both(c.cls)) return i;
      i += c.len;
    }
  }

  // The letter alternatives at a character of class `cls` (whitespace other than a line
  // break, a mark or another character) that ends at `next`: the character as a prefix of
  // a word after it, else, for a mark, the mark alone as a word (the first alternative
  // without the prefix, which comes before the second alternative with it). 0 for none.
  std::size_t prefixed_word_end(CaseClass cls, std::size_t next) const {
    const Word w = next < size_ ? word(next) : Word{next, true};
    if (w.end > next && !w.uppercase_only) return contraction_end(w.end);
    if (cls == CaseClass::kMark) return contraction_end(next);
    if (w.end > next) return contraction_end(w.end);
    return 0;
  }

  // (?i:'s|'t|'re|'ve|'m|'ll|'d)? after a word that ends at `i`. Case-insensitive
  // matching also lets U+017F (long s) stand for s.
  std::size_t contraction_end(std::size_t i) const {
    if (i + 1 >= size_ || bytes_[i] != '\'') return i;
    const std::uint8_t first = bytes_[i + 1];
    const std::uint8_t lower = first | 0x20;
    if (lower == 's' || lower == 't' || lower == 'm' || lower == 'd') return i + 2;
    if (i + 2 >= size_) return i;
    const std::uint8_t second = bytes_[i + 2];
    if (first == 0xC5 && second == 0xBF) return i + 3;
    const std::uint8_t upper = second & 0xDF;
    if (((lower == 'r' || lower == 'v') && upper == 'E') || (lower == 'l' && upper == 'L')) {
      return i + 3;
    }
    return i;
  }

  // The end of a digit group whose first character ends at `i`: at most three.
  std::size_t number_group_end(std::size_t i) const {
    for (int taken = 1; taken < 3 && i < size_; ++taken) {
      const Classified c = classify(i);
      if (c.cls != CaseClass::kNumber) break;
      i += c.len;
    }
    return i;
  }

  // [^\s\p{L}\p{N}]* from `i`: marks and other characters.
  std::size_t other_run_end(std::size_t i) const {
    while (i < size_) {
      const Classified c = classify(i);
      if (c.cls != CaseClass::kOther && c.cls != CaseClass::kMark) break;
      i += c.len;
    }
    return i;
  }

  std::size_t slashes_and_line_breaks_end(std::size_t i) const {
    while (i < size_ && (is_line_break(bytes_[i]) || bytes_[i] == '/')) ++i;
    return i;
  }

  std::size_t whitespace_end(std::size_t start) const {
    return whitespace_alternatives_end(bytes_, size_, start, false, [this](std::size_t i) {
      const Classified c = classify(i);
      return c.cls == CaseClass::kWhitespace ? c.len : 0;
    });
  }

  const std::uint8_t* bytes_;
  std::size_t size_;
  const std::uint8_t* table_;
};

}  // namespace

std::size_t o200k_scalar_end(const std::uint8_t* table, std::string_view text, std::size_t pos) {
  return O200kScanner(table, text).end(pos);
}

}  // namespace quorvel
