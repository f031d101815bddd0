// A source of bytes read front to back: a decompressing file or, in tests, memory.
#pragma once

#include <cstddef>
#include <memory>
#include <span>

#include "core/error.h"

namespace quorvel {

class ByteStream {
 public:
  virtual ~ByteStream() = default;

  // Fills the front of `into` (which must not be empty) with the next bytes and returns how
  // many; 0 means the stream has ended. Fails with "{path}: {reason}" when the file cannot
  // be read or its compressed data is corrupt or cut short; the stream is unusable after.
  virtual Result<std::size_t> read(std::span<char> into) = 0;
};

}  // namespace quorvel
