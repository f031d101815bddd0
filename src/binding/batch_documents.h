// Turning the `inputs` of encode_batch into byte slices, one per document, without copying
// (only bytearray contents are copied). An awkward Array is read through its flat buffers:
// three calls into awkward, no Python object per document; an Arrow column through the
// Arrow C data interface, its buffers viewed in place.
#pragma once

#include <string_view>
#include <vector>

#include "binding/arrow_input.h"
#include "binding/documents.h"
#include "binding/python.h"
#include "binding/python_ref.h"

namespace quorvel::binding {

struct BatchDocuments {
  std::vector<EncodeInput> inputs;  // list batches: keeps each document's object alive
  PyRef content;                    // awkward batches: the flat uint8 content array
  ArrowDocuments arrow;             // Arrow batches: the arrays the slices point into
  std::vector<std::string_view> slices;
};

// Fills `out` from `inputs` (list / tuple of str or of bytes-like, an awkward Array of
// strings or bytestrings, or an Arrow column of strings or binary values, whose null rows
// are left out when `skip_nulls` and refused otherwise). Returns false with the Python
// exception set.
bool extract_batch(PyObject* inputs, bool skip_nulls, BatchDocuments& out);

}  // namespace quorvel::binding
