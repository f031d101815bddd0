/*
 * Exposes the SentencePiece-style BPE engine as a Python type whose instances each own one
 * heap-allocated state. Loading parses a tokenizer.json, builds the model and wraps it; from then
 * on the model is const, and what changes is the encoder caches, the scratch buffer and a second
 * model made on demand. A borrow on the state decides who may touch these: a lone encode takes it
 * exclusively, while batch, file, decode and property calls share it. Registration has to run
 * before the first wrap, because it fills in the type pointer that allocation uses.
 */
#include "binding/sentencepiece_tokenizer.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "binding/arguments.h"
#include "binding/borrow.h"
#include "binding/documents.h"
#include "binding/errors.h"
#include "binding/numpy_bridge.h"
#include "binding/python_ref.h"
#include "binding/file_sources.h"
#include "binding/slots.h"
#include "binding/tokenizer_calls.h"
#include "load_tokenizer/hf/sentencepiece.h"
#include "sentencepiece/batch.h"
#include "sentencepiece/encode_files.h"
#include "sentencepiece/encoder.h"

namespace quorvel::binding {
namespace {

// A model with the encode state that `encode` uses with it, and the encoders of its batch
// work.
struct ModelAndState {
  // The model is moved in, not copied, and is const from here on, so several threads can read it
  // at once.
  explicit ModelAndState(SentencePieceBPE&& m)
      : model(std::make_shared<const SentencePieceBPE>(std::move(m))) {}
  // Immutable and shared with batch workers; the encode state is not.
  std::shared_ptr<const SentencePieceBPE> model;
  // For an exclusive borrower only; a call that shares the object takes an encoder from `workers`
  // instead.
  EncodeState encode_state;  // its caches persist across `encode` calls
  EncoderSlots workers;      // their caches persist across batch and file calls
};

// Members are initialised in declaration order, so `special` has to stay above `model`, which
// copies its pointer. Both then refer to one model in memory.
struct SentencePieceState {
  SentencePieceState(SentencePieceBPE&& m, std::string json)
      : special(std::move(m)), model(special.model), source_json(std::move(json)) {}
  BorrowState borrow;
  ModelAndState special;  // added tokens recognised
  // Added tokens encoded as ordinary text (`special=False`); made on first use, while the
  // interpreter lock is held.
  std::unique_ptr<ModelAndState> ordinary;
  const std::shared_ptr<const SentencePieceBPE> model;  // the model of `special`
  // Where `encode` writes ids while it has the object to itself (see take_ids).
  TokenBuffer scratch;

  // Picks the model for the `special` option. The model without added tokens is derived once and
  // kept with caches of its own, so the two never mix cached results. The returned reference stays
  // valid as long as the object, because `ordinary` is not replaced once set.
  ModelAndState& with(bool with_special) {
    if (with_special) return special;
    if (!ordinary) ordinary = std::make_unique<ModelAndState>(model->without_added_tokens());
    return *ordinary;
  }
  // The tokenizer.json text the model was built from: returned as it is by to_hf_json, it
  // keeps every setting of the model without a writer for each of them.
  const std::string source_json;
};

// Holds just a pointer because the type's allocator returns zeroed memory and runs no C++
// constructors.
struct SentencePieceObject {
  PyObject_HEAD
  SentencePieceState* state;
};

PyTypeObject* sentencepiece_type = nullptr;

// Assumes `state` is set, which wrap_sentencepiece_tokenizer does for each object it returns.
SentencePieceState& state_of(PyObject* self) {
  return *reinterpret_cast<SentencePieceObject*>(self)->state;
}

// A static method, so the first parameter is unused. The raw text is read along with the parsed
// JSON and travels with the model, so that to_hf_json can return it. A read or build error becomes
// a Python exception and no object is made.
PyObject* sp_from_hf(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    PyObject* arg = single_argument(args, kwargs, "from_hf", "path");
    std::string path;
    if (arg == nullptr || !path_argument(arg, "path", path)) return nullptr;
    std::string text;
    Result<TokenizerJson> json = read_tokenizer_json(path, &text);
    if (!json) return raise(json.error());
    Result<SentencePieceBPE> model = build_sentencepiece(*json);
    if (!model) return raise(model.error());
    return wrap_sentencepiece_tokenizer(std::move(*model), std::move(text));
  });
}

// `encode` and `encode_no_normalize`: one `str` (its UTF-8 view, str_utf8), with the object's encode
// state when the object is free; while batch calls share it, with a pooled encoder
// instead of failing. Only `encode` takes `special`.
template <class Encode>
PyObject* encode_text(PyObject* self, PyObject* args, PyObject* kwargs, const char* name,
                      Encode encode, bool takes_special) {
  return guarded([&]() -> PyObject* {
    bool special = true;
    PyObject* input = takes_special
                          ? argument_and_special(args, kwargs, name, "input", special)
                          : single_argument(args, kwargs, name, "input");
    if (input == nullptr) return nullptr;
    // encode(3) fails here with "expected str, got <class 'int'>".
    if (!PyUnicode_Check(input)) {
      PyRef type_text(PyObject_Str(reinterpret_cast<PyObject*>(Py_TYPE(input))));
      if (!type_text) return nullptr;
      PyErr_Format(PyExc_TypeError, "expected str, got %U", type_text.get());
      return nullptr;
    }
    // Declared at this level so that an object str_utf8 stores in it lives as long as the view,
    // which is read until encoding ends.
    PyRef replacement;
    const std::optional<std::string_view> utf8 = str_utf8(input, replacement);
    if (!utf8) return nullptr;
    SentencePieceState& object = state_of(self);
    const std::string_view text = *utf8;
    TokenBuffer ids;
    {  // not across to_numpy, whose allocation may run other threads' Python code
      ExclusiveOrSharedBorrow borrow(object.borrow);
      if (!borrow.ok()) return nullptr;
      ModelAndState& state = object.with(special);
      // With the object to itself, the call reuses the scratch buffer. It is cleared first so that
      // ids left from an earlier call cannot end up at the front of this result.
      if (borrow.exclusive()) {
        object.scratch.clear();
        encode(*state.model, state.encode_state, text, object.scratch);
        ids = take_ids(object.scratch);
      } else {
        // Another call holds the object, so neither `encode_state` nor `scratch` may be touched. A
        // pooled encoder writes straight into the local `ids`; the first lambda makes an encoder
        // when the pool needs one.
        state.workers.with_worker([] { return std::make_unique<Encoder>(); },
                                  [&](Encoder& encoder) { encode(*state.model, encoder, text, ids); });
        // Gives back spare capacity before the buffer goes to NumPy, where it can live as long as
        // the array.
        ids.shrink_to_fit();
      }
    }
    return to_numpy(std::move(ids));
  });
}

// The lambda takes an Encoder&, so the same code serves the object's own encode state and a pooled
// encoder.
PyObject* sp_encode(PyObject* self, PyObject* args, PyObject* kwargs) {
  return encode_text(
      self, args, kwargs, "encode",
      [](const SentencePieceBPE& model, Encoder& encoder, std::string_view text, TokenBuffer& out) {
        encode_raw_with(model, encoder, text, out);
      },
      true);
}

// Does not accept `special`, so that flag keeps its default of true and the main model is used.
// Leaving out added tokens and normalization is the work of encode_normalized_with.
PyObject* sp_encode_no_normalize(PyObject* self, PyObject* args, PyObject* kwargs) {
  return encode_text(
      self, args, kwargs, "encode_no_normalize",
      [](const SentencePieceBPE& model, Encoder& encoder, std::string_view text, TokenBuffer& out) {
        encode_normalized_with(model, encoder, text, out);
      },
      false);
}

// The shared borrow is held until the whole batch is done, so an `encode` from another thread
// meanwhile takes the pooled path. The model is picked before the work starts because `with` may
// have to build `ordinary`, which needs the interpreter lock.
PyObject* sp_encode_batch(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    EncodeOptions options;
    PyObject* inputs =
        encode_arguments(args, kwargs, "encode_batch", "inputs", true, options);
    if (inputs == nullptr) return nullptr;
    SharedBorrow borrow(state_of(self).borrow);
    if (!borrow.ok()) return nullptr;
    ModelAndState& state = state_of(self).with(options.special);
    // The lambda refers to locals of this function, so it must not be kept beyond this call.
    return encode_batch_call(
        inputs, options,
        [&](std::span<const std::string_view> slices, const ChunkSink& sink) {
          return encode_slices_into(*state.model, state.workers, slices, sink);
        });
  });
}

// Supplies two callbacks, one for slices of text in memory and one for a file source. Both use the
// same model and encoder pool, so caches warmed by one also serve the other.
PyObject* sp_encode_files(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    EncodeOptions options;
    PyObject* source =
        encode_arguments(args, kwargs, "encode_files", "source", false, options);
    if (source == nullptr) return nullptr;
    SharedBorrow borrow(state_of(self).borrow);
    if (!borrow.ok()) return nullptr;
    ModelAndState& state = state_of(self).with(options.special);
    return encode_files_call(
        source, options,
        [&](std::span<const std::string_view> slices, const ChunkSink& sink) {
          return encode_slices_into(*state.model, state.workers, slices, sink);
        },
        [&](const FileSourceSpec& spec, SourceTally& tally, const ChunkSink& sink) {
          return encode_files_into(*state.model, state.workers, spec, tally, sink);
        });
  });
}

// Uses the main model whichever `special` value the ids were encoded with. The result is bytes and
// not str because byte-fallback tokens can stand for part of a character: the first of the two
// bytes of "é", C3 A9, is not valid UTF-8 alone.
PyObject* sp_decode(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    PyObject* tokens = single_argument(args, kwargs, "decode", "tokens");
    if (tokens == nullptr) return nullptr;
    SharedBorrow borrow(state_of(self).borrow);
    if (!borrow.ok()) return nullptr;
    std::vector<TokenId> ids;
    if (!decode_argument(tokens, ids)) return nullptr;
    return bytes_object(state_of(self).model->decode(ids));
  });
}

PyObject* sp_to_hf_json(PyObject* self, PyObject*) {
  return guarded([&]() -> PyObject* {
    SharedBorrow borrow(state_of(self).borrow);
    if (!borrow.ok()) return nullptr;
    return str_object(state_of(self).source_json);
  });
}

PyObject* sp_vocab_size(PyObject* self, void*) {
  return guarded([&]() -> PyObject* {
    SharedBorrow borrow(state_of(self).borrow);
    if (!borrow.ok()) return nullptr;
    return PyLong_FromSize_t(state_of(self).model->vocab_size());
  });
}

// A piece's index in the vector is its id. The lambda returns views into the model's own strings,
// so no piece is copied on the way to vocab_dict.
PyObject* sp_vocab(PyObject* self, void*) {
  return guarded([&]() -> PyObject* {
    SharedBorrow borrow(state_of(self).borrow);
    if (!borrow.ok()) return nullptr;
    const std::vector<std::string>& pieces = state_of(self).model->vocab;
    return vocab_dict(pieces.size(), [&](TokenId id) -> std::string_view { return pieces[id]; });
  });
}

PyObject* sp_merges(PyObject* self, void*) {
  return guarded([&]() -> PyObject* {
    SharedBorrow borrow(state_of(self).borrow);
    if (!borrow.ok()) return nullptr;
    const SentencePieceBPE& model = *state_of(self).model;
    const auto entries = model.merge_entries();
    // A rule's key holds the left id in its high 32 bits and the right id in its low ones.
    return merges_list(entries.size(), [&](std::size_t i) {
      // With left id 5 and right id 7 the key is 0x0000000500000007: the shift gives 5 and the
      // mask gives 7. Both index the vocabulary, so the list shows the pieces' text and not their
      // ids.
      return std::pair<std::string_view, std::string_view>(
          model.vocab[entries[i].first >> 32], model.vocab[entries[i].first & 0xFFFFFFFFu]);
    });
  });
}

PyObject* sp_repr(PyObject* self) {
  return guarded([&]() -> PyObject* {
    SharedBorrow borrow(state_of(self).borrow);
    if (!borrow.ok()) return nullptr;
    return str_object(state_of(self).model->debug_string());
  });
}

// The state goes first, because the pointer to it lies in the memory that free_instance gives
// back.
void sp_dealloc(PyObject* self) {
  delete reinterpret_cast<SentencePieceObject*>(self)->state;
  free_instance(self);
}

// CPython takes the part of each docstring before `--` as the signature shown by help and inspect,
// so that first part has to stay in step with the arguments the function parses.
PyMethodDef sp_methods[] = {
    {"from_hf", method(sp_from_hf), METH_VARARGS | METH_KEYWORDS | METH_STATIC,
     "from_hf(path)\n--\n\n"
     "Load a SentencePiece-style tokenizer.json (byte_fallback) from a path."},
    {"encode", method(sp_encode), METH_VARARGS | METH_KEYWORDS,
     "encode($self, input, *, special=True)\n--\n\n"
     "Encode a single document, with a pretoken cache that persists across\n"
     "calls. Surrogates as in BPETokenizer.encode.\n\n"
     "With special=False added tokens are not recognised: their text is\n"
     "encoded as ordinary text."},
    {"encode_no_normalize", method(sp_encode_no_normalize), METH_VARARGS | METH_KEYWORDS,
     "encode_no_normalize($self, input)\n--\n\n"
     "Encode a str taken as already normalized: no added tokens, no\n"
     "normalization, no metaspace handling."},
    {"encode_batch", method(sp_encode_batch), METH_VARARGS | METH_KEYWORDS,
     "encode_batch($self, inputs, *, special=True, skip_nulls=False, output=\"awkward\")\n"
     "--\n\n"
     "Encode a batch of documents in parallel, releasing the GIL. Accepts\n"
     "the same inputs and options and returns the same results as\n"
     "BPETokenizer.encode_batch. Documents must be valid UTF-8."},
    {"encode_files", method(sp_encode_files), METH_VARARGS | METH_KEYWORDS,
     "encode_files($self, source, *, special=True, output=\"awkward\")\n--\n\n"
     "Encode all documents from files in parallel, releasing the GIL. Accepts\n"
     "the same sources and options as BPETokenizer.encode_files and reads the\n"
     "files the same way, front to back in bounded pieces cut into chunks at\n"
     "document boundaries, except that a file that is one document is read and\n"
     "encoded whole (the normalizers see the document's start). Chunks are\n"
     "encoded by pooled encoders whose unit caches persist across calls.\n"
     "Returns an awkward.Array with one row of token ids per document (or\n"
     "writes them to a TokenWriter given as output)."},
    {"decode", method(sp_decode), METH_VARARGS | METH_KEYWORDS,
     "decode($self, tokens)\n--\n\n"
     "The text of the token ids as UTF-8 bytes; ids at or above vocab_size\n"
     "are skipped."},
    {"to_hf_json", method(sp_to_hf_json), METH_NOARGS,
     "to_hf_json($self)\n--\n\n"
     "The text of the tokenizer.json this tokenizer was loaded from, as it\n"
     "was read, so load_hf_json rebuilds it with every setting. Pickles and\n"
     "copies of the tokenizer carry this text."},
    {nullptr, nullptr, 0, nullptr},
};

// No entry has a setter, so assigning to one of these raises AttributeError. The getters run on
// each access, so code that loops over `vocab` or `merges` should keep the result.
PyGetSetDef sp_getset[] = {
    {"vocab_size", sp_vocab_size, nullptr, kVocabSizeDoc, nullptr},
    {"vocab", sp_vocab, nullptr, kVocabDoc, nullptr},
    {"merges", sp_merges, nullptr, kMergesDoc, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot sp_slots[] = {
    {Py_tp_doc, const_cast<char*>(
                    "SentencePiece-style BPE tokenizer (byte_fallback models), made by\n"
                    "from_hf or load_hf_json.")},
    {Py_tp_dealloc, slot(sp_dealloc)},
    {Py_tp_repr, slot(sp_repr)},
    {Py_tp_methods, sp_methods},
    {Py_tp_getset, sp_getset},
    {0, nullptr},
};

// Forbidding instantiation keeps Python from making an object with a null `state`, which state_of
// would dereference. Without the base-type flag the class cannot be subclassed either.
PyType_Spec sp_spec = {
    "builtins.SentencePieceTokenizer",  // not qualified by a module: __module__ reads "builtins"
    sizeof(SentencePieceObject),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    sp_slots,
};

}  // namespace

// Allocation comes first, so when it fails the model has not been moved from and null is returned.
// Afterwards the object owns the new state, and sp_dealloc deletes it.
PyObject* wrap_sentencepiece_tokenizer(SentencePieceBPE&& model, std::string source_json) {
  PyObject* self = allocate(sentencepiece_type);
  if (self == nullptr) return nullptr;
  reinterpret_cast<SentencePieceObject*>(self)->state =
      new SentencePieceState(std::move(model), std::move(source_json));
  return self;
}

int register_sentencepiece_tokenizer(PyObject* module) {
  return add_type(module, &sp_spec, "SentencePieceTokenizer", &sentencepiece_type);
}

}  // namespace quorvel::binding
