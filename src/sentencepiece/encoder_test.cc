#include "sentencepiece/encoder.h"

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sentencepiece/testing/small_model.h"

namespace quorvel {
namespace {

using testing_support::small_model;
using testing_support::SmallModelSpec;

const std::string kMarker = "\u2581";
const std::vector<NormOp> kLlamaNormalizer = {norm_op::Prepend{kMarker},
                                              norm_op::Replace{" ", kMarker}};

// Pieces and merges over a small alphabet: words with leading markers, runs of markers,
// punctuation glued to letters, and a multi-byte character.
SmallModelSpec words_spec() {
  const std::string m = kMarker;
  return SmallModelSpec{
      .pieces = {m, "a", "b", "ab", m + "a", m + "ab", m + m, m + m + "a", "b.", "ba", "\u00E9",
                 "a\u00E9", m + "\u00E9"},
      .merges = {{"a", "b"}, {m, "ab"}, {m, "a"}, {m, m}, {m, m + "a"}, {"b", "."},
                 {"b", "a"}, {"a", "\u00E9"}, {m, "\u00E9"}},
  };
}

// Ids of the pieces, looked up by text (byte pieces by their byte).
std::vector<TokenId> ids_of(const SentencePieceBPE& model, const std::vector<std::string>& pieces) {
  std::vector<TokenId> ids;
  for (const std::string& piece : pieces) ids.push_back(model.piece_ids.at(piece));
  return ids;
}

// Encodes into both kinds of id container and checks that they agree: the TokenBuffer
// (whose room is left unwritten) after an id already in it, with the encoder's cache warm.
template <class EncodeWith>
std::vector<TokenId> encode_both_ways(EncodeWith encode_with, std::string_view text) {
  Encoder encoder;
  std::vector<TokenId> ids;
  encode_with(encoder, ids);
  TokenBuffer buffer;
  buffer.push_back(7);
  encode_with(encoder, buffer);
  EXPECT_EQ(std::vector<TokenId>(buffer.begin() + 1, buffer.end()), ids) << text;
  return ids;
}

std::vector<TokenId> encode(const SentencePieceBPE& model, std::string_view text) {
  return encode_both_ways(
      [&](Encoder& encoder, auto& out) { encode_raw_with(model, encoder, text, out); }, text);
}

std::vector<TokenId> encode_normalized(const SentencePieceBPE& model, std::string_view text) {
  return encode_both_ways(
      [&](Encoder& encoder, auto& out) { encode_normalized_with(model, encoder, text, out); },
      text);
}

TEST(Encode, EmptyTextGivesNoIds) {
  SmallModelSpec spec = words_spec();
  spec.norm_ops = kLlamaNormalizer;
  spec.raw_added_tokens = {{"<s>", 300}};
  const SentencePieceBPE model = small_model(spec);
  EXPECT_TRUE(encode(model, "").empty());
  EXPECT_TRUE(encode_normalized(model, "").empty());
}

TEST(Encode, RawAddedTokensCutSectionsAndStripWhiteSpace) {
  SmallModelSpec spec = words_spec();
  spec.norm_ops = kLlamaNormalizer;
  spec.raw_added_tokens = {{"<s>", 300, false, true}, {"</s>", 301, true, false}};
  const SentencePieceBPE model = small_model(spec);
  EXPECT_EQ(encode(model, "<s>"), std::vector<TokenId>{300});
  // rstrip: the white space after <s> is dropped; the rest is a section of its own, which
  // the normalizer's unconditional Prepend still prefixes with a marker.
  std::vector<TokenId> expected = {300};
  const std::vector<TokenId> ab = ids_of(model, {kMarker + "ab"});
  expected.insert(expected.end(), ab.begin(), ab.end());
  EXPECT_EQ(encode(model, "<s> \t ab"), expected);
  // lstrip: the white space before </s> goes.
  expected = ab;
  expected.push_back(301);
  EXPECT_EQ(encode(model, "ab \n</s>"), expected);
  // An occurrence that starts inside white space already skipped is ignored.
  EXPECT_EQ(encode(model, "<s> "), std::vector<TokenId>{300});
}

TEST(Encode, PrependSchemeFirstOnTheRawPath) {
  SmallModelSpec spec = words_spec();
  spec.metaspace = Metaspace{false};
  spec.prepend_scheme = PrependScheme::kFirst;
  spec.raw_added_tokens = {{"<s>", 300}};
  const SentencePieceBPE model = small_model(spec);
  ASSERT_EQ(model.raw_prepend, RawPrepend::kUnlessStartedFirstOnly);
  EXPECT_EQ(encode(model, "ab ab"), ids_of(model, {kMarker + "ab", kMarker + "ab"}));
  std::vector<TokenId> expected = {300};
  for (TokenId id : ids_of(model, {"ab", kMarker + "ab"})) expected.push_back(id);
  EXPECT_EQ(encode(model, "<s>ab ab"), expected);
}

TEST(Encode, PrependNormalizerIsUnconditional) {
  SmallModelSpec spec = words_spec();
  spec.norm_ops = kLlamaNormalizer;
  SentencePieceBPE model = small_model(spec);
  ASSERT_EQ(model.raw_prepend, RawPrepend::kAlways);
  const std::vector<TokenId> expected = ids_of(model, {kMarker + kMarker + "a"});
  EXPECT_EQ(encode(model, kMarker + "a"), expected);
  model.raw_prepend = RawPrepend::kNormalize;
  EXPECT_EQ(encode(model, kMarker + "a"), expected);
}

TEST(Encode, UnknownCharactersFallBackToBytes) {
  const SentencePieceBPE model = small_model(words_spec());
  EXPECT_EQ(encode_normalized(model, "\u4F60a"), (std::vector<TokenId>{0xE4, 0xBD, 0xA0, 257}));
  SentencePieceBPE partial = small_model(words_spec());
  partial.byte_fallback[0xBD] = kNoToken;
  partial.piece_ids.erase("\xBD");
  partial.finalize_speed_paths();
  EXPECT_EQ(encode_normalized(partial, "\u4F60"), (std::vector<TokenId>{0xE4, 0xA0}));
}

TEST(Encode, CachesUnitsByKeyWithAndWithoutPrepend) {
  SmallModelSpec spec = words_spec();
  spec.metaspace = Metaspace{false};
  spec.prepend_scheme = PrependScheme::kAlways;
  spec.raw_added_tokens = {{"<s>", 300}};
  const SentencePieceBPE model = small_model(spec);
  Encoder encoder;
  std::vector<TokenId> ids;
  // "ab" is the first unit of both sections: with a prepended marker, and as a later
  // section that already starts with a space (no prepend, key " ab" is the same text!).
  encode_raw_with(model, encoder, "ab<s> ab", ids);
  EXPECT_EQ(encoder.cached_units(), 1u);
  encode_raw_with(model, encoder, "<s>" + kMarker + "ab", ids);
  EXPECT_EQ(encoder.cached_units(), 2u);  // "▁ab" read from the text is another key
  ids.clear();
  encode_raw_with(model, encoder, "ab ab", ids);
  EXPECT_EQ(ids, ids_of(model, {kMarker + "ab", kMarker + "ab"}));
}

// A long text is cut into a unit at every marker, wherever it falls among the sixteen-byte
// blocks that the cutting screens: forty distinct words of 1 to 40 letters, in shuffled
// order, are forty units (each with its leading marker), read raw with spaces or as
// normalized text with markers. (Ids alone would not show a missed cut.)
TEST(Encode, LongTextIsCutAtEveryMarker) {
  SmallModelSpec spec = words_spec();
  spec.metaspace = Metaspace{false};
  spec.prepend_scheme = PrependScheme::kAlways;
  const SentencePieceBPE model = small_model(spec);
  std::vector<std::string> words;
  for (std::size_t length = 1; length <= 40; ++length) words.push_back(std::string(length, 'a'));
  std::shuffle(words.begin(), words.end(), std::mt19937(5));
  for (const std::string& separator : {std::string(" "), kMarker}) {
    std::string text;
    for (const std::string& word : words) text += separator + word;
    Encoder encoder;
    std::vector<TokenId> ids;
    if (separator == " ") {
      encode_raw_with(model, encoder, text, ids);
    } else {
      encode_normalized_with(model, encoder, text, ids);
    }
    EXPECT_EQ(encoder.cached_units(), words.size()) << separator;
  }
}

// On a model whose raw path reads spaces as markers, a unit with a literal space read as
// already normalized is another unit than the same bytes read raw.
TEST(Encode, RawAndNormalizedUnitsWithSpacesDoNotShareTheCache) {
  SmallModelSpec spec = words_spec();
  spec.metaspace = Metaspace{false};
  spec.prepend_scheme = PrependScheme::kAlways;
  spec.pieces.push_back(" ");
  const SentencePieceBPE model = small_model(spec);
  Encoder encoder;
  std::vector<TokenId> raw;
  encode_raw_with(model, encoder, "a ab", raw);
  EXPECT_EQ(raw, ids_of(model, {kMarker + "a", kMarker + "ab"}));
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<TokenId> normalized;
    encode_normalized_with(model, encoder, " ab", normalized);
    EXPECT_EQ(normalized, encode_normalized(model, " ab"));
    EXPECT_EQ(normalized, ids_of(model, {" ", "ab"}));
  }
}

TEST(Encode, ShortAndLongUnitsCachedAlike) {
  const SentencePieceBPE model = small_model(words_spec());
  Encoder encoder;
  std::vector<TokenId> ids;
  encode_normalized_with(model, encoder, std::string(15, 'b'), ids);
  EXPECT_EQ(encoder.cached_units(), 1u);
  encode_normalized_with(model, encoder, std::string(16, 'b'), ids);
  EXPECT_EQ(encoder.cached_units(), 2u);
  std::vector<TokenId> again;
  encode_normalized_with(model, encoder, std::string(16, 'b'), again);
  encode_normalized_with(model, encoder, std::string(15, 'b'), again);
  EXPECT_EQ(again, ids);
  EXPECT_EQ(encoder.cached_units(), 2u);
}

TEST(Encode, NormalizedAddedTokensMatchAfterNormalization) {
  SmallModelSpec spec = words_spec();
  spec.norm_ops = kLlamaNormalizer;
  spec.raw_added_tokens = {{"<r>", 301}};
  spec.normalized_added_tokens = {{kMarker + "b" + kMarker + "a", 300},
                                  {kMarker + "b", 302},
                                  {"b" + kMarker, 303, false, true}};
  const SentencePieceBPE model = small_model(spec);
  ASSERT_EQ(model.raw_prepend, RawPrepend::kNormalize);
  // "▁a▁b▁a" after normalization: the longer of two tokens starting together wins.
  std::vector<TokenId> expected = ids_of(model, {kMarker + "a"});
  expected.push_back(300);
  EXPECT_EQ(encode(model, "a b a"), expected);
  // "▁a▁b▁ab": the earliest start wins (▁b at 4 over b▁ at 5 - "▁b▁a" starts there too
  // and is longer), then the rest.
  expected.push_back(model.piece_ids.at("b"));
  EXPECT_EQ(encode(model, "a b ab"), expected);
  // The raw token is cut first; normalization and the normalized tokens apply per section.
  expected = {302, 301};
  for (TokenId id : ids_of(model, {kMarker + "a"})) expected.push_back(id);
  EXPECT_EQ(encode(model, "b<r>a"), expected);
}

// The fast paths must not change any id: the raw path against normalizing, unit splitting
// against merging whole sections, a warm cache against a cold one.
TEST(Encode, FastPathsAgreeWithTheirReferences) {
  const std::string m = kMarker;
  const std::vector<std::string> alphabet = {"a", "b", " ", " ", m, ".", ",", "!", "\u00E9",
                                             "\u4F60", "x", "<s>", "\n", "?"};
  struct Config {
    std::vector<NormOp> norm_ops;
    std::optional<Metaspace> metaspace;
    PrependScheme scheme;
    bool whole_is_reference;  // false when units follow the metaspace's split, not merges
  };
  const Config configs[] = {
      {kLlamaNormalizer, std::nullopt, PrependScheme::kAlways, true},
      {{}, Metaspace{false}, PrependScheme::kFirst, true},
      {{norm_op::Replace{" ", m}}, Metaspace{false}, PrependScheme::kAlways, true},
      {{}, Metaspace{true}, PrependScheme::kAlways, false},
      {{norm_op::Replace{" ", m}}, std::nullopt, PrependScheme::kNever, true},
  };
  std::mt19937 rng(7);
  for (std::size_t c = 0; c < std::size(configs); ++c) {
    SmallModelSpec spec = words_spec();
    spec.norm_ops = configs[c].norm_ops;
    spec.metaspace = configs[c].metaspace;
    spec.prepend_scheme = configs[c].scheme;
    spec.raw_added_tokens = {{"<s>", 300, c % 2 == 0, c % 2 == 1}};
    const SentencePieceBPE fast = small_model(spec);
    ASSERT_NE(fast.raw_prepend, RawPrepend::kNormalize) << "config " << c;
    SentencePieceBPE normalizing = fast;
    normalizing.raw_prepend = RawPrepend::kNormalize;
    SentencePieceBPE whole = normalizing;
    whole.unit_mode = UnitMode::kWhole;

    Encoder warm;
    for (int round = 0; round < 300; ++round) {
      std::string text;
      const int length = static_cast<int>(rng() % 24);
      for (int i = 0; i < length; ++i) text += alphabet[rng() % alphabet.size()];
      const std::vector<TokenId> expected = encode(normalizing, text);
      EXPECT_EQ(encode(fast, text), expected) << "config " << c << " text " << text;
      if (configs[c].whole_is_reference) {
        EXPECT_EQ(encode(whole, text), expected) << "config " << c << " text " << text;
        EXPECT_EQ(encode_normalized(fast, text), encode_normalized(whole, text)) << text;
      }
      std::vector<TokenId> ids;
      encode_raw_with(fast, warm, text, ids);
      EXPECT_EQ(ids, expected) << "config " << c << " text " << text;
    }
  }
}

// Ever new words through an encoder whose cache is capped: the cache fills up to the cap
// and then stops growing, and the ids stay those of a fresh encoder.
TEST(Encode, CappedCacheStopsGrowingWithSameIds) {
  SmallModelSpec spec = words_spec();
  spec.norm_ops = kLlamaNormalizer;
  const SentencePieceBPE model = small_model(spec);
  constexpr std::size_t kCap = std::size_t{32} << 10;
  Encoder capped;
  capped.set_cache_budget(kCap);
  const std::string letters[] = {"a", "b", ".", "\u00E9"};
  std::mt19937 rng(8);
  std::size_t units_when_full = 0;
  for (int round = 0; round < 40; ++round) {
    std::string text;
    for (int word = 0; word < 100; ++word) {
      text += ' ';
      for (int i = 0, n = 1 + static_cast<int>(rng() % 24); i < n; ++i) text += letters[rng() % 4];
    }
    std::vector<TokenId> ids;
    encode_raw_with(model, capped, text, ids);
    ASSERT_EQ(ids, encode(model, text)) << text;
    ASSERT_LE(capped.cache_memory_bytes(), kCap);
    if (round == 30) units_when_full = capped.cached_units();
  }
  EXPECT_GT(units_when_full, 0u);
  EXPECT_EQ(capped.cached_units(), units_when_full);
}

TEST(Encode, MalformedBytesAreReadInPlace) {
  SmallModelSpec spec = words_spec();
  spec.norm_ops = kLlamaNormalizer;
  const SentencePieceBPE model = small_model(spec);
  // Each malformed byte is a character of its own and falls back to its byte piece.
  const std::vector<TokenId> ids = encode(model, "a\xFF\xE2\x96");
  EXPECT_EQ(ids, (std::vector<TokenId>{model.piece_ids.at(kMarker + "a"), 0xFF, 0xE2, 0x96}));
}

}  // namespace
}  // namespace quorvel
