// The first level of the pretoken cache: direct-mapped tables of a few MiB, whose slots
// in use mostly stay in the processor's caches, holding a pretoken's bytes as a key and
// its first ids inline, so that the frequent pretokens of a text are answered by one slot
// load.
//
// A key of W words holds pretokens of 8W - 16 to 8W - 1 bytes (W = 2: up to 15 bytes;
// W = 4: 16 to 31): the bytes from the low end, zeros after them, the length in the top
// byte. A slot of W words of key has 2W - 1 ids inline and their count, 16W bytes in all,
// aligned to its size so that no slot spans two cache lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

#include "bpe/hash_mix.h"
#include "core/token.h"
#include "core/zero_pages.h"

namespace quorvel {

template <std::size_t kWords>
struct PretokenWords {
  static constexpr std::size_t kMinLength = kWords == 2 ? 0 : 8 * kWords - 16;
  static constexpr std::size_t kMaxLength = 8 * kWords - 1;

  std::uint64_t w[kWords];

  // Requires kMinLength <= pretoken.size() <= kMaxLength. Reads no byte outside it.
  static PretokenWords of(std::string_view pretoken) {
    PretokenWords key{};
    std::memcpy(key.w, pretoken.data(), pretoken.size());
    key.w[kWords - 1] |= static_cast<std::uint64_t>(pretoken.size()) << 56;
    return key;
  }

  // The same key from whole 8-byte loads, with no branch on the length: the bytes past
  // the pretoken are masked off (masks from a table: computed, the compiler branched on
  // the length, which text makes unpredictable). Requires 8 * kWords readable bytes.
  // Forced inline, as is hash(): left a call, it took 2% of encoding Russian.
  [[gnu::always_inline]] static PretokenWords from_words(std::string_view pretoken) {
    const std::size_t n = pretoken.size();
    const std::size_t tail = n - (8 * kWords - 16);  // bytes in the last two words
    PretokenWords key;
    std::memcpy(key.w, pretoken.data(), sizeof key.w);
    key.w[kWords - 2] &= kTailMasks.low[tail];
    key.w[kWords - 1] = (key.w[kWords - 1] & kTailMasks.high[tail]) | std::uint64_t{n} << 56;
    return key;
  }

  [[gnu::always_inline]] std::uint64_t hash() const {
    std::uint64_t h = hash_u128(w[0], w[1]);
    for (std::size_t i = 2; i < kWords; i += 2) h = hash_u128(w[i] ^ h, w[i + 1]);
    return h;
  }

  // Word by word: the defaulted form compiled to a call to memcmp.
  friend bool operator==(const PretokenWords& a, const PretokenWords& b) {
    std::uint64_t difference = 0;
    for (std::size_t i = 0; i < kWords; ++i) difference |= a.w[i] ^ b.w[i];
    return difference == 0;
  }

 private:
  // For t < 16 bytes in the last two words: the masks that keep them.
  struct TailMasks {
    std::uint64_t low[16];
    std::uint64_t high[16];
  };
  static constexpr TailMasks kTailMasks = [] {
    TailMasks masks{};
    for (std::size_t t = 0; t < 16; ++t) {
      masks.low[t] = t >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * t)) - 1;
      masks.high[t] = t <= 8 ? 0 : (std::uint64_t{1} << (8 * (t - 8))) - 1;
    }
    return masks;
  }();
};

// An array of `count` all-zero T (trivial, all-zero bytes being a valid value) on pages
// of its own (core/zero_pages.h): a page is neither written nor resident until a slot on
// it is. (Zero-filled by make_unique, the tables of a cache cost 2 ms on the first encode
// of every tokenizer and of every fork.)
template <class T>
class ZeroedArray {
 public:
  static_assert(alignof(T) <= 4096, "pages are the only alignment given");
  ZeroedArray() = default;
  explicit ZeroedArray(std::size_t count) : pages_(count * sizeof(T)) {}

  explicit operator bool() const { return get() != nullptr; }
  T* get() const { return static_cast<T*>(pages_.data()); }
  T& operator[](std::size_t i) const { return get()[i]; }

 private:
  ZeroPages pages_;
};

template <std::size_t kWords>
struct alignas(16 * kWords) FirstLevelSlot {
  static constexpr std::uint32_t kInlineIds = 2 * kWords - 1;
  // An all-zero key is the key of no pretoken (its length byte would be 0): empty.
  PretokenWords<kWords> key;
  // The ids when count <= kInlineIds; otherwise ids[0] is where they start in the
  // cache's id array.
  std::uint32_t ids[kInlineIds];
  std::uint32_t count;
};

// A direct-mapped table of 2^bits slots, or, until allocated, one empty slot that every
// key maps to and none matches, so a lookup needs no test for it.
template <std::size_t kWords>
class FirstLevelTable {
 public:
  using Slot = FirstLevelSlot<kWords>;
  using Key = PretokenWords<kWords>;

  FirstLevelTable() = default;
  FirstLevelTable(FirstLevelTable&& other) noexcept { *this = std::move(other); }
  FirstLevelTable& operator=(FirstLevelTable&& other) noexcept {
    owned_ = std::move(other.owned_);
    slots_ = std::exchange(other.slots_, &kEmpty);
    mask_ = std::exchange(other.mask_, 0);
    return *this;
  }

  void allocate(unsigned bits) {
    owned_ = ZeroedArray<Slot>(std::size_t{1} << bits);
    slots_ = owned_.get();
    mask_ = (std::size_t{1} << bits) - 1;
  }
  bool allocated() const { return static_cast<bool>(owned_); }

  const Slot* slot_for(const Key& key) const { return slots_ + (key.hash() & mask_); }

  // Makes the slot of `key` answer with `count` ids: `ids` when count <= kInlineIds,
  // else the ones from `start` in the id array. Does nothing before allocate().
  void fill(const Key& key, const TokenId* ids, std::uint32_t start, std::uint32_t count) {
    if (!owned_) return;
    Slot& slot = owned_[key.hash() & mask_];
    slot = Slot{key, {}, count};
    if (count <= Slot::kInlineIds) {
      std::memcpy(slot.ids, ids, count * sizeof(TokenId));
    } else {
      slot.ids[0] = start;
    }
  }

 private:
  static constexpr Slot kEmpty{};
  ZeroedArray<Slot> owned_;
  const Slot* slots_ = &kEmpty;
  std::size_t mask_ = 0;
};

}  // namespace quorvel
