#include "input/file_batches.h"

#include <string>
#include <utility>
#include <vector>

#include "input/decompress.h"
#include "input/io_error.h"

namespace quorvel {
namespace {

Status check_tallies(std::span<const FileChunk> batch, const FileSourceSpec& spec,
                     SourceTally& tally) {
  for (const FileChunk& chunk : batch) {
    tally.skipped_lines += chunk.tally.skipped;
    if (const std::optional<LineTally::Invalid>& invalid = chunk.tally.invalid) {
      tally.invalid_line = true;
      return io_error(spec.paths[chunk.path_index],
                      "line " + std::to_string(chunk.chunk.first_line + invalid->line + 1) +
                          ": " + invalid->why);
    }
  }
  return Ok{};
}

}  // namespace

Status for_each_file_batch(const FileSourceSpec& spec, std::size_t chunk_bytes,
                           std::size_t batch_bytes,
                           const std::function<Status(std::span<FileChunk>)>& process,
                           SourceTally& tally) {
  std::vector<FileChunk> batch;
  std::size_t held = 0;
  auto flush = [&]() -> Status {
    if (batch.empty()) return Ok{};
    Status done = process(batch);
    if (done) done = check_tallies(batch, spec, tally);
    batch.clear();
    held = 0;
    return done;
  };
  for (std::size_t i = 0; i < spec.paths.size(); ++i) {
    Result<std::unique_ptr<ByteStream>> stream = open_input(spec.paths[i]);
    if (!stream) return std::move(stream).error();
    DocumentChunks chunks(std::move(*stream), spec.format, chunk_bytes);
    for (;;) {
      Result<std::optional<DocumentChunk>> chunk = chunks.next();
      if (!chunk) return std::move(chunk).error();
      if (!*chunk) break;
      held += (*chunk)->size;
      batch.push_back(FileChunk{std::move(**chunk), i, {}});
      if (held >= batch_bytes) {
        if (Status done = flush(); !done) return done;
      }
    }
  }
  return flush();
}

}  // namespace quorvel
