// DocumentCache: the ids of whole texts that come again.
//
// A SentencePiece model cuts a text only at markers and some punctuation, so even a text
// encoded before costs a cache probe per unit, and Chinese or Japanese units are long. A
// text that comes again (a prompt, a boilerplate document, a corpus read twice) is
// answered here by one hash, one comparison and one copy instead.
//
// A text is stored on its second sighting: the first only leaves its 64-bit hash in a
// small direct-mapped table, so a corpus read once (its documents never repeat) fills no
// memory with texts that will not come back. A fingerprint another text overwrote, or two
// texts sharing a slot's hash, only delay or hasten storing; a hit compares the whole
// text, so ids never depend on this cache. It stops growing at its memory cap, like the
// unit cache. Not thread-safe: one per Encoder.
//
//   const std::uint64_t hash = hash_bytes(text);
//   if (auto ids = cache.find(text, hash)) return *ids;
//   const bool store = cache.seen_before(hash);
//   ids = encode(text);
//   if (store) cache.insert(text, hash, ids);
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "core/token.h"

namespace quorvel {

class DocumentCache {
 public:
  // Shorter texts are a few units, which the unit cache answers about as fast. What a text
  // not stored costs (its hash and its sighting) did not show: llama2 per document, lines
  // of 64-199 bytes of man_en each read once, 98.4 MB/s with and without this cache; whole
  // documents read once (man_en, man_zh, man_ru, code_python) within 1-3% (medians of 15
  // alternating passes). Read a third time, a man_ja document costs 3.8x less than HF
  // tokenizers 1.0.0rc3 answering it from its own cache, against 0.58x with units alone.
  static constexpr std::size_t kMinBytes = 64;

  // Fingerprints remembered: texts whose second sighting comes within about this many
  // other texts get stored. 2^14 x 8 bytes = 128 KiB, within L2, made on first use (fewer
  // under a cap so small that they would take over a quarter of it).
  static constexpr unsigned kSightingBits = 14;

  // A cap of 0 turns the cache off: nothing is hashed or remembered.
  explicit DocumentCache(std::size_t budget_bytes) : budget_bytes_(budget_bytes) {}

  // Whether `text` goes through this cache: long enough, and the cache not turned off.
  bool covers(std::string_view text) const {
    return budget_bytes_ != 0 && text.size() >= kMinBytes;
  }

  // The stored ids of `text` (whose hash_bytes is `hash`), or nullopt.
  std::optional<std::span<const TokenId>> find(std::string_view text, std::uint64_t hash) const;

  // Records a sighting of a text not stored; true when its hash was seen before.
  bool seen_before(std::uint64_t hash);

  // Stores `ids` as the encoding of `text` unless that takes the cache past its cap or
  // another text with the same hash is stored.
  void insert(std::string_view text, std::uint64_t hash, std::span<const TokenId> ids);

  std::size_t size() const { return entries_.size(); }

  // The memory held: the sighting table, the map's table and the stored texts and ids.
  std::size_t memory_bytes() const;

 private:
  struct Entry {
    std::string text;
    std::vector<TokenId> ids;
  };
  using Map = absl::flat_hash_map<std::uint64_t, Entry>;

  std::size_t budget_bytes_;
  std::vector<std::uint64_t> sightings_;
  Map entries_;
  std::size_t stored_bytes_ = 0;  // of the texts and ids
};

}  // namespace quorvel
