#include "core/error.h"

namespace quorvel {

Error Error::io(std::string path, int error_number, std::string_view reason) {
  std::string message = path;
  message += ": ";
  message += reason;
  Error error(Kind::kIo, std::move(message));
  error.path_ = std::move(path);
  error.error_number_ = error_number;
  return error;
}

std::string Error::text() const {
  std::string out = message_;
  for (const std::string& cause : causes_) {
    out += ": ";
    out += cause;
  }
  return out;
}

}  // namespace quorvel
