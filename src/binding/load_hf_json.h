// The module function load_hf_json(data): a tokenizer from tokenizer.json contents in memory.
#pragma once

#include "binding/python.h"

namespace quorvel::binding {

extern PyMethodDef load_hf_json_function;

}  // namespace quorvel::binding
