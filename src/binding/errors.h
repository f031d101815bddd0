// Mapping engine errors and C++ exceptions to Python exceptions, in one place.
//
//   Error kind / C++ exception        Python exception
//   kReport                           RuntimeError (the error's text)
//   kInvalidInput                     ValueError (the error's text: file, line, reason)
//   kInputInvariant                   InvalidInputError: a ValueError that is also an
//                                     InternalError, for the inputs callers are promised
//                                     InternalError for
//   kIo                               the OSError subclass of its errno (FileNotFoundError,
//                                     PermissionError, IsADirectoryError, ...), with
//                                     `errno`, `strerror` (the reason) and `filename` set;
//                                     a failure without an errno (corrupt compressed data)
//                                     as EIO, a plain OSError
//   kOutOfMemory, std::bad_alloc      MemoryError
//   kInterrupted, Interrupted         the exception a signal handler raised (usually
//                                     KeyboardInterrupt), else KeyboardInterrupt
//   kInternal, any other exception    InternalError: a defect of quorvel
#pragma once

#include <cxxabi.h>

#include <new>

#include "binding/python.h"
#include "core/error.h"
#include "parallel/interruption.h"

namespace quorvel::binding {

// The module's internal-error exception (derives from BaseException so that ordinary
// `except Exception` handlers do not swallow it). Created by the module's exec step.
extern PyObject* InternalError;
// Creates InternalError and InvalidInputError (a subclass of it and of ValueError) and
// adds both to `module`.
int add_internal_error(PyObject* module);

// Sets the Python exception for an engine error by its kind (table above): the one place
// where engine errors become Python exceptions. Returns nullptr for `return raise(e);`.
std::nullptr_t raise(const Error& error);

// Sets a Python exception of `type` with `message`; returns nullptr.
std::nullptr_t raise(PyObject* type, const char* message);

// Keeps the exception that stopped an interrupted call, or raises KeyboardInterrupt.
std::nullptr_t raise_interrupted();

// Polls for signals with the interpreter lock held: runs Python's handlers, and says
// whether one raised. For InterruptionCheck (the context is unused).
bool python_signal_raised(void* unused);

// Runs `body` (returning PyObject* or nullptr with an exception set) so that long engine
// work in it can be stopped by Ctrl-C, and turns any escaping C++ exception into its
// Python exception (table above), so no failure can abort the interpreter. The one thing
// that passes is the forced unwind of a thread ended at interpreter shutdown
// (without_lock.h): it must reach the thread's start, and so this cannot be noexcept.
template <class Body>
PyObject* guarded(Body&& body) {
  try {
    InterruptionCheck signals(&python_signal_raised, nullptr);
    return body();
  } catch (const abi::__forced_unwind&) {
    throw;
  } catch (const Interrupted&) {
    return raise_interrupted();
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
    return nullptr;
  } catch (const std::exception& e) {
    return raise(InternalError, e.what());
  } catch (...) {
    return raise(InternalError, "unknown internal failure");
  }
}

}  // namespace quorvel::binding
