// The documents of a separated text range: the pieces between separator occurrences.
#pragma once

#include <optional>
#include <string_view>

namespace quorvel {

// Yields the non-empty pieces of `range` between occurrences of `separator`, in order, as
// slices of `range`: the separator belongs to no document, and empty pieces (a separator at
// either end, two in a row) are skipped. With an empty separator the whole range is one
// document unless it is empty.
//
//   DocumentIter docs(text, "<|endoftext|>");
//   while (std::optional<std::string_view> doc = docs.next()) use(*doc);
class DocumentIter {
 public:
  DocumentIter(std::string_view range, std::string_view separator)
      : range_(range), separator_(separator) {}

  // The next document, or nothing once the range is exhausted.
  std::optional<std::string_view> next();

 private:
  std::string_view range_;
  std::string_view separator_;
  std::size_t pos_ = 0;
  bool finished_ = false;
};

}  // namespace quorvel
