// PretokenCache: the merge result of pretokens a tokenizer has seen.
//
// Natural text repeats its pretokens, so after warm-up nearly every pretoken costs one
// lookup and a copy of its ids. Pretokens of at most 15 bytes are keyed by one 128-bit
// integer (no allocation, no byte comparison); longer ones by an owned copy of their
// bytes. A result of one id is stored inline; longer results sit back to back in one id
// array, addressed by 32-bit (start, count) slices.
//
// Two levels: most pretokens of a text are a few thousand frequent words, so small
// direct-mapped tables (sized to fit the core's L2 cache; one of short keys, one that
// points at the long keys) answer them in one probe; the hash maps behind them hold
// everything and refill those tables on a hit.
//
// The whole cache stops growing at a memory cap (QUORVEL_CACHE_MB, see
// core/cache_budget.h): past it, new pretokens are merged every time. Entries are never
// evicted or changed, and ids never depend on the cap. One instance per tokenizer; not
// thread-safe.
//
//   if (!cache.append_cached(pretoken, out)) {
//     ids = merge(pretoken);
//     cache.insert(pretoken, ids);
//   }
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "bpe/hash_mix.h"
#include "core/cache_budget.h"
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

  // Slots of the first-level table of short keys: 2^16 x 24 bytes = 1.5 MiB, inside a
  // 2 MiB L2. Against 2^14 slots it took per-document CPU time on man_en (r50k, cl100k)
  // from 0.75x to 0.8x of HuggingFace tokenizers' on a busy 2-core machine; misses of the
  // first level still cost a fifth of the encode there.
  static constexpr unsigned kHotSlotBits = 16;

  // `budget_bytes` caps the memory of the whole cache; `token_limit` the ids it stores
  // outside the entries (tests lower both to reach them).
  explicit PretokenCache(std::size_t budget_bytes = cache_budget_bytes(),
                         std::uint64_t token_limit = kAddressableTokens)
      : budget_bytes_(budget_bytes), token_limit_(token_limit) {}

  // Appends the cached ids of `pretoken` (non-empty) to `out` and returns true, or returns
  // false when it is not cached. Allocates only when `out` grows.
  bool append_cached(std::string_view pretoken, std::vector<TokenId>& out) {
    if (pretoken.size() <= ShortPretokenKey::kMaxLength && hot_ != nullptr) {
      const ShortPretokenKey key = ShortPretokenKey::of(pretoken);
      const HotSlot& hot = hot_[hot_index(key)];
      if (hot.key == key) [[likely]] {
        append(hot.slice, out);
        return true;
      }
    } else if (long_hot_ != nullptr) {
      const LongHotSlot& hot = long_hot_[long_hot_index(hash_bytes(pretoken))];
      if (hot.size == pretoken.size() && std::memcmp(hot.bytes, pretoken.data(), hot.size) == 0) {
        append(hot.slice, out);
        return true;
      }
    }
    return append_from_maps(pretoken, out);
  }

  // Starts loading the first-level slot of `pretoken`, to be probed a little later.
  void prefetch(std::string_view pretoken) const {
    if (pretoken.size() <= ShortPretokenKey::kMaxLength && hot_ != nullptr)
      __builtin_prefetch(&hot_[hot_index(ShortPretokenKey::of(pretoken))]);
  }

  // Records `ids` (non-empty) as the result of `pretoken`, which must not be cached yet.
  // Does nothing when the entry would take the cache past its memory cap or past the
  // addressable ids.
  void insert(std::string_view pretoken, std::span<const TokenId> ids);

  // The number of cached pretokens.
  std::size_t size() const { return short_.size() + long_.size(); }

  // The memory the cache holds: its tables' allocated capacity and the long keys' bytes.
  std::size_t memory_bytes() const;
  std::size_t budget_bytes() const { return budget_bytes_; }

 private:
  // One id is stored in `start` itself (count 1); more sit at tokens_[start, start+count).
  struct Slice {
    std::uint32_t start;
    std::uint32_t count;
  };

  // An all-zero key is the key of no pretoken (its length byte would be 0): an empty slot.
  struct HotSlot {
    ShortPretokenKey key;
    Slice slice;
  };
  // A long pretoken by its bytes: those of its key in long_, whose heap buffer never moves
  // (keys of 16 bytes or more are never stored inline, and entries are never erased).
  // Size 0 marks an empty slot.
  struct LongHotSlot {
    const char* bytes;
    std::size_t size;
    Slice slice;
  };
  static constexpr std::size_t kHotSlotCount = std::size_t{1} << kHotSlotBits;
  // Long pretokens are rarer (a few percent in English, a third of the words in Russian).
  static constexpr std::size_t kLongHotSlotCount = std::size_t{1} << 12;
  static constexpr std::size_t kHotBytes =
      kHotSlotCount * sizeof(HotSlot) + kLongHotSlotCount * sizeof(LongHotSlot);

  // A cap too small for a quarter of it to go to the first level does without one.
  bool hot_table_fits() const { return budget_bytes_ / 4 >= kHotBytes; }

  static std::size_t long_hot_index(std::uint64_t hash) {
    return static_cast<std::size_t>(hash) & (kLongHotSlotCount - 1);
  }

  static std::size_t hot_index(ShortPretokenKey key) {
    return static_cast<std::size_t>(hash_u128(key.lo, key.hi)) & (kHotSlotCount - 1);
  }

  void append(Slice slice, std::vector<TokenId>& out) const {
    if (slice.count == 1) {
      out.push_back(slice.start);
      return;
    }
    // Results are a few ids: a loop beats a call to memmove.
    const TokenId* ids = tokens_.data() + slice.start;
    for (std::uint32_t i = 0; i < slice.count; ++i) out.push_back(ids[i]);
  }

  // append_cached past the first level; a hit there refills it.
  bool append_from_maps(std::string_view pretoken, std::vector<TokenId>& out);

  // The memory `insert` would add for an entry of `pretoken_size` bytes and `id_count`
  // ids, counting the table growth it would set off; `tokens_capacity` receives the id
  // array capacity to reserve (unchanged when it need not grow).
  std::size_t growth_bytes(std::size_t pretoken_size, std::size_t id_count,
                           std::size_t& tokens_capacity) const;

  std::vector<TokenId> tokens_;
  absl::flat_hash_map<ShortPretokenKey, Slice, ShortPretokenKeyHash> short_;
  absl::flat_hash_map<std::string, Slice, BytesHash, BytesEq> long_;
  // The first level: allocated with the first entry if it fits the cap.
  std::unique_ptr<HotSlot[]> hot_;
  std::unique_ptr<LongHotSlot[]> long_hot_;
  std::size_t long_key_bytes_ = 0;  // heap bytes of the long keys
  std::size_t budget_bytes_;
  std::uint64_t token_limit_;
};

}  // namespace quorvel
