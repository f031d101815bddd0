#include "binding/errors.h"

namespace quorvel::binding {

PyObject* InternalError = nullptr;

int add_internal_error(PyObject* module) {
  InternalError = PyErr_NewExceptionWithDoc(
      "quorvel_rs.InternalError",
      "An internal failure of quorvel (for example a malformed rank file line).\n"
      "Derives from BaseException so that ordinary handlers do not swallow it.",
      PyExc_BaseException, nullptr);
  if (InternalError == nullptr) return -1;
  Py_INCREF(InternalError);
  if (PyModule_AddObject(module, "InternalError", InternalError) < 0) {
    Py_DECREF(InternalError);
    return -1;
  }
  return 0;
}

std::nullptr_t raise(const Error& error) {
  const std::string text = error.text();
  PyErr_SetString(error.is_internal() ? InternalError : PyExc_RuntimeError, text.c_str());
  return nullptr;
}

std::nullptr_t raise(PyObject* type, const char* message) {
  PyErr_SetString(type, message);
  return nullptr;
}

}  // namespace quorvel::binding
