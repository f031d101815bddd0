/*
 * Turns the inputs of a batch call into byte slices by trying three readers in turn: awkward
 * arrays, Arrow columns, then plain sequences. The first reader that recognises the input settles
 * the outcome, and its failure ends the call instead of passing the input on. Each reader fills
 * `slices` and leaves the owner of the bytes in another member of the same BatchDocuments, so the
 * slices are valid only while that object is kept.
 */
#include "binding/batch_documents.h"

#include <cstdint>
#include <span>

#include "binding/errors.h"
#include "binding/numpy_bridge.h"

namespace quorvel::binding {
namespace {

constexpr const char* kNotStrings = "awkward input must be an array of strings or bytestrings";

// Gives a new reference, or null with the exception set; callers put the result straight into a
// PyRef.
PyObject* call_awkward(PyObject* awkward, const char* name, PyObject* arg) {
  return PyObject_CallMethod(awkward, name, "O", arg);
}

// Views `array` as a 1-D array of T, or raises the awkward-input TypeError. An array with
// missing values (an option type) converts to a masked array, whose data under the mask
// means nothing: it is refused too.
template <class T>
bool view_awkward_buffer(PyObject* array, std::span<const T>& out) {
  if (PyObject_HasAttrString(array, "mask")) {
    PyErr_SetString(PyExc_TypeError, kNotStrings);
    return false;
  }
  switch (view_array(array, out)) {
    case ArrayView::kView:
      return true;
    case ArrayView::kNotThisKind:
      PyErr_SetString(PyExc_TypeError, kNotStrings);
      return false;
    // No message is set here, which leaves the exception of view_array as it is.
    case ArrayView::kFailed:
      return false;
  }
  return false;
}

// kNotAwkward sends extract_batch on to the next reader; kFailed stops it with a Python exception
// set.
enum class Awkward { kNotAwkward, kExtracted, kFailed };

Awkward extract_awkward_docs(PyObject* obj, BatchDocuments& out) {
  bool failed = false;
  PyRef awkward = import_optional("awkward", failed);
  // A null module has two meanings, and `failed` tells an import that went wrong from awkward
  // simply not being there.
  if (!awkward) return failed ? Awkward::kFailed : Awkward::kNotAwkward;
  PyRef array_class(PyObject_GetAttrString(awkward.get(), "Array"));
  if (!array_class) return Awkward::kFailed;
  const int is_array = PyObject_IsInstance(obj, array_class.get());
  if (is_array < 0) return Awkward::kFailed;
  if (is_array == 0) return Awkward::kNotAwkward;

  // Awkward marks strings by parameters on lists of uint8. Without them the array is plain lists
  // of bytes, which flatten joins and num measures: "ab" and "c" become the content 97, 98, 99 and
  // the lengths 2, 1.
  PyRef plain(call_awkward(awkward.get(), "without_parameters", obj));
  PyRef flat(plain ? call_awkward(awkward.get(), "flatten", plain.get()) : nullptr);
  if (!flat) {
    PyErr_Clear();
    PyErr_SetString(PyExc_TypeError, kNotStrings);
    return Awkward::kFailed;
  }
  PyRef content(call_awkward(awkward.get(), "to_numpy", flat.get()));
  if (!content) return Awkward::kFailed;
  std::span<const std::uint8_t> bytes;
  if (!view_awkward_buffer(content.get(), bytes)) return Awkward::kFailed;
  // The lengths come from `plain`, as flattening has dropped the document boundaries.
  PyRef counts(call_awkward(awkward.get(), "num", plain.get()));
  PyRef lengths(counts ? call_awkward(awkward.get(), "to_numpy", counts.get()) : nullptr);
  if (!lengths) return Awkward::kFailed;
  std::span<const std::int64_t> lens;
  if (!view_awkward_buffer(lengths.get(), lens)) return Awkward::kFailed;
  // Lengths that a well-formed array never has must still not read outside the content.
  out.slices.reserve(lens.size());
  std::size_t start = 0;
  const auto* data = reinterpret_cast<const char*>(bytes.data());
  for (std::int64_t length : lens) {
    // `start` never passes the content size, so the subtraction cannot wrap. With 3 bytes and
    // lengths 2, 1 the slices start at 0 and 2; a second length of 2 would exceed the 1 byte left
    // and raise.
    if (length < 0 || static_cast<std::uint64_t>(length) > bytes.size() - start) {
      raise(InternalError, "awkward document lengths run past the content");
      return Awkward::kFailed;
    }
    out.slices.emplace_back(data + start, static_cast<std::size_t>(length));
    start += static_cast<std::size_t>(length);
  }
  // The slices point into this array, so its reference moves to `out`; the lengths were only read
  // and can go.
  out.content = std::move(content);
  return Awkward::kExtracted;
}

}  // namespace

bool extract_batch(PyObject* inputs, bool skip_nulls, BatchDocuments& out) {
  switch (extract_awkward_docs(inputs, out)) {
    case Awkward::kExtracted:
      return true;
    case Awkward::kFailed:
      return false;
    case Awkward::kNotAwkward:
      break;
  }
  if (has_arrow_interface(inputs)) {
    if (!read_arrow(inputs, skip_nulls, "pass skip_nulls=True to leave them out", out.arrow)) return false;
    // Only the row views move. The arrays they point into stay in `out.arrow`.
    out.slices = std::move(out.arrow.rows.rows);
    return true;
  }
  // Only sequences: a set or a generator would give documents in no stated order, and a
  // dict its keys.
  const bool sequence = !PyUnicode_Check(inputs) && PySequence_Check(inputs);
  // The copy fixes the documents and their count, so a caller's list that changes during the loop
  // cannot upset the indexing.
  PyRef list(sequence ? PySequence_List(inputs) : nullptr);
  if (!list) {
    // A KeyboardInterrupt while iterating is not a wrong argument.
    if (PyErr_Occurred() && !PyErr_ExceptionMatches(PyExc_Exception)) return false;
    // An input that is not a sequence arrives here with no exception set, and one whose iteration
    // failed with an ordinary exception; both end in the same TypeError.
    PyErr_Clear();
    PyErr_SetString(PyExc_TypeError,
                    "expected a list of str, a list of bytes, or an awkward Array of strings");
    return false;
  }
  const Py_ssize_t count = PyList_Size(list.get());
  out.inputs.reserve(static_cast<std::size_t>(count));
  out.slices.reserve(static_cast<std::size_t>(count));
  for (Py_ssize_t i = 0; i < count; ++i) {
    std::optional<EncodeInput> doc = extract_doc(PyList_GetItem(list.get(), i));
    if (!doc) return false;
    // The first document sets the kind for the rest, so a str followed by bytes fails at the
    // second. An empty list passes and gives no slices.
    if (!out.inputs.empty() && doc->kind() != out.inputs.front().kind()) {
      PyErr_SetString(PyExc_TypeError,
                      "all documents in a batch must be of the same type (a list of str or a "
                      "list of bytes)");
      return false;
    }
    // The view is taken before the next line moves the document out of `doc`.
    out.slices.push_back(doc->bytes());
    out.inputs.push_back(std::move(*doc));
  }
  return true;
}

}  // namespace quorvel::binding
