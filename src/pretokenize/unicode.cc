/*
 * Turns the run list of Unicode general categories into three packed lookup tables, one per class
 * scheme. Each scheme is first reduced at compile time to a small array from category to class
 * value; a shared builder then expands the runs to one byte per code point, overlays whitespace
 * and packs the result. The accessors at the end build their table on the first call and return
 * the same pointer from then on. The packing must mirror the shifts and masks of the inline
 * lookups in the header, since nothing checks the layout at run time.
 */
#include "pretokenize/unicode.h"

#include <algorithm>
#include <array>
#include <span>
#include <vector>

#include "pretokenize/general_category.h"

namespace quorvel {
namespace {

constexpr std::size_t kCodePoints = std::size_t{kMaxCodePoint} + 1;

// The White_Space property (PropList.txt; unchanged since Unicode 6.3), which is no
// General_Category. No White_Space character is a letter, number, mark, punctuation or
// symbol, so writing these last overrides no class.
constexpr char32_t kWhiteSpace[] = {
    0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x0020, 0x0085, 0x00A0, 0x1680,
    0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
    0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000,
};

// The General_Category groups the expressions name.
enum class Group { kLetter, kNumber, kMark, kPunctuation, kSymbol, kRest };

constexpr Group group_of(GeneralCategory category) {
  using enum GeneralCategory;
  switch (category) {
    case kLu: case kLl: case kLt: case kLm: case kLo:
      return Group::kLetter;
    case kNd: case kNl: case kNo:
      return Group::kNumber;
    case kMn: case kMc: case kMe:
      return Group::kMark;
    case kPc: case kPd: case kPs: case kPe: case kPi: case kPf: case kPo:
      return Group::kPunctuation;
    case kSm: case kSc: case kSk: case kSo:
      return Group::kSymbol;
    // Separators, controls, format characters, surrogates, private-use and unassigned code points
    // land here; those that are whitespace get their class later from kWhiteSpace.
    default:
      return Group::kRest;
  }
}

// Class value per GeneralCategory.
using CategoryClasses = std::array<std::uint8_t, kGeneralCategories>;

// Runs the mapping once per category value, so the array can be indexed directly by the enum. The
// cast lets one helper serve all three class enums.
template <class ClassOfCategory>
constexpr CategoryClasses classes_by_category(ClassOfCategory class_of_category) {
  CategoryClasses classes{};
  for (int category = 0; category < kGeneralCategories; ++category) {
    classes[category] =
        static_cast<std::uint8_t>(class_of_category(static_cast<GeneralCategory>(category)));
  }
  return classes;
}

// For schemes that need only the coarse group; the case scheme works on single categories because
// kLetter hides case.
template <class ClassOfGroup>
constexpr CategoryClasses category_classes(ClassOfGroup class_of_group) {
  return classes_by_category(
      [&](GeneralCategory category) { return class_of_group(group_of(category)); });
}

// Classifies every code point and packs `bits` bits per code point, lowest code point in
// the lowest bits of each byte.
std::unique_ptr<std::uint8_t[]> build_packed_table(const CategoryClasses& classes,
                                                   std::uint8_t whitespace, int bits) {
  // Starts zeroed, and 0 is the letter class in all three enums, so a code point covered by no run
  // would read as a letter. The runs must therefore be ascending and start at 0.
  std::vector<std::uint8_t> work(kCodePoints);
  const std::span<const CategoryRun> runs = general_category_runs();
  for (std::size_t i = 0; i < runs.size(); ++i) {
    // A run stores only its first code point: it ends where the next begins, and the last one
    // extends through kMaxCodePoint.
    const char32_t end = i + 1 < runs.size() ? runs[i + 1].first : kCodePoints;
    std::fill(work.begin() + runs[i].first, work.begin() + end,
              classes[static_cast<int>(runs[i].category)]);
  }
  for (char32_t c : kWhiteSpace) work[c] = whitespace;

  const std::size_t per_byte = 8 / bits;
  const std::size_t size = kCodePoints / per_byte;
  auto table = std::make_unique_for_overwrite<std::uint8_t[]>(size);
  // Example with 2 bits: byte 12 holds U+0030..U+0033, all digits of class 1, so it becomes 1 | 4
  // | 16 | 64 = 0x55. With 4 bits, U+0030 and U+0031 share byte 24 as 0x11.
  for (std::size_t i = 0; i < size; ++i) {
    unsigned packed = 0;
    for (std::size_t k = 0; k < per_byte; ++k) packed |= work[i * per_byte + k] << (k * bits);
    table[i] = static_cast<std::uint8_t>(packed);
  }
  return table;
}

}  // namespace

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

// Six classes do not fit in 2 bits; 4 bits keep a whole number of code points in each byte.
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
  static constexpr CategoryClasses kClasses = classes_by_category([](GeneralCategory category) {
    switch (category) {
      case GeneralCategory::kLu: case GeneralCategory::kLt: return CaseClass::kUpper;
      case GeneralCategory::kLl: return CaseClass::kLower;
      case GeneralCategory::kLm: case GeneralCategory::kLo: return CaseClass::kCaseless;
      // Only non-letters get past this switch, so the group switch below needs no letter case;
      // punctuation and symbols fall into kOther there.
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
