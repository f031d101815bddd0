// PretokenCache: the merge result of pretokens a tokenizer has seen.
//
// Natural text repeats its pretokens, so after warm-up nearly every pretoken costs one
// lookup and a copy of its ids. Pretokens of at most 15 bytes are keyed by one 128-bit
// integer (no allocation, no byte comparison); longer ones by an owned copy of their
// bytes. A result of one id is stored inline; longer results sit back to back in one id
// array, addressed by 32-bit (start, count) slices.
//
// Two levels: most pretokens of a text are a few thousand frequent words, so small
// direct-mapped tables (first_level.h: one for pretokens of up to 15 bytes, one for 16 to
// 31, both with the ids inline; one that points at longer keys) answer them in one probe;
// the hash maps behind them hold everything and refill those tables on a hit. A lookup
// starts (key, slot prefetch) a few pretokens before it finishes, so the slot's load
// overlaps other work.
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
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "bpe/first_level.h"
#include "bpe/hash_mix.h"
#include "core/cache_budget.h"
#include "core/token.h"

namespace quorvel {

// A pretoken of at most 15 bytes: its bytes in the low bytes, zeros up to byte 14, and
// its length in byte 15, so pretokens that differ only by trailing zero bytes differ.
using ShortPretokenKey = PretokenWords<2>;

struct ShortPretokenKeyHash {
  std::size_t operator()(const ShortPretokenKey& key) const { return key.hash(); }
};

class PretokenCache {
 public:
  // (start, count) are 32-bit, so no entry may reach past 2^32 cached ids.
  static constexpr std::uint64_t kAddressableTokens = std::uint64_t{1} << 32;

  // Writing ids may store up to this many words past the last id written (whole slots and
  // groups of ids are copied at once), so the room given for them must extend that far.
  static constexpr std::size_t kWriteSlack = 8;

  // Pretokens of 32 bytes or more are rare in text (a few in a thousand in English and
  // Russian): by default their first level has 2^12 slots.
  static constexpr unsigned kDefaultLongHotBits = 12;

  // `budget_bytes` caps the memory of the whole cache; `token_limit` the ids it stores
  // outside the entries (tests lower both to reach them); the first level of pretokens of
  // 32 bytes or more has 2^`long_hot_bits` slots of 32 bytes (under a small cap, fewer:
  // see hot_sizes).
  explicit PretokenCache(std::size_t budget_bytes = cache_budget_bytes(),
                         std::uint64_t token_limit = kAddressableTokens,
                         unsigned long_hot_bits = kDefaultLongHotBits)
      : budget_bytes_(budget_bytes),
        token_limit_(token_limit),
        hot_(hot_sizes(budget_bytes, long_hot_bits)),
        long_hot_mask_((std::size_t{1} << hot_.long_bits) - 1) {}

  using ShortSlot = FirstLevelSlot<2>;
  using MediumSlot = FirstLevelSlot<4>;
  using MediumKey = PretokenWords<4>;

  // A lookup in two steps: `start_lookup` computes the key and starts loading its
  // first-level slot; `finish_lookup`, a few pretokens later, finds it loaded.
  struct Lookup {
    std::string_view pretoken;
    ShortPretokenKey key;         // of a short pretoken; of a long one: its hash in w[0]
    const ShortSlot* short_slot;  // null unless the pretoken is short
    // Of a pretoken of 16 to 31 bytes with 32 readable bytes from its start; its key is
    // made again when the lookup finishes.
    const MediumSlot* medium_slot;
  };

  // `readable_end` is the end of the buffer that holds `pretoken` (non-empty): keys are
  // read in whole words where they stay inside it.
  [[gnu::always_inline]] Lookup start_lookup(std::string_view pretoken,
                                             const char* readable_end) const {
    const std::size_t n = pretoken.size();
    const std::ptrdiff_t readable = readable_end - pretoken.data();
    if (n <= ShortPretokenKey::kMaxLength) {
      const ShortPretokenKey key =
          readable >= 16 ? ShortPretokenKey::from_words(pretoken) : ShortPretokenKey::of(pretoken);
      const ShortSlot* slot = short_hot_.slot_for(key);
      __builtin_prefetch(slot);
      return {pretoken, key, slot, nullptr};
    }
    if (n <= MediumKey::kMaxLength) {
      if (readable < 32) return {pretoken, {}, nullptr, nullptr};
      const MediumSlot* slot = medium_hot_.slot_for(MediumKey::from_words(pretoken));
      __builtin_prefetch(slot);
      return {pretoken, {}, nullptr, slot};
    }
    const std::uint64_t hash = hash_bytes(pretoken);
    if (long_hot_) __builtin_prefetch(&long_hot_[long_hot_index(hash)]);
    return {pretoken, {{hash, 0}}, nullptr, nullptr};
  }

  // Writes the cached ids of the lookup's pretoken at `out`, which has room for one id per
  // byte of it plus kWriteSlack, and returns the end of the ids; returns nullptr when the
  // pretoken is not cached.
  // (Inlined: it runs once per pretoken, and as a call it cost a sixth of encoding.)
  [[gnu::always_inline]] TokenId* finish_lookup(const Lookup& lookup, TokenId* out) {
    if (lookup.short_slot != nullptr) [[likely]] {
      if (lookup.short_slot->key == lookup.key) [[likely]] return write_slot(*lookup.short_slot, out);
    } else if (lookup.medium_slot != nullptr) {
      if (lookup.medium_slot->key == MediumKey::from_words(lookup.pretoken))
        return write_slot(*lookup.medium_slot, out);
    }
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

  // Slots of the first-level table of short keys: 2^18 x 32 bytes = 8 MiB, resident 2 MiB
  // at a time as slots are used (ZeroedArray, on huge pages). man_en has about 35,000
  // distinct short pretokens: with 2^16 slots a warm pass missed on 2.0% of them, with
  // 2^17 on 1.1%. SentencePiece units, with their leading marker and the punctuation they
  // keep, are more: about 59,000 on man_en, and with 2^17 slots a pass went to the hash
  // map about 28,000 times. Measured per document through Python, 15 alternating passes:
  // 2^18 against 2^17 llama2 on documents not seen before +0-5% (man_en, man_ru, man_zh,
  // code_python), cl100k warm +1-5% (the same corpora), gpt2 batches +2-14% (man_ko,
  // man_uk, man_en); 2^17 against 2^16 +2-7% (cl100k man_en, man_zh, code_python; llama2
  // man_ru). Earlier, in the engine (r50k, man_en): 2^16 slots 172 MB/s, 2^15 170; 2^15
  // sets of two slots (one cache line) 136, the second probe's branch costing more than
  // the misses it saves.
  static constexpr unsigned kShortHotBits = 18;
  // Pretokens of 16 to 31 bytes: a few percent of English, a third of Russian words.
  // 2^16 slots x 64 bytes = 4 MiB. Measured per document, cl100k, in the engine, 2^15
  // against 2^13 (median of 5 alternating runs): man_ru +10%, man_zh +11%, man_en within
  // noise; man_ru has about 9,000 distinct words of this length, which 2^13 slots kept
  // evicting one another (a miss on 1.8% of its pretokens against 0.6%). SentencePiece
  // units, cut only at markers and some punctuation, run longer: with 2^15 slots llama2
  // missed its first level about 5,800 times a pass on man_ru's units of this length, and
  // 2^16 made it 2-5% faster per document (man_ru, man_uk, man_zh, man_en; 15 alternating
  // passes through Python), 2^17 3-6%; cl100k unchanged.
  static constexpr unsigned kMediumHotBits = 16;

  // The first level's tables, 2^bits slots each.
  struct HotSizes {
    unsigned short_bits;
    unsigned medium_bits;
    unsigned long_bits;
    bool fits;  // false: the cache does without a first level
    std::size_t bytes() const {
      return (sizeof(ShortSlot) << short_bits) + (sizeof(MediumSlot) << medium_bits) +
             (sizeof(LongHotSlot) << long_bits);
    }
  };
  // The first level takes at most a quarter of the cap: under a cap too small for the full
  // tables (12 MiB; 13 for a SentencePiece encoder, whose units get three quarters of its cap)
  // they halve together until they fit, down to 1/2^kMaxHotShrink; under a cap too small
  // even for those there is none. (cl100k per document in the engine under
  // QUORVEL_CACHE_MB=40, four alternating runs: halved tables 490-520 MB/s on man_en and
  // 340-360 on man_ru, none 195 and 180.)
  static constexpr unsigned kMaxHotShrink = 6;
  static HotSizes hot_sizes(std::size_t budget_bytes, unsigned long_hot_bits) {
    for (unsigned shrink = 0;; ++shrink) {
      HotSizes sizes{kShortHotBits - shrink, kMediumHotBits - shrink,
                     long_hot_bits > shrink ? long_hot_bits - shrink : 0, true};
      if (sizes.bytes() <= budget_bytes / 4) return sizes;
      if (shrink == kMaxHotShrink) {
        sizes.fits = false;
        return sizes;
      }
    }
  }

  std::size_t long_hot_index(std::uint64_t hash) const {
    return static_cast<std::size_t>(hash) & long_hot_mask_;
  }

  template <std::size_t kWords>
  TokenId* write_slot(const FirstLevelSlot<kWords>& slot, TokenId* out) const {
    std::memcpy(out, slot.ids, sizeof slot.ids + sizeof slot.count);
    if (slot.count <= slot.kInlineIds) [[likely]] return out + slot.count;
    return write(Slice{slot.ids[0], slot.count}, out);
  }

  TokenId* write(Slice slice, TokenId* out) const {
    if (slice.count == 1) {
      *out = slice.start;
      return out + 1;
    }
    // Whole groups of four: tokens_ ends in kTokenPadding spare ids and the room given has
    // kWriteSlack, so the last group stays inside both. (A call to memmove per entry cost
    // a tenth of encoding Russian, whose pretokens take four ids or more.)
    const TokenId* ids = tokens_.data() + slice.start;
    for (std::uint32_t i = 0; i < slice.count; i += 4) std::memcpy(out + i, ids + i, 16);
    return out + slice.count;
  }

  // The first-level slot of `pretoken` made to answer `slice` (long pretokens: the slot
  // that points at `stored`, their key in long_).
  void fill_first_level(std::string_view pretoken, std::string_view stored, Slice slice);

  // finish_lookup past the first level; a hit there refills it.
  TokenId* write_from_maps(const Lookup& lookup, TokenId* out);

  // The memory `insert` would add for an entry of `pretoken_size` bytes and `id_count`
  // ids, counting the table growth it would set off; `tokens_capacity` receives the id
  // array capacity to reserve (unchanged when it need not grow).
  std::size_t growth_bytes(std::size_t pretoken_size, std::size_t id_count,
                           std::size_t& tokens_capacity) const;

  // The ids of entries of more than one id, back to back, then kTokenPadding zeros.
  static constexpr std::size_t kTokenPadding = 3;
  std::size_t entry_tokens() const { return tokens_.empty() ? 0 : tokens_.size() - kTokenPadding; }
  std::vector<TokenId> tokens_;
  absl::flat_hash_map<ShortPretokenKey, Slice, ShortPretokenKeyHash> short_;
  absl::flat_hash_map<std::string, Slice, BytesHash, BytesEq> long_;
  // The first level, allocated with the first entry if it fits the cap.
  FirstLevelTable<2> short_hot_;
  FirstLevelTable<4> medium_hot_;
  ZeroedArray<LongHotSlot> long_hot_;
  std::size_t long_key_bytes_ = 0;  // heap bytes of the long keys
  std::size_t budget_bytes_;
  std::uint64_t token_limit_;
  HotSizes hot_;
  std::size_t long_hot_mask_;
};

}  // namespace quorvel
