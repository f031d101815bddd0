/*
 * Builds file errors and joins an error's parts into one line, with reason() supplying the tail of
 * text().
 */
#include "core/error.h"

namespace quorvel {

Error Error::io(std::string path, int error_number, std::string reason) {
  Error error(Kind::kIo, std::move(reason));
  error.path_ = std::move(path);
  error.error_number_ = error_number;
  return error;
}

std::string Error::reason() const {
  std::string out = message_;
  for (const std::string& cause : causes_) {
    out += ": ";
    out += cause;
  }
  return out;
}

std::string Error::text() const {
  std::string out;
  if (!path_.empty()) out += path_ + ": ";
  if (line_ != 0) out += "line " + std::to_string(line_) + ": ";
  return out + reason();
}

}  // namespace quorvel
