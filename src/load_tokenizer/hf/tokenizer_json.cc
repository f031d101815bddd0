/*
 * Turns tokenizer.json text into TokenizerJson records by walking a simdjson document from the top
 * level down. Objects with fixed keys go through read_record, which matches each key against a
 * list and hands its position to a callback that fills the record. The first error ends the walk
 * and travels up as a Status or Result until records_from adds the common prefix. After a
 * successful walk the token ids are checked against a bound. Strings are copied on the way, so the
 * records outlive the parser and the input text.
 */
#include "load_tokenizer/hf/tokenizer_json.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "load_tokenizer/hf/quoted.h"
#include "simdjson.h"

namespace quorvel {
namespace {

using simdjson::dom::array;
using simdjson::dom::element;
using simdjson::dom::element_type;
using simdjson::dom::object;

// Errors raised while walking the document carry only the reason; the public entry
// points put it behind "Failed to parse tokenizer JSON: ".
Error reason(std::string text) { return Error::report(std::move(text)); }

// Integers are shown with their value because their range is often what is wrong: an id of -1 is
// reported as "found integer -1, expected an unsigned 32-bit integer".
std::string describe(element value) {
  switch (value.type()) {
    case element_type::ARRAY: return "array";
    case element_type::OBJECT: return "object";
    // The unchecked access is allowed because the switch has just established the type. simdjson
    // reports UINT64 only for numbers too large for a signed 64-bit integer.
    case element_type::INT64: return "integer " + std::to_string(value.get_int64().value_unsafe());
    case element_type::UINT64:
      return "integer " + std::to_string(value.get_uint64().value_unsafe());
    case element_type::DOUBLE: return "floating point number";
    case element_type::STRING: return "string";
    case element_type::BOOL: return "boolean";
    case element_type::NULL_VALUE: return "null";
  }
  return "value";
}

// `subject` names what was read: a key in backticks, or a description.
Error invalid(std::string_view subject, element value, std::string_view expected) {
  return reason("invalid " + std::string(subject) + ": found " + describe(value) + ", expected " +
                std::string(expected));
}

// Puts the key in backticks for messages, so the key id yields "invalid `id`: found string, ...".
std::string field(std::string_view key) {
  std::string name = "`";
  name.append(key).append("`");
  return name;
}

Result<std::string> read_string(std::string_view key, element value) {
  std::string_view text;
  // simdjson's get() returns an error code, so a true condition means that the value is not a
  // string.
  if (value.get_string().get(text)) return invalid(field(key), value, "a string");
  // Copied because the view points into memory owned by the parser.
  return std::string(text);
}

Result<bool> read_bool(std::string_view key, element value) {
  bool flag;
  if (value.get_bool().get(flag)) return invalid(field(key), value, "a boolean");
  return flag;
}

constexpr std::string_view kTokenIdType = "an unsigned 32-bit integer";

// False when `value` is not an integer from 0 to 2^32 - 1.
bool as_token_id(element value, TokenId& id) {
  std::uint64_t number;
  // Negative numbers and floating point values, 1.0 included, already fail in get_uint64; the
  // comparison then catches integers from 2^32 up. `id` is written only on success.
  if (value.get_uint64().get(number) || number > 0xFFFFFFFFu) return false;
  id = static_cast<TokenId>(number);
  return true;
}

Result<TokenId> read_token_id(std::string_view key, element value) {
  TokenId id;
  if (!as_token_id(value, id)) return invalid(field(key), value, kTokenIdType);
  return id;
}

// A value that may be null, meaning "not given".
template <class T, class ReadValue>
Status read_optional(std::string_view key, element value, std::optional<T>& out,
                     ReadValue read_value) {
  // Leaves `out` as it was, so null and an absent key look the same to later code. Fields read
  // without this helper refuse null instead.
  if (value.is_null()) return Ok{};
  Result<T> read = read_value(key, value);
  if (!read) return std::move(read).error();
  out = std::move(*read);
  return Ok{};
}

// Each record lists its keys; a record's reader gets the position of the key in that list.
template <std::size_t N>
using FieldNames = std::array<std::string_view, N>;

// The bit of names[position] in key masks: a record's required keys, the keys seen so far.
constexpr std::uint32_t key_bit(std::size_t position) { return std::uint32_t{1} << position; }
// For records in which each key may be missing: the pattern {} is read without error and has
// neither field set.
constexpr std::uint32_t kNone = 0;

// Visits the listed keys of the object `value` in document order, calling
// `read_field(position, field_value)` for each, and skipping unlisted keys. Checks that no
// listed key repeats and that every required key is present.
template <std::size_t N, class ReadField>
Status read_record(std::string_view subject, element value, const FieldNames<N>& names,
                   std::uint32_t required, ReadField read_field) {
  // The masks have 32 bits, and shifting by 32 or more would be undefined.
  static_assert(N <= 32);
  object fields;
  if (value.get_object().get(fields)) return invalid(subject, value, "an object");
  std::uint32_t seen = 0;
  for (simdjson::dom::key_value_pair entry : fields) {
    std::size_t position = 0;
    while (position < N && names[position] != entry.key) ++position;
    // The value of an unlisted key is not looked at, so it may have any type and may even repeat.
    if (position == N) continue;
    const std::uint32_t bit = key_bit(position);
    // Checked before the value is read, because several readers append to a vector and a second
    // `vocab` or `added_tokens` would add to the first.
    if (seen & bit) return reason("duplicate field `" + std::string(entry.key) + "`");
    seen |= bit;
    // Values are read before the check for missing keys, so a wrong value is reported ahead of a
    // missing field.
    Status status = read_field(position, entry.value);
    if (!status) return status;
  }
  for (std::size_t position = 0; position < N; ++position) {
    // The mask keeps the required keys that were not seen. With vocab and merges required (binary
    // 110) and only vocab seen (010), 100 remains, so position 2, `merges`, is reported.
    if (required & ~seen & key_bit(position)) {
      return reason("missing field `" + std::string(names[position]) + "`");
    }
  }
  return Ok{};
}

// Reads an array by calling `read_item(item)` on each element in order.
template <class ReadItem>
Status read_array(std::string_view key, element value, ReadItem read_item) {
  array items;
  if (value.get_array().get(items)) return invalid(field(key), value, "an array");
  for (element item : items) {
    Status status = read_item(item);
    if (!status) return status;
  }
  return Ok{};
}

// Stores the result of a reader into `out` or passes its error on.
template <class T>
Status store(Result<T> read, T& out) {
  // On an error `out` keeps its old value.
  if (!read) return std::move(read).error();
  out = std::move(*read);
  return Ok{};
}

// Keeps both forms when both are given; choosing between them is left to the code that uses the
// pattern.
Result<PatternJson> read_pattern(std::string_view key, element value) {
  static constexpr FieldNames<2> kNames = {"Regex", "String"};
  PatternJson pattern;
  auto read_field = [&](std::size_t position, element v) -> Status {
    if (position == 0) return read_optional(kNames[position], v, pattern.regex, read_string);
    return read_optional(kNames[position], v, pattern.string, read_string);
  };
  Status status = read_record(field(key), value, kNames, kNone, read_field);
  if (!status) return std::move(status).error();
  return pattern;
}

// One flat record serves all node types, and only `type` is required. Whether a given type has the
// fields it needs is for the code that interprets the node to decide. Sequence children are read
// by recursion.
Result<NormalizerJson> read_normalizer(std::string_view key, element value) {
  // The switch below goes by position in this list, as does the key_bit(0) that makes `type`
  // required, so a key moved or inserted here needs its case and mask changed too.
  static constexpr FieldNames<8> kNames = {"type",    "normalizers", "pattern",    "content",
                                           "prepend", "strip_left",  "strip_right",
                                           "precompiled_charsmap"};
  NormalizerJson node;
  auto read_field = [&](std::size_t position, element v) -> Status {
    const std::string_view name = kNames[position];
    switch (position) {
      case 0: return store(read_string(name, v), node.type);
      case 1:
        return read_array(name, v, [&](element child) {
          // The child is built in a node of its own, so the reference from emplace_back() stays
          // valid whichever argument is evaluated first. A failed child leaves an empty element
          // behind, but the error discards the whole parent.
          return store(read_normalizer(name, child), node.normalizers.emplace_back());
        });
      case 2: return read_optional(name, v, node.pattern, read_pattern);
      case 3: return read_optional(name, v, node.content, read_string);
      case 4: return read_optional(name, v, node.prepend, read_string);
      case 5: return read_optional(name, v, node.strip_left, read_bool);
      case 6: return read_optional(name, v, node.strip_right, read_bool);
      default: return read_optional(name, v, node.precompiled_charsmap, read_string);
    }
  };
  Status status = read_record(field(key), value, kNames, key_bit(0), read_field);
  if (!status) return std::move(status).error();
  return node;
}

// Works like read_normalizer, with the same link between key positions and cases. The flags are
// optional rather than plain booleans, so that "not given" can be told from false, for example for
// add_prefix_space.
Result<PreTokenizerJson> read_pre_tokenizer(std::string_view key, element value) {
  static constexpr FieldNames<9> kNames = {"type",           "pretokenizers", "pattern",
                                           "replacement",    "prepend_scheme", "split",
                                           "add_prefix_space", "behavior",     "invert"};
  PreTokenizerJson node;
  auto read_field = [&](std::size_t position, element v) -> Status {
    const std::string_view name = kNames[position];
    switch (position) {
      case 0: return store(read_string(name, v), node.type);
      case 1:
        return read_array(name, v, [&](element child) {
          return store(read_pre_tokenizer(name, child), node.pretokenizers.emplace_back());
        });
      case 2: return read_optional(name, v, node.pattern, read_pattern);
      case 3: return read_optional(name, v, node.replacement, read_string);
      case 4: return read_optional(name, v, node.prepend_scheme, read_string);
      case 5: return read_optional(name, v, node.split, read_bool);
      case 6: return read_optional(name, v, node.add_prefix_space, read_bool);
      case 7: return read_optional(name, v, node.behavior, read_string);
      default: return read_optional(name, v, node.invert, read_bool);
    }
  };
  Status status = read_record(field(key), value, kNames, key_bit(0), read_field);
  if (!status) return std::move(status).error();
  return node;
}

// The flags go through read_bool directly: a missing one keeps the default of AddedToken, while an
// explicit null is an error.
Result<AddedToken> read_added_token(std::string_view key, element value) {
  static constexpr FieldNames<6> kNames = {"id",     "content", "special",
                                           "lstrip", "rstrip",  "normalized"};
  AddedToken token;
  auto read_field = [&](std::size_t position, element v) -> Status {
    const std::string_view name = kNames[position];
    switch (position) {
      case 0: return store(read_token_id(name, v), token.id);
      case 1: return store(read_string(name, v), token.content);
      case 2: return store(read_bool(name, v), token.special);
      case 3: return store(read_bool(name, v), token.lstrip);
      case 4: return store(read_bool(name, v), token.rstrip);
      default: return store(read_bool(name, v), token.normalized);
    }
  };
  Status status = read_record(field(key), value, kNames, key_bit(0) | key_bit(1), read_field);
  if (!status) return std::move(status).error();
  return token;
}

// Accepts both ways of writing a merge, "a b" and ["a", "b"], and a single list may mix them.
Result<Merge> read_merge(element value) {
  std::string_view text;
  if (!value.get_string().get(text)) {
    // Splits at the first space and leaves later ones in the right part: "a b c" gives "a" and "b
    // c". Parts that contain spaces themselves can be expressed only as a pair.
    const std::size_t space = text.find(' ');
    if (space == std::string_view::npos) return reason("invalid merge entry: " + quoted(text));
    return Merge{std::string(text.substr(0, space)), std::string(text.substr(space + 1))};
  }
  array pair;
  std::string_view left, right;
  // The order matters: the size is tested before the elements are accessed, and each view is used
  // only after its own read succeeded.
  if (value.get_array().get(pair) || pair.size() != 2 || pair.at(0).get_string().get(left) ||
      pair.at(1).get_string().get(right)) {
    return invalid("merge entry", value, "a \"left right\" string or a pair of two strings");
  }
  return Merge{std::string(left), std::string(right)};
}

// Does not use read_record, since the keys here are tokens and not a fixed list. Entries stay in
// document order, and a token that occurs twice gives two entries.
Status read_vocab(element value, std::vector<VocabEntry>& vocab) {
  object entries;
  if (value.get_object().get(entries)) return invalid(field("vocab"), value, "an object");
  vocab.reserve(entries.size());
  for (simdjson::dom::key_value_pair entry : entries) {
    TokenId id;
    if (!as_token_id(entry.value, id)) {
      // Quotes the token in the message, so that one bad id can be found among many thousands of
      // entries.
      return invalid("vocab entry " + quoted(entry.key), entry.value, kTokenIdType);
    }
    vocab.push_back(VocabEntry{std::string(entry.key), id});
  }
  return Ok{};
}

Status read_merges(element value, std::vector<Merge>& merges) {
  array entries;
  if (value.get_array().get(entries)) return invalid(field("merges"), value, "an array");
  merges.reserve(entries.size());
  for (element entry : entries) {
    Result<Merge> merge = read_merge(entry);
    if (!merge) return std::move(merge).error();
    // The index in this vector equals the position in the file, which the SentencePiece builder
    // uses as the merge's rank, so entries must be neither skipped nor reordered.
    merges.push_back(std::move(*merge));
  }
  return Ok{};
}

// Only vocab and merges are required. A missing type or flag keeps the default of Model, and null
// is refused for each of the five keys.
Result<Model> read_model(element value) {
  static constexpr FieldNames<5> kNames = {"type", "vocab", "merges", "byte_fallback",
                                           "ignore_merges"};
  Model model;
  auto read_field = [&](std::size_t position, element v) -> Status {
    switch (position) {
      case 0: return store(read_string(kNames[position], v), model.type);
      case 1: return read_vocab(v, model.vocab);
      case 2: return read_merges(v, model.merges);
      case 3: return store(read_bool(kNames[position], v), model.byte_fallback);
      default: return store(read_bool(kNames[position], v), model.ignore_merges);
    }
  };
  Status status = read_record(field("model"), value, kNames, key_bit(1) | key_bit(2), read_field);
  if (!status) return std::move(status).error();
  return model;
}

// Only `model` is required. A null pre_tokenizer or normalizer counts as not given, whereas
// `added_tokens` has to be an array when present.
Result<TokenizerJson> read_document(element root) {
  static constexpr FieldNames<4> kNames = {"model", "added_tokens", "pre_tokenizer",
                                           "normalizer"};
  TokenizerJson json;
  auto read_field = [&](std::size_t position, element v) -> Status {
    const std::string_view name = kNames[position];
    switch (position) {
      case 0: return store(read_model(v), json.model);
      case 1:
        return read_array(name, v, [&](element token) {
          return store(read_added_token(name, token), json.added_tokens.emplace_back());
        });
      case 2: return read_optional(name, v, json.pre_tokenizer, read_pre_tokenizer);
      default: return read_optional(name, v, json.normalizer, read_normalizer);
    }
  };
  Status status = read_record("document", root, kNames, key_bit(0), read_field);
  if (!status) return std::move(status).error();
  return json;
}

// Ids may leave gaps, but the tables built from them are indexed by id: an id far past the
// number of entries would cost memory for every id below it. Real vocabularies are dense,
// so a million ids of slack (a few megabytes of table) refuses nothing real.
constexpr std::uint64_t kIdSlack = 1 << 20;

Status check_id_bound(const TokenizerJson& json) {
  // A token listed both in the vocab and among the added tokens counts twice, which only makes the
  // bound a little looser.
  const std::uint64_t entries = json.model.vocab.size() + json.added_tokens.size();
  // With 256 vocab entries and 4 added tokens, ids below 260 + 1048576 = 1048836 are accepted.
  // However many entries there are, the bound stays at 2^31 or lower.
  const std::uint64_t bound = std::min<std::uint64_t>(entries + kIdSlack, 1u << 31);
  auto check = [&](std::string_view token, TokenId id) -> Status {
    if (id < bound) return Ok{};
    return Error::report("token id " + std::to_string(id) + " of " + quoted(token) +
                                " is too large: " + std::to_string(entries) +
                                " entries allow ids below " + std::to_string(bound));
  };
  for (const VocabEntry& entry : json.model.vocab) {
    if (Status s = check(entry.token, entry.id); !s) return s;
  }
  for (const AddedToken& token : json.added_tokens) {
    if (Status s = check(token.content, token.id); !s) return s;
  }
  return Ok{};
}

// `parsed` is the outcome of the JSON reader over the whole text.
Result<TokenizerJson> records_from(simdjson::simdjson_result<element> parsed) {
  element root;
  // `root` refers to memory inside the caller's parser, so that parser has to stay alive until
  // this function returns.
  if (simdjson::error_code code = std::move(parsed).get(root)) {
    return Error::report(std::string("Failed to parse tokenizer JSON: ") +
                         simdjson::error_message(code));
  }
  Result<TokenizerJson> json = read_document(root);
  // Puts the prefix in front of the bare reason, for example "Failed to parse tokenizer JSON:
  // missing field `model`". Syntax errors and oversized ids get the same prefix.
  if (!json) return Error::report("Failed to parse tokenizer JSON: " + json.error().message());
  if (Status bound = check_id_bound(*json); !bound) {
    return Error::report("Failed to parse tokenizer JSON: " + bound.error().message());
  }
  return json;
}

// Closes the descriptor on every way out of the reading function. A copy would close it a second
// time, so it is used only as a single local object.
struct OpenFile {
  int fd;
  ~OpenFile() {
    if (fd >= 0) ::close(fd);
  }
};

// The whole file, with room for the JSON reader's padding after the contents.
Result<std::string> read_padded_file(const std::string& path) {
  // Takes the error number as an argument, so errno is read before building the message can change
  // it.
  auto fail = [&path](int error) {
    return Error::report("Failed to read " + path)
        .with_cause(std::error_code(error, std::generic_category()).message());
  };
  const OpenFile file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return fail(errno);
  std::string contents;
  struct stat status;
  // The size serves only to reserve memory. A pipe, a failed fstat or a file that grows in the
  // meantime is still read to its end, with the string growing as needed.
  if (::fstat(file.fd, &status) == 0 && S_ISREG(status.st_mode)) {
    contents.reserve(static_cast<std::size_t>(status.st_size) + simdjson::SIMDJSON_PADDING);
  }
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(file.fd, buffer, sizeof buffer);
    // Zero marks the end of the file; a read shorter than the buffer does not, so the loop goes on
    // after one.
    if (n == 0) break;
    if (n < 0) {
      // A signal interrupted the call before any data arrived, so the read is simply repeated.
      if (errno == EINTR) continue;
      return fail(errno);
    }
    contents.append(buffer, static_cast<std::size_t>(n));
  }
  return contents;
}

}  // namespace

Result<TokenizerJson> parse_tokenizer_json(std::string_view contents) {
  simdjson::dom::parser parser;
  // Nothing is known about the memory behind a string_view, so simdjson is allowed to copy the
  // text into a padded buffer of its own.
  return records_from(parser.parse(contents.data(), contents.size(), /*realloc_if_needed=*/true));
}

// `text` may be null. Otherwise it receives the file's contents, but only on success; after a
// failed read or parse it is left unchanged.
Result<TokenizerJson> read_tokenizer_json(const std::string& path, std::string* text) {
  Result<std::string> contents = read_padded_file(path);
  if (!contents) return std::move(contents).error();
  simdjson::dom::parser parser;
  // Parsing a std::string uses its spare capacity as padding instead of copying it.
  Result<TokenizerJson> json = records_from(parser.parse(*contents));
  // Names the file and keeps the parse error as the cause, since that error does not say which
  // file it came from.
  if (!json) return Error::report("Failed to parse " + path).with_cause(json.error().text());
  // Moved only after parsing is done. The records hold their own strings, so giving the contents
  // away does not affect them.
  if (text != nullptr) *text = std::move(*contents);
  return json;
}

}  // namespace quorvel
