// The General_Category of every code point, from the Unicode Character Database of
// `unicode_version()` (the tables are generated: scripts/generate_unicode_data.py). The
// pretokenizers' character classes are built from it (unicode.h).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace quorvel {

enum class GeneralCategory : std::uint8_t {
  kLu, kLl, kLt, kLm, kLo,            // letters
  kMn, kMc, kMe,                      // marks
  kNd, kNl, kNo,                      // numbers
  kPc, kPd, kPs, kPe, kPi, kPf, kPo,  // punctuation
  kSm, kSc, kSk, kSo,                 // symbols
  kZs, kZl, kZp,                      // separators
  kCc, kCf, kCs, kCo, kCn,            // control, format, surrogate, private use, unassigned
};
inline constexpr int kGeneralCategories = static_cast<int>(GeneralCategory::kCn) + 1;

// Code points from `first` up to the next run's `first` (the last run: up to U+10FFFF)
// have `category`.
struct CategoryRun {
  char32_t first;
  GeneralCategory category;
};

// Every code point's category as runs in code point order, the first starting at U+0000.
std::span<const CategoryRun> general_category_runs();

// The version of the Unicode Character Database behind the character classes, "16.0.0":
// the version of the references' regular expression engines, whose \p{...} classes hold
// exactly its code points.
std::string_view unicode_version();

}  // namespace quorvel
