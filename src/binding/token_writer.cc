/*
 * Wraps a TokenFileWriter as a Python type that writes token ids to files. The constructor checks
 * its arguments, then creates a writer or resumes one from a checkpoint dict. checkpoint,
 * take_completed and finish reach it through WriterUse, which takes the object's borrow and
 * refuses a finished writer. finish copies the totals into the object, deletes the writer and
 * leaves the pointer null, which is the mark that the counters and the repr test. Those readers
 * take no borrow, so they can run while another call holds it.
 */
#include "binding/token_writer.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "binding/arguments.h"
#include "binding/errors.h"
#include "binding/python_ref.h"
#include "binding/slots.h"

namespace quorvel::binding {
namespace {

// Plain pointers and integers, because the type's allocator zeroes the memory and runs no
// constructors. writer_new fills in the two pointers. `borrow` stays until the object is freed, so
// calls after finish can still take it and be told that the writer is finished.
struct TokenWriterObject {
  PyObject_HEAD
  BorrowState* borrow;
  TokenFileWriter* writer;  // null once finished
  std::uint64_t final_documents;  // the counts at finish
  std::uint64_t final_tokens;
};

// Null until register_token_writer has run, which has to come before is_token_writer is used.
PyTypeObject* token_writer_type = nullptr;

TokenWriterObject& object_of(PyObject* self) { return *reinterpret_cast<TokenWriterObject*>(self); }

// Read in both directions: choice_argument parses the constructor's text with it and choice_name
// finds the text for the repr. The names listed in writer_new's error messages are written out by
// hand, so a new entry has to be added there too.
constexpr std::pair<std::string_view, TokenFileFormat> kFormats[] = {
    {"npy", TokenFileFormat::kNpy},
    {"bin", TokenFileFormat::kBin},
    {"megatron", TokenFileFormat::kMegatron},
    {"parquet", TokenFileFormat::kParquet},
};
constexpr std::pair<std::string_view, TokenDtype> kDtypes[] = {
    {"uint16", TokenDtype::kUint16},
    {"uint32", TokenDtype::kUint32},
    {"int32", TokenDtype::kInt32},
};

// The match is exact and case-sensitive: "NPY" gives a ValueError that lists the allowed names.
// `out` is left unchanged on failure.
template <class Value, std::size_t N>
bool choice_argument(const char* text, const std::pair<std::string_view, Value> (&choices)[N],
                     const char* name, const char* allowed, Value& out) {
  for (const auto& [choice, value] : choices) {
    if (choice == text) {
      out = value;
      return true;
    }
  }
  PyErr_Format(PyExc_ValueError, "%s must be one of %s, got '%s'", name, allowed, text);
  return false;
}

template <class Value, std::size_t N>
const char* choice_name(const std::pair<std::string_view, Value> (&choices)[N], Value value) {
  for (const auto& [choice, v] : choices) {
    // data() can serve as a C string here because the table entries are made from string literals,
    // which end in a null byte.
    if (v == value) return choice.data();
  }
  return "?";
}

// None, or a token id.
bool optional_id_argument(PyObject* obj, const char* name, std::optional<TokenId>& out) {
  // None counts as success and leaves `out` as the caller had it.
  if (obj == Py_None) return true;
  if (!PyLong_Check(obj) || PyBool_Check(obj)) {
    PyErr_Format(PyExc_TypeError, "argument '%s': expected a token id (int) or None, got %S",
                 name, reinterpret_cast<PyObject*>(Py_TYPE(obj)));
    return false;
  }
  const unsigned long long value = PyLong_AsUnsignedLongLong(obj);
  // A negative int, or one above 64 bits, raises in the conversion, while a smaller one can still
  // be too large for an id. Clearing the first exception lets both cases end in the same message.
  // kNoToken itself is refused as well.
  if (PyErr_Occurred() || value >= kNoToken) {
    PyErr_Clear();
    PyErr_Format(PyExc_OverflowError, "argument '%s': %S is not a token id", name, obj);
    return false;
  }
  out = static_cast<TokenId>(value);
  return true;
}

// The fields of TokenFilePosition, in its order, as the keys of checkpoint()'s dict.
constexpr const char* kPositionKeys[] = {"shard", "shard_documents", "shard_tokens", "documents",
                                         "tokens"};

// Pairs with kPositionKeys by index: 2 is "shard_tokens" there and &at.shard_tokens here, so the
// two lists must change together. Callers keep `i` below the number of keys. The pointer leads
// into the caller's `at`, which lets one function serve both reading and writing.
std::uint64_t* position_fields(TokenFilePosition& at, std::size_t i) {
  std::uint64_t* fields[] = {&at.shard, &at.shard_documents, &at.shard_tokens, &at.documents,
                             &at.tokens};
  return fields[i];
}

// `at` is taken by value because position_fields needs an object it may modify.
PyObject* position_dict(TokenFilePosition at) {
  PyRef dict(PyDict_New());
  if (!dict) return nullptr;
  for (std::size_t i = 0; i < std::size(kPositionKeys); ++i) {
    PyRef value(PyLong_FromUnsignedLongLong(*position_fields(at, i)));
    // The dict takes its own reference to the value, so `value` drops its own at the end of each
    // round. On failure the half-filled dict is released with `dict`.
    if (!value || PyDict_SetItemString(dict.get(), kPositionKeys[i], value.get()) < 0) {
      return nullptr;
    }
  }
  return dict.release();
}

// A dict as checkpoint() returns it.
bool position_argument(PyObject* obj, TokenFilePosition& out) {
  if (!PyDict_Check(obj)) {
    PyErr_Format(PyExc_TypeError, "argument 'resume_from': expected a dict from checkpoint(), got %S",
                 reinterpret_cast<PyObject*>(Py_TYPE(obj)));
    return false;
  }
  // Each expected key must be present with an int; further keys are ignored. A failure midway
  // leaves `out` partly filled, so callers must not use it after false.
  for (std::size_t i = 0; i < std::size(kPositionKeys); ++i) {
    PyObject* value = PyDict_GetItemString(obj, kPositionKeys[i]);  // borrowed
    if (value == nullptr || !PyLong_Check(value)) {
      PyErr_Format(PyExc_ValueError, "argument 'resume_from': no integer '%s'", kPositionKeys[i]);
      return false;
    }
    *position_fields(out, i) = PyLong_AsUnsignedLongLong(value);
    // A negative number or one above 64 bits raises OverflowError in the conversion, and that
    // exception is passed on unchanged.
    if (PyErr_Occurred()) return false;
  }
  return true;
}

PyObject* writer_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    static const char* keywords[] = {"prefix", "format", "dtype", "bos", "eos", "shard_tokens",
                                     "offsets", "resume_from", nullptr};
    PyObject* prefix = nullptr;
    const char* format = "npy";
    const char* dtype = "uint32";
    PyObject* bos = Py_None;
    PyObject* eos = Py_None;
    unsigned long long shard_tokens = 0;
    int offsets = 1;
    PyObject* resume_from = Py_None;
    // What follows `$` in the format is keyword-only, so `prefix` alone may be positional. The
    // variables must stand in the order of the format letters, and `p` stores an int, which is why
    // `offsets` is not a bool.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|$ssOOKpO:TokenWriter",
                                     const_cast<char**>(keywords), &prefix, &format, &dtype, &bos,
                                     &eos, &shard_tokens, &offsets, &resume_from)) {
      return nullptr;
    }
    TokenFileOptions options;
    options.offsets = offsets != 0;
    options.shard_tokens = shard_tokens;
    // The chain stops at the first bad argument, so later checks do not run with an exception
    // already set.
    if (!path_argument(prefix, "prefix", options.prefix) ||
        !choice_argument(format, kFormats, "format", "'npy', 'bin', 'megatron', 'parquet'",
                         options.format) ||
        !choice_argument(dtype, kDtypes, "dtype", "'uint16', 'uint32', 'int32'",
                         options.dtype) ||
        !optional_id_argument(bos, "bos", options.bos) ||
        !optional_id_argument(eos, "eos", options.eos)) {
      return nullptr;
    }
    std::optional<TokenFilePosition> at;
    // emplace() runs only when resume_from is not None, so whether `at` holds a value is what
    // chooses between resume and create below.
    if (resume_from != Py_None && !position_argument(resume_from, at.emplace())) return nullptr;
    Result<std::unique_ptr<TokenFileWriter>> writer =
        at ? TokenFileWriter::resume(std::move(options), *at)
           : TokenFileWriter::create(std::move(options));
    if (!writer) return raise(writer.error());
    // The Python object is made last, once the writer exists. Until release() the unique_ptr still
    // owns the writer, so a failed allocation destroys it.
    PyObject* self = allocate(type);
    if (self == nullptr) return nullptr;
    object_of(self).borrow = new BorrowState();
    object_of(self).writer = writer->release();
    return self;
  });
}

void writer_dealloc(PyObject* self) {
  delete object_of(self).writer;  // its temporary files stay for a later resume
  delete object_of(self).borrow;
  free_instance(self);
}

PyObject* writer_checkpoint(PyObject* self, PyObject*) {
  return guarded([&]() -> PyObject* {
    WriterUse use(self);
    if (!use.ok()) return nullptr;
    Result<TokenFilePosition> at = use.writer().checkpoint();
    if (!at) return raise(at.error());
    return position_dict(*at);
  });
}

PyObject* completed_shard(const CompletedShard& shard) {
  PyRef files(PyList_New(0));
  if (!files) return nullptr;
  for (const std::string& file : shard.files) {
    // Decoding with the file system's encoding gives a str that Python's own file functions can
    // open, even on Linux where a path may hold bytes that are not valid UTF-8.
    PyRef path(PyUnicode_DecodeFSDefaultAndSize(file.data(), static_cast<Py_ssize_t>(file.size())));
    if (!path || PyList_Append(files.get(), path.get()) < 0) return nullptr;
  }
  PyRef name(PyUnicode_DecodeFSDefaultAndSize(shard.name.data(),
                                              static_cast<Py_ssize_t>(shard.name.size())));
  if (!name) return nullptr;
  // `O` adds a reference of its own, so the PyRefs still release theirs. `K` reads an unsigned
  // long long from the variable arguments, hence the casts.
  return Py_BuildValue("{sKsOsKsKsO}", "index", static_cast<unsigned long long>(shard.index),
                       "name", name.get(), "documents",
                       static_cast<unsigned long long>(shard.documents), "tokens",
                       static_cast<unsigned long long>(shard.tokens), "files", files.get());
}

PyObject* completed_list(std::vector<CompletedShard> shards) {
  PyRef list(PyList_New(0));
  if (!list) return nullptr;
  for (const CompletedShard& shard : shards) {
    PyRef item(completed_shard(shard));
    if (!item || PyList_Append(list.get(), item.get()) < 0) return nullptr;
  }
  return list.release();
}

PyObject* writer_take_completed(PyObject* self, PyObject*) {
  return guarded([&]() -> PyObject* {
    WriterUse use(self);
    if (!use.ok()) return nullptr;
    return completed_list(use.writer().take_completed());
  });
}

PyObject* writer_finish(PyObject* self, PyObject*) {
  return guarded([&]() -> PyObject* {
    WriterUse use(self);
    if (!use.ok()) return nullptr;
    // The status is kept and not acted on at once, because the writer is retired whether or not
    // finish succeeded. A failed finish therefore cannot be tried again: the next call gets the
    // ValueError from WriterUse.
    Status finished = use.writer().finish();
    std::vector<CompletedShard> completed = use.writer().take_completed();
    // The totals are stored before the pointer becomes null, so the counters already have them
    // when they stop asking the writer.
    object_of(self).final_documents = use.writer().documents_written();
    object_of(self).final_tokens = use.writer().tokens_written();
    delete std::exchange(object_of(self).writer, nullptr);
    if (!finished) return raise(finished.error());
    return completed_list(std::move(completed));
  });
}

// The counters are atomics: a progress display may read them while a call writes.
PyObject* writer_documents(PyObject* self, void*) {
  const TokenFileWriter* writer = object_of(self).writer;
  return PyLong_FromUnsignedLongLong(writer ? writer->documents_written()
                                            : object_of(self).final_documents);
}

PyObject* writer_tokens(PyObject* self, void*) {
  const TokenFileWriter* writer = object_of(self).writer;
  return PyLong_FromUnsignedLongLong(writer ? writer->tokens_written()
                                            : object_of(self).final_tokens);
}

// A finished writer has no options left to show, so the repr then says only that. Otherwise the
// prefix is printed with `%R`, which quotes and escapes it.
PyObject* writer_repr(PyObject* self) {
  const TokenFileWriter* writer = object_of(self).writer;
  if (writer == nullptr) return PyUnicode_FromString("TokenWriter(finished)");
  const TokenFileOptions& options = writer->options();
  PyRef prefix(PyUnicode_DecodeFSDefaultAndSize(options.prefix.data(),
                                                static_cast<Py_ssize_t>(options.prefix.size())));
  if (!prefix) return nullptr;
  return PyUnicode_FromFormat("TokenWriter(%R, format='%s', dtype='%s')", prefix.get(),
                              choice_name(kFormats, options.format),
                              choice_name(kDtypes, options.dtype));
}

PyMethodDef writer_methods[] = {
    {"checkpoint", method(writer_checkpoint), METH_NOARGS,
     "checkpoint($self)\n--\n\n"
     "End the open document, make everything written so far durable, and\n"
     "return the position (a dict) that TokenWriter(..., resume_from=) goes on\n"
     "from after the process died."},
    {"finish", method(writer_finish), METH_NOARGS,
     "finish($self)\n--\n\n"
     "Close the last shard and put its files in place; returns the shards\n"
     "closed since the last take_completed(), as it does. A writer that got\n"
     "no document still writes one empty output. Nothing may follow."},
    {"take_completed", method(writer_take_completed), METH_NOARGS,
     "take_completed($self)\n--\n\n"
     "The shards closed since the last call: dicts of index, name, documents,\n"
     "tokens and files (for format='parquet' the two temporary .npy files\n"
     "that quorvel turns into NAME.parquet)."},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef writer_getset[] = {
    {"documents", writer_documents, nullptr, "Documents written so far (any thread may read it).",
     nullptr},
    {"tokens", writer_tokens, nullptr, "Ids written so far, bos and eos included.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// There is no Py_tp_init: the set-up happens in writer_new, so calling __init__ again cannot
// replace the writer of a live object.
PyType_Slot writer_slots[] = {
    {Py_tp_new, slot(writer_new)},
    {Py_tp_dealloc, slot(writer_dealloc)},
    {Py_tp_repr, slot(writer_repr)},
    {Py_tp_methods, writer_methods},
    {Py_tp_getset, writer_getset},
    {Py_tp_doc, const_cast<char*>(
                    "TokenWriter(prefix, *, format=\"npy\", dtype=\"uint32\", bos=None, eos=None,\n"
                    "            shard_tokens=0, offsets=True, resume_from=None)\n--\n\n"
                    "Token files that encode_batch and encode_files write into when given\n"
                    "as their `output`: the ids go to disk in document order as they are\n"
                    "encoded, never all held in memory. Most callers want write_tokens,\n"
                    "which adds the manifest, resumption and Parquet.")},
    {0, nullptr},
};

// Without the base-type flag Python code cannot subclass TokenWriter, so the check in
// is_token_writer accepts just this type.
PyType_Spec writer_spec = {
    "quorvel.quorvel_rs.TokenWriter",
    sizeof(TokenWriterObject),
    0,
    Py_TPFLAGS_DEFAULT,
    writer_slots,
};

}  // namespace

// The borrow comes first and the pointer is read only once it is held, since a finish in another
// call deletes the writer. Callers must test ok() before they use writer().
WriterUse::WriterUse(PyObject* token_writer) : borrow_(*object_of(token_writer).borrow) {
  if (!borrow_.ok()) return;
  writer_ = object_of(token_writer).writer;
  if (writer_ == nullptr) PyErr_SetString(PyExc_ValueError, "this TokenWriter is finished");
}

bool is_token_writer(PyObject* obj) {
  return PyObject_TypeCheck(obj, token_writer_type) != 0;
}

int register_token_writer(PyObject* module) {
  return add_type(module, &writer_spec, "TokenWriter", &token_writer_type);
}

}  // namespace quorvel::binding
