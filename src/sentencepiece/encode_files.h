// Encoding the documents of loaded files with a SentencePiece-style model on all cores.
#pragma once

#include <span>

#include "batch/ragged.h"
#include "input/file_source.h"
#include "input/loaded_file.h"
#include "sentencepiece/model.h"

namespace quorvel {

// One row per document of `files` (file order, then document order), each equal to
// encode_raw_with of that document alone. Every file is cut into ranges at document
// boundaries only (a plain-text file without a separator is one range, never cut); each
// range is one task with a fresh Encoder. No UTF-8 check: invalid bytes are read as
// one-byte characters, never outside the document. Meant to run without the interpreter
// lock; the files must outlive the call.
Result<RaggedTokens> encode_files_ragged(const SentencePieceBPE& model,
                                         std::span<const LoadedFile> files,
                                         const DocFormat& format);

}  // namespace quorvel
