#include "pretokenize/fast/r50k.h"

#include <bit>
#include <cstring>

#include "pretokenize/fast/char_scan.h"

namespace quorvel {
namespace {

struct Text {
  const std::uint8_t* bytes;
  std::size_t size;
  const std::uint8_t* class_table;
};

struct ClassifiedChar {
  CharClass cls;
  std::size_t len;
};

inline ClassifiedChar classify(const Text& t, std::size_t i) {
  const std::uint8_t b = t.bytes[i];
  if (b < 0x80) return {kAsciiCharClass[b], 1};
  const DecodedChar c = decode_non_ascii(t.bytes, t.size, i);
  return {class_of(t.class_table, c.code_point), c.len};
}

constexpr std::uint64_t kOnes = 0x0101010101010101;
constexpr std::uint64_t kHigh = 0x80 * kOnes;

inline std::uint64_t load_word(const std::uint8_t* p) {
  std::uint64_t word;
  std::memcpy(&word, p, 8);
  return word;
}

// High bit of each byte of `x` (bytes below 0x80) that lies in [lo, hi]. No byte carries
// into the next because every sum stays below 0x100.
inline std::uint64_t bytes_in_range(std::uint64_t x, std::uint8_t lo, std::uint8_t hi) {
  return (x + (0x80 - lo) * kOnes) & ~(x + (0x7F - hi) * kOnes) & kHigh;
}

// Per-class byte masks of eight text bytes (high bit of byte k = byte k is in the class),
// indexed by `CharClass`. Bytes 0x80-0xFF are in none of them.
struct WordClasses {
  std::uint64_t of[4];
};

inline WordClasses classify_word(std::uint64_t word) {
  const std::uint64_t ascii = ~word & kHigh;
  const std::uint64_t x = word & ~kHigh;
  const std::uint64_t letter = bytes_in_range(x | (0x20 * kOnes), 'a', 'z') & ascii;
  const std::uint64_t number = bytes_in_range(x, '0', '9') & ascii;
  const std::uint64_t whitespace =
      (bytes_in_range(x, 0x09, 0x0D) | bytes_in_range(x, ' ', ' ')) & ascii;
  const std::uint64_t other = ascii & ~(letter | number | whitespace);
  return {{letter, number, whitespace, other}};
}

std::size_t letter_run_end(const Text& t, std::size_t i) {
  for (;;) {
    i = skip_ascii_letters(t.bytes, t.size, i);
    if (i >= t.size || t.bytes[i] < 0x80) return i;
    const DecodedChar c = decode_non_ascii(t.bytes, t.size, i);
    if (class_of(t.class_table, c.code_point) != CharClass::kLetter) return i;
    i += c.len;
  }
}

// End of the run of characters of class `cls` (Number or Other) from `i`.
std::size_t class_run_end(const Text& t, CharClass cls, std::size_t i) {
  while (i < t.size) {
    const ClassifiedChar c = classify(t, i);
    if (c.cls != cls) return i;
    i += c.len;
  }
  return i;
}

// The two whitespace alternatives from `start`: \s+(?!\S) takes the whole run at the end
// of the text and otherwise leaves the run's last character to the next pretoken; a lone
// whitespace character before non-whitespace falls through to \s+.
std::size_t whitespace_end(const Text& t, std::size_t start) {
  std::size_t i = start;
  std::size_t last_char = start;
  while (i < t.size) {
    const ClassifiedChar c = classify(t, i);
    if (c.cls != CharClass::kWhitespace) break;
    last_char = i;
    i += c.len;
  }
  if (i == t.size) return i;
  return last_char > start ? last_char : i;
}

// The pretoken from `start` whose first run character has class `cls` and ends at `next`.
inline std::size_t run_end(const Text& t, CharClass cls, std::size_t start, std::size_t next) {
  switch (cls) {
    case CharClass::kLetter: return letter_run_end(t, next);
    case CharClass::kNumber: return class_run_end(t, CharClass::kNumber, next);
    case CharClass::kOther: return class_run_end(t, CharClass::kOther, next);
    case CharClass::kWhitespace: break;
  }
  return whitespace_end(t, start);
}

// '(?:[sdmt]|ll|ve|re), lowercase only; otherwise the apostrophe opens an other run.
std::size_t apostrophe_end(const Text& t, std::size_t pos) {
  if (pos + 1 < t.size) {
    const std::uint8_t a = t.bytes[pos + 1];
    if (a == 's' || a == 'd' || a == 'm' || a == 't') return pos + 2;
    if (pos + 2 < t.size) {
      const std::uint8_t b = t.bytes[pos + 2];
      if ((a == 'l' && b == 'l') || (a == 'v' && b == 'e') || (a == 'r' && b == 'e')) {
        return pos + 3;
      }
    }
  }
  return class_run_end(t, CharClass::kOther, pos + 1);
}

}  // namespace

std::size_t r50k_scalar_end(const std::uint8_t* class_table, std::string_view text,
                            std::size_t pos) {
  const Text t{reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), class_table};
  const std::uint8_t b = t.bytes[pos];
  if (b == '\'') return apostrophe_end(t, pos);

  // Most pretokens are an optional space and a short ASCII run: decide those from the eight
  // bytes at `pos` with one mask of the run's class instead of a branch per byte.
  // Performance note: each pretoken starts where the previous one ended, so this path is
  // bound by the latency of its loads and masks. A branch-free class selection (no table
  // load) and a 16-byte window were both tried and measured no faster on English text.
  if (pos + 8 <= t.size) {
    // The class of the run: that of the byte after a space (which joins it), else of `b`.
    // A space before whitespace is itself the start of a whitespace run, and both count.
    const std::uint8_t run_byte = t.bytes[pos + (b == ' ')];
    if (run_byte < 0x80) {
      const CharClass cls = kAsciiCharClass[run_byte];
      const std::uint64_t in_run =
          classify_word(load_word(t.bytes + pos)).of[static_cast<int>(cls)] | 0x80;
      const std::uint64_t breaks = ~in_run & kHigh;
      const std::size_t end = pos + (breaks == 0 ? 8 : std::countr_zero(breaks) / 8);
      if (end == pos + 8 || t.bytes[end] >= 0x80) {
        return run_end(t, cls, pos, end);
      }
      if (cls != CharClass::kWhitespace) return end;
      // An ASCII whitespace run before ASCII non-whitespace: two or more bytes leave the
      // last one to the next pretoken, a single byte stands alone.
      return end - pos >= 2 ? end - 1 : end;
    }
  }

  if (b == ' ') {
    // An optional leading space joins a letter, number or other run after it.
    if (pos + 1 == t.size) return t.size;
    const ClassifiedChar c = classify(t, pos + 1);
    return run_end(t, c.cls, pos, pos + 1 + c.len);
  }
  const ClassifiedChar c = classify(t, pos);
  return run_end(t, c.cls, pos, pos + c.len);
}

std::size_t r50k_scalar_end(std::string_view text, std::size_t pos) {
  return r50k_scalar_end(class_table(), text, pos);
}

// No r50k rule looks back past the start of the pretoken it forms, so the first pretoken of
// the rest of the text is the pretoken at `pos`; its blocks start at `pos`.
std::size_t r50k_pretoken_end(std::string_view text, std::size_t pos) {
  FastR50kPretokenizer rest(text.substr(pos));
  std::string_view piece;
  rest.next(piece);
  return pos + piece.size();
}

}  // namespace quorvel
