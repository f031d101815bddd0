// The Python form of a ragged result: an awkward Array of lists over the flat ids (handed
// to NumPy without copying) and the row offsets. Without awkward: a list of arrays
// (numpy.split).
#pragma once

#include "batch/ragged.h"
#include "binding/python.h"

namespace quorvel::binding {

// The form of a batch result: the awkward Array (or list of arrays), or ArrowTokens
// (arrow_output.h).
enum class Output { kAwkward, kArrow };

// Consumes `ragged`. Needs the interpreter lock. Returns nullptr with an exception set.
PyObject* ragged_to_python(RaggedTokens&& ragged, Output output = Output::kAwkward);

}  // namespace quorvel::binding
