// The normalization data NFC needs, for the characters of `nfc_unicode_version()`
// (generated: scripts/generate_unicode_data.py). Characters assigned later have none: to
// NFC they are starters that never change, as for HuggingFace's NFC normalizer, which
// follows Unicode 9.0.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace quorvel {

struct CombiningClass {
  char32_t code_point;
  std::uint8_t combining_class;  // never 0
};

// A canonical decomposition mapping as the Unicode Character Database gives it (one level:
// `first` may decompose further). Hangul syllables are not listed (they decompose by
// arithmetic).
struct CanonicalDecomposition {
  char32_t code_point;
  char32_t first;
  char32_t second;  // 0 for a decomposition into one character
  bool composes;    // a primary composite: NFC composes `first` `second` back into it
};

// Both in code point order.
std::span<const CombiningClass> nfc_combining_classes();
std::span<const CanonicalDecomposition> nfc_decompositions();

// "9.0.0".
std::string_view nfc_unicode_version();

}  // namespace quorvel
