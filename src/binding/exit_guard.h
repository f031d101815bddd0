// Process exit while engine calls run on other threads.
//
// When Python exits, the C library's exit handlers destroy the static objects of the
// libraries the engine uses (simdjson's implementations among them), while a call made on a
// daemon thread may still be running on the pool without the interpreter lock: that work
// would use destroyed objects (seen: "pure virtual method called" from UTF-8 validation in a
// file being encoded at exit). So every call that releases the lock is counted, and an
// atexit callback (`stop_calls_for_exit`, registered by the package) stops them at their
// next interruption point and waits, a bounded time, for them to leave; a thread whose call
// left then waits for the process to end instead of running Python code again.
#pragma once

#include <atomic>

#include "binding/python.h"

namespace quorvel::binding {

// Whether the process is exiting: calls stop at their next interruption point.
bool exiting();

// Counts one call without the interpreter lock while it lives.
class CallWithoutLock {
 public:
  CallWithoutLock();
  ~CallWithoutLock();
  CallWithoutLock(const CallWithoutLock&) = delete;
  CallWithoutLock& operator=(const CallWithoutLock&) = delete;

  // Ends the count early; when the process is exiting, never returns (the thread sleeps
  // until the process ends), so no Python code runs on it after the call.
  void leave();

 private:
  bool counted_ = true;
};

// The module function "_stop_calls_for_exit".
extern PyMethodDef stop_calls_for_exit_function;

}  // namespace quorvel::binding
