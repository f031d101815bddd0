// The Python form of a ragged result: awkward.unflatten over the flat ids and the counts,
// both handed to NumPy without copying. Without awkward: a list of arrays (numpy.split).
#pragma once

#include "batch/ragged.h"
#include "binding/python.h"

namespace quorvel::binding {

// Consumes `ragged`. Needs the interpreter lock. Returns nullptr with an exception set.
PyObject* ragged_to_python(RaggedTokens&& ragged);

}  // namespace quorvel::binding
