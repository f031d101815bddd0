// The r50k (GPT-2) splitting scheme without a regular-expression engine.
//
// Reproduces, under leftmost-first alternation,
//   '(?:[sdmt]|ll|ve|re)| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+
// Iterator contract (shared by every pretokenizer): over one valid UTF-8 text, `next`
// yields consecutive non-empty slices that cover the text and never split a character.
// Nothing is copied or allocated. Valid UTF-8 is a precondition: callers validate.
//
//   FastR50kPretokenizer it(text);
//   std::string_view piece;
//   while (it.next(piece)) use(piece);
#pragma once

#include <cstddef>
#include <limits>
#include <string_view>

namespace quorvel {

// Byte offset where the r50k pretoken starting at `pos` ends. Requires pos < text.size()
// and `pos` at a character start of valid UTF-8. This is the reference scanner.
std::size_t r50k_scalar_end(std::string_view text, std::size_t pos);

class FastR50kPretokenizer {
 public:
  explicit FastR50kPretokenizer(std::string_view text) : text_(text) {}

  // Stores the next pretoken in `out` and returns true, or returns false at the end
  // (and keeps returning false).
  bool next(std::string_view& out) {
    if (pos_ >= text_.size()) return false;
    const std::size_t end = r50k_scalar_end(text_, pos_);
    out = text_.substr(pos_, end - pos_);
    pos_ = end;
    return true;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace quorvel
