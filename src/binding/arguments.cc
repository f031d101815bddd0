/*
 * Turns Python call arguments into C++ values under the C API's convention: a null or false result
 * means that an exception is set. The parsers of whole calls return a borrowed reference, which
 * the caller's args or kwargs keep alive. The converters of one object write through `out`
 * instead, and its content counts only when they return true.
 */
#include "binding/arguments.h"

#include <string>
#include <string_view>

#include "binding/python_ref.h"
#include "binding/token_writer.h"

namespace quorvel::binding {

PyObject* single_argument(PyObject* args, PyObject* kwargs, const char* function,
                          const char* name) {
  const Py_ssize_t positional = PyTuple_Size(args);
  const Py_ssize_t keywords = kwargs != nullptr ? PyDict_Size(kwargs) : 0;
  // Null for no positional argument and for several; the two checks below tell these cases apart.
  PyObject* value = positional == 1 ? PyTuple_GetItem(args, 0) : nullptr;
  if (keywords > 0) {
    PyObject* by_name = PyDict_GetItemString(kwargs, name);
    // A non-null value here means the argument came both by position and by name.
    if (by_name == nullptr || keywords > 1 || value != nullptr) {
      PyErr_Format(PyExc_TypeError,
                   "%s() takes exactly one argument '%s' (unexpected keyword arguments)",
                   function, name);
      return nullptr;
    }
    value = by_name;
  }
  // The count is checked again because a keyword can fill value beside two positionals: f(1, 2,
  // name=3) gets past the block above and is refused here with 3 given.
  if (value == nullptr || positional > 1) {
    PyErr_Format(PyExc_TypeError, "%s() takes exactly one argument '%s' (%zd given)",
                 function, name, positional + keywords);
    return nullptr;
  }
  return value;
}

PyObject* argument_and_special(PyObject* args, PyObject* kwargs, const char* function,
                               const char* name, bool& special) {
  const char* keywords[] = {name, "special", nullptr};
  // What follows "|" is optional and what follows "$" keyword-only; the text after ":" is the
  // function name used in the parser's messages.
  const std::string format = std::string("O|$p:") + function;
  PyObject* value = nullptr;
  // An int, since "p" stores one, and preset because the parser leaves it alone when the keyword
  // is absent.
  int flag = 1;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, format.c_str(), const_cast<char**>(keywords),
                                   &value, &flag)) {
    return nullptr;
  }
  special = flag != 0;
  return value;
}

PyObject* encode_arguments(PyObject* args, PyObject* kwargs, const char* function,
                           const char* name, bool with_skip_nulls, EncodeOptions& options) {
  const char* batch_keywords[] = {name, "special", "skip_nulls", "output", nullptr};
  const char* files_keywords[] = {name, "special", "output", nullptr};
  PyObject* value = nullptr;
  int special = 1;
  int skip_nulls = 0;
  PyObject* output = nullptr;
  // Each format must match its keyword list and its output pointers in number and order. Without
  // skip_nulls in the list, passing it is a TypeError from the parser.
  const bool parsed =
      with_skip_nulls
          ? PyArg_ParseTupleAndKeywords(args, kwargs, (std::string("O|$ppO:") + function).c_str(),
                                        const_cast<char**>(batch_keywords), &value, &special,
                                        &skip_nulls, &output)
          : PyArg_ParseTupleAndKeywords(args, kwargs, (std::string("O|$pO:") + function).c_str(),
                                        const_cast<char**>(files_keywords), &value, &special,
                                        &output);
  if (!parsed) return nullptr;
  options.special = special != 0;
  options.skip_nulls = skip_nulls != 0;
  // Without an output argument, options keeps the form and writer it came with.
  if (output == nullptr) return value;
  if (is_token_writer(output)) {
    options.writer = output;
    return value;
  }
  if (!PyUnicode_Check(output)) {
    PyErr_Format(PyExc_TypeError, "argument 'output': expected 'awkward', 'arrow' or a TokenWriter, got %S",
                 reinterpret_cast<PyObject*>(Py_TYPE(output)));
    return nullptr;
  }
  const char* form = PyUnicode_AsUTF8AndSize(output, nullptr);
  // A str with a lone surrogate has no UTF-8 form; the exception is already set.
  if (form == nullptr) return nullptr;
  if (std::string_view(form) != "awkward" && std::string_view(form) != "arrow") {
    PyErr_Format(PyExc_ValueError, "output must be 'awkward' or 'arrow', got '%s'", form);
    return nullptr;
  }
  options.output = std::string_view(form) == "arrow" ? Output::kArrow : Output::kAwkward;
  return value;
}

bool path_argument(PyObject* obj, const char* name, std::string& out) {
  PyRef path(PyOS_FSPath(obj));
  if (!path) {
    // The first error is cleared before more Python calls are made, then replaced by one that
    // names the argument.
    PyErr_Clear();
    PyRef type_name(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(obj)),
                                           "__name__"));
    PyErr_Format(PyExc_TypeError,
                 "argument '%s': expected str, bytes or os.PathLike object, not %S", name,
                 type_name.get());
    return false;
  }
  PyRef encoded;
  // PyOS_FSPath gives str or bytes. A str takes the file-system encoding, whose error handler can
  // restore undecodable bytes of a file name; bytes are used as they are.
  if (PyUnicode_Check(path.get())) {
    encoded = PyRef(PyUnicode_EncodeFSDefault(path.get()));
    if (!encoded) return false;
  } else {
    encoded = path;
  }
  char* data = nullptr;
  Py_ssize_t length = 0;
  // Because a length is asked for, embedded NULs are not an error here and reach the check below.
  if (PyBytes_AsStringAndSize(encoded.get(), &data, &length) < 0) return false;
  out.assign(data, static_cast<std::size_t>(length));
  // The system would take the path only up to the NUL: another file than the one named.
  if (out.find('\0') != std::string::npos) {
    PyErr_Format(PyExc_ValueError, "argument '%s': embedded null byte", name);
    return false;
  }
  return true;
}

bool token_ids_argument(PyObject* obj, const char* name, std::vector<std::uint32_t>& out) {
  // A str is iterable: an empty one would otherwise pass as no ids, and another would fail with an
  // error about its first character.
  if (PyUnicode_Check(obj)) {
    PyErr_Format(PyExc_TypeError, "argument '%s': expected a sequence of token ids, not str",
                 name);
    return false;
  }
  PyRef iterator(PyObject_GetIter(obj));
  if (!iterator) {
    PyErr_Clear();
    PyErr_Format(PyExc_TypeError, "argument '%s': expected a sequence of token ids", name);
    return false;
  }
  while (PyRef item{PyIter_Next(iterator.get())}) {
    // Accepts an int or an object with __index__, and refuses a float, even 1.0, instead of
    // truncating it.
    PyRef index(PyNumber_Index(item.get()));
    if (!index) return false;
    const unsigned long value = PyLong_AsUnsignedLong(index.get());
    // The all-ones value is also a possible result, so only a pending exception tells a failure,
    // such as a negative id, from it.
    if (value == static_cast<unsigned long>(-1) && PyErr_Occurred()) return false;
    // Where unsigned long has 64 bits, 4294967296 converts without error and is caught here; where
    // it has 32, the conversion above has already raised OverflowError.
    if (value > 0xFFFFFFFFul) {
      PyErr_Format(PyExc_OverflowError, "argument '%s': token id %lu does not fit in 32 bits",
                   name, value);
      return false;
    }
    // Ids are added after what out already holds, and those added before a bad element stay there.
    out.push_back(static_cast<std::uint32_t>(value));
  }
  // PyIter_Next returns null both at the end and when the iterator raises, so the pending
  // exception decides.
  return !PyErr_Occurred();
}

}  // namespace quorvel::binding
