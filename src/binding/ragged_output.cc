#include "binding/ragged_output.h"

#include "binding/arrow_output.h"
#include "binding/numpy_bridge.h"
#include "binding/python_ref.h"

namespace quorvel::binding {

PyObject* ragged_to_python(RaggedTokens&& ragged, Output output) {
  if (output == Output::kArrow) return arrow_tokens(std::move(ragged));
  const bool no_documents = ragged.counts.empty();
  PyRef tokens(to_numpy(std::move(ragged.tokens)));
  if (!tokens) return nullptr;
  PyRef counts(to_numpy(std::move(ragged.counts)));
  if (!counts) return nullptr;

  bool failed = false;
  if (PyRef awkward = import_optional("awkward", failed)) {
    return PyObject_CallMethod(awkward.get(), "unflatten", "OO", tokens.get(), counts.get());
  }
  if (failed) return nullptr;
  if (no_documents) return PyList_New(0);
  PyRef numpy(PyImport_ImportModule("numpy"));
  if (!numpy) return nullptr;
  PyRef offsets(PyObject_CallMethod(numpy.get(), "cumsum", "O", counts.get()));
  if (!offsets) return nullptr;
  PyRef all_but_last(PySlice_New(nullptr, PyRef(PyLong_FromLong(-1)).get(), nullptr));
  if (!all_but_last) return nullptr;
  PyRef split_at(PyObject_GetItem(offsets.get(), all_but_last.get()));
  if (!split_at) return nullptr;
  return PyObject_CallMethod(numpy.get(), "split", "OO", tokens.get(), split_at.get());
}

}  // namespace quorvel::binding
