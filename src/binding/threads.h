// The module functions set_num_threads and get_num_threads: the size of the process-wide
// pool that every batch, file and training call runs on.
#pragma once

#include "binding/python.h"

namespace quorvel::binding {

extern PyMethodDef set_num_threads_function;
extern PyMethodDef get_num_threads_function;

}  // namespace quorvel::binding
