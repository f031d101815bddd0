// Token ids exported through the Arrow C data interface as one large_list<uint32> column,
// without copying: the ids of all rows back to back and the row offsets into them.
//
// Every exported struct (schema, array with its child, stream) keeps its own share of the
// storage, so a consumer may release them in any order, on any thread, and after the
// exporter's own reference is gone; the last release frees the storage.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "arrow/c_data.h"
#include "core/token_buffer.h"

namespace quorvel::arrow {

// The rows: row i is ids[offsets[i], offsets[i + 1]); offsets has one more entry than rows.
struct LargeListStorage {
  TokenBuffer ids;
  std::vector<std::int64_t> offsets;
};
using SharedLargeList = std::shared_ptr<const LargeListStorage>;

// Storage over `ids` (taken) with rows of `counts[i]` ids each, which must add up to the
// number of ids.
SharedLargeList make_large_list(TokenBuffer&& ids, std::span<const std::int64_t> counts);

// The number of rows.
inline std::int64_t row_count(const LargeListStorage& list) {
  return static_cast<std::int64_t>(list.offsets.size()) - 1;
}

// Fill `out` (whose old contents are ignored) with an exported struct that the consumer
// releases through its `release`. The schema is large_list<item: uint32>; the array has
// no nulls (null counts 0, no validity bitmaps): buffers {null, offsets} with one child
// of buffers {null, ids}; the stream yields that one array and then its end.
void export_large_list_schema(ArrowSchema* out);
void export_large_list_array(const SharedLargeList& list, ArrowArray* out);
void export_large_list_stream(const SharedLargeList& list, ArrowArrayStream* out);

}  // namespace quorvel::arrow
