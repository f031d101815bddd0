/*
 * Trains a byte-level BPE vocabulary for Python, and exposes the counting step that comes before
 * it as a function of its own. A training call first checks its arguments into a TrainSettings,
 * then picks one way of counting pretokens from the kind of input, and hands the counts to the
 * trainer, whose result becomes a dict and a list. The counting function goes through the same
 * helpers but returns the counts themselves. A helper that fails returns false, a null pointer or
 * an empty optional with the Python exception already set, so its caller only has to return.
 */
#include "binding/train.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "binding/arguments.h"
#include "binding/arrow_input.h"
#include "binding/errors.h"
#include "binding/file_sources.h"
#include "binding/parquet_source.h"
#include "binding/python_ref.h"
#include "binding/slots.h"
#include "bpe_train/pretokenize_bytes.h"
#include "bpe_train/pretokenize_files.h"
#include "bpe_train/trainer.h"
#include "input/file_source.h"

namespace quorvel::binding {
namespace {

constexpr std::string_view kEndOfText = "<|endoftext|>";
// Training's signatures are fixed, so null rows are dropped by the caller.
constexpr const char* kDropNulls = "drop them first (pyarrow.compute.drop_null)";

// Returns `nullptr_t` so that a function returning `PyObject*` can return the call directly. The
// type is printed in full: a str given as separator reads "argument 'separator': expected bytes or
// None, got <class 'str'>".
std::nullptr_t raise_argument_error(const char* name, const char* expected, PyObject* obj) {
  PyErr_Format(PyExc_TypeError, "argument '%s': expected %s, got %S", name, expected,
               reinterpret_cast<PyObject*>(Py_TYPE(obj)));
  return nullptr;
}

// The caller must already have checked that the object is a bytes, as the result of the call is
// not tested. The view borrows the object's buffer and is valid only while that object lives; the
// length is passed along, so zero bytes inside the data are kept.
std::string_view bytes_view(PyObject* bytes) {
  char* data = nullptr;
  Py_ssize_t length = 0;
  PyBytes_AsStringAndSize(bytes, &data, &length);
  return {data, static_cast<std::size_t>(length)};
}

// Returns a new reference, or nullptr with the exception set. The bytes are copied, so the source
// may go away afterwards.
PyObject* bytes_object(std::string_view bytes) {
  return PyBytes_FromStringAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size()));
}

// `bytes` or None (absent); None means "<|endoftext|>".
bool separator_argument(PyObject* obj, std::string& out) {
  // A null pointer means that the optional argument was left out of the call.
  if (obj == nullptr || obj == Py_None) {
    out = kEndOfText;
    return true;
  }
  if (!PyBytes_Check(obj)) {
    raise_argument_error("separator", "bytes or None", obj);
    return false;
  }
  // Copied, so that the settings own the separator and do not depend on the Python object.
  out = bytes_view(obj);
  return true;
}

// An integer (or anything usable as an index) from 0 to 2^64 - 1.
bool vocab_size_argument(PyObject* obj, std::uint64_t& out) {
  // Takes an int or an object with `__index__`, and refuses a float even when it is whole, such as
  // 300.0. The exception raised here is replaced by one that names the argument.
  PyRef index(PyNumber_Index(obj));
  if (!index) {
    PyErr_Clear();
    raise_argument_error("vocab_size", "an integer", obj);
    return false;
  }
  out = PyLong_AsUnsignedLongLong(index.get());
  // The error value, all bits set, is also the valid number 2^64 - 1, so only a pending exception
  // tells the two apart: 18446744073709551615 passes here, while -1 is refused.
  if (out == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
    PyErr_Clear();
    PyErr_Format(PyExc_OverflowError,
                 "argument 'vocab_size': %S is not an integer from 0 to 2^64 - 1", index.get());
    return false;
  }
  return true;
}

// Copies by length, so a zero character inside the str is kept. Fails with the exception set when
// the str has no UTF-8 form, as with a lone surrogate.
bool str_value(PyObject* obj, std::string& out) {
  Py_ssize_t length = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(obj, &length);
  if (utf8 == nullptr) return false;
  out.assign(utf8, static_cast<std::size_t>(length));
  return true;
}

// A list or tuple (any sequence) of str; a single str is refused.
bool special_tokens_argument(PyObject* obj, std::vector<std::string>& out) {
  // A str is itself a sequence of str, so without the first test "ab" would be taken for the two
  // tokens "a" and "b".
  if (PyUnicode_Check(obj) || !PySequence_Check(obj)) {
    raise_argument_error("special_tokens", "a sequence of str", obj);
    return false;
  }
  const Py_ssize_t count = PySequence_Size(obj);
  if (count < 0) return false;
  for (Py_ssize_t i = 0; i < count; ++i) {
    PyRef item(PySequence_GetItem(obj, i));
    if (!item) return false;
    if (!PyUnicode_Check(item.get())) {
      // The type reported is that of the offending item, not of the sequence: for ["a", 3] the
      // message ends in "got <class 'int'>".
      raise_argument_error("special_tokens", "a sequence of str", item.get());
      return false;
    }
    // The new entry is appended before it is filled, so a failure leaves an empty string at the
    // end; the caller then drops the whole vector.
    if (!str_value(item.get(), out.emplace_back())) return false;
  }
  return true;
}

// Only an omitted argument takes the default; None is refused as not a str, unlike for
// `separator`. The name itself is not checked here but later, by `parse_tie_breaking`.
bool tie_breaking_argument(PyObject* obj, std::string& out) {
  if (obj == nullptr) {
    out = "huggingface";
    return true;
  }
  if (!PyUnicode_Check(obj)) {
    raise_argument_error("tie_breaking", "str", obj);
    return false;
  }
  return str_value(obj, out);
}

// Builds the (vocab, merges) tuple. A position in `trained.vocab` is the token's id, so walking it
// in order also gives the dict its id order.
PyObject* to_python(const TrainedVocabulary& trained) {
  PyRef vocab(PyDict_New());
  if (!vocab) return nullptr;
  for (std::size_t id = 0; id < trained.vocab.size(); ++id) {
    PyRef key(PyLong_FromSize_t(id));
    PyRef value(bytes_object(trained.vocab[id]));
    if (!key || !value || PyDict_SetItem(vocab.get(), key.get(), value.get()) < 0) return nullptr;
  }
  PyRef merges(PyList_New(static_cast<Py_ssize_t>(trained.merges.size())));
  if (!merges) return nullptr;
  for (std::size_t i = 0; i < trained.merges.size(); ++i) {
    // A merge holds two ids, not bytes, so both sides are looked up in the vocabulary: ids whose
    // entries are "th" and "e" give (b"th", b"e").
    const std::string& left = trained.vocab[trained.merges[i].left];
    const std::string& right = trained.vocab[trained.merges[i].right];
    PyObject* pair = Py_BuildValue("(y#y#)", left.data(), static_cast<Py_ssize_t>(left.size()),
                                   right.data(), static_cast<Py_ssize_t>(right.size()));
    // The list may be dropped half filled, as its unset slots are null and freeing it skips them.
    if (pair == nullptr) return nullptr;
    PyList_SetItem(merges.get(), static_cast<Py_ssize_t>(i), pair);  // steals `pair`
  }
  // The tuple takes references of its own, so the two PyRefs can still release theirs on return.
  return PyTuple_Pack(2, vocab.get(), merges.get());
}

// `vocab_size` and `order` have no initial value; python_train_bpe sets both, after their range
// and name checks, before the settings are read.
struct TrainSettings {
  std::uint32_t vocab_size;
  std::vector<std::string> special_tokens;
  TieBreaking order;
  std::string separator;
};

// A template because counts come in more than one type, with keys that may be views or owned.
// Whatever the keys point into must stay alive until this returns.
template <class Counts>
PyObject* train_and_convert(const Counts& counts, const TrainSettings& settings) {
  const TrainedVocabulary trained =
      quorvel::train_bpe(counts, settings.vocab_size, settings.special_tokens, settings.order);
  return to_python(trained);
}

// The documents of a file named by a bare path, read the way encode_files reads it: JSON
// Lines (field "text") or text split at `separator`, by name, decompressed by name.
FileSourceSpec path_source(const std::string& path, const std::string& separator) {
  // The separator matters only for text; for JSON Lines it is dropped, as each line is a document
  // already. Parquet paths do not get here, since both callers try `parquet_source` first.
  if (detect_format(path).kind == FileKind::kJsonLines) return FileSourceSpec{{path}, JsonlFormat{}};
  return FileSourceSpec{{path}, TextFormat{separator}};
}

// What a file that cannot be read is said to have failed, by how it was named: its OSError
// reads "[Errno 2] Failed to open file: No such file or directory: 'a.txt'".
constexpr const char* kPathFailure = "Failed to open file";
// Used when the caller passed a FileSource object and not a bare path.
constexpr const char* kFileSourceFailure = "FileSource processing failed";

// Counts the pretokens of `spec`, or nothing with the exception of the failure set
// (errors.h: a file that cannot be read its OSError, its reason after `io_failure`; an
// unreadable JSON Lines line ValueError); skipped lines warn.
std::optional<OwnedPretokenCounts> count_source(const FileSourceSpec& spec,
                                                const char* io_failure) {
  SourceTally tally;
  Result<OwnedPretokenCounts> counts = pretokenize_file_source(spec, tally);
  if (!counts) {
    Error error = std::move(counts).error();
    // Only an I/O error gets the prefix; an error of another kind is raised with its own message.
    raise(error.kind() == Error::Kind::kIo ? std::move(error).in_context(io_failure) : error);
    return std::nullopt;
  }
  // The warning comes after a successful read, and if issuing it fails, the finished counts are
  // discarded and the call fails.
  if (!warn_skipped_lines(tally)) return std::nullopt;
  return std::move(*counts);
}

// An empty result means that the exception is already set, so nothing is raised again here.
PyObject* train_from_source(const FileSourceSpec& spec, const char* io_failure,
                            const TrainSettings& settings) {
  const std::optional<OwnedPretokenCounts> counts = count_source(spec, io_failure);
  return counts ? train_and_convert(*counts, settings) : nullptr;
}

// Counts the rows of each batch of a ParquetFileSource as it arrives (views into the
// batch, then owned keys in the total).
std::optional<OwnedPretokenCounts> count_parquet(PyObject* parquet) {
  OwnedPretokenCounts counts;
  const bool read = for_each_parquet_batch(parquet, [&](std::span<const std::string_view> rows) {
    // Merged before the callback returns, because the keys of one batch's counts point into rows
    // that need not outlive it.
    add_counts(counts, pretokenize_par_documents(rows));
    return true;
  });
  if (!read) return std::nullopt;
  return counts;
}

// True for str, bytes and objects with `__fspath__`, so a caller that gives bytes another meaning
// must test for them first. A failed test leaves no exception behind.
bool is_path_like(PyObject* obj) {
  PyRef path(PyOS_FSPath(obj));
  if (!path) PyErr_Clear();
  return static_cast<bool>(path);
}

// All arguments are checked before any input is read, so a misspelt `tie_breaking` fails at once
// and not after a long count. The kinds of input are then tried in an order that matters, since
// some objects would pass more than one test.
PyObject* python_train_bpe(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    static const char* keywords[] = {"in_data", "vocab_size", "special_tokens", "tie_breaking",
                                     "separator", nullptr};
    PyObject* in_data = nullptr;
    PyObject* vocab_size_obj = nullptr;
    PyObject* special_tokens_obj = nullptr;
    PyObject* tie_breaking_obj = nullptr;
    PyObject* separator_obj = nullptr;
    // The two arguments after the bar are optional and keep their null pointers when omitted. The
    // pointers are borrowed from `args` and `kwargs`, which keep the objects alive for the whole
    // call.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOO|OO:train_bpe",
                                     const_cast<char**>(keywords), &in_data, &vocab_size_obj,
                                     &special_tokens_obj, &tie_breaking_obj, &separator_obj)) {
      return nullptr;
    }
    std::uint64_t vocab_size = 0;
    TrainSettings settings;
    std::string tie_breaking;
    // Stops at the first argument that fails, so later checks never run with an exception pending.
    if (!vocab_size_argument(vocab_size_obj, vocab_size) ||
        !special_tokens_argument(special_tokens_obj, settings.special_tokens) ||
        !tie_breaking_argument(tie_breaking_obj, tie_breaking) ||
        !separator_argument(separator_obj, settings.separator)) {
      return nullptr;
    }
    // 4294967295 is the largest size let through, which makes the narrowing cast below lossless.
    if (vocab_size >= (std::uint64_t{1} << 32)) {
      return raise(Error::input_invariant("vocab_size must be less than 2^32"));
    }
    settings.vocab_size = static_cast<std::uint32_t>(vocab_size);
    const std::optional<TieBreaking> order = parse_tie_breaking(tie_breaking);
    if (!order) {
      PyErr_Format(PyExc_ValueError,
                   "tie_breaking must be 'huggingface', 'raw_token_ids', or 'assembled_bytes', "
                   "got %s",
                   debug_quoted(tie_breaking).c_str());
      return nullptr;
    }
    settings.order = *order;

    // A FileSource is neither bytes nor a path nor any other sequence; what the file-source
    // resolver accepts beyond those is exactly a FileSource.
    if (PyBytes_Check(in_data)) {
      return train_and_convert(pretokenize_par_bytes(bytes_view(in_data), settings.separator),
                               settings);
    }
    // Parquet input (a ParquetFileSource or a ".parquet" path) and Arrow columns hold their
    // documents one per row: `separator` is not used.
    bool failed = false;
    if (PyRef parquet = parquet_source(in_data, failed)) {
      const std::optional<OwnedPretokenCounts> counts = count_parquet(parquet.get());
      return counts ? train_and_convert(*counts, settings) : nullptr;
    }
    // An empty `parquet` has two meanings: without `failed` the input is of another kind and the
    // tests go on; with it the exception is set.
    if (failed) return nullptr;
    if (has_arrow_interface(in_data)) {
      // Declared outside the call because the counts may point into these rows while training
      // runs.
      ArrowDocuments docs;
      if (!read_arrow(in_data, false, kDropNulls, docs)) return nullptr;
      return train_and_convert(pretokenize_par_documents(docs.rows.rows), settings);
    }
    if (is_path_like(in_data)) {
      std::string path;
      if (!path_argument(in_data, "in_data", path)) return nullptr;
      return train_from_source(path_source(path, settings.separator), kPathFailure, settings);
    }
    // A list or tuple of paths stops here, with the TypeError below. A str has already been taken
    // as a path.
    if (!PySequence_Check(in_data)) {
      if (std::optional<FileSourceSpec> spec = resolve_files_source(in_data)) {
        return train_from_source(*spec, kFileSourceFailure, settings);
      }
      // The resolver's own exception is dropped in favour of the message below, which lists what
      // is accepted.
      PyErr_Clear();
    }
    return raise(PyExc_TypeError, "in_data must be bytes, a path, or a FileSource");
  });
}

// [(pretoken, count), ...] in the map's order.
template <class Counts>
PyObject* counts_list(const Counts& counts) {
  // Created at its final size and filled by position, so the number of entries walked must equal
  // `counts.size()`.
  PyRef list(PyList_New(static_cast<Py_ssize_t>(counts.size())));
  if (!list) return nullptr;
  Py_ssize_t i = 0;
  for (const auto& [piece, count] : counts) {
    // The cast matches what the "K" format reads from the variable arguments. A piece " the" seen
    // three times becomes (b" the", 3).
    PyObject* entry = Py_BuildValue("(y#K)", piece.data(), static_cast<Py_ssize_t>(piece.size()),
                                    static_cast<unsigned long long>(count));
    if (entry == nullptr) return nullptr;
    PyList_SetItem(list.get(), i++, entry);  // steals `entry`
  }
  return list.release();
}

// Chooses between an Arrow column, a file and raw bytes, and refuses everything else before the
// separator is looked at.
PyObject* python_pretokenized_counts(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    static const char* keywords[] = {"text", "separator", nullptr};
    PyObject* text = nullptr;
    PyObject* separator_obj = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|O:pretokenized_counts",
                                     const_cast<char**>(keywords), &text, &separator_obj)) {
      return nullptr;
    }
    if (!PyBytes_Check(text) && has_arrow_interface(text)) {
      ArrowDocuments docs;
      if (!read_arrow(text, false, kDropNulls, docs)) return nullptr;
      return counts_list(pretokenize_par_documents(docs.rows.rows));
    }
    // A path-like object names a file read as train_bpe reads one; a str stays refused, as
    // it would be mistaken for the corpus itself.
    const bool is_path = !PyBytes_Check(text) && !PyUnicode_Check(text) && is_path_like(text);
    if (!PyBytes_Check(text) && !is_path) {
      return raise_argument_error("text", "bytes, an Arrow column of strings or a path-like object",
                                  text);
    }
    std::string separator;
    if (!separator_argument(separator_obj, separator)) return nullptr;
    if (is_path) {
      bool failed = false;
      // As in train_bpe, Parquet is tried before the path is read as text or JSON Lines.
      if (PyRef parquet = parquet_source(text, failed)) {
        const std::optional<OwnedPretokenCounts> counts = count_parquet(parquet.get());
        return counts ? counts_list(*counts) : nullptr;
      }
      if (failed) return nullptr;
      std::string path;
      if (!path_argument(text, "text", path)) return nullptr;
      const std::optional<OwnedPretokenCounts> counts =
          count_source(path_source(path, separator), kPathFailure);
      return counts ? counts_list(*counts) : nullptr;
    }
    // Only bytes get this far, as `bytes_view` requires.
    return counts_list(pretokenize_par_bytes(bytes_view(text), separator));
  });
}

}  // namespace

// The flags go with the three-parameter form of the function, which receives positional and
// keyword arguments separately. CPython takes the first docstring line, up to the "--" marker, as
// the signature that `inspect` and `help` show, so it has to be kept in step with `keywords`.
PyMethodDef train_bpe_function = {
    "train_bpe", method(python_train_bpe), METH_VARARGS | METH_KEYWORDS,
    "train_bpe(in_data, vocab_size, special_tokens, tie_breaking=\"huggingface\", "
    "separator=None)\n--\n\n"
    "Train a byte-level BPE vocabulary of `vocab_size` entries.\n\n"
    "`in_data` is bytes, a path, a FileSource, a ParquetFileSource or an\n"
    "Arrow column of strings (one document per row; null rows are refused);\n"
    "a path ending in \".parquet\" is read as a\n"
    "ParquetFileSource of column \"text\". Bytes and plain-text paths hold\n"
    "documents joined by `separator` (None: \"<|endoftext|>\"). Documents\n"
    "are split with the r50k rules, and at invalid UTF-8 as encode splits them.\n"
    "Ids 0-255 are the single bytes, then `special_tokens` (a list of str) in\n"
    "order, then one token per merge. Ties between equally frequent pairs go\n"
    "by `tie_breaking`: \"huggingface\" (the order of HuggingFace's BPE\n"
    "trainer), \"raw_token_ids\" or \"assembled_bytes\". Training stops early,\n"
    "saying so on standard error, when no pair occurs any more.\n\n"
    "Returns (vocab, merges): a dict id -> bytes and a list of (bytes, bytes)\n"
    "in merge order."};

PyMethodDef pretokenized_counts_function = {
    "pretokenized_counts", method(python_pretokenized_counts), METH_VARARGS | METH_KEYWORDS,
    "pretokenized_counts(text, separator=None)\n--\n\n"
    "Count the pretokens of `text` (bytes) as training counts them: documents\n"
    "between `separator` occurrences (None: \"<|endoftext|>\"), split with the\n"
    "r50k rules and at invalid UTF-8. A path-like object names a file read as\n"
    "train_bpe reads one: decompressed by name, JSON Lines and Parquet by name.\n"
    "An Arrow column of strings holds one document per row (null rows are\n"
    "refused). Returns a list of (bytes, int) pairs in no particular order."};

}  // namespace quorvel::binding
