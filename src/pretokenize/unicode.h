// Per-code-point character classes of the splitting expressions, one table load each.
//
// The pretokenizers classify every non-ASCII character through two dense packed tables
// over U+0000..U+10FFFF instead of querying Unicode properties:
//   CLASS_TABLE     2 bits per code point: `CharClass` (\p{L}, \p{N}, \s, the rest);
//   DS_CLASS_TABLE  4 bits per code point: `DsClass`, which also separates marks (\p{M})
//                   and punctuation or symbols (\p{P}, \p{S});
//   CASE_CLASS_TABLE 4 bits per code point: `CaseClass`, which splits letters by case
//                   (uppercase and titlecase, lowercase, caseless) and keeps marks apart.
// Letters, numbers, marks, punctuation and symbols follow the General_Category groups of
// the Unicode Character Database of `unicode_version()` (general_category.h), the version
// the references' regular expressions follow; whitespace is exactly the 25 White_Space
// code points. Surrogates, unassigned and private-use code points are Other.
//
// Each table is built once per process on first use (thread-safe) and is read-only
// afterwards. Hot loops fetch the table pointer once and use the overloads taking it:
//
//   const std::uint8_t* table = class_table();
//   for (char32_t c : code_points) if (class_of(table, c) == CharClass::kLetter) ...
//
// Every lookup requires c <= kMaxCodePoint; it is not range-checked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "pretokenize/general_category.h"

namespace quorvel {

enum class CharClass : std::uint8_t {
  kLetter = 0,
  kNumber = 1,
  kWhitespace = 2,
  kOther = 3,
};

enum class DsClass : std::uint8_t {
  kLetter = 0,
  kNumber = 1,
  kWhitespace = 2,
  kMark = 3,
  kPunctSymbol = 4,
  kOther = 5,
};

// The classes of an expression that splits letter runs by case: its uppercase set is
// [\p{Lu}\p{Lt}\p{Lm}\p{Lo}\p{M}] and its lowercase set [\p{Ll}\p{Lm}\p{Lo}\p{M}], so
// modifier and other letters (caseless) and marks belong to both. Marks are not \p{L}.
enum class CaseClass : std::uint8_t {
  kUpper = 0,     // Lu, Lt
  kLower = 1,     // Ll
  kCaseless = 2,  // Lm, Lo
  kMark = 3,      // Mn, Mc, Me
  kNumber = 4,
  kWhitespace = 5,
  kOther = 6,
};

inline constexpr char32_t kMaxCodePoint = 0x10FFFF;
// Four code points per byte: code point c in byte c / 4, bits 2 * (c % 4) and up.
inline constexpr std::size_t kClassTableBytes = 0x44000;
// Two code points per byte: even code points in the low nibble, odd in the high one.
inline constexpr std::size_t kDsClassTableBytes = 0x88000;

// Build a fresh packed table (kClassTableBytes / kDsClassTableBytes bytes). Allocates
// about 1.1 MB of work space on top of the table; cannot fail otherwise. Only the
// one-time initialization behind class_table() / ds_class_table() needs these.
std::unique_ptr<std::uint8_t[]> build_class_table();
std::unique_ptr<std::uint8_t[]> build_ds_class_table();
std::unique_ptr<std::uint8_t[]> build_case_class_table();  // kDsClassTableBytes bytes

// CLASS_TABLE and DS_CLASS_TABLE: built on the first call (concurrent first callers wait
// for the one build), valid for the rest of the process.
const std::uint8_t* class_table();
const std::uint8_t* ds_class_table();
const std::uint8_t* case_class_table();  // CASE_CLASS_TABLE, likewise

inline CharClass class_of(const std::uint8_t* class_table, char32_t c) {
  return static_cast<CharClass>((class_table[c >> 2] >> ((c & 3) * 2)) & 3);
}

inline DsClass ds_class_of(const std::uint8_t* ds_class_table, char32_t c) {
  return static_cast<DsClass>((ds_class_table[c >> 1] >> ((c & 1) * 4)) & 0xF);
}

inline CaseClass case_class_of(const std::uint8_t* case_class_table, char32_t c) {
  return static_cast<CaseClass>((case_class_table[c >> 1] >> ((c & 1) * 4)) & 0xF);
}

// The `DsClass` folded to a `CharClass` with marks counted as letters (an expression
// that writes [\p{L}\p{M}]): Letter and Mark give Letter, PunctSymbol and Other give Other.
inline CharClass class_of_marks_join(const std::uint8_t* ds_class_table, char32_t c) {
  // Two bits per DsClass value, DsClass 0 lowest: L, N, Ws, L, O, O.
  constexpr std::uint32_t kFold = 0b11'11'00'10'01'00;
  const unsigned ds = static_cast<unsigned>(ds_class_of(ds_class_table, c));
  return static_cast<CharClass>((kFold >> (ds * 2)) & 3);
}

// Convenience forms for code outside hot loops.
inline CharClass class_of(char32_t c) { return class_of(class_table(), c); }
inline DsClass ds_class_of(char32_t c) { return ds_class_of(ds_class_table(), c); }
inline CaseClass case_class_of(char32_t c) { return case_class_of(case_class_table(), c); }
inline CharClass class_of_marks_join(char32_t c) {
  return class_of_marks_join(ds_class_table(), c);
}

}  // namespace quorvel
