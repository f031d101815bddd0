// NumPy arrays over engine buffers, without copying, and reading id arrays in place.
// NumPy's C API is fetched from its capsule on first use, not at import.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/token_buffer.h"
#include "binding/python.h"

namespace quorvel::binding {

// A new 1-D array that takes ownership of `values` (the buffer moves into the array's
// base object, no copy). Returns nullptr with an exception set on failure.
PyObject* to_numpy(TokenBuffer&& values);
PyObject* to_numpy(std::vector<std::int64_t>&& values);

// A new read-only 1-D array over `values`, memory that `owner` keeps alive; the array holds
// its own share of `owner`, so other holders (an Arrow export) may outlive it or die first.
template <class T>
PyObject* shared_to_numpy(std::shared_ptr<const void> owner, std::span<const T> values);

enum class ArrayView { kNotThisKind, kView, kFailed };

// When `obj` is a 1-D ndarray of T (uint8, uint32 or int64) in native byte order, points
// `out` at its elements and answers kView (kFailed with TypeError "The given array is not
// contiguous or is misaligned." when it cannot be read in place; an empty array always can).
// Anything else answers kNotThisKind. The view lives as long as `obj`.
template <class T>
ArrayView view_array(PyObject* obj, std::span<const T>& out);

}  // namespace quorvel::binding
