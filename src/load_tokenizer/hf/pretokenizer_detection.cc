#include "load_tokenizer/hf/pretokenizer_detection.h"

#include <algorithm>
#include <array>
#include <span>
#include <string_view>

#include "load_tokenizer/hf/quoted.h"

namespace quorvel {
namespace {

struct KnownExpression {
  std::string_view regex;
  PretokenizerKind kind;
  SplitMatches matches = SplitMatches::kIsolated;
};

// The expressions a single Split node may hold. cl100k has two published spellings; the
// 114-character one differs from olmo3's only in "\s*[\r\n]|" against "\s*[\r\n]+|".
// The first expression of a kind is the one split_expressions gives: for cl100k the
// 114-character spelling, because the HuggingFace library reads the possessive
// "\p{N}{1,3}+" of the 118-character one as runs of any length, not of at most three digits.
// o200k's one spelling is both tiktoken's pattern string and the published file's Split
// expression; that file keeps the matches as "Removed" with "invert": true.
constexpr std::array<KnownExpression, 7> kSingleExpressions = {{
    {R"('(?:[sdmt]|ll|ve|re)| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+)",
     PretokenizerKind::kR50k},
    {R"((?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\r\n\p{L}\p{N}]?\p{L}+|\p{N}{1,3}| ?[^\s\p{L}\p{N}]+[\r\n]*|\s*[\r\n]|\s+(?!\S)|\s+)",
     PretokenizerKind::kCl100k},
    {R"('(?i:[sdmt]|ll|ve|re)|[^\r\n\p{L}\p{N}]?+\p{L}++|\p{N}{1,3}+| ?[^\s\p{L}\p{N}]++[\r\n]*+|\s++$|\s*[\r\n]|\s+(?!\S)|\s+)",
     PretokenizerKind::kCl100k},
    {R"((?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\r\n\p{L}\p{N}]?\p{L}+|\p{N}| ?[^\s\p{L}\p{N}]+[\r\n]*|\s*[\r\n]+|\s+(?!\S)|\s+)",
     PretokenizerKind::kQwen2},
    {R"((?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\r\n\p{L}\p{N}]?[\p{L}\p{M}]+|\p{N}| ?[^\s\p{L}\p{M}\p{N}]+[\r\n]*|\s*[\r\n]+|\s+(?!\S)|\s+)",
     PretokenizerKind::kQwen3_5},
    {R"((?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\r\n\p{L}\p{N}]?\p{L}+|\p{N}{1,3}| ?[^\s\p{L}\p{N}]+[\r\n]*|\s*[\r\n]+|\s+(?!\S)|\s+)",
     PretokenizerKind::kOlmo3},
    {R"([^\r\n\p{L}\p{N}]?[\p{Lu}\p{Lt}\p{Lm}\p{Lo}\p{M}]*[\p{Ll}\p{Lm}\p{Lo}\p{M}]+(?i:'s|'t|'re|'ve|'m|'ll|'d)?|[^\r\n\p{L}\p{N}]?[\p{Lu}\p{Lt}\p{Lm}\p{Lo}\p{M}]+[\p{Ll}\p{Lm}\p{Lo}\p{M}]*(?i:'s|'t|'re|'ve|'m|'ll|'d)?|\p{N}{1,3}| ?[^\s\p{L}\p{N}]+[\r\n/]*|\s*[\r\n]+|\s+(?!\S)|\s+)",
     PretokenizerKind::kO200k, SplitMatches::kRemovedInverted},
}};

// DeepSeek-V3 splits with three Split nodes, in this order. Unlike the others, its third
// expression holds a real carriage return and line feed, not the escapes \r and \n.
constexpr std::array<std::string_view, 3> kDeepseekV3Expressions = {
    R"(\p{N}{1,3})",
    "[\u4E00-\u9FA5\u3040-\u309F\u30A0-\u30FF]+",
    R"([!"#$%&'()*+,\-./:;<=>?@\[\\\]^_`{|}~][A-Za-z]+|[^)"
    "\r\n"
    R"(\p{L}\p{P}\p{S}]?[\p{L}\p{M}]+| ?[\p{P}\p{S}]+[)"
    "\r\n"
    R"(]*|\s*[)"
    "\r\n"
    R"(]+|\s+(?!\S)|\s+)",
};

// The Split nodes with an expression, in the order collect_split_regexes gives theirs.
void collect_splits(const PreTokenizerJson& node, std::vector<const PreTokenizerJson*>& splits) {
  if (node.type == "Split" && node.pattern && node.pattern->regex) splits.push_back(&node);
  for (const PreTokenizerJson& child : node.pretokenizers) collect_splits(child, splits);
}

constexpr std::string_view kSupportedBehaviors =
    R"(; supported: "Isolated", "MergedWithPrevious", "MergedWithNext", or "Removed" with )"
    R"("invert": true)";

// The scanners give each match of the expressions as a piece of its own. Every expression
// of a single-expression kind matches the whole text, match after match, with no text
// between, so HuggingFace's behaviours give those pieces too, whether or not the matches
// are inverted, except two: "Contiguous" joins all the pieces into one, and "Removed"
// (not inverted) drops all of them. DeepSeek-V3's expressions leave text between their
// matches, which only "Isolated" keeps as pieces of its own.
Status check_split_behavior(const PreTokenizerJson& split, PretokenizerKind kind) {
  const std::string behavior = split.behavior.value_or("Isolated");
  const bool invert = split.invert.value_or(false);
  const std::string named = R"(Unsupported pre_tokenizer Split "behavior": ")" + behavior + '"';
  if (behavior == "Isolated") return Ok{};
  if (kind == PretokenizerKind::kDeepseekV3) {
    return Error::report(named + R"( in the DeepSeek-V3 expressions; supported: "Isolated")");
  }
  if (behavior == "MergedWithPrevious" || behavior == "MergedWithNext") return Ok{};
  if (behavior == "Removed") {
    if (invert) return Ok{};
    return Error::report(named + R"( with "invert": false (it removes all text))" +
                         std::string(kSupportedBehaviors));
  }
  if (behavior == "Contiguous") {
    return Error::report(named + " (it keeps the text whole)" + std::string(kSupportedBehaviors));
  }
  return Error::report(named + " (no such behavior)" + std::string(kSupportedBehaviors));
}

std::optional<PretokenizerKind> known_kind(const std::vector<std::string>& regexes) {
  if (regexes.size() == 1) return kind_of_expression(regexes[0]);
  if (std::ranges::equal(regexes, kDeepseekV3Expressions)) return PretokenizerKind::kDeepseekV3;
  return std::nullopt;
}

}  // namespace

std::optional<PretokenizerKind> kind_of_expression(std::string_view regex) {
  for (const KnownExpression& known : kSingleExpressions) {
    if (regex == known.regex) return known.kind;
  }
  return std::nullopt;
}

std::vector<std::string> collect_split_regexes(const PreTokenizerJson& pre_tokenizer) {
  std::vector<const PreTokenizerJson*> splits;
  collect_splits(pre_tokenizer, splits);
  std::vector<std::string> regexes;
  for (const PreTokenizerJson* split : splits) regexes.push_back(*split->pattern->regex);
  return regexes;
}

std::span<const std::string_view> split_expressions(PretokenizerKind kind) {
  if (kind == PretokenizerKind::kDeepseekV3) return kDeepseekV3Expressions;
  for (const KnownExpression& known : kSingleExpressions) {
    if (known.kind == kind) return {&known.regex, 1};
  }
  return {};
}

SplitMatches split_matches(PretokenizerKind kind) {
  for (const KnownExpression& known : kSingleExpressions) {
    if (known.kind == kind) return known.matches;
  }
  return SplitMatches::kIsolated;
}

Result<PretokenizerKind> detect_pretokenizer_type(
    const std::optional<PreTokenizerJson>& pre_tokenizer) {
  if (!pre_tokenizer) return PretokenizerKind::kR50k;
  const std::vector<std::string> regexes = collect_split_regexes(*pre_tokenizer);
  if (regexes.empty()) {
    if (pre_tokenizer->type == "ByteLevel") return PretokenizerKind::kR50k;
    return Error::report("Unsupported pre_tokenizer type: " + pre_tokenizer->type +
                         " (no Split regex found)");
  }
  if (std::optional<PretokenizerKind> kind = known_kind(regexes)) {
    std::vector<const PreTokenizerJson*> splits;
    collect_splits(*pre_tokenizer, splits);
    for (const PreTokenizerJson* split : splits) {
      if (Status supported = check_split_behavior(*split, *kind); !supported) {
        return std::move(supported).error();
      }
    }
    return *kind;
  }
  return Error::report("Unknown pre_tokenizer Split regexes, no fast pretokenizer for: " +
                       quoted_list(regexes));
}

}  // namespace quorvel
