// Argument conversion shared by the binding's callables. Errors name the argument.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "binding/python.h"
#include "binding/ragged_output.h"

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

// The keyword-only options of encode_batch and encode_files.
struct EncodeOptions {
  bool special = true;
  bool skip_nulls = false;  // encode_batch only
  Output output = Output::kAwkward;
  PyObject* writer = nullptr;  // a TokenWriter given as `output` (borrowed): rows go there
};

// Parses the one required argument called `name` of encode_batch (`with_skip_nulls`:
// keywords special, skip_nulls, output) or encode_files (special, output). `output` is
// "awkward" (the default), "arrow" or a TokenWriter; another str is a ValueError, another
// object a TypeError. Returns a borrowed
// reference, or nullptr with the exception set.
PyObject* encode_arguments(PyObject* args, PyObject* kwargs, const char* function,
                           const char* name, bool with_skip_nulls, EncodeOptions& options);

// Converts a str / bytes / os.PathLike argument to a file-system path.
bool path_argument(PyObject* obj, const char* name, std::string& out);

// Converts a sequence of ints to token ids: TypeError for a str or a non-integer element,
// OverflowError for a value outside 0 .. 2^32 - 1.
bool token_ids_argument(PyObject* obj, const char* name, std::vector<std::uint32_t>& out);

}  // namespace quorvel::binding
