// Finding one byte string inside another.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

namespace quorvel {

// The position of the first occurrence of `needle` (not empty) in `haystack` at or after
// `from`, or npos. glibc's memmem, which skips ahead by the needle's rarest-looking bytes.
inline std::size_t find_bytes(std::string_view haystack, std::string_view needle,
                              std::size_t from = 0) {
  if (from > haystack.size()) return std::string_view::npos;
  const void* found = ::memmem(haystack.data() + from, haystack.size() - from, needle.data(),
                               needle.size());
  return found == nullptr ? std::string_view::npos
                          : static_cast<std::size_t>(static_cast<const char*>(found) -
                                                     haystack.data());
}

}  // namespace quorvel
