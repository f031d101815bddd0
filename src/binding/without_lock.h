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

namespace detail {
template <class Work>
auto run_released(Work& work, bool scoped) -> decltype(work()) {
  std::optional<decltype(work())> result;
  std::string failure;
  Py_BEGIN_ALLOW_THREADS
  try {
    std::optional<WorkScope> scope;
    if (scoped) scope.emplace();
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
}  // namespace detail

// Runs `work` (returning a Result) with the interpreter lock released, inside a WorkScope
// so that a fork of the process waits for it. A C++ exception escaping it becomes an
// internal error value, since no Python exception can be set without the lock.
template <class Work>
auto without_interpreter_lock(Work&& work) -> decltype(work()) {
  return detail::run_released(work, true);
}

// The same without a WorkScope, for work that may block reading input (a pipe that never
// ends) and opens scopes itself around its engine work, so that a fork never waits for it.
template <class Work>
auto without_interpreter_lock_unscoped(Work&& work) -> decltype(work()) {
  return detail::run_released(work, false);
}

}  // namespace quorvel::binding
