// Counting the r50k pretokens of every file of a file source, in parallel across files
// and, for uncompressed separated text and JSON Lines, within each file.
//
// Every file is read once: uncompressed files through a memory mapping, compressed ones as
// a stream by one task, never held whole (except a compressed text file without a
// separator, which is one document). Keys are owned strings.
#pragma once

#include <memory>
#include <string>

#include "bpe_train/pretoken_counts.h"
#include "core/error.h"
#include "input/file_source.h"
#include "input/padded_bytes.h"
#include "input/streaming_readers.h"

namespace quorvel {

// Counts the documents of every path of `spec` (documents as its format says,
// compression from each file name). Prints "FileSource: processing {n} files across {T}
// threads" and, per file, "Processing {path} ({format}, {compression})" on standard
// error. Fails with the first error met ("{path}: {reason}") when a file cannot be opened
// or mapped; a read error inside a compressed stream only ends that file's documents.
Result<OwnedPretokenCounts> pretokenize_file_source(const FileSourceSpec& spec);

// Counts the documents of a whole uncompressed JSON Lines file (value of `field` per line),
// cut at line feeds into one window per thread. An empty file gives an empty map.
OwnedPretokenCounts pretokenize_jsonl_par(PaddedBytes bytes, const std::string& field);

// Counts the documents of a stream reader (SeparatorReader or JsonLinesReader) in order,
// on the calling thread.
template <class Reader>
OwnedPretokenCounts pretokenize_streaming(Reader& documents) {
  OwnedPretokenCounts counts;
  while (std::optional<std::string> document = documents.next()) {
    count_pretokens(*document, counts);
  }
  return counts;
}

// The debug form of a document format, as in the progress lines:
// `Text { separator: None }`, `Text { separator: Some([10, 10]) }`,
// `Jsonl { field: "text" }`.
std::string debug_format(const DocFormat& format);

}  // namespace quorvel
