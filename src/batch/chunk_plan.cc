/*
 * Plans a batch in one pass: documents gather in an open group, which closes on reaching the
 * target, before an oversized document, or at the end.
 */
#include "batch/chunk_plan.h"

#include <algorithm>

#include "batch/safe_split.h"

namespace quorvel {

std::size_t chunk_target(std::size_t total_bytes, int threads) {
  // Taking at least one thread keeps the divisor above zero.
  const std::size_t per_chunk = total_bytes / (16 * static_cast<std::size_t>(std::max(threads, 1)));
  return std::max(per_chunk, MIN_CHUNK_BYTES);
}

std::vector<EncodeChunk> plan_chunks(std::span<const std::string_view> docs, std::size_t target,
                                     const std::vector<std::string_view>& guard_tokens) {
  std::vector<EncodeChunk> plan;
  std::size_t group_start = 0;
  std::size_t group_bytes = 0;
  auto close_group = [&](std::size_t end) {
    // An empty group adds no chunk, as between two huge documents in a row.
    if (end > group_start) plan.push_back(DocsChunk{group_start, end});
    group_start = end;
    group_bytes = 0;
  };
  for (std::size_t i = 0; i < docs.size(); ++i) {
    const std::string_view doc = docs[i];
    if (doc.size() > 2 * target) {
      // Closing first keeps the chunks in document order.
      close_group(i);
      bool first = true;
      for (auto [begin, end] : safe_split_ranges(doc, target, guard_tokens)) {
        plan.push_back(PieceChunk{doc.substr(begin, end - begin), first});
        first = false;
      }
      group_start = i + 1;
      continue;
    }
    group_bytes += doc.size();
    if (group_bytes >= target) close_group(i + 1);
  }
  close_group(docs.size());
  return plan;
}

}  // namespace quorvel
