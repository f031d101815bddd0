// What the methods of BPETokenizer and SentencePieceTokenizer share: the property
// docstrings, reading decode's argument, building the vocab and merges values, and the
// bodies of encode_batch and encode_files around their engine call. The functions need
// the interpreter lock and return nullptr with an exception set on failure.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "batch/ragged.h"
#include "binding/arguments.h"
#include "binding/python.h"
#include "core/error.h"
#include "core/token.h"
#include "core/token_buffer.h"
#include "input/file_source.h"
#include "input/file_batches.h"

namespace quorvel::binding {

// The docstrings of the vocab_size, vocab and merges properties of both classes.
inline constexpr const char* kVocabSizeDoc =
    "Size of the vocabulary: one greater than the largest token ID,\n"
    "including added tokens.";
inline constexpr const char* kVocabDoc =
    "The vocabulary as a freshly built dict mapping token ID to token\n"
    "bytes, in ID order, including added tokens.";
inline constexpr const char* kMergesDoc =
    "The merge rules as a freshly built list of `(left, right)` byte\n"
    "pairs in merge-priority order.";

PyObject* bytes_object(std::string_view bytes);
PyObject* str_object(std::string_view text);

// The ids of decode's `tokens`: a uint32 ndarray, or any sequence of ints. False with an
// exception set.
bool decode_argument(PyObject* tokens, std::vector<TokenId>& out);

// {id: bytes} for the ids below `size` whose bytes are not empty, in id order.
PyObject* vocab_dict(std::size_t size, const std::function<std::string_view(TokenId)>& bytes_of);

// [(left, right), ...] for `count` merges, in order.
PyObject* merges_list(
    std::size_t count,
    const std::function<std::pair<std::string_view, std::string_view>(std::size_t)>& merge_at);

// The ids that a single-document `encode` wrote into `scratch` (a buffer its object keeps
// across calls, with room for one id per input byte), in a buffer of their own: copied
// out when they are few, so that the scratch keeps its room for the next call; a large
// result takes the scratch buffer itself, its room past the ids given back.
TokenBuffer take_ids(TokenBuffer& scratch);

// A tokenizer's engine calls, each handing its chunk results to a sink (batch/ragged.h).
using EncodeSlices = std::function<Status(std::span<const std::string_view>, const ChunkSink&)>;
using EncodeSource =
    std::function<Status(const FileSourceSpec&, SourceTally&, const ChunkSink&)>;

// encode_batch: extracts the documents of `inputs` and runs `encode` on their byte slices
// with the interpreter lock released; a failure raises its exception (errors.h). With a
// TokenWriter as the output, the documents are encoded in groups of about a file batch
// (batch/encode_files.h), each written while the next is encoded, and None is returned.
PyObject* encode_batch_call(PyObject* inputs, const EncodeOptions& options,
                            const EncodeSlices& encode);

// encode_files: Parquet input (parquet_source.h) is read one batch of rows at a time with
// the interpreter lock held, each batch encoded by `encode_slices` with it released. Any
// other source is resolved (file_sources.h) and run on `encode_source` with the lock
// released. A failure raises its exception (errors.h): a file that cannot be read its
// OSError, an unreadable JSON Lines line ValueError naming file and line; skipped lines are
// reported by a warning (`warn_skipped_lines`). The rows are the result, or, with a
// TokenWriter as the output, written while later ones are encoded (None is returned).
PyObject* encode_files_call(PyObject* source, const EncodeOptions& options,
                            const EncodeSlices& encode_slices,
                            const EncodeSource& encode_source);

}  // namespace quorvel::binding
