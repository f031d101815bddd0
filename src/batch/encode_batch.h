// Encoding a batch of documents on all cores with a byte-level Tokenizer.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "batch/chunk_plan.h"
#include "batch/ragged.h"
#include "batch/worker_pool.h"
#include "bpe/tokenizer.h"

namespace quorvel {

// Encodes one chunk on `fork`: one count per document (or one for a piece).
ChunkTokens encode_chunk(Tokenizer& fork, const EncodeChunk& chunk,
                         std::span<const std::string_view> docs);

// Encodes every chunk through the pool's slots, results in chunk order. One chunk runs on
// the calling thread; zero chunks touch nothing.
std::vector<ChunkTokens> encode_chunks_pooled(std::span<const EncodeChunk> chunks,
                                              std::span<const std::string_view> docs,
                                              const Tokenizer& main, WorkerPool& workers);

// Plans, encodes and assembles `docs` (any bytes): one row per document, ids identical to
// encoding each document alone. Meant to run without the interpreter lock.
Result<RaggedTokens> encode_slices_ragged(const Tokenizer& main, WorkerPool& workers,
                                          std::span<const std::string_view> docs);

}  // namespace quorvel
