// Joining per-chunk results into one flat id buffer plus one count per document.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "core/error.h"
#include "core/token_buffer.h"
#include "core/token.h"

namespace quorvel {

// The result of encoding one chunk: its ids back to back, the id count of each document or
// piece, and whether the first count continues the previous chunk's last document.
struct ChunkTokens {
  TokenBuffer tokens;  // grown without zero-filling the room reserved per document
  std::vector<std::int64_t> doc_lens;
  bool continues = false;
};

// One row per document: `counts[i]` ids of document i, all ids back to back in `tokens`.
struct RaggedTokens {
  TokenBuffer tokens;
  std::vector<std::int64_t> counts;
};

// Consumes `chunks` (in chunk order) and appends them to `out`: pieces of a cut document
// become one row, and a first chunk that continues a document continues out's last row.
// Into an empty `out` the first chunk's ids move without a copy; the others are copied in
// parallel on the pool, each chunk's released once copied. Fails
// (internal error) only when a chunk claims to continue a document and there is none.
Status append_ragged(RaggedTokens& out, std::vector<ChunkTokens>&& chunks);

// append_ragged to an empty result.
Result<RaggedTokens> assemble_ragged(std::vector<ChunkTokens>&& chunks);

// Where the encoders of a long input hand their results, one batch of chunks at a time, in
// input order: appended to rows in memory (`append_to`), or written to token files as they
// come (batch/write_behind.h). A batch never ends inside a document.
using ChunkSink = std::function<Status(std::vector<ChunkTokens>&&)>;

// A sink that append_ragged's every batch to `rows`.
ChunkSink append_to(RaggedTokens& rows);

}  // namespace quorvel
