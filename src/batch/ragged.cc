#include "batch/ragged.h"

#include <algorithm>

#include "parallel/pool.h"

namespace quorvel {

Status append_ragged(RaggedTokens& out, std::vector<ChunkTokens>&& chunks) {
  std::vector<std::size_t> offsets(chunks.size() + 1, out.tokens.size());
  for (std::size_t c = 0; c < chunks.size(); ++c) {
    const ChunkTokens& chunk = chunks[c];
    auto lens = chunk.doc_lens.begin();
    if (chunk.continues && lens != chunk.doc_lens.end()) {
      if (out.counts.empty()) return Error::internal("continuation fragment before any document");
      out.counts.back() += *lens++;
    }
    out.counts.insert(out.counts.end(), lens, chunk.doc_lens.end());
    offsets[c + 1] = offsets[c] + chunk.tokens.size();
  }

  // Into an empty result the first chunk's ids move as they lie (all of them when there is
  // one chunk, as in a small batch); realloc grows them, in place where it can.
  const std::size_t adopted = out.tokens.empty() && !chunks.empty() ? 1 : 0;
  if (adopted) {
    out.tokens = std::move(chunks[0].tokens);
    out.tokens.reserve(offsets.back());  // exactly: the result keeps what it is given
  }
  out.tokens.resize_for_overwrite(offsets.back());
  auto copy_chunk = [&](std::size_t k) {
    const std::size_t c = adopted + k;
    std::copy(chunks[c].tokens.begin(), chunks[c].tokens.end(), out.tokens.begin() + offsets[c]);
    chunks[c].tokens = TokenBuffer();  // release as we go
  };
  parallel_for(chunks.size() - adopted, copy_chunk);
  // The adopted buffer may keep room its chunk grew into and the ids did not fill (pages
  // never written, mostly): giving it back with realloc made man_en batches on 2 threads
  // a quarter slower (the heap's top trimmed and faulted in again on every call).
  chunks.clear();
  return Ok{};
}

Result<RaggedTokens> assemble_ragged(std::vector<ChunkTokens>&& chunks) {
  RaggedTokens out;
  if (Status appended = append_ragged(out, std::move(chunks)); !appended) {
    return std::move(appended).error();
  }
  return out;
}

ChunkSink append_to(RaggedTokens& rows) {
  return [&rows](std::vector<ChunkTokens>&& chunks) { return append_ragged(rows, std::move(chunks)); };
}

}  // namespace quorvel
