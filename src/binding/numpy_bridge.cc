#define QUORVEL_NUMPY_API_OWNER
#include "binding/numpy_bridge.h"

#include <utility>

namespace quorvel::binding {
namespace {

bool ensure_numpy_api() {
  if (PyArray_API != nullptr) return true;
  // Not PyArray_ImportNumPyAPI: on failure it prints the exception and replaces it with an
  // ImportError, which would lose a Ctrl-C. PyArray_API stays null, so a later call tries
  // the import again.
  if (_import_array() < 0) {
    // Importing numpy runs Python code, which may be interrupted: a KeyboardInterrupt (or
    // any exception that is not an Exception) is the user's and must go through unchanged.
    if (PyErr_ExceptionMatches(PyExc_Exception)) {
      PyErr_Clear();
      PyErr_SetString(PyExc_RuntimeError, "Failed to access NumPy array API capsule");
    }
    return false;
  }
  return true;
}

template <class Buffer>
void free_buffer(PyObject* capsule) {
  delete static_cast<Buffer*>(PyCapsule_GetPointer(capsule, "quorvel.buffer"));
}

// An array over `values`' memory, which a capsule owns from now on (no copy).
template <class Buffer>
PyObject* buffer_to_numpy(Buffer&& values, int type_num) {
  if (!ensure_numpy_api()) return nullptr;
  auto* owned = new Buffer(std::move(values));
  PyObject* owner = PyCapsule_New(owned, "quorvel.buffer", free_buffer<Buffer>);
  if (owner == nullptr) {
    delete owned;
    return nullptr;
  }
  npy_intp length = static_cast<npy_intp>(owned->size());
  PyObject* array = PyArray_SimpleNewFromData(1, &length, type_num, owned->data());
  if (array == nullptr) {
    Py_DECREF(owner);
    return nullptr;
  }
  // Steals the reference to `owner` even on failure.
  if (PyArray_SetBaseObject(reinterpret_cast<PyArrayObject*>(array), owner) < 0) {
    Py_DECREF(array);
    return nullptr;
  }
  return array;
}

}  // namespace

PyObject* to_numpy(TokenBuffer&& values) { return buffer_to_numpy(std::move(values), NPY_UINT32); }

PyObject* to_numpy(std::vector<std::int64_t>&& values) {
  return buffer_to_numpy(std::move(values), NPY_INT64);
}

namespace {

template <class T>
constexpr int numpy_type_of();
template <>
constexpr int numpy_type_of<std::uint8_t>() { return NPY_UINT8; }
template <>
constexpr int numpy_type_of<std::uint32_t>() { return NPY_UINT32; }
template <>
constexpr int numpy_type_of<std::int64_t>() { return NPY_INT64; }

void free_owner(PyObject* capsule) {
  delete static_cast<std::shared_ptr<const void>*>(PyCapsule_GetPointer(capsule, "quorvel.owner"));
}

}  // namespace

template <class T>
PyObject* shared_to_numpy(std::shared_ptr<const void> owner, std::span<const T> values) {
  if (!ensure_numpy_api()) return nullptr;
  auto* share = new std::shared_ptr<const void>(std::move(owner));
  PyObject* base = PyCapsule_New(share, "quorvel.owner", free_owner);
  if (base == nullptr) {
    delete share;
    return nullptr;
  }
  npy_intp length = static_cast<npy_intp>(values.size());
  // NumPy never writes through a read-only array; the cast only satisfies its signature.
  PyObject* array = PyArray_New(&PyArray_Type, 1, &length, numpy_type_of<T>(), nullptr,
                                const_cast<T*>(values.data()), 0, 0, nullptr);
  if (array == nullptr) {
    Py_DECREF(base);
    return nullptr;
  }
  PyArray_CLEARFLAGS(reinterpret_cast<PyArrayObject*>(array), NPY_ARRAY_WRITEABLE);
  if (PyArray_SetBaseObject(reinterpret_cast<PyArrayObject*>(array), base) < 0) {
    Py_DECREF(array);
    return nullptr;
  }
  return array;
}

template PyObject* shared_to_numpy(std::shared_ptr<const void>, std::span<const std::uint32_t>);
template PyObject* shared_to_numpy(std::shared_ptr<const void>, std::span<const std::int64_t>);

template <class T>
ArrayView view_array(PyObject* obj, std::span<const T>& out) {
  if (!ensure_numpy_api()) return ArrayView::kFailed;
  if (!PyArray_Check(obj)) return ArrayView::kNotThisKind;
  auto* array = reinterpret_cast<PyArrayObject*>(obj);
  // A byte-swapped array is not this kind: read element by element, its values convert.
  if (PyArray_NDIM(array) != 1 || PyArray_TYPE(array) != numpy_type_of<T>() ||
      !PyArray_ISNOTSWAPPED(array)) {
    return ArrayView::kNotThisKind;
  }
  const auto length = static_cast<std::size_t>(PyArray_DIM(array, 0));
  if (length == 0) {
    out = {};
    return ArrayView::kView;
  }
  if (!PyArray_IS_C_CONTIGUOUS(array) || !PyArray_ISALIGNED(array)) {
    PyErr_SetString(PyExc_TypeError, "The given array is not contiguous or is misaligned.");
    return ArrayView::kFailed;
  }
  out = {static_cast<const T*>(PyArray_DATA(array)), length};
  return ArrayView::kView;
}

template ArrayView view_array(PyObject*, std::span<const std::uint8_t>&);
template ArrayView view_array(PyObject*, std::span<const std::uint32_t>&);
template ArrayView view_array(PyObject*, std::span<const std::int64_t>&);

}  // namespace quorvel::binding
