#include "sentencepiece/encode_files.h"

#include "batch/chunk_plan.h"
#include "batch/encode_batch.h"
#include "input/file_range.h"
#include "parallel/pool.h"
#include "sentencepiece/encoder.h"

namespace quorvel {

Result<RaggedTokens> encode_files_ragged(const SentencePieceBPE& model,
                                         std::span<const LoadedFile> files,
                                         const DocFormat& format) {
  std::size_t total = 0;
  for (const LoadedFile& file : files) total += file.bytes().size();
  const std::vector<FileRange> ranges =
      plan_file_ranges(files, format, chunk_target(total, pool_size()));
  return assemble_ragged(encode_each_chunk(ranges.size(), [&](std::size_t i) {
    Encoder encoder;
    ChunkTokens out;
    for_each_document(ranges[i], [&](std::string_view doc) {
      const std::size_t before = out.tokens.size();
      encode_raw_with(model, encoder, doc, out.tokens);
      out.doc_lens.push_back(static_cast<std::int64_t>(out.tokens.size() - before));
    });
    return out;
  }));
}

}  // namespace quorvel
