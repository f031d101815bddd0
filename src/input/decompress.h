// Input files as streams of their decoded bytes: gzip and zstd decompressed as they are
// read (never whole), everything else as stored.
#pragma once

#include <memory>
#include <string>

#include "core/error.h"
#include "input/byte_stream.h"

namespace quorvel {

// The decoded bytes of every gzip member of the file at `path`, one after another as zcat
// gives them (concatenated .gz files, bgzip), read through a 32 KiB buffer. Zero bytes
// after the last member are padding and end the data, as gzip -d takes them; anything
// after such padding is trailing garbage. Opening fails with "{path}: {system error}";
// corrupt or truncated data, or garbage after the data, fails the read that meets it
// with "{path}: {reason} at compressed byte {offset}". A file of zero bytes reads as an
// empty stream.
Result<std::unique_ptr<ByteStream>> open_gzip(const std::string& path);

// The decoded bytes of every zstd frame of the file at `path`, read through an input buffer
// of the library's recommended size. Errors as for `open_gzip`.
Result<std::unique_ptr<ByteStream>> open_zstd(const std::string& path);

// The file at `path` decoded as its name says (`detect_format`): gzip, zstd, or as stored
// (raw_file.h: pipes and devices read to their end, a file changed meanwhile fails). A
// name saying Parquet is refused (invalid input): its bytes are no text to read.
Result<std::unique_ptr<ByteStream>> open_input(const std::string& path);

}  // namespace quorvel
