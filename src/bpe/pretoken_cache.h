// PretokenCache: the merge result of every pretoken a tokenizer has seen.
//
// Natural text repeats its pretokens, so after warm-up nearly every pretoken costs one
// hash lookup and a copy of its ids. Results are stored back to back in one id array
// and addressed by 32-bit (start, count) slices. Pretokens of at most 15 bytes are keyed
// by one 128-bit integer (no allocation, no byte comparison); longer ones by an owned
// copy of their bytes. Entries are never evicted or changed. One instance per
// tokenizer; not thread-safe.
//
//   if (!cache.append_cached(pretoken, out)) {
//     ids = merge(pretoken);
//     cache.insert(pretoken, ids);
//   }
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "bpe/hash_mix.h"
#include "core/token.h"

namespace quorvel {

// A pretoken of at most 15 bytes: its bytes in the low bytes, zeros up to byte 14, and
// its length in byte 15, so pretokens that differ only by trailing zero bytes differ.
struct ShortPretokenKey {
  std::uint64_t lo;
  std::uint64_t hi;

  static constexpr std::size_t kMaxLength = 15;

  // Requires pretoken.size() <= kMaxLength. Reads no byte outside `pretoken`.
  static ShortPretokenKey of(std::string_view pretoken) {
    const auto* p = reinterpret_cast<const unsigned char*>(pretoken.data());
    const std::size_t n = pretoken.size();
    std::uint64_t lo = 0;
    std::uint64_t hi = 0;
    if (n >= 8) {
      // Two overlapping 8-byte loads; the second one's first 16 - n bytes are shifted out.
      std::memcpy(&lo, p, 8);
      std::memcpy(&hi, p + n - 8, 8);
      hi = (hi >> 8) >> (8 * (15 - n));
    } else if (n >= 4) {
      std::uint32_t first;
      std::uint32_t last;
      std::memcpy(&first, p, 4);
      std::memcpy(&last, p + n - 4, 4);
      lo = first | static_cast<std::uint64_t>(last) << (8 * (n - 4));
    } else if (n > 0) {
      lo = static_cast<std::uint64_t>(p[0]) |
           static_cast<std::uint64_t>(p[n / 2]) << (8 * (n / 2)) |
           static_cast<std::uint64_t>(p[n - 1]) << (8 * (n - 1));
    }
    return {lo, hi | static_cast<std::uint64_t>(n) << 56};
  }

  friend bool operator==(ShortPretokenKey, ShortPretokenKey) = default;
};

struct ShortPretokenKeyHash {
  std::size_t operator()(ShortPretokenKey key) const { return hash_u128(key.lo, key.hi); }
};

class PretokenCache {
 public:
  // (start, count) are 32-bit, so no entry may reach past 2^32 cached ids.
  static constexpr std::uint64_t kAddressableTokens = std::uint64_t{1} << 32;

  // `token_limit` caps the cached ids (tests lower it to reach the cap).
  explicit PretokenCache(std::uint64_t token_limit = kAddressableTokens)
      : token_limit_(token_limit) {}

  // Appends the cached ids of `pretoken` (non-empty) to `out` and returns true, or returns
  // false when it is not cached. Allocates only when `out` grows.
  bool append_cached(std::string_view pretoken, std::vector<TokenId>& out) const {
    const Slice* slice;
    if (pretoken.size() <= ShortPretokenKey::kMaxLength) {
      const auto it = short_.find(ShortPretokenKey::of(pretoken));
      if (it == short_.end()) return false;
      slice = &it->second;
    } else {
      const auto it = long_.find(pretoken);
      if (it == long_.end()) return false;
      slice = &it->second;
    }
    const TokenId* ids = tokens_.data() + slice->start;
    if (slice->count == 1) {
      out.push_back(ids[0]);
    } else {
      out.insert(out.end(), ids, ids + slice->count);
    }
    return true;
  }

  // Records `ids` (non-empty) as the result of `pretoken`, which must not be cached yet.
  // Does nothing once the cache holds too many ids to address this entry.
  void insert(std::string_view pretoken, std::span<const TokenId> ids);

  // The number of cached pretokens.
  std::size_t size() const { return short_.size() + long_.size(); }

 private:
  struct Slice {
    std::uint32_t start;
    std::uint32_t count;
  };

  std::vector<TokenId> tokens_;
  absl::flat_hash_map<ShortPretokenKey, Slice, ShortPretokenKeyHash> short_;
  absl::flat_hash_map<std::string, Slice, BytesHash, BytesEq> long_;
  std::uint64_t token_limit_;
};

}  // namespace quorvel
