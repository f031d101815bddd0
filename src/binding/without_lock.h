// Running engine work with the interpreter lock released.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "binding/python.h"
#include "core/error.h"
#include "parallel/work_scope.h"

namespace quorvel::binding {

// Runs `work` (returning a Result) with the interpreter lock released, inside a WorkScope
// so that a fork of the process waits for it. A C++ exception escaping it becomes an
// internal error value, since no Python exception can be set without the lock.
template <class Work>
auto without_interpreter_lock(Work&& work) -> decltype(work()) {
  std::optional<decltype(work())> result;
  std::string failure;
  Py_BEGIN_ALLOW_THREADS
  try {
    WorkScope scope;
    result.emplace(work());
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown internal failure";
  }
  Py_END_ALLOW_THREADS
  if (!result) return Error::internal(failure);
  return std::move(*result);
}

}  // namespace quorvel::binding
