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
#include "binding/without_lock.h"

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

std::nullptr_t raise_encode_error(const Error& error, PyObject* report_type) {
  return error.kind() == Error::Kind::kReport ? raise(report_type, error.text().c_str())
                                              : raise(error);
}

// Appends the rows of `part` after those of `into`; the first part is taken over whole.
void append_rows(RaggedTokens& into, RaggedTokens&& part) {
  if (into.counts.empty()) {
    into = std::move(part);
    return;
  }
  const std::size_t held = into.tokens.size();
  into.tokens.resize_for_overwrite(held + part.tokens.size());
  std::copy(part.tokens.begin(), part.tokens.end(), into.tokens.begin() + held);
  into.counts.insert(into.counts.end(), part.counts.begin(), part.counts.end());
}

PyObject* encode_parquet(PyObject* parquet, const EncodeOptions& options,
                         const EncodeSlices& encode, PyObject* report_type) {
  RaggedTokens result;
  const bool read = for_each_parquet_batch(parquet, [&](std::span<const std::string_view> rows) {
    Status done = without_interpreter_lock([&]() -> Status {
      Result<RaggedTokens> part = encode(rows);
      if (!part) return std::move(part).error();
      append_rows(result, std::move(*part));
      return Ok{};
    });
    return done ? true : (raise_encode_error(done.error(), report_type), false);
  });
  return read ? ragged_to_python(std::move(result), options.output) : nullptr;
}

}  // namespace

PyObject* encode_batch_call(PyObject* inputs, const EncodeOptions& options,
                            const EncodeSlices& encode, PyObject* report_type) {
  BatchDocuments docs;
  if (!extract_batch(inputs, options.skip_nulls, docs)) return nullptr;
  if (docs.slices.empty()) return ragged_to_python(RaggedTokens{}, options.output);
  Result<RaggedTokens> ragged = without_interpreter_lock([&] { return encode(docs.slices); });
  if (!ragged) return raise_encode_error(ragged.error(), report_type);
  return ragged_to_python(std::move(*ragged), options.output);
}

PyObject* encode_files_call(PyObject* source, const EncodeOptions& options,
                            const EncodeSlices& encode_slices, PyObject* report_type,
                            const EncodeSource& encode_source) {
  bool failed = false;
  if (PyRef parquet = parquet_source(source, failed)) {
    return encode_parquet(parquet.get(), options, encode_slices, report_type);
  }
  if (failed) return nullptr;
  const std::optional<FileSourceSpec> spec = resolve_files_source(source);
  if (!spec) return nullptr;
  SourceTally tally;
  Result<RaggedTokens> ragged = without_interpreter_lock(
      [&]() -> Result<RaggedTokens> { return encode_source(*spec, tally); });
  if (!ragged) return raise_source_error(ragged.error(), tally);
  if (!warn_skipped_lines(tally)) return nullptr;
  return ragged_to_python(std::move(*ragged), options.output);
}

}  // namespace quorvel::binding
