/*
 * Checks which pre_tokenizer trees select which hand-written pretokenizer, and the exact messages
 * given for those refused. The cases write nodes as JSON text, which pre_tokenizer_of wraps in a
 * minimal document and reads with parse_tokenizer_json, so detection runs on trees from the real
 * parser. The expression constants serve as input and as expected output, which works because the
 * JSON escapes in them are the ones quoted writes back. The last test skips the JSON and gives
 * pattern strings straight to kind_of_expression.
 */
#include "load_tokenizer/hf/pretokenizer_detection.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace quorvel {
namespace {

// The published expressions, each in its escaped form: backslashes doubled, quotes and
// control characters escaped. That is how a tokenizer.json holds them and also how the
// unknown-expression error lists them.
const std::string kR50k = R"re('(?:[sdmt]|ll|ve|re)| ?\\p{L}+| ?\\p{N}+| ?[^\\s\\p{L}\\p{N}]+|\\s+(?!\\S)|\\s+)re";
const std::string kCl100k118 = R"re('(?i:[sdmt]|ll|ve|re)|[^\\r\\n\\p{L}\\p{N}]?+\\p{L}++|\\p{N}{1,3}+| ?[^\\s\\p{L}\\p{N}]++[\\r\\n]*+|\\s++$|\\s*[\\r\\n]|\\s+(?!\\S)|\\s+)re";
// One character shorter than kOlmo3, which has a + after \s*[\r\n]: 114 characters here, 115
// there. A comparison that missed it would give the wrong kind.
const std::string kCl100k114 = R"re((?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\\r\\n\\p{L}\\p{N}]?\\p{L}+|\\p{N}{1,3}| ?[^\\s\\p{L}\\p{N}]+[\\r\\n]*|\\s*[\\r\\n]|\\s+(?!\\S)|\\s+)re";
const std::string kQwen2 = R"re((?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\\r\\n\\p{L}\\p{N}]?\\p{L}+|\\p{N}| ?[^\\s\\p{L}\\p{N}]+[\\r\\n]*|\\s*[\\r\\n]+|\\s+(?!\\S)|\\s+)re";
// kQwen2 with \p{M} added to the letter class and to the set the punctuation branch excludes, so
// combining marks go with letters. That is 7 and 5 characters more: 110 + 12 = 122.
const std::string kQwen3_5 = R"re((?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\\r\\n\\p{L}\\p{N}]?[\\p{L}\\p{M}]+|\\p{N}| ?[^\\s\\p{L}\\p{M}\\p{N}]+[\\r\\n]*|\\s*[\\r\\n]+|\\s+(?!\\S)|\\s+)re";
const std::string kOlmo3 = R"re((?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\\r\\n\\p{L}\\p{N}]?\\p{L}+|\\p{N}{1,3}| ?[^\\s\\p{L}\\p{N}]+[\\r\\n]*|\\s*[\\r\\n]+|\\s+(?!\\S)|\\s+)re";
const std::string kO200k = R"re([^\\r\\n\\p{L}\\p{N}]?[\\p{Lu}\\p{Lt}\\p{Lm}\\p{Lo}\\p{M}]*[\\p{Ll}\\p{Lm}\\p{Lo}\\p{M}]+(?i:'s|'t|'re|'ve|'m|'ll|'d)?|[^\\r\\n\\p{L}\\p{N}]?[\\p{Lu}\\p{Lt}\\p{Lm}\\p{Lo}\\p{M}]+[\\p{Ll}\\p{Lm}\\p{Lo}\\p{M}]*(?i:'s|'t|'re|'ve|'m|'ll|'d)?|\\p{N}{1,3}| ?[^\\s\\p{L}\\p{N}]+[\\r\\n/]*|\\s*[\\r\\n]+|\\s+(?!\\S)|\\s+)re";
// Equal to one branch of kOlmo3 and kO200k, but an expression is compared whole, so alone it
// selects no kind.
const std::string kDeepseekDigits = R"re(\\p{N}{1,3})re";
const std::string kDeepseekCjk = "[\u4E00-\u9FA5\u3040-\u309F\u30A0-\u30FF]+";
// Here \r and \n are JSON escapes of real control characters.
const std::string kDeepseekWords = R"re([!\"#$%&'()*+,\\-./:;<=>?@\\[\\\\\\]^_`{|}~][A-Za-z]+|[^\r\n\\p{L}\\p{P}\\p{S}]?[\\p{L}\\p{M}]+| ?[\\p{P}\\p{S}]+[\r\n]*|\\s*[\r\n]+|\\s+(?!\\S)|\\s+)re";

const std::string kUnknown = "Unknown pre_tokenizer Split regexes, no fast pretokenizer for: ";

// Pastes escaped_regex into the JSON as it is, so the caller must pass it already escaped: a bare
// quote would end the string early. The defaults are a behavior accepted for every kind, so cases
// that name none test the expressions alone.
std::string split(const std::string& escaped_regex, const std::string& behavior = "Isolated",
                  bool invert = false) {
  return R"({"type": "Split", "pattern": {"Regex": ")" + escaped_regex + R"("}, "behavior": ")" +
         behavior + R"(", "invert": )" + (invert ? "true" : "false") + "}";
}

// Holds no Split, so it adds nothing to the collected expressions. Next to a Split it leaves the
// choice to that Split; alone, its type gives r50k.
constexpr const char* kByteLevel =
    R"({"type": "ByteLevel", "add_prefix_space": false, "trim_offsets": true, "use_regex": false})";

std::string sequence(const std::vector<std::string>& nodes) {
  std::string text = R"({"type": "Sequence", "pretokenizers": [)";
  for (std::size_t i = 0; i < nodes.size(); ++i) text += (i ? ", " : "") + nodes[i];
  return text + "]}";
}

// The pre_tokenizer of a document holding `node` (or none when `node` is empty).
std::optional<PreTokenizerJson> pre_tokenizer_of(const std::string& node) {
  std::string text = R"({"model": {"vocab": {}, "merges": []})";
  // For an empty node the key is left out, not written as null, so the "absent" case reaches
  // detect_pretokenizer_type as an empty optional.
  if (!node.empty()) text += R"(, "pre_tokenizer": )" + node;
  Result<TokenizerJson> json = parse_tokenizer_json(text + "}");
  // EXPECT and not ASSERT, because gtest's fatal assertions need a function that returns void.
  // After a failed parse the helper returns nullopt.
  EXPECT_TRUE(json.ok()) << json.error().text();
  return json ? json->pre_tokenizer : std::nullopt;
}

TEST(CollectSplitRegexes, WalksDepthFirstNodeBeforeChildren) {
  // The literal Split and the ByteLevel node in the inner Sequence must add nothing. "c" has a
  // child "d", so a walk that took children first would give d before c.
  const std::string tree = sequence({
      split("a"),
      sequence({R"({"type": "Split", "pattern": {"String": " "}})", split("b"), kByteLevel}),
      R"({"type": "Split", "pattern": {"Regex": "c"}, "pretokenizers": [)" + split("d") + "]}",
      split("e"),
  });
  EXPECT_EQ(collect_split_regexes(*pre_tokenizer_of(tree)),
            (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  EXPECT_TRUE(collect_split_regexes(*pre_tokenizer_of(kByteLevel)).empty());
}

TEST(DetectPretokenizerType, KnownExpressionsSelectTheirKind) {
  struct Case {
    const char* name;
    std::string node;
    PretokenizerKind kind;
  };
  // Both cl100k spellings must give one kind, and o200k must be accepted with its matches either
  // removed and inverted or isolated. In "literal Split ignored" there are two Split nodes but one
  // collected expression, so the single-expression lookup still applies.
  const std::vector<Case> cases = {
      {"absent", "", PretokenizerKind::kR50k},
      {"ByteLevel alone", kByteLevel, PretokenizerKind::kR50k},
      {"r50k expression", sequence({split(kR50k), kByteLevel}), PretokenizerKind::kR50k},
      {"cl100k, 118 chars", sequence({split(kCl100k118), kByteLevel}), PretokenizerKind::kCl100k},
      {"cl100k, 114 chars", sequence({split(kCl100k114), kByteLevel}), PretokenizerKind::kCl100k},
      {"olmo3, 115 chars", sequence({split(kOlmo3), kByteLevel}), PretokenizerKind::kOlmo3},
      {"qwen2, 110 chars", sequence({split(kQwen2), kByteLevel}), PretokenizerKind::kQwen2},
      {"qwen3_5, 122 chars", sequence({split(kQwen3_5), kByteLevel}), PretokenizerKind::kQwen3_5},
      {"o200k, as its file keeps it",
       sequence({R"({"type": "Split", "pattern": {"Regex": ")" + kO200k +
                     R"("}, "behavior": "Removed", "invert": true})",
                 kByteLevel}),
       PretokenizerKind::kO200k},
      {"o200k", sequence({split(kO200k), kByteLevel}), PretokenizerKind::kO200k},
      {"Split alone", split(kOlmo3), PretokenizerKind::kOlmo3},
      {"nested Sequence", sequence({sequence({split(kQwen2)}), kByteLevel}),
       PretokenizerKind::kQwen2},
      {"literal Split ignored",
       sequence({R"({"type": "Split", "pattern": {"String": "x"}})", split(kOlmo3)}),
       PretokenizerKind::kOlmo3},
      {"deepseek_v3",
       sequence({split(kDeepseekDigits), split(kDeepseekCjk), split(kDeepseekWords), kByteLevel}),
       PretokenizerKind::kDeepseekV3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<PretokenizerKind> kind = detect_pretokenizer_type(pre_tokenizer_of(c.node));
    ASSERT_TRUE(kind.ok()) << kind.error().text();
    EXPECT_EQ(*kind, c.kind);
  }
}

TEST(DetectPretokenizerType, RefusesEverythingElseWithExactMessages) {
  struct Case {
    const char* name;
    std::string node;
    std::string error;
  };
  // One character changed: the final "+" of the olmo3 expression dropped.
  const std::string olmo3_shortened = kOlmo3.substr(0, kOlmo3.size() - 1);
  const std::string deepseek_listed =
      '"' + kDeepseekDigits + "\", \"" + kDeepseekCjk + "\", \"" + kDeepseekWords + '"';
  // Known expressions count only as a complete set: two single ones together, or the DeepSeek-V3
  // ones with an extra or in another order, match nothing. When no expression is collected, the
  // message names the top node's type, so a lower-case "split" inside a Sequence is reported as
  // Sequence. The fourth DeepSeek-V3 expression parses to a tab and a quote, which quoted writes
  // back as \t and \".
  const std::vector<Case> cases = {
      {"Sequence without Split", sequence({kByteLevel}),
       "Unsupported pre_tokenizer type: Sequence (no Split regex found)"},
      {"Metaspace", R"({"type": "Metaspace"})",
       "Unsupported pre_tokenizer type: Metaspace (no Split regex found)"},
      {"literal Split only", R"({"type": "Split", "pattern": {"String": " "}})",
       "Unsupported pre_tokenizer type: Split (no Split regex found)"},
      {"one character off", sequence({split(olmo3_shortened), kByteLevel}),
       kUnknown + "[\"" + olmo3_shortened + "\"]"},
      {"type is case-sensitive", sequence({R"({"type": "split", "pattern": {"Regex": "x"}})"}),
       "Unsupported pre_tokenizer type: Sequence (no Split regex found)"},
      {"two known expressions", sequence({split(kOlmo3), split(kQwen2)}),
       kUnknown + "[\"" + kOlmo3 + "\", \"" + kQwen2 + "\"]"},
      {"deepseek_v3 with a fourth Split",
       sequence({split(kDeepseekDigits), split(kDeepseekCjk), split(kDeepseekWords),
                 split("\\t\\\"")}),
       kUnknown + "[" + deepseek_listed + R"(, "\t\""])"},
      {"deepseek_v3 out of order",
       sequence({split(kDeepseekCjk), split(kDeepseekDigits), split(kDeepseekWords)}),
       kUnknown + "[\"" + kDeepseekCjk + "\", \"" + kDeepseekDigits + "\", \"" + kDeepseekWords +
           "\"]"},
      {"a deepseek_v3 expression alone", split(kDeepseekDigits),
       kUnknown + "[\"" + kDeepseekDigits + "\"]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<PretokenizerKind> kind = detect_pretokenizer_type(pre_tokenizer_of(c.node));
    ASSERT_FALSE(kind.ok());
    // Compares the whole text, so a change of wording in detect_pretokenizer_type or of escaping
    // in quoted has to be made here too.
    EXPECT_EQ(kind.error().text(), c.error);
  }
}

// Every match of a single expression's kind follows the one before, so these behaviours
// keep each match as a piece, as "Isolated" does.
TEST(DetectPretokenizerType, AcceptsSplitBehaviorsThatKeepEachMatch) {
  // The invert value decides the outcome only for "Removed"; for the other three either value is
  // accepted.
  for (const auto& [behavior, invert] : std::vector<std::pair<std::string, bool>>{
           {"Isolated", true}, {"MergedWithPrevious", false}, {"MergedWithNext", true},
           {"Removed", true}}) {
    SCOPED_TRACE(behavior);
    Result<PretokenizerKind> kind =
        detect_pretokenizer_type(pre_tokenizer_of(sequence({split(kOlmo3, behavior, invert)})));
    ASSERT_TRUE(kind.ok()) << kind.error().text();
    EXPECT_EQ(*kind, PretokenizerKind::kOlmo3);
  }
}

// A known expression whose matches HuggingFace would not keep as pieces of their own.
TEST(DetectPretokenizerType, RefusesSplitBehaviorsThatChangeThePieces) {
  struct Case {
    const char* name;
    std::string node;
    std::string error;
  };
  const std::string supported =
      R"(; supported: "Isolated", "MergedWithPrevious", "MergedWithNext", or "Removed" with )"
      R"("invert": true)";
  // The plain "Removed" case fails because split leaves invert false, while "Contiguous" is
  // refused even when inverted. In the DeepSeek-V3 case the first node passes as "Isolated" and
  // the second is refused: "MergedWithNext" suits a single expression, but check_split_behavior
  // tests for DeepSeek-V3 before it accepts that.
  const std::vector<Case> cases = {
      {"Removed", split(kOlmo3, "Removed"),
       R"(Unsupported pre_tokenizer Split "behavior": "Removed" with "invert": false (it )"
       "removes all text)" + supported},
      {"Contiguous", sequence({split(kO200k, "Contiguous", true), kByteLevel}),
       R"(Unsupported pre_tokenizer Split "behavior": "Contiguous" (it keeps the text whole))" +
           supported},
      {"unknown", split(kQwen2, "Merged"),
       R"(Unsupported pre_tokenizer Split "behavior": "Merged" (no such behavior))" + supported},
      {"deepseek_v3", sequence({split(kDeepseekDigits), split(kDeepseekCjk, "MergedWithNext"),
                                split(kDeepseekWords)}),
       R"(Unsupported pre_tokenizer Split "behavior": "MergedWithNext" in the DeepSeek-V3 )"
       R"(expressions; supported: "Isolated")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<PretokenizerKind> kind = detect_pretokenizer_type(pre_tokenizer_of(c.node));
    ASSERT_FALSE(kind.ok());
    EXPECT_EQ(kind.error().text(), c.error);
  }
}

// Rank files name their splitting pattern as plain text, not as JSON.
TEST(KindOfExpression, PatternStringsSelectTheirKind) {
  // Single backslashes, unlike kO200k above, because no JSON parser unescapes these strings.
  const std::string o200k_pattern =
      R"([^\r\n\p{L}\p{N}]?[\p{Lu}\p{Lt}\p{Lm}\p{Lo}\p{M}]*[\p{Ll}\p{Lm}\p{Lo}\p{M}]+(?i:'s|'t|'re|'ve|'m|'ll|'d)?|)"
      R"([^\r\n\p{L}\p{N}]?[\p{Lu}\p{Lt}\p{Lm}\p{Lo}\p{M}]+[\p{Ll}\p{Lm}\p{Lo}\p{M}]*(?i:'s|'t|'re|'ve|'m|'ll|'d)?|)"
      R"(\p{N}{1,3}| ?[^\s\p{L}\p{N}]+[\r\n/]*|\s*[\r\n]+|\s+(?!\S)|\s+)";
  const std::string cl100k_pattern =
      R"('(?i:[sdmt]|ll|ve|re)|[^\r\n\p{L}\p{N}]?+\p{L}++|\p{N}{1,3}+| ?[^\s\p{L}\p{N}]++[\r\n]*+|\s++$|\s*[\r\n]|\s+(?!\S)|\s+)";
  EXPECT_EQ(kind_of_expression(o200k_pattern), PretokenizerKind::kO200k);
  EXPECT_EQ(kind_of_expression(cl100k_pattern), PretokenizerKind::kCl100k);
  // Without its leading [ the pattern equals no table entry, and a partial match does not count.
  EXPECT_EQ(kind_of_expression(o200k_pattern.substr(1)), std::nullopt);
  EXPECT_EQ(kind_of_expression(kDeepseekDigits), std::nullopt);
}

}  // namespace
}  // namespace quorvel
