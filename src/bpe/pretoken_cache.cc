/*
 * Holds the slower half of the cache: storing a merge result, and answering a lookup that the
 * first-level tables missed. Insertion predicts its memory growth before changing anything, then
 * writes the ids, the hash map entry and the first-level slot in that order, since each refers to
 * the one before. A hit in a hash map copies its slice back into the first level, so the next
 * lookup can stop there.
 */
#include "bpe/pretoken_cache.h"

#include <algorithm>

#include "bpe/cache_memory.h"

namespace quorvel {

std::size_t PretokenCache::memory_bytes() const {
  // `insert` allocates the three first-level tables together, so the short one answers for all.
  return (short_hot_.allocated() ? hot_.bytes() : 0) + tokens_.capacity() * sizeof(TokenId) +
         hash_map_bytes(short_) + hash_map_bytes(long_) + long_key_bytes_;
}

std::size_t PretokenCache::growth_bytes(std::size_t pretoken_size, std::size_t id_count,
                                        std::size_t& tokens_capacity) const {
  std::size_t bytes = !short_hot_.allocated() && hot_.fits ? hot_.bytes() : 0;
  tokens_capacity = tokens_.capacity();
  // With an empty array, three ids need 0 + 3 + 3 = 6 places, which the minimum raises to 1024.
  const std::size_t needed = entry_tokens() + id_count + kTokenPadding;
  if (id_count > 1 && needed > tokens_capacity) {
    tokens_capacity = std::max({2 * tokens_capacity, needed, std::size_t{1024}});
    bytes += (tokens_capacity - tokens_.capacity()) * sizeof(TokenId);
  }
  if (pretoken_size <= ShortPretokenKey::kMaxLength) {
    bytes += hash_map_growth_bytes(short_);
  } else {
    bytes += hash_map_growth_bytes(long_) + pretoken_size + 1;
  }
  return bytes;
}

void PretokenCache::fill_first_level(std::string_view pretoken, std::string_view stored,
                                     Slice slice) {
  // A single id lives in the slice itself, so its address stands in for a position in `tokens_`.
  const TokenId* ids = slice.count == 1 ? &slice.start : tokens_.data() + slice.start;
  if (pretoken.size() <= ShortPretokenKey::kMaxLength) {
    short_hot_.fill(ShortPretokenKey::of(pretoken), ids, slice.start, slice.count);
  } else if (pretoken.size() <= MediumKey::kMaxLength) {
    medium_hot_.fill(MediumKey::of(pretoken), ids, slice.start, slice.count);
  } else if (long_hot_) {
    long_hot_[long_hot_index(hash_bytes(pretoken))] = {stored.data(), stored.size(), slice};
  }
}

TokenId* PretokenCache::write_from_maps(const Lookup& lookup, TokenId* out) {
  const std::string_view pretoken = lookup.pretoken;
  if (pretoken.size() <= ShortPretokenKey::kMaxLength) {
    const auto it = short_.find(lookup.key);
    if (it == short_.end()) return nullptr;
    fill_first_level(pretoken, {}, it->second);
    return write(it->second, out);
  }
  const bool long_key = pretoken.size() > MediumKey::kMaxLength;
  if (long_key && long_hot_) {
    const LongHotSlot& hot = long_hot_[long_hot_index(lookup.key.w[0])];
    // Different pretokens can share a slot, so the bytes decide; an empty slot's size 0 matches no
    // long pretoken.
    if (hot.size == pretoken.size() && std::memcmp(hot.bytes, pretoken.data(), hot.size) == 0)
      return write(hot.slice, out);
  }
  const auto it = long_.find(pretoken);
  if (it == long_.end()) return nullptr;
  // The slot keeps a pointer, so it gets the map's own key rather than the caller's text.
  fill_first_level(pretoken, it->first, it->second);
  return write(it->second, out);
}

void PretokenCache::insert(std::string_view pretoken, std::span<const TokenId> ids) {
  // Past either limit the tokenizer still encodes correctly, it just merges every new
  // pretoken again.
  if (ids.size() > 1 && entry_tokens() + ids.size() > token_limit_) return;
  std::size_t tokens_capacity;
  const std::size_t growth = growth_bytes(pretoken.size(), ids.size(), tokens_capacity);
  if (memory_bytes() + growth > budget_bytes_) return;

  if (!short_hot_.allocated() && hot_.fits) {
    short_hot_.allocate(hot_.short_bits);
    medium_hot_.allocate(hot_.medium_bits);
    long_hot_ = ZeroedArray<LongHotSlot>(long_hot_mask_ + 1);
  }
  Slice slice{ids[0], 1};
  if (ids.size() > 1) {
    // Reserves exactly the capacity the budget check counted, leaving no growth to the vector's
    // own policy.
    tokens_.reserve(tokens_capacity);
    const std::size_t start = entry_tokens();
    slice = {static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(ids.size())};
    // Drops the old padding so entries stay adjacent: after a first entry of three ids, the array
    // shrinks from 6 to 3 and the next starts at 3.
    tokens_.resize(start);
    tokens_.insert(tokens_.end(), ids.begin(), ids.end());
    tokens_.resize(tokens_.size() + kTokenPadding);
  }
  if (pretoken.size() <= ShortPretokenKey::kMaxLength) {
    short_.emplace(ShortPretokenKey::of(pretoken), slice);
    fill_first_level(pretoken, {}, slice);
  } else {
    const auto it = long_.emplace(std::string(pretoken), slice).first;
    long_key_bytes_ += pretoken.size() + 1;
    fill_first_level(pretoken, it->first, slice);
  }
}

}  // namespace quorvel
