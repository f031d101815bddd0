// The bytes of one file as stored, read front to back in bounded pieces.
//
// Nothing is memory-mapped: a file truncated by another process while it is read would
// otherwise kill the reader with SIGBUS. A regular file with a size is read with pread up
// to the size it had when opened, and one that shrinks or is rewritten meanwhile fails the
// read naming it. Pipes, FIFOs, character devices and size-less files (procfs) are read
// to their end.
#pragma once

#include <memory>
#include <string>

#include "core/error.h"
#include "input/byte_stream.h"

namespace quorvel {

// Opening fails with "{path}: {system error}" (a directory fails as such).
Result<std::unique_ptr<ByteStream>> open_raw_file(const std::string& path);

}  // namespace quorvel
