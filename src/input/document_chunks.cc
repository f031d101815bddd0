#include "input/document_chunks.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "input/byte_search.h"

namespace quorvel {
namespace {

// One read of the stream: large enough that reads cost little next to encoding, small
// next to a chunk (at least 1 MiB). Measured: DocumentChunks read to the end in 1 MiB
// chunks (JSON Lines) over the shared corpora's .jsonl files concatenated four times
// (95 MB), best of 3 passes in each of 3 rounds that take turns, machine load 5-6 on its
// 2 cores: plain 0.025 s at 64 KiB, 0.021 s at 256 KiB, 0.030 s at 1 MiB; .jsonl.zst
// 0.119 s, 0.117 s, 0.136 s; encoding the same file warm on 2 threads takes 0.66 s.
constexpr std::size_t kBlockBytes = 256 * 1024;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

DocumentChunks::DocumentChunks(std::unique_ptr<ByteStream> stream, const DocFormat& format,
                               std::size_t target, WholeDocuments whole)
    : stream_(std::move(stream)), target_(target) {
  cut_ = visit_format(
      format,
      [&](const TextFormat& text) {
        if (text.separator && !text.separator->empty()) {
          separator_ = *text.separator;
          return Cut::kAtSeparator;
        }
        return whole == WholeDocuments::kInPieces ? Cut::kInPieces : Cut::kWhole;
      },
      [](const JsonlFormat&) { return Cut::kAtLineFeeds; });
  whole_ = cut_ == Cut::kWhole || cut_ == Cut::kInPieces;
}

Status DocumentChunks::read_block() {
  const std::size_t old_size = buffer_.size();
  buffer_.resize(old_size + kBlockBytes);
  Result<std::size_t> got = stream_->read(std::span<char>(buffer_.data() + old_size, kBlockBytes));
  if (!got) {
    buffer_.resize(old_size);
    return std::move(got).error();
  }
  buffer_.resize(old_size + *got);
  ended_ = *got == 0;
  return Ok{};
}

std::optional<std::pair<std::size_t, std::size_t>> DocumentChunks::find_cut() {
  switch (cut_) {
    case Cut::kWhole:
      return std::nullopt;
    case Cut::kInPieces:
      if (buffer_.size() < target_) return std::nullopt;
      return std::pair{target_, std::size_t{0}};
    case Cut::kAtLineFeeds: {
      if (buffer_.size() <= target_) return std::nullopt;
      const std::size_t from = std::max(target_, scanned_);
      const void* feed = std::memchr(buffer_.data() + from, '\n', buffer_.size() - from);
      if (feed == nullptr) {
        scanned_ = buffer_.size();
        return std::nullopt;
      }
      return std::pair{
          static_cast<std::size_t>(static_cast<const char*>(feed) - buffer_.data()) + 1,
          std::size_t{0}};
    }
    case Cut::kAtSeparator: {
      if (buffer_.size() < target_ + separator_.size()) return std::nullopt;
      const std::size_t found = find_separator(buffer_, separator_, synced_, target_);
      if (found == std::string::npos) return std::nullopt;
      return std::pair{found, separator_.size()};
    }
  }
  return std::nullopt;
}

DocumentChunk DocumentChunks::take(std::size_t end, std::size_t skip) {
  DocumentChunk chunk;
  chunk.first_line = lines_;
  chunk.size = end;
  const bool in_pieces = cut_ == Cut::kInPieces;
  chunk.continues_document = in_pieces && pieces_++ > 0;
  chunk.ends_document = !in_pieces || (ended_ && end == buffer_.size());
  if (whole_ && chunk.ends_document) handed_whole_ = true;
  std::string rest;
  // Room for the next chunk, so it grows without being moved.
  if (cut_ != Cut::kWhole) rest.reserve(target_ + 2 * kBlockBytes);
  rest.assign(buffer_, end + skip);
  chunk.storage = std::exchange(buffer_, std::move(rest));
  chunk.storage.resize(end + kJsonLookahead);
  scanned_ = 0;
  synced_ = synced_ > end + skip ? synced_ - end - skip : 0;
  if (cut_ == Cut::kAtLineFeeds) {
    lines_ += count_byte(std::string_view(chunk.storage.data(), end), '\n');
  }
  return chunk;
}

Result<std::optional<DocumentChunk>> DocumentChunks::next() {
  for (;;) {
    if (!started_ && (buffer_.size() >= kByteOrderMark.size() || ended_)) {
      started_ = true;
      if (cut_ == Cut::kAtLineFeeds && buffer_.starts_with(kByteOrderMark)) {
        buffer_.erase(0, kByteOrderMark.size());
      }
    }
    if (started_) {
      if (std::optional<std::pair<std::size_t, std::size_t>> cut = find_cut()) {
        return std::optional<DocumentChunk>(take(cut->first, cut->second));
      }
    }
    if (ended_) {
      // A document in pieces ends with a last piece, empty if the stream ended at a cut.
      const bool done = whole_ ? handed_whole_ : buffer_.empty();
      if (done) return std::optional<DocumentChunk>();
      return std::optional<DocumentChunk>(take(buffer_.size(), 0));
    }
    if (Status read = read_block(); !read) return std::move(read).error();
  }
}

}  // namespace quorvel
