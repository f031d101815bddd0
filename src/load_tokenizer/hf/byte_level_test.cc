/*
 * These tests feed small tokenizer.json texts to build_bpe and check the resulting tokenizer or
 * the exact error. Document assembles the text from fragments around a full set of single-byte
 * tokens, and build parses it and hands it on. Each byte's token has the byte's value as its id,
 * so expected ids can be written as characters such as 'h', and the extra entries start at 256.
 */
#include "load_tokenizer/hf/byte_level.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "load_tokenizer/hf/gpt2_spelling_for_tests.h"

namespace quorvel {
namespace {

using testing_support::gpt2_spelling;

// A byte-level document: the 256 single-byte tokens at the ids of their bytes (spelled in
// the GPT-2 alphabet, so token 32 is "\u0120"), then `extra_vocab` entries, `merges`,
// and the top-level JSON members in `rest`.
struct Document {
  // The fragments are pasted in as they are, so their commas matter: model_fields stands before
  // "vocab" and must end with one, rest follows the model object and must begin with one, and
  // extra_vocab needs neither because json() puts one before it. The tests name members in
  // designated initializers, which must follow the order of declaration.
  std::string model_fields = "";  // e.g. R"("type": "X", )"
  std::string extra_vocab = "";   // e.g. R"("he": 256, "el": 257)"
  std::string merges = "";        // e.g. R"("h e", ["e", "l"])"
  std::string rest = "";          // e.g. R"(, "normalizer": {"type": "NFC"})"
  // The byte whose token is left out, which makes the byte remapping fail.
  std::optional<unsigned> missing_byte = std::nullopt;

  std::string json() const {
    std::string vocab;
    for (unsigned byte = 0; byte < 256; ++byte) {
      // An empty optional is unequal to every number, so without missing_byte no token is skipped.
      if (byte == missing_byte) continue;
      const std::string spelling = gpt2_spelling(byte);
      // The quote and the backslash are spelled by themselves in the alphabet and would break the
      // JSON string without a backslash in front.
      const bool escaped = spelling == "\"" || spelling == "\\";
      if (!vocab.empty()) vocab += ", ";
      vocab.append("\"").append(escaped ? "\\" : "").append(spelling);
      vocab.append("\": ").append(std::to_string(byte));
    }
    if (!extra_vocab.empty()) vocab += ", " + extra_vocab;
    // The model object is closed before rest is added, so the members in rest land at the top
    // level; the last brace closes the document.
    return R"({"model": {)" + model_fields + R"("vocab": {)" + vocab + R"(}, "merges": [)" +
           merges + "]}" + rest + "}";
  }
};

// A text that does not parse gives the parser's error here, so a mistake in a fragment shows up in
// the test's message.
Result<Tokenizer> build(const Document& document) {
  Result<TokenizerJson> json = parse_tokenizer_json(document.json());
  if (!json) return std::move(json).error();
  return build_bpe(*json);
}

std::vector<TokenId> encode(Tokenizer& tokenizer, std::string_view text) {
  std::vector<TokenId> ids;
  tokenizer.encode_with_added_tokens(text, ids);
  return ids;
}

std::vector<std::vector<TokenId>> merge_triples(const Tokenizer& tokenizer) {
  std::vector<std::vector<TokenId>> triples;
  for (const MergeEntry& entry : tokenizer.merge_entries()) {
    triples.push_back({entry.left, entry.right, entry.merged});
  }
  return triples;
}

// Most documents here have more than one fault, and the error must be that of the earliest step.
// The first has a wrong model type, byte_fallback and no token for byte 10, and only the model
// type may be reported; later cases drop the earlier faults one at a time.
TEST(BuildBpe, FailsInStepOrder) {
  const std::string unknown_split =
      R"(, "pre_tokenizer": {"type": "Split", "pattern": {"Regex": "x"}})";
  const std::string nfkc = R"(, "normalizer": {"type": "NFKC"})";
  struct Case {
    const char* name;
    Document document;
    std::string error;
  };
  // Merges are counted from 0, so "x yz" after "h e" is merge 1. In the added-token case id 104 is
  // the byte 'h', whose entry the error names. Byte 10 is reported in hexadecimal as 0x0a.
  const std::vector<Case> cases = {
      {"model type first",
       {.model_fields = R"("type": "Unigram", "byte_fallback": true, )", .missing_byte = 10},
       "Unsupported model type: Unigram (expected BPE)"},
      {"then byte_fallback", {.model_fields = R"("byte_fallback": true, )", .missing_byte = 10},
       "byte_fallback tokenizers should use load_hf_sentencepiece instead"},
      // HuggingFace refuses these files too.
      {"then a merge of unknown tokens",
       {.extra_vocab = R"("he": 256)", .merges = R"("h e", "x yz")", .missing_byte = 10},
       R"(merge 1 ("x" "yz"): "yz" is not in the vocabulary)"},
      {"or one without a result", {.merges = R"("h e")"},
       R"(merge 0 ("h" "e"): "he" is not in the vocabulary)"},
      {"then entries sharing an id", {.extra_vocab = R"("he": 256, "el": 256)", .missing_byte = 10},
       R"(vocabulary entries "he" and "el" share id 256)"},
      {"or an added token on an entry's id",
       {.rest = R"(, "added_tokens": [{"id": 104, "content": "<x>", "special": true}])",
        .missing_byte = 10},
       R"(added token "<x>" has id 104, the id of vocabulary entry "h")"},
      {"then the byte remapping", {.rest = unknown_split + nfkc, .missing_byte = 10},
       "Byte remapping failed: no single-byte vocab entry for byte 0x0a"},
      {"then the pretokenizer", {.rest = unknown_split + nfkc},
       R"(Unknown pre_tokenizer Split regexes, no fast pretokenizer for: ["x"])"},
      {"then the normalizer", {.rest = nfkc}, "Unsupported normalizer type: NFKC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<Tokenizer> tokenizer = build(c.document);
    ASSERT_FALSE(tokenizer.ok());
    EXPECT_EQ(tokenizer.error().text(), c.error);
  }
}

TEST(BuildBpe, ReadsVocabularyThroughTheByteAlphabet) {
  Result<Tokenizer> tokenizer = build({.extra_vocab = R"("\u0120hello": 256, "\u010A\u010A": 257,
                                                        "\u0120\u4F60": 258, "\u2581a": 300)"});
  ASSERT_TRUE(tokenizer.ok()) << tokenizer.error().text();
  // The size is the largest id plus one, not the number of entries: ids 259 to 299 have none.
  EXPECT_EQ(tokenizer->vocab_size(), 301u);
  EXPECT_EQ(tokenizer->token_bytes(32), " ");
  EXPECT_EQ(tokenizer->token_bytes(10), "\n");
  EXPECT_EQ(tokenizer->token_bytes(256), " hello");
  EXPECT_EQ(tokenizer->token_bytes(257), "\n\n");
  EXPECT_EQ(tokenizer->token_bytes(258), "\u0120\u4F60");  // kept as UTF-8
  EXPECT_EQ(tokenizer->token_bytes(300), "\u2581a");
  EXPECT_EQ(tokenizer->token_bytes(280), "");  // a placeholder between ids
  // Each single-byte token already has its byte as its id, so there is nothing to remap.
  EXPECT_NE(tokenizer->debug_string().find("byte_remapping: false"), std::string::npos);
}

TEST(BuildBpe, InstallsAddedTokens) {
  Result<Tokenizer> tokenizer = build({
      .extra_vocab = R"("ab": 256)",
      .merges = R"("a b")",
      .rest = R"(, "added_tokens": [
          {"id": 400, "content": "<|end|>", "special": true},
          {"id": 390, "content": "ab", "special": false},
          {"id": 401, "content": "\u0120x"},
          {"id": 402, "content": ""}])",
  });
  ASSERT_TRUE(tokenizer.ok()) << tokenizer.error().text();
  // The added token with empty content at 402 still counts towards the size.
  EXPECT_EQ(tokenizer->vocab_size(), 403u);
  EXPECT_EQ(tokenizer->token_bytes(399), "");
  EXPECT_EQ(tokenizer->token_bytes(400), "<|end|>");
  EXPECT_EQ(tokenizer->token_bytes(256), "ab");
  EXPECT_EQ(tokenizer->token_bytes(390), "");  // an added vocabulary entry keeps its own id
  EXPECT_EQ(tokenizer->token_bytes(401), "\u0120x");  // content is not byte-decoded
  // The text "ab" gives 256 from the model's vocabulary, not 390 from the added token with the
  // same content.
  EXPECT_EQ(encode(*tokenizer, "ab<|end|>b"), (std::vector<TokenId>{256, 400, 98}));
  EXPECT_EQ(encode(*tokenizer, "aab\u0120x"), (std::vector<TokenId>{97, 256, 401}));
}

TEST(BuildBpe, ResolvesMergesByBytes) {
  // Merges appear in both accepted forms, one string with a space and a pair in an array. "rs t"
  // builds on the result of the merge before it, so its left part is id 300. In "hel t" both "he"
  // and "el" could apply; taking "he" first leaves 'l' alone.
  Result<Tokenizer> tokenizer = build({
      .extra_vocab = R"("el": 256, "he": 257, "\u0120t": 258, "rs": 300, "rst": 301)",
      .merges = R"("h e", ["e", "l"], "\u0120 t", "r s", "rs t")",
  });
  ASSERT_TRUE(tokenizer.ok()) << tokenizer.error().text();
  // In file order.
  EXPECT_EQ(merge_triples(*tokenizer), (std::vector<std::vector<TokenId>>{
                                           {'h', 'e', 257},
                                           {'e', 'l', 256},
                                           {' ', 't', 258},
                                           {'r', 's', 300},
                                           {300, 't', 301},
                                       }));
  // The position in the file is the priority, not the merged id: "he" goes first.
  EXPECT_EQ(encode(*tokenizer, "hel t"), (std::vector<TokenId>{257, 'l', 258}));
}

// The counterpart of the test above, with "e l" first. In "hel" it joins 'e' and 'l' into 256,
// after which neither "h e" nor "he l" finds its parts, so "hel" (258) is never reached.
TEST(BuildBpe, MergesInMergedIdOrderKeepTheirOrder) {
  Result<Tokenizer> tokenizer = build({
      .extra_vocab = R"("el": 256, "he": 257, "hel": 258)",
      .merges = R"("e l", "h e", "he l")",
  });
  ASSERT_TRUE(tokenizer.ok()) << tokenizer.error().text();
  EXPECT_EQ(merge_triples(*tokenizer),
            (std::vector<std::vector<TokenId>>{{'e', 'l', 256}, {'h', 'e', 257}, {257, 'l', 258}}));
  EXPECT_EQ(encode(*tokenizer, "hel"), (std::vector<TokenId>{'h', 256}));
}

TEST(BuildBpe, IgnoreMergesTakesWholePretokensFromTheVocabulary) {
  // "abc" is a token no merge reaches ("a b" and "b c" give "ab" and "bc" only).
  for (const char* setting : {"", R"("ignore_merges": false, )", R"("ignore_merges": true, )"}) {
    SCOPED_TRACE(setting);
    Result<Tokenizer> tokenizer = build({
        .model_fields = setting,
        .extra_vocab = R"("ab": 256, "bc": 257, "abc": 258, "Ġabc": 259)",
        .merges = R"("a b", "b c")",
        .rest = R"(, "added_tokens": [{"id": 260, "content": "xyz", "special": true}])",
    });
    ASSERT_TRUE(tokenizer.ok()) << tokenizer.error().text();
    // Only the third setting contains "true"; leaving the field out must act like false.
    const bool whole = std::string_view(setting).find("true") != std::string_view::npos;
    EXPECT_EQ(tokenizer->ignores_merges(), whole);
    using Ids = std::vector<TokenId>;
    // The text splits into "abc", " abc" and " abcd". With ignore_merges the first two are taken
    // whole as 258 and 259, while " abcd" is not in the vocabulary and falls back to the merges,
    // giving ' ', "ab", 'c', 'd'.
    EXPECT_EQ(encode(*tokenizer, "abc abc abcd"),
              whole ? (Ids{258, 259, ' ', 256, 'c', 'd'})
                    : (Ids{256, 'c', ' ', 256, 'c', ' ', 256, 'c', 'd'}));
    // Added tokens are not vocabulary entries of the model: "xyz" is merged as text.
    Tokenizer ordinary = tokenizer->ordinary();
    // The tokenizer from ordinary() does not match added tokens, so the same text that gives 260
    // below comes out as single bytes.
    EXPECT_EQ(encode(ordinary, "xyz"), (Ids{'x', 'y', 'z'}));
    EXPECT_EQ(encode(*tokenizer, "xyz"), (Ids{260}));
  }
}

TEST(BuildBpe, NfcNormalizerNormalizesInput) {
  for (bool nfc : {false, true}) {
    SCOPED_TRACE(nfc);
    Result<Tokenizer> tokenizer =
        build({.rest = nfc ? R"(, "normalizer": {"type": "NFC"})" : ""});
    ASSERT_TRUE(tokenizer.ok()) << tokenizer.error().text();
    // The UTF-8 bytes of U+00E9, which are also their ids; the document has no merges to join
    // them.
    const std::vector<TokenId> composed = {0xC3, 0xA9};
    EXPECT_EQ(encode(*tokenizer, "\u00E9"), composed);
    // Comparing the equality with nfc checks both ways: the decomposed text must give the composed
    // ids with the normalizer and must not without it.
    EXPECT_EQ(encode(*tokenizer, "e\u0301") == composed, nfc);
  }
}

}  // namespace
}  // namespace quorvel
