#include "binding/arrow_output.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "arrow/c_data.h"
#include "binding/errors.h"
#include "binding/numpy_bridge.h"
#include "binding/slots.h"

namespace quorvel::binding {
namespace {

// The memory every view of a result shares: the ids and the n + 1 row offsets into them.
struct TokenStorage {
  TokenBuffer ids;
  std::vector<std::int64_t> offsets;
};
using Storage = std::shared_ptr<const TokenStorage>;

struct ArrowTokensObject {
  PyObject_HEAD
  Storage* storage;
};

PyTypeObject* arrow_tokens_type = nullptr;

const Storage& storage_of(PyObject* self) {
  return *reinterpret_cast<ArrowTokensObject*>(self)->storage;
}

// ---- the exported structs; each keeps its own share of the storage, so consumers may
// release them in any order and on any thread, without the interpreter lock.

struct SchemaHolder {
  ArrowSchema item{};
  ArrowSchema* children[1] = {&item};
};

void release_schema(ArrowSchema* schema) {
  auto* holder = static_cast<SchemaHolder*>(schema->private_data);
  if (holder->item.release != nullptr) holder->item.release(&holder->item);
  delete holder;
  schema->release = nullptr;
}

// large_list<item: uint32>, the type pyarrow spells `pa.large_list(pa.uint32())`.
void export_schema(ArrowSchema* out) {
  auto* holder = new SchemaHolder;
  holder->item.format = "I";
  holder->item.name = "item";
  holder->item.flags = ARROW_FLAG_NULLABLE;
  holder->item.release = [](ArrowSchema* item) { item->release = nullptr; };
  *out = ArrowSchema{};
  out->format = "+L";
  out->name = "";
  out->flags = ARROW_FLAG_NULLABLE;
  out->n_children = 1;
  out->children = holder->children;
  out->private_data = holder;
  out->release = release_schema;
}

struct ArrayHolder {
  Storage storage;
  const void* buffers[2] = {nullptr, nullptr};  // no validity bitmap: no nulls
  ArrowArray* children[1] = {nullptr};
};

void release_array(ArrowArray* array) {
  auto* holder = static_cast<ArrayHolder*>(array->private_data);
  if (holder->children[0] != nullptr) {
    ArrowArray* child = holder->children[0];
    if (child->release != nullptr) child->release(child);
    delete child;
  }
  delete holder;
  array->release = nullptr;
}

void fill_array(ArrowArray* out, ArrayHolder* holder, std::int64_t length, const void* values) {
  holder->buffers[1] = values;
  *out = ArrowArray{};
  out->length = length;
  out->n_buffers = 2;
  out->buffers = holder->buffers;
  out->private_data = holder;
  out->release = release_array;
}

void export_array(const Storage& storage, ArrowArray* out) {
  auto* values = new ArrowArray;
  fill_array(values, new ArrayHolder{storage}, static_cast<std::int64_t>(storage->ids.size()),
             storage->ids.data());
  auto* rows = new ArrayHolder{storage};
  rows->children[0] = values;
  fill_array(out, rows, static_cast<std::int64_t>(storage->offsets.size() - 1),
             storage->offsets.data());
  out->n_children = 1;
  out->children = rows->children;
}

void free_schema_capsule(PyObject* capsule) {
  auto* schema = static_cast<ArrowSchema*>(PyCapsule_GetPointer(capsule, "arrow_schema"));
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
  if (result == nullptr) {
    if (value->release != nullptr) value->release(value);
    delete value;
  }
  return result;
}

PyObject* schema_capsule() {
  auto* schema = new ArrowSchema;
  export_schema(schema);
  return capsule(schema, "arrow_schema", free_schema_capsule);
}

// A stream of one array: the whole result.
struct StreamState {
  Storage storage;
  bool given = false;
};

void export_stream(const Storage& storage, ArrowArrayStream* out) {
  *out = ArrowArrayStream{};
  out->private_data = new StreamState{storage};
  out->get_schema = [](ArrowArrayStream*, ArrowSchema* schema) {
    export_schema(schema);
    return 0;
  };
  out->get_next = [](ArrowArrayStream* self, ArrowArray* array) {
    auto* state = static_cast<StreamState*>(self->private_data);
    if (state->given) {
      array->release = nullptr;  // the end of the stream
    } else {
      export_array(state->storage, array);
      state->given = true;
    }
    return 0;
  };
  out->get_last_error = [](ArrowArrayStream*) -> const char* { return nullptr; };
  out->release = [](ArrowArrayStream* self) {
    delete static_cast<StreamState*>(self->private_data);
    self->release = nullptr;
  };
}

// `requested_schema` may ask for another type; this result has one form, which consumers
// cast if they must.
bool no_positional_beyond_schema(PyObject* args, const char* name) {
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
  export_array(storage_of(self), array);
  PyObject* array_capsule = capsule(array, "arrow_array", free_array_capsule);
  if (array_capsule == nullptr) {
    Py_DECREF(schema);
    return nullptr;
  }
  PyObject* pair = PyTuple_Pack(2, schema, array_capsule);
  Py_DECREF(schema);
  Py_DECREF(array_capsule);
  return pair;
}

PyObject* c_stream(PyObject* self, PyObject* args, PyObject*) {
  if (!no_positional_beyond_schema(args, "__arrow_c_stream__")) return nullptr;
  auto* stream = new ArrowArrayStream;
  export_stream(storage_of(self), stream);
  return capsule(stream, "arrow_array_stream", free_stream_capsule);
}

PyObject* get_ids(PyObject* self, void*) {
  const Storage& storage = storage_of(self);
  return shared_to_numpy<std::uint32_t>(storage, {storage->ids.data(), storage->ids.size()});
}

PyObject* get_offsets(PyObject* self, void*) {
  const Storage& storage = storage_of(self);
  return shared_to_numpy<std::int64_t>(storage, storage->offsets);
}

Py_ssize_t length(PyObject* self) {
  return static_cast<Py_ssize_t>(storage_of(self)->offsets.size() - 1);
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

PyType_Spec spec = {"quorvel.quorvel_rs.ArrowTokens", sizeof(ArrowTokensObject), 0,
                    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION, slots};

}  // namespace

int register_arrow_tokens(PyObject* module) {
  return add_type(module, &spec, "ArrowTokens", &arrow_tokens_type);
}

PyObject* arrow_tokens(RaggedTokens&& ragged) {
  auto storage = std::make_shared<TokenStorage>();
  storage->ids = std::move(ragged.tokens);
  storage->offsets.resize(ragged.counts.size() + 1);
  std::int64_t end = 0;
  for (std::size_t i = 0; i < ragged.counts.size(); ++i) {
    end += ragged.counts[i];
    storage->offsets[i + 1] = end;
  }
  ragged.counts = {};
  PyObject* self = allocate(arrow_tokens_type);
  if (self == nullptr) return nullptr;
  reinterpret_cast<ArrowTokensObject*>(self)->storage = new Storage(std::move(storage));
  return self;
}

}  // namespace quorvel::binding
