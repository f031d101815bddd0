// Error values of the engine.
//
// The engine never throws for expected failures and never aborts: loaders return
// `Result<T>`, which holds either a value or an `Error`. An `Error` is a message plus a
// chain of causes (outermost first), and a kind, which the binding maps to one Python
// exception each (binding/errors.h):
//   - kReport:       an ordinary failure the caller is told about (RuntimeError);
//   - kInvalidInput: an argument or input the call cannot take (ValueError);
//   - kIo:           a file that cannot be used; carries the path and, when the system
//                    gave one, its errno (OSError, the subclass matching the errno);
//   - kOutOfMemory:  an allocation failed (MemoryError);
//   - kInterrupted:  the call was stopped on request (parallel/interruption.h);
//   - kInternal:     a defect, or an invariant that input could still break (a malformed
//                    rank-file line): the module's internal-error exception.
//
//   Result<int> parse(std::string_view s);
//   auto r = parse("12");
//   if (!r) return r.error().caused_by("while parsing");
//   int v = *r;
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quorvel {

class Error {
 public:
  enum class Kind { kReport, kInvalidInput, kIo, kOutOfMemory, kInterrupted, kInternal };

  static Error report(std::string message) { return Error(Kind::kReport, std::move(message)); }
  static Error invalid_input(std::string message) {
    return Error(Kind::kInvalidInput, std::move(message));
  }
  // The message is "{path}: {reason}"; `error_number` is 0 when no errno applies (a
  // corrupt compressed file).
  static Error io(std::string path, int error_number, std::string_view reason);
  static Error out_of_memory() { return Error(Kind::kOutOfMemory, "out of memory"); }
  static Error interrupted() { return Error(Kind::kInterrupted, "interrupted"); }
  static Error internal(std::string message) { return Error(Kind::kInternal, std::move(message)); }

  // Appends the next cause in the chain (the reason behind the message or the last cause).
  Error&& with_cause(std::string cause) && {
    causes_.push_back(std::move(cause));
    return std::move(*this);
  }

  Kind kind() const { return kind_; }
  bool is_internal() const { return kind_ == Kind::kInternal; }
  const std::string& message() const { return message_; }
  const std::vector<std::string>& causes() const { return causes_; }
  // For kIo: the file, and the errno or 0.
  const std::string& path() const { return path_; }
  int error_number() const { return error_number_; }

  // The message followed by every cause, each after ": ".
  std::string text() const;

 private:
  Error(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  Kind kind_;
  std::string message_;
  std::vector<std::string> causes_;
  std::string path_;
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
