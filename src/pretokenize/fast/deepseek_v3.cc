#include "pretokenize/fast/deepseek_v3.h"

#include <array>

#include "pretokenize/fast/char_scan.h"

namespace quorvel {
namespace {

// What the third expression sees of a character. Numbers and the CJK ranges never share
// a segment with anything else, so inside a segment every character outside it reads as
// kEnd, exactly like the end of the text.
enum class Kind : std::uint8_t {
  kLetterMark,   // [\p{L}\p{M}]
  kPunctSymbol,  // [\p{P}\p{S}]
  kWhitespace,   // \s
  kOther,        // none of these: controls, format characters, unassigned code points
  kEnd,
};

constexpr Kind kind_of(DsClass c) {
  switch (c) {
    case DsClass::kLetter:
    case DsClass::kMark:
      return Kind::kLetterMark;
    case DsClass::kPunctSymbol:
      return Kind::kPunctSymbol;
    case DsClass::kWhitespace:
      return Kind::kWhitespace;
    case DsClass::kNumber:  // a segment of its own
      return Kind::kEnd;
    case DsClass::kOther:
      break;
  }
  return Kind::kOther;
}

// ASCII has all its punctuation and symbols (the bracketed set of the third expression's
// first alternative) in class PunctSymbol, and its digits end every other segment.
constexpr std::array<Kind, 0x80> kAsciiKind = [] {
  std::array<Kind, 0x80> kinds{};
  for (int b = 0; b < 0x80; ++b) {
    Kind k = Kind::kOther;
    if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z')) k = Kind::kLetterMark;
    if (b >= '0' && b <= '9') k = Kind::kEnd;
    if ((b >= 0x09 && b <= 0x0D) || b == ' ') k = Kind::kWhitespace;
    if ((b >= 0x21 && b <= 0x2F) || (b >= 0x3A && b <= 0x40) || (b >= 0x5B && b <= 0x60) ||
        (b >= 0x7B && b <= 0x7E)) {
      k = Kind::kPunctSymbol;
    }
    kinds[b] = k;
  }
  return kinds;
}();

constexpr std::size_t kDigitsPerGroup = 3;

// DS_CLASS_TABLE holds the same \p{N} as CLASS_TABLE; reading numbers from it too keeps
// every lookup of this scheme in one table.
bool is_number(const std::uint8_t* ds_table, char32_t c) {
  return ds_class_of(ds_table, c) == DsClass::kNumber;
}

// \p{N}{1,3} from `i`, whose character is a number.
std::size_t number_group_end(const std::uint8_t* ds_table, const std::uint8_t* bytes,
                             std::size_t size, std::size_t i) {
  for (std::size_t taken = 0; taken < kDigitsPerGroup && i < size; ++taken) {
    const std::uint8_t b = bytes[i];
    if (b >= '0' && b <= '9') {
      ++i;
    } else if (b < 0x80) {
      break;
    } else {
      const DecodedChar c = decode_non_ascii(bytes, size, i);
      if (!is_number(ds_table, c.code_point)) break;
      i += c.len;
    }
  }
  return i;
}

// The third expression over one segment: a run of the CJK ranges, or a run of everything
// else that is not a number.
class SegmentScanner {
 public:
  SegmentScanner(const std::uint8_t* ds_table, const std::uint8_t* bytes, std::size_t size,
                 bool cjk_segment)
      : bytes_(bytes), size_(size), ds_table_(ds_table), cjk_segment_(cjk_segment) {}

  // The third expression's alternatives in order, the segment's end standing for the end
  // of the text.
  std::size_t end(std::size_t pos) const {
    const std::uint8_t b = bytes_[pos];
    const Classified c = at(pos);
    const std::size_t next = pos + c.len;
    switch (c.kind) {
      case Kind::kLetterMark:
        return letter_mark_run_end(next);
      case Kind::kPunctSymbol:
        // [!"#...~][A-Za-z]+ first: ASCII punctuation takes the ASCII letters after it.
        if (b < 0x80 && next < size_ && is_ascii_letter(bytes_[next])) {
          return skip_ascii_letters(bytes_, size_, next + 1);
        }
        return line_breaks_end(punct_run_end(next));
      case Kind::kWhitespace:
        if (!is_line_break(b)) {
          const Classified n = at(next);
          if (n.kind == Kind::kLetterMark) return letter_mark_run_end(next + n.len);
          if (b == ' ' && n.kind == Kind::kPunctSymbol) {
            return line_breaks_end(punct_run_end(next + n.len));
          }
        }
        return whitespace_end(pos);
      case Kind::kOther: {
        const Classified n = at(next);
        if (n.kind == Kind::kLetterMark) return letter_mark_run_end(next + n.len);
        return leftover_end(next);
      }
      case Kind::kEnd:
        break;
    }
    return next;  // unreachable: the segment holds the character at `pos`
  }

 private:
  struct Classified {
    Kind kind;
    std::size_t len;
  };

  // The character at `i` as this segment sees it.
  Classified at(std::size_t i) const {
    if (i >= size_) return {Kind::kEnd, 0};
    const std::uint8_t b = bytes_[i];
    if (b < 0x80) return {cjk_segment_ ? Kind::kEnd : kAsciiKind[b], 1};
    const DecodedChar c = decode_non_ascii(bytes_, size_, i);
    if (in_cjk_ranges(c.code_point) != cjk_segment_) return {Kind::kEnd, c.len};
    return {kind_of(ds_class_of(ds_table_, c.code_point)), c.len};
  }

  std::size_t letter_mark_run_end(std::size_t i) const {
    for (;;) {
      if (!cjk_segment_) i = skip_ascii_letters(bytes_, size_, i);
      const Classified c = at(i);
      if (c.kind != Kind::kLetterMark) return i;
      i += c.len;
    }
  }

  std::size_t punct_run_end(std::size_t i) const {
    for (;;) {
      const Classified c = at(i);
      if (c.kind != Kind::kPunctSymbol) return i;
      i += c.len;
    }
  }

  std::size_t line_breaks_end(std::size_t i) const {
    if (cjk_segment_) return i;  // line breaks lie outside every CJK segment
    while (i < size_ && is_line_break(bytes_[i])) ++i;
    return i;
  }

  // \s*[\r\n]+ (up to the run's last line break), then \s+(?!\S) (the whole run at the end
  // of the segment, else the run without its last character), then a lone \s.
  std::size_t whitespace_end(std::size_t start) const {
    std::size_t i = start;
    std::size_t last_char = start;
    std::size_t after_line_break = 0;
    Classified c = at(i);
    while (c.kind == Kind::kWhitespace) {
      if (is_line_break(bytes_[i])) after_line_break = i + 1;
      last_char = i;
      i += c.len;
      c = at(i);
    }
    if (after_line_break != 0) return after_line_break;
    if (c.kind == Kind::kEnd) return i;
    return last_char > start ? last_char : i;
  }

  // A gap between matches: it runs on while no alternative matches, that is over other
  // characters that do not lead a letter run.
  std::size_t leftover_end(std::size_t i) const {
    Classified c = at(i);
    while (c.kind == Kind::kOther) {
      const Classified n = at(i + c.len);
      if (n.kind == Kind::kLetterMark) return i;
      i += c.len;
      c = n;
    }
    return i;
  }

  const std::uint8_t* bytes_;
  std::size_t size_;
  const std::uint8_t* ds_table_;
  bool cjk_segment_;
};

}  // namespace

std::size_t deepseek_v3_scalar_end(const std::uint8_t* ds_table, std::string_view text,
                                   std::size_t pos) {
  // The first two splits: the character at `pos` tells which kind of segment it opens.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::uint8_t b = bytes[pos];
  bool cjk_segment = false;
  if (b >= 0x80) {
    const DecodedChar c = decode_non_ascii(bytes, text.size(), pos);
    if (is_number(ds_table, c.code_point)) {
      return number_group_end(ds_table, bytes, text.size(), pos);
    }
    cjk_segment = in_cjk_ranges(c.code_point);
  } else if (b >= '0' && b <= '9') {
    return number_group_end(ds_table, bytes, text.size(), pos);
  }
  return SegmentScanner(ds_table, bytes, text.size(), cjk_segment).end(pos);
}

}  // namespace quorvel
