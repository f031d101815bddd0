// The Python class SentencePieceTokenizer over the SentencePiece-style BPE engine.
#pragma once

#include <string>

#include "binding/python.h"
#include "sentencepiece/model.h"

namespace quorvel::binding {

int register_sentencepiece_tokenizer(PyObject* module);

// A new SentencePieceTokenizer object owning `model` (finalized), a fresh EncodeState and
// `source_json`, the tokenizer.json text the model was built from.
PyObject* wrap_sentencepiece_tokenizer(SentencePieceBPE&& model, std::string source_json);

}  // namespace quorvel::binding
