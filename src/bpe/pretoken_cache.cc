#include "bpe/pretoken_cache.h"

#include <algorithm>
#include <utility>

#include "bpe/cache_memory.h"

namespace quorvel {

const PretokenCache::HotSlot PretokenCache::kNoHotSlot{};

PretokenCache::PretokenCache(PretokenCache&& other) noexcept
    : tokens_(std::move(other.tokens_)),
      short_(std::move(other.short_)),
      long_(std::move(other.long_)),
      hot_table_(std::move(other.hot_table_)),
      hot_(std::exchange(other.hot_, &kNoHotSlot)),
      hot_mask_(std::exchange(other.hot_mask_, 0)),
      long_hot_(std::move(other.long_hot_)),
      long_key_bytes_(std::exchange(other.long_key_bytes_, 0)),
      budget_bytes_(other.budget_bytes_),
      token_limit_(other.token_limit_),
      long_hot_mask_(other.long_hot_mask_) {}

PretokenCache& PretokenCache::operator=(PretokenCache&& other) noexcept {
  if (this != &other) {
    this->~PretokenCache();
    new (this) PretokenCache(std::move(other));
  }
  return *this;
}

PretokenCache::~PretokenCache() = default;

std::size_t PretokenCache::memory_bytes() const {
  return (hot_table_ ? hot_bytes() : 0) + tokens_.capacity() * sizeof(TokenId) +
         hash_map_bytes(short_) + hash_map_bytes(long_) + long_key_bytes_;
}

std::size_t PretokenCache::growth_bytes(std::size_t pretoken_size, std::size_t id_count,
                                        std::size_t& tokens_capacity) const {
  std::size_t bytes = !hot_table_ && hot_table_fits() ? hot_bytes() : 0;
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

void PretokenCache::fill_hot_slot(ShortPretokenKey key, Slice slice) {
  if (!hot_table_) return;
  HotSlot& slot = hot_table_[hash_u128(key.lo, key.hi) & hot_mask_];
  slot = HotSlot{key, {}, slice.count};
  if (slice.count <= HotSlot::kInlineIds) {
    write(slice, slot.ids);
  } else {
    slot.ids[0] = slice.start;
  }
}

TokenId* PretokenCache::write_from_maps(const Lookup& lookup, TokenId* out) {
  const std::string_view pretoken = lookup.pretoken;
  if (pretoken.size() <= ShortPretokenKey::kMaxLength) {
    const auto it = short_.find(lookup.key);
    if (it == short_.end()) return nullptr;
    fill_hot_slot(lookup.key, it->second);
    return write(it->second, out);
  }
  const std::uint64_t hash = lookup.key.lo;
  if (long_hot_) {
    const LongHotSlot& hot = long_hot_[long_hot_index(hash)];
    if (hot.size == pretoken.size() && std::memcmp(hot.bytes, pretoken.data(), hot.size) == 0)
      return write(hot.slice, out);
  }
  const auto it = long_.find(pretoken);
  if (it == long_.end()) return nullptr;
  if (long_hot_) long_hot_[long_hot_index(hash)] = {it->first.data(), it->first.size(), it->second};
  return write(it->second, out);
}

void PretokenCache::insert(std::string_view pretoken, std::span<const TokenId> ids) {
  // Past either limit the tokenizer still encodes correctly, it just merges every new
  // pretoken again.
  if (ids.size() > 1 && tokens_.size() + ids.size() > token_limit_) return;
  std::size_t tokens_capacity;
  const std::size_t growth = growth_bytes(pretoken.size(), ids.size(), tokens_capacity);
  if (memory_bytes() + growth > budget_bytes_) return;

  if (!hot_table_ && hot_table_fits()) {
    hot_table_ = std::make_unique<HotSlot[]>(kHotSlotCount);
    hot_ = hot_table_.get();
    hot_mask_ = kHotSlotCount - 1;
    long_hot_ = std::make_unique<LongHotSlot[]>(long_hot_mask_ + 1);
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
    fill_hot_slot(key, slice);
  } else {
    const auto it = long_.emplace(std::string(pretoken), slice).first;
    if (long_hot_) {
      long_hot_[long_hot_index(hash_bytes(pretoken))] = {it->first.data(), it->first.size(), slice};
    }
    long_key_bytes_ += pretoken.size() + 1;
  }
}

}  // namespace quorvel
