#include "binding/errors.h"

#include <cerrno>

#include "binding/python_ref.h"

namespace quorvel::binding {
namespace {

PyObject* InvalidInputError = nullptr;

// Paths and system texts are bytes: ones that are not UTF-8 still make a readable message.
PyObject* text_object(std::string_view text) {
  return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
}

std::nullptr_t raise_text(PyObject* type, std::string_view text) {
  PyRef message(text_object(text));
  if (message) PyErr_SetObject(type, message.get());
  return nullptr;
}

// OSError(errno, strerror, filename) picks the subclass that matches the errno. Python
// shows the filename only beside an errno, so a failure the system gave none for (corrupt
// compressed data, a file that changed while read) is EIO, the plain failure to read.
std::nullptr_t raise_io(const Error& error) {
  const int error_number = error.error_number() != 0 ? error.error_number() : EIO;
  PyRef filename(PyUnicode_DecodeFSDefaultAndSize(
      error.path().data(), static_cast<Py_ssize_t>(error.path().size())));
  PyRef strerror(text_object(error.reason()));
  if (!filename || !strerror) return nullptr;
  PyRef exception(
      PyObject_CallFunction(PyExc_OSError, "iOO", error_number, strerror.get(), filename.get()));
  if (exception) {
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exception.get())), exception.get());
  }
  return nullptr;
}

// The module gets a reference of its own; the global keeps the one of its creation.
int add_exception(PyObject* module, const char* name, PyObject* type) {
  return type == nullptr ? -1 : PyModule_AddObjectRef(module, name, type);
}

}  // namespace

PyObject* InternalError = nullptr;

int add_internal_error(PyObject* module) {
  InternalError = PyErr_NewExceptionWithDoc(
      "quorvel_rs.InternalError",
      "An internal failure of quorvel: a defect, or an input that breaks an invariant\n"
      "(then raised as its subclass InvalidInputError).\n"
      "Derives from BaseException so that ordinary handlers do not swallow a defect.",
      PyExc_BaseException, nullptr);
  if (add_exception(module, "InternalError", InternalError) < 0) return -1;
  PyRef bases(PyTuple_Pack(2, InternalError, PyExc_ValueError));
  if (!bases) return -1;
  InvalidInputError = PyErr_NewExceptionWithDoc(
      "quorvel_rs.InvalidInputError",
      "An input that breaks an invariant, such as a malformed rank-file line or a\n"
      "vocab_size of 2^32 or more: an ordinary ValueError (its text names the file and\n"
      "line where there is one), and an InternalError as well, as which such inputs\n"
      "have always been reported.",
      bases.get(), nullptr);
  return add_exception(module, "InvalidInputError", InvalidInputError);
}

std::nullptr_t raise(const Error& error) {
  switch (error.kind()) {
    case Error::Kind::kReport:
      return raise_text(PyExc_RuntimeError, error.text());
    case Error::Kind::kInvalidInput:
      return raise_text(PyExc_ValueError, error.text());
    case Error::Kind::kInputInvariant:
      return raise_text(InvalidInputError, error.text());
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
