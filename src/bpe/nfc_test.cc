#include "bpe/nfc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>

#include <utf8proc.h>

namespace quorvel {
namespace {

// The whole text normalized in one piece by utf8proc, whose data agrees with ours on the
// characters of Unicode 9.0, which are all these tests use.
std::string whole_nfc(const std::string& text) {
  utf8proc_uint8_t* normalized = utf8proc_NFC(reinterpret_cast<const utf8proc_uint8_t*>(text.c_str()));
  std::string out(reinterpret_cast<const char*>(normalized));
  std::free(normalized);
  return out;
}

TEST(NfcTest, MayChangeTable) {
  for (char32_t c = 0; c < 0x80; ++c) EXPECT_FALSE(nfc_may_change(c)) << std::uint32_t{c};
  struct Case {
    char32_t c;
    bool may_change;
  };
  const Case cases[] = {
      {U'\u00E9', false},   // é: a composite NFC keeps
      {U'\u4E2D', false},   // a CJK ideograph
      {U'\uAC00', false},   // a Hangul LV syllable
      {U'\u0301', true},    // a combining mark
      {U'\u212B', true},    // the Angstrom sign, replaced by Å
      {U'\uF900', true},    // a CJK compatibility ideograph
      {U'\u1161', true},    // a Hangul vowel: composes with the lead before it
      {U'\u11A8', true},    // a Hangul trailing consonant
      {U'\u0B3E', true},    // an Oriya vowel sign of class 0 that composes
      {U'\u0F73', true},    // decomposes into marks
      {U'\U0001F600', false},
  };
  for (const Case& c : cases) EXPECT_EQ(nfc_may_change(c.c), c.may_change) << std::hex << std::uint32_t{c.c};
}

TEST(NfcTest, AlreadyNfcTextIsReturnedAsItIs) {
  NfcNormalizer nfc;
  for (const std::string text : {"", "plain ascii", "caf\u00e9 \u4e2d\u6587 \ud55c\uad6d\uc5b4 \u0440\u0443\u0441"}) {
    const std::string_view out = nfc.normalize(text);
    EXPECT_EQ(out.data(), text.data());
    EXPECT_EQ(out, text);
  }
}

// Marks and composites assigned after Unicode 9.0 are left as they are, as HuggingFace's
// NFC leaves them; those of 9.0 and before are reordered and composed.
TEST(NfcTest, FollowsUnicodeNine) {
  const struct {
    std::string text, expected;
  } cases[] = {
      {"x\u0d3b\u0334", "x\u0d3b\u0334"},          // virama of Unicode 10.0: class 0 here
      {"x\u0d4d\u0334", "x\u0334\u0d4d"},          // virama of 1.1: class 9 after overlay's 1
      {"\U000105d2\u0307", "\U000105d2\u0307"},    // Todhri (16.0): no composition
      {"\U0001e944\u0334", "\u0334\U0001e944"},     // Adlam marks (9.0) are ordered
      {"\U0001e944\u0301\U0001e94a\u0334", "\u0334\U0001e94a\U0001e944\u0301"},
      {"a\u0308\u0304", "\u01df"},                  // composes twice
      {"\u1100\u1161\u11a8", "\uac01"},            // Hangul lead, vowel and trail
  };
  NfcNormalizer nfc;
  for (const auto& [text, expected] : cases) EXPECT_EQ(nfc.normalize(text), expected) << text;
}

// Random text built from pieces that compose, reorder, decompose or stay, normalized span
// by span, equals the whole text normalized at once.
TEST(NfcTest, MatchesWholeTextNormalization) {
  const std::string pieces[] = {
      "a", "e", " ", "\n", "x.",
      "\u00e9",              // é
      "\u0301",              // combining acute
      "\u0323",              // combining dot below (class 220, sorts before 230)
      "\u0308",              // combining diaeresis
      "\u1100", "\u1161", "\u11a8", "\uac00",  // Hangul lead, vowel, trail, syllable
      "\u0b47", "\u0b3e",    // Oriya vowel signs that compose
      "\u212b", "\uf900",    // singletons
      "\u0344", "\u0f73",    // decompose to marks
      "\u4e2d", "\u0416",    // stay
      "\u0928", "\u093c",    // Devanagari letter and nukta
      // Stay, in runs long enough for the screens that pass whole blocks: Cyrillic,
      // Hangul, Greek, and a letter whose lead byte it shares with combining marks.
      "\u0440\u0443\u0441 ", "\ud55c\uad6d\uc5b4", "\u03b1\u03b2", "\u0491",
      // Kana and the voiced sound mark, which composes with them, and a tone mark: all
      // three share a lead byte.
      "\u304b\u3068", "\u30ab\u30c6", "\u3001", "\u3099", "\u302a",
  };
  NfcNormalizer nfc;
  std::mt19937 rng(11);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    for (int i = 0, n = static_cast<int>(rng() % (round % 2 ? 12 : 60)); i < n; ++i)
      text += pieces[rng() % std::size(pieces)];
    ASSERT_EQ(std::string(nfc.normalize(text)), whole_nfc(text)) << text;
  }
}

// A character that changes, or composes with the one before it, at every offset of a
// text long enough to be screened a block at a time, after ASCII, Cyrillic and kana.
TEST(NfcTest, FindsChangesAtEveryOffset) {
  NfcNormalizer nfc;
  for (const std::string filler : {"a", "\u0436", "\u304b", "\u30c6"}) {
    for (const std::string change : {"\u0301", "\u212b", "\u1161", "\u3099", "\u302f"}) {
      for (std::size_t before = 0; before < 80; ++before) {
        std::string text;
        while (text.size() < before) text += filler;
        text += change;
        while (text.size() < 120) text += filler;
        ASSERT_EQ(std::string(nfc.normalize(text)), whole_nfc(text)) << text;
      }
    }
  }
}

}  // namespace
}  // namespace quorvel
