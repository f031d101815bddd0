// Cutting a loaded file into ranges of about one chunk each, at document boundaries, so the
// ranges can be encoded in parallel and their documents read in order give the file's.
#pragma once

#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

#include "input/file_source.h"

namespace quorvel {

using ByteRange = std::pair<std::size_t, std::size_t>;  // [begin, end) in the file

// Ranges that cover `bytes` in order, each cut at the first document boundary at least
// `target` bytes after its start:
//   - JSON Lines: just after a line feed, so every line stays whole with its line feed;
//   - text with a separator: at an occurrence, which then belongs to neither range (one
//     that splitting the whole file splits at too, so the documents never depend on the
//     cuts, even for a separator that overlaps itself);
//   - text without a separator, or with an empty one: one range, the whole file.
// An empty file gives the one range (0, 0).
std::vector<ByteRange> chunk_ranges(std::string_view bytes, const DocFormat& format,
                                    std::size_t target);

}  // namespace quorvel
