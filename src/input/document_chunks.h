// A stream of file bytes cut into chunks at document boundaries as it is read, so a file
// of any size is encoded or counted in bounded memory and its chunks in parallel.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "core/error.h"
#include "input/byte_stream.h"
#include "input/file_source.h"
#include "input/padded_bytes.h"

namespace quorvel {

struct DocumentChunk {
  std::string storage;     // the chunk's bytes, then kJsonLookahead bytes of padding
  std::size_t size = 0;
  std::size_t first_line = 0;  // JSON Lines: the line the chunk starts at, counted from 0
  // A stream that is one document, handed out in pieces (WholeDocuments::kInPieces): this
  // piece continues the previous one's document, and whether the document ends with it.
  // Chunks of whole documents have false and true.
  bool continues_document = false;
  bool ends_document = true;

  PaddedBytes view() const {
    return {std::string_view(storage.data(), size), storage.size() - size};
  }
};

// Reads `stream` front to back and hands it out in chunks, each cut at the first document
// boundary at least `target` bytes after its start:
//   - JSON Lines: just after a line feed; a UTF-8 byte-order mark opening the stream is
//     dropped;
//   - text with a separator: at an occurrence, which belongs to neither chunk; occurrences
//     are those of splitting the whole stream, so documents never depend on the cuts;
//   - text without a separator, or with an empty one: the stream is one document, handed
//     out whole as one chunk (also when empty), or with WholeDocuments::kInPieces in
//     pieces of `target` bytes cut anywhere (even inside a character), which the reader
//     joins back; a reader that cuts such a document at safe points of its own holds a
//     piece at a time.
// Apart from the whole document, at most a chunk and one read block are held at a time.
enum class WholeDocuments { kOneChunk, kInPieces };

class DocumentChunks {
 public:
  DocumentChunks(std::unique_ptr<ByteStream> stream, const DocFormat& format,
                 std::size_t target, WholeDocuments whole = WholeDocuments::kOneChunk);

  // The next chunk; nothing once the stream is exhausted; the stream's error if a read
  // fails.
  Result<std::optional<DocumentChunk>> next();

 private:
  // The end of the chunk to cut from buffer_ and how many bytes after it belong to no
  // chunk, if buffer_ holds a boundary far enough in.
  std::optional<std::pair<std::size_t, std::size_t>> find_cut();
  Status read_block();
  DocumentChunk take(std::size_t end, std::size_t skip);

  // Where chunks end, as the format says (decided once, in the constructor).
  enum class Cut {
    kWhole,         // nowhere: the stream is one document, one chunk
    kInPieces,      // the stream is one document, handed out in pieces of target_ bytes
    kAtLineFeeds,   // JSON Lines: lines are counted, a byte-order mark opening it dropped
    kAtSeparator,   // text with a non-empty separator
  };

  std::unique_ptr<ByteStream> stream_;
  std::size_t target_;
  Cut cut_;
  bool whole_;   // the stream is one document (kWhole or kInPieces)
  std::string separator_;
  std::string buffer_;  // bytes read and not yet handed out
  std::size_t scanned_ = 0;  // JSON Lines: no line feed in [target_, scanned_)
  std::size_t synced_ = 0;   // separated text: where the pass over occurrences stands
  std::size_t lines_ = 0;    // line feeds handed out so far
  bool started_ = false;     // whether the opening bytes have been looked at
  bool ended_ = false;
  bool handed_whole_ = false;  // the document's last (or only) piece is handed out
  std::size_t pieces_ = 0;
};

}  // namespace quorvel
