#include "batch/encode_files.h"

#include <string_view>
#include <vector>

#include "batch/chunk_plan.h"
#include "batch/encode_batch.h"
#include "parallel/pool.h"

namespace quorvel {
namespace {

bool each_file_is_one_document(const DocFormat& format) {
  const auto* text = std::get_if<TextFormat>(&format);
  return text != nullptr && !text->separator;
}

}  // namespace

std::size_t file_chunk_bytes() { return kFileChunkBytes; }

std::size_t file_batch_bytes() {
  return kBatchChunksPerThread * static_cast<std::size_t>(pool_size()) * file_chunk_bytes();
}

Status encode_files_into(const Tokenizer& main, WorkerPool& workers, const FileSourceSpec& spec,
                         SourceTally& tally, const ChunkSink& sink) {
  const bool whole_files = each_file_is_one_document(spec.format);
  return for_each_file_batch(
      spec, file_chunk_bytes(), file_batch_bytes(),
      [&](std::span<FileChunk> batch) -> Status {
        if (whole_files) {
          std::vector<std::string_view> docs;
          docs.reserve(batch.size());
          for (const FileChunk& file : batch) docs.push_back(file.chunk.view().bytes);
          return sink(encode_slices(main, workers, docs));
        }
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
