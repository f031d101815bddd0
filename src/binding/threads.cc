/*
 * Lets Python read and set the size of the process-wide thread pool, and reports an unusable or
 * too large environment setting when asked to check it. Both ways of requesting too many threads
 * share one warning. When the user has turned warnings into errors, that exception is passed on to
 * the caller.
 */
#include "binding/threads.h"

#include <algorithm>
#include <cstdlib>

#include "binding/arguments.h"
#include "binding/errors.h"
#include "binding/python_ref.h"
#include "binding/slots.h"
#include "parallel/pool.h"

namespace quorvel::binding {
namespace {

// The one warning for a thread count above the CPUs, whoever asked for it; `what` is a
// format naming the request, filled with `asked`.
template <class Asked>
int warn_capped(const char* what, Asked asked, int cpus) {
  // `what` must hold one conversion that fits `asked`, such as `%ld` for a long. Asking for 64
  // with 8 CPUs reads "set_num_threads(64) is more than the 8 CPUs this process may use; using 8
  // threads".
  PyRef request(PyUnicode_FromFormat(what, asked));
  if (!request) return -1;
  return PyErr_WarnFormat(PyExc_RuntimeWarning, 1,
                          "%U is more than the %d CPUs this process may use; using %d threads",
                          request.get(), cpus, cpus);
}

PyObject* set_num_threads(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    PyObject* value = single_argument(args, kwargs, "set_num_threads", "n");
    if (value == nullptr) return nullptr;
    // bool is a subclass of int in Python, so without the second test True would count as 1.
    if (!PyLong_Check(value) || PyBool_Check(value)) {
      PyErr_Format(PyExc_TypeError, "argument 'n': expected int, got %S",
                   reinterpret_cast<PyObject*>(Py_TYPE(value)));
      return nullptr;
    }
    const long n = PyLong_AsLong(value);
    // A plain -1 is also a possible input, so the pending exception is what marks an overflow; a
    // real -1 goes on to the range check.
    if (n == -1 && PyErr_Occurred()) return nullptr;
    if (n < 1) {
      PyErr_Format(PyExc_ValueError, "n must be a positive integer, got %ld", n);
      return nullptr;
    }
    const int cpus = usable_cpus();
    if (n > cpus) {
      // Returning here leaves the pool at its old size when the warning is raised as an error.
      if (warn_capped("set_num_threads(%ld)", n, cpus) < 0) return nullptr;
    }
    // The minimum is taken as a long, before the cast, so a huge `n` is cut to `cpus` and not
    // truncated.
    set_pool_size(static_cast<int>(std::min<long>(n, cpus)));
    Py_RETURN_NONE;
  });
}

PyObject* get_num_threads(PyObject*, PyObject*) {
  return PyLong_FromLong(pool_size());
}

}  // namespace

PyMethodDef set_num_threads_function = {
    "set_num_threads", method(set_num_threads), METH_VARARGS | METH_KEYWORDS,
    "set_num_threads(n)\n--\n\n"
    "Set the number of threads that batch, file and training calls run on\n"
    "(the calling thread included); more than the CPUs this process may use\n"
    "is capped there with a RuntimeWarning. Takes effect for the next call;\n"
    "calls already running go on with the threads that remain. Results never\n"
    "depend on it."};

PyMethodDef get_num_threads_function = {
    "get_num_threads", get_num_threads, METH_NOARGS,
    "get_num_threads()\n--\n\n"
    "The number of threads that batch, file and training calls run on: the\n"
    "last set_num_threads value, else QUORVEL_NUM_THREADS (at most the number\n"
    "of CPUs this process may use), else that number of CPUs."};

int check_thread_setting() {
  const ConfiguredPoolSize configured = configured_pool_size();
  // Read again just for the message text; configured_pool_size has already decided which case
  // applies.
  const char* value = std::getenv("QUORVEL_NUM_THREADS");
  switch (configured.source) {
    case ConfiguredPoolSize::kInvalid:
      return PyErr_WarnFormat(PyExc_RuntimeWarning, 1,
                              "QUORVEL_NUM_THREADS must be a positive integer, got '%s'; using "
                              "%d threads, one per CPU this process may use",
                              value, configured.size);
    case ConfiguredPoolSize::kCapped:
      return warn_capped("QUORVEL_NUM_THREADS=%s", value, configured.size);
    case ConfiguredPoolSize::kDefault:
    case ConfiguredPoolSize::kFromEnvironment:
      break;
  }
  return 0;
}

}  // namespace quorvel::binding
