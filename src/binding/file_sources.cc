/*
 * Builds the Python file-source types and turns what a caller passes as a source into one
 * FileSourceSpec of paths and a format. The constructors parse their arguments into a spec that
 * the object then owns, and the getters and repr read it back. resolve_files_source copies the
 * spec of such an object, or makes one from a path or a sequence of paths and picks the format by
 * the first name. register_file_sources has to run first, because it sets the base type and the
 * warning class that the other functions use.
 */
#include "binding/file_sources.h"

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "binding/arguments.h"
#include "binding/errors.h"
#include "binding/python_ref.h"
#include "binding/slots.h"

namespace quorvel::binding {

// Null until register_file_sources creates it. This global keeps the creation reference; the
// module gets another.
PyObject* SkippedLinesWarning = nullptr;
namespace {

// The base type and both subclasses share this layout, which is what lets spec_of cast an instance
// of any of them. The object owns `spec` and deletes it in file_source_dealloc.
struct FileSourceObject {
  PyObject_HEAD
  FileSourceSpec* spec;  // set by the subclasses' constructors; never changed afterwards
};

// Serves as the base when the subclasses are created and as the type test in file_source_spec, so
// it must be set before either runs.
PyTypeObject* file_source_type = nullptr;

const FileSourceSpec* spec_of(PyObject* self) {
  return reinterpret_cast<FileSourceObject*>(self)->spec;
}

// TypeError "argument '{name}': expected {what}, got <class '...'>".
std::nullptr_t raise_argument_error(const char* name, const char* what, PyObject* obj) {
  PyErr_Format(PyExc_TypeError, "argument '%s': expected %s, got %S", name, what,
               reinterpret_cast<PyObject*>(Py_TYPE(obj)));
  return nullptr;
}

// A list or tuple (any sequence) of paths; a single str or bytes is refused rather than
// read as a sequence of characters.
bool paths_argument(PyObject* obj, std::vector<std::string>& out) {
  // str and bytes pass PySequence_Check too, so without the first two tests "ab" would be read as
  // the paths "a" and "b".
  if (PyUnicode_Check(obj) || PyBytes_Check(obj) || !PySequence_Check(obj)) {
    raise_argument_error("paths", "a list of paths", obj);
    return false;
  }
  const Py_ssize_t count = PySequence_Size(obj);
  if (count < 0) return false;
  out.reserve(static_cast<std::size_t>(count));
  for (Py_ssize_t i = 0; i < count; ++i) {
    PyRef item(PySequence_GetItem(obj, i));
    // The entry is added before it is filled, so after a failure `out` can hold the earlier paths
    // and an unfinished last one. The constructors drop the whole spec in that case.
    if (!item || !path_argument(item.get(), "paths", out.emplace_back())) return false;
  }
  return true;
}

// None, or bytes given as bytes, a bytearray or a sequence of ints 0..255. A str is refused:
// the separator is bytes, not text.
bool separator_argument(PyObject* obj, std::optional<std::string>& out) {
  // An omitted argument (null) and an explicit None both leave `out` unset, which means one
  // document per file.
  if (obj == nullptr || obj == Py_None) return true;
  if (PyUnicode_Check(obj)) {
    raise_argument_error("separator", "bytes (the separator is bytes, not text)", obj);
    return false;
  }
  // Accepts more than bytes: [10, 10] becomes two newline bytes. An int outside 0..255, or an
  // object that is not iterable such as a plain 10, fails here.
  PyRef bytes(PyBytes_FromObject(obj));
  if (!bytes) {
    // Python's own error does not say which argument was wrong, so it is replaced by one that
    // names `separator`.
    PyErr_Clear();
    raise_argument_error("separator", "bytes, a bytearray or a sequence of ints in 0..255", obj);
    return false;
  }
  char* data = nullptr;
  Py_ssize_t length = 0;
  if (PyBytes_AsStringAndSize(bytes.get(), &data, &length) < 0) return false;
  // The length is passed along, so a separator containing zero bytes is kept whole.
  out.emplace(data, static_cast<std::size_t>(length));
  return true;
}

bool field_argument(PyObject* obj, std::string& out) {
  // Only an omitted argument is null. An explicit None is an object that is not a str, so
  // field=None is refused with the TypeError below.
  if (obj == nullptr) return true;  // keeps the default
  if (!PyUnicode_Check(obj)) {
    raise_argument_error("field", "str", obj);
    return false;
  }
  Py_ssize_t length = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(obj, &length);
  // A str holding lone surrogates has no UTF-8 and leaves UnicodeEncodeError set. The key is not
  // repaired the way str_utf8 repairs document text.
  if (utf8 == nullptr) return false;
  out.assign(utf8, static_cast<std::size_t>(length));
  return true;
}

// Moves a finished spec into a new instance of `type`. The constructors call it after their
// arguments have been checked, so a bad argument creates no object.
PyObject* wrap_spec(PyTypeObject* type, FileSourceSpec&& spec) {
  PyObject* self = allocate(type);
  if (self == nullptr) return nullptr;
  reinterpret_cast<FileSourceObject*>(self)->spec = new FileSourceSpec(std::move(spec));
  return self;
}

PyObject* text_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  // Growing the path vector or copying strings can throw; guarded turns that into a Python
  // exception, since a C++ exception must not escape into the interpreter's C code.
  return guarded([&]() -> PyObject* {
    static const char* keywords[] = {"paths", "separator", nullptr};
    PyObject* paths = nullptr;
    PyObject* separator = nullptr;
    // The parsed pointers are borrowed from `args` and `kwargs`, so they are not wrapped in PyRef.
    // `separator` stays null when it is omitted.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|O:TextFileSource",
                                     const_cast<char**>(keywords), &paths, &separator)) {
      return nullptr;
    }
    // The format is set to TextFormat before the arguments are read, because std::get below throws
    // if the variant holds another alternative.
    FileSourceSpec spec{{}, TextFormat{}};
    if (!paths_argument(paths, spec.paths) ||
        !separator_argument(separator, std::get<TextFormat>(spec.format).separator)) {
      return nullptr;
    }
    return wrap_spec(type, std::move(spec));
  });
}

PyObject* jsonl_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    static const char* keywords[] = {"paths", "field", "skip_invalid", nullptr};
    PyObject* paths = nullptr;
    PyObject* field = nullptr;
    int skip_invalid = 0;
    // In the format string, `|` starts the optional arguments, `$` the keyword-only ones, and `p`
    // stores the truth of any object as 0 or 1. So JsonlFileSource(paths, "body", True) is a
    // TypeError, while skip_invalid=1 works.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|O$p:JsonlFileSource",
                                     const_cast<char**>(keywords), &paths, &field,
                                     &skip_invalid)) {
      return nullptr;
    }
    FileSourceSpec spec{{}, JsonlFormat{}};
    auto& format = std::get<JsonlFormat>(spec.format);
    format.skip_invalid = skip_invalid != 0;
    if (!paths_argument(paths, spec.paths) || !field_argument(field, format.field)) {
      return nullptr;
    }
    return wrap_spec(type, std::move(spec));
  });
}

PyObject* file_source_repr(PyObject* self) {
  return guarded([&]() -> PyObject* {
    const FileSourceSpec* spec = spec_of(self);
    // repr still answers for an object without a spec, where the getters raise TypeError through
    // constructed_spec, so such an object can be printed while debugging.
    if (spec == nullptr) return PyUnicode_FromString("FileSource()");
    const std::string text = describe(*spec);
    return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
  });
}

// The paths and format of a source, or nullptr with TypeError for one no constructor has
// set up.
const FileSourceSpec* constructed_spec(PyObject* self) {
  const FileSourceSpec* spec = spec_of(self);
  if (spec == nullptr) PyErr_SetString(PyExc_TypeError, "the file source was never constructed");
  return spec;
}

PyObject* file_source_paths(PyObject* self, void*) {
  return guarded([&]() -> PyObject* {
    const FileSourceSpec* spec = constructed_spec(self);
    if (spec == nullptr) return nullptr;
    // Each read of the property builds a new list, so a caller that changes it does not change the
    // source. If a path fails to decode, the PyRef frees the partly filled list.
    PyRef paths(PyList_New(static_cast<Py_ssize_t>(spec->paths.size())));
    if (!paths) return nullptr;
    for (std::size_t i = 0; i < spec->paths.size(); ++i) {
      // As os.fsdecode: bytes that are not UTF-8 become surrogates that os.fsencode undoes.
      PyObject* path = PyUnicode_DecodeFSDefaultAndSize(
          spec->paths[i].data(), static_cast<Py_ssize_t>(spec->paths[i].size()));
      if (path == nullptr) return nullptr;
      PyList_SetItem(paths.get(), static_cast<Py_ssize_t>(i), path);  // steals `path`
    }
    // Hands the list's reference to the caller; without release the PyRef would free the list on
    // return.
    return paths.release();
  });
}

PyObject* text_separator(PyObject* self, void*) {
  return guarded([&]() -> PyObject* {
    const FileSourceSpec* spec = constructed_spec(self);
    if (spec == nullptr) return nullptr;
    // This getter is in the table of TextFileSource alone, whose constructor stores a TextFormat,
    // so std::get finds the alternative it asks for. The JSON Lines getters rely on the same
    // pairing.
    const std::optional<std::string>& separator = std::get<TextFormat>(spec->format).separator;
    if (!separator) Py_RETURN_NONE;
    return PyBytes_FromStringAndSize(separator->data(),
                                     static_cast<Py_ssize_t>(separator->size()));
  });
}

PyObject* jsonl_field(PyObject* self, void*) {
  return guarded([&]() -> PyObject* {
    const FileSourceSpec* spec = constructed_spec(self);
    if (spec == nullptr) return nullptr;
    const std::string& field = std::get<JsonlFormat>(spec->format).field;
    return PyUnicode_FromStringAndSize(field.data(), static_cast<Py_ssize_t>(field.size()));
  });
}

PyGetSetDef base_getset[] = {
    {"paths", file_source_paths, nullptr,
     "The paths, in the order given, each as a str decoded as os.fsdecode\n"
     "does (so os.fsencode gives back the bytes of a path that is not UTF-8).",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyGetSetDef text_getset[] = {
    {"separator", text_separator, nullptr,
     "The separator between documents as bytes, or None when each file is\n"
     "one document.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyObject* jsonl_skip_invalid(PyObject* self, void*) {
  return guarded([&]() -> PyObject* {
    const FileSourceSpec* spec = constructed_spec(self);
    if (spec == nullptr) return nullptr;
    return PyBool_FromLong(std::get<JsonlFormat>(spec->format).skip_invalid ? 1 : 0);
  });
}

PyGetSetDef jsonl_getset[] = {
    {"field", jsonl_field, nullptr, "The key whose string value is the document of a line.",
     nullptr},
    {"skip_invalid", jsonl_skip_invalid, nullptr,
     "Whether a line that is not a JSON object holding `field` as a string is\n"
     "skipped (their number is reported by a UserWarning) instead of raising\n"
     "ValueError naming the file and the line. Blank lines are always skipped.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

void file_source_dealloc(PyObject* self) {
  // Deleting a null `spec` does nothing, so an object whose construction stopped before the spec
  // was set can be freed here as well. The spec must go first, while the instance that holds the
  // pointer still exists.
  delete reinterpret_cast<FileSourceObject*>(self)->spec;
  free_instance(self);
}

PyType_Slot base_slots[] = {
    {Py_tp_dealloc, slot(file_source_dealloc)},
    {Py_tp_repr, slot(file_source_repr)},
    {Py_tp_getset, base_getset},
    {Py_tp_doc, const_cast<char*>(
                    "Base class for file sources. Not directly constructible from Python —\n"
                    "use `TextFileSource` or `JsonlFileSource`, which pin down the document\n"
                    "format and its parameters. Compression (.gz/.zst) is always detected\n"
                    "from the file extension, independent of the source type.")},
    {0, nullptr},
};

PyType_Slot text_slots[] = {
    {Py_tp_new, slot(text_new)},
    {Py_tp_dealloc, slot(file_source_dealloc)},
    {Py_tp_getset, text_getset},
    {Py_tp_doc, const_cast<char*>(
                    "TextFileSource(paths, separator=None)\n--\n\n"
                    "Plain-text files. With `separator`, documents are the pieces between\n"
                    "separator occurrences (the separator itself belongs to no document);\n"
                    "without one, each file is a single document.")},
    {0, nullptr},
};

PyType_Slot jsonl_slots[] = {
    {Py_tp_new, slot(jsonl_new)},
    {Py_tp_dealloc, slot(file_source_dealloc)},
    {Py_tp_getset, jsonl_getset},
    {Py_tp_doc, const_cast<char*>(
                    "JsonlFileSource(paths, field=\"text\", *, skip_invalid=False)\n--\n\n"
                    "JSON Lines files: one document per line, text taken from `field`.")},
    {0, nullptr},
};

// Not qualified by a module: __module__ reads "builtins".
PyType_Spec base_spec = {
    "builtins.FileSource", sizeof(FileSourceObject), 0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION, base_slots};
// Without Py_TPFLAGS_BASETYPE, Python code cannot derive from this type or the next, so their
// instances come from the constructors above and hold the matching format.
PyType_Spec text_spec = {"builtins.TextFileSource", sizeof(FileSourceObject), 0,
                         Py_TPFLAGS_DEFAULT, text_slots};
PyType_Spec jsonl_spec = {"builtins.JsonlFileSource", sizeof(FileSourceObject), 0,
                          Py_TPFLAGS_DEFAULT, jsonl_slots};

int add_subclass(PyObject* module, PyType_Spec* spec, const char* name) {
  // The base is taken from `file_source_type`, which is why FileSource has to be registered before
  // its subclasses.
  PyRef bases(PyTuple_Pack(1, reinterpret_cast<PyObject*>(file_source_type)));
  if (!bases) return -1;
  PyObject* type = PyType_FromSpecWithBases(spec, bases.get());
  if (type == nullptr) return -1;
  // PyModule_AddObject takes over the reference only when it succeeds, so on failure it has to be
  // released here.
  if (PyModule_AddObject(module, name, type) < 0) {
    Py_DECREF(type);
    return -1;
  }
  return 0;
}

// Goes by the kind alone and ignores compression, so "a.jsonl.gz" gets the JSON Lines format with
// the key "text". Names of any other kind get the default TextFormat.
DocFormat format_from_name(const std::string& path) {
  if (detect_format(path).kind == FileKind::kJsonLines) return JsonlFormat{"text"};
  return TextFormat{};
}

// Tests by trying the conversion. The error for an object that is not path-like is cleared, so a
// list can go on to the sequence branch of resolve_files_source.
bool is_single_path(PyObject* source) {
  if (PyUnicode_Check(source) || PyBytes_Check(source)) return true;
  PyRef path(PyOS_FSPath(source));
  if (!path) PyErr_Clear();
  return static_cast<bool>(path);
}

}  // namespace

// Returns 0, or -1 with an exception set, at the first step that fails.
int register_file_sources(PyObject* module) {
  if (add_type(module, &base_spec, "FileSource", &file_source_type) < 0) return -1;
  if (add_subclass(module, &text_spec, "TextFileSource") < 0) return -1;
  if (add_subclass(module, &jsonl_spec, "JsonlFileSource") < 0) return -1;
  SkippedLinesWarning = PyErr_NewExceptionWithDoc(
      "quorvel_rs.SkippedLinesWarning",
      "Lines of JSON Lines files that a call skipped (skip_invalid=True); `count` says how\n"
      "many, so that a caller can total them without reading the text.",
      PyExc_UserWarning, nullptr);
  if (SkippedLinesWarning == nullptr) return -1;
  return PyModule_AddObjectRef(module, "SkippedLinesWarning", SkippedLinesWarning);
}

std::optional<FileSourceSpec> file_source_spec(PyObject* obj) {
  // An empty result here sets no exception, which leaves resolve_files_source free to try `obj` as
  // a path. An instance without a spec is treated like an object of another type.
  if (!PyType_IsSubtype(Py_TYPE(obj), file_source_type) || spec_of(obj) == nullptr) {
    return std::nullopt;
  }
  // Returns a copy, so the result stays valid after the Python object is gone.
  return *spec_of(obj);
}

std::optional<FileSourceSpec> resolve_files_source(PyObject* source) {
  // A source object keeps the format it was built with; its file names are not consulted for it.
  if (std::optional<FileSourceSpec> spec = file_source_spec(source)) return spec;

  FileSourceSpec spec{{}, TextFormat{}};
  // This test comes before the sequence test because a str is also a sequence and would otherwise
  // be split into characters.
  if (is_single_path(source)) {
    if (!path_argument(source, "source", spec.paths.emplace_back())) return std::nullopt;
  } else if (PySequence_Check(source)) {
    const Py_ssize_t count = PySequence_Size(source);
    if (count < 0) return std::nullopt;
    // The length is read once. If the sequence shrinks during the loop, fetching the missing item
    // fails and the call ends with that exception.
    for (Py_ssize_t i = 0; i < count; ++i) {
      PyRef item(PySequence_GetItem(source, i));
      if (!item || !path_argument(item.get(), "source", spec.paths.emplace_back())) {
        return std::nullopt;
      }
    }
  } else {
    PyErr_Format(PyExc_TypeError,
                 "expected a TextFileSource/JsonlFileSource, a path, or a list of paths, got %S",
                 reinterpret_cast<PyObject*>(Py_TYPE(source)));
    return std::nullopt;
  }
  // The first name sets the one format of the whole spec: ["a.jsonl", "b.txt"] gets JsonlFormat,
  // the reverse order TextFormat. An empty sequence is not an error and gives a spec with no
  // paths.
  if (!spec.paths.empty()) spec.format = format_from_name(spec.paths.front());
  return spec;
}

// Returns false when a Python exception is set, which includes a warning filter that turns this
// warning into an error; the caller must then fail too. With nothing skipped no warning is made.
bool warn_skipped_lines(const SourceTally& tally) {
  if (tally.skipped_lines == 0) return true;
  PyRef message(PyUnicode_FromFormat("skipped %zu unreadable JSON Lines lines",
                                     tally.skipped_lines));
  if (!message) return false;
  PyRef warning(PyObject_CallFunctionObjArgs(SkippedLinesWarning, message.get(), nullptr));
  PyRef count(PyLong_FromSize_t(tally.skipped_lines));
  // `count` has to be on the object before it is issued, so that code catching or recording the
  // warning can read it. For 3 skipped lines the text says 3 and `count` is 3.
  if (!warning || !count || PyObject_SetAttrString(warning.get(), "count", count.get()) < 0) {
    return false;
  }
  // warnings.warn takes the warning object itself (the C calls take only its text), and
  // attributes it to the Python code that made the call.
  PyRef warnings(PyImport_ImportModule("warnings"));
  if (!warnings) return false;
  // warn returns None on success, so a null result means that it raised.
  PyRef warned(PyObject_CallMethod(warnings.get(), "warn", "O", warning.get()));
  return static_cast<bool>(warned);
}

}  // namespace quorvel::binding
