// The Python function `pretokenizer(text)` and its iterator over r50k pretokens.
#pragma once

#include "binding/python.h"

namespace quorvel::binding {

int register_pretokenizer_iter(PyObject* module);
extern PyMethodDef pretokenizer_function;

}  // namespace quorvel::binding
