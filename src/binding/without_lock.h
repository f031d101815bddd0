// Running engine work with the interpreter lock released.
#pragma once

#include <cxxabi.h>

#include <exception>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "binding/exit_guard.h"
#include "binding/python.h"
#include "core/error.h"
#include "parallel/interruption.h"

namespace quorvel::binding {

namespace detail {

// Takes the interpreter lock back for a moment to run Python's signal handlers.
struct LockReleased {
  PyThreadState* saved;
  static bool poll(void* self) {
    if (exiting()) return true;  // exit_guard.h: stop without running Python again
    PyThreadState*& saved = static_cast<LockReleased*>(self)->saved;
    PyEval_RestoreThread(saved);
    const bool raised = PyErr_CheckSignals() < 0;
    saved = PyEval_SaveThread();
    return raised;
  }
};

}  // namespace detail

// Runs `work` (returning a Result) with the interpreter lock released. Every kPollInterval
// the calling thread takes the lock briefly to run Python's signal handlers; when one
// raises (Ctrl-C), the work stops (parallel/interruption.h) and the result is an
// interrupted error while the handler's exception stays set. A C++ exception escaping
// the work becomes an error value of its kind, since no Python exception can be set
// without the lock.
//
// A daemon thread that takes the lock back while the interpreter shuts down is ended
// there by pthread_exit, which unwinds its stack by force (abi::__forced_unwind, from the
// poll or from the final restore). A handler that swallowed that unwind would abort the
// process, so every catch-all on such a path, here, in `guarded` and in the pool, lets it
// pass on. At process exit the work stops at its next poll and the thread waits for the
// end (exit_guard.h).
template <class Work>
auto without_interpreter_lock(Work&& work) -> decltype(work()) {
  std::optional<decltype(work())> result;
  Error failure = Error::internal("unknown internal failure");
  CallWithoutLock in_flight;
  detail::LockReleased lock{PyEval_SaveThread()};
  try {
    InterruptionCheck signals(&detail::LockReleased::poll, &lock);
    result.emplace(work());
  } catch (const abi::__forced_unwind&) {
    throw;
  } catch (const Interrupted&) {
    failure = Error::interrupted();
  } catch (const std::bad_alloc&) {
    failure = Error::out_of_memory();
  } catch (const std::exception& e) {
    failure = Error::internal(e.what());
  } catch (...) {
  }
  in_flight.leave();
  PyEval_RestoreThread(lock.saved);
  if (!result) return failure;
  return std::move(*result);
}

}  // namespace quorvel::binding
