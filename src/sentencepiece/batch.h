// Encoding a batch of documents with a SentencePieceBPE on all cores.
//
// Documents are grouped with the byte-level batch's chunk target (never cut: the model has
// no pretoken-safe split points of its own), and each group is encoded on the pool with
// one slot's Encoder: the model is shared and immutable while encoders are not, and each
// slot's encoder keeps its unit cache across groups and calls, as the byte-level forks do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "batch/ragged.h"
#include "batch/worker_slots.h"
#include "core/error.h"
#include "sentencepiece/encoder.h"
#include "sentencepiece/model.h"

namespace quorvel {

// Why `text` is not UTF-8: "invalid utf-8 sequence of {n} bytes from index {i}" or
// "incomplete utf-8 byte sequence from index {i}" (i counted from the start of `text`), or
// nullopt when it is valid.
std::optional<std::string> describe_invalid_utf8(std::string_view text);

// Groups of consecutive documents, [first, end): a group closes once its bytes reach
// `target`, so a document of any size joins the open group and may close it.
std::vector<std::pair<std::size_t, std::size_t>> group_documents(
    std::span<const std::string_view> docs, std::size_t target);

// The encoders of one model's batch and file work, one per pool slot (made on first use).
using EncoderSlots = WorkerSlots<Encoder>;

// Encodes the documents that `each_document` hands to its callback, on one slot's encoder
// (slot number `lane` when it is free): their ids back to back and one count per document.
template <class EachDocument>
ChunkTokens encode_documents(const SentencePieceBPE& model, EncoderSlots& encoders,
                             std::size_t lane, EachDocument&& each_document) {
  return encoders.with_worker([] { return std::make_unique<Encoder>(); }, [&](Encoder& encoder) {
    ChunkTokens out;
    each_document([&](std::string_view doc) {
      const std::size_t before = out.tokens.size();
      encode_raw_with(model, encoder, doc, out.tokens);
      out.doc_lens.push_back(static_cast<std::int64_t>(out.tokens.size() - before));
    });
    return out;
  }, lane);
}

// One row per document, each equal to encode_raw_with of that document alone. Fails with
// invalid input "invalid UTF-8 in document: {description}" for the first document that is not
// UTF-8 (nothing is encoded then); internal errors come only from assembling the rows.
// Zero groups touch no encoder; one group runs on the calling thread. Meant to run
// without the interpreter lock.
Result<RaggedTokens> encode_slices_ragged(const SentencePieceBPE& model, EncoderSlots& encoders,
                                          std::span<const std::string_view> docs);

// The same, the chunk results handed to `sink` in one batch instead of assembled.
Status encode_slices_into(const SentencePieceBPE& model, EncoderSlots& encoders,
                          std::span<const std::string_view> docs, const ChunkSink& sink);

}  // namespace quorvel
