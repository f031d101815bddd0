#include "binding/errors.h"

#include "binding/python_ref.h"

namespace quorvel::binding {
namespace {

// Paths and system texts are bytes: ones that are not UTF-8 still make a readable message.
PyObject* text_object(std::string_view text) {
  return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
}

std::nullptr_t raise_text(PyObject* type, std::string_view text) {
  PyRef message(text_object(text));
  if (message) PyErr_SetObject(type, message.get());
  return nullptr;
}

// OSError(errno, strerror, filename) picks the subclass that matches the errno.
std::nullptr_t raise_io(const Error& error) {
  if (error.error_number() == 0) return raise_text(PyExc_OSError, error.text());
  std::string_view reason = error.message();
  reason.remove_prefix(std::min(reason.size(), error.path().size() + 2));
  PyRef filename(PyUnicode_DecodeFSDefaultAndSize(
      error.path().data(), static_cast<Py_ssize_t>(error.path().size())));
  PyRef strerror(text_object(reason));
  if (!filename || !strerror) return nullptr;
  PyRef exception(PyObject_CallFunction(PyExc_OSError, "iOO", error.error_number(),
                                        strerror.get(), filename.get()));
  if (exception) PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exception.get())),
                                 exception.get());
  return nullptr;
}

}  // namespace

PyObject* InternalError = nullptr;

int add_internal_error(PyObject* module) {
  InternalError = PyErr_NewExceptionWithDoc(
      "quorvel_rs.InternalError",
      "An internal failure of quorvel: a defect, or an invariant that input could still\n"
      "break (for example a malformed rank file line).\n"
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
  switch (error.kind()) {
    case Error::Kind::kReport:
      return raise_text(PyExc_RuntimeError, error.text());
    case Error::Kind::kInvalidInput:
      return raise_text(PyExc_ValueError, error.text());
    case Error::Kind::kIo:
      return raise_io(error);
    case Error::Kind::kOutOfMemory:
      PyErr_NoMemory();
      return nullptr;
    case Error::Kind::kInterrupted:
      return raise_interrupted();
    case Error::Kind::kInternal:
      break;
  }
  return raise_text(InternalError, error.text());
}

std::nullptr_t raise(PyObject* type, const char* message) {
  PyErr_SetString(type, message);
  return nullptr;
}

std::nullptr_t raise_interrupted() {
  if (!PyErr_Occurred()) PyErr_SetNone(PyExc_KeyboardInterrupt);
  return nullptr;
}

bool python_signal_raised(void*) { return PyErr_CheckSignals() < 0; }

}  // namespace quorvel::binding
