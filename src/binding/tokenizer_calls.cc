#include "binding/tokenizer_calls.h"

#include <algorithm>

#include "binding/arguments.h"
#include "binding/batch_documents.h"
#include "binding/errors.h"
#include "binding/file_sources.h"
#include "binding/numpy_bridge.h"
#include "binding/parquet_source.h"
#include "binding/python_ref.h"
#include "binding/ragged_output.h"
#include "binding/token_writer.h"
#include "binding/without_lock.h"
#include "batch/encode_files.h"
#include "batch/write_behind.h"

namespace quorvel::binding {

// Results up to this many ids are copied; the room a scratch keeps stays under 4 MiB. A
// fresh buffer per document instead (allocated, zero-filled as a vector, then shrunk by a
// copy) made encoding man_en one document at a time 3-5% slower (cl100k, gpt2).
constexpr std::size_t kCopiedIds = std::size_t{1} << 20;

TokenBuffer take_ids(TokenBuffer& scratch) {
  TokenBuffer ids;
  if (scratch.size() > kCopiedIds) {
    ids = std::move(scratch);
    ids.shrink_to_fit();
    return ids;
  }
  ids.resize_for_overwrite(scratch.size());
  std::copy(scratch.begin(), scratch.end(), ids.begin());
  if (scratch.capacity() > kCopiedIds) scratch = TokenBuffer();
  return ids;
}

PyObject* bytes_object(std::string_view bytes) {
  return PyBytes_FromStringAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size()));
}

PyObject* str_object(std::string_view text) {
  return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

bool decode_argument(PyObject* tokens, std::vector<TokenId>& out) {
  std::span<const TokenId> ids;
  switch (view_array(tokens, ids)) {
    case ArrayView::kFailed:
      return false;
    case ArrayView::kView:
      out.assign(ids.begin(), ids.end());
      return true;
    case ArrayView::kNotThisKind:
      break;
  }
  return token_ids_argument(tokens, "tokens", out);
}

PyObject* vocab_dict(std::size_t size, const std::function<std::string_view(TokenId)>& bytes_of) {
  PyRef vocab(PyDict_New());
  if (!vocab) return nullptr;
  for (std::size_t id = 0; id < size; ++id) {
    const std::string_view bytes = bytes_of(static_cast<TokenId>(id));
    if (bytes.empty()) continue;  // an id without a token
    PyRef key(PyLong_FromSize_t(id));
    PyRef value(bytes_object(bytes));
    if (!key || !value || PyDict_SetItem(vocab.get(), key.get(), value.get()) < 0) return nullptr;
  }
  return vocab.release();
}

PyObject* merges_list(
    std::size_t count,
    const std::function<std::pair<std::string_view, std::string_view>(std::size_t)>& merge_at) {
  PyRef merges(PyList_New(static_cast<Py_ssize_t>(count)));
  if (!merges) return nullptr;
  for (std::size_t i = 0; i < count; ++i) {
    const auto [left, right] = merge_at(i);
    PyObject* pair = Py_BuildValue("(y#y#)", left.data(), static_cast<Py_ssize_t>(left.size()),
                                   right.data(), static_cast<Py_ssize_t>(right.size()));
    if (pair == nullptr) return nullptr;
    PyList_SetItem(merges.get(), static_cast<Py_ssize_t>(i), pair);  // steals `pair`
  }
  return merges.release();
}

namespace {

// Where a call's rows go: into memory, returned as its result, or to a TokenWriter, each
// batch written on a thread of its own while the next is encoded (batch/write_behind.h).
class Rows {
 public:
  explicit Rows(const EncodeOptions& options) : options_(options) {
    if (options.writer != nullptr) use_.emplace(options.writer);
  }
  // False with the exception set when the TokenWriter cannot be used.
  bool ok() const { return !use_ || use_->ok(); }
  bool to_writer() const { return use_.has_value(); }

  // The sink of the call's batches. Starts the writing thread on first use.
  ChunkSink sink() {
    if (!use_) return append_to(rows_);
    if (!behind_) behind_.emplace(use_->writer());
    return behind_->sink();
  }
  // Waits for the writes; runs without the interpreter lock.
  Status finish() { return behind_ ? behind_->finish() : Status(Ok{}); }

  // The call's result (the lock held): the rows, or None once written.
  PyObject* result() {
    if (to_writer()) Py_RETURN_NONE;
    return ragged_to_python(std::move(rows_), options_.output);
  }

 private:
  const EncodeOptions& options_;
  std::optional<WriterUse> use_;
  RaggedTokens rows_;
  std::optional<WriteBehind> behind_;
};

// Encodes `docs` into `rows`: at once into memory; to a writer in groups of about a file
// batch, so that writing one group overlaps encoding the next and the ids of a large
// batch are never all held.
Status encode_into(Rows& rows, std::span<const std::string_view> docs, const EncodeSlices& encode) {
  if (!rows.to_writer()) return encode(docs, rows.sink());
  const std::size_t group_bytes = file_batch_bytes();
  std::size_t first = 0;
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < docs.size(); ++i) {
    bytes += docs[i].size();
    if (bytes >= group_bytes || i + 1 == docs.size()) {
      if (Status done = encode(docs.subspan(first, i + 1 - first), rows.sink()); !done) return done;
      first = i + 1;
      bytes = 0;
    }
  }
  return Ok{};
}

PyObject* encode_parquet(PyObject* parquet, const EncodeOptions& options,
                         const EncodeSlices& encode) {
  Rows rows(options);
  if (!rows.ok()) return nullptr;
  const bool read = for_each_parquet_batch(parquet, [&](std::span<const std::string_view> batch) {
    Status done = without_interpreter_lock([&] { return encode_into(rows, batch, encode); });
    return done ? true : (raise(done.error()), false);
  });
  if (!read) return nullptr;
  Status written = without_interpreter_lock([&] { return rows.finish(); });
  if (!written) return raise(written.error());
  return rows.result();
}

}  // namespace

PyObject* encode_batch_call(PyObject* inputs, const EncodeOptions& options,
                            const EncodeSlices& encode) {
  BatchDocuments docs;
  if (!extract_batch(inputs, options.skip_nulls, docs)) return nullptr;
  Rows rows(options);
  if (!rows.ok()) return nullptr;
  Status done = without_interpreter_lock([&]() -> Status {
    if (Status encoded = encode_into(rows, docs.slices, encode); !encoded) return encoded;
    return rows.finish();
  });
  if (!done) return raise(done.error());
  return rows.result();
}

PyObject* encode_files_call(PyObject* source, const EncodeOptions& options,
                            const EncodeSlices& encode_slices,
                            const EncodeSource& encode_source) {
  bool failed = false;
  if (PyRef parquet = parquet_source(source, failed)) {
    return encode_parquet(parquet.get(), options, encode_slices);
  }
  if (failed) return nullptr;
  const std::optional<FileSourceSpec> spec = resolve_files_source(source);
  if (!spec) return nullptr;
  Rows rows(options);
  if (!rows.ok()) return nullptr;
  SourceTally tally;
  Status done = without_interpreter_lock([&]() -> Status {
    if (Status read = encode_source(*spec, tally, rows.sink()); !read) return read;
    return rows.finish();
  });
  if (!done) return raise(done.error());
  if (!warn_skipped_lines(tally)) return nullptr;
  return rows.result();
}

}  // namespace quorvel::binding
