/*
 * Checks that tokenizer.json documents turn into working SentencePiece models. Most tests write a
 * small JSON text with Document, send it through parse_tokenizer_json and build_sentencepiece, and
 * then look at the model's fields, at the ids it encodes to or at the error text. The Llama2 tests
 * read a shared vocabulary from disk instead, and are skipped when it or the corpora are absent.
 * They compare encodings with fixed ids and across three settings of one model.
 */
#include "load_tokenizer/hf/sentencepiece.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/testing/shared_data.h"
#include "core/utf8.h"
#include "gtest/gtest.h"
#include "sentencepiece/encoder.h"
#include "sentencepiece/testing/charsmap_builder.h"

namespace quorvel {
namespace {

const std::string kMarker = "\u2581";

// Packs three bytes into a 24-bit chunk and reads it back as four 6-bit digits, with zeros in
// place of missing bytes. For the single byte "A" (0x41) the chunk is 0x410000, whose first two
// digits are both 16, giving "QQ==".
std::string base64(std::string_view bytes) {
  constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t chunk = 0;
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    for (std::size_t k = 0; k < 3; ++k) {
      chunk = chunk << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0);
    }
    for (std::size_t k = 0; k < 4; ++k) {
      // A group of n bytes fills n + 1 digits and the remaining places are padding: one byte gives
      // two digits and "==", two bytes give three digits and "=".
      out += k <= n ? kAlphabet[chunk >> (18 - 6 * k) & 63] : '=';
    }
  }
  return out;
}

// A SentencePiece-style document: byte pieces <0x00>..<0xFF> at ids 0-255 (spelled with
// `digits`), then `extra_vocab`, `merges` and the top-level members in `rest`.
struct Document {
  // Goes directly before the "vocab" key, so a value that is not empty has to end in a comma. The
  // empty string leaves byte_fallback out altogether.
  std::string model_fields = R"("byte_fallback": true, )";
  // Written without a leading comma, since json() adds one after the byte pieces.
  std::string extra_vocab = "";
  std::string merges = "";
  // Follows the closing brace of the model, so a value that is not empty has to start with a
  // comma.
  std::string rest = "";
  const char* digits = "0123456789ABCDEF";
  bool letter_bytes_only = false;  // only the byte pieces spelled with a letter

  std::string json() const {
    std::string vocab;
    for (unsigned byte = 0; byte < 256; ++byte) {
      // Drops a byte when both of its hex digits are below 10: 0x41 goes, 0x4a stays. Names made
      // of decimal digits look the same in both cases, so only names that differ between upper and
      // lower case are left.
      if (letter_bytes_only && byte % 16 < 10 && byte / 16 < 10) continue;
      if (!vocab.empty()) vocab += ", ";
      // The id is the byte's own value, which lets the tests write expected ids as characters or
      // byte values: byte 10 becomes "<0x0A>": 10.
      vocab += std::string("\"<0x") + digits[byte >> 4] + digits[byte & 15] + ">\": " +
               std::to_string(byte);
    }
    if (!extra_vocab.empty()) vocab += ", " + extra_vocab;
    return R"({"model": {)" + model_fields + R"("vocab": {)" + vocab + R"(}, "merges": [)" +
           merges + "]}" + rest + "}";
  }
};

Result<SentencePieceBPE> build(const Document& document) {
  Result<TokenizerJson> json = parse_tokenizer_json(document.json());
  if (!json) return std::move(json).error();
  return build_sentencepiece(*json);
}

// A document that builds against expectation yields "<built>", so the comparison fails with
// readable text instead of reading an error that is not there.
std::string build_error(const Document& document) {
  Result<SentencePieceBPE> model = build(document);
  return model ? "<built>" : model.error().text();
}

// Uses a new Encoder for each call, so no result depends on texts encoded before.
std::vector<TokenId> encode(const SentencePieceBPE& model, std::string_view text) {
  Encoder encoder;
  std::vector<TokenId> ids;
  encode_raw_with(model, encoder, text, ids);
  return ids;
}

TEST(TokenStrToBytes, ReadsByteNamesAndKeepsEverythingElse) {
  EXPECT_EQ(token_str_to_bytes("<0x41>"), "A");
  EXPECT_EQ(token_str_to_bytes("<0x0a>"), "\n");
  // The two characters between "<0x" and ">" are read as a number, so "+A" is 10, the line feed.
  EXPECT_EQ(token_str_to_bytes("<0x+A>"), "\n");
  // The length is given explicitly because the literal "\0" would convert to an empty string.
  EXPECT_EQ(token_str_to_bytes("<0x00>"), std::string(1, '\0'));
  // In turn: no hex digits, five bytes, a minus sign, no closing bracket, seven bytes, a capital
  // X, and plain text. Each has to come back unchanged.
  for (const char* kept : {"<0xZZ>", "<0x4>", "<0x-1>", "<0x41", "<0x411>", "<0X41>", "a"}) {
    EXPECT_EQ(token_str_to_bytes(kept), kept);
  }
}

TEST(BuildSentencePiece, RefusesWithTheMessagesInOrder) {
  struct Case {
    Document document;
    std::string error;
  };
  // Left open inside the array; each case that uses it adds the children and the closing "]}".
  const std::string sequence = R"(, "pre_tokenizer": {"type": "Sequence", "pretokenizers": [)";
  // The two charsmap texts fail at different steps. "QR==" has non-zero bits left over after its
  // single byte and is expected to fail as base64, while "CAAAAAA=" decodes to the five bytes 8,
  // 0, 0, 0, 0 and fails only when these are parsed.
  const Case cases[] = {
      {{.model_fields = R"("type": "WordPiece", "byte_fallback": true, )"},
       "Unsupported model type: WordPiece (expected BPE)"},
      {{.model_fields = ""}, "Only byte_fallback tokenizers are supported"},
      {{.digits = "0123456789abcdef", .letter_bytes_only = true},
       "byte_fallback is set but the vocab has no <0xHH> byte tokens"},
      {{.rest = R"(, "normalizer": {"type": "NFKC"})"},
       "Unsupported normalizer type for SentencePiece tokenizers: NFKC"},
      {{.rest = R"(, "normalizer": {"type": "Prepend"})"},
       "Prepend normalizer without a `prepend` string"},
      {{.rest = R"(, "normalizer": {"type": "Replace", "pattern": {"String": " "}})"},
       "Replace normalizer without a `content` string"},
      {{.rest = R"(, "normalizer": {"type": "Replace", "content": "x"})"},
       "Replace normalizer without a pattern"},
      {{.rest = R"(, "normalizer": {"type": "Replace", "content": "x", "pattern": {}})"},
       "Replace normalizer without a pattern"},
      {{.rest = R"(, "normalizer": {"type": "Replace", "content": "x", "pattern": {"Regex": "\\s+"}})"},
       R"(Unsupported Replace normalizer regex: "\\s+" (only " {2,}" is supported))"},
      {{.rest = R"(, "normalizer": {"type": "Precompiled"})"},
       "Precompiled normalizer without a `precompiled_charsmap`"},
      {{.rest = R"(, "normalizer": {"type": "Precompiled", "precompiled_charsmap": "QR=="})"},
       "Failed to base64-decode precompiled_charsmap: "},
      {{.rest = R"(, "normalizer": {"type": "Precompiled", "precompiled_charsmap": "CAAAAAA="})"},
       "Failed to parse precompiled_charsmap: Cannot parse precompiled_charsmap"},
      {{.rest = R"(, "normalizer": {"type": "Sequence", "normalizers": [{"type": "Strip"}, {"type": "Lowercase"}]})"},
       "Unsupported normalizer type for SentencePiece tokenizers: Lowercase"},
      {{.rest = R"(, "pre_tokenizer": {"type": "ByteLevel"})"},
       "Unsupported pre_tokenizer type for SentencePiece tokenizers: ByteLevel"},
      {{.rest = sequence + R"({"type": "Metaspace"}, {"type": "Digits"}]})"},
       "Unsupported pre_tokenizer type for SentencePiece tokenizers: Sequence"},
      {{.rest = sequence + R"({"type": "Digits"}]})"},
       "Unsupported pre_tokenizer type for SentencePiece tokenizers: Sequence"},
      {{.rest = R"(, "pre_tokenizer": {"type": "Metaspace", "replacement": "_"})"},
       R"(Unsupported Metaspace replacement: Some("_") (expected "▁"))"},
      {{.rest = R"(, "pre_tokenizer": {"type": "Metaspace", "prepend_scheme": "sometimes"})"},
       "Unsupported Metaspace prepend_scheme: sometimes"},
      // The normalizer is checked before the pre-tokenizer.
      {{.rest = R"(, "normalizer": {"type": "NFC"}, "pre_tokenizer": {"type": "ByteLevel"})"},
       "Unsupported normalizer type for SentencePiece tokenizers: NFC"},
  };
  for (const Case& c : cases) {
    const std::string error = build_error(c.document);
    // Only the start is compared, since some messages go on with the detail of a cause. An error
    // shorter than the expected text still fails, because substr then returns all of it.
    EXPECT_EQ(error.substr(0, c.error.size()), c.error);
  }
}

TEST(BuildSentencePiece, VocabularyBytePiecesAndMerges) {
  // "a" is also the byte piece <0x61> (id 97); <0x0a> spelled in lower case is a second
  // piece for byte 10 but not its fallback. The second merge repeats the pair of the first.
  const Document document{
      .extra_vocab = R"("a": 300, "b": 301, "ab": 302, "<0x0a>": 303, "xy": 304, "abb": 305)",
      .merges = R"("a b", ["a", "b"], "ab b")"};
  Result<SentencePieceBPE> model = build(document);
  ASSERT_TRUE(model.ok()) << model.error().text();
  // The size is the highest id plus one, 305 + 1, although ids 256 to 299 are not used.
  EXPECT_EQ(model->vocab_size(), 306u);
  // Ids 97 and 300 both hold "a". Looking the text up has to give the plain piece, since the
  // merges are built from the ids found this way.
  EXPECT_EQ(model->piece_ids.at("a"), 300u);
  EXPECT_EQ(model->vocab[97], "a");
  EXPECT_EQ(model->vocab[300], "a");
  EXPECT_EQ(model->vocab[303], "\n");
  EXPECT_EQ(model->byte_fallback[10], 10u);
  EXPECT_EQ(model->vocab[250], "\xFA");
  const auto merges = model->merge_entries();
  // The file lists three merges, but the repeated pair adds no entry.
  ASSERT_EQ(merges.size(), 2u);
  EXPECT_EQ(merges[0].first, ranked_merge_key(300, 301));
  EXPECT_EQ(merges[0].second.merged, 302u);
  EXPECT_EQ(merges[0].second.rank, 0u);  // the rank is the position in the file
  // "ab b" is third in the file. The dropped repeat still uses up position 1, so the rank is 2 and
  // not 1.
  EXPECT_EQ(merges[1].second.rank, 2u);
  // "a" and "b" merge to 302, which merges with the next "b" to 305. "x" has no plain piece and
  // ends as its byte piece, id 120.
  EXPECT_EQ(encode(*model, "abbx"), (std::vector<TokenId>{305, 'x'}));
}

TEST(BuildSentencePiece, NormalizerNodes) {
  // A charsmap with one rule, which turns the full-width letter A into the ASCII one.
  const std::string charsmap = base64(testing_support::build_charsmap({{"\uFF21", "A"}}));
  const Document document{
      .rest = R"(, "normalizer": {"type": "Sequence", "normalizers": [
          {"type": "Strip"}, {"type": "Strip", "strip_left": false},
          {"type": "Sequence", "normalizers": [{"type": "Precompiled", "precompiled_charsmap": ")" +
              charsmap + R"("}]},
          {"type": "Replace", "pattern": {"Regex": " {2,}"}, "content": " "},
          {"type": "Replace", "pattern": {"String": "q", "Regex": "ignored"}, "content": "k"},
          {"type": "Prepend", "prepend": "▁"}]})"};
  Result<SentencePieceBPE> model = build(document);
  ASSERT_TRUE(model.ok()) << model.error().text();
  // The outer list has six children. The nested Sequence adds only its single Precompiled child,
  // so the operations form one flat list.
  ASSERT_EQ(model->norm_ops.size(), 6u);
  // A Strip node without flags strips both sides; the second node switches off only the left one.
  const auto& strip = std::get<norm_op::Strip>(model->norm_ops[0]);
  EXPECT_TRUE(strip.left && strip.right);
  EXPECT_FALSE(std::get<norm_op::Strip>(model->norm_ops[1]).left);
  EXPECT_TRUE(std::holds_alternative<norm_op::Precompiled>(model->norm_ops[2]));
  EXPECT_EQ(std::get<norm_op::ReplaceSpaceRuns>(model->norm_ops[3]).content, " ");
  // When a pattern gives both String and Regex, String counts, so the text "ignored" never leads
  // to the unsupported-regex error.
  EXPECT_EQ(std::get<norm_op::Replace>(model->norm_ops[4]).pattern, "q");
  // Stripping removes the outer spaces, the charsmap gives "Aq   b", the space run shrinks to "Aq
  // b", "q" becomes "k", and the marker is put in front last. The inner space stays because no
  // node replaces it.
  EXPECT_EQ(apply_norm_ops(model->norm_ops, " \uFF21q   b "), kMarker + "Ak b");
  EXPECT_EQ(model->raw_prepend, RawPrepend::kNormalize);
}

TEST(BuildSentencePiece, MetaspaceSettings) {
  struct Case {
    std::string node;
    bool split;
    PrependScheme scheme;
  };
  // The rows pin the defaults and which setting wins: split is on and the scheme is kAlways unless
  // given, add_prefix_space false means kNever, and an explicit prepend_scheme overrides it. A
  // Sequence holding one Metaspace reads like the bare node.
  const Case cases[] = {
      {R"({"type": "Metaspace"})", true, PrependScheme::kAlways},
      {R"({"type": "Metaspace", "add_prefix_space": false})", true, PrependScheme::kNever},
      {R"({"type": "Metaspace", "add_prefix_space": false, "prepend_scheme": "first"})", true,
       PrependScheme::kFirst},
      {R"({"type": "Metaspace", "replacement": "▁", "split": false, "prepend_scheme": "never"})",
       false, PrependScheme::kNever},
      {R"({"type": "Sequence", "pretokenizers": [{"type": "Metaspace", "split": false}]})", false,
       PrependScheme::kAlways},
  };
  for (const Case& c : cases) {
    Result<SentencePieceBPE> model = build({.rest = R"(, "pre_tokenizer": )" + c.node});
    ASSERT_TRUE(model.ok()) << model.error().text();
    ASSERT_TRUE(model->metaspace.has_value()) << c.node;
    EXPECT_EQ(model->metaspace->split, c.split) << c.node;
    EXPECT_EQ(model->prepend_scheme, c.scheme) << c.node;
  }
  // Without a pre-tokenizer the setting stays empty rather than taking the Metaspace defaults.
  Result<SentencePieceBPE> none = build({});
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->metaspace.has_value());
}

TEST(BuildSentencePiece, AddedTokens) {
  const Document document{
      .extra_vocab = R"("<s>": 256)",
      .rest = R"(, "normalizer": {"type": "Replace", "pattern": {"String": " "}, "content": "▁"},
      "added_tokens": [
        {"id": 256, "content": "<s>", "special": true},
        {"id": 300, "content": "a b", "normalized": true, "lstrip": true},
        {"id": 301, "content": "c d", "rstrip": true},
        {"id": 302, "content": "", "normalized": true}])"};
  Result<SentencePieceBPE> model = build(document);
  ASSERT_TRUE(model.ok()) << model.error().text();
  // The token with empty content still takes id 302, so the table has 303 entries even though that
  // token is never matched.
  EXPECT_EQ(model->vocab_size(), 303u);
  EXPECT_EQ(model->vocab[300], "a b");
  // Ids that nothing claims, here 257 to 299, hold empty strings.
  EXPECT_EQ(model->vocab[299], "");
  ASSERT_EQ(model->raw_added_tokens.size(), 2u);
  EXPECT_EQ(model->raw_added_tokens[1].content, "c d");
  // The encoding below depends on this flag: "c d" also takes the two spaces after it, so the last
  // "a" comes without a marker.
  EXPECT_TRUE(model->raw_added_tokens[1].rstrip);
  ASSERT_EQ(model->normalized_added_tokens.size(), 1u);  // the empty one is left out
  // The content is normalized as well, since it is searched for in text whose spaces have already
  // become markers.
  EXPECT_EQ(model->normalized_added_tokens[0].content, "a" + kMarker + "b");
  EXPECT_TRUE(model->normalized_added_tokens[0].lstrip);
  // The raw token matches the raw text, the normalized one the normalized text ("x▁a▁b":
  // its lstrip keeps the "▁" before it, which is no white space).
  EXPECT_EQ(encode(*model, "x a b<s>c d  a"),
            (std::vector<TokenId>{'x', 0xE2, 0x96, 0x81, 300, 256, 301, 'a'}));
}

// The published Llama-2-style vocabulary: its normalizer runs on the raw path, and the fast
// paths give the ids of normalizing and merging whole sections on the shared corpora.
class Llama2 : public ::testing::Test {
 protected:
  // A skip or a failed assertion here keeps the test body from running, so the tests can use
  // model_ without checking it.
  void SetUp() override {
    const std::string path = shared_test_dir() + "/vocab/hf/llama2.json";
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "no shared vocabulary at " << path;
    Result<TokenizerJson> json = read_tokenizer_json(path);
    ASSERT_TRUE(json.ok()) << json.error().text();
    Result<SentencePieceBPE> model = build_sentencepiece(*json);
    ASSERT_TRUE(model.ok()) << model.error().text();
    model_ = std::move(*model);
  }

  SentencePieceBPE model_;
};

TEST_F(Llama2, BuildsForTheRawPath) {
  EXPECT_EQ(model_.vocab_size(), 32000u);
  EXPECT_EQ(model_.raw_prepend, RawPrepend::kAlways);
  EXPECT_EQ(model_.unit_mode, UnitMode::kMarkerRuns);
  // Ids of the HuggingFace tokenizers library for the same texts.
  EXPECT_EQ(encode(model_, "Hello world! Caf\u00E9 \u4F60\u597D 12345 don't\r\n  x"),
            (std::vector<TokenId>{22557, 1526, 28808, 334, 2015, 28797, 28705, 29383, 29530,
                                  28705, 28740, 28750, 28770, 28781, 28782, 949, 28742, 28707,
                                  28801, 13, 28705, 1318}));
  // The added tokens keep ids 1 and 2 and cut the text into sections, which are encoded
  // separately.
  EXPECT_EQ(encode(model_, "<s>hi</s> there"), (std::vector<TokenId>{1, 12014, 2, 28705, 736}));
}

TEST_F(Llama2, FastPathsAgreeOnTheCorpora) {
  // Both copies differ from model_ only in how they reach the ids: the first changes raw_prepend,
  // and the second, copied from the first, changes unit_mode too. Equal output therefore shows
  // that the settings detected at build time alter no result.
  SentencePieceBPE normalizing = model_;
  normalizing.raw_prepend = RawPrepend::kNormalize;
  SentencePieceBPE whole = normalizing;
  whole.unit_mode = UnitMode::kWhole;
  const std::filesystem::path folder = shared_test_dir() + "/corpus";
  if (!std::filesystem::exists(folder)) GTEST_SKIP() << "no shared corpora at " << folder;
  // One encoder serves all files, while encode() makes a new one per call, so anything carried
  // over from an earlier text would show up as different ids.
  Encoder fast_encoder;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() != ".txt") continue;
    std::ifstream file(entry.path(), std::ios::binary);
    // Reads at most 200000 bytes of each file; the resize by gcount() below drops the unused zeros
    // of a shorter one.
    std::string text(200000, '\0');
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(file.gcount()));
    // The byte limit can fall in the middle of a multi-byte character, so the text is cut back to
    // a valid end.
    text.resize(valid_utf8_end(text, 0));
    std::vector<TokenId> fast;
    encode_raw_with(model_, fast_encoder, text, fast);
    EXPECT_EQ(fast, encode(normalizing, text)) << entry.path();
    EXPECT_EQ(fast, encode(whole, text)) << entry.path();
  }
}

}  // namespace
}  // namespace quorvel
