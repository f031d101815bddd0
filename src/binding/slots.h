// Small helpers for defining heap types and method tables under the limited API.
#pragma once

#include "binding/python.h"

namespace quorvel::binding {

// Any C function as a PyCFunction table entry (the table's flags say how it is called).
template <class F>
PyCFunction method(F function) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

template <class F>
void* slot(F function) {
  return reinterpret_cast<void*>(function);
}

// A new instance of heap type `type` with zeroed fields, or nullptr.
inline PyObject* allocate(PyTypeObject* type) {
  return reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc))(type, 0);
}

// Frees an instance after its fields are released; heap types own a reference to
// their type, which dies with the last instance.
inline void free_instance(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free))(self);
  Py_DECREF(type);
}

// Creates the type from `spec`, stores it in `*out` and adds it to the module.
inline int add_type(PyObject* module, PyType_Spec* spec, const char* name, PyTypeObject** out) {
  PyObject* type = PyType_FromSpec(spec);
  if (type == nullptr) return -1;
  *out = reinterpret_cast<PyTypeObject*>(type);
  Py_INCREF(type);
  if (PyModule_AddObject(module, name, type) < 0) {
    Py_DECREF(type);
    return -1;
  }
  return 0;
}

}  // namespace quorvel::binding
