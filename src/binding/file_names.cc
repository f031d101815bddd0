/*
 * Converts path-like Python objects to file-system bytes and asks detect_format what the name
 * says. Both entry points go through path_bytes but treat failure differently: file_format passes
 * the Python exception on, while named_format clears it and reports no format.
 */
#include "binding/file_names.h"

#include <string>

#include "binding/python_ref.h"

namespace quorvel::binding {
namespace {

// The file-system bytes of a path-like `obj`, or nothing with the exception set.
std::optional<std::string> path_bytes(PyObject* obj) {
  PyRef path(PyOS_FSPath(obj));
  if (!path) return std::nullopt;
  // PyOS_FSPath gives str or bytes. Bytes are used as they are, with an extra reference because
  // `path` and `encoded` each release one.
  PyRef encoded(PyUnicode_Check(path.get()) ? PyUnicode_EncodeFSDefault(path.get())
                                            : (Py_INCREF(path.get()), path.get()));
  if (!encoded) return std::nullopt;
  char* data = nullptr;
  Py_ssize_t length = 0;
  if (PyBytes_AsStringAndSize(encoded.get(), &data, &length) < 0) return std::nullopt;
  return std::string(data, static_cast<std::size_t>(length));
}

PyObject* file_format(PyObject*, PyObject* path) {
  const std::optional<std::string> bytes = path_bytes(path);
  if (!bytes) return nullptr;
  const DetectedFormat detected = detect_format(*bytes);
  const std::string_view kind = file_kind_name(detected.kind);
  PyRef kind_text(PyUnicode_FromStringAndSize(kind.data(), static_cast<Py_ssize_t>(kind.size())));
  if (!kind_text) return nullptr;
  PyRef compression;
  switch (detected.compression) {
    case Compression::kNone:
      // PyRef releases what it holds, so None needs a reference of its own here, just as the new
      // strings below bring theirs.
      Py_INCREF(Py_None);
      compression = PyRef(Py_None);
      break;
    case Compression::kGzip:
      compression = PyRef(PyUnicode_FromString("gzip"));
      break;
    case Compression::kZstd:
      compression = PyRef(PyUnicode_FromString("zstd"));
      break;
  }
  // None is a real object, so a null `compression` means that creating the string failed.
  if (!compression) return nullptr;
  return PyTuple_Pack(2, kind_text.get(), compression.get());
}

}  // namespace

std::optional<DetectedFormat> named_format(PyObject* obj) {
  // Objects such as an int or a list are turned away before any conversion is tried.
  if (!PyUnicode_Check(obj) && !PyBytes_Check(obj) &&
      !PyObject_HasAttrString(obj, "__fspath__")) {
    return std::nullopt;
  }
  const std::optional<std::string> bytes = path_bytes(obj);
  if (!bytes) {
    // A conversion can still fail, for example when __fspath__ raises; for this caller that just
    // means no name.
    PyErr_Clear();
    return std::nullopt;
  }
  return detect_format(*bytes);
}

PyMethodDef file_format_function = {
    "file_format", file_format, METH_O,
    "file_format(path)\n--\n\n"
    "How the files of encode_files, train_bpe and the command line are read,\n"
    "by the file's name: (kind, compression), kind being \"jsonl\" (a name\n"
    "ending in .jsonl), \"parquet\" (.parquet) or \"text\" (anything else) and\n"
    "compression \"gzip\" (.gz), \"zstd\" (.zst, .zstd) or None, taken from at\n"
    "most one suffix before the kind's. Case does not matter."};

}  // namespace quorvel::binding
