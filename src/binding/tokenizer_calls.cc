#include "binding/tokenizer_calls.h"

#include "binding/arguments.h"
#include "binding/batch_documents.h"
#include "binding/errors.h"
#include "binding/file_sources.h"
#include "binding/numpy_bridge.h"
#include "binding/python_ref.h"
#include "binding/ragged_output.h"
#include "binding/without_lock.h"

namespace quorvel::binding {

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

PyObject* encode_batch_call(
    PyObject* inputs,
    const std::function<Result<RaggedTokens>(std::span<const std::string_view>)>& encode,
    PyObject* report_type) {
  BatchDocuments docs;
  if (!extract_batch(inputs, docs)) return nullptr;
  if (docs.slices.empty()) return ragged_to_python(RaggedTokens{});
  Result<RaggedTokens> ragged = without_interpreter_lock([&] { return encode(docs.slices); });
  if (!ragged) {
    const Error& error = ragged.error();
    return error.kind() == Error::Kind::kReport ? raise(report_type, error.text().c_str())
                                                : raise(error);
  }
  return ragged_to_python(std::move(*ragged));
}

PyObject* encode_files_call(
    const FileSourceSpec& source,
    const std::function<Result<RaggedTokens>(const FileSourceSpec&, SourceTally&)>& encode) {
  SourceTally tally;
  Result<RaggedTokens> ragged = without_interpreter_lock(
      [&]() -> Result<RaggedTokens> { return encode(source, tally); });
  if (!ragged) return raise_source_error(ragged.error(), tally);
  if (!warn_skipped_lines(tally)) return nullptr;
  return ragged_to_python(std::move(*ragged));
}

}  // namespace quorvel::binding
