#include "bpe_train/pretokenize_files.h"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>


#include "bpe_train/console.h"
#include "bpe_train/pretokenize_bytes.h"
#include "input/file_batches.h"
#include "parallel/pool.h"

namespace quorvel {
namespace {

// Chunks of a file counted at once: enough for every thread, few enough to bound memory.
// Measured: pretokenize_file_source on the shared corpora's .jsonl files concatenated four
// times (one 95 MB file), 2 threads, best of 3 passes in each of 3 rounds that take turns,
// machine load 5-6 on its 2 cores: 2 chunks per thread 0.92 s and 62 MB peak RSS, 4
// chunks 0.78 s and 90 MB, 8 chunks 0.91 s and 144 MB (times within about 15% of each
// other from round to round; the memory grows with the chunks and their count maps).
constexpr std::size_t kChunksPerThread = 4;

Result<OwnedPretokenCounts> pretokenize_file(const std::string& path, const DocFormat& format,
                                             SourceTally& tally) {
  const auto start = std::chrono::steady_clock::now();
  print_stderr_line("Processing " + debug_quoted(path) + " (" +
                    describe_reading(format, detect_format(path).compression) + ")");
  const FileSourceSpec file{{path}, format};
  const std::size_t chunk_bytes = std::size_t{1} << 20;
  std::uint64_t bytes_read = 0;
  OwnedPretokenCounts counts;
  Status read = for_each_file_batch(
      file, chunk_bytes, kChunksPerThread * static_cast<std::size_t>(pool_size()) * chunk_bytes,
      [&](std::span<FileChunk> batch) -> Status {
        std::vector<OwnedPretokenCounts> maps(batch.size() + 1);
        maps.back() = std::move(counts);
        for (const FileChunk& chunk : batch) bytes_read += chunk.chunk.size;
        parallel_for(batch.size(), [&](std::size_t i) {
          for_each_document(batch[i].range(format),
                            [&](std::string_view document) { count_pretokens(document, maps[i]); });
        });
        counts = merge_counts_pairwise(maps);
        return Ok{};
      },
      tally);
  if (!read) return std::move(read).error();
  print_stderr_line("Counted " + debug_quoted(path) + ": " + format_size(bytes_read) + " in " +
                    format_duration(std::chrono::steady_clock::now() - start));
  return counts;
}

}  // namespace

Result<OwnedPretokenCounts> pretokenize_file_source(const FileSourceSpec& spec,
                                                    SourceTally& tally) {
  print_stderr_line("FileSource: processing " + std::to_string(spec.paths.size()) +
                    " files across " + std::to_string(pool_size()) + " threads");
  std::vector<OwnedPretokenCounts> maps(spec.paths.size());
  std::mutex failure_mutex;
  std::optional<Error> failure;
  auto failed = [&] {
    std::lock_guard<std::mutex> lock(failure_mutex);
    return failure.has_value();
  };
  parallel_for(spec.paths.size(), [&](std::size_t i) {
    if (failed()) return;  // the call fails anyway: start no further file
    SourceTally file_tally;
    Result<OwnedPretokenCounts> file = pretokenize_file(spec.paths[i], spec.format, file_tally);
    std::lock_guard<std::mutex> lock(failure_mutex);
    tally.skipped_lines += file_tally.skipped_lines;
    if (file) {
      maps[i] = std::move(*file);
      return;
    }
    if (!failure) failure.emplace(std::move(file).error());
  });
  OwnedPretokenCounts counts = failed() ? OwnedPretokenCounts() : merge_counts_pairwise(maps);
  if (failure) return std::move(*failure);
  return counts;
}

std::string describe_reading(const DocFormat& format, Compression compression) {
  std::string text = visit_format(
      format,
      [](const TextFormat& plain) -> std::string {
        if (!plain.separator) return "text, one document";
        return "text split at " + debug_quoted(*plain.separator);
      },
      [](const JsonlFormat& jsonl) -> std::string {
        return "JSON Lines, field " + debug_quoted(jsonl.field);
      });
  switch (compression) {
    case Compression::kNone:
      return text + ", uncompressed";
    case Compression::kGzip:
      return text + ", gzip";
    case Compression::kZstd:
      return text + ", zstd";
  }
  return text;
}

}  // namespace quorvel
