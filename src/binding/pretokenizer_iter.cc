/*
 * Splits one UTF-8 text into r50k pretokens lazily, one for each step of a Python iterator.
 * pretokenizer checks the text once and stores a reference to it with position 0; iter_next then
 * finds the end of the next pretoken, moves the position there and returns the bytes between. The
 * borrow state guards the position, which is the only thing that changes between steps.
 */
#include "binding/pretokenizer_iter.h"

#include <string_view>

#include "binding/arguments.h"
#include "binding/borrow.h"
#include "binding/errors.h"
#include "binding/slots.h"
#include "pretokenize/fast/r50k.h"
#include "core/utf8.h"

namespace quorvel::binding {
namespace {

struct PretokenizerIterObject {
  PyObject_HEAD
  BorrowState* borrow;
  PyObject* bytes;  // the iterated text, kept alive
  // Byte offset where the next pretoken starts, from 0 up to the length of the text, where the
  // iterator is exhausted.
  Py_ssize_t position;
};

// Null until register_pretokenizer_iter has run; pretokenizer allocates its objects from it.
PyTypeObject* pretokenizer_iter_type = nullptr;

PretokenizerIterObject& iter_of(PyObject* self) {
  return *reinterpret_cast<PretokenizerIterObject*>(self);
}

std::string_view text_of(const PretokenizerIterObject& it) {
  char* data = nullptr;
  Py_ssize_t length = 0;
  // The result can go unchecked because pretokenizer stores nothing but a bytes object here. Bytes
  // are immutable, so the view stays good while the iterator holds its reference.
  PyBytes_AsStringAndSize(it.bytes, &data, &length);
  return {data, static_cast<std::size_t>(length)};
}

PyObject* iter_self(PyObject* self) {
  SharedBorrow borrow(*iter_of(self).borrow);
  if (!borrow.ok()) return nullptr;
  Py_INCREF(self);
  return self;
}

PyObject* iter_next(PyObject* self) {
  return guarded([&]() -> PyObject* {
    PretokenizerIterObject& it = iter_of(self);
    // Held for the whole step, since the position is read here and written further down.
    ExclusiveBorrow borrow(*it.borrow);
    if (!borrow.ok()) return nullptr;
    const std::string_view text = text_of(it);
    const auto start = static_cast<std::size_t>(it.position);
    if (start >= text.size()) return nullptr;  // StopIteration, and again on every call
    // Block scanning where the processor offers it, from this position on; the same end as
    // the scalar scanner's.
    const std::size_t end = r50k_pretoken_end(text, start);
    // An end equal to the start would yield empty pretokens forever, and one past the text would
    // read beyond its memory. The position is left as it was when this raises.
    if (end <= start || end > text.size()) {
      return raise(InternalError, "pretoken end outside the text");
    }
    // The end of one pretoken is the start of the next, so nothing is dropped: in an 11-byte text
    // whose first pretoken ends at 5, the steps return bytes 0 to 5 and then go on from 5.
    it.position = static_cast<Py_ssize_t>(end);
    return PyBytes_FromStringAndSize(text.data() + start, static_cast<Py_ssize_t>(end - start));
  });
}

// The object's own memory goes last, because `it` refers into it.
void iter_dealloc(PyObject* self) {
  PretokenizerIterObject& it = iter_of(self);
  delete it.borrow;
  Py_XDECREF(it.bytes);
  free_instance(self);
}

PyType_Slot iter_slots[] = {
    {Py_tp_doc, const_cast<char*>("The pretokens of one text, made by pretokenizer().")},
    {Py_tp_iter, slot(iter_self)},
    {Py_tp_iternext, slot(iter_next)},
    {Py_tp_dealloc, slot(iter_dealloc)},
    {0, nullptr},
};

// With direct instantiation disallowed, Python code gets an iterator only through pretokenizer,
// and so only over text that passed its checks.
PyType_Spec iter_spec = {
    "builtins.PretokenizerIter",  // not qualified by a module: __module__ reads "builtins"
    sizeof(PretokenizerIterObject),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    iter_slots,
};

PyObject* pretokenizer(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    PyObject* text = single_argument(args, kwargs, "pretokenizer", "text");
    if (text == nullptr) return nullptr;
    if (!PyBytes_Check(text)) {
      PyErr_Format(PyExc_TypeError, "argument 'text': expected bytes, got %S",
                   reinterpret_cast<PyObject*>(Py_TYPE(text)));
      return nullptr;
    }
    char* data = nullptr;
    Py_ssize_t length = 0;
    if (PyBytes_AsStringAndSize(text, &data, &length) < 0) return nullptr;
    // The scanners decode without validating, so invalid text is refused up front.
    const std::string_view bytes(data, static_cast<std::size_t>(length));
    if (!is_valid_utf8(bytes)) {
      PyErr_Format(PyExc_ValueError, "invalid UTF-8 in text at byte %zu",
                   valid_utf8_end(bytes));
      return nullptr;
    }
    PyObject* self = allocate(pretokenizer_iter_type);
    if (self == nullptr) return nullptr;
    PretokenizerIterObject& it = iter_of(self);
    it.borrow = new BorrowState();
    // The argument is only borrowed from the caller, so the iterator takes its own reference,
    // which iter_dealloc gives back.
    Py_INCREF(text);
    it.bytes = text;
    it.position = 0;
    return self;
  });
}

}  // namespace

PyMethodDef pretokenizer_function = {"pretokenizer", method(pretokenizer),
                                     METH_VARARGS | METH_KEYWORDS,
                                     "pretokenizer(text)\n--\n\n"
                                     "An iterator over the r50k pretokens of `text` (bytes,\n"
                                     "valid UTF-8, else ValueError), each as bytes."};

int register_pretokenizer_iter(PyObject* module) {
  return add_type(module, &iter_spec, "PretokenizerIter", &pretokenizer_iter_type);
}

}  // namespace quorvel::binding
