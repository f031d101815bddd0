// PretokenCache: the merge result of pretokens a tokenizer has seen.
//
// Natural text repeats its pretokens, so after warm-up nearly every pretoken costs one
// lookup and a copy of its ids. Pretokens of at most 15 bytes are keyed by one 128-bit
// integer (no allocation, no byte comparison); longer ones by an owned copy of their
// bytes. A result of one id is stored inline; longer results sit back to back in one id
// array, addressed by 32-bit (start, count) slices.
//
// Two levels: most pretokens of a text are a few thousand frequent words, so small
// direct-mapped tables (sized to fit the core's L2 cache; one of short keys with their ids
// inline, one that points at the long keys) answer them in one probe; the hash maps behind
// them hold everything and refill those tables on a hit. A lookup starts (key, slot
// prefetch) a few pretokens before it finishes, so the slot's load overlaps other work.
//
// The whole cache stops growing at a memory cap (QUORVEL_CACHE_MB, see
// core/cache_budget.h): past it, new pretokens are merged every time. Entries are never
// evicted or changed, and ids never depend on the cap. One instance per tokenizer; not
// thread-safe.
//
//   TokenId* end = cache.write_cached(pretoken, out);  // room: pretoken.size() + kWriteSlack
//   if (end == nullptr) {
//     ids = merge(pretoken);
//     cache.insert(pretoken, ids);
//   }
#pragma once

#include <cstdint>
#include <algorithm>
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

  // Writing ids may store up to this many words past the last id written (whole slots are
  // copied at once), so the room given for them must extend that far past its need.
  static constexpr std::size_t kWriteSlack = 4;

  // Long pretokens are rarer (a few percent in English, a third of the words in Russian):
  // by default their first level has 2^12 slots.
  static constexpr unsigned kDefaultLongHotBits = 12;

  // `budget_bytes` caps the memory of the whole cache; `token_limit` the ids it stores
  // outside the entries (tests lower both to reach them); the first level of long
  // pretokens has 2^`long_hot_bits` slots of 32 bytes.
  explicit PretokenCache(std::size_t budget_bytes = cache_budget_bytes(),
                         std::uint64_t token_limit = kAddressableTokens,
                         unsigned long_hot_bits = kDefaultLongHotBits)
      : budget_bytes_(budget_bytes),
        token_limit_(token_limit),
        long_hot_mask_((std::size_t{1} << long_hot_bits) - 1) {}
  PretokenCache(PretokenCache&&) noexcept;
  PretokenCache& operator=(PretokenCache&&) noexcept;
  ~PretokenCache();

  // A first-level slot: a short key with up to three ids inline, copied out whole.
  // Aligned so that no slot spans two cache lines: one load and one prefetch each (as
  // malloc placed them, every other slot spanned two; aligning took man_en, r50k, per
  // document in the engine from 200 to 300 MB/s).
  struct alignas(32) HotSlot {
    static constexpr std::uint32_t kInlineIds = 3;
    // An all-zero key is the key of no pretoken (its length byte would be 0): empty.
    ShortPretokenKey key;
    // The ids when count <= kInlineIds; otherwise ids[0] is where they start in tokens_.
    std::uint32_t ids[kInlineIds];
    std::uint32_t count;
  };

  // A lookup in two steps: `start_lookup` computes the key and starts loading its
  // first-level slot; `finish_lookup`, a few pretokens later, finds it loaded.
  struct Lookup {
    std::string_view pretoken;
    ShortPretokenKey key;  // for a long pretoken: its hash_bytes in `lo`
    const HotSlot* slot;   // null for a long pretoken
  };

  // `readable_end` is the end of the buffer that holds `pretoken` (non-empty): a short
  // key is read in whole words where they stay inside it.
  Lookup start_lookup(std::string_view pretoken, const char* readable_end) const {
    if (pretoken.size() > ShortPretokenKey::kMaxLength) {
      const std::uint64_t hash = hash_bytes(pretoken);
      if (long_hot_) __builtin_prefetch(&long_hot_[long_hot_index(hash)]);
      return {pretoken, {hash, 0}, nullptr};
    }
    const ShortPretokenKey key = readable_end - pretoken.data() >= 16
                                     ? key_from_words(pretoken)
                                     : ShortPretokenKey::of(pretoken);
    const HotSlot* slot = hot_ + (hash_u128(key.lo, key.hi) & hot_mask_);
    __builtin_prefetch(slot);
    return {pretoken, key, slot};
  }

  // Writes the cached ids of the lookup's pretoken at `out`, which has room for one id per
  // byte of it plus kWriteSlack, and returns the end of the ids; returns nullptr when the
  // pretoken is not cached.
  TokenId* finish_lookup(const Lookup& lookup, TokenId* out) {
    if (lookup.slot != nullptr && lookup.slot->key == lookup.key) [[likely]]
      return write_slot(*lookup.slot, out);
    return write_from_maps(lookup, out);
  }

  TokenId* write_cached(std::string_view pretoken, TokenId* out) {
    return finish_lookup(start_lookup(pretoken, pretoken.data() + pretoken.size()), out);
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

  // A long pretoken by its bytes: those of its key in long_, whose heap buffer never moves
  // (keys of 16 bytes or more are never stored inline, and entries are never erased).
  // Size 0 marks an empty slot.
  struct alignas(32) LongHotSlot {
    const char* bytes;
    std::size_t size;
    Slice slice;
  };

  // Slots of the first-level table of short keys: 2^16 x 32 bytes = 2 MiB, a core's L2.
  // Measured per document on man_en, r50k, in the engine: 2^16 slots 172 MB/s, 2^15
  // 170; 2^15 sets of two slots (one cache line) 136, the second probe's branch costing
  // more than the misses it saves.
  static constexpr unsigned kHotSlotBits = 16;
  static constexpr std::size_t kHotSlotCount = std::size_t{1} << kHotSlotBits;
  std::size_t hot_bytes() const {
    return kHotSlotCount * sizeof(HotSlot) + (long_hot_mask_ + 1) * sizeof(LongHotSlot);
  }

  // A cap too small for a quarter of it to go to the first level does without one.
  bool hot_table_fits() const { return budget_bytes_ / 4 >= hot_bytes(); }

  // ShortPretokenKey::of(pretoken) from two whole 8-byte loads, with no branch on the
  // length: the bytes past the pretoken are masked off. Requires 16 readable bytes.
  static ShortPretokenKey key_from_words(std::string_view pretoken) {
    const std::size_t n = pretoken.size();
    std::uint64_t lo;
    std::uint64_t hi;
    std::memcpy(&lo, pretoken.data(), 8);
    std::memcpy(&hi, pretoken.data() + 8, 8);
    // n <= 15: the low n bytes are kept; byte 15 receives the length.
    const std::uint64_t lo_mask = n >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * n)) - 1;
    const std::uint64_t hi_mask = n <= 8 ? 0 : (std::uint64_t{1} << (8 * (n - 8))) - 1;
    return {lo & lo_mask, (hi & hi_mask) | static_cast<std::uint64_t>(n) << 56};
  }

  std::size_t long_hot_index(std::uint64_t hash) const {
    return static_cast<std::size_t>(hash) & long_hot_mask_;
  }

  TokenId* write_slot(const HotSlot& slot, TokenId* out) const {
    std::memcpy(out, slot.ids, sizeof slot.ids + sizeof slot.count);
    if (slot.count <= HotSlot::kInlineIds) [[likely]] return out + slot.count;
    return write(Slice{slot.ids[0], slot.count}, out);
  }

  TokenId* write(Slice slice, TokenId* out) const {
    if (slice.count == 1) {
      *out = slice.start;
      return out + 1;
    }
    return std::copy_n(tokens_.data() + slice.start, slice.count, out);
  }

  // The first-level slot of `key` made to answer `slice`.
  void fill_hot_slot(ShortPretokenKey key, Slice slice);

  // finish_lookup past the first level; a hit there refills it.
  TokenId* write_from_maps(const Lookup& lookup, TokenId* out);

  // The memory `insert` would add for an entry of `pretoken_size` bytes and `id_count`
  // ids, counting the table growth it would set off; `tokens_capacity` receives the id
  // array capacity to reserve (unchanged when it need not grow).
  std::size_t growth_bytes(std::size_t pretoken_size, std::size_t id_count,
                           std::size_t& tokens_capacity) const;

  std::vector<TokenId> tokens_;
  absl::flat_hash_map<ShortPretokenKey, Slice, ShortPretokenKeyHash> short_;
  absl::flat_hash_map<std::string, Slice, BytesHash, BytesEq> long_;
  // The first level, allocated with the first entry if it fits the cap. Until then (or
  // for good) hot_ is one empty slot that every key maps to and none matches, so a lookup
  // needs no test for it.
  std::unique_ptr<HotSlot[]> hot_table_;
  const HotSlot* hot_ = &kNoHotSlot;
  std::size_t hot_mask_ = 0;
  std::unique_ptr<LongHotSlot[]> long_hot_;
  std::size_t long_key_bytes_ = 0;  // heap bytes of the long keys
  std::size_t budget_bytes_;
  std::uint64_t token_limit_;
  std::size_t long_hot_mask_;

  static const HotSlot kNoHotSlot;
};

}  // namespace quorvel
