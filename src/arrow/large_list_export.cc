/*
 * Turns token ids and per-row counts into one reference-counted storage and wraps it in Arrow
 * structs whose buffers point straight into it. What a struct points to sits in a heap holder
 * reached through private_data, and the matching release callback deletes that holder. The stream
 * holds the storage too and builds its array only when asked for it.
 */
#include "arrow/large_list_export.h"

#include <utility>

namespace quorvel::arrow {
namespace {

// Child struct and child pointer array share one allocation, so a single delete frees both.
struct SchemaHolder {
  ArrowSchema item{};
  ArrowSchema* children[1] = {&item};
};

void release_schema(ArrowSchema* schema) {
  auto* holder = static_cast<SchemaHolder*>(schema->private_data);
  // A consumer that moved the child out has set its release to null, and the child must then not
  // be released again.
  if (holder->item.release != nullptr) holder->item.release(&holder->item);
  delete holder;
  schema->release = nullptr;
}

struct ArrayHolder {
  SharedLargeList storage;
  const void* buffers[2] = {nullptr, nullptr};  // no validity bitmap: no nulls
  ArrowArray* children[1] = {nullptr};
};

void release_array(ArrowArray* array) {
  auto* holder = static_cast<ArrayHolder*>(array->private_data);
  if (holder->children[0] != nullptr) {
    ArrowArray* child = holder->children[0];
    if (child->release != nullptr) child->release(child);
    // The child's release frees its holder but not the ArrowArray itself, which
    // export_large_list_array allocated, so the parent deletes it here.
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

// A stream of one array: the whole result.
struct StreamState {
  SharedLargeList storage;
  bool given = false;
};

}  // namespace

// Running sums become offsets: counts {2, 0, 3} give {0, 2, 2, 5}. The resize zeroes the first
// entry, and empty counts leave just {0}, which is zero rows.
SharedLargeList make_large_list(TokenBuffer&& ids, std::span<const std::int64_t> counts) {
  auto storage = std::make_shared<LargeListStorage>();
  storage->ids = std::move(ids);
  storage->offsets.resize(counts.size() + 1);
  std::int64_t end = 0;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    end += counts[i];
    storage->offsets[i + 1] = end;
  }
  return storage;
}

// large_list<item: uint32>, the type pyarrow spells `pa.large_list(pa.uint32())`.
void export_large_list_schema(ArrowSchema* out) {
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

void export_large_list_array(const SharedLargeList& list, ArrowArray* out) {
  auto* values = new ArrowArray;
  fill_array(values, new ArrayHolder{list}, static_cast<std::int64_t>(list->ids.size()),
             list->ids.data());
  auto* rows = new ArrayHolder{list};
  rows->children[0] = values;
  fill_array(out, rows, row_count(*list), list->offsets.data());
  // Set after fill_array, which resets the whole struct and would wipe the child fields.
  out->n_children = 1;
  out->children = rows->children;
}

void export_large_list_stream(const SharedLargeList& list, ArrowArrayStream* out) {
  *out = ArrowArrayStream{};
  out->private_data = new StreamState{list};
  out->get_schema = [](ArrowArrayStream*, ArrowSchema* schema) {
    export_large_list_schema(schema);
    return 0;
  };
  out->get_next = [](ArrowArrayStream* self, ArrowArray* array) {
    auto* state = static_cast<StreamState*>(self->private_data);
    if (state->given) {
      array->release = nullptr;  // the end of the stream
    } else {
      export_large_list_array(state->storage, array);
      state->given = true;
    }
    return 0;
  };
  out->get_last_error = [](ArrowArrayStream*) -> const char* { return nullptr; };
  // An array already handed out has its own reference, so it stays readable after this.
  out->release = [](ArrowArrayStream* self) {
    delete static_cast<StreamState*>(self->private_data);
    self->release = nullptr;
  };
}

}  // namespace quorvel::arrow
