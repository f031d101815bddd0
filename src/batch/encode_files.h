// Encoding the documents of loaded files on all cores with a byte-level Tokenizer.
#pragma once

#include <span>

#include "batch/ragged.h"
#include "batch/worker_pool.h"
#include "bpe/tokenizer.h"
#include "input/file_source.h"
#include "input/loaded_file.h"

namespace quorvel {

// One row per document of `files` (in file order, then document order), ids identical to
// encoding each document alone. JSON Lines and separated text are cut into ranges of about
// one chunk at document boundaries, one task per range; plain-text files without a
// separator are one document each and go through the batch planner, so a huge file is cut
// at pretoken-safe points and still spreads over every thread. Meant to run without the
// interpreter lock; the files must outlive the call.
Result<RaggedTokens> encode_files_ragged(const Tokenizer& main, WorkerPool& workers,
                                         std::span<const LoadedFile> files,
                                         const DocFormat& format);

}  // namespace quorvel
