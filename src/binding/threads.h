// The module functions set_num_threads and get_num_threads: the size of the process-wide
// pool that every batch, file and training call runs on.
#pragma once

#include "binding/python.h"

namespace quorvel::binding {

extern PyMethodDef set_num_threads_function;
extern PyMethodDef get_num_threads_function;

// For the module's exec step: warns (RuntimeWarning) when QUORVEL_NUM_THREADS is not a
// positive integer (the pool keeps its default size) or asks for more threads than there
// are CPUs (the pool is capped); a setting never keeps the module from loading. -1 with
// an exception set only when the warning is made an error.
int check_thread_setting();

}  // namespace quorvel::binding
