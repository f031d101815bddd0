/*
 * These tests write tokenizers with write_byte_level_json and read the text back through
 * parse_tokenizer_json and build_bpe. The fixture tokenizer gives byte b the id 255 - b and the
 * tokens of kLongerTokens the ids from 256 on, so expected ids are computed from the token text by
 * id_of. Tests add special tokens to a fresh fixture, or rebuild it from an edited decoder and
 * merge table. They then either require the reloaded tokenizer to match the original in tokens,
 * merges, settings and encodings, or compare the exact text of the error.
 */
#include "load_tokenizer/hf/byte_level_json.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "bpe/merge.h"
#include "gtest/gtest.h"
#include "load_tokenizer/hf/byte_level.h"
#include "load_tokenizer/hf/tokenizer_json.h"
#include "pretokenize/kind.h"

namespace quorvel {
namespace {

using Ids = std::vector<TokenId>;

// Longer tokens after the 256 single bytes, each the merge of two earlier ones. `"` and `\`
// are spelled by themselves in the byte alphabet, so their token needs escaping.
const std::vector<std::string> kLongerTokens = {
    "ab", "abc", " a", " ab", "12", "123", "\r\n", "\"\\", "\xE4\xB8", "\xE4\xB8\xAD", "\xC3\xA9"};

// Each reloaded tokenizer must encode these as its original does. "<|end|" at the end of the
// fourth text is cut short, so it must stay ordinary text. The last text holds a zero byte and
// needs its explicit length of 5; its literal is split because \x00 followed by "ab" would be read
// as one longer hex escape.
const std::vector<std::string> kTexts = {
    "ab abc abcabc 123 12345 \r\n\r\n \"\\\"\\",
    "\xE4\xB8\xAD\xE4\xB8\xAD\xE4\xB8\xAD ab\n\n  ab",
    "e\xCC\x81 \xC3\xA9 1234567",  // decomposed and composed e-acute
    "<|end|>ab<|end|><|end|",
    std::string("\xFF\x00" "ab\x80", 5),
};

// The single bytes in reverse order, so that the byte remapping is not the identity.
std::vector<std::string> ranks() {
  std::vector<std::string> ranks;
  // The count of 1 makes a one-byte string even for byte 0, which would be an empty string if
  // built from a C string.
  for (int byte = 255; byte >= 0; --byte) ranks.emplace_back(1, static_cast<char>(byte));
  ranks.insert(ranks.end(), kLongerTokens.begin(), kLongerTokens.end());
  return ranks;
}

// The id of a fixture token: "a" is byte 97 and gets 255 - 97 = 158, while "abc" is at position 1
// of kLongerTokens and gets 257. A token longer than one byte must be in that list. The cast to
// unsigned char keeps bytes from 0x80 up from turning negative where char is signed.
TokenId id_of(std::string_view token) {
  if (token.size() == 1) return 255 - static_cast<unsigned char>(token[0]);
  const auto found = std::ranges::find(kLongerTokens, token);
  return static_cast<TokenId>(256 + (found - kLongerTokens.begin()));
}

Tokenizer ranks_tokenizer() { return std::move(Tokenizer::from_ranks(ranks())).value(); }

// The token bytes indexed by id, in the form from_parts takes. Placeholders stay in as empty
// strings, so the positions after them still equal their ids.
std::vector<std::string> decoder_of(const Tokenizer& tokenizer) {
  std::vector<std::string> decoder;
  for (TokenId id = 0; id < tokenizer.vocab_size(); ++id) {
    decoder.emplace_back(tokenizer.token_bytes(id));
  }
  return decoder;
}

// Only the pair and its merged id go into the table; the position in merge_entries is not carried
// over.
PairMergeTable merge_table_of(const Tokenizer& tokenizer) {
  PairMergeTable table;
  for (const MergeEntry& merge : tokenizer.merge_entries()) {
    table.emplace(TokenPair{merge.left, merge.right}, merge.merged);
  }
  return table;
}

// Keeps the order of merge_entries, so comparing two results checks the order of the merges as
// well as their ids.
std::vector<std::vector<TokenId>> merge_triples(const Tokenizer& tokenizer) {
  std::vector<std::vector<TokenId>> triples;
  for (const MergeEntry& merge : tokenizer.merge_entries()) {
    triples.push_back({merge.left, merge.right, merge.merged});
  }
  return triples;
}

Ids encode(Tokenizer& tokenizer, std::string_view text) {
  Ids ids;
  tokenizer.encode_with_added_tokens(text, ids);
  return ids;
}

// Stops before build_bpe so that a test can look at the vocabulary keys, even of a file that
// build_bpe would refuse.
Result<TokenizerJson> written_json(const Tokenizer& tokenizer) {
  Result<std::string> text = write_byte_level_json(tokenizer);
  if (!text) return std::move(text).error();
  return parse_tokenizer_json(*text);
}

// Returns the error of the first step that fails, unchanged, whether from writing, parsing or
// building, so tests can match its exact text.
Result<Tokenizer> reload(const Tokenizer& tokenizer) {
  Result<TokenizerJson> json = written_json(tokenizer);
  if (!json) return std::move(json).error();
  return build_bpe(*json);
}

// The first check is an ASSERT because the rest dereference the result; when it fails, it leaves
// this helper only and the calling test goes on. The parameter is not const because encode needs a
// mutable tokenizer.
void expect_reloads_equivalent(Tokenizer& original) {
  Result<Tokenizer> reloaded = reload(original);
  ASSERT_TRUE(reloaded.ok()) << reloaded.error().text();
  EXPECT_EQ(reloaded->vocab_size(), original.vocab_size());
  EXPECT_EQ(decoder_of(*reloaded), decoder_of(original));
  EXPECT_EQ(merge_triples(*reloaded), merge_triples(original));
  EXPECT_EQ(reloaded->added_tokens(), original.added_tokens());
  EXPECT_EQ(reloaded->pretokenizer_kind(), original.pretokenizer_kind());
  EXPECT_EQ(reloaded->nfc_enabled(), original.nfc_enabled());
  for (const std::string& text : kTexts) {
    EXPECT_EQ(encode(*reloaded, text), encode(original, text)) << text;
  }
}

TEST(WriteByteLevelJson, ReloadsEveryKindWithAndWithoutNfc) {
  const Tokenizer base = ranks_tokenizer();
  for (const PretokenizerKind kind : kAllPretokenizerKinds) {
    for (const bool nfc : {false, true}) {
      SCOPED_TRACE(testing::Message() << pretokenizer_kind_name(kind) << ", nfc " << nfc);
      Result<Tokenizer> tokenizer =
          Tokenizer::from_parts(decoder_of(base), merge_table_of(base), kind, nfc);
      ASSERT_TRUE(tokenizer.ok());
      // The current vocab_size, 267 here, is the first unused id, so the added token extends the
      // vocabulary by one.
      tokenizer->add_special_token("<|end|>", static_cast<TokenId>(tokenizer->vocab_size()));
      expect_reloads_equivalent(*tokenizer);
    }
  }
}

// The keys the written vocabulary gives `id`.
std::vector<std::string> keys_of(const TokenizerJson& json, TokenId id) {
  std::vector<std::string> keys;
  // Scans to the end instead of stopping at the first match, so an id written under two keys shows
  // up as two entries and fails the comparison.
  for (const VocabEntry& entry : json.model.vocab) {
    if (entry.id == id) keys.push_back(entry.token);
  }
  return keys;
}

TEST(WriteByteLevelJson, KeysAnAddedTokenByItsContentWhereItCan) {
  const TokenId next_id = static_cast<TokenId>(ranks().size());
  struct Case {
    const char* name;
    std::string content;
    TokenId id;
    std::vector<std::string> keys;
    bool read_back = true;
  };
  const std::vector<Case> cases = {
      {"on a new id", "<|end|>", next_id, {"<|end|>"}},
      {"characters outside the alphabet", "<|im start|>\u2581\uFF5C", next_id,
       {"<|im start|>\u2581\uFF5C"}},
      {"on the id of a token no merge uses", "z", id_of("z"), {"z"}},
      {"on a merged token: spelled for the merges", " a", id_of(" a"), {"\u0120a"}},
      {"read back as spelled bytes: spelled", "caf\u00E9", next_id, {"caf\u00C3\u00A9"}},
      // Refused when read back (below): no loader makes such a tokenizer.
      {"on a token with other bytes, which keeps its key", "<|x|>", id_of("abc"), {"abc"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tokenizer tokenizer = ranks_tokenizer();
    tokenizer.add_special_token(c.content, c.id);
    Result<TokenizerJson> json = written_json(tokenizer);
    ASSERT_TRUE(json.ok()) << json.error().text();
    EXPECT_EQ(keys_of(*json, c.id), c.keys);
    if (c.read_back) expect_reloads_equivalent(tokenizer);
  }
}

// HuggingFace numbers an added token that shares another entry's id anew, so such files are
// refused when read back, whoever wrote them.
TEST(WriteByteLevelJson, AddedTokensOnAnotherEntrysIdAreNotReadBack) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, TokenId>> added;
    std::string error;
  };
  const TokenId next_id = static_cast<TokenId>(ranks().size());
  // In the first case "<|a|>" becomes the vocabulary key of id 267, so the second token is the one
  // reported. In the other, id 257 keeps its spelled key "abc", which differs from the content
  // "<|x|>".
  const std::vector<Case> cases = {
      {"two added tokens on one id", {{"<|a|>", next_id}, {"<|bb|>", next_id}},
       "added token \"<|bb|>\" has id " + std::to_string(next_id) +
           ", the id of vocabulary entry \"<|a|>\""},
      {"on a token with other bytes", {{"<|x|>", id_of("abc")}},
       "added token \"<|x|>\" has id " + std::to_string(id_of("abc")) +
           ", the id of vocabulary entry \"abc\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tokenizer tokenizer = ranks_tokenizer();
    for (const auto& [content, id] : c.added) tokenizer.add_special_token(content, id);
    Result<Tokenizer> reloaded = reload(tokenizer);
    ASSERT_FALSE(reloaded.ok());
    EXPECT_EQ(reloaded.error().text(), c.error);
  }
}

TEST(WriteByteLevelJson, EscapesAddedTokenContents) {
  std::string controls;
  // All 32 control characters, starting with the zero byte.
  for (char c = 0; c < 0x20; ++c) controls += c;
  const std::vector<std::string> contents = {
      "<|\"quoted\"|>", "<|back\\slash\\|>", controls, "tab\there\x7F", "line\u2028sep"};
  Tokenizer tokenizer = ranks_tokenizer();
  for (const std::string& content : contents) {
    // vocab_size grows with each added token, so the contents get consecutive new ids.
    tokenizer.add_special_token(content, static_cast<TokenId>(tokenizer.vocab_size()));
  }
  Result<std::string> text = write_byte_level_json(tokenizer);
  ASSERT_TRUE(text.ok()) << text.error().text();
  // JSON strings may not hold raw control characters, and this also demands that the text has no
  // line breaks between its members. Where char is signed, the bytes of UTF-8 sequences are
  // negative, and c >= 0 keeps them from counting as controls.
  EXPECT_TRUE(std::ranges::none_of(*text, [](char c) { return c >= 0 && c < 0x20; }));
  // In the raw string both backslashes are literal: the one backslash of the content must be
  // written as two.
  EXPECT_NE(text->find(R"("content":"<|back\\slash\\|>")"), std::string::npos);
  EXPECT_NE(text->find(R"("content":"\u0000\u0001)"), std::string::npos);
  // The last control character must be escaped too, right before the closing quote of the content.
  EXPECT_NE(text->find(R"(\u001f","single_word")"), std::string::npos);
  expect_reloads_equivalent(tokenizer);
}

TEST(WriteByteLevelJson, RefusesAddedTokenContentThatIsNotUtf8) {
  Tokenizer tokenizer = ranks_tokenizer();
  // Taken before the token is added, since adding it raises vocab_size and the error names the
  // token's own id.
  const TokenId id = static_cast<TokenId>(tokenizer.vocab_size());
  tokenizer.add_special_token("<|\xFF|>", id);
  Result<std::string> text = write_byte_level_json(tokenizer);
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error().text(), "Cannot write tokenizer.json: the content of added token " +
                                     std::to_string(id) + " is not UTF-8");
}

// A tokenizer from a decoder edited from the ranks tokenizer's, with its merges plus `extra`.
Result<Tokenizer> edited(const std::function<void(std::vector<std::string>&)>& edit,
                         std::vector<MergeEntry> extra = {}) {
  const Tokenizer base = ranks_tokenizer();
  std::vector<std::string> decoder = decoder_of(base);
  // The merges below still use the ids of the base tokenizer, so an edit should append tokens and
  // not move the existing ones.
  edit(decoder);
  PairMergeTable merges = merge_table_of(base);
  for (const MergeEntry& merge : extra) {
    merges.emplace(TokenPair{merge.left, merge.right}, merge.merged);
  }
  return Tokenizer::from_parts(std::move(decoder), std::move(merges), PretokenizerKind::kR50k,
                               false);
}

// The first case puts "xy" at 267, a placeholder at 268, "yz" at 269 and a placeholder at 270, so
// the size to restore is 271. The added tokens are compared too, so whatever the file uses to keep
// that size must not appear among them after reloading. The second case repeats "a" (158) at 267
// and "ab" (256) at 268, with no merge on the new ids.
TEST(WriteByteLevelJson, ReloadsPlaceholdersAndRepeatedBytes) {
  const std::vector<std::pair<const char*, std::function<void(std::vector<std::string>&)>>>
      cases = {
          {"a placeholder inside and at the end",
           [](std::vector<std::string>& d) { d.insert(d.end(), {"xy", "", "yz", ""}); }},
          // The merges use the lower id of "a": it must still be the one the loader finds.
          {"the bytes of a merged token again at a higher id",
           [](std::vector<std::string>& d) { d.insert(d.end(), {"a", "ab", "zz"}); }},
      };
  for (const auto& [name, edit] : cases) {
    SCOPED_TRACE(name);
    Result<Tokenizer> tokenizer = edited(edit);
    ASSERT_TRUE(tokenizer.ok()) << tokenizer.error().text();
    expect_reloads_equivalent(*tokenizer);
  }
}

// "a" is id 158, which the fixture's merges use, and again id 267, which the extra merge joins
// with itself into "aa" at 268. Merge parts are written as bytes, so the file could not tell which
// "a" is meant.
TEST(WriteByteLevelJson, RefusesTwoIdsWithTheSameBytesInMerges) {
  const TokenId again = static_cast<TokenId>(ranks().size());
  Result<Tokenizer> tokenizer =
      edited([](std::vector<std::string>& d) { d.insert(d.end(), {"a", "aa"}); },
             {{again, again, again + 1}});
  ASSERT_TRUE(tokenizer.ok());
  Result<std::string> text = write_byte_level_json(*tokenizer);
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error().text(), "Cannot write tokenizer.json: ids " +
                                     std::to_string(id_of("a")) + " and " + std::to_string(again) +
                                     " hold the same bytes and both take part in merges");
}

}  // namespace
}  // namespace quorvel
