// Reading Python objects that offer the Arrow PyCapsule interface (`__arrow_c_array__` or
// `__arrow_c_stream__`: pyarrow arrays, chunked arrays, record batches and readers,
// polars Series, ...) as documents, viewing the producer's buffers in place.
#pragma once

#include <vector>

#include "arrow/c_data.h"
#include "arrow/string_rows.h"
#include "binding/python.h"

namespace quorvel::binding {

// The rows read and the arrays they point into, kept unreleased while the rows are used.
struct ArrowDocuments {
  std::vector<arrow::OwnedArray> arrays;
  arrow::StringRows rows;
};

// Whether `obj` offers either capsule method.
bool has_arrow_interface(PyObject* obj);

// Appends every row of `obj` (an array, or each array of its stream, in order) to `out`.
// A stream is read to its end with the interpreter lock held, as its producer may run
// Python. Null rows are left out when `skip_nulls`, and otherwise refused with TypeError
// "Arrow input holds {n} null values; {remedy}". A column that is not strings or binary
// values raises TypeError. False with the exception set.
bool read_arrow(PyObject* obj, bool skip_nulls, const char* remedy, ArrowDocuments& out);

}  // namespace quorvel::binding
