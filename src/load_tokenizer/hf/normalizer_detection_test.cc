/*
 * These tests run detect_nfc_normalizer on normalizer nodes parsed from JSON text, so they also
 * cover how the parser reads nested and incomplete nodes. normalizer_of wraps a node in a minimal
 * document, and the two tests compare either the resulting flag or the exact error.
 */
#include "load_tokenizer/hf/normalizer_detection.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace quorvel {
namespace {

// The normalizer of a document holding `node` (or none when `node` is empty).
std::optional<NormalizerJson> normalizer_of(const std::string& node) {
  // The outer object stays open here so that the normalizer can be added as a further member; the
  // closing brace is added when parsing.
  std::string text = R"({"model": {"vocab": {}, "merges": []})";
  if (!node.empty()) text += R"(, "normalizer": )" + node;
  Result<TokenizerJson> json = parse_tokenizer_json(text + "}");
  EXPECT_TRUE(json.ok()) << json.error().text();
  // A node that does not parse is recorded as a failure above, then treated as no normalizer so
  // the test can go on.
  return json ? json->normalizer : std::nullopt;
}

TEST(DetectNfcNormalizer, NfcInsideSequencesOnly) {
  struct Case {
    std::string node;
    bool nfc;
  };
  // A Sequence without "normalizers" counts as an empty one and gives false, and an empty Sequence
  // does not hide an NFC node after it.
  const std::vector<Case> cases = {
      {"", false},
      {R"({"type": "NFC"})", true},
      {R"({"type": "Sequence", "normalizers": []})", false},
      {R"({"type": "Sequence"})", false},
      {R"({"type": "Sequence", "normalizers": [{"type": "Sequence", "normalizers": []}]})", false},
      {R"({"type": "Sequence", "normalizers": [
           {"type": "Sequence", "normalizers": [{"type": "NFC"}]}]})",
       true},
      {R"({"type": "Sequence", "normalizers": [{"type": "Sequence"}, {"type": "NFC"}]})", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.node);
    Result<bool> nfc = detect_nfc_normalizer(normalizer_of(c.node));
    ASSERT_TRUE(nfc.ok()) << nfc.error().text();
    EXPECT_EQ(*nfc, c.nfc);
  }
}

TEST(DetectNfcNormalizer, RefusesAnyOtherTypeAtAnyDepth) {
  struct Case {
    std::string node;
    std::string error;
  };
  // Type names are compared exactly, so "nfc" is refused. With two unsupported children, the first
  // one is reported: Lowercase, not NFD.
  const std::vector<Case> cases = {
      {R"({"type": "NFKC"})", "Unsupported normalizer type: NFKC"},
      {R"({"type": "nfc"})", "Unsupported normalizer type: nfc"},
      // An NFC node before the unsupported one does not end the check.
      {R"({"type": "Sequence", "normalizers": [{"type": "NFC"}, {"type": "NFKC"}]})",
       "Unsupported normalizer type: NFKC"},
      {R"({"type": "Sequence", "normalizers": [{"type": "Lowercase"}, {"type": "NFD"}]})",
       "Unsupported normalizer type: Lowercase"},
      {R"({"type": "Sequence", "normalizers": [{"type": "NFC"},
           {"type": "Sequence", "normalizers": [{"type": "Strip"}]}]})",
       "Unsupported normalizer type: Strip"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.node);
    Result<bool> nfc = detect_nfc_normalizer(normalizer_of(c.node));
    ASSERT_FALSE(nfc.ok());
    EXPECT_EQ(nfc.error().text(), c.error);
  }
}

}  // namespace
}  // namespace quorvel
