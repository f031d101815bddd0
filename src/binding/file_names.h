// What a file name says about a file's contents (input/file_source.h, detect_format), for
// the binding's own decisions and, as the module function file_format, for Python's.
#pragma once

#include <optional>

#include "binding/python.h"
#include "input/file_source.h"

namespace quorvel::binding {

// The format named by `obj` when it is a str, bytes or path-like object (its file-system
// bytes); nothing, with no exception left set, for any other object.
std::optional<DetectedFormat> named_format(PyObject* obj);

extern PyMethodDef file_format_function;

}  // namespace quorvel::binding
