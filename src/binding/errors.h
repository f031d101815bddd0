// Mapping engine errors and C++ exceptions to Python exceptions, in one place.
#pragma once

#include "binding/python.h"
#include "core/error.h"

namespace quorvel::binding {

// The module's internal-error exception (derives from BaseException so that ordinary
// `except Exception` handlers do not swallow it). Created by the module's exec step.
extern PyObject* InternalError;
int add_internal_error(PyObject* module);

// Sets the Python exception for an engine error: internal errors become InternalError,
// reports RuntimeError carrying the report's text. Returns nullptr for `return raise(e);`.
std::nullptr_t raise(const Error& error);

// Sets a Python exception of `type` with `message`; returns nullptr.
std::nullptr_t raise(PyObject* type, const char* message);

// Runs `body` (returning PyObject* or nullptr with an exception set) and turns any escaping
// C++ exception into InternalError, so no failure can abort the interpreter.
template <class Body>
PyObject* guarded(Body&& body) noexcept {
  try {
    return body();
  } catch (const std::exception& e) {
    return raise(InternalError, e.what());
  } catch (...) {
    return raise(InternalError, "unknown internal failure");
  }
}

}  // namespace quorvel::binding
