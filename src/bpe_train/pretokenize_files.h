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
// threads" and, per file, "Processing {path} ({describe_reading})" when it starts and
// "Counted {path}: {size} in {duration}" (the bytes read, decompressed) when it is done,
// on standard error. Fails with the first error met ("{path}: {reason}"): a file that cannot be opened
// or read, corrupt compressed data (I/O errors), or an unreadable JSON Lines line
// (invalid input); lines skipped by the format are added to `tally`.
Result<OwnedPretokenCounts> pretokenize_file_source(const FileSourceSpec& spec,
                                                    SourceTally& tally);

// How a file is read, for the progress lines: `text, one document, uncompressed`,
// `text split at "\n\n", gzip`, `JSON Lines, field "text", zstd`.
std::string describe_reading(const DocFormat& format, Compression compression);

}  // namespace quorvel
