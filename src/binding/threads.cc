#include "binding/threads.h"

#include "binding/arguments.h"
#include "binding/errors.h"
#include "binding/slots.h"
#include "parallel/pool.h"

namespace quorvel::binding {
namespace {

PyObject* set_num_threads(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    PyObject* value = single_argument(args, kwargs, "set_num_threads", "n");
    if (value == nullptr) return nullptr;
    if (!PyLong_Check(value) || PyBool_Check(value)) {
      PyErr_Format(PyExc_TypeError, "argument 'n': expected int, got %S",
                   reinterpret_cast<PyObject*>(Py_TYPE(value)));
      return nullptr;
    }
    const long n = PyLong_AsLong(value);
    if (n == -1 && PyErr_Occurred()) return nullptr;
    if (n < 1 || n > kMaxPoolSize) {
      PyErr_Format(PyExc_ValueError, "n must be between 1 and %d, got %ld", kMaxPoolSize, n);
      return nullptr;
    }
    // Waits for running batches to end; they never need the interpreter lock to finish,
    // and this must not run inside a work scope (it would wait for itself).
    Py_BEGIN_ALLOW_THREADS
    set_pool_size(static_cast<int>(n));
    Py_END_ALLOW_THREADS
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
    "(the calling thread included). Takes effect for the next call; calls\n"
    "already running finish first. Results never depend on it."};

PyMethodDef get_num_threads_function = {
    "get_num_threads", get_num_threads, METH_NOARGS,
    "get_num_threads()\n--\n\n"
    "The number of threads that batch, file and training calls run on: the\n"
    "last set_num_threads value, else QUORVEL_NUM_THREADS, else the number of\n"
    "CPUs this process may use."};

}  // namespace quorvel::binding
