// ByteRemapping: the initial merge symbol of each byte value for byte-level BPE.
//
// A byte-level vocabulary holds one single-byte token per byte value, but not
// necessarily at the id equal to the byte. The remapping gives, for each byte, the id of
// its single-byte token. When that is the identity, no table is kept and the byte value
// itself is the symbol.
//
//   Result<std::optional<ByteRemapping>> r = ByteRemapping::from_byte_vocab(decoder);
//   TokenId symbol = r->has_value() ? (**r)[byte] : byte;
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/error.h"
#include "core/token.h"

namespace quorvel {

class ByteRemapping {
 public:
  // Builds the remapping from `vocab` (token bytes indexed by id; entries may be empty).
  // The lowest id wins when several single-byte tokens hold the same byte. Bytes that
  // never occur in valid UTF-8 (0xC0, 0xC1, 0xF5-0xFF) may lack a token and map to id 0;
  // any other missing byte fails with "Byte remapping failed: no single-byte vocab
  // entry for byte 0x..". Returns nullopt when the remapping is the identity.
  static Result<std::optional<ByteRemapping>> from_byte_vocab(std::span<const std::string> vocab);

  TokenId operator[](std::uint8_t byte) const { return ids_[byte]; }

 private:
  explicit ByteRemapping(const std::array<TokenId, 256>& ids) : ids_(ids) {}

  std::array<TokenId, 256> ids_;
};

}  // namespace quorvel
