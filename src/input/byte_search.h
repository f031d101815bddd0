// Finding one byte string inside another, and counting a byte.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>  // SSE2 is part of the x86-64 baseline
#endif

#include <algorithm>
#include <cstddef>
#include <cstdint>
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

// The number of bytes of `text` equal to `byte`. Sixteen bytes at a time where SSE2 is there
// (every x86-64): per lane, a byte counter for up to 255 blocks, then summed. (std::count
// compiled to 1.8 GB/s, this to 11 GB/s; counting the lines of each chunk of a JSON Lines
// file runs on the one thread that reads it.)
inline std::size_t count_byte(std::string_view text, char byte) {
  const char* p = text.data();
  const std::size_t n = text.size();
  std::size_t count = 0;
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i wanted = _mm_set1_epi8(byte);
  while (n - i >= 16) {
    const std::size_t blocks = std::min<std::size_t>((n - i) / 16, 255);
    __m128i counters = _mm_setzero_si128();
    for (std::size_t b = 0; b < blocks; ++b, i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      counters = _mm_sub_epi8(counters, _mm_cmpeq_epi8(v, wanted));  // a match is -1
    }
    const __m128i sums = _mm_sad_epu8(counters, _mm_setzero_si128());
    count += static_cast<std::size_t>(_mm_cvtsi128_si64(sums)) +
             static_cast<std::size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
  }
#endif
  for (; i < n; ++i) count += p[i] == byte;
  return count;
}

// Whether a proper prefix of `separator` is also its suffix ("\n\n", "abab"): then two
// occurrences can overlap, and which of them splits a text depends on where the search
// started.
inline bool overlaps_itself(std::string_view separator) {
  for (std::size_t k = 1; k < separator.size(); ++k) {
    if (separator.substr(0, k) == separator.substr(separator.size() - k)) return true;
  }
  return false;
}

// The first occurrence of `separator` (not empty) starting at or after `from` among those
// one left-to-right pass over `text` matches, each search going on after the previous
// occurrence, or npos. `synced` is a position that pass stops at (0, or just after an
// occurrence it matched); the call moves it past the occurrences it passes over, and, when
// none is found, to where a search over a longer `text` may go on. So cutting a text at the
// occurrences found here gives the documents of splitting the whole text, wherever the
// searches start.
inline std::size_t find_separator(std::string_view text, std::string_view separator,
                                  std::size_t& synced, std::size_t from) {
  const bool overlapping = overlaps_itself(separator);
  for (;;) {
    // Occurrences of a separator that cannot overlap itself never conflict: any is matched.
    const std::size_t found =
        find_bytes(text, separator, overlapping ? synced : std::max(synced, from));
    if (found == std::string_view::npos) {
      if (text.size() >= separator.size()) {
        synced = std::max(synced, text.size() - separator.size() + 1);
      }
      return found;
    }
    synced = found + separator.size();
    if (found >= from) return found;
  }
}

}  // namespace quorvel
