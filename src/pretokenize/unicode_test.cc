#include "pretokenize/unicode.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(UnicodeTest, ClassOfSamples) {
  const struct {
    char32_t c;
    CharClass expected;
  } cases[] = {
      {0x0041, CharClass::kLetter},      // A
      {0x00AA, CharClass::kLetter},      // feminine ordinal (Lo)
      {0x02B0, CharClass::kLetter},      // modifier letter small h (Lm)
      {0x4E2D, CharClass::kLetter},      // CJK ideograph
      {0x1D400, CharClass::kLetter},     // mathematical bold capital A
      {0x1E290, CharClass::kLetter},     // Toto letter pa (Unicode 14.0)
      {0x1E4D0, CharClass::kLetter},     // Nag Mundari letter o (Unicode 15.0)
      {0x31350, CharClass::kLetter},     // CJK ideograph, extension H (Unicode 15.0)
      {0x2EBF0, CharClass::kLetter},     // CJK ideograph, extension I (Unicode 15.1)
      {0x1C89, CharClass::kLetter},      // Cyrillic capital letter tje (Unicode 16.0)
      {0x088F, CharClass::kOther},       // Arabic letter noon with ring above: Unicode 17.0
      {0x0663, CharClass::kNumber},      // Arabic-Indic digit three (Nd)
      {0x00B2, CharClass::kNumber},      // superscript two (No)
      {0x216B, CharClass::kNumber},      // Roman numeral twelve (Nl)
      {0x16AC0, CharClass::kNumber},     // Tangsa digit zero (Unicode 14.0)
      {0x11F50, CharClass::kNumber},     // Kawi digit zero (Unicode 15.0)
      {0x1CCF0, CharClass::kNumber},     // outlined digit zero (Unicode 16.0)
      {0x0009, CharClass::kWhitespace},
      {0x0020, CharClass::kWhitespace},
      {0x0085, CharClass::kWhitespace},
      {0x00A0, CharClass::kWhitespace},
      {0x3000, CharClass::kWhitespace},
      {0x200B, CharClass::kOther},       // zero width space is not White_Space
      {0x180E, CharClass::kOther},       // Mongolian vowel separator no longer is
      {0xFEFF, CharClass::kOther},
      {0x001C, CharClass::kOther},       // information separators are not White_Space
      {0x001F, CharClass::kOther},
      {0x0301, CharClass::kOther},       // combining acute
      {0x20AC, CharClass::kOther},       // euro sign
      {0x0027, CharClass::kOther},
      {0xD800, CharClass::kOther},       // surrogate
      {0xE000, CharClass::kOther},       // private use
      {0x10FFFF, CharClass::kOther},
  };
  for (const auto& [c, expected] : cases) {
    EXPECT_EQ(class_of(c), expected) << std::hex << "U+" << static_cast<std::uint32_t>(c);
  }
}

TEST(UnicodeTest, DsClassAndMarksJoinSamples) {
  const struct {
    char32_t c;
    DsClass ds;
    CharClass marks_join;
  } cases[] = {
      {0x0301, DsClass::kMark, CharClass::kLetter},
      {0x0903, DsClass::kMark, CharClass::kLetter},         // Devanagari visarga (Mc)
      {0x20DD, DsClass::kMark, CharClass::kLetter},         // enclosing circle (Me)
      {0x1E5EE, DsClass::kMark, CharClass::kLetter},        // Ol Onal sign mu (Unicode 16.0)
      {0x0041, DsClass::kLetter, CharClass::kLetter},
      {0x0663, DsClass::kNumber, CharClass::kNumber},
      {0x0085, DsClass::kWhitespace, CharClass::kWhitespace},
      {0x0021, DsClass::kPunctSymbol, CharClass::kOther},
      {0x3002, DsClass::kPunctSymbol, CharClass::kOther},   // ideographic full stop
      {0x20AC, DsClass::kPunctSymbol, CharClass::kOther},
      {0x0000, DsClass::kOther, CharClass::kOther},
      {0x200B, DsClass::kOther, CharClass::kOther},
      {0x10FFFF, DsClass::kOther, CharClass::kOther},
  };
  for (const auto& [c, ds, marks_join] : cases) {
    EXPECT_EQ(ds_class_of(c), ds) << std::hex << "U+" << static_cast<std::uint32_t>(c);
    EXPECT_EQ(class_of_marks_join(c), marks_join)
        << std::hex << "U+" << static_cast<std::uint32_t>(c);
  }
}

TEST(UnicodeTest, CaseClassSamples) {
  const struct {
    char32_t c;
    CaseClass expected;
  } cases[] = {
      {0x0041, CaseClass::kUpper},      // A
      {0x0391, CaseClass::kUpper},      // Greek capital alpha
      {0x01C5, CaseClass::kUpper},      // titlecase digraph Dz (Lt)
      {0x1F88, CaseClass::kUpper},      // Greek titlecase alpha with prosgegrammeni (Lt)
      {0x10A0, CaseClass::kUpper},      // Georgian capital An
      {0x0061, CaseClass::kLower},      // a
      {0x03C3, CaseClass::kLower},      // Greek small sigma
      {0x0561, CaseClass::kLower},      // Armenian small ayb
      {0x02B0, CaseClass::kCaseless},   // modifier letter small h (Lm)
      {0x4E2D, CaseClass::kCaseless},   // CJK ideograph (Lo)
      {0x10D0, CaseClass::kLower},      // Georgian letter an (Ll since Unicode 11)
      {0x0301, CaseClass::kMark},       // combining acute (Mn)
      {0x0903, CaseClass::kMark},       // Devanagari visarga (Mc)
      {0x20DD, CaseClass::kMark},       // enclosing circle (Me)
      {0x0663, CaseClass::kNumber},
      {0x216B, CaseClass::kNumber},
      {0x3000, CaseClass::kWhitespace},
      {0x0085, CaseClass::kWhitespace},
      {0x0027, CaseClass::kOther},
      {0x002F, CaseClass::kOther},
      {0x20AC, CaseClass::kOther},
      {0x10FFFF, CaseClass::kOther},
  };
  for (const auto& [c, expected] : cases) {
    EXPECT_EQ(case_class_of(c), expected) << std::hex << "U+" << static_cast<std::uint32_t>(c);
  }
}

TEST(UnicodeTest, EveryWhiteSpaceCodePointIsWhitespaceInBothTables) {
  const char32_t white_space[] = {
      0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x0020, 0x0085, 0x00A0, 0x1680,
      0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
      0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000,
  };
  int whitespace_count = 0;
  for (char32_t c = 0; c <= kMaxCodePoint; ++c) {
    whitespace_count += class_of(c) == CharClass::kWhitespace;
  }
  EXPECT_EQ(whitespace_count, 25);
  for (char32_t c : white_space) {
    EXPECT_EQ(class_of(c), CharClass::kWhitespace) << std::hex << static_cast<std::uint32_t>(c);
    EXPECT_EQ(ds_class_of(c), DsClass::kWhitespace) << std::hex << static_cast<std::uint32_t>(c);
  }
}

// The two tables are packed differently (2 and 4 bits per code point) but must agree on
// every code point once marks, punctuation and symbols are folded into Other.
TEST(UnicodeTest, TablesAgreeOnEveryCodePoint) {
  const std::uint8_t* classes = class_table();
  const std::uint8_t* ds_classes = ds_class_table();
  for (char32_t c = 0; c <= kMaxCodePoint; ++c) {
    const DsClass ds = ds_class_of(ds_classes, c);
    ASSERT_LE(static_cast<int>(ds), static_cast<int>(DsClass::kOther));
    const CharClass folded = ds == DsClass::kLetter       ? CharClass::kLetter
                             : ds == DsClass::kNumber     ? CharClass::kNumber
                             : ds == DsClass::kWhitespace ? CharClass::kWhitespace
                                                          : CharClass::kOther;
    ASSERT_EQ(class_of(classes, c), folded) << std::hex << static_cast<std::uint32_t>(c);
    const CharClass marks_join = ds == DsClass::kMark ? CharClass::kLetter : folded;
    ASSERT_EQ(class_of_marks_join(ds_classes, c), marks_join)
        << std::hex << static_cast<std::uint32_t>(c);
  }
}

// The case classes refine the letter and mark classes and leave the rest as they are.
TEST(UnicodeTest, CaseClassesRefineTheDsClasses) {
  const std::uint8_t* ds_classes = ds_class_table();
  const std::uint8_t* case_classes = case_class_table();
  for (char32_t c = 0; c <= kMaxCodePoint; ++c) {
    const CaseClass cc = case_class_of(case_classes, c);
    const DsClass folded = cc <= CaseClass::kCaseless     ? DsClass::kLetter
                           : cc == CaseClass::kMark       ? DsClass::kMark
                           : cc == CaseClass::kNumber     ? DsClass::kNumber
                           : cc == CaseClass::kWhitespace ? DsClass::kWhitespace
                                                          : DsClass::kOther;
    const DsClass ds = ds_class_of(ds_classes, c);
    ASSERT_EQ(ds == DsClass::kPunctSymbol ? DsClass::kOther : ds, folded)
        << std::hex << static_cast<std::uint32_t>(c);
  }
}

TEST(UnicodeTest, TablesAreBuiltOnce) {
  EXPECT_EQ(class_table(), class_table());
  EXPECT_EQ(ds_class_table(), ds_class_table());
  EXPECT_EQ(case_class_table(), case_class_table());
}

}  // namespace
}  // namespace quorvel
