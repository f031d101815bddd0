// Decompressing streams over gzip and zstd files.
#pragma once

#include <memory>
#include <string>

#include "core/error.h"
#include "input/byte_stream.h"

namespace quorvel {

// The decoded bytes of the first gzip member of the file at `path` (read through a 32 KiB
// buffer; whatever follows the first member is never read). Opening fails with
// "{path}: {system error}"; a corrupt or truncated member fails the read that meets it.
// A file of zero bytes reads as an empty stream.
Result<std::unique_ptr<ByteStream>> open_gzip(const std::string& path);

// The decoded bytes of every zstd frame of the file at `path`, read through an input buffer
// of the library's recommended size. Errors as for `open_gzip`.
Result<std::unique_ptr<ByteStream>> open_zstd(const std::string& path);

}  // namespace quorvel
