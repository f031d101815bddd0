// The Python class SentencePieceTokenizer over the SentencePiece-style BPE engine.
#pragma once

#include "binding/python.h"
#include "sentencepiece/model.h"

namespace quorvel::binding {

int register_sentencepiece_tokenizer(PyObject* module);

// A new SentencePieceTokenizer object owning `model` (finalized) and a fresh EncodeState.
PyObject* wrap_sentencepiece_tokenizer(SentencePieceBPE&& model);

}  // namespace quorvel::binding
