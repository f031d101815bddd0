// Reading documents from JSON Lines: one JSON object per line, the document being the
// string value of one top-level key.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "input/padded_bytes.h"

namespace quorvel {

// Looks up one string field of one line with simdjson's on-demand reader.
class JsonFieldReader {
 public:
  explicit JsonFieldReader(std::string field);
  JsonFieldReader(JsonFieldReader&&) noexcept;
  JsonFieldReader& operator=(JsonFieldReader&&) noexcept;
  ~JsonFieldReader();

  // The unescaped value of the field in `line`, valid until the next call; nothing when the
  // line is not a JSON object holding the field with a string value (the key is compared as
  // written in the line). The line is parsed in place when its padding allows the reader's
  // look-ahead, else from a padded copy, so no byte past the padding is ever read.
  std::optional<std::string_view> read(PaddedBytes line);

 private:
  struct Parser;  // simdjson's, kept out of this header
  std::string field_;
  std::unique_ptr<Parser> parser_;
  std::string copy_;  // a line and its padding when the line's own padding is too short
};

// Yields the documents of a range of whole JSON Lines lines, in order. Empty lines are
// skipped; a line that holds no document (see JsonFieldReader::read) yields nothing and
// reading goes on with the next line, so what is read never depends on where the file was
// cut into ranges.
//
//   JsonLinesSlice docs(range, "text");
//   while (std::optional<std::string_view> doc = docs.next()) use(*doc);
class JsonLinesSlice {
 public:
  JsonLinesSlice(PaddedBytes range, std::string field)
      : range_(range), reader_(std::move(field)) {}

  // The next document's text (unescaped, valid until the next call), or nothing at the end.
  std::optional<std::string_view> next();

 private:
  PaddedBytes range_;
  std::size_t pos_ = 0;
  JsonFieldReader reader_;
};

}  // namespace quorvel
