// Encoding the documents of a set of files on all cores with a byte-level Tokenizer.
#pragma once

#include "batch/ragged.h"
#include "batch/worker_pool.h"
#include "bpe/tokenizer.h"
#include "input/file_batches.h"
#include "input/file_source.h"

namespace quorvel {

// How many chunks of work a batch of file input holds per thread: enough that threads
// finishing early find work, few enough that a batch stays a small multiple of the chunk
// size in memory.
//
// Measured with both constants below: encode_files_ragged with gpt2.json on the shared
// corpora's .jsonl files concatenated four times (95 MB, 47.7M ids), 2 threads, warm, best
// of 3 passes in each of 3 rounds that take turns, machine load 5-6 on its 2 cores; the
// peak RSS includes the 191 MB of ids. Chunks per thread (1 MiB chunks): 2: 0.73 s and
// 320 MB, 4: 0.66 s and 341 MB, 8: 0.77 s and 384 MB.
inline constexpr std::size_t kBatchChunksPerThread = 4;

// The chunk size of streamed file input: larger than the smallest batch chunk, since each
// batch of chunks is read, encoded and appended before the next. Measured as above (4
// chunks per thread): 256 KiB 0.73 s and 298 MB, 1 MiB 0.66 s and 341 MB, 4 MiB 0.77 s
// and 461 MB.
inline constexpr std::size_t kFileChunkBytes = 1 << 20;

// The chunk size of streamed file input and the bytes read ahead of the encoders.
std::size_t file_chunk_bytes();
std::size_t file_batch_bytes();

// Encodes every document of the files of `spec` (in file order, then document order), ids
// identical to encoding each document alone, and hands them to `sink` batch by batch. The
// files are read front to back in batches (`for_each_file_batch`), each encoded on the pool
// and handed over before the next is encoded, so memory holds a few batches and whatever
// the sink keeps. JSON Lines and separated text come in chunks of whole documents, one
// task each. A plain-text file without a separator is one document: it is read in pieces,
// handed on in parts cut at pretoken-safe points as they arrive (the first part of a
// batch continuing the previous batch's document) and the parts go through the batch
// planner, so a huge file is held a batch at a time and still spreads over every thread.
// Runs without the interpreter lock; a fork never waits for it, even while a read blocks
// on a pipe.
Status encode_files_into(const Tokenizer& main, WorkerPool& workers, const FileSourceSpec& spec,
                         SourceTally& tally, const ChunkSink& sink);

// encode_files_into, every row kept in memory.
Result<RaggedTokens> encode_files_ragged(const Tokenizer& main, WorkerPool& workers,
                                         const FileSourceSpec& spec, SourceTally& tally);

}  // namespace quorvel
