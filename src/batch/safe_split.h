// Where a huge document may be cut without changing its pretokens.
//
// A cut at p is safe for every splitting scheme when byte p is a space, byte p-1 an ASCII
// letter or digit and byte p+1 an ASCII letter: the pretoken before p ends there in every
// scheme, and a space followed by a letter starts one. The space goes to the next piece.
// Occurrences of added tokens that contain a space ("guard tokens") are never cut.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel {

// Byte ranges [begin, end) that cover `doc` in order. Every range but the last holds at least
// `target` bytes; the scan for each cut starts at `target` bytes into the current range and
// takes the first safe position. A document without a safe position is one range.
std::vector<std::pair<std::size_t, std::size_t>> safe_split_ranges(
    std::string_view doc, std::size_t target, const std::vector<std::string_view>& guard_tokens);

// For `prefix`, the start of a document whose rest is not known yet: the last safe cut of
// safe_split_ranges (cuts at least `target` bytes apart) that stays safe whatever follows
// (no guard token could reach past the prefix's end from it), or 0 when there is none.
std::size_t last_safe_cut(std::string_view prefix, std::size_t target,
                          const std::vector<std::string_view>& guard_tokens);

}  // namespace quorvel
