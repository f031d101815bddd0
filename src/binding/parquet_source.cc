#include "binding/parquet_source.h"

#include <string>

#include "binding/arrow_input.h"

namespace quorvel::binding {
namespace {

// Whether `obj` is a str, bytes or path-like object naming a ".parquet" file.
bool names_parquet_file(PyObject* obj) {
  if (!PyUnicode_Check(obj) && !PyBytes_Check(obj) &&
      !PyObject_HasAttrString(obj, "__fspath__")) {
    return false;
  }
  PyRef path(PyOS_FSPath(obj));
  if (!path) {
    PyErr_Clear();
    return false;
  }
  PyRef encoded(PyUnicode_Check(path.get()) ? PyUnicode_EncodeFSDefault(path.get())
                                            : (Py_INCREF(path.get()), path.get()));
  if (!encoded) {
    PyErr_Clear();
    return false;
  }
  char* data = nullptr;
  Py_ssize_t length = 0;
  if (PyBytes_AsStringAndSize(encoded.get(), &data, &length) < 0) {
    PyErr_Clear();
    return false;
  }
  return extension(std::string_view(data, static_cast<std::size_t>(length))) == "parquet";
}

bool means_parquet_files(PyObject* obj) {
  if (names_parquet_file(obj)) return true;
  if (!PyList_Check(obj) && !PyTuple_Check(obj)) return false;
  if (PySequence_Size(obj) < 1) return false;
  PyRef first(PySequence_GetItem(obj, 0));
  if (!first) {
    PyErr_Clear();
    return false;
  }
  return names_parquet_file(first.get());
}

}  // namespace

std::optional<std::string_view> extension(std::string_view path) {
  while (true) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    if (path.size() >= 2 && path.substr(path.size() - 2) == "/.") {
      path.remove_suffix(2);
      continue;
    }
    break;
  }
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

PyRef parquet_source(PyObject* obj, bool& failed) {
  failed = false;
  const bool from_paths = means_parquet_files(obj);
  // The class lives in the Python package; without the package nothing is Parquet input.
  PyRef module = import_optional("quorvel.parquet", failed);
  if (!module) return PyRef();
  PyRef source_class(PyObject_GetAttrString(module.get(), "ParquetFileSource"));
  if (!source_class) {
    failed = true;
    return PyRef();
  }
  if (from_paths) {
    PyRef source(PyObject_CallFunctionObjArgs(source_class.get(), obj, nullptr));
    failed = !source;
    return source;
  }
  const int is_source = PyObject_IsInstance(obj, source_class.get());
  if (is_source < 0) failed = true;
  if (is_source <= 0) return PyRef();
  Py_INCREF(obj);
  return PyRef(obj);
}

bool for_each_parquet_batch(PyObject* parquet,
                            const std::function<bool(std::span<const std::string_view>)>& each) {
  PyRef flag(PyObject_GetAttrString(parquet, "skip_nulls"));
  if (!flag) return false;
  const int skip_nulls = PyObject_IsTrue(flag.get());
  if (skip_nulls < 0) return false;
  PyRef batches(PyObject_GetIter(parquet));
  if (!batches) return false;
  while (PyRef batch{PyIter_Next(batches.get())}) {
    ArrowDocuments docs;
    if (!read_arrow(batch.get(), skip_nulls != 0,
                    "pass skip_nulls=True to ParquetFileSource to leave them out", docs) ||
        !each(docs.rows.rows)) {
      return false;
    }
  }
  return !PyErr_Occurred();
}

}  // namespace quorvel::binding
