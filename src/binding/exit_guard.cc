#include "binding/exit_guard.h"

#include <pthread.h>

#include <chrono>
#include <thread>

namespace quorvel::binding {
namespace {

std::atomic<int> calls_without_lock{0};
std::atomic<bool> process_exiting{false};

// Long enough for every call to reach an interruption point (they come every few
// milliseconds of work); short enough that a stuck call cannot hold up an exit for long.
constexpr auto kExitWait = std::chrono::seconds(5);

PyObject* stop_calls_for_exit(PyObject*, PyObject*) {
  process_exiting.store(true);
  Py_BEGIN_ALLOW_THREADS
  const auto deadline = std::chrono::steady_clock::now() + kExitWait;
  while (calls_without_lock.load() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  Py_END_ALLOW_THREADS
  Py_RETURN_NONE;
}

// A forked child has none of its parent's other threads, so none of their calls.
void forget_calls_in_child() { calls_without_lock.store(0); }
[[maybe_unused]] const int fork_handler = pthread_atfork(nullptr, nullptr, &forget_calls_in_child);

}  // namespace

PyMethodDef stop_calls_for_exit_function = {
    "_stop_calls_for_exit", stop_calls_for_exit, METH_NOARGS,
    "Stops the calls running without the interpreter lock and waits for them to leave;\n"
    "registered with atexit by the package."};

bool exiting() { return process_exiting.load(std::memory_order_relaxed); }

CallWithoutLock::CallWithoutLock() { calls_without_lock.fetch_add(1); }

CallWithoutLock::~CallWithoutLock() {
  if (counted_) calls_without_lock.fetch_sub(1);
}

void CallWithoutLock::leave() {
  if (counted_) calls_without_lock.fetch_sub(1);
  counted_ = false;
  while (exiting()) std::this_thread::sleep_for(std::chrono::seconds(1));
}

}  // namespace quorvel::binding
