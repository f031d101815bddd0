// Turning the `inputs` of encode_batch into byte slices, one per document, without copying
// (only bytearray contents are copied). An awkward Array is read through its flat buffers:
// three calls into awkward, no Python object per document.
#pragma once

#include <string_view>
#include <vector>

#include "binding/documents.h"
#include "binding/python.h"
#include "binding/python_ref.h"

namespace quorvel::binding {

struct BatchDocuments {
  std::vector<EncodeInput> inputs;  // list batches: keeps each document's object alive
  PyRef content;                    // awkward batches: the flat uint8 content array
  std::vector<std::string_view> slices;
};

// Fills `out` from `inputs` (list / tuple of str or of bytes-like, or an awkward Array of
// strings or bytestrings). Returns false with the Python exception set.
bool extract_batch(PyObject* inputs, BatchDocuments& out);

}  // namespace quorvel::binding
