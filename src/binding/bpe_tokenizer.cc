/*
 * Makes the byte-level BPE tokenizer available to Python as BPETokenizer. The constructor and the
 * static loaders each build a Tokenizer and pass it to wrap_bpe_tokenizer, which moves it into a
 * state object owned by the Python instance. Methods that use an instance first take a borrow on
 * that state, then run the tokenizer and convert the result. A lone encode may change the main
 * tokenizer under an exclusive borrow, while batch and file calls share the object and work with a
 * pool of forks. register_bpe_tokenizer must run before any tokenizer is wrapped.
 */
#include "binding/bpe_tokenizer.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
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
#include "binding/python_ref.h"
#include "binding/slots.h"
#include "binding/tokenizer_calls.h"
#include "binding/without_lock.h"
#include "load_tokenizer/hf/byte_level.h"
#include "load_tokenizer/hf/byte_level_json.h"
#include "load_tokenizer/tiktoken.h"
#include "load_tokenizer/tiktoken_encodings.h"

namespace quorvel::binding {
namespace {

constexpr const char* kEndOfText = "<|endoftext|>";

// A tokenizer with the pool of forks that batch work uses beside it.
struct Encoders {
  // Takes the tokenizer over and starts with a default pool; calls that need workers pass the
  // tokenizer along with it.
  explicit Encoders(Tokenizer&& t) : tokenizer(std::move(t)) {}
  Tokenizer tokenizer;  // the main tokenizer used by `encode`
  WorkerPool workers;   // forks for batch work, kept across calls
};

// One borrow covers both sets of encoders and the scratch buffer, so an encode with special=False
// that holds the object exclusively also keeps out a batch with special=True.
struct BpeTokenizerState {
  explicit BpeTokenizerState(Tokenizer&& t) : special(std::move(t)) {}
  BorrowState borrow;
  Encoders special;  // added tokens recognised
  // Added tokens encoded as ordinary text (`special=False`); made on first use, while the
  // interpreter lock is held, and kept with its own caches.
  std::unique_ptr<Encoders> ordinary;
  // Where `encode` writes ids while it has the object to itself: room for one id per input
  // byte, kept across calls (see take_ids).
  TokenBuffer scratch;

  // Call this with the interpreter lock held: a shared borrow alone would let two batch calls both
  // find `ordinary` empty and both create it. Once made it is not replaced, so the returned
  // reference stays good after the lock is released, for as long as the state lives.
  Encoders& encoders(bool with_special) {
    if (with_special) return special;
    if (!ordinary) ordinary = std::make_unique<Encoders>(special.tokenizer.ordinary());
    return *ordinary;
  }
  // Calls that only read use the tokenizer that recognises added tokens, whichever encoders
  // earlier calls have used.
  const Tokenizer& tokenizer() const { return special.tokenizer; }
};

// Only a pointer is kept in the Python object, whose memory is not set up by a C++ constructor;
// bpe_dealloc deletes what it points to.
struct BpeTokenizerObject {
  PyObject_HEAD
  BpeTokenizerState* state;
};

// Null until register_bpe_tokenizer has run; wrap_bpe_tokenizer allocates from it.
PyTypeObject* bpe_tokenizer_type = nullptr;

// wrap_bpe_tokenizer sets `state` before it hands an object out, so the pointer is followed
// without a check.
BpeTokenizerState& state_of(PyObject* self) {
  return *reinterpret_cast<BpeTokenizerObject*>(self)->state;
}

// Rank files get "<|endoftext|>" as the first id after their last rank, unless they are
// read as a named encoding, which brings its own splitting rules and special tokens.
PyObject* from_rank_file(const std::string& path, const TiktokenEncoding* encoding = nullptr) {
  // A named encoding returns from this branch, so the end-of-text token below is not added on top
  // of the special tokens it brings.
  if (encoding != nullptr) {
    Result<Tokenizer> loaded = load_tiktoken_encoding(path, *encoding);
    if (!loaded) return raise(loaded.error());
    return wrap_bpe_tokenizer(std::move(*loaded));
  }
  Result<Tokenizer> loaded = load_tiktoken(path);
  if (!loaded) return raise(loaded.error());
  Tokenizer& tokenizer = *loaded;
  // Ids count from zero, so the size of the vocabulary is the first free id: 50256 ranks take 0 to
  // 50255 and the token gets 50256. The size is read before the token is added.
  tokenizer.add_special_token(kEndOfText, static_cast<TokenId>(tokenizer.vocab_size()));
  return wrap_bpe_tokenizer(std::move(tokenizer));
}

// The r50k rank file shipped beside this module in the package (quorvel/data).
std::optional<std::string> shipped_rank_file_path() {
  // The import is only a way to reach the module's `__file__`. Every nullopt returned from here on
  // leaves a Python exception set, which bpe_new passes on by returning null.
  PyRef module(PyImport_ImportModule("quorvel.quorvel_rs"));
  if (!module) return std::nullopt;
  PyRef file(PyObject_GetAttrString(module.get(), "__file__"));
  if (!file) return std::nullopt;
  std::string module_path;
  if (!path_argument(file.get(), "__file__", module_path)) return std::nullopt;
  // A module at quorvel/quorvel_rs.so leads to quorvel/data/r50k_base.tiktoken.
  return (std::filesystem::path(module_path).parent_path() / "data" / "r50k_base.tiktoken")
      .string();
}

// The type argument goes unused because the type cannot be subclassed, so there is no other type
// to allocate.
PyObject* bpe_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    static const char* no_keywords[] = {nullptr};
    // With no format units and an empty keyword list, any argument at all raises a TypeError that
    // names BPETokenizer.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, ":BPETokenizer",
                                     const_cast<char**>(no_keywords))) {
      return nullptr;
    }
    // The user's own copy when there is one, else the one that comes with the package. A
    // path that cannot be examined (a home directory that cannot be searched) holds none.
    Result<std::string> path = default_rank_file_path();
    std::error_code unexamined;
    // A failed default_rank_file_path is not reported; it leads to the shipped file just as an
    // absent file does. A user's file that exists but does not load raises its error, with no
    // second try on the shipped one.
    if (path && std::filesystem::exists(*path, unexamined)) return from_rank_file(*path);
    const std::optional<std::string> shipped = shipped_rank_file_path();
    if (!shipped) return nullptr;
    return from_rank_file(*shipped);
  });
}

PyObject* bpe_from_tiktoken(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    static const char* keywords[] = {"path", "encoding", nullptr};
    PyObject* arg = nullptr;
    PyObject* encoding_name = Py_None;
    // The `|` makes what follows optional and the `$` makes it keyword-only. When `encoding` is
    // left out its variable keeps Py_None, so leaving it out and passing None are the same.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|$O:from_tiktoken",
                                     const_cast<char**>(keywords), &arg, &encoding_name)) {
      return nullptr;
    }
    std::string path;
    if (!path_argument(arg, "path", path)) return nullptr;
    const TiktokenEncoding* encoding = nullptr;
    if (encoding_name != Py_None) {
      if (!PyUnicode_Check(encoding_name)) {
        PyErr_SetString(PyExc_TypeError, "argument 'encoding': expected str or None");
        return nullptr;
      }
      Py_ssize_t length = 0;
      // The characters belong to the str object and must not be freed. The length is passed on
      // with them, so a name with a NUL inside is looked up whole instead of being cut short
      // there.
      const char* name = PyUnicode_AsUTF8AndSize(encoding_name, &length);
      if (name == nullptr) return nullptr;
      encoding = find_tiktoken_encoding(std::string_view(name, static_cast<std::size_t>(length)));
      if (encoding == nullptr) {
        // The joined names need a named local, as PyErr_Format reads them through a bare pointer.
        const std::string known = tiktoken_encoding_names();
        PyErr_Format(PyExc_ValueError, "unknown encoding %R; known encodings: %s", encoding_name,
                     known.c_str());
        return nullptr;
      }
    }
    return from_rank_file(path, encoding);
  });
}

PyObject* bpe_from_hf(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    PyObject* arg = single_argument(args, kwargs, "from_hf", "path");
    std::string path;
    // `arg` is tested first, so path_argument is not reached when the argument parsing has already
    // failed.
    if (arg == nullptr || !path_argument(arg, "path", path)) return nullptr;
    // Loading has two stages, reading the file into a TokenizerJson and building the tokenizer
    // from it; an error in either is raised at once and no Python object is made.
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
    bool special = true;
    PyObject* input = argument_and_special(args, kwargs, "encode", "input", special);
    if (input == nullptr) return nullptr;
    BpeTokenizerState& state = state_of(self);
    // The document is read before the borrow is taken, so an argument of the wrong type returns
    // without touching the borrow state.
    std::optional<EncodeInput> doc = extract_doc(input);
    if (!doc) return nullptr;
    TokenBuffer ids;
    {  // not across to_numpy, whose allocation may run other threads' Python code
      ExclusiveOrSharedBorrow borrow(state.borrow);
      if (!borrow.ok()) return nullptr;
      Encoders& encoders = state.encoders(special);
      if (borrow.exclusive()) {
        // The scratch buffer belongs to this branch alone; calls that share the object would
        // overwrite each other's ids in it. The interpreter lock also stays held throughout. If it
        // were released here, an encode from another thread could meet the exclusive borrow and
        // fail with RuntimeError.
        state.scratch.clear();
        encode_document(encoders.tokenizer, doc->bytes(), state.scratch);
        ids = take_ids(state.scratch);
      } else {
        // Without the interpreter lock: the slots may all be held by batch callers that
        // need the lock for a moment to check for signals before they let go of theirs.
        Status done = without_interpreter_lock([&]() -> Status {
          // The fork writes to `ids`, a local of this call, and reads bytes that `doc` keeps hold
          // of, so neither needs the interpreter lock.
          return encoders.workers.with_worker(encoders.tokenizer, [&](Tokenizer& fork) {
            encode_document(fork, doc->bytes(), ids);
            return Ok{};
          });
        });
        // The status is carried out of the unlocked part and raised only here, because setting a
        // Python exception needs the lock.
        if (!done) return raise(done.error());
        // This buffer itself is handed to NumPy, so spare capacity is given up first instead of
        // staying allocated as long as the array.
        ids.shrink_to_fit();
      }
    }
    return to_numpy(std::move(ids));
  });
}

PyObject* bpe_encode_batch(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    EncodeOptions options;
    PyObject* inputs =
        encode_arguments(args, kwargs, "encode_batch", "inputs", true, options);
    if (inputs == nullptr) return nullptr;
    // Held until the function returns, also while the interpreter lock is released. An encode that
    // arrives in that time cannot get the object exclusively, so it leaves the main tokenizer
    // unchanged and uses a fork.
    SharedBorrow borrow(state_of(self).borrow);
    if (!borrow.ok()) return nullptr;
    // Picked before encode_batch_call starts, while the interpreter lock is still held, since this
    // may create the `ordinary` encoders.
    Encoders& encoders = state_of(self).encoders(options.special);
    return encode_batch_call(
        inputs, options,
        [&](std::span<const std::string_view> slices, const ChunkSink& sink) {
          // All the slices given to this callback become one result and one call of `sink`, whose
          // outcome is returned as the callback's own.
          return sink(encode_slices(encoders.tokenizer, encoders.workers, slices));
        });
  });
}

PyObject* bpe_encode_files(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    EncodeOptions options;
    PyObject* source =
        encode_arguments(args, kwargs, "encode_files", "source", false, options);
    if (source == nullptr) return nullptr;
    SharedBorrow borrow(state_of(self).borrow);
    if (!borrow.ok()) return nullptr;
    Encoders& encoders = state_of(self).encoders(options.special);
    // Two callbacks cover the two forms in which documents can arrive: as slices already in
    // memory, encoded as in bpe_encode_batch, or as a description of files still to be read.
    return encode_files_call(
        source, options,
        [&](std::span<const std::string_view> slices, const ChunkSink& sink) {
          return sink(encode_slices(encoders.tokenizer, encoders.workers, slices));
        },
        [&](const FileSourceSpec& spec, SourceTally& tally, const ChunkSink& sink) {
          // Here the sink itself is passed down, so the file reader can deliver results piece by
          // piece while it goes on reading. `tally` is passed by reference for it to fill in.
          return encode_files_into(encoders.tokenizer, encoders.workers, spec, tally, sink);
        });
  });
}

PyObject* bpe_decode(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    PyObject* tokens = single_argument(args, kwargs, "decode", "tokens");
    if (tokens == nullptr) return nullptr;
    // A shared borrow is enough, as decoding leaves the tokenizer unchanged. It is compatible with
    // running batches and is refused only while an encode has the object exclusively.
    SharedBorrow borrow(state_of(self).borrow);
    if (!borrow.ok()) return nullptr;
    std::vector<TokenId> ids;
    if (!decode_argument(tokens, ids)) return nullptr;
    std::string bytes;
    Status decoded = state_of(self).tokenizer().decode(ids, bytes);
    if (!decoded) return raise(decoded.error());
    // The result is bytes, not str, because a run of ids may stop inside a character: when the
    // three UTF-8 bytes of one character are spread over two tokens, the first token alone is not
    // valid text.
    return bytes_object(bytes);
  });
}

PyObject* bpe_to_hf_json(PyObject* self, PyObject*) {
  return guarded([&]() -> PyObject* {
    SharedBorrow borrow(state_of(self).borrow);
    if (!borrow.ok()) return nullptr;
    // The text is written from the tokenizer that knows the added tokens, even if the object has
    // only been used with special=False.
    Result<std::string> json = write_byte_level_json(state_of(self).tokenizer());
    if (!json) return raise(json.error());
    return str_object(*json);
  });
}

PyObject* bpe_vocab_size(PyObject* self, void*) {
  return guarded([&]() -> PyObject* {
    // Even this short read takes a borrow, so it raises RuntimeError when a signal handler reaches
    // it in the middle of an exclusive encode.
    SharedBorrow borrow(state_of(self).borrow);
    if (!borrow.ok()) return nullptr;
    return PyLong_FromSize_t(state_of(self).tokenizer().vocab_size());
  });
}

PyObject* bpe_vocab(PyObject* self, void*) {
  return guarded([&]() -> PyObject* {
    SharedBorrow borrow(state_of(self).borrow);
    if (!borrow.ok()) return nullptr;
    const Tokenizer& tokenizer = state_of(self).tokenizer();
    // The dict is filled by asking for the bytes of one id at a time. Nothing is kept for the next
    // access, so code that looks up many tokens should hold on to the result.
    return vocab_dict(tokenizer.vocab_size(), [&](TokenId id) { return tokenizer.token_bytes(id); });
  });
}

PyObject* bpe_merges(PyObject* self, void*) {
  return guarded([&]() -> PyObject* {
    SharedBorrow borrow(state_of(self).borrow);
    if (!borrow.ok()) return nullptr;
    const Tokenizer& tokenizer = state_of(self).tokenizer();
    // A merge entry names its two parts by id, and the callback turns both into bytes. The vector
    // has to outlive the merges_list call, because the callback refers to it.
    const std::vector<MergeEntry> entries = tokenizer.merge_entries();
    return merges_list(entries.size(), [&](std::size_t i) {
      return std::pair(tokenizer.token_bytes(entries[i].left),
                       tokenizer.token_bytes(entries[i].right));
    });
  });
}

PyObject* bpe_repr(PyObject* self) {
  return guarded([&]() -> PyObject* {
    // Printing the object is subject to the borrow as well, so repr() can raise while an encode
    // holds it exclusively.
    SharedBorrow borrow(state_of(self).borrow);
    if (!borrow.ok()) return nullptr;
    return str_object(state_of(self).tokenizer().debug_string());
  });
}

void bpe_dealloc(PyObject* self) {
  // No borrow is checked: a method call in progress keeps a reference to the object, so this
  // cannot run under one. The state goes first, with its tokenizers, worker pools and scratch
  // buffer, because the pointer to it lies in the memory freed next.
  delete reinterpret_cast<BpeTokenizerObject*>(self)->state;
  free_instance(self);
}

// The loaders are METH_STATIC and get no instance, which is why they leave their first parameter
// unnamed. The entry of nulls ends the table.
PyMethodDef bpe_methods[] = {
    {"from_tiktoken", method(bpe_from_tiktoken),
     METH_VARARGS | METH_KEYWORDS | METH_STATIC,
     "from_tiktoken(path, *, encoding=None)\n--\n\n"
     "Load a tiktoken rank file.\n\n"
     "Without `encoding`, text is split with the r50k rules and \"<|endoftext|>\"\n"
     "takes the first id after the last rank. With `encoding` (\"gpt2\" or its\n"
     "other name \"r50k_base\", \"p50k_base\", \"p50k_edit\", \"cl100k_base\",\n"
     "\"o200k_base\" or \"o200k_harmony\"), the file must be that\n"
     "encoding's own (its SHA-256 is checked; RuntimeError otherwise) and the\n"
     "tokenizer takes the encoding's splitting rules and special tokens with\n"
     "their ids, so it gives the ids tiktoken gives for that encoding."},
    {"from_hf", method(bpe_from_hf), METH_VARARGS | METH_KEYWORDS | METH_STATIC,
     "from_hf(path)\n--\n\n"
     "Load a byte-level BPE tokenizer.json (no byte_fallback) from a path."},
    {"encode", method(bpe_encode),
     METH_VARARGS | METH_KEYWORDS,
     "encode($self, input, *, special=True)\n--\n\n"
     "Encode a single document (str or bytes) with the main tokenizer,\n"
     "whose pretoken cache persists across calls.\n\n"
     "A str holding surrogates is read as tiktoken reads it: each surrogate\n"
     "pair as the character it encodes, a lone surrogate as U+FFFD (here and\n"
     "in every other call that takes str documents).\n\n"
     "With special=False added tokens are not recognised: their text is\n"
     "encoded as ordinary text."},
    {"encode_batch", method(bpe_encode_batch), METH_VARARGS | METH_KEYWORDS,
     "encode_batch($self, inputs, *, special=True, skip_nulls=False, output=\"awkward\")\n"
     "--\n\n"
     "Encode a batch of documents in parallel, releasing the GIL.\n\n"
     "`inputs` is a sequence (list, tuple) of str or of bytes (all of one type), an\n"
     "awkward Array of strings or bytestrings, or an Arrow column of strings or\n"
     "binary values (any object with __arrow_c_array__ or __arrow_c_stream__:\n"
     "pyarrow arrays, chunked arrays, one-column tables, polars Series), whose\n"
     "flat buffers are used directly with no per-document Python objects.\n"
     "Arrow null rows raise TypeError unless skip_nulls=True leaves them out.\n"
     "To encode files, use encode_files.\n\n"
     "Returns an awkward.Array with one row of token ids per document: one\n"
     "flat buffer plus offsets, not one NumPy array per document. With\n"
     "output=\"arrow\" it returns ArrowTokens, which Arrow consumers read as a\n"
     "large_list<uint32> column without a copy (pyarrow.array(result)). With a\n"
     "TokenWriter as output, the ids go to its token files as they are encoded,\n"
     "never all held in memory, and None is returned.\n\n"
     "Documents are grouped into chunks of at least 128 KiB (about sixteen per\n"
     "thread on big batches); small batches are encoded serially. A document\n"
     "larger than two chunks is split\n"
     "at pretoken-safe boundaries and reassembled with identical tokens, so a\n"
     "single huge document still uses all cores. Chunks are encoded by pooled\n"
     "workers whose pretoken caches persist across calls.\n\n"
     "With special=False added tokens are encoded as ordinary text."},
    {"encode_files", method(bpe_encode_files), METH_VARARGS | METH_KEYWORDS,
     "encode_files($self, source, *, special=True, output=\"awkward\")\n--\n\n"
     "Encode every document of a set of files in parallel, releasing the GIL.\n\n"
     "`source` is a TextFileSource, JsonlFileSource or ParquetFileSource, a\n"
     "single path, or a list of paths. Bare paths take their format from the\n"
     "(first) path's extension: .jsonl means JSON Lines with the field \"text\",\n"
     ".parquet Parquet with the column \"text\" (read a batch of rows at a\n"
     "time, each encoded as it arrives), anything else plain text with each\n"
     "file as one document. .gz and .zst/.zstd files are decompressed.\n\n"
     "Returns an awkward.Array with one row of token ids per document, in file\n"
     "order and, within a file, in document order (ArrowTokens with\n"
     "output=\"arrow\", as encode_batch; None with a TokenWriter, whose files\n"
     "get the ids as they are encoded).\n\n"
     "Files are read front to back in bounded pieces (.gz/.zst decompressed as\n"
     "they are read) and cut into chunks at document boundaries as they arrive.\n"
     "A file that is one huge document is\n"
     "split at pretoken-safe boundaries and reassembled with identical tokens.\n"
     "Chunks are encoded by pooled workers whose pretoken caches persist across\n"
     "calls.\n\n"
     "With special=False added tokens are encoded as ordinary text."},
    {"decode", method(bpe_decode),
     METH_VARARGS | METH_KEYWORDS,
     "decode($self, tokens)\n--\n\n"
     "The bytes of the token ids, concatenated (a list of ints or a uint32\n"
     "array); ValueError for an id at or above vocab_size."},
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

// The null setters make these attributes read-only: assigning to one raises AttributeError.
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
    {Py_tp_doc, const_cast<char*>(
                    "BPETokenizer()\n--\n\n"
                    "Byte-level BPE tokenizer. BPETokenizer() loads the r50k vocabulary\n"
                    "(~/data/tokenizers/r50k_base.tiktoken when it exists, else the copy\n"
                    "shipped with the package); from_tiktoken, from_hf and load_hf_json\n"
                    "load others.")},
    {0, nullptr},
};

// The flags leave out Py_TPFLAGS_BASETYPE, so Python classes cannot derive from this type. bpe_new
// depends on that, since it ignores the type it is called with; allowing subclasses would mean
// changing it too.
PyType_Spec bpe_spec = {
    "builtins.BPETokenizer",  // not qualified by a module: __module__ reads "builtins"
    sizeof(BpeTokenizerObject),
    0,
    Py_TPFLAGS_DEFAULT,
    bpe_slots,
};

}  // namespace

// Returns a new reference, or null if the allocation fails, in which case `tokenizer` has not been
// moved from. The state is created only once there is an object to own it.
PyObject* wrap_bpe_tokenizer(Tokenizer&& tokenizer) {
  PyObject* self = allocate(bpe_tokenizer_type);
  if (self == nullptr) return nullptr;
  reinterpret_cast<BpeTokenizerObject*>(self)->state = new BpeTokenizerState(std::move(tokenizer));
  return self;
}

// Fills bpe_tokenizer_type through the pointer given to add_type, whose result is returned
// unchanged.
int register_bpe_tokenizer(PyObject* module) {
  return add_type(module, &bpe_spec, "BPETokenizer", &bpe_tokenizer_type);
}

}  // namespace quorvel::binding
