// Encoding a batch of documents on all cores with a byte-level Tokenizer.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "batch/chunk_plan.h"
#include "batch/ragged.h"
#include "batch/worker_pool.h"
#include "bpe/tokenizer.h"

namespace quorvel {

// Runs `encode_at(c, lane)` for every chunk c in [0, count) and returns the results in
// chunk order: one chunk on the calling thread, more on the pool, none touches nothing.
// Every encoder's driver, whatever it encodes a chunk with.
//
// The chunks are cut into one contiguous run per pool thread, a lane; lane k encodes its
// own run first and then takes what is left of the others', from their back ends.
// `encode_at` takes worker slot number `lane` where it can, so a call over the same
// documents again gives each worker much the chunks it had before, whose pretokens its
// cache holds. (Taking any free slot, encode_batch on man_zh, whose long pretokens rarely
// repeat, ran at 49, 196, 220, 243 MB/s over its first four calls on 2 threads: each worker
// met chunks new to it for several calls.)
std::vector<ChunkTokens> encode_each_chunk(
    std::size_t count,
    const std::function<ChunkTokens(std::size_t chunk, std::size_t lane)>& encode_at);

// Encodes one chunk on `fork`: one count per document (or one for a piece). `docs` are the
// batch that DocsChunk indices refer to.
ChunkTokens encode_chunk(Tokenizer& fork, const EncodeChunk& chunk,
                         std::span<const std::string_view> docs);

// Encodes every chunk through the pool's slots, results in chunk order. One chunk runs on
// the calling thread; zero chunks touch nothing.
std::vector<ChunkTokens> encode_chunks_pooled(std::span<const EncodeChunk> chunks,
                                              std::span<const std::string_view> docs,
                                              const Tokenizer& main, WorkerPool& workers);

// The added tokens of `tokenizer` that contain a space, which a cut at a safe point
// (safe_split.h) must not split.
std::vector<std::string_view> guard_tokens(const Tokenizer& tokenizer);

// Plans and encodes `docs` (any bytes): the chunk results in order, not yet assembled.
std::vector<ChunkTokens> encode_slices(const Tokenizer& main, WorkerPool& workers,
                                       std::span<const std::string_view> docs);

// Encodes one document on `tokenizer`, ids identical to encode_with_added_tokens. A large
// document is encoded in pieces cut at safe points, with an interruption point between
// pieces, so that a long encode on the calling thread can be stopped.
void encode_document(Tokenizer& tokenizer, std::string_view doc, std::vector<TokenId>& out);
void encode_document(Tokenizer& tokenizer, std::string_view doc, TokenBuffer& out);

// Plans, encodes and assembles `docs` (any bytes): one row per document, ids identical to
// encoding each document alone. Meant to run without the interpreter lock.
Result<RaggedTokens> encode_slices_ragged(const Tokenizer& main, WorkerPool& workers,
                                          std::span<const std::string_view> docs);

}  // namespace quorvel
