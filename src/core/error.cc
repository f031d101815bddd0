#include "core/error.h"

namespace quorvel {

std::string Error::text() const {
  std::string out = message_;
  for (const std::string& cause : causes_) {
    out += ": ";
    out += cause;
  }
  return out;
}

}  // namespace quorvel
