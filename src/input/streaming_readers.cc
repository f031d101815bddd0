/*
 * Cuts a ByteStream, pulled in pieces of up to 64 KiB, into owned documents, one per next() call.
 * The separator reader keeps undelivered bytes in a growing string with two offsets into it; the
 * JSON Lines reader copies lines out of a fixed block into a reusable buffer. Once a read returns
 * zero or fails, done_ is set and the stream is not read again. A failure also empties what was
 * pending, so callers see it as an ordinary end.
 */
#include "input/streaming_readers.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "input/byte_search.h"

namespace quorvel {
namespace {

constexpr std::size_t kBlockBytes = 64 * 1024;
constexpr std::size_t kFirstBufferBytes = 4096;

}  // namespace

SeparatorReader::SeparatorReader(std::unique_ptr<ByteStream> stream,
                                 std::optional<std::string> separator)
    : stream_(std::move(stream)), separator_(separator.value_or("")) {
  pending_.reserve(kFirstBufferBytes);
}

bool SeparatorReader::read_block() {
  if (done_) return false;
  // What was handed out is dropped first, so pending_ never holds more than one document
  // and one block.
  pending_.erase(0, start_);
  // Both offsets index pending_, so they move with the erase. next() leaves searched_ at or after
  // start_, so the subtraction cannot wrap.
  searched_ -= start_;
  start_ = 0;
  const std::size_t old_size = pending_.size();
  pending_.resize(old_size + kBlockBytes);
  Result<std::size_t> got = stream_->read(std::span<char>(pending_.data() + old_size, kBlockBytes));
  if (!got) {
    // With start_ already 0, an empty pending_ makes next() return nothing instead of a cut-off
    // document.
    pending_.clear();
    searched_ = 0;
    done_ = true;
    return false;
  }
  pending_.resize(old_size + *got);
  done_ = *got == 0;
  return !done_;
}

std::optional<std::string> SeparatorReader::next() {
  if (separator_.empty()) {
    if (done_) return std::nullopt;
    while (read_block()) {
    }
    std::string whole = std::exchange(pending_, std::string());
    if (whole.empty()) return std::nullopt;
    return whole;
  }
  for (;;) {
    const std::size_t found = find_bytes(pending_, separator_, searched_);
    if (found != std::string::npos) {
      const std::size_t begin = start_;
      // Both offsets skip the separator. In "a||b" split at "|", the second match is at 2, equal
      // to begin, so the empty piece is passed over.
      start_ = searched_ = found + separator_.size();
      if (found > begin) return pending_.substr(begin, found - begin);
      continue;
    }
    if (done_) {
      if (start_ == pending_.size()) return std::nullopt;
      const std::size_t begin = std::exchange(start_, pending_.size());
      return pending_.substr(begin);
    }
    // An occurrence that a new block completes starts in the last k - 1 bytes.
    const std::size_t overlap = std::min(pending_.size() - start_, separator_.size() - 1);
    // With a 7-byte separator and 100 undelivered bytes from offset 0, the search resumes at 94.
    // The min keeps it from reaching back before start_ into a separator already consumed.
    searched_ = pending_.size() - overlap;
    // The result can be ignored: at the end or on an error done_ is set, and the next round
    // searches once more and then leaves through the branch above.
    read_block();
  }
}

JsonLinesReader::JsonLinesReader(std::unique_ptr<ByteStream> stream, std::string field)
    : stream_(std::move(stream)), reader_(std::move(field)), block_(kBlockBytes) {
  line_.reserve(kFirstBufferBytes);
}

bool JsonLinesReader::read_line() {
  line_.clear();
  for (;;) {
    if (block_pos_ == block_end_) {
      if (done_) return !line_.empty();
      Result<std::size_t> got = stream_->read(block_);
      if (!got) {
        done_ = true;
        // Only a clean end of the stream completes a line without a line feed, so after an error
        // the partial line is dropped.
        line_.clear();
        return false;
      }
      if (*got == 0) {
        done_ = true;
        return !line_.empty();
      }
      block_pos_ = 0;
      block_end_ = *got;
    }
    const char* start = block_.data() + block_pos_;
    const void* feed = std::memchr(start, '\n', block_end_ - block_pos_);
    const std::size_t taken = feed != nullptr ? static_cast<const char*>(feed) - start + 1
                                              : block_end_ - block_pos_;
    line_.append(start, taken);
    block_pos_ += taken;
    if (feed != nullptr) return true;
  }
}

std::optional<std::string> JsonLinesReader::next() {
  while (read_line()) {
    // read_line() returns true only with a non-empty line_, which the call to back() below relies
    // on.
    if (line_.find_first_not_of("\r\n") == std::string::npos) continue;
    const std::size_t length = line_.back() == '\n' ? line_.size() - 1 : line_.size();
    // Real bytes after the line let the JSON reader parse it in place.
    line_.resize(length + kJsonLookahead);
    const PaddedBytes line{std::string_view(line_.data(), length), kJsonLookahead};
    if (std::optional<std::string_view> value = reader_.read(line)) return std::string(*value);
  }
  return std::nullopt;
}

}  // namespace quorvel
