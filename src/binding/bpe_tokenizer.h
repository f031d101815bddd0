// The Python class BPETokenizer over the byte-level engine.
#pragma once

#include "binding/python.h"
#include "bpe/tokenizer.h"

namespace quorvel::binding {

int register_bpe_tokenizer(PyObject* module);

// A new BPETokenizer object owning `tokenizer`.
PyObject* wrap_bpe_tokenizer(Tokenizer&& tokenizer);

}  // namespace quorvel::binding
