/*
 * Turns a parsed BPE tokenizer.json with byte fallback into a SentencePieceBPE.
 * build_sentencepiece refuses other models, then fills one model in stages: vocabulary, byte ids,
 * merges, normalizer steps, pre-tokenizer settings and added tokens. The order matters, because
 * merges are looked up in the piece ids and added tokens go through the normalizer steps.
 * token_str_to_bytes is the shared rule for the bytes a piece spells, used for vocabulary and
 * merges alike. The first error ends the build, and the partly filled model is dropped.
 */
#include "load_tokenizer/hf/sentencepiece.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "load_tokenizer/base64.h"
#include "load_tokenizer/hf/quoted.h"
#include "load_tokenizer/hf/vocabulary_checks.h"
#include "sentencepiece/precompiled_charsmap.h"
#include "sentencepiece/text_chars.h"

namespace quorvel {
namespace {

constexpr std::string_view kSpaceRunsRegex = " {2,}";

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Tests the shape only: "<0xZZ>" passes here but has no byte value, so token_str_to_bytes keeps it
// as plain text.
bool is_byte_piece(std::string_view text) {
  return text.size() == 6 && text.starts_with("<0x") && text.ends_with(">");
}

// The two characters between "<0x" and ">" as a base-16 number: two digits, or "+" and one.
std::optional<unsigned char> byte_piece_value(std::string_view text) {
  if (!is_byte_piece(text)) return std::nullopt;
  const char first = text[3];
  const int low = hex_digit(text[4]);
  if (low < 0) return std::nullopt;
  // "<0x+A>" gives 10, the same as "<0x0A>".
  if (first == '+') return static_cast<unsigned char>(low);
  const int high = hex_digit(first);
  if (high < 0) return std::nullopt;
  return static_cast<unsigned char>(high * 16 + low);
}

// The byte must be below 256, since its upper part indexes the 16 digits: 226 splits into 14 and
// 2, which gives "<0xE2>".
std::string byte_piece_text(unsigned byte) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  return std::string("<0x") + kDigits[byte >> 4] + kDigits[byte & 15] + ">";
}

Status parse_replace(const NormalizerJson& node, std::vector<NormOp>& ops) {
  if (!node.content) return Error::report("Replace normalizer without a `content` string");
  if (!node.pattern) return Error::report("Replace normalizer without a pattern");
  if (node.pattern->string) {
    ops.push_back(norm_op::Replace{*node.pattern->string, *node.content});
    return Ok{};
  }
  if (!node.pattern->regex) return Error::report("Replace normalizer without a pattern");
  // The regex is recognised by its exact text and never run, so an equivalent spelling such as "
  // {2,}" written with \x20 is refused too.
  if (*node.pattern->regex != kSpaceRunsRegex) {
    return Error::report("Unsupported Replace normalizer regex: " + quoted(*node.pattern->regex) +
                         " (only \" {2,}\" is supported)");
  }
  ops.push_back(norm_op::ReplaceSpaceRuns{*node.content});
  return Ok{};
}

Status parse_precompiled(const NormalizerJson& node, std::vector<NormOp>& ops) {
  if (!node.precompiled_charsmap) {
    return Error::report("Precompiled normalizer without a `precompiled_charsmap`");
  }
  Result<std::string> bytes = base64_decode(*node.precompiled_charsmap);
  if (!bytes) {
    return Error::report("Failed to base64-decode precompiled_charsmap")
        .with_cause(bytes.error().text());
  }
  Result<PrecompiledCharsmap> charsmap = PrecompiledCharsmap::parse(*bytes);
  if (!charsmap) {
    return Error::report("Failed to parse precompiled_charsmap: " + charsmap.error().message());
  }
  // Held by shared_ptr, so copies of the operation share one parsed table.
  ops.push_back(norm_op::Precompiled{
      std::make_shared<const PrecompiledCharsmap>(std::move(*charsmap))});
  return Ok{};
}

// Fills vocab and piece_ids, byte pieces first so that ordinary pieces own their bytes.
void read_vocab(const std::vector<VocabEntry>& entries, SentencePieceBPE& model) {
  // Ids may have gaps, so the table is sized by the largest id and not by the number of entries:
  // ids 0 and 5 give six slots, the four unused ones left as empty strings.
  TokenId largest_id = 0;
  for (const VocabEntry& entry : entries) largest_id = std::max(largest_id, entry.id);
  model.vocab.assign(static_cast<std::size_t>(largest_id) + 1, std::string());
  model.piece_ids.reserve(entries.size());
  // insert_or_assign lets the later pass win: with both "<0x41>" and "A" in the vocabulary, the
  // bytes "A" map to the id of "A". read_byte_fallback still records the id of "<0x41>" for that
  // byte.
  for (const bool byte_pieces : {true, false}) {
    for (const VocabEntry& entry : entries) {
      if (is_byte_piece(entry.token) != byte_pieces) continue;
      std::string bytes = token_str_to_bytes(entry.token);
      model.vocab[entry.id] = bytes;
      model.piece_ids.insert_or_assign(std::move(bytes), entry.id);
    }
  }
}

bool read_byte_fallback(const std::vector<VocabEntry>& entries, SentencePieceBPE& model) {
  bool any = false;
  for (const VocabEntry& entry : entries) {
    // Only the upper-case spelling counts, as the byte's own name.
    const std::optional<unsigned char> byte = byte_piece_value(entry.token);
    if (!byte || entry.token != byte_piece_text(*byte)) continue;
    model.byte_fallback[*byte] = entry.id;
    any = true;
  }
  return any;
}

// A merge whose left, right or joined piece is not in the vocabulary is skipped. A rank is the
// merge's place in the file, so skipped merges leave gaps but do not change the order of the
// others.
void read_merges(const std::vector<Merge>& merges, SentencePieceBPE& model) {
  model.ranked_merges.reserve(merges.size());
  for (std::size_t rank = 0; rank < merges.size(); ++rank) {
    const Merge& merge = merges[rank];
    const auto left = model.piece_ids.find(token_str_to_bytes(merge.left));
    if (left == model.piece_ids.end()) continue;
    const auto right = model.piece_ids.find(token_str_to_bytes(merge.right));
    if (right == model.piece_ids.end()) continue;
    const auto merged = model.piece_ids.find(token_str_to_bytes(merge.left + merge.right));
    if (merged == model.piece_ids.end()) continue;
    // try_emplace keeps an existing entry: the first merge of a pair wins.
    model.ranked_merges.try_emplace(ranked_merge_key(left->second, right->second),
                                    RankedMerge{merged->second, static_cast<std::uint32_t>(rank)});
  }
}

// With no pre_tokenizer the model keeps the metaspace settings it started with. A Sequence is
// unwrapped only when it holds exactly one node, a Metaspace; otherwise the error names the outer
// type.
Status read_pre_tokenizer(const std::optional<PreTokenizerJson>& pre_tokenizer,
                          SentencePieceBPE& model) {
  if (!pre_tokenizer) return Ok{};
  const PreTokenizerJson* node = &*pre_tokenizer;
  if (node->type == "Sequence" && node->pretokenizers.size() == 1 &&
      node->pretokenizers[0].type == "Metaspace") {
    node = &node->pretokenizers[0];
  }
  if (node->type != "Metaspace") {
    return Error::report("Unsupported pre_tokenizer type for SentencePiece tokenizers: " +
                         pre_tokenizer->type);
  }
  Result<std::pair<Metaspace, PrependScheme>> settings = from_metaspace(*node);
  if (!settings) return std::move(settings).error();
  model.metaspace = settings->first;
  model.prepend_scheme = settings->second;
  return Ok{};
}

void read_added_tokens(const std::vector<AddedToken>& added_tokens, SentencePieceBPE& model) {
  for (const AddedToken& token : added_tokens) {
    // An added token may have an id past the vocabulary: with 100 slots, id 102 grows the table to
    // 103 and leaves 100 and 101 empty unless another token fills them.
    if (token.id >= model.vocab.size()) model.vocab.resize(static_cast<std::size_t>(token.id) + 1);
    // A slot that already has text keeps it, so an added token does not replace a vocabulary
    // piece.
    if (model.vocab[token.id].empty()) model.vocab[token.id] = token.content;
    AddedTokenSpec spec{token.content, token.id, token.lstrip, token.rstrip};
    if (!token.normalized) {
      model.raw_added_tokens.push_back(std::move(spec));
      continue;
    }
    // Uses model.norm_ops, so the normalizer must have been read by now. Tokens that are not
    // normalized went to raw_added_tokens above with their content as written.
    spec.content = apply_norm_ops(model.norm_ops, spec.content);
    // An empty content would match everywhere without consuming text.
    if (!spec.content.empty()) model.normalized_added_tokens.push_back(std::move(spec));
  }
}

}  // namespace

// "<0x0A>" gives a single line feed byte, and text that is not a valid byte piece comes back
// unchanged. Lower-case digits are accepted here, although read_byte_fallback does not count them.
std::string token_str_to_bytes(std::string_view text) {
  if (const std::optional<unsigned char> byte = byte_piece_value(text)) {
    return std::string(1, static_cast<char>(*byte));
  }
  return std::string(text);
}

// Appends to ops in the order of the nodes. A Sequence is flattened by recursion, so nested ones
// give one list and an empty one adds nothing. On failure the steps already appended stay in ops,
// so the caller has to discard them.
Status parse_sp_normalizer(const NormalizerJson& node, std::vector<NormOp>& ops) {
  if (node.type == "Strip") {
    // A side that is not set counts as true, so a bare Strip trims both ends.
    ops.push_back(norm_op::Strip{node.strip_left.value_or(true), node.strip_right.value_or(true)});
    return Ok{};
  }
  if (node.type == "Prepend") {
    if (!node.prepend) return Error::report("Prepend normalizer without a `prepend` string");
    ops.push_back(norm_op::Prepend{*node.prepend});
    return Ok{};
  }
  if (node.type == "Replace") return parse_replace(node, ops);
  if (node.type == "Precompiled") return parse_precompiled(node, ops);
  if (node.type == "Sequence") {
    for (const NormalizerJson& child : node.normalizers) {
      Status status = parse_sp_normalizer(child, ops);
      if (!status) return status;
    }
    return Ok{};
  }
  return Error::report("Unsupported normalizer type for SentencePiece tokenizers: " + node.type);
}

// prepend_scheme takes precedence: add_prefix_space is looked at only when there is no
// prepend_scheme, and false then means kNever. Otherwise the scheme stays kAlways. A missing
// replacement is accepted, and a missing split counts as true.
Result<std::pair<Metaspace, PrependScheme>> from_metaspace(const PreTokenizerJson& node) {
  if (node.replacement && *node.replacement != kMarker) {
    return Error::report("Unsupported Metaspace replacement: Some(" + quoted(*node.replacement) +
                         ") (expected \"" + std::string(kMarker) + "\")");
  }
  PrependScheme scheme = PrependScheme::kAlways;
  if (node.prepend_scheme) {
    if (*node.prepend_scheme == "never") {
      scheme = PrependScheme::kNever;
    } else if (*node.prepend_scheme == "always") {
      scheme = PrependScheme::kAlways;
    } else if (*node.prepend_scheme == "first") {
      scheme = PrependScheme::kFirst;
    } else {
      return Error::report("Unsupported Metaspace prepend_scheme: " + *node.prepend_scheme);
    }
  } else if (node.add_prefix_space == false) {
    scheme = PrependScheme::kNever;
  }
  return std::pair<Metaspace, PrependScheme>{Metaspace{node.split.value_or(true)}, scheme};
}

Result<SentencePieceBPE> build_sentencepiece(const TokenizerJson& json) {
  if (json.model.type != "BPE") {
    return Error::report("Unsupported model type: " + json.model.type + " (expected BPE)");
  }
  if (!json.model.byte_fallback) {
    return Error::report("Only byte_fallback tokenizers are supported");
  }
  Result<std::vector<AddedToken>> added_tokens = check_vocabulary(json, &token_str_to_bytes);
  if (!added_tokens) return std::move(added_tokens).error();
  SentencePieceBPE model;
  read_vocab(json.model.vocab, model);
  // A vocabulary whose only byte names are lower-case, such as "<0x0a>", fails here too.
  if (!read_byte_fallback(json.model.vocab, model)) {
    return Error::report("byte_fallback is set but the vocab has no <0xHH> byte tokens");
  }
  read_merges(json.model.merges, model);
  if (json.normalizer) {
    Status status = parse_sp_normalizer(*json.normalizer, model.norm_ops);
    if (!status) return std::move(status).error();
  }
  if (Status status = read_pre_tokenizer(json.pre_tokenizer, model); !status) {
    return std::move(status).error();
  }
  read_added_tokens(*added_tokens, model);
  // Runs last, once the tables above have been filled.
  model.finalize_speed_paths();
  return model;
}

}  // namespace quorvel
