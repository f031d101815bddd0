// TokenizerJson: the part of a HuggingFace tokenizer.json that the loaders read.
//
// The records are plain data, read as they are written; deciding what they mean and
// refusing what is not supported is left to the builders (byte-level BPE, SentencePiece
// BPE). Every key not listed here (decoder, post_processor, truncation, version, dropout,
// ...) is skipped at every level, whatever its value.
//
// Reading rules shared by all records: keys match exactly; a listed key given twice fails
// with "duplicate field `key`"; a required key that is absent fails with "missing field
// `key`"; a value of the wrong JSON type fails. An optional field (std::optional below)
// may be absent or null, both meaning "not given"; a defaulted field may be absent (then
// the default holds) but must have its type when present (null is refused).
//
//   Result<TokenizerJson> json = read_tokenizer_json("tokenizer.json");
//   if (!json) return json.error();
//   for (const Merge& merge : json->model.merges) ...
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/token.h"

namespace quorvel {

// A `pattern` value: a regular expression (kept as source text, never compiled), a
// literal string, both or neither.
struct PatternJson {
  std::optional<std::string> regex;   // key "Regex"
  std::optional<std::string> string;  // key "String"
};

// One normalizer node; "Sequence" nodes hold their children in `normalizers`.
struct NormalizerJson {
  std::string type;                                // required
  std::vector<NormalizerJson> normalizers;         // "Sequence"
  std::optional<PatternJson> pattern;              // "Replace"
  std::optional<std::string> content;              // "Replace"
  std::optional<std::string> prepend;              // "Prepend"
  std::optional<bool> strip_left;                  // "Strip"
  std::optional<bool> strip_right;                 // "Strip"
  std::optional<std::string> precompiled_charsmap;  // "Precompiled", base64
};

// One pre-tokenizer node; "Sequence" nodes hold their children in `pretokenizers`.
struct PreTokenizerJson {
  std::string type;                             // required
  std::vector<PreTokenizerJson> pretokenizers;  // "Sequence"
  std::optional<PatternJson> pattern;           // "Split"
  std::optional<std::string> behavior;          // "Split": what becomes of the matches
  std::optional<bool> invert;                   // "Split": the gaps between them are the matches
  std::optional<std::string> replacement;       // "Metaspace"
  std::optional<std::string> prepend_scheme;    // "Metaspace"
  std::optional<bool> split;                    // "Metaspace"
  std::optional<bool> add_prefix_space;         // "Metaspace"
};

struct AddedToken {
  TokenId id = 0;       // required
  std::string content;  // required
  bool special = false;
  bool lstrip = false;
  bool rstrip = false;
  bool normalized = false;
};

// One merge rule. Written either as a ["left", "right"] pair or as one "left right"
// string cut at its first space (further spaces belong to `right`); either part may be
// empty.
struct Merge {
  std::string left;
  std::string right;
};

struct VocabEntry {
  std::string token;
  TokenId id;
};

struct Model {
  // Files written before the key existed have no type; they are BPE.
  std::string type = "BPE";
  // In file order, which carries no meaning; ids need not be contiguous.
  std::vector<VocabEntry> vocab;  // required
  // Priority order: position 0 is the highest priority.
  std::vector<Merge> merges;  // required
  bool byte_fallback = false;
  // A pretoken that is a vocabulary entry is that entry, without merging.
  bool ignore_merges = false;
};

struct TokenizerJson {
  Model model;  // required
  std::vector<AddedToken> added_tokens;
  std::optional<PreTokenizerJson> pre_tokenizer;
  std::optional<NormalizerJson> normalizer;
};

// Parses a complete JSON text (texts of 4 GiB or more are refused). Any failure (syntax,
// types, missing or duplicate keys, bad merge entries) is "Failed to parse tokenizer
// JSON: {reason}". Never returns a partial record.
Result<TokenizerJson> parse_tokenizer_json(std::string_view contents);

// Reads the whole file at `path` and parses it. A file that cannot be opened or read
// gives "Failed to read {path}" with the system's error as its cause; contents that do not
// parse give "Failed to parse {path}" caused by the parse_tokenizer_json error. When `text`
// is given and the file parses, it receives the file's contents.
Result<TokenizerJson> read_tokenizer_json(const std::string& path, std::string* text = nullptr);

}  // namespace quorvel
