/*
 * Loads a rank file as one of a fixed set of named encodings. A name is looked up in a constant
 * table whose row carries the splitting scheme, the expected digest and the special tokens.
 * load_tiktoken_encoding takes that row, reads the file, compares its digest before parsing, lets
 * the ranks skip the special ids, and then sets the pretokenizer and adds the special tokens to
 * the finished tokenizer. The table is read-only, so lookups and loads share no changing state.
 */
#include "load_tokenizer/tiktoken_encodings.h"

#include <openssl/evp.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "load_tokenizer/tiktoken.h"

namespace quorvel {
namespace {

// tiktoken's published tables (tiktoken_ext/openai_public.py). An encoding whose splitting
// scheme this package has gets one row here and nothing else.
constexpr SpecialToken kEndOfTextOnly[] = {{"<|endoftext|>", 50256}};
// Goes with the same digest as p50k_base, so one file serves both encodings and the chosen name
// decides whether the three fim tokens are known.
constexpr SpecialToken kP50kEditSpecials[] = {
    {"<|endoftext|>", 50256},
    {"<|fim_prefix|>", 50281},
    {"<|fim_middle|>", 50282},
    {"<|fim_suffix|>", 50283},
};
constexpr SpecialToken kCl100kSpecials[] = {
    {"<|endoftext|>", 100257}, {"<|fim_prefix|>", 100258}, {"<|fim_middle|>", 100259},
    {"<|fim_suffix|>", 100260}, {"<|endofprompt|>", 100276},
};
constexpr SpecialToken kO200kSpecials[] = {{"<|endoftext|>", 199999}, {"<|endofprompt|>", 200018}};
constexpr SpecialToken kO200kHarmonySpecials[] = {
    {"<|startoftext|>", 199998},     {"<|endoftext|>", 199999},
    {"<|reserved_200000|>", 200000}, {"<|reserved_200001|>", 200001},
    {"<|return|>", 200002},          {"<|constrain|>", 200003},
    {"<|reserved_200004|>", 200004}, {"<|channel|>", 200005},
    {"<|start|>", 200006},           {"<|end|>", 200007},
    {"<|message|>", 200008},         {"<|reserved_200009|>", 200009},
    {"<|reserved_200010|>", 200010}, {"<|reserved_200011|>", 200011},
    {"<|call|>", 200012},            {"<|endofprompt|>", 200018},
};

constexpr std::string_view kR50kSha256 =
    "306cd27f03c1a714eca7108e03d66b7dc042abe8c258b44c199a7ed9838dd930";
constexpr std::string_view kP50kSha256 =
    "94b5ca7dff4d00767bc256fdd1b27e5b17361d7b8a5f968547f9f23eb70d2069";
constexpr std::string_view kCl100kSha256 =
    "223921b76ee99bde995b7ff738513eef100fb51d18c93597a113bcffe865b2a7";
constexpr std::string_view kO200kSha256 =
    "446a9538cb6c348e3516120d7c08b09f57c36495e2acfffe59a5bf8b0cfb1a2d";

// Rows that leave out the last two numbers get the empty range [0, 0), so no "<|reserved_...|>"
// names are generated for them. The spans point at the constant arrays above, which live as long
// as the program.
constexpr TiktokenEncoding kEncodings[] = {
    // tiktoken reads "gpt2" from GPT-2's vocabulary files, whose ranks are r50k's: the same
    // ranks, rules and special token under the name most scripts use.
    {"gpt2", PretokenizerKind::kR50k, kR50kSha256, kEndOfTextOnly},
    {"r50k_base", PretokenizerKind::kR50k, kR50kSha256, kEndOfTextOnly},
    {"p50k_base", PretokenizerKind::kR50k, kP50kSha256, kEndOfTextOnly},
    {"p50k_edit", PretokenizerKind::kR50k, kP50kSha256, kP50kEditSpecials},
    {"cl100k_base", PretokenizerKind::kCl100k, kCl100kSha256, kCl100kSpecials},
    {"o200k_base", PretokenizerKind::kO200k, kO200kSha256, kO200kSpecials},
    {"o200k_harmony", PretokenizerKind::kO200k, kO200kSha256, kO200kHarmonySpecials, 200013,
     201088},
};

}  // namespace

// The name must match exactly, so "cl100k" does not find "cl100k_base". The pointer refers to the
// static table: it stays valid and must not be freed.
const TiktokenEncoding* find_tiktoken_encoding(std::string_view name) {
  for (const TiktokenEncoding& encoding : kEncodings) {
    if (encoding.name == name) return &encoding;
  }
  return nullptr;
}

std::string tiktoken_encoding_names() {
  std::string names;
  for (const TiktokenEncoding& encoding : kEncodings) {
    if (!names.empty()) names += ", ";
    names += encoding.name;
  }
  return names;
}

// Returns an empty string if OpenSSL reports failure. That cannot equal a 64-digit digest from the
// table, so the load is then refused.
std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    return "";
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * length);
  for (unsigned int i = 0; i < length; ++i) {
    // The high four bits come first: byte 0xBA becomes "ba".
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0xF];
  }
  return hex;
}

Result<Tokenizer> load_tiktoken_encoding(const std::string& path,
                                         const TiktokenEncoding& encoding) {
  Result<std::string> contents = read_rank_file(path);
  if (!contents) return std::move(contents).error();
  const std::string digest = sha256_hex(*contents);
  // A plain string comparison is enough because the table and sha256_hex both use lowercase
  // digits.
  if (digest != encoding.rank_file_sha256) {
    return Error::report("Rank file " + path + " is not the " + std::string(encoding.name) +
                         " rank file")
        .with_cause("its SHA-256 is " + digest + ", the " + std::string(encoding.name) +
                    " file's is " + std::string(encoding.rank_file_sha256));
  }
  // parse_tiktoken_ranks searches these ids by bisection, so they are sorted here and the tables
  // may list them in any order.
  std::vector<TokenId> reserved;
  for (const SpecialToken& special : encoding.special_tokens) reserved.push_back(special.id);
  std::sort(reserved.begin(), reserved.end());
  Result<std::vector<std::string>> ranks = parse_tiktoken_ranks(*contents, reserved);
  if (!ranks) return std::move(ranks).error().in_file(path);
  Result<Tokenizer> tokenizer = Tokenizer::from_ranks(std::move(ranks).value());
  if (!tokenizer) return tokenizer;
  tokenizer->set_pretokenizer(encoding.pretokenizer);
  // Order matters in this list. For o200k_harmony it holds 1075 generated names, ids 200013 to
  // 201087, followed by the 16 from its table; id 200018 appears in both parts.
  std::vector<std::pair<std::string, TokenId>> specials;
  // The reserved names first: where a named token shares an id with one (o200k_harmony's
  // <|endofprompt|>), the id decodes to the reserved name, as in tiktoken.
  for (TokenId id = encoding.reserved_first; id < encoding.reserved_last; ++id)
    specials.emplace_back("<|reserved_" + std::to_string(id) + "|>", id);
  for (const SpecialToken& special : encoding.special_tokens)
    specials.emplace_back(std::string(special.text), special.id);
  tokenizer->add_special_tokens(std::move(specials));
  return tokenizer;
}

}  // namespace quorvel
