/*
 * Keeps one text with its ids per 64-bit hash; a miss in find leads to seen_before, whose answer
 * decides whether the new ids reach insert.
 */
#include "sentencepiece/document_cache.h"

#include "bpe/cache_memory.h"

namespace quorvel {

std::optional<std::span<const TokenId>> DocumentCache::find(std::string_view text,
                                                            std::uint64_t hash) const {
  const auto entry = entries_.find(hash);
  if (entry == entries_.end() || entry->second.text != text) return std::nullopt;
  // The span views the entry's own vector, so it must not outlive the cache.
  return std::span<const TokenId>(entry->second.ids);
}

bool DocumentCache::seen_before(std::uint64_t hash) {
  if (sightings_.empty()) {
    // Halving keeps the count a power of two, which the slot mask below needs: a 16 KiB budget
    // allows 4096 bytes, so 512 slots.
    std::size_t slots = std::size_t{1} << kSightingBits;
    while (slots > 1 && slots * sizeof(std::uint64_t) > budget_bytes_ / 4) slots /= 2;
    sightings_.assign(slots, 0);
  }
  std::uint64_t& slot = sightings_[(hash >> 32) & (sightings_.size() - 1)];
  if (slot == hash) return true;
  slot = hash;
  return false;
}

void DocumentCache::insert(std::string_view text, std::uint64_t hash,
                           std::span<const TokenId> ids) {
  const std::size_t entry_bytes = text.size() + ids.size_bytes();
  // Checked before the map is touched, so a refused text leaves no empty entry behind.
  if (memory_bytes() + hash_map_growth_bytes(entries_) + entry_bytes > budget_bytes_) return;
  const auto [entry, inserted] = entries_.try_emplace(hash);
  if (!inserted) return;  // another text with this hash
  entry->second.text.assign(text);
  entry->second.ids.assign(ids.begin(), ids.end());
  stored_bytes_ += entry_bytes;
}

std::size_t DocumentCache::memory_bytes() const {
  return sightings_.size() * sizeof(std::uint64_t) + hash_map_bytes(entries_) + stored_bytes_;
}

}  // namespace quorvel
