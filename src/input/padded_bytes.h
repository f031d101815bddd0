// A byte range that may be read a little past its end.
//
// The JSON reader reads a little beyond the text it parses. A view says how many
// bytes after it are still readable memory (their values do not matter), so a line can be
// parsed in place when enough of the file follows it, and is copied only near the end.
#pragma once

#include <cstddef>
#include <string_view>

namespace quorvel {

// How far the JSON reader may read past the text it parses.
inline constexpr std::size_t kJsonLookahead = 64;

struct PaddedBytes {
  std::string_view bytes;
  std::size_t padding = 0;  // readable bytes after bytes.end()

  // The bytes [begin, end) of this view, with everything after `end` counted as padding.
  PaddedBytes sub(std::size_t begin, std::size_t end) const {
    return {bytes.substr(begin, end - begin), bytes.size() - end + padding};
  }
};

}  // namespace quorvel
