#include "input/jsonl.h"

#include <cstring>

#include <simdjson.h>

namespace quorvel {

static_assert(kJsonLookahead == simdjson::SIMDJSON_PADDING);

struct JsonFieldReader::Parser {
  simdjson::ondemand::parser parser;
};

JsonFieldReader::JsonFieldReader(std::string field)
    : field_(std::move(field)), parser_(std::make_unique<Parser>()) {}
JsonFieldReader::JsonFieldReader(JsonFieldReader&&) noexcept = default;
JsonFieldReader& JsonFieldReader::operator=(JsonFieldReader&&) noexcept = default;
JsonFieldReader::~JsonFieldReader() = default;

std::optional<std::string_view> JsonFieldReader::read(PaddedBytes line) {
  const char* text = line.bytes.data();
  std::size_t capacity = line.bytes.size() + line.padding;
  if (line.padding < kJsonLookahead) {
    copy_.resize(line.bytes.size() + kJsonLookahead);
    std::memcpy(copy_.data(), line.bytes.data(), line.bytes.size());
    text = copy_.data();
    capacity = copy_.size();
  }
  simdjson::ondemand::document document;
  if (parser_->parser.iterate(text, line.bytes.size(), capacity).get(document)) {
    return std::nullopt;
  }
  simdjson::ondemand::object object;
  if (document.get_object().get(object)) return std::nullopt;
  std::string_view value;
  if (object.find_field_unordered(field_).get_string().get(value)) return std::nullopt;
  return value;
}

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
    if (std::optional<std::string_view> value = reader_.read(range_.sub(begin, end))) {
      return value;
    }
  }
  return std::nullopt;
}

}  // namespace quorvel
