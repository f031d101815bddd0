// The module entry of quorvel_rs: multi-phase initialization whose exec step registers
// the classes and functions in their fixed order. Nothing heavy happens at import; the
// thread pool, processor checks, character tables and NumPy's API are set up on first use.
#include <string>

#include "binding/arrow_output.h"
#include "binding/bpe_tokenizer.h"
#include "binding/cache_setting.h"
#include "binding/errors.h"
#include "binding/exit_guard.h"
#include "binding/file_names.h"
#include "binding/file_sources.h"
#include "binding/load_hf_json.h"
#include "binding/pretokenizer_iter.h"
#include "binding/python.h"
#include "binding/python_ref.h"
#include "binding/sentencepiece_tokenizer.h"
#include "binding/threads.h"
#include "binding/token_writer.h"
#include "binding/train.h"
#include "pretokenize/unicode.h"

namespace quorvel::binding {
namespace {

// Builds a Python function from a static method definition and adds it under the definition's own
// name. The module name passed along becomes the function's __module__. The definition is kept by
// pointer, not copied, so it must live as long as the function.
int add_function(PyObject* module, PyMethodDef* definition) {
  PyRef module_name(PyModule_GetNameObject(module));
  if (!module_name) return -1;
  PyRef function(PyCFunction_NewEx(definition, nullptr, module_name.get()));
  if (!function) return -1;
  // PyModule_AddObject takes over the reference only on success. So release() runs only then, and
  // after a failure the PyRef still drops it.
  return PyModule_AddObject(module, definition->ml_name, function.get()) < 0
             ? -1
             : (function.release(), 0);
}

// Stops at the first step that fails and returns -1, which makes the import fail with that step's
// exception.
int exec_module(PyObject* module) {
  if (add_function(module, &train_bpe_function) < 0) return -1;
  if (register_file_sources(module) < 0) return -1;
  if (register_pretokenizer_iter(module) < 0) return -1;
  if (register_bpe_tokenizer(module) < 0) return -1;
  if (register_sentencepiece_tokenizer(module) < 0) return -1;
  if (register_arrow_tokens(module) < 0) return -1;
  if (register_token_writer(module) < 0) return -1;
  if (add_function(module, &pretokenizer_function) < 0) return -1;
  if (add_function(module, &pretokenized_counts_function) < 0) return -1;
  if (add_function(module, &load_hf_json_function) < 0) return -1;
  if (add_function(module, &file_format_function) < 0) return -1;
  if (add_function(module, &set_num_threads_function) < 0) return -1;
  if (add_function(module, &get_num_threads_function) < 0) return -1;
  if (add_function(module, &stop_calls_for_exit_function) < 0) return -1;
  // The std::string supplies the terminating null that the C call needs, and lives until the call
  // is over.
  if (PyModule_AddStringConstant(module, "unicode_version",
                                 std::string(unicode_version()).c_str()) < 0) {
    return -1;
  }
  if (check_thread_setting() < 0) return -1;
  if (check_cache_setting() < 0) return -1;
  return add_internal_error(module);
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
    {0, nullptr},
};

// The zero is the size of the per-module state: the module has none, so registered types are kept
// in C++ globals such as pretokenizer_iter_type.
PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "quorvel_rs",
    "Fast byte-pair-encoding tokenization on all cores.",
    0,
    nullptr,
    module_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace
}  // namespace quorvel::binding

// Hands back the definition rather than a finished module; the import system creates the module
// from it and then runs exec_module.
PyMODINIT_FUNC PyInit_quorvel_rs() {
  return PyModuleDef_Init(&quorvel::binding::module_definition);
}
