#include "input/jsonl.h"

#include <cstring>
#include <optional>
#include <string>

#include <simdjson.h>

#include "input/byte_search.h"

namespace quorvel {

static_assert(kJsonLookahead == simdjson::SIMDJSON_PADDING);

struct JsonFieldReader::Parser {
  // The whole-document parser rather than the on-demand one: a line must be exactly one
  // well-formed JSON value, everything in it checked (a value skipped over included) and
  // nothing but whitespace after it, as Python's json reads it.
  simdjson::dom::parser parser;
};

JsonFieldReader::JsonFieldReader(std::string field)
    : field_(std::move(field)), parser_(std::make_unique<Parser>()) {}
JsonFieldReader::JsonFieldReader(JsonFieldReader&&) noexcept = default;
JsonFieldReader& JsonFieldReader::operator=(JsonFieldReader&&) noexcept = default;
JsonFieldReader::~JsonFieldReader() = default;

Result<std::string_view> JsonFieldReader::read(PaddedBytes line) {
  const char* text = line.bytes.data();
  if (line.padding < kJsonLookahead) {
    copy_.resize(line.bytes.size() + kJsonLookahead);
    std::memcpy(copy_.data(), line.bytes.data(), line.bytes.size());
    text = copy_.data();
  }
  simdjson::dom::element document;
  if (auto error = parser_->parser.parse(text, line.bytes.size(), false).get(document)) {
    return Error::report(std::string("not JSON: ") + simdjson::error_message(error));
  }
  simdjson::dom::object object;
  if (auto error = document.get_object().get(object)) {
    return Error::report(std::string("not a JSON object: ") + simdjson::error_message(error));
  }
  // A key given twice means its last value, as in Python's json.
  std::optional<simdjson::dom::element> field;
  for (const simdjson::dom::key_value_pair member : object) {
    if (member.key == field_) field = member.value;
  }
  if (!field) return Error::report("no field " + quoted_field());
  std::string_view value;
  if (field->get_string().get(value)) {
    return Error::report("the field " + quoted_field() + " does not hold a string");
  }
  return value;
}

std::string JsonFieldReader::quoted_field() const { return "\"" + field_ + "\""; }

std::optional<std::string_view> JsonLinesSlice::next() {
  const std::string_view bytes = range_.bytes;
  while (pos_ < bytes.size()) {
    if (bytes[pos_] == '\n') {
      ++pos_;
      continue;
    }
    const std::size_t begin = pos_;
    const void* feed = std::memchr(bytes.data() + begin, '\n', bytes.size() - begin);
    const std::size_t end =
        feed == nullptr ? bytes.size() : static_cast<const char*>(feed) - bytes.data();
    pos_ = feed == nullptr ? end : end + 1;
    // A blank line (only JSON whitespace, such as the CR of a CRLF file) holds nothing.
    if (bytes.substr(begin, end - begin).find_first_not_of(" \t\r") == std::string_view::npos) {
      continue;
    }
    Result<std::string_view> value = reader_.read(range_.sub(begin, end));
    if (value) return *value;
    if (skip_invalid_) {
      ++tally_.skipped;
      continue;
    }
    const std::size_t line = count_byte(bytes.substr(0, begin), '\n');
    tally_.invalid = LineTally::Invalid{line, value.error().text()};
    pos_ = bytes.size();
  }
  return std::nullopt;
}

}  // namespace quorvel
