// Recognising the Parquet input of encode_files and train_bpe: a ParquetFileSource (the
// Python class in quorvel/parquet.py, which reads the files through pyarrow), or a path
// or list of paths whose first names a ".parquet" file (any case), meaning such a source over
// column "text".
#pragma once

#include <functional>
#include <span>
#include <string_view>

#include "binding/python.h"
#include "binding/python_ref.h"

namespace quorvel::binding {

// The ParquetFileSource that `obj` means (a new reference), or null without an exception
// when `obj` means no Parquet input. Null with the exception set when making the source
// fails (pyarrow missing: ImportError naming the extra; a missing file or column).
PyRef parquet_source(PyObject* obj, bool& failed);

// Reads the batches of a ParquetFileSource in order, with the interpreter lock held, and
// calls `each` with the rows of every batch (null rows left out if the source's
// `skip_nulls` says so, refused otherwise; arrow_input.h). False with the exception set
// when reading fails or `each` returns false.
bool for_each_parquet_batch(PyObject* parquet,
                            const std::function<bool(std::span<const std::string_view>)>& each);

}  // namespace quorvel::binding
