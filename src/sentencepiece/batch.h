// Encoding a batch of documents with a SentencePieceBPE on all cores.
//
// Documents are grouped with the byte-level batch's chunk target (never cut: the model has
// no pretoken-safe split points of its own), and each group is encoded on the pool with a
// fresh Encoder, because the model is shared and immutable while encoders are not.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "batch/ragged.h"
#include "core/error.h"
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

// One row per document, each equal to encode_raw_with of that document alone. Fails with
// the report "invalid UTF-8 in document: {description}" for the first document that is not
// UTF-8 (nothing is encoded then); internal errors come only from assembling the rows.
// Zero groups create no Encoder; one group runs on the calling thread. Meant to run
// without the interpreter lock.
Result<RaggedTokens> encode_slices_ragged(const SentencePieceBPE& model,
                                          std::span<const std::string_view> docs);

}  // namespace quorvel
