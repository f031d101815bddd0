#include "batch/encode_files.h"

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

Result<RaggedTokens> encode_files_ragged(const Tokenizer& main, WorkerPool& workers,
                                         std::span<const LoadedFile> files,
                                         const DocFormat& format) {
  if (each_file_is_one_document(format)) {
    std::vector<std::string_view> docs;
    docs.reserve(files.size());
    for (const LoadedFile& file : files) docs.push_back(file.bytes());
    return encode_slices_ragged(main, workers, docs);
  }
  std::size_t total = 0;
  for (const LoadedFile& file : files) total += file.bytes().size();
  const std::vector<FileRange> ranges =
      plan_file_ranges(files, format, chunk_target(total, pool_size()));
  const std::vector<EncodeChunk> plan(ranges.begin(), ranges.end());
  return assemble_ragged(encode_chunks_pooled(plan, {}, main, workers));
}

}  // namespace quorvel
