/*
 * Gives the encoders a byte view of a Python object together with whatever keeps those bytes
 * alive. extract_doc picks the case by type and hands a str to str_utf8, which may have to build a
 * substitute str. An empty optional means that a Python exception is set.
 */
#include "binding/documents.h"

namespace quorvel::binding {
namespace {

void raise_not_a_document(PyObject* obj) {
  PyObject* type_text = PyObject_Str(reinterpret_cast<PyObject*>(Py_TYPE(obj)));
  if (type_text == nullptr) return;
  // Path-like objects get a hint: they are files to read, not text to encode.
  PyObject* as_path = PyOS_FSPath(obj);
  const char* hint = as_path != nullptr ? "; to encode files, use encode_files" : "";
  Py_XDECREF(as_path);
  // PyOS_FSPath leaves an exception for an object that is not path-like; it is dropped before the
  // TypeError is built.
  PyErr_Clear();
  PyErr_Format(PyExc_TypeError, "expected str or bytes, got %U%s", type_text, hint);
  Py_DECREF(type_text);
}

}  // namespace

std::optional<std::string_view> str_utf8(PyObject* str, PyRef& replacement) {
  Py_ssize_t length = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(str, &length);
  if (utf8 == nullptr) {
    if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) return std::nullopt;
    PyErr_Clear();
    // UTF-16 pairs surrogates up again; decoding replaces the lone ones.
    PyRef utf16(PyUnicode_AsEncodedString(str, "utf-16-le", "surrogatepass"));
    if (!utf16) return std::nullopt;
    char* data = nullptr;
    Py_ssize_t size = 0;
    if (PyBytes_AsStringAndSize(utf16.get(), &data, &size) < 0) return std::nullopt;
    // The surrogates D83D DE00 come back as U+1F600, a lone D83D as U+FFFD. Naming the order also
    // keeps a leading U+FEFF as text; with 0 it would be consumed as a byte order mark.
    int byte_order = -1;  // little-endian
    replacement = PyRef(PyUnicode_DecodeUTF16(data, size, "replace", &byte_order));
    if (!replacement) return std::nullopt;
    utf8 = PyUnicode_AsUTF8AndSize(replacement.get(), &length);
    if (utf8 == nullptr) return std::nullopt;
  }
  return std::string_view(utf8, static_cast<std::size_t>(length));
}

std::optional<EncodeInput> extract_doc(PyObject* obj) {
  if (PyUnicode_Check(obj)) {
    PyRef replacement;
    const std::optional<std::string_view> utf8 = str_utf8(obj, replacement);
    if (!utf8) return std::nullopt;
    // The owner has to be the str whose UTF-8 is viewed. EncodeInput takes its own reference, so a
    // replacement outlives the local PyRef.
    return std::optional<EncodeInput>(std::in_place, EncodeInput::Kind::kText,
                                      replacement ? replacement.get() : obj, *utf8);
  }
  if (PyBytes_Check(obj)) {
    char* data = nullptr;
    Py_ssize_t length = 0;
    if (PyBytes_AsStringAndSize(obj, &data, &length) < 0) return std::nullopt;
    return std::optional<EncodeInput>(std::in_place, EncodeInput::Kind::kBytes, obj,
                                      std::string_view(data, length));
  } else if (PyByteArray_Check(obj)) {
    // A bytearray can change or be resized while the view is in use, so it is copied.
    return std::optional<EncodeInput>(
        std::in_place, std::make_shared<const std::string>(
                           PyByteArray_AsString(obj),
                           static_cast<std::size_t>(PyByteArray_Size(obj))));
  }
  raise_not_a_document(obj);
  return std::nullopt;
}

}  // namespace quorvel::binding
