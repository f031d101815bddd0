/*
 * Joins the file reader to the chunk encoder: each batch of chunks becomes one vector of tokens
 * for the sink.
 */
#include "sentencepiece/encode_files.h"

#include <vector>

#include "batch/encode_batch.h"
#include "batch/encode_files.h"

namespace quorvel {

Status encode_files_into(const SentencePieceBPE& model, EncoderSlots& encoders,
                         const FileSourceSpec& spec, SourceTally& tally, const ChunkSink& sink) {
  return for_each_file_batch(
      spec, file_chunk_bytes(), file_batch_bytes(),
      [&](std::span<FileChunk> batch) -> Status {
        std::vector<ChunkTokens> encoded =
            encode_each_chunk(batch.size(), [&](std::size_t i, std::size_t lane) {
          // The callback feeds chunk i's documents to encode_one, so no list of them is built
          // here.
          return encode_documents(model, encoders, lane, [&](auto&& encode_one) {
            for_each_document(batch[i].range(spec.format), encode_one);
          });
        });
        // The sink's status becomes the batch's, which tells the reader of a failure.
        return sink(std::move(encoded));
      },
      tally);
}

}  // namespace quorvel
