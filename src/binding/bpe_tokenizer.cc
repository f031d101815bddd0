#include "binding/bpe_tokenizer.h"

#include <string>
#include <utility>
#include <vector>

#include "batch/encode_batch.h"
#include "batch/encode_files.h"
#include "batch/worker_pool.h"
#include "binding/arguments.h"
#include "binding/borrow.h"
#include "binding/documents.h"
#include "binding/errors.h"
#include "binding/file_sources.h"
#include "binding/numpy_bridge.h"
#include "binding/slots.h"
#include "binding/tokenizer_calls.h"
#include "binding/without_lock.h"
#include "load_tokenizer/hf/byte_level.h"
#include "load_tokenizer/hf/byte_level_json.h"
#include "load_tokenizer/tiktoken.h"

namespace quorvel::binding {
namespace {

constexpr const char* kEndOfText = "<|endoftext|>";

struct BpeTokenizerState {
  explicit BpeTokenizerState(Tokenizer&& t) : tokenizer(std::move(t)) {}
  BorrowState borrow;
  Tokenizer tokenizer;  // the main tokenizer used by `encode`
  WorkerPool workers;   // forks for batch work, kept across calls
};

struct BpeTokenizerObject {
  PyObject_HEAD
  BpeTokenizerState* state;
};

PyTypeObject* bpe_tokenizer_type = nullptr;

BpeTokenizerState& state_of(PyObject* self) {
  return *reinterpret_cast<BpeTokenizerObject*>(self)->state;
}

// Rank files get "<|endoftext|>" as the first id after their last rank.
PyObject* from_rank_file(const std::string& path) {
  Result<Tokenizer> loaded = load_tiktoken(path);
  if (!loaded) return raise(loaded.error());
  Tokenizer& tokenizer = *loaded;
  tokenizer.add_special_token(kEndOfText, static_cast<TokenId>(tokenizer.vocab_size()));
  return wrap_bpe_tokenizer(std::move(tokenizer));
}

PyObject* bpe_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    static const char* no_keywords[] = {nullptr};
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, ":BPETokenizer",
                                     const_cast<char**>(no_keywords))) {
      return nullptr;
    }
    Result<std::string> path = default_rank_file_path();
    if (!path) return raise(path.error());
    return from_rank_file(*path);
  });
}

PyObject* bpe_from_tiktoken(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    PyObject* arg = single_argument(args, kwargs, "from_tiktoken", "path");
    std::string path;
    if (arg == nullptr || !path_argument(arg, "path", path)) return nullptr;
    return from_rank_file(path);
  });
}

PyObject* bpe_from_hf(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    PyObject* arg = single_argument(args, kwargs, "from_hf", "path");
    std::string path;
    if (arg == nullptr || !path_argument(arg, "path", path)) return nullptr;
    Result<TokenizerJson> json = read_tokenizer_json(path);
    if (!json) return raise(json.error());
    Result<Tokenizer> tokenizer = build_bpe(*json);
    if (!tokenizer) return raise(tokenizer.error());
    return wrap_bpe_tokenizer(std::move(*tokenizer));
  });
}

// The main tokenizer is only changed (its pretoken cache grows) by an encode that has the
// object to itself. While batch calls share the object, an encode runs on one of the
// pooled forks instead, so it never fails for them; the conflict that remains is a
// second encode or a batch while an encode holds the object, which can only happen when
// a signal handler calls back into the same tokenizer.
PyObject* bpe_encode(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    PyObject* input = single_argument(args, kwargs, "encode", "input");
    if (input == nullptr) return nullptr;
    BpeTokenizerState& state = state_of(self);
    std::optional<EncodeInput> doc = extract_doc(input);
    if (!doc) return nullptr;
    std::vector<TokenId> ids;
    {  // not across to_numpy, whose allocation may run other threads' Python code
      ExclusiveOrSharedBorrow borrow(state.borrow);
      if (!borrow.ok()) return nullptr;
      if (borrow.exclusive()) {
        encode_document(state.tokenizer, doc->bytes(), ids);
      } else {
        // Without the interpreter lock: the slots may all be held by batch callers that
        // need the lock for a moment to check for signals before they let go of theirs.
        Status done = without_interpreter_lock([&]() -> Status {
          return state.workers.with_worker(state.tokenizer, [&](Tokenizer& fork) {
            encode_document(fork, doc->bytes(), ids);
            return Ok{};
          });
        });
        if (!done) return raise(done.error());
      }
    }
    return to_numpy(std::move(ids));
  });
}

PyObject* bpe_encode_batch(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    PyObject* inputs = single_argument(args, kwargs, "encode_batch", "inputs");
    if (inputs == nullptr) return nullptr;
    SharedBorrow borrow(state_of(self).borrow);
    if (!borrow.ok()) return nullptr;
    BpeTokenizerState& state = state_of(self);
    return encode_batch_call(
        inputs,
        [&](std::span<const std::string_view> slices) {
          return encode_slices_ragged(state.tokenizer, state.workers, slices);
        },
        PyExc_RuntimeError);
  });
}

PyObject* bpe_encode_files(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    PyObject* source = single_argument(args, kwargs, "encode_files", "source");
    if (source == nullptr) return nullptr;
    SharedBorrow borrow(state_of(self).borrow);
    if (!borrow.ok()) return nullptr;
    const std::optional<FileSourceSpec> spec = resolve_files_source(source);
    if (!spec) return nullptr;
    BpeTokenizerState& state = state_of(self);
    return encode_files_call(
        *spec, [&](std::span<const LoadedFile> files, const DocFormat& format) {
          return encode_files_ragged(state.tokenizer, state.workers, files, format);
        });
  });
}

PyObject* bpe_decode(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    PyObject* tokens = single_argument(args, kwargs, "decode", "tokens");
    if (tokens == nullptr) return nullptr;
    SharedBorrow borrow(state_of(self).borrow);
    if (!borrow.ok()) return nullptr;
    std::vector<TokenId> ids;
    if (!decode_argument(tokens, ids)) return nullptr;
    std::string bytes;
    Status decoded = state_of(self).tokenizer.decode(ids, bytes);
    if (!decoded) return raise(PyExc_ValueError, decoded.error().text().c_str());
    return bytes_object(bytes);
  });
}

PyObject* bpe_to_hf_json(PyObject* self, PyObject*) {
  return guarded([&]() -> PyObject* {
    SharedBorrow borrow(state_of(self).borrow);
    if (!borrow.ok()) return nullptr;
    Result<std::string> json = write_byte_level_json(state_of(self).tokenizer);
    if (!json) return raise(json.error());
    return str_object(*json);
  });
}

PyObject* bpe_vocab_size(PyObject* self, void*) {
  return guarded([&]() -> PyObject* {
    SharedBorrow borrow(state_of(self).borrow);
    if (!borrow.ok()) return nullptr;
    return PyLong_FromSize_t(state_of(self).tokenizer.vocab_size());
  });
}

PyObject* bpe_vocab(PyObject* self, void*) {
  return guarded([&]() -> PyObject* {
    SharedBorrow borrow(state_of(self).borrow);
    if (!borrow.ok()) return nullptr;
    const Tokenizer& tokenizer = state_of(self).tokenizer;
    return vocab_dict(tokenizer.vocab_size(), [&](TokenId id) { return tokenizer.token_bytes(id); });
  });
}

PyObject* bpe_merges(PyObject* self, void*) {
  return guarded([&]() -> PyObject* {
    SharedBorrow borrow(state_of(self).borrow);
    if (!borrow.ok()) return nullptr;
    const Tokenizer& tokenizer = state_of(self).tokenizer;
    const std::vector<MergeEntry> entries = tokenizer.merge_entries();
    return merges_list(entries.size(), [&](std::size_t i) {
      return std::pair(tokenizer.token_bytes(entries[i].left),
                       tokenizer.token_bytes(entries[i].right));
    });
  });
}

PyObject* bpe_repr(PyObject* self) {
  return guarded([&]() -> PyObject* {
    SharedBorrow borrow(state_of(self).borrow);
    if (!borrow.ok()) return nullptr;
    return str_object(state_of(self).tokenizer.debug_string());
  });
}

void bpe_dealloc(PyObject* self) {
  delete reinterpret_cast<BpeTokenizerObject*>(self)->state;
  free_instance(self);
}

PyMethodDef bpe_methods[] = {
    {"from_tiktoken", method(bpe_from_tiktoken),
     METH_VARARGS | METH_KEYWORDS | METH_STATIC, "from_tiktoken(path)\n--\n\n"},
    {"from_hf", method(bpe_from_hf), METH_VARARGS | METH_KEYWORDS | METH_STATIC,
     "from_hf(path)\n--\n\n"},
    {"encode", method(bpe_encode),
     METH_VARARGS | METH_KEYWORDS,
     "encode($self, input)\n--\n\n"
     "Encode a single document (str or bytes) with the main tokenizer,\n"
     "whose pretoken cache persists across calls."},
    {"encode_batch", method(bpe_encode_batch), METH_VARARGS | METH_KEYWORDS,
     "encode_batch($self, inputs)\n--\n\n"
     "Encode a batch of documents in parallel, releasing the GIL.\n\n"
     "`inputs` is a list of str or a list of bytes (all of one type), or an\n"
     "awkward Array of strings or bytestrings, whose flat buffers are used\n"
     "directly with no per-document Python objects. To encode files, use\n"
     "encode_files.\n\n"
     "Returns an awkward.Array with one row of token ids per document: one\n"
     "flat buffer plus offsets, not one NumPy array per document.\n\n"
     "Documents are grouped into chunks of at least MIN_CHUNK_BYTES; small\n"
     "batches are encoded serially. A document larger than a chunk is split\n"
     "at pretoken-safe boundaries and reassembled with identical tokens, so a\n"
     "single huge document still uses all cores. Chunks are encoded by pooled\n"
     "workers whose pretoken caches persist across calls."},
    {"encode_files", method(bpe_encode_files), METH_VARARGS | METH_KEYWORDS,
     "encode_files($self, source)\n--\n\n"
     "Encode every document of a set of files in parallel, releasing the GIL.\n\n"
     "`source` is a TextFileSource or JsonlFileSource, a single path, or a\n"
     "list of paths. Bare paths take their format from the (first) path's\n"
     "extension: .jsonl means JSON Lines with the field \"text\", anything else\n"
     "plain text with each file as one document. .gz and .zst/.zstd files are\n"
     "decompressed.\n\n"
     "Returns an awkward.Array with one row of token ids per document, in file\n"
     "order and, within a file, in document order.\n\n"
     "Files are memory-mapped (or decompressed into memory for .gz/.zst) and cut\n"
     "into chunks at document boundaries. A file that is one huge document is\n"
     "split at pretoken-safe boundaries and reassembled with identical tokens.\n"
     "Chunks are encoded by pooled workers whose pretoken caches persist across\n"
     "calls."},
    {"decode", method(bpe_decode),
     METH_VARARGS | METH_KEYWORDS, "decode($self, tokens)\n--\n\n"},
    {"to_hf_json", method(bpe_to_hf_json), METH_NOARGS,
     "to_hf_json($self)\n--\n\n"
     "The tokenizer as the text of an equivalent HuggingFace tokenizer.json.\n\n"
     "load_hf_json reads it back to a tokenizer with the same vocab, merges,\n"
     "added tokens, splitting rules and NFC setting, so it encodes to the same\n"
     "ids; HuggingFace `tokenizers` loads it as well. A tiktoken rank file\n"
     "loaded with from_tiktoken is thereby converted to tokenizer.json.\n"
     "Pickles and copies of the tokenizer carry this text.\n\n"
     "Raises RuntimeError when an added token is not valid UTF-8, which JSON\n"
     "text cannot hold."},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef bpe_getset[] = {
    {"vocab_size", bpe_vocab_size, nullptr, kVocabSizeDoc, nullptr},
    {"vocab", bpe_vocab, nullptr, kVocabDoc, nullptr},
    {"merges", bpe_merges, nullptr, kMergesDoc, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot bpe_slots[] = {
    {Py_tp_new, slot(bpe_new)},
    {Py_tp_dealloc, slot(bpe_dealloc)},
    {Py_tp_repr, slot(bpe_repr)},
    {Py_tp_methods, bpe_methods},
    {Py_tp_getset, bpe_getset},
    {Py_tp_doc, const_cast<char*>("BPETokenizer()\n--\n\n")},
    {0, nullptr},
};

PyType_Spec bpe_spec = {
    "builtins.BPETokenizer",  // not qualified by a module: __module__ reads "builtins"
    sizeof(BpeTokenizerObject),
    0,
    Py_TPFLAGS_DEFAULT,
    bpe_slots,
};

}  // namespace

PyObject* wrap_bpe_tokenizer(Tokenizer&& tokenizer) {
  PyObject* self = allocate(bpe_tokenizer_type);
  if (self == nullptr) return nullptr;
  reinterpret_cast<BpeTokenizerObject*>(self)->state = new BpeTokenizerState(std::move(tokenizer));
  return self;
}

int register_bpe_tokenizer(PyObject* module) {
  return add_type(module, &bpe_spec, "BPETokenizer", &bpe_tokenizer_type);
}

}  // namespace quorvel::binding
