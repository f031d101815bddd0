// Turning the Python objects handed to the encoders into byte views.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "binding/python.h"
#include "binding/python_ref.h"

namespace quorvel::binding {

// One document: the UTF-8 view of a `str`, the contents of `bytes` read in place, or a
// private copy of a `bytearray`. Keeps its Python object referenced while it lives.
class EncodeInput {
 public:
  enum class Kind { kText, kBytes };

  EncodeInput(Kind kind, PyObject* owner, std::string_view bytes)
      : kind_(kind), owner_(owner), bytes_(bytes) {
    Py_XINCREF(owner_);
  }
  EncodeInput(std::shared_ptr<const std::string> copy)
      : kind_(Kind::kBytes), copy_(std::move(copy)), bytes_(*copy_) {}
  EncodeInput(EncodeInput&& other) noexcept
      : kind_(other.kind_), owner_(other.owner_), copy_(std::move(other.copy_)),
        bytes_(other.bytes_) {
    other.owner_ = nullptr;
  }
  EncodeInput& operator=(EncodeInput&&) = delete;
  ~EncodeInput() { Py_XDECREF(owner_); }

  Kind kind() const { return kind_; }
  std::string_view bytes() const { return bytes_; }

 private:
  Kind kind_;
  PyObject* owner_ = nullptr;
  std::shared_ptr<const std::string> copy_;
  std::string_view bytes_;
};

// The UTF-8 of `str`. A str holding surrogates (from text decoded with "surrogatepass", JSON
// escapes, Windows APIs) has no UTF-8 of its own: as tiktoken does, each surrogate pair
// becomes the character it encodes and each lone surrogate U+FFFD, in a new str that
// `replacement` then holds. Nothing, with the exception set, when Python fails.
std::optional<std::string_view> str_utf8(PyObject* str, PyRef& replacement);

// `str` (UTF-8 view, surrogates as str_utf8 treats them) or bytes-like (`bytes` in place, `bytearray` copied). Anything else
// raises TypeError "expected str or bytes, got {type}{hint}" and returns nothing.
std::optional<EncodeInput> extract_doc(PyObject* obj);

}  // namespace quorvel::binding
