// The module functions set_num_threads and get_num_threads: the size of the process-wide
// pool that every batch, file and training call runs on.
#pragma once

#include "binding/python.h"

namespace quorvel::binding {

extern PyMethodDef set_num_threads_function;
extern PyMethodDef get_num_threads_function;

// For the module's exec step: refuses a QUORVEL_NUM_THREADS that is not a positive
// integer (ValueError) and warns when it asks for more threads than there are CPUs
// (RuntimeWarning; the pool is capped). -1 with an exception set on failure.
int check_thread_setting();

}  // namespace quorvel::binding
