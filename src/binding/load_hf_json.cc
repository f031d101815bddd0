/*
 * Turns the contents of a tokenizer.json, handed over from Python, into a tokenizer object.
 * load_hf_json gets its one argument as a byte view from contents_argument, parses it, and lets
 * the parsed model's byte_fallback flag choose between the SentencePiece and the BPE builder. A
 * failure at one step returns at once, so the next step sees only a good result.
 */
#include "binding/load_hf_json.h"

#include <string>
#include <string_view>

#include "binding/arguments.h"
#include "binding/bpe_tokenizer.h"
#include "binding/errors.h"
#include "binding/python_ref.h"
#include "binding/sentencepiece_tokenizer.h"
#include "binding/slots.h"
#include "load_tokenizer/hf/byte_level.h"
#include "load_tokenizer/hf/sentencepiece.h"

namespace quorvel::binding {
namespace {

// The bytes of a str (UTF-8), bytes or bytearray (copied into `copy`); false with
// TypeError for anything else, a str that is not encodable included.
bool contents_argument(PyObject* data, std::string& copy, std::string_view& out) {
  if (PyUnicode_Check(data)) {
    Py_ssize_t length = 0;
    if (const char* utf8 = PyUnicode_AsUTF8AndSize(data, &length)) {
      // The view points into the UTF-8 form that the str object caches, so it holds only while
      // `data` lives.
      out = std::string_view(utf8, static_cast<std::size_t>(length));
      return true;
    }
    PyErr_Clear();  // lone surrogates: refused like any other object
  } else if (PyBytes_Check(data)) {
    char* bytes = nullptr;
    Py_ssize_t length = 0;
    if (PyBytes_AsStringAndSize(data, &bytes, &length) < 0) return false;
    out = std::string_view(bytes, static_cast<std::size_t>(length));
    return true;
  } else if (PyByteArray_Check(data)) {
    // A bytearray can be changed or resized by Python code, which would leave a view into it
    // dangling, so the view is taken over a copy.
    copy.assign(PyByteArray_AsString(data), static_cast<std::size_t>(PyByteArray_Size(data)));
    out = copy;
    return true;
  }
  PyRef type_text(PyObject_Str(reinterpret_cast<PyObject*>(Py_TYPE(data))));
  if (!type_text) return false;
  PyErr_Format(PyExc_TypeError, "expected tokenizer.json contents as str or bytes, got %U",
               type_text.get());
  return false;
}

PyObject* load_hf_json(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    PyObject* data = single_argument(args, kwargs, "load_hf_json", "data");
    if (data == nullptr) return nullptr;
    // Declared ahead of the view because `contents` may point into it and is read again after
    // parsing.
    std::string copy;
    std::string_view contents;
    if (!contents_argument(data, copy, contents)) return nullptr;
    Result<TokenizerJson> json = parse_tokenizer_json(contents);
    if (!json) return raise(json.error());
    if (json->model.byte_fallback) {
      Result<SentencePieceBPE> model = build_sentencepiece(*json);
      if (!model) return raise(model.error());
      // The wrapper gets its own string, since `contents` only borrows memory that need not
      // outlive this call.
      return wrap_sentencepiece_tokenizer(std::move(*model), std::string(contents));
    }
    Result<Tokenizer> tokenizer = build_bpe(*json);
    if (!tokenizer) return raise(tokenizer.error());
    return wrap_bpe_tokenizer(std::move(*tokenizer));
  });
}

}  // namespace

PyMethodDef load_hf_json_function = {
    "load_hf_json", method(load_hf_json), METH_VARARGS | METH_KEYWORDS,
    "load_hf_json(data)\n--\n\n"
    "Load a tokenizer from the contents of a HuggingFace tokenizer.json,\n"
    "given as str or bytes. Returns a SentencePieceTokenizer when the model\n"
    "uses byte_fallback, otherwise a BPETokenizer, built exactly as their\n"
    "from_hf builds them."};

}  // namespace quorvel::binding
