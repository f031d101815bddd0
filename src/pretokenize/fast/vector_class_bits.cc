/*
 * Tabulates character classes as bitmaps by asking a classifier about every code point up to
 * U+FFFF. Each accessor hands one shared builder its own classifier and keeps the result in a
 * function-local static, so the first call pays for the build and concurrent first calls are
 * synchronized. Classifiers over other class sets first translate them into CharClass codes.
 */
#include "pretokenize/fast/vector_class_bits.h"

#include "pretokenize/fast/deepseek_v3.h"
#include "pretokenize/unicode.h"

namespace quorvel {
namespace {

template <class ClassOf>
VectorClassBits build_vector_class_bits(const ClassOf& class_of) {
  // Zeroed first, because the loops only OR bits in.
  VectorClassBits bits{};
  for (char32_t c = 0; c < 0x800; ++c) {
    const auto cls = static_cast<unsigned>(class_of(c));
    bits.two_low[c >> 3] |= static_cast<std::uint8_t>((cls & 1) << (c & 7));
    // Codes must fit in two bits: a larger one would spill into the neighbouring characters' bits.
    // U+00E9 lands in byte 29, bit 1.
    bits.two_high[c >> 3] |= static_cast<std::uint8_t>((cls >> 1) << (c & 7));
  }
  // Ranges below 0x20 revisit code points under 0x800, where a classifier answers with its
  // two-byte meaning. Range 0x138 covers U+4E00 to U+4E3F.
  for (char32_t range = 0; range < 0x400; ++range) {
    bool all_letters = true;
    for (char32_t c = range << 6; c < (range + 1) << 6; ++c) {
      all_letters = all_letters && class_of(c) == CharClass::kLetter;
    }
    if (all_letters) bits.three_letter_ranges[range >> 3] |= static_cast<std::uint8_t>(1u << (range & 7));
  }
  return bits;
}

}  // namespace

const VectorClassBits& letter_vector_bits() {
  static const VectorClassBits bits =
      build_vector_class_bits([table = class_table()](char32_t c) { return class_of(table, c); });
  return bits;
}

const VectorClassBits& marks_join_vector_bits() {
  static const VectorClassBits bits = build_vector_class_bits(
      [table = ds_class_table()](char32_t c) { return class_of_marks_join(table, c); });
  return bits;
}

const VectorClassBits& deepseek_vector_bits() {
  static const VectorClassBits bits =
      build_vector_class_bits([table = ds_class_table()](char32_t c) {
        const DeepSeekKind kind = non_ascii_deepseek_kind(table, c);
        // Number only means "not Letter" here, since the builder tests three-byte characters for
        // Letter alone.
        if (c >= 0x800) return kind == DeepSeekKind::kCjk ? CharClass::kLetter : CharClass::kNumber;
        if (kind == DeepSeekKind::kLetter) return CharClass::kLetter;
        return kind == DeepSeekKind::kPunct ? CharClass::kOther : CharClass::kNumber;
      });
  return bits;
}

const VectorClassBits& o200k_case_vector_bits() {
  static const VectorClassBits bits =
      build_vector_class_bits([table = case_class_table()](char32_t c) {
        if (c >= 0x800) {
          // One cased letter or non-letter keeps its whole range unmarked.
          return case_class_of(table, c) == CaseClass::kCaseless ? CharClass::kLetter
                                                                 : CharClass::kWhitespace;
        }
        switch (case_class_of(table, c)) {
          case CaseClass::kLower: return CharClass::kLetter;
          case CaseClass::kUpper: return CharClass::kNumber;
          case CaseClass::kOther: return CharClass::kOther;
          default: return CharClass::kWhitespace;
        }
      });
  return bits;
}

}  // namespace quorvel
