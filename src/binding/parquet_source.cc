#include "binding/parquet_source.h"

#include <string>

#include "binding/arrow_input.h"
#include "binding/file_names.h"

namespace quorvel::binding {
namespace {

// Whether `obj` is a str, bytes or path-like object naming a Parquet file. A compressed
// one (".parquet.gz") is not: Parquet compresses its pages itself, and the file readers
// refuse such a name with a message saying so.
bool names_parquet_file(PyObject* obj) {
  const std::optional<DetectedFormat> format = named_format(obj);
  return format && format->kind == FileKind::kParquet &&
         format->compression == Compression::kNone;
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
