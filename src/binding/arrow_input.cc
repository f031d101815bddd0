#include "binding/arrow_input.h"

#include <utility>

#include "binding/errors.h"
#include "binding/python_ref.h"

namespace quorvel::binding {
namespace {

// Moves the struct out of a producer's capsule, leaving it released there, as the capsule
// interface asks of a consumer that keeps the data. A capsule whose struct is released
// already (a producer handing back capsules that were consumed) is refused before any of
// its stale pointers is read or called.
template <class Struct>
bool take_capsule(PyObject* capsule, const char* name, arrow::Owned<Struct>& out) {
  auto* value = static_cast<Struct*>(PyCapsule_GetPointer(capsule, name));
  if (value == nullptr) return false;
  if (value->release == nullptr) {
    PyErr_Format(PyExc_ValueError,
                 "the %s capsule was already consumed (its struct is released); "
                 "pass the Arrow object itself, or capsules fresh from it",
                 name);
    return false;
  }
  out = arrow::Owned<Struct>(value);
  return true;
}

bool raise_rows_error(const Error& error) {
  raise(error.kind() == Error::Kind::kReport ? PyExc_TypeError : PyExc_ValueError,
        error.text().c_str());
  return false;
}

bool read_array(PyObject* obj, ArrowDocuments& out) {
  PyRef pair(PyObject_CallMethod(obj, "__arrow_c_array__", nullptr));
  if (!pair) return false;
  if (!PyTuple_Check(pair.get()) || PyTuple_Size(pair.get()) != 2) {
    return raise(PyExc_TypeError, "__arrow_c_array__ must return a (schema, array) pair"),
           false;
  }
  arrow::OwnedSchema schema;
  arrow::OwnedArray array;
  if (!take_capsule(PyTuple_GetItem(pair.get(), 0), "arrow_schema", schema) ||
      !take_capsule(PyTuple_GetItem(pair.get(), 1), "arrow_array", array)) {
    return false;
  }
  if (Status read = arrow::append_string_rows(*schema, *array, out.rows); !read) {
    return raise_rows_error(read.error());
  }
  out.arrays.push_back(std::move(array));
  return true;
}

bool read_stream(PyObject* obj, ArrowDocuments& out) {
  PyRef capsule(PyObject_CallMethod(obj, "__arrow_c_stream__", nullptr));
  if (!capsule) return false;
  arrow::OwnedStream stream;
  if (!take_capsule(capsule.get(), "arrow_array_stream", stream)) return false;
  bool rows_failed = false;
  Status read = arrow::for_each_stream_array(
      *stream.get(),
      [&](const ArrowSchema& schema) {
        Status accepted = arrow::check_string_column(schema);
        rows_failed = !accepted;
        return accepted;
      },
      [&](const ArrowSchema& schema, arrow::OwnedArray&& array) -> Status {
        Status rows = arrow::append_string_rows(schema, *array, out.rows);
        if (rows) out.arrays.push_back(std::move(array));
        rows_failed = !rows;
        return rows;
      });
  if (read) return true;
  if (rows_failed) return raise_rows_error(read.error());
  // A producer that runs Python may leave its own exception: that one is the user's.
  if (!PyErr_Occurred()) raise(PyExc_RuntimeError, read.error().text().c_str());
  return false;
}

}  // namespace

bool has_arrow_interface(PyObject* obj) {
  return PyObject_HasAttrString(obj, "__arrow_c_array__") ||
         PyObject_HasAttrString(obj, "__arrow_c_stream__");
}

bool read_arrow(PyObject* obj, bool skip_nulls, const char* remedy, ArrowDocuments& out) {
  const bool read = PyObject_HasAttrString(obj, "__arrow_c_array__") ? read_array(obj, out)
                                                                      : read_stream(obj, out);
  if (!read) return false;
  if (out.rows.nulls > 0 && !skip_nulls) {
    PyErr_Format(PyExc_TypeError, "Arrow input holds %zu null values; %s", out.rows.nulls,
                 remedy);
    return false;
  }
  return true;
}

}  // namespace quorvel::binding
