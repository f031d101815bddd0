/*
 * Picks a cutting rule from the document format, then starts each search `target` bytes into the
 * current range. When no further cut is found, the remainder becomes the last range. A cut that
 * ends the input returns early instead, which avoids an empty last range.
 */
#include "input/chunk_ranges.h"

#include <cstring>

#include "input/byte_search.h"

namespace quorvel {
namespace {

std::vector<ByteRange> line_ranges(std::string_view bytes, std::size_t target) {
  std::vector<ByteRange> ranges;
  std::size_t start = 0;
  while (start + target < bytes.size()) {
    const void* found =
        std::memchr(bytes.data() + start + target, '\n', bytes.size() - start - target);
    if (found == nullptr) break;
    // The + 1 keeps the line feed in its range: in "aa\nbbbbbb\ncc\n" with target 4, the feed at 9
    // gives [0, 10).
    const std::size_t end = static_cast<const char*>(found) - bytes.data() + 1;
    ranges.emplace_back(start, end);
    start = end;
    if (start >= bytes.size()) return ranges;
  }
  ranges.emplace_back(start, bytes.size());
  return ranges;
}

std::vector<ByteRange> separated_ranges(std::string_view bytes, std::string_view separator,
                                        std::size_t target) {
  std::vector<ByteRange> ranges;
  std::size_t start = 0;
  // Carried from call to call, so occurrences of a self-overlapping separator are matched in one
  // left-to-right pass.
  std::size_t synced = 0;
  for (;;) {
    const std::size_t from = start + target;
    // The first test keeps the subtraction in the second from wrapping.
    if (from >= bytes.size() || bytes.size() - from < separator.size()) break;
    const std::size_t found = find_separator(bytes, separator, synced, from);
    if (found == std::string_view::npos) break;
    ranges.emplace_back(start, found);
    start = found + separator.size();
    if (start >= bytes.size()) return ranges;
  }
  ranges.emplace_back(start, bytes.size());
  return ranges;
}

}  // namespace

std::vector<ByteRange> chunk_ranges(std::string_view bytes, const DocFormat& format,
                                    std::size_t target) {
  if (std::holds_alternative<JsonlFormat>(format)) return line_ranges(bytes, target);
  const std::optional<std::string>& separator = std::get<TextFormat>(format).separator;
  if (!separator || separator->empty()) return {ByteRange{0, bytes.size()}};
  return separated_ranges(bytes, *separator, target);
}

}  // namespace quorvel
