// An owning reference to a Python object (releases it when it goes out of scope).
#pragma once

#include <utility>

#include "binding/python.h"

namespace quorvel::binding {

class PyRef {
 public:
  PyRef() = default;
  // Takes ownership of a new reference (may be nullptr).
  explicit PyRef(PyObject* owned) : object_(owned) {}
  PyRef(const PyRef& other) : object_(other.object_) { Py_XINCREF(object_); }
  PyRef(PyRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  PyRef& operator=(PyRef other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~PyRef() { Py_XDECREF(object_); }

  PyObject* get() const { return object_; }
  // Hands the reference to the caller.
  PyObject* release() { return std::exchange(object_, nullptr); }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  PyObject* object_ = nullptr;
};

// Imports a module the caller can do without. Not installed: null, no exception set. Any
// other failure (a Ctrl-C during the import) is the user's to see: null with the exception
// set, and `failed` true.
inline PyRef import_optional(const char* name, bool& failed) {
  PyRef module(PyImport_ImportModule(name));
  failed = !module && !PyErr_ExceptionMatches(PyExc_ImportError);
  if (!module && !failed) PyErr_Clear();
  return module;
}

}  // namespace quorvel::binding
