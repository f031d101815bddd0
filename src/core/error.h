// Error values of the engine.
//
// The engine never throws for expected failures and never aborts: loaders return
// `Result<T>`, which holds either a value or an `Error`. An `Error` is a message plus a
// chain of causes (outermost first), the file and line it concerns where known, and a
// kind, which travels unchanged to the binding, where one function maps it to a Python
// exception (binding/errors.h):
//   - kReport:         an ordinary failure the caller is told about (RuntimeError);
//   - kInvalidInput:   an argument or input the call cannot take (ValueError);
//   - kInputInvariant: input that breaks an invariant for which callers are promised the
//                      internal-error exception (a malformed rank-file line, a vocabulary
//                      size of 2^32 or more): a ValueError that is also that exception;
//   - kIo:             a file that cannot be used, with the errno when the system gave
//                      one (OSError, the subclass matching the errno);
//   - kOutOfMemory:    an allocation failed (MemoryError);
//   - kInterrupted:    the call was stopped on request (parallel/interruption.h);
//   - kInternal:       a defect: the module's internal-error exception.
//
//   Result<int> parse(std::string_view s);
//   auto r = parse("12");
//   if (!r) return std::move(r).error().with_cause("while parsing");
//   int v = *r;
//
//   Error::invalid_input("no field \"text\"").in_file("a.jsonl").at_line(3).text()
//     == "a.jsonl: line 3: no field \"text\""
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace quorvel {

class Error {
 public:
  enum class Kind {
    kReport,
    kInvalidInput,
    kInputInvariant,
    kIo,
    kOutOfMemory,
    kInterrupted,
    kInternal
  };

  static Error report(std::string message) { return Error(Kind::kReport, std::move(message)); }
  static Error invalid_input(std::string message) {
    return Error(Kind::kInvalidInput, std::move(message));
  }
  static Error input_invariant(std::string message) {
    return Error(Kind::kInputInvariant, std::move(message));
  }
  // A failure to use the file at `path`, `reason` being the system's text for
  // `error_number`, or, when no errno applies (a corrupt compressed file, a file that
  // changed while read), its own description with `error_number` 0.
  static Error io(std::string path, int error_number, std::string reason);
  static Error out_of_memory() { return Error(Kind::kOutOfMemory, "out of memory"); }
  static Error interrupted() { return Error(Kind::kInterrupted, "interrupted"); }
  static Error internal(std::string message) { return Error(Kind::kInternal, std::move(message)); }

  // Appends the next cause in the chain (the reason behind the message or the last cause).
  Error&& with_cause(std::string cause) && {
    causes_.push_back(std::move(cause));
    return std::move(*this);
  }

  // Names the file the error concerns.
  Error&& in_file(std::string path) && {
    path_ = std::move(path);
    return std::move(*this);
  }
  // Names the line (counted from 1) the error concerns.
  Error&& at_line(std::size_t line) && {
    line_ = line;
    return std::move(*this);
  }

  // Puts `context` first: the message becomes the first cause ("context: message: ...").
  Error&& in_context(std::string context) && {
    causes_.insert(causes_.begin(), std::move(message_));
    message_ = std::move(context);
    return std::move(*this);
  }

  Kind kind() const { return kind_; }
  bool is_internal() const { return kind_ == Kind::kInternal; }
  const std::string& message() const { return message_; }
  const std::vector<std::string>& causes() const { return causes_; }
  // The file and line (0: none) the error concerns; an empty path when it concerns none.
  const std::string& path() const { return path_; }
  std::size_t line() const { return line_; }
  // For kIo: the errno, or 0.
  int error_number() const { return error_number_; }

  // The message followed by every cause, each after ": ".
  std::string reason() const;
  // The reason after the place it concerns, each part known followed by ": ":
  // "{path}: line {n}: {reason}".
  std::string text() const;

 private:
  Error(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  Kind kind_;
  std::string message_;
  std::vector<std::string> causes_;
  std::string path_;
  std::size_t line_ = 0;
  int error_number_ = 0;
};

// Either a T or an Error. Deliberately small: test with `ok()` / `operator bool`, then
// take `value()` (or `*`) or `error()`.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  const T& value() const& { return std::get<0>(state_); }
  T& operator*() & { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }

  const Error& error() const& { return std::get<1>(state_); }
  Error&& error() && { return std::get<1>(std::move(state_)); }

 private:
  std::variant<T, Error> state_;
};

// Result of an operation that yields nothing on success.
struct Ok {};
using Status = Result<Ok>;

}  // namespace quorvel
