// Reading documents from JSON Lines: one JSON object per line, the document being the
// string value of one top-level key.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "input/padded_bytes.h"

namespace quorvel {

// Looks up one string field of one line with simdjson's whole-document reader.
class JsonFieldReader {
 public:
  explicit JsonFieldReader(std::string field);
  JsonFieldReader(JsonFieldReader&&) noexcept;
  JsonFieldReader& operator=(JsonFieldReader&&) noexcept;
  ~JsonFieldReader();

  // The unescaped value of the field in `line`, valid until the next call; an error saying
  // why when the line is not exactly one well-formed JSON object (whitespace aside) holding
  // the field with a string value. Keys are compared unescaped, and of a key given twice
  // the last value counts, as in Python's json. The line is parsed in place when its padding
  // allows the reader's look-ahead, else from a padded copy, so no byte past the padding is
  // ever read.
  Result<std::string_view> read(PaddedBytes line);

 private:
  std::string quoted_field() const;

  struct Parser;  // simdjson's, kept out of this header
  std::string field_;
  std::unique_ptr<Parser> parser_;
  std::string copy_;  // a line and its padding when the line's own padding is too short
};

// What reading a range met besides documents: the unreadable lines skipped, or the first
// unreadable line that ended the reading.
struct LineTally {
  struct Invalid {
    std::size_t line;  // counted from 0 at the start of the range
    std::string why;
  };
  std::size_t skipped = 0;
  std::optional<Invalid> invalid;
};

// Yields the documents of a range of whole JSON Lines lines, in order. Blank lines (empty,
// or only spaces, tabs and carriage returns) are skipped silently. A line that holds no document (see JsonFieldReader::read) ends the
// documents and is recorded in the tally, or, with `skip_invalid`, is counted and skipped;
// either way what is read never depends on where the file was cut into ranges.
//
//   JsonLinesSlice docs(range, "text");
//   while (std::optional<std::string_view> doc = docs.next()) use(*doc);
//   if (docs.tally().invalid) fail();
class JsonLinesSlice {
 public:
  JsonLinesSlice(PaddedBytes range, std::string field, bool skip_invalid = false)
      : range_(range), reader_(std::move(field)), skip_invalid_(skip_invalid) {}

  // The next document's text (unescaped, valid until the next call), or nothing at the end
  // or at an unreadable line.
  std::optional<std::string_view> next();

  const LineTally& tally() const { return tally_; }

 private:
  PaddedBytes range_;
  std::size_t pos_ = 0;
  JsonFieldReader reader_;
  bool skip_invalid_;
  LineTally tally_;
};

}  // namespace quorvel
