/*
 * Inverts a vocabulary indexed by id into a table indexed by byte: one pass collects the
 * single-byte tokens, a second over the 256 byte values looks for gaps and for the identity.
 */
#include "bpe/byte_remapping.h"

#include <cstdio>

namespace quorvel {
namespace {

bool never_in_utf8(unsigned byte) { return byte == 0xC0 || byte == 0xC1 || byte >= 0xF5; }

}  // namespace

Result<std::optional<ByteRemapping>> ByteRemapping::from_byte_vocab(
    std::span<const std::string> vocab) {
  std::array<TokenId, 256> ids;
  ids.fill(kNoToken);
  for (std::size_t id = 0; id < vocab.size(); ++id) {
    if (vocab[id].size() != 1) continue;
    TokenId& entry = ids[static_cast<std::uint8_t>(vocab[id][0])];
    if (entry == kNoToken) entry = static_cast<TokenId>(id);
  }

  bool identity = true;
  for (unsigned byte = 0; byte < 256; ++byte) {
    if (ids[byte] == kNoToken) {
      if (!never_in_utf8(byte)) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02x", byte);
        return Error::report(
            std::string("Byte remapping failed: no single-byte vocab entry for byte ") + hex);
      }
      // Must come before the identity check: 0 differs from every byte allowed here, so a
      // vocabulary that lacks only 0xC0 still gets a table.
      ids[byte] = 0;
    }
    identity = identity && ids[byte] == byte;
  }
  if (identity) return std::optional<ByteRemapping>();
  return std::optional<ByteRemapping>(ByteRemapping(ids));
}

}  // namespace quorvel
