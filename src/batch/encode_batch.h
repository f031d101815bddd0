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

// Appends chunk `chunk`'s ids and counts to `out`, on worker slot number `lane` where it can.
using EncodeChunkInto = std::function<void(std::size_t chunk, std::size_t lane, ChunkTokens& out)>;

// Runs `encode_into` for every chunk c in [0, count) and returns results that, joined in
// order, are the chunks' in order: one chunk on the calling thread, more on the pool, none
// touches nothing. Every encoder's driver, whatever it encodes a chunk with.
//
// The chunks are cut into one contiguous run per pool thread, a lane; lane k encodes its
// own run first, front to back, and then takes what is left of the others', from their
// back ends. A lane appends the chunks of its own run to one result (its run's first; the
// others of the run stay empty), so joining them costs no copy: the first result becomes
// the start of the assembled ids as it is. (man_ko, 44 documents in 5 chunks, gpt2, 2
// threads: assembling took 0.17-0.3 ms of a 2.1-2.6 ms call when every chunk was copied.)
// `encode_into` takes worker slot number `lane` where it can, so a call over the same
// documents again gives each worker much the chunks it had before, whose pretokens its
// cache holds. (Taking any free slot, encode_batch on man_zh, whose long pretokens rarely
// repeat, ran at 49, 196, 220, 243 MB/s over its first four calls on 2 threads: each worker
// met chunks new to it for several calls.)
std::vector<ChunkTokens> encode_each_chunk(std::size_t count, const EncodeChunkInto& encode_into);

// Encodes one chunk on `fork` and appends it to `out`: one count per document; a piece
// that continues a document adds to the row of the piece before it when `out` holds it,
// else it marks `out` as continuing. `docs` are the batch that DocsChunk indices refer to.
void encode_chunk(Tokenizer& fork, const EncodeChunk& chunk,
                  std::span<const std::string_view> docs, ChunkTokens& out);

// Encodes every chunk through the pool's slots (results as encode_each_chunk's). One chunk runs on
// the calling thread; zero chunks touch nothing.
std::vector<ChunkTokens> encode_chunks_pooled(std::span<const EncodeChunk> chunks,
                                              std::span<const std::string_view> docs,
                                              const Tokenizer& main, WorkerPool& workers);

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
