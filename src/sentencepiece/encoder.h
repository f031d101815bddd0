// Encoding text with a SentencePieceBPE model.
//
// The model is immutable; everything that changes while encoding lives in an Encoder: the
// cache of merged units and the work buffers. Each thread (or Python object) owns its own.
// A text is encoded in four levels: raw added tokens cut it into sections; each section is
// normalized and cut again at normalized added tokens (or, on the raw path, read as it is
// with spaces standing for "▁"); each piece is cut into units at markers and safe
// punctuation; each unit is looked up in the cache or built from initial symbols and merged
// by rank.
//
//   Encoder encoder;                       // allocates its 2^20-slot cache arrays
//   std::vector<TokenId> ids;
//   encode_raw_with(model, encoder, "Hello world", ids);
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "bpe/hash_mix.h"
#include "core/cache_budget.h"
#include "core/token.h"
#include "sentencepiece/model.h"
#include "sentencepiece/norm_ops.h"

namespace quorvel {

// A cache key of at most 15 bytes: the bytes in the low bytes (least significant first),
// zeros above, the length in the most significant byte. Zero is no key (lengths are >= 1).
struct ShortKey {
  std::uint64_t lo = 0;
  std::uint64_t hi = 0;
  friend bool operator==(const ShortKey&, const ShortKey&) = default;
};

struct ShortKeyHash {
  std::size_t operator()(const ShortKey& key) const { return hash_u128(key.lo, key.hi); }
};

// Where a unit's merged ids sit in `cache_tokens`.
struct CachedSpan {
  std::uint32_t start = 0;
  std::uint32_t count = 0;
};

// The mutable state of encoding: caches that only grow, up to a memory cap, and reusable
// buffers. Not thread-safe; one per thread or per Python object.
class Encoder {
 public:
  static constexpr std::size_t kSlotBits = 20;
  static constexpr std::size_t kSlotCount = std::size_t{1} << kSlotBits;
  static constexpr std::size_t kMaxShortKey = 15;

  // Maps the two zero-filled slot arrays (16 MiB of keys, 8 MiB of spans) as fresh pages,
  // which cost nothing until a slot is written. Everything else starts empty. Throws
  // std::bad_alloc when the memory cannot be had.
  Encoder();

  // The slot of a short key in the direct-mapped first-level cache.
  static std::size_t slot_of(const ShortKey& key) {
    return static_cast<std::size_t>(((key.lo ^ key.hi) * 0x9E3779B97F4A7C15ULL) >> (64 - kSlotBits));
  }

  // Number of distinct units cached (for tests).
  std::size_t cached_units() const { return short_units.size() + long_units.size(); }

  // The memory of the growing part of the cache (ids, maps, long keys), which stops
  // growing at `cache_budget`; the slot arrays are fixed beside it.
  std::size_t cache_memory_bytes() const;

  // Releases a slot array mapped with zero_pages.
  struct PagesDeleter {
    std::size_t bytes;
    void operator()(void* p) const;
  };

  std::vector<TokenId> cache_tokens;
  std::unique_ptr<ShortKey[], PagesDeleter> slot_keys;
  std::unique_ptr<CachedSpan[], PagesDeleter> slot_values;
  absl::flat_hash_map<ShortKey, CachedSpan, ShortKeyHash> short_units;
  absl::flat_hash_map<std::string, CachedSpan, BytesHash, BytesEq> long_units;
  std::size_t long_key_bytes = 0;  // heap bytes of the keys of long_units
  std::size_t cache_budget = cache_budget_bytes();
  std::vector<TokenId> symbols;
  std::string key_buffer;
  NormBuffers norm_buffers;
  std::string metaspace_buffer;
};

// The state a Python object keeps for its single-document calls.
using EncodeState = Encoder;

// Encodes `text` (UTF-8) with added tokens, normalization and metaspace, appending the ids
// to `out`. Never fails; a character with no symbol at all contributes nothing. Bytes that
// are not UTF-8 are read as one-byte characters (never outside `text`).
void encode_raw_with(const SentencePieceBPE& model, Encoder& encoder, std::string_view text,
                     std::vector<TokenId>& out);

// Encodes `text` taken as already normalized: no added tokens, no normalization, no
// metaspace; appends the ids to `out`.
void encode_normalized_with(const SentencePieceBPE& model, Encoder& encoder,
                            std::string_view text, std::vector<TokenId>& out);

}  // namespace quorvel
