#include "sentencepiece/encode_files.h"

#include <vector>

#include "batch/encode_batch.h"
#include "batch/encode_files.h"
#include "parallel/pool.h"
#include "sentencepiece/encoder.h"

namespace quorvel {

Result<RaggedTokens> encode_files_ragged(const SentencePieceBPE& model, const FileSourceSpec& spec,
                                         SourceTally& tally) {
  RaggedTokens result;
  Status read = for_each_file_batch(
      spec, file_chunk_bytes(), file_batch_bytes(),
      [&](std::span<FileChunk> batch) -> Status {
        std::vector<ChunkTokens> encoded = encode_each_chunk(batch.size(), [&](std::size_t i) {
          Encoder encoder;
          ChunkTokens out;
          for_each_document(batch[i].range(spec.format), [&](std::string_view doc) {
            const std::size_t before = out.tokens.size();
            encode_raw_with(model, encoder, doc, out.tokens);
            out.doc_lens.push_back(static_cast<std::int64_t>(out.tokens.size() - before));
          });
          return out;
        });
        return append_ragged(result, std::move(encoded));
      },
      tally);
  if (!read) return std::move(read).error();
  return result;
}

}  // namespace quorvel
