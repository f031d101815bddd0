/*
 * Computes where the pretoken at a given offset ends by testing the alternatives directly on the
 * bytes. `end` settles ASCII letters and contractions first, then branches on the class of the
 * first character and, where that leaves a choice, of the one after it. The run helpers take an
 * offset just past the characters already accepted and return the first offset they do not take.
 * No state survives a call, so a text is walked by passing each returned end as the next `pos`.
 */
#include "pretokenize/fast/cl100k_family.h"

#include "pretokenize/fast/char_scan.h"

namespace quorvel {
namespace {

template <FamilySettings kSettings>
class FamilyScanner {
 public:
  FamilyScanner(const std::uint8_t* table, std::string_view text)
      : bytes_(reinterpret_cast<const std::uint8_t*>(text.data())),
        size_(text.size()),
        table_(table) {}

  // The alternatives in expression order; the first that matches at `pos` is the pretoken.
  std::size_t end(std::size_t pos) const {
    const std::uint8_t b = bytes_[pos];
    if (is_ascii_letter(b)) return letter_run_end(pos + 1);
    if (b == '\'') {
      // A contraction ends at least two bytes on, so 0 is free to mean none. The apostrophe then
      // goes on as an ordinary other character, which lets it lead the letter in "'x".
      if (const std::size_t end = contraction_end(pos)) return end;
    }
    const Classified c = classify(pos);
    const std::size_t next = pos + c.len;
    switch (c.cls) {
      case CharClass::kLetter:
        return letter_run_end(next);
      case CharClass::kNumber:
        return number_group_end(next);
      case CharClass::kOther:
        // [^\r\n\p{L}\p{N}]?+\p{L}++ before ?[^\s\p{L}\p{N}]++[\r\n]*+
        if (next < size_) {
          const Classified n = classify(next);
          // One other character joins the letters, as in "!abc"; in "!!abc" the run "!!" ends
          // first and "abc" is left to the next call.
          if (n.cls == CharClass::kLetter) return letter_run_end(next + n.len);
          if (n.cls == CharClass::kOther) return line_breaks_end(other_run_end(next + n.len));
        }
        return line_breaks_end(next);
      case CharClass::kWhitespace:
        // Any whitespace but a line break may lead a letter run; only the space byte may
        // lead an other run.
        if (!is_line_break(b) && next < size_) {
          const Classified n = classify(next);
          if (n.cls == CharClass::kLetter) return letter_run_end(next + n.len);
          if (b == ' ' && n.cls == CharClass::kOther) {
            return line_breaks_end(other_run_end(next + n.len));
          }
        }
        // Reached by line breaks and by whitespace that can lead nothing: in "  abc" the first
        // space ends alone here, and the second leads "abc" on the next call.
        return whitespace_end(pos);
    }
    return next;
  }

 private:
  struct Classified {
    CharClass cls;
    std::size_t len;
  };

  CharClass class_of_code_point(char32_t c) const {
    if constexpr (kSettings.classes == FamilyClasses::kMarksAreLetters) {
      return class_of_marks_join(table_, c);
    } else {
      return class_of(table_, c);
    }
  }

  Classified classify(std::size_t i) const {
    const std::uint8_t b = bytes_[i];
    if (b < 0x80) return {kAsciiCharClass[b], 1};
    const DecodedChar c = decode_non_ascii(bytes_, size_, i);
    return {class_of_code_point(c.code_point), c.len};
  }

  // '(?i:[sdmt]|ll|ve|re) at the apostrophe `pos`: the contraction's end, or 0 for none.
  // Case-insensitive matching also lets U+017F (long s) stand for s.
  std::size_t contraction_end(std::size_t pos) const {
    if (pos + 1 >= size_) return 0;
    const std::uint8_t first = bytes_[pos + 1];
    const std::uint8_t lower = first | 0x20;
    if (lower == 's' || lower == 't' || lower == 'm' || lower == 'd') return pos + 2;
    if (pos + 2 >= size_) return 0;
    const std::uint8_t second = bytes_[pos + 2];
    // C5 BF encodes U+017F: (0x05 << 6) | 0x3F = 0x17F.
    if (first == 0xC5 && second == 0xBF) return pos + 3;
    const std::uint8_t upper = second & 0xDF;
    if (((lower == 'r' || lower == 'v') && upper == 'E') || (lower == 'l' && upper == 'L')) {
      return pos + 3;
    }
    return 0;
  }

  std::size_t letter_run_end(std::size_t i) const {
    for (;;) {
      i = skip_ascii_letters(bytes_, size_, i);
      // The skip stopped at this byte, so if it is ASCII it is no letter; only a non-ASCII
      // character can continue the run.
      if (i >= size_ || bytes_[i] < 0x80) return i;
      const DecodedChar c = decode_non_ascii(bytes_, size_, i);
      if (class_of_code_point(c.code_point) != CharClass::kLetter) return i;
      i += c.len;
    }
  }

  // The end of a digit group whose first character ends at `i`.
  std::size_t number_group_end(std::size_t i) const {
    // Starts at 1 for the character the caller consumed: a limit of 3 allows two more, and with a
    // limit of 1 the loop body never runs.
    for (std::size_t taken = 1; taken < kSettings.max_digits && i < size_; ++taken) {
      const Classified c = classify(i);
      if (c.cls != CharClass::kNumber) break;
      i += c.len;
    }
    return i;
  }

  std::size_t other_run_end(std::size_t i) const {
    while (i < size_) {
      const Classified c = classify(i);
      if (c.cls != CharClass::kOther) break;
      i += c.len;
    }
    return i;
  }

  std::size_t line_breaks_end(std::size_t i) const {
    while (i < size_ && is_line_break(bytes_[i])) ++i;
    return i;
  }

  // For "\n " at the end of the text the setting decides: either the whole run is one piece, or
  // the piece ends after the "\n" and the space follows as its own.
  std::size_t whitespace_end(std::size_t start) const {
    return whitespace_alternatives_end(
        bytes_, size_, start, kSettings.whole_whitespace_at_end, [this](std::size_t i) {
          const Classified c = classify(i);
          return c.cls == CharClass::kWhitespace ? c.len : 0;
        });
  }

  const std::uint8_t* bytes_;
  std::size_t size_;
  const std::uint8_t* table_;
};

}  // namespace

template <FamilySettings kSettings>
std::size_t cl100k_family_scalar_end(const std::uint8_t* table, std::string_view text,
                                     std::size_t pos) {
  return FamilyScanner<kSettings>(table, text).end(pos);
}

// The template body is visible only in this source file, so each scheme needs an instantiation
// here to match its `extern template` in the header; without it, uses elsewhere fail to link.
template std::size_t cl100k_family_scalar_end<kCl100kSettings>(
    const std::uint8_t*, std::string_view, std::size_t);
template std::size_t cl100k_family_scalar_end<kQwen2Settings>(
    const std::uint8_t*, std::string_view, std::size_t);
template std::size_t cl100k_family_scalar_end<kQwen3_5Settings>(
    const std::uint8_t*, std::string_view, std::size_t);
template std::size_t cl100k_family_scalar_end<kOlmo3Settings>(
    const std::uint8_t*, std::string_view, std::size_t);

}  // namespace quorvel
