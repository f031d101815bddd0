// Counting the r50k pretokens of every file of a file source, in parallel across files
// and, for separated text and JSON Lines, within each file.
//
// Every file is read once, front to back, in batches of chunks cut at document boundaries
// (input/file_batches.h), compressed or not, so it is never held whole (except a text file
// without a separator, which is one document). Keys are owned strings.
#pragma once

#include <memory>
#include <string>

#include "bpe_train/pretoken_counts.h"
#include "core/error.h"
#include "input/file_batches.h"
#include "input/file_source.h"

namespace quorvel {

// Counts the documents of every path of `spec` (documents as its format says,
// compression from each file name). Prints "FileSource: processing {n} files across {T}
// threads" and, per file, "Processing {path} ({format}, {compression})" on standard
// error. Fails with the first error met ("{path}: {reason}"): a file that cannot be opened
// or read, corrupt compressed data, or an unreadable JSON Lines line (then
// `tally.invalid_line` is set); lines skipped by the format are added to `tally`.
Result<OwnedPretokenCounts> pretokenize_file_source(const FileSourceSpec& spec,
                                                    SourceTally& tally);

// The debug form of a document format, as in the progress lines:
// `Text { separator: None }`, `Text { separator: Some([10, 10]) }`,
// `Jsonl { field: "text" }`.
std::string debug_format(const DocFormat& format);

}  // namespace quorvel
