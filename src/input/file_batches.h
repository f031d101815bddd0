// Reading the files of a source in order, in batches of chunks of bounded total size, so
// that each batch can be encoded or counted on the pool before the next is read.
#pragma once

#include <cstddef>
#include <functional>
#include <span>

#include "core/error.h"
#include "input/document_chunks.h"
#include "input/file_range.h"
#include "input/file_source.h"

namespace quorvel {

struct FileChunk {
  DocumentChunk chunk;
  std::size_t path_index = 0;  // into the source's paths
  LineTally tally;             // filled by whoever reads the chunk's JSON Lines

  // The chunk as a range to read documents from, recording into `tally`.
  FileRange range(const DocFormat& format) { return FileRange{chunk.view(), &format, &tally}; }
};

// What reading a source met besides documents.
struct SourceTally {
  std::size_t skipped_lines = 0;  // unreadable JSON Lines lines skipped
};

// Opens every path of `spec` in order (decompressing by name, `open_input`), cuts it into
// chunks of about `chunk_bytes` (`DocumentChunks`), and calls `process` with batches of
// chunks of at least `batch_bytes` in all (the last batch may be smaller; a file that is one
// document is one chunk, whatever its size, unless `whole` asks for it in pieces), in file
// order. Each file's first chunk is at
// the same time its opening. After each batch the chunks' tallies are checked: the first
// unreadable line fails as invalid input in that file and line ("{path}: line {n}: {why}",
// n counted from 1), and skipped lines
// add to `tally`. Fails with the first error of opening, reading or `process`.
// The files are read on a thread of the call's own, one batch ahead of `process`, so that
// reading and decompressing overlap the work; at most three batches are held at a time.
// Waiting for a batch is an interruption point (interruption.h), also while a read blocks.
Status for_each_file_batch(const FileSourceSpec& spec, std::size_t chunk_bytes,
                           std::size_t batch_bytes,
                           const std::function<Status(std::span<FileChunk>)>& process,
                           SourceTally& tally,
                           WholeDocuments whole = WholeDocuments::kOneChunk);

}  // namespace quorvel
