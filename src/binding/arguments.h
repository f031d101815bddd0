// Argument conversion shared by the binding's callables. Errors name the argument.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "binding/python.h"

namespace quorvel::binding {

// Parses exactly one required argument called `name` (positional or keyword) of the
// callable `function`. Returns a borrowed reference, or nullptr with TypeError set.
PyObject* single_argument(PyObject* args, PyObject* kwargs, const char* function,
                          const char* name);

// Parses one required argument called `name` (positional or keyword) and the keyword-only
// flag `special` (any object, taken by its truth; true when absent). Returns a borrowed
// reference, or nullptr with TypeError set.
PyObject* argument_and_special(PyObject* args, PyObject* kwargs, const char* function,
                               const char* name, bool& special);

// Converts a str / bytes / os.PathLike argument to a file-system path.
bool path_argument(PyObject* obj, const char* name, std::string& out);

// Converts a sequence of ints to token ids: TypeError for a str or a non-integer element,
// OverflowError for a value outside 0 .. 2^32 - 1.
bool token_ids_argument(PyObject* obj, const char* name, std::vector<std::uint32_t>& out);

}  // namespace quorvel::binding
