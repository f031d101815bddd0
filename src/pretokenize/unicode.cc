#include "pretokenize/unicode.h"

#include <utf8proc.h>

#include <array>
#include <vector>

namespace quorvel {
namespace {

constexpr std::size_t kCodePoints = std::size_t{kMaxCodePoint} + 1;

// The White_Space property, which utf8proc does not expose. No White_Space character is
// a letter, number, mark, punctuation or symbol, so writing these last overrides no class.
constexpr char32_t kWhiteSpace[] = {
    0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x0020, 0x0085, 0x00A0, 0x1680,
    0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
    0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000,
};

// The General_Category groups the expressions name.
enum class Group { kLetter, kNumber, kMark, kPunctuation, kSymbol, kRest };

constexpr Group group_of(int category) {
  switch (category) {
    case UTF8PROC_CATEGORY_LU: case UTF8PROC_CATEGORY_LL: case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM: case UTF8PROC_CATEGORY_LO:
      return Group::kLetter;
    case UTF8PROC_CATEGORY_ND: case UTF8PROC_CATEGORY_NL: case UTF8PROC_CATEGORY_NO:
      return Group::kNumber;
    case UTF8PROC_CATEGORY_MN: case UTF8PROC_CATEGORY_MC: case UTF8PROC_CATEGORY_ME:
      return Group::kMark;
    case UTF8PROC_CATEGORY_PC: case UTF8PROC_CATEGORY_PD: case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE: case UTF8PROC_CATEGORY_PI: case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
      return Group::kPunctuation;
    case UTF8PROC_CATEGORY_SM: case UTF8PROC_CATEGORY_SC: case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO:
      return Group::kSymbol;
    default:
      return Group::kRest;
  }
}

// Class value per utf8proc category number.
using CategoryClasses = std::array<std::uint8_t, UTF8PROC_CATEGORY_CO + 1>;

template <class ClassOfCategory>
constexpr CategoryClasses classes_by_category(ClassOfCategory class_of_category) {
  CategoryClasses classes{};
  for (int category = 0; category < static_cast<int>(classes.size()); ++category) {
    classes[category] = static_cast<std::uint8_t>(class_of_category(category));
  }
  return classes;
}

template <class ClassOfGroup>
constexpr CategoryClasses category_classes(ClassOfGroup class_of_group) {
  return classes_by_category([&](int category) { return class_of_group(group_of(category)); });
}

// Classifies every code point and packs `bits` bits per code point, lowest code point in
// the lowest bits of each byte.
std::unique_ptr<std::uint8_t[]> build_packed_table(const CategoryClasses& classes,
                                                   std::uint8_t whitespace, int bits) {
  std::vector<std::uint8_t> work(kCodePoints);
  for (char32_t c = 0; c < kCodePoints; ++c) {
    work[c] = classes[utf8proc_category(static_cast<utf8proc_int32_t>(c))];
  }
  for (char32_t c : kWhiteSpace) work[c] = whitespace;

  const std::size_t per_byte = 8 / bits;
  const std::size_t size = kCodePoints / per_byte;
  auto table = std::make_unique_for_overwrite<std::uint8_t[]>(size);
  for (std::size_t i = 0; i < size; ++i) {
    unsigned packed = 0;
    for (std::size_t k = 0; k < per_byte; ++k) packed |= work[i * per_byte + k] << (k * bits);
    table[i] = static_cast<std::uint8_t>(packed);
  }
  return table;
}

}  // namespace

std::string_view unicode_version() { return utf8proc_unicode_version(); }

std::unique_ptr<std::uint8_t[]> build_class_table() {
  static constexpr CategoryClasses kClasses = category_classes([](Group group) {
    switch (group) {
      case Group::kLetter: return CharClass::kLetter;
      case Group::kNumber: return CharClass::kNumber;
      default: return CharClass::kOther;
    }
  });
  return build_packed_table(kClasses, static_cast<std::uint8_t>(CharClass::kWhitespace), 2);
}

std::unique_ptr<std::uint8_t[]> build_ds_class_table() {
  static constexpr CategoryClasses kClasses = category_classes([](Group group) {
    switch (group) {
      case Group::kLetter: return DsClass::kLetter;
      case Group::kNumber: return DsClass::kNumber;
      case Group::kMark: return DsClass::kMark;
      case Group::kPunctuation: case Group::kSymbol: return DsClass::kPunctSymbol;
      default: return DsClass::kOther;
    }
  });
  return build_packed_table(kClasses, static_cast<std::uint8_t>(DsClass::kWhitespace), 4);
}

std::unique_ptr<std::uint8_t[]> build_case_class_table() {
  static constexpr CategoryClasses kClasses = classes_by_category([](int category) {
    switch (category) {
      case UTF8PROC_CATEGORY_LU: case UTF8PROC_CATEGORY_LT: return CaseClass::kUpper;
      case UTF8PROC_CATEGORY_LL: return CaseClass::kLower;
      case UTF8PROC_CATEGORY_LM: case UTF8PROC_CATEGORY_LO: return CaseClass::kCaseless;
      default: break;
    }
    switch (group_of(category)) {
      case Group::kMark: return CaseClass::kMark;
      case Group::kNumber: return CaseClass::kNumber;
      default: return CaseClass::kOther;
    }
  });
  return build_packed_table(kClasses, static_cast<std::uint8_t>(CaseClass::kWhitespace), 4);
}

// The tables are deliberately never freed: pool threads may still classify text while
// the process runs its exit handlers.
const std::uint8_t* class_table() {
  static const std::uint8_t* const CLASS_TABLE = build_class_table().release();
  return CLASS_TABLE;
}

const std::uint8_t* ds_class_table() {
  static const std::uint8_t* const DS_CLASS_TABLE = build_ds_class_table().release();
  return DS_CLASS_TABLE;
}

const std::uint8_t* case_class_table() {
  static const std::uint8_t* const CASE_CLASS_TABLE = build_case_class_table().release();
  return CASE_CLASS_TABLE;
}

}  // namespace quorvel
