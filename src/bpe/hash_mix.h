// Hash mixing for the engine's integer-keyed hash maps.
//
// The maps (merge tables, the pretoken cache) use absl::flat_hash_map, which takes the
// low 7 bits of a hash as its control byte and the rest as the probe position, so a hash
// must be well mixed at both ends. A 64x64 -> 128-bit multiply folded back to 64 bits
// mixes every input bit into every output bit at the cost of one multiplication.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace quorvel {

// Multiplies a and b as 128-bit values and folds the product into 64 bits.
inline std::uint64_t multiply_fold(std::uint64_t a, std::uint64_t b) {
  const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
  return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
}

// Odd constants with well-spread bits; xoring them in keeps small keys away from zero.
inline constexpr std::uint64_t kHashSeed0 = 0xa0761d6478bd642fULL;
inline constexpr std::uint64_t kHashSeed1 = 0xe7037ed1a0b428dbULL;

inline std::uint64_t hash_u64(std::uint64_t key) {
  return multiply_fold(key ^ kHashSeed0, kHashSeed1);
}

inline std::uint64_t hash_u128(std::uint64_t lo, std::uint64_t hi) {
  return multiply_fold(lo ^ kHashSeed0, hi ^ kHashSeed1);
}

// Hash of a byte string of any length; reads no byte outside it.
inline std::uint64_t hash_bytes(std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t n = bytes.size();
  auto load64 = [](const char* at) {
    std::uint64_t v;
    std::memcpy(&v, at, 8);
    return v;
  };
  auto load32 = [](const char* at) {
    std::uint32_t v;
    std::memcpy(&v, at, 4);
    return std::uint64_t{v};
  };
  std::uint64_t state = kHashSeed0 ^ n;
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  if (n >= 16) {
    const char* end = p + n;
    for (; end - p > 16; p += 16)
      state = multiply_fold(load64(p) ^ kHashSeed1, load64(p + 8) ^ state);
    a = load64(end - 16);  // the last 16 bytes, overlapping what the loop consumed
    b = load64(end - 8);
  } else if (n >= 8) {
    a = load64(p);
    b = load64(p + n - 8);
  } else if (n >= 4) {
    a = load32(p);
    b = load32(p + n - 4);
  } else if (n > 0) {
    a = std::uint64_t{static_cast<unsigned char>(p[0])} << 16 |
        std::uint64_t{static_cast<unsigned char>(p[n / 2])} << 8 |
        static_cast<unsigned char>(p[n - 1]);
  }
  return multiply_fold(a ^ kHashSeed1, b ^ state);
}

// Transparent hashing and equality for maps keyed by std::string and searched by view.
struct BytesHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view bytes) const { return hash_bytes(bytes); }
};

struct BytesEq {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return a == b; }
};

}  // namespace quorvel
