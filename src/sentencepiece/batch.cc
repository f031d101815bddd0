/*
 * Encodes a batch of documents in parallel after checking that all of them are UTF-8. Documents
 * are gathered into consecutive groups of roughly equal bytes, each group is encoded as one chunk,
 * and the chunk results go to a sink; the ragged form is the same path with a sink that appends to
 * rows.
 */
#include "sentencepiece/batch.h"

#include "batch/chunk_plan.h"
#include "batch/encode_batch.h"
#include "core/utf8.h"
#include "parallel/pool.h"

namespace quorvel {

std::optional<std::string> describe_invalid_utf8(std::string_view text) {
  if (is_valid_utf8(text)) return std::nullopt;
  const std::size_t index = valid_utf8_end(text, 0);
  const std::size_t length = invalid_sequence_length(text, index);
  // Length 0 marks a sequence cut off by the end of the text, which has no bad byte count to
  // report.
  if (length == 0) return "incomplete utf-8 byte sequence from index " + std::to_string(index);
  return "invalid utf-8 sequence of " + std::to_string(length) + " bytes from index " +
         std::to_string(index);
}

std::vector<std::pair<std::size_t, std::size_t>> group_documents(
    std::span<const std::string_view> docs, std::size_t target) {
  std::vector<std::pair<std::size_t, std::size_t>> groups;
  std::size_t first = 0;
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < docs.size(); ++i) {
    bytes += docs[i].size();
    // With target 10 and sizes 4, 7, 3 the groups are [0, 2) and [2, 3): the second document
    // brings the sum to 11 and closes the first group.
    if (bytes >= target) {
      groups.emplace_back(first, i + 1);
      first = i + 1;
      bytes = 0;
    }
  }
  // Tests the index rather than the byte count, so trailing empty documents still get a group and
  // hence their rows.
  if (first < docs.size()) groups.emplace_back(first, docs.size());
  return groups;
}

Status encode_slices_into(const SentencePieceBPE& model, EncoderSlots& encoders,
                          std::span<const std::string_view> docs, const ChunkSink& sink) {
  // Validation finishes for the whole batch before any encoding, and the same pass sums the bytes
  // that size the groups.
  std::size_t total = 0;
  for (const std::string_view doc : docs) {
    if (std::optional<std::string> problem = describe_invalid_utf8(doc)) {
      return Error::invalid_input("invalid UTF-8 in document: " + *problem);
    }
    total += doc.size();
  }
  const auto groups = group_documents(docs, chunk_target(total, pool_size()));
  return sink(encode_each_chunk(groups.size(), [&](std::size_t g, std::size_t lane) {
    return encode_documents(model, encoders, lane, [&](auto&& encode_one) {
      for (std::size_t i = groups[g].first; i < groups[g].second; ++i) encode_one(docs[i]);
    });
  }));
}

Result<RaggedTokens> encode_slices_ragged(const SentencePieceBPE& model, EncoderSlots& encoders,
                                          std::span<const std::string_view> docs) {
  RaggedTokens rows;
  Status encoded = encode_slices_into(model, encoders, docs, append_to(rows));
  if (!encoded) return std::move(encoded).error();
  return rows;
}

}  // namespace quorvel
