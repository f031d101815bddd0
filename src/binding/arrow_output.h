// ArrowTokens: a batch result (one row of ids per document) that Arrow consumers take
// without copying, as a large_list<uint32> column through the Arrow PyCapsule interface
// (`__arrow_c_array__`, `__arrow_c_stream__`): `pyarrow.array(result)`,
// `polars.Series(result)`. The ids and the row offsets are also NumPy arrays over the same
// memory (`ids`, `offsets`).
#pragma once

#include "batch/ragged.h"
#include "binding/python.h"

namespace quorvel::binding {

int register_arrow_tokens(PyObject* module);

// Consumes `ragged`. Needs the interpreter lock. Returns nullptr with an exception set.
PyObject* arrow_tokens(RaggedTokens&& ragged);

}  // namespace quorvel::binding
