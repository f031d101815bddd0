#include "load_tokenizer/hf/byte_level_json.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "core/utf8.h"
#include "load_tokenizer/hf/byte_alphabet.h"
#include "load_tokenizer/hf/pretokenizer_detection.h"

namespace quorvel {
namespace {

// The ByteLevel node after Split nodes: it only maps bytes to the alphabet.
constexpr std::string_view kByteLevelAfterSplits =
    R"({"type":"ByteLevel","add_prefix_space":false,"trim_offsets":true,"use_regex":false})";
// With use_regex the ByteLevel node splits by GPT-2's own expression, which is r50k's.
constexpr std::string_view kByteLevelSplitting =
    R"({"type":"ByteLevel","add_prefix_space":false,"trim_offsets":true,"use_regex":true})";
constexpr std::string_view kByteLevelDecoder =
    R"({"type":"ByteLevel","add_prefix_space":true,"trim_offsets":true,"use_regex":true})";

// Appends `text`, which must be UTF-8, as a JSON string: quotes, backslashes and control
// characters escaped, everything else as it is.
void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    switch (c) {
      case '"': out += R"(\")"; break;
      case '\\': out += R"(\\)"; break;
      case '\n': out += R"(\n)"; break;
      case '\r': out += R"(\r)"; break;
      case '\t': out += R"(\t)"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
          out += escape;
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

void append_pre_tokenizer(std::string& out, PretokenizerKind kind) {
  if (kind == PretokenizerKind::kR50k) {
    out += kByteLevelSplitting;
    return;
  }
  out += R"({"type":"Sequence","pretokenizers":[)";
  const std::string_view matches = split_matches(kind) == SplitMatches::kRemovedInverted
                                       ? R"(},"behavior":"Removed","invert":true},)"
                                       : R"(},"behavior":"Isolated","invert":false},)";
  for (const std::string_view expression : split_expressions(kind)) {
    out += R"({"type":"Split","pattern":{"Regex":)";
    append_json_string(out, expression);
    out += matches;
  }
  out += kByteLevelAfterSplits;
  out += "]}";
}

// The added tokens in the tokenizer's order, which the loader keeps; then, when the largest
// id is a placeholder, one with empty content there, which only sets the vocabulary size.
Status append_added_tokens(std::string& out, const Tokenizer& tokenizer) {
  bool first = true;
  auto append = [&](TokenId id, std::string_view content) {
    out += first ? R"({"id":)" : R"(,{"id":)";
    first = false;
    out += std::to_string(id);
    out += R"(,"content":)";
    append_json_string(out, content);
    out += R"(,"single_word":false,"lstrip":false,"rstrip":false,"normalized":false,)"
           R"("special":true})";
  };
  for (const auto& [content, id] : tokenizer.added_tokens()) {
    if (!is_valid_utf8(content)) {
      return Error::report("Cannot write tokenizer.json: the content of added token " +
                           std::to_string(id) + " is not UTF-8");
    }
    append(id, content);
  }
  const std::size_t size = tokenizer.vocab_size();
  if (size > 0 && tokenizer.token_bytes(static_cast<TokenId>(size - 1)).empty()) {
    append(static_cast<TokenId>(size - 1), "");
  }
  return Ok{};
}

struct VocabKey {
  TokenId id;
  bool content_as_is;  // the id's bytes as they are, rather than spelled in the alphabet
};

// The keys of the vocabulary object, in the order written: one for every id but
// placeholders. An id that holds the content of one of its added tokens is keyed by that
// content as it is, because the HuggingFace library gives an added token the id of its
// content in the vocabulary (and numbers it after the vocabulary when absent); but not when
// a merge uses the id (merges name their parts spelled) or when the loader would read the
// content as spelled bytes (as "caf\u00e9", all in the alphabet). The loader finds merge parts
// and results by bytes, taking the last entry with those bytes, so the ids merges use come
// after all others, each group in ascending order. Fails when two ids with the same bytes
// are both used by merges.
Result<std::vector<VocabKey>> vocab_keys(const Tokenizer& tokenizer,
                                         const std::vector<MergeEntry>& merges) {
  const std::size_t size = tokenizer.vocab_size();
  std::vector<bool> used_by_merges(size, false);
  for (const MergeEntry& merge : merges) {
    used_by_merges[merge.left] = used_by_merges[merge.right] = used_by_merges[merge.merged] = true;
  }
  std::vector<bool> keyed_by_content(size, false);
  for (const auto& [content, id] : tokenizer.added_tokens()) {
    if (!used_by_merges[id] && content == tokenizer.token_bytes(id) &&
        unicode_to_bytes(content) == content) {
      keyed_by_content[id] = true;
    }
  }

  std::vector<VocabKey> keys;
  keys.reserve(size);
  std::vector<TokenId> used;
  used.reserve(size);
  absl::flat_hash_map<std::string_view, TokenId> used_id_of_bytes;
  for (TokenId id = 0; id < size; ++id) {
    const std::string_view bytes = tokenizer.token_bytes(id);
    if (bytes.empty()) continue;  // a placeholder
    if (!used_by_merges[id]) {
      keys.push_back({id, keyed_by_content[id]});
      continue;
    }
    const auto [other, inserted] = used_id_of_bytes.try_emplace(bytes, id);
    if (!inserted) {
      return Error::report("Cannot write tokenizer.json: ids " + std::to_string(other->second) +
                           " and " + std::to_string(id) +
                           " hold the same bytes and both take part in merges");
    }
    used.push_back(id);
  }
  for (const TokenId id : used) keys.push_back({id, false});
  return keys;
}

}  // namespace

Result<std::string> write_byte_level_json(const Tokenizer& tokenizer) {
  const std::vector<MergeEntry> merges = tokenizer.merge_entries();
  Result<std::vector<VocabKey>> vocab = vocab_keys(tokenizer, merges);
  if (!vocab) return std::move(vocab).error();

  std::string out;
  // About 24 bytes per vocabulary entry and per merge.
  out.reserve(24 * (vocab->size() + merges.size()) + 4096);
  out += R"({"version":"1.0","truncation":null,"padding":null,"added_tokens":[)";
  Status added = append_added_tokens(out, tokenizer);
  if (!added) return std::move(added).error();
  out += R"(],"normalizer":)";
  out += tokenizer.nfc_enabled() ? R"({"type":"NFC"})" : "null";
  out += R"(,"pre_tokenizer":)";
  append_pre_tokenizer(out, tokenizer.pretokenizer_kind());
  out += R"(,"post_processor":null,"decoder":)";
  out += kByteLevelDecoder;
  out += R"(,"model":{"type":"BPE","dropout":null,"unk_token":null,)"
         R"("continuing_subword_prefix":null,"end_of_word_suffix":null,"fuse_unk":false,)"
         R"("byte_fallback":false,"ignore_merges":)";
  out += tokenizer.ignores_merges() ? "true" : "false";
  out += R"(,"vocab":{)";
  for (std::size_t i = 0; i < vocab->size(); ++i) {
    const auto [id, content_as_is] = (*vocab)[i];
    const std::string_view bytes = tokenizer.token_bytes(id);
    if (i > 0) out += ',';
    if (content_as_is) {
      append_json_string(out, bytes);
    } else {
      append_json_string(out, bytes_to_unicode(bytes));
    }
    out += ':';
    out += std::to_string(id);
  }
  out += R"(},"merges":[)";
  for (std::size_t i = 0; i < merges.size(); ++i) {
    out += i > 0 ? ",[" : "[";
    append_json_string(out, bytes_to_unicode(tokenizer.token_bytes(merges[i].left)));
    out += ',';
    append_json_string(out, bytes_to_unicode(tokenizer.token_bytes(merges[i].right)));
    out += ']';
  }
  out += "]}}";
  return out;
}

}  // namespace quorvel
