#include "batch/encode_files.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "batch/chunk_plan.h"
#include "batch/encode_batch.h"
#include "batch/safe_split.h"
#include "parallel/pool.h"

namespace quorvel {
namespace {

bool each_file_is_one_document(const DocFormat& format) {
  return visit_format(
      format, [](const TextFormat& text) { return !text.separator; },
      [](const JsonlFormat&) { return false; });
}

// A file that is one document, read in pieces (WholeDocuments::kInPieces): the pieces are
// joined here and the document handed on in parts cut at safe points, so that a file of
// any size is encoded in bounded memory, every part on all threads, with the ids of
// encoding it whole. Small files (one piece) go on as they lie in their chunk.
class WholeFileDocuments {
 public:
  explicit WholeFileDocuments(const Tokenizer& main) : guards_(guard_tokens(main)) {}

  // The documents (or parts) of a batch; whether the first continues the previous batch's
  // last. The views live until the next call.
  std::pair<std::vector<std::string_view>, bool> of(std::span<FileChunk> batch) {
    parts_.clear();
    parts_.reserve(batch.size() + 1);  // views into its strings must not move
    std::vector<std::string_view> docs;
    bool first_continues = false;
    const auto hand_on = [&](std::string part) {
      if (docs.empty()) first_continues = continuing_;
      parts_.push_back(std::move(part));
      docs.push_back(parts_.back());
    };
    for (const FileChunk& file : batch) {
      const DocumentChunk& chunk = file.chunk;
      if (!chunk.continues_document && chunk.ends_document) {
        docs.push_back(chunk.view().bytes);
        continue;
      }
      pending_.append(chunk.view().bytes);
      if (chunk.ends_document) {
        hand_on(std::exchange(pending_, {}));
        continuing_ = false;
      }
    }
    // The last file of a batch may go on in the next: what it has up to its last safe cut
    // is encoded now, and the rest waits.
    if (const std::size_t cut = last_safe_cut(pending_, kPartBytes, guards_); cut > 0) {
      hand_on(pending_.substr(0, cut));
      pending_.erase(0, cut);
      continuing_ = true;
    }
    return {std::move(docs), first_continues};
  }

 private:
  // Cuts are looked for this far apart, so that what waits for the next batch is small.
  static constexpr std::size_t kPartBytes = 64 << 10;

  std::vector<std::string_view> guards_;
  std::string pending_;       // the last file's bytes not yet handed on
  bool continuing_ = false;   // a part of pending_'s document was handed on
  std::vector<std::string> parts_;
};

}  // namespace

std::size_t file_chunk_bytes() { return kFileChunkBytes; }

std::size_t file_batch_bytes() {
  return kBatchChunksPerThread * static_cast<std::size_t>(pool_size()) * file_chunk_bytes();
}

Status encode_files_into(const Tokenizer& main, WorkerPool& workers, const FileSourceSpec& spec,
                         SourceTally& tally, const ChunkSink& sink) {
  if (each_file_is_one_document(spec.format)) {
    WholeFileDocuments whole_files(main);
    return for_each_file_batch(
        spec, file_chunk_bytes(), file_batch_bytes(),
        [&](std::span<FileChunk> batch) -> Status {
          auto [docs, first_continues] = whole_files.of(batch);
          std::vector<ChunkTokens> encoded = encode_slices(main, workers, docs);
          if (first_continues && !encoded.empty()) encoded.front().continues = true;
          return sink(std::move(encoded));
        },
        tally, WholeDocuments::kInPieces);
  }
  return for_each_file_batch(
      spec, file_chunk_bytes(), file_batch_bytes(),
      [&](std::span<FileChunk> batch) -> Status {
        std::vector<EncodeChunk> plan;
        plan.reserve(batch.size());
        for (FileChunk& file : batch) plan.emplace_back(file.range(spec.format));
        return sink(encode_chunks_pooled(plan, {}, main, workers));
      },
      tally);
}

Result<RaggedTokens> encode_files_ragged(const Tokenizer& main, WorkerPool& workers,
                                         const FileSourceSpec& spec, SourceTally& tally) {
  RaggedTokens result;
  Status read = encode_files_into(main, workers, spec, tally, append_to(result));
  if (!read) return std::move(read).error();
  return result;
}

}  // namespace quorvel
