// The TokenWriter class: token files written while documents are encoded
// (token_files/token_writer.h), the `output` of encode_batch and encode_files.
#pragma once

#include "binding/borrow.h"
#include "binding/python.h"
#include "token_files/token_writer.h"

namespace quorvel::binding {

int register_token_writer(PyObject* module);

// A TokenWriter object's writer, taken for one call: exclusively, so that no other
// call writes to it meanwhile (RuntimeError "Already borrowed"), and only while it is
// not finished (ValueError). Test `ok()`; when false, the exception is set.
class WriterUse {
 public:
  explicit WriterUse(PyObject* token_writer);
  bool ok() const { return writer_ != nullptr; }
  TokenFileWriter& writer() const { return *writer_; }

 private:
  ExclusiveBorrow borrow_;
  TokenFileWriter* writer_ = nullptr;
};

// Whether `obj` is a TokenWriter.
bool is_token_writer(PyObject* obj);

}  // namespace quorvel::binding
