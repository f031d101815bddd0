// Planning a batch or a set of files as chunks of work for the pool.
//
// Small documents are grouped into chunks of at least the chunk target S; a document longer
// than 2 S is cut at pretoken-safe points into pieces, so one huge document still spreads
// over every thread and its pieces' ids join to the ids of the whole. Files come as ranges
// cut at document boundaries as they are read (input/file_batches.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "input/file_range.h"

namespace quorvel {

// The smallest chunk target: below it, per-chunk overhead would dominate. Workers stay
// warm across chunks, so a chunk costs little more than taking a slot, while too few
// chunks leave threads idle at the end of a batch: man_en (6 MB, 637 documents) on 2
// threads made 6 chunks with a 1 MiB floor, and handed out in order the busier thread got
// 6% more than half the bytes (1.89x at best); with this floor (the target is then
// total / 32 = 183 KiB) 29 chunks, 0.5% (1.99x).
inline constexpr std::size_t MIN_CHUNK_BYTES = 128 << 10;

// S = max(total / (16 N), MIN_CHUNK_BYTES): about sixteen chunks per thread on big inputs.
std::size_t chunk_target(std::size_t total_bytes, int threads);

// Whole documents, indices [first, end) of the batch.
struct DocsChunk {
  std::size_t first;
  std::size_t end;
};

// One piece of a cut document; every piece but the first continues the previous row.
struct PieceChunk {
  std::string_view text;
  bool first;
};

// The third kind of chunk, FileRange (input/file_range.h): the documents of one range of a
// file.
using EncodeChunk = std::variant<DocsChunk, FileRange, PieceChunk>;

// The plan for `docs` with chunk target `target`. `guard_tokens` are the added tokens that
// contain a space, which cuts must not split.
std::vector<EncodeChunk> plan_chunks(std::span<const std::string_view> docs, std::size_t target,
                                     const std::vector<std::string_view>& guard_tokens);

}  // namespace quorvel
