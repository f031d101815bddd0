#include "bpe/pretoken_cache.h"

#include <algorithm>

#include "bpe/cache_memory.h"

namespace quorvel {

std::size_t PretokenCache::memory_bytes() const {
  return (hot_ ? kHotBytes : 0) + tokens_.capacity() * sizeof(TokenId) + hash_map_bytes(short_) +
         hash_map_bytes(long_) + long_key_bytes_;
}

std::size_t PretokenCache::growth_bytes(std::size_t pretoken_size, std::size_t id_count,
                                        std::size_t& tokens_capacity) const {
  std::size_t bytes = !hot_ && hot_table_fits() ? kHotBytes : 0;
  tokens_capacity = tokens_.capacity();
  if (id_count > 1 && tokens_.size() + id_count > tokens_capacity) {
    tokens_capacity = std::max({2 * tokens_capacity, tokens_.size() + id_count, std::size_t{1024}});
    bytes += (tokens_capacity - tokens_.capacity()) * sizeof(TokenId);
  }
  if (pretoken_size <= ShortPretokenKey::kMaxLength) {
    bytes += hash_map_growth_bytes(short_);
  } else {
    bytes += hash_map_growth_bytes(long_) + pretoken_size + 1;
  }
  return bytes;
}

bool PretokenCache::append_from_maps(std::string_view pretoken, std::vector<TokenId>& out) {
  if (pretoken.size() <= ShortPretokenKey::kMaxLength) {
    const ShortPretokenKey key = ShortPretokenKey::of(pretoken);
    const auto it = short_.find(key);
    if (it == short_.end()) return false;
    if (hot_) hot_[hot_index(key)] = {key, it->second};
    append(it->second, out);
    return true;
  }
  const auto it = long_.find(pretoken);
  if (it == long_.end()) return false;
  if (long_hot_) {
    long_hot_[long_hot_index(hash_bytes(pretoken))] = {it->first.data(), it->first.size(),
                                                       it->second};
  }
  append(it->second, out);
  return true;
}

void PretokenCache::insert(std::string_view pretoken, std::span<const TokenId> ids) {
  // Past either limit the tokenizer still encodes correctly, it just merges every new
  // pretoken again.
  if (ids.size() > 1 && tokens_.size() + ids.size() > token_limit_) return;
  std::size_t tokens_capacity;
  const std::size_t growth = growth_bytes(pretoken.size(), ids.size(), tokens_capacity);
  if (memory_bytes() + growth > budget_bytes_) return;

  if (!hot_ && hot_table_fits()) {
    hot_ = std::make_unique<HotSlot[]>(kHotSlotCount);
    long_hot_ = std::make_unique<LongHotSlot[]>(kLongHotSlotCount);
  }
  Slice slice{ids[0], 1};
  if (ids.size() > 1) {
    tokens_.reserve(tokens_capacity);
    slice = {static_cast<std::uint32_t>(tokens_.size()), static_cast<std::uint32_t>(ids.size())};
    tokens_.insert(tokens_.end(), ids.begin(), ids.end());
  }
  if (pretoken.size() <= ShortPretokenKey::kMaxLength) {
    const ShortPretokenKey key = ShortPretokenKey::of(pretoken);
    short_.emplace(key, slice);
    if (hot_) hot_[hot_index(key)] = {key, slice};
  } else {
    const auto it = long_.emplace(std::string(pretoken), slice).first;
    if (long_hot_) {
      long_hot_[long_hot_index(hash_bytes(pretoken))] = {it->first.data(), it->first.size(), slice};
    }
    long_key_bytes_ += pretoken.size() + 1;
  }
}

}  // namespace quorvel
