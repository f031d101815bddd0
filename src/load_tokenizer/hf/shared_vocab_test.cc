// Loading the published tokenizer.json files of the shared test material.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/testing/shared_data.h"
#include "gtest/gtest.h"
#include "load_tokenizer/hf/byte_level.h"
#include "load_tokenizer/hf/normalizer_detection.h"
#include "load_tokenizer/hf/pretokenizer_detection.h"

namespace quorvel {
namespace {

// One row of expectations. For a refused file only the name and the start of the error are used;
// for the others everything except the error is.
struct VocabFile {
  const char* name;
  std::optional<PretokenizerKind> kind;  // none: the file is refused
  bool nfc;
  std::size_t vocab_size;
  std::string error;  // the start of the build error of a refused file
  std::vector<TokenId> golden;  // the HuggingFace tokenizers library's ids for kGoldenText
};

// Mixes an accented letter, Chinese characters, a run of digits, a contraction, a CR LF pair and a
// double space, places where splitting rules tend to differ between tokenizers.
const std::string kGoldenText = "Hello world! Caf\u00E9 \u4F60\u597D 12345 don't\r\n  x";

class SharedVocab : public ::testing::TestWithParam<VocabFile> {
 protected:
  void SetUp() override {
    path_ = shared_test_dir() + "/vocab/hf/" + GetParam().name;
    // A missing file skips this one parameter; the other vocabularies still run.
    if (!std::filesystem::exists(path_)) GTEST_SKIP() << "no shared vocabulary at " << path_;
  }

  std::string path_;
};

TEST_P(SharedVocab, DetectsItsKindAndBuilds) {
  const VocabFile& file = GetParam();
  Result<TokenizerJson> json = read_tokenizer_json(path_);
  ASSERT_TRUE(json.ok()) << json.error().text();

  // Built before the kind is looked at, because a refused file is judged by this result alone.
  Result<Tokenizer> tokenizer = build_bpe(*json);
  if (!file.kind) {
    ASSERT_FALSE(tokenizer.ok());
    EXPECT_TRUE(tokenizer.error().text().starts_with(file.error)) << tokenizer.error().text();
    return;
  }
  // The detectors are also called directly, so a wrong kind or NFC flag is reported as such and
  // not just as differing ids further down.
  Result<PretokenizerKind> kind = detect_pretokenizer_type(json->pre_tokenizer);
  ASSERT_TRUE(kind.ok()) << kind.error().text();
  EXPECT_EQ(*kind, *file.kind);
  Result<bool> nfc = detect_nfc_normalizer(json->normalizer);
  ASSERT_TRUE(nfc.ok()) << nfc.error().text();
  EXPECT_EQ(*nfc, file.nfc);

  ASSERT_TRUE(tokenizer.ok()) << tokenizer.error().text();
  EXPECT_EQ(tokenizer->vocab_size(), file.vocab_size);
  // Every merge joins the bytes of its two parts, so the byte alphabet was read right.
  const std::vector<MergeEntry> merges = tokenizer->merge_entries();
  // Keeps the loop below from passing on an empty or short list: for gpt2.json more than 25128
  // merges are required.
  EXPECT_GT(merges.size(), file.vocab_size / 2);
  for (const MergeEntry& merge : merges) {
    // A fatal assertion, so that a misread alphabet stops at the first bad merge instead of
    // printing a failure for tens of thousands of them.
    ASSERT_EQ(tokenizer->token_bytes(merge.merged),
              std::string(tokenizer->token_bytes(merge.left)) +
                  std::string(tokenizer->token_bytes(merge.right)));
  }
  std::vector<TokenId> golden_ids;
  tokenizer->encode_with_added_tokens(kGoldenText, golden_ids);
  EXPECT_EQ(golden_ids, file.golden);
  // Every added token encodes to its own id.
  for (const AddedToken& token : json->added_tokens) {
    // A new vector for each token, so that the comparison sees the ids of this token alone.
    std::vector<TokenId> ids;
    tokenizer->encode_with_added_tokens(token.content, ids);
    EXPECT_EQ(ids, std::vector<TokenId>{token.id}) << token.content;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, SharedVocab,
    ::testing::Values(
        VocabFile{"gpt2.json", PretokenizerKind::kR50k, false, 50257, "",
                  {15496, 995, 0, 42151, 220, 19526, 254, 25001, 121, 17031, 2231, 836, 470, 201,
                   198, 220, 2124}},
        VocabFile{"cl100k.json", PretokenizerKind::kOlmo3, false, 100277, "",
                  {9906, 1917, 0, 66771, 220, 57668, 53901, 220, 4513, 1774, 1541, 956, 319, 220,
                   865}},
        VocabFile{"llama3.json", PretokenizerKind::kOlmo3, false, 128256, "",
                  {9906, 1917, 0, 66771, 118195, 53901, 220, 4513, 1774, 1541, 956, 319, 220,
                   865}},
        VocabFile{"qwen3.json", PretokenizerKind::kQwen2, true, 151669, "",
                  {9707, 1879, 0, 65671, 220, 108386, 220, 16, 17, 18, 19, 20, 1513, 944, 319,
                   220, 856}},
        VocabFile{"deepseek_v3.json", PretokenizerKind::kDeepseekV3, false, 128815, "",
                  {19923, 2058, 3, 92049, 223, 30594, 223, 6895, 1883, 2090, 1664, 204, 201, 223,
                   1527}},
        VocabFile{"o200k.json", PretokenizerKind::kO200k, false, 200019, "",
                  {13225, 2375, 0, 58639, 220, 177519, 220, 7633, 2548, 4128, 370, 220, 1215}},
        VocabFile{"llama2.json", std::nullopt, false, 0,
                  "byte_fallback tokenizers should use load_hf_sentencepiece instead", {}}),
    [](const ::testing::TestParamInfo<VocabFile>& info) {
      // Test names may not contain a dot, so the extension is cut off: "gpt2.json" gives "gpt2".
      std::string name = info.param.name;
      return name.substr(0, name.find('.'));
    });

// Loads gpt2.json anew for each test and keeps the built tokenizer for encoding and decoding.
class Gpt2Vocab : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string path = shared_test_dir() + "/vocab/hf/gpt2.json";
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "no shared vocabulary at " << path;
    Result<TokenizerJson> json = read_tokenizer_json(path);
    ASSERT_TRUE(json.ok()) << json.error().text();
    Result<Tokenizer> tokenizer = build_bpe(*json);
    ASSERT_TRUE(tokenizer.ok()) << tokenizer.error().text();
    tokenizer_.emplace(std::move(tokenizer).value());
  }

  std::vector<TokenId> encode(std::string_view text) {
    std::vector<TokenId> ids;
    tokenizer_->encode_with_added_tokens(text, ids);
    return ids;
  }

  // Empty until SetUp has built a tokenizer. Tests may dereference it, because a skip or failure
  // in SetUp keeps their bodies from running.
  std::optional<Tokenizer> tokenizer_;
};

// Ids published for the r50k vocabulary, which gpt2.json spells in the byte alphabet.
TEST_F(Gpt2Vocab, EncodesLikeThePublishedVocabulary) {
  // The space belongs to the second token, so " world" is 995 here and also after the added token
  // in the next check.
  EXPECT_EQ(encode("hello world"), (std::vector<TokenId>{31373, 995}));
  // The added token is recognized in the middle of the text and gives its single id 50256, not the
  // ids of its characters.
  EXPECT_EQ(encode("hello<|endoftext|> world\n"), (std::vector<TokenId>{31373, 50256, 995, 198}));
  // U+0120 is the character that the byte alphabet uses to spell a space, and 0x01 is a control
  // byte spelled by another character. The round trip fails if real text is confused with that
  // spelling.
  const std::string text = "Caf\u00E9 \u4F60\u597D, \u0120\x01 tabs\t\tand   spaces\r\n";
  std::string decoded;
  ASSERT_TRUE(tokenizer_->decode(encode(text), decoded).ok());
  EXPECT_EQ(decoded, text);
}

}  // namespace
}  // namespace quorvel
