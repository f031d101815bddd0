/*
 * Turns flat token ids plus one length per document into the Python object a batch call returns.
 * The Arrow form is handed off whole. Otherwise the ids become a NumPy array first, and then
 * either awkward rows are built around it or, when awkward is not installed, NumPy splits it into
 * a list.
 */
#include "binding/ragged_output.h"

#include <numeric>
#include <vector>

#include "binding/arrow_output.h"
#include "binding/numpy_bridge.h"
#include "binding/python_ref.h"

namespace quorvel::binding {

namespace {

// awkward.Array(ListOffsetArray(Index64(offsets), NumpyArray(tokens))): the layout that
// awkward.unflatten(tokens, counts) makes, built directly. unflatten checks and converts
// its arguments on every call, 0.28 ms against 0.05 (man_ru's 74 documents, awkward 2.14),
// a few percent of a batch of a megabyte.
PyObject* awkward_rows(PyObject* awkward, PyRef tokens, const std::vector<std::int64_t>& counts) {
  // The running total follows a leading zero, so row i spans offsets[i] to offsets[i + 1]: counts
  // 2, 0, 3 give 0, 2, 2, 5.
  std::vector<std::int64_t> offsets(counts.size() + 1, 0);
  std::partial_sum(counts.begin(), counts.end(), offsets.begin() + 1);
  PyRef offsets_array(to_numpy(std::move(offsets)));
  if (!offsets_array) return nullptr;
  PyRef index_module(PyObject_GetAttrString(awkward, "index"));
  PyRef contents_module(index_module ? PyObject_GetAttrString(awkward, "contents") : nullptr);
  if (!contents_module) return nullptr;
  // A failed step leaves the later references null without another Python call, so the first
  // exception survives to the single check.
  PyRef index(PyObject_CallMethod(index_module.get(), "Index64", "O", offsets_array.get()));
  PyRef content(index ? PyObject_CallMethod(contents_module.get(), "NumpyArray", "O", tokens.get())
                      : nullptr);
  PyRef layout(content ? PyObject_CallMethod(contents_module.get(), "ListOffsetArray", "OO",
                                             index.get(), content.get())
                       : nullptr);
  if (!layout) return nullptr;
  return PyObject_CallMethod(awkward, "Array", "O", layout.get());
}

}  // namespace

PyObject* ragged_to_python(RaggedTokens&& ragged, Output output) {
  if (output == Output::kArrow) return arrow_tokens(std::move(ragged));
  const bool no_documents = ragged.counts.empty();
  PyRef tokens(to_numpy(std::move(ragged.tokens)));
  if (!tokens) return nullptr;

  bool failed = false;
  if (PyRef awkward = import_optional("awkward", failed)) {
    return awkward_rows(awkward.get(), std::move(tokens), ragged.counts);
  }
  if (failed) return nullptr;
  PyRef counts(to_numpy(std::move(ragged.counts)));
  if (!counts) return nullptr;
  // numpy.split with no split points returns one array, so zero documents need their own empty
  // list.
  if (no_documents) return PyList_New(0);
  PyRef numpy(PyImport_ImportModule("numpy"));
  if (!numpy) return nullptr;
  PyRef offsets(PyObject_CallMethod(numpy.get(), "cumsum", "O", counts.get()));
  if (!offsets) return nullptr;
  // The last total is the end of the ids, and splitting there would add an empty extra array:
  // counts 2, 0, 3 split at 2, 2.
  PyRef all_but_last(PySlice_New(nullptr, PyRef(PyLong_FromLong(-1)).get(), nullptr));
  if (!all_but_last) return nullptr;
  PyRef split_at(PyObject_GetItem(offsets.get(), all_but_last.get()));
  if (!split_at) return nullptr;
  return PyObject_CallMethod(numpy.get(), "split", "OO", tokens.get(), split_at.get());
}

}  // namespace quorvel::binding
