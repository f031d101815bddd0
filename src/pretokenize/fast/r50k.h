// The r50k (GPT-2) splitting scheme without a regular-expression engine.
//
// Reproduces, under leftmost-first alternation,
//   '(?:[sdmt]|ll|ve|re)| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+
// with \p{L}, \p{N} and \s read from CLASS_TABLE (pretokenize/unicode.h).
// Iterator contract (shared by every pretokenizer): over one valid UTF-8 text, `next`
// yields consecutive non-empty slices that cover the text and never split a character.
// Nothing is copied or allocated. Valid UTF-8 is a precondition: callers validate.
//
//   FastR50kPretokenizer it(text);
//   std::string_view piece;
//   while (it.next(piece)) use(piece);
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

#include "pretokenize/unicode.h"

namespace quorvel {

// Byte offset where the r50k pretoken starting at `pos` ends. Requires pos < text.size()
// and `pos` at a character start of valid UTF-8. This is the reference scanner.
// On invalid UTF-8 the pieces are unspecified, but the scanner still reads only inside
// `text` and the table and returns an end in (pos, text.size()].
std::size_t r50k_scalar_end(std::string_view text, std::size_t pos);

// The same with CLASS_TABLE passed in (`class_table()`), for loops that would otherwise
// pay the table's first-use check on every pretoken.
std::size_t r50k_scalar_end(const std::uint8_t* class_table, std::string_view text,
                            std::size_t pos);

class FastR50kPretokenizer {
 public:
  explicit FastR50kPretokenizer(std::string_view text)
      : text_(text), class_table_(class_table()) {}

  // Stores the next pretoken in `out` and returns true, or returns false at the end
  // (and keeps returning false).
  bool next(std::string_view& out) {
    if (pos_ >= text_.size()) return false;
    if (pos_ < scalar_until_) {
      const std::size_t end = r50k_scalar_end(class_table_, text_, pos_);
      out = std::string_view(text_.data() + pos_, end - pos_);
      pos_ = end;
      return true;
    }
    return false;
  }

 private:
  std::string_view text_;
  const std::uint8_t* class_table_;
  std::size_t pos_ = 0;
  // Positions below this bound go to the scalar scanner. A block scanner takes the
  // positions above it where the processor allows; without one the whole text is scalar.
  std::size_t scalar_until_ = std::numeric_limits<std::size_t>::max();
};

}  // namespace quorvel
