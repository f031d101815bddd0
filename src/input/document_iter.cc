/*
 * Cuts the range lazily, one forward search per piece, with pos_ marking where the next piece
 * starts.
 */
#include "input/document_iter.h"

#include "input/byte_search.h"

namespace quorvel {

std::optional<std::string_view> DocumentIter::next() {
  while (!finished_ && pos_ < range_.size()) {
    // Searching for an empty separator could match at pos_ without moving it, so it counts as not
    // found.
    const std::size_t found =
        separator_.empty() ? std::string_view::npos : find_bytes(range_, separator_, pos_);
    if (found == std::string_view::npos) {
      finished_ = true;
      return range_.substr(pos_);
    }
    const std::string_view piece = range_.substr(pos_, found - pos_);
    pos_ = found + separator_.size();
    if (!piece.empty()) return piece;
  }
  return std::nullopt;
}

}  // namespace quorvel
