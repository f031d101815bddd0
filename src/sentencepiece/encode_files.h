// Encoding the documents of a set of files with a SentencePiece-style model on all cores.
#pragma once

#include "batch/ragged.h"
#include "input/file_batches.h"
#include "input/file_source.h"
#include "sentencepiece/batch.h"
#include "sentencepiece/model.h"

namespace quorvel {

// Encodes every document of the files of `spec` (file order, then document order), each
// equal to encode_raw_with of that document alone, and hands them to `sink` batch by batch. The files are read front to back in
// batches of chunks cut at document boundaries only (a plain-text file without a separator
// is one chunk, never cut), each batch encoded on the pool, one task per chunk on a slot's
// encoder of `encoders`, before the next is read. No UTF-8 check: invalid bytes are read
// as one-byte characters, never outside the document. Runs without the interpreter lock.
Status encode_files_into(const SentencePieceBPE& model, EncoderSlots& encoders,
                         const FileSourceSpec& spec, SourceTally& tally, const ChunkSink& sink);

}  // namespace quorvel
