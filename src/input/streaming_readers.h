// Documents read from a stream (typically a decompressing file) without holding the whole
// file in memory: for counting pretokens of compressed inputs, where each file is read once,
// front to back, by one thread.
//
// The readers never report errors: a failed read (a corrupt or truncated compressed file)
// ends the documents, dropping whatever was pending.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "input/byte_stream.h"
#include "input/jsonl.h"

namespace quorvel {

// The documents of a separated text stream, with the rules of DocumentIter: the non-empty
// pieces between occurrences of the separator (which may span two reads of the stream).
// Without a separator, or with an empty one, the whole stream is one document unless it is
// empty.
class SeparatorReader {
 public:
  SeparatorReader(std::unique_ptr<ByteStream> stream, std::optional<std::string> separator);

  // The next document (owned), or nothing at the end of the stream or after a read error.
  std::optional<std::string> next();

 private:
  // Appends the next block of the stream to pending_; false at the end or on an error.
  bool read_block();

  std::unique_ptr<ByteStream> stream_;
  std::string separator_;
  std::string pending_;     // bytes read and not yet handed out start at start_
  std::size_t start_ = 0;
  std::size_t searched_ = 0;  // no occurrence starts in [start_, searched_)
  bool done_ = false;
};

// The documents of a JSON Lines stream, with the rules of JsonLinesSlice: lines made only
// of carriage returns and line feeds are skipped, and a line that holds no document yields
// nothing (reading goes on with the next line).
class JsonLinesReader {
 public:
  JsonLinesReader(std::unique_ptr<ByteStream> stream, std::string field);

  // The next document's text (owned), or nothing at the end or after a read error.
  std::optional<std::string> next();

 private:
  // The next line, its line feed included, in line_; false at the end or on an error.
  bool read_line();

  std::unique_ptr<ByteStream> stream_;
  JsonFieldReader reader_;
  std::vector<char> block_;
  std::size_t block_pos_ = 0;
  std::size_t block_end_ = 0;
  std::string line_;
  bool done_ = false;
};

}  // namespace quorvel
