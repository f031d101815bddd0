/*
 * Gives Python an object around one batch result and exports that result on request, either as
 * Arrow capsules or as NumPy arrays over its ids and offsets. arrow_tokens turns ragged ids into a
 * SharedLargeList and stores that handle in the object, where the methods and getters read it
 * through storage_of. Exported structs are allocated on the heap and pass through capsule(), which
 * ties each to a destructor. register_arrow_tokens has to run first, because it fills the type
 * pointer that arrow_tokens allocates from.
 */
#include "binding/arrow_output.h"

#include <cstdint>
#include <utility>

#include "arrow/large_list_export.h"
#include "binding/errors.h"
#include "binding/numpy_bridge.h"
#include "binding/slots.h"

namespace quorvel::binding {
namespace {

using arrow::SharedLargeList;

// The handle sits behind a pointer because Python object memory is not built by a C++ constructor;
// arrow_tokens sets it and dealloc deletes it.
struct ArrowTokensObject {
  PyObject_HEAD
  SharedLargeList* storage;
};

PyTypeObject* arrow_tokens_type = nullptr;

const SharedLargeList& storage_of(PyObject* self) {
  return *reinterpret_cast<ArrowTokensObject*>(self)->storage;
}

// ---- the capsules of the exported structs (arrow/large_list_export.h); a capsule freed
// unconsumed releases its struct.

void free_schema_capsule(PyObject* capsule) {
  auto* schema = static_cast<ArrowSchema*>(PyCapsule_GetPointer(capsule, "arrow_schema"));
  // A consumer that moves the struct out sets `release` to null in place, so a non-null one means
  // that nobody took the data. The heap block itself stays with the capsule and is deleted in both
  // cases.
  if (schema->release != nullptr) schema->release(schema);
  delete schema;
}

void free_array_capsule(PyObject* capsule) {
  auto* array = static_cast<ArrowArray*>(PyCapsule_GetPointer(capsule, "arrow_array"));
  if (array->release != nullptr) array->release(array);
  delete array;
}

void free_stream_capsule(PyObject* capsule) {
  auto* stream =
      static_cast<ArrowArrayStream*>(PyCapsule_GetPointer(capsule, "arrow_array_stream"));
  if (stream->release != nullptr) stream->release(stream);
  delete stream;
}

template <class Struct>
PyObject* capsule(Struct* value, const char* name, PyCapsule_Destructor destructor) {
  PyObject* result = PyCapsule_New(value, name, destructor);
  // PyCapsule_New does not run the destructor when it fails, so the struct has to be released and
  // deleted here or it would leak.
  if (result == nullptr) {
    if (value->release != nullptr) value->release(value);
    delete value;
  }
  return result;
}

PyObject* schema_capsule() {
  auto* schema = new ArrowSchema;
  arrow::export_large_list_schema(schema);
  return capsule(schema, "arrow_schema", free_schema_capsule);
}

// `requested_schema` may ask for another type; this result has one form, which consumers
// cast if they must.
bool no_positional_beyond_schema(PyObject* args, const char* name) {
  // `self` is not part of `args`, so a call with one schema has size 1 and passes, while two
  // positional arguments give size 2 and raise TypeError.
  if (PyTuple_Size(args) > 1) {
    PyErr_Format(PyExc_TypeError, "%s() takes at most one argument (requested_schema)", name);
    return false;
  }
  return true;
}

PyObject* c_array(PyObject* self, PyObject* args, PyObject*) {
  if (!no_positional_beyond_schema(args, "__arrow_c_array__")) return nullptr;
  PyObject* schema = schema_capsule();
  if (schema == nullptr) return nullptr;
  auto* array = new ArrowArray;
  arrow::export_large_list_array(storage_of(self), array);
  PyObject* array_capsule = capsule(array, "arrow_array", free_array_capsule);
  if (array_capsule == nullptr) {
    // The schema capsule already owns its struct, so dropping the one reference runs
    // free_schema_capsule and nothing else needs undoing.
    Py_DECREF(schema);
    return nullptr;
  }
  // PyTuple_Pack takes its own references, so both local ones are dropped whether it succeeds or
  // not. If it fails, those drops free the capsules and null is returned.
  PyObject* pair = PyTuple_Pack(2, schema, array_capsule);
  Py_DECREF(schema);
  Py_DECREF(array_capsule);
  return pair;
}

PyObject* c_stream(PyObject* self, PyObject* args, PyObject*) {
  if (!no_positional_beyond_schema(args, "__arrow_c_stream__")) return nullptr;
  auto* stream = new ArrowArrayStream;
  arrow::export_large_list_stream(storage_of(self), stream);
  return capsule(stream, "arrow_array_stream", free_stream_capsule);
}

PyObject* get_ids(PyObject* self, void*) {
  const SharedLargeList& storage = storage_of(self);
  return shared_to_numpy<std::uint32_t>(storage, {storage->ids.data(), storage->ids.size()});
}

PyObject* get_offsets(PyObject* self, void*) {
  const SharedLargeList& storage = storage_of(self);
  // Rows of 3, 0 and 2 ids have the offsets 0, 3, 3, 5: an empty row repeats its boundary.
  return shared_to_numpy<std::int64_t>(storage, storage->offsets);
}

Py_ssize_t length(PyObject* self) {
  return static_cast<Py_ssize_t>(arrow::row_count(*storage_of(self)));
}

PyObject* repr(PyObject* self) {
  return PyUnicode_FromFormat("ArrowTokens(rows=%zd, ids=%zu)", length(self),
                              storage_of(self)->ids.size());
}

void dealloc(PyObject* self) {
  delete reinterpret_cast<ArrowTokensObject*>(self)->storage;
  free_instance(self);
}

PyMethodDef methods[] = {
    {"__arrow_c_array__", method(c_array), METH_VARARGS | METH_KEYWORDS,
     "__arrow_c_array__($self, requested_schema=None)\n--\n\n"
     "The rows as one Arrow large_list<uint32> array (schema and array capsules)."},
    {"__arrow_c_stream__", method(c_stream), METH_VARARGS | METH_KEYWORDS,
     "__arrow_c_stream__($self, requested_schema=None)\n--\n\n"
     "The rows as an Arrow stream of one large_list<uint32> array."},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef getset[] = {
    {"ids", get_ids, nullptr, "All ids back to back (read-only uint32 array, no copy).",
     nullptr},
    {"offsets", get_offsets, nullptr,
     "Row boundaries: row i is ids[offsets[i]:offsets[i + 1]] (int64, one more than rows).",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot slots[] = {
    {Py_tp_doc, const_cast<char*>(
                    "Token ids of a batch, one row per document, readable by Arrow consumers\n"
                    "without a copy: pyarrow.array(result) is a large_list<uint32> array.")},
    {Py_tp_dealloc, slot(dealloc)},
    {Py_tp_methods, methods},
    {Py_tp_getset, getset},
    {Py_tp_repr, slot(repr)},
    {Py_sq_length, slot(length)},
    {0, nullptr},
};

// Python code cannot instantiate the type, so objects come from arrow_tokens with `storage` set,
// which storage_of relies on when it dereferences without a check.
PyType_Spec spec = {"quorvel.quorvel_rs.ArrowTokens", sizeof(ArrowTokensObject), 0,
                    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION, slots};

}  // namespace

int register_arrow_tokens(PyObject* module) {
  return add_type(module, &spec, "ArrowTokens", &arrow_tokens_type);
}

PyObject* arrow_tokens(RaggedTokens&& ragged) {
  SharedLargeList storage = arrow::make_large_list(std::move(ragged.tokens), ragged.counts);
  // The tokens were moved out above, so the counts are emptied too and no longer describe rows
  // that `ragged` has lost.
  ragged.counts = {};
  // The handle is still a local here, so a failed allocation frees it on return.
  PyObject* self = allocate(arrow_tokens_type);
  if (self == nullptr) return nullptr;
  reinterpret_cast<ArrowTokensObject*>(self)->storage = new SharedLargeList(std::move(storage));
  return self;
}

}  // namespace quorvel::binding
